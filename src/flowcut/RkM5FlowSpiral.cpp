// Spiral flow pattern: nested rings over the band. The outer ring runs out
// along guide line A, crosses at the far end and comes back along line B;
// each inner ring lies one step further inside from both lines and ends one
// step short of the last ring's far end, until the rings meet. In zigzag
// the rings alternate their sense and are joined by two-point links.
#include "flowcut/M5FlowPattern.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <utility>

M5_SOURCE("src/flowcut/RkM5FlowSpiral");

namespace {

// Reverses the order of the passes, then the points of every pass.
void reverseAll(M5Pass *passes, int count) {
    std::reverse(passes, passes + count);
    for (int i = 0; i < count; ++i) std::reverse(passes[i].locs, passes[i].locs + passes[i].n);
}

}  // namespace

extern "C" MILL5_API int RkM5FlowSpiral(void *unused1, void *unused2, const M5OpParams *params, M5CutCtl *cut,
                                        const M5FlowLine *rec, int *cap, int *count, M5Pass **passes) {
    (void)unused1, (void)unused2;
    bool more = false;
    if (int st = M5FlowStart(params, cut, rec, cap, count, passes, &more); st || !more) return st;

    const int nr = rec->n, last = nr - 1;
    const double LA = M5FlowLength(rec, 0), LB = M5FlowLength(rec, 1);
    long long R = M5FlowCount(rec->maxLen, cut->step);
    if (R % 2) ++R;
    const double dv = 1.0 / double(R - 1);
    const double ds = 1.0 / double(M5FlowCount(std::max(LA, LB), cut->step) - 1);
    const bool fresh = !*passes;
    if (int st = M5FlowPassArray(4 * R + 10, cap, count, passes)) {
        if (fresh) M5_LOG(M5ERR_NO_MEMORY);
        else M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    const int g = M5FlowGuideKind(rec);
    const bool zigzag = cut->dirCtl == 1;

    // The ring being built: its lines at tIn and tOut, its connector and a
    // link; freed on every exit unless appended.
    M5ToolLoc *in = nullptr, *conn = nullptr, *out = nullptr, *link = nullptr;
    RkArrayGuard<M5ToolLoc> gIn(&in, nullptr), gConn(&conn, nullptr), gOut(&out, nullptr), gLink(&link, nullptr);

    // Outer ring: line A, the far-end connector, line B backwards.
    if (int st = M5Alloc(&in, nr)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    for (int r = 0; r < nr; ++r) in[r] = M5FlowRungLoc(rec, r, 0, g, rec->rungs[r].sA);
    if (int st = M5Alloc(&conn, 2)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    conn[0] = in[last];
    conn[1] = M5FlowRungLoc(rec, last, 1, g, rec->rungs[last].len);
    if (int st = M5Alloc(&out, nr)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    for (int i = 0; i < nr; ++i) out[i] = M5FlowRungLoc(rec, last - i, 1, g, LA - rec->rungs[last - i].sB);
    if (int st = M5FlowAppend(*passes, *cap, count, &in, nr, 1)) return st;
    if (int st = M5FlowAppend(*passes, *cap, count, &conn, 2, 0)) return st;
    if (int st = M5FlowAppend(*passes, *cap, count, &out, nr, 1)) return st;

    if (2 * dv + kFlowEps < 1) {
        double tIn = 0, tOut = 1, s = 1;
        int iA = last, iB = last;
        for (long long c = 1;; ++c) {
            if (s <= ds + kFlowEps) break;
            const double tIn2 = tIn + dv, tOut2 = tOut - dv, s2 = s - ds;
            const int sense = c % 2 == 1 && zigzag ? -1 : 1;
            // The ring's far end on both lines, and its two corners there.
            const M5ToolLoc A2 = M5FlowLineAt(rec, 0, s2, false, &iA, kFlowBlendKind);
            const M5ToolLoc B2 = M5FlowLineAt(rec, 1, s2, false, &iB, kFlowBlendKind);
            const M5ToolLoc P1 = M5FlowBlend(A2, B2, tIn2, kFlowBlendKind, A2.param);
            const M5ToolLoc P2 = M5FlowBlend(A2, B2, tOut2, kFlowBlendKind, B2.param);
            auto blend = [&](int r, double t, double param) {
                return M5FlowBlend(M5FlowRungLoc(rec, r, 0, g, 0), M5FlowRungLoc(rec, r, 1, g, 0), t,
                                   kFlowBlendKind, param);
            };
            const int nIn = iA + 2, nOut = iB + 2;
            if (int st = M5Alloc(&in, nIn)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            for (int r = 0; r <= iA; ++r)
                in[sense > 0 ? r : iA + 1 - r] = blend(r, tIn2, rec->rungs[r].sA);
            in[sense > 0 ? iA + 1 : 0] = P1;
            if (int st = M5Alloc(&conn, 2)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            conn[0] = sense > 0 ? P1 : P2, conn[1] = sense > 0 ? P2 : P1;
            if (int st = M5Alloc(&out, nOut)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            for (int r = 0; r <= iB; ++r)
                out[sense > 0 ? iB + 1 - r : r] = blend(r, tOut2, LB - rec->rungs[r].sB);
            out[sense > 0 ? 0 : iB + 1] = P2;
            if (zigzag) {
                if (int st = M5Alloc(&link, 2)) {
                    M5_LOG(M5ERR_NO_MEMORY);
                    return st;
                }
                const M5Pass &prev = (*passes)[*count - 1];
                link[0] = prev.locs[prev.n - 1];
                link[1] = sense > 0 ? in[0] : out[0];
                if (int st = M5FlowAppend(*passes, *cap, count, &link, 2, 0)) return st;
            }
            M5ToolLoc **first = sense > 0 ? &in : &out, **third = sense > 0 ? &out : &in;
            const int nFirst = sense > 0 ? nIn : nOut, nThird = sense > 0 ? nOut : nIn;
            if (int st = M5FlowAppend(*passes, *cap, count, first, nFirst, 0)) return st;
            if (int st = M5FlowAppend(*passes, *cap, count, &conn, 2, 0)) return st;
            if (int st = M5FlowAppend(*passes, *cap, count, third, nThird, 0)) return st;
            tIn = tIn2, tOut = tOut2;
            if (tOut - tIn <= 2 * dv + kFlowEps) break;
            s = s2;
        }
    }
    if (cut->oneWay == 3) reverseAll(*passes, *count);
    return 0;
}
