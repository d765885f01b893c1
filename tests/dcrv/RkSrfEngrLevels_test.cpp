// Surface engraving by levels and by regions: one level, slices, stacked
// copies, closed passes, region order, the start indices, the outputs of
// calls with nothing to write, refused counts and input, and fault sweeps.
#include "support/sweep.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
using Entry = int (*)(void *, void *, const M5OpParams *, const M5CutCtl *, M5LevelFrame *, void *, int, M5Pass *,
                      double, int *, int **, int *, EngrCutEnds **, double *);

// A pass of host-allocated locations through the points (kind 1 unless
// given), parameters 0, 1, 2, ..., contacts at the points; its box.
struct Pass {
    M5Pass p{};
    Pass(const std::vector<P3> &pts, const std::vector<int> &kinds = {}) {
        p.n = p.cap = int(pts.size());
        p.inUse = 1;
        p.dirCode = 1;
        EXPECT_EQ(M5AllocZero(&p.locs, p.n + 1), 0);
        for (int i = 0; i < p.n; ++i) {
            M5ToolLoc &l = p.locs[i];
            l.kind = kinds.empty() ? 1 : kinds[size_t(i)];
            l.param = i;
            for (int j = 0; j < 3; ++j) l.tip[j] = l.hit.pt[j] = pts[size_t(i)][j];
            l.axis[2] = 1, l.prjDir[2] = -1, l.hit.normal[2] = 1;
        }
        M5PassBoxUpdate(&p);
    }
    Pass(const Pass &) = delete;
    ~Pass() { M5Free(&p.locs); }
};

// Passes in one array as the host hands them over; every run starts from
// copies of the originals (the entries move and cut them in place).
struct Passes {
    std::vector<std::vector<P3>> pts;
    std::vector<std::vector<int>> kinds;
    M5Pass *a = nullptr;
    int n = 0;
    void make() {
        release();
        n = int(pts.size());
        EXPECT_EQ(M5AllocZero(&a, n + 1), 0);
        for (int i = 0; i < n; ++i) {
            Pass q(pts[size_t(i)], kinds.size() > size_t(i) ? kinds[size_t(i)] : std::vector<int>{});
            a[i] = q.p;
            q.p.locs = nullptr;
        }
    }
    void release() {
        for (int i = 0; i < n; ++i) M5Free(&a[i].locs);
        M5Free(&a);
        n = 0;
    }
    ~Passes() { release(); }
};

// The outputs of one call.
struct Outs {
    int st = 0, nLevels = 0, nEnds = 0;
    int *starts = nullptr;
    EngrCutEnds *ends = nullptr;
    double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    void release() {
        M5Free(&starts);
        M5Free(&ends);
    }
    ~Outs() { release(); }
    std::vector<int> startList(int count) const { return starts ? std::vector<int>(starts, starts + count) : std::vector<int>{}; }
};

struct Job {
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    Job(int kind, int count, double step, double top, double bottom) {
        params.tol = 0.01;
        cut.kind = kind;
        frame.count = count, frame.step = step, frame.top = top, frame.bottom = bottom;
    }
    int run(Entry e, Passes &ps, Outs &r, int arcFit = 0) {
        params.arcFit = arcFit;
        r.st = e(nullptr, nullptr, &params, &cut, &frame, nullptr, ps.n, ps.a, 0.01, &r.nLevels, &r.starts, &r.nEnds,
                 &r.ends, r.box);
        return r.st;
    }
};

std::vector<P3> ramp(double z0, double z1, int n, double y = 0) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) p.push_back({double(k), y, z0 + (z1 - z0) * k / n});
    return p;
}
std::vector<P3> flat(double z, int n, double y) { return ramp(z, z, n, y); }

CmDbCutInfo cut(int id) {
    CmDbCutInfo c{};
    EXPECT_EQ(CmDbGetCut(id, &c), 0);
    return c;
}
std::vector<M5CutLoc> cutPts(int id) {
    const CmDbCutInfo c = cut(id);
    std::vector<M5CutLoc> v(size_t(c.n > 0 ? c.n : 0));
    CmDbGetCutPoints(id, v.data(), c.n);
    return v;
}

class EngrLevels : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        CmDbResetCuts();
        CmDbFailQuery("cut", 0, 0);
        KelqMemFailAt(0, 0);
        hy::clearLogRecords();
    }
};

} // namespace

// One level writes every pass once and leaves the frame; stacked copies go
// up by the step and leave the passes (and their boxes) that much higher.
TEST_F(EngrLevels, OneLevelAndStackedCopies) {
    for (Entry e : {&RkSrfEngrLevels, &RkSrfEngrRegions}) {
        const bool levels = e == &RkSrfEngrLevels;
        SCOPED_TRACE(levels ? "levels" : "regions");
        {
            CmDbResetCuts();
            Passes ps;
            ps.pts = {flat(1, 4, 0), flat(2, 4, 3)};
            ps.make();
            Job s(8, 0, 2, 7, -3);
            const M5LevelFrame before = s.frame;
            Outs r;
            r.nLevels = 1;  // the regions' caller's count
            ASSERT_EQ(s.run(e, ps, r), 0);
            EXPECT_EQ(std::memcmp(&before, &s.frame, sizeof before), 0) << "the frame is left alone";
            EXPECT_EQ(r.nLevels, levels ? 1 : 2);
            ASSERT_EQ(r.nEnds, 2);
            EXPECT_EQ(r.startList(levels ? 2 : 3), levels ? std::vector<int>({0, 2}) : std::vector<int>({0, 1, 2}));
            // Levels in pass order, regions last pass first.
            EXPECT_EQ(r.ends[0].startPt[2], levels ? 1 : 2);
            EXPECT_EQ(r.ends[1].startPt[2], levels ? 2 : 1);
            EXPECT_EQ(ps.a[0].locs[0].tip[2], 1);
            const double want[6] = {0, 4, 0, 3, 1, 2};
            for (int k = 0; k < 6; ++k) EXPECT_EQ(r.box[k], want[k]) << k;
        }
        {
            CmDbResetCuts();
            Passes ps;
            ps.pts = {ramp(0, 0.5, 4)};
            ps.make();
            Job s(3, 3, 1, 1e20, 1e20);
            Outs r;
            ASSERT_EQ(s.run(e, ps, r), 0);
            EXPECT_EQ(r.nLevels, 3);
            ASSERT_EQ(r.nEnds, 3);
            EXPECT_EQ(r.startList(4), std::vector<int>({0, 1, 2, 3}));
            for (int l = 0; l < 3; ++l) {
                EXPECT_DOUBLE_EQ(r.ends[l].startPt[2], l);
                EXPECT_DOUBLE_EQ(r.ends[l].endPt[2], l + 0.5);
            }
            const M5Pass &p = ps.a[0];
            for (int i = 0; i < p.n; ++i) {
                EXPECT_DOUBLE_EQ(p.locs[i].tip[2], 2 + 0.5 * i / 4) << "the pass stands 2 higher";
                EXPECT_DOUBLE_EQ(p.locs[i].hit.pt[2], 0.5 * i / 4) << "the contact did not move";
            }
            EXPECT_DOUBLE_EQ(p.box.zmin, 2) << "the box moves with the tips";
            EXPECT_DOUBLE_EQ(p.box.zmax, 2.5);
            EXPECT_EQ(s.frame.top, 1e20);
        }
    }
}

// Sliced 0 / 5 / 2: top 5 + 1e-9, three levels whose slices end at a third,
// two thirds and all of the range; a pass crossing a level several times
// is written as one polyline per stretch ending at a crossing.
TEST_F(EngrLevels, SlicesBetweenBottomAndTop) {
    Passes ps;
    ps.pts = {ramp(0, 5, 10), {{0, 5, 0.5}, {1, 5, 2.5}, {2, 5, 0.5}, {3, 5, 2.5}, {4, 5, 0.5}}};
    ps.make();
    Job s(1, 0, 2, 5, 0);
    Outs r;
    ASSERT_EQ(s.run(&RkSrfEngrLevels, ps, r), 0);
    EXPECT_EQ(s.frame.top, 5 + 1e-9);
    EXPECT_EQ(s.frame.bottom, 0);
    ASSERT_EQ(r.nLevels, 3);
    const double h = (5 + 1e-9) / 3;
    const std::vector<int> st = r.startList(4);
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(st[3], r.nEnds);
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE("level " + std::to_string(l + 1));
        ASSERT_LT(st[size_t(l)], st[size_t(l) + 1]);
        // The ramp's slice comes first and ends at the level's height (the
        // last at the ramp's top).
        const EngrCutEnds &ramp = r.ends[st[size_t(l)]];
        EXPECT_NEAR(ramp.endPt[2], l < 2 ? (l + 1) * h : 5, 1e-12);
        EXPECT_EQ(ramp.endPt[1], 0);
        for (int k = st[size_t(l)]; k < st[size_t(l) + 1]; ++k)
            for (const M5CutLoc &q : cutPts(r.ends[k].id)) {
                EXPECT_GE(q.tip[2], l * h - 1e-12);
                EXPECT_LE(q.tip[2], (l + 1) * h + 1e-12);
            }
    }
    // The zigzag below the first level: three stretches, the first two
    // ending at a crossing.
    ASSERT_EQ(st[1] - st[0], 4);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(r.ends[k].startPt[1], 5);
    EXPECT_NEAR(r.ends[1].endPt[2], h, 1e-12);
    EXPECT_NEAR(r.ends[2].endPt[2], h, 1e-12);
    EXPECT_NEAR(r.ends[2].startPt[2], h, 1e-12);
    EXPECT_EQ(r.ends[3].endPt[2], 0.5);
    // The passes were cut at the levels in place.
    for (int i = 0; i < ps.n; ++i)
        for (int k = 0; k < ps.a[i].n; ++k) EXPECT_GE(ps.a[i].locs[k].tip[2], 3 * h - 1e-9);
}

// A bottom below the passes, or unset, is raised to their lowest point; an
// unset top is the highest pass or part point plus the allowance.
TEST_F(EngrLevels, BottomRaisedAndTopFromThePart) {
    for (double bottom : {-4.0, 2e10}) {
        SCOPED_TRACE(bottom);
        CmDbResetCuts();
        Passes ps;
        ps.pts = {ramp(1, 3, 4)};
        ps.make();
        Job s(1, 1, 2, 2e6, bottom);
        M5PrjMap map{};
        map.box[5] = 6;
        M5SrfRec srf{};
        srf.map = &map;
        s.params.nPartSrf = 1, s.params.partSrfs = &srf, s.params.topAllowance = 0.5;
        Outs r;
        ASSERT_EQ(s.run(&RkSrfEngrLevels, ps, r), 0);
        EXPECT_EQ(s.frame.bottom, 1);
        EXPECT_EQ(s.frame.top, 6 + 0.5 + 1e-9);
        EXPECT_EQ(r.nLevels, 1) << "count 1: one level";
        EXPECT_EQ(r.nEnds, 1);
    }
}

// A closed pass whose first location is a regular one starts its polyline
// at its last break location.
TEST_F(EngrLevels, AClosedPassStartsAtItsLastBreak) {
    Passes ps;
    ps.pts = {{{0, 0, 1}, {4, 0, 1}, {5, 3, 1}, {2, 4, 1}, {0, 3, 1}, {-1, 2, 1}, {-1.5, 1, 1}, {-1, 0.5, 1}, {0, 0, 1}}};
    ps.kinds = {{1, 1, 0, 1, 1, 0, 1, 1, 1}};
    ps.make();
    for (Entry e : {&RkSrfEngrLevels, &RkSrfEngrRegions}) {
        CmDbResetCuts();
        Job s(8, 0, 0, 0, 0);
        Outs r;
        r.nLevels = 1;
        ASSERT_EQ(s.run(e, ps, r), 0);
        ASSERT_EQ(r.nEnds, 1);
        const auto q = cutPts(r.ends[0].id);
        ASSERT_EQ(q.size(), 9u);
        const double want[9][2] = {{-1, 2}, {-1.5, 1}, {-1, 0.5}, {0, 0}, {4, 0}, {5, 3}, {2, 4}, {0, 3}, {-1, 2}};
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(q[size_t(k)].tip[0], want[k][0]) << k;
            EXPECT_EQ(q[size_t(k)].tip[1], want[k][1]) << k;
        }
    }
}

// Regions: the last pass first, each at all its levels; the caller's count
// when the kind is not 3 (unmoved), the frame's count with kind 3.
TEST_F(EngrLevels, RegionsOrderAndCounts) {
    for (int kind : {1, 3}) {
        SCOPED_TRACE(kind);
        CmDbResetCuts();
        Passes ps;
        ps.pts = {flat(0, 3, 1), flat(0, 3, 2), flat(0, 3, 3)};
        ps.make();
        Job s(kind, kind == 3 ? 2 : 0, 1, 0, 0);
        Outs r;
        r.nLevels = 2;
        ASSERT_EQ(s.run(&RkSrfEngrRegions, ps, r), 0);
        EXPECT_EQ(r.nLevels, 6) << "pieces";
        ASSERT_EQ(r.nEnds, 6);
        EXPECT_EQ(r.startList(7), std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
        const double y[6] = {3, 3, 2, 2, 1, 1};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(r.ends[k].startPt[1], y[k]) << k;
            EXPECT_EQ(r.ends[k].startPt[2], kind == 3 ? k % 2 : 0) << k;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ps.a[i].locs[0].tip[2], kind == 3 ? 1 : 0);
    }
}

// With no pass of 2 locations the result is 0 and the counts and pointers
// are written 0 and null; a regions count below 1 writes nothing (1), a
// huge one is refused memory (2, 11 logged); a level count beyond what can
// be indexed is 2 with 11.
TEST_F(EngrLevels, NothingToWriteAndRefusedCounts) {
    for (Entry e : {&RkSrfEngrLevels, &RkSrfEngrRegions}) {
        Passes ps;
        ps.pts = {{{0, 0, 0}}, {}};
        ps.make();
        Job s(1, 0, 2, 5, 0);
        Outs r;
        r.nLevels = 7, r.nEnds = 9;
        EngrCutEnds junk{};
        r.ends = &junk;
        int junkIdx = 0;
        r.starts = &junkIdx;
        EXPECT_EQ(s.run(e, ps, r), 0);
        EXPECT_EQ(r.nLevels, 0);
        EXPECT_EQ(r.nEnds, 0);
        EXPECT_EQ(r.ends, nullptr);
        EXPECT_EQ(r.starts, nullptr);
        if (r.ends == &junk) r.ends = nullptr;
        if (r.starts == &junkIdx) r.starts = nullptr;
    }
    for (int count : {0, -5, INT_MIN}) {
        Passes ps;
        ps.pts = {flat(0, 3, 1)};
        ps.make();
        Job s(1, 0, 1, 0, 0);
        Outs r;
        r.nLevels = count;
        EXPECT_EQ(s.run(&RkSrfEngrRegions, ps, r), 1) << count;
        EXPECT_EQ(r.starts, nullptr);
        EXPECT_EQ(CmDbCutCount(), 0);
    }
    struct Case {
        const char *what;
        Entry e;
        int kind, count, nLevels;
        double step, top, bottom;
        const char *func;
    };
    const std::vector<Case> cases = {
        {"regions: a huge caller's count", &RkSrfEngrRegions, 1, 0, INT_MAX, 1, 0, 0, "RkSrfEngrRegions"},
        {"regions: a huge stacked count", &RkSrfEngrRegions, 3, INT_MAX, 0, 1, 0, 0, "RkSrfEngrRegions"},
        {"levels: a huge stacked count (its point buffer)", &RkSrfEngrLevels, 3, INT_MAX, 0, 1, 0, 0, nullptr},
        {"levels: too many slices", &RkSrfEngrLevels, 1, 0, 0, 1e-3, 1e6, -1e10, "RkSrfEngrLevels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hy::clearLogRecords();
        Passes ps;
        ps.pts = {flat(0, 3, 1), flat(0, 3, 2)};
        ps.make();
        Job s(c.kind, c.count, c.step, c.top, c.bottom);
        Outs r;
        r.nLevels = c.nLevels;
        EXPECT_EQ(s.run(c.e, ps, r), 2);
        EXPECT_EQ(CmDbCutCount(), 0);
        const auto recs = hy::logRecords();
        if (!c.func) {
            EXPECT_TRUE(recs.empty()) << "a refused point buffer is not logged";
            continue;
        }
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].func, c.func);
        EXPECT_EQ(recs[0].path, "src/dcrv/RkSrfEngrLevels");
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u);
        EXPECT_EQ(r.nEnds, 0);
        EXPECT_EQ(r.ends, nullptr);
    }
}

// Bad input gives 1 with nothing written.
TEST_F(EngrLevels, BadInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (Entry e : {&RkSrfEngrLevels, &RkSrfEngrRegions}) {
        Passes ps;
        ps.pts = {flat(0, 3, 1)};
        ps.make();
        Job s(1, 0, 1, 3, 0);
        int nl = 1, ne = 0, *st = nullptr;
        EngrCutEnds *en = nullptr;
        double box[6];
        auto call = [&](const M5OpParams *p, const M5CutCtl *c, M5LevelFrame *f, int n, M5Pass *a, int *pnl, int **pst,
                        int *pne, EngrCutEnds **pen, double *b) {
            return e(nullptr, nullptr, p, c, f, nullptr, n, a, 0.01, pnl, pst, pne, pen, b);
        };
        EXPECT_EQ(call(nullptr, &s.cut, &s.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, nullptr, &s.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, nullptr, 1, ps.a, &nl, &st, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, nullptr, &nl, &st, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, -1, ps.a, &nl, &st, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, nullptr, &st, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, &nl, nullptr, &ne, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, &nl, &st, nullptr, &en, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, &nl, &st, &ne, nullptr, box), 1);
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, &nl, &st, &ne, &en, nullptr), 1);
        for (double bad : {nan, inf}) {
            Job t = s;
            t.frame.step = bad;
            EXPECT_EQ(call(&t.params, &t.cut, &t.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
            t = s;
            t.params.tol = bad;
            EXPECT_EQ(call(&t.params, &t.cut, &t.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
            if (e == &RkSrfEngrLevels) {
                t = s;
                t.frame.top = bad;
                EXPECT_EQ(call(&t.params, &t.cut, &t.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
                t = s;
                t.frame.bottom = bad;
                EXPECT_EQ(call(&t.params, &t.cut, &t.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
            }
            const double keep = ps.a[0].locs[2].tip[0];
            ps.a[0].locs[2].tip[0] = bad;
            EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
            ps.a[0].locs[2].tip[0] = keep;
        }
        M5ToolLoc *locs = ps.a[0].locs;
        ps.a[0].locs = nullptr;
        EXPECT_EQ(call(&s.params, &s.cut, &s.frame, 1, ps.a, &nl, &st, &ne, &en, box), 1);
        ps.a[0].locs = locs;
        EXPECT_EQ(st, nullptr);
        EXPECT_EQ(en, nullptr);
        EXPECT_EQ(CmDbCutCount(), 0);
    }
}

// Every refused allocation and every failing writer of both entries in
// their sliced, stacked and fitted ways: the status, 11 at the entry for
// its own arrays, the start indices the caller's to free, no leak, the
// host cuts written before left in the database.
TEST_F(EngrLevels, FaultSweeps) {
    struct Case {
        const char *what;
        Entry e;
        int kind, count, arcFit;
        const char *func;
    };
    const std::vector<Case> cases = {
        {"levels sliced", &RkSrfEngrLevels, 1, 0, 0, "RkSrfEngrLevels"},
        {"levels stacked, fitted", &RkSrfEngrLevels, 3, 2, 1, "RkSrfEngrLevels"},
        {"regions stacked, fitted", &RkSrfEngrRegions, 3, 2, 1, "RkSrfEngrRegions"},
        {"regions", &RkSrfEngrRegions, 1, 0, 0, "RkSrfEngrRegions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Passes ps;
        ps.pts = {ramp(0, 3, 30), {{0, 4, 0.5}, {1, 4, 2.5}, {2, 4, 0.5}, {3, 4, 2.5}, {4, 4, 0.5}}};
        Job s(c.kind, c.count, 1, 3, 0);
        Outs r;
        std::set<std::string> funcs;
        m5test::FaultSweep sw;
        sw.prepare = [&] {
            ps.make();
            s.frame.top = 3, s.frame.bottom = 0;
            CmDbResetCuts();
            r.nLevels = 2;
        };
        sw.call = [&] {
            hy::clearLogRecords();
            const int st = s.run(c.e, ps, r, c.arcFit);
            for (const auto &rec : hy::logRecords())
                if (rec.path == "src/dcrv/RkSrfEngrLevels") funcs.insert(rec.func);
            if (st == 0) {
                EXPECT_GT(r.nEnds, 0);
            } else {
                EXPECT_EQ(r.ends, nullptr) << "no end records after a failure";
            }
            return st;
        };
        sw.cleanup = [&] {
            r.release();
            r.nEnds = 0;
            ps.release();
        };
        sw.nomemLogs = {{RkMill5ErrID(), 11}};
        sw.nomemLogOptional = true;
        sw.absorbed = c.arcFit != 0;
        const auto counts = m5test::runSweep(sw);
        EXPECT_GT(counts.allocRuns, 3);
        EXPECT_EQ(funcs, std::set<std::string>({c.func}));
        m5test::reportSweep(std::string("engraving ") + c.what, counts);

        // A writer failing at the k-th cut: its status, k - 1 cuts left.
        for (int k = 1; k <= 3; ++k) {
            sw.prepare();
            CmDbFailQuery("cut", k, 57);
            EXPECT_EQ(s.run(c.e, ps, r, c.arcFit), 57);
            CmDbFailQuery("cut", 0, 0);
            EXPECT_EQ(CmDbCutCount(), k - 1);
            EXPECT_EQ(r.ends, nullptr);
            EXPECT_NE(r.starts, nullptr) << "the start indices are the caller's";
            sw.cleanup();
        }
    }
}
