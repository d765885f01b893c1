// Plane-cut depth levels: the height range of the passes, every pass split
// level by level from the bottom up, each level's pieces written as cuts,
// and the cut list handed back with the top level first.
#include "areacln/M5CutOutput.h"
#include "areacln/M5PlaneCut.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <cstring>

// Cuts finished passes into height bands and collects the resulting runs in one array, with an
// index marking where each band starts. RkM5PlnLevels settles the height range, counts the bands,
// then fills an M5LevelRuns in the order openIndex, openRuns, then startLevel and write for each
// band, and last handOver. Until handOver succeeds, the M5LevelRuns owns the records, so early
// returns release them through its destructor.
M5_SOURCE("src/areacln/RkM5PlnLevels");

namespace {

// Level counts beyond this cannot be indexed.
constexpr double kMaxLevels = 1e7;

} // namespace

int M5LevelCount(double top, double bottom, double step, int *levels) {
    // Adding 0.99 rounds up but ignores an excess under about 1% of a step: height 10 with step 3
    // gives 4.32, so 4 levels, while 9.02 gives 3.
    const double q = (top - bottom) / step + 0.99;
    // The negated test also catches NaN, as from a zero height over a zero step.
    if (!(q < kMaxLevels)) return M5_NOMEM;
    *levels = q >= 1 ? (int)q : 1;
    return M5_OK;
}

M5LevelRuns::~M5LevelRuns() {
    for (int r = 0; runs_ && r < cap_; ++r) M5CutRunRelease(&runs_[r]);
    M5Free(&runs_);
    M5Free(&index_);
}

int M5LevelRuns::openIndex(long long levels) {
    if (levels < 1 || !(levels < kMaxLevels)) return M5_NOMEM;
    // The extra entry holds the end of the last level, which handOver fills in.
    if (int st = M5Alloc(&index_, levels + 1)) return st;
    levels_ = (int)levels;
    return M5_OK;
}

int M5LevelRuns::openRuns(int nPass) {
    // Needs levels_ from openIndex. The product is formed in long long because it can exceed int;
    // 3 levels and 4 passes give 124 records.
    const long long runs = (long long)levels_ * (nPass > 0 ? nPass : 0) * 2 + 100;
    if (runs > INT_MAX) return M5_NOMEM;
    // Zeroed because the destructor releases all cap_ records, written or not.
    if (int st = M5AllocZero(&runs_, runs)) return st;
    cap_ = (int)runs;
    return M5_OK;
}

int M5LevelRuns::write(int kind, const M5Pass *piece, void *context, double tol, int arcFit, int tag, double *box) {
    return RkAddM5Plncut(kind, piece, context, tol, arcFit, tag, &cap_, &count_, &runs_, box);
}

int M5LevelRuns::handOver(int *outCount, M5CutLocList **out) {
    index_[levels_] = count_;
    M5CutLocList *res = nullptr;
    if (int st = M5Alloc(&res, count_)) return st;
    int k = 0;
    // With index_ {0, 3, 5}, runs 3 and 4 are copied first, then 0 to 2; order within a level is
    // kept.
    for (int l = levels_ - 1; l >= 0; --l)
        for (int r = index_[l]; r < index_[l + 1]; ++r) res[k++] = runs_[r];
    // The records belong to the returned list now.
    M5Free(&runs_);
    cap_ = count_ = 0;
    *out = res;
    *outCount = k;
    return M5_OK;
}

int RkM5PlnLevels(const void *, const void *, const M5OpParams *params, const M5CutCtl *cut, const void *,
                  M5LevelFrame *frame, void *context, int nPass, M5Pass *passes, int *outCount, M5CutLocList **out,
                  double box[6]) {
    if (!outCount || !out) return M5_REFUSED;
    *outCount = 0;
    *out = nullptr;
    if (!params || !cut || !frame || (nPass > 0 && !passes)) return M5_REFUSED;
    if (nPass < 0) nPass = 0;
    const double tol = params->tol;

    double zLow = 1e10, zHigh = -1e10;
    for (int i = 0; i < nPass; ++i) {
        if (passes[i].box.zmin < zLow) zLow = passes[i].box.zmin;
        if (passes[i].box.zmax > zHigh) zHigh = passes[i].box.zmax;
    }
    for (int j = 0; j < params->nPartSrf && params->partSrfs; ++j)
        if (const M5PrjMap *m = params->partSrfs[j].map)
            if (m->box[5] > zHigh) zHigh = m->box[5];
    const double zTop = zHigh + params->topAllowance + 1e-9;

    const bool split = !(cut->kind == 8 || (frame->bottom > frame->top && tol >= frame->step && frame->top > zTop));
    int levels = 1;
    double levelStep = 0;
    if (split) {
        // Out-of-range frame values mean "not set" and are replaced in the caller's frame. A step
        // below tol becomes 1e10, which yields one level for ordinary heights.
        if (frame->bottom > 1e10) frame->bottom = zLow;
        if (frame->top > 1e6) frame->top = zTop;
        if (frame->step < tol) frame->step = 1e10;
        if (int st = M5LevelCount(frame->top, frame->bottom, frame->step, &levels)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        levelStep = (frame->top - frame->bottom) / levels;
        const int keepBelow = levels >= 2;
        for (int i = 0; i < nPass; ++i) {
            M5Pass under{};
            RkArrayGuard<M5ToolLoc> underGuard(&under.locs, nullptr);
            // This first split is at the bottom height; its lower piece is freed unwritten by the
            // guard.
            if (int st = RkM5PlnZsplit(tol, frame->bottom, keepBelow, &passes[i], &under)) return st;
        }
    }

    M5LevelRuns work;
    if (int st = work.openIndex(levels)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = work.openRuns(nPass)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    const int keepBelow = levels >= 2;
    for (int L = 1; L <= levels; ++L) {
        work.startLevel(L - 1);
        // The last level's z is the frame top, since levelStep divides the height evenly.
        const double z = frame->bottom + L * levelStep;
        for (int i = 0; i < nPass; ++i) {
            if (passes[i].n < 2) continue;
            if (!split) {
                if (int st = work.write(cut->kind, &passes[i], context, tol, params->arcFit, 1, box)) return st;
                continue;
            }
            M5Pass under{};
            RkArrayGuard<M5ToolLoc> underGuard(&under.locs, nullptr);
            if (int st = RkM5PlnZsplit(tol, z, keepBelow, &passes[i], &under)) return st;
            if (int st = work.write(cut->kind, &under, context, tol, params->arcFit, L, box)) return st;
        }
    }
    if (work.count() == 0) return M5_REFUSED;
    if (int st = work.handOver(outCount, out)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    return M5_OK;
}
