// Drive-curve pieces on one surface: the point classification against a
// triangle, the clean-up of a piece, the walk over one triangle and the
// pieces of whole generated and real surfaces.
#include "dcrv/DcrvTestCurves.h"
#include "support/fixtures.h"

#include "dcrv/M5Dcrv.h"
#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using m5test::Curve;
using m5test::P3;
using m5test::Pieces;
using m5test::triangleUnder;

namespace {

// The point of the curve at station s.
P3 curveAt(const Dcrv &c, double s) {
    int k = 0;
    while (k + 2 < c.n && c.pts[k + 1].s < s) ++k;
    const DcrvPt &a = c.pts[k], &b = c.pts[k + 1];
    const double t = b.s > a.s ? (s - a.s) / (b.s - a.s) : 0;
    return {a.pt[0] + t * (b.pt[0] - a.pt[0]), a.pt[1] + t * (b.pt[1] - a.pt[1]), a.pt[2] + t * (b.pt[2] - a.pt[2])};
}

struct Set {
    kelq::Mesh mesh;
    m5test::SurfaceSet set;
    explicit Set(kelq::Mesh m) : mesh(std::move(m)), set({&mesh}) {}
};

kelq::Mesh sample(kelq::Sample s, int n = 0) { return kelq::makeSample(s, n); }

int laySurface(const M5SrfRec &srf, int index, Curve &cv, const double *D, double tol, Pieces &out) {
    return RkDrCrvXSrf(nullptr, index, &srf, &cv.c, D, tol, &out.cap, &out.count, &out.p);
}

} // namespace

// ---- point classification ------------------------------------------------

TEST(TriBaryClass, CodesOfEveryRegion) {
    // V0 (0,0), V1 (10,0), V2 (0,10) at z = 0; tol 0.5.
    const double V[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    // A vertical triangle in the plane x = 0 with the same shape in (y, z).
    const double W[9] = {0, 0, 0, 0, 10, 0, 0, 0, 10};
    const double tol = 0.5;
    struct Case {
        const char *what;
        const double *tri;
        P3 p;
        int code;
    } cases[] = {
        {"inside", V, {2, 3, 0}, 0},
        {"on edge V0-V1", V, {4, 0, 0}, 1},
        {"on edge V1-V2", V, {5, 5, 0}, 2},
        {"on edge V2-V0", V, {0, 4, 0}, 3},
        {"at vertex V1 (on edge V0-V1)", V, {10, 0, 0}, 1},
        {"edge V0-V1 region within tol", V, {4, -0.3, 0}, 1},
        {"edge V0-V1 region beyond tol", V, {4, -0.7, 0}, -1},
        {"edge V1-V2 region within tol", V, {5.2, 5.2, 0}, 2},
        {"edge V1-V2 region beyond tol", V, {6, 6, 0}, -2},
        {"edge V2-V0 region within tol", V, {-0.3, 4, 0}, 3},
        {"edge V2-V0 region beyond tol", V, {-0.7, 4, 0}, -3},
        {"vertex V0 region within tol", V, {-0.2, -0.2, 0}, 4},
        {"vertex V0 region beyond tol", V, {-0.5, -0.5, 0}, -4},
        {"vertex V1 region within tol", V, {10.3, -0.1, 0}, 5},
        {"vertex V1 region beyond tol", V, {12, -1, 0}, -5},
        {"vertex V2 region within tol", V, {-0.1, 10.3, 0}, 6},
        {"vertex V2 region beyond tol", V, {-1, 12, 0}, -6},
        {"edge region, beyond the edge's end but near its vertex", V, {10.2, 0.0 - 0.1, 0}, 5},
        {"vertical: inside", W, {0, 2, 3}, 0},
        {"vertical: on edge V0-V1", W, {0, 4, 0}, 1},
        {"vertical: edge V1-V2 region beyond tol", W, {0, 6, 6}, -2},
        {"vertical: vertex V2 region within tol", W, {0, -0.1, 10.3}, 6},
    };
    for (const Case &c : cases) {
        double a = -9, b = -9;
        int code = 99;
        ASSERT_EQ(M5TriBaryClass(tol, c.tri, c.p.data(), &a, &b, &code), 0) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        if (code == 0) {
            // The coordinates rebuild the point.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.tri[k] + a * (c.tri[3 + k] - c.tri[k]) + b * (c.tri[6 + k] - c.tri[k]), c.p[k], 1e-12)
                    << c.what;
        }
    }
    const double flat[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};  // three points on a line
    const double p[3] = {1, 0, 0};
    double a = 7, b = 7;
    int code = 7;
    EXPECT_EQ(M5TriBaryClass(tol, flat, p, &a, &b, &code), 1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(a, 7);
}

// ---- clean-up of a piece ---------------------------------------------------

TEST(CrvPieceClean, MergesNeighboursAndClosedEnds) {
    auto pt = [](double x, double h) {
        M5MapPt p{};
        p.loc.pt[0] = x;
        p.height = h;
        return p;
    };
    const double mtol = 0.1;
    P3 z{0, 0, 0};
    Curve plain({z, {1, 0, 0}}), own({z, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}});
    const double D[3] = {0, 0, -1};
    struct Case {
        const char *what;
        std::vector<M5MapPt> in;
        Curve *crv;
        const double *D;
        std::vector<double> outH;  // heights of the points left
    } cases[] = {
        {"far apart points stay", {pt(0, 0.1), pt(1, 0.2), pt(2, 0.3)}, &plain, nullptr, {0.1, 0.2, 0.3}},
        {"nearer neighbour replaces", {pt(0, 0.3), pt(0.05, 0.1), pt(1, 0.2)}, &plain, nullptr, {0.1, 0.2}},
        {"farther neighbour is merged away", {pt(0, 0.1), pt(0.05, 0.3), pt(1, 0.2)}, &plain, nullptr, {0.1, 0.2}},
        {"equal neighbour replaces", {pt(0, 0.2), pt(0.05, -0.2), pt(1, 0)}, &plain, nullptr, {-0.2, 0}},
        {"closed: the last is nearer", {pt(0, 0.3), pt(1, 0), pt(2, 0), pt(0.05 + 0.1, 0), pt(0.02, 0.1)},
         &plain, nullptr, {0, 0, 0, 0.1}},
        {"closed: the first is nearer", {pt(0, 0.1), pt(1, 0), pt(2, 0), pt(0.05 + 0.1, 0), pt(0.02, 0.3)},
         &plain, nullptr, {0.1, 0, 0, 0}},
        {"closed two-point piece keeps both", {pt(0, 0.1), pt(0.5, 0)}, &plain, nullptr, {0.1, 0}},
        {"own axes, heights within 2 mtol", {pt(0, 0.1), pt(1, 0.25)}, &own, nullptr, {0.1, 0.25}},
        {"own axes, heights beyond 2 mtol", {pt(0, 0.1), pt(1, 0.31)}, &own, nullptr, {}},
        {"own axes with a direction keep heights", {pt(0, 0.1), pt(1, 0.31)}, &own, D, {0.1, 0.31}},
    };
    for (Case &c : cases) {
        int n = int(c.in.size());
        EXPECT_EQ(M5CrvPieceClean(mtol, &c.crv->c, c.D, &n, c.in.data()), 0) << c.what;
        ASSERT_EQ(n, int(c.outH.size())) << c.what;
        for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(c.in[k].height, c.outH[k]) << c.what << " point " << k;
    }
    // The closed cases differ in which end went: the nearer one is the first.
    std::vector<M5MapPt> a = {pt(0, 0.3), pt(1, 0), pt(2, 0), pt(0.02, 0.1)};
    int n = 4;
    M5CrvPieceClean(mtol, &plain.c, nullptr, &n, a.data());
    ASSERT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(a[0].loc.pt[0], 1);  // the first (0.3 away) was removed
    EXPECT_DOUBLE_EQ(a[2].loc.pt[0], 0.02);
    std::vector<M5MapPt> b = {pt(0, 0.1), pt(1, 0), pt(2, 0), pt(0.02, 0.3)};
    n = 4;
    M5CrvPieceClean(mtol, &plain.c, nullptr, &n, b.data());
    ASSERT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(b[0].loc.pt[0], 0);  // the last was removed
    EXPECT_DOUBLE_EQ(b[2].loc.pt[0], 2);
}

// ---- whole surfaces --------------------------------------------------------

TEST(DrCrvXSrf, CurveOnAFlatPlaneWithoutDirection) {
    Set s(sample(kelq::Sample::FlatPlane));
    Curve cv({{10.3, 12.1, 0}, {31.7, 20.9, 0}, {55.2, 41.3, 0}, {70.9, 44.4, 0}, {88.6, 71.2, 0}});
    for (int idx : {0, 3}) {
        Pieces out;
        ASSERT_EQ(laySurface(s.set.srfs[0], idx, cv, nullptr, 0.01, out), 0);
        const auto live = out.live();
        ASSERT_EQ(live.size(), 1u);
        const M5MapList &p = *live[0];
        EXPECT_EQ(p.flag, 1);
        EXPECT_DOUBLE_EQ(p.pts[0].station, 0);
        EXPECT_NEAR(p.pts[p.n - 1].station, cv.c.length, 1e-9);
        EXPECT_GE(p.n, cv.c.n);
        EXPECT_NEAR(p.sLo, 0, 1e-12);
        EXPECT_NEAR(p.sHi, 0, 1e-12);
        for (int k = 0; k < p.n; ++k) {
            const M5MapPt &q = p.pts[k];
            EXPECT_EQ(q.srfIndex, idx);
            EXPECT_EQ(q.kind, 0);
            EXPECT_EQ(q.axisSrc, 0);
            EXPECT_NEAR(q.height, 0, 1e-12);
            if (k > 0) {
                EXPECT_GT(q.station, p.pts[k - 1].station);
            }
            // The station is the curve's arc length at the point.
            const P3 c = curveAt(cv.c, q.station);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.loc.pt[i], c[i], 1e-9) << "point " << k;
            EXPECT_NEAR(q.loc.u, q.loc.pt[0] / 100, 1e-9);
            EXPECT_NEAR(q.loc.v, q.loc.pt[1] / 100, 1e-9);
        }
    }
}

TEST(DrCrvXSrf, SweptDownOntoTheHemisphere) {
    Set s(sample(kelq::Sample::Hemisphere));
    const M5PrjMap *map = s.set.srfs[0].map;
    const double D[3] = {0, 0, -1};
    for (const bool own : {false, true}) {
        std::vector<P3> pts = m5test::circle(3, -2, 55, 28, 40), axes;
        for (const P3 &q : pts) axes.push_back({q[0] / 60, q[1] / 60, std::sqrt(1 - (q[0] * q[0] + q[1] * q[1]) / 3600)});
        Curve cv(pts, own ? axes : std::vector<P3>{});
        Pieces out;
        ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, D, 0.01, out), 0);
        const auto live = out.live();
        ASSERT_FALSE(live.empty());
        int points = 0;
        for (const M5MapList *p : live)
            for (int k = 0; k < p->n; ++k, ++points) {
                const M5MapPt &q = p->pts[k];
                double a = 0, b = 0;
                const M5PrjTri *tri = triangleUnder(map, q.loc.pt, &a, &b);
                ASSERT_NE(tri, nullptr) << "point off every triangle";
                // Straight below the curve at its station.
                const P3 c = curveAt(cv.c, q.station);
                EXPECT_NEAR(q.loc.pt[0], c[0], 1e-9);
                EXPECT_NEAR(q.loc.pt[1], c[1], 1e-9);
                EXPECT_GT(c[2], q.loc.pt[2]);
                // u, v and the normal interpolated from the triangle.
                const M5SrfPt &v0 = *tri->verts[0], &v1 = *tri->verts[1], &v2 = *tri->verts[2];
                const double w0 = 1 - a - b;
                EXPECT_NEAR(q.loc.u, w0 * v0.u + a * v1.u + b * v2.u, 1e-9);
                EXPECT_NEAR(q.loc.v, w0 * v0.v + a * v1.v + b * v2.v, 1e-9);
                double nrm[3], l = 0;
                for (int i = 0; i < 3; ++i)
                    nrm[i] = w0 * v0.normal[i] + a * v1.normal[i] + b * v2.normal[i], l += nrm[i] * nrm[i];
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.loc.normal[i], nrm[i] / std::sqrt(l), 1e-9);
                EXPECT_EQ(q.axisSrc, own ? 3 : 0);
                if (!own) {
                    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.prjDir[i], D[i]);
                } else {
                    EXPECT_NEAR(q.prjDir[2], -std::sqrt(1 - (c[0] * c[0] + c[1] * c[1]) / 3600), 1e-3);
                }
            }
        EXPECT_GT(points, cv.c.n);
    }
}

// The Part's cases, each on one of the generated surfaces.
TEST(DrCrvXSrf, CasesOnGeneratedSurfaces) {
    const double tol = 0.01;
    // A pass-over: a curve of two points beyond the plane on either side
    // gives the crossings, chained across the plane's triangles.
    {
        Set s(sample(kelq::Sample::FlatPlane, 2));
        Curve cv({{-10, 30.5, 0}, {110, 30.5, 0}});
        Pieces out;
        ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, nullptr, tol, out), 0);
        const auto live = out.live();
        ASSERT_EQ(live.size(), 1u) << "pass-over";
        const M5MapList &p = *live[0];
        EXPECT_NEAR(p.pts[0].loc.pt[0], 0, 1e-9);
        EXPECT_NEAR(p.pts[p.n - 1].loc.pt[0], 100, 1e-9);
        EXPECT_NEAR(p.pts[0].station, 10, 1e-9);
        for (int k = 0; k < p.n; ++k) EXPECT_EQ(p.pts[k].crvIndex, 0);
        // One triangle alone gives the two-point piece of its crossings.
        const M5PrjTri &tri = s.set.srfs[0].map->cells[0][0].tris[0];
        Pieces one;
        double lo = 1e9, hi = -1e9;
        for (const M5SrfPt *v : tri.verts) lo = std::fmin(lo, v->pt[1]), hi = std::fmax(hi, v->pt[1]);
        const double y = lo + 0.37 * (hi - lo);
        Curve across({{-10, y, 0}, {110, y, 0}});
        ASSERT_EQ(RkDrCrvXTri(nullptr, &tri, &across.c, nullptr, tol, &one.cap, &one.count, &one.p), 0);
        ASSERT_EQ(one.count, 1);
        EXPECT_EQ(one.p[0].n, 2);
    }
    // A curve point exactly on a triangle edge is kept as a piece point.
    {
        Set s(sample(kelq::Sample::FlatPlane, 2));
        Curve cv({{20, 10, 0}, {30, 30, 0}, {40, 50, 0}, {45, 70, 0}});  // (30,30): diagonal, (40,50): row
        Pieces out;
        ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, nullptr, tol, out), 0);
        for (int k : {1, 2}) {
            bool found = false;
            for (const M5MapList *p : out.live())
                for (int i = 0; i < p->n; ++i)
                    found |= p->pts[i].crvIndex == k && p->pts[i].station == cv.c.pts[k].s;
            EXPECT_TRUE(found) << "curve point " << k << " on an edge";
        }
    }
    // A direction parallel to the plane places only the points in it.
    {
        Set s(sample(kelq::Sample::FlatPlane, 2));
        const double D[3] = {1, 0, 0};
        Curve cv({{10, 10, 0}, {12, 11, 0}, {14, 12, 0.5}, {16, 13, 0.5}, {18, 14, 0}, {20, 15, 0}});
        Pieces out;
        ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, D, tol, out), 0);
        int n = 0;
        for (const M5MapList *p : out.live())
            for (int i = 0; i < p->n; ++i, ++n) {
                EXPECT_EQ(cv.c.pts[p->pts[i].crvIndex].pt[2], 0);
                EXPECT_EQ(p->pts[i].loc.pt[2], 0);
            }
        EXPECT_GE(n, 4);
    }
    // More than tol below a facet gives nothing without a direction; above
    // it gives the piece with the heights.
    {
        Set s(sample(kelq::Sample::FlatPlane, 2));
        for (const double z : {-0.5, -0.011, 0.5}) {
            Curve cv({{12, 8, z}, {20, 15, z}, {30, 12, z}});  // inside one triangle
            Pieces out;
            ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, nullptr, tol, out), 0);
            const auto live = out.live();
            if (z < -tol) {
                EXPECT_TRUE(live.empty()) << z;
            } else {
                ASSERT_EQ(live.size(), 1u);
                EXPECT_NEAR(live[0]->sLo, z, 1e-12);
                EXPECT_NEAR(live[0]->sHi, z, 1e-12);
            }
        }
    }
    // A closed piece keeps the end nearer the surface: a small circle in one
    // triangle whose last point lies just above its first.
    {
        Set s(sample(kelq::Sample::FlatPlane, 2));
        for (const double lastZ : {0.2, -0.0001}) {
            std::vector<P3> pts = m5test::circle(35, 10, 0.1, 3, 24);
            pts.back()[2] = lastZ;
            Curve cv(pts);
            Pieces out;
            ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, nullptr, tol, out), 0);
            const auto live = out.live();
            ASSERT_EQ(live.size(), 1u);
            const M5MapList &p = *live[0];
            EXPECT_EQ(p.n, 24);
            if (lastZ > 0.1) {
                EXPECT_EQ(p.pts[0].crvIndex, 0);  // the last point went
                EXPECT_EQ(p.pts[p.n - 1].crvIndex, 23);
            } else {
                EXPECT_EQ(p.pts[0].crvIndex, 1);  // the first point went
                EXPECT_EQ(p.pts[p.n - 1].crvIndex, 24);
            }
        }
    }
    // Own axes and no direction: heights over one piece may differ by 0.02 tol.
    {
        Set s(sample(kelq::Sample::FlatPlane, 2));
        for (const double dz : {0.015 * tol, 0.025 * tol}) {
            Curve cv({{12, 8, 0.3}, {20, 12, 0.3 + dz}, {30, 14, 0.3}}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
            Pieces out;
            ASSERT_EQ(laySurface(s.set.srfs[0], 0, cv, nullptr, tol, out), 0);
            EXPECT_EQ(out.live().size(), dz < 0.02 * tol ? 1u : 0u) << dz;
        }
    }
    // Two planes 5 apart under one curve: the farther piece is dropped,
    // whichever surface comes first.
    {
        kelq::Mesh low = sample(kelq::Sample::FlatPlane, 3), high = low;
        m5test::translate(high, 0, 0, 5);
        for (const bool lowFirst : {true, false}) {
            m5test::SurfaceSet set(lowFirst ? std::vector<const kelq::Mesh *>{&low, &high}
                                            : std::vector<const kelq::Mesh *>{&high, &low});
            Curve cv({{12, 8, 6}, {40, 20, 6}, {80, 30, 6}});
            Pieces out;
            for (int i = 0; i < 2; ++i) ASSERT_EQ(laySurface(set.srfs[i], i, cv, nullptr, tol, out), 0);
            const auto live = out.live();
            ASSERT_EQ(live.size(), 1u);
            EXPECT_EQ(live[0]->pts[0].srfIndex, lowFirst ? 1 : 0);
            EXPECT_NEAR(live[0]->pts[0].height, 1, 1e-9);
            EXPECT_EQ(out.count, 2);
        }
    }
    // Lift-off: a curve along the foot of the Step's wall that steps away
    // from it for one point loses that point and the one after it on the
    // wall's triangle.
    {
        Set s(sample(kelq::Sample::Step));
        const M5PrjMap *map = s.set.srfs[0].map;
        const M5PrjTri *wall = nullptr;
        double x0 = 0, x1 = 0;
        for (int c = 0; c < map->faces[0].nPatches && !wall; ++c)
            for (int t = 0; t < map->cells[0][c].nTri && !wall; ++t) {
                const M5PrjTri &tri = map->cells[0][c].tris[t];
                int onFoot = 0;
                double lo = 1e9, hi = -1e9;
                for (const M5SrfPt *v : tri.verts)
                    if (v->pt[2] == 0 && v->pt[1] == 50) ++onFoot, lo = std::fmin(lo, v->pt[0]), hi = std::fmax(hi, v->pt[0]);
                if (onFoot == 2 && std::fabs(tri.normal[1]) > 0.99 && lo > 20) wall = &tri, x0 = lo, x1 = hi;
            }
        ASSERT_NE(wall, nullptr);
        const double y = 50 + 0.001 * (wall->normal[1] > 0 ? 1 : -1), yAway = 50 + (wall->normal[1] > 0 ? 1 : -1);
        auto x = [&](double f) { return x0 + f * (x1 - x0); };
        Curve cv({{x(0.1), y, 0}, {x(0.2), y, 0}, {x(0.3), yAway, 0}, {x(0.4), y, 0}, {x(0.5), y, 0}, {x(0.6), y, 0}});
        Pieces out;
        ASSERT_EQ(RkDrCrvXTri(nullptr, wall, &cv.c, nullptr, tol, &out.cap, &out.count, &out.p), 0);
        ASSERT_EQ(out.count, 1);
        std::vector<int> idx;
        for (int i = 0; i < out.p[0].n; ++i) idx.push_back(out.p[0].pts[i].crvIndex);
        EXPECT_EQ(idx, (std::vector<int>{0, 1, 4, 5}));
    }
}

TEST(DrCrvXSrf, AbortFlagStopsEveryLayer) {
    Set s(sample(kelq::Sample::FlatPlane, 2));
    Curve cv({{10, 10, 0}, {20, 15, 0}, {30, 12, 0}});
    const M5PrjTriCell &cell = s.set.srfs[0].map->cells[0][0];
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    const size_t records = m5test::moduleRecords().size();
    RgEscapeFlag = 1;
    {
        Pieces a, b, c;
        EXPECT_EQ(RkDrCrvXTri(nullptr, &cell.tris[0], &cv.c, nullptr, 0.01, &a.cap, &a.count, &a.p), 3);
        EXPECT_EQ(RkDrCrvXTriList(nullptr, &cell, &cv.c, nullptr, 0.01, &b.cap, &b.count, &b.p), 3);
        EXPECT_EQ(laySurface(s.set.srfs[0], 0, cv, nullptr, 0.01, c), 3);
        EXPECT_EQ(a.count + b.count + c.count, 0);
    }
    RgEscapeFlag = 0;
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(m5test::moduleRecords().size(), records);  // an abort writes no record
}

// An edge chain of a real B-rep part laid onto the faces beside it: the
// pieces keep to the faces that carry the edge, at heights near 0.
TEST(DrCrvXSrf, CrankArmEdgeOnItsFaces) {
    const std::string path = std::string(MILL5_OCCT_DATA_DIR) + "/occ/CrankArm.brep";
    kelq::Part part;
    kelq::PartOptions opt;
    opt.faces.tol = 0.01;
    std::string msg;
    if (kelq::loadPart(path, opt, part, &msg) != 0) GTEST_SKIP() << msg;
    struct Free {
        kelq::Part &p;
        ~Free() { kelq::freePart(p); }
    } freePart{part};
    // The longest trim polyline of a face that another face also carries.
    int bestF = -1, bestL = -1, bestN = 0;
    for (int f = 0; f < part.n; ++f) {
        const M5PrjMap *m = part.srfs[f].map;
        if (!m) continue;
        for (int l = 0; l < m->faces[0].nLoops; ++l)
            if (m->faces[0].loops[l].nPts > bestN) bestN = m->faces[0].loops[l].nPts, bestF = f, bestL = l;
    }
    ASSERT_GE(bestF, 0);
    const M5PrjLoop &edge = part.srfs[bestF].map->faces[0].loops[bestL];
    std::vector<P3> pts;
    for (int k = 0; k < edge.nPts; ++k) pts.push_back({edge.pts[k].pt[0], edge.pts[k].pt[1], edge.pts[k].pt[2]});
    Curve cv(pts);
    Pieces out;
    for (int f = 0; f < part.n; ++f) ASSERT_EQ(laySurface(part.srfs[f], f, cv, nullptr, 0.01, out), 0);
    const auto live = out.live();
    ASSERT_FALSE(live.empty());
    bool onOwnFace = false;
    for (const M5MapList *p : live) {
        onOwnFace |= p->pts[0].srfIndex == bestF;
        EXPECT_LT(std::fabs(p->sLo), 0.01);
        EXPECT_LT(std::fabs(p->sHi), 0.01);
        // Every face a piece lies on carries a polyline along this edge.
        EXPECT_TRUE(p->pts[0].srfIndex == bestF ||
                    M5SrfSameEdge(0.01, 0, &part.srfs[bestF], &part.srfs[p->pts[0].srfIndex]) == 1)
            << "face " << p->pts[0].srfIndex;
    }
    EXPECT_TRUE(onOwnFace);
}
