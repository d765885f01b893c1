// Distances between points and segments.
#include "kelq/tlprj.h"

// Projects p onto the segment and clamps the fraction to 0..1, so beyond an end that end is the
// foot. Returns the squared distance; foot and t may be null, and a zero-length segment gives its
// first point.
extern "C" double RkDistPtSeg(const double p[3], const double seg[6], double foot[3], double *t) {
    const double *a = seg, *b = seg + 3;
    double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double s = dd > 0 ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd : 0.0;
    if (s < 0) s = 0;
    if (s > 1) s = 1;
    double f[3] = {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
    if (foot) foot[0] = f[0], foot[1] = f[1], foot[2] = f[2];
    if (t) *t = s;
    double e[3] = {p[0] - f[0], p[1] - f[1], p[2] - f[2]};
    return e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
}
