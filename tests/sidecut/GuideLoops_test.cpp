// Guide level loops (circles of analytic guides, polylines through guide
// points) and the spiral join of two levels' loops.
#include "sidecut/M5Sidecut.h"

#include "sidecut/CadPart.h"

#include "areacln/M5Slice.h"
#include "mill5/mill5.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const double kTol = 0.01;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

M5Vec pos(const M5MapPt &p) { return load(p.loc.pt); }

using sidetest::CadPart;
using sidetest::haveFile;
using sidetest::occ;

// A guide operation of radius 10 about the origin and its loop list.
struct Guide {
    m5test::Profile ball{4, 0, 2};  // lowest radius 2
    M5OpParams params{};
    M5CutCtl ctl{};
    M5LevelFrame frame{};
    int cap = 0, count = 0;
    M5MapList *loops = nullptr;
    Guide(int type, int sense = 1) {
        params.tol = kTol;
        params.guideType = type;
        params.guideSense = sense;
        params.guideMapLoops = 1;
        params.guideRadius = 10;
        params.guideDir[2] = 1;
        ctl.kind = 8;
        ctl.dirCtl = 1;
        ctl.dirSign = 1;
        ctl.maxTilt = 0.5;
        frame.axis[2] = 1;
    }
    ~Guide() { clear(); }
    void clear() {
        M5MapListsFree(&loops, cap);
        cap = count = 0;
    }
    void axis(const M5Vec &a) { store(unit(a), frame.axis); }
    int run(const M5Vec &P, const double *S = nullptr) {
        double p[3];
        store(P, p);
        return RkGuideXMap(kTol, ball, &params, &ctl, &frame, p, S, nullptr, 0, &cap, &count, &loops);
    }
    int hull(std::vector<M5Vec> pts, const double *S = nullptr, const M5Vec &P = {}) {
        double *arr = nullptr;
        if (!pts.empty()) {
            EXPECT_EQ(M5Alloc(&arr, 3 * (long long)pts.size()), 0);
            for (size_t i = 0; i < pts.size(); ++i) store(pts[i], arr + 3 * i);
        }
        double p[3];
        store(P, p);
        params.guidePoints = 3;
        return RkGuideXMap(kTol, ball, &params, &ctl, &frame, p, S, arr, int(pts.size()), &cap, &count, &loops);
    }
    const M5MapList &loop() const { return loops[0]; }
    // The section loops of a part's surfaces at height z (level axis z),
    // started next to S when given.
    int sections(const kelq::Part &part, double z, const double *S = nullptr) {
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        const double axis[3] = {0, 0, 1}, P[3] = {0, 0, z};
        return RkM5MapLoops(kTol, ball, &params, &ctl, axis, P, S, &cap, &count, &loops);
    }
};

// Two levels' loops joined by the spiral down, the level axis z.
int spiDown(const M5OpParams &params, M5MapList *upper, M5MapList *lower, M5MapList **joined) {
    M5LevelFrame frame{};
    frame.axis[2] = 1;
    return M5SideSpiDown(kTol, nullptr, &params, nullptr, &frame, nullptr, nullptr, upper, lower, joined);
}

long long liveBlocks() {
    KelqMemStats st;
    KelqMemGetStats(&st);
    return st.liveBlocks;
}

// Points of a guide circle about C: in the level plane, at R, evenly apart,
// closed by a copy of the first.
void expectCircle(const M5MapList &l, const M5Vec &C, const M5Vec &axis, double R, int n) {
    ASSERT_EQ(l.n, n + 1);
    EXPECT_EQ(l.flag, 1);
    const double chord = 2 * R * std::sin(kPi / n);
    for (int k = 0; k <= n; ++k) {
        const M5Vec p = pos(l.pts[k]);
        EXPECT_NEAR(dot(p - C, axis), 0, 1e-9) << k;
        EXPECT_NEAR(len(p - C), R, 1e-9) << k;
        EXPECT_EQ(l.pts[k].kind, 1);
        EXPECT_EQ(l.pts[k].srfIndex, -1);
        EXPECT_NEAR(dot(load(l.pts[k].loc.normal), load(l.pts[k].prjDir)), -1, 1e-12);
        if (k > 0) {
            EXPECT_NEAR(len(p - pos(l.pts[k - 1])), chord, 1e-9) << k;
        }
    }
    EXPECT_EQ(std::memcmp(l.pts[n].loc.pt, l.pts[0].loc.pt, sizeof l.pts[0].loc.pt), 0);
    EXPECT_NEAR(std::fabs(l.loopInfo->area), 0.5 * n * R * R * std::sin(2 * kPi / n), 1e-9);
    EXPECT_LE(std::fabs(l.loopInfo->area), kPi * R * R);
}

int circlePoints(double r, double t = kTol) { return int(2 * kPi / std::acos(1 - t / r) + 0.5); }

} // namespace

TEST(GuideXMap, CirclesOfEachGuideType) {
    struct Row {
        const char *what;
        int type;
        double h, angle, step;
        int n;  // expected points before the closing copy; 0: refused
    } rows[] = {
        {"cylinder", 2, 7, 0, 0, 140},
        {"circle about the level point", 5, 7, 0, 0, 140},
        {"sphere inside", 1, 6, 0, 0, circlePoints(8)},
        {"sphere beyond its radius", 1, 12, 0, 0, 0},
        {"sphere beyond its radius with an angle step", 1, 12, 0, 0.1, 63},
        {"cone narrowing", 3, 5, 0.3, 0, circlePoints(10 - std::tan(0.3) * 5)},
        {"cone of angle 0", 3, 5, 0, 0, 140},
        {"cone widening", 3, 5, -0.3, 0, circlePoints(10 + std::tan(0.3) * 5)},
        {"cylinder with an angle step", 2, 7, 0, 0.2, 31},
        {"an angle step of pi/2 and more is none", 2, 7, 0, 2, 140},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Guide g(r.type);
        g.params.guideAngle = r.angle;
        g.ctl.maxAngStep = r.step;
        const M5Vec P{3, 4, r.h};
        const int st = g.run(P);
        if (r.n == 0) {
            EXPECT_EQ(st, 1);
            EXPECT_EQ(g.count, 0);
            continue;
        }
        ASSERT_EQ(st, 0);
        ASSERT_EQ(g.count, 1);
        const M5Vec C = r.type == 5 ? P : M5Vec{0, 0, r.h};
        expectCircle(g.loop(), C, {0, 0, 1}, 10, r.n);
        EXPECT_EQ(g.loop().loopInfo->refPt[0], C.x);
        EXPECT_EQ(g.loop().loopInfo->axis[2], 1);
        // Stations and u by the angle step.
        const double d = 2 * kPi / r.n;
        for (int k = 0; k < r.n; ++k) {
            EXPECT_NEAR(g.loop().pts[k].station, k * d, 1e-12);
            EXPECT_NEAR(g.loop().pts[k].loc.u, k * d, 1e-12);
        }
        EXPECT_NEAR(g.loop().pts[r.n].station, 2 * kPi, 1e-9);
    }
}

// The turning sense follows direction control x sign (0 counts as +1),
// reversed for the side/sense flag 0 and for a zero maximum tilt; side 1
// only with flag 0, whose normals point to the centre.
TEST(GuideXMap, TurningSenseAndSide) {
    struct Row {
        int dir, sign, sense;
        double maxTilt;
        double areaSign;
        int side;
    } rows[] = {
        {1, 1, 1, 0.5, 1, 0},  {1, -1, 1, 0.5, -1, 0}, {-1, -1, 1, 0.5, 1, 0}, {0, 1, 1, 0.5, 1, 0},
        {1, 0, 1, 0.5, 1, 0},  {1, 1, 0, 0.5, -1, 1},  {1, 1, 1, 0, -1, 0},    {0, 0, 0, 0.5, -1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.dir << " " << r.sign << " " << r.sense << " " << r.maxTilt);
        Guide g(2, r.sense);
        g.ctl.dirCtl = r.dir, g.ctl.dirSign = r.sign, g.ctl.maxTilt = r.maxTilt;
        ASSERT_EQ(g.run({0, 0, 2}), 0);
        const M5MapList &l = g.loop();
        expectCircle(l, {0, 0, 2}, {0, 0, 1}, 10, 140);
        EXPECT_GT(r.areaSign * l.loopInfo->area, 0);
        EXPECT_EQ(l.loopInfo->side, r.side);
        // Normal towards the centre with flag 0, away from it otherwise.
        const M5Vec out = pos(l.pts[5]) - M5Vec{0, 0, 2};
        EXPECT_NEAR(dot(load(l.pts[5].loc.normal), out / 10), r.sense ? 1 : -1, 1e-12);
    }
}

// Level axes along and across the coordinate axes, with and without a
// start point: the circle stands in the level plane, never collapsed.
TEST(GuideXMap, AnyLevelAxisWithAndWithoutStartPoint) {
    const M5Vec axes[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 2, 2}};
    for (const M5Vec &ax : axes)
        for (bool withStart : {false, true})
            for (double dirX : {0.0, 1.0}) {
                SCOPED_TRACE(testing::Message() << ax.x << "," << ax.y << "," << ax.z << " start " << withStart
                                                << " dir.x " << dirX);
                Guide g(2);
                g.axis(ax);
                g.params.guideDir[0] = dirX, g.params.guideDir[2] = dirX ? 0 : 1;
                const M5Vec a = unit(ax), P = 4 * a + M5Vec{0.5, -0.25, 0.125};
                const M5Vec C = dot(P, a) * a;
                // A start point off the circle's plane, in direction w from C.
                M5Vec w = unit(cross(a, M5Vec{0.3, 0.5, 0.7}));
                double S[3];
                store(C + 25 * w + 3 * a, S);
                ASSERT_EQ(g.run(P, withStart ? S : nullptr), 0);
                expectCircle(g.loop(), C, a, 10, 140);
                if (withStart) {
                    EXPECT_NEAR(len(pos(g.loop().pts[0]) - (C + 10 * w)), 0, 1e-9);
                }
            }
}

// An angle step so small the count would overflow, a section radius below
// half the tolerance: refused or a two-point circle, never undefined.
TEST(GuideXMap, ExtremeStepsAreBounded) {
    {
        Guide g(2);
        g.ctl.maxAngStep = 2e-9;
        EXPECT_EQ(g.run({0, 0, 0}), 1);
        EXPECT_EQ(g.count, 0);
    }
    {
        // A cone whose section radius is 0.004 at the level: acos(1 - t/r)
        // clamps to pi, two points.
        Guide g(3);
        const double h = 5;
        g.params.guideAngle = std::atan((10 - 0.004) / h);
        ASSERT_EQ(g.run({0, 0, h}), 0);
        expectCircle(g.loop(), {0, 0, h}, {0, 0, 1}, 10, 2);
    }
    {
        // A sphere cut at its pole: section radius 0, no step.
        Guide g(1);
        EXPECT_EQ(g.run({0, 0, 10}), 1);
    }
}

TEST(GuideXMap, BadInputGivesNoLoop) {
    struct Case {
        const char *what;
        void (*spoil)(Guide &);
    } cases[] = {
        {"guide type 0", [](Guide &g) { g.params.guideType = 0; }},
        {"guide type 4", [](Guide &g) { g.params.guideType = 4; }},
        {"NaN guide point", [](Guide &g) { g.params.guidePoint[1] = kNaN; }},
        {"NaN radius", [](Guide &g) { g.params.guideRadius = kNaN; }},
        {"radius 0", [](Guide &g) { g.params.guideRadius = 0; }},
        {"negative radius", [](Guide &g) { g.params.guideRadius = -3; }},
        {"NaN direction", [](Guide &g) { g.params.guideDir[0] = kNaN; }},
        {"NaN level axis", [](Guide &g) { g.frame.axis[0] = kNaN; }},
        {"zero level axis", [](Guide &g) { g.frame.axis[2] = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Guide g(2);
        c.spoil(g);
        EXPECT_EQ(g.run({0, 0, 0}), 1);
        EXPECT_EQ(g.count, 0);
        EXPECT_EQ(g.loops, nullptr);
    }
    Guide g(2);
    const long long withTool = liveBlocks();
    const double P[3] = {0, 0, 0};
    EXPECT_EQ(RkGuideXMap(kTol, g.ball, &g.params, &g.ctl, &g.frame, P, nullptr, nullptr, 0, nullptr, &g.count,
                          &g.loops),
              1);
    EXPECT_EQ(RkGuideXMap(kTol, g.ball, &g.params, &g.ctl, &g.frame, P, nullptr, nullptr, 0, &g.cap, nullptr,
                          &g.loops),
              1);
    EXPECT_EQ(RkGuideXMap(kTol, g.ball, &g.params, &g.ctl, &g.frame, P, nullptr, nullptr, 0, &g.cap, &g.count,
                          nullptr),
              1);
    EXPECT_EQ(RkGuideXMap(kNaN, g.ball, &g.params, &g.ctl, &g.frame, P, nullptr, nullptr, 0, &g.cap, &g.count,
                          &g.loops),
              1);
    EXPECT_EQ(RkGuideXMap(kTol, g.ball, &g.params, &g.ctl, &g.frame, P, nullptr, nullptr, -1, &g.cap, &g.count,
                          &g.loops),
              1);
    EXPECT_EQ(g.loops, nullptr);
    EXPECT_EQ(liveBlocks(), withTool);
}

TEST(GuideXMap, AllocationFailures) {
    Guide g(2);
    m5test::FaultSweep s;
    s.call = [&] {
        g.cap = g.count = 0;
        g.loops = nullptr;
        return g.run({0, 0, 1});
    };
    s.cleanup = [&] { g.clear(); };
    s.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    const m5test::SweepCounts c = m5test::runSweep(s);
    EXPECT_GE(c.allocRuns, 3);
    m5test::reportSweep("RkGuideXMap", c);
}

// Polylines through the guide points, in their order.
TEST(GuideHull, PolylineThroughTheGuidePoints) {
    {
        // A step of 5 r (r = 2) cut into 3 pieces; a repeat dropped.
        Guide g(2);
        const long long live = liveBlocks();
        ASSERT_EQ(g.hull({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 3, 0}}), 0);
        ASSERT_EQ(g.count, 1);
        const M5MapList &l = g.loop();
        ASSERT_EQ(l.n, 5);
        const double xs[5] = {0, 10.0 / 3, 20.0 / 3, 10, 10};
        const double stations[5] = {10.0 / 3, 20.0 / 3, 10, 13, 13};
        for (int k = 0; k < 5; ++k) {
            EXPECT_NEAR(l.pts[k].loc.pt[0], xs[k], 1e-12) << k;
            EXPECT_NEAR(l.pts[k].station, stations[k], 1e-12) << k;
            EXPECT_EQ(l.pts[k].srfIndex, -1);
            EXPECT_NEAR(dot(load(l.pts[k].loc.normal), load(l.pts[k].prjDir)), -1, 1e-12);
        }
        EXPECT_NEAR(l.pts[4].loc.pt[1], 3, 1e-12);
        // The last point takes the tangent of the one before (open list).
        EXPECT_EQ(std::memcmp(l.pts[4].tangent, l.pts[3].tangent, sizeof l.pts[3].tangent), 0);
        EXPECT_NEAR(l.pts[3].tangent[1], 1, 1e-12);
        // Plane normal: the turn of the tangent; guide direction x tangent
        // where it does not turn.
        EXPECT_NEAR(l.pts[1].prjDir[1], 1, 1e-12);  // z x (+x) = +y
        EXPECT_NEAR(len(load(l.pts[3].prjDir) - unit(M5Vec{-1, 1, 0})), 0, 1e-12);
        EXPECT_EQ(l.loopInfo->side, 0);
        EXPECT_NEAR(l.loopInfo->area, 15, 1e-12);  // closed back to its start
        // The guide points were released by the call; the loop is counted.
        g.clear();
        EXPECT_EQ(liveBlocks(), live);
    }
    {
        // Two coincident points: no loop, the array still released; the
        // record of a circle made before is released first.
        Guide g(2);
        const long long live = liveBlocks();
        ASSERT_EQ(g.run({0, 0, 0}), 0);
        ASSERT_NE(g.loops[0].loopInfo, nullptr);
        EXPECT_EQ(g.hull({{1, 1, 1}, {1, 1, 1}}), 0);
        EXPECT_EQ(g.count, 0);
        EXPECT_EQ(g.hull({{1, 1, 1}}), 0);
        EXPECT_EQ(g.count, 0);
        g.clear();
        EXPECT_EQ(liveBlocks(), live);
    }
    {
        // A closed square started next to the start point: the first
        // point's plane normal from the turn at the seam.
        Guide g(2);
        const double S[3] = {3, -1, 0};
        ASSERT_EQ(g.hull({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 0, 0}}, S), 0);
        const M5MapList &l = g.loop();
        EXPECT_NEAR(len(pos(l.pts[0]) - M5Vec{3, 0, 0}), 0, 1e-12);
        EXPECT_NEAR(len(pos(l.pts[l.n - 1]) - M5Vec{3, 0, 0}), 0, 1e-12);
        EXPECT_NEAR(std::fabs(l.loopInfo->area), 9, 1e-9);
        EXPECT_NEAR(len(load(l.pts[0].prjDir) - unit(M5Vec{-1, 1, 0})), 0, 1e-12);
        EXPECT_EQ(std::memcmp(l.pts[l.n - 1].tangent, l.pts[0].tangent, sizeof l.pts[0].tangent), 0);
    }
}

TEST(GuideHull, StadiumOutlinePointsAndBadInput) {
    if (haveFile(occ("solid.brep"))) {
        const CadPart cad(occ("solid.brep"), kTol);
        ASSERT_EQ(cad.st, 0) << cad.msg;
        Guide sec(0);
        ASSERT_EQ(sec.sections(cad.part, 10), 0);
        ASSERT_EQ(sec.count, 3);
        const M5MapList &outline = sec.loops[2];
        std::vector<M5Vec> pts;
        for (int i = 0; i < outline.n; ++i) pts.push_back(pos(outline.pts[i]));
        Guide g(2);
        ASSERT_EQ(g.hull(pts, nullptr, {0, 0, 10}), 0);
        const M5MapList &l = g.loop();
        EXPECT_NEAR(std::fabs(l.loopInfo->area), std::fabs(outline.loopInfo->area), 1e-6);
        EXPECT_NEAR(l.pts[l.n - 1].station, 360 + 60 * kPi, 0.1);  // the outline's length, 2 x 180 + 2 pi 30
        for (int i = 0; i < l.n; ++i) EXPECT_NEAR(l.pts[i].loc.pt[2], 10, 1e-9);
    }
    // Bad input: refused, the guide points released all the same.
    struct Case {
        const char *what;
        void (*spoil)(Guide &);
        std::vector<M5Vec> pts;
    } cases[] = {
        {"NaN guide point", [](Guide &) {}, {{0, 0, 0}, {kNaN, 0, 0}, {1, 1, 0}}},
        {"NaN direction", [](Guide &g) { g.params.guideDir[1] = kNaN; }, {{0, 0, 0}, {1, 0, 0}}},
        {"guide type 0", [](Guide &g) { g.params.guideType = 0; }, {{0, 0, 0}, {1, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Guide g(2);
        const long long withTool = liveBlocks();
        c.spoil(g);
        EXPECT_EQ(g.hull(c.pts), 1);
        EXPECT_EQ(g.count, 0);
        g.clear();
        EXPECT_EQ(liveBlocks(), withTool);
    }
}

TEST(GuideHull, AllocationFailuresReleaseTheGuidePoints) {
    Guide g(2);
    g.params.guidePoints = 3;
    const double S[3] = {5, -2, 0}, P[3] = {0, 0, 0};
    // Sides of 4000 cut into steps of 4: the points outgrow their first array.
    const double square[5][3] = {{0, 0, 0}, {4000, 0, 0}, {4000, 4000, 0}, {0, 4000, 0}, {0, 0, 0}};
    double *arr = nullptr;
    m5test::FaultSweep s;
    // The guide points handed over are made before each run.
    s.prepare = [&] {
        arr = nullptr;
        ASSERT_EQ(M5Alloc(&arr, 15), 0);
        std::memcpy(arr, square, sizeof square);
    };
    s.call = [&] {
        g.cap = g.count = 0;
        g.loops = nullptr;
        return RkGuideXMap(kTol, g.ball, &g.params, &g.ctl, &g.frame, P, S, arr, 5, &g.cap, &g.count, &g.loops);
    };
    s.cleanup = [&] { g.clear(); };
    s.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    s.nomemLogOptional = true;  // the start point's move logs as its own
    s.absorbed = true;          // a refused move of the start is not a failure
    s.absorbedLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    const m5test::SweepCounts c = m5test::runSweep(s);
    EXPECT_GE(c.allocRuns, 3);
    m5test::reportSweep("RkGuideConvexHull", c);
}

namespace {

// Two guide circles as level loops, the upper at z = 1 and the lower at 0.
struct TwoLevels {
    Guide up{2}, down{2};
    M5MapList *joined = nullptr;
    M5LevelFrame frame{};
    TwoLevels(double stepUp = 0, double stepDown = 0, double rDown = 10) {
        up.ctl.maxAngStep = stepUp;
        down.ctl.maxAngStep = stepDown;
        down.params.guideRadius = rDown;
        EXPECT_EQ(up.run({0, 0, 1}), 0);
        EXPECT_EQ(down.run({0, 0, 0}), 0);
        frame.axis[2] = 1;
    }
    ~TwoLevels() { M5MapListsFree(&joined, 1); }
    int join(const M5OpParams &params) { return spiDown(params, up.loops, down.loops, &joined); }
    const M5MapList &out() const { return joined[0]; }
};

} // namespace

// Two equal circles 1 apart: point k sinks by the fraction of length, from
// the upper circle's first point to exactly the lower circle's last.
TEST(SideSpiDown, EqualCirclesSinkByTheFractionOfLength) {
    TwoLevels lv;
    M5OpParams params{};
    ASSERT_EQ(lv.join(params), 0);
    const M5MapList &o = lv.out();
    const M5MapList &U = lv.up.loop(), &L = lv.down.loop();
    ASSERT_EQ(o.n, U.n);
    EXPECT_EQ(std::memcmp(o.pts[0].loc.pt, U.pts[0].loc.pt, sizeof U.pts[0].loc.pt), 0);
    EXPECT_EQ(std::memcmp(o.pts[o.n - 1].loc.pt, L.pts[L.n - 1].loc.pt, sizeof L.pts[0].loc.pt), 0);
    const int n = U.n - 1;
    for (int k = 0; k < o.n; ++k) {
        EXPECT_NEAR(o.pts[k].loc.pt[2], 1 - double(k) / n, 1e-12) << k;
        EXPECT_NEAR(std::hypot(o.pts[k].loc.pt[0], o.pts[k].loc.pt[1]), 10, 1e-9) << k;
    }
    EXPECT_EQ(o.pts[0].station, 0);
    EXPECT_NEAR(o.box.zmax, 1, 1e-12);
    EXPECT_NEAR(o.box.zmin, 0, 1e-12);
    EXPECT_EQ(o.loopInfo->spiralMark, -1);
    EXPECT_EQ(o.loopInfo->area, L.loopInfo->area);
    // Stations that do not start at 0 (a slicer's): fractions from the
    // first station.
    for (M5MapList *x : {lv.up.loops, lv.down.loops})
        for (int k = 0; k < x->n; ++k) x->pts[k].station += 50;
    ASSERT_EQ(lv.join(params), 0);
    for (int k = 0; k + 1 < o.n; ++k) EXPECT_NEAR(o.pts[k].loc.pt[2], 1 - double(k) / n, 1e-12) << k;
    // Guide mapping keeps the loops' stations.
    params.guideType = 2, params.guideMapLoops = 1;
    ASSERT_EQ(lv.join(params), 0);
    for (int k = 0; k + 1 < o.n; ++k) EXPECT_NEAR(o.pts[k].station, U.pts[k].station, 1e-12);
}

// Unequal point counts: each point of either circle blended with the other
// at its fraction; every point between the two radii and heights.
TEST(SideSpiDown, UnequalCountsBlendBothLoops) {
    TwoLevels lv(0, 0.1, 12);
    M5OpParams params{};
    ASSERT_EQ(lv.join(params), 0);
    const M5MapList &o = lv.out(), &U = lv.up.loop(), &L = lv.down.loop();
    EXPECT_GT(o.n, std::max(U.n, L.n));
    EXPECT_LE(o.n, U.n + L.n - 1);
    for (int k = 0; k < o.n; ++k) {
        const double z = o.pts[k].loc.pt[2], r = std::hypot(o.pts[k].loc.pt[0], o.pts[k].loc.pt[1]);
        EXPECT_GE(z, -1e-12);
        EXPECT_LE(z, 1 + 1e-12);
        EXPECT_GE(r, 10 - 0.01);
        EXPECT_LE(r, 12 + 1e-9);
        if (k > 0) {
            EXPECT_LE(z, o.pts[k - 1].loc.pt[2] + 1e-12);
        }
    }
    // A circle about the level point: plane normals from the blended centre.
    params.guideType = 5;
    ASSERT_EQ(lv.join(params), 0);
    for (int k = 0; k < o.n; ++k) {
        const M5Vec radial{o.pts[k].loc.pt[0], o.pts[k].loc.pt[1], 0};
        EXPECT_NEAR(len(load(o.pts[k].prjDir) - unit(radial)), 0, 1e-9) << k;
    }
}

TEST(SideSpiDown, HeightsThatCannotJoin) {
    M5OpParams params{};
    {
        // H0 = 0: every point keeps the upper loop's position, the last
        // jumps onto the lower loop.
        TwoLevels lv;
        lv.down.loops[0].pts[0].loc.pt[2] = 1;
        ASSERT_EQ(lv.join(params), 0);
        const M5MapList &o = lv.out();
        for (int k = 0; k + 1 < o.n; ++k) EXPECT_NEAR(o.pts[k].loc.pt[2], 1, 1e-12) << k;
        EXPECT_EQ(o.pts[o.n - 1].loc.pt[2], 0);
    }
    {
        // Both loops at one height: |H| below 1e-12.
        TwoLevels lv;
        for (int k = 0; k < lv.down.loops[0].n; ++k) lv.down.loops[0].pts[k].loc.pt[2] = 1;
        EXPECT_EQ(lv.join(params), 1);
    }
    {
        // A loop shorter than the tolerance, one of a single point, or none.
        TwoLevels lv;
        M5MapList &L = lv.down.loops[0];
        const int n = L.n;
        for (int k = 0; k < n; ++k) L.pts[k].station *= 1e-4;
        EXPECT_EQ(lv.join(params), 1);
        L.n = 1;
        EXPECT_EQ(lv.join(params), 1);
        L.n = n;
        EXPECT_EQ(M5SideSpiDown(kTol, nullptr, &params, nullptr, &lv.frame, nullptr, nullptr, nullptr,
                                lv.down.loops, &lv.joined),
                  1);
        EXPECT_EQ(M5SideSpiDown(kTol, nullptr, &params, nullptr, &lv.frame, nullptr, nullptr, lv.up.loops,
                                lv.down.loops, nullptr),
                  1);
        lv.up.loops[0].pts[3].loc.pt[1] = kNaN;
        EXPECT_EQ(lv.join(params), 1);
    }
}

// Section loops: the stadium plate's hole at z 10 and 9 with a direction
// control (stations from 0) join; with none (the slicer's stations, whose
// span over a closed loop is 0) they do not.
TEST(SideSpiDown, SectionLoopsOfTheStadiumPlate) {
    const std::string file = occ("solid.brep");
    if (!haveFile(file)) GTEST_SKIP() << file << " absent";
    const CadPart cad(file, kTol);
    ASSERT_EQ(cad.st, 0) << cad.msg;
    for (int dir : {1, 0}) {
        SCOPED_TRACE(dir);
        Guide lv[2] = {Guide(0), Guide(0)};
        M5MapList hole[2];
        for (int i = 0; i < 2; ++i) {
            lv[i].params.loopSide = 1;
            lv[i].ctl.dirCtl = dir;
            const double S[3] = {30, 45, 10.0 - i};
            ASSERT_EQ(lv[i].sections(cad.part, 10.0 - i, S), 0);
            ASSERT_EQ(lv[i].count, 2);
            hole[i] = lv[i].loops[0].pts[0].loc.pt[0] < 100 ? lv[i].loops[0] : lv[i].loops[1];
        }
        M5MapList *joined = nullptr;
        const int st = spiDown(lv[0].params, &hole[0], &hole[1], &joined);
        if (dir == 0) {
            EXPECT_EQ(st, 1);
        } else {
            ASSERT_EQ(st, 0);
            const M5MapList &j = joined[0];
            EXPECT_EQ(std::memcmp(j.pts[0].loc.pt, hole[0].pts[0].loc.pt, sizeof j.pts[0].loc.pt), 0);
            EXPECT_EQ(std::memcmp(j.pts[j.n - 1].loc.pt, hole[1].pts[hole[1].n - 1].loc.pt,
                                  sizeof j.pts[0].loc.pt),
                      0);
            for (int k = 0; k < j.n; ++k) {
                EXPECT_NEAR(std::hypot(j.pts[k].loc.pt[0] - 30, j.pts[k].loc.pt[1] - 30), 10, 0.011) << k;
                EXPECT_LE(j.pts[k].loc.pt[2], 10 + 1e-12);
                EXPECT_GE(j.pts[k].loc.pt[2], 9 - 1e-12);
                if (k > 0) {
                    EXPECT_LE(j.pts[k].loc.pt[2], j.pts[k - 1].loc.pt[2] + 1e-12);
                }
            }
            EXPECT_EQ(j.loopInfo->side, 1);
        }
        M5MapListsFree(&joined, 1);
    }
}

TEST(SideSpiDown, AllocationFailures) {
    TwoLevels lv(0, 0.1, 12);
    M5OpParams params{};
    m5test::FaultSweep s;
    s.call = [&] { return lv.join(params); };
    s.cleanup = [&] { M5MapListsFree(&lv.joined, 1); };
    s.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    const m5test::SweepCounts c = m5test::runSweep(s);
    EXPECT_GE(c.allocRuns, 3);  // list, points, information
    m5test::reportSweep("M5SideSpiDown", c);
}

// The sphere of sphere_on_plate.stl cut at two heights: circles of
// different radii joined, every point between them.
TEST(SideSpiDown, SphereSectionsOfDifferentRadii) {
    const std::string file = std::string(MILL5_SHARED_DATA_DIR) + "/stl/sphere_on_plate.stl";
    if (!haveFile(file)) GTEST_SKIP() << file << " absent";
    const CadPart cad(file, kTol);
    ASSERT_EQ(cad.st, 0) << cad.msg;
    Guide lv[2] = {Guide(0), Guide(0)};
    const double zs[2] = {25, 20};
    double radius[2];
    M5Vec centre{};
    for (int i = 0; i < 2; ++i) {
        lv[i].ctl.dirCtl = 1;
        const double S[3] = {38, 0, zs[i]};
        ASSERT_EQ(lv[i].sections(cad.part, zs[i], S), 0);
        ASSERT_EQ(lv[i].count, 1);
        const M5MapList &l = lv[i].loops[0];
        M5Vec c{};
        for (int k = 0; k + 1 < l.n; ++k) c += pos(l.pts[k]);
        c /= l.n - 1;
        if (i == 0) centre = c;
        radius[i] = std::sqrt(std::fabs(l.loopInfo->area) / kPi);
    }
    ASSERT_LT(radius[0], radius[1] - 1);
    M5MapList *joined = nullptr;
    ASSERT_EQ(spiDown(lv[0].params, lv[0].loops, lv[1].loops, &joined), 0);
    const M5MapList &j = joined[0];
    EXPECT_GT(j.n, lv[0].loops[0].n);
    for (int k = 0; k < j.n; ++k) {
        const double r = std::hypot(j.pts[k].loc.pt[0] - centre.x, j.pts[k].loc.pt[1] - centre.y);
        EXPECT_GE(r, radius[0] - 0.1) << k;
        EXPECT_LE(r, radius[1] + 0.1) << k;
        EXPECT_GE(j.pts[k].loc.pt[2], 20 - 1e-9);
        EXPECT_LE(j.pts[k].loc.pt[2], 25 + 1e-9);
    }
    M5MapListsFree(&joined, 1);
}
