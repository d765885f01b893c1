// Half-circle pass link: the turn between the end of one pass and the start
// of the next as a half circle in a horizontal plane, after (or before) a
// straight piece along the pass direction that evens the two ends out; the
// axes turn evenly from one end's to the other's and the list is checked as
// a lead.
#include "areacln/M5PlaneCut.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

#include "kelq/Core.h"
#include "kelq/tlprj.h"

M5_SOURCE("src/areacln/RkM5PlnRlink");

namespace {

// Step counts beyond this are refused: the tolerance or the angle step is
// too small for the gap.
constexpr double kMaxSteps = 100000;

} // namespace

int RkM5PlnRlink(const M5ToolProfile *profile, const void *, const M5OpParams *params, const M5CutCtl *cut,
                 const void *, const M5ToolLoc *E, const M5ToolLoc *F, const double w[3], const double w2[3], int *n,
                 M5ToolLoc **out) {
    if (!params || !cut || !E || !F || !w || !w2 || !n || !out) return M5_REFUSED;
    const double tol = params->tol;
    if (!(tol > 0)) return M5_REFUSED;
    double dl[3];
    M5Sub(F->tip, E->tip, dl);
    const double s = M5Dot(w, dl);
    double Ep[3] = {E->tip[0], E->tip[1], E->tip[2]}, Fp[3] = {F->tip[0], F->tip[1], F->tip[2]};
    int mode = 0;
    if (s > 1e-12) {
        for (int k = 0; k < 3; ++k) Ep[k] += s * w[k];
        mode = 1;
    } else if (s < -1e-12) {
        Fp[0] -= s * w[0], Fp[1] -= s * w[1];
        mode = -1;
    }
    const double c = dl[1] * w2[0] - dl[0] * w2[1];
    const double perp2 = M5Dot(dl, dl) - s * s;
    if (std::fabs(c) < 1e-12 || perp2 < tol * tol + 1e-12) {
        *n = 0;
        *out = nullptr;
        return M5_OK;
    }
    const double sigma = c > 0 ? 1.0 : -1.0;
    const double rho = 0.5 * std::sqrt(perp2);
    double q = (rho - 0.5 * tol) / rho;
    q = q < 0 ? 0 : q > 1 ? 1 : q;
    const double arcSteps = M_PI / std::acos(q) + 1.99;
    double axisSteps = 0;
    if (cut->maxAngStep > 1e-12) {
        double a = M5Dot(E->axis, F->axis);
        a = a < 0 ? 0 : a > 1 ? 1 : a;
        axisSteps = std::acos(a) / cut->maxAngStep + 1.99;
    }
    if (!(arcSteps < kMaxSteps) || !(axisSteps < kMaxSteps)) return M5_REFUSED;
    const int nArc = (int)arcSteps, nAxis = (int)axisSteps;
    const int steps = nArc > nAxis ? nArc : nAxis;

    const double zAxis[3] = {0, 0, 1};
    double rot[3][3];
    RkMatMkRot(zAxis, sigma * M_PI / steps, rot);

    M5ToolLoc *locs = nullptr;
    int cap = steps + 101, count = 0;
    RkArrayGuard<M5ToolLoc> locGuard(&locs, nullptr);
    if (int st = M5Alloc(&locs, cap)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    double *axes = nullptr;
    RkArrayGuard<double> axisGuard(&axes, nullptr);

    locs[count++] = *E;
    if (mode == 1) {
        locs[count] = *E;
        for (int k = 0; k < 3; ++k) locs[count].tip[k] = Ep[k];
        ++count;
    }
    const int k0 = mode == 0 ? 1 : 2;
    const int m = steps + 1 - k0;
    if (m > 0)
        if (int st = RkVecNumInsrt(E->axis, F->axis, 0, m, &axes)) return st;
    const double C[3] = {0.5 * (Ep[0] + Fp[0]), 0.5 * (Ep[1] + Fp[1]), E->tip[2]};
    double v[3];
    M5Sub(locs[count - 1].tip, C, v);
    const bool climb = std::fabs(F->tip[2] - E->tip[2]) > tol;
    for (int i = 1; i <= m; ++i) {
        // Each arc point starts from the last filled location.
        M5ToolLoc &l = locs[count];
        l = locs[count - 1];
        for (int k = 0; k < 3; ++k) l.axis[k] = axes[3 * (i - 1) + k];
        const double r[3] = {rot[0][0] * v[0] + rot[0][1] * v[1] + rot[0][2] * v[2],
                             rot[1][0] * v[0] + rot[1][1] * v[1] + rot[1][2] * v[2],
                             rot[2][0] * v[0] + rot[2][1] * v[1] + rot[2][2] * v[2]};
        v[0] = r[0], v[1] = r[1], v[2] = r[2];
        for (int k = 0; k < 3; ++k) l.tip[k] = C[k] + v[k];
        if (climb) l.tip[2] = E->tip[2] + (double(i) / m) * (F->tip[2] - E->tip[2]);
        ++count;
    }
    if (mode == -1) locs[count++] = *F;
    M5ToolLoc &last = locs[count - 1];
    const double d2 = M5Dist2(last.tip, F->tip);
    if (d2 < 0.25 * tol * tol) {
        for (int k = 0; k < 3; ++k) last.tip[k] = F->tip[k];
    } else if (d2 > 1e-12) {
        locs[count++] = *F;
    }
    if (int st = RkCheckPlnLead(profile, params, cut, -1, nullptr, 0.0, &cap, &count, &locs)) return st;
    *n = count;
    *out = locs;
    locs = nullptr;
    return M5_OK;
}
