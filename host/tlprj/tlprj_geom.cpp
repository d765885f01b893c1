// Exact first contacts of a tool of revolution with a triangle or a segment.
//
// Everything is computed in the tool's frame (axis = z, tip = origin), with
// the triangle moving by -s D against the fixed tool. The smallest s is the
// smallest over these genuine touching configurations, one of which is
// always the first contact:
// - face: the point of each surface whose outward normal is opposite the
//   face normal (sphere and torus zones), and the extreme point of every
//   circle where two surfaces meet, brought onto the face's plane; kept when
//   it lands inside the triangle;
// - vertices: a line along D through each vertex against every surface
//   (planes, quadrics, and a quartic for the torus);
// - edges: the tangencies of the edge's line with every curved surface
//   (closed forms for cones and spheres; for the torus the critical points
//   of the contact distance of the balls along its centre circle, roots of a
//   trigonometric polynomial of degree four; for a swept plane that only
//   grazes the torus, the tangency with the small cap it cuts) and the
//   crossings of every circle with the plane the edge sweeps. A corner
//   round far thinner than the tool is taken as its chord.
#include "tlprj_geom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace kelq_tlprj {
namespace {

struct V {
    double x, y, z;
};
inline V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V operator*(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(V a) { return std::sqrt(dot(a, a)); }
inline V load(const double *p) { return {p[0], p[1], p[2]}; }
inline void store(V a, double *p) { p[0] = a.x, p[1] = a.y, p[2] = a.z; }
inline bool finite3(const double *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
// The length of (x, y) without hypot's guard against overflow, which no
// coordinate here comes near.
inline double hyp(double x, double y) { return std::sqrt(x * x + y * y); }

// Real roots of a x^2 + b x + c, ascending; a negligible a gives the
// linear root. A discriminant that rounding made slightly negative counts
// as a double root.
int quadratic(double a, double b, double c, double r[2]) {
    double sc = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
    if (!(sc > 0)) return 0;
    if (std::fabs(a) <= 1e-300) {
        if (b == 0) return 0;
        r[0] = -c / b;
        return 1;
    }
    double d = b * b - 4 * a * c;
    if (d < 0) {
        if (d < -1e-13 * (b * b + std::fabs(4 * a * c))) return 0;
        d = 0;
    }
    double sq = std::sqrt(d);
    double q = -0.5 * (b + (b >= 0 ? sq : -sq));
    if (q == 0) {
        r[0] = 0;
        return 1;
    }
    double x0 = q / a, x1 = c / q;
    if (x0 > x1) std::swap(x0, x1);
    r[0] = x0, r[1] = x1;
    return d == 0 ? (r[0] = 0.5 * (x0 + x1), 1) : 2;
}

struct Frame {
    V o, e1, e2, e3;
    V toLocal(V p) const {
        V d = p - o;
        return {dot(d, e1), dot(d, e2), dot(d, e3)};
    }
    V dirLocal(V d) const { return {dot(d, e1), dot(d, e2), dot(d, e3)}; }
    V toWorld(V l) const { return o + l.x * e1 + l.y * e2 + l.z * e3; }
    V dirWorld(V l) const { return l.x * e1 + l.y * e2 + l.z * e3; }
};

bool makeFrame(const double tip[3], const double axis[3], Frame &f) {
    V a = load(axis);
    double l = norm(a);
    if (!(l > 1e-12) || !std::isfinite(l)) return false;
    f.o = load(tip);
    f.e3 = (1 / l) * a;
    V ref = std::fabs(f.e3.x) < 0.9 ? V{1, 0, 0} : V{0, 1, 0};
    V e1 = cross(ref, f.e3);
    f.e1 = (1 / norm(e1)) * e1;
    f.e2 = cross(f.e3, f.e1);
    return true;
}

// The nearest candidate so far.
struct Best {
    double s;
    V p{}, n{};
    double w[3] = {};
    int kind = kOnFace;
    bool found = false;
    void offer(double s_, V p_, V n_, double w0, double w1, double w2, int kind_) {
        if (!(s_ < s)) return;
        s = s_, p = p_, n = n_;
        w[0] = w0, w[1] = w1, w[2] = w2;
        kind = kind_;
        found = true;
    }
};

// Weights for a candidate on a vertex or an edge of the triangle.
struct Where {
    int i, j;  // vertices (j < 0: a vertex)
    int kind;
    void weights(double f, double w[3]) const {
        w[0] = w[1] = w[2] = 0;
        if (j < 0) {
            w[i] = 1;
        } else {
            w[i] = 1 - f;
            w[j] = f;
        }
    }
};

inline V radialUnit(V x) {
    double r = hyp(x.x, x.y);
    return r > 1e-300 ? V{x.x / r, x.y / r, 0} : V{1, 0, 0};
}

double pieceRMax(const Piece &pc) {
    switch (pc.kind) {
    case kDisc: return pc.r1;
    case kCone: return std::max(pc.r0, pc.r1);
    default: {
        if (pc.zc >= pc.z0 && pc.zc <= pc.z1) return pc.c + pc.a;
        auto r = [&](double z) { return pc.c + std::sqrt(std::max(pc.a * pc.a - (z - pc.zc) * (z - pc.zc), 0.0)); };
        return std::max(r(pc.z0), r(pc.z1));
    }
    }
}

// ---- a line along D through a point against every surface ---------------

void rayHits(const Tool &tool, V P, V D, Best &best, const Where &wh) {
    const double eps = 1e-12 * tool.size;
    double w[3];
    wh.weights(0, w);
    auto offer = [&](double s, V nOut) { best.offer(s, P, -1 * nOut, w[0], w[1], w[2], wh.kind); };
    for (const Piece &pc : tool.pieces) {
        if (pc.kind == kDisc) {
            if (std::fabs(D.z) < 1e-15) continue;
            double s = (P.z - pc.z0) / D.z;
            if (!(s < best.s)) continue;
            V X = P - s * D;
            double r2 = X.x * X.x + X.y * X.y;
            if (r2 >= (pc.r0 - eps) * (pc.r0 - eps) * (pc.r0 > eps) && r2 <= (pc.r1 + eps) * (pc.r1 + eps))
                offer(s, {0, 0, pc.up});
        } else if (pc.kind == kCone) {
            double k = pc.k;
            double al = pc.r0 + k * (P.z - pc.z0), be = k * D.z;
            double dd = D.x * D.x + D.y * D.y, pd = P.x * D.x + P.y * D.y, pp = P.x * P.x + P.y * P.y;
            double r[2];
            int n = quadratic(dd - be * be, -2 * (pd - al * be), pp - al * al, r);
            for (int i = 0; i < n; ++i) {
                double s = r[i];
                if (!(s < best.s)) continue;
                V X = P - s * D;
                if (X.z < pc.z0 - eps || X.z > pc.z1 + eps) continue;
                if (pc.r0 + k * (X.z - pc.z0) < -eps) continue;
                V rho = radialUnit(X);
                double l = std::sqrt(1 + k * k);
                offer(s, {rho.x / l, rho.y / l, -k / l});
            }
        } else {
            V Pc = P - V{0, 0, pc.zc};
            double b = dot(Pc, D);
            V Q = Pc - b * D;
            double qq = dot(Q, Q);
            double R = pc.c + pc.a;
            if (qq > R * R) continue;
            double half = std::sqrt(R * R - qq);
            if (!(b - half < best.s)) continue;
            double roots[4];
            int n;
            if (pc.c > 0 && std::fabs(D.x) <= 1e-12 && std::fabs(D.y) <= 1e-12) {
                // Along the axis the line keeps its distance rho from it and
                // meets the tube's circle (c, zc) at zc -+ w: no quartic.
                const double dr = hyp(P.x, P.y) - pc.c, h = pc.a * pc.a - dr * dr;
                if (h < 0 || dr < -eps) continue;
                const double w = std::sqrt(h), dz = D.z > 0 ? 1.0 : -1.0;
                roots[0] = Pc.z * dz - b - w, roots[1] = Pc.z * dz - b + w;
                n = w > 0 ? 2 : 1;
            } else if (pc.c <= 0) {
                double h = pc.a * pc.a - qq;
                if (h < 0) continue;
                double sq = std::sqrt(h);
                roots[0] = -sq, roots[1] = sq;
                n = sq > 0 ? 2 : 1;
            } else {
                double c2 = pc.c * pc.c;
                double g0 = qq + c2 - pc.a * pc.a;
                double dd = D.x * D.x + D.y * D.y, qd = Q.x * D.x + Q.y * D.y, q2 = Q.x * Q.x + Q.y * Q.y;
                double co[5] = {g0 * g0 - 4 * c2 * q2, 8 * c2 * qd, 2 * g0 - 4 * c2 * dd, 0, 1};
                n = polyRoots(co, 4, -half * (1 + 1e-12) - eps, half * (1 + 1e-12) + eps, roots);
            }
            for (int i = 0; i < n; ++i) {
                double s = b + roots[i];
                if (!(s < best.s)) continue;
                V X = Q - roots[i] * D;
                double z = pc.zc + X.z;
                if (z < pc.z0 - eps || z > pc.z1 + eps) continue;
                V rho = radialUnit(X);
                double r = hyp(X.x, X.y);
                if (r < pc.c - eps) continue;
                V u = X - pc.c * rho;
                double lu = norm(u);
                if (!(lu > 0)) continue;
                offer(s, (1 / lu) * u);
            }
        }
    }
}

// ---- the line of an edge against every curved surface and circle --------

struct EdgeCtx {
    V P0, E, D, W;  // start, unit direction, direction of motion, unit E x D
    double len, ed;
};

// Candidate on the edge at parameter t with the tool point X = P0 + tE - sD.
void edgeOffer(const Tool &tool, const EdgeCtx &e, double s, double t, V nOut, Best &best, const Where &wh) {
    double eps = 1e-12 * std::max(tool.size, e.len);
    if (!(s < best.s) || t < -eps || t > e.len + eps) return;
    t = std::clamp(t, 0.0, e.len);
    double w[3];
    wh.weights(t / e.len, w);
    best.offer(s, e.P0 + t * e.E, -1 * nOut, w[0], w[1], w[2], wh.kind);
}

void coneEdge(const Tool &tool, const Piece &pc, const EdgeCtx &e, Best &best, const Where &wh) {
    const double eps = 1e-12 * tool.size;
    V P0 = e.P0, E = e.E, D = e.D;
    double k = pc.k;
    double a = E.x * E.x + E.y * E.y - k * k * E.z * E.z;
    if (std::fabs(a) < 1e-12) return;
    double w0 = pc.r0 + k * (P0.z - pc.z0);
    double b0 = P0.x * E.x + P0.y * E.y - k * E.z * w0;
    double b1 = D.x * E.x + D.y * E.y - k * k * E.z * D.z;
    double c0 = P0.x * P0.x + P0.y * P0.y - w0 * w0;
    double c1 = P0.x * D.x + P0.y * D.y - k * D.z * w0;
    double c2 = D.x * D.x + D.y * D.y - k * k * D.z * D.z;
    double r[2];
    int n = quadratic(b1 * b1 - a * c2, -2 * (b0 * b1 - a * c1), b0 * b0 - a * c0, r);
    for (int i = 0; i < n; ++i) {
        double s = r[i];
        if (!(s < best.s)) continue;
        double t = -(b0 - b1 * s) / a;
        V X = P0 + t * E - s * D;
        if (X.z < pc.z0 - eps || X.z > pc.z1 + eps) continue;
        if (pc.r0 + k * (X.z - pc.z0) < -eps) continue;
        V rho = radialUnit(X);
        double l = std::sqrt(1 + k * k);
        edgeOffer(tool, e, s, t, {rho.x / l, rho.y / l, -k / l}, best, wh);
    }
}

// Distances at which the edge's line meets the ball about O of radius R.
bool lineBall(const EdgeCtx &e, V O, double R, double &lo, double &hi) {
    V Pr = e.P0 - O;
    double pe = dot(Pr, e.E);
    double r[2];
    int n = quadratic(1 - e.ed * e.ed, -2 * (dot(Pr, e.D) - pe * e.ed), dot(Pr, Pr) - pe * pe - R * R, r);
    if (n == 0) return false;
    lo = r[0], hi = r[n - 1];
    return true;
}

void sphereEdge(const Tool &tool, const Piece &pc, const EdgeCtx &e, Best &best, const Where &wh) {
    const double eps = 1e-12 * tool.size;
    V Pr = e.P0 - V{0, 0, pc.zc};
    double pe = dot(Pr, e.E);
    double r[2];
    int n = quadratic(1 - e.ed * e.ed, -2 * (dot(Pr, e.D) - pe * e.ed), dot(Pr, Pr) - pe * pe - pc.a * pc.a, r);
    for (int i = 0; i < n; ++i) {
        double s = r[i];
        if (!(s < best.s)) continue;
        V Wp = Pr - s * e.D;
        double t = -dot(Wp, e.E);
        V X = Wp + t * e.E;
        double z = pc.zc + X.z;
        if (z < pc.z0 - eps || z > pc.z1 + eps) continue;
        double l = norm(X);
        if (!(l > 0)) continue;
        edgeOffer(tool, e, s, t, (1 / l) * X, best, wh);
    }
}

// Outward normal at a circle for a contact with a line of direction E: the
// normal of the supporting plane through the line within the corner's cone
// of normals, or their mean when there is none.
V creaseNormal(const Circle &ci, V rho, V E) {
    V n1{ci.n1r * rho.x, ci.n1r * rho.y, ci.n1z}, n2{ci.n2r * rho.x, ci.n2r * rho.y, ci.n2z};
    double e1 = dot(n1, E), e2 = dot(n2, E);
    V n = (e1 * e2 <= 0 && (e1 != 0 || e2 != 0)) ? std::fabs(e2) * n1 + std::fabs(e1) * n2 : n1 + n2;
    double l = norm(n);
    return l > 1e-300 ? (1 / l) * n : n1;
}

void circleEdge(const Tool &tool, const Circle &ci, const EdgeCtx &e, Best &best, const Where &wh) {
    if (ci.r <= 1e-12 * tool.size) return;
    V W = e.W;
    double al = ci.r * W.x, be = ci.r * W.y, ga = dot(W, e.P0) - W.z * ci.z;
    double R = hyp(al, be);
    // The circle's points where it crosses the swept plane, as unit radial
    // directions (cos phi, sin phi).
    double cs[2], sn[2];
    int n = 0;
    if (R <= 1e-14 * ci.r) {
        // The circle lies in a plane parallel to the swept one.
        if (std::fabs(ga) > 1e-12 * tool.size) return;
        double exy = hyp(e.E.x, e.E.y);
        if (exy < 1e-12) return;
        cs[0] = e.E.y / exy, sn[0] = -e.E.x / exy;
        cs[1] = -cs[0], sn[1] = -sn[0];
        n = 2;
    } else {
        double q = ga / R;
        if (std::fabs(q) > 1 + 1e-12) return;
        q = std::clamp(q, -1.0, 1.0);
        // phi = p0 -+ d with cos p0 = al / R, sin p0 = be / R, cos d = q.
        double c0 = al / R, s0 = be / R, sd = std::sqrt(std::max(1 - q * q, 0.0));
        cs[n] = c0 * q + s0 * sd, sn[n] = s0 * q - c0 * sd, ++n;
        if (sd > 0) cs[n] = c0 * q - s0 * sd, sn[n] = s0 * q + c0 * sd, ++n;
    }
    for (int i = 0; i < n; ++i) {
        V rho{cs[i], sn[i], 0};
        V K{ci.r * rho.x, ci.r * rho.y, ci.z};
        double ke = dot(K - e.P0, e.E), kd = dot(K - e.P0, e.D);
        double t = (ke - e.ed * kd) / (1 - e.ed * e.ed);
        double s = t * e.ed - kd;
        if (!(s < best.s)) continue;
        edgeOffer(tool, e, s, t, creaseNormal(ci, rho, e.E), best, wh);
    }
}

// The ball of radius a about the centre-circle point k(phi) against the
// edge's line: G(phi, s) = A2 s^2 + B s + C is its squared distance minus
// a^2. Tangencies with the torus are the points of G = 0 where G_phi = 0.
struct TorusEdge {
    double c, a, A2;
    V Pr, E, D, F;
    void terms(double phi, double &B, double &B1, double &B2, double &C, double &C1, double &C2) const {
        termsCS(std::cos(phi), std::sin(phi), B, B1, B2, C, C1, C2);
    }
    void termsCS(double cs, double sn, double &B, double &B1, double &B2, double &C, double &C1, double &C2) const {
        V k{c * cs, c * sn, 0}, k1{-c * sn, c * cs, 0};
        V Y = k - Pr;
        double ye = dot(Y, E), k1e = dot(k1, E), ke = dot(k, E);
        B = 2 * dot(Y, F);
        B1 = 2 * dot(k1, F);
        B2 = -2 * dot(k, F);
        C = dot(Y, Y) - ye * ye - a * a;
        C1 = 2 * (dot(Y, k1) - ye * k1e);
        C2 = 2 * (dot(k1, k1) - k1e * k1e - dot(Y, k) + ye * ke);
    }
    double H(double cs, double sn) const {
        double B, B1, B2, C, C1, C2;
        termsCS(cs, sn, B, B1, B2, C, C1, C2);
        return A2 * C1 * C1 - B * B1 * C1 + C * B1 * B1;
    }
};

// Distances s at which the point P moved along -D lies in the solid
// cylinder r <= R, z0 <= z <= z1: the interval [lo, hi]; false when empty.
bool cylinderRange(V P, V D, double R, double z0, double z1, double &lo, double &hi) {
    lo = -INFINITY, hi = INFINITY;
    double dd = D.x * D.x + D.y * D.y, pd = P.x * D.x + P.y * D.y, pp = P.x * P.x + P.y * P.y;
    if (dd <= 1e-300) {
        if (pp > R * R) return false;
    } else {
        double disc = pd * pd - dd * (pp - R * R);
        if (disc < 0) return false;
        double sq = std::sqrt(disc);
        lo = (pd - sq) / dd, hi = (pd + sq) / dd;
    }
    if (std::fabs(D.z) <= 1e-300) {
        if (P.z < z0 || P.z > z1) return false;
    } else {
        double a = (P.z - z1) / D.z, b = (P.z - z0) / D.z;
        if (a > b) std::swap(a, b);
        lo = std::max(lo, a), hi = std::min(hi, b);
    }
    return lo <= hi;
}

// Entry of the point P moving along -D into the solid cylinder r <= R,
// z0 <= z <= z1; false when it never enters.
bool cylinderEntry(V P, V D, double R, double z0, double z1, double &s) {
    double hi;
    return cylinderRange(P, D, R, z0, z1, s, hi);
}

// True when the edge can touch the solid cylinder about a torus zone (which
// holds the zone) nearer than the best contact.
bool zoneHullNearer(const Tool &tool, const Piece &pc, const EdgeCtx &e, const Best &best, const Where &wh) {
    double R = pieceRMax(pc) * (1 + 1e-12) + 1e-12 * tool.size;
    double z0 = pc.z0 - 1e-12 * tool.size, z1 = pc.z1 + 1e-12 * tool.size;
    double s;
    if (cylinderEntry(e.P0, e.D, R, z0, z1, s) && s < best.s) return true;
    if (cylinderEntry(e.P0 + e.len * e.E, e.D, R, z0, z1, s) && s < best.s) return true;
    Best hb = best;
    hb.found = false;
    Piece cyl{};
    cyl.kind = kCone, cyl.z0 = z0, cyl.z1 = z1, cyl.r0 = cyl.r1 = R, cyl.k = 0;
    coneEdge(tool, cyl, e, hb, wh);
    if (hb.found) return true;
    circleEdge(tool, Circle{z0, R, 1, 0, 1, 0}, e, hb, wh);
    circleEdge(tool, Circle{z1, R, 1, 0, 1, 0}, e, hb, wh);
    return hb.found;
}

// Depth of a swept plane's cut into a torus, relative to the smaller of its
// tube radius and the radius of its circle across the plane, up to which the
// cut is a small convex cap solved on its own.
constexpr double kGrazeCut = 1e-2;

// Motion along the axis: the edge point at t, at the distance rho(t) from
// the axis, meets the zone's arc where the arc has that radius. On the
// branch of the arc that faces the motion the distance is
// s(t) = dz (z(t) - zc) - w(rho(t)), w = sqrt(a^2 - (rho - c)^2): rho(t) is
// convex and -w convex and rising for rho >= c, so s is convex on each
// stretch of the edge within the branch's radii and least at the root of its
// derivative or at an end of the stretch. On the other branch s is concave,
// least at an end.
void torusEdgeAlongAxis(const Tool &tool, const Piece &pc, const EdgeCtx &e, Best &best, const Where &wh) {
    const double dz = e.D.z > 0 ? 1.0 : -1.0;
    const double c = pc.c, a = pc.a, zc = pc.zc;
    const V P0 = e.P0, E = e.E;
    const double A = E.x * E.x + E.y * E.y, B = P0.x * E.x + P0.y * E.y, C = P0.x * P0.x + P0.y * P0.y;
    if (!(A > 0)) return;
    // The stretch where rho(t) <= R.
    auto within = [&](double R, double &ta, double &tb) {
        double disc = B * B - A * (C - R * R);
        if (disc < 0) return false;
        double sq = std::sqrt(disc);
        ta = (-B - sq) / A, tb = (-B + sq) / A;
        return true;
    };
    auto offer = [&](double t, double sg) {
        V X0 = P0 + t * E;
        double rho = hyp(X0.x, X0.y);
        double dr = rho - c, w = std::sqrt(std::max(a * a - dr * dr, 0.0));
        double zs = zc + sg * w;
        double s = (X0.z - zs) / e.D.z;
        if (!(s < best.s)) return;
        V ru = rho > 1e-300 ? V{X0.x / rho, X0.y / rho, 0} : V{1, 0, 0};
        V u{dr * ru.x, dr * ru.y, zs - zc};
        double lu = norm(u);
        if (!(lu > 0)) return;
        edgeOffer(tool, e, s, t, (1 / lu) * u, best, wh);
    };
    for (int branch = 0; branch < 2; ++branch) {
        const double sg = branch == 0 ? dz : -dz;  // the arc's height zc + sg w
        double w0 = (pc.z0 - zc) * sg, w1 = (pc.z1 - zc) * sg;
        double wLo = std::max(0.0, std::min(w0, w1)), wHi = std::min(a, std::max(w0, w1));
        if (wLo > wHi) continue;
        double rA = c + std::sqrt(std::max(a * a - wHi * wHi, 0.0)), rB = c + std::sqrt(std::max(a * a - wLo * wLo, 0.0));
        double t1, t2;
        if (!within(rB, t1, t2)) continue;
        t1 = std::max(t1, 0.0), t2 = std::min(t2, e.len);
        if (t1 > t2) continue;
        double iv[2][2];
        int ni = 0;
        double t3, t4;
        if (within(rA, t3, t4) && t3 < t2 && t4 > t1) {
            if (t3 > t1) iv[ni][0] = t1, iv[ni][1] = t3, ++ni;
            if (t4 < t2) iv[ni][0] = t4, iv[ni][1] = t2, ++ni;
        } else {
            iv[ni][0] = t1, iv[ni][1] = t2, ++ni;
        }
        for (int k = 0; k < ni; ++k) {
            double lo = iv[k][0], hi = iv[k][1];
            offer(lo, sg);
            offer(hi, sg);
            if (branch != 0 || !(hi > lo)) continue;
            // ds/dt = dz E.z + (rho - c) rho' / w, rising along the stretch.
            auto slope = [&](double t) {
                V X0 = P0 + t * E;
                double rho = hyp(X0.x, X0.y), dr = rho - c;
                double w = std::sqrt(std::max(a * a - dr * dr, 0.0));
                double num = dr * (A * t + B);
                if (!(w * rho > 0)) return num > 0 ? INFINITY : (num < 0 ? -INFINITY : dz * E.z);
                return dz * E.z + num / (w * rho);
            };
            double fl = slope(lo), fh = slope(hi);
            if (!(fl < 0) || !(fh > 0)) continue;
            // Regula falsi (Illinois), halving when an end is infinite or
            // the bracket stops shrinking.
            int side = 0;
            for (int it = 0; it < 200 && hi - lo > 1e-15 * (e.len + std::fabs(lo)); ++it) {
                double width = hi - lo, t;
                if (std::isfinite(fl) && std::isfinite(fh) && it % 4 != 3) t = lo - fl * width / (fh - fl);
                else t = 0.5 * (lo + hi);
                if (!(t > lo && t < hi)) t = 0.5 * (lo + hi);
                double ft = slope(t);
                if (ft == 0) {
                    lo = hi = t;
                    break;
                }
                if (ft < 0) {
                    lo = t, fl = ft;
                    if (side == -1 && std::isfinite(fh)) fh *= 0.5;
                    side = -1;
                } else {
                    hi = t, fh = ft;
                    if (side == 1 && std::isfinite(fl)) fl *= 0.5;
                    side = 1;
                }
            }
            offer(0.5 * (lo + hi), sg);
        }
    }
}

// The plane swept by the edge against the whole torus (both sides of its
// tube). The torus reaches along a unit n no further than
// c |n_xy| + n_z zc + a, its support, attained at one point when n runs
// across the axis. A swept plane beyond the support on either side meets
// nothing; one that cuts into the torus by at most a small part of its
// radii cuts a small convex cap about the support point, and the edge's
// line, moving in that plane, first touches the cap where the torus normal
// lies in the span of n and the in-plane direction F across the edge:
// u = cos(al) n + sin(al) F, found by bisection on al. The general solver
// below is left for deeper cuts: near a tangency its double roots make
// neighbouring positions of one edge, and edges of one plane, disagree
// about whether and where the edge is touched. True when the edge is
// settled.
bool torusEdgeGrazing(const Tool &tool, const Piece &pc, const EdgeCtx &e, Best &best, const Where &wh) {
    const double c = pc.c, a = pc.a, zc = pc.zc;
    const V W = e.W;
    const double wxy = hyp(W.x, W.y), ga = dot(W, e.P0);
    const V F = e.D - e.ed * e.E;
    const double fl = norm(F);
    if (!(fl > 0)) return false;
    const V Fu = (1 / fl) * F;
    for (double sg : {1.0, -1.0}) {
        const V n = sg * W;
        const double gap = c * wxy + n.z * zc + a - sg * ga;
        if (gap < -1e-12 * tool.size) return true;
        if (!(gap <= kGrazeCut * std::min(a, c * wxy))) continue;
        // The torus point whose outward normal is u(al), and how far it
        // reaches past the plane.
        auto pointAt = [&](double al, V &X, V &u) {
            u = std::cos(al) * n + std::sin(al) * Fu;
            const double uxy = hyp(u.x, u.y);
            if (!(uxy > 0)) return false;
            X = V{c * u.x / uxy + a * u.x, c * u.y / uxy + a * u.y, zc + a * u.z};
            return true;
        };
        V X, u;
        double lo = 0, hi = 0.25 * M_PI;
        if (!pointAt(hi, X, u) || !(dot(n, X) - sg * ga < 0)) return false;
        if (gap > 0) {
            for (int it = 0; it < 64 && hi - lo > 1e-17; ++it) {
                const double mid = 0.5 * (lo + hi);
                if (!pointAt(mid, X, u)) return false;
                (dot(n, X) - sg * ga > 0 ? lo : hi) = mid;
            }
        } else {
            hi = 0;
        }
        if (!pointAt(0.5 * (lo + hi), X, u)) return false;
        const double eps = 1e-12 * tool.size;
        if (X.z < pc.z0 - eps || X.z > pc.z1 + eps) return true;  // outside the zone: its rim circles decide
        const V R = X - e.P0;
        const double s = -dot(R, Fu) / fl, t = dot(R, e.E) + s * e.ed;
        edgeOffer(tool, e, s, t, u, best, wh);
        return true;
    }
    return false;
}

void torusEdge(const Tool &tool, const Piece &pc, const EdgeCtx &e, Best &best, const Where &wh) {
    const double eps = 1e-12 * tool.size;
    double lo, hi;
    if (!lineBall(e, {0, 0, pc.zc}, pc.c + pc.a, lo, hi) || !(lo < best.s)) return;
    if (hyp(e.E.x, e.E.y) >= 1e-9 && std::fabs(e.D.x) <= 1e-12 && std::fabs(e.D.y) <= 1e-12) {
        torusEdgeAlongAxis(tool, pc, e, best, wh);
        return;
    }
    if (torusEdgeGrazing(tool, pc, e, best, wh)) return;
    if (!zoneHullNearer(tool, pc, e, best, wh)) return;
    TorusEdge te{pc.c, pc.a, 1 - e.ed * e.ed, e.P0 - V{0, 0, pc.zc}, e.E, e.D, e.D - e.ed * e.E};
    double exy = hyp(e.E.x, e.E.y);
    double phis[16];
    int nPhi = 0;
    if (exy < 1e-9) {
        // An edge along the axis touches the torus on its equator only,
        // which the caller treats as a circle.
        return;
    }
    // With F along the axis (an edge across the axis moving in a plane
    // through it, a vertical drop onto a horizontal edge among them) B1
    // vanishes: H = A2 C1^2 has only double roots, which the isolation
    // below can only halve down to its budget. The tangencies are then the
    // roots of C1 itself, a trigonometric polynomial of degree two.
    const double fAll = norm(te.F);
    if (std::hypot(te.F.x, te.F.y) <= 1e-12 * fAll) {
        const double c = pc.c, pe = dot(te.Pr, e.E);
        double ca[5] = {}, cb[5] = {};
        ca[1] = c * (pe * e.E.y - te.Pr.y);
        cb[1] = c * (te.Pr.x - pe * e.E.x);
        ca[2] = -c * c * e.E.x * e.E.y;
        cb[2] = -0.5 * c * c * (e.E.y * e.E.y - e.E.x * e.E.x);
        nPhi = trigRoots(ca, cb, phis, 16);
    } else {
        // Fourier coefficients of H (degree four) from nine samples.
        struct Table {
            double c[9][5], s[9][5];
            Table() {
                for (int j = 0; j < 9; ++j)
                    for (int kk = 0; kk <= 4; ++kk) c[j][kk] = std::cos(2 * M_PI * kk * j / 9), s[j][kk] = std::sin(2 * M_PI * kk * j / 9);
            }
        };
        static const Table tab;
        double h[9];
        for (int j = 0; j < 9; ++j) h[j] = te.H(tab.c[j][1], tab.s[j][1]);
        double ca[5] = {}, cb[5] = {};
        for (int j = 0; j < 9; ++j) ca[0] += h[j];
        ca[0] /= 9;
        for (int kk = 1; kk <= 4; ++kk) {
            for (int j = 0; j < 9; ++j) ca[kk] += h[j] * tab.c[j][kk], cb[kk] += h[j] * tab.s[j][kk];
            ca[kk] *= 2.0 / 9, cb[kk] *= 2.0 / 9;
        }
        bool nearZero = false;
        nPhi = trigRoots(ca, cb, phis, 16, 1e-9, &nearZero);
        // A first contact is where H touches zero; rounding can lift such a
        // double root just clear of zero, so the minima of |H| that come within
        // rounding of zero are candidates too (the polish below rejects others),
        // looked for where H was not shown to keep clear.
        if (nearZero) {
            double da[5] = {}, db[5] = {}, sc = std::fabs(ca[0]);
            for (int kk = 1; kk <= 4; ++kk) da[kk] = kk * cb[kk], db[kk] = -kk * ca[kk], sc += std::hypot(ca[kk], cb[kk]);
            double ext[16];
            int nExt = trigRoots(da, db, ext, 16);
            for (int i = 0; i < nExt && nPhi < 16; ++i) {
                double v = ca[0];
                for (int kk = 1; kk <= 4; ++kk) v += ca[kk] * std::cos(kk * ext[i]) + cb[kk] * std::sin(kk * ext[i]);
                if (std::fabs(v) <= 1e-9 * sc) phis[nPhi++] = ext[i];
            }
        }
    }
    for (int i = 0; i < nPhi; ++i) {
        double phi = phis[i];
        double B, B1, B2, C, C1, C2;
        te.terms(phi, B, B1, B2, C, C1, C2);
        double sc[2];
        int ns;
        double fl = 2 * pc.c * norm(te.F);
        if (std::fabs(B1) > 1e-7 * fl) {
            sc[0] = -C1 / B1;
            ns = 1;
        } else {
            ns = quadratic(te.A2, B, C, sc);
        }
        for (int j = 0; j < ns; ++j) {
            double s = sc[j], ph = phi;
            if (!(s < best.s + 1e-6 * tool.size)) continue;
            // Newton on (G, G_phi) in (s, phi).
            for (int it = 0; it < 3; ++it) {
                te.terms(ph, B, B1, B2, C, C1, C2);
                double G = te.A2 * s * s + B * s + C, Gp = B1 * s + C1;
                double j11 = 2 * te.A2 * s + B, j12 = Gp, j21 = B1, j22 = B2 * s + C2;
                double det = j11 * j22 - j12 * j21;
                if (!(std::fabs(det) > 1e-300)) break;
                double ds = (-G * j22 + Gp * j12) / det;
                double dp = (-Gp * j11 + G * j21) / det;
                if (!std::isfinite(ds) || !std::isfinite(dp) || std::fabs(dp) > 0.1) break;
                s += ds, ph += dp;
            }
            if (!(s < best.s)) continue;
            double cs = std::cos(ph), sn = std::sin(ph);
            V k{pc.c * cs, pc.c * sn, 0};
            V base = te.Pr - s * e.D;
            double t = dot(k - base, e.E);
            V X = base + t * e.E;
            V u = X - k;
            double lu = norm(u);
            if (std::fabs(lu - pc.a) > 1e-7 * tool.size) continue;
            u = (1 / lu) * u;
            if (std::fabs(u.x * -sn + u.y * cs) > 1e-6) continue;  // off the meridian
            if (u.x * cs + u.y * sn < -1e-12) continue;              // inner part
            double z = pc.zc + X.z;
            if (z < pc.z0 - eps || z > pc.z1 + eps) continue;
            edgeOffer(tool, e, s, t, u, best, wh);
        }
    }
}

void edgeHits(const Tool &tool, V P0, V P1, V D, Best &best, const Where &wh) {
    EdgeCtx e;
    e.P0 = P0;
    V E = P1 - P0;
    e.len = norm(E);
    if (!(e.len > 1e-12 * tool.size)) return;
    e.E = (1 / e.len) * E;
    e.D = D;
    e.ed = dot(e.E, D);
    V W = cross(e.E, D);
    double wl = norm(W);
    if (wl < 1e-10) return;  // along the motion: its end points decide
    e.W = (1 / wl) * W;
    // The torus, the costly one, last: against the best bound.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Piece &pc : tool.pieces) {
            if (pc.kind == kCone && pass == 0) coneEdge(tool, pc, e, best, wh);
            else if (pc.kind == kTorus) {
                if (pc.c <= 0 && pass == 0) sphereEdge(tool, pc, e, best, wh);
                else if (pc.c > 0 && pass == 1) torusEdge(tool, pc, e, best, wh);
            }
        }
        // Every joint circle, smooth ones too: an edge that crosses a flat
        // disc first meets it on the rim, and the neighbouring torus only
        // touches it there through a double root its solver may miss.
        if (pass == 0)
            for (const Circle &ci : tool.circles) circleEdge(tool, ci, e, best, wh);
    }
    // An edge along the axis meets a torus first on its equator.
    if (hyp(e.E.x, e.E.y) < 1e-9) {
        for (const Piece &pc : tool.pieces)
            if (pc.kind == kTorus && pc.c > 0 && pc.zc >= pc.z0 && pc.zc <= pc.z1)
                circleEdge(tool, Circle{pc.zc, pc.c + pc.a, 1, 0, 1, 0}, e, best, wh);
    }
}

void fromPose(const Pose &p, Frame &f, V &D) {
    f.o = load(p.o), f.e1 = load(p.e1), f.e2 = load(p.e2), f.e3 = load(p.e3);
    D = load(p.D);
}

bool prepare(const Tool &tool, const double tip[3], const double axis[3], const double dir[3], Frame &f,
             V &D) {
    if (tool.pieces.empty() || !tip || !axis || !dir) return false;
    if (!finite3(tip) || !finite3(axis) || !finite3(dir)) return false;
    if (!makeFrame(tip, axis, f)) return false;
    V d = load(dir);
    double l = norm(d);
    if (!(l > 1e-12)) return false;
    D = f.dirLocal((1 / l) * d);
    return true;
}

void finish(const Frame &f, const Best &b, Contact &out) {
    out.s = b.s;
    store(f.toWorld(b.p), out.pt);
    V n = f.dirWorld(b.n);
    double l = norm(n);
    store(l > 0 ? (1 / l) * n : n, out.normal);
    out.w[0] = b.w[0], out.w[1] = b.w[1], out.w[2] = b.w[2];
    out.kind = b.kind;
}

} // namespace

// ---- tool ----------------------------------------------------------------

// Tube radius, relative to the tool's size, below which a torus corner is
// solved as its chord.
constexpr double kThinTube = 1e-6;

bool buildTool(const M5ToolSeg *segs, int nSeg, Tool &tool) {
    tool.pieces.clear();
    tool.circles.clear();
    if (!segs || nSeg < 1) return false;
    double size = 0;
    for (int i = 0; i < nSeg; ++i) {
        const M5ToolSeg &s = segs[i];
        if (!std::isfinite(s.zLo) || !std::isfinite(s.zHi) || s.zHi < s.zLo) return false;
        size = std::max({size, std::fabs(s.zLo), std::fabs(s.zHi)});
        if (s.kind == M5SEG_TIP) {
            if (!std::isfinite(s.radius) || s.radius < 0) return false;
            size = std::max(size, s.radius);
        } else if (s.kind == M5SEG_LINE) {
            if (!std::isfinite(s.rLo) || !std::isfinite(s.rHi) || s.rLo < 0 || s.rHi < 0) return false;
            size = std::max({size, s.rLo, s.rHi});
        } else if (s.kind == M5SEG_ARC) {
            if (!std::isfinite(s.arcCtrR) || !std::isfinite(s.arcCtrZ) || !std::isfinite(s.arcRad) ||
                s.arcCtrR < 0 || !(s.arcRad > 0))
                return false;
            size = std::max(size, s.arcCtrR + s.arcRad);
        } else {
            return false;
        }
    }
    if (!(size > 0)) return false;
    const double eps = 1e-12 * size;

    // The closed chain of the profile in the (r, z) half-plane, each piece
    // with its end points and outward normals in the order of travel.
    struct Link {
        Piece pc;
        double rs, zs, re, ze;
        double nsr, nsz, ner, nez;
    };
    std::vector<Link> chain;
    auto addDisc = [&](double z, double rFrom, double rTo) {
        if (std::fabs(rTo - rFrom) <= eps) return;
        Link l{};
        l.pc.kind = kDisc;
        l.pc.z0 = l.pc.z1 = z;
        l.pc.r0 = std::min(rFrom, rTo), l.pc.r1 = std::max(rFrom, rTo);
        l.pc.up = rTo < rFrom ? 1 : -1;
        l.rs = rFrom, l.zs = z, l.re = rTo, l.ze = z;
        l.nsr = l.ner = 0, l.nsz = l.nez = l.pc.up;
        chain.push_back(l);
    };
    double prevR = 0, prevZ = 0;
    for (int i = 0; i < nSeg; ++i) {
        const M5ToolSeg &s = segs[i];
        double rs, zs, re, ze;
        Link l{};
        bool piece = true;
        if (s.kind == M5SEG_TIP) {
            rs = 0, re = s.radius, zs = ze = s.zLo;
            piece = false;
        } else if (s.kind == M5SEG_LINE) {
            rs = s.rLo, zs = s.zLo, re = s.rHi, ze = s.zHi;
            if (ze - zs <= eps) {
                piece = false;
                ze = zs;
            } else {
                l.pc.kind = kCone;
                l.pc.z0 = zs, l.pc.z1 = ze, l.pc.r0 = rs, l.pc.r1 = re;
                l.pc.k = (re - rs) / (ze - zs);
                double dr = re - rs, dz = ze - zs, ln = std::hypot(dr, dz);
                l.nsr = l.ner = dz / ln, l.nsz = l.nez = -dr / ln;
            }
        } else {
            double c = s.arcCtrR, zc = s.arcCtrZ, a = s.arcRad;
            if (s.zLo < zc - a - 1e-9 * a || s.zHi > zc + a + 1e-9 * a) return false;
            zs = std::max(s.zLo, zc - a), ze = std::min(s.zHi, zc + a);
            auto rAt = [&](double z) { return c + std::sqrt(std::max(a * a - (z - zc) * (z - zc), 0.0)); };
            rs = rAt(zs), re = rAt(ze);
            if (ze - zs <= eps) {
                piece = false;
            } else if (c > eps && a <= kThinTube * size) {
                // A corner round far thinner than the tool: its torus
                // equations lose the tube radius to rounding against the
                // centre radius (solutions scatter along the edges), so
                // the arc is taken as its chord, a cone within 0.3 a of it.
                double dr = re - rs, dz = ze - zs, ln = std::hypot(dr, dz);
                l.pc.kind = kCone;
                l.pc.z0 = zs, l.pc.z1 = ze, l.pc.r0 = rs, l.pc.r1 = re;
                l.pc.k = dr / dz;
                l.nsr = l.ner = dz / ln, l.nsz = l.nez = -dr / ln;
            } else {
                l.pc.kind = kTorus;
                l.pc.z0 = zs, l.pc.z1 = ze, l.pc.c = c <= eps ? 0 : c, l.pc.zc = zc, l.pc.a = a;
                l.nsr = (rs - c) / a, l.nsz = (zs - zc) / a, l.ner = (re - c) / a, l.nez = (ze - zc) / a;
            }
        }
        if (i == 0) {
            addDisc(zs, 0, rs);
        } else {
            if (std::fabs(zs - prevZ) > 1e-9 * size) return false;
            addDisc(zs, prevR, rs);
        }
        if (piece) {
            l.rs = rs, l.zs = zs, l.re = re, l.ze = ze;
            chain.push_back(l);
        } else {
            addDisc(zs, rs, re);
        }
        prevR = re, prevZ = ze;
    }
    addDisc(prevZ, prevR, 0);
    if (chain.empty()) return false;

    tool.zMin = chain.front().zs;
    tool.zMax = prevZ;
    tool.rMax = 0;
    tool.size = size;
    for (const Link &l : chain) {
        tool.pieces.push_back(l.pc);
        tool.rMax = std::max(tool.rMax, pieceRMax(l.pc));
    }
    // Bounding cylinders of each piece: a disc is its own; a cone or a torus
    // zone is cut into slabs (evenly in height, or evenly in the angle
    // along the arc), each as wide as the piece within it.
    tool.bounds.clear();
    tool.cyls.clear();
    const int kSlabs = 4;
    for (const Piece &pc : tool.pieces) {
        BoundPiece bp{};
        bp.r = pieceRMax(pc) * (1 + 1e-12), bp.z0 = pc.z0, bp.z1 = pc.z1;
        bp.ball = pc.kind == kTorus && pc.c <= 0;
        bp.zc = pc.zc, bp.a = pc.a * (1 + 1e-12);
        bp.first = (int)tool.cyls.size();
        if (pc.kind == kDisc || (pc.kind == kCone && std::fabs(pc.r1 - pc.r0) <= eps)) {
            tool.cyls.push_back({bp.r, pc.z0, pc.z1});
        } else if (pc.kind == kCone) {
            for (int i = 0; i < kSlabs; ++i) {
                double za = pc.z0 + (pc.z1 - pc.z0) * i / kSlabs, zb = i + 1 == kSlabs ? pc.z1 : pc.z0 + (pc.z1 - pc.z0) * (i + 1) / kSlabs;
                double r = std::max(pc.r0 + pc.k * (za - pc.z0), pc.r0 + pc.k * (zb - pc.z0));
                tool.cyls.push_back({std::max(r, 0.0) * (1 + 1e-12) + eps, za, zb});
            }
        } else {
            auto ang = [&](double z) { return std::asin(std::clamp((z - pc.zc) / pc.a, -1.0, 1.0)); };
            auto rAt = [&](double z) { return pc.c + std::sqrt(std::max(pc.a * pc.a - (z - pc.zc) * (z - pc.zc), 0.0)); };
            const double t0 = ang(pc.z0), t1 = ang(pc.z1);
            double za = pc.z0;
            for (int i = 0; i < kSlabs; ++i) {
                double zb = i + 1 == kSlabs ? pc.z1 : std::clamp(pc.zc + pc.a * std::sin(t0 + (t1 - t0) * (i + 1) / kSlabs), za, pc.z1);
                double r = (pc.zc >= za && pc.zc <= zb) ? pc.c + pc.a : std::max(rAt(za), rAt(zb));
                tool.cyls.push_back({r * (1 + 1e-12) + eps, za, zb});
                za = zb;
            }
        }
        bp.count = (int)tool.cyls.size() - bp.first;
        tool.bounds.push_back(bp);
    }
    // A piece inside the one cylinder of another (a flat tip inside the
    // shank's cylinder, the top disc) adds nothing to the union.
    for (size_t i = 0; i < tool.bounds.size(); ++i) {
        BoundPiece &p = tool.bounds[i];
        for (size_t j = 0; j < tool.bounds.size() && !p.within; ++j) {
            const BoundPiece &q = tool.bounds[j];
            if (j == i || q.within || q.ball || q.count != 1) continue;
            p.within = p.r <= q.r && p.z0 >= q.z0 && p.z1 <= q.z1;
        }
    }
    // The underside: the pieces met from the tip while the radius grows. It
    // is kept when it runs on without a gap or a step out to rMax and its
    // slope never falls (a convex underside).
    tool.lower.clear();
    {
        std::vector<LowerSeg> low;
        double r = 0, z = tool.zMin, slope = 0;
        bool ok = true;
        auto arcSlope = [](const LowerSeg &s, double rho) {
            double x = rho - s.c, q = s.a * s.a - x * x;
            return q > 0 ? std::max(x, 0.0) / std::sqrt(q) : INFINITY;
        };
        for (const Piece &pc : tool.pieces) {
            LowerSeg s{};
            double zEnd, sStart, sEnd;
            bool last = false;
            if (pc.kind == kDisc) {
                if (pc.up > 0) break;
                s = {LowerSeg::kFlat, pc.r0, pc.r1, pc.z0, 0, 0, 0, 0, 0, 0};
                zEnd = pc.z0, sStart = sEnd = 0;
            } else if (pc.kind == kCone) {
                if (!(pc.k > 1e-9)) break;
                s = {LowerSeg::kLine, pc.r0, pc.r1, pc.z0, 1 / pc.k, 0, 0, 0, 0, 0};
                zEnd = pc.z1, sStart = sEnd = 1 / pc.k;
            } else {
                if (!(pc.z0 < pc.zc)) break;
                zEnd = std::min(pc.z1, pc.zc);
                auto rAt = [&](double zz) { return pc.c + std::sqrt(std::max(pc.a * pc.a - (zz - pc.zc) * (zz - pc.zc), 0.0)); };
                s = {LowerSeg::kArc, rAt(pc.z0), rAt(zEnd), pc.z0, 0, pc.c, pc.zc, pc.a, 0, 0};
                sStart = arcSlope(s, s.r0), sEnd = zEnd >= pc.zc ? INFINITY : arcSlope(s, s.r1);
                last = pc.z1 > pc.zc;
            }
            if (std::fabs(s.r0 - r) > 1e-9 * size || std::fabs(s.z0 - z) > 1e-9 * size ||
                sStart < slope * (1 - 1e-9) - 1e-9) {
                ok = false;
                break;
            }
            s.s0 = sStart, s.s1 = sEnd;
            if (s.r1 > s.r0) low.push_back(s);
            r = s.r1, z = zEnd, slope = sEnd;
            if (last || !std::isfinite(slope)) break;
        }
        if (ok && !low.empty() && r >= tool.rMax - 1e-9 * size) tool.lower = low;
    }
    // Circles at the joints, and the end points on the axis.
    const Link &f = chain.front();
    tool.circles.push_back({f.zs, f.rs, f.nsr, f.nsz, f.nsr, f.nsz});
    for (size_t i = 0; i < chain.size(); ++i) {
        const Link &l = chain[i];
        if (i + 1 < chain.size()) {
            const Link &m = chain[i + 1];
            tool.circles.push_back({l.ze, l.re, l.ner, l.nez, m.nsr, m.nsz});
        } else {
            tool.circles.push_back({l.ze, l.re, l.ner, l.nez, l.ner, l.nez});
        }
    }
    return true;
}

// ---- contacts ------------------------------------------------------------

bool contactTri(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double v0[3], const double v1[3], const double v2[3], double bound, Contact &out) {
    return contactTri(tool, tip, axis, dir, v0, v1, v2, bound, out, nullptr, nullptr);
}

bool contactTri(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double v0[3], const double v1[3], const double v2[3], double bound, Contact &out,
                EdgeMemo *memo, const void *const ids[3]) {
    Pose pose;
    if (tool.pieces.empty() || !makePose(tip, axis, dir, pose)) return false;
    return contactTri(tool, pose, v0, v1, v2, bound, out, memo, ids);
}

bool contactTri(const Tool &tool, const Pose &pose, const double v0[3], const double v1[3], const double v2[3],
                double bound, Contact &out, EdgeMemo *memo, const void *const ids[3]) {
    Frame f;
    V D;
    if (!v0 || !v1 || !v2 || tool.pieces.empty()) return false;
    fromPose(pose, f, D);
    if (!finite3(v0) || !finite3(v1) || !finite3(v2) || std::isnan(bound)) return false;
    V P[3] = {f.toLocal(load(v0)), f.toLocal(load(v1)), f.toLocal(load(v2))};
    V e0 = P[1] - P[0], e1 = P[2] - P[0];
    double lmax = std::max({norm(e0), norm(e1), norm(P[2] - P[1])});
    V n = cross(e0, e1);
    double an = norm(n);
    if (!(lmax > 0) || !(an > 1e-12 * lmax * lmax)) return false;
    n = (1 / an) * n;
    Best best{bound};

    // Face.
    double nd = dot(n, D);
    if (std::fabs(nd) > 1e-12) {
        V nf = nd > 0 ? -1 * n : n;  // faces the oncoming tool
        double ndf = -std::fabs(nd), h = dot(nf, P[0]);
        V m = -1 * nf;              // outward normal of the tool at a face contact
        V rho = radialUnit(m);
        double mxy = hyp(m.x, m.y);
        double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), den = d00 * d11 - d01 * d01;
        double sPlane = INFINITY;
        bool planeInside = false;
        auto face = [&](V q) {
            double s = (h - dot(nf, q)) / ndf;
            V p = q + s * D, dp = p - P[0];
            double d20 = dot(dp, e0), d21 = dot(dp, e1);
            double wv = (d11 * d20 - d01 * d21) / den, ww = (d00 * d21 - d01 * d20) / den, wu = 1 - wv - ww;
            bool inside = wu >= -1e-12 && wv >= -1e-12 && ww >= -1e-12;
            if (s < sPlane) sPlane = s, planeInside = inside;
            if (inside) best.offer(s, p, nf, std::max(wu, 0.0), std::max(wv, 0.0), std::max(ww, 0.0), kOnFace);
        };
        for (const Piece &pc : tool.pieces) {
            if (pc.kind != kTorus) continue;
            double z = pc.zc + pc.a * m.z;
            if (z < pc.z0 - 1e-12 * tool.size || z > pc.z1 + 1e-12 * tool.size) continue;
            double r = pc.c + pc.a * mxy;
            face({r * rho.x, r * rho.y, z});
        }
        for (const Circle &ci : tool.circles) face({ci.r * rho.x, ci.r * rho.y, ci.z});
        // The first contact with the plane lies inside: nothing of the
        // triangle can be touched earlier.
        if (planeInside && best.found && best.s == sPlane) {
            finish(f, best, out);
            return true;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!memo || !ids || !ids[i]) {
            rayHits(tool, P[i], D, best, Where{i, -1, kOnVertex});
            continue;
        }
        // The vertex's own nearest contact below the bound it was solved
        // with, offered as rayHits would offer it.
        const size_t h = (reinterpret_cast<uintptr_t>(ids[i]) * 0x9E3779B97F4A7C15ull) >> 7;
        EdgeMemo::VertexEntry &mv = memo->v[h % EdgeMemo::kSize];
        if (mv.gen == memo->gen && mv.a == ids[i] && best.s <= mv.bound) {
            if (mv.found && mv.s < best.s) {
                double w[3] = {0, 0, 0};
                w[i] = 1;
                best.offer(mv.s, P[i], load(mv.n), w[0], w[1], w[2], kOnVertex);
            }
            continue;
        }
        Best vb{best.s};
        rayHits(tool, P[i], D, vb, Where{i, -1, kOnVertex});
        mv.gen = memo->gen, mv.a = ids[i], mv.bound = best.s, mv.found = vb.found;
        if (vb.found) {
            mv.s = vb.s;
            store(vb.n, mv.n);
            best.offer(vb.s, vb.p, vb.n, vb.w[0], vb.w[1], vb.w[2], vb.kind);
        }
    }
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        if (!memo || !ids || !ids[i] || !ids[j] || ids[i] == ids[j]) {
            edgeHits(tool, P[i], P[j], D, best, Where{i, j, kOnEdge});
            continue;
        }
        const bool fwd = std::less<const void *>()(ids[i], ids[j]);
        const void *ka = fwd ? ids[i] : ids[j], *kb = fwd ? ids[j] : ids[i];
        size_t h = (reinterpret_cast<uintptr_t>(ka) * 0x9E3779B97F4A7C15ull) ^ (reinterpret_cast<uintptr_t>(kb) >> 3);
        EdgeMemo::Entry &me = memo->e[(h >> 7) % EdgeMemo::kSize];
        if (me.gen == memo->gen && me.a == ka && me.b == kb && best.s <= me.bound) {
            if (me.found && me.s < best.s) {
                double fij = fwd ? me.f : 1 - me.f, w[3] = {0, 0, 0};
                w[i] = 1 - fij, w[j] = fij;
                best.offer(me.s, load(me.p), load(me.n), w[0], w[1], w[2], kOnEdge);
            }
            continue;
        }
        Best eb{best.s};
        edgeHits(tool, P[i], P[j], D, eb, Where{i, j, kOnEdge});
        me.gen = memo->gen, me.a = ka, me.b = kb, me.bound = best.s, me.found = eb.found;
        if (eb.found) {
            me.s = eb.s, me.f = fwd ? eb.w[j] : eb.w[i];
            store(eb.p, me.p), store(eb.n, me.n);
            best.offer(eb.s, eb.p, eb.n, eb.w[0], eb.w[1], eb.w[2], eb.kind);
        }
    }
    if (!best.found) return false;
    finish(f, best, out);
    return true;
}

bool contactSeg(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double a[3], const double b[3], double bound, Contact &out) {
    Frame f;
    V D;
    if (!a || !b || !prepare(tool, tip, axis, dir, f, D)) return false;
    if (!finite3(a) || !finite3(b) || std::isnan(bound)) return false;
    V P0 = f.toLocal(load(a)), P1 = f.toLocal(load(b));
    if (!(norm(P1 - P0) > 1e-12 * tool.size)) return false;
    Best best{bound};
    rayHits(tool, P0, D, best, Where{0, -1, kOnVertex});
    rayHits(tool, P1, D, best, Where{1, -1, kOnVertex});
    edgeHits(tool, P0, P1, D, best, Where{0, 1, kOnEdge});
    if (!best.found) return false;
    finish(f, best, out);
    return true;
}

// The lowest height at which some piece of the tool reaches the distance
// rho from the axis (infinite when none does); it never falls as rho grows.
static double lowestAt(const Tool &tool, double rho) {
    double h = INFINITY;
    for (const Piece &pc : tool.pieces) {
        double z = INFINITY;
        if (pc.kind == kDisc) {
            if (pc.r1 >= rho) z = pc.z0;
        } else if (pc.kind == kCone) {
            if (std::max(pc.r0, pc.r1) >= rho) z = pc.r0 >= rho || !(pc.k > 0) ? pc.z0 : pc.z0 + (rho - pc.r0) / pc.k;
        } else {
            auto rAt = [&](double zz) { return pc.c + std::sqrt(std::max(pc.a * pc.a - (zz - pc.zc) * (zz - pc.zc), 0.0)); };
            if (rAt(pc.z0) >= rho) z = pc.z0;
            else if (pc.z0 < pc.zc && rho <= pc.c + pc.a) {
                double dr = std::max(rho - pc.c, 0.0);
                double zz = pc.zc - std::sqrt(std::max(pc.a * pc.a - dr * dr, 0.0));
                if (zz <= pc.z1) z = std::max(zz, pc.z0);
            }
        }
        h = std::min(h, z);
    }
    return h;
}

bool makePose(const double tip[3], const double axis[3], const double dir[3], Pose &pose) {
    if (!tip || !axis || !dir || !finite3(tip) || !finite3(axis) || !finite3(dir)) return false;
    Frame f;
    if (!makeFrame(tip, axis, f)) return false;
    V d = load(dir);
    double l = norm(d);
    if (!(l > 1e-12)) return false;
    store(f.o, pose.o), store(f.e1, pose.e1), store(f.e2, pose.e2), store(f.e3, pose.e3);
    store(f.dirLocal((1 / l) * d), pose.D);
    return true;
}

bool boundRange(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double p[3], double grow, double &lo, double &hi) {
    Pose pose;
    if (tool.pieces.empty() || !makePose(tip, axis, dir, pose)) return false;
    return boundRange(tool, pose, p, grow, lo, hi);
}

// cylinderRange for one point and direction against many cylinders about
// the axis: the terms that depend on them alone made once, the arithmetic
// otherwise the same.
struct CylRay {
    V P, D;
    double dd, pd, pp;
    CylRay(V P_, V D_) : P(P_), D(D_) {
        dd = D.x * D.x + D.y * D.y, pd = P.x * D.x + P.y * D.y, pp = P.x * P.x + P.y * P.y;
    }
    bool range(double R, double z0, double z1, double &lo, double &hi) const {
        lo = -INFINITY, hi = INFINITY;
        if (dd <= 1e-300) {
            if (pp > R * R) return false;
        } else {
            double disc = pd * pd - dd * (pp - R * R);
            if (disc < 0) return false;
            double sq = std::sqrt(disc);
            lo = (pd - sq) / dd, hi = (pd + sq) / dd;
        }
        if (std::fabs(D.z) <= 1e-300) {
            if (P.z < z0 || P.z > z1) return false;
        } else {
            double a = (P.z - z1) / D.z, b = (P.z - z0) / D.z;
            if (a > b) std::swap(a, b);
            lo = std::max(lo, a), hi = std::min(hi, b);
        }
        return lo <= hi;
    }
};

// boundRange; with a finite `below` it may stop at the first piece whose
// range starts below it (lo, hi then hold that piece's range alone).
static bool boundScan(const Tool &tool, const Pose &pose, const double p[3], double grow, double &lo, double &hi,
                      double below) {
    if (!p || !finite3(p) || !std::isfinite(grow) || tool.pieces.empty()) return false;
    const V d{p[0] - pose.o[0], p[1] - pose.o[1], p[2] - pose.o[2]};
    const V P{dot(d, load(pose.e1)), dot(d, load(pose.e2)), dot(d, load(pose.e3))};
    const V D = load(pose.D);
    const CylRay ray(P, D);
    grow = std::max(grow, 0.0);
    double sLo, sHi;
    // The whole tool's bounding cylinder first: what it misses, every piece
    // misses.
    if (!ray.range(tool.rMax + grow, tool.zMin - grow, tool.zMax + grow, sLo, sHi)) return false;
    if (std::fabs(D.x) <= 1e-12 && std::fabs(D.y) <= 1e-12 && D.z < 0) {
        // Tip first along the axis: every point of the ball lies at least
        // rho - grow from the axis and at most grow above its centre.
        double h = lowestAt(tool, std::max(hyp(P.x, P.y) - grow, 0.0));
        if (!std::isfinite(h)) return false;
        lo = std::max(sLo, h - P.z - grow - 1e-12 * tool.size), hi = sHi;
        return lo <= hi;
    }
    bool any = false;
    lo = INFINITY, hi = -INFINITY;
    for (const BoundPiece &bp : tool.bounds) {
        if (bp.within) continue;
        double pLo, pHi;
        if (!ray.range(bp.r + grow, bp.z0 - grow, bp.z1 + grow, pLo, pHi)) continue;
        if (bp.count == 1 && !bp.ball) {
            any = true;
            lo = std::min(lo, pLo), hi = std::max(hi, pHi);
            if (pLo < below) return true;
            continue;
        }
        if (bp.ball) {
            // A sphere zone also lies in its whole ball, which bounds a
            // round tip far closer than its cylinder away from the axis.
            V Q = P - V{0, 0, bp.zc};
            double b = dot(Q, D), q = dot(Q, Q) - (bp.a + grow) * (bp.a + grow), h = b * b - q;
            if (h < 0) continue;
            double w = std::sqrt(h);
            pLo = std::max(pLo, b - w), pHi = std::min(pHi, b + w);
            if (pLo > pHi) continue;
        }
        // The stack of thinner cylinders that holds the piece.
        for (int i = bp.first; i < bp.first + bp.count; ++i) {
            const BoundCyl &bc = tool.cyls[(size_t)i];
            if (!ray.range(bc.r + grow, bc.z0 - grow, bc.z1 + grow, sLo, sHi)) continue;
            sLo = std::max(sLo, pLo), sHi = std::min(sHi, pHi);
            if (sLo > sHi) continue;
            any = true;
            lo = std::min(lo, sLo), hi = std::max(hi, sHi);
            if (sLo < below) return true;
        }
    }
    return any;
}

bool boundRange(const Tool &tool, const Pose &pose, const double p[3], double grow, double &lo, double &hi) {
    return boundScan(tool, pose, p, grow, lo, hi, -INFINITY);
}

bool boundBelow(const Tool &tool, const Pose &pose, const double p[3], double grow, double best) {
    double lo, hi;
    return boundScan(tool, pose, p, grow, lo, hi, best) && lo < best;
}

// A tangent of the convex underside at about rho (at least 0): h(rho0) +
// dh (r - rho0) <= h(r) for every r. On a round corner the point moves in to
// where the slope is 4, as a steeper tangent bounds little.
static bool lowerTangent(const Tool &tool, double rho, double &rho0, double &h, double &dh) {
    if (tool.lower.empty() || !(rho >= 0)) return false;
    const LowerSeg *s = &tool.lower.back();
    for (const LowerSeg &l : tool.lower)
        if (rho <= l.r1) {
            s = &l;
            break;
        }
    rho0 = std::clamp(rho, s->r0, s->r1);
    switch (s->kind) {
    case LowerSeg::kFlat: h = s->z0, dh = 0; return true;
    case LowerSeg::kLine: h = s->z0 + (rho0 - s->r0) * s->slope, dh = s->slope; return true;
    default: break;
    }
    const double kSteep = 4, xMax = s->a * kSteep / std::sqrt(1 + kSteep * kSteep);
    double x = std::max(rho0 - s->c, 0.0);
    if (x > xMax) x = xMax, rho0 = std::max(s->c + x, s->r0);
    x = std::max(rho0 - s->c, 0.0);
    const double q = s->a * s->a - x * x;
    if (!(q > 0)) return false;
    const double sq = std::sqrt(q);
    h = s->zc - sq, dh = x / sq;
    return std::isfinite(h) && std::isfinite(dh);
}

// The point rho0 of the convex underside where sigma (at least 0) is a
// slope of a tangent, and h there: at a joint or at the rim every slope
// between those on either side is one.
static bool tangentOfSlope(const Tool &tool, double sigma, double &rho0, double &h) {
    if (tool.lower.empty() || !(sigma >= 0) || !std::isfinite(sigma)) return false;
    for (const LowerSeg &s : tool.lower) {
        if (sigma <= s.s0) {
            rho0 = s.r0, h = s.z0;
            return true;
        }
        if (sigma > s.s1) continue;
        if (s.kind == LowerSeg::kArc) {
            const double x = s.a * sigma / std::sqrt(1 + sigma * sigma);
            rho0 = std::clamp(s.c + x, s.r0, s.r1);
            h = s.zc - std::sqrt(std::max(s.a * s.a - (rho0 - s.c) * (rho0 - s.c), 0.0));
        } else {
            rho0 = s.r0, h = s.z0;
        }
        return true;
    }
    const LowerSeg &e = tool.lower.back();
    rho0 = e.r1;
    h = e.kind == LowerSeg::kFlat ? e.z0
        : e.kind == LowerSeg::kLine ? e.z0 + (e.r1 - e.r0) * e.slope
                                    : e.zc - std::sqrt(std::max(e.a * e.a - (e.r1 - e.c) * (e.r1 - e.c), 0.0));
    return std::isfinite(h);
}

// min of w.q over |q| <= rad with n.q in [t0, t1] (n a unit vector): along
// n at t, the rest of w over the disc left at that height.
static bool slabMin(V w, V n, double rad, double t0, double t1, double &m) {
    const double ta = std::max(t0, -rad), tb = std::min(t1, rad);
    if (!(ta <= tb)) return false;
    const double ww = dot(w, w), al = dot(w, n), be = std::sqrt(std::max(ww - al * al, 0.0));
    const double t = std::clamp(-rad * al / std::sqrt(ww), ta, tb);
    m = al * t - be * std::sqrt(std::max(rad * rad - t * t, 0.0));
    return std::isfinite(m);
}

bool slabBound(const Tool &tool, const Pose &pose, const double c[3], double rad, const double n[3], double t0,
               double t1, double &lo, double enough) {
    if (tool.lower.empty() || !(std::fabs(pose.D[0]) <= 1e-12 && std::fabs(pose.D[1]) <= 1e-12 && pose.D[2] < 0))
        return false;
    if (!finite3(c) || !finite3(n) || !(rad >= 0) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
    const V o = load(pose.o), e1 = load(pose.e1), e2 = load(pose.e2), e3 = load(pose.e3);
    const V d = load(c) - o, nw = load(n);
    const V cl{dot(d, e1), dot(d, e2), dot(d, e3)}, nl{dot(nw, e1), dot(nw, e2), dot(nw, e3)};
    const double rho = hyp(cl.x, cl.y);
    double rho0, h, dh;
    if (!lowerTangent(tool, rho, rho0, h, dh)) return false;
    // Below the tangent plane of h(|x|) at rho0 towards the centre: every
    // point p of the set reaches at least A + w.p.
    const double ux = rho > 1e-300 ? cl.x / rho : 1, uy = rho > 1e-300 ? cl.y / rho : 0;
    const V w{dh * ux, dh * uy, -1};
    double m;
    if (!slabMin(w, nl, rad, t0, t1, m)) return false;
    lo = h - dh * rho0 + dot(w, cl) + m;
    if (lo - 1e-9 * tool.size >= enough) {
        lo -= 1e-9 * tool.size;
        return true;
    }
    // The tangent whose plane runs along the slab (where the tool would
    // rest on the slab's plane): close on a flat or hollow patch.
    if (std::fabs(nl.z) > 1e-9) {
        const double gx = -nl.x / nl.z, gy = -nl.y / nl.z, g = hyp(gx, gy);
        double r1, h1, m1;
        if (tangentOfSlope(tool, g, r1, h1)) {
            const double vx = g > 1e-300 ? gx / g : 1, vy = g > 1e-300 ? gy / g : 0;
            const V w1{g * vx, g * vy, -1};
            if (slabMin(w1, nl, rad, t0, t1, m1)) lo = std::max(lo, h1 - g * r1 + dot(w1, cl) + m1);
        }
    }
    lo -= 1e-9 * tool.size;
    return std::isfinite(lo);
}

// The largest m.x over the tool (tip at 0, axis z) for a unit m: the
// support of its convex hull, reached on the profile (on an arc where its
// normal runs along m, or at an end).
static double support(const Tool &tool, V m) {
    const double mr = hyp(m.x, m.y), mz = m.z;
    double h = -INFINITY;
    for (const Piece &pc : tool.pieces) {
        if (pc.kind == kDisc) {
            h = std::max(h, pc.r1 * mr + pc.z0 * mz);
        } else if (pc.kind == kCone) {
            h = std::max({h, pc.r0 * mr + pc.z0 * mz, pc.r1 * mr + pc.z1 * mz});
        } else if (mz * pc.a >= pc.z0 - pc.zc && mz * pc.a <= pc.z1 - pc.zc) {
            // The outer arc about (c, zc) has its normal along m.
            h = std::max(h, pc.c * mr + pc.zc * mz + pc.a);
        } else {
            auto rAt = [&](double z) { return pc.c + std::sqrt(std::max(pc.a * pc.a - (z - pc.zc) * (z - pc.zc), 0.0)); };
            h = std::max({h, rAt(pc.z0) * mr + pc.z0 * mz, rAt(pc.z1) * mr + pc.z1 * mz});
        }
    }
    return h;
}

bool planeBound(const Tool &tool, const Pose &pose, const double c[3], double rad, const double n[3], double t0,
                double t1, double &lo) {
    if (tool.pieces.empty() || !finite3(c) || !finite3(n) || !(rad >= 0) || !std::isfinite(t0) || !std::isfinite(t1))
        return false;
    const V o = load(pose.o), e1 = load(pose.e1), e2 = load(pose.e2), e3 = load(pose.e3), D = load(pose.D);
    const V d = load(c) - o, nw = load(n);
    V nl{dot(nw, e1), dot(nw, e2), dot(nw, e3)};
    const double ln = norm(nl);
    if (!(ln > 0.5)) return false;
    nl = (1 / ln) * nl;
    double nd = dot(nl, D), ta = std::max(t0 / ln, -rad), tb = std::min(t1 / ln, rad);
    if (!(ta <= tb)) return false;
    // Facing the motion: the tool moved by s along D touches a point p only
    // when n.(p - s D) <= support(n).
    if (nd < 0) nl = -1 * nl, nd = -nd, std::swap(ta, tb), ta = -ta, tb = -tb;
    if (!(nd > 1e-9)) return false;
    const V cl{dot(d, e1), dot(d, e2), dot(d, e3)};
    lo = (dot(nl, cl) + ta - support(tool, nl)) / nd - 1e-9 * tool.size;
    return std::isfinite(lo);
}

bool axialBound(const Tool &tool, const Pose &pose, const double v0[3], const double v1[3], const double v2[3],
                double &lo, double enough) {
    if (!(std::fabs(pose.D[0]) <= 1e-12 && std::fabs(pose.D[1]) <= 1e-12 && pose.D[2] < 0)) return false;
    const V o = load(pose.o), e1 = load(pose.e1), e2 = load(pose.e2), e3 = load(pose.e3);
    double x[3], y[3], z[3], zMax = -INFINITY;
    const double *v[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i) {
        V d = load(v[i]) - o;
        x[i] = dot(d, e1), y[i] = dot(d, e2), z[i] = dot(d, e3);
        zMax = std::max(zMax, z[i]);
    }
    // Distance from the axis to the triangle's shadow.
    double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    int inside = 0;
    double d2 = INFINITY;
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        double ex = x[j] - x[i], ey = y[j] - y[i];
        double o2 = ex * (-y[i]) - ey * (-x[i]);
        inside += area > 0 ? o2 >= 0 : (area < 0 ? o2 <= 0 : 0);
        double l2 = ex * ex + ey * ey;
        double t = l2 > 0 ? std::clamp(-(x[i] * ex + y[i] * ey) / l2, 0.0, 1.0) : 0.0;
        double px = x[i] + t * ex, py = y[i] + t * ey;
        d2 = std::min(d2, px * px + py * py);
    }
    // Rounding allowance, as the exact tests accept within 1e-12.
    const double pad = 1e-9 * tool.size;
    double rho = inside == 3 ? 0.0 : std::max(std::sqrt(d2) - pad, 0.0);
    const double h = lowestAt(tool, rho);
    if (!std::isfinite(h)) return false;
    lo = h - zMax - pad;
    if (lo >= enough) return true;
    // With a convex underside, its tangent plane below the triangle's centre
    // bounds far closer on a triangle small beside the tool: h(|x|) - z lies
    // above a linear function, whose least value on the triangle is at a
    // vertex.
    const double cx = (x[0] + x[1] + x[2]) / 3, cy = (y[0] + y[1] + y[2]) / 3, cr = hyp(cx, cy);
    const double span = std::max({std::fabs(x[0] - cx), std::fabs(x[1] - cx), std::fabs(x[2] - cx),
                                  std::fabs(y[0] - cy), std::fabs(y[1] - cy), std::fabs(y[2] - cy)});
    double rho0, h0, dh;
    if (span < 0.25 * tool.rMax && lowerTangent(tool, cr, rho0, h0, dh)) {
        const double ux = cr > 1e-300 ? cx / cr : 1, uy = cr > 1e-300 ? cy / cr : 0;
        double t = INFINITY;
        for (int i = 0; i < 3; ++i) t = std::min(t, h0 + dh * (ux * x[i] + uy * y[i] - rho0) - z[i]);
        if (std::isfinite(t)) lo = std::max(lo, t - pad);
        if (lo >= enough) return true;
        // The tangent along the triangle's plane: the contact with the
        // plane, exact when the tool would rest on it within the triangle.
        const double nx = (y[1] - y[0]) * (z[2] - z[0]) - (z[1] - z[0]) * (y[2] - y[0]);
        const double ny = (z[1] - z[0]) * (x[2] - x[0]) - (x[1] - x[0]) * (z[2] - z[0]);
        if (std::fabs(area) > 1e-9 * hyp(hyp(nx, ny), area)) {
            const double gx = -nx / area, gy = -ny / area, g = hyp(gx, gy);
            double r1, h1;
            if (tangentOfSlope(tool, g, r1, h1)) {
                const double vx = g > 1e-300 ? gx / g : 1, vy = g > 1e-300 ? gy / g : 0;
                double t1 = INFINITY;
                for (int i = 0; i < 3; ++i) t1 = std::min(t1, h1 + g * (vx * x[i] + vy * y[i] - r1) - z[i]);
                if (std::isfinite(t1)) lo = std::max(lo, t1 - pad);
            }
        }
    }
    return true;
}

} // namespace kelq_tlprj
