// The three-vector value type of the module, and the array forms that work
// on the records' double[3] fields in place.
#ifndef MILL5_SRC_UTILS_M5VEC_H
#define MILL5_SRC_UTILS_M5VEC_H

#include <cmath>

// A point or direction by value. Records keep their vectors as double[3];
// `load` and `store` move them in and out.
struct M5Vec {
    double x = 0, y = 0, z = 0;

    double &operator[](int k) { return k == 0 ? x : k == 1 ? y : z; }
    double operator[](int k) const { return k == 0 ? x : k == 1 ? y : z; }

    M5Vec &operator+=(const M5Vec &b) { return x += b.x, y += b.y, z += b.z, *this; }
    M5Vec &operator-=(const M5Vec &b) { return x -= b.x, y -= b.y, z -= b.z, *this; }
    M5Vec &operator*=(double s) { return x *= s, y *= s, z *= s, *this; }
    M5Vec &operator/=(double s) { return x /= s, y /= s, z /= s, *this; }
};

inline M5Vec load(const double p[3]) { return {p[0], p[1], p[2]}; }
inline void store(const M5Vec &v, double p[3]) { p[0] = v.x, p[1] = v.y, p[2] = v.z; }

inline M5Vec operator+(const M5Vec &a, const M5Vec &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline M5Vec operator-(const M5Vec &a, const M5Vec &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline M5Vec operator-(const M5Vec &a) { return {-a.x, -a.y, -a.z}; }
inline M5Vec operator*(double s, const M5Vec &a) { return {s * a.x, s * a.y, s * a.z}; }
inline M5Vec operator*(const M5Vec &a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline M5Vec operator/(const M5Vec &a, double s) { return {a.x / s, a.y / s, a.z / s}; }

inline double dot(const M5Vec &a, const M5Vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline M5Vec cross(const M5Vec &a, const M5Vec &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double len2(const M5Vec &a) { return dot(a, a); }
inline double len(const M5Vec &a) { return std::sqrt(dot(a, a)); }
inline double dist2(const M5Vec &a, const M5Vec &b) { return len2(a - b); }
// a + t (b - a).
inline M5Vec lerp(const M5Vec &a, const M5Vec &b, double t) { return a + t * (b - a); }
// v scaled to unit length when it is longer than `eps`, else v as it is.
inline M5Vec unit(const M5Vec &v, double eps = 1e-12) {
    const double l = len(v);
    return l > eps ? v / l : v;
}
// True when a and b differ by at most `lim` in each of x, y and z.
inline bool near(const M5Vec &a, const M5Vec &b, double lim) {
    return std::fabs(a.x - b.x) <= lim && std::fabs(a.y - b.y) <= lim && std::fabs(a.z - b.z) <= lim;
}
// True when a and b differ by less than `lim` in each of x, y and z.
inline bool nearStrict(const M5Vec &a, const M5Vec &b, double lim) {
    return std::fabs(a.x - b.x) < lim && std::fabs(a.y - b.y) < lim && std::fabs(a.z - b.z) < lim;
}
inline bool allFinite(const M5Vec &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// Squared distance of q from the line through a and b (|q - a|² when a and
// b coincide).
inline double lineDist2(const M5Vec &q, const M5Vec &a, const M5Vec &b) {
    const M5Vec qa = q - a, ba = b - a;
    const double l2 = dot(ba, ba), t = dot(qa, ba);
    return dot(qa, qa) - (l2 > 0 ? t * t / l2 : 0.0);
}

// ---- the same on double[3] in place ----------------------------------------

inline double M5Dot(const double a[3], const double b[3]) { return dot(load(a), load(b)); }
inline double M5Len(const double a[3]) { return len(load(a)); }
inline void M5Sub(const double a[3], const double b[3], double r[3]) { store(load(a) - load(b), r); }
inline void M5Cross(const double a[3], const double b[3], double r[3]) { store(cross(load(a), load(b)), r); }
inline double M5Dist2(const double a[3], const double b[3]) { return dist2(load(a), load(b)); }
inline void M5Copy3(const double a[3], double r[3]) { r[0] = a[0], r[1] = a[1], r[2] = a[2]; }
// r = -a (r may be a).
inline void M5Neg3(const double a[3], double r[3]) { store(-load(a), r); }
// r = a + t (b - a) (r may be a or b).
inline void M5Lerp3(const double a[3], const double b[3], double t, double r[3]) {
    store(lerp(load(a), load(b), t), r);
}
inline double M5LineDist2(const double q[3], const double a[3], const double b[3]) {
    return lineDist2(load(q), load(a), load(b));
}
// True when a and b differ by at most `lim` in each of x, y and z.
inline bool M5Near3(const double a[3], const double b[3], double lim) { return near(load(a), load(b), lim); }
// True when a and b differ by less than `lim` in each of x, y and z (false
// for NaN).
inline bool M5Within3(const double a[3], const double b[3], double lim) { return nearStrict(load(a), load(b), lim); }
inline bool M5Finite3(const double v[3]) { return allFinite(load(v)); }
// True when v is finite and of unit length within 1e-6.
inline bool M5IsUnit3(const double v[3]) { return M5Finite3(v) && std::fabs(M5Len(v) - 1) < 1e-6; }
// Scales v to unit length when it is longer than `eps`, else leaves it;
// returns the length it had.
inline double M5UnitIfLong(double v[3], double eps = 1e-12) {
    const double l = M5Len(v);
    if (std::isinf(l) && M5Finite3(v)) {
        // Finite components whose squared length overflows: scale down by
        // the largest first, so the result is unit and not zero.
        const double m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
        v[0] /= m, v[1] /= m, v[2] /= m;
        const double k = M5Len(v);
        v[0] /= k, v[1] /= k, v[2] /= k;
        return l;
    }
    if (l > eps) v[0] /= l, v[1] /= l, v[2] /= l;
    return l;
}

// A blend of two axes made unit; opposite axes have no mean, so `fallback`
// (the blend's first axis) stands for it instead of a zero axis.
inline void M5UnitAxisOr(double v[3], const double fallback[3]) {
    if (M5UnitIfLong(v) <= 1e-12) v[0] = fallback[0], v[1] = fallback[1], v[2] = fallback[2];
}

#endif
