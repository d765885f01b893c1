// Refinement between two tool locations: the bisection ends at the last
// location on the part surfaces before the tool meets a check surface.
#include "areacln/M5Refine.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "mill5/mill5.h"

#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kTol = 0.01;

M5ToolLoc loc(double x, double y, double z, int pieceId, int srf, const double axis[3] = nullptr) {
    M5ToolLoc l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1, l.pieceId = pieceId, l.param = y;
    l.tip[0] = x, l.tip[1] = y, l.tip[2] = z;
    l.axis[2] = 1;
    if (axis)
        for (int k = 0; k < 3; ++k) l.axis[k] = axis[k];
    l.prjDir[2] = -1;
    M5HitFresh(&l.hit);
    l.hit.srf = srf;
    l.hit.pt[0] = x, l.hit.pt[1] = y, l.hit.pt[2] = z;
    l.hit.normal[2] = 1;
    l.xing.flag = 77;  // marks the location the result keeps its crossing from
    return l;
}

// A ball of radius 5 over a floor (the part) running into a wall (a check
// surface: a step whose floor lies 1 below the part's and whose wall stands
// at y = 50, 19 high).
struct FloorAndWall : testing::Test {
    kelq::Mesh floorMesh = kelq::makeSample(kelq::Sample::FlatPlane);
    kelq::Mesh stepMesh = [] {
        kelq::Mesh m = kelq::makeSample(kelq::Sample::Step);
        m5test::translate(m, 0, 0, -1);
        return m;
    }();
    m5test::SurfaceSet part{{&floorMesh}};
    m5test::SurfaceSet check{{&stepMesh}};
    m5test::Profile ball{10, 0, 5};
    M5OpParams params{};

    void SetUp() override {
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        params.nCheckSrf = check.n, params.checkSrfs = check.srfs;
    }
};

} // namespace

TEST_F(FloorAndWall, EndsWithinTolOfTheLastFloorPosition) {
    // On the floor at y = 20; lifted onto the wall's top edge at y = 48.
    const M5ToolLoc a = loc(50, 20, 0, 0, 0);
    M5ToolLoc b = loc(50, 48, 19 + std::sqrt(21.0) - 5, 0, 1);
    b.kind = 0, b.xing.flag = 5;
    M5ToolLoc out;
    ASSERT_EQ(RkM5RefineLocPair(ball, &params, &a, &b, &out), 0);
    // The ball touches the wall once its centre is within 5 of y = 50.
    EXPECT_NEAR(out.tip[1], 45.0, kTol);
    EXPECT_LE(out.tip[1], 45.0 + 0.1 * kTol);
    EXPECT_NEAR(out.tip[0], 50.0, 1e-9);
    EXPECT_NEAR(out.tip[2], 0.0, kTol);
    EXPECT_EQ(out.hit.srf, 0);
    EXPECT_EQ(out.kind, a.kind);
    EXPECT_EQ(out.xing.flag, 77);
    EXPECT_EQ(out.pieceId, 0);
    // The tool there stays clear of the wall.
    double centre[3] = {out.tip[0], out.tip[1], out.tip[2] + 5};
    EXPECT_GE(m5test::meshDistance(stepMesh, centre), 5 - kTol);
}

TEST_F(FloorAndWall, NothingToDo) {
    const M5ToolLoc a = loc(50, 20, 0, 0, 0), b = loc(50, 48, 17, 0, 1);
    M5ToolLoc out = loc(1, 2, 3, 9, 9);
    const M5ToolLoc before = out;
    struct Case {
        const char *what;
        M5ToolLoc a, b;
    } cases[] = {
        {"a's contact on the first check surface", loc(50, 20, 0, 0, 1), b},
        {"different pieces", a, loc(50, 48, 17, 3, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RkM5RefineLocPair(ball, &params, &c.a, &c.b, &out), 0);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    }
    EXPECT_EQ(RkM5RefineLocPair(ball, &params, nullptr, &b, &out), 1);
    EXPECT_EQ(RkM5RefineLocPair(ball, &params, &a, nullptr, &out), 1);
    EXPECT_EQ(RkM5RefineLocPair(ball, &params, &a, &b, nullptr), 1);
}

TEST_F(FloorAndWall, CloseEndsGiveACopyOfTheFirst) {
    // 2.5 tol above the floor: the midpoint's axis, tilted 5 degrees, lowers
    // the ball by 1.9 tol, which leaves it within tol of the floor, so the
    // projection does not move it.
    const double z = 2.5 * kTol;
    const double tilted[3] = {0, std::sin(10 * M_PI / 180), std::cos(10 * M_PI / 180)};
    struct Case {
        const char *what;
        M5ToolLoc b;
    } cases[] = {
        {"within tol, parallel axes", loc(50, 20.005, z, 0, 0)},
        {"within tol, axes 10 degrees apart", loc(50, 20.005, z, 0, 0, tilted)},
    };
    const M5ToolLoc a = loc(50, 20, z, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5ToolLoc out;
        ASSERT_EQ(RkM5RefineLocPair(ball, &params, &a, &c.b, &out), 0);
        EXPECT_EQ(std::memcmp(&out, &a, sizeof out), 0);
    }
}

TEST_F(FloorAndWall, OppositeAxesGiveNoNaN) {
    const double down[3] = {0, 0, -1};
    const M5ToolLoc a = loc(50, 20, 0, 0, 0);
    const M5ToolLoc b = loc(50, 48, 17, 0, 1, down);
    M5ToolLoc out;
    ASSERT_EQ(RkM5RefineLocPair(ball, &params, &a, &b, &out), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(out.tip[k]));
        EXPECT_TRUE(std::isfinite(out.axis[k]));
        EXPECT_TRUE(std::isfinite(out.prjDir[k]));
    }
    EXPECT_NEAR(M5Len(out.axis), 1.0, 1e-12);
}

TEST_F(FloorAndWall, AbortAndAllocationFailuresArePassedUp) {
    const M5ToolLoc a = loc(50, 20, 0, 0, 0);
    const M5ToolLoc b = loc(50, 48, 19 + std::sqrt(21.0) - 5, 0, 1);
    // Every poll of the abort hook in turn.
    bool reachedEnd = false;
    for (int k = 1; k < 100000 && !reachedEnd; ++k) {
        KelqAbortAtPoll(k, 3);
        M5ToolLoc out = loc(1, 2, 3, 9, 9);
        const M5ToolLoc before = out;
        int st = RkM5RefineLocPair(ball, &params, &a, &b, &out);
        if (KelqAbortPolls() >= k) {
            ASSERT_EQ(st, 3) << "abort at poll " << k;
            EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "abort at poll " << k;
        } else {
            ASSERT_EQ(st, 0);
            reachedEnd = true;
        }
    }
    KelqAbortAtPoll(0, 0);
    EXPECT_TRUE(reachedEnd);
    // Every allocation in turn.
    reachedEnd = false;
    for (int k = 1; k < 100000 && !reachedEnd; ++k) {
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        KelqMemFailAt(k, 0);
        M5ToolLoc out;
        int st = RkM5RefineLocPair(ball, &params, &a, &b, &out);
        KelqMemGetStats(&after);
        KelqMemClearFault();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "failing allocation " << k;
        if (after.failures > before.failures) {
            ASSERT_NE(st, 0) << "failing allocation " << k;
        } else {
            ASSERT_EQ(st, 0);
            reachedEnd = true;
        }
    }
    EXPECT_TRUE(reachedEnd);
}

// A side location carries its level band: the midpoints are projected inside
// it, in its mode. A ball of radius 3 runs along a wall (x = 0, facing +x)
// of a slot whose far wall stands at x = 100 toward a thin check plate
// sticking out of the wall at y = 5; unbanded, the projection along -x
// returns the far wall 94 behind, and the bisection would follow it there.
TEST(RefineLocPairBand, ASideLocationIsRefinedInsideItsBand) {
    kelq::Mesh nearWall = m5test::boxMesh(-10, -20, 0, 0, 20, 20);
    kelq::Mesh farWall = m5test::boxMesh(100, -20, 0, 110, 20, 20);
    kelq::Mesh plate = m5test::boxMesh(0, 5, 0, 1, 10, 20);
    m5test::SurfaceSet part{{&nearWall, &farWall}};
    m5test::SurfaceSet check{{&plate}};
    m5test::Profile ball{6, 0, 3};
    M5OpParams params{};
    params.tol = kTol;
    params.nPartSrf = part.n, params.partSrfs = part.srfs;
    params.nCheckSrf = check.n, params.checkSrfs = check.srfs;

    auto sideLoc = [](double y, int srf) {
        M5ToolLoc l = loc(3, y, 5, 0, srf);
        l.prjDir[0] = -1, l.prjDir[2] = 0;
        l.hit.pt[0] = 0, l.hit.pt[2] = 8;
        l.hit.normal[0] = 1, l.hit.normal[2] = 0;
        l.prjCtl.upper = 1.5, l.prjCtl.lower = -1.5, l.prjCtl.mode = 4;
        return l;
    };
    const M5ToolLoc a = sideLoc(-10, 0), b = sideLoc(8, 2);

    // The unbanded projection of a midpoint meets the far wall.
    {
        double d = 0;
        M5PrjHit h;
        M5HitFresh(&h);
        const double tip[3] = {3, -1, 5};
        ASSERT_EQ(RkM5AreaPrjSrf(0.1 * kTol, ball, 0, nullptr, part.n, part.srfs, a.axis, tip, a.prjDir, 0, &d, &h), 0);
        ASSERT_LT(d, -50);
    }

    M5ToolLoc out;
    ASSERT_EQ(RkM5RefineLocPair(ball, &params, &a, &b, &out), 0);
    EXPECT_EQ(out.hit.srf, 0);
    EXPECT_NEAR(out.tip[0], 3, kTol);
    EXPECT_GT(out.tip[1], 2);
    EXPECT_LT(out.tip[1], 5);
    EXPECT_LE(m5test::gougeDepth(ball, out.tip, out.axis, plate), kTol);
    EXPECT_LE(m5test::gougeDepth(ball, out.tip, out.axis, nearWall), kTol);
}
