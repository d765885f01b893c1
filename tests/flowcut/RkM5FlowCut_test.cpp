// The flow cone limit and the flow output: axes outside the cone tilted
// back onto it and lowered along minus the new axis, points off the part
// lowered as they stand, the part and check surfaces' contacts, which
// passes are re-made; the output's level tag, box and cut list.
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using m5test::Profile;
using m5test::SurfaceSet;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts from zeroed memory, so whole-location memcmp checks compare defined bytes. The axis may
// have any length but zero, as it is divided by its norm: {1, 0, 1} becomes about {0.707, 0,
// 0.707}, with prjDir its exact opposite. A srf of -1 stands for no contact yet, which lets a test
// see whether a location was projected.
M5ToolLoc loc(int kind, double x, double y, double z, const double axis[3]) {
    M5ToolLoc l;
    std::memset(&l, 0, sizeof l);
    l.kind = kind, l.pieceId = -1;
    l.tip[0] = x, l.tip[1] = y, l.tip[2] = z;
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (int k = 0; k < 3; ++k) l.axis[k] = axis[k] / n, l.prjDir[k] = -axis[k] / n;
    l.hit.srf = -1;
    return l;
}

// Passes of the caller, freed with it.
struct Passes {
    // The entries own their locs arrays. A copy of this struct would free the same arrays twice,
    // so hand it on by reference.
    std::vector<M5Pass> p;
    ~Passes() {
        for (M5Pass &q : p) RkMemFree(&q.locs);
    }
    // Puts the points in a block from RkMemAlloc because the flow cut may swap a pass's array for
    // a new one; the destructor then frees whichever array the pass holds with the matching
    // RkMemFree.
    void add(const std::vector<M5ToolLoc> &locs, int role) {
        M5Pass q;
        std::memset(&q, 0, sizeof q);
        q.n = q.cap = int(locs.size()), q.inUse = 1, q.dirCode = role;
        EXPECT_EQ(RkMemAlloc(int(sizeof(M5ToolLoc) * locs.size()), &q.locs), 0);
        std::memcpy(q.locs, locs.data(), sizeof(M5ToolLoc) * locs.size());
        p.push_back(q);
    }
};

// A 100 x 100 plane at z = 0 (and optional check planes above it), a ball
// tool of diameter 10 and the flow operation's blocks.
struct FlowOp {
    // plane has to stay declared before part, which is built from its address.
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane);
    kelq::Mesh check;
    SurfaceSet part{{&plane}};
    SurfaceSet *checks = nullptr;
    Profile tool{10, 0, 5};
    M5OpParams params{};
    M5CutCtl cut{};
    // The default half-angle of 3.2 lies above pi, the largest angle two axes can form, so there
    // is no cone unless a test passes a smaller value. The reference axis is exactly +z, its x and
    // y being zero from the initialiser.
    explicit FlowOp(double maxTilt = 3.2) {
        params.tol = 0.01;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        cut.kind = 1;
        cut.refAxis[2] = 1;
        cut.maxTilt = maxTilt;
        cut.maxAngStep = 0.2;
    }
    ~FlowOp() { delete checks; }
    // Call it at most once per FlowOp, as the destructor deletes one set. The mesh is kept in a
    // member because the set is built from its address.
    void checkPlaneAt(double z) {
        check = kelq::makeSample(kelq::Sample::FlatPlane);
        m5test::translate(check, 0, 0, z);
        checks = new SurfaceSet({&check});
        params.nCheckSrf = checks->n, params.checkSrfs = checks->srfs;
    }
    // The passes go in by address and come back changed in place. Counts and locs pointers read
    // before the call may no longer hold after it.
    int run(Passes &ps) {
        return RkM5FlowCut(tool, nullptr, &params, &cut, nullptr, int(ps.p.size()), ps.p.data());
    }
};

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// In the tilted row the axis makes 60 degrees with the reference, a cosine of 0.5 against the
// cone's 0.866, so it has to end at exactly 30 degrees. The opposite axis is outside the cone as
// well, but it singles out no plane to tilt in and is expected to stay.
TEST(FlowCone, AxesOutsideTheConeAreTiltedOntoItAndLowered) {
    const double up[3] = {0, 0, 1}, at60[3] = {std::sin(M_PI / 3), 0, std::cos(M_PI / 3)}, down[3] = {0, 0, -1};
    struct Row {
        const char *name;
        double maxTilt;
        const double *axis;
        bool tilted;
    };
    const Row rows[] = {
        {"no cone above pi", 3.2, at60, false},
        {"a negative half-angle is no cone", -0.5, at60, false},
        {"30 degrees: an axis at 60 goes onto the cone", M_PI / 6, at60, true},
        {"an axis opposite the reference axis stays", M_PI / 6, down, false},
        {"an axis inside the cone stays", M_PI / 6, up, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FlowOp op(row.maxTilt);
        Passes ps;
        // Guide-line points (kind 1) along a guide line (role 1), above the
        // part: only a tilted one is lowered.
        ps.add({loc(1, 0, 0, 3, row.axis), loc(1, 5, 0, 3, row.axis)}, 1);
        // Taken by value, since the run may replace the array it comes from.
        const M5ToolLoc before = ps.p[0].locs[0];
        ASSERT_EQ(op.run(ps), 0);
        const M5Pass &p = ps.p[0];
        ASSERT_GE(p.n, 2);
        if (!row.tilted) {
            // Still at z = 3, bit for bit and without a contact: the location was neither tilted
            // nor projected.
            ASSERT_EQ(p.n, 2);
            EXPECT_EQ(std::memcmp(p.locs[0].axis, before.axis, sizeof before.axis), 0);
            EXPECT_EQ(std::memcmp(p.locs[0].tip, before.tip, sizeof before.tip), 0);
            EXPECT_EQ(p.locs[0].hit.srf, -1);
            continue;
        }
        // The count may have grown, so the checks run over whatever points came back, not just the
        // two put in.
        for (int k = 0; k < p.n; ++k) {
            const M5ToolLoc &l = p.locs[k];
            EXPECT_NEAR(dot(l.axis, up), std::cos(M_PI / 6), 1e-9) << k;
            EXPECT_GT(l.axis[0], 0) << "tilted towards the axis it had";
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.prjDir[c], -l.axis[c], 1e-12);
            EXPECT_EQ(l.kind, 1);
            EXPECT_EQ(l.hit.srf, 0);
            // On the part: touching, not cutting in.
            EXPECT_LT(m5test::gougeDepth(op.tool, l.tip, l.axis, op.plane), 0.01);
            EXPECT_NEAR(l.hit.pt[2], 0, 1e-6);
        }
    }
}

TEST(FlowCone, LaterAxesOfAThreePointGuidePassAreTiltedToo) {
    FlowOp op(M_PI / 6);
    // lean stands at 45 degrees, outside the 30 degree cone. Because the first point needs no
    // change, a check of that point alone would miss the other two.
    const double up[3] = {0, 0, 1}, lean[3] = {1, 0, 1};
    Passes ps;
    // The first point stands on the part inside the cone; the later ones lean out.
    ps.add({loc(1, 0, 0, 0, up), loc(1, 5, 0, 3, lean), loc(1, 10, 0, 3, lean)}, 1);
    ASSERT_EQ(op.run(ps), 0);
    const M5Pass &p = ps.p[0];
    ASSERT_GE(p.n, 3);
    for (int k = 0; k < p.n; ++k) {
        // A lower bound and not an equality, because the first axis is upright with a cosine of 1
        // while the tilted ones sit at 0.866.
        EXPECT_GE(dot(p.locs[k].axis, up), std::cos(M_PI / 6) - 1e-9) << k;
        EXPECT_LT(m5test::gougeDepth(op.tool, p.locs[k].tip, p.locs[k].axis, op.plane), 0.01) << k;
    }
}

TEST(FlowCone, ACheckSurfaceShortensTheMoveAndTakesTheContactOnlyWhenNearerByTol) {
    const double up[3] = {0, 0, 1};
    // The two heights lie on either side of the tolerance of 0.01. At 0.004 the check plane stops
    // the move but is nearer by less than the tolerance, so the part keeps the contact; at 0.5 the
    // check plane takes it.
    for (double z : {0.004, 0.5}) {
        SCOPED_TRACE("check plane at " + std::to_string(z));
        FlowOp op;
        op.checkPlaneAt(z);
        Passes ps;
        // Blended points (kind 10) are always lowered.
        ps.add({loc(10, 10, 10, 3, up), loc(10, 20, 10, 3, up)}, 1);
        ASSERT_EQ(op.run(ps), 0);
        const M5Pass &p = ps.p[0];
        ASSERT_GE(p.n, 2);
        for (int k = 0; k < p.n; ++k) {
            EXPECT_NEAR(p.locs[k].tip[2], z, 1e-3) << "the move ends on the check surface";
            // Contact indices run through the part surfaces first, so the single part plane is 0
            // and the check plane 1.
            EXPECT_EQ(p.locs[k].hit.srf, z > 0.01 ? 1 : 0) << "the contact's surface";
        }
    }
}

TEST(FlowCone, PassesAcrossAreAlwaysReMadeUnmovedGuidePassesNot) {
    const double up[3] = {0, 0, 1};
    for (int role : {0, 1}) {
        FlowOp op;
        Passes ps;
        // Both points already stand upright on the part with no cone in force, so nothing has to
        // move and the role alone decides the outcome.
        ps.add({loc(1, 0, 0, 0, up), loc(1, 30, 0, 0, up)}, role);
        // Kept for its address only; the block may be gone after the run, so do not read through
        // it.
        const M5ToolLoc *before = ps.p[0].locs;
        ASSERT_EQ(op.run(ps), 0);
        if (role == 1) {
            EXPECT_EQ(ps.p[0].locs, before) << "an unmoved guide pass keeps its points";
        } else {
            EXPECT_NE(ps.p[0].locs, before) << "an across pass is refined and reduced";
            // The refinement runs backwards, the reduction restores the order.
            EXPECT_NEAR(ps.p[0].locs[0].tip[0], 0, 1e-9);
            EXPECT_NEAR(ps.p[0].locs[ps.p[0].n - 1].tip[0], 30, 1e-9);
        }
    }
}

// What is spoiled sits in the arguments or in the second pass, while the first pass is valid and,
// being blended at z = 3, would be lowered. Finding it unchanged shows that the input is checked
// in full before a point is moved.
TEST(FlowCone, BadInputIsRefusedWithThePassesUntouched) {
    const double up[3] = {0, 0, 1};
    struct Row {
        const char *name;
        int what;
    };
    const Row rows[] = {{"null profile", 1},        {"null parameters", 2},       {"null cut control", 3},
                        {"null passes, count 1", 4}, {"negative count", 5},        {"a pass with n below 0", 6},
                        {"a pass without points", 7}, {"tolerance 0", 8},          {"tolerance NaN", 9},
                        {"reference axis not unit", 10}, {"NaN tip", 11}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FlowOp op;
        Passes ps;
        ps.add({loc(10, 0, 0, 3, up), loc(10, 30, 0, 3, up)}, 0);
        ps.add({loc(10, 0, 5, 3, up), loc(10, 30, 5, 3, up)}, 0);
        if (row.what == 6) ps.p[1].n = -1;
        // Held so that the row which nulls the pointer can give the array back before ps is
        // destroyed.
        M5ToolLoc *held = ps.p[1].locs;
        if (row.what == 7) ps.p[1].locs = nullptr;
        if (row.what == 8) op.params.tol = 0;
        if (row.what == 9) op.params.tol = kNaN;
        // Off by 1e-8 and still refused: the reference axis must be unit length to a tighter bound
        // than that.
        if (row.what == 10) op.cut.refAxis[2] = 1 + 1e-8;
        if (row.what == 11) ps.p[1].locs[1].tip[1] = kNaN;
        const M5ToolLoc first = ps.p[0].locs[0];
        const int st = RkM5FlowCut(row.what == 1 ? nullptr : (const M5ToolProfile *)op.tool, nullptr,
                                   row.what == 2 ? nullptr : &op.params, row.what == 3 ? nullptr : &op.cut, nullptr,
                                   row.what == 5 ? -1 : 2, row.what == 4 ? nullptr : ps.p.data());
        EXPECT_EQ(st, 1);
        EXPECT_EQ(std::memcmp(&ps.p[0].locs[0], &first, sizeof first), 0);
        ps.p[1].locs = held;
        ps.p[1].n = 2;
    }
}

// ---- output ------------------------------------------------------------------

TEST(FlowOutput, PassesBecomeCutsOfLevelOneInsideTheBox) {
    CmDbReset();
    const double up[3] = {0, 0, 1};
    FlowOp op;
    Passes ps;
    ps.add({loc(1, 0, 0, 0, up), loc(1, 30, 0, 0, up), loc(1, 30, 10, 2, up)}, 0);
    ps.add({loc(1, -5, 40, 1, up)}, 0);  // one location: nothing written
    ps.add({loc(1, 60, 50, -1, up), loc(1, 70, 55, 0, up)}, 1);
    // Starts at -1 so that a count the call failed to write would show.
    int context = 1, nRuns = -1;
    M5CutLocList *list = nullptr;
    double box[6];
    ASSERT_EQ(RkM5FlowLevels(nullptr, nullptr, &op.params, &op.cut, nullptr, nullptr, &context, 3, ps.p.data(), &nRuns,
                             &list, box),
              0);
    ASSERT_EQ(nRuns, 2);
    for (int r = 0; r < nRuns; ++r) {
        ASSERT_GE(list[r].n, 1);
        for (int k = 0; k < list[r].n; ++k) EXPECT_EQ(list[r].recs[k].level, 1);
    }
    EXPECT_EQ(CmDbCutCount(), 2);
    // The box holds every pass written, and nothing else.
    const double expect[6] = {0, 70, 0, 55, -1, 2};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expect[k], 1e-9) << k;
    // The caller owns the result: the records of each run go first, then the list that points to
    // them.
    for (int r = 0; r < nRuns; ++r) RkMemFree(&list[r].recs);
    RkMemFree(&list);

    // Only one-location passes: 1, no list.
    Passes one;
    one.add({loc(1, 0, 0, 0, up)}, 0);
    ASSERT_EQ(RkM5FlowLevels(nullptr, nullptr, &op.params, &op.cut, nullptr, nullptr, &context, 1, one.p.data(), &nRuns,
                             &list, box),
              1);
    EXPECT_EQ(nRuns, 0);
    EXPECT_EQ(list, nullptr);
    // Null outputs: 1, nothing written.
    nRuns = 7;
    EXPECT_EQ(RkM5FlowLevels(nullptr, nullptr, &op.params, &op.cut, nullptr, nullptr, &context, 1, one.p.data(),
                             &nRuns, nullptr, box),
              1);
    EXPECT_EQ(nRuns, 7);
    EXPECT_EQ(RkM5FlowLevels(nullptr, nullptr, &op.params, &op.cut, nullptr, nullptr, &context, -1, one.p.data(),
                             &nRuns, &list, box),
              1);
    CmDbReset();
}

// ---- faults ----------------------------------------------------------------

TEST(FlowCone, EveryRefusedAllocationAndAbortIsReportedWithoutLeak) {
    const double up[3] = {0, 0, 1}, lean[3] = {1, 0, 1};
    FlowOp op(M_PI / 6);
    op.checkPlaneAt(0.5);
    Passes ps;
    m5test::FaultSweep sw;
    // The call rewrites the passes, so they are built afresh here. They mix tilted, blended and
    // across locations above a check plane, to bring the tilt, the lowering and the re-making of
    // passes under the sweep.
    sw.prepare = [&] {
        for (M5Pass &q : ps.p) RkMemFree(&q.locs);
        ps.p.clear();
        ps.add({loc(1, 0, 0, 3, lean), loc(10, 10, 0, 3, up), loc(1, 20, 0, 3, lean)}, 1);
        ps.add({loc(1, 0, 10, 3, up), loc(10, 30, 10, 3, up)}, 0);
    };
    sw.call = [&] { return op.run(ps); };
    sw.cleanup = [&] {
        for (M5Pass &q : ps.p) RkMemFree(&q.locs);
        ps.p.clear();
    };
    // The projection, refinement and reduction log nothing of their own
    // allocations; the status comes back.
    sw.nomemLogOptional = true;
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    // A floor on the number of refused allocations, so the test cannot pass by hardly reaching the
    // code.
    EXPECT_GT(c.allocRuns, 10);
    m5test::reportSweep("RkM5FlowCut", c);
}

TEST(FlowOutput, EveryRefusedAllocationIsReportedWithoutLeak) {
    const double up[3] = {0, 0, 1};
    FlowOp op;
    Passes ps;
    // Built once and not in prepare, because writing the output must leave the passes as they are.
    ps.add({loc(1, 0, 0, 0, up), loc(1, 30, 0, 0, up)}, 0);
    ps.add({loc(1, 0, 10, 0, up), loc(1, 30, 10, 0, up), loc(1, 30, 20, 0, up)}, 1);
    int context = 1, nRuns = 0;
    M5CutLocList *list = nullptr;
    double box[6];
    m5test::FaultSweep sw;
    sw.prepare = [] { CmDbResetCuts(); };
    sw.call = [&] {
        return RkM5FlowLevels(nullptr, nullptr, &op.params, &op.cut, nullptr, nullptr, &context, 2, ps.p.data(),
                              &nRuns, &list, box);
    };
    sw.cleanup = [&] {
        // A refused allocation can leave no list, hence the test on list. The count is zeroed
        // afterwards so that the next cleanup does not walk a stale number of runs.
        for (int r = 0; list && r < nRuns; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        nRuns = 0;
        CmDbResetCuts();
    };
    // The counts 2 and 3 must match the locations added to the two passes above.
    sw.inputs = {m5test::bytesOf(ps.p[0].locs, 2), m5test::bytesOf(ps.p[1].locs, 3)};
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 4);
    m5test::reportSweep("RkM5FlowLevels", c);
}

}  // namespace
