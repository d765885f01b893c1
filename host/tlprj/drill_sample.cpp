// The host's current sampled drilling surfaces.
#include "kelq/testing/tlprj.h"
#include "kelq/tlprj.h"

#include <algorithm>

namespace {

// Holds the caller's surface array by pointer, without copying, and reports it with the union of
// its map boxes. KelqSetDrillSurfaces must come first, and the array must outlive its use here.
M5SrfRec *g_set = nullptr;
int g_n = 0;

} // namespace

extern "C" void KelqSetDrillSurfaces(int n, M5SrfRec *srfs) {
    g_set = n > 0 ? srfs : nullptr;
    g_n = g_set ? n : 0;
}

extern "C" int CmDrillSampSurf(double, double, int, int, void *, double box[6], M5SrfRec **srfs, void *) {
    if (!box || !srfs) return KELQ_TLPRJ_BAD_INPUT;
    if (!g_set) return KELQ_TLPRJ_NO_DRILL_SET;
    double b[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    for (int i = 0; i < g_n; ++i) {
        const M5PrjMap *m = g_set[i].map;
        // Surfaces without a map add nothing; if none has one, the box stays inverted.
        if (!m) continue;
        for (int k = 0; k < 6; k += 2) {
            b[k] = std::min(b[k], m->box[k]);
            b[k + 1] = std::max(b[k + 1], m->box[k + 1]);
        }
    }
    std::copy(b, b + 6, box);
    *srfs = g_set;
    return 0;
}
