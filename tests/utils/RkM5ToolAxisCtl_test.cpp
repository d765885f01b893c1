// Tool axis at a level-loop point from the guide settings.
#include "utils/M5Tool.h"
#include "mill5/records.h"

#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

M5OpParams guide(int type, int sense, const double pt[3], const double dir[3], double angle = 0, int points = 0) {
    M5OpParams p;
    std::memset(&p, 0, sizeof p);
    p.guideType = type, p.guideSense = sense, p.guideAngle = angle, p.guidePoints = points;
    for (int k = 0; k < 3; ++k) p.guidePoint[k] = pt[k], p.guideDir[k] = dir[k];
    return p;
}

M5SrfPt at(double x, double y, double z) {
    M5SrfPt s;
    std::memset(&s, 0, sizeof s);
    s.pt[0] = x, s.pt[1] = y, s.pt[2] = z;
    return s;
}

const double kOrigin[3] = {0, 0, 0}, kZ[3] = {0, 0, 1}, kX[3] = {1, 0, 0};
const double kZ5[3] = {0, 0, 5}, kFar[3] = {-20, 5, 0}, kSlant[3] = {0.6, 0, 0.8};

} // namespace

TEST(ToolAxisCtl, GuideSettingsAreReadFromTheParameterBlock) {
    // The mirror of the guide settings reads the block's own bytes.
    M5OpParams p = guide(3, 1, kOrigin, kZ, 0.25, 7);
    p.guideRadius = 12.5, p.guideMapLoops = 1, p.guidePoint[2] = -4;
    const M5GuideSet *g = M5GuideOf(&p);
    M5GuideSet copy;
    std::memcpy(&copy, g, sizeof copy);
    EXPECT_EQ(copy.guideType, 3);
    EXPECT_EQ(copy.guideSense, 1);
    EXPECT_EQ(copy.guideMapLoops, 1);
    EXPECT_EQ(copy.guidePoints, 7);
    EXPECT_EQ(copy.guideRadius, 12.5);
    EXPECT_EQ(copy.guideAngle, 0.25);
    EXPECT_EQ(copy.guidePoint[2], -4);
    EXPECT_EQ(copy.guideDir[2], 1);
}

TEST(ToolAxisCtl, AxisByGuideType) {
    const double x4[3] = {0.6, 0, 0.8}, loopDir[3] = {0.3, -0.4, 0.0};
    struct Case {
        const char *what;
        M5OpParams params;
        M5SrfPt point;
        double want[3];
    } cases[] = {
        {"sphere", guide(1, 0, kOrigin, kZ), at(3, 4, 0), {0.6, 0.8, 0}},
        {"sphere, sense set: towards the centre", guide(1, 1, kOrigin, kZ), at(3, 4, 0), {-0.6, -0.8, 0}},
        {"sphere off the origin", guide(1, 0, x4, kZ), at(0.6, 0, 2.8), {0, 0, 1}},
        {"cylinder along z", guide(2, 0, kOrigin, kZ), at(0, -2, 17), {0, -1, 0}},
        {"cylinder along x through (0,0,5)", guide(2, 0, kZ5, kX),
         at(9, 0, 1), {0, 0, -1}},
        {"fixed direction", guide(4, 0, kOrigin, x4), at(1, 2, 3), {0.6, 0, 0.8}},
        {"fixed direction, sense set", guide(4, 1, kOrigin, x4), at(1, 2, 3), {-0.6, 0, -0.8}},
        {"cylinder guide points 3: minus the loop direction", guide(2, 0, kOrigin, kZ, 0, 3), at(3, 4, 0),
         {-0.3, 0.4, 0}},
        {"level point without loop information", guide(5, 0, kOrigin, kZ), at(0, 5, 1), {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double axis[3] = {9, 9, 9};
        RkM5ToolAxisCtl(M5GuideOf(&c.params), nullptr, &c.point, loopDir, axis);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(axis[k], c.want[k], 1e-15);
    }
}

TEST(ToolAxisCtl, NoAxisLeavesTheOutputUntouched) {
    const double dir[3] = {1, 0, 0}, nanPt[3] = {NAN, 0, 0};
    struct Case {
        const char *what;
        M5OpParams params;
        M5SrfPt point;
    } cases[] = {
        {"guide type 0", guide(0, 0, kOrigin, kZ), at(3, 4, 0)},
        {"point on the cylinder's axis", guide(2, 0, kOrigin, kZ), at(0, 0, 7)},
        {"point at the sphere's centre", guide(1, 0, kOrigin, kZ), at(0, 0, 0)},
        {"cone with the point on its axis", guide(3, 0, kOrigin, kZ, 0.3), at(0, 0, 2)},
        {"NaN guide point", guide(1, 0, nanPt, kZ), at(1, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double axis[3] = {9, 8, 7};
        RkM5ToolAxisCtl(M5GuideOf(&c.params), nullptr, &c.point, dir, axis);
        EXPECT_EQ(axis[0], 9);
        EXPECT_EQ(axis[1], 8);
        EXPECT_EQ(axis[2], 7);
    }
    // Null arguments write nothing and do not crash.
    M5OpParams p = guide(1, 0, kOrigin, kZ);
    M5SrfPt pt = at(1, 0, 0);
    double axis[3] = {9, 8, 7};
    RkM5ToolAxisCtl(nullptr, nullptr, &pt, dir, axis);
    RkM5ToolAxisCtl(M5GuideOf(&p), nullptr, nullptr, dir, axis);
    RkM5ToolAxisCtl(M5GuideOf(&p), nullptr, &pt, dir, nullptr);
    EXPECT_EQ(axis[0], 9);
}

TEST(ToolAxisCtl, ConeTiltsTheRadialDirectionByTheGuideAngle) {
    // Sense of the host's rotation: +1 when turning x about z by a positive
    // angle gives +y.
    double probe[3];
    const double x[3] = {1, 0, 0};
    MkV3FreeRot(x, kZ, M_PI / 2, probe);
    const double sense = probe[1] > 0 ? 1 : -1;
    for (double ang : {0.2, -0.5, 1.0}) {
        SCOPED_TRACE(testing::Message() << "angle " << ang);
        M5OpParams p = guide(3, 0, kOrigin, kZ, ang);
        M5SrfPt pt = at(0, 4, 3);
        double axis[3] = {};
        RkM5ToolAxisCtl(M5GuideOf(&p), nullptr, &pt, kZ, axis);
        // In the plane of the line and the point, at the guide angle from
        // the radial direction (0, 1, 0); with a right-handed turn about
        // V x W = -x by minus the angle the axis rises along the line.
        EXPECT_NEAR(axis[0], 0, 1e-15);
        EXPECT_NEAR(axis[1], std::cos(ang), 1e-14);
        EXPECT_NEAR(axis[2], sense * std::sin(ang), 1e-14);
    }
}

TEST(ToolAxisCtl, LoopInformationGivesTheRadialDirectionFromTheLoopAxis) {
    M5LoopInfo loop;
    std::memset(&loop, 0, sizeof loop);
    loop.refPt[0] = 10, loop.refPt[1] = 0, loop.refPt[2] = 0;
    loop.axis[0] = 0, loop.axis[1] = 0, loop.axis[2] = 1;
    const double dir[3] = {1, 0, 0};
    const M5SrfPt pt = at(10, -6, 3);
    // Whatever the guide type (other than 0 and the guide-points case).
    for (int type : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(testing::Message() << "guide type " << type);
        M5OpParams p = guide(type, 0, kFar, kSlant, 0.4);
        double axis[3] = {};
        RkM5ToolAxisCtl(M5GuideOf(&p), &loop, &pt, dir, axis);
        EXPECT_NEAR(axis[0], 0, 1e-15);
        EXPECT_NEAR(axis[1], -1, 1e-15);
        EXPECT_NEAR(axis[2], 0, 1e-15);
    }
    // The sense flag still turns the guide's own axis round instead.
    M5OpParams p = guide(1, 1, kOrigin, kZ);
    double axis[3] = {};
    const M5SrfPt q = at(3, 4, 0);
    RkM5ToolAxisCtl(M5GuideOf(&p), &loop, &q, dir, axis);
    EXPECT_NEAR(axis[0], -0.6, 1e-15);
    EXPECT_NEAR(axis[1], -0.8, 1e-15);
    // A point on the loop's axis falls back on the guide's axis.
    p = guide(1, 0, kOrigin, kZ);
    const M5SrfPt onAxis = at(10, 0, 5);
    RkM5ToolAxisCtl(M5GuideOf(&p), &loop, &onAxis, dir, axis);
    const double l = std::sqrt(125.0);
    EXPECT_NEAR(axis[0], 10 / l, 1e-15);
    EXPECT_NEAR(axis[2], 5 / l, 1e-15);
    // Type 5 with loop information measures from the loop's centre and axis.
    p = guide(5, 1, kFar, kX);
    RkM5ToolAxisCtl(M5GuideOf(&p), &loop, &pt, dir, axis);
    EXPECT_NEAR(axis[1], 1, 1e-15);
    EXPECT_NEAR(axis[2], 0, 1e-15);
}
