// Plane-cut depth levels: the height range of the passes, every pass split
// level by level from the bottom up, each level's pieces written as cuts,
// and the cut list handed back with the top level first.
#include "areacln/M5CutOutput.h"
#include "areacln/M5PlaneCut.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <cstring>

M5_SOURCE("src/areacln/RkM5PlnLevels");

namespace {

// Level counts beyond this cannot be indexed.
constexpr double kMaxLevels = 1e7;

} // namespace

int M5LevelCount(double top, double bottom, double step, int *levels) {
    const double q = (top - bottom) / step + 0.99;
    if (!(q < kMaxLevels)) return M5_NOMEM;
    *levels = q >= 1 ? (int)q : 1;
    return M5_OK;
}

namespace {

// The work cut list, level by level.
struct WorkList {
    M5CutLocList *runs = nullptr;
    int cap = 0, count = 0;
};

} // namespace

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
            if (int st = RkM5PlnZsplit(tol, frame->bottom, keepBelow, &passes[i], &under)) return st;
        }
    }

    int *index = nullptr;
    RkArrayGuard<int> indexGuard(&index, nullptr);
    if (int st = M5Alloc(&index, (long long)levels + 1)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    // The runs' records are freed with the work list until they are handed
    // on (the count the guard reads is cleared then).
    WorkList work;
    RkArrayGuard<M5CutLocList> workGuard(&work.runs, &work.cap, M5CutRunRelease);
    const long long runs = (long long)levels * nPass * 2 + 100;
    if (runs > INT_MAX || M5AllocZero(&work.runs, runs) != 0) {
        M5_LOG(M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    work.cap = (int)runs;
    const int keepBelow = levels >= 2;
    for (int L = 1; L <= levels; ++L) {
        index[L - 1] = work.count;
        const double z = frame->bottom + L * levelStep;
        for (int i = 0; i < nPass; ++i) {
            if (passes[i].n < 2) continue;
            if (!split) {
                if (int st = RkAddM5Plncut(cut->kind, &passes[i], context, tol, params->arcFit, 1, &work.cap,
                                           &work.count, &work.runs, box))
                    return st;
                continue;
            }
            M5Pass under{};
            RkArrayGuard<M5ToolLoc> underGuard(&under.locs, nullptr);
            if (int st = RkM5PlnZsplit(tol, z, keepBelow, &passes[i], &under)) return st;
            if (int st = RkAddM5Plncut(cut->kind, &under, context, tol, params->arcFit, L, &work.cap, &work.count,
                                       &work.runs, box))
                return st;
        }
    }
    index[levels] = work.count;
    if (work.count == 0) return M5_REFUSED;
    M5CutLocList *res = nullptr;
    if (int st = M5Alloc(&res, work.count)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    int k = 0;
    for (int L = levels; L >= 1; --L)
        for (int r = index[L - 1]; r < index[L]; ++r) res[k++] = work.runs[r];
    work.cap = 0;
    *out = res;
    *outCount = k;
    return M5_OK;
}
