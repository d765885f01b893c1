// One continuous pass from a drive curve's tool locations: stretches of the
// drive line's surfaces copied, gaps bridged by projected links between lead
// points, breaks where no link is made and where the tool reaches a check
// surface, targets behind the pass moved on, trailing runs dropped.
#include "dcrv/M5Dcrv.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/passlocs.h"
#include "support/sheet.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kTol = 0.01;
const double kAlong[3] = {1, 0, 0};

// Link moves that find no path, or whose allocation fails.
const M5LinkMoveFn noPath = m5test::noPathLink, noMemory = m5test::noMemoryLink;
// The link move's two ends as the walk handed them over.
M5ToolLoc gLinkA, gLinkB;
int recordingLink(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *part, int nCheck,
                  const M5SrfRec *check, int linkKind, int mode, const M5PrjCtl *limit, double maxAng,
                  const double *dir, const M5ToolLoc *a, const M5ToolLoc *b, int *nOut, M5ToolLoc **out) {
    gLinkA = *a, gLinkB = *b;
    return RkM5PrjLinkMove(tol, profile, nPart, part, nCheck, check, linkKind, mode, limit, maxAng, dir, a, b, nOut,
                           out);
}

// A link move that runs straight from a to b through two locations between
// them, each handed back on piece 7.
int straightLink(double, const M5ToolProfile *, int, const M5SrfRec *, int, const M5SrfRec *, int, int,
                 const M5PrjCtl *, double, const double *, const M5ToolLoc *a, const M5ToolLoc *b, int *nOut,
                 M5ToolLoc **out) {
    gLinkA = *a, gLinkB = *b;
    if (int st = M5Resize(out, 4)) return st;
    for (int k = 0; k < 4; ++k) {
        M5ToolLoc &l = (*out)[k];
        l = k == 0 ? *a : *b;
        for (int c = 0; c < 3; ++c) l.tip[c] = a->tip[c] + k / 3.0 * (b->tip[c] - a->tip[c]);
        l.pieceId = 7;
    }
    *nOut = 4;
    return 0;
}

const auto same = m5test::sameLoc;

// The sheets, the floor and the plate, and the floor three times over.
struct DcrvPass : m5test::SheetsPass {
    m5test::SurfaceSet floors{{&floorMesh, &floorMesh, &floorMesh}};

    void SetUp() override { setUpPass(3, kTol); }

    // The ball lowered at (x, 50) onto the part (pieceId preferred), then the
    // check surfaces; `srf` >= 0 overrides the contact's surface.
    M5ToolLoc at(double x, int pieceId, int srf = -1) {
        M5ToolLoc l = lowered(x, pieceId);
        if (srf >= 0) l.hit.srf = srf;
        return l;
    }
    int run(const std::vector<M5ToolLoc> &in, M5LinkMoveFn link = RkM5PrjLinkMove, const double *D = kAlong) {
        return M5DcrvLocsToPassVia(link, ball, &tool, &params, &cut, nullptr, D, nullptr, int(in.size()), in.data(),
                                   &pass, &pass.locs);
    }
    // Stations 2, 6, ..., 98: own locations of sheet 0 up to 42, three over
    // the middle sheet whose drive points lie on sheet 1 while the tool
    // touches sheet 0, then own locations of sheet 2 from 58.
    std::vector<M5ToolLoc> twoPieces() {
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 25; ++k) {
            const double x = 2 + 4 * k;
            in.push_back(x < 44 ? at(x, 0) : x < 56 ? at(x, 1, 0) : at(x, 2));
        }
        return in;
    }
    double moveGouge() const {
        return m5test::passMoveGouge(ball, pass.locs, pass.n, {&sheet0, &sheet1, &sheet2}, kTol);
    }
};

// The index of the first location of the pass from k0 on whose tip x is
// within 1e-9 of x; -1 when none is.
int findX(const M5Pass &p, double x, int k0 = 0) {
    for (int k = k0; k < p.n; ++k)
        if (std::fabs(p.locs[k].tip[0] - x) < 1e-9) return k;
    return -1;
}

} // namespace

TEST_F(DcrvPass, FewerThanTwoLocationsAreRefused) {
    const std::vector<M5ToolLoc> one = {at(10, 0)};
    pass.n = 7;
    EXPECT_EQ(run(one), M5_REFUSED);
    EXPECT_EQ(pass.n, 0);
    EXPECT_EQ(pass.locs, nullptr);
    EXPECT_EQ(M5DcrvLocsToPass(ball, &tool, &params, &cut, nullptr, kAlong, nullptr, 2, nullptr, &pass, &pass.locs),
              M5_REFUSED);
    EXPECT_EQ(pass.locs, nullptr);
}

TEST_F(DcrvPass, OwnRunIsCopied) {
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 10; ++k) in.push_back(at(2 + 4 * k, 0));
    // A caller's array of another size is resized.
    ASSERT_EQ(M5Alloc(&pass.locs, 3), 0);
    ASSERT_EQ(run(in), 0);
    ASSERT_EQ(pass.n, 10);
    EXPECT_GE(pass.cap, 10);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
}

TEST_F(DcrvPass, LocationsOfTheCurrentPieceRidingOnAnotherSurfaceAreKept) {
    // Drive points on sheet 0 whose tool touches sheet 1 belong to the
    // stretch: no gap, no link.
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 8; ++k) in.push_back(k == 3 || k == 4 ? at(2 + 4 * k, 0, 1) : at(2 + 4 * k, 0));
    ASSERT_EQ(run(in, noPath), 0);
    ASSERT_EQ(pass.n, 8);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
}

TEST_F(DcrvPass, ChangeOfPieceIsBridgedByALinkBetweenLeadPoints) {
    const std::vector<M5ToolLoc> in = twoPieces();
    for (M5LinkMoveFn link : {straightLink, recordingLink}) {
        SCOPED_TRACE(link == straightLink ? "straight link" : "projected link");
        ASSERT_EQ(run(in, link), 0);
        // 2 to 38 kept; 42 (the stretch's end) gives way to the lead point
        // 0.5 back toward 38; 46 to 58 give way to the link ending 0.5 past
        // 58 into the second stretch; then 62 to 98.
        for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
        const M5ToolLoc &Ap = pass.locs[10];
        EXPECT_NEAR(Ap.tip[0], 41.5, 1e-9);
        EXPECT_NEAR(Ap.tip[2], 0, kTol);
        EXPECT_EQ(Ap.pieceId, 0);
        EXPECT_EQ(Ap.hit.srf, 0);
        EXPECT_EQ(Ap.xing.flag, 0);
        // The link runs from parameter 0 to 1; the first output keeps it.
        EXPECT_EQ(gLinkA.param, 0.0);
        EXPECT_EQ(gLinkB.param, 1.0);
        EXPECT_EQ(Ap.param, 0.0);
        const int nAfter = 10;  // 62 .. 98
        const int bEnd = pass.n - nAfter - 1;
        ASSERT_GE(bEnd, 11);
        if (link == straightLink) {
            EXPECT_EQ(bEnd, 13);
        }
        const M5ToolLoc &Bp = pass.locs[bEnd];
        EXPECT_NEAR(Bp.tip[0], 58.5, 1e-9);
        EXPECT_EQ(Bp.pieceId, 2);
        EXPECT_EQ(Bp.hit.srf, 2);
        for (int k = 11; k < bEnd; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(pass.locs[k].pieceId, -1);
            EXPECT_GT(pass.locs[k].tip[0], pass.locs[k - 1].tip[0]);
            EXPECT_LT(pass.locs[k].tip[0], 58.5);
        }
        for (int k = 0; k < nAfter; ++k) EXPECT_TRUE(same(pass.locs[bEnd + 1 + k], in[15 + k])) << k;
        for (int k = 0; k < pass.n; ++k) EXPECT_EQ(pass.locs[k].kind, 1) << k;
        EXPECT_LE(moveGouge(), kTol);
    }
}

TEST_F(DcrvPass, LinkFailures) {
    const std::vector<M5ToolLoc> in = twoPieces();
    // No path: a break after the stretch's last location, and the pass goes
    // on with the first location of the next stretch.
    ASSERT_EQ(run(in, noPath), 0);
    ASSERT_EQ(pass.n, 11 + 11);
    for (int k = 0; k < 11; ++k) {
        M5ToolLoc want = in[k];
        if (k == 10) want.kind = 0;
        EXPECT_TRUE(same(pass.locs[k], want)) << k;
    }
    for (int k = 0; k < 11; ++k) EXPECT_TRUE(same(pass.locs[11 + k], in[14 + k])) << k;
    // Any other failure of the link is passed up.
    EXPECT_EQ(run(in, noMemory), M5_NOMEM);
    EXPECT_EQ(pass.n, 0);
}

TEST_F(DcrvPass, CheckSurfaceBreaksAtTheRefinedReachAndResumesAtTheLeave) {
    const std::vector<M5ToolLoc> in = overPlate();
    ASSERT_EQ(in[2].hit.srf, 1);
    ASSERT_EQ(in[3].hit.srf, 1);
    ASSERT_EQ(run(in), 0);
    ASSERT_EQ(pass.n, 5);
    EXPECT_TRUE(same(pass.locs[0], in[0]));
    EXPECT_TRUE(same(pass.locs[1], in[1]));
    EXPECT_TRUE(same(pass.locs[4], in[4]));
    // The ball of radius 5 on the floor meets the plate's edges (1 high) at
    // 3 from them: x 17 and 33.
    const M5ToolLoc &reach = pass.locs[2], &leave = pass.locs[3];
    EXPECT_EQ(reach.kind, 0);
    EXPECT_EQ(reach.hit.srf, 0);
    EXPECT_NEAR(reach.tip[0], 17, 2 * kTol);
    EXPECT_NEAR(reach.tip[2], 0, 2 * kTol);
    EXPECT_EQ(leave.kind, 1);
    EXPECT_EQ(leave.hit.srf, 0);
    EXPECT_NEAR(leave.tip[0], 33, 2 * kTol);
    EXPECT_LE(m5test::passMoveGouge(ball, pass.locs, pass.n, {&floorMesh, &plate}, kTol), kTol);
}

TEST_F(DcrvPass, CheckContactsBeforeAnyPartContactAreDropped) {
    parts(floorSet), checks(plateSet);
    std::vector<M5ToolLoc> in;
    for (double x : {22.0, 27.0, 35.0, 40.0, 45.0}) in.push_back(at(x, 0));
    ASSERT_EQ(run(in), 0);
    // The two check locations give way to the point where the tool leaves
    // the plate.
    ASSERT_EQ(pass.n, 4);
    EXPECT_NEAR(pass.locs[0].tip[0], 33, 2 * kTol);
    EXPECT_EQ(pass.locs[0].hit.srf, 0);
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(same(pass.locs[k], in[k + 1])) << k;
}

TEST_F(DcrvPass, TargetBehindThePassIsMovedOnAlongItsRun) {
    // Sheet 0 up to 38, a location whose drive point lies on sheet 1, then
    // a stretch of piece 2 that starts behind the pass (36) and goes on
    // ahead (40, 60, 64, ...).
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 10; ++k) in.push_back(at(2 + 4 * k, 0));
    in.push_back(at(42, 1, 0));
    for (double x : {36.0, 40.0, 60.0, 64.0, 68.0}) {
        M5ToolLoc l = at(x, 0);
        l.pieceId = 2, l.hit.srf = 2;
        in.push_back(l);
    }
    ASSERT_EQ(run(in, recordingLink), 0);
    // The link ends 0.5 past 40 (toward 60), not past 36.
    EXPECT_NEAR(gLinkB.tip[0], 40.5, 1e-9);
    EXPECT_EQ(gLinkB.pieceId, 2);
    EXPECT_NEAR(gLinkA.tip[0], 37.5, 1e-9);
    const int b = findX(pass, 40.5);
    ASSERT_GT(b, 0);
    EXPECT_EQ(findX(pass, 36.5), -1);
    for (int k = 1; k <= b; ++k) EXPECT_GT(pass.locs[k].tip[0], pass.locs[k - 1].tip[0]) << k;
    ASSERT_EQ(pass.n, b + 4);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same(pass.locs[b + 1 + k], in[13 + k])) << k;
}

TEST_F(DcrvPass, TrailingRunIsDroppedUnlessItAdvances) {
    // A check contact before any part contact (dropped, the pass resuming
    // from it), a location of piece 2 riding on surface 0, then a run of
    // piece 1 riding on surface 2, the first output's piece: the run is
    // passed over to the list's end.
    parts(floors), checks(plateSet);
    struct Case {
        double lastX;
        bool linked;
    } cases[] = {
        {6.005, false},  // not ahead by more than tol: dropped
        {30, true},      // ahead: linked to
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastX);
        std::vector<M5ToolLoc> in = {at(2, 0, 3), at(6, 2, 0)};
        for (double x : {6.0, 5.99, c.lastX}) in.push_back(at(x, 1, 2));
        ASSERT_EQ(run(in), 0);
        if (!c.linked) {
            ASSERT_EQ(pass.n, 2);
            EXPECT_TRUE(same(pass.locs[0], in[0]));
            EXPECT_TRUE(same(pass.locs[1], in[1]));
        } else {
            ASSERT_GT(pass.n, 3);
            EXPECT_NEAR(pass.locs[1].tip[0], 5.5, 1e-9);  // lead point 0.5 back
            EXPECT_NEAR(pass.locs[pass.n - 1].tip[0], c.lastX, 1e-9);
            EXPECT_EQ(pass.locs[pass.n - 1].pieceId, 1);
        }
    }
}

TEST_F(DcrvPass, AfterABreakLocationsContactingUpTheFlankAreSkipped) {
    // A break, then one location touching at the flank limit, one below it.
    const std::vector<M5ToolLoc> in = flankRun();
    ASSERT_EQ(run(in), 0);
    ASSERT_EQ(pass.n, 5);
    EXPECT_TRUE(same(pass.locs[2], in[2]));
    EXPECT_TRUE(same(pass.locs[3], in[4]));
    EXPECT_TRUE(same(pass.locs[4], in[5]));
}

TEST_F(DcrvPass, ARunOverAStepEdgeUpToABreakIsBridgedNotCutStraight) {
    // An upper face (x 0 to 44, z 0), a lower one (x 44 to 47, z -6) ending
    // at a hole, and the floor past it (x 62 to 100, z -6). On the lower
    // face the ball still rolls over the upper face's edge; the last of
    // those locations is the break at the hole.
    const m5test::StepEdge step;
    const std::vector<M5ToolLoc> in = step.run(*this);
    for (int k = 11; k < 15; ++k) ASSERT_EQ(in[k].hit.srf, 0) << k;  // riding on the edge
    ASSERT_EQ(run(in), 0);
    EXPECT_LE(m5test::passMoveGouge(ball, pass.locs, pass.n, {&step.upper, &step.lower, &step.floor2}, kTol), kTol);
    int brk = -1;
    for (int k = 0; k < pass.n && brk < 0; ++k)
        if (pass.locs[k].kind == 0) brk = k;
    ASSERT_GT(brk, 11);
    // The link's end: the break itself, with the link's end parameter.
    M5ToolLoc end = in[14];
    end.param = 1.0;
    EXPECT_TRUE(same(pass.locs[brk], end));
    for (int k = 11; k < brk; ++k) EXPECT_EQ(pass.locs[k].pieceId, -1) << k;
    ASSERT_LT(brk + 1, pass.n);
    EXPECT_TRUE(same(pass.locs[brk + 1], in[15]));
}

TEST_F(DcrvPass, DirectionDefaultsToTheLinesLastTangent) {
    // Without D the last drive point's tangent decides whether a trailing
    // run lies ahead.
    parts(floors), checks(plateSet);
    std::vector<M5ToolLoc> in = {at(2, 0, 3), at(6, 2, 0)};
    for (double x : {6.0, 5.99, 30.0}) in.push_back(at(x, 1, 2));
    M5MapPt pts[2]{};
    M5MapList line{};
    line.n = 2, line.pts = pts;
    struct Case {
        double tx;
        bool linked;
    } cases[] = {{1, true}, {-1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tx);
        pts[1].tangent[0] = c.tx;
        ASSERT_EQ(M5DcrvLocsToPass(ball, &tool, &params, &cut, nullptr, nullptr, &line, int(in.size()), in.data(),
                                   &pass, &pass.locs),
                  0);
        EXPECT_EQ(pass.n > 2, c.linked);
    }
}

TEST_F(DcrvPass, AllocationFailuresAndAbortsArePassedUp) {
    for (int scenario = 0; scenario < 2; ++scenario) {
        SCOPED_TRACE(scenario);
        const std::vector<M5ToolLoc> in = scenario == 0 ? twoPieces() : overPlate();
        m5test::sweepPassFaults([&] { return run(in); }, pass, in,
                                scenario == 0 ? "M5DcrvLocsToPass two pieces" : "M5DcrvLocsToPass check plate");
    }
}
