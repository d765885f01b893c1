// Cusp height between two tool poses on a surface.
//
// The surface between the two contacts is modelled in the section plane
// through the reference contact across the feed direction: the circle that
// passes through both contacts with their normals (exact on planes,
// cylinders and spheres cut through their axis), else the chord. At each
// model point the material left reaches along the normal up to the nearer
// tool, which the exact tool contact of the tool-projection library gives:
// the tool moved along minus the normal first touches the point at that
// distance. The cusp is the largest reach, found by sampling and a
// golden-section search around the best sample.
#include "kelq/CamGeom.h"
#include "kelq/tlprj.h"

#include <algorithm>
#include <cmath>

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double a[3], const double b[3], double r[3]) {
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}
double unit(double v[3]) {
    double l = std::sqrt(dot(v, v));
    if (l > 1e-300) v[0] /= l, v[1] /= l, v[2] /= l;
    return l;
}
bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

struct Model {
    const M5ToolProfile *profile;
    double tol;
    double P1[3], W[3], e1[3], e2[3];
    double off;               // offset of the second contact along W
    bool circle;
    double C[2], rho, phi1, dphi;  // circle in (e1, e2): centre, radius, angle of the normals
    double p2[2], m1[2], m2[2];    // chord: second contact and normals in (e1, e2)
    const M5CuspPose *pose[2];
    int evals = 0;

    void at(double t, double X[3], double n[3]) const {
        double x, y, nx, ny;
        if (circle) {
            const double a = phi1 + t * dphi;
            nx = std::cos(a), ny = std::sin(a);
            x = C[0] + rho * nx, y = C[1] + rho * ny;
        } else {
            x = t * p2[0], y = t * p2[1];
            nx = m1[0] + t * (m2[0] - m1[0]), ny = m1[1] + t * (m2[1] - m1[1]);
            const double l = std::hypot(nx, ny);
            nx /= l, ny /= l;
        }
        for (int k = 0; k < 3; ++k) {
            X[k] = P1[k] + x * e1[k] + y * e2[k] + t * off * W[k];
            n[k] = nx * e1[k] + ny * e2[k];
        }
    }

    // Distance along the normal from the model point to the nearer tool.
    double reach(double t) {
        ++evals;
        double X[3], n[3];
        at(t, X, n);
        M5SrfPt a{}, b{};
        for (int k = 0; k < 3; ++k) a.pt[k] = X[k] - 1e-7 * W[k], b.pt[k] = X[k] + 1e-7 * W[k];
        const double down[3] = {-n[0], -n[1], -n[2]};
        double best = 1e20;
        for (const M5CuspPose *p : pose) {
            const double axis[3] = {p->frame[0][2], p->frame[1][2], p->frame[2][2]};
            double d = 1e20, contact[8];
            if (RkCutterPrjLine(tol, profile, 5, axis, p->tip, &a, &b, down, &d, contact) == 0) best = std::min(best, d);
        }
        return best;
    }
};

// The normal projected into the section plane, in (e1, e2), unit.
bool planeNormal(const double n[3], const double e1[3], const double e2[3], double out[2]) {
    out[0] = dot(n, e1), out[1] = dot(n, e2);
    const double l = std::hypot(out[0], out[1]);
    if (!(l > 1e-9)) return false;
    out[0] /= l, out[1] /= l;
    return true;
}

} // namespace

extern "C" int GetCuspHgt(const M5CuspPose *ref, const M5CuspPose *cand, int mode, const M5ToolProfile *profile,
                          double tol, int *peakInside, int *evals, double *height) {
    if (!ref || !cand || !profile || !height || (mode != 0 && mode != 1)) return CAMGEOM_ERR_CUSP;
    for (const M5CuspPose *p : {ref, cand})
        if (!finite3(p->loc.pt) || !finite3(p->loc.normal) || !finite3(p->tip)) return CAMGEOM_ERR_CUSP;
    Model m;
    m.profile = profile;
    m.tol = tol;
    m.pose[0] = ref, m.pose[1] = cand;
    std::copy(ref->loc.pt, ref->loc.pt + 3, m.P1);
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = cand->loc.pt[k] - ref->loc.pt[k];
    std::copy(ref->feedDir, ref->feedDir + 3, m.W);
    if (!(unit(m.W) > 1e-9)) {
        cross(ref->loc.normal, d, m.W);
        if (!(unit(m.W) > 1e-12)) return CAMGEOM_ERR_CUSP;
    }
    m.off = dot(d, m.W);
    double dp[3];
    for (int k = 0; k < 3; ++k) dp[k] = d[k] - m.off * m.W[k];
    const double L = std::sqrt(dot(dp, dp));
    int nEval = 0, inside = 0;
    double h = 0;
    if (L > 1e-12) {
        for (int k = 0; k < 3; ++k) m.e1[k] = dp[k] / L;
        cross(m.W, m.e1, m.e2);
        if (dot(m.e2, ref->loc.normal) < 0)
            for (double &v : m.e2) v = -v;
        if (!planeNormal(ref->loc.normal, m.e1, m.e2, m.m1) || !planeNormal(cand->loc.normal, m.e1, m.e2, m.m2))
            return CAMGEOM_ERR_CUSP;
        m.p2[0] = L, m.p2[1] = 0;
        m.circle = false;
        const double dm[2] = {m.m2[0] - m.m1[0], m.m2[1] - m.m1[1]};
        const double dm2 = dm[0] * dm[0] + dm[1] * dm[1];
        if (mode == 1 && dm2 > 1e-12) {
            const double rho = (m.p2[0] * dm[0] + m.p2[1] * dm[1]) / dm2;
            const double c1[2] = {-rho * m.m1[0], -rho * m.m1[1]};
            const double c2[2] = {m.p2[0] - rho * m.m2[0], m.p2[1] - rho * m.m2[1]};
            if (std::hypot(c1[0] - c2[0], c1[1] - c2[1]) <= 0.05 * L) {
                m.circle = true;
                m.rho = rho;
                m.C[0] = 0.5 * (c1[0] + c2[0]), m.C[1] = 0.5 * (c1[1] + c2[1]);
                m.phi1 = std::atan2(m.m1[1], m.m1[0]);
                double a2 = std::atan2(m.m2[1], m.m2[0]) - m.phi1;
                while (a2 > M_PI) a2 -= 2 * M_PI;
                while (a2 < -M_PI) a2 += 2 * M_PI;
                m.dphi = a2;
            }
        }
        const int N = 32;
        double best = -1e300;
        int bi = 0;
        for (int i = 0; i <= N; ++i) {
            const double v = m.reach(double(i) / N);
            if (v > best) best = v, bi = i;
        }
        // The reach is the lower of two curves: its peak is found within
        // the samples next to the best one.
        double lo = std::max(0, bi - 1) / double(N), hi = std::min(N, bi + 1) / double(N);
        const double g = 0.5 * (std::sqrt(5.0) - 1);
        double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
        double f1 = m.reach(x1), f2 = m.reach(x2);
        for (int it = 0; it < 60 && hi - lo > 1e-12; ++it) {
            if (f1 < f2) {
                lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = m.reach(x2);
            } else {
                hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = m.reach(x1);
            }
        }
        const double tp = 0.5 * (lo + hi);
        const double fp = std::max(f1, f2);
        if (fp > best) best = fp;
        h = std::max(0.0, best);
        if (h >= 1e20) return CAMGEOM_ERR_CUSP;
        inside = (fp >= best && tp > 1e-9 && tp < 1 - 1e-9) ? 1 : 0;
        nEval = m.evals;
    }
    *height = h;
    if (peakInside) *peakInside = inside;
    if (evals) *evals = nEval;
    return 0;
}
