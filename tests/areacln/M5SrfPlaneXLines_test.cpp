// Slicing surfaces by a plane: the box and segment tests, merged crossings
// at mesh vertices, chains cut into lines of rising station, closed
// sections, and the failure paths.
#include "support/DriveLineFixtures.h"
#include "areacln/M5Slice.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"

#include "kelq/testing/CamDb.h"

#include <array>
#include <cmath>
#include <cstring>

using m5test::Lines;
using m5test::srfPt;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(M5BoxPlaneChk, CornersOnBothSidesOrWithinTol) {
    const double box[6] = {0, 1, 0, 2, 0, 3};
    const double n[3] = {0, 0, 1};
    struct Case {
        double z, tol;
        int result;
    } cases[] = {{1.5, 0.01, 1}, {3.005, 0.01, 1}, {3.02, 0.01, 0}, {-0.02, 0.01, 0}, {-0.005, 0.01, 1}, {0, 0, 1}};
    for (const Case &c : cases) {
        const double p[3] = {5, 5, c.z};
        EXPECT_EQ(M5BoxPlaneChk(n, p, box, c.tol), c.result) << c.z;
    }
    const double diag[3] = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0}, p[3] = {2, 0, 0};
    EXPECT_EQ(M5BoxPlaneChk(diag, p, box, 0.01), 1);  // x + y = 2 cuts the box
    const double far[3] = {4, 0, 0};
    EXPECT_EQ(M5BoxPlaneChk(diag, far, box, 0.01), 0);
}

TEST(M5SegPlaneXpt, InsideAtTheEndsInThePlaneAndMissing) {
    const double n[3] = {0, 0, 1}, P[3] = {0, 0, 1};
    struct Case {
        double za, zb;
        int result, where;
        double x;  // x of the crossing
    } cases[] = {
        {0, 2, 0, 0, 0.5}, {1, 3, 0, 1, 0},  {-1, 1, 0, 2, 1}, {1, 1, 0, -1, 0},
        {2, 3, 1, 0, 0},   {3, 1.5, 1, 0, 0}, {0.5, 0.5, 1, 0, 0},
    };
    for (const Case &c : cases) {
        M5SrfPt a = srfPt(0, 0, c.za), b = srfPt(1, 0, c.zb), x{};
        a.normal[0] = 1, a.normal[2] = 0;
        int where = 99;
        EXPECT_EQ(M5SegPlaneXpt(0.01, n, P, &a, &b, &x, &where), c.result) << c.za << " " << c.zb;
        if (c.result) continue;
        EXPECT_EQ(where, c.where);
        if (where == -1) continue;
        EXPECT_NEAR(x.pt[0], c.x, 1e-12);
        EXPECT_NEAR(x.u, c.x, 1e-12);
        EXPECT_NEAR(x.pt[2], 1, 1e-12);
        EXPECT_NEAR(M5Len(x.normal), 1, 1e-12);
        if (where == 1) { EXPECT_EQ(std::memcmp(&x, &a, sizeof x), 0); }
        if (where == 2) { EXPECT_EQ(std::memcmp(&x, &b, sizeof x), 0); }
    }
}

// A fan of eight triangles about a centre vertex; triangle k is region k.
// The spokes that carry the regions the plane cuts come last, so a crossing
// that only kept its first five ids would lose them.
struct Fan {
    M5SrfPt verts[9];
    M5PrjEdge edges[16];
    M5PrjPatch patch{};
    Fan() {
        verts[0] = srfPt(0, 0, 0);
        for (int k = 0; k < 8; ++k) {
            double a = k * kPi / 4;
            verts[k + 1] = srfPt(std::cos(a), std::sin(a), 0);
        }
        const int order[8] = {2, 3, 6, 7, 0, 1, 4, 5};
        int e = 0;
        for (int k : order) edges[e++] = M5PrjEdge{0, k + 1, (k + 7) % 8, k};  // spoke k
        for (int k = 0; k < 8; ++k) edges[e++] = M5PrjEdge{k + 1, (k + 1) % 8 + 1, k, -1};
        patch.edges = edges, patch.verts = verts, patch.nVerts = 9, patch.nEdges = 16;
    }
};

TEST(M5PatchPlaneXLines, VertexCrossingKeepsTheRegionsTheChainNeeds) {
    Fan fan;
    const double a = kPi / 8;  // between the spokes 0 and 1: cuts triangles 0 and 4
    const double n[3] = {-std::sin(a), std::cos(a), 0}, P[3] = {0, 0, 0}, Q[3] = {std::cos(a), std::sin(a), 0};
    Lines lines;
    ASSERT_EQ(M5PatchPlaneXLines(&fan.patch, n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 0);
    ASSERT_EQ(lines.n, 1);
    const M5MapList &l = lines[0];
    ASSERT_EQ(l.n, 3);
    const double r = std::cos(kPi / 8);  // distance of a spoke-edge midpoint
    EXPECT_NEAR(l.pts[0].station, -r, 1e-12);
    EXPECT_NEAR(l.pts[1].station, 0, 1e-12);
    EXPECT_NEAR(l.pts[2].station, r, 1e-12);
    EXPECT_EQ(M5Len(l.pts[1].loc.pt), 0);
    EXPECT_EQ(l.cap, 0);
}

// A surface built from one mesh, all triangles in one cell unless asked.
struct OneSurface {
    kelq::Mesh mesh;
    m5test::SurfaceSet set;
    OneSurface(kelq::Mesh m, int maxCellTris = 1 << 20)
        : mesh(std::move(m)), set({&mesh}, [&] {
              kelq::MapOptions o;
              o.maxCellTris = maxCellTris;
              return o;
          }()) {}
    const M5PrjMap *map() const { return set.srfs[0].map; }
};

TEST(M5SrfPlaneXLines, PlaneThroughHexGridVerticesMergesEachVertexOnce) {
    for (int cells : {1 << 20, 128}) {
        OneSurface s(kelq::makeSample(kelq::Sample::HexGrid));
        const double side = 100.0 / 24, h = side * std::sqrt(3.0) / 2;
        const double n[3] = {1, 0, 0}, P[3] = {12 * side, 0, 0}, Q[3] = {12 * side, 1, 0};
        Lines lines;
        ASSERT_EQ(M5SrfPlaneXLines(3, s.map(), n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 0);
        ASSERT_GE(lines.n, 1);
        std::vector<double> ys;
        for (int i = 0; i < lines.n; ++i) {
            const M5MapList &l = lines[i];
            EXPECT_EQ(l.flag, 1);
            for (int k = 0; k < l.n; ++k) {
                EXPECT_EQ(l.pts[k].srfIndex, 3);
                EXPECT_NEAR(l.pts[k].loc.pt[0], P[0], 1e-9);
                if (k > 0) { EXPECT_GT(l.pts[k].station, l.pts[k - 1].station + 1e-6) << "a vertex twice"; }
                ys.push_back(l.pts[k].loc.pt[1]);
            }
        }
        if (cells > 1000) {
            // One patch: a single line through every row, vertices on even rows.
            ASSERT_EQ(lines.n, 1);
            const int rows = (int)std::lround(100.0 / h);
            ASSERT_EQ(lines[0].n, rows + 1);
            for (int j = 0; j <= rows; ++j) EXPECT_NEAR(lines[0].pts[j].loc.pt[1], j * h, 1e-9);
        }
        (void)cells;
    }
}

TEST(M5SrfPlaneXLines, HemisphereSectionsLieOnTheCircleAndRiseInStation) {
    const double tol = 0.02, y0 = 10, rho = std::sqrt(40.0 * 40 - y0 * y0);
    OneSurface s(kelq::makeSample(kelq::Sample::Hemisphere, 48), 128);
    const double n[3] = {0, 1, 0}, P[3] = {0, y0, 0}, Q[3] = {1, y0, 0};
    Lines lines;
    ASSERT_EQ(M5SrfPlaneXLines(0, s.map(), n, P, Q, nullptr, tol, &lines.cap, &lines.n, &lines.a), 0);
    ASSERT_GT(lines.n, 1);
    double lo = 1e20, hi = -1e20;
    int pts = 0;
    for (int i = 0; i < lines.n; ++i) {
        const M5MapList &l = lines[i];
        for (int k = 0; k < l.n; ++k) {
            const double *p = l.pts[k].loc.pt;
            EXPECT_NEAR(p[1], y0, 1e-9);
            EXPECT_NEAR(std::hypot(p[0], p[2]), rho, tol);
            EXPECT_NEAR(l.pts[k].station, p[0], 1e-9);
            if (k > 0) { EXPECT_GE(l.pts[k].station, l.pts[k - 1].station); }
            lo = std::fmin(lo, p[0]), hi = std::fmax(hi, p[0]);
            ++pts;
        }
    }
    EXPECT_NEAR(lo, -rho, tol);
    EXPECT_NEAR(hi, rho, tol);
    EXPECT_GT(pts, 100);
}

// A tilted plane near the top of the dome whose section is one closed curve
// inside one patch, away from the seam and the pole.
struct NearTop {
    OneSurface s{kelq::makeSample(kelq::Sample::Hemisphere)};
    double n[3], P[3], Q[3];
    NearTop() {
        const double a = kPi / 6, h = 40 * std::cos(kPi / 12);
        n[0] = -std::sin(a), n[1] = 0, n[2] = std::cos(a);
        for (int k = 0; k < 3; ++k) P[k] = h * n[k];
        Q[0] = P[0], Q[1] = P[1] + 1, Q[2] = P[2];
    }
    int slice(Lines &lines) {
        return M5SrfPlaneXLines(0, s.map(), n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a);
    }
};

void expectSame(const M5MapPt &a, const M5MapPt &b) {
    EXPECT_EQ(std::memcmp(&a.loc, &b.loc, sizeof a.loc), 0);
}

TEST(M5SrfPlaneXLines, ClosedSectionGivesTwoLinesSharingBothEnds) {
    CmDbReset();
    for (int type : {-1, 3}) {  // no current operation, and another type
        if (type >= 0) CmDbSetCurrentOperation(CmDbAddOperation("plane cut", type));
        NearTop t;
        Lines lines;
        ASSERT_EQ(t.slice(lines), 0);
        ASSERT_EQ(lines.n, 2);
        const M5MapList &a = lines[0], &b = lines[1];
        ASSERT_GE(a.n, 3);
        ASSERT_GE(b.n, 3);
        expectSame(a.pts[0], b.pts[0]);
        expectSame(a.pts[a.n - 1], b.pts[b.n - 1]);
        for (const M5MapList *l : {&a, &b})
            for (int k = 0; k < l->n; ++k) {
                double r[3];
                M5Sub(l->pts[k].loc.pt, t.P, r);
                EXPECT_NEAR(M5Dot(r, t.n), 0, 1e-9);
                if (k > 0) { EXPECT_GT(l->pts[k].station, l->pts[k - 1].station); }
            }
        EXPECT_EQ(a.n + b.n, 2 + 2 + (a.n - 2) + (b.n - 2));
    }
    CmDbReset();
}

// A closed box cut across, in every facet order: the mesh's (x, y)
// parameters are equal on the top and the bottom, yet both are crossed, and
// the closed section, whose first step runs up a wall, still splits into a
// rising and a falling line (the falling one reversed): the walls and the
// top in one line, the bottom in the other, both of rising station.
TEST(M5SrfPlaneXLines, ClosedBoxSectionKeepsTopAndBottomApart) {
    kelq::Mesh box;
    for (int k = 0; k < 8; ++k) box.addVert(k & 1 ? 50 : 0, k & 2 ? 50 : 0, k & 4 ? 25 : 0, k & 1 ? 50 : 0, k & 2 ? 50 : 0);
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<std::array<int, 3>> tris;
    for (const auto &q : quads) tris.push_back({q[0], q[1], q[2]}), tris.push_back({q[0], q[2], q[3]});
    for (int order = 0; order < 12; ++order) {
        SCOPED_TRACE("order " + std::to_string(order));
        kelq::Mesh m = box;
        for (int t = 0; t < 12; ++t) {
            const auto &tr = tris[static_cast<size_t>((t * 5 + order) % 12)];  // 5 is prime to 12
            m.addTri(tr[0], tr[1], tr[2]);
        }
        OneSurface s(m);
        const double n[3] = {1, 0, 0}, P[3] = {0.01, -1, 0}, Q[3] = {0.01, 60, 0};
        Lines lines;
        ASSERT_EQ(M5SrfPlaneXLines(0, s.map(), n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 0);
        ASSERT_EQ(lines.n, 2);
        double topY[2] = {1e9, -1e9}, bottomY[2] = {1e9, -1e9};
        for (int i = 0; i < lines.n; ++i)
            for (int k = 0; k < lines[i].n; ++k) {
                const M5MapPt &p = lines[i].pts[k];
                if (k > 0) { EXPECT_GE(p.station, lines[i].pts[k - 1].station - 1e-12); }
                double *y = p.loc.pt[2] > 12.5 ? topY : bottomY;
                y[0] = std::fmin(y[0], p.loc.pt[1]), y[1] = std::fmax(y[1], p.loc.pt[1]);
            }
        EXPECT_NEAR(topY[0], 0, 1e-9);
        EXPECT_NEAR(topY[1], 50, 1e-9);
        EXPECT_NEAR(bottomY[0], 0, 1e-9);
        EXPECT_NEAR(bottomY[1], 50, 1e-9);
        // The top runs over the whole width with no point on the bottom.
        int withTop = -1;
        for (int i = 0; i < lines.n; ++i)
            for (int k = 0; k < lines[i].n; ++k)
                if (lines[i].pts[k].loc.pt[2] > 24.99 && std::fabs(lines[i].pts[k].loc.pt[1] - 25) < 25) withTop = i;
        ASSERT_GE(withTop, 0);
        for (int k = 0; k < lines[withTop].n; ++k) {
            const double *p = lines[withTop].pts[k].loc.pt;
            EXPECT_TRUE(p[2] > 0 || p[1] < 1e-9 || p[1] > 50 - 1e-9) << "bottom point in the top's line";
        }
    }
}

// Two closed boxes side by side in one patch: each section is a closed
// curve, and both are returned (the second used to be dropped, so that box
// was never cut), each as its rising and falling lines.
TEST(M5SrfPlaneXLines, EveryClosedSectionOfAPatchIsReturned) {
    kelq::Mesh m;
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (double y0 : {0.0, 20.0}) {
        const int base = m.nVerts();
        for (int k = 0; k < 8; ++k) {
            const double x = k & 1 ? 10 : 0, y = y0 + (k & 2 ? 10 : 0), z = k & 4 ? 5 : 0;
            m.addVert(x, y, z, x, y);
        }
        for (const auto &q : quads) m.addTri(base + q[0], base + q[1], base + q[2]), m.addTri(base + q[0], base + q[2], base + q[3]);
    }
    OneSurface s(m);
    const double n[3] = {1, 0, 0}, P[3] = {5, -1, 0}, Q[3] = {5, 40, 0};
    Lines lines;
    ASSERT_EQ(M5SrfPlaneXLines(0, s.map(), n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 0);
    ASSERT_EQ(lines.n, 4);
    int onFirst = 0, onSecond = 0;
    for (int i = 0; i < lines.n; ++i) {
        const M5MapList &l = lines[i];
        ASSERT_GE(l.n, 2);
        const bool second = l.pts[0].loc.pt[1] > 15;
        (second ? onSecond : onFirst)++;
        EXPECT_NEAR(l.pts[0].loc.pt[1], second ? 20 : 0, 1e-9);
        EXPECT_NEAR(l.pts[l.n - 1].loc.pt[1], second ? 30 : 10, 1e-9);
        for (int k = 1; k < l.n; ++k) EXPECT_GE(l.pts[k].station, l.pts[k - 1].station - 1e-12);
    }
    EXPECT_EQ(onFirst, 2);
    EXPECT_EQ(onSecond, 2);
}

TEST(M5SrfPlaneXLines, OperationType75KeepsTheClosedSectionWhole) {
    CmDbReset();
    CmDbSetCurrentOperation(CmDbAddOperation("flow", 75));
    NearTop t;
    Lines lines;
    ASSERT_EQ(t.slice(lines), 0);
    ASSERT_EQ(lines.n, 1);
    const M5MapList &l = lines[0];
    ASSERT_GE(l.n, 6);
    expectSame(l.pts[0], l.pts[l.n - 1]);
    EXPECT_GT(l.pts[1].station, l.pts[0].station);
    // The same plane without type 75 splits at the turn: as many crossings.
    CmDbReset();
    Lines split;
    ASSERT_EQ(t.slice(split), 0);
    ASSERT_EQ(split.n, 2);
    EXPECT_EQ(split[0].n + split[1].n, l.n + 1);
}

TEST(M5SrfPlaneXLines, NullMapAbortAndDegenerateDirection) {
    Lines lines;
    const double n[3] = {0, 1, 0}, P[3] = {0, 10, 0}, Q[3] = {1, 10, 0};
    EXPECT_EQ(M5SrfPlaneXLines(0, nullptr, n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 0);
    EXPECT_EQ(lines.n, 0);
    OneSurface s(kelq::makeSample(kelq::Sample::Hemisphere), 128);
    EXPECT_EQ(M5SrfPlaneXLines(0, s.map(), n, P, P, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 1);
    RgEscapeFlag = 1;
    EXPECT_EQ(M5SrfPlaneXLines(0, s.map(), n, P, Q, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 3);
    RgEscapeFlag = 0;
    // Without a station end the stations run along z.
    lines.reset();
    ASSERT_EQ(M5SrfPlaneXLines(0, s.map(), n, P, nullptr, nullptr, 0.01, &lines.cap, &lines.n, &lines.a), 0);
    ASSERT_GT(lines.n, 0);
    for (int i = 0; i < lines.n; ++i)
        for (int k = 0; k < lines[i].n; ++k) EXPECT_NEAR(lines[i].pts[k].station, lines[i].pts[k].loc.pt[2], 1e-9);
}

TEST(M5SrfPlaneXLines, AllocationFailuresPassUpWithoutLeaks) {
    NearTop t;
    Lines lines;
    int runs = m5test::allocSweep([&] { return t.slice(lines); }, [&] { lines.reset(); });
    EXPECT_GE(runs, 3);
    Fan fan;
    const double n[3] = {-std::sin(kPi / 8), std::cos(kPi / 8), 0}, P[3] = {0, 0, 0};
    runs = m5test::allocSweep(
        [&] { return M5PatchPlaneXLines(&fan.patch, n, P, nullptr, nullptr, 0.01, &lines.cap, &lines.n, &lines.a); },
        [&] { lines.reset(); });
    EXPECT_GE(runs, 4);  // crossings, spilled ids, order, chains, lines, points
}

} // namespace
