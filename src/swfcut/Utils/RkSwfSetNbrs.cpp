// The start and end neighbour lists of one swarf pass.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include "mill5/mill5.h"

#include <algorithm>

namespace {

// The relation of an adjacent surface from the join type of its pair.
int relationOf(int joinType) {
    return joinType == M5JOIN_CORNER_BACK ? M5NBR_CORNER : joinType == M5JOIN_SMOOTH ? M5NBR_SMOOTH : M5NBR_OTHER;
}

M5SrfRec copyWith(const M5SrfRec &s, int relation) {
    M5SrfRec c = s;
    c.relation = relation;
    return c;
}

// The reach of the tool from the last segment of its profile; false for a
// segment of an unexpected kind.
bool lastSegRadius(const M5ToolProfile *prof, double *R) {
    if (!prof || prof->nSeg < 1 || !prof->segs) return false;
    const M5ToolSeg &s = prof->segs[prof->nSeg - 1];
    switch (s.kind) {
    case 1: *R = std::max(s.rHi, s.rLo); return true;
    case 2: *R = s.arcCtrR + s.arcRad; return true;
    case 3: *R = s.radius; return true;
    default: return false;
    }
}

} // namespace

int RkSwfSetNbrs(const M5ToolProfile *profile, const M5SwfParams *prm, M5SrfRec *drive, int nFlags,
                 const int *flags, int i, int prev, int next, SwfPassCtx *ctx) {
    if (!ctx) return 1;
    M5SrfRec *startList = nullptr, *endList = nullptr;
    auto fail = [&](int st) {
        M5Free(&startList);
        M5Free(&endList);
        ctx->startNbr = ctx->endNbr = nullptr;
        ctx->nStartNbr = ctx->nEndNbr = 0;
        return st;
    };
    double R = 0;
    if (!prm || !drive || i < 0 || i >= prm->nDrive || !lastSegRadius(profile, &R)) return fail(1);
    if (prev < -1 || prev >= prm->nDrive || next < -1 || next >= prm->nDrive) return fail(1);
    const double reach = 2 * (R + prm->tol + prm->clearance + prm->offA);
    const int nDrive = prm->nDrive;
    auto flagAt = [&](int k) { return flags && k >= 0 && k < nFlags ? flags[k] : 0; };

    if (prev == -1) ctx->nStartNbr = prm->nStartLim, ctx->startNbr = prm->startLim;
    if (next == -1) ctx->nEndNbr = prm->nEndLim, ctx->endNbr = prm->endLim;
    if (prev == -1 && next == -1) return 0;

    const int room = std::max(nDrive - 1, 1);
    int nStart = 0, nEnd = 0;
    if (prev != -1) {
        if (int st = M5Alloc(&startList, room)) return fail(st);
        const int rel = i > 0 && prev != i - 1 ? M5NBR_OTHER : relationOf(flagAt(prev));
        startList[nStart++] = copyWith(drive[prev], rel);
    }
    if (next != -1) {
        if (int st = M5Alloc(&endList, room)) return fail(st);
        const int rel = relationOf(next == 0 ? flagAt(nFlags - 1) : flagAt(next - 1));
        endList[nEnd++] = copyWith(drive[next], rel);
    }

    // Other drive surfaces near the pass surface that reach into its start
    // or end corner. An adjacent surface without a map gives no box: no
    // surface joins its list by the box test.
    const M5PrjMap *own = drive[i].map;
    const M5PrjMap *startMap = prev != -1 ? drive[prev].map : nullptr;
    const M5PrjMap *endMap = next != -1 ? drive[next].map : nullptr;
    const bool closed = prm->closedChain == 1;
    for (int k = 0; own && k < nDrive; ++k) {
        if (k == i || k == prev || k == next) continue;
        if (closed && i == 0 && k == nDrive - 1) continue;
        if (closed && i == nDrive - 1 && k == 0) continue;
        const M5PrjMap *m = drive[k].map;
        if (!m || !M5BoxOverlap(m->box, own->box, reach)) continue;
        const bool bStart = startMap && M5BoxOverlap(m->box, startMap->box, prm->tol);
        const bool bEnd = endMap && M5BoxOverlap(m->box, endMap->box, prm->tol);
        M5SrfRec *list = nullptr;
        int *count = nullptr;
        if (bStart && bEnd) {
            if (k > i)
                list = endList, count = &nEnd;
            else
                list = startList, count = &nStart;
        } else if (bStart) {
            list = startList, count = &nStart;
        } else if (bEnd) {
            list = endList, count = &nEnd;
        }
        if (!list || *count >= room) continue;
        list[(*count)++] = copyWith(drive[k], M5NBR_OTHER);
    }
    if (prev != -1) ctx->nStartNbr = nStart, ctx->startNbr = startList;
    if (next != -1) ctx->nEndNbr = nEnd, ctx->endNbr = endList;
    return 0;
}
