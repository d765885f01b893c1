// A curve on the guide surface mapped to tool locations on the part: the
// axis follows the guide normal (kept across the plane normal and inside
// the tool-axis cone), the tool is lowered onto the part and then the check
// surfaces, and a curve point on a trim loop carries its crossing.
#include "areacln/M5Projection.h"
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Builds one output pass from a curve in two sweeps. The first turns each curve point into a
// location with its axis, projection direction and any matching crossing; the second moves each
// tip along the stored direction, so it depends on the first being complete. The pass buffer is
// reused from call to call: its count restarts at zero while its capacity stays. With neither part
// nor check surfaces the second sweep is left out and the unprojected locations are the result.
M5_SOURCE("src/gsrf/RkM5GsrfMap");

namespace {

constexpr int kPrjMode = 1;

// Freed by the destructor on every return, early ones included; it stays zeroed when there are no
// check surfaces.
struct CheckProfile {
    M5ToolProfile prof{};
    ~CheckProfile() { M5CheckProfileFree(&prof); }
};

}  // namespace

int RkM5GsrfMap(const M5ToolProfile *profile, const M5CutCtl *cut, const M5OpParams *params, int sense,
                const M5MapList *curve, int nX, const M5LoopXing *xs, M5Pass *out) {
    out->n = 0;
    out->inUse = 0;
    CheckProfile check;
    if (params->nCheckSrf > 0)
        if (int st = M5CheckProfileMake(profile, params, &check.prof)) return st;

    const double tol = params->tol;
    const M5TiltCone cone = M5TiltConeOf(cut);
    // For tol 0.05 these are 0.005, 0.000005 and 0.0001, the last capped because 0.01 * tol would
    // be 0.0005.
    const double prjTol = 0.1 * tol, moveTol = 0.0001 * tol, uvTol = std::min(0.01 * tol, 0.0001);
    const M5Vec N = load(params->planeNormal), R = load(cut->refAxis);
    const bool inPlane = dot(N, N) >= M5_ZERO;

    const int n = curve->n;
    if (out->cap < 1 || !out->locs) {
        if (int st = M5Resize(&out->locs, (long long)n + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        out->cap = n + 10;
    } else if (out->cap <= n) {
        if (int st = M5Resize(&out->locs, (long long)n + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        out->cap = n + 10;
    }
    // A crossing is written only where one matches, so without this clearing a location could keep
    // the crossing of an earlier curve.
    std::memset(out->locs, 0, size_t(out->cap) * sizeof(M5ToolLoc));

    // The crossings matched: all, but the first and last when they are one
    // point (a loop's seam).
    int xLo = 0, xHi = nX > 0 && xs ? nX : 0;
    // With four crossings only indices 1 and 2 remain; with two coincident ones the range is
    // empty.
    if (xHi >= 2 && M5Dist2(xs[0].loc.pt, xs[xHi - 1].loc.pt) < tol * tol) ++xLo, --xHi;

    for (int j = 0; j < n; ++j) {
        const M5MapPt &cp = curve->pts[sense == 1 ? j : n - 1 - j];
        M5ToolLoc &l = out->locs[out->n];
        l.kind = M5LOC_CUT;
        // Zero would read as the first surface, so -1 has to be set after the clearing to mean no
        // contact.
        l.hit.srf = -1;
        l.hit.face = l.hit.cell = l.hit.tri = -1;
        l.hit.u = cp.loc.u, l.hit.v = cp.loc.v;
        std::memcpy(l.hit.pt, cp.loc.pt, sizeof l.hit.pt);
        std::memcpy(l.hit.normal, cp.loc.normal, sizeof l.hit.normal);
        l.pieceId = cp.srfIndex;
        l.param = cp.station;
        std::memcpy(l.tip, cp.loc.pt, sizeof l.tip);
        const M5Vec nrm = load(cp.loc.normal);
        M5Vec a = nrm;
        if (inPlane) {
            const double d = dot(a, N);
            // Removing the normal's part along N relies on N having unit length. A normal parallel
            // to N leaves nothing, and R takes its place.
            if (std::fabs(d) > M5_ZERO) a = a - d * N;
            a = dot(a, a) < M5_ZERO ? R : unit(a);
        }
        const double c = dot(a, R);
        // An axis too far from R is turned back to the cone within the plane of both. With cosL
        // 0.866 and sinL 0.5, an axis 60 degrees off (c = 0.5) ends 30 degrees off, on the same
        // side.
        if (cone.cosL > c) {
            M5Vec p = a - c * R;
            if (dot(p, p) < M5_ZERO) return M5_REFUSED;
            p = unit(p);
            a = unit(cone.cosL * R + cone.sinL * p);
        }
        // Without a plane the tool is projected along the guide normal even when the cone has
        // tilted the axis.
        store(inPlane ? -1.0 * a : -1.0 * nrm, l.prjDir);
        store(a, l.axis);
        ++out->n;
        for (int k = xLo; k < xHi; ++k) {
            // The cheap parameter test comes before the distance test, and the first crossing to
            // pass both is taken.
            const double du = std::fabs(xs[k].loc.u - l.hit.u), dv = std::fabs(xs[k].loc.v - l.hit.v);
            if (du > uvTol || dv > uvTol) continue;
            const double d2 = du < 1e-9 && dv < 1e-9 ? 0 : M5Dist2(xs[k].loc.pt, l.tip);
            if (d2 < tol * tol) {
                l.xing = xs[k];
                break;
            }
        }
    }

    if (params->nPartSrf <= 0 && params->nCheckSrf <= 0) return 0;
    const M5PrjTwoSet two{tol, prjTol, params, &check.prof, nullptr};
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    for (int j = 0; j < out->n; ++j) {
        M5ToolLoc &l = out->locs[j];
        double d = M5_NOT_FOUND;
        // Each search is seeded with the last successful part hit; a miss leaves that seed
        // unchanged.
        M5PrjHit hit = partCache;
        const int st = RkM5AreaPrjSrf(prjTol, profile, kPrjMode, nullptr, params->nPartSrf, params->partSrfs, l.axis,
                                      l.tip, l.prjDir, l.pieceId, &d, &hit);
        // No contact is 1; the abort and any failure end the mapping.
        if (st != 0 && st != M5_REFUSED) return st;
        const bool found = st == 0;
        if (found) {
            partCache = hit;
        } else {
            // After a miss the check surfaces start from the guide point with no offset, instead
            // of the not-found distance.
            hit = l.hit;
            hit.srf = -1;
            d = 0;
        }
        if (int cst = M5PrjCheckSet(two, kPrjMode, l.axis, l.tip, l.prjDir, found, &d, &hit, &checkCache)) return cst;
        if (std::fabs(d) > moveTol) store(load(l.tip) + d * load(l.prjDir), l.tip);
        l.hit = hit;
        l.prjCtl.mode = kPrjMode;
        if (l.hit.srf == -1) l.kind = M5LOC_BREAK;
    }
    return 0;
}
