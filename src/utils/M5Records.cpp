// Helpers on the shared records: boxes, surface points, contact caches and
// the growing arrays of tool locations and passes.
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cstring>

// Supplies the box, interpolation and array-growth helpers for the shared records. An empty box is
// stored inverted, from 1e20 down to -1e20, so the first point or box added replaces both limits
// without a special case. Passes rely on this: appending to a pass with no locations resets its
// box before widening it by the tip. Location and pass arrays share one growth routine, which
// returns a non-zero status on failure.
void M5BoxEmpty(double box[6]) {
    for (int k = 0; k < 3; ++k) box[2 * k] = M5_NOT_FOUND, box[2 * k + 1] = -M5_NOT_FOUND;
}

void M5BoxAddPt(double box[6], const double p[3]) {
    for (int k = 0; k < 3; ++k) {
        // Two separate tests, not an else: the first point in an empty box must set both limits.
        if (p[k] < box[2 * k]) box[2 * k] = p[k];
        if (p[k] > box[2 * k + 1]) box[2 * k + 1] = p[k];
    }
}

void M5BoxAddBox(double box[6], const double other[6]) {
    for (int k = 0; k < 3; ++k) {
        if (other[2 * k] < box[2 * k]) box[2 * k] = other[2 * k];
        if (other[2 * k + 1] > box[2 * k + 1]) box[2 * k + 1] = other[2 * k + 1];
    }
}

bool M5BoxIsEmpty(const double box[6]) {
    return box[0] > box[1] || box[2] > box[3] || box[4] > box[5];
}

// The margin counts once against the gap on each axis, and touching counts as overlap: x ranges
// 0..1 and 3..4 overlap at margin 2 but not at 1.5.
bool M5BoxOverlap(const double a[6], const double b[6], double margin) {
    for (int k = 0; k < 3; ++k)
        if (a[2 * k] - margin > b[2 * k + 1] || b[2 * k] - margin > a[2 * k + 1]) return false;
    return true;
}

void M5SrfPtInterp(const M5SrfPt *a, const M5SrfPt *b, double t, M5SrfPt *out) {
    M5SrfPt r;
    r.u = a->u + t * (b->u - a->u);
    r.v = a->v + t * (b->v - a->v);
    for (int k = 0; k < 3; ++k) {
        r.pt[k] = a->pt[k] + t * (b->pt[k] - a->pt[k]);
        r.normal[k] = a->normal[k] + t * (b->normal[k] - a->normal[k]);
    }
    double len = M5Len(r.normal);
    // Opposite normals cancel at t = 0.5; such a near-zero sum is kept as it is rather than
    // divided.
    if (len > 1e-12)
        for (double &c : r.normal) c /= len;
    *out = r;
}

void M5HitFresh(M5PrjHit *hit) { hit->srf = hit->face = hit->cell = hit->tri = -1; }

void M5HitInterp(const M5PrjHit &a, const M5PrjHit &b, double f, M5PrjHit *out) {
    static_assert(sizeof(M5SrfPt) == sizeof(M5PrjHit) - offsetof(M5PrjHit, u), "contact tail is a surface point");
    M5SrfPt pa, pb, r;
    std::memcpy(&pa, &a.u, sizeof pa);
    std::memcpy(&pb, &b.u, sizeof pb);
    M5SrfPtInterp(&pa, &pb, f, &r);
    M5HitFresh(out);
    std::memcpy(&out->u, &r, sizeof r);
}

namespace {

// Room for `extra` (at least one) more elements after `count`; a full array
// grows to count + step + extra. Returns the new capacity in *newCap.
template <class T> int growTo(T **pp, int *cap, int count, int extra, int step, int *oldCap) {
    *oldCap = *cap;
    if (count < 0 || extra < 0 || step < 0) return M5_NOMEM;
    long long need = (long long)count + (extra > 0 ? extra : 1);
    // A null array is allocated whatever *cap says.
    if (*pp && need <= *cap) return 0;
    long long newCap = (long long)count + step + extra;
    // With step and extra both 0, a full array of 10 would stay at 10; this lifts it to 11.
    if (newCap < need) newCap = need;
    if (newCap > INT_MAX) return M5_NOMEM;
    if (int st = M5Resize(pp, newCap)) return st;
    *cap = static_cast<int>(newCap);
    return 0;
}

} // namespace

int M5LocsGrow(M5ToolLoc **locs, int *cap, int count, int extra, int step) {
    int oldCap;
    return growTo(locs, cap, count, extra, step, &oldCap);
}

int M5PassesGrow(M5Pass **passes, int *cap, int count, int extra, int step) {
    // Read before growTo sets the pointer; a new array must be cleared from slot 0, whatever the
    // old capacity was.
    bool fresh = *passes == nullptr;
    int oldCap;
    if (int st = growTo(passes, cap, count, extra, step, &oldCap)) return st;
    int from = fresh ? 0 : oldCap;
    if (*cap > from) std::memset(*passes + from, 0, sizeof(M5Pass) * (size_t)(*cap - from));
    return 0;
}

int M5PassAddLoc(M5Pass *pass, const M5ToolLoc *loc, int step) {
    if (pass->n == 0) M5BoxEmpty(M5BoxArr(&pass->box));
    if (int st = M5LocsGrow(&pass->locs, &pass->cap, pass->n, 0, step)) return st;
    // `loc` must not point into this pass's own array, as the growth above may move it.
    pass->locs[pass->n++] = *loc;
    M5BoxAddPt(M5BoxArr(&pass->box), loc->tip);
    return 0;
}

void M5PassBoxUpdate(M5Pass *pass) {
    double *box = M5BoxArr(&pass->box);
    // Adding points only widens a box, so shrinking it after tips change needs this restart.
    M5BoxEmpty(box);
    for (int i = 0; i < pass->n; ++i) M5BoxAddPt(box, pass->locs[i].tip);
}

void M5PassRelease(M5Pass *pass) { M5Free(&pass->locs); }

void M5PassesFree(M5Pass **passes, int n) {
    if (!passes || !*passes) return;
    // The locations go first, since their pointers live in the array freed below.
    for (int i = 0; i < n; ++i) M5PassRelease(&(*passes)[i]);
    M5Free(passes);
}
