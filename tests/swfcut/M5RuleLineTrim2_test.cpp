// Rail re-sampling: merging a rail with another's parameter sequence so
// that the two pair by index, on tables and on the walls of real parts.
#include "swfcut/Sample/SwfSample.h"
#include "swfcut/SwfBoundary.h"
#include "swfcut/SwfParts.h"

#include "kelq/Core.h"
#include "mill5/mill5.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A rail along x at height z whose u is its parameter, x = 10 u.
std::vector<M5SrfPt> rail(const std::vector<double> &us, double z) {
    std::vector<M5SrfPt> r;
    for (double u : us) r.push_back(m5swf::srfPt({10 * u, 0, z, u, z / 10}));
    return r;
}

std::vector<double> paramsOf(const std::vector<M5SrfPt> &r) {
    std::vector<double> p;
    for (const M5SrfPt &s : r) p.push_back(s.u);
    return p;
}

struct Merged {
    int n = -5;
    M5SrfPt *pts = nullptr;
    ~Merged() { RkMemFree(&pts); }
};

} // namespace

TEST(RuleLineUpd, MergesParameterSequences) {
    struct Case {
        const char *what;
        std::vector<double> a, b;
        std::vector<double> wantA, wantB; // u of the merged rails, in order
    } cases[] = {
        {"{0, .5, 1} with {0, .25, 1}", {0, 0.5, 1}, {0, 0.25, 1}, {0, 0.25, 0.5, 1, 1}, {0, 0.25, 0.5, 1, 1}},
        {"equal sequences", {0, 0.5, 1}, {0, 0.5, 1}, {0, 0.5, 0.5, 1, 1}, {0, 0.5, 0.5, 1, 1}},
        // b starts below a: each of b's values below a's start, after its
        // first, repeats a's first point; merged the other way, a's first
        // value is b's first and adds nothing.
        {"a second rail starting lower", {0.2, 1}, {0, 0.1, 0.5, 1}, {0.2, 0.2, 0.5, 1, 1}, {0, 0.1, 0.5, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<M5SrfPt> ra = rail(c.a, 10), rb = rail(c.b, 0);
        const std::vector<double> pa = paramsOf(ra), pb = paramsOf(rb);
        Merged ma, mb;
        ASSERT_EQ(M5RuleLineUpd(0, 0, int(ra.size()), pa.data(), ra.data(), int(rb.size()), pb.data(), rb.data(),
                                &ma.n, &ma.pts),
                  0);
        ASSERT_EQ(M5RuleLineUpd(0, 0, int(rb.size()), pb.data(), rb.data(), int(ra.size()), pa.data(), ra.data(),
                                &mb.n, &mb.pts),
                  0);
        ASSERT_EQ(ma.n, int(c.a.size() + c.b.size() - 1));
        ASSERT_EQ(mb.n, ma.n);
        for (int i = 0; i < ma.n; ++i) {
            EXPECT_NEAR(ma.pts[i].u, c.wantA[i], 1e-12) << i;
            EXPECT_NEAR(mb.pts[i].u, c.wantB[i], 1e-12) << i;
            // Interpolated points lie on their rail, all values moved.
            EXPECT_NEAR(ma.pts[i].pt[0], 10 * ma.pts[i].u, 1e-9) << i;
            EXPECT_EQ(ma.pts[i].pt[2], 10);
            EXPECT_NEAR(mb.pts[i].pt[0], 10 * mb.pts[i].u, 1e-9) << i;
        }
    }
}

TEST(RuleLineUpd, CopyFlagDisjointRangesAndEmptyRails) {
    const std::vector<M5SrfPt> ra = rail({0, 1}, 10);
    std::vector<M5SrfPt> rb = rail({0, 0.5, 1}, 0);
    rb[1].pt[1] = 7; // off the line: a copy shows it, an interpolation does not
    const std::vector<double> pa = paramsOf(ra), pb = paramsOf(rb);
    for (int copy : {0, 1}) {
        SCOPED_TRACE(copy ? "copy" : "interpolate");
        Merged m;
        ASSERT_EQ(M5RuleLineUpd(0, copy, 2, pa.data(), ra.data(), 3, pb.data(), rb.data(), &m.n, &m.pts), 0);
        ASSERT_EQ(m.n, 4);
        EXPECT_EQ(m.pts[1].pt[1], copy ? 7.0 : 0.0);
        EXPECT_EQ(m.pts[1].pt[2], copy ? 0.0 : 10.0);
    }
    // Ranges apart: nothing changes, nothing is allocated.
    const std::vector<M5SrfPt> far = rail({2, 3}, 0);
    const std::vector<double> pf = paramsOf(far);
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    Merged m;
    EXPECT_EQ(M5RuleLineUpd(0, 0, 2, pa.data(), ra.data(), 2, pf.data(), far.data(), &m.n, &m.pts), 0);
    EXPECT_EQ(M5RuleLineUpd(0, 0, 2, pf.data(), far.data(), 2, pa.data(), ra.data(), &m.n, &m.pts), 0);
    // An empty rail is never read.
    EXPECT_EQ(M5RuleLineUpd(0, 0, 0, nullptr, nullptr, 2, pa.data(), ra.data(), &m.n, &m.pts), 0);
    EXPECT_EQ(M5RuleLineUpd(0, 0, 2, pa.data(), ra.data(), 0, nullptr, nullptr, &m.n, &m.pts), 0);
    EXPECT_EQ(m.n, -5);
    EXPECT_EQ(m.pts, nullptr);
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

TEST(RuleLineTrim2, RailsOfRealWallsPairByIndex) {
    struct Case {
        const char *name;
        m5swf::Maker make;
    } cases[] = {{"stadium", m5swf::occFile("solid.brep")}, {"twisted square 30", m5swf::twistedSquare(30)}};
    for (const Case &c : cases) {
        m5swf::RuledPart p(c.make);
        ASSERT_EQ(p.st, 0) << p.msg;
        int walls = 0;
        for (int f = 0; f < p.n; ++f) {
            if (p.set[f].map->box[5] - p.set[f].map->box[4] < 1 || p.head(f).closedU || p.head(f).closedV) continue;
            ++walls;
            SCOPED_TRACE(std::string(c.name) + ", face " + std::to_string(f));
            SwfPassCtx ctx;
            std::memset(&ctx, 0, sizeof ctx);
            ctx.tol = m5swf::kTol;
            ctx.refDir[2] = 1;
            const M5PrjFace &fc = p.face(f);
            // The parameter that runs along the horizontal rails: u when
            // the grid's rows are level.
            const M5SrfGrid &g = *p.set[f].grid;
            const double rowRise = std::fabs(g.rows[0][g.nCols - 1].pt[2] - g.rows[0][0].pt[2]);
            const double colRise = std::fabs(g.rows[g.nRows - 1][0].pt[2] - g.rows[0][0].pt[2]);
            const int flag = rowRise < colRise ? 0 : 1;
            int n = -1, side = 5;
            M5SrfPt *a = nullptr, *b = nullptr;
            const int st =
                M5RuleLineTrim2(m5swf::kTol, &ctx, fc.nLoops, fc.loops, 0, nullptr, nullptr, flag, &side, &n, &a, &b);
            ASSERT_EQ(st, 0);
            ASSERT_GE(n, 2);
            EXPECT_EQ(side, 5);
            // Index by index the same parameter; rail a on top.
            const bool byU = flag == 0;
            for (int i = 0; i < n; ++i) {
                double pa, pb;
                pa = byU ? a[i].u : a[i].v, pb = byU ? b[i].u : b[i].v;
                EXPECT_NEAR(pa, pb, 1e-6) << i;
                EXPECT_GT(a[i].pt[2], b[i].pt[2] + 1) << i;
                if (i > 0) {
                    EXPECT_GE(pa, (byU ? a[i - 1].u : a[i - 1].v) - 1e-9) << i;
                }
            }
            RkMemFree(&a);
            RkMemFree(&b);
        }
        EXPECT_GE(walls, 2) << c.name;
    }
}

TEST(RuleLineTrim2, NoRailsAndFailedAllocations) {
    m5swf::Boundary one{{{0, 0, 0, 0, 0}, {10, 0, 0, 1, 0}, {10, 0, 10, 1, 1}, {0, 0, 0, 0, 0}}};
    SwfPassCtx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.tol = m5swf::kTol;
    ctx.refDir[2] = 1;
    for (int nEdge : {-1, 1}) {
        SCOPED_TRACE(nEdge);
        int n = 9;
        M5SrfPt *a = nullptr, *b = nullptr;
        EXPECT_EQ(M5RuleLineTrim2(0, &ctx, nEdge, one.data(), 0, nullptr, nullptr, 0, nullptr, &n, &a, &b), 1);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    // The sweep on a square wall whose rails sample it differently.
    m5swf::Boundary sq{{{0, 0, 0, 0, 0}, {5, 0, 0, 0.5, 0}, {10, 0, 0, 1, 0}},
                       {{10, 0, 0, 1, 0}, {10, 0, 10, 1, 1}},
                       {{10, 0, 10, 1, 1}, {2.5, 0, 10, 0.25, 1}, {0, 0, 10, 0, 1}},
                       {{0, 0, 10, 0, 1}, {0, 0, 0, 0, 0}}};
    int n = 0;
    M5SrfPt *a = nullptr, *b = nullptr;
    m5test::FaultSweep sw;
    sw.call = [&] {
        const int st = M5RuleLineTrim2(0, &ctx, sq.n(), sq.data(), 0, nullptr, nullptr, 0, nullptr, &n, &a, &b);
        if (st == 0) {
            EXPECT_EQ(n, 5);
            EXPECT_EQ(a[1].u, 0.25);
            EXPECT_EQ(b[2].u, 0.5);
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(b, nullptr);
        }
        return st;
    };
    sw.cleanup = [&] {
        RkMemFree(&a);
        RkMemFree(&b);
    };
    sw.inputs = {m5test::bytesOf(&ctx), m5test::bytesOf(sq.data(), sq.n())};
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    // The parameter arrays' failures give 2 whatever the allocator says.
    sw.nomemStatus = M5_NOMEM;
    const m5test::SweepCounts c = m5test::runSweep(sw);
    // Marks, two rails, two parameter arrays, two merged rails.
    EXPECT_EQ(c.allocRuns, 2 * 7);
    m5test::reportSweep("M5RuleLineTrim2", c);
}

TEST(RuleLineEdgeInsert, TwoEdgeListsMergedIntoBothRails) {
    const std::vector<M5SrfPt> a0 = rail({0, 1}, 10), b0 = rail({0, 1}, 0);
    std::vector<M5SrfPt> e1 = rail({0, 0.3}, 10), e2 = rail({0.5, 0.6, 1}, 0);
    e1[1].pt[1] = 3, e2[1].pt[1] = 4; // marks the edges' own points
    auto fresh = [](const std::vector<M5SrfPt> &r, M5SrfPt **p) {
        ASSERT_EQ(RkMemAlloc(int(r.size() * sizeof(M5SrfPt)), p), 0);
        std::memcpy(*p, r.data(), r.size() * sizeof(M5SrfPt));
    };
    M5SrfPt *a = nullptr, *b = nullptr;
    fresh(a0, &a);
    fresh(b0, &b);
    int n = 2;
    ASSERT_EQ(M5RuleLineEdgeInsert(0, 2, e1.data(), 3, e2.data(), &n, &a, &b), 0);
    // A list's first value never adds a point of its own.
    ASSERT_EQ(n, 5);
    const double want[5] = {0, 0.3, 0.6, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(a[i].u, want[i], 1e-12) << i;
        EXPECT_NEAR(b[i].u, want[i], 1e-12) << i;
    }
    // The first rail takes E1's own point and E2 interpolated, the second
    // the other way round.
    EXPECT_EQ(a[1].pt[1], 3);
    EXPECT_NE(a[2].pt[1], 4);
    EXPECT_EQ(a[2].pt[2], 10);
    EXPECT_EQ(b[1].pt[1], 0);
    EXPECT_EQ(b[1].pt[2], 0);
    EXPECT_EQ(b[2].pt[1], 4);
    // Counts below 1 change nothing.
    int zero = 0;
    EXPECT_EQ(M5RuleLineEdgeInsert(0, 0, e1.data(), 3, e2.data(), &n, &a, &b), 0);
    EXPECT_EQ(M5RuleLineEdgeInsert(0, 2, e1.data(), 3, e2.data(), &zero, &a, &b), 0);
    EXPECT_EQ(n, 5);
    EXPECT_NE(a, nullptr);
    RkMemFree(&a);
    RkMemFree(&b);

    // Failed allocations: both rails freed, n 0.
    m5test::FaultSweep sw;
    sw.prepare = [&] {
        RkMemFree(&a);
        RkMemFree(&b);
        fresh(a0, &a);
        fresh(b0, &b);
        n = 2;
    };
    sw.call = [&] {
        const int st = M5RuleLineEdgeInsert(0, 2, e1.data(), 3, e2.data(), &n, &a, &b);
        if (st) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(b, nullptr);
        }
        return st;
    };
    sw.cleanup = [&] {
        RkMemFree(&a);
        RkMemFree(&b);
    };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_EQ(c.allocRuns, 2 * 7);
}

TEST(RuleLineTrim2, RailsWhoseRangesDoNotOverlapGiveNoRulings) {
    // The top edge covers u 0 to 0.4, the bottom edge u 0.6 to 1.
    m5swf::Boundary b{{{0, 0, 0, 0.6, 0}, {10, 0, 0, 1, 0}},
                      {{10, 0, 0, 1, 0}, {10, 0, 10, 0.4, 1}},
                      {{10, 0, 10, 0.4, 1}, {0, 0, 10, 0, 1}},
                      {{0, 0, 10, 0, 1}, {0, 0, 0, 0.6, 0}}};
    SwfPassCtx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.tol = m5swf::kTol;
    ctx.refDir[2] = 1;
    int n = 9;
    M5SrfPt *a = nullptr, *b2 = nullptr;
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    EXPECT_EQ(M5RuleLineTrim2(0, &ctx, b.n(), b.data(), 0, nullptr, nullptr, 0, nullptr, &n, &a, &b2), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b2, nullptr);
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}
