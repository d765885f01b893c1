// Exact tool contacts against an independent oracle.
//
// The oracle knows the tool only as the solid {r <= R(z)} of its profile and
// finds the first contact by brute force: rays along -D from densely sampled
// points of the triangle's edges against that solid (a scan of an
// "outside" measure, bisection at the entry, and a minimisation of the
// measure to catch grazing rays), refined along each edge; and rays along D
// from densely sampled points of the tool's surfaces against the triangle,
// refined by a pattern search. Its answer is the smaller of the two.
#include "../../host/tlprj/tlprj_geom.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
P3 add(P3 a, P3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 mul(double s, P3 a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double len(P3 a) { return std::sqrt(dot(a, a)); }
P3 unit(P3 a) { return mul(1 / len(a), a); }

// ---- the oracle's view of the tool ---------------------------------------

struct Solid {
    std::vector<M5ToolSeg> segs;
    double zmin, zmax, rmax;
    explicit Solid(const M5ToolProfile &p) : segs(p.segs, p.segs + p.nSeg) {
        zmin = segs.front().zLo, zmax = segs.back().zHi, rmax = 0;
        for (double z = zmin; z <= zmax; z += (zmax - zmin) / 2000) rmax = std::max(rmax, radius(z));
    }
    // Profile radius at height z (the largest where two pieces meet), -1
    // outside the profile's heights.
    double radius(double z) const {
        double r = -1;
        for (const M5ToolSeg &s : segs) {
            if (z < s.zLo - 1e-13 || z > s.zHi + 1e-13) continue;
            double v;
            if (s.kind == M5SEG_TIP) v = s.radius;
            else if (s.kind == M5SEG_LINE)
                v = (s.zHi - s.zLo < 1e-13) ? std::max(s.rLo, s.rHi)
                                            : s.rLo + (s.rHi - s.rLo) * (z - s.zLo) / (s.zHi - s.zLo);
            else v = s.arcCtrR + std::sqrt(std::max(0.0, s.arcRad * s.arcRad - (z - s.arcCtrZ) * (z - s.arcCtrZ)));
            r = std::max(r, v);
        }
        return r;
    }
    // Positive outside the solid, at most 0 inside; continuous except where
    // the radius jumps.
    double outside(double r, double z) const {
        if (z < zmin) return (zmin - z) + std::max(r - radius(zmin), 0.0);
        if (z > zmax) return (z - zmax) + std::max(r - radius(zmax), 0.0);
        return r - radius(z);
    }
};

struct Pose {
    P3 tip, axis, dir;
};

struct Oracle {
    const Solid &sol;
    Pose pose;
    P3 u1, u2, u3;
    double size;
    Oracle(const Solid &s, const Pose &p) : sol(s), pose(p) {
        u3 = unit(p.axis);
        P3 d = sub(p.dir, mul(dot(p.dir, u3), u3));
        if (len(d) < 1e-6) d = sub(P3{0.3, 0.7, 0.1}, mul(dot(P3{0.3, 0.7, 0.1}, u3), u3));
        u1 = unit(d);
        u2 = cross(u3, u1);
        size = std::max(sol.rmax, sol.zmax - sol.zmin);
    }
    // True when x lies within d of the solid's boundary.
    bool onBoundary(P3 x, double d) const {
        P3 q = sub(x, pose.tip);
        double r = std::hypot(dot(q, u1), dot(q, u2)), z = dot(q, u3);
        if (sol.outside(r, z) > d) return false;
        bool deep = z > sol.zmin + d && z < sol.zmax - d;
        for (double dz : {-d, 0.0, d}) deep = deep && r < sol.radius(z + dz) - d;
        return !deep;
    }
    double outsideAt(P3 x) const {
        P3 d = sub(x, pose.tip);
        double a = dot(d, u1), b = dot(d, u2), z = dot(d, u3);
        return sol.outside(std::hypot(a, b), z);
    }
    // First s at which the point p - s D enters the solid, +inf if never;
    // gmin: the smallest outside measure met along the way.
    double rayFirst(P3 p, double *gmin = nullptr) const {
        if (gmin) *gmin = INFINITY;
        P3 c = add(pose.tip, mul(0.5 * (sol.zmin + sol.zmax), u3));
        double rad = std::hypot(sol.rmax, 0.5 * (sol.zmax - sol.zmin)) * 1.001 + 1e-9;
        P3 D = pose.dir;
        double sc = dot(sub(p, c), D);
        P3 q = sub(sub(p, c), mul(sc, D));
        double h = rad * rad - dot(q, q);
        if (h < 0) return INFINITY;
        double w = std::sqrt(h), s0 = sc - w, s1 = sc + w;
        const int n = 400;
        double step = (s1 - s0) / n;
        auto f = [&](double s) { return outsideAt(sub(p, mul(s, D))); };
        std::vector<double> v(n + 1);
        for (int i = 0; i <= n; ++i) v[i] = f(s0 + i * step);
        for (int i = 1; i <= n; ++i) {
            if (gmin) *gmin = std::min(*gmin, v[i]);
            // A dip towards the solid between samples: minimise the measure.
            if (i + 1 <= n && v[i] > 0 && v[i] <= v[i - 1] && v[i] <= v[i + 1] && v[i] < 0.05 * size) {
                double a = s0 + (i - 1) * step, b = s0 + (i + 1) * step;
                const double g = 0.5 * (std::sqrt(5.0) - 1);
                double x1 = b - g * (b - a), x2 = a + g * (b - a), f1 = f(x1), f2 = f(x2);
                for (int it = 0; it < 80; ++it) {
                    if (f1 < f2) b = x2, x2 = x1, f2 = f1, x1 = b - g * (b - a), f1 = f(x1);
                    else a = x1, x1 = x2, f1 = f2, x2 = a + g * (b - a), f2 = f(x2);
                }
                double xm = 0.5 * (a + b);
                if (gmin) *gmin = std::min(*gmin, f(xm));
                if (f(xm) <= 1e-13 * size) {
                    // Entry: the first point of the dip that is inside.
                    double lo = s0 + (i - 1) * step, hi = xm;
                    for (int it = 0; it < 100; ++it) {
                        double m = 0.5 * (lo + hi);
                        (f(m) <= 1e-13 * size ? hi : lo) = m;
                    }
                    return hi;
                }
            }
            if (v[i] <= 0) {
                double lo = s0 + (i - 1) * step, hi = s0 + i * step;
                for (int it = 0; it < 100; ++it) {
                    double m = 0.5 * (lo + hi);
                    (f(m) <= 0 ? hi : lo) = m;
                }
                return hi;
            }
        }
        return INFINITY;
    }
    // Brute-force first contact along one edge.
    double edgeMin(P3 a, P3 b) const {
        const int n = 100;
        std::vector<double> v(n + 1);
        std::vector<double> g(n + 1);
        for (int i = 0; i <= n; ++i) v[i] = rayFirst(add(a, mul(double(i) / n, sub(b, a))), &g[i]);
        double best = *std::min_element(v.begin(), v.end());
        // Rays that pass the solid closely: the edge may graze it between
        // samples. Minimise the closest approach along the edge.
        int gi = -1;
        for (int i = 1; i < n; ++i)
            if (!std::isfinite(v[i]) && g[i] <= g[i - 1] && g[i] <= g[i + 1] && g[i] < 1e-3 * size &&
                (gi < 0 || g[i] < g[gi]))
                gi = i;
        if (gi > 0) {
            int i = gi;
            double lo = (i - 1.0) / n, hi = (i + 1.0) / n;
            auto gf = [&](double t) {
                double gm;
                rayFirst(add(a, mul(t, sub(b, a))), &gm);
                return gm;
            };
            const double gr = 0.5 * (std::sqrt(5.0) - 1);
            double x1 = hi - gr * (hi - lo), x2 = lo + gr * (hi - lo), f1 = gf(x1), f2 = gf(x2);
            for (int it = 0; it < 70; ++it) {
                if (f1 < f2) hi = x2, x2 = x1, f2 = f1, x1 = hi - gr * (hi - lo), f1 = gf(x1);
                else lo = x1, x1 = x2, f1 = f2, x2 = lo + gr * (hi - lo), f2 = gf(x2);
            }
            best = std::min(best, rayFirst(add(a, mul(0.5 * (lo + hi), sub(b, a)))));
        }
        std::vector<int> cand;
        for (int i = 0; i <= n; ++i)
            if (std::isfinite(v[i]) && (i == 0 || v[i] <= v[i - 1]) && (i == n || v[i] <= v[i + 1])) cand.push_back(i);
        std::sort(cand.begin(), cand.end(), [&](int x, int y) { return v[x] < v[y]; });
        if (cand.size() > 4) cand.resize(4);
        for (int i : cand) {
            double lo = std::max(0, i - 1) / double(n), hi = std::min(n, i + 1) / double(n);
            auto f = [&](double t) { return rayFirst(add(a, mul(t, sub(b, a)))); };
            const double g = 0.5 * (std::sqrt(5.0) - 1);
            double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = f(x1), f2 = f(x2);
            for (int it = 0; it < 70; ++it) {
                if (f1 < f2) hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = f(x1);
                else lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = f(x2);
            }
            best = std::min({best, f1, f2});
        }
        return best;
    }
    // The tool's surfaces as (u, phi) -> point, from the profile itself.
    struct Sheet {
        int kind;  // 0 disc (r from ra to rb at z), 1 line, 2 arc
        double ra, za, rb, zb, c, zc, a, ta, tb;
    };
    std::vector<Sheet> sheets() const {
        std::vector<Sheet> out;
        double prevR = 0;
        for (size_t i = 0; i < sol.segs.size(); ++i) {
            const M5ToolSeg &s = sol.segs[i];
            double r0, r1, z0 = s.zLo;
            if (s.kind == M5SEG_TIP) {
                r0 = 0, r1 = s.radius;
                out.push_back({0, r0, z0, r1, z0, 0, 0, 0, 0, 0});
            } else if (s.kind == M5SEG_LINE) {
                r0 = s.rLo, r1 = s.rHi;
                out.push_back({1, r0, s.zLo, r1, s.zHi, 0, 0, 0, 0, 0});
            } else {
                double ta = std::asin(std::clamp((s.zLo - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
                double tb = std::asin(std::clamp((s.zHi - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
                r0 = s.arcCtrR + s.arcRad * std::cos(ta), r1 = s.arcCtrR + s.arcRad * std::cos(tb);
                out.push_back({2, 0, 0, 0, 0, s.arcCtrR, s.arcCtrZ, s.arcRad, ta, tb});
            }
            if (std::fabs(r0 - prevR) > 1e-12) out.push_back({0, prevR, z0, r0, z0, 0, 0, 0, 0, 0});
            prevR = r1;
        }
        out.push_back({0, prevR, sol.zmax, 0, sol.zmax, 0, 0, 0, 0, 0});
        return out;
    }
    P3 sheetPoint(const Sheet &s, double u, double phi) const {
        double r, z;
        if (s.kind == 2) {
            double t = s.ta + u * (s.tb - s.ta);
            r = s.c + s.a * std::cos(t), z = s.zc + s.a * std::sin(t);
        } else {
            r = s.ra + u * (s.rb - s.ra), z = s.za + u * (s.zb - s.za);
        }
        return add(pose.tip, add(mul(z, u3), add(mul(r * std::cos(phi), u1), mul(r * std::sin(phi), u2))));
    }
    // Brute-force first contact of the tool's surfaces with the triangle.
    double surfaceMin(const P3 v[3]) const {
        P3 n = cross(sub(v[1], v[0]), sub(v[2], v[0]));
        if (len(n) < 1e-30) return double(INFINITY);
        n = unit(n);
        double nd = dot(n, pose.dir);
        if (std::fabs(nd) < 1e-14) return double(INFINITY);
        auto hit = [&](P3 q) {
            double s = dot(n, sub(v[0], q)) / nd;
            P3 p = add(q, mul(s, pose.dir));
            // Inside: same side of every edge.
            for (int i = 0; i < 3; ++i) {
                P3 e = sub(v[(i + 1) % 3], v[i]);
                if (dot(cross(e, sub(p, v[i])), n) < -1e-13 * len(e) * size) return double(INFINITY);
            }
            return s;
        };
        double best = INFINITY;
        for (const Sheet &sh : sheets()) {
            const int nu = 80, np = 160;
            double bs = INFINITY, bu = 0, bp = 0;
            for (int i = 0; i <= nu; ++i)
                for (int j = 0; j < np; ++j) {
                    double u = double(i) / nu, phi = 2 * M_PI * j / np;
                    double s = hit(sheetPoint(sh, u, phi));
                    if (s < bs) bs = s, bu = u, bp = phi;
                }
            if (!std::isfinite(bs)) continue;
            double du = 1.0 / nu, dp = 2 * M_PI / np;
            while (du > 1e-15 || dp > 1e-15) {
                bool moved = false;
                for (int a = -1; a <= 1; ++a)
                    for (int b = -1; b <= 1; ++b) {
                        if (!a && !b) continue;
                        double u = std::clamp(bu + a * du, 0.0, 1.0), phi = bp + b * dp;
                        double s = hit(sheetPoint(sh, u, phi));
                        if (s < bs) bs = s, bu = u, bp = phi, moved = true;
                    }
                if (!moved) du *= 0.5, dp *= 0.5;
            }
            best = std::min(best, bs);
        }
        return best;
    }
    double triMin(const P3 v[3]) const {
        double e = std::min({edgeMin(v[0], v[1]), edgeMin(v[1], v[2]), edgeMin(v[2], v[0])});
        return std::min(e, surfaceMin(v));
    }
};

// ---- tools, poses and triangles ------------------------------------------

struct ToolDef {
    const char *name;
    double dia, taper, corner;
};
const ToolDef kTools[] = {
    {"ball", 10, 0, 5},
    {"flat", 10, 0, 0},
    {"bullnose", 10, 0, 1.5},
    {"taperball", 2 * 2 * (1 - std::sin(0.17)) / std::cos(0.17), 0.17, 2},
    {"taperflat", 6, 0.17, 0},
    {"taperbull", 8, 0.17, 1.2},
};

struct ProfileHolder {
    M5ToolProfile p{};
    explicit ProfileHolder(const ToolDef &t) {
        EXPECT_EQ(0, MillToolOffset(0, 0, 5, t.dia, t.taper, t.corner, 20, 12, 25, t.dia, 10, nullptr, &p));
    }
    ~ProfileHolder() { RkMemFree(&p.segs); }
};

std::vector<std::pair<std::string, Pose>> poses() {
    P3 tilt = unit({0.35, -0.25, 0.9});
    P3 tip{1.5, -2, 3};
    return {
        {"vertical drop", {tip, {0, 0, 1}, {0, 0, -1}}},
        {"tilted, against the axis", {tip, tilt, mul(-1, tilt)}},
        {"tilted, vertical drop", {tip, tilt, {0, 0, -1}}},
        {"across the axis", {tip, {0, 0, 1}, {1, 0, 0}}},
        {"tilted, across", {tip, tilt, unit(cross(tilt, {0, 1, 0}))}},
        {"along the axis", {tip, tilt, tilt}},
        {"oblique", {tip, {0, 0, 1}, unit({0.6, 0.3, -0.74})}},
    };
}

// A frame around the pose: f along the motion, g and h across it.
struct MotionFrame {
    P3 f, g, h;
    explicit MotionFrame(const Pose &p) {
        f = unit(p.dir);
        P3 ref = std::fabs(dot(f, p.axis)) < 0.95 ? p.axis : P3{1, 0, 0};
        g = unit(sub(ref, mul(dot(ref, f), f)));
        h = cross(f, g);
    }
};

struct TriCase {
    std::string name;
    P3 v[3];
};

// Triangles placed relative to the moving tool: the point on the line of
// motion through the tool's middle, a distance ahead.
std::vector<TriCase> triangles(const Pose &pose, const Solid &sol, std::mt19937 &rng) {
    MotionFrame m(pose);
    double R = sol.rmax, H = sol.zmax - sol.zmin;
    std::uniform_real_distribution<double> u(-1, 1);
    // The tool's extent along and across the motion from its middle.
    P3 mid = add(pose.tip, mul(0.25 * H, unit(pose.axis)));
    double reach = 0;
    for (int i = 0; i < 200; ++i) {
        double z = sol.zmin + (sol.zmax - sol.zmin) * i / 199.0;
        P3 c = add(pose.tip, mul(z, unit(pose.axis)));
        reach = std::max(reach, dot(sub(c, mid), m.f) + sol.radius(z));
    }
    auto at = [&](double ahead, double a, double b) { return add(mid, add(mul(ahead, m.f), add(mul(a, m.g), mul(b, m.h)))); };
    std::vector<TriCase> out;
    for (int k = 0; k < 2; ++k) {
        double tg = 0.5 * u(rng), th = 0.5 * u(rng);
        auto plane = [&](double ahead, double a, double b) { return at(ahead + tg * a + th * b, a, b); };
        double d = reach + 0.7 * R;
        out.push_back({"face " + std::to_string(k), {plane(d, -3 * R, -3 * R), plane(d, 3 * R, -2 * R), plane(d, 0.2 * R, 3 * R)}});
        double off = 0.3 * R * u(rng);
        out.push_back({"edge " + std::to_string(k), {plane(d, off, -3 * R), plane(d, off + 0.2 * R * u(rng), 3 * R), plane(d, off + 4 * R, 0)}});
        double va = 0.6 * R * u(rng), vb = 0.6 * R * u(rng);
        out.push_back({"vertex " + std::to_string(k),
                       {at(d, va, vb), at(d + 2 * R, va + 3 * R, vb + 0.5 * R), at(d + 2.5 * R, va + 2 * R, vb - 2 * R)}});
        out.push_back({"behind " + std::to_string(k), {plane(0.3 * R, -3 * R, -3 * R), plane(0.3 * R, 3 * R, -2 * R), plane(0.3 * R, 0.2 * R, 3 * R)}});
        out.push_back({"small " + std::to_string(k),
                       {at(d + 0.3 * R * u(rng), R * u(rng), R * u(rng)), at(d + 0.3 * R * u(rng), R * u(rng), R * u(rng)),
                        at(d + 0.3 * R * u(rng), R * u(rng), R * u(rng))}});
    }
    // An edge across the motion at the side of the tool, just inside the
    // boundary of the swept region (grazing) and just outside it. (On the
    // boundary itself the distance depends on the position only through a
    // square root, so no sampling can pin it to the digits asked here.)
    double side = 0;
    for (int i = 0; i < 400; ++i) {
        double z = sol.zmin + (sol.zmax - sol.zmin) * i / 399.0;
        P3 c = add(pose.tip, mul(z, unit(pose.axis)));
        // widest extent along g of the circle at height z
        P3 ax = unit(pose.axis);
        P3 gp = sub(m.g, mul(dot(m.g, ax), ax));
        side = std::max(side, dot(sub(c, mid), m.g) + sol.radius(z) * len(gp));
    }
    for (double f : {1 - 1e-4, 1 - 1e-7, 1 + 1e-7}) {
        double a = side * f;
        out.push_back({"grazing " + std::to_string(f), {at(reach + R, a, -3 * R), at(reach + R, a, 3 * R), at(reach + 3 * R, a + 2 * R, 0)}});
    }
    return out;
}

class ToolContact : public ::testing::TestWithParam<ToolDef> {};

TEST_P(ToolContact, AgreesWithOracle) {
    ProfileHolder ph(GetParam());
    kelq_tlprj::Tool tool;
    ASSERT_TRUE(kelq_tlprj::buildTool(ph.p.segs, ph.p.nSeg, tool));
    Solid sol(ph.p);
    const double size = std::max(sol.rmax, sol.zmax - sol.zmin);
    std::mt19937 rng(12345);
    int kinds[3] = {};
    int negative = 0, none = 0;
    for (auto &[pname, pose] : poses()) {
        Oracle orc(sol, pose);
        for (const TriCase &tc : triangles(pose, sol, rng)) {
            SCOPED_TRACE(pname + ": " + tc.name);
            double expect = orc.triMin(tc.v);
            kelq_tlprj::Contact c;
            bool got = kelq_tlprj::contactTri(tool, pose.tip.data(), pose.axis.data(), pose.dir.data(), tc.v[0].data(),
                                              tc.v[1].data(), tc.v[2].data(), 1e20, c);
            if (!std::isfinite(expect)) {
                EXPECT_FALSE(got) << "s " << c.s;
                ++none;
                continue;
            }
            ASSERT_TRUE(got) << "oracle " << expect;
            EXPECT_NEAR(c.s, expect, 1e-9 * size);
            ++kinds[c.kind];
            negative += c.s < 0;
            // The contact point lies on the triangle with the given weights ...
            P3 p{c.pt[0], c.pt[1], c.pt[2]};
            P3 pw = add(mul(c.w[0], tc.v[0]), add(mul(c.w[1], tc.v[1]), mul(c.w[2], tc.v[2])));
            EXPECT_LT(len(sub(p, pw)), 1e-9 * size);
            EXPECT_NEAR(c.w[0] + c.w[1] + c.w[2], 1, 1e-12);
            for (double w : c.w) EXPECT_GE(w, -1e-12);
            // ... and, with the tool moved back, on the tool's surface.
            P3 q = sub(p, mul(c.s, pose.dir));
            EXPECT_TRUE(orc.onBoundary(q, 1e-8 * size));
            // The normal is unit; a face contact's is the face's, facing the
            // tool; any other points into the tool.
            P3 n{c.normal[0], c.normal[1], c.normal[2]};
            EXPECT_NEAR(len(n), 1, 1e-12);
            if (c.kind == kelq_tlprj::kOnFace) {
                P3 fn = unit(cross(sub(tc.v[1], tc.v[0]), sub(tc.v[2], tc.v[0])));
                EXPECT_NEAR(std::fabs(dot(fn, n)), 1, 1e-12);
                EXPECT_LT(dot(n, pose.dir), 0);
            } else {
                EXPECT_LE(orc.outsideAt(add(q, mul(1e-4 * size, n))), 1e-12 * size);
            }
        }
    }
    // The table reaches every kind of contact with this tool.
    EXPECT_GT(kinds[kelq_tlprj::kOnFace], 0);
    EXPECT_GT(kinds[kelq_tlprj::kOnEdge], 0);
    EXPECT_GT(kinds[kelq_tlprj::kOnVertex], 0);
    EXPECT_GT(negative, 0);
    RecordProperty("face", kinds[0]);
    RecordProperty("edge", kinds[1]);
    RecordProperty("vertex", kinds[2]);
    RecordProperty("none", none);
}

// A bull-nose dropped onto a horizontal edge that crosses its flat tip disc
// just inside the rim, with no vertex under the disc and the rest of the
// triangle falling away below the edge: the tip rests on the edge's height.
// The triangle lies wholly at or below that height and the disc is the
// tool's lowest part, so the height is exact; a sample also goes through
// the brute-force oracle.
TEST(ToolContactEdge, BullNoseRestsOnEdgeAcrossTipDisc) {
    const ToolDef def{"bullnose", 0.5, 0, 0.125};
    ProfileHolder ph(def);
    kelq_tlprj::Tool tool;
    ASSERT_TRUE(kelq_tlprj::buildTool(ph.p.segs, ph.p.nSeg, tool));
    Solid sol(ph.p);
    const double size = std::max(sol.rmax, sol.zmax - sol.zmin);
    const double rDisc = 0.5 * def.dia - def.corner;
    const P3 axis{0, 0, 1}, down{0, 0, -1};
    auto drop = [&](P3 tip, const P3 v[3], kelq_tlprj::Contact &c) {
        return kelq_tlprj::contactTri(tool, tip.data(), axis.data(), down.data(), v[0].data(), v[1].data(),
                                      v[2].data(), 1e20, c);
    };
    {
        SCOPED_TRACE("single triangle");
        const P3 v[3] = {{4, 7, 0.585786402}, {4.03906488, 7.39336395, 0.585786402}, {3.92610192, 7.41602516, 0.574344516}};
        const P3 tip{4.15, 7.25, 2};
        kelq_tlprj::Contact c;
        ASSERT_TRUE(drop(tip, v, c));
        EXPECT_NEAR(tip[2] - c.s, 0.585786402, 1e-9 * size);
        EXPECT_EQ(kelq_tlprj::kOnEdge, c.kind);
    }
    // Edges at 0.98 to 0.9998 of the disc radius from the axis, every
    // direction, with ends and slopes varied.
    const int nDist = 40, nDir = 180;
    int wrong = 0, sampled = 0;
    for (int i = 0; i < nDist; ++i) {
        double f = 1 - 0.02 * std::pow(1e-2, double(i) / (nDist - 1));
        for (int j = 0; j < nDir; ++j) {
            double th = 2 * M_PI * (j + 0.37 * i) / nDir;
            P3 u{std::cos(th), std::sin(th), 0}, n{-u[1], u[0], 0};
            P3 tip{1.3 * std::cos(0.7 * j), -0.8 + 0.01 * i, 1.5};
            double h = 0.2 + 0.003 * j;
            P3 mid = add(P3{tip[0], tip[1], h}, mul(f * rDisc, n));
            double a = 0.04 + 0.25 * ((j * 7 + i) % 11) / 10.0, b = 0.03 + 0.2 * ((j * 3 + i) % 13) / 12.0;
            double out = 0.05 + 0.1 * ((j + 2 * i) % 5) / 4.0, fall = out * (0.02 + 0.3 * ((j + i) % 7) / 6.0);
            const P3 v[3] = {add(mid, mul(-a, u)), add(mid, mul(b, u)),
                             add(mid, add(mul(0.3 * (b - a), u), add(mul(out, n), P3{0, 0, -fall})))};
            kelq_tlprj::Contact c;
            bool got = drop(tip, v, c);
            double expect = tip[2] - h;
            if (!got || std::fabs(c.s - expect) > 1e-9 * size) ++wrong;
            if ((i * nDir + j) % 900 == 0) {
                SCOPED_TRACE("oracle sample " + std::to_string(i) + " " + std::to_string(j));
                Oracle orc(sol, Pose{tip, axis, down});
                EXPECT_NEAR(orc.triMin(v), expect, 1e-9 * size);
                ++sampled;
            }
        }
    }
    EXPECT_EQ(0, wrong) << "of " << nDist * nDir;
    EXPECT_EQ(8, sampled);

    // The same edges further out, across the corner: all of the triangle
    // lies at or beyond the edge's distance d from the axis and not above
    // it, and the tool's underside rises with the radius, so the tip rests
    // the corner's height at d below the edge.
    const double a = def.corner;
    wrong = 0;
    for (int i = 0; i < 20; ++i) {
        double d = rDisc + a * (1e-4 + (1 - 2e-4) * i / 19.0);
        for (int j = 0; j < nDir; ++j) {
            double th = 2 * M_PI * (j + 0.61 * i) / nDir;
            P3 u{std::cos(th), std::sin(th), 0}, n{-u[1], u[0], 0};
            P3 tip{-0.4 + 0.02 * i, 0.9 * std::sin(1.3 * j), 1.5};
            double h = 0.1 + 0.002 * j;
            P3 mid = add(P3{tip[0], tip[1], h}, mul(d, n));
            double lo = 0.3 + 0.05 * (j % 3), hi = 0.3 + 0.05 * ((j + i) % 4), out = 0.05 + 0.02 * (j % 5);
            const P3 v[3] = {add(mid, mul(-lo, u)), add(mid, mul(hi, u)),
                             add(mid, add(mul(out, n), P3{0, 0, -out * (0.05 + 0.1 * (i % 3))}))};
            kelq_tlprj::Contact c;
            double x = d - rDisc, expect = tip[2] - (h - (a - std::sqrt(a * a - x * x)));
            if (!drop(tip, v, c) || std::fabs(c.s - expect) > 1e-9 * size) ++wrong;
        }
    }
    EXPECT_EQ(0, wrong) << "across the corner, of " << 20 * nDir;
}

// The pruning bounds never pass over a contact: for random triangles about
// every tool in every pose, the bound range of the triangle's ball and of
// the contact point (each grown by the search's rounding allowance) holds
// the exact distance, and so does the bound from
// the triangle's nearest point to the axis when the tool moves tip first.
TEST(ToolContactBounds, NeverPassOverTheExactContact) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1, 1);
    int checked = 0, axial = 0;
    for (const ToolDef &def : kTools) {
        SCOPED_TRACE(def.name);
        ProfileHolder ph(def);
        kelq_tlprj::Tool tool;
        ASSERT_TRUE(kelq_tlprj::buildTool(ph.p.segs, ph.p.nSeg, tool));
        auto ps = poses();
        ps.push_back({"vertical drop off the tip", {{0.2, 0.1, 1}, {0, 0, 1}, {0, 0, -1}}});
        for (auto &[pname, pose] : ps) {
            SCOPED_TRACE(pname);
            kelq_tlprj::Pose kp;
            ASSERT_TRUE(kelq_tlprj::makePose(pose.tip.data(), pose.axis.data(), pose.dir.data(), kp));
            for (int k = 0; k < 300; ++k) {
                // Triangles of many sizes around and ahead of the tool.
                double size = std::pow(10.0, -2 + 3 * (u(rng) + 1) / 2);
                P3 c = add(pose.tip, add(mul(4 * u(rng), pose.axis), P3{8 * u(rng), 8 * u(rng), 8 * u(rng)}));
                c = add(c, mul(6 + 6 * u(rng), unit(pose.dir)));
                P3 v[3];
                for (P3 &q : v) q = add(c, P3{size * u(rng), size * u(rng), size * u(rng)});
                kelq_tlprj::Contact ct;
                if (!kelq_tlprj::contactTri(tool, kp, v[0].data(), v[1].data(), v[2].data(), 1e20, ct, nullptr, nullptr))
                    continue;
                ++checked;
                const double eps = 1e-9 * tool.size;
                double rad = 0;
                for (const P3 &q : v) rad = std::max(rad, len(sub(q, c)));
                double lo, hi;
                ASSERT_TRUE(kelq_tlprj::boundRange(tool, kp, c.data(), rad + eps, lo, hi)) << k;
                EXPECT_LE(lo, ct.s + eps) << k;
                EXPECT_GE(hi, ct.s - eps) << k;
                ASSERT_TRUE(kelq_tlprj::boundRange(tool, kp, ct.pt, eps, lo, hi)) << k;
                EXPECT_LE(lo, ct.s + eps) << k;
                EXPECT_GE(hi, ct.s - eps) << k;
                if (kelq_tlprj::axialBound(tool, kp, v[0].data(), v[1].data(), v[2].data(), lo)) {
                    ++axial;
                    EXPECT_LE(lo, ct.s + eps) << k;
                }
            }
        }
    }
    EXPECT_GT(checked, 2000);
    EXPECT_GT(axial, 300);
}

// Patches of small triangles on curved, sloped sheets under and around a
// tool: the bound of a patch's ball cut to its slab from the tangent of the
// tool's underside (moving tip first), the bound from the slab's plane
// touching the tool's hull (any motion), and each triangle's bounds from
// the underside's tangents and from its plane never pass over the exact
// contact. On such patches the slab bound is the tighter one about as
// often as not.
TEST(ToolContactBounds, SlabsAndTangentsNeverPassOverTheExactContact) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    // The tools, and one whose hull is not the tool: a ball of radius 2 on a
    // neck under a shank of radius 4.
    std::vector<std::pair<std::string, kelq_tlprj::Tool>> tools;
    for (const ToolDef &def : kTools) {
        ProfileHolder ph(def);
        tools.push_back({def.name, {}});
        ASSERT_TRUE(kelq_tlprj::buildTool(ph.p.segs, ph.p.nSeg, tools.back().second));
        ASSERT_FALSE(tools.back().second.lower.empty()) << def.name;
    }
    M5ToolSeg segs[3] = {};
    segs[0].kind = M5SEG_ARC, segs[0].zLo = 0, segs[0].zHi = 2, segs[0].arcCtrZ = 2, segs[0].arcRad = 2;
    segs[1].kind = M5SEG_LINE, segs[1].zLo = 2, segs[1].zHi = 5, segs[1].rLo = segs[1].rHi = 2;
    segs[2].kind = M5SEG_LINE, segs[2].zLo = 5, segs[2].zHi = 10, segs[2].rLo = segs[2].rHi = 4;
    tools.push_back({"shoulder", {}});
    ASSERT_TRUE(kelq_tlprj::buildTool(segs, 3, tools.back().second));
    int patches = 0, tighter = 0, planes = 0;
    for (const auto &[tname, tool] : tools) {
        SCOPED_TRACE(tname);
        const P3 tilt = unit({0.35, -0.25, 0.9});
        const std::pair<const char *, Pose> ps[] = {{"vertical", {{1.5, -2, 3}, {0, 0, 1}, {0, 0, -1}}},
                                                    {"tilted", {{1.5, -2, 3}, tilt, mul(-1, tilt)}},
                                                    {"tilted, vertical drop", {{1.5, -2, 3}, tilt, {0, 0, -1}}},
                                                    {"oblique", {{1.5, -2, 3}, {0, 0, 1}, unit({0.6, 0.3, -0.74})}}};
        for (const auto &pp : ps) {
            const char *pname = pp.first;
            const Pose &pose = pp.second;  // a named reference: lambdas below capture it
            SCOPED_TRACE(pname);
            const bool tipFirst = pname[0] == 'v' || std::string(pname) == "tilted";
            kelq_tlprj::Pose kp;
            ASSERT_TRUE(kelq_tlprj::makePose(pose.tip.data(), pose.axis.data(), pose.dir.data(), kp));
            const P3 e1{kp.e1[0], kp.e1[1], kp.e1[2]}, e2{kp.e2[0], kp.e2[1], kp.e2[2]}, e3{kp.e3[0], kp.e3[1], kp.e3[2]};
            for (int k = 0; k < 150; ++k) {
                // A sheet z = z0 + g.x + x.H.x / 2 in the tool's frame, sampled
                // on a 5 x 5 grid about a point within 1.2 rMax of the axis.
                const double R = tool.rMax, L = R * std::pow(10.0, -2 + 2 * (u(rng) + 1) / 2);
                const double cx = 1.2 * R * u(rng), cy = 1.2 * R * u(rng), gx = 1.5 * u(rng), gy = 1.5 * u(rng);
                const double hxx = 2 * u(rng) / R, hxy = u(rng) / R, hyy = 2 * u(rng) / R, z0 = -5 - 2 * u(rng);
                auto at = [&](double x, double y) {
                    double z = z0 + gx * x + gy * y + 0.5 * (hxx * x * x + 2 * hxy * x * y + hyy * y * y);
                    return add(pose.tip, add(mul(x, e1), add(mul(y, e2), mul(z, e3))));
                };
                constexpr int m = 5;
                P3 g[m][m];
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < m; ++j) g[i][j] = at(cx + L * (i / (m - 1.0) - 0.5), cy + L * (j / (m - 1.0) - 0.5));
                std::vector<std::array<P3, 3>> tris;
                for (int i = 0; i + 1 < m; ++i)
                    for (int j = 0; j + 1 < m; ++j) {
                        tris.push_back({g[i][j], g[i + 1][j], g[i + 1][j + 1]});
                        tris.push_back({g[i][j], g[i + 1][j + 1], g[i][j + 1]});
                    }
                const double eps = 1e-9 * tool.size;
                double exact = INFINITY;
                for (const auto &t : tris) {
                    kelq_tlprj::Contact ct;
                    if (!kelq_tlprj::contactTri(tool, kp, t[0].data(), t[1].data(), t[2].data(), 1e20, ct, nullptr, nullptr))
                        continue;
                    exact = std::min(exact, ct.s);
                    double lo;
                    if (kelq_tlprj::axialBound(tool, kp, t[0].data(), t[1].data(), t[2].data(), lo)) {
                        EXPECT_LE(lo, ct.s + eps) << k;
                    }
                    const P3 nt = unit(cross(sub(t[1], t[0]), sub(t[2], t[0])));
                    if (kelq_tlprj::planeBound(tool, kp, t[0].data(), 0, nt.data(), 0, 0, lo)) {
                        EXPECT_LE(lo, ct.s + eps) << k;
                    }
                }
                if (!std::isfinite(exact)) continue;
                // The patch's ball and slab, as the map builder makes them.
                P3 lo3{1e300, 1e300, 1e300}, hi3{-1e300, -1e300, -1e300}, n{0, 0, 0};
                for (const auto &t : tris) {
                    for (const P3 &q : t)
                        for (int c = 0; c < 3; ++c) lo3[c] = std::min(lo3[c], q[c]), hi3[c] = std::max(hi3[c], q[c]);
                    n = add(n, cross(sub(t[1], t[0]), sub(t[2], t[0])));
                }
                const P3 c = mul(0.5, add(lo3, hi3));
                n = unit(n);
                double rad = 0, t0 = 1e300, t1 = -1e300;
                for (const auto &t : tris)
                    for (const P3 &q : t) {
                        rad = std::max(rad, len(sub(q, c)));
                        t0 = std::min(t0, dot(n, sub(q, c))), t1 = std::max(t1, dot(n, sub(q, c)));
                    }
                double slo, blo, bhi;
                if (kelq_tlprj::planeBound(tool, kp, c.data(), rad, n.data(), t0, t1, slo)) {
                    ++planes;
                    EXPECT_LE(slo, exact + eps) << k;
                }
                const bool got = kelq_tlprj::slabBound(tool, kp, c.data(), rad, n.data(), t0, t1, slo);
                EXPECT_EQ(got, tipFirst && !tool.lower.empty()) << k;
                if (!got) continue;
                ++patches;
                EXPECT_LE(slo, exact + eps) << k;
                if (kelq_tlprj::boundRange(tool, kp, c.data(), rad, blo, bhi) && slo > blo) ++tighter;
            }
        }
    }
    EXPECT_GT(patches, 800);
    EXPECT_GT(tighter, patches / 3);
    EXPECT_GT(planes, 2000);
}

// A tool whose underside is not convex (a shank wider than the ball below
// it) has no tangent bounds; its other bounds still hold.
TEST(ToolContactBounds, NoTangentsUnderAShoulder) {
    // A ball of radius 2 on a neck, then a shank of radius 4 from height 5.
    M5ToolSeg segs[3] = {};
    segs[0].kind = M5SEG_ARC, segs[0].zLo = 0, segs[0].zHi = 2, segs[0].arcCtrZ = 2, segs[0].arcRad = 2;
    segs[1].kind = M5SEG_LINE, segs[1].zLo = 2, segs[1].zHi = 5, segs[1].rLo = segs[1].rHi = 2;
    segs[2].kind = M5SEG_LINE, segs[2].zLo = 5, segs[2].zHi = 10, segs[2].rLo = segs[2].rHi = 4;
    kelq_tlprj::Tool tool;
    ASSERT_TRUE(kelq_tlprj::buildTool(segs, 3, tool));
    EXPECT_DOUBLE_EQ(tool.rMax, 4);
    EXPECT_TRUE(tool.lower.empty());
    kelq_tlprj::Pose kp;
    const double tip[3] = {0, 0, 3}, axis[3] = {0, 0, 1}, down[3] = {0, 0, -1}, c[3] = {3, 0, 0}, n[3] = {0, 0, 1};
    ASSERT_TRUE(kelq_tlprj::makePose(tip, axis, down, kp));
    double lo;
    EXPECT_FALSE(kelq_tlprj::slabBound(tool, kp, c, 0.5, n, -0.1, 0.1, lo));
    // A triangle under the shoulder: the bound stays below the contact.
    const double v0[3] = {3, -0.5, 0}, v1[3] = {3.5, 0.5, 0}, v2[3] = {2.8, 0.5, 0.1};
    kelq_tlprj::Contact ct;
    ASSERT_TRUE(kelq_tlprj::contactTri(tool, kp, v0, v1, v2, 1e20, ct, nullptr, nullptr));
    ASSERT_TRUE(kelq_tlprj::axialBound(tool, kp, v0, v1, v2, lo));
    EXPECT_LE(lo, ct.s + 1e-9 * tool.size);
}

// Round-cornered tools dropped tip first onto sloped edges and small
// triangles under the corner: the contact agrees with the oracle.
TEST(ToolContactEdge, TipFirstOntoSlopedEdgesUnderTheCorner) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const ToolDef &def : {kTools[2], kTools[5]}) {
        SCOPED_TRACE(def.name);
        ProfileHolder ph(def);
        kelq_tlprj::Tool tool;
        ASSERT_TRUE(kelq_tlprj::buildTool(ph.p.segs, ph.p.nSeg, tool));
        Solid sol(ph.p);
        const double size = std::max(sol.rmax, sol.zmax - sol.zmin);
        const double rTip = 0.5 * def.dia - def.corner;
        for (const P3 &dir : {P3{0, 0, -1}, P3{0, 0, 1}}) {
            const Pose pose{{0.3, -0.2, dir[2] < 0 ? 2.0 : -30.0}, {0, 0, 1}, dir};
            Oracle orc(sol, pose);
            for (int k = 0; k < 24; ++k) {
                SCOPED_TRACE(k);
                // A point under the corner, and an edge through it with a
                // slope, the third vertex below and away.
                double th = M_PI * u(rng), r = rTip + def.corner * (0.5 + 0.5 * u(rng));
                P3 mid{pose.tip[0] + r * std::cos(th), pose.tip[1] + r * std::sin(th), 0.3 * u(rng)};
                double ph = M_PI * u(rng), l = 0.2 + 0.8 * (u(rng) + 1), slope = 0.8 * u(rng);
                P3 e{std::cos(ph), std::sin(ph), slope};
                double fall = dir[2] < 0 ? -1 : 1;
                P3 v[3] = {add(mid, mul(-0.5 * l, e)), add(mid, mul(0.5 * l, e)),
                           add(mid, P3{0.3 * u(rng), 0.3 * u(rng), fall * (0.2 + 0.3 * (u(rng) + 1))})};
                if (k % 3 == 2)
                    for (P3 &q : v) q = add(mid, mul(0.1, sub(q, mid)));
                double expect = orc.triMin(v);
                kelq_tlprj::Contact c;
                bool got = kelq_tlprj::contactTri(tool, pose.tip.data(), pose.axis.data(), pose.dir.data(), v[0].data(),
                                                  v[1].data(), v[2].data(), 1e20, c);
                if (!std::isfinite(expect)) {
                    EXPECT_FALSE(got);
                    continue;
                }
                ASSERT_TRUE(got) << "oracle " << expect;
                EXPECT_NEAR(c.s, expect, 1e-9 * size);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolContact, ::testing::ValuesIn(kTools),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// A tilted tool dropped beside a vertical wall that its corner only grazes:
// every position along the wall gets the same answer. Clear of the wall by
// a nanometre, no position touches it; cutting into it by a micrometre,
// every position rests on the wall's top edge at one height, no later than
// the corner's outermost point reaching that edge. Near such a tangency the
// corner's edge equations have double roots; solved as they stood, some
// positions rested on the slanted edges far below the top, some fell past
// it. The thin-corner row is a fuzzed tapered tool whose corner round
// (2.4e-9) is far thinner than rounding resolves against its radius.
TEST(ToolContactEdge, GrazedWallGivesOneAnswerAlongIt) {
    struct Row {
        const char *name;
        std::vector<M5ToolSeg> segs;
        double c, a;  // corner centre radius and tube radius
    };
    auto bull = [](double c, double a) {
        return std::vector<M5ToolSeg>{{0, 0, M5SEG_TIP, c, c, 0, 0, 0, 0},
                                      {a, 0, M5SEG_ARC, c + a, c + a, c, c, a, a},
                                      {40, a, M5SEG_LINE, c + a, c + a, c + a, 0, 0, 0}};
    };
    const double thinA = 2.4335267542878596e-09, thinC = 2.612206384680178;
    const Row rows[] = {
        {"bull-nose corner 0.5", bull(2.6, 0.5), 2.6, 0.5},
        {"bull-nose corner 0.001", bull(2.6, 1e-3), 2.6, 1e-3},
        {"tapered, thin corner",
         {{0, 0, M5SEG_TIP, thinC, thinC, 0, 0, 0, 0},
          {2.3144850611941736e-09, 0, M5SEG_ARC, 2.6122063871107915, 2.6122063871107915, thinC, thinC, thinA, thinA},
          {15, 2.3144850611941736e-09, M5SEG_LINE, 3.3468462069414713, 3.3468462069414713, 2.6122063871107915, 0, 0, 0},
          {40, 15, M5SEG_LINE, 3.3468462069414713, 3.3468462069414713, 3.3468462069414713, 0, 0, 0}},
         thinC, thinA},
    };
    const P3 axis{0, -std::sin(0.5), std::cos(0.5)}, down{0, 0, -1};
    const double wall = 20.506666666666668, top = 20.506666666666668, x0 = 20.506666666666668, x1 = 40.01;
    const P3 tris[2][3] = {{{x0, wall, 17.17}, {x0, wall, top}, {x1, wall, top}},
                           {{x1, wall, top}, {x0, wall, top}, {x0 - 0.08, wall, -20.4}}};
    for (const Row &row : rows) {
        kelq_tlprj::Tool tool;
        ASSERT_TRUE(kelq_tlprj::buildTool(row.segs.data(), (int)row.segs.size(), tool)) << row.name;
        // The corner's outermost point towards the wall (+y), seen from the
        // tip: the tube's centre circle at (c, a), out by a along +y.
        const P3 ny{0, 1, 0};
        const P3 radial = unit(sub(ny, mul(dot(ny, axis), axis)));
        const P3 rim = add(add(mul(row.a, axis), mul(row.c, radial)), mul(row.a, ny));
        for (double clear : {1e-9, -1e-6}) {
            SCOPED_TRACE(std::string(row.name) + (clear > 0 ? ", clear" : ", cutting"));
            const double y = wall - rim[1] - clear;
            int none = 0, onTop = 0, n = 0;
            double sMin = INFINITY, sMax = -INFINITY, sRim = 0;
            for (double x = x0 + 4; x < x1 - 4; x += 0.0013, ++n) {
                const P3 tip{x, y, 30};
                sRim = tip[2] + rim[2] - top;
                double best = INFINITY, pz = 0;
                for (const auto &t : tris) {
                    kelq_tlprj::Contact c;
                    if (kelq_tlprj::contactTri(tool, tip.data(), axis.data(), down.data(), t[0].data(), t[1].data(),
                                               t[2].data(), 1e20, c) &&
                        c.s < best)
                        best = c.s, pz = c.pt[2];
                }
                if (!std::isfinite(best)) {
                    ++none;
                    continue;
                }
                onTop += std::fabs(pz - top) <= 1e-9;
                sMin = std::min(sMin, best), sMax = std::max(sMax, best);
            }
            if (clear > 0) {
                EXPECT_EQ(n, none);
            } else {
                EXPECT_EQ(0, none);
                EXPECT_EQ(n, onTop);
                EXPECT_LE(sMax - sMin, 1e-9);
                EXPECT_LE(sMax, sRim + 1e-9);
                EXPECT_GE(sMin, sRim - 0.01);
            }
        }
    }
}
