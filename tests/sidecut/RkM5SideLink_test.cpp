// Default linking of side strands: a strand on one surface copied, changes
// of drive surface linked between points 0.1 R inside the runs (or broken
// with the arrival first of the next piece), check surfaces breaking and
// resuming the path at refined boundaries, the end drop along the end
// tangent, the flank skip after a break, the stretch end backed up once,
// bad input and faults; and the strands of the stadium plate's outline.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Refine.h"
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "sidecut/CadPart.h"
#include "sidecut/Faces.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/passlocs.h"
#include "support/sheet.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr double kTol = 0.01;
const double kUp[3] = {0, 0, 1}, kAlong[3] = {1, 0, 0};

// Link moves that find no path, or whose allocation fails.
const M5LinkMoveFn noPath = m5test::noPathLink, noMemory = m5test::noMemoryLink;

const auto same = m5test::sameLoc;

// The sheets, the floor and the plate; a strand of the ball along y = 50,
// the loop a straight line along x.
struct SideLink : m5test::SheetsPass {
    std::vector<M5MapPt> loopPts;
    M5MapList loop{};

    void SetUp() override {
        setUpPass(8, kTol);
        loopPts.resize(3);
        for (int i = 0; i < 3; ++i) {
            std::memset(&loopPts[i], 0, sizeof loopPts[i]);
            loopPts[i].loc.pt[0] = 50.0 * i;
            std::memcpy(loopPts[i].tangent, kAlong, sizeof kAlong);
        }
        loop.n = 3;
        loop.pts = loopPts.data();
    }

    // The ball lowered at (x, 50) onto the part, then the check surfaces,
    // made for drive surface `own`.
    M5ToolLoc at(double x, int own) { return lowered(x, own); }
    int run(const std::vector<M5ToolLoc> &in, M5LinkMoveFn link = RkM5PrjLinkMove, int linkMode = 0,
            const double *dir = nullptr) {
        return RkM5SideLinkVia(link, ball, &tool, &params, &cut, linkMode, nullptr, dir, nullptr, &loop,
                               int(in.size()), in.data(), &pass, &pass.locs);
    }
    double gouge(const std::vector<const kelq::Mesh *> &meshes) const {
        return m5test::passMoveGouge(ball, pass.locs, pass.n, meshes, kTol);
    }
};

} // namespace

// A strand on its own surface throughout is copied byte for byte; so is,
// with link mode 5, one that changes surface.
TEST_F(SideLink, OneSurfaceStrandAndLinkModeFiveAreCopied) {
    std::vector<M5ToolLoc> own;
    for (int k = 0; k < 10; ++k) own.push_back(at(2 + 4 * k, 0));
    // A caller's array of another size is resized.
    ASSERT_EQ(M5Alloc(&pass.locs, 3), 0);
    ASSERT_EQ(run(own), 0);
    ASSERT_EQ(pass.n, 10);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], own[k])) << k;

    const std::vector<M5ToolLoc> in = foreignRun();
    ASSERT_EQ(run(in, noMemory, 5), 0);  // never links
    ASSERT_EQ(pass.n, int(in.size()));
    for (size_t k = 0; k < in.size(); ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
}

// A change of drive surface: the run's end gives way to the departure 0.1 R
// back (41.5), the link ends at the arrival 0.1 R into the next run (58.5)
// with the next run's own surface, its inner locations have none.
TEST_F(SideLink, ASurfaceChangeIsLinkedBetweenPointsInsideTheRuns) {
    const std::vector<M5ToolLoc> in = foreignRun();
    ASSERT_EQ(run(in), 0);
    ASSERT_GT(pass.n, 10 + 1 + 1 + 9);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
    const M5ToolLoc &D = pass.locs[10];
    EXPECT_NEAR(D.tip[0], 41.5, 1e-9);
    EXPECT_NEAR(D.tip[2], 0, kTol);
    EXPECT_EQ(D.pieceId, 0);
    EXPECT_EQ(D.hit.srf, 0);
    const int nAfter = 10;  // 62 .. 98
    const int aAt = pass.n - nAfter - 1;
    const M5ToolLoc &A = pass.locs[aAt];
    EXPECT_NEAR(A.tip[0], 58.5, 1e-9);
    EXPECT_EQ(A.pieceId, 2);
    EXPECT_EQ(A.hit.srf, 2);
    for (int k = 11; k < aAt; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(pass.locs[k].pieceId, -1);
        EXPECT_GT(pass.locs[k].tip[0], pass.locs[k - 1].tip[0]);
    }
    for (int k = 0; k < nAfter; ++k) EXPECT_TRUE(same(pass.locs[aAt + 1 + k], in[15 + k])) << k;
    EXPECT_LE(gouge({&sheet0, &sheet1, &sheet2}), kTol);
}

// A link that finds no path breaks the path: the run's last location gets
// kind 0 and the arrival 0.1 R into the next run starts the next piece. Any other
// failure of the link is passed up with an empty path.
TEST_F(SideLink, AFailedLinkBreaksThePathAtTheArrival) {
    const std::vector<M5ToolLoc> in = foreignRun();
    ASSERT_EQ(run(in, noPath), 0);
    // 2 .. 42 (42 now kind 0), the arrival at 58.5, 62 .. 98.
    ASSERT_EQ(pass.n, 11 + 1 + 10);
    for (int k = 0; k < 11; ++k) {
        M5ToolLoc want = in[k];
        if (k == 10) want.kind = 0;
        EXPECT_TRUE(same(pass.locs[k], want)) << k;
    }
    EXPECT_EQ(pass.locs[11].kind, 1);
    EXPECT_NEAR(pass.locs[11].tip[0], 58.5, 1e-9);
    EXPECT_EQ(pass.locs[11].pieceId, 2);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[12 + k], in[15 + k])) << k;

    EXPECT_EQ(run(in, noMemory), M5_NOMEM);
    EXPECT_EQ(pass.n, 0);
}

// Onto a check plate and back: the path ends at the refined point where the
// tool reaches the plate (kind 0) and starts again where it leaves it;
// neither lies inside the plate.
TEST_F(SideLink, ACheckPlateBreaksAndResumesAtRefinedBoundaries) {
    const std::vector<M5ToolLoc> in = overPlate();
    ASSERT_EQ(in[2].hit.srf, 1);
    ASSERT_EQ(in[3].hit.srf, 1);
    ASSERT_EQ(run(in), 0);
    ASSERT_EQ(pass.n, 5);
    EXPECT_TRUE(same(pass.locs[0], in[0]));
    EXPECT_TRUE(same(pass.locs[1], in[1]));
    EXPECT_TRUE(same(pass.locs[4], in[4]));
    // The ball on the floor meets the plate's edges (1 high) 3 from them.
    const M5ToolLoc &reach = pass.locs[2], &leave = pass.locs[3];
    EXPECT_EQ(reach.kind, 0);
    EXPECT_EQ(reach.hit.srf, 0);
    EXPECT_NEAR(reach.tip[0], 17, 2 * kTol);
    EXPECT_EQ(leave.kind, 1);
    EXPECT_EQ(leave.hit.srf, 0);
    EXPECT_NEAR(leave.tip[0], 33, 2 * kTol);
    for (const M5ToolLoc *L : {&reach, &leave})
        EXPECT_LT(m5test::gougeDepth(ball, L->tip, L->axis, plate), 0.1 * kTol);
    EXPECT_LE(gouge({&floorMesh, &plate}), kTol);
}

// A trailing stretch off the own surface after the last change of surface:
// dropped when its last location lies t or less beyond the path's end along
// the end tangent (the loop's tangent at its second-to-last point, or the
// direction given), linked to when it lies further.
TEST_F(SideLink, TheEndDropFollowsTheEndTangent) {
    struct Case {
        double lastX;
        const double *dir;
        bool dropped;
    } cases[] = {
        {78.0 + 0.9 * kTol, nullptr, true},
        {78.0 + 1.5 * kTol, nullptr, false},
        {90, nullptr, false},
        {90, kUp, true},  // not ahead along the direction given
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastX);
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 3; ++k) in.push_back(at(30 + 4 * k, 0));
        for (int k = 0; k < 5; ++k) in.push_back(at(62 + 4 * k, 2));
        for (double x : {78.0, 77.99, c.lastX}) {
            M5ToolLoc l = at(x, 2);
            l.hit.srf = 1;  // riding on another surface
            in.push_back(l);
        }
        ASSERT_EQ(run(in, RkM5PrjLinkMove, 0, c.dir), 0);
        ASSERT_GT(pass.n, 5);
        if (c.dropped) {
            for (int k = 0; k < 4; ++k) EXPECT_TRUE(same(pass.locs[pass.n - 4 + k], in[4 + k])) << k;
        } else {
            EXPECT_NEAR(pass.locs[pass.n - 1].tip[0], c.lastX, 1e-9);
        }
    }
}

// After a break the path restarts at the first location whose contact lies
// less than 2 (R - 2t) up the axis from the tip; when every one lies that
// high, at the location itself.
TEST_F(SideLink, AfterABreakLocationsContactingUpTheFlankAreSkipped) {
    for (bool allHigh : {false, true}) {
        SCOPED_TRACE(allHigh);
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 6; ++k) in.push_back(at(2 + 4 * k, 0));
        in[2].kind = 0;
        // Flank limit 2 (R - 2 tol) = 9.96 up the axis.
        for (int k = 3; k < 6; ++k)
            if (allHigh || k == 3) in[k].hit.pt[2] = in[k].tip[2] + 9.96;
        if (!allHigh) in[4].hit.pt[2] = in[4].tip[2] + 9.95;
        ASSERT_EQ(run(in), 0);
        if (allHigh) {
            ASSERT_EQ(pass.n, 6);
            for (int k = 0; k < 6; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
        } else {
            ASSERT_EQ(pass.n, 5);
            EXPECT_TRUE(same(pass.locs[2], in[2]));
            EXPECT_TRUE(same(pass.locs[3], in[4]));
            EXPECT_TRUE(same(pass.locs[4], in[5]));
        }
    }
}

// A run's end is backed up once: ten own locations 0.0023 apart, three
// riding on another surface, then a break and the next run. The break ahead
// is the gap's target, so the back-up does not run again from each new last
// location (eating the run down to two locations); the run keeps as many
// locations as without the break.
TEST_F(SideLink, ARunEndIsBackedUpOnceBeforeABreak) {
    int keptWith[2] = {-1, -1};
    for (int withBreak : {0, 1}) {
        SCOPED_TRACE(withBreak);
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 10; ++k) in.push_back(at(30 + 0.0023 * k, 0));
        for (double x : {30.03, 30.05, 30.07}) {
            M5ToolLoc l = at(x, 0);
            l.hit.srf = 1;
            in.push_back(l);
        }
        in.push_back(at(30.09, 0));
        if (withBreak) in.back().kind = 0;
        for (int k = 0; k < 5; ++k) in.push_back(at(62 + 4 * k, 2));
        ASSERT_EQ(run(in), 0);
        int kept = 0;
        while (kept < pass.n && kept < 10 && same(pass.locs[kept], in[kept])) ++kept;
        keptWith[withBreak] = kept;
        // Backed up to 30.0115 (the last more than t from 30.0207); the link
        // departs from the one before it, within 0.1 R.
        EXPECT_EQ(kept, 5);
        EXPECT_LE(gouge({&sheet0, &sheet1, &sheet2}), kTol);
    }
    EXPECT_EQ(keptWith[0], keptWith[1]);
}

// Bad input: 1 with the count 0, the caller's array untouched.
TEST_F(SideLink, BadInputIsRefused) {
    const std::vector<M5ToolLoc> in = foreignRun();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(RkM5SideLink(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, &loop, 1, in.data(), &pass,
                           &pass.locs),
              1);
    EXPECT_EQ(pass.n, 0);
    M5MapList one = loop;
    one.n = 1;
    pass.n = 4;
    EXPECT_EQ(RkM5SideLink(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, &one, int(in.size()), in.data(),
                           &pass, &pass.locs),
              1);
    EXPECT_EQ(pass.n, 0);
    EXPECT_EQ(RkM5SideLink(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, &loop, int(in.size()), in.data(),
                           nullptr, &pass.locs),
              1);
    EXPECT_EQ(RkM5SideLink(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, &loop, int(in.size()), in.data(),
                           &pass, nullptr),
              1);
    EXPECT_EQ(RkM5SideLink(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, &loop, int(in.size()), nullptr,
                           &pass, &pass.locs),
              1);
    std::vector<M5ToolLoc> bad = in;
    bad[7].tip[1] = nan;
    EXPECT_EQ(RkM5SideLink(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, &loop, int(bad.size()),
                           bad.data(), &pass, &pass.locs),
              1);
    EXPECT_EQ(pass.n, 0);
    EXPECT_EQ(pass.locs, nullptr);
}

// Every allocation refused in turn and the abort answered at every poll,
// over a surface change and over a check plate: the allocator's code or 3,
// the count 0, nothing leaked, the strand untouched.
TEST_F(SideLink, AllocationFailuresAndAbortsArePassedUp) {
    for (int scenario = 0; scenario < 2; ++scenario) {
        SCOPED_TRACE(scenario);
        const std::vector<M5ToolLoc> in = scenario == 0 ? foreignRun() : overPlate();
        m5test::sweepPassFaults([&] { return run(in); }, pass, in,
                                scenario == 0 ? "RkM5SideLink surface change" : "RkM5SideLink check plate");
    }
}

namespace {

using sidetest::byFace;

// Strands of one level of a part and their paths: mode 8, the level band of
// the entries.
struct LevelRig {
    m5test::CutTool tool{6, 3};
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    M5PrjCtl band{};
    const double axis[3] = {0, 0, 1};
    int cap = 0, count = 0, strandCap = 0, strandCount = 0;
    M5MapList *loops = nullptr;
    M5ToolLoc *strand = nullptr;
    M5Pass pass{};
    LevelRig(M5SrfRec *srfs, int n) {
        params.tol = kTol;
        params.nPartSrf = n, params.partSrfs = srfs;
        params.refPoint[0] = params.refPoint[1] = params.refPoint[2] = -1e7;
        params.axisMode = 8;
        cut.kind = 8;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        const double w = tool.rec.radialOff + tool.rec.cornerRad - 2 * kTol;
        band.upper = 0.5 * w, band.lower = -0.5 * w;
    }
    ~LevelRig() {
        M5MapListsFree(&loops, cap);
        M5Free(&strand);
        M5Free(&pass.locs);
    }
    int level(double z) {
        const double P[3] = {0, 0, z};
        band.point[2] = z;
        return RkM5MapLoops(kTol, &tool.prof, &params, &cut, axis, P, nullptr, &cap, &count, &loops);
    }
    int strandOf(M5MapList *loop) {
        return RkSideStrandCut(&tool.prof, &tool.rec, &params, &cut, &frame, axis, nullptr, &band, nullptr, loop,
                               &strandCount, &strandCap, &strand);
    }
    int link(M5MapList *loop, M5LinkMoveFn fn = RkM5PrjLinkMove, int linkMode = 0) {
        return RkM5SideLinkVia(fn, &tool.prof, &tool.rec, &params, &cut, linkMode, nullptr, nullptr, &band, loop,
                               strandCount, strand, &pass, &pass.locs);
    }
    // The loop of side `side` over at least `minSrfs` surfaces.
    M5MapList *find(int side, int minSrfs) {
        for (int k = 0; k < count; ++k) {
            std::set<int> s;
            for (int i = 0; i < loops[k].n; ++i) s.insert(loops[k].pts[i].srfIndex);
            if (loops[k].loopInfo->side == side && int(s.size()) >= minSrfs) return &loops[k];
        }
        return nullptr;
    }
    bool inStrand(const M5ToolLoc &L) const {
        for (int i = 0; i < strandCount; ++i)
            if (std::memcmp(&L, &strand[i], sizeof L) == 0) return true;
        return false;
    }
    // Changes of own surface along the path; how many of them pass through
    // a break or a link: link locations of no surface between, or a
    // departure and an arrival moved off the strand's locations (a link of
    // its two ends); and the links with inner locations.
    void changes(int *total, int *bridged, int *links) const {
        *total = *bridged = *links = 0;
        int lastOwn = -1, lastAt = -1;
        for (int i = 0; i < pass.n; ++i) {
            const M5ToolLoc &L = pass.locs[i];
            if (L.pieceId < 0) {
                if (i > 0 && pass.locs[i - 1].pieceId >= 0) ++*links;
                continue;
            }
            if (lastOwn >= 0 && L.pieceId != lastOwn) {
                ++*total;
                const M5ToolLoc &D = pass.locs[lastAt];
                *bridged += lastAt < i - 1 || D.kind == 0 || (!inStrand(D) && !inStrand(L));
            }
            lastOwn = L.pieceId, lastAt = i;
        }
    }
};

} // namespace

// The stadium plate's outline (two planes and two half cylinders, tangent):
// every change of drive surface passes through a link from a departure
// 0.1 R back to an arrival 0.1 R on (inner locations, where the link has
// any, of no surface), and no move cuts the part beyond tol. A hole's strand (one surface) is copied byte for byte.
TEST(SideLinkParts, PlateOutlineIsLinkedPerSurfaceAndAHoleIsCopied) {
    sidetest::CadPart part(sidetest::occ("solid.brep"), kTol);
    if (part.st != 0) GTEST_SKIP() << "solid.brep absent";
    LevelRig rig(part.part.srfs, part.part.n);
    ASSERT_EQ(rig.level(10), 0);
    M5MapList *outline = rig.find(0, 4);
    ASSERT_NE(outline, nullptr);
    ASSERT_EQ(rig.strandOf(outline), 0);
    ASSERT_GT(rig.strandCount, 10);
    ASSERT_EQ(rig.link(outline), 0);
    int total, bridged, links;
    rig.changes(&total, &bridged, &links);
    EXPECT_GE(total, 3);
    EXPECT_EQ(bridged, total);
    for (int i = 0; i < rig.pass.n; ++i) EXPECT_GT(rig.pass.locs[i].kind, 0) << i;
    EXPECT_LE(m5test::passMoveGouge(&rig.tool.prof, rig.pass.locs, rig.pass.n, {&part.part.mesh}, kTol), kTol);

    M5MapList *hole = rig.find(1, 1);
    ASSERT_NE(hole, nullptr);
    ASSERT_EQ(rig.strandOf(hole), 0);
    ASSERT_GT(rig.strandCount, 10);
    ASSERT_EQ(rig.link(hole), 0);
    ASSERT_EQ(rig.pass.n, rig.strandCount);
    EXPECT_EQ(std::memcmp(rig.pass.locs, rig.strand, sizeof(M5ToolLoc) * size_t(rig.strandCount)), 0);
}

// The pocket split by face: the concave corners are linked (the links cut
// no deeper than the strand itself); with a link that finds no path each change of wall is a
// break, the arrival first of the next piece; a link failing with 2 gives 2.
TEST(SideLinkParts, PocketCornersAreLinkedOrBroken) {
    std::vector<kelq::Mesh> faces = byFace(kelq::makeSample(kelq::Sample::Pocket, 16));
    ASSERT_EQ(faces.size(), 6u);
    std::vector<const kelq::Mesh *> ptrs;
    for (const kelq::Mesh &f : faces) ptrs.push_back(&f);
    m5test::SurfaceSet set(ptrs);
    LevelRig rig(set.srfs, set.n);
    ASSERT_EQ(rig.level(-10), 0);
    M5MapList *loop = rig.find(1, 4);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(rig.strandOf(loop), 0);
    ASSERT_GT(rig.strandCount, 8);

    ASSERT_EQ(rig.link(loop), 0);
    int total, bridged, links;
    rig.changes(&total, &bridged, &links);
    EXPECT_GE(total, 3);
    EXPECT_EQ(bridged, total);
    // The strand's own locations at the corners already overlap the wall
    // ahead (the banded projection along the wall normal cannot see a wall
    // that runs along it); the links add nothing to that.
    const double strandGouge =
        m5test::passMoveGouge(&rig.tool.prof, rig.strand, rig.strandCount, ptrs, kTol);
    EXPECT_LE(m5test::passMoveGouge(&rig.tool.prof, rig.pass.locs, rig.pass.n, ptrs, kTol), strandGouge + kTol);

    ASSERT_EQ(rig.link(loop, noPath), 0);
    int breaks = 0;
    for (int i = 0; i + 1 < rig.pass.n; ++i) {
        const M5ToolLoc &E = rig.pass.locs[i];
        EXPECT_GE(E.pieceId, 0) << i;  // no link locations
        if (E.kind != 0) continue;
        ++breaks;
        // The next piece starts on another wall, on its own surface.
        const M5ToolLoc &A = rig.pass.locs[i + 1];
        EXPECT_NE(A.pieceId, E.pieceId) << i;
        EXPECT_EQ(A.hit.srf, A.pieceId) << i;
    }
    rig.changes(&total, &bridged, &links);
    EXPECT_GE(breaks, 3);
    EXPECT_EQ(breaks, total);
    EXPECT_EQ(links, 0);

    EXPECT_EQ(rig.link(loop, noMemory), M5_NOMEM);
    EXPECT_EQ(rig.pass.n, 0);
}
