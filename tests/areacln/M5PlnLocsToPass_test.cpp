// One plane-cut pass from a plane's tool locations: own stretches copied,
// foreign runs bridged by projected links between lead points, breaks and
// resumes refined where the tool reaches and leaves a check surface.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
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

constexpr double kTol = 0.01, kR = 5;

const double kAlong[3] = {1, 0, 0};

// Link moves that find no path, or whose allocation fails.
const M5LinkMoveFn noPath = m5test::noPathLink, noMemory = m5test::noMemoryLink;

// The sheets, the floor and the plate, cut by the plane cut.
struct PlnPass : m5test::SheetsPass {
    void SetUp() override { setUpPass(1, kTol); }
    M5ToolLoc at(double x, int pieceId) { return lowered(x, pieceId); }
    int run(const std::vector<M5ToolLoc> &in, M5LinkMoveFn link = RkM5PrjLinkMove, const double *D = kAlong) {
        return M5PlnLocsToPassVia(link, ball, &tool, &params, &cut, nullptr, D, nullptr, int(in.size()), in.data(),
                                  &pass, &pass.locs);
    }
    double gouge() const {
        return m5test::passGouge(ball, pass.locs, pass.n, {&floorMesh, &plate});
    }
};

const auto same = m5test::sameLoc;

} // namespace

TEST_F(PlnPass, FewerThanTwoLocationsAreRefused) {
    const std::vector<M5ToolLoc> one = {at(10, 0)};
    pass.n = 7;
    EXPECT_EQ(run(one), M5_REFUSED);
    EXPECT_EQ(pass.n, 0);
    EXPECT_EQ(pass.locs, nullptr);
    EXPECT_EQ(M5PlnLocsToPass(ball, &tool, &params, &cut, nullptr, kAlong, nullptr, 2, nullptr, &pass, &pass.locs),
              M5_REFUSED);
}

TEST_F(PlnPass, OwnRunIsCopied) {
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 10; ++k) in.push_back(at(2 + 4 * k, 0));
    // A caller's array of another size is resized.
    ASSERT_EQ(M5Alloc(&pass.locs, 3), 0);
    ASSERT_EQ(run(in), 0);
    ASSERT_EQ(pass.n, 10);
    EXPECT_GE(pass.cap, 10);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
}

TEST_F(PlnPass, ForeignRunIsBridgedByALinkBetweenLeadPoints) {
    const std::vector<M5ToolLoc> in = foreignRun();
    ASSERT_EQ(run(in), 0);
    // Stations 2 to 38 kept; 42 (the stretch's end) gives way to the lead
    // point 0.5 back toward 38; the link ends 0.5 into the second stretch
    // past 58; then 62 to 98.
    ASSERT_GT(pass.n, 10 + 1 + 1 + 9);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
    const M5ToolLoc &Ap = pass.locs[10];
    EXPECT_NEAR(Ap.tip[0], 41.5, 1e-9);
    EXPECT_NEAR(Ap.tip[2], 0, kTol);
    EXPECT_EQ(Ap.pieceId, 0);
    EXPECT_EQ(Ap.hit.srf, 0);
    EXPECT_NEAR(Ap.param, 41.5, 1e-9);
    const int nAfter = 10;  // 62 .. 98
    const int bEnd = pass.n - nAfter - 1;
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
    EXPECT_LE(m5test::passGouge(ball, pass.locs, pass.n, {&sheet0, &sheet1, &sheet2}), kTol);
}

TEST_F(PlnPass, LinkFailures) {
    const std::vector<M5ToolLoc> in = foreignRun();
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

TEST_F(PlnPass, CheckSurfaceBreaksAtTheRefinedReachAndResumesAtTheLeave) {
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
    // It rests on the floor, within tol of touching the plate's edge.
    EXPECT_NEAR(reach.tip[2], 0, 2 * kTol);
    EXPECT_EQ(leave.kind, 1);
    EXPECT_EQ(leave.hit.srf, 0);
    EXPECT_NEAR(leave.tip[0], 33, 2 * kTol);
    EXPECT_LE(gouge(), kTol);
}

TEST_F(PlnPass, CheckContactsBeforeAnyPartContactAreDropped) {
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
    EXPECT_LE(gouge(), kTol);
}

TEST_F(PlnPass, TrailingRunIsDroppedUnlessItAdvances) {
    struct Case {
        double lastX;
        int n;
    } cases[] = {
        {18.005, 5},  // not ahead by more than tol: dropped
        {30, -1},     // ahead: linked to
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastX);
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 5; ++k) in.push_back(at(2 + 4 * k, 0));
        for (double x : {18.0, 17.99, c.lastX}) {
            M5ToolLoc l = at(x, 0);
            l.hit.srf = 1;  // riding on another surface
            in.push_back(l);
        }
        ASSERT_EQ(run(in), 0);
        if (c.n > 0) {
            ASSERT_EQ(pass.n, c.n);
            for (int k = 0; k < c.n; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
        } else {
            ASSERT_GT(pass.n, 5);
            EXPECT_NEAR(pass.locs[pass.n - 1].tip[0], c.lastX, 1e-9);
        }
    }
}

TEST_F(PlnPass, AfterABreakLocationsContactingUpTheFlankAreSkipped) {
    // A break, then one location touching at the flank limit, one below it.
    const std::vector<M5ToolLoc> in = flankRun();
    ASSERT_EQ(run(in), 0);
    ASSERT_EQ(pass.n, 5);
    EXPECT_TRUE(same(pass.locs[2], in[2]));
    EXPECT_TRUE(same(pass.locs[3], in[4]));
    EXPECT_TRUE(same(pass.locs[4], in[5]));
}

TEST_F(PlnPass, ARunOverAStepEdgeUpToABreakIsBridgedNotCutStraight) {
    // An upper face (x 0 to 44, z 0), a lower one (x 44 to 47, z -6) ending
    // at a hole, and the floor past the hole (x 62 to 100, z -6). On the
    // lower face the ball still rolls over the upper face's edge, so those
    // locations touch the upper face; the last of them is the break at the
    // hole. A straight move from the upper face to that break cuts about
    // 0.47 into the edge.
    const m5test::StepEdge step;
    const std::vector<M5ToolLoc> in = step.run(*this);
    for (int k = 11; k < 15; ++k) ASSERT_EQ(in[k].hit.srf, 0) << k;  // riding on the edge
    ASSERT_EQ(run(in), 0);
    EXPECT_LE(m5test::passMoveGouge(ball, pass.locs, pass.n, {&step.upper, &step.lower, &step.floor2}, kTol), kTol);

    // The break is kept where the tool leaves the part, reached along the
    // edge; the pass goes on past the hole from the first floor location.
    int brk = -1;
    for (int k = 0; k < pass.n && brk < 0; ++k)
        if (pass.locs[k].kind == 0) brk = k;
    ASSERT_GT(brk, 11);
    EXPECT_TRUE(same(pass.locs[brk], in[14]));
    ASSERT_LT(brk + 1, pass.n);
    EXPECT_TRUE(same(pass.locs[brk + 1], in[15]));
    for (int k = 11; k < brk; ++k) EXPECT_EQ(pass.locs[k].pieceId, -1) << k;  // the bridge
}

TEST_F(PlnPass, AllocationFailuresAndAbortsArePassedUp) {
    for (int scenario = 0; scenario < 2; ++scenario) {
        SCOPED_TRACE(scenario);
        const std::vector<M5ToolLoc> in = scenario == 0 ? foreignRun() : overPlate();
        m5test::sweepPassFaults([&] { return run(in); }, pass, in,
                                scenario == 0 ? "M5PlnLocsToPass foreign run" : "M5PlnLocsToPass check plate");
    }
}

TEST_F(PlnPass, GougeCheckerMeasuresTheOverlap) {
    // A ball over the floor: resting on it, lifted, sunk 0.5 and, tilted,
    // sunk 0.3 along its axis.
    struct Case {
        double lift, tiltDeg, want;
    } cases[] = {{0, 0, 0}, {0.2, 0, 0}, {-0.5, 0, 0.5}, {-0.3, 30, 0.3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lift << " " << c.tiltDeg);
        const double a = c.tiltDeg * M_PI / 180;
        const double axis[3] = {std::sin(a), 0, std::cos(a)};
        // Centre at R + lift above the floor.
        const double tip[3] = {50 - kR * axis[0], 50, kR + c.lift - kR * axis[2]};
        EXPECT_NEAR(m5test::gougeDepth(ball, tip, axis, floorMesh), c.want, 1e-6);
    }
}

// A stretch's end is backed up once: ten own locations 0.0023 apart, three
// riding on another surface, then a break and the next stretch. The break
// ahead is the gap's target, so the walk does not come back to back the end
// up again from each new last location (which ate the stretch down to two
// locations); the same stretch without the break keeps as many.
TEST_F(PlnPass, AStretchEndIsBackedUpOnceBeforeABreak) {
    int keptWith[2] = {-1, -1};
    for (int withBreak : {0, 1}) {
        SCOPED_TRACE(withBreak);
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 10; ++k) in.push_back(at(30 + 0.0023 * k, 0));
        for (double x : {30.03, 30.05, 30.07}) {
            M5ToolLoc l = at(x, 0);
            l.hit.srf = 1;  // riding on another surface
            in.push_back(l);
        }
        in.push_back(at(30.09, 0));
        if (withBreak) in.back().kind = 0;
        for (int k = 0; k < 5; ++k) in.push_back(at(62 + 4 * k, 2));
        ASSERT_EQ(run(in), 0);
        int kept = 0;
        while (kept < pass.n && kept < 10 && same(pass.locs[kept], in[kept])) ++kept;
        keptWith[withBreak] = kept;
        // Backed up past the locations within tol of the last (30.0207):
        // 30.0115 stays last; the link then starts from the one before it,
        // which lies within the lead length.
        EXPECT_EQ(kept, 5);
        EXPECT_LE(m5test::passGouge(ball, pass.locs, pass.n, {&sheet0, &sheet1, &sheet2}), kTol);
    }
    EXPECT_EQ(keptWith[0], keptWith[1]);
}
