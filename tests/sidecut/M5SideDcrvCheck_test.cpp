// Tube curve check: turning the curve away from the guide point, the start
// station of the frame's top, the bottom trim, the shot along the curve and
// the bottom raise without a curve.
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "support/fixtures.h"
#include "support/pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const double kTol = 0.01;
const double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A host-allocated tube curve through the points: stations by chords,
// tangents the unit chords to the next point, the last one the previous.
struct Curve {
    Dcrv c{};
    explicit Curve(const std::vector<std::array<double, 3>> &pts) {
        c.n = static_cast<int>(pts.size());
        EXPECT_EQ(M5AllocZero(&c.pts, c.n), 0);
        double s = 0;
        for (int i = 0; i < c.n; ++i) {
            DcrvPt &p = c.pts[i];
            std::memcpy(p.pt, pts[i].data(), sizeof p.pt);
            if (i > 0) s += std::hypot(p.pt[0] - pts[i - 1][0], p.pt[1] - pts[i - 1][1], p.pt[2] - pts[i - 1][2]);
            p.s = s;
        }
        for (int i = 0; c.n > 1 && i < c.n; ++i) {
            const int a = i + 1 < c.n ? i : i - 1;
            const double *p = c.pts[a].pt, *q = c.pts[a + 1].pt;
            const double l = std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]);
            for (int k = 0; k < 3; ++k) c.pts[i].tangent[k] = (q[k] - p[k]) / l;
        }
        c.length = s;
        c.offset = -1;
    }
    ~Curve() { M5Free(&c.pts); }
    const DcrvPt &operator[](int i) const { return c.pts[i]; }
};

// The spine of a bent pipe: up 50 along z from the origin, a quarter arc
// of radius 60 turning towards +x, then 50 along +x; `perArc` chords on the
// arc, steps of 10 on the lines.
std::vector<std::array<double, 3>> spine(int perArc = 15) {
    std::vector<std::array<double, 3>> p;
    for (int i = 0; i <= 5; ++i) p.push_back({0, 0, 10.0 * i});
    for (int i = 1; i <= perArc; ++i) {
        const double a = 0.5 * kPi * i / perArc;
        p.push_back({60 - 60 * std::cos(a), 0, 50 + 60 * std::sin(a)});
    }
    for (int i = 1; i <= 5; ++i) p.push_back({60 + 10.0 * i, 0, 110});
    return p;
}

// A straight curve along +x with points every 5.
std::vector<std::array<double, 3>> straight(int n) {
    std::vector<std::array<double, 3>> p;
    for (int i = 0; i < n; ++i) p.push_back({5.0 * i, 0, 0});
    return p;
}

struct Rig {
    m5test::Profile ball{4, 0, 2};
    M5OpParams params{};
    M5LevelFrame frame{};
    Rig(const double g[3], int sense = 0) {
        params.tol = kTol;
        params.guideSense = sense;
        std::memcpy(params.guidePoint, g, sizeof params.guidePoint);
        params.guideDir[2] = 1;
        frame.kind = 3;
        frame.axis[2] = 1;
    }
    void top(double x, double y, double z) { frame.topPt[0] = x, frame.topPt[1] = y, frame.topPt[2] = z; }
    void bottom(double x, double y, double z) { frame.bottomPt[0] = x, frame.bottomPt[1] = y, frame.bottomPt[2] = z; }
    int run(Dcrv *crv) { return M5SideDcrvCheck(ball, &params, nullptr, &frame, crv); }
};

bool at(const double p[3], double x, double y, double z) {
    return std::fabs(p[0] - x) < 1e-9 && std::fabs(p[1] - y) < 1e-9 && std::fabs(p[2] - z) < 1e-9;
}

} // namespace

TEST(SideDcrvCheck, TurnsACurveThatRunsTowardsTheGuidePoint) {
    const std::vector<std::array<double, 3>> pts = spine();
    for (bool towards : {false, true}) {
        SCOPED_TRACE(towards ? "towards" : "away");
        Curve crv(pts);
        // Guide point beyond the end (the curve runs towards it) or below the start.
        const double g[3] = {towards ? 200.0 : 0.0, 0, towards ? 110.0 : -20.0};
        Rig s(g, 1);
        const std::array<double, 3> &first = towards ? pts.back() : pts.front();
        const std::array<double, 3> &last = towards ? pts.front() : pts.back();
        s.top(first[0], first[1], first[2]);
        s.bottom(last[0], last[1], last[2]);
        const double length = crv.c.length;
        ASSERT_EQ(s.run(&crv.c), 0);
        ASSERT_EQ(crv.c.n, static_cast<int>(pts.size()));
        EXPECT_DOUBLE_EQ(crv.c.length, length);
        EXPECT_EQ(crv.c.offset, 0);
        EXPECT_TRUE(at(crv[0].pt, first[0], first[1], first[2]));
        EXPECT_EQ(crv[0].s, 0);
        for (int i = 0; i + 1 < crv.c.n; ++i) {
            const double *p = crv[i].pt, *q = crv[i + 1].pt;
            const double l = std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]);
            EXPECT_NEAR(crv[i + 1].s - crv[i].s, l, 1e-9) << i;
            // Each tangent leads to the next point, also round the bend.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(crv[i].tangent[k], (q[k] - p[k]) / l, 1e-12) << i;
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(crv[crv.c.n - 1].tangent[k], crv[crv.c.n - 2].tangent[k]);
    }
}

TEST(SideDcrvCheck, StartStationOfTheTop) {
    const std::vector<std::array<double, 3>> pts = spine();
    const double arcEnd = Curve(pts)[20].s;  // station where the bend ends
    struct Case {
        const char *what;
        double top[3];
        double station;
    } cases[] = {
        {"on the first line", {0, 0, 27}, 27},
        {"beside the first line, within tol", {0.5 * kTol, 0, 33}, 33},
        {"on a point of the bend", {pts[12][0], 0, pts[12][2]}, -1},
        {"on the last line, the distance growing after it", {86, 0, 110}, arcEnd + 26},
        {"on the last segment", {106, 0, 110}, arcEnd + 46},
        {"at the curve's end", {110, 0, 110}, arcEnd + 50},
        {"off the curve: from its height", {30, 0, 25}, 25},
        {"off the curve above the bend", {300, 0, 110 + 0.5 * kTol}, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve crv(pts);
        const double g[3] = {0, 0, -20};
        Rig s(g, 1);
        s.top(c.top[0], c.top[1], c.top[2]);
        s.bottom(110, 0, 110);
        ASSERT_EQ(s.run(&crv.c), 0);
        double expect = c.station;
        if (expect == -1) expect = crv[12].s;
        // Above every point but within tol of the horizontal line: the first
        // segment reaching that height is the bend's last.
        if (expect == -2) expect = crv[20].s;
        EXPECT_NEAR(crv.c.offset, expect, 1e-9);
        EXPECT_EQ(crv.c.n, static_cast<int>(pts.size()));
    }
}

TEST(SideDcrvCheck, BottomTrim) {
    const std::vector<std::array<double, 3>> pts = spine();
    const double arcEnd = Curve(pts)[20].s;
    struct Case {
        const char *what;
        double bottom[3];
        int n;
        double length, end[3];
    } cases[] = {
        {"inside the last segment", {104, 0, 110}, 26, arcEnd + 44, {104, 0, 110}},
        {"inside the first line", {0, 0, 33}, 5, 33, {0, 0, 33}},
        {"beside the last line", {95, 0, 110 + 0.5 * kTol}, 25, arcEnd + 35, {95, 0, 110}},
        {"at the end", {110, 0, 110}, 26, arcEnd + 50, {110, 0, 110}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve crv(pts);
        const double g[3] = {0, 0, -20};
        Rig s(g, 1);
        s.top(0, 0, 0);
        s.bottom(c.bottom[0], c.bottom[1], c.bottom[2]);
        ASSERT_EQ(s.run(&crv.c), 0);
        EXPECT_EQ(crv.c.n, c.n);
        EXPECT_NEAR(crv.c.length, c.length, 1e-9);
        EXPECT_NEAR(crv[crv.c.n - 1].s, c.length, 1e-9);
        EXPECT_TRUE(at(crv[crv.c.n - 1].pt, c.end[0], c.end[1], c.end[2]));
        EXPECT_EQ(crv.c.offset, 0);
    }
}

namespace {

// A 100 x 100 plate across the x axis at x = 13, facing -x.
kelq::Mesh plateAcross() {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    for (std::size_t i = 0; i < m.xyz.size(); i += 3) {
        const double x = m.xyz[i], y = m.xyz[i + 1], z = m.xyz[i + 2];
        m.xyz[i] = 13 - z, m.xyz[i + 1] = y - 50, m.xyz[i + 2] = x - 50;
    }
    return m;
}

} // namespace

TEST(SideDcrvCheck, ShotAlongTheCurveEndsItAtThePart) {
    kelq::Mesh plate = plateAcross();
    m5test::SurfaceSet set({&plate});
    for (int sense : {0, 1}) {
        SCOPED_TRACE(sense);
        Curve crv(straight(8));
        const double g[3] = {-10, 0, 0};
        Rig s(g, sense);
        s.params.nPartSrf = set.n;
        s.params.partSrfs = set.srfs;
        s.top(0, 0, 0);
        s.bottom(35, 0, 0);
        ASSERT_EQ(s.run(&crv.c), 0);
        if (sense) {
            EXPECT_EQ(crv.c.n, 8);
            EXPECT_DOUBLE_EQ(crv.c.length, 35);
            continue;
        }
        // The plate lies 3 past the point at 10, whose next is at 15.
        ASSERT_EQ(crv.c.n, 4);
        EXPECT_NEAR(crv.c.length, 13, 0.1 * kTol);
        EXPECT_DOUBLE_EQ(crv[3].s, crv.c.length);
        EXPECT_NEAR(crv[3].pt[0], 13, 0.1 * kTol);
    }
}

TEST(SideDcrvCheck, BottomRaisedWithoutACurve) {
    kelq::Mesh floor = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    m5test::SurfaceSet set({&floor});
    Curve single(straight(1));
    for (Dcrv *crv : {static_cast<Dcrv *>(nullptr), &single.c})
        for (int sense : {0, 1})
            for (double bottomZ : {-10.0, 5.0}) {
                SCOPED_TRACE(testing::Message() << (crv ? "one point" : "no curve") << " sense " << sense
                                                << " bottom " << bottomZ);
                const double g[3] = {50, 40, 30};
                Rig s(g, sense);
                s.params.nPartSrf = set.n;
                s.params.partSrfs = set.srfs;
                s.top(50, 40, 30);
                s.bottom(20, 20, bottomZ);
                ASSERT_EQ(s.run(crv), 0);
                if (crv) {
                    EXPECT_EQ(crv->offset, 0);
                }
                if (sense == 0 && bottomZ < 0) {
                    EXPECT_NEAR(s.frame.bottomPt[0], 50, 1e-12);
                    EXPECT_NEAR(s.frame.bottomPt[1], 40, 1e-12);
                    EXPECT_NEAR(s.frame.bottomPt[2], 0, 0.1 * kTol);
                } else {
                    EXPECT_TRUE(at(s.frame.bottomPt, 20, 20, bottomZ));  // none made, or above the part
                }
            }
}

TEST(SideDcrvCheck, BadInputWritesNothing) {
    const double g[3] = {0, 0, -20};
    struct Case {
        const char *what;
        void (*spoil)(Rig &, Dcrv &);
        int nullArg;  // 1 profile, 2 params, 3 frame
    } cases[] = {
        {"null profile", [](Rig &, Dcrv &) {}, 1},
        {"null params", [](Rig &, Dcrv &) {}, 2},
        {"null frame", [](Rig &, Dcrv &) {}, 3},
        {"NaN tolerance", [](Rig &s, Dcrv &) { s.params.tol = kNaN; }, 0},
        {"NaN guide point", [](Rig &s, Dcrv &) { s.params.guidePoint[1] = kNaN; }, 0},
        {"NaN frame top", [](Rig &s, Dcrv &) { s.frame.topPt[2] = kNaN; }, 0},
        {"NaN curve point", [](Rig &, Dcrv &c) { c.pts[3].pt[0] = kNaN; }, 0},
        {"negative count", [](Rig &, Dcrv &c) { c.n = -2; }, 0},
        {"negative part count", [](Rig &s, Dcrv &) { s.params.nPartSrf = -1; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve crv(straight(8));
        Rig s(g, 0);
        s.bottom(12, 0, 0);
        c.spoil(s, crv.c);
        const Dcrv before = crv.c;
        std::vector<DcrvPt> pts(crv.c.pts, crv.c.pts + 8);
        const M5LevelFrame frame = s.frame;
        const int st = M5SideDcrvCheck(c.nullArg == 1 ? nullptr : s.ball.operator->(),
                                       c.nullArg == 2 ? nullptr : &s.params, nullptr,
                                       c.nullArg == 3 ? nullptr : &s.frame, &crv.c);
        EXPECT_EQ(st, 1);
        EXPECT_EQ(std::memcmp(&crv.c, &before, sizeof before), 0);
        EXPECT_EQ(std::memcmp(crv.c.pts, pts.data(), 8 * sizeof(DcrvPt)), 0);
        EXPECT_EQ(std::memcmp(&s.frame, &frame, sizeof frame), 0);
        crv.c.n = 8;
    }
}

namespace {

// Angle about the bend's centre (60, 0, 50), from -x towards +z.
double bendAngle(const double p[3]) { return std::atan2(p[2] - 50, 60 - p[0]); }

// Station of a point on the sampled spine of the default bent pipe, from
// the geometry: the first line by its height, the bend by the chords
// 120 sin(da / 2) of the sampled angles up to it, the last line by its x.
double spineStation(const Dcrv &c, const double p[3]) {
    if (p[2] <= 50 && std::fabs(p[0]) < 1e-9) return p[2];
    double s = 50, from = 0;
    const double upTo = p[2] >= 110 - 1e-9 && p[0] >= 60 ? kPi / 2 : bendAngle(p);
    for (int i = 0; i < c.n; ++i) {
        const double *q = c.pts[i].pt;
        if (q[2] < 50 + 1e-9 || q[0] > 60 + 1e-9) continue;  // on a line, not the bend
        const double a = bendAngle(q);
        if (a <= from + 1e-12) continue;
        if (a >= upTo - 1e-12) break;
        s += 120 * std::sin((a - from) / 2), from = a;
    }
    if (upTo > from + 1e-12) {
        // Within a chord: the distance along it from its start point.
        const double a0[3] = {60 - 60 * std::cos(from), 0, 50 + 60 * std::sin(from)};
        if (upTo < kPi / 2) return s + std::hypot(p[0] - a0[0], p[2] - a0[2]);
        s += 120 * std::sin((upTo - from) / 2);
    }
    return s + (p[0] - 60);
}

} // namespace

// The tube check on the spine the kernel samples from a swept bent pipe:
// the stations it gives agree with the pipe's geometry, 100 + 30 pi in all
// less the chords' cut off the bend.
TEST(SideDcrvCheck, OnTheSpineOfASweptBentPipe) {
    m5test::BentPipe pipe(kelq::PipeOptions(), 0.1);
    ASSERT_EQ(pipe.st, 0) << pipe.msg;
    const Dcrv &spine = pipe.spine;
    const double total = spineStation(spine, spine.pts[spine.n - 1].pt);
    ASSERT_NEAR(total, spine.length, 1e-9);
    EXPECT_NEAR(total, 100 + 30 * kPi, kPi / 2 * 0.01 / 3);
    // A copy of the spine the check may change.
    auto copy = [&](Curve &c) {
        M5Free(&c.c.pts);
        c.c = spine;
        c.c.pts = nullptr;
        ASSERT_EQ(M5AllocZero(&c.c.pts, spine.n), 0);
        std::memcpy(c.c.pts, spine.pts, sizeof(DcrvPt) * spine.n);
    };
    const int mid = spine.n / 2;  // a sampled point of the bend
    ASSERT_GT(spine.pts[mid].pt[2], 50);
    ASSERT_LT(spine.pts[mid].pt[0], 60);
    struct Case {
        const char *what;
        double top[3];
        double station;  // < 0: the point's station from the geometry
    } cases[] = {
        {"on the first line", {0, 0, 30}, 30},
        {"on a point of the bend", {spine.pts[mid].pt[0], 0, spine.pts[mid].pt[2]}, -1},
        {"on the last line", {75, 0, 110}, -1},
        {"on the last segment", {104, 0, 110}, -1},
        {"at the end", {110, 0, 110}, -1},
        {"off the curve: from its height", {20, 0, 25}, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve crv(straight(2));
        copy(crv);
        const double g[3] = {0, 0, -20};
        Rig s(g, 1);
        s.top(c.top[0], c.top[1], c.top[2]);
        s.bottom(110, 0, 110);
        ASSERT_EQ(s.run(&crv.c), 0);
        EXPECT_NEAR(crv.c.offset, c.station >= 0 ? c.station : spineStation(spine, c.top), 1e-9);
        EXPECT_EQ(crv.c.n, spine.n);
        EXPECT_EQ(crv.c.length, spine.length);
    }
    // Trimmed at a bottom inside the last segment, and at the end.
    for (double x : {104.0, 110.0}) {
        SCOPED_TRACE(x);
        Curve crv(straight(2));
        copy(crv);
        const double g[3] = {0, 0, -20};
        Rig s(g, 1);
        s.top(0, 0, 0);
        s.bottom(x, 0, 110);
        ASSERT_EQ(s.run(&crv.c), 0);
        ASSERT_EQ(crv.c.n, spine.n);
        EXPECT_NEAR(crv.c.length, total - (110 - x), 1e-9);
        EXPECT_NEAR(crv[crv.c.n - 1].s, crv.c.length, 1e-12);
        EXPECT_TRUE(at(crv[crv.c.n - 1].pt, x, 0, 110));
    }
    // Turned towards a guide point beyond its end: stations by chords from
    // the new start, each tangent the chord to the next point.
    {
        Curve crv(straight(2));
        copy(crv);
        const double g[3] = {200, 0, 110};
        Rig s(g, 1);
        s.top(110, 0, 110);
        s.bottom(0, 0, 0);
        ASSERT_EQ(s.run(&crv.c), 0);
        ASSERT_EQ(crv.c.n, spine.n);
        EXPECT_TRUE(at(crv[0].pt, 110, 0, 110));
        EXPECT_TRUE(at(crv[crv.c.n - 1].pt, 0, 0, 0));
        EXPECT_EQ(crv[0].s, 0);
        EXPECT_NEAR(crv.c.length, total, 1e-9);
        EXPECT_NEAR(crv.c.offset, 0, 1e-9);
        for (int i = 0; i + 1 < crv.c.n; ++i) {
            const double *p = crv[i].pt, *q = crv[i + 1].pt;
            const double l = std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]);
            EXPECT_NEAR(crv[i + 1].s - crv[i].s, l, 1e-9) << i;
            EXPECT_NEAR(crv[i + 1].s, total - spineStation(spine, q), 1e-9) << i;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(crv[i].tangent[k], (q[k] - p[k]) / l, 1e-12) << i;
        }
    }
}
