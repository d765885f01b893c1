// The drive-curve strategy: its three roads (the curve's own axes mapped
// onto the part, the curve laid on the part, the tool on the curve), the
// pass array, the refusals, and whole runs over the hemisphere and
// mount_rush.stl measured by the exact gouge checker.
#include "dcrv/M5Dcrv.h"
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/sheet.h"
#include "support/sweep.h"
#include "dcrv/DcrvCutMatrix.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace m5test::dcrv;
using m5test::Curve;
using m5test::P3;

} // namespace

TEST(DcrvCut, KindOtherThanThreeIsRefusedWithoutRecord) {
    m5test::CutTool ball(10, 5);
    Op op(0);
    Curve c(line({0, 0, 0}, {10, 0, 0}, 4));
    hy::clearLogRecords();
    for (int kind : {0, 1, 2, 4, 8}) {
        op.cut.kind = kind;
        const CutRun r = runCut(ball, op, {c.c});
        EXPECT_EQ(r.status, M5_REFUSED) << kind;
    }
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST(DcrvCut, NoCurvesGiveAnAllocatedEmptyArray) {
    m5test::CutTool ball(10, 5);
    Op op(0);
    int n = 3;
    M5Pass *ps = nullptr;
    ASSERT_EQ(RkM5DcrvCut(&ball.prof, &ball.rec, &op.params, &op.cut, 0, nullptr, nullptr, &n, &ps), 0);
    EXPECT_EQ(n, 0);
    ASSERT_NE(ps, nullptr);
    RkMemFree(&ps);
}

TEST(DcrvCut, BadInputIsRefusedWithNoPasses) {
    m5test::CutTool ball(10, 5);
    Curve good(line({0, 0, 0}, {10, 0, 0}, 4));
    Curve nanCurve(line({0, 0, 0}, {10, 0, 0}, 4));
    nanCurve.pts[2].pt[1] = NAN;
    Curve infAxis(line({0, 0, 0}, {10, 0, 0}, 4), std::vector<P3>(5, P3{0, 0, 1}));
    infAxis.pts[1].axis[0] = INFINITY;
    Curve longTangent(line({0, 0, 0}, {10, 0, 0}, 4));
    longTangent.pts[0].tangent[1] = -1e208;
    M5ToolProfile noSegs = ball.prof;
    noSegs.nSeg = 0;
    const double zero[3] = {0, 0, 0}, nanDir[3] = {0, NAN, -1}, down[3] = {0, 0, -1};
    struct Case {
        const char *what;
        double tol = kTol;
        double refZ = 1;
        const M5ToolProfile *profile = nullptr;
        int count = 1;
        bool nullCurves = false;
        const Dcrv *curve = nullptr;
        const double *dir = nullptr;
        bool nullPoints = false;
    };
    std::vector<Case> cases(10);
    cases[0].what = "tol 0", cases[0].tol = 0;
    cases[1].what = "tol NaN", cases[1].tol = NAN;
    cases[2].what = "tol infinite", cases[2].tol = INFINITY;
    cases[3].what = "refAxis not unit", cases[3].refZ = 2;
    cases[4].what = "profile without segments", cases[4].profile = &noSegs;
    cases[5].what = "count below 0", cases[5].count = -1;
    cases[6].what = "null curves", cases[6].nullCurves = true;
    cases[7].what = "non-finite curve", cases[7].curve = &nanCurve.c;
    cases[8].what = "zero dir", cases[8].dir = zero;
    cases[9].what = "non-finite dir", cases[9].dir = nanDir;
    cases.push_back({});
    cases.back().what = "non-finite own axis", cases.back().curve = &infAxis.c;
    cases.push_back({});
    cases.back().what = "tangent not unit", cases.back().curve = &longTangent.c;
    cases.push_back({});
    cases.back().what = "points missing", cases.back().nullPoints = true;
    cases.push_back({});
    cases.back().what = "good", cases.back().dir = down;  // the control: accepted
    hy::clearLogRecords();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Op op(0);
        op.params.tol = c.tol;
        op.cut.refAxis[2] = c.refZ;
        op.params.tiltAngle = 0.25;
        Dcrv crv = c.curve ? *c.curve : good.c;
        if (c.nullPoints) crv.pts = nullptr;
        int n = -1;
        M5Pass *ps = nullptr;
        const int st = RkM5DcrvCut(c.profile ? c.profile : &ball.prof, &ball.rec, &op.params, &op.cut, c.count,
                                   c.nullCurves ? nullptr : &crv, c.dir, &n, &ps);
        EXPECT_EQ(op.params.tiltAngle, 0.25);
        if (std::string(c.what) == "good") {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(n, 1);
            if (ps) RkMemFree(&ps[0].locs);
            RkMemFree(&ps);
            continue;
        }
        EXPECT_EQ(st, M5_REFUSED);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(ps, nullptr);
    }
    EXPECT_TRUE(m5test::moduleRecords().empty());
    EXPECT_EQ(RkM5DcrvCut(&ball.prof, &ball.rec, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), M5_REFUSED);
}

TEST(DcrvCut, TheHundredAndFirstPassGrowsTheArray) {
    m5test::CutTool ball(10, 5);
    Op op(0);
    Curve c(line({0, 0, 0}, {10, 0, 0}, 2));
    std::vector<Dcrv> curves(101, c.c);
    int n = 0;
    M5Pass *ps = nullptr;
    KelqMemStats s0, s1;
    KelqMemGetStats(&s0);
    ASSERT_EQ(RkM5DcrvCut(&ball.prof, &ball.rec, &op.params, &op.cut, 101, curves.data(), nullptr, &n, &ps), 0);
    KelqMemGetStats(&s1);
    ASSERT_EQ(n, 101);
    // The array holds 200 cleared records: the 99 past the count are zero.
    M5Pass zero{};
    for (int i = 101; i < 200; ++i) EXPECT_EQ(std::memcmp(&ps[i], &zero, sizeof zero), 0) << i;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ps[i].dirCode, -1);
        EXPECT_EQ(ps[i].n, 3);
        RkMemFree(&ps[i].locs);
    }
    RkMemFree(&ps);
}

// The tool on the curve without surfaces: the tip on the curve (axis mode
// 0), the axis the reference axis turned by lead and tilt, no projection,
// refinement or reduction; own axes made unit.
TEST(DcrvCut, ToolOnTheCurveWithoutSurfaces) {
    m5test::CutTool ball(10, 5);
    struct Case {
        const char *what;
        bool own;
        double lead, tilt;
        P3 axisWant;
    } cases[] = {
        {"upright", false, 0, 0, {0, 0, 1}},
        {"lead about the side", false, 0.3, 0, {std::sin(0.3), 0, std::cos(0.3)}},
        {"tilt about the travel", false, 0, 0.2, {0, -std::sin(0.2), std::cos(0.2)}},
        {"own axis of length 2", true, 0, 0, {0.6, 0, 0.8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Op op(0);
        op.params.leadAngle = c.lead, op.params.tiltAngle = c.tilt;
        Curve crv(line({0, 0, 0}, {10, 0, 0}, 5), c.own ? std::vector<P3>(6, P3{1.2, 0, 1.6}) : std::vector<P3>{});
        const CutRun r = runCut(ball, op, {crv.c});
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.passes.size(), 1u);
        EXPECT_EQ(op.params.tiltAngle, c.tilt);
        const auto &p = r.passes[0];
        ASSERT_EQ(p.size(), 6u);  // no axis turns between neighbours
        for (size_t k = 0; k < p.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(p[k].kind, 1);
            EXPECT_EQ(p[k].pieceId, -1);
            EXPECT_DOUBLE_EQ(p[k].param, crv.pts[k].s);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(p[k].tip[i], crv.pts[k].pt[i], 1e-12);
                EXPECT_NEAR(p[k].axis[i], c.axisWant[i], 1e-12);
                EXPECT_NEAR(p[k].prjDir[i], -op.cut.refAxis[i], 1e-12);
            }
            EXPECT_EQ(p[k].hit.srf, -1);
            EXPECT_EQ(p[k].hit.tri, -1);
            EXPECT_EQ(p[k].prjCtl.mode, 0);
        }
    }
}

// Own axes outside the cone: leaned onto it on the curve; one that runs
// exactly against the reference axis gives no location on the curve and an
// unlowered location without contact in the axis map.
TEST(DcrvCut, OwnAxesAgainstTheCone) {
    m5test::CutTool ball(10, 5);
    kelq::Mesh floorMesh = m5test::stretchedSheet(-50, 50, 0);
    m5test::translate(floorMesh, 0, -50, 0);
    m5test::SurfaceSet floorSet{{&floorMesh}};
    const double cone = 0.5;
    std::vector<P3> axes(5, P3{1, 0, 1});
    axes[2] = {0, 0, -3};
    {
        SCOPED_TRACE("on the curve");
        Op op(0, cone);
        Curve crv(line({-10, 0, 20}, {10, 0, 20}, 4), axes);
        const CutRun r = runCut(ball, op, {crv.c});
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.passes.size(), 1u);
        for (const M5ToolLoc &l : r.passes[0]) EXPECT_GT(std::fabs(l.tip[0]), 1e-9);  // the middle point dropped
        expectSoundLocations(r.passes[0], cone);
        for (const M5ToolLoc &l : r.passes[0]) EXPECT_NEAR(l.axis[2], std::cos(cone), 1e-9);
    }
    {
        SCOPED_TRACE("axis map");
        Op op(10, cone);
        op.parts(floorSet);
        Curve crv(line({-10, 0, 20}, {10, 0, 20}, 4), axes);
        // Only the unlowered middle location, taken as refined: its record
        // is cleared, its contact on no surface.
        M5Pass pass{};
        ASSERT_EQ(RkDcrvAxisMap(&ball.prof, &ball.rec, &op.params, &op.cut, &crv.c, &pass, &pass.locs), 0);
        bool found = false;
        for (int k = 0; k < pass.n; ++k) {
            const M5ToolLoc &l = pass.locs[k];
            // A location without contact has no triangle either.
            if (l.hit.srf < 0) {
                EXPECT_EQ(l.hit.face, -1) << k;
                EXPECT_EQ(l.hit.tri, -1) << k;
            }
            if (std::fabs(l.tip[0]) > 1e-9 || l.axis[2] > -1 + 1e-12) continue;
            found = true;
            EXPECT_NEAR(l.tip[2], 20, 1e-12);
            EXPECT_EQ(l.hit.srf, -1);
            EXPECT_EQ(l.hit.face, -1);
            EXPECT_EQ(l.hit.cell, -1);
            EXPECT_EQ(l.hit.tri, -1);
            EXPECT_EQ(l.hit.u, 0);
            EXPECT_EQ(l.hit.v, 0);
            EXPECT_EQ(l.xing.flag, 0);
            EXPECT_EQ(l.prjCtl.mode, 0);
        }
        EXPECT_TRUE(found);
        RkMemFree(&pass.locs);
    }
}

// The axis map: a zero own axis stands for z, a long one is made unit; the
// tool is lowered along minus the point's own axis.
TEST(DcrvCut, AxisMapTakesUnitAxes) {
    m5test::CutTool ball(10, 5);
    kelq::Mesh floorMesh = m5test::stretchedSheet(-50, 50, 0);
    m5test::translate(floorMesh, 0, -50, 0);
    m5test::SurfaceSet floorSet{{&floorMesh}};
    Op op(10);
    op.parts(floorSet);
    Curve zero(line({-10, 0, 20}, {10, 0, 20}, 4), std::vector<P3>(5, P3{0, 0, 0}));
    Curve longAx(line({-10, 0, 20}, {10, 0, 20}, 4), std::vector<P3>(5, P3{0, 0, 7}));
    Curve none(line({-10, 0, 20}, {10, 0, 20}, 4));
    const CutRun r = runCut(ball, op, {zero.c, none.c, longAx.c});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.passes.size(), 3u);
    EXPECT_TRUE(r.passes[1].empty());  // no own axes: an empty pass
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        ASSERT_GE(r.passes[i].size(), 2u);
        for (const M5ToolLoc &l : r.passes[i]) {
            EXPECT_NEAR(l.axis[2], 1, 1e-12);
            EXPECT_NEAR(l.prjDir[2], -1, 1e-12);
            EXPECT_NEAR(l.tip[2], 0, kTol);  // resting on the floor
            EXPECT_EQ(l.hit.srf, 0);
            EXPECT_EQ(l.prjCtl.mode, 2);
        }
    }
    for (int d : r.dirCodes) EXPECT_EQ(d, -1);
}

// The curve laid on the part takes its own axes as projection directions:
// a long one gives unit axes too (its first point's axis was taken as given).
TEST(DcrvCut, CurveOnThePartTakesUnitOwnAxes) {
    m5test::CutTool ball(10, 5);
    kelq::Mesh floorMesh = m5test::stretchedSheet(-50, 50, 0);
    m5test::translate(floorMesh, 0, -50, 0);
    m5test::SurfaceSet floorSet{{&floorMesh}};
    Op op(1);
    op.parts(floorSet);
    Curve longAx(line({-10, 0, 20}, {10, 0, 20}, 4), std::vector<P3>(5, P3{0, 0, 7}));
    const CutRun r = runCut(ball, op, {longAx.c});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.passes.size(), 1u);
    ASSERT_GE(r.passes[0].size(), 2u);
    for (const M5ToolLoc &l : r.passes[0]) {
        EXPECT_NEAR(std::sqrt(l.axis[0] * l.axis[0] + l.axis[1] * l.axis[1] + l.axis[2] * l.axis[2]), 1, 1e-12);
        EXPECT_NEAR(l.tip[2], 0, kTol);
    }
}

// The tool on the curve: a direction whose squared length overflows still
// gives a unit base axis (it was divided down to a zero axis).
TEST(DcrvCut, AHugeDirectionGivesUnitAxes) {
    m5test::CutTool ball(10, 5);
    Op op(4);
    Curve c(line({-10, 0, 20}, {10, 0, 20}, 4));
    const double dir[3] = {0, 0, -1e200};
    const CutRun r = runCut(ball, op, {c.c}, dir);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.passes.size(), 1u);
    ASSERT_GE(r.passes[0].size(), 2u);
    for (const M5ToolLoc &l : r.passes[0]) {
        EXPECT_NEAR(l.axis[2], 1, 1e-12);
        EXPECT_NEAR(l.tip[2], 20, 1e-12);
    }
}

// The tool on the curve in a plane mode: the axis loses its component along
// the plane normal whatever the normal's length (a long one overshot into a
// wrong or non-finite axis).
TEST(DcrvCut, APlaneNormalOfAnyLengthGivesTheSameAxes) {
    m5test::CutTool ball(10, 5);
    Curve c(line({-10, 0, 20}, {10, 0, 20}, 4));
    const double down[3] = {0, 0.6, -0.8};
    std::vector<std::vector<M5ToolLoc>> runs;
    for (double len : {1.0, 5.0, 1e200}) {
        SCOPED_TRACE(len);
        Op op(3);
        op.params.planeNormal[1] = len;
        const CutRun r = runCut(ball, op, {c.c}, down);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.passes.size(), 1u);
        for (const M5ToolLoc &l : r.passes[0]) {
            EXPECT_NEAR(l.axis[1], 0, 1e-12);
            EXPECT_NEAR(std::sqrt(l.axis[0] * l.axis[0] + l.axis[2] * l.axis[2]), 1, 1e-12);
        }
        runs.push_back(r.passes[0]);
    }
    for (size_t k = 1; k < runs.size(); ++k) {
        ASSERT_EQ(runs[k].size(), runs[0].size());
        for (size_t i = 0; i < runs[0].size(); ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(runs[k][i].axis[j], runs[0][i].axis[j], 1e-12);
    }
}

// Every road takes a curve's own axes as directions: axes of another
// length, also of components whose squares overflow, give unit tool axes
// along them (the axis map and the curve laid on the part from above over a
// floor, the tool on the curve without surfaces).
TEST(DcrvCut, OwnAxesOfAnyLengthAreMadeUnit) {
    m5test::CutTool ball(10, 5);
    kelq::Mesh floorMesh = m5test::stretchedSheet(-50, 50, 0);
    m5test::translate(floorMesh, 0, -50, 0);
    m5test::SurfaceSet floorSet{{&floorMesh}};
    const double down[3] = {0, 0, -1};
    const std::vector<P3> axes = {{0, 0, 7}, {3, 0, 4}, {3e200, 0, 4e200}};
    const P3 want[3] = {{0, 0, 1}, {0.6, 0, 0.8}, {0.6, 0, 0.8}};
    for (const Road &road : kRoads) {
        SCOPED_TRACE(road.name);
        Op op(road.axisMode);
        if (road.axisMode != 0) op.parts(floorSet);
        std::vector<std::unique_ptr<Curve>> curves;
        std::vector<Dcrv> recs;
        for (const P3 &a : axes) {
            curves.push_back(std::make_unique<Curve>(line({-10, 0, 20}, {10, 0, 20}, 4), std::vector<P3>(5, a)));
            recs.push_back(curves.back()->c);
        }
        const CutRun r = runCut(ball, op, recs, road.dir ? down : nullptr);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.passes.size(), axes.size());
        for (size_t i = 0; i < axes.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_GE(r.passes[i].size(), 2u);
            for (const M5ToolLoc &l : r.passes[i]) {
                EXPECT_NEAR(len3(l.axis), 1, 1e-12);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(l.axis[k], want[i][k], 1e-9) << k;
            }
        }
    }
}

// The curve on the part: a curve that misses the part adds no pass, so the
// later passes move up; one whose drive line gives fewer than two tool
// locations is passed over the same way, without a record.
TEST(DcrvCut, CurvesWithoutLocationsAddNoPass) {
    m5test::CutTool ball(10, 5);
    kelq::Mesh plate = m5test::stretchedSheet(0, 40, 0);
    // A plate facing down: its drive line holds points, but under a cone of
    // 0.5 no axis along its normal can be leaned onto the cone.
    kelq::Mesh under = m5test::stretchedSheet(60, 100, 0);
    m5test::flip(under);
    m5test::SurfaceSet plates{{&plate, &under}};
    Op op(1, 0.5);
    op.parts(plates);
    Curve away(line({200, 10, 5}, {220, 10, 5}, 4));
    Curve across(line({5, 10, 0}, {35, 10, 0}, 6));
    Curve below(line({65, 10, 0}, {95, 10, 0}, 6));
    {
        M5MapList l{};
        ASSERT_EQ(RkDrCrvOnSrfs(&ball.prof, plates.n, plates.srfs, &below.c, nullptr, kTol, op.cut.maxTilt, &l), 0);
        EXPECT_GE(l.n, 2);
        M5MapListRelease(&l);
    }
    hy::clearLogRecords();
    const CutRun r = runCut(ball, op, {away.c, below.c, across.c});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(m5test::moduleRecords().empty());
    ASSERT_EQ(r.passes.size(), 1u);
    ASSERT_GE(r.passes[0].size(), 2u);
    EXPECT_NEAR(r.passes[0].front().tip[0], 5, kTol);
    EXPECT_NEAR(r.passes[0].back().tip[0], 35, kTol);
    EXPECT_LE(m5test::passMoveGouge(&ball.prof, r.passes[0].data(), int(r.passes[0].size()), {&plate}, kTol), kTol);
}

// Axis mode 0 with part surfaces: the tool follows the curve and is
// lowered along minus A onto the part; no drive line is built.
TEST(DcrvCut, FixedAxisFollowsTheCurveAndIsLowered) {
    m5test::CutTool ball(10, 5);
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 24);
    m5test::SurfaceSet domeSet{{&dome}};
    Op op(0);
    op.parts(domeSet);
    Curve crv(line({-30, 5, 60}, {30, 5, 60}, 60));
    const CutRun r = runCut(ball, op, {crv.c});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.passes.size(), 1u);
    const auto &p = r.passes[0];
    ASSERT_GE(p.size(), 10u);
    for (const M5ToolLoc &l : p) {
        EXPECT_NEAR(l.tip[1], 5, 1e-9);  // lowered straight down
        EXPECT_LT(l.tip[2], 45);
    }
    EXPECT_LE(m5test::passMoveGouge(&ball.prof, p.data(), int(p.size()), {&dome}, kTol), kTol);
}

TEST(DcrvCutGouge, EveryRoadOverTheHemisphere) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 24);
    gougeMatrix(dome, {}, {ellipse(0, 0, 25, 20, 55, 48), line({-35, 8, 55}, {35, -4, 55}, 40)}, 10, 20);
}

// Every refused allocation and every abort poll, on each road: the status
// comes back, nothing stays live, the tilt angle is restored and a refused
// allocation writes at most the records of its step (none for an abort).
TEST(DcrvCutSweep, EveryFailureHandsBackNothing) {
    m5test::CutTool ball(10, 5);
    // A floor, and a check plate 1 high across the first curve.
    kelq::Mesh floorMesh = m5test::stretchedSheet(-20, 20, 0);
    m5test::translate(floorMesh, 0, -50, 0);
    kelq::Mesh plate = m5test::stretchedSheet(-3, 3, 1);
    for (size_t i = 1; i < plate.xyz.size(); i += 3) plate.xyz[i] = 15 + plate.xyz[i] / 10;
    m5test::SurfaceSet domeSet{{&floorMesh}}, plateSet{{&plate}};
    for (const Road &road : kRoads) {
        SCOPED_TRACE(road.name);
        Op op(road.axisMode, 0.6);
        op.parts(domeSet);
        op.checks(plateSet);
        op.params.tiltAngle = 0.05;
        std::vector<P3> pts = line({-12, 20, 10}, {12, 20, 10}, 3), axes;
        if (road.ownAxes) axes.assign(pts.size(), P3{0.3, 0, 0.9539392014169456});
        Curve c1(pts, axes);
        Curve c2(line({-8, -10, 10}, {8, -10, 10}, 2), road.ownAxes ? std::vector<P3>(3, P3{0, 0, 1}) : std::vector<P3>{});
        std::vector<Dcrv> curves = {c1.c, c2.c};
        const double down[3] = {0, 0, -1};
        const double *d = road.dir ? down : nullptr;
        int n = 0;
        M5Pass *ps = nullptr;
        m5test::FaultSweep sw;
        sw.call = [&] {
            const int st =
                RkM5DcrvCut(&ball.prof, &ball.rec, &op.params, &op.cut, 2, curves.data(), d, &n, &ps);
            EXPECT_EQ(op.params.tiltAngle, 0.05);
            if (st == 0) {
                EXPECT_EQ(n, 2);
            } else {
                EXPECT_EQ(n, 0);
                EXPECT_EQ(ps, nullptr);
            }
            return st;
        };
        sw.cleanup = [&] {
            for (int i = 0; ps && i < n; ++i) RkMemFree(&ps[i].locs);
            RkMemFree(&ps);
            n = 0;
        };
        sw.inputs = {m5test::bytesOf(curves.data(), curves.size()), m5test::bytesOf(c1.pts.data(), c1.pts.size()),
                     m5test::bytesOf(&op.cut)};
        sw.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY},
                        {RkMill5ErrID(), M5ERR_DRIVE_SECTION},
                        {RkMill5ErrID(), M5ERR_TOOL_LOCATIONS},
                        {RkMill5ErrID(), M5ERR_PASS_LINK}};
        sw.nomemLogOptional = true;
        const m5test::SweepCounts c = m5test::runSweep(sw);
        EXPECT_GT(c.allocRuns, 0);
        EXPECT_GE(c.abortRuns, 2);  // CmEscCheck at each curve at least
        m5test::reportSweep(std::string("RkM5DcrvCut ") + road.name, c);
    }
}
