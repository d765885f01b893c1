// Drive-curve depth levels: shifted copies in z and along the axes, slices
// between bottom and top, the frame written back, one level, the level
// guard, refused input, and fault sweeps that free every record written.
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
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// The guard test compares this with the path in the log record, so it must match the logged text
// exactly, without a file extension.
constexpr const char *kPath = "src/dcrv/RkM5DcrvLevels";
// Only the address is used: each call hands it to the entry as its context pointer.
int g_context = 31;

// Passes of host-allocated locations through the points, parameters 0, 1,
// 2, ..., every axis `axis`, with their boxes; remade before every run (the
// entry cuts them in place).
struct Passes {
    // Outer index is the pass, inner index the location. The entry cuts its own copies, never
    // these points, so the tests can still compare results with them after a run.
    std::vector<std::vector<P3>> pts;
    P3 axis{0, 0, 1};
    M5Pass *a = nullptr;
    int n = 0;
    void make() {
        // Releasing first lets one object be made again and again, as the fault sweep does before
        // each run.
        release();
        n = int(pts.size());
        // The extra element keeps the request above zero when there are no passes.
        EXPECT_EQ(M5AllocZero(&a, n + 1), 0);
        for (int i = 0; i < n; ++i) {
            M5Pass &p = a[i];
            p.n = p.cap = int(pts[size_t(i)].size());
            p.inUse = 1;
            p.dirCode = -1;
            // A pass without points keeps the null location pointer of the zeroed array, together
            // with a count of 0.
            if (p.n > 0) {
                EXPECT_EQ(M5AllocZero(&p.locs, p.n), 0);
            }
            for (int k = 0; k < p.n; ++k) {
                M5ToolLoc &l = p.locs[k];
                l.kind = 1;
                l.param = k;
                for (int j = 0; j < 3; ++j) {
                    // Tip and contact start at the same point, so the checks on tips can use the
                    // source points directly.
                    l.tip[j] = l.hit.pt[j] = pts[size_t(i)][size_t(k)][size_t(j)];
                    l.axis[j] = axis[size_t(j)];
                    l.prjDir[j] = -axis[size_t(j)];
                }
                l.hit.normal[2] = 1;
            }
            // The box is taken from the locations, so this has to come after they are filled.
            M5PassBoxUpdate(&p);
        }
    }
    void release() {
        for (int i = 0; i < n; ++i) M5Free(&a[i].locs);
        M5Free(&a);
        // With the count back at 0, a second release, from make or the destructor, does not walk
        // the freed array.
        n = 0;
    }
    ~Passes() { release(); }
};

// The returned cut list, freed with its records.
struct Outs {
    // Starts at -1 so that a test finding 0 knows the entry wrote it.
    int count = -1;
    M5CutLocList *list = nullptr;
    double box[6] = {};
    void release() {
        // The records of each list entry are separate blocks and must go before the list that
        // points to them. The null test covers refused calls, which return no list.
        for (int r = 0; list && r < count; ++r) M5Free(&list[r].recs);
        M5Free(&list);
        count = -1;
    }
    ~Outs() { release(); }
};

// The input of one call. The entry writes top, bottom and count back into the frame, so a job that
// is run repeatedly needs its frame set again first.
struct Job {
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    Job(int type, int count, double step, double top, double bottom) {
        // This tolerance fixes the smallest usable step in the table below: min(0.001, 0.01 *
        // 0.01) is 0.0001, so a step of 0.00005 falls under it.
        params.tol = 0.01;
        cut.kind = 1;
        frame.type = type, frame.count = count, frame.step = step, frame.top = top, frame.bottom = bottom;
    }
    int run(Passes &ps, Outs &r) {
        return RkM5DcrvLevels(nullptr, nullptr, &params, &cut, nullptr, &frame, &g_context, ps.n, ps.a, &r.count,
                              &r.list, r.box);
    }
};

// n counts the steps, not the points: ramp(0, 10, 20) gives 21 points, x from 0 to 20 and z rising
// by 0.5 each time.
std::vector<P3> ramp(double z0, double z1, int n, double y = 0) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) p.push_back({double(k), y, z0 + (z1 - z0) * k / n});
    return p;
}

// Asks for the point count first, then reads the points into a vector of that size. A count of
// zero or less gives an empty vector.
std::vector<M5CutLoc> cutPts(int id) {
    CmDbCutInfo c{};
    EXPECT_EQ(CmDbGetCut(id, &c), 0);
    std::vector<M5CutLoc> v(size_t(c.n > 0 ? c.n : 0));
    CmDbGetCutPoints(id, v.data(), c.n);
    return v;
}

class DcrvLevels : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The cut database, the armed failures and the log are shared by the whole process. Clearing
    // them on both sides of a test keeps a failure left armed by an early ASSERT exit from
    // reaching the next one.
    static void reset() {
        CmDbResetCuts();
        CmDbFailQuery("cut", 0, 0);
        KelqMemFailAt(0, 0);
        hy::clearLogRecords();
    }
};

} // namespace

// The cases of the two ways: the level tags of the returned runs in order
// (the last level first), where each run's cut points lie, and what the
// frame holds afterwards.
TEST_F(DcrvLevels, ShiftAndSplitWays) {
    // Each row is one call: the inputs, the level tags expected in list order, a check for the
    // points of each run, and the frame values expected afterwards.
    struct Row {
        const char *name;
        int type, count;
        double step, top, bottom;
        std::vector<std::vector<P3>> pts;
        P3 axis;
        std::vector<int> tags;
        // Checks the points of one run of level `tag` against its pass.
        std::function<void(int tag, const std::vector<M5CutLoc> &, const std::vector<P3> &)> check;
        int countAfter;
        double topAfter, bottomAfter;
    };
    // lo and hi bound level 1, and level `tag` is the same band moved up tag - 1 times. With
    // between(0, 2.5), level 4 must lie in 7.5 to 10 and reach 10.
    auto between = [](double lo, double hi) {
        return [lo, hi](int tag, const std::vector<M5CutLoc> &q, const std::vector<P3> &) {
            // An empty run would leave zmax at -1e20 and say nothing useful. The ASSERT leaves
            // only this lambda, so the row goes on.
            ASSERT_FALSE(q.empty());
            double zmax = -1e20;
            for (const M5CutLoc &c : q) {
                EXPECT_GE(c.tip[2], lo + (tag - 1) * (hi - lo) - 1e-9);
                EXPECT_LE(c.tip[2], lo + tag * (hi - lo) + 1e-9);
                zmax = std::fmax(zmax, c.tip[2]);
            }
            EXPECT_NEAR(zmax, lo + tag * (hi - lo), 1e-9) << "the slice ends at its level";
        };
    };
    // Level 1 is the pass itself and each further level adds d once: with d = (1.2, 0, 1.6), which
    // is step 2 along the axis (0.6, 0, 0.8), level 3 lies (2.4, 0, 3.2) away. A zero d demands an
    // unmoved copy.
    auto shifted = [](P3 d) {
        return [d](int tag, const std::vector<M5CutLoc> &q, const std::vector<P3> &src) {
            ASSERT_EQ(q.size(), src.size());
            for (size_t k = 0; k < q.size(); ++k)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(q[k].tip[j], src[k][size_t(j)] + (tag - 1) * d[size_t(j)], 1e-12) << k << " " << j;
        };
    };
    // In the split rows the level count is the range over the step, rounded up: 10 / 3 gives 4
    // levels, each 10 / 4 = 2.5 high rather than 3.
    const std::vector<Row> rows = {
        {"type 0 clears the count: split 0/10/3", 0, 5, 3, 10, 0, {ramp(0, 10, 20)}, {0, 0, 1}, {4, 3, 2, 1},
         between(0, 2.5), 0, 10, 0},
        {"split 0/10/3: 4 levels of 2.5, the slice up to 10 first", 1, 0, 3, 10, 0, {ramp(0, 10, 20)}, {0, 0, 1},
         {4, 3, 2, 1}, between(0, 2.5), 0, 10, 0},
        {"shift in z: count 3, step 2", 1, 3, 2, 10, 0, {ramp(1, 2, 4), ramp(1, 1, 3, 5)}, {0, 0, 1},
         {3, 3, 2, 2, 1, 1}, shifted({0, 0, 2}), 3, 10, 0},
        {"type 2: along each location's axis", 2, 3, 2, 10, 0, {ramp(1, 2, 4)}, {0.6, 0, 0.8}, {3, 2, 1},
         shifted({1.2, 0, 1.6}), 3, 10, 0},
        {"unset bottom and top written back", 1, 0, 3, 2e6, 2e10, {ramp(0, 10, 20)}, {0, 0, 1}, {4, 3, 2, 1},
         between(0, 2.5), 0, 10, 0},
        {"a step below min(0.001, 0.01 tol): one level", 1, 0, 0.00005, 10, 0, {ramp(0, 10, 20)}, {0, 0, 1}, {1},
         between(0, 10), 0, 10, 0},
        {"bottom above a top above the part, small step: passes as they are", 1, 0, 0.00005, 50, 60,
         {ramp(0, 10, 20)}, {0, 0, 1}, {1}, shifted({0, 0, 0}), 0, 50, 60},
        {"type 2 without a count: passes once", 2, 0, 2, 10, 0, {ramp(1, 2, 4)}, {0.6, 0, 0.8}, {1},
         shifted({0, 0, 0}), 0, 10, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture clears the database only once per test, so each row has to do it for itself.
        CmDbResetCuts();
        Passes ps;
        ps.pts = row.pts;
        ps.axis = row.axis;
        ps.make();
        std::vector<M5Box> boxes;
        // Copied before the run, to show afterwards whether the entry touched the boxes.
        for (int i = 0; i < ps.n; ++i) boxes.push_back(ps.a[i].box);
        Job job(row.type, row.count, row.step, row.top, row.bottom);
        job.params.topAllowance = -1e-9;  // an unset top lands on 10
        Outs r;
        ASSERT_EQ(job.run(ps, r), 0);
        ASSERT_EQ(r.count, int(row.tags.size()));
        for (int k = 0; k < r.count; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(r.list[k].n, 1);
            const M5CutLocData &d = r.list[k].recs[0];
            EXPECT_EQ(d.level, row.tags[size_t(k)]);
            // Within a level the runs come in pass order.
            const size_t pass = row.pts.size() == 1 ? 0 : size_t(k % 2);
            row.check(d.level, cutPts(d.id), row.pts[pass]);
        }
        EXPECT_EQ(job.frame.count, row.countAfter);
        // An unset top is worked out as 10 - 1e-9 + 1e-9, which may round, so it gets a tolerance.
        // Bottom and step must come back exact.
        EXPECT_NEAR(job.frame.top, row.topAfter, 1e-12);
        EXPECT_EQ(job.frame.bottom, row.bottomAfter);
        EXPECT_EQ(job.frame.step, row.step);
        if (row.type == 2 || row.countAfter > 1) {
            // Shifted copies leave the passes, and their boxes, where they were.
            for (int i = 0; i < ps.n; ++i) {
                // Compared bit for bit: a shift that moved the passes up and back again could
                // leave rounding traces here.
                EXPECT_EQ(std::memcmp(&ps.a[i].box, &boxes[size_t(i)], sizeof(M5Box)), 0);
                for (int k = 0; k < ps.a[i].n; ++k) EXPECT_EQ(ps.a[i].locs[k].tip[2], row.pts[size_t(i)][size_t(k)][2]);
            }
        }
    }
}

// The unset top comes from the highest pass or part-surface point plus the
// allowance; the split way drops from the passes what lies below the bottom
// and keeps, unwritten, what stays above the top.
TEST_F(DcrvLevels, TopFromThePartAndWhatThePassesKeep) {
    Passes ps;
    ps.pts = {ramp(0, 10, 20)};
    ps.make();
    Job job(1, 1, 3, 2e6, 2);
    M5PrjMap map{};
    // The part reaches z 12 while the pass ends at 10, so the part decides: 12 + 0.5 allowance +
    // 1e-9 is the top expected below.
    map.box[5] = 12;
    M5SrfRec srf{};
    srf.map = &map;
    job.params.nPartSrf = 1, job.params.partSrfs = &srf, job.params.topAllowance = 0.5;
    Outs r;
    ASSERT_EQ(job.run(ps, r), 0);
    EXPECT_EQ(job.frame.top, 12.5 + 1e-9);
    EXPECT_EQ(job.frame.bottom, 2);
    ASSERT_EQ(r.count, 1) << "count 1: one level";
    for (const M5CutLoc &c : cutPts(r.list[0].recs[0].id)) EXPECT_GE(c.tip[2], 2 - 1e-12);
    // The whole pass lay below the top: one level keeps nothing of it.
    EXPECT_EQ(ps.a[0].n, 0);

    // A top below the passes: what stays above it is never written.
    CmDbResetCuts();
    // The first run emptied the pass, so it has to be rebuilt from its points.
    ps.make();
    // From 2 to 6 in steps of 2 makes two levels. The pass runs from 0 to 10, so it sticks out at
    // both ends.
    Job low(1, 0, 2, 6, 2);
    Outs r2;
    ASSERT_EQ(low.run(ps, r2), 0);
    ASSERT_EQ(r2.count, 2);
    for (int k = 0; k < r2.count; ++k)
        for (const M5CutLoc &c : cutPts(r2.list[k].recs[0].id)) EXPECT_LE(c.tip[2], 6 + 1e-12);
    for (int k = 0; k < ps.a[0].n; ++k) EXPECT_GE(ps.a[0].locs[k].tip[2], 6 - 1e-12);
}

// Nothing to write gives 1 and no list; a level count of 1e7 or more is an
// allocation failure (2, 11 logged at this entry), in both ways; bad input
// gives 1 with nothing written.
TEST_F(DcrvLevels, NothingWrittenGuardAndBadInput) {
    {
        Passes ps;
        // One location does not make a path and the second pass is empty, so neither gives a cut.
        ps.pts = {{{0, 0, 1}}, {}};
        ps.make();
        Job job(1, 0, 3, 10, 0);
        Outs r;
        EXPECT_EQ(job.run(ps, r), 1);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.list, nullptr);
        // Never made, so it passes a count of 0 and a null array.
        Passes none;
        EXPECT_EQ(job.run(none, r), 1) << "no pass";
    }
    struct Guard {
        const char *what;
        int type, count;
        double step, top, bottom;
    };
    // The first row asks for 2e6 / 0.001 = 2e9 levels through the step alone. The second sits
    // exactly on the limit of 1e7, and the third is the largest count an int can hold.
    for (const Guard &g : {Guard{"split: bottom -1e6, top 1e6, step 0.001", 1, 0, 0.001, 1e6, -1e6},
                           Guard{"shift: count 1e7", 1, 10000000, 1, 10, 0},
                           Guard{"shift: count INT_MAX", 2, INT_MAX, 1, 10, 0}}) {
        SCOPED_TRACE(g.what);
        hy::clearLogRecords();
        CmDbResetCuts();
        Passes ps;
        ps.pts = {ramp(0, 10, 4), ramp(0, 10, 4, 3)};
        ps.make();
        Job job(g.type, g.count, g.step, g.top, g.bottom);
        Outs r;
        KelqMemStats a, b;
        // Taken after the passes exist and before the log is read, so the difference in live
        // blocks belongs to the call alone.
        KelqMemGetStats(&a);
        EXPECT_EQ(job.run(ps, r), 2);
        KelqMemGetStats(&b);
        EXPECT_EQ(b.liveBlocks, a.liveBlocks);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.list, nullptr);
        EXPECT_EQ(CmDbCutCount(), 0);
        const auto recs = hy::logRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].func, "RkM5DcrvLevels");
        EXPECT_EQ(recs[0].path, kPath);
        // rfind with position 0 tests for a prefix: the record must begin with message 11 but may
        // carry more text.
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u);
    }

    hy::clearLogRecords();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    Passes ps;
    ps.pts = {ramp(0, 10, 4)};
    ps.make();
    Job job(1, 0, 3, 10, 0);
    // Starts above 0 so that the clearing of the outputs can be seen.
    int cnt = 5;
    M5CutLocList *lst = nullptr;
    double box[6];
    // Exposes the arguments that are tested one at a time; each call below spoils a single one and
    // keeps the rest good.
    auto call = [&](const M5OpParams *p, const M5CutCtl *c, M5LevelFrame *f, int n, M5Pass *a, int *pc,
                    M5CutLocList **pl, double *b) {
        return RkM5DcrvLevels(nullptr, nullptr, p, c, nullptr, f, &g_context, n, a, pc, pl, b);
    };
    EXPECT_EQ(call(nullptr, &job.cut, &job.frame, 1, ps.a, &cnt, &lst, box), 1);
    EXPECT_EQ(cnt, 0) << "the outputs are cleared first";
    EXPECT_EQ(call(&job.params, nullptr, &job.frame, 1, ps.a, &cnt, &lst, box), 1);
    EXPECT_EQ(call(&job.params, &job.cut, nullptr, 1, ps.a, &cnt, &lst, box), 1);
    EXPECT_EQ(call(&job.params, &job.cut, &job.frame, 1, nullptr, &cnt, &lst, box), 1);
    EXPECT_EQ(call(&job.params, &job.cut, &job.frame, -1, ps.a, &cnt, &lst, box), 1);
    EXPECT_EQ(call(&job.params, &job.cut, &job.frame, 1, ps.a, nullptr, &lst, box), 1);
    EXPECT_EQ(call(&job.params, &job.cut, &job.frame, 1, ps.a, &cnt, nullptr, box), 1);
    EXPECT_EQ(call(&job.params, &job.cut, &job.frame, 1, ps.a, &cnt, &lst, nullptr), 1);
    for (double bad : {nan, inf, -inf}) {
        for (double M5LevelFrame::*field : {&M5LevelFrame::step, &M5LevelFrame::top, &M5LevelFrame::bottom}) {
            // The bad value goes into a copy, so the shared job stays good for the next field.
            Job t = job;
            t.frame.*field = bad;
            EXPECT_EQ(call(&t.params, &t.cut, &t.frame, 1, ps.a, &cnt, &lst, box), 1);
        }
        for (double M5OpParams::*field : {&M5OpParams::tol, &M5OpParams::topAllowance}) {
            Job t = job;
            t.params.*field = bad;
            EXPECT_EQ(call(&t.params, &t.cut, &t.frame, 1, ps.a, &cnt, &lst, box), 1);
        }
        // The passes are shared by all these calls, so each spoiled value is put back before the
        // next one.
        const double keep = ps.a[0].locs[2].tip[2];
        ps.a[0].locs[2].tip[2] = bad;
        EXPECT_EQ(call(&job.params, &job.cut, &job.frame, 1, ps.a, &cnt, &lst, box), 1);
        ps.a[0].locs[2].tip[2] = keep;
        const double keepAxis = ps.a[0].locs[1].axis[0];
        ps.a[0].locs[1].axis[0] = bad;
        // A bad axis is tried with type 2, the way that shifts along the axes.
        Job along(2, 3, 1, 10, 0);
        EXPECT_EQ(call(&along.params, &along.cut, &along.frame, 1, ps.a, &cnt, &lst, box), 1);
        ps.a[0].locs[1].axis[0] = keepAxis;
    }
    // Kept aside because the pass still owns this block and its destructor must free it. Meanwhile
    // the pass claims 5 locations with a null pointer.
    M5ToolLoc *locs = ps.a[0].locs;
    ps.a[0].locs = nullptr;
    EXPECT_EQ(call(&job.params, &job.cut, &job.frame, 1, ps.a, &cnt, &lst, box), 1);
    ps.a[0].locs = locs;
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(lst, nullptr);
    EXPECT_EQ(CmDbCutCount(), 0);
    EXPECT_EQ(ps.a[0].n, 5) << "the passes are left as they came";
    EXPECT_TRUE(hy::logRecords().empty());
}

// Every refused allocation (the entry's own, the depth split's and the cut
// writer's) and a cut writer failing at each cut, in the split and shift
// ways: the status, nothing returned, no record left live, the host cuts
// written before left in the database.
TEST_F(DcrvLevels, FaultSweeps) {
    struct Case {
        const char *what;
        int type, count;
    };
    for (const Case &c : {Case{"split", 1, 0}, Case{"shift in z", 1, 3}, Case{"shift along the axes", 2, 2}}) {
        SCOPED_TRACE(c.what);
        Passes ps;
        // The zigzag swings between 0.5 and 2.5 and so crosses the levels at 1 and 2 on every leg,
        // giving the split more pieces to allocate than the ramp alone.
        ps.pts = {ramp(0, 3, 12), {{0, 4, 0.5}, {1, 4, 2.5}, {2, 4, 0.5}, {3, 4, 2.5}, {4, 4, 0.5}}};
        Job job(c.type, c.count, 1, 3, 0);
        Outs r;
        m5test::FaultSweep sw;
        // Every run must start alike: the entry cuts the passes and writes the frame, and cuts
        // left from the last run would spoil the count.
        sw.prepare = [&] {
            ps.make();
            job.frame.top = 3, job.frame.bottom = 0;
            CmDbResetCuts();
        };
        sw.call = [&] {
            const int st = job.run(ps, r);
            if (st == 0) {
                EXPECT_GT(r.count, 0);
            } else {
                EXPECT_EQ(r.count, 0);
                EXPECT_EQ(r.list, nullptr);
            }
            return st;
        };
        sw.cleanup = [&] {
            r.release();
            ps.release();
        };
        sw.nomemLogs = {{RkMill5ErrID(), 11}};
        sw.nomemLogOptional = true;
        const auto counts = m5test::runSweep(sw);
        // A lower bound, so that a sweep which met hardly any allocations does not pass unnoticed.
        EXPECT_GT(counts.allocRuns, 5);
        m5test::reportSweep(std::string("drive-curve levels ") + c.what, counts);

        // Every way writes at least three cuts, so the third failure is reached: the smallest case
        // has two passes at two levels, four cuts.
        for (int k = 1; k <= 3; ++k) {
            sw.prepare();
            CmDbFailQuery("cut", k, 57);
            // The writer's own status 57 does not come through; the entry answers -1.
            EXPECT_EQ(job.run(ps, r), -1);
            // Disarmed before the checks, so that the failure cannot touch later queries or the
            // next round.
            CmDbFailQuery("cut", 0, 0);
            // Cuts are not taken back on failure: when the third one fails, two remain.
            EXPECT_EQ(CmDbCutCount(), k - 1) << "cuts written stay";
            EXPECT_EQ(r.count, 0);
            EXPECT_EQ(r.list, nullptr);
            sw.cleanup();
        }
    }
}
