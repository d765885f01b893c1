// Distances between points, segments and lines; rotation of a vector about
// an axis; vectors turning evenly from one to another.
#include "kelq/tlprj.h"
#include "kelq/Core.h"

#include <algorithm>
#include <cmath>

namespace {

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Also answers false for a null pointer, so callers can use it as the null check and the
// NaN/infinity check in one.
bool finite3(const double *p) { return p && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Foot parameter of p on the line through seg, and the squared length of
// the segment.
double footParam(const double p[3], const double seg[6], double &l2) {
    double d[3] = {seg[3] - seg[0], seg[4] - seg[1], seg[5] - seg[2]};
    double w[3] = {p[0] - seg[0], p[1] - seg[1], p[2] - seg[2]};
    l2 = dot(d, d);
    // A zero-length segment has no direction; parameter 0 makes its first point the foot and
    // avoids dividing by zero.
    return l2 > 0 ? dot(w, d) / l2 : 0;
}

// Does not limit t: 0 gives the first end, 1 the second, and other values run on along the line.
void at(const double seg[6], double t, double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = seg[i] + t * (seg[i + 3] - seg[i]);
}

double dist2(const double a[3], const double b[3]) {
    double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return dot(d, d);
}

} // namespace

// Returns the squared distance, unlike RkDistPtRay and RkDistPntLin, which take the root. Clamping
// the parameter to 0..1 makes the nearer end the foot when the perpendicular misses the segment.
// foot and t may be null.
extern "C" double RkDistPtSeg(const double p[3], const double seg[6], double foot[3], double *t) {
    double l2;
    double s = std::clamp(footParam(p, seg, l2), 0.0, 1.0);
    double f[3];
    at(seg, s, f);
    if (foot) foot[0] = f[0], foot[1] = f[1], foot[2] = f[2];
    if (t) *t = s;
    return dist2(p, f);
}

// The parameter is not clamped, so the foot may lie before the first point or beyond the second,
// and *t may be negative or above 1.
extern "C" double RkDistPtRay(const double p[3], const double seg[6], double foot[3], double *t) {
    double l2;
    double s = footParam(p, seg, l2);
    double f[3];
    at(seg, s, f);
    if (foot) foot[0] = f[0], foot[1] = f[1], foot[2] = f[2];
    if (t) *t = s;
    return std::sqrt(dist2(p, f));
}

// Returns the squared distance; each of the four outputs may be null.
extern "C" double RkDistLnSegSeg(const double s1[6], const double s2[6], double p1[3], double *t1, double p2[3],
                                 double *t2) {
    // Closest points of two segments: minimise over the unit square, the
    // free minimum clamped to an edge of the square and re-solved there.
    double d1[3] = {s1[3] - s1[0], s1[4] - s1[1], s1[5] - s1[2]};
    double d2[3] = {s2[3] - s2[0], s2[4] - s2[1], s2[5] - s2[2]};
    double r[3] = {s1[0] - s2[0], s1[1] - s2[1], s1[2] - s2[2]};
    double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    double s = 0, u = 0;
    const double eps = 1e-300;
    // a and e are squared lengths. Segments that have shrunk to points are handled apart because
    // the general solution divides by both.
    if (a <= eps && e <= eps) {
        s = u = 0;
    } else if (a <= eps) {
        s = 0, u = std::clamp(f / e, 0.0, 1.0);
    } else {
        double c = dot(d1, r);
        if (e <= eps) {
            u = 0, s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            double b = dot(d1, d2), den = a * e - b * b;
            // den goes to zero as the segments become parallel. Any s on the overlap is then
            // equally good, so 0 is taken and the lines below correct it if u leaves its range.
            s = den > 1e-14 * a * e ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
            u = (b * s + f) / e;
            // Once u is clamped, the old s no longer fits and is solved again for that end of s2.
            // For s1 (0,0,0)-(1,0,0) and s2 (2,1,0)-(2,3,0), s clamps from 2 to 1, u comes out as
            // -0.5 and becomes 0, s stays 1, and the result is 2.
            if (u < 0) u = 0, s = std::clamp(-c / a, 0.0, 1.0);
            else if (u > 1) u = 1, s = std::clamp((b - c) / a, 0.0, 1.0);
        }
    }
    double q1[3], q2[3];
    at(s1, s, q1);
    at(s2, u, q2);
    if (p1) p1[0] = q1[0], p1[1] = q1[1], p1[2] = q1[2];
    if (p2) p2[0] = q2[0], p2[1] = q2[1], p2[2] = q2[2];
    if (t1) *t1 = s;
    if (t2) *t2 = u;
    return dist2(q1, q2);
}

extern "C" int MkV3FreeRot(const double v[3], const double axis[3], double ang, double out[3]) {
    if (!v || !out) return KELQ_TLPRJ_BAD_INPUT;
    // Working on a copy lets out be the same array as v.
    double x[3] = {v[0], v[1], v[2]};
    double l = axis ? std::sqrt(dot(axis, axis)) : 0;
    // A missing, non-finite or near-zero axis, or a non-finite angle, still fills out with the
    // unrotated vector beside the error status.
    if (!finite3(axis) || !(l > 1e-300) || !std::isfinite(ang)) {
        out[0] = x[0], out[1] = x[1], out[2] = x[2];
        return KELQ_TLPRJ_BAD_INPUT;
    }
    double k[3] = {axis[0] / l, axis[1] / l, axis[2] / l};
    double c = std::cos(ang), s = std::sin(ang), kd = dot(k, x) * (1 - c);
    double kx[3] = {k[1] * x[2] - k[2] * x[1], k[2] * x[0] - k[0] * x[2], k[0] * x[1] - k[1] * x[0]};
    // Rodrigues' formula: the cosine part, the sine part along k x v, and the component along the
    // axis restored. The axis need not be unit, since k is normalised above.
    for (int i = 0; i < 3; ++i) out[i] = x[i] * c + kx[i] * s + k[i] * kd;
    return 0;
}

// Gives k vectors strictly between a and b, in one block of 3k doubles that passes to the caller.
// *vecs is left untouched if the first check fails and is null after any later failure or for k =
// 0.
extern "C" int RkVecNumInsrt(const double a[3], const double b[3], int mode, int k, double **vecs) {
    if (!vecs || k < 0 || !finite3(a) || !finite3(b)) return KELQ_TLPRJ_BAD_INPUT;
    *vecs = nullptr;
    if (k == 0) return 0;
    double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b));
    if (!(la > 1e-300) || !(lb > 1e-300)) return KELQ_TLPRJ_BAD_INPUT;
    // The byte count is handed to RkMemAlloc as an int, so it is checked in 64 bits first.
    if (static_cast<long long>(k) * 3 * static_cast<long long>(sizeof(double)) > 0x7fffffff) return KELQ_MEM_NOMEM;
    double ua[3] = {a[0] / la, a[1] / la, a[2] / la}, ub[3] = {b[0] / lb, b[1] / lb, b[2] / lb};
    // The turn: about ua x ub by the angle between them (the long way round
    // when mode is non-zero); opposite vectors turn about a fixed
    // perpendicular of a.
    double ax[3] = {ua[1] * ub[2] - ua[2] * ub[1], ua[2] * ub[0] - ua[0] * ub[2], ua[0] * ub[1] - ua[1] * ub[0]};
    double sn = std::sqrt(dot(ax, ax)), cs = dot(ua, ub);
    double ang = std::atan2(sn, cs);
    // With parallel or opposite vectors the cross product gives no usable axis. Parallel ones get
    // angle 0, so only the length changes; opposite ones keep a half turn about the substitute
    // axis.
    if (sn < 1e-12) {
        if (cs > 0) ang = 0;
        double ref[3] = {0, 0, 0};
        // The reference is the X axis unless ua lies close to it, then Y, so the cross product
        // below cannot vanish.
        ref[std::fabs(ua[0]) < 0.9 ? 0 : 1] = 1;
        ax[0] = ua[1] * ref[2] - ua[2] * ref[1], ax[1] = ua[2] * ref[0] - ua[0] * ref[2], ax[2] = ua[0] * ref[1] - ua[1] * ref[0];
    }
    // The long way keeps the axis and reverses the sense: 90 degrees becomes -270. Angle 0 is left
    // alone, so parallel vectors make no full turn.
    if (mode != 0 && ang > 0) ang -= 2 * M_PI;
    double *out = nullptr;
    if (int st = RkMemAlloc(static_cast<int>(k * 3 * sizeof(double)), &out)) return st;
    for (int j = 0; j < k; ++j) {
        // Dividing by k + 1 leaves out both ends. With k = 3 the fractions are 1/4, 1/2 and 3/4,
        // and lengths 2 and 6 give 3, 4 and 5.
        double f = double(j + 1) / (k + 1);
        double l = la + f * (lb - la);
        MkV3FreeRot(ua, ax, f * ang, out + 3 * j);
        for (int i = 0; i < 3; ++i) out[3 * j + i] *= l;
    }
    *vecs = out;
    return 0;
}

extern "C" double RkDistPntLin(const double p[3], const double a[3], const double b[3], double foot[3], double *t) {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double l2 = dot(d, d);
    double s = 0;
    // When a and b coincide within 1e-12 the line has no direction; s stays 0 and the distance is
    // measured to a.
    if (std::sqrt(l2) >= 1e-12) {
        const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        s = dot(w, d) / l2;
    }
    const double f[3] = {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]};
    if (foot) foot[0] = f[0], foot[1] = f[1], foot[2] = f[2];
    if (t) *t = s;
    return std::sqrt(dist2(p, f));
}

extern "C" int RkV3Normalize(double v[3]) {
    const double l = std::sqrt(dot(v, v));
    // A zero, NaN or infinite length returns 1 with v unchanged. The negated comparison is what
    // catches NaN.
    if (!(l > 0) || !std::isfinite(l)) return 1;
    v[0] /= l, v[1] /= l, v[2] /= l;
    return 0;
}

extern "C" int RkTriCirCen(const double a[3], const double b[3], const double c[3], double centre[3],
                           double *radius) {
    if (!a || !b || !c || !centre || !radius || !finite3(a) || !finite3(b) || !finite3(c)) return KELQ_TLPRJ_BAD_INPUT;
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    const double lab = dot(ab, ab), lac = dot(ac, ac), ln = dot(n, n);
    // ln / (lab * lac) is the squared sine of the angle at a, so the collinearity test does not
    // depend on the triangle's size. centre and radius are not written on refusal.
    if (!(lab > 1e-300) || !(lac > 1e-300) || !(ln > 1e-24 * lab * lac)) return KELQ_TLPRJ_BAD_INPUT;
    // centre - a = (|ac|^2 (n x ab) + |ab|^2 (ac x n)) / (2 |n|^2)
    const double nab[3] = {n[1] * ab[2] - n[2] * ab[1], n[2] * ab[0] - n[0] * ab[2], n[0] * ab[1] - n[1] * ab[0]};
    const double acn[3] = {ac[1] * n[2] - ac[2] * n[1], ac[2] * n[0] - ac[0] * n[2], ac[0] * n[1] - ac[1] * n[0]};
    double r2 = 0;
    for (int k = 0; k < 3; ++k) {
        // d is the offset from a, so its length is also the radius. For a (0,0,0), b (2,0,0), c
        // (0,2,0) it is (1,1,0), giving radius sqrt(2).
        const double d = (lac * nab[k] + lab * acn[k]) / (2 * ln);
        centre[k] = a[k] + d;
        r2 += d * d;
    }
    *radius = std::sqrt(r2);
    return 0;
}

// Answers 1 only when the segments are collinear within tol and share a stretch longer than tol;
// bad input answers 0.
extern "C" int IsLnLnOverLap(double tol, const double a[6], const double b[6]) {
    if (!a || !b || !std::isfinite(tol) || !finite3(a) || !finite3(a + 3) || !finite3(b) || !finite3(b + 3)) return 0;
    double la2, lb2;
    // Called only for the squared lengths; the returned parameter is ignored.
    footParam(a, a, la2);
    footParam(b, b, lb2);
    // The longer segment serves as the reference line because its direction is the better
    // determined one; equal lengths take a.
    const double *line = la2 >= lb2 ? a : b, *other = la2 >= lb2 ? b : a;
    const double l2 = std::max(la2, lb2);
    if (!(l2 > 1e-24)) return 0;
    // Both ends of the shorter segment within tol of the longer one's line.
    double ta, tb, f[3], dummy;
    for (const double *p : {other, other + 3}) {
        const double t = footParam(p, line, dummy);
        at(line, t, f);
        if (!(dist2(p, f) <= tol * tol)) return 0;
    }
    ta = footParam(other, line, dummy);
    tb = footParam(other + 3, line, dummy);
    // Min and max make the result independent of the direction of either segment. On a line of
    // length 10, ends at 8 and 13 give 0.8 to 1.0, an overlap of 2. Segments that lie apart give a
    // negative hi - lo, and ones that only touch give 0.
    const double lo = std::max(0.0, std::min(ta, tb)), hi = std::min(1.0, std::max(ta, tb));
    return (hi - lo) * std::sqrt(l2) > tol ? 1 : 0;
}
