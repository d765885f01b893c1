// Holder lift of a swarf level chain along solid.brep's lower wall, with
// holder H1 above the tool and a block beside the wall that reaches up to
// the holder: the lift reported alone, the chain raised point by point,
// long moves split and bisected, the 0.1 tol threshold, the holder's
// segment count and failures.
#include "swfcut/SwfLeadFixture.h"
#include "swfcut/Auto/SwfOutput.h"
#include "support/sweep.h"

#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"

using namespace swflead;

namespace {

constexpr double kY = kYLo - kR;
constexpr double kHolderR = 15;  // H1: Ø30
constexpr double kGap = 1;
constexpr double kToolLen = 40;

M5ToolSeg cylinder(double r, double z0, double z1) {
    M5ToolSeg s;
    std::memset(&s, 0, sizeof s);
    s.kind = M5SEG_LINE;
    s.zLo = z0, s.zHi = z1, s.rLo = s.rHi = s.radius = r;
    return s;
}

M5ToolSeg disc(double r, double z) {
    M5ToolSeg s = cylinder(r, z, z);
    s.rLo = 0;
    return s;
}

// The holder as the levels see it: a flat cylinder as wide as the holder
// plus a gap, from just below the top of the tool, and a wider collar
// above it.
struct Holder {
    M5ToolProfile p{};
    Holder() {
        EXPECT_EQ(RkMemAlloc(3 * int(sizeof(M5ToolSeg)), &p.segs), 0);
        p.segs[0] = disc(kHolderR + kGap, kToolLen - 1);
        p.segs[1] = cylinder(kHolderR + kGap, kToolLen - 1, kToolLen + 40);
        p.segs[2] = cylinder(kHolderR + 10, kToolLen + 40, kToolLen + 60);
        p.nSeg = 3;
        p.bottom = 0, p.top = kToolLen + 60;
    }
    ~Holder() { RkMemFree(&p.segs); }
};

class AxisLift : public testing::Test {
protected:
    Slab s;
    Holder h;
    M5SwfParams prm{};
    kelq::Mesh block;
    std::unique_ptr<m5test::SurfaceSet> part;

    void SetUp() override {
        ASSERT_EQ(s.st, 0) << s.msg;
        CmDbReset();
        RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
        const double layer[1][3] = {{0, 2 * kHolderR, 40}};
        ASSERT_GE(CmDbAddHolder(CMDB_ROOT_DOCUMENT, "H1", 1, layer), 1);
        std::strcpy(s.tool.tool.holderName, "H1");
        prm = s.prm;
        prm.sideTilt = 0;
    }
    void TearDown() override { CmDbReset(); }

    // The part: the slab's faces and a block beside the lower wall whose
    // top lies `above` over the holder's bottom at the tips.
    void blockUp(double above) {
        const double z = kTipZ + kToolLen - 1 + above;
        block = m5test::boxMesh(95, -40, 0, 105, kY - kR - 1, z);
        part = std::make_unique<m5test::SurfaceSet>(std::vector<const kelq::Mesh *>{&s.slabMesh, &block});
    }
    int lift(SwfPassPts *chain, double *l) { return RkSwfAxisLift(0, &h.p, &s.tool, &prm, part->n, part->srfs, chain, l); }

    // The holder's depth in the part at a point (negative: it sinks in).
    double depth(const SwfCutPt &p) {
        M5PrjHit hit;
        std::memset(&hit, 0, sizeof hit);
        hit.srf = hit.face = hit.cell = hit.tri = -1;
        const double down[3] = {-p.axis[0], -p.axis[1], -p.axis[2]};
        double d = 0;
        if (RkM5AreaPrjSrf(0.001, &h.p, 2, nullptr, part->n, part->srfs, p.axis, p.tip, down, -1, &d, &hit)) return 0;
        return d;
    }
};

// True when the holder's disc at a tip on the path reaches over the block.
bool overBlock(double x) {
    const double dx = std::fmax(0.0, std::fabs(x - 100) - 5), dy = kR + 1;
    return dx * dx + dy * dy < (kHolderR + kGap) * (kHolderR + kGap);
}

std::vector<SwfCutPt> alongWall(double x0, double x1, double step) {
    std::vector<SwfCutPt> v;
    for (double x = x0; x <= x1 + 1e-9; x += step) v.push_back(wallPoint(x, kY, 0, 1));
    return v;
}

} // namespace

TEST_F(AxisLift, MeasureOnlyReportsTheLiftAndKeepsTheChain) {
    blockUp(0.5);
    const std::vector<SwfCutPt> v = alongWall(60, 140, 2);
    Pts chain(v);
    double l = -1;
    ASSERT_EQ(lift(&chain.p, &l), 0);
    EXPECT_NEAR(l, 0.5, 1e-6);
    ASSERT_EQ(chain.p.n, int(v.size()));
    EXPECT_EQ(std::memcmp(chain.p.pts, v.data(), v.size() * sizeof(SwfCutPt)), 0);
    EXPECT_EQ(h.p.nSeg, 3);
}

TEST_F(AxisLift, ThresholdIsATenthOfTheTolerance) {
    struct Case {
        double above, want;
    } cases[] = {{0.9 * 0.1 * kTol, 0}, {1.5 * 0.1 * kTol, 1.5 * 0.1 * kTol}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.above) + " over the holder's bottom");
        blockUp(c.above);
        Pts chain(alongWall(80, 120, 2));
        prm.liftMode = 1;
        double l = -1;
        ASSERT_EQ(lift(&chain.p, &l), 0);
        EXPECT_NEAR(l, c.want, 1e-9);
        for (int i = 0; i < chain.p.n; ++i)
            EXPECT_NEAR(chain.p.pts[i].tip[2], kTipZ + (overBlock(chain.p.pts[i].tip[0]) ? c.want : 0), 1e-9) << i;
    }
}

// Points closer together than the holder's diameter: every point raised by
// its own depth, none inserted; the first point's engaged length kept.
TEST_F(AxisLift, ShortMovesAreRaisedPointForPoint) {
    blockUp(0.5);
    const std::vector<SwfCutPt> v = alongWall(90, 150, 2);
    Pts chain(v);
    prm.liftMode = 1;
    double l = 0;
    ASSERT_EQ(lift(&chain.p, &l), 0);
    EXPECT_NEAR(l, 0.5, 1e-6);
    ASSERT_EQ(chain.p.n, int(v.size()));
    for (int i = 0; i < chain.p.n; ++i) {
        const SwfCutPt &p = chain.p.pts[i];
        const bool over = overBlock(v[size_t(i)].tip[0]);
        EXPECT_NEAR(p.tip[2], kTipZ + (over ? 0.5 : 0), 1e-6) << i;
        EXPECT_NEAR(p.axialLen, v[size_t(i)].axialLen - (over && i > 0 ? 0.5 : 0), 1e-6) << i;
        EXPECT_EQ(p.tip[0], v[size_t(i)].tip[0]);
        EXPECT_GE(depth(p), -0.1 * kTol - 1e-9) << i;
    }
    EXPECT_EQ(h.p.nSeg, 3);
}

// Points 40 apart: the moves over the block gain points where the swept
// holder meets the part, and every point of the rebuilt chain clears (also
// the first and last crossing points, which lie between a lifted and an
// unlifted point: left at their interpolated height the holder would sink
// 0.25 into the block there).
TEST_F(AxisLift, LongMovesAreSplitWhereTheHolderMeetsThePart) {
    blockUp(0.5);
    const std::vector<SwfCutPt> v = alongWall(20, 180, 40);
    Pts chain(v);
    prm.liftMode = 1;
    double l = 0;
    ASSERT_EQ(lift(&chain.p, &l), 0);
    EXPECT_NEAR(l, 0.5, 1e-6);
    ASSERT_GT(chain.p.n, int(v.size()));
    ASSERT_LE(chain.p.n, chain.p.cap);
    // Every original point is still there, in order, with the first.
    size_t next = 0;
    for (int i = 0; i < chain.p.n && next < v.size(); ++i)
        if (std::fabs(chain.p.pts[i].tip[0] - v[next].tip[0]) < 1e-9) ++next;
    EXPECT_EQ(next, v.size());
    EXPECT_EQ(chain.p.pts[0].tip[0], 20);
    double prevX = -1e9;
    int over = 0;
    for (int i = 0; i < chain.p.n; ++i) {
        const SwfCutPt &p = chain.p.pts[i];
        EXPECT_GT(p.tip[0], prevX) << i;
        prevX = p.tip[0];
        EXPECT_GE(depth(p), -kTol) << i << " at x " << p.tip[0] << " z " << p.tip[2];
        if (overBlock(p.tip[0])) ++over;
    }
    EXPECT_GT(over, 1);
    EXPECT_EQ(h.p.nSeg, 3);
}

TEST_F(AxisLift, NothingToDoAndRefusedInput) {
    blockUp(0.5);
    double l = -1;
    Pts empty({});
    EXPECT_EQ(lift(&empty.p, &l), 0);
    EXPECT_EQ(l, 0);
    M5ToolProfile none{};
    Pts chain(alongWall(80, 120, 2));
    l = -1;
    EXPECT_EQ(RkSwfAxisLift(0, &none, &s.tool, &prm, part->n, part->srfs, &chain.p, &l), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(RkSwfAxisLift(0, &h.p, nullptr, &prm, part->n, part->srfs, &chain.p, &l), 1);
    EXPECT_EQ(RkSwfAxisLift(0, &h.p, &s.tool, &prm, part->n, part->srfs, &chain.p, nullptr), 1);
    // A holder name the database does not know: the shank's radius.
    std::strcpy(s.tool.tool.holderName, "H9");
    prm.liftMode = 1;
    EXPECT_EQ(lift(&chain.p, &l), 0);
    EXPECT_NEAR(l, 0.5, 1e-6);
    // A failing holder look-up: its status.
    std::strcpy(s.tool.tool.holderName, "H1");
    CmDbFailQuery("planidx", 1, 77);
    EXPECT_EQ(lift(&chain.p, &l), 77);
    CmDbFailQuery("planidx", 0, 0);
    EXPECT_EQ(h.p.nSeg, 3);
}

// The move splitter: nothing for a move shorter than tol; a move over the
// block split at its two crossings and bisected.
TEST_F(AxisLift, TheMoveSplitterOnShortAndCrossedMoves) {
    blockUp(0.5);
    SwfCutPt a = wallPoint(100, kY, 0, 1), b = a;
    b.tip[0] += 0.5 * kTol;
    int cap = 0, m = -1;
    SwfCutPt *out = nullptr;
    double l = 0;
    const double d[1] = {0.001};
    EXPECT_EQ(RkSwfLiftMove(kTol, &h.p, part->n, part->srfs, &a, &b, 1, d, &cap, &m, &out, &l), 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(out, nullptr);
    // A move over the block split at two crossings: starts at a, ends at b,
    // every point clear.
    a = wallPoint(60, kY, 0, 1), b = wallPoint(140, kY, 0, 1);
    const double xs[2] = {19, 61};
    EXPECT_EQ(RkSwfLiftMove(kTol, &h.p, part->n, part->srfs, &a, &b, 2, xs, &cap, &m, &out, &l), 0);
    ASSERT_GE(m, 4);
    EXPECT_EQ(std::memcmp(&out[0], &a, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&out[m - 1], &b, sizeof b), 0);
    EXPECT_NEAR(l, 0.5, 1e-6);
    for (int i = 1; i + 1 < m; ++i) EXPECT_GE(depth(out[i]), -0.1 * kTol - 1e-6) << i;
    RkMemFree(&out);
}

TEST_F(AxisLift, FailedAllocationsAndAborts) {
    blockUp(0.5);
    prm.liftMode = 1;
    const std::vector<SwfCutPt> v = alongWall(20, 180, 40);
    std::unique_ptr<Pts> chain;
    double l = 0;
    m5test::FaultSweep sw;
    sw.prepare = [&] { chain = std::make_unique<Pts>(v); };
    sw.call = [&] {
        const int st = lift(&chain->p, &l);
        EXPECT_EQ(h.p.nSeg, 3);
        if (st) {
            EXPECT_EQ(chain->p.n, int(v.size()));
            EXPECT_EQ(std::memcmp(chain->p.pts, v.data(), v.size() * sizeof(SwfCutPt)), 0);
        }
        return st;
    };
    sw.cleanup = [&] { chain.reset(); };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    sw.absorbed = true;
    sw.absorbedLogs = {{RkMill5ErrID(), 11}};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 0);
    EXPECT_GT(c.abortRuns, 0);
    m5test::reportSweep("RkSwfAxisLift", c);
}
