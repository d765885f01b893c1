// Across flow pattern: straight passes from guide line A to guide line B at
// equal fractions of the two lines' lengths; in zigzag every other pass
// runs back from B to A and each pass is reached by a link along the guide
// line it starts on.
#include "flowcut/M5FlowPattern.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <algorithm>

M5_SOURCE("src/flowcut/RkM5FlowAcross");

extern "C" MILL5_API int RkM5FlowAcross(void *unused1, void *unused2, const M5OpParams *params, M5CutCtl *cut,
                                        const M5FlowLine *rec, int *cap, int *count, M5Pass **passes) {
    (void)unused1, (void)unused2;
    bool more = false;
    if (int st = M5FlowStart(params, cut, rec, cap, count, passes, &more); st || !more) return st;

    const double LA = M5FlowLength(rec, 0), LB = M5FlowLength(rec, 1);
    const long long n = M5FlowCount(std::max(LA, LB), cut->step);
    const bool fresh = !*passes;
    if (int st = M5FlowPassArray(2 * n + 10, cap, count, passes)) {
        if (fresh) M5_LOG(M5ERR_NO_MEMORY);
        else M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    const int g = M5FlowGuideKind(rec);
    const bool zigzag = cut->dirCtl == 1;

    M5ToolLoc *locs = nullptr;
    RkArrayGuard<M5ToolLoc> own(&locs, nullptr);
    if (int st = M5Alloc(&locs, 2)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    locs[0] = M5FlowRungLoc(rec, 0, 0, g, 0);
    locs[1] = M5FlowRungLoc(rec, 0, 1, g, rec->rungs[0].len);
    if (int st = M5FlowAppend(*passes, *cap, count, &locs, 2, 0)) return st;

    const double dt = 1.0 / double(n - 1);
    double t = 0, tPrev = 0;
    int found[2] = {0, 0};  // rungs found for the previous position, on A and B
    for (long long k = 1; k < n && t < kFlowLast; ++k) {
        t += dt;
        int at[2] = {found[0], found[1]};
        const M5ToolLoc a = M5FlowLineAt(rec, 0, t, true, &at[0], g);
        const M5ToolLoc b = M5FlowLineAt(rec, 1, t, true, &at[1], g);
        const int side = zigzag && k % 2 == 1 ? 1 : 0;  // the line this pass starts on
        const M5ToolLoc &first = side ? b : a, &second = side ? a : b;
        if (zigzag) {
            // The link runs along the starting line through every rung
            // strictly between the two positions.
            const int from = found[side], to = at[side];
            int inner = 0;
            for (int r = from; r <= to; ++r) {
                const double f = M5FlowFrac(rec, r, side);
                inner += f > tPrev + kFlowEps && f < t - kFlowEps;
            }
            if (int st = M5Alloc(&locs, 2LL + inner)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            const M5Pass &prev = (*passes)[*count - 1];
            int m = 0;
            locs[m++] = prev.locs[prev.n - 1];
            for (int r = from; r <= to; ++r) {
                const double f = M5FlowFrac(rec, r, side);
                if (f > tPrev + kFlowEps && f < t - kFlowEps)
                    locs[m++] = M5FlowRungLoc(rec, r, side, g, rec->rungs[r].sA);
            }
            locs[m] = first;
            locs[m++].param = rec->rungs[to].sA;
            if (int st = M5FlowAppend(*passes, *cap, count, &locs, m, 1)) return st;
        }
        if (int st = M5Alloc(&locs, 2)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        locs[0] = first, locs[1] = second;
        if (int st = M5FlowAppend(*passes, *cap, count, &locs, 2, 0)) return st;
        found[0] = at[0], found[1] = at[1];
        tPrev = t;
    }
    return 0;
}
