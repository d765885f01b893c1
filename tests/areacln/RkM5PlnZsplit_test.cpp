// Depth splitting of a pass at a height and the plane cut's levels: the
// split table, crossings, raised and cut-out stretches, passes running back
// along their parameter, the level count and order of the cut list, and
// failures that free what was written.
#include "areacln/M5PlaneCut.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

M5ToolLoc loc(double x, double z, double param, int kind = 1) {
    M5ToolLoc l = m5test::uprightLoc(x, 0, z, kind, 0, param);
    l.hit.normal[2] = 1;
    return l;
}

struct Pass {
    M5Pass p{};
    // Heights of locations one apart along x; params 0, 1, 2, ... unless given.
    explicit Pass(const std::vector<double> &zs, std::vector<double> params = {}) {
        if (params.empty())
            for (size_t i = 0; i < zs.size(); ++i) params.push_back((double)i);
        p.n = p.cap = (int)zs.size();
        p.inUse = 1;
        p.dirCode = 1;
        EXPECT_EQ(M5Alloc(&p.locs, p.n + 1), 0);
        for (int i = 0; i < p.n; ++i) p.locs[i] = loc(i, zs[i], params[i]);
        M5PassBoxUpdate(&p);
    }
    ~Pass() { M5Free(&p.locs); }
};

struct Want {
    double z;
    int kind;
};

void expectLocs(const M5Pass &p, const std::vector<Want> &w, const char *what) {
    ASSERT_EQ(p.n, (int)w.size()) << what;
    for (int i = 0; i < p.n; ++i) {
        EXPECT_NEAR(p.locs[i].tip[2], w[i].z, 1e-12) << what << " " << i;
        EXPECT_EQ(p.locs[i].kind, w[i].kind) << what << " " << i;
    }
}

TEST(PlnZsplit, SplitTable) {
    struct Row {
        const char *name;
        std::vector<double> zs;
        double z;
        int keep;
        std::vector<Want> kept, below;
        int inUse;
    } rows[] = {
        {"above", {5, 6, 5}, 4, 1, {{5, 1}, {6, 1}, {5, 1}}, {}, 1},
        {"dip raised", {5, 3, 5}, 4, 1, {{5, 1}, {4, 1}, {4, 1}, {4, 1}, {5, 1}}, {{4, -2}, {3, 1}, {4, -3}}, 1},
        {"dip cut out", {5, 3, 5}, 4, 0, {{5, 1}, {4, -1}, {4, 1}, {5, 1}}, {{4, -2}, {3, 1}, {4, -3}}, 1},
        {"two dips", {5, 3, 5, 2, 5}, 4, 0,
         {{5, 1}, {4, -1}, {4, 1}, {5, 1}, {4, -1}, {4, 1}, {5, 1}},
         {{4, -2}, {3, 1}, {4, -3}, {4, -2}, {2, 1}, {4, -3}}, 3},
        {"below, flattened", {2, 3, 1}, 4, 1, {{4, 1}, {4, 1}, {4, 1}}, {{2, 1}, {3, 1}, {1, 1}}, 1},
        {"on the level less 1e-12", {5, 4 - 1e-12, 5}, 4, 0, {{5, 1}, {4 - 1e-12, 1}, {5, 1}}, {}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Pass ps(r.zs);
        M5Pass below{};
        ASSERT_EQ(RkM5PlnZsplit(0.01, r.z, r.keep, &ps.p, &below), 0);
        expectLocs(ps.p, r.kept, "kept");
        expectLocs(below, r.below, "below");
        EXPECT_EQ(below.inUse, r.inUse);
        EXPECT_EQ(below.dirCode, 1);
        M5Free(&below.locs);
    }
}

TEST(PlnZsplit, CrossingInterpolated) {
    Pass ps({5, 3, 5});
    ps.p.locs[1].axis[0] = 1, ps.p.locs[1].axis[2] = 0;
    ps.p.locs[1].hit.u = 2;
    M5Pass below{};
    ASSERT_EQ(RkM5PlnZsplit(0.01, 4, 0, &ps.p, &below), 0);
    const M5ToolLoc &X = below.locs[0];
    EXPECT_NEAR(X.tip[0], 0.5, 1e-12);
    EXPECT_NEAR(X.param, 0.5, 1e-12);
    EXPECT_NEAR(X.hit.u, 1, 1e-12);
    EXPECT_NEAR(M5Len(X.axis), 1, 1e-12);
    EXPECT_NEAR(X.axis[0], X.axis[2], 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(X.prjDir[k], -X.axis[k]);
    M5Free(&below.locs);
}

TEST(PlnZsplit, RunningBackAlongTheParameter) {
    // Parameters 0, 3, 4, 1, 5: the upward crossing between 1 (param 4)...
    // the pass comes back up at a parameter below every kept entry after
    // the first, so it goes right after the first and the rest is dropped.
    Pass ps({5, 5, 5, 3, 5}, {0, 3, 4, 1, 1.5});
    M5Pass below{};
    ASSERT_EQ(RkM5PlnZsplit(0.01, 4, 0, &ps.p, &below), 0);
    // Kept: 5 (p0), X(4) up (p1.25), 5 (p1.5); 5 (p3), 5 (p4), X down dropped.
    ASSERT_EQ(ps.p.n, 3);
    EXPECT_EQ(ps.p.locs[0].param, 0);
    EXPECT_NEAR(ps.p.locs[1].param, 1.25, 1e-12);
    EXPECT_EQ(ps.p.locs[2].param, 1.5);
    M5Free(&below.locs);
}

TEST(PlnZsplit, FlatCrossingAndAllocation) {
    // Two ends on either side of the level by less than 1e-12 cannot cross.
    Pass ps({4 - 0.5e-12, 4 - 1.2e-12});
    M5Pass below{};
    M5ToolLoc *old = ps.p.locs;
    EXPECT_EQ(RkM5PlnZsplit(0.01, 4, 1, &ps.p, &below), M5_REFUSED);
    EXPECT_EQ(ps.p.locs, old);
    for (long long k : {1, 2}) {
        Pass q({5, 3, 5});
        KelqMemFailAt(k, 0);
        EXPECT_EQ(RkM5PlnZsplit(0.01, 4, 1, &q.p, &below), KELQ_MEM_NOMEM);
        KelqMemClearFault();
        EXPECT_EQ(q.p.n, 3);
    }
    M5Free(&below.locs);
    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].func, "RkM5PlnZsplit");
    EXPECT_EQ(recs[0].path, "src/areacln/RkM5PlnZsplit");
}

// ---- levels ----------------------------------------------------------------------

int g_context = 11;

struct Levels {
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    int count = -1;
    M5CutLocList *out = nullptr;
    double box[6];
    Levels() {
        params.tol = 0.01;
        cut.kind = 1;
        frame.step = 3;
        frame.top = 2e6;
        frame.bottom = 2e10;
    }
    ~Levels() { clear(); }
    void clear() {
        for (int r = 0; out && r < count; ++r) M5Free(&out[r].recs);
        M5Free(&out);
    }
    int run(std::vector<Pass *> ps) {
        clear();
        M5Pass arr[4];
        for (size_t i = 0; i < ps.size(); ++i) arr[i] = ps[i]->p;
        int st = RkM5PlnLevels(nullptr, nullptr, &params, &cut, nullptr, &frame, &g_context, (int)ps.size(), arr,
                               &count, &out, box);
        for (size_t i = 0; i < ps.size(); ++i) ps[i]->p = arr[i];
        return st;
    }
};

TEST(PlnLevels, LevelsTopFirst) {
    // A pass dipping 10 below its ends: range 0..10, step 3 gives 4 levels
    // of 2.5; the cut list has level 4 first and level 1 last.
    Pass ps({10, 0, 10}, {0, 1, 2});
    Levels lv;
    lv.params.topAllowance = -1e-9;  // the top lands on 10
    lv.frame.bottom = 0;
    lv.frame.top = 10;
    ASSERT_EQ(lv.run({&ps}), 0);
    EXPECT_EQ(lv.frame.step, 3);
    ASSERT_GT(lv.count, 0);
    int prevTag = 5;
    for (int r = 0; r < lv.count; ++r) {
        ASSERT_GT(lv.out[r].n, 0);
        const int tag = lv.out[r].recs[0].level;
        EXPECT_LE(tag, prevTag) << r;
        prevTag = tag;
    }
    EXPECT_EQ(lv.out[0].recs[0].level, 4);
    EXPECT_EQ(lv.out[lv.count - 1].recs[0].level, 1);
    // Each level's cuts reach down to its height: level L to 2.5 L below.
    for (int r = 0; r < lv.count; ++r) {
        const M5CutLocData &d = lv.out[r].recs[0];
        EXPECT_GE(std::fmin(d.startPt[2], d.endPt[2]), 2.5 * (d.level - 1) - 1e-9);
    }
}

TEST(PlnLevels, UnsetFrameFilledAndSingleLevel) {
    // Unset bottom and top: filled from the passes' range and the top
    // allowance, written back.
    {
        Pass ps({10, 4, 10}, {0, 1, 2});
        Levels lv;
        lv.params.topAllowance = 2;
        ASSERT_EQ(lv.run({&ps}), 0);
        EXPECT_EQ(lv.frame.bottom, 4);
        EXPECT_NEAR(lv.frame.top, 12 + 1e-9, 1e-12);
        EXPECT_EQ(lv.frame.step, 3);
        EXPECT_EQ(lv.out[0].recs[0].level, 3);  // (12 - 4) / 3 + 0.99: 3 levels
    }
    // A step below tol gives one level over the whole range.
    {
        Pass ps({10, 4, 10}, {0, 1, 2});
        Levels lv;
        lv.frame.bottom = 0, lv.frame.top = 10, lv.frame.step = 0.001;
        ASSERT_EQ(lv.run({&ps}), 0);
        EXPECT_EQ(lv.frame.step, 1e10);
        ASSERT_EQ(lv.count, 1);
        EXPECT_EQ(lv.out[0].recs[0].level, 1);
    }
    // Bottom above top, a step not above tol and a top above the part: the
    // passes are written whole as one level, the frame untouched.
    {
        Pass ps({10, 4, 10}, {0, 1, 2});
        Levels lv;
        lv.frame.step = 0.001;
        ASSERT_EQ(lv.run({&ps}), 0);
        EXPECT_EQ(lv.frame.bottom, 2e10);
        EXPECT_EQ(lv.frame.step, 0.001);
        ASSERT_EQ(lv.count, 1);
        EXPECT_EQ(lv.out[0].recs[0].level, 1);
        EXPECT_EQ(ps.p.n, 3);
    }
    // Nothing at all to write: 1.
    Pass lone({10});
    Levels none;
    EXPECT_EQ(none.run({&lone}), M5_REFUSED);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.out, nullptr);
}

TEST(PlnLevels, FailuresFreeTheWrittenRecords) {
    long long calls;
    {
        Pass ps({10, 0, 10}, {0, 1, 2});
        Levels lv;
        lv.frame.bottom = 0, lv.frame.top = 10;
        KelqMemStats a, b;
        KelqMemGetStats(&a);
        ASSERT_EQ(lv.run({&ps}), 0);
        KelqMemGetStats(&b);
        calls = b.calls - a.calls;
    }
    for (long long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        Pass ps({10, 0, 10}, {0, 1, 2});
        Levels lv;
        lv.frame.bottom = 0, lv.frame.top = 10;
        KelqMemStats a, b;
        KelqMemGetStats(&a);
        KelqMemFailAt(k, 0);
        const int st = lv.run({&ps});
        KelqMemClearFault();
        EXPECT_NE(st, 0);
        EXPECT_EQ(lv.count, 0);
        EXPECT_EQ(lv.out, nullptr);
        KelqMemGetStats(&b);
        // Only the pass's own (replaced) location array is still live.
        EXPECT_EQ(b.liveBlocks, a.liveBlocks);
    }
}

} // namespace
