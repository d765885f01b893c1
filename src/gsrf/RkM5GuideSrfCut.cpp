// Guide-surface cut: the trimmed guide surface walked in iso values of one
// parameter; each value's iso curves are mapped onto the part, refined,
// reduced and joined into one pass, with a break wherever the curve leaves
// the trimmed surface or the part.
#include "areacln/M5Refine.h"
#include "dcrv/M5Dcrv.h"
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

// Drives the whole cut: it checks the input, settles direction, sides and step, then produces one
// pass per iso value. Within a value, each curve goes through mapping, refining and reducing
// before joinCurve appends it to the pass. One set of work arrays serves all curves, with counts
// reset and capacities kept, and is freed on every exit. Only a completed run hands the pass array
// to the caller; a failure partway leaves *passes untouched.
M5_SOURCE("src/gsrf/RkM5GuideSrfCut");

namespace {

constexpr double kLastEps = 1e-9;
constexpr int kPassStep = 100;
constexpr int kRefineMode = 2;

// NaN fails as well as infinity, zero and negative values.
bool positiveFinite(double x) { return std::isfinite(x) && x > 0; }

// The work arrays of one cut, freed on every exit.
struct GuideCut {
    M5MapList *curves = nullptr;
    int curveCap = 0, nCurves = 0;
    M5LoopXing *xs = nullptr;
    int xCap = 0, nX = 0;
    M5Pass mapped{};
    M5ToolLoc *refined = nullptr, *reduced = nullptr;
    int refCap = 0, nRef = 0, redCap = 0, nRed = 0;
    M5Pass *passes = nullptr;
    int passCap = 0, nPass = 0;

    // The passes are freed by capacity, not by count, so that locations held by a pass still being
    // built are released too. This relies on unused entries being zeroed.
    ~GuideCut() {
        M5IsoCurvesFree(&curves, &curveCap, &nCurves);
        M5Free(&xs);
        M5Free(&mapped.locs);
        M5Free(&refined);
        M5Free(&reduced);
        if (passes) M5PassesFree(&passes, passCap);
    }
};

// The reduced locations joined into the pass of this iso value: leading
// and trailing points without contact dropped, a break where the curve does
// not continue the pass within tol, and no point without contact or on a
// check surface appended (each gives the pass's last point kind 0).
int joinCurve(const M5OpParams *params, const M5ToolLoc *locs, int n, M5Pass *pass) {
    // Both conditions must hold, so a point without contact but with a positive kind is not
    // trimmed from the ends.
    auto idle = [](const M5ToolLoc &l) { return l.hit.srf < 0 && l.kind <= 0; };
    int lo = 0, hi = n - 1;
    while (lo <= hi && idle(locs[lo])) ++lo;
    while (hi >= lo && idle(locs[hi])) --hi;
    if (lo <= hi && pass->n > 0) {
        M5ToolLoc &last = pass->locs[pass->n - 1];
        // With tol 0.01, points 0.005 apart are taken as one: the new point is skipped and the old
        // one becomes a cut point, so the pass runs on unbroken.
        if (M5Dist2(locs[lo].tip, last.tip) <= params->tol * params->tol) {
            last.kind = M5LOC_CUT;
            ++lo;
        } else {
            last.kind = M5LOC_BREAK;
        }
    }
    const int extra = hi - lo + 1;
    if (extra > 0) {
        if (!pass->locs) {
            if (int st = M5Alloc(&pass->locs, (long long)pass->n + kPassStep)) {
                M5_LOG_AS("RkM5GuideSrfCut", M5ERR_NO_MEMORY);
                return st;
            }
            pass->cap = pass->n + kPassStep;
        }
        // Room for the whole curve is made here, so the loop below can append unchecked. With 90
        // held, 30 to add and a capacity of 100, it grows to 220.
        if (pass->n + extra > pass->cap) {
            if (int st = M5Resize(&pass->locs, (long long)pass->n + extra + kPassStep)) {
                M5_LOG_AS("RkM5GuideSrfCut", M5ERR_NO_MEMORY);
                return st;
            }
            pass->cap = pass->n + extra + kPassStep;
        }
    }
    for (int k = lo; k <= hi; ++k) {
        const M5ToolLoc &l = locs[k];
        if ((l.hit.srf < 0 && l.kind < 1) || l.hit.srf >= params->nPartSrf) {
            if (pass->n > 0) pass->locs[pass->n - 1].kind = M5LOC_BREAK;
            continue;
        }
        // A fresh pass has a zeroed box, which would pull the origin into its extent if it were
        // not emptied before the first point.
        if (pass->n == 0) M5BoxEmpty(M5BoxArr(&pass->box));
        pass->locs[pass->n++] = l;
        M5BoxAddPt(M5BoxArr(&pass->box), l.tip);
    }
    // Counts the curves joined, including one that added no location.
    ++pass->inUse;
    return 0;
}

}  // namespace

extern "C" MILL5_API int RkM5GuideSrfCut(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                                         const M5CutCtl *cut, const double *start, int *nPasses, M5Pass **passes) {
    if (!profile || !tool || !params || !cut || !nPasses || !passes) return M5_REFUSED;
    if (!positiveFinite(params->tol) || !positiveFinite(cut->step)) return M5_REFUSED;
    // Written as a negated test so that a NaN length is refused too.
    if (!(std::fabs(M5Len(cut->refAxis) - 1) <= 1e-9)) return M5_REFUSED;
    *nPasses = 0;
    if (cut->kind != 0 || params->nPartSrf < 1 || !params->partSrfs) return M5_REFUSED;
    const M5SrfRec *guide = params->driveSrf;
    if (!guide || !guide->map) return 0;

    if (int st = RkM5TrimLoops(nullptr, params, nullptr)) return st;
    double uv[4];
    // Also settles dirSelect and both start sides in params, so it has to run before they are read
    // below.
    if (int st = RkM5GsrfUvRange(nullptr, start, cut, params, uv)) return st;
    // No trim polyline: nothing to walk.
    if (!(uv[0] <= uv[1] && uv[2] <= uv[3])) return 0;
    double first, last, step;
    if (int st = RkM5IsoStep(tool, params, cut, uv, &first, &last, &step)) return st;

    const int isoDir = params->dirSelect;
    // With isoDir 0 the passes step through v and each curve runs along u; otherwise the roles
    // swap.
    const int isoSide = isoDir == 0 ? params->startSideV : params->startSideU;
    const int curveSide = isoDir == 0 ? params->startSideU : params->startSideV;
    double inc = isoSide * step;

    GuideCut w;
    if (int st = M5AllocZero(&w.passes, kPassStep)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    w.passCap = kPassStep;
    const double ref[3] = {0, 0, 1};
    const M5PrjMap *map = guide->map;
    int sense = 1;
    for (double v = first;;) {
        if (int st = RkM5IsoSrf(params->tol, map->nFaces, map->faces, isoDir, v, curveSide, &w.curveCap,
                                &w.nCurves, &w.curves))
            return st;
        for (int i = 0; start && i < w.nCurves; ++i) {
            double dist;
            if (int st = StartMapPtByPt(params->tol, start, &w.curves[i], &dist)) return st;
        }
        if (int st = RkM5IsoXpt(params->tol, map->nFaces, map->faces, isoDir, v, &w.xCap, &w.nX, &w.xs)) return st;
        if (w.nPass >= w.passCap) {
            const int old = w.passCap;
            if (int st = M5Grow(&w.passes, &w.passCap, (long long)w.nPass + 1, kPassStep)) return st;
            // joinCurve and the destructor both depend on unused passes being all zero, so the
            // newly grown part is cleared.
            std::memset(w.passes + old, 0, size_t(w.passCap - old) * sizeof(M5Pass));
        }
        // Taken only after the growth above, which may move the array.
        M5Pass &pass = w.passes[w.nPass];
        for (int j = 0; j < w.nCurves; ++j) {
            // For a reversed pass the curves are taken from last to first, while RkM5GsrfMap
            // reverses the points within each, so the pass as a whole runs backwards.
            const M5MapList &c = w.curves[sense == 1 ? j : w.nCurves - 1 - j];
            if (int st = RkM5GsrfMap(profile, cut, params, sense, &c, w.nX, w.xs, &w.mapped)) return st;
            if (w.mapped.n == 0) continue;
            // The arrays still hold the previous curve's locations, so only their counts are
            // reset.
            w.nRef = w.nRed = 0;
            if (int st = RkM5CutRefine(params->tol, profile, params, cut, ref, cut->kind, kRefineMode, nullptr, 0,
                                       w.mapped.n, w.mapped.locs, &w.refCap, &w.nRef, &w.refined))
                return st;
            if (int st = RkM5MapCutMod(params->tol, profile, params, cut, 0, kRefineMode, nullptr, &w.refCap, &w.nRef,
                                       &w.refined, &w.redCap, &w.nRed, &w.reduced))
                return st;
            if (w.nRed == 0) continue;
            if (int st = joinCurve(params, w.reduced, w.nRed, &pass)) return st;
        }
        // One-way passes carry -1; otherwise the code alternates 0, 1, 0, 1.
        pass.dirCode = cut->oneWay == 1 ? -1 : w.nPass % 2;
        // A value that gave no location still takes up a pass, with n at 0.
        ++w.nPass;
        // Tested after cutting, so the last value gets its pass. The tolerance stops rounding from
        // adding another pass almost on top of it.
        if (isoSide == 1 ? v >= last - kLastEps : v <= last + kLastEps) break;
        if (cut->stepType != M5STEP_COUNT) RkM5IsoStepLimit(nullptr, params, nullptr, v, isoSide, step, &inc);
        v += inc;
        // An overshoot is pulled back to the limit: from 0 to 10 with a constant step of 4, the
        // values are 0, 4, 8 and 10.
        if (isoSide == 1 ? v >= last : v <= last) v = last;
        if (cut->oneWay == 0) sense = -sense;
    }
    *passes = w.passes;
    *nPasses = w.nPass;
    // Ownership has passed to the caller, so the destructor must find nothing to free here.
    w.passes = nullptr;
    return 0;
}
