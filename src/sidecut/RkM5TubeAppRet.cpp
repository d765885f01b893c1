// Tube leads: the lead between a cut's end point and the axis curve of a
// tube (or the clearance line when there is no curve), optionally continued
// along the curve back to its first point, checked against the surfaces.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/sidecut/RkM5TubeAppRet");

namespace {


// A curve is usable when its count is not negative and every point it
// counts is there and finite.
bool curveUsable(const Dcrv *crv) {
    if (crv->n < 0 || (crv->n > 0 && !crv->pts)) return false;
    for (int i = 0; i < crv->n; ++i) {
        const DcrvPt &p = crv->pts[i];
        if (!std::isfinite(p.s) || !M5Finite3(p.pt) || !M5Finite3(p.tangent)) return false;
    }
    return true;
}

// A lead location: kind 1, no piece, no contact, no trim crossing.
void leadLoc(M5ToolLoc *L, const double tip[3], const double axis[3], const double prjDir[3], const M5PrjCtl &block) {
    std::memset(L, 0, sizeof *L);
    L->kind = M5LOC_CUT;
    L->pieceId = -1;
    std::memcpy(L->tip, tip, sizeof L->tip);
    std::memcpy(L->axis, axis, sizeof L->axis);
    std::memcpy(L->prjDir, prjDir, sizeof L->prjDir);
    M5HitFresh(&L->hit);
    L->prjCtl = block;
}

// The unit direction from p to q, zero when they coincide.
void unitTo(const double p[3], const double q[3], double u[3]) {
    M5Sub(q, p, u);
    if (M5UnitIfLong(u) <= 1e-12) u[0] = u[1] = u[2] = 0;
}

} // namespace

extern "C" MILL5_API int RkM5TubeAppRet(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                                        const void * /*unused*/, const M5AppRetGeom *geom, double axisOffset, int mode,
                                        const double pt[3], const double axis[3], const double dir[3], int *cap,
                                        int *count, M5ToolLoc **locs) {
    if (!count) return M5_REFUSED;
    *count = 0;
    if (!params) return M5_REFUSED;
    if (!geom || geom->kind != 7 || params->guideSense != 0) return 0;
    if (!profile || !cutCtl || !pt || !axis || !dir || !cap || !locs) return M5_REFUSED;
    if (!M5Finite3(pt) || !M5Finite3(axis) || !M5Finite3(dir) || !M5Finite3(params->refPoint) ||
        !M5Finite3(params->guidePoint) || !M5Finite3(params->guideDir))
        return M5_REFUSED;
    // The cut's axis is the tool axis at the cut's end: it must have a length.
    if (M5Dot(axis, axis) < 1e-12) return M5_REFUSED;
    const Dcrv *crv = geom->crv;
    if (crv && !curveUsable(crv)) return M5_REFUSED;
    const double *guideDir = params->guideDir;

    // The foot on the curve, else on the clearance line.
    double Q[3];
    const int k = M5CurveFoot(crv, pt, true, Q);
    if (k < 0) {
        double rel[3];
        M5Sub(pt, params->guidePoint, rel);
        const double t = M5Dot(rel, guideDir);
        for (int c = 0; c < 3; ++c) Q[c] = params->guidePoint[c] + t * guideDir[c];
    }
    double D[3];
    if (crv && crv->n >= 2)
        for (int c = 0; c < 3; ++c) D[c] = -crv->pts[0].tangent[c];
    else
        std::memcpy(D, guideDir, sizeof D);

    // The check band about the foot.
    const double r = M5ToolRadius(profile);
    const double w = 0.5 * (params->guideRadius > params->tol ? std::fmin(params->guideRadius, r) : r);
    M5PrjCtl block;
    std::memset(&block, 0, sizeof block);
    block.upper = w;
    block.lower = -w;
    std::memcpy(block.point, Q, sizeof block.point);

    if (!*locs) {
        if (int st = M5Alloc(locs, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10;
    } else if (*cap < 10) {
        if (int st = M5Resize(locs, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10;
    }

    // The lead between the foot and the cut's end: towards the cut for an
    // approach, away from it for a retract.
    const bool retract = (mode & 1) != 0;
    double footAxis[3];
    unitTo(Q, params->refPoint, footAxis);
    if (M5Dot(footAxis, axis) < 1e-12) std::memcpy(footAxis, guideDir, sizeof footAxis);
    leadLoc(&(*locs)[retract ? 1 : 0], Q, footAxis, dir, block);
    leadLoc(&(*locs)[retract ? 0 : 1], pt, axis, dir, block);
    *count = 2;
    if (int st = RkCheckPlnLead(profile, params, cutCtl, 4, &block, axisOffset, cap, count, locs)) return st;
    if (mode <= 1 || *count < 2 || k < 1) return 0;

    // The curve part: P0 .. Pk before the lead of an approach; the lead's
    // last location and Pk .. P0 after the lead of a retract.
    M5ToolLoc *part = nullptr;
    int partCap = k + 10, partN = 0;
    RkArrayGuard<M5ToolLoc> partGuard(&part, &partN);
    if (int st = M5Alloc(&part, partCap)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (retract) part[partN++] = (*locs)[*count - 1];
    for (int i = 0; i <= k; ++i) {
        const int c = retract ? k - i : i;
        const DcrvPt &P = crv->pts[c];
        double a[3], down[3];
        if (c == 0) {
            std::memcpy(a, D, sizeof a);
        } else {
            unitTo(P.pt, params->refPoint, a);
            if (M5Dot(a, a) < 1e-12)
                for (int j = 0; j < 3; ++j) a[j] = -P.tangent[j];
        }
        // A curve without tangents leaves no direction: the clearance line's.
        if (M5Dot(a, a) < 1e-12) std::memcpy(a, guideDir, sizeof a);
        for (int j = 0; j < 3; ++j) down[j] = -a[j];
        leadLoc(&part[partN++], P.pt, a, down, block);
    }
    if (int st = RkCheckPlnLead(profile, params, cutCtl, 4, &block, axisOffset, &partCap, &partN, &part)) return st;
    const int m = partN;
    if (m < 2) return 0;
    if ((long long)*cap <= (long long)*count + m) {
        const long long want = (long long)*count + m + 10;
        if (want > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(locs, want)) return st;
        *cap = (int)want;
    }
    if (retract) {
        std::memcpy(*locs + *count, part, (size_t)m * sizeof(M5ToolLoc));
    } else {
        std::memmove(*locs + m, *locs, (size_t)*count * sizeof(M5ToolLoc));
        std::memcpy(*locs, part, (size_t)m * sizeof(M5ToolLoc));
    }
    *count += m;
    return 0;
}
