// Crossings of an edge with a cylinder, a sphere and the tube about a drive
// line: the analytic cases, the outer boundary, segments between surfaces
// and the logged allocation failures.
#include "support/DriveLineFixtures.h"
#include "utils/M5Testing.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"

#include <cmath>
#include <cstring>

using m5test::Line;
using m5test::srfPt;

namespace {

// A tube line through the points, prepared as the link regions prepare it.
void prepare(M5MapList *l) {
    l->pts[0].station = 0;
    for (int i = 0; i < l->n; ++i) {
        std::memset(l->pts[i].tangent, 0, sizeof l->pts[i].tangent);
        if (i + 1 == l->n) break;
        double d[3];
        M5Sub(l->pts[i + 1].loc.pt, l->pts[i].loc.pt, d);
        double len = M5Len(d);
        l->pts[i + 1].station = l->pts[i].station + len;
        for (int k = 0; k < 3; ++k) l->pts[i].tangent[k] = d[k] / len;
    }
}

struct Xings {
    int cap = 0, n = 0;
    M5TubeXing *a = nullptr;
    ~Xings() { RkMemFree(&a); }
};

TEST(RkCylinderXLine, AnalyticCrossings) {
    const double tol = 0.1, r = 1, axis[3] = {1, 0, 0};
    const M5SrfPt base = srfPt(0, 0, 0);
    struct Case {
        M5SrfPt p, q;
        int count;
        double t0, t1, ax0, ax1;
        double dev;  // how far the crossing may lie off the wall
    } cases[] = {
        // perpendicular, midpoint on the axis: 0.5 + r/L first, then 0.5 - r/L
        {srfPt(5, -2, 0), srfPt(5, 2, 0), 2, 0.75, 0.25, 5, 5, 1e-12},
        // on the wall, parallel, within the 0.01 tol band
        {srfPt(2, 1, 0), srfPt(6, 1, 0), 2, 0, 1, 2, 6, 1e-12},
        {srfPt(2, 0, 1 + 0.005 * tol), srfPt(6, 0, 1 + 0.005 * tol), 2, 0, 1, 2, 6, 0.01 * tol},
        {srfPt(2, 0, 1 + 0.02 * tol), srfPt(6, 0, 1 + 0.02 * tol), 0, 0, 0, 0, 0, 0},
        // grazing within the band: the two points about the closest approach
        // lie closer than tol, the first (larger parameter) stays
        {srfPt(3, -2, 1 + 0.005 * tol), srfPt(3, 2, 1 + 0.005 * tol), 1,
         0.5 + std::sqrt(std::pow(1 + 0.005 * tol, 2) - 1) / 4, 0, 3, 0, 0.01 * tol},
        // crossing off the middle; one end beyond the edge
        {srfPt(3, 0, -0.6), srfPt(3, 4, -0.6), 1, 0.2, 0, 3, 0, 1e-12},
        {srfPt(3, 5, 5), srfPt(3, 6, 6), 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int n = 0;
        M5SrfPt x[2];
        double t[2], ax[2];
        EXPECT_EQ(RkCylinderXLine(tol, r, &base, axis, &c.p, &c.q, &n, x, t, ax), 0);
        ASSERT_EQ(n, c.count) << c.p.pt[0] << "," << c.p.pt[1] << "," << c.p.pt[2];
        if (n >= 1) {
            EXPECT_NEAR(t[0], c.t0, 1e-9);
            EXPECT_NEAR(ax[0], c.ax0, 1e-9);
            EXPECT_NEAR(std::hypot(x[0].pt[1], x[0].pt[2]), r, c.dev);
        }
        if (n == 2) {
            EXPECT_NEAR(t[1], c.t1, 1e-9);
            EXPECT_NEAR(ax[1], c.ax1, 1e-9);
        }
    }
}

TEST(RkSphereXLine, AnalyticCrossingsAndPointEdges) {
    const M5SrfPt c = srfPt(0, 0, 0);
    struct Case {
        M5SrfPt p, q;
        int count;
        double t0, t1;
    } cases[] = {
        {srfPt(-3, 0, 0), srfPt(3, 0, 0), 2, 1.0 / 6, 5.0 / 6},
        {srfPt(0, 0, 0), srfPt(4, 0, 0), 1, 0.5, 0},
        {srfPt(-3, 3, 0), srfPt(3, 3, 0), 0, 0, 0},
        // an edge without length is a point: a crossing only on the sphere
        {srfPt(0, 2, 0), srfPt(0, 2, 0), 1, 0, 0},
        {srfPt(0, 1, 0), srfPt(0, 1, 0), 0, 0, 0},
    };
    for (const Case &k : cases) {
        int n = 1;  // appended after what the caller holds
        M5SrfPt x[3];
        double t[3];
        EXPECT_EQ(RkSphereXLine(2, &c, &k.p, &k.q, &n, x, t), 0);
        ASSERT_EQ(n, 1 + k.count);
        if (k.count >= 1) {
            EXPECT_NEAR(t[1], k.t0, 1e-12);
            EXPECT_NEAR(M5Len(x[1].pt), 2, 1e-12);
        }
        if (k.count == 2) {
            EXPECT_NEAR(t[2], k.t1, 1e-12);
        }
    }
}

TEST(RkTubeXLine, PerpendicularEdgeOfASingleSegmentTube) {
    Line tube({{0, 0, 0}, {10, 0, 0}});
    prepare(tube.get());
    Xings xs;
    const M5SrfPt p = srfPt(5, -2, 0), q = srfPt(5, 2, 0);
    ASSERT_EQ(RkTubeXLine(0.1, 1, &p, &q, tube.get(), &xs.cap, &xs.n, &xs.a), 0);
    EXPECT_EQ(xs.cap, 10);
    ASSERT_EQ(xs.n, 2);
    EXPECT_NEAR(xs.a[0].loc.pt[1], 1, 1e-12);
    EXPECT_NEAR(xs.a[1].loc.pt[1], -1, 1e-12);
    EXPECT_EQ(xs.a[0].side, 1);  // left of the line seen from above
    EXPECT_EQ(xs.a[1].side, -1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(xs.a[i].seg, 0);
        EXPECT_EQ(xs.a[i].nIds, 0);
        EXPECT_NEAR(xs.a[i].station, 5, 1e-12);
        EXPECT_NEAR(xs.a[i].loc.u, 5, 1e-12);
    }
    // The open ends: the single cylinder runs on beyond the line.
    const M5SrfPt p2 = srfPt(-5, -2, 0), q2 = srfPt(-5, 2, 0);
    ASSERT_EQ(RkTubeXLine(0.1, 1, &p2, &q2, tube.get(), &xs.cap, &xs.n, &xs.a), 0);
    EXPECT_EQ(xs.n, 2);
}

TEST(RkTubeXLine, InnerCornerCrossingsAreNotReturned) {
    Line tube({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    prepare(tube.get());
    Xings xs;
    const M5SrfPt p = srfPt(0, 1, 0), q = srfPt(20, 1, 0);
    ASSERT_EQ(RkTubeXLine(0.1, 2, &p, &q, tube.get(), &xs.cap, &xs.n, &xs.a), 0);
    ASSERT_EQ(xs.n, 1);
    EXPECT_NEAR(xs.a[0].loc.pt[0], 12, 1e-12);
    EXPECT_EQ(xs.a[0].seg, 1);
    EXPECT_NEAR(xs.a[0].station, 11, 1e-12);
    EXPECT_EQ(xs.a[0].side, -1);  // right of the line running up in y
}

TEST(RkTubeXLine, ShortSegmentBetweenSurfacesIsCoveredBySpheresAlone) {
    const double tol = 0.1;
    for (int other : {1, 0}) {
        Line tube({{0, 0, 0}, {10, 0, 0}, {10.005, 0, 0}, {20, 0, 0}});
        tube->pts[2].srfIndex = tube->pts[3].srfIndex = other;
        prepare(tube.get());
        Xings xs;
        const M5SrfPt p = srfPt(10.0025, -5, 0), q = srfPt(10.0025, 5, 0);
        ASSERT_EQ(RkTubeXLine(tol, 2, &p, &q, tube.get(), &xs.cap, &xs.n, &xs.a), 0);
        int fromCylinder = 0, fromSphere = 0;
        for (int i = 0; i < xs.n; ++i) {
            EXPECT_NEAR(std::fabs(xs.a[i].loc.pt[1]), 2, 1e-5);
            const double s = xs.a[i].station;
            if (std::fabs(s - 10.0025) < 1e-9) ++fromCylinder;
            else if (std::fabs(s - 10) < 1e-12 || std::fabs(s - 10.005) < 1e-12) ++fromSphere;
        }
        EXPECT_EQ(fromSphere, 4);
        EXPECT_EQ(fromCylinder, other ? 0 : 2) << "surfaces " << other;
    }
}

TEST(RkTubeXLine, AllocationFailuresAreLoggedWithTheirCode) {
    Line tube({{0, 0, 0}, {10, 0, 0}});
    prepare(tube.get());
    const M5SrfPt p = srfPt(5, -2, 0), q = srfPt(5, 2, 0);
    {
        Xings xs;
        KelqMemFailAt(1, 0);
        EXPECT_EQ(RkTubeXLine(0.1, 1, &p, &q, tube.get(), &xs.cap, &xs.n, &xs.a), 2);
        KelqMemClearFault();
        EXPECT_EQ(xs.a, nullptr);
        m5test::expectLogged("src/utils/RkTubeXLine", "RkTubeXLine", 11);
    }
    hy::clearLogRecords();
    {
        Xings xs;
        ASSERT_EQ(RkMemAlloc(sizeof(M5TubeXing), &xs.a), 0);
        xs.cap = 1;
        KelqMemFailAt(1, 0);
        EXPECT_EQ(RkTubeXLine(0.1, 1, &p, &q, tube.get(), &xs.cap, &xs.n, &xs.a), 2);
        KelqMemClearFault();
        EXPECT_EQ(xs.cap, 1);
        EXPECT_EQ(xs.n, 0);
        m5test::expectLogged("src/utils/RkTubeXLine", "RkTubeXLine", 11);
    }
}

} // namespace
