// Lead checking: leads lifted out of the part, refused where they enter a
// check surface, the contact rule between part and check surfaces, the
// projection mode and band, the axis offset, and failures.
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

// LeadRig puts this same value in params.tol, so depths and limits written as multiples of kTol
// follow the tolerance the call works with.
const double kTol = 0.01;

// The bare coordinates are the tip, so a lead in the tests reads as a list of tip positions.
M5ToolLoc loc(double x, double y, double z) { return m5test::uprightLoc(x, y, z, 1, -1); }

// Owns a lead array from M5Alloc, since RkCheckPlnLead takes the address of the pointer, the
// capacity and the count and may change them. The destructor frees whatever array locs holds by
// then, not necessarily the first one.
struct Lead {
    int cap = 0, n = 0;
    M5ToolLoc *locs = nullptr;
    explicit Lead(const std::vector<M5ToolLoc> &in) {
        // Capacity and count differ from the start: three locations give cap 8 and n 3, which
        // leaves five free slots before the array has to grow.
        cap = (int)in.size() + 5;
        // EXPECT, because GoogleTest's fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(M5Alloc(&locs, cap), 0);
        n = (int)in.size();
        for (int i = 0; i < n; ++i) locs[i] = in[(size_t)i];
    }
    ~Lead() { M5Free(&locs); }
};

// Holds the tool and settings for one call. The surface counts and srfs come from the sets passed
// in, so each test declares its sets before the rig and they outlive it.
struct LeadRig {
    Profile ball{4, 0, 2};
    M5OpParams params{};
    M5CutCtl cut{};
    LeadRig(const SurfaceSet *part, const SurfaceSet *check = nullptr) {
        params.tol = kTol;
        // The comma operator keeps both assignments under the one if. Without a set, the count and
        // the surfaces stay at their zero values from params{}.
        if (part) params.nPartSrf = part->n, params.partSrfs = part->srfs;
        if (check) params.nCheckSrf = check->n, params.checkSrfs = check->srfs;
        params.guideDir[2] = 1;
        cut.kind = 1;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
    }
    // A mode of -1 leaves the choice to the call, which then looks at the block and the guide
    // settings. Changes to the lead come back through the addresses of its fields.
    int run(Lead &l, int mode = -1, const M5PrjCtl *block = nullptr, double axisOffset = 0) {
        return RkCheckPlnLead(ball, &params, &cut, mode, block, axisOffset, &l.cap, &l.n, &l.locs);
    }
};

} // namespace

// The location lies 3 below the plane, where a longer lead would be lifted, so the unchanged bytes
// show that a lone location is not projected at all.
TEST(CheckPlnLead, OneLocationIsLeftAlone) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet part({&plane});
    LeadRig s(&part);
    Lead l({loc(50, 50, -3)});
    const M5ToolLoc before = l.locs[0];
    EXPECT_EQ(s.run(l), 0);
    EXPECT_EQ(l.n, 1);
    EXPECT_EQ(std::memcmp(&before, &l.locs[0], sizeof before), 0);
}

TEST(CheckPlnLead, LeadClearOfThePartKeepsItsTips) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet part({&plane});
    LeadRig s(&part);
    Lead l({loc(20, 50, 6), loc(24, 50, 3), loc(26, 50, 1)});
    ASSERT_EQ(s.run(l), 0);
    // The call may change the number of locations, so the tests find the last one through l.n - 1
    // and not by its index in the input.
    ASSERT_GE(l.n, 2);
    EXPECT_DOUBLE_EQ(l.locs[0].tip[2], 6);
    EXPECT_DOUBLE_EQ(l.locs[l.n - 1].tip[0], 26);
    EXPECT_DOUBLE_EQ(l.locs[l.n - 1].tip[2], 1);
    // Locations added between the ends are covered too: 1 is the lowest tip of the input, so
    // nothing may dip below it.
    for (int i = 0; i < l.n; ++i) EXPECT_GE(l.locs[i].tip[2], 1 - 1e-9);
}

TEST(CheckPlnLead, LeadDippingIntoThePartIsLifted) {
    struct Row {
        const char *name;
        kelq::Sample sample;
        std::vector<M5ToolLoc> lead;
    } rows[] = {
        {"end below the plane", kelq::Sample::FlatPlane, {loc(30, 40, 4), loc(34, 40, 1), loc(38, 40, -1.5)}},
        {"middle below the plane", kelq::Sample::FlatPlane, {loc(30, 40, 2), loc(35, 40, -2), loc(40, 40, 2)}},
        {"through the dome", kelq::Sample::Hemisphere, {loc(-20, 0, 40), loc(-10, 0, 30), loc(0, 0, 30)}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kelq::Mesh mesh = kelq::makeSample(r.sample, 24);
        SurfaceSet part({&mesh});
        LeadRig s(&part);
        Lead l(r.lead);
        const std::vector<const kelq::Mesh *> meshes = {&mesh};
        // Proves that the row gouges before the run; otherwise the checks after it would pass with
        // nothing lifted. A tip at z -1.5 under the plane at z 0, for instance, is 1.5 deep, above
        // the 1.0 asked for here.
        ASSERT_GT(m5test::passGouge(s.ball, l.locs, l.n, meshes), 1.0);
        ASSERT_EQ(s.run(l), 0);
        ASSERT_GE(l.n, 2);
        int where = -1;
        // The message is streamed only once the comparison has failed, so it prints the index that
        // passGouge has stored in where, not the initial -1.
        EXPECT_LE(m5test::passGouge(s.ball, l.locs, l.n, meshes, &where), kTol) << "location " << where;
        // Lifted straight back up its projection direction: x and y kept.
        EXPECT_DOUBLE_EQ(l.locs[0].tip[0], r.lead.front().tip[0]);
        EXPECT_DOUBLE_EQ(l.locs[l.n - 1].tip[0], r.lead.back().tip[0]);
        EXPECT_DOUBLE_EQ(l.locs[l.n - 1].tip[1], r.lead.back().tip[1]);
        // And the tool moving along the lifted lead stays out of the part.
        EXPECT_LE(m5test::passMoveGouge(s.ball, l.locs, l.n, meshes, kTol), kTol);
    }
}

// With kTol 0.01 the depths are 0.0005, 0.0009, 0.002 and 3. The first two are lifted and the last
// two refused, so the limit for a check surface lies between 0.09 and 0.2 of the tolerance.
TEST(CheckPlnLead, CheckSurfaceLiftsAShallowEntryAndRefusesADeepOne) {
    kelq::Mesh floor = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    // The part sits 5 below the check surface at z 0, so the shallow entries meet only the check
    // surface and are still far from any part contact.
    m5test::translate(floor, 0, 0, -5);
    kelq::Mesh wall = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet part({&floor}), check({&wall});
    struct Row {
        double depth;  // how far the first location sinks into the check surface
        bool refused;
    } rows[] = {{0.05 * kTol, false}, {0.09 * kTol, false}, {0.2 * kTol, true}, {3.0, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.depth);
        LeadRig s(&part, &check);
        Lead l({loc(40, 40, -r.depth), loc(41, 40, 0.5)});
        const M5ToolLoc second = l.locs[1];
        // A refusal is not an error: the result is 0 in every row, and a caller learns of it only
        // from the count, which drops to 0.
        ASSERT_EQ(s.run(l), 0);
        if (r.refused) {
            EXPECT_EQ(l.n, 0);
            // Nothing after the refusal is touched.
            EXPECT_EQ(std::memcmp(&second, &l.locs[1], sizeof second), 0);
            continue;
        }
        ASSERT_GE(l.n, 2);
        EXPECT_NEAR(l.locs[0].tip[2], 0, 1e-3 * kTol);
        // The check contact is far nearer than the floor: it becomes the
        // location's contact, numbered after the one part surface.
        EXPECT_EQ(l.locs[0].hit.srf, 1);
        const std::vector<const kelq::Mesh *> meshes = {&wall};
        // A tenth of the tolerance is allowed against a check surface, while the part tests above
        // allow the full kTol.
        EXPECT_LE(m5test::passGouge(s.ball, l.locs, l.n, meshes), 0.1 * kTol);
    }
}

// The skin lies at 0.0035 and the tips start at 0.003, so they are 0.0005 deep, shallow enough to
// be lifted. The skin is also only 0.0035 above the floor, less than the tolerance of 0.01, so the
// contact stays on part surface 0 at z 0. In the test before, the surfaces are 5 apart and the
// check contact takes over.
TEST(CheckPlnLead, CheckContactWithinTolOfThePartMovesTheTipButKeepsThePartContact) {
    kelq::Mesh floor = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    kelq::Mesh skin = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    m5test::translate(skin, 0, 0, 0.35 * kTol);
    SurfaceSet part({&floor}), check({&skin});
    LeadRig s(&part, &check);
    Lead l({loc(40, 40, 0.3 * kTol), loc(40.5, 40, 0.3 * kTol)});
    ASSERT_EQ(s.run(l), 0);
    ASSERT_GE(l.n, 2);
    EXPECT_NEAR(l.locs[0].tip[2], 0.35 * kTol, 1e-3 * kTol);
    EXPECT_EQ(l.locs[0].hit.srf, 0);
    EXPECT_NEAR(l.locs[0].hit.pt[2], 0, 1e-9);
}

TEST(CheckPlnLead, ProjectionModeFromTheBlockOrTheClearanceBand) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet part({&plane});
    M5PrjCtl block{};
    block.mode = 7;
    // Limits this wide leave the projection free to reach the plane from any height used here.
    block.upper = 1e6, block.lower = -1e6;
    struct Row {
        const char *name;
        int guideType, guideSense, prjMode;
        const M5PrjCtl *block;
        int mode;
    } rows[] = {
        {"no block, no guide", 0, 0, -1, nullptr, 2},
        {"the caller's block", 0, 0, -1, &block, 7},
        {"the clearance band", 1, 0, -1, nullptr, 4},
        {"a negated guide gives no band", 1, 1, -1, nullptr, 2},
        {"an explicit mode wins", 1, 0, 1, nullptr, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LeadRig s(&part);
        s.params.guideType = r.guideType;
        s.params.guideSense = r.guideSense;
        // Set in every row, so the radius alone does not select the band: mode 4 appears only with
        // guideType 1, guideSense 0 and no explicit mode.
        s.params.guideRadius = 5;
        Lead l({loc(30, 30, 3), loc(32, 30, -1)});
        ASSERT_EQ(s.run(l, r.prjMode, r.block), 0);
        ASSERT_GE(l.n, 2);
        for (int i = 0; i < l.n; ++i) EXPECT_EQ(l.locs[i].prjCtl.mode, r.mode) << "location " << i;
        // The last tip starts at z -1, so each mode has to lift it and not merely be recorded in
        // prjCtl.
        EXPECT_NEAR(l.locs[l.n - 1].tip[2], 0, 1e-3);
    }
}

TEST(CheckPlnLead, AxisOffsetShiftsTheProjectionAndBack) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet part({&plane});
    LeadRig s(&part);
    // Untouched by the projection: ends where it started.
    Lead a({loc(20, 20, 8), loc(25, 20, 6)});
    // The offset of 3 takes the tips from 8 and 6 down to 5 and 3, still above the plane at z 0,
    // and adding it back restores them.
    ASSERT_EQ(s.run(a, -1, nullptr, 3.0), 0);
    EXPECT_DOUBLE_EQ(a.locs[0].tip[2], 8);
    EXPECT_DOUBLE_EQ(a.locs[a.n - 1].tip[2], 6);
    // 1 above the plane, projected 2 below it: lifted onto the plane, then
    // moved back up by the offset.
    Lead b({loc(20, 20, 1), loc(25, 20, 1)});
    ASSERT_EQ(s.run(b, -1, nullptr, 2.0), 0);
    ASSERT_GE(b.n, 2);
    // Traced: 1 - 2 = -1, lifted to 0, then 0 + 2 = 2. The result is above the starting height
    // because the lift happens while the offset is applied.
    for (int i = 0; i < b.n; ++i) EXPECT_NEAR(b.locs[i].tip[2], 2.0, 1e-3) << "location " << i;
}

TEST(CheckPlnLead, AllocationFailuresAndAbortsArePassedUp) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    kelq::Mesh wall = kelq::makeSample(kelq::Sample::FlatPlane, 6);
    // The check plane goes to z -3, well below the lowest tip at z 20, so the runs include a check
    // surface without a refusal cutting them short.
    m5test::translate(wall, -50, -50, -3);
    SurfaceSet part({&dome}), check({&wall});
    LeadRig s(&part, &check);
    const std::vector<M5ToolLoc> lead = {loc(-30, 0, 45), loc(-15, 2, 20), loc(0, 4, 30)};
    Lead l(lead);
    m5test::FaultSweep sw;
    // The lead's array stays one block of the caller's, grown or not.
    sw.prepare = [&] {
        // An earlier run may have altered the count and the locations, so both are restored. The
        // capacity and the array carry over, and the three locations fit because the capacity
        // began at 8.
        l.n = (int)lead.size();
        for (int i = 0; i < l.n; ++i) l.locs[i] = lead[(size_t)i];
    };
    sw.call = [&] { return s.run(l); };
    sw.inputs = {m5test::bytesOf(&s.params), m5test::bytesOf(&s.cut), m5test::bytesOf(s.ball.p.segs, s.ball->nSeg)};
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    // A projection inside the reduction that runs out of memory logs its
    // own record and counts as no contact.
    sw.absorbed = true;
    sw.absorbedLogs = {{RkMill5ErrID(), 11}};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    // Guards against a sweep that passes because it tried nothing: several allocation failures and
    // at least one abort must really have been run.
    EXPECT_GT(c.allocRuns, 3);
    EXPECT_GT(c.abortRuns, 0);
    m5test::reportSweep("RkCheckPlnLead", c);
}

TEST(CheckPlnLead, NullArgumentsAreRefused) {
    Profile ball(4, 0, 2);
    M5OpParams params{};
    params.tol = kTol;
    M5CutCtl cut{};
    // Two locations, because a lone one is returned unchanged with 0 and could hide the argument
    // checks.
    Lead l({loc(0, 0, 0), loc(1, 0, 0)});
    EXPECT_EQ(RkCheckPlnLead(nullptr, &params, &cut, -1, nullptr, 0, &l.cap, &l.n, &l.locs), 1);
    EXPECT_EQ(RkCheckPlnLead(ball, nullptr, &cut, -1, nullptr, 0, &l.cap, &l.n, &l.locs), 1);
    EXPECT_EQ(RkCheckPlnLead(ball, &params, &cut, -1, nullptr, 0, &l.cap, &l.n, nullptr), 1);
    // A null count differs from the other nulls: it gives 0, as for a lead with nothing to check,
    // and not 1.
    EXPECT_EQ(RkCheckPlnLead(ball, &params, &cut, -1, nullptr, 0, &l.cap, nullptr, &l.locs), 0);
    // The three refused calls were given the address of n, so a count still at 2 shows that they
    // left it alone.
    EXPECT_EQ(l.n, 2);
}
