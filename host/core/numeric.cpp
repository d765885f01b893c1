// Sort, rotation matrix, polynomial roots and string helpers.
#include "kelq/Core.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {

void SortDouble(int n, double *a) {
    if (n > 1 && a) std::sort(a, a + n);
}

// Axis-angle matrix for column vectors. The axis must have unit length, as it is not normalised
// here. With axis z and a quarter turn, m[1][0] is 1 and m[0][1] is -1, so x turns to y.
void RkMatMkRot(const double axis[3], double ang, double m[3][3]) {
    double x = axis[0], y = axis[1], z = axis[2];
    double c = std::cos(ang), s = std::sin(ang), t = 1.0 - c;
    m[0][0] = t * x * x + c;     m[0][1] = t * x * y - s * z; m[0][2] = t * x * z + s * y;
    m[1][0] = t * x * y + s * z; m[1][1] = t * y * y + c;     m[1][2] = t * y * z - s * x;
    m[2][0] = t * x * z - s * y; m[2][1] = t * y * z + s * x; m[2][2] = t * z * z + c;
}

// coef runs from the constant term up. A return of 0 with *nroot 0 means no real root; 1 means
// refused input, such as a zero leading coefficient. Two roots come out in ascending order.
int RkPolyEqnSolv(double tol, int degree, const double *coef, int *nroot, double *roots) {
    if (!coef || !nroot || !roots) return 1;
    *nroot = 0;
    for (int i = 0; i <= degree && i <= 2; ++i)
        if (std::isnan(coef[i])) return 1;
    if (degree == 1) {
        if (coef[1] == 0.0) return 1;
        roots[0] = -coef[0] / coef[1];
        *nroot = 1;
        return 0;
    }
    if (degree != 2 || coef[2] == 0.0) return 1;
    double a = coef[2], b = coef[1], c = coef[0];
    double disc = b * b - 4.0 * a * c;
    double scale = std::max(b * b, std::fabs(4.0 * a * c));
    // tol is relative to scale: coefficients 1.0000001, 2, 1 give disc -4e-7, and with tol 1e-6
    // the limit is about -4e-6, so they yield the one root -1.
    if (disc < 0.0 && disc >= -tol * scale) disc = 0.0;  // tangent within tolerance
    if (disc < 0.0) return 0;
    if (disc == 0.0) {
        roots[0] = -b / (2.0 * a);
        *nroot = 1;
        return 0;
    }
    // Stable form: no cancellation between -b and the root of disc.
    double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
    // For coef 2, -3, 1, disc is 1, q is 2, r1 is 2 and r2 is 2 / 2 = 1.
    double r1 = q / a;
    double r2 = q != 0.0 ? c / q : -r1;
    roots[0] = std::min(r1, r2);
    roots[1] = std::max(r1, r2);
    *nroot = 2;
    return 0;
}

int RkSprintf(char *buf, int size, const char *fmt, ...) {
    if (!buf || size <= 0) return -1;
    // No format formats to the empty text.
    if (!fmt) {
        buf[0] = '\0';
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    // The result is the length of the full text, so n >= size tells the caller that the text was
    // cut.
    int n = std::vsnprintf(buf, static_cast<std::size_t>(size), fmt, ap);
    va_end(ap);
    return n;
}

void RkStrCpy(char *dst, const char *src, int size) {
    if (!dst || size <= 0) return;
    if (!src) src = "";
    std::size_t n = std::strlen(src);
    std::size_t max = static_cast<std::size_t>(size) - 1;
    // Keeps room for the ending zero: size 4 takes "abc" from "abcdef".
    if (n > max) n = max;
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

int RkStrIsBlank(const char *s) {
    if (!s) return 1;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return 0;
    return 1;
}

} // extern "C"
