// Lead points of swarf cuts against solid.brep's slab on a floor: the
// nearest surface of a lead projection, clean leads kept point for point,
// a lead through the floor lifted and refilled over a ridge, leads inside
// a limit plate dropped, fan points laid onto the floor, and failures.
#include "swfcut/SwfLeadFixture.h"
#include "swfcut/Auto/SwfOutput.h"
#include "support/sweep.h"

#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"

using namespace swflead;

namespace {

constexpr double kY = kYLo - kR;  // tool tips against the lower wall

// An approach lead along -y away from the lower wall at x, joining at its
// last point, points `step` apart.
std::vector<SwfCutPt> leadAway(double x, int n, double step) {
    std::vector<SwfCutPt> v;
    for (int k = n - 1; k >= 0; --k) v.push_back(wallPoint(x, kY - step * k, 0, 1, 10));
    return v;
}

// The slab's faces as the operation's other surfaces (index fields apart
// from their positions, so that every one is checked).
std::vector<M5SrfRec> others(const Slab &s) {
    std::vector<M5SrfRec> v(s.faces, s.faces + s.nFaces);
    for (size_t k = 0; k < v.size(); ++k) v[k].infoIdx = int(k) + 100;
    return v;
}

} // namespace

// The tool touching the lower wall, pushed towards it: with a block between
// that the tool already sinks 0.5 into, the block's contact is the
// nearer one and stays, whatever comes after it; without, the wall's.
TEST(SwfPrjSrf, TheNearestSurfaceOfTheCallWins) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    for (bool withBlock : {true, false}) {
        SCOPED_TRACE(withBlock ? "a block 0.5 deep" : "no block");
        kelq::Mesh block = m5test::boxMesh(90, kYLo - 0.5, 0.5, 110, kYLo - 0.1, 5);
        if (!withBlock) block = m5test::boxMesh(90, -70, 0.5, 110, -60, 5);  // far away
        m5test::SurfaceSet near({&block});
        near.srfs[0].infoIdx = 200;
        SwfPassCtx ctx = s.ctx[0];
        ctx.near = near.srfs, ctx.nNear = -near.n;  // the levels store it negated
        const double A[3] = {0, 0, 1}, T[3] = {100, kY, kTipZ}, D[3] = {0, 1, 0};
        M5SrfPt c{};
        c.pt[0] = 100, c.pt[1] = kYLo, c.pt[2] = kTipZ;
        double d = 0;
        int kind = -1;
        ASSERT_EQ(RkM5SwfPrjSrf(0.1 * kTol, &s.tool, &s.prm, 1, &ctx, 3, A, T, D, 19, &d, &c, &kind), 0);
        EXPECT_EQ(kind, withBlock ? M5SWF_HIT_CHECK : M5SWF_HIT_DRIVE);
        EXPECT_NEAR(d, withBlock ? -0.5 : 0, 1e-6);
        EXPECT_NEAR(c.pt[1], withBlock ? kYLo - 0.5 : kYLo, 1e-6);
        // Drives only; checks only.
        ASSERT_EQ(RkM5SwfPrjSrf(0.1 * kTol, &s.tool, &s.prm, 1, &ctx, 0, A, T, D, 19, &d, &c, &kind), 0);
        EXPECT_EQ(kind, M5SWF_HIT_DRIVE);
        EXPECT_NEAR(d, 0, 1e-6);
        const int st = RkM5SwfPrjSrf(0.1 * kTol, &s.tool, &s.prm, 1, &ctx, 1, A, T, D, 19, &d, &c, &kind);
        EXPECT_EQ(st, withBlock ? 0 : 1);
        EXPECT_EQ(d, withBlock ? d : 1e10);
    }
}

TEST(SwfLeadPts, ACleanLeadComesBackPointForPoint) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    const std::vector<M5SrfRec> ops = others(s);
    for (int mode = 0; mode <= 1; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<SwfCutPt> v = leadAway(100, 7, 3);
        if (mode == 0) std::reverse(v.begin(), v.end());
        Pts lead(v);
        ASSERT_EQ(RkSwfLeadPts(&s.tool, &s.prm, int(ops.size()), ops.data(), 4, s.ctx, mode, &lead.p), 0);
        ASSERT_EQ(lead.p.n, int(v.size()));
        EXPECT_EQ(std::memcmp(lead.p.pts, v.data(), v.size() * sizeof(SwfCutPt)), 0);
    }
    // Fewer than two points: untouched.
    Pts one(leadAway(100, 1, 3));
    EXPECT_EQ(RkSwfLeadPts(&s.tool, &s.prm, 0, nullptr, 4, s.ctx, 1, &one.p), 0);
    EXPECT_EQ(one.p.n, 1);
}

// A lead that dips through the floor, with a ridge on the floor between two
// of its points: the points below the floor are lifted onto it, and the
// lead gains points over the ridge until no point of it gouges.
TEST(SwfLeadPts, ALeadThroughTheFloorIsLiftedAndRefilled) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    kelq::Mesh ridge = m5test::boxMesh(81.5, -20, 0, 82.5, -3.0, 2);
    m5test::SurfaceSet near({&s.floorMesh, &ridge});
    for (int k = 0; k < near.n; ++k) near.srfs[k].infoIdx = 200 + k;
    SwfPassCtx ctx[4];
    for (int c = 0; c < 4; ++c) ctx[c] = s.ctx[c], ctx[c].near = near.srfs, ctx[c].nNear = near.n;
    std::vector<SwfCutPt> v;
    for (int k = 4; k >= 0; --k) {
        SwfCutPt p = wallPoint(100 - 12 * k, kY, 0, 1, 10);
        p.tip[2] = kTipZ - 0.5 * k;
        v.push_back(p);
    }
    Pts lead(v);
    ASSERT_EQ(RkSwfLeadPts(&s.tool, &s.prm, 0, nullptr, 4, ctx, 1, &lead.p), 0);
    const std::vector<SwfCutPt> got = lead.vec();
    ASSERT_GT(got.size(), v.size());
    ASSERT_LE(int(got.size()), lead.p.cap);
    // The joining point as it was, the lead's free end on the floor.
    EXPECT_EQ(std::memcmp(&got.back(), &v.back(), sizeof(SwfCutPt)), 0);
    EXPECT_NEAR(got.front().tip[2], 0, 1e-6);
    EXPECT_NEAR(got.front().tip[0], v.front().tip[0], 0.2);
    // Every point clears floor and ridge within the tolerance, and the lead
    // rises over the ridge.
    kelq::GougeChecker g({&s.floorMesh, &ridge, &s.slabMesh}, s.tool.profA);
    double top = -1e9;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(g.location(got[i].tip, got[i].axis).depth, kTol) << "point " << i;
        EXPECT_EQ(got[i].kind, 10);
        if (std::fabs(got[i].tip[0] - 82) < kR + 0.5) top = std::fmax(top, got[i].tip[2]);
    }
    EXPECT_NEAR(top, 2, kTol);
}

TEST(SwfLeadPts, ALeadInsideALimitPlateIsDropped) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    struct Case {
        double depth;
        bool dropped;
    } cases[] = {{3 * kTol, true}, {0.5 * kTol, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("plate " + std::to_string(c.depth) + " inside");
        kelq::Mesh plate = m5test::boxMesh(90, -40, -1, 110, -15, kTipZ + c.depth);
        m5test::SurfaceSet lim({&plate});
        M5SwfParams prm = s.prm;
        prm.nEndLim = lim.n, prm.endLim = lim.srfs;
        Pts lead(leadAway(100, 8, 3));
        ASSERT_EQ(RkSwfLeadPts(&s.tool, &prm, 0, nullptr, 4, s.ctx, 1, &lead.p), 0);
        if (c.dropped) {
            EXPECT_EQ(lead.p.n, 0);
        } else {
            EXPECT_EQ(lead.p.n, 8);
        }
    }
}

TEST(SwfLeadPts, FanPointsAreLaidOntoTheCheckSurfacesAlongTheAxis) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    auto at = [](double x, double z, int kind) {
        SwfCutPt p = wallPoint(x, -40, 0, 1, kind);
        p.tip[2] = z;
        return p;
    };
    // A cut point, a fan point sunk 0.3 into the floor, one 0.0005 above it,
    // a cut point; a cut point and a fan point 0.5 above the floor.
    const std::vector<SwfCutPt> v = {at(50, 1, 1), at(52, -0.3, 7), at(54, 0.0005, 7), at(56, 1, 1),
                                     at(80, 1, 1), at(82, 0.5, 8)};
    Pts path(v);
    ASSERT_EQ(RkSwfLeadPts(&s.tool, &s.prm, 0, nullptr, 4, s.ctx, 2, &path.p), 0);
    const double want[6] = {0, 0, 0, 0, 0.5, 0.5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(path.p.pts[i].tip[2], want[i], 1e-9) << i;
        EXPECT_EQ(path.p.pts[i].kind, v[size_t(i)].kind);
    }
    // The cut points took the tips of their fan neighbours (the previous
    // point first, else the next).
    EXPECT_EQ(path.p.pts[0].tip[0], 52);
    EXPECT_EQ(path.p.pts[3].tip[0], 54);
    EXPECT_EQ(path.p.pts[4].tip[0], 82);
    EXPECT_EQ(path.p.pts[5].tip[0], 82);
}

TEST(SwfLeadPts, FailedAllocationsAndAborts) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    kelq::Mesh ridge = m5test::boxMesh(81.5, -20, 0, 82.5, -3.0, 2);
    m5test::SurfaceSet near({&s.floorMesh, &ridge});
    for (int k = 0; k < near.n; ++k) near.srfs[k].infoIdx = 200 + k;
    SwfPassCtx ctx[4];
    for (int c = 0; c < 4; ++c) ctx[c] = s.ctx[c], ctx[c].near = near.srfs, ctx[c].nNear = near.n;
    std::vector<SwfCutPt> v;
    for (int k = 4; k >= 0; --k) {
        SwfCutPt p = wallPoint(100 - 12 * k, kY, 0, 1, 10);
        p.tip[2] = kTipZ - 0.5 * k;
        v.push_back(p);
    }
    std::unique_ptr<Pts> lead;
    m5test::FaultSweep sw;
    sw.prepare = [&] { lead = std::make_unique<Pts>(v); };
    sw.call = [&] { return RkSwfLeadPts(&s.tool, &s.prm, 0, nullptr, 4, ctx, 1, &lead->p); };
    sw.cleanup = [&] { lead.reset(); };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 0);
    m5test::reportSweep("RkSwfLeadPts", c);
}
