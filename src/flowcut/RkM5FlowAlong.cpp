// Along flow pattern: passes along the band, each the blend of guide lines
// A and B at one fraction of the way across, from line A to line B; in
// zigzag every other pass runs from the last rung back to the first and a
// two-point link joins each pass to the one before.
#include "flowcut/M5FlowPattern.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

M5_SOURCE("src/flowcut/RkM5FlowAlong");

extern "C" MILL5_API int RkM5FlowAlong(void *unused1, void *unused2, const M5OpParams *params, M5CutCtl *cut,
                                       const M5FlowLine *rec, int *cap, int *count, M5Pass **passes) {
    (void)unused1, (void)unused2;
    bool more = false;
    if (int st = M5FlowStart(params, cut, rec, cap, count, passes, &more); st || !more) return st;

    const long long n = M5FlowCount(rec->maxLen, cut->step);
    const bool fresh = !*passes;
    if (int st = M5FlowPassArray(2 * n + 10, cap, count, passes)) {
        if (fresh) M5_LOG(M5ERR_NO_MEMORY);
        else M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    const int g = M5FlowGuideKind(rec);
    const bool zigzag = cut->dirCtl == 1;
    const int nr = rec->n;

    // Line A, into a fresh array (every entry was cleared above).
    M5ToolLoc *locs = nullptr, *link = nullptr;
    RkArrayGuard<M5ToolLoc> own(&locs, nullptr), ownLink(&link, nullptr);
    if (int st = M5Alloc(&locs, nr)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    for (int r = 0; r < nr; ++r) locs[r] = M5FlowRungLoc(rec, r, 0, g, rec->rungs[r].sA);
    if (int st = M5FlowAppend(*passes, *cap, count, &locs, nr, 1)) return st;

    const double dt = 1.0 / double(n - 1);
    double t = 0;
    for (long long k = 1; k < n && t < kFlowLast; ++k) {
        t += dt;
        const bool lineB = !(t <= kFlowLast), back = zigzag && k % 2 == 1;
        if (int st = M5Alloc(&locs, nr)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        for (int i = 0; i < nr; ++i) {
            const int r = back ? nr - 1 - i : i;
            const double s = rec->rungs[r].sA;
            locs[i] = lineB ? M5FlowRungLoc(rec, r, 1, g, s)
                            : M5FlowBlend(M5FlowRungLoc(rec, r, 0, g, s), M5FlowRungLoc(rec, r, 1, g, s), t,
                                          kFlowBlendKind, s);
        }
        if (zigzag) {
            if (int st = M5Alloc(&link, 2)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            const M5Pass &prev = (*passes)[*count - 1];
            link[0] = prev.locs[prev.n - 1], link[1] = locs[0];
            if (int st = M5FlowAppend(*passes, *cap, count, &link, 2, 0)) return st;
        }
        if (int st = M5FlowAppend(*passes, *cap, count, &locs, nr, lineB ? 1 : 0)) return st;
    }
    return 0;
}
