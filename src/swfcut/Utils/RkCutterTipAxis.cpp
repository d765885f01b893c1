// The tool axis through a given point that keeps the tool touching a
// surface contact, and the tip that goes with it.
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

#include "kelq/tlprj.h"

namespace {

constexpr double kZero = 1e-12;

// Both ends of a degenerate axis search: the unit direction from B to A and
// the tip at B.
void axisAlongD(const double D[3], const double B[3], double axis[3], double tip[3]) {
    double d[3] = {D[0], D[1], D[2]};
    M5UnitIfLong(d);
    for (int k = 0; k < 3; ++k) axis[k] = d[k], tip[k] = B[k];
}

} // namespace

extern "C" MILL5_API int RkCutterTipAxis(const M5MillTool *tool, const M5OpParams *params, const double A[3],
                                         const double B[3], const double N[3], double axis[3], double tip[3]) {
    if (!tool || !A || !B || !N || !axis || !tip) return M5_REFUSED;
    const double rc = tool->cornerRad, r0 = tool->radialOff;

    double D[3], W[3];
    M5Sub(A, B, D);
    M5Cross(D, N, W);
    M5UnitIfLong(W);
    if (M5Dot(W, W) < kZero) {
        // A lies on the normal line through B.
        axisAlongD(D, B, axis, tip);
        return 0;
    }

    double Q[3], E[3];
    for (int k = 0; k < 3; ++k) Q[k] = B[k] + rc * N[k];
    M5Sub(A, Q, E);
    const double L = M5Len(E);
    // No axis through A keeps the corner centre at |r0| when A is that close
    // to it; a negative r0 (a wheel) is bounded the same way, so that the
    // angle below always exists.
    if (std::fabs(r0) + kZero > L || !std::isfinite(L)) {
        axisAlongD(D, B, axis, tip);
        return 0;
    }
    for (int k = 0; k < 3; ++k) E[k] /= L;

    double ax[3];
    if (std::fabs(r0) < kZero) {
        for (int k = 0; k < 3; ++k) axis[k] = E[k], tip[k] = Q[k] - rc * E[k];
        return 0;
    }
    MkV3FreeRot(E, W, -std::asin(r0 / L), ax);

    bool alongN = true;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(ax[k] - N[k]) > kZero) alongN = false;
    const int mode = params ? params->axisMode : 0;
    double t[3];
    if (alongN || mode == 2 || mode == 4 || mode == 9) {
        for (int k = 0; k < 3; ++k) t[k] = B[k];
    } else {
        RkCutterTipPnt(tool, B, N, ax, N, t);
    }
    for (int k = 0; k < 3; ++k) axis[k] = ax[k], tip[k] = t[k];
    return 0;
}
