// Tool axis at a level-loop point from the operation's guide settings, and
// the tilt cone of a cut control.
#include "utils/M5Modes.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"

#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kZero = 1e-12;

} // namespace

// Leaves `axis` untouched whenever no direction can be found, so the caller must set it
// beforehand. The guide direction A is built, turned if asked and made unit; guideSense then
// selects -A, or else the loop's radial with A as the last resort.
void RkM5ToolAxisCtl(const M5GuideSet *guidePtr, const M5LoopInfo *loop, const M5SrfPt *point, const double dir[3],
                     double axis[3]) {
    if (!guidePtr || !point || !axis) return;
    M5GuideSet g;
    std::memcpy(&g, guidePtr, sizeof g);
    if (g.guideType == 0) return;
    // This case ignores the point and copies -dir without scaling, so the result has the length of
    // `dir`.
    if (g.guideType == 2 && g.guidePoints == 3) {
        if (dir)
            for (int k = 0; k < 3; ++k) axis[k] = -dir[k];
        return;
    }

    const double *C = g.guidePoint, *V = g.guideDir;
    if (loop && g.guideType == 5) C = loop->refPt, V = loop->axis;
    const double *P = point->pt;
    double W[3], A[3];
    M5Sub(P, C, W);
    if (g.guideType == 1) {
        for (int k = 0; k < 3; ++k) A[k] = W[k];
    } else if (g.guideType == 4) {
        for (int k = 0; k < 3; ++k) A[k] = g.guideDir[k];
    } else {
        // The part of W across the guide line.
        const double wv = M5Dot(W, V);
        // Holds for a unit V only: V = (0,0,1) and W = (3,4,7) give wv = 7 and A = (3,4,0).
        for (int k = 0; k < 3; ++k) A[k] = W[k] - wv * V[k];
    }

    if (g.guideType == 3 && std::fabs(g.guideAngle) > kZero) {
        double R[3];
        M5Cross(V, W, R);
        M5UnitIfLong(R);
        // On the guide line V and W are parallel and give no rotation axis. M5UnitIfLong leaves
        // such a tiny vector unscaled, so its square stays far below kZero; the negated test also
        // catches NaN.
        if (!(M5Dot(R, R) >= kZero)) return;
        double turned[3];
        MkV3FreeRot(A, R, -g.guideAngle, turned);
        for (int k = 0; k < 3; ++k) A[k] = turned[k];
    }

    M5UnitIfLong(A);
    // NaN input gives no axis either.
    if (!(M5Dot(A, A) >= kZero)) return;
    if (g.guideSense != 0) {
        for (int k = 0; k < 3; ++k) axis[k] = -A[k];
        return;
    }
    if (loop) {
        // Radial from the loop's axis line through its centre.
        double Q[3];
        M5Sub(P, loop->refPt, Q);
        const double qa = M5Dot(Q, loop->axis);
        for (int k = 0; k < 3; ++k) Q[k] -= qa * loop->axis[k];
        M5UnitIfLong(Q);
        // A point on the loop's axis line has no radial direction and falls through to A.
        if (M5Dot(Q, Q) >= kZero) {
            for (int k = 0; k < 3; ++k) axis[k] = Q[k];
            return;
        }
    }
    for (int k = 0; k < 3; ++k) axis[k] = A[k];
}

M5TiltCone M5TiltConeOf(const M5CutCtl *cut) {
    if (cut->maxTilt <= M5_TILT_NO_LIMIT) return {std::cos(cut->maxTilt), std::sin(cut->maxTilt)};
    return {M5_TILT_NO_LIMIT_COS, M5_TILT_NO_LIMIT_COS};
}

// Keeps the side to which the axis leans and sets its angle from R, which must be unit. With R =
// (0,0,1), a 30 degree cone and axis (0.8,0,0.6), p becomes (1,0,0) and the result (0.5,0,0.866).
// Too small a part across R gives no side to lean to: false, axis unchanged.
bool M5LeanOntoCone(double axis[3], const double R[3], const M5TiltCone &cone, double minAcross2) {
    const M5Vec r = load(R);
    const double c = M5Dot(axis, R);
    double p[3];
    store(load(axis) - c * r, p);
    if (M5Dot(p, p) < minAcross2) return false;
    M5UnitIfLong(p);
    store(r * cone.cosL + load(p) * cone.sinL, axis);
    M5UnitIfLong(axis);
    return true;
}

// The dot product is the cosine of the tilt only for unit vectors; a smaller cosine means a larger
// tilt. False comes only from a failed lean.
bool M5KeepInCone(double axis[3], const double R[3], const M5TiltCone &cone, double slack, double minAcross2) {
    if (!(cone.cosL - slack > M5Dot(axis, R))) return true;
    return M5LeanOntoCone(axis, R, cone, minAcross2);
}

void M5AxisIntoPlane(double axis[3], const double pn[3], const double fallback[3]) {
    const double ap = M5Dot(axis, pn);
    if (std::fabs(ap) <= 1e-6) return;
    const double p2 = M5Dot(pn, pn);
    // Dividing by p2 lets pn have any length: pn = (0,0,2) and axis (0.6,0,0.8) give 1.6 / 4 * 2 =
    // 0.8, leaving (0.6,0,0).
    for (int k = 0; k < 3; ++k) axis[k] -= ap / p2 * pn[k];
    if (M5Dot(axis, axis) < 1e-12)
        M5Copy3(fallback, axis);
    else
        M5UnitIfLong(axis);
}
