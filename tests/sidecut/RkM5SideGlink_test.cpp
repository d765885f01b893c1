// Guide-mode linking of side strands: contact runs copied, holes bridged or
// broken, the closing link from the end back to the start (leading holes,
// trailing holes of two or more, never in a spiral), check surfaces
// breaking and resuming the path at refined boundaries (also after a hole
// and for a single check location), the guide circle in the stadium
// plate's hole past a check plate, bad input and faults.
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
#include "support/fixtures.h"
#include "support/passlocs.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/sheet.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr double kTol = 0.01, kTwoPi = 6.283185307179586;
const double kUp[3] = {0, 0, 1};

using m5test::stretchedSheet;

const M5LinkMoveFn noPath = m5test::noPathLink, noMemory = m5test::noMemoryLink;
const auto same = m5test::sameLoc;

// Part: the floor; check: a plate 1 high over x 20 to 30. Strands of an
// upright ball of radius 5 along y = 50, the drive parameter an angle.
struct Glink : testing::Test {
    kelq::Mesh floorMesh = stretchedSheet(0, 100);
    kelq::Mesh plate = stretchedSheet(20, 30, 1.0);
    m5test::SurfaceSet floorSet{{&floorMesh}};
    m5test::SurfaceSet plateSet{{&plate}};
    m5test::Profile ball{10, 0, 5};
    M5MillTool tool{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5Pass pass{};
    M5MapList loop{};

    void SetUp() override {
        tool.type = M5TOOL_BALL, tool.radius = 5, tool.cornerRad = 5;
        params.tol = kTol;
        params.guideType = 2;
        params.guideMapLoops = 1;
        params.nPartSrf = floorSet.n, params.partSrfs = floorSet.srfs;
        cut.kind = 8;
        std::memcpy(cut.refAxis, kUp, sizeof kUp);
        cut.maxAngStep = 0.2;
    }
    void TearDown() override { RkMemFree(&pass.locs); }
    void withPlate() { params.nCheckSrf = plateSet.n, params.checkSrfs = plateSet.srfs; }

    // The ball lowered at (x, 50) onto the floor, then the plate (when
    // set), on no own surface as the guide strands are.
    M5ToolLoc at(double x, double param) {
        M5ToolLoc l = m5test::uprightLoc(x, 50, 20, 1, -1, param);
        l.prjCtl.mode = 2;
        double d = 0;
        EXPECT_EQ(RkM5AreaPrjSrf(0.1 * kTol, ball, 2, nullptr, params.nPartSrf, params.partSrfs, l.axis, l.tip,
                                 l.prjDir, -1, &d, &l.hit),
                  0);
        if (params.nCheckSrf > 0) {
            M5PrjHit h;
            M5HitFresh(&h);
            double dc = 0;
            if (RkM5AreaPrjSrf(0.1 * kTol, ball, 2, nullptr, params.nCheckSrf, params.checkSrfs, l.axis, l.tip,
                               l.prjDir, -1, &dc, &h) == 0 &&
                dc < d - kTol)
                l.hit = h, l.hit.srf += params.nPartSrf, d = dc;
        }
        for (int k = 0; k < 3; ++k) l.tip[k] += d * l.prjDir[k];
        return l;
    }
    // 25 locations at x = 2, 6, ..., 98; those in `gaps` are holes (kind 4
    // at odd indices, no contact at even ones).
    std::vector<M5ToolLoc> strand(const std::set<int> &gaps) {
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 25; ++k) {
            M5ToolLoc l = at(2 + 4 * k, 0.05 + 0.1 * k);
            if (gaps.count(k)) {
                if (k % 2) l.kind = M5LOC_KEEP4;
                else l.hit.srf = -1;
            }
            in.push_back(l);
        }
        return in;
    }
    int run(const std::vector<M5ToolLoc> &in, int spiral = 0, M5LinkMoveFn link = RkM5PrjLinkMove) {
        return RkM5SideGlinkVia(link, ball, &tool, &params, &cut, spiral, 0, nullptr, nullptr, nullptr, &loop,
                                int(in.size()), in.data(), &pass, &pass.locs);
    }
    // Over the floor, and the plate when it is a check surface.
    double gouge() const {
        std::vector<const kelq::Mesh *> meshes{&floorMesh};
        if (params.nCheckSrf > 0) meshes.push_back(&plate);
        return m5test::passMoveGouge(ball, pass.locs, pass.n, meshes, kTol);
    }
};

} // namespace

// Holes and the closing link: a strand without holes is copied; leading
// holes, and trailing ones of two or more, close the path from its end to
// its first location (its drive parameter raised by 2 pi); one trailing
// hole, a hole running to the end in a spiral, or a spiral state do not.
TEST_F(Glink, HolesAndTheClosingLink) {
    struct Case {
        const char *name;
        std::set<int> gaps;
        int spiral;
        bool closes;
    } cases[] = {
        {"no hole", {}, 0, false},
        {"leading holes", {0, 1}, 0, true},
        {"leading holes, spiral", {0, 1}, 1, false},
        {"one trailing hole", {24}, 0, false},
        {"two trailing holes", {23, 24}, 0, true},
        {"hole to the end, spiral", {21, 22, 23, 24}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<M5ToolLoc> in = strand(c.gaps);
        ASSERT_EQ(run(in, c.spiral), 0);
        std::vector<int> contacts;
        for (int k = 0; k < 25; ++k)
            if (!c.gaps.count(k)) contacts.push_back(k);
        ASSERT_GE(pass.n, int(contacts.size()));
        // The contact locations come first, unchanged but for the last one's
        // kind (1 once the closing link follows it).
        for (size_t j = 0; j < contacts.size(); ++j) EXPECT_TRUE(same(pass.locs[j], in[contacts[j]])) << j;
        if (!c.closes) {
            EXPECT_EQ(pass.n, int(contacts.size()));
            continue;
        }
        ASSERT_GT(pass.n, int(contacts.size()));
        const M5ToolLoc &first = in[contacts.front()], &end = pass.locs[pass.n - 1];
        EXPECT_NEAR(end.param, first.param + kTwoPi, 1e-12);
        EXPECT_GT(end.param, kTwoPi);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(end.tip[k], first.tip[k], 1e-9);
        for (int i = int(contacts.size()); i < pass.n; ++i) EXPECT_EQ(pass.locs[i].kind, 1) << i;
        EXPECT_EQ(pass.locs[0].param, first.param);  // lowered again
        EXPECT_LE(gouge(), kTol);
        // A closing link that finds no path leaves the path open, its end
        // a break.
        ASSERT_EQ(run(in, c.spiral, noPath), 0);
        ASSERT_EQ(pass.n, int(contacts.size()));
        EXPECT_EQ(pass.locs[pass.n - 1].kind, 0);
    }
}

// A hole inside the strand is bridged by a link (its locations of kind 1,
// the location before the hole kind 1); with no path the location before it
// becomes a break and the first after it starts the next piece; another
// failure of the link is passed up.
TEST_F(Glink, AHoleIsBridgedOrBroken) {
    const std::vector<M5ToolLoc> in = strand({10, 11, 12});
    ASSERT_EQ(run(in), 0);
    ASSERT_GE(pass.n, 22);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(same(pass.locs[k], in[k])) << k;
    const int after = pass.n - 12;
    EXPECT_TRUE(same(pass.locs[after], in[13]));
    for (int i = 10; i <= after; ++i) {
        EXPECT_EQ(pass.locs[i].kind, 1) << i;
        EXPECT_GT(pass.locs[i].tip[0], pass.locs[i - 1].tip[0]) << i;
    }
    EXPECT_LE(gouge(), kTol);

    ASSERT_EQ(run(in, 0, noPath), 0);
    ASSERT_EQ(pass.n, 22);
    EXPECT_EQ(pass.locs[9].kind, 0);
    EXPECT_TRUE(same(pass.locs[10], in[13]));

    pass.n = 7;
    EXPECT_EQ(run(in, 0, noMemory), M5_NOMEM);
    EXPECT_EQ(pass.n, 7);  // no count written on failure
}

// Onto the check plate and back over one, two or three check locations,
// directly or after a hole: the path breaks after the refined point where
// the tool reaches the plate (kind 0, about 17) and restarts at the refined
// point where it leaves it (kind 1, about 33); the check locations between
// are not output (a lone one would start the next piece and the move down
// from it cut the plate's edge); no move cuts floor or plate.
TEST_F(Glink, CheckExcursionsBreakAndResumeAtRefinedBoundaries) {
    withPlate();
    struct Case {
        const char *name;
        std::vector<double> xs;
        int hole;  // index of a hole location, -1 none
    } cases[] = {
        {"one check location", {10, 15, 25, 35, 40}, -1},
        {"two check locations", {10, 15, 22, 27, 35, 40}, -1},
        {"three check locations", {10, 15, 21, 25, 29, 35, 40}, -1},
        {"one after a hole", {10, 15, 16, 25, 35, 40}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<M5ToolLoc> in;
        for (size_t k = 0; k < c.xs.size(); ++k) in.push_back(at(c.xs[k], 0.1 * double(k)));
        if (c.hole >= 0) in[c.hole].kind = M5LOC_KEEP4;
        int onPlate = 0;
        for (const M5ToolLoc &l : in) onPlate += l.hit.srf == 1;
        ASSERT_EQ(onPlate, c.hole >= 0 ? 1 : int(c.xs.size()) - 4);
        ASSERT_EQ(run(in), 0);
        int breaks = 0, reach = -1;
        for (int i = 0; i + 1 < pass.n; ++i)
            if (pass.locs[i].kind == 0) ++breaks, reach = i;
        // One break, the return point right after it, however many check
        // locations the excursion has.
        ASSERT_EQ(breaks, 1);
        if (c.hole < 0) {
            EXPECT_NEAR(pass.locs[0].tip[0], 10, 1e-9);
            ASSERT_EQ(reach, 2);
            const M5ToolLoc &leave = pass.locs[2];
            EXPECT_EQ(leave.hit.srf, 0);
            EXPECT_NEAR(leave.tip[0], 17, 2 * kTol);
            EXPECT_EQ(pass.n, 6);
        } else {
            // The check contact after the hole is the break itself.
            EXPECT_EQ(pass.locs[reach].hit.srf, 1);
        }
        const M5ToolLoc &back = pass.locs[reach + 1];
        EXPECT_EQ(back.kind, 1);
        EXPECT_EQ(back.hit.srf, 0);
        EXPECT_NEAR(back.tip[0], 33, 2 * kTol);
        EXPECT_TRUE(same(pass.locs[pass.n - 2], in[in.size() - 2]));
        EXPECT_LE(gouge(), kTol);
    }
}

// Bad input: 1, nothing written; an empty strand gives count 0.
TEST_F(Glink, BadInputAndAnEmptyStrand) {
    const std::vector<M5ToolLoc> in = strand({});
    std::vector<M5ToolLoc> bad = in;
    bad[3].tip[2] = std::numeric_limits<double>::quiet_NaN();
    const int n = int(in.size());
    pass.n = 5;
    EXPECT_EQ(RkM5SideGlink(ball, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, -1, in.data(), &pass,
                            &pass.locs),
              1);
    EXPECT_EQ(RkM5SideGlink(ball, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, n, nullptr, &pass,
                            &pass.locs),
              1);
    EXPECT_EQ(RkM5SideGlink(nullptr, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, n, in.data(),
                            &pass, &pass.locs),
              1);
    EXPECT_EQ(RkM5SideGlink(ball, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, n, in.data(), nullptr,
                            &pass.locs),
              1);
    EXPECT_EQ(RkM5SideGlink(ball, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, n, in.data(), &pass,
                            nullptr),
              1);
    EXPECT_EQ(RkM5SideGlink(ball, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, n, bad.data(), &pass,
                            &pass.locs),
              1);
    EXPECT_EQ(pass.n, 5);
    EXPECT_EQ(pass.locs, nullptr);
    EXPECT_EQ(RkM5SideGlink(ball, &tool, &params, &cut, 0, 0, nullptr, nullptr, nullptr, &loop, 0, nullptr, &pass,
                            &pass.locs),
              0);
    EXPECT_EQ(pass.n, 0);
    EXPECT_NE(pass.locs, nullptr);
}

// Every allocation refused in turn and the abort answered at every poll,
// over holes, the closing link and a check excursion: the allocator's code
// (error 11 logged by this linker, or none when a callee failed) or the
// abort's, nothing leaked, the strand untouched.
TEST_F(Glink, AllocationFailuresAndAbortsArePassedUp) {
    for (int scenario = 0; scenario < 2; ++scenario) {
        SCOPED_TRACE(scenario);
        if (scenario == 1) withPlate();
        std::vector<M5ToolLoc> in;
        if (scenario == 0) {
            in = strand({0, 1, 10, 11});
        } else {
            for (double x : {10.0, 15.0, 25.0, 35.0, 40.0}) in.push_back(at(x, 0));
        }
        m5test::FaultSweep sw;
        sw.call = [&] { return run(in); };
        sw.cleanup = [&] {
            RkMemFree(&pass.locs);
            pass = M5Pass{};
        };
        sw.inputs = {m5test::bytesOf(in.data(), in.size())};
        sw.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
        sw.nomemLogOptional = true;
        const m5test::SweepCounts c = m5test::runSweep(sw);
        EXPECT_GT(c.allocRuns, 0);
        m5test::reportSweep(scenario == 0 ? "RkM5SideGlink holes" : "RkM5SideGlink check plate", c);
    }
    // The first allocation refused: error 11 from this linker, level 4.
    const std::vector<M5ToolLoc> in = strand({});
    hy::clearLogRecords();
    KelqMemFailAt(1, 0);
    EXPECT_EQ(run(in), M5_NOMEM);
    KelqMemClearFault();
    const auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/sidecut/RkM5SideGlink");
    EXPECT_EQ(recs[0].func, "RkM5SideGlink");
    EXPECT_EQ(recs[0].level, 4);
    EXPECT_TRUE(m5test::sourceLines("sidecut/RkM5SideGlink.cpp", "GLINK_NOMEM(").count(recs[0].line));
    hy::clearLogRecords();
}

