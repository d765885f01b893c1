// Flow output: every flow pass of two or more locations written as cuts of
// the one level (tag 1) through the pass writer, the runs of their
// cut-location records handed back as the operation's cut list and the box
// of everything written.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <cstring>

M5_SOURCE("src/flowcut/RkM5FlowLevels");

namespace {

constexpr int kFlowLevelTag = 1;

// The work list of runs with the records they own.
struct Runs {
    M5CutLocList *list = nullptr;
    int cap = 0, count = 0;
    int *bounds = nullptr;  // the level's first and end run
    ~Runs() {
        for (int i = 0; list && i < count; ++i) M5Free(&list[i].recs);
        M5Free(&list);
        M5Free(&bounds);
    }
};

}  // namespace

extern "C" MILL5_API int RkM5FlowLevels(void *unused1, void *unused2, const M5OpParams *params, const M5CutCtl *cut,
                                        void *unused5, void *unused6, void *context, int nPass, const M5Pass *passes,
                                        int *nRuns, M5CutLocList **list, double *box) {
    (void)unused1, (void)unused2, (void)unused5, (void)unused6;
    if (!params || !cut || !nRuns || !list || !box || nPass < 0 || (nPass > 0 && !passes)) return M5_REFUSED;
    *nRuns = 0;
    *list = nullptr;
    Runs w;
    if (int st = M5Alloc(&w.bounds, 2)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = M5Alloc(&w.list, 2LL * nPass + 100)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    w.cap = 2 * nPass + 100;
    // Every pass widens the box; it starts empty.
    const double empty[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    std::memcpy(box, empty, sizeof empty);
    w.bounds[0] = 0;
    for (int i = 0; i < nPass; ++i) {
        if (passes[i].n < 2) continue;
        M5Pass copy = passes[i];
        double pbox[6];
        std::memcpy(pbox, empty, sizeof empty);
        if (int st = RkAddM5Plncut(cut->kind, &copy, context, params->tol, params->arcFit, kFlowLevelTag, &w.cap,
                                   &w.count, &w.list, pbox))
            return st;
        for (int k = 0; k < 6; k += 2) {
            box[k] = std::min(box[k], pbox[k]);
            box[k + 1] = std::max(box[k + 1], pbox[k + 1]);
        }
    }
    w.bounds[1] = w.count;
    if (w.count == 0) return 1;
    if (int st = M5Alloc(list, w.count)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    std::memcpy(*list, w.list, sizeof(M5CutLocList) * size_t(w.count));
    *nRuns = w.count;
    w.count = 0;  // the runs' records belong to the caller's list now
    return 0;
}
