// The link between two segment ends of the guide cut: along the trim loop
// both ends lie on (the loop points between their crossings, the shorter
// way round, mapped onto the part like an iso curve, refined and reduced),
// or a straight projected move when an end is off the loops and the two
// are near.
#include "areacln/M5Refine.h"
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cstdlib>
#include <cstring>

M5_SOURCE("src/gsrf/RkM5BndTrace");

namespace {

constexpr const char *kFn = "RkM5BndTrace";
constexpr int kOnLoop = 3;       // crossing flag of a location on a trim loop
constexpr int kLinkKind = 3;     // projected link move: the straight link
constexpr int kLinkMode = 1;
constexpr int kRefineMode = 2;
constexpr int kFirstRoom = 10, kGrowStep = 100;

// The work arrays of one trace, freed on every exit.
struct TraceWork {
    M5MapList poly{};
    M5Pass mapped{};
    M5ToolLoc *refined = nullptr, *reduced = nullptr;
    int refCap = 0, nRef = 0, redCap = 0, nRed = 0;
    ~TraceWork() {
        M5Free(&poly.pts);
        M5Free(&mapped.locs);
        M5Free(&refined);
        M5Free(&reduced);
    }
};

void addPoint(M5MapList &poly, const M5SrfPt &p) {
    M5MapPt &q = poly.pts[poly.n];
    std::memset(&q, 0, sizeof q);
    q.kind = 1;
    q.srfIndex = -1;
    q.station = poly.n;
    q.loc = p;
    ++poly.n;
}

}  // namespace

int RkM5BndTrace(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                 const M5CutCtl *cut, double linkDist, const M5ToolLoc *from, const M5ToolLoc *to, int *cap,
                 int *count, M5Pass **out) {
    (void)tool;
    if (!*out) {
        *count = 0;
        if (int st = M5AllocZero(out, kFirstRoom)) {
            M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
            return st;
        }
        *cap = kFirstRoom;
    } else if (*count >= *cap) {
        if (int st = M5PassesGrow(out, cap, *count, 1, kGrowStep)) {
            M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
            return st;
        }
    }
    M5Pass &P = (*out)[*count];
    const double tol = params->tol;

    // Which way round the loop; 0 when an end is off the loops or its loop
    // is no longer in the store (the ends are then taken as off the loop).
    int sense = 0;
    if (from->xing.flag == kOnLoop && to->xing.flag == kOnLoop) {
        if (from->xing.loop != to->xing.loop) return M5_OK;
        sense = RkM5TrimLoopSense(&from->xing, &to->xing, from->xing.loop);
    }

    if (sense == 0) {
        // Only near ends are linked straight; the rest is left to the
        // approach and retract moves.
        if (!(M5Dist2(from->tip, to->tip) < linkDist * linkDist + M5_ZERO)) return M5_OK;
        // The link runs over copies: the caller's locations stay as they are.
        M5ToolLoc a = *from, b = *to;
        a.param = 0;
        b.param = 1;
        int n = 0;
        M5ToolLoc *locs = nullptr;
        const int st = RkM5PrjLinkMove(tol, profile, params->nPartSrf, params->partSrfs, params->nCheckSrf,
                                       params->checkSrfs, kLinkKind, kLinkMode, nullptr, cut->maxAngStep,
                                       cut->refAxis, &a, &b, &n, &locs);
        if (st != 0 || n < 1) {
            M5Free(&locs);
            return st;
        }
        P.locs = locs;
        P.n = P.cap = n;
        P.inUse = 1;
        P.dirCode = -1;
        P.startKind = P.endKind = 1;
        M5PassBoxUpdate(&P);
        ++*count;
        return M5_OK;
    }

    int nLoops = 0;
    int32_t *counts = nullptr;
    M5SrfPt **loops = nullptr;
    RkM5TrimLoopsGet(&nLoops, &counts, &loops);
    const int L = from->xing.loop;
    const int nL = counts[L];
    const M5SrfPt *pts = loops[L];
    const int kF = from->xing.seg, kT = to->xing.seg, d = kT - kF;
    const int between = sense == -1 ? nL - std::abs(d) : std::abs(d);

    TraceWork w;
    if (int st = M5Alloc(&w.poly.pts, (long long)between + 4)) {
        M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
        return st;
    }
    w.poly.cap = between + 4;
    addPoint(w.poly, from->xing.loc);
    // The loop is closed by its last point repeating its first: over the
    // seam that point is passed once. A loop left open keeps both.
    const bool closed = M5Dist2(pts[0].pt, pts[nL - 1].pt) <= tol * tol;
    if (sense == 1 && d > 0) {
        for (int k = kF + 1; k <= kT; ++k) addPoint(w.poly, pts[k]);
    } else if (sense == 1 && d < 0) {
        for (int k = kF; k > kT; --k) addPoint(w.poly, pts[k]);
    } else if (sense == -1 && d < 0) {
        for (int k = kF + 1; k < nL; ++k) addPoint(w.poly, pts[k]);
        for (int k = closed ? 1 : 0; k <= kT; ++k) addPoint(w.poly, pts[k]);
    } else if (sense == -1 && d > 0) {
        for (int k = kF; k >= 0; --k) addPoint(w.poly, pts[k]);
        for (int k = closed ? nL - 2 : nL - 1; k > kT; --k) addPoint(w.poly, pts[k]);
    }
    if (M5Dist2(w.poly.pts[w.poly.n - 1].loc.pt, to->xing.loc.pt) > tol * tol) addPoint(w.poly, to->xing.loc);
    // Both ends within tol of one another: nothing lies between them.
    if (w.poly.n < 2) return M5_OK;
    w.poly.flag = 1;

    if (int st = RkM5GsrfMap(profile, cut, params, 1, &w.poly, 0, nullptr, &w.mapped)) return st;
    if (w.mapped.n == 0) return M5_OK;
    w.mapped.locs[0] = *from;
    w.mapped.locs[w.mapped.n - 1] = *to;
    const double ref[3] = {0, 0, 1};
    if (int st = RkM5CutRefine(tol, profile, params, cut, ref, cut->kind, kRefineMode, nullptr, 0, w.mapped.n,
                               w.mapped.locs, &w.refCap, &w.nRef, &w.refined))
        return st;
    if (int st = RkM5MapCutMod(tol, profile, params, cut, 0, kRefineMode, nullptr, &w.refCap, &w.nRef, &w.refined,
                               &w.redCap, &w.nRed, &w.reduced))
        return st;
    if (w.nRed == 0) return M5_OK;

    if (!P.locs) {
        if (int st = M5Alloc(&P.locs, (long long)w.nRed + kGrowStep)) {
            M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
            return st;
        }
        P.cap = w.nRed + kGrowStep;
    } else if (P.n + w.nRed > P.cap) {
        if (int st = M5Resize(&P.locs, (long long)P.n + w.nRed + kGrowStep)) {
            M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
            return st;
        }
        P.cap = P.n + w.nRed + kGrowStep;
    }
    std::memcpy(P.locs, w.reduced, size_t(w.nRed) * sizeof(M5ToolLoc));
    P.n = w.nRed;
    ++P.inUse;
    P.dirCode = -1;
    M5PassBoxUpdate(&P);
    ++*count;
    return M5_OK;
}
