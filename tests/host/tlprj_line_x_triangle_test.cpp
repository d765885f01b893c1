// The crossings of a segment in a triangle's plane with the triangle's
// boundary: exact cases (edges, vertices, overlaps) in two planes, random
// segments against a dense-sampling oracle, and bad input.
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using V3 = std::array<double, 3>;

// A triangle in the plane through `origin` spanned by the unit vectors ex,
// ey; its vertices given in those plane coordinates, each with its own
// (u, v) and normal.
struct Tri {
    // The three points live in this object, and `tri` holds pointers to them, so a test that
    // alters `v` later alters the triangle the routine sees.
    M5SrfPt v[3] = {};
    M5PrjTri tri = {};
    V3 o, ex, ey;
    Tri(const double p2[6], V3 origin, V3 x, V3 y) : o(origin), ex(x), ey(y) {
        // Three different unit normals, the same in either plane. A plain blend of two of them is
        // shorter than 1, which lets checkCrossing tell whether the result was rescaled.
        const double normals[3][3] = {{0, 0, 1}, {0.6, 0, 0.8}, {0, 0.6, 0.8}};
        for (int k = 0; k < 3; ++k) {
            const V3 p = at(p2[2 * k], p2[2 * k + 1]);
            for (int i = 0; i < 3; ++i) v[k].pt[i] = p[i], v[k].normal[i] = normals[k][i];
            // Gives (10, 20), (11, 17) and (12, 14), so no two vertices share a u or a v and a
            // value taken from the wrong vertex shows.
            v[k].u = 10 + k, v[k].v = 20 - 3 * k;
            tri.verts[k] = &v[k];
        }
    }
    // A copy's `tri.verts` would still point into the object copied from, and dangle once that is
    // gone.
    Tri(const Tri &) = delete;
    // The map is affine, so a fraction along a segment is the same in plane coordinates and in
    // space. One list of expected t values therefore serves both planes.
    V3 at(double a, double b) const {
        return {o[0] + a * ex[0] + b * ey[0], o[1] + a * ex[1] + b * ey[1], o[2] + a * ex[2] + b * ey[2]};
    }
};

const V3 kO = {0, 0, 0}, kX = {1, 0, 0}, kY = {0, 1, 0};
// A tilted plane: ex and ey orthonormal, neither along an axis.
const V3 kO2 = {3, -2, 7}, kX2 = {0.6, 0.0, 0.8}, kY2 = {-0.48, 0.6, 0.36};

// The starting values match no expected outcome, so an output left unset shows up. Two slots
// suffice: a line meets the boundary of a convex shape in two points at most, an overlap being
// given by its two ends.
struct Result {
    int status = -9, n = -1;
    M5SrfPt xs[2] = {};
    double t[2] = {-9, -9};
};

// Runs the routine on the segment from (ax, ay) to (bx, by) in plane coordinates. The ends must
// differ, since the direction is divided by the length.
Result cross(const Tri &T, double ax, double ay, double bx, double by) {
    const V3 a = T.at(ax, ay), b = T.at(bx, by);
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double dir[3] = {d[0] / len, d[1] / len, d[2] / len};
    Result r;
    r.status = RkLineXTriangle(&T.tri, a.data(), dir, &len, &r.n, r.xs, r.t, nullptr, nullptr);
    return r;
}

// The point of the crossing checked against the segment and the edges:
// it lies at its fraction of the segment and on an edge, with u, v and the
// normal interpolated along that edge.
void checkCrossing(const Tri &T, double ax, double ay, double bx, double by, const M5SrfPt &x, double t,
                   const char *what) {
    const V3 a = T.at(ax, ay), b = T.at(bx, by);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.pt[i], a[i] + t * (b[i] - a[i]), 1e-9) << what;
    // Search for the edge nearest to the crossing; `best` is a squared distance, and bu, bv are
    // the values expected at the nearest point of that edge.
    double best = 1e9, bu = 0, bv = 0;
    for (int e = 0; e < 3; ++e) {
        const M5SrfPt &p = T.v[e], &q = T.v[(e + 1) % 3];
        double pq[3], px[3], l2 = 0, f = 0;
        for (int i = 0; i < 3; ++i) pq[i] = q.pt[i] - p.pt[i], px[i] = x.pt[i] - p.pt[i], l2 += pq[i] * pq[i];
        for (int i = 0; i < 3; ++i) f += px[i] * pq[i];
        // Clamped so that the distance is to the edge itself and not to its extension beyond the
        // vertices.
        f = std::fmin(1, std::fmax(0, f / l2));
        double d2 = 0;
        for (int i = 0; i < 3; ++i) d2 += (p.pt[i] + f * pq[i] - x.pt[i]) * (p.pt[i] + f * pq[i] - x.pt[i]);
        // At a vertex two edges tie, and it does not matter which wins: both give that vertex's
        // own u and v.
        if (d2 < best) best = d2, bu = p.u + f * (q.u - p.u), bv = p.v + f * (q.v - p.v);
    }
    // Squared, so this allows a distance of 1e-9, as for the point above.
    EXPECT_LT(best, 1e-18) << what << ": off the boundary";
    EXPECT_NEAR(x.u, bu, 1e-9) << what;
    EXPECT_NEAR(x.v, bv, 1e-9) << what;
    // Halfway between (0, 0, 1) and (0.6, 0, 0.8) the plain blend is (0.3, 0, 0.9), of length
    // about 0.95; only a rescaled normal passes.
    EXPECT_NEAR(std::sqrt(x.normal[0] * x.normal[0] + x.normal[1] * x.normal[1] + x.normal[2] * x.normal[2]), 1,
                1e-12)
        << what;
}

} // namespace

TEST(LineXTriangle, EdgesVerticesAndOverlapsInTwoPlanes) {
    // Right triangle with edges on x = 0, y = 0 and x + y = 4. The first case runs along y = 1
    // from x = -1 to 5 and so crosses at x = 0 and x = 3, that is at 1/6 and 4/6 of its length.
    const double tri2[6] = {0, 0, 4, 0, 0, 4};
    struct Case {
        const char *what;
        double ax, ay, bx, by;
        // Expected fractions in ascending order. A vertex counts once though two edges meet there,
        // and an overlap is cut to the segment: from x = 1 to 6 along the bottom edge it gives 0
        // and (4 - 1) / 5 = 0.6.
        std::vector<double> t;
    } cases[] = {
        {"across two edges", -1, 1, 5, 1, {1.0 / 6, 4.0 / 6}},
        {"from inside out", 1, 1, 5, 1, {0.5}},
        {"from outside in", -1, 1, 1, 1, {0.5}},
        {"wholly inside", 0.5, 0.5, 1.5, 1, {}},
        {"wholly outside", -1, -1, -1, 5, {}},
        {"touching a vertex only", -1, 1, 1, -1, {0.5}},
        {"through a vertex and across", -1, -1, 3, 3, {0.25, 0.75}},
        {"along an edge past both ends", -1, 0, 5, 0, {1.0 / 6, 5.0 / 6}},
        {"along an edge from within it", 1, 0, 6, 0, {0, 0.6}},
        {"along the slanted edge", 5, -1, -1, 5, {1.0 / 6, 5.0 / 6}},
        {"starting on an edge, going in", 2, 0, 2, 1, {0}},
        {"ending on an edge from inside", 1, 1, 1, 0, {1}},
        {"ending on an edge from outside", 1, -1, 1, 0, {1}},
        {"inside to a vertex", 1, 1, 4, 0, {1}},
    };
    for (const bool tilted : {false, true}) {
        Tri T(tri2, tilted ? kO2 : kO, tilted ? kX2 : kX, tilted ? kY2 : kY);
        for (const Case &c : cases) {
            const Result r = cross(T, c.ax, c.ay, c.bx, c.by);
            ASSERT_EQ(r.status, 0) << c.what;
            // Fatal, because the loop below indexes `c.t` by `r.n`. No crossing at all is a
            // success with a count of 0.
            ASSERT_EQ(r.n, int(c.t.size())) << c.what << (tilted ? " (tilted)" : "");
            for (int k = 0; k < r.n; ++k) {
                EXPECT_NEAR(r.t[k], c.t[k], 1e-12) << c.what;
                checkCrossing(T, c.ax, c.ay, c.bx, c.by, r.xs[k], r.t[k], c.what);
            }
        }
    }
}

// Random triangles and segments, each crossing compared with the places
// where dense samples of the segment change between inside and outside.
TEST(LineXTriangle, AgreesWithDenseSampling) {
    // A fixed seed repeats the same run with a given standard library; the distribution's exact
    // output may differ between libraries.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> U(-5, 5);
    const int N = 20000;
    int compared = 0, crossings = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const double tri2[6] = {U(rng), U(rng), U(rng), U(rng), U(rng), U(rng)};
        // Twice the signed area. Both windings are kept, and only slivers are skipped.
        const double area = (tri2[2] - tri2[0]) * (tri2[5] - tri2[1]) - (tri2[3] - tri2[1]) * (tri2[4] - tri2[0]);
        if (std::fabs(area) < 1) continue;
        const double ax = U(rng), ay = U(rng), bx = U(rng), by = U(rng);
        // Keep the oracle clear of grazing a vertex.
        bool grazing = false;
        for (int k = 0; k < 3; ++k) {
            const double px = tri2[2 * k] - ax, py = tri2[2 * k + 1] - ay, dx = bx - ax, dy = by - ay;
            // Distance of the vertex from the segment's whole line. Close to a vertex, the line
            // may enter and leave between two samples and the oracle would miss both changes.
            // Coinciding ends give NaN here, which compares false; the length test below drops
            // them.
            grazing |= std::fabs(px * dy - py * dx) / std::hypot(dx, dy) < 1e-2;
        }
        if (grazing || std::hypot(bx - ax, by - ay) < 0.5) continue;
        auto inside = [&](double x, double y) {
            auto side = [&](int i) {
                const double *p = tri2 + 2 * i, *q = tri2 + 2 * ((i + 1) % 3);
                return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]);
            };
            const double s0 = side(0), s1 = side(1), s2 = side(2);
            // Accepts either winding, as all three signs agree inside; points on an edge count as
            // inside.
            return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
        };
        std::vector<double> expect;
        bool prev = inside(ax, ay);
        for (int i = 1; i <= N; ++i) {
            const double t = double(i) / N;
            const bool in = inside(ax + t * (bx - ax), ay + t * (by - ay));
            // The change lies between samples i - 1 and i, so the middle is taken: for i = 5001
            // that is 0.250025, off by half a step at most, within the 1 / N allowed below.
            if (in != prev) expect.push_back((i - 0.5) / N);
            prev = in;
        }
        Tri T(tri2, trial % 2 ? kO2 : kO, trial % 2 ? kX2 : kX, trial % 2 ? kY2 : kY);
        const Result r = cross(T, ax, ay, bx, by);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.n, int(expect.size())) << "trial " << trial;
        for (int k = 0; k < r.n; ++k) {
            EXPECT_NEAR(r.t[k], expect[k], 1.0 / N) << "trial " << trial;
            checkCrossing(T, ax, ay, bx, by, r.xs[k], r.t[k], "random");
        }
        ++compared, crossings += r.n;
    }
    // Skipped trials assert nothing, so these floors keep the test from passing with hardly
    // anything compared.
    EXPECT_GT(compared, 200);
    EXPECT_GT(crossings, 100);
}

TEST(LineXTriangle, RefusesBadInput) {
    const double tri2[6] = {0, 0, 4, 0, 0, 4};
    Tri T(tri2, kO, kX, kY);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // `s`, `d` and `len` form a good segment that crosses two edges; each call below spoils one
    // argument, so a refusal can be put down to that one.
    const double s[3] = {-1, 1, 0}, d[3] = {1, 0, 0}, zero[3] = {0, 0, 0}, sNaN[3] = {nan, 1, 0};
    const double len = 6, len0 = 0, lenNeg = -1, lenNaN = nan;
    int n = 77;
    M5SrfPt xs[2];
    double t[2];
    EXPECT_EQ(RkLineXTriangle(nullptr, s, d, &len, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, nullptr, d, &len, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, nullptr, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, &len, nullptr, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, &len, &n, nullptr, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, sNaN, d, &len, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, zero, &len, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, &len0, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, &lenNeg, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, &lenNaN, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    // Three points on one line: a triangle without area, which spans no plane.
    const double line2[6] = {0, 0, 1, 1, 2, 2};
    Tri flat(line2, kO, kX, kY);
    EXPECT_EQ(RkLineXTriangle(&flat.tri, s, d, &len, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    // Done last, as it spoils T for any call after it.
    T.v[1].pt[0] = nan;
    EXPECT_EQ(RkLineXTriangle(&T.tri, s, d, &len, &n, xs, t, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(n, 77);  // nothing written on refusal
}
