// Arc-and-line lead: a circular arc that leaves a point tangent to a
// direction and turns about an axis away from a side, then a straight
// tangent line. Points only; nothing is written to the host.
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

#include "kelq/Core.h"

extern "C" MILL5_API int RkM5ArcLinLead(double tol, double R, double sweep, double L, const double p[3],
                                        const double d[3], const double a[3], const double s[3], int *cap, int *count,
                                        double **pts) {
    if (!p || !d || !a || !s || !cap || !count || !pts) return M5_REFUSED;
    *count = 0;
    double c[3];
    M5Cross(d, a, c);
    const double c2 = M5Dot(c, c);
    if (!(c2 >= 1e-12)) return M5_REFUSED;
    const double cl = std::sqrt(c2);
    const double cu[3] = {c[0] / cl, c[1] / cl, c[2] / cl};

    // The centre lies on the side of the tangent line away from s.
    const double sigma = M5Dot(c, s) > 1e-12 ? 1.0 : -1.0;
    int k;
    double step, rad;
    if (R > tol && sweep > 1e-12) {
        double x = (R - tol) / R;
        if (x < 0) x = 0;
        if (x > 1) x = 1;
        const double kk = sweep / std::acos(x) + 1.99;
        // A chord angle of zero (tol far below R's precision) gives no usable count.
        if (!(kk < 1e6)) return M5_REFUSED;
        k = static_cast<int>(kk);
        step = k > 1 ? sigma * sweep / (k - 1) : sigma * sweep;
        rad = R;
    } else {
        k = 1;
        step = sigma * sweep;
        rad = tol;
    }
    double C[3];
    for (int j = 0; j < 3; ++j) C[j] = p[j] - sigma * rad * cu[j];

    double M[3][3];
    RkMatMkRot(a, step, M);

    if (!*pts) {
        if (int st = M5Alloc(pts, 3LL * (k + 20))) return st;
        *cap = k + 20;
    } else if (k + 1 >= *cap) {
        if (int st = M5Resize(pts, 3LL * (k + 20))) return st;
        *cap = k + 20;
    }
    double *q = *pts;
    double v[3];
    for (int j = 0; j < 3; ++j) q[j] = p[j], v[j] = p[j] - C[j];
    auto turn = [&] {
        double w[3];
        for (int r = 0; r < 3; ++r) w[r] = M[r][0] * v[0] + M[r][1] * v[1] + M[r][2] * v[2];
        v[0] = w[0], v[1] = w[1], v[2] = w[2];
    };
    for (int i = 1; i < k; ++i) {
        turn();
        for (int j = 0; j < 3; ++j) q[3 * i + j] = C[j] + v[j];
    }
    *count = k;

    if (L > tol) {
        if (k == 1) turn();
        double t[3];
        M5Cross(v, a, t);
        const double t2 = M5Dot(t, t);
        if (!(t2 >= 1e-12)) return M5_REFUSED;
        const double f = L / (-sigma * std::sqrt(t2));
        for (int j = 0; j < 3; ++j) q[3 * k + j] = q[3 * (k - 1) + j] + f * t[j];
        *count = k + 1;
    }
    return 0;
}
