// Spherical interpolation between two unit vectors.
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

// Turns a towards b by the fraction t of their angle, or of the way round the other side with
// longWay, as a normalised weighted sum of both. Nearly equal inputs give a, whatever t and
// longWay are.
extern "C" MILL5_API int RkVecAngInsrt(const double a[3], const double b[3], int longWay, double t, double out[3]) {
    if (!a || !b || !out) return M5_REFUSED;
    if (std::fabs(a[0] - b[0]) < 1e-4 && std::fabs(a[1] - b[1]) < 1e-4 && std::fabs(a[2] - b[2]) < 1e-4) {
        for (int k = 0; k < 3; ++k) out[k] = a[k];
        return 0;
    }
    const double c = M5Dot(a, b);
    // Parallel or opposite vectors span no plane to turn in (NaN refused too).
    if (!(std::fabs(c) <= 0.999999999999)) return M5_REFUSED;
    double theta = std::fabs(c) < 1e-12 ? M_PI / 2 : std::acos(c);
    if (longWay) theta = 2 * M_PI - theta;
    const double phi = t * theta, s2 = 1 - c * c;
    // The weights solve r.a = cos(phi) and r.b = cos(theta - phi). For perpendicular vectors,
    // longWay and t = 1/3, theta is 270 and phi 90 degrees, so ka = 0, kb = -1 and the result is
    // -b.
    const double ka = (std::cos(phi) - c * std::cos(theta - phi)) / s2;
    const double kb = (std::cos(theta - phi) - c * std::cos(phi)) / s2;
    double r[3];
    for (int k = 0; k < 3; ++k) r[k] = ka * a[k] + kb * b[k];
    const double len2 = M5Dot(r, r);
    for (int k = 0; k < 3; ++k) out[k] = r[k];
    if (!(len2 >= 1e-12)) return M5_REFUSED;
    const double len = std::sqrt(len2);
    for (int k = 0; k < 3; ++k) out[k] /= len;
    return 0;
}
