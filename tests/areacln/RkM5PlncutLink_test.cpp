// Pass linking and the half-circle link: the split table, start and end
// kinds, near and far gaps, next passes too short to link onto, the half circle's steps,
// sense, levelling pieces and heights, and failures.
#include "areacln/M5PlaneCut.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kTol = 0.01;

M5ToolLoc loc(double x, double y, double z, int kind) { return m5test::uprightLoc(x, y, z, kind); }

struct Input {
    M5Pass *p = nullptr;
    int n = 0;
    // Each pass: locations along x at height 0 at y, with the kinds given.
    Input(const std::vector<std::vector<int>> &kinds, const std::vector<double> &ys, bool zigzag = false) {
        n = (int)kinds.size();
        EXPECT_EQ(M5AllocZero(&p, n), 0);
        for (int i = 0; i < n; ++i) {
            const int m = (int)kinds[i].size();
            p[i].n = p[i].cap = m;
            p[i].inUse = 1;
            p[i].dirCode = i % 2;
            if (m) {
                EXPECT_EQ(M5Alloc(&p[i].locs, m), 0);
            }
            for (int k = 0; k < m; ++k) {
                const double x = zigzag && i % 2 ? 18 - 4.0 * k : 10 + 4.0 * k;
                p[i].locs[k] = loc(x, ys[i], 0, kinds[i][k]);
                p[i].locs[k].param = k;
            }
        }
    }
    ~Input() { M5PassesFree(&p, n); }
};

struct World {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set{{&plane}};
    Profile ball{4, 0, 2};
    M5MillTool tool{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5AppRetData links{};
    World() {
        params.tol = kTol;
        params.nPartSrf = set.n;
        params.partSrfs = set.srfs;
        params.stepDir[1] = 1;
        cut.kind = 1;
        cut.step = 2;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.1;
        links.linkKind = -1;
        links.linkDistFactor = 50;  // 0.02 x 50 x radius 2 = 2; 1.5 step = 3
    }
    int run(Input &in) { return RkM5PlncutLink(ball, &tool, &params, &cut, &links, &in.n, &in.p); }
};

TEST(PlncutLink, SplitTable) {
    struct Row {
        const char *name;
        std::vector<int> kinds;
        std::vector<std::vector<int>> subs;  // first location index of each sub-pass and its count
        std::vector<int> startKinds, endKinds;
    } rows[] = {
        {"one break", {1, 1, 0, 1, 1}, {{0, 3}, {3, 2}}, {1, 1}, {0, 1}},
        {"resume after -1", {1, -1, 1, 1}, {{0, 2}, {2, 2}}, {1, -1}, {-1, 1}},
        {"two breaks in a row", {1, 1, 0, 0, 1, 1}, {{0, 3}, {4, 2}}, {1, 1}, {0, 1}},
        {"break first", {0, 1, 1}, {{1, 2}}, {1}, {1}},
        {"other kinds end a piece", {1, 4, 1, 1}, {{0, 2}, {2, 2}}, {1, 1}, {4, 1}},
        {"ends on a break", {1, 1, 0}, {{0, 3}}, {1}, {0}},
    };
    World w;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Input in({r.kinds}, {50});
        std::vector<M5ToolLoc> copy(in.p[0].locs, in.p[0].locs + in.p[0].n);
        ASSERT_EQ(w.run(in), 0);
        ASSERT_EQ(in.n, (int)r.subs.size());
        for (int i = 0; i < in.n; ++i) {
            const M5Pass &S = in.p[i];
            EXPECT_EQ(S.inUse, 1);
            EXPECT_EQ(S.dirCode, 0);
            ASSERT_EQ(S.n, r.subs[i][1]) << i;
            EXPECT_GE(S.cap, S.n);
            EXPECT_EQ(S.startKind, r.startKinds[i]) << i;
            EXPECT_EQ(S.endKind, r.endKinds[i]) << i;
            for (int k = 0; k < S.n; ++k) EXPECT_EQ(S.locs[k].param, copy[r.subs[i][0] + k].param);
            EXPECT_EQ(S.box.xmin, S.locs[0].tip[0]);
            EXPECT_EQ(S.box.xmax, S.locs[S.n - 1].tip[0]);
        }
    }
}

TEST(PlncutLink, NearAndFarGaps) {
    World w;
    w.links.linkKind = 7;
    // Passes 3 apart across (linkDist 3): a projected straight link.
    {
        Input in({{1, 1, 1}, {1, 1, 1}}, {50, 53}, true);
        ASSERT_EQ(w.run(in), 0);
        ASSERT_EQ(in.n, 3);
        const M5Pass &L = in.p[1];
        EXPECT_EQ(L.dirCode, -1);
        EXPECT_EQ(L.startKind, 1);
        EXPECT_EQ(L.endKind, 1);
        EXPECT_EQ(L.inUse, 1);
        ASSERT_GE(L.n, 2);
        EXPECT_NEAR(L.locs[0].tip[1], 50, 1e-9);
        EXPECT_NEAR(L.locs[L.n - 1].tip[1], 53, 1e-9);
        EXPECT_EQ(in.p[2].dirCode, 1);
    }
    // 3.5 apart: no link even with equal heights.
    {
        Input in({{1, 1, 1}, {1, 1, 1}}, {50, 53.5}, true);
        ASSERT_EQ(w.run(in), 0);
        EXPECT_EQ(in.n, 2);
    }
    // No links at all.
    w.links.linkKind = -1;
    {
        Input in({{1, 1, 1}, {1, 1, 1}}, {50, 51}, true);
        ASSERT_EQ(w.run(in), 0);
        EXPECT_EQ(in.n, 2);
    }
}

TEST(PlncutLink, HalfCircleLinkAndFallback) {
    World w;
    w.links.linkKind = 8;
    Input in({{1, 1, 1}, {1, 1, 1}}, {50, 52}, true);
    ASSERT_EQ(w.run(in), 0);
    ASSERT_EQ(in.n, 3);
    const M5Pass &L = in.p[1];
    ASSERT_GE(L.n, 3);
    // The turn bulges beyond the passes' end at x = 18 along the pass.
    double xmax = -1e9;
    for (int i = 0; i < L.n; ++i) xmax = std::max(xmax, L.locs[i].tip[0]);
    EXPECT_NEAR(xmax, 19, 0.5 * kTol);
    // Ends in line with the pass direction: no turning sense, so the
    // straight link is made instead.
    w.params.stepDir[0] = 1, w.params.stepDir[1] = 0;
    Input in2({{1, 1, 1}, {1, 1, 1}}, {50, 52}, true);
    ASSERT_EQ(w.run(in2), 0);
    ASSERT_EQ(in2.n, 3);
    for (int i = 0; i < in2.p[1].n; ++i) EXPECT_LE(in2.p[1].locs[i].tip[0], 18 + 1e-9);
}

TEST(PlncutLink, RefusalsLeaveTheInput) {
    World w;
    w.links.linkKind = 7;
    int n = 0;
    M5Pass *none = nullptr;
    EXPECT_EQ(RkM5PlncutLink(w.ball, &w.tool, &w.params, &w.cut, &w.links, &n, &none), M5_REFUSED);
    // The next pass's first cutting location is its last but one: that pass
    // gets no link, and the call goes on (it used to fail the whole call).
    Input in({{1, 1, 1}, {0, 0, 1, 1}, {1, 1, 1}}, {50, 51, 52});
    ASSERT_EQ(w.run(in), 0);
    ASSERT_EQ(in.n, 3);  // the passes, the second from its first cutting location
    EXPECT_EQ(in.p[0].n, 3);
    EXPECT_EQ(in.p[1].n, 2);
    EXPECT_NEAR(in.p[1].locs[0].tip[1], 51, 1e-12);
    EXPECT_NEAR(in.p[2].locs[0].tip[1], 52, 1e-12);
    // A next pass without any cutting location is not refused: no link.
    Input in2({{1, 1, 1}, {0, 0, 0, 0}}, {50, 51});
    ASSERT_EQ(w.run(in2), 0);
    EXPECT_EQ(in2.n, 1);
}

TEST(PlncutLink, AllocationAndAbortSweep) {
    World w;
    w.links.linkKind = 8;
    const std::vector<std::vector<int>> kinds = {{1, 1, 0, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    long long calls, polls;
    {
        Input in(kinds, {50, 52, 54}, true);
        KelqMemStats a, b;
        KelqMemGetStats(&a);
        KelqAbortAtPoll(1LL << 40, 3);
        ASSERT_EQ(w.run(in), 0);
        polls = KelqAbortPolls();
        KelqAbortAtPoll(0, 0);
        KelqMemGetStats(&b);
        calls = b.calls - a.calls;
        ASSERT_EQ(in.n, 5);  // two sub-passes, a far gap, a pass, a link, a pass
    }
    for (long long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k);
        hy::clearLogRecords();
        Input in(kinds, {50, 52, 54}, true);
        M5Pass *old = in.p;
        KelqMemFailAt(k, 0);
        const int st = w.run(in);
        KelqMemClearFault();
        EXPECT_EQ(st, KELQ_MEM_NOMEM);
        EXPECT_EQ(in.p, old);
        EXPECT_EQ(in.n, 3);
        for (auto &r : m5test::moduleRecords()) EXPECT_EQ(r.text, RkErrMsg(RkMill5ErrID(), 11));
    }
    for (long long k = 1; k <= polls; ++k) {
        Input in(kinds, {50, 52, 54}, true);
        KelqAbortAtPoll(k, 3);
        EXPECT_EQ(w.run(in), 3) << k;
        KelqAbortAtPoll(0, 0);
        EXPECT_EQ(in.n, 3);
    }
}

// ---- the half circle itself -----------------------------------------------------

struct Turn {
    int st = -99, n = -1;
    M5ToolLoc *out = nullptr;
    ~Turn() { M5Free(&out); }
};

TEST(PlnRlink, StepsOfTheHalfCircle) {
    World w;
    w.params.nPartSrf = 0;  // nothing to lift the lead off
    const double side[3] = {1, 0, 0};
    // Ends level along the pass, 10 apart across: radius 5, q = 0.999, 72 steps.
    M5ToolLoc E = loc(20, 0, 0, 1), F = loc(20, 10, 0, 1);
    Turn t;
    t.st = RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &t.n, &t.out);
    ASSERT_EQ(t.st, 0);
    ASSERT_GE(t.n, 3);
    // Every location lies on the circle of radius 5 about (20, 5), on the +x
    // side, at a whole number of steps of pi / 72 from E.
    int odd = 0;
    for (int i = 0; i < t.n; ++i) {
        const double dx = t.out[i].tip[0] - 20, dy = t.out[i].tip[1] - 5;
        EXPECT_NEAR(std::hypot(dx, dy), 5, 1e-9) << i;
        EXPECT_GE(dx, -1e-9);
        const double ang = std::atan2(dx, -dy);  // 0 at E, pi at F
        const double steps = ang / (M_PI / 72);
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << i;
        odd += (long long)std::round(steps) % 2;
    }
    // Odd multiples show the step is pi / 72, not a multiple of it.
    EXPECT_GT(odd, 0);
    EXPECT_NEAR(t.out[t.n - 1].tip[1], 10, 1e-9);
    // The turning sense follows w2: the turn lies on the other side.
    const double back[3] = {-1, 0, 0};
    Turn u;
    u.st = RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, back, back, &u.n, &u.out);
    ASSERT_EQ(u.st, 0);
    for (int i = 0; i < u.n; ++i) EXPECT_LE(u.out[i].tip[0], 20 + 1e-9);
}

TEST(PlnRlink, LevellingPiecesAndHeights) {
    World w;
    w.params.nPartSrf = 0;
    const double side[3] = {1, 0, 0};
    // s > 0: a straight piece from E to E' first, the arc ends on F.
    {
        M5ToolLoc E = loc(20, 0, 0, 1), F = loc(23, 10, 0, 1);
        Turn t;
        t.st = RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &t.n, &t.out);
        ASSERT_EQ(t.st, 0);
        ASSERT_GE(t.n, 3);
        EXPECT_NEAR(t.out[1].tip[0], 23, 1e-9);
        EXPECT_NEAR(t.out[1].tip[1], 0, 1e-9);
        EXPECT_NEAR(t.out[t.n - 1].tip[0], 23, 1e-9);
        EXPECT_NEAR(t.out[t.n - 1].tip[1], 10, 1e-9);
    }
    // s < 0: the arc about the levelled end, then F.
    {
        M5ToolLoc E = loc(23, 0, 0, 1), F = loc(20, 10, 0, 1);
        Turn t;
        t.st = RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &t.n, &t.out);
        ASSERT_EQ(t.st, 0);
        ASSERT_GE(t.n, 3);
        EXPECT_NEAR(t.out[t.n - 1].tip[0], 20, 1e-9);
        // The arc stops one step short of the levelled end (23, 10).
        EXPECT_GT(t.out[t.n - 2].tip[0], 23);
        EXPECT_GT(t.out[t.n - 2].tip[1], 9.9);
        for (int i = 0; i + 1 < t.n; ++i) EXPECT_NEAR(std::hypot(t.out[i].tip[0] - 23, t.out[i].tip[1] - 5), 5, 1e-6);
    }
    // A climb of more than tol is spread over the arc; the last arc point is at F's height.
    {
        M5ToolLoc E = loc(20, 0, 0, 1), F = loc(20, 10, 2, 1);
        Turn t;
        t.st = RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &t.n, &t.out);
        ASSERT_EQ(t.st, 0);
        for (int i = 1; i < t.n; ++i) EXPECT_GE(t.out[i].tip[2], t.out[i - 1].tip[2] - 1e-12);
        EXPECT_NEAR(t.out[t.n - 1].tip[2], 2, 1e-9);
    }
}

TEST(PlnRlink, NoTurnAndRefusals) {
    World w;
    w.params.nPartSrf = 0;
    const double side[3] = {1, 0, 0};
    M5ToolLoc E = loc(20, 0, 0, 1), F = loc(20, 10, 0, 1);
    // A gap across the pass below tol: no link.
    M5ToolLoc G = loc(25, 0.005, 0, 1);
    Turn t;
    t.st = RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &G, side, side, &t.n, &t.out);
    EXPECT_EQ(t.st, 0);
    EXPECT_EQ(t.n, 0);
    EXPECT_EQ(t.out, nullptr);
    // A tolerance of zero, or an angle step so small the count would not
    // fit, is refused before anything is allocated.
    w.params.tol = 0;
    Turn z;
    EXPECT_EQ(RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &z.n, &z.out), M5_REFUSED);
    EXPECT_EQ(z.out, nullptr);
    w.params.tol = kTol;
    F.axis[0] = 1, F.axis[2] = 0;
    w.cut.maxAngStep = 1e-11;
    Turn a;
    EXPECT_EQ(RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &a.n, &a.out), M5_REFUSED);
    // Axes 90 degrees apart at a coarse angle step: nAxis decides when it
    // exceeds the arc's 72 steps.
    w.cut.maxAngStep = 0.01;
    Turn b;
    ASSERT_EQ(RkM5PlnRlink(w.ball, nullptr, &w.params, &w.cut, nullptr, &E, &F, side, side, &b.n, &b.out), 0);
    // pi/2 / 0.01 + 1.99: 159 steps of pi / 159.
    int odd = 0;
    for (int i = 0; i < b.n; ++i) {
        const double steps = std::atan2(b.out[i].tip[0] - 20, 5 - b.out[i].tip[1]) / (M_PI / 159);
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << i;
        odd += (long long)std::round(steps) % 2;
        EXPECT_NEAR(M5Len(b.out[i].axis), 1, 1e-9);
    }
    EXPECT_GT(odd, 0);
}

} // namespace
