// The tool on the drive curve: the tip follows the curve itself, the axis
// comes from the curve's own axes or from lead and tilt about a base axis,
// kept inside the tilt cone, with axis steps between neighbours; with part
// or check surfaces the locations are then lowered onto them, refined and
// reduced.
#include "dcrv/M5Dcrv.h"
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkM5DcrvOnCrv");

namespace {

constexpr int kWorkLocs = 10;

// S = A x T of point i, or of its next (else previous) neighbour when that
// vanishes; made unit when long enough.
void sideOf(const Dcrv *crv, int i, const double A[3], double S[3]) {
    M5Cross(A, crv->pts[i].tangent, S);
    if (M5Dot(S, S) < 1e-12) {
        if (i + 1 < crv->n)
            M5Cross(A, crv->pts[i + 1].tangent, S);
        else if (i > 0)
            M5Cross(A, crv->pts[i - 1].tangent, S);
    }
    M5UnitIfLong(S);
}

} // namespace

int RkM5DcrvOnCrv(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, const Dcrv *crv, const double *dir, M5Pass *pass, M5ToolLoc **passLocs) {
    if (!profile || !tool || !params || !cut || !crv || !pass || !passLocs) return M5_REFUSED;
    pass->n = 0;
    const int n = crv->n;
    if (n < 1 || !crv->pts) return 0;
    const double tol = params->tol;
    const double *R = cut->refAxis;
    const M5TiltCone cone = M5TiltConeOf(cut);

    // The base axis: against the direction when one is given (made unit),
    // else the reference axis.
    double A[3];
    if (dir) {
        M5Neg3(dir, A);
        M5UnitIfLong(A);
    } else {
        M5Copy3(R, A);
    }

    if (*passLocs) {
        if (int st = M5Resize(passLocs, n)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    } else if (int st = M5Alloc(passLocs, n)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    std::memset(*passLocs, 0, sizeof(M5ToolLoc) * (size_t)n);
    pass->cap = n;

    M5ToolLoc *work = nullptr;
    int workCap = kWorkLocs, nWork = 0;
    RkArrayGuard<M5ToolLoc> gWork(&work, nullptr);
    if (int st = M5Alloc(&work, kWorkLocs)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }

    const bool inPlane = M5AxisInPlane(params->axisMode) && M5Dot(params->planeNormal, params->planeNormal) >= 1e-12;
    // The axis loses its component along the plane normal: taken along a
    // unit copy, so a normal of any length gives the same axis.
    double pn[3];
    M5Copy3(params->planeNormal, pn);
    M5UnitIfLong(pn);
    const bool tipOnCurve = params->axisMode == M5AXIS_FIXED || params->axisMode == M5AXIS_NORMAL_AT_CONTACT ||
                            params->axisMode == M5AXIS_IN_PLANE_AT_CONTACT;
    for (int i = 0; i < n; ++i) {
        const DcrvPt &P = crv->pts[i];
        M5ToolLoc l;
        std::memset(&l, 0, sizeof l);
        l.kind = 1;
        l.pieceId = -1;
        l.param = P.s;
        M5Copy3(P.pt, l.tip);
        M5Neg3(A, l.prjDir);
        M5HitFresh(&l.hit);
        M5Copy3(P.pt, l.hit.pt);
        M5Copy3(A, l.hit.normal);

        // The forward direction F, also the tip step's fallback for own axes.
        double S[3], F[3], N[3];
        sideOf(crv, i, A, S);
        M5Cross(S, A, F);
        M5UnitIfLong(F);
        if (crv->ownAxis) {
            // The point's own axis, made unit; a zero one stands for the z
            // axis.
            M5Copy3(P.axis, l.axis);
            if (M5Dot(l.axis, l.axis) < 1e-12) {
                l.axis[0] = 0, l.axis[1] = 0, l.axis[2] = 1;
            } else {
                M5UnitIfLong(l.axis);
            }
            M5Copy3(l.axis, N);
        } else {
            M5Copy3(A, l.axis);
            if (std::fabs(params->leadAngle) > 1e-12 && M5Dot(S, S) >= 1e-12)
                MkV3FreeRot(l.axis, S, params->leadAngle, l.axis);
            if (std::fabs(params->tiltAngle) > 1e-12 && M5Dot(F, F) >= 1e-12)
                MkV3FreeRot(l.axis, F, params->tiltAngle, l.axis);
            if (inPlane) {
                const double d = M5Dot(pn, l.axis);
                if (std::fabs(d) > 1e-6)
                    for (int k = 0; k < 3; ++k) l.axis[k] -= d * pn[k];
                if (M5Dot(l.axis, l.axis) < 1e-12)
                    M5Copy3(R, l.axis);
                else
                    M5UnitIfLong(l.axis);
            }
            M5Copy3(A, N);
        }
        // An axis that must lean onto the cone but runs along its axis gives
        // no location.
        if (!M5KeepInCone(l.axis, R, cone, 0.0001 * tol)) continue;
        if (!tipOnCurve) RkCutterTipPnt(tool, P.pt, N, l.axis, F, l.tip);

        if (pass->n == 0) {
            (*passLocs)[pass->n++] = l;
            continue;
        }
        // Axis steps from the last location to this one: the work list ends
        // with the last location, which is not appended again.
        work[0] = l;
        nWork = 1;
        if (int st = RkM5AxisStepInsrt(tol, profile, params, cut, &(*passLocs)[pass->n - 1], &l, 3, 2, nullptr, 1, 0,
                                       &workCap, &nWork, &work))
            return st;
        if (pass->n + nWork >= pass->cap)
            if (int st = M5LocsGrow(passLocs, &pass->cap, pass->n, nWork, 100)) return st;
        for (int k = nWork - 2; k >= 0; --k) (*passLocs)[pass->n++] = work[k];
    }

    if (params->nPartSrf < 1 && params->nCheckSrf < 1) return 0;

    // Re-projection onto the part and check surfaces, then refinement and
    // reduction back into the pass.
    M5ToolProfile checkProf{};
    RkArrayGuard<M5ToolSeg> gCheck(&checkProf.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;
    const M5DcrvLowering lower{profile, &checkProf, params, 0.1 * tol, 1e-12, 0.01 * tol};
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    for (int i = 0; i < pass->n; ++i) {
        M5ToolLoc &l = (*passLocs)[i];
        std::memset(&l.prjCtl, 0, sizeof l.prjCtl);
        if (int st = M5DcrvLower(lower, l.pieceId, &l, &partCache, &checkCache)) return st;
    }
    if (pass->n < 2) return 0;
    nWork = 0;
    if (int st = RkM5CutRefine(tol, profile, params, cut, R, 3, 2, nullptr, 0, pass->n, *passLocs, &workCap, &nWork,
                               &work))
        return st;
    const int nIn = nWork;
    int nOut = 0;
    if (int st =
            RkM5MapCutMod(tol, profile, params, cut, 0, 2, nullptr, &workCap, &nIn, &work, &pass->cap, &nOut, passLocs))
        return st;
    pass->n = nOut;
    return 0;
}
