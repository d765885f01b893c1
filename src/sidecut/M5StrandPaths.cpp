// A side strand cut into one path per run of one own drive surface, and the
// trimming of two consecutive paths where they overlap.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Refine.h"
#include "kelq/tlprj.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/sidecut/M5StrandPaths");

namespace {

// Marks a location for removal by the trimming.
constexpr int kMarked = -1;

bool onPart(const M5ToolLoc &l, int nPart) { return l.hit.srf < nPart; }

void settleKinds(M5Pass *p) {
    p->startKind = p->n > 0 ? p->locs[0].kind : 0;
    p->endKind = p->n > 0 ? p->locs[p->n - 1].kind : 0;
}

// Frees the paths made so far and the id array, and hands out nothing.
void dropAll(int made, M5Pass **paths, int **ids, int *count) {
    if (*paths)
        for (int k = 0; k < made; ++k) M5Free(&(*paths)[k].locs);
    M5Free(paths);
    M5Free(ids);
    *count = 0;
}

// The boundaries at check surfaces inside one path. Each pair is judged by
// the locations as the strand gave them, not as refined: a leave boundary
// (kind 0) takes the check location's slot, the return boundary the slot of
// the last check location of the excursion, or a slot of its own inserted
// after the leave boundary when the excursion is a single location (the
// path has room for that).
int boundaries(const M5ToolProfile *profile, const M5OpParams *params, M5Pass *p) {
    const int nPart = params->nPartSrf;
    M5ToolLoc *L = p->locs;
    if (p->n < 2) return 0;
    M5ToolLoc prev = L[0];
    int leaveSlot = -1;
    for (int i = 1; i < p->n; ++i) {
        const M5ToolLoc cur = L[i];
        const bool aPart = onPart(prev, nPart), bPart = onPart(cur, nPart);
        if (aPart && !bPart) {
            if (int st = RkM5RefineLocPair(profile, params, &prev, &cur, &L[i])) return st;
            L[i].kind = M5LOC_BREAK;
            leaveSlot = i;
        } else if (!aPart && bPart) {
            if (leaveSlot == i - 1) {
                // Both boundaries on one check location: the return point
                // goes into a new slot after the leave point.
                std::memmove(&L[i + 1], &L[i], sizeof(M5ToolLoc) * size_t(p->n - i));
                ++p->n;
                if (int st = RkM5RefineLocPair(profile, params, &cur, &prev, &L[i])) return st;
                ++i;
            } else {
                if (i >= 2) L[i - 2].kind = M5LOC_BREAK;
                if (int st = RkM5RefineLocPair(profile, params, &cur, &prev, &L[i - 1])) return st;
            }
        }
        prev = cur;
    }
    return 0;
}

} // namespace

int M5StrandPaths(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl * /*cut*/,
                  int /*linkMode*/, int n, const M5ToolLoc *strand, int *count, M5Pass **paths, int **ids) {
    if (!count || !paths || !ids) return M5_REFUSED;
    *count = 0;
    *paths = nullptr;
    *ids = nullptr;
    if (!profile || !params || n < 1 || !strand) return M5_REFUSED;
    const int nPart = params->nPartSrf;

    int np = 1;
    for (int i = 1; i < n; ++i) np += strand[i].pieceId != strand[i - 1].pieceId;
    if (int st = M5Alloc(ids, np)) {
        M5_LOG_AS("M5StrandPaths", M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = M5AllocZero(paths, np)) {
        M5_LOG_AS("M5StrandPaths", M5ERR_NO_MEMORY);
        dropAll(0, paths, ids, count);
        return st;
    }
    M5Pass *P = *paths;

    // Each path is sized to its own run, with a slot more for every location
    // off the part surfaces (the room for inserted return points).
    auto runRoom = [&](int from) {
        int room = 0;
        for (int i = from; i < n && strand[i].pieceId == strand[from].pieceId; ++i)
            room += onPart(strand[i], nPart) ? 1 : 2;
        return room;
    };
    auto open = [&](int k, int from) {
        P[k].inUse = 1;
        P[k].dirCode = 0;
        P[k].startKind = P[k].endKind = 0;
        (*ids)[k] = strand[from].pieceId;
        P[k].cap = runRoom(from);
        return M5Alloc(&P[k].locs, P[k].cap);
    };

    int k = 0;
    if (int st = open(0, 0)) {
        M5_LOG_AS("M5StrandPaths", M5ERR_NO_MEMORY);
        dropAll(1, paths, ids, count);
        return st;
    }
    for (int i = 0; i < n; ++i) {
        if (strand[i].pieceId != (*ids)[k]) {
            settleKinds(&P[k]);
            ++k;
            if (int st = open(k, i)) {
                M5_LOG_AS("M5StrandPaths", M5ERR_NO_MEMORY);
                dropAll(k + 1, paths, ids, count);
                return st;
            }
        }
        M5Pass &cur = P[k];
        const bool keep = onPart(strand[i], nPart) || (i > 0 && onPart(strand[i - 1], nPart) && cur.n > 0) ||
                          i == n - 1 || (i + 1 < n && onPart(strand[i + 1], nPart));
        if (keep) cur.locs[cur.n++] = strand[i];
    }
    for (int j = 0; j < np; ++j) {
        if (int st = boundaries(profile, params, &P[j])) {
            dropAll(np, paths, ids, count);
            return st;
        }
        settleKinds(&P[j]);
    }
    *count = np;
    return 0;
}

// ---- trimming of two consecutive paths ---------------------------------------

namespace {

// `dst` (a copy of one of the two) moved to fraction s from a to b: tip,
// axis and projection direction, the contact's u, v, point and normal.
void interpolate(const M5ToolLoc &a, const M5ToolLoc &b, double s, M5ToolLoc *dst) {
    for (int k = 0; k < 3; ++k) {
        dst->tip[k] = a.tip[k] + s * (b.tip[k] - a.tip[k]);
        dst->axis[k] = a.axis[k] + s * (b.axis[k] - a.axis[k]);
        dst->prjDir[k] = a.prjDir[k] + s * (b.prjDir[k] - a.prjDir[k]);
        dst->hit.pt[k] = a.hit.pt[k] + s * (b.hit.pt[k] - a.hit.pt[k]);
        dst->hit.normal[k] = a.hit.normal[k] + s * (b.hit.normal[k] - a.hit.normal[k]);
    }
    dst->hit.u = a.hit.u + s * (b.hit.u - a.hit.u);
    dst->hit.v = a.hit.v + s * (b.hit.v - a.hit.v);
    M5UnitIfLong(dst->axis);
    M5UnitIfLong(dst->prjDir);
    M5UnitIfLong(dst->hit.normal);
}

bool isId(int srf, int nIds, const int *ids) {
    for (int k = 0; k < nIds; ++k)
        if (ids[k] == srf) return true;
    return false;
}

// Marks the locations at one end of a path (backwards from the end when
// `fromEnd`) that touch another path's surface, up to the first that
// touches the path's own surface.
void markEnd(M5Pass *p, bool fromEnd, int nIds, const int *ids) {
    const int own = p->locs[0].pieceId;
    if (own < 0) return;
    for (int s = 0; s < p->n; ++s) {
        M5ToolLoc &l = p->locs[fromEnd ? p->n - 1 - s : s];
        if (l.hit.srf == own) return;
        if (isId(l.hit.srf, nIds, ids)) l.kind = kMarked;
    }
}

void segOf(const M5ToolLoc &a, const M5ToolLoc &b, double seg[6]) {
    for (int k = 0; k < 3; ++k) seg[k] = a.tip[k], seg[3 + k] = b.tip[k];
}

// The marked locations at A's end and B's start dropped.
void dropMarked(M5Pass *A, M5Pass *B) {
    while (A->n > 0 && A->locs[A->n - 1].kind == kMarked) --A->n;
    int h = 0;
    while (h < B->n && B->locs[h].kind == kMarked) ++h;
    if (h > 0) {
        std::memmove(B->locs, B->locs + h, sizeof(M5ToolLoc) * size_t(B->n - h));
        B->n -= h;
    }
}

// Every marked location dropped, the order kept.
void compact(M5Pass *p) {
    int w = 0;
    for (int r = 0; r < p->n; ++r)
        if (p->locs[r].kind != kMarked) {
            if (w != r) p->locs[w] = p->locs[r];
            ++w;
        }
    p->n = w;
}

} // namespace

int M5StrandPathsTrim(const M5ToolProfile * /*profile*/, const M5OpParams * /*params*/, const M5CutCtl * /*cut*/,
                      int nIds, const int *ids, M5Pass *A, M5Pass *B) {
    if (!A || !B || !A->locs || !B->locs || A->n < 2 || B->n < 2) return 0;
    markEnd(A, true, nIds, ids);
    markEnd(B, false, nIds, ids);

    // The closest pair of segments, A from its end backwards, B from its
    // start onwards, each scan ending once the distance grows again.
    constexpr double slack = 1e-12;
    double best = 1e20, sA = -1, sB = -1;
    int bi = -1, bj = -1;
    for (int i = A->n - 1; i >= 1; --i) {
        if (A->locs[i].kind == kMarked) continue;
        double segA[6];
        segOf(A->locs[i - 1], A->locs[i], segA);
        double rowBest = 1e20, rowA = -1, rowB = -1;
        int rowJ = -1;
        for (int j = 1; j < B->n; ++j) {
            if (B->locs[j].kind == kMarked) continue;
            double segB[6], p1[3], p2[3], t1 = -1, t2 = -1;
            segOf(B->locs[j - 1], B->locs[j], segB);
            const double d = RkDistLnSegSeg(segA, segB, p1, &t1, p2, &t2);
            if (d > rowBest + slack) break;
            if (d < rowBest - slack) rowBest = d, rowJ = j, rowA = t1, rowB = t2;
        }
        if (rowJ < 0) continue;
        if (rowBest > best + slack) break;
        if (rowBest < best - slack) best = rowBest, bi = i, bj = rowJ, sA = rowA, sB = rowB;
    }

    if (bi >= 0 && sA >= 0 && sB >= 0) {
        A->n = bi + 1;
        if (sA < 0.999999) interpolate(A->locs[bi - 1], A->locs[bi], sA, &A->locs[bi]);
        int from = bj;
        if (!(sB >= 0.999999 || B->locs[bj - 1].kind < 1)) {
            from = bj - 1;
            if (std::fabs(sB) > 1e-6) interpolate(B->locs[bj - 1], B->locs[bj], sB, &B->locs[bj - 1]);
        }
        if (from > 0) std::memmove(B->locs, B->locs + from, sizeof(M5ToolLoc) * size_t(B->n - from));
        B->n -= from;
    } else {
        // No crossing: the marked ends go all the same, and a short path
        // keeps its end unbroken.
        dropMarked(A, B);
        if (A->n == 2 && A->locs[1].kind < 1) A->locs[1].kind = M5LOC_CUT;
        if (B->n == 2 && B->locs[0].kind < 1) B->locs[0].kind = M5LOC_CUT;
    }
    // Marks that the cut left inside a path (the closest pair need not lie
    // past them) never reach the output.
    compact(A);
    compact(B);
    settleKinds(A);
    settleKinds(B);
    return 0;
}
