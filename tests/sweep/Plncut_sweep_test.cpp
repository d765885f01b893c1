// Fault sweeps and hostile input of the plane cut (RkM5PlaneCut), the pass
// linker (RkM5PlncutLink) and the surface slices (CmSrfSlices). Every run
// over a small dome: every refused allocation, alone and from it on, and
// every abort poll must end with a clear status, no live host block, the
// caller's inputs as they were and nothing half-made handed back.
#include "areacln/M5Slice.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/sweep.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/camdisp.h"
#include "kelq/testing/tlprj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using m5test::Bytes;
using m5test::bytesOf;
using m5test::SurfaceSet;

namespace {

// A NaN makes every ordered comparison false: a test written as tol <= 0 lets it through, while
// !(tol > 0) stops it. Infinity gets past both, so the hostile tables try the two values
// separately.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 0.1;

// The absolute number means nothing here, since fixtures hold blocks of their own. The tests read
// it before and after a call and demand that the two readings agree once the results are freed.
long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// Infinities fail as well as NaN, which a plain comparison of a value with itself would not
// achieve.
bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The codes of `func`'s own records, in order; every other module record
// must be the no-memory record of a callee.
std::vector<int> ownCodes(const char *func) {
    // Codes are recovered by comparing message texts, as a record holds the text and not the
    // number. The list keeps the order in which the records were logged.
    std::vector<int> own;
    for (const auto &r : m5test::moduleRecords()) {
        // A text that matches none of the five codes stays at -1. The value is not dropped: every
        // caller compares the returned codes with its allowed ones, so an unknown message of the
        // entry fails there, and one of a callee fails below.
        int code = -1;
        for (int c : {11, 12, 13, 14, 30})
            if (r.text == RkErrMsg(RkMill5ErrID(), c)) code = c;
        if (r.func == func) {
            own.push_back(code);
        } else {
            EXPECT_EQ(code, 11) << "record \"" << r.text << "\" of " << r.func;
        }
    }
    return own;
}

using m5test::CutTool;

// A pass array handed back by an entry, freed with its locations.
struct PassArray {
    int n = 0;
    M5Pass *p = nullptr;
    PassArray() = default;
    // A copy would hold the same array, and the two destructors would then free it twice.
    PassArray(const PassArray &) = delete;
    PassArray &operator=(const PassArray &) = delete;
    ~PassArray() { clear(); }
    // May be called at any time and repeatedly: with the pointer null it frees nothing, so the
    // destructor does no harm after an explicit clear.
    void clear() {
        // The count goes along so the locations of each pass can be freed, hence n is reset only
        // afterwards.
        if (p) M5PassesFree(&p, n);
        p = nullptr;
        n = 0;
    }
};

// Passes as a caller may use them: each with at least two locations within
// its array (a link pass of the linker has no capacity of its own), finite
// tips and unit axes.
void expectSoundPasses(const M5Pass *p, int n) {
    // An ASSERT leaves only this helper. The calling test runs on with the failure recorded, so it
    // must not rely on the passes being sound after the call.
    ASSERT_GE(n, 0);
    // Zero passes are accepted here, with or without an array. A test that needs passes has to
    // check the count itself, as the plane cut sweep does.
    if (n > 0) {
        ASSERT_NE(p, nullptr);
    }
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("pass " + std::to_string(i));
        EXPECT_EQ(p[i].inUse, 1);
        // These two are ASSERTs because the loop below reads through locs up to n.
        ASSERT_GE(p[i].n, 2);
        ASSERT_NE(p[i].locs, nullptr);
        // Only the pair of dirCode -1 and capacity 0 is let off. A pass with n = 12, cap = 0 and
        // dirCode -1 goes through, but with any other dirCode it must satisfy 12 <= 0 and fails.
        if (!(p[i].dirCode == -1 && p[i].cap == 0)) {
            EXPECT_LE(p[i].n, p[i].cap);
        }
        for (int k = 0; k < p[i].n; ++k) {
            const M5ToolLoc &l = p[i].locs[k];
            // Finiteness comes first and stops at the first bad location, so a length is only
            // taken of finite numbers and one bad pass does not flood the log.
            ASSERT_TRUE(finite3(l.tip) && finite3(l.axis)) << "location " << k;
            EXPECT_NEAR(M5Len(l.axis), 1, 1e-9) << "location " << k;
        }
    }
}

// A dome of radius 10 on a plate 25 wide: the small part of every run
// below, with a ball, a bull-nose and a one-way plane cut along y.
struct Scene {
    // Scaling every coordinate by 0.25 shrinks the sample about the origin, so a radius of 40
    // becomes the 10 named above. The meshes are declared before the surface sets because members
    // are initialised in declaration order and the sets are built from them.
    kelq::Mesh dome = [] {
        kelq::Mesh m = kelq::makeSample(kelq::Sample::Hemisphere, 4);
        for (double &v : m.xyz) v *= 0.25;
        return m;
    }();
    // After the scaling, the shift centres the plate under the dome: a sample coordinate of 0 ends
    // at -12.5 and one of 100 at 0.25 * 100 - 12.5 = 12.5. The plate is also lowered by 0.5.
    kelq::Mesh plate = [] {
        kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 2);
        for (double &v : m.xyz) v *= 0.25;
        m5test::translate(m, -12.5, -12.5, -0.5);
        return m;
    }();
    // A planar drive surface over the top of the dome, 10 by 5.
    kelq::Mesh drive = [] {
        kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 1);
        // Maps x from 0..100 to -5..5 and y from 0..100 to -2.5..2.5, and puts every point at z =
        // 15, which is 5 above a dome top at 10. The bound i + 2 keeps the three writes inside the
        // array.
        for (std::size_t i = 0; i + 2 < m.xyz.size(); i += 3)
            m.xyz[i] = -5 + 0.1 * m.xyz[i], m.xyz[i + 1] = -2.5 + 0.05 * m.xyz[i + 1], m.xyz[i + 2] = 15;
        return m;
    }();
    SurfaceSet part{{&dome}}, both{{&dome, &plate}}, check{{&plate}}, driveSet{{&drive}};
    CutTool ball{6, 3}, bull{6, 1};
    // Points into this same object, so a copied Scene would go on using the tool of the one it was
    // copied from.
    CutTool *tool = &ball;
    M5OpParams params{};
    M5CutCtl cut{};

    Scene() { reset(); }
    // Restores the tool, the parameters and the cut control to the one-way cut over the dome
    // alone. The meshes and surface sets are left as they are, and the parameters point into the
    // part set.
    void reset() {
        tool = &ball;
        const m5test::PlaneCutOp op(part.n, part.srfs, kTol, 10, true);
        params = op.params;
        cut = op.cut;
    }
    // The caller must have emptied out first, because a successful cut writes a new array address
    // over the old one. The parameter block is passed writable since the cut stores its step
    // direction there.
    int planeCut(PassArray &out) {
        return RkM5PlaneCut(&tool->prof, &tool->rec, &params, &cut, &out.n, &out.p);
    }
    // The meshes the tool must not cut into.
    std::vector<const kelq::Mesh *> material() const {
        std::vector<const kelq::Mesh *> m = {&dome};
        // The plate counts in two ways: as a second part, recognised by the address of the set's
        // array, or as a check surface. A case that adds the plate as a part must therefore point
        // at both.srfs itself and not at a copy.
        if (params.partSrfs == both.srfs || params.nCheckSrf > 0) m.push_back(&plate);
        return m;
    }
    // The caller's blocks no run may change: the tool, the surface records
    // and the parameter blocks (but stepDir, which the plane cut writes).
    std::vector<Bytes> inputs() const {
        // The parameter block is watched as two ranges, the bytes before stepDir and those from
        // planeNormal to the end. This relies on planeNormal following stepDir directly: a member
        // put between them would go unwatched.
        const std::size_t dirAt = offsetof(M5OpParams, stepDir), after = offsetof(M5OpParams, planeNormal);
        // The tool blocks are those of the tool in use at this moment, so ask for the list after a
        // case has chosen its tool.
        return {bytesOf(&tool->prof),
                bytesOf(tool->prof.segs, tool->prof.nSeg),
                bytesOf(&tool->rec),
                {&params, dirAt},
                {reinterpret_cast<const char *>(&params) + after, sizeof params - after},
                bytesOf(&cut),
                bytesOf(part.srfs, part.n),
                bytesOf(both.srfs, both.n),
                bytesOf(driveSet.srfs, driveSet.n)};
    }
};

// Test names may hold only letters and digits here, so every other character is dropped and the
// next letter raised: "one-way over the dome" becomes "OneWayOverTheDome". Two titles that differ
// only in punctuation or spacing would give the same name, which the test framework refuses.
std::string caseName(const char *what) {
    std::string s;
    bool up = true;
    for (const char *c = what; *c; ++c) {
        // The cast is needed because the character functions are undefined for negative values,
        // which a plain char can hold.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            s += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            up = false;
        } else {
            up = true;
        }
    }
    return s;
}

} // namespace

// ---- the plane cut -----------------------------------------------------------

namespace {

struct PlaneCutCase {
    const char *what;
    // Changes a freshly built scene in place. What it points the parameters at must live in that
    // scene, which outlasts all runs of the case.
    std::function<void(Scene &)> set;
};

// The tests take an index into this table and the suite's range comes from its size, so a new row
// becomes a new test without further changes.
const PlaneCutCase kPlaneCuts[] = {
    {"one-way over the dome", [](Scene &) {}},
    {"zigzag with lead and tilt over dome and plate",
     [](Scene &c) {
         // Zigzag. With a lead of 0.1 and a tilt of -0.05 set below, a run that left either angle
         // zeroed would show in the sweep's comparison.
         c.cut.oneWay = 0;
         c.params.leadAngle = 0.1, c.params.tiltAngle = -0.05;
         c.cut.step = 15;
         c.params.nPartSrf = c.both.n, c.params.partSrfs = c.both.srfs;
     }},
    {"derived lines", [](Scene &c) { c.cut.stepType = 3; }},
    {"planes of a planar drive surface", [](Scene &c) { c.params.driveSrf = &c.driveSet.srfs[0]; }},
    {"plate as check surface",
     [](Scene &c) {
         c.params.nCheckSrf = c.check.n, c.params.checkSrfs = c.check.srfs;
         c.cut.oneWay = 0;
     }},
    {"bull-nose along the normal in a cone",
     [](Scene &c) {
         // Switches the pointer and not the tool data, so the cut, the watched inputs and the
         // gouge check all follow to the bull-nose.
         c.tool = &c.bull;
         c.params.axisMode = 1;
         c.cut.maxTilt = 0.5;
     }},
};

class PlaneCutSweep : public testing::TestWithParam<int> {};

// A check hook that raises the host's stop flag at the k-th plane check.
long long g_raiseAt = 0, g_checks = 0;
// Counts from 1 and raises the flag at exactly one check. It returns 0 even then, leaving the flag
// as the only stop signal. The counters are globals because a plain function used as a hook can
// carry no state.
int raiseFlag() {
    if (++g_checks == g_raiseAt) RgEscapeFlag = 1;
    return 0;
}

} // namespace

// Runs one case in two ways: first the general sweep over refused allocations and abort polls,
// then a loop that raises the stop flag at one plane check after another. Both use the same scene
// and the same output array, so each run has to leave both ready for the next.
TEST_P(PlaneCutSweep, EveryFailureAndAbort) {
    const PlaneCutCase &c = kPlaneCuts[GetParam()];
    Scene s;
    c.set(s);
    const double lead = s.params.leadAngle, tilt = s.params.tiltAngle;
    PassArray out;
    m5test::FaultSweep f;
    // Runs once for every refusal and every abort, so the checks in it must hold for any status.
    // The status goes back to the sweep, which judges it against the fault it set.
    f.call = [&] {
        const int st = s.planeCut(out);
        EXPECT_EQ(s.params.leadAngle, lead);
        EXPECT_EQ(s.params.tiltAngle, tilt);
        // At most one record of a failed step, and the cut's no-pass record.
        int steps = 0;
        for (int code : ownCodes("RkM5PlaneCut")) {
            // Code 11 under the cut's own name fails here, although the sweep's list below admits
            // it, because that record may only come from a callee.
            EXPECT_TRUE(code == 12 || code == 13 || code == 14 || code == 30) << "code " << code;
            // Code 30 is the no-pass record and does not count as a step. Records 13 and 30
            // together give one step and pass, while 12 and 14 give two and fail.
            steps += code != 30;
        }
        EXPECT_LE(steps, 1);
        if (st != 0) {
            EXPECT_EQ(out.n, 0);
            EXPECT_EQ(out.p, nullptr);
        } else {
            // A cut that finds no passes may not report success in these cases, as each of them
            // has a surface to cut.
            EXPECT_GT(out.n, 0);
            expectSoundPasses(out.p, out.n);
            // A cut that absorbed a refused allocation in a projection
            // still does not cut into the part.
            if (!m5test::moduleRecords().empty()) {
                // Reached only with status 0 and at least one record left behind, that is, after a
                // failure the cut worked around. Every pass is then measured against all meshes in
                // use, with the cut's own tolerance as the limit.
                for (int i = 0; i < out.n; ++i) {
                    EXPECT_LE(m5test::passGouge(&s.tool->prof, out.p[i].locs, out.p[i].n, s.material()), s.params.tol)
                        << "pass " << i;
                }
            }
        }
        return st;
    };
    // Empties the array between runs, so the next call starts from a null pointer and the passes
    // of a successful run do not count as leaked blocks.
    f.cleanup = [&] { out.clear(); };
    // Taken after the case has been applied, since the case may have switched the tool or the
    // surfaces.
    f.inputs = s.inputs();
    f.nomemLogs = {{RkMill5ErrID(), 11}, {RkMill5ErrID(), 12}, {RkMill5ErrID(), 13}, {RkMill5ErrID(), 14},
                   {RkMill5ErrID(), 30}};
    f.nomemLogOptional = true;
    // Set only in this sweep: a refused allocation may end in status 0 here, with nothing but the
    // callee's record 11 to show for it. The linker and the slices get no such allowance.
    f.absorbed = true;
    f.absorbedLogs = {{RkMill5ErrID(), 11}};
    const auto counts = m5test::runSweep(f);
    // Lower bounds, so that a sweep which stopped reaching the code under test fails instead of
    // passing with nothing tried.
    EXPECT_GT(counts.allocRuns, 20);
    EXPECT_GT(counts.abortRuns, 20);

    // The host's stop flag raised during plane k's check: the steps that
    // read the flag (the derived lines) or the next check stop the cut.
    int flagRuns = 0;
    // Has no upper limit, as the number of checks is not known beforehand. If a cut makes 4
    // checks, k = 1 to 4 are stopped runs, and k = 5 finds the flag still down, must succeed and
    // ends the loop.
    for (long long k = 1;; ++k) {
        SCOPED_TRACE("flag raised at plane " + std::to_string(k));
        const long long blocks = liveBlocks();
        hy::clearLogRecords();
        // The count starts again for each run, otherwise k would refer to checks summed over
        // earlier runs.
        g_raiseAt = k, g_checks = 0;
        CmDispSetCheckHook(raiseFlag);
        const int st = s.planeCut(out);
        CmDispSetCheckHook(nullptr);
        // Read before the flag is lowered, because it tells a stopped run from a complete one. The
        // flag must be down again before the next round, or that run would stop at its first look
        // at it.
        const bool raised = RgEscapeFlag != 0;
        RgEscapeFlag = 0;
        if (!raised) {
            EXPECT_EQ(st, 0);
            out.clear();
            break;
        }
        ++flagRuns;
        EXPECT_EQ(st, M5_ABORT);
        EXPECT_EQ(out.p, nullptr);
        // A stop asked for by the host is not an error, so it leaves no record, unlike a refused
        // allocation.
        EXPECT_TRUE(m5test::moduleRecords().empty());
        EXPECT_EQ(s.params.leadAngle, lead);
        out.clear();
        EXPECT_EQ(liveBlocks(), blocks);
    }
    // At least two planes must have been stopped at, which shows that the stop also works after
    // some of the cut has been done.
    EXPECT_GE(flagRuns, 2);
    m5test::reportSweep("RkM5PlaneCut", counts);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PlaneCutSweep, testing::Range(0, int(std::size(kPlaneCuts))),
                         [](const testing::TestParamInfo<int> &i) { return caseName(kPlaneCuts[i.param].what); });

// ---- the pass linker ---------------------------------------------------------

namespace {

// The caller's pass array of one linker run, made afresh from a plane cut's
// passes before every run, and what it held.
struct LinkInput {
    // Plain copies that the linker cannot reach, from which make() builds the array it is given. A
    // test may edit them before make() to shape the input.
    std::vector<M5Pass> recs;
    std::vector<std::vector<M5ToolLoc>> locs;
    int n = 0;
    M5Pass *p = nullptr;

    // The copied records still hold the source's locs addresses, which go stale when the source is
    // freed. They are only compared as values or overwritten, not followed.
    void keep(const M5Pass *src, int count) {
        recs.assign(src, src + count);
        locs.clear();
        for (int i = 0; i < count; ++i) locs.emplace_back(src[i].locs, src[i].locs + src[i].n);
    }
    void make() {
        // This is the member function below, not the C library's free. It lets make() be called
        // again without losing the previous array.
        free();
        n = int(recs.size());
        ASSERT_EQ(M5AllocZero(&p, n), 0);
        for (int i = 0; i < n; ++i) {
            const std::vector<M5ToolLoc> &l = locs[size_t(i)];
            p[i] = recs[size_t(i)];
            // Cleared before the allocation that follows: should that fail, free() would otherwise
            // release the address copied from the source pass.
            p[i].locs = nullptr;
            // A pass whose list was emptied still gets a block of one location, so its locs
            // pointer is not null whatever its count says.
            ASSERT_EQ(M5Alloc(&p[i].locs, l.empty() ? 1 : l.size()), 0);
            if (!l.empty()) std::memcpy(p[i].locs, l.data(), sizeof(M5ToolLoc) * l.size());
        }
    }
    // The array as it was made: same block, same records, same locations.
    void expectAsMade(const M5Pass *old) const {
        ASSERT_EQ(p, old);
        ASSERT_EQ(n, int(recs.size()));
        for (int i = 0; i < n; ++i) {
            M5Pass r = p[i];
            // The locs address is the one field that differs from the kept record by design.
            // Setting it back on a local copy lets the rest be compared in one go, leaving the
            // array itself untouched.
            r.locs = recs[size_t(i)].locs;
            EXPECT_EQ(std::memcmp(&r, &recs[size_t(i)], sizeof r), 0) << "pass " << i;
            const std::vector<M5ToolLoc> &l = locs[size_t(i)];
            EXPECT_TRUE(l.empty() || std::memcmp(p[i].locs, l.data(), sizeof(M5ToolLoc) * l.size()) == 0)
                << "locations of pass " << i;
        }
    }
    // Works with the present count and pointer. After a successful link these describe the
    // linker's array, and a test that changed n for a call must restore it first.
    void free() {
        if (p) M5PassesFree(&p, n);
        p = nullptr;
        n = 0;
    }
    ~LinkInput() { free(); }
};

// The linker's input: the passes of a zigzag cut over the dome.
void zigzagPasses(Scene &s, LinkInput &in) {
    // The switch to zigzag stays in the scene, so the linker later sees the same cut control the
    // passes were made with. The cut also leaves its step direction in the scene's parameters,
    // which the linker is given too.
    s.cut.oneWay = 0;
    PassArray cut;
    ASSERT_EQ(s.planeCut(cut), 0);
    // The tests depend on this number: the hostile cases edit passes 0 and 1, and three passes
    // with a link in each of the two gaps give the 5 records the link cases ask for.
    ASSERT_GE(cut.n, 3);
    // Has to copy the locations as well, because the cut's own array is freed when this function
    // returns.
    in.keep(cut.p, cut.n);
}

struct LinkCase {
    const char *what;
    int linkKind;
    bool breaks;  // breaks of kinds 0 and -1 put into the passes
    int minOut;   // at least this many records come back
};

const LinkCase kLinks[] = {
    {"straight links", 7, false, 5},
    {"half circles", 8, false, 5},
    {"straight links, with breaks", 7, true, 5},
    {"no links, with breaks", -1, true, 4},
};

class PlncutLinkSweep : public testing::TestWithParam<int> {};

} // namespace

// Unlike the plane cut, the linker takes its array in and hands one back through the same two
// arguments. Every run therefore gets a new array, and after a failure the old one must still be
// there, unchanged to the byte.
TEST_P(PlncutLinkSweep, EveryFailureAndAbort) {
    const LinkCase &c = kLinks[GetParam()];
    Scene s;
    LinkInput in;
    zigzagPasses(s, in);
    if (c.breaks)
        for (size_t i = 0; i < in.locs.size(); ++i) {
            auto &l = in.locs[i];
            // With three or more locations the middle one is neither the first nor the last: a
            // size of 3 gives index 1. The kept copy is edited once, so every array made from it
            // has the breaks.
            ASSERT_GE(l.size(), 3u);
            // Passes of even index get kind 0 and those of odd index kind -1, so one run meets
            // both.
            l[l.size() / 2].kind = i % 2 ? -1 : 0;
        }
    M5AppRetData links{};
    links.linkKind = c.linkKind;
    links.linkDistFactor = 50;
    M5Pass *old = nullptr;
    m5test::FaultSweep f;
    f.prepare = [&] {
        in.make();
        // Remembered after make(), since the array has a new address in each run and a failed call
        // must leave exactly this one in place.
        old = in.p;
    };
    f.call = [&] {
        const int st = RkM5PlncutLink(&s.tool->prof, &s.tool->rec, &s.params, &s.cut, &links, &in.n, &in.p);
        for (int code : ownCodes("RkM5PlncutLink")) EXPECT_EQ(code, 11);
        if (st != 0) {
            in.expectAsMade(old);
        } else {
            EXPECT_GE(in.n, c.minOut);
            expectSoundPasses(in.p, in.n);
        }
        return st;
    };
    // Frees whichever array is held now, the linker's after success or the caller's own after a
    // failure.
    f.cleanup = [&] { in.free(); };
    // Taken after the plane cut has run, because making the passes changed the cut control.
    f.inputs = s.inputs();
    f.inputs.push_back(bytesOf(&links));
    f.nomemLogs = {{RkMill5ErrID(), 11}};
    // A refused allocation inside a link builder comes back unlogged.
    f.nomemLogOptional = true;
    const auto counts = m5test::runSweep(f);
    EXPECT_GT(counts.allocRuns, 4);
    // Only the two kinds that build links are held to a number of abort polls; the case without
    // links is swept for aborts but may have none.
    if (c.linkKind == 7 || c.linkKind == 8) {
        EXPECT_GT(counts.abortRuns, 2);
    }
    m5test::reportSweep("RkM5PlncutLink", counts);
}

INSTANTIATE_TEST_SUITE_P(Links, PlncutLinkSweep, testing::Range(0, int(std::size(kLinks))),
                         [](const testing::TestParamInfo<int> &i) { return caseName(kLinks[i.param].what); });

// ---- the surface slices ------------------------------------------------------

namespace {

// Both families of one slicing run, freed with their lines.
struct SliceOut {
    // A count of -1 marks an output not yet written. With its null array it passes the soundness
    // check and is skipped when freeing.
    int nX = -1, nY = -1;
    M5SliceSet *xs = nullptr, *ys = nullptr;
    static void release(int n, M5SliceSet **sets) {
        // The lines go first, as they can only be reached through the array freed after the loop.
        // The null test covers a count that came without an array.
        for (int i = 0; i < n && *sets; ++i) M5MapListsFree(&(*sets)[i].lines, (*sets)[i].n);
        M5Free(sets);
    }
    void clear() {
        release(nX, &xs);
        release(nY, &ys);
        nX = nY = -1;
    }
    ~SliceOut() { clear(); }
};

// A count always comes with its array, lines in use with theirs, every
// section point finite and on its plane.
void expectSoundSlices(int n, const M5SliceSet *sets, int ax) {
    // Works both ways: a positive count needs an array, and a count of zero or less must come
    // without one.
    EXPECT_EQ(n > 0, sets != nullptr);
    // Tests the pointer again because a failed EXPECT above does not stop the function.
    for (int i = 0; i < n && sets; ++i) {
        EXPECT_GE(sets[i].n, 0);
        EXPECT_LE(sets[i].n, sets[i].cap);
        if (sets[i].n > 0) {
            EXPECT_NE(sets[i].lines, nullptr);
        }
        // The plane's position is not handed back, so the first point stands for it and all others
        // are held to 1e-6 of it. If the first x is 4, a point at 4.00001 is off by 1e-5 and
        // fails.
        const double at = sets[i].n > 0 && sets[i].lines[0].n > 0 ? sets[i].lines[0].pts[0].loc.pt[ax] : 0;
        for (int l = 0; l < sets[i].n; ++l)
            for (int k = 0; k < sets[i].lines[l].n; ++k) {
                ASSERT_TRUE(finite3(sets[i].lines[l].pts[k].loc.pt)) << "plane " << i << " line " << l;
                EXPECT_NEAR(sets[i].lines[l].pts[k].loc.pt[ax], at, 1e-6);
            }
    }
}

// The drilling set is the host's current set while the scope lasts.
struct DrillSet {
    // The slicer is passed only a count and finds the surfaces through the host, so the set must
    // be installed before the call. It is replaced by an empty one at the end, even when a test
    // leaves early.
    explicit DrillSet(const SurfaceSet &s) { KelqSetDrillSurfaces(s.n, s.srfs); }
    ~DrillSet() { KelqSetDrillSurfaces(0, nullptr); }
};

} // namespace

// Slices two sets under refused allocations. The surfaces reach the slicer as the host's drilling
// set, installed for the whole sweep of a case.
TEST(SrfSlicesSweep, EveryFailureAndAbort) {
    Scene s;
    struct Case {
        const char *what;
        const SurfaceSet *set;
        double dx, dy;
    } cases[] = {
        {"the dome", &s.part, 4, 5},
        {"dome and plate", &s.both, 8, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DrillSet ds(*c.set);
        SliceOut out;
        m5test::FaultSweep f;
        f.call = [&] {
            const int st = CmSrfSlices(kTol, c.dx, c.dy, c.set->n, nullptr, &out.nX, &out.xs, &out.nY, &out.ys);
            for (int code : ownCodes("CmSrfSlices")) EXPECT_EQ(code, 11);
            // Both checks come before the status is looked at, so the output of a failed run must
            // be consistent as well, and can be freed by the same cleanup.
            expectSoundSlices(out.nX, out.xs, 0);
            expectSoundSlices(out.nY, out.ys, 1);
            if (st == 0) {
                // The closest fit is the second case along x: a plate 25 wide at a spacing of 8
                // has 25 / 8 = 3.1 spacings, just enough for three planes.
                EXPECT_GE(out.nX, 3);
                EXPECT_GE(out.nY, 3);
            }
            return st;
        };
        f.cleanup = [&] { out.clear(); };
        f.inputs = {bytesOf(c.set->srfs, c.set->n)};
        // The map records are watched besides the surface records, since those hold only pointers
        // to them.
        for (int i = 0; i < c.set->n; ++i) f.inputs.push_back(bytesOf(c.set->srfs[i].map));
        // Only a refused record array is logged; a plane's lines are not.
        f.nomemLogs = {{RkMill5ErrID(), 11}};
        f.nomemLogOptional = true;
        // The slicer stops on the host's flag, not its hook: the sweep
        // meets no poll (the flag's stop is in the slicer's own tests).
        const auto counts = m5test::runSweep(f);
        EXPECT_GT(counts.allocRuns, 10);
        EXPECT_EQ(counts.polls, 0);
        m5test::reportSweep("CmSrfSlices", counts);
    }
}

// ---- hostile input -----------------------------------------------------------

TEST(PlncutHostile, PlaneCut) {
    // Every case spoils one thing in otherwise good arguments, then checks the status, the two
    // angles, the output and the block count. Surfaces that cases need in a spoiled form are
    // prepared first as copies, leaving the scene's own records whole.
    Scene s;
    M5SrfRec mixed[2];
    std::memcpy(mixed, s.both.srfs, sizeof mixed);
    mixed[1].map = nullptr;
    M5SrfRec noInfo = s.driveSet.srfs[0];
    noInfo.info = nullptr;
    // The information block is copied too, as clearing the host object through the shared pointer
    // would spoil the scene's drive surface for later cases.
    M5SrfInfo nullObjInfo = *s.driveSet.srfs[0].info;
    nullObjInfo.srfObj = nullptr;
    M5SrfRec nullObj = s.driveSet.srfs[0];
    nullObj.info = &nullObjInfo;
    M5PrjMap *map = s.part.srfs[0].map;
    // The map is shared with the scene and the box cases write into it directly, so its six
    // numbers are saved here and put back after every call.
    const std::vector<double> box(map->box, map->box + 6);
    // The pointers start out at the members beside them. A case can thus pass null or change the
    // data, each without the other, but an Args must not be copied, or its pointers would lead to
    // the original.
    struct Args {
        M5ToolProfile prof;
        M5MillTool rec;
        M5OpParams params;
        M5CutCtl cut;
        const M5ToolProfile *profile = &prof;
        const M5MillTool *tool = &rec;
        M5OpParams *paramsP = &params;
        const M5CutCtl *cutP = &cut;
        bool nullArray = false;
    };
    // Where -1000 is given, success is as good as an error: the cut may ignore a value it has no
    // use for. Either way the output must fit the status.
    struct Case {
        const char *what;
        std::function<void(Args &)> spoil;
        int status;  // expected, or -1000: any clear status but the abort
    } cases[] = {
        {"null profile", [](Args &a) { a.profile = nullptr; }, 1},
        {"null cutter record", [](Args &a) { a.tool = nullptr; }, 1},
        {"null parameter block", [](Args &a) { a.paramsP = nullptr; }, 1},
        {"null cut control", [](Args &a) { a.cutP = nullptr; }, 1},
        {"null pass array address", [](Args &a) { a.nullArray = true; }, 1},
        {"negative part count", [](Args &a) { a.params.nPartSrf = -2; }, 1},
        {"null part array with a count", [](Args &a) { a.params.partSrfs = nullptr; }, 1},
        {"profile without segments", [](Args &a) { a.prof.nSeg = 0; }, 1},
        {"null segment array", [](Args &a) { a.prof.segs = nullptr; }, 1},
        {"zero tolerance", [](Args &a) { a.params.tol = 0; }, 1},
        {"negative tolerance", [](Args &a) { a.params.tol = -0.1; }, 1},
        {"NaN tolerance", [](Args &a) { a.params.tol = kNaN; }, 1},
        {"infinite tolerance", [](Args &a) { a.params.tol = kInf; }, 1},
        {"zero step", [](Args &a) { a.cut.step = 0, a.params.tol = 0.5; }, -1000},
        {"negative step", [](Args &a) { a.cut.step = -5, a.params.tol = 0.5; }, -1000},
        {"NaN step", [](Args &a) { a.cut.step = kNaN, a.params.tol = 0.5; }, -1000},
        {"infinite step", [](Args &a) { a.cut.step = kInf; }, -1000},
        {"scallop step of a negative height", [](Args &a) { a.cut.stepType = 4, a.cut.step = -1, a.params.tol = 0.5; },
         -1000},
        {"NaN corner radius of a scallop step",
         [](Args &a) { a.cut.stepType = 4, a.rec.cornerRad = kNaN, a.params.tol = 0.5; }, -1000},
        {"NaN reference axis", [](Args &a) { a.cut.refAxis[2] = kNaN; }, 1},
        {"zero-length reference axis", [](Args &a) { a.cut.refAxis[2] = 0; }, 1},
        {"reference axis of length 2", [](Args &a) { a.cut.refAxis[2] = 2; }, 1},
        {"leaning reference axis", [](Args &a) { a.cut.refAxis[0] = 0.6, a.cut.refAxis[2] = 0.8; }, 0},
        {"NaN tilt limit", [](Args &a) { a.cut.maxTilt = kNaN; }, -1000},
        {"NaN lead angle", [](Args &a) { a.params.leadAngle = kNaN; }, -1000},
        {"infinite tilt angle", [](Args &a) { a.params.tiltAngle = kInf; }, -1000},
        {"NaN plane angle", [](Args &a) { a.params.planeAngle = kNaN; }, -1000},
        {"NaN plane angle, turned rectangle", [](Args &a) { a.params.planeAngle = kNaN, a.params.dirSelect = -1; }, 1},
        {"unknown axis mode", [](Args &a) { a.params.axisMode = 99; }, -1000},
        {"NaN radial offset along the normal", [](Args &a) { a.rec.radialOff = kNaN, a.params.axisMode = 1; }, -1000},
        {"a part surface without a map beside one with",
         [&](Args &a) { a.params.nPartSrf = 2, a.params.partSrfs = mixed; }, -1000},
        {"NaN map box", [&](Args &) { map->box[0] = kNaN; }, -1000},
        {"infinite map box", [&](Args &) { map->box[1] = kInf; }, 1},
        {"empty map box", [&](Args &) { map->box[0] = 5, map->box[1] = -5; }, 1},
        {"drive surface without information", [&](Args &a) { a.params.driveSrf = &noInfo; }, -1000},
        {"drive surface without a host object", [&](Args &a) { a.params.driveSrf = &nullObj; }, -1000},
        {"null check array with a count", [&](Args &a) { a.params.nCheckSrf = 1, a.params.checkSrfs = nullptr; },
         -1000},
        {"negative check count", [&](Args &a) { a.params.nCheckSrf = -3, a.params.checkSrfs = s.check.srfs; }, -1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Args a;
        a.prof = s.ball.prof;
        a.rec = s.ball.rec;
        a.params = s.params;
        a.cut = s.cut;
        c.spoil(a);
        // Read after the case was applied, because some cases set these angles themselves.
        const double lead = a.params.leadAngle, tilt = a.params.tiltAngle;
        const long long blocks = liveBlocks();
        PassArray out;
        // A start value no failed call would leave: 0 afterwards shows that the count was written,
        // 7 that it was not touched.
        out.n = 7;
        const int st = RkM5PlaneCut(a.profile, a.tool, a.paramsP, a.cutP, &out.n, a.nullArray ? nullptr : &out.p);
        std::copy(box.begin(), box.end(), map->box);
        if (c.status != -1000) {
            EXPECT_EQ(st, c.status);
        } else {
            EXPECT_GE(st, 0);
            EXPECT_NE(st, 3);
        }
        // NaN is not equal to itself, so the cases that put NaN into an angle need the second
        // test.
        EXPECT_TRUE(a.params.leadAngle == lead || std::isnan(lead));
        EXPECT_TRUE(a.params.tiltAngle == tilt || std::isnan(tilt));
        if (a.nullArray) {
            // Nothing to hand back to: the count is not written either.
            EXPECT_EQ(out.n, 7);
            out.n = 0;
        } else if (st != 0) {
            EXPECT_EQ(out.n, 0);
            EXPECT_EQ(out.p, nullptr);
        } else {
            expectSoundPasses(out.p, out.n);
        }
        out.clear();
        EXPECT_EQ(liveBlocks(), blocks);
    }
}

// Runs every case with straight links and with half circles. Each starts from copies of the same
// good passes, so a spoiled pass does not reach the next case.
TEST(PlncutHostile, PassLinker) {
    Scene s;
    LinkInput good;
    zigzagPasses(s, good);
    struct Args {
        M5ToolProfile prof;
        M5OpParams params;
        M5CutCtl cut;
        M5AppRetData links{};
        const M5ToolProfile *profile = &prof;
        const M5OpParams *paramsP = &params;
        const M5CutCtl *cutP = &cut;
        const M5AppRetData *linksP = &links;
        // The count and the array belong to the LinkInput, not to this struct, so a case asks for
        // a null in their place by a flag that is applied at the call.
        bool nullCount = false, nullAddress = false, nullArray = false;
        // Added to the count for the call alone. With 5 passes the negative count case gives -5 -
        // 2 = -7, and the linker sees -2.
        int nDelta = 0;
    };
    struct Case {
        const char *what;
        std::function<void(Args &, LinkInput &)> spoil;
        int status;  // expected, or -1000: any clear status but the abort
    } cases[] = {
        {"null profile", [](Args &a, LinkInput &) { a.profile = nullptr; }, 1},
        {"null parameter block", [](Args &a, LinkInput &) { a.paramsP = nullptr; }, 1},
        {"null cut control", [](Args &a, LinkInput &) { a.cutP = nullptr; }, 1},
        {"null link settings", [](Args &a, LinkInput &) { a.linksP = nullptr; }, 1},
        {"null pass count", [](Args &a, LinkInput &) { a.nullCount = true; }, 1},
        {"null pass array address", [](Args &a, LinkInput &) { a.nullAddress = true; }, 1},
        {"null pass array", [](Args &a, LinkInput &) { a.nullArray = true; }, 1},
        {"negative pass count", [](Args &a, LinkInput &in) { a.nDelta = -int(in.recs.size()) - 2; }, 1},
        {"profile without segments", [](Args &a, LinkInput &) { a.prof.nSeg = 0; }, 1},
        {"a pass with a count but no locations", [](Args &, LinkInput &in) { in.locs[1].clear(); }, 0},
        {"a pass of negative count", [](Args &, LinkInput &in) { in.recs[1].n = -4; }, 0},
        {"every pass of one location", [](Args &, LinkInput &in) {
             // The count of each pass follows in the test's loop, which sets it to the new list
             // size of 1.
             for (auto &l : in.locs) l.resize(1);
         }, 0},
        {"pass ends of a NaN tip", [](Args &, LinkInput &in) { in.locs[0].back().tip[1] = kNaN; }, -1000},
        {"pass starts of an infinite tip", [](Args &, LinkInput &in) { in.locs[1][0].tip[0] = kInf; }, -1000},
        {"zero-length axis at a pass end",
         [](Args &, LinkInput &in) { std::memset(in.locs[0].back().axis, 0, sizeof(double[3])); }, -1000},
        {"zero tolerance", [](Args &a, LinkInput &) { a.params.tol = 0; }, 1},
        {"negative tolerance", [](Args &a, LinkInput &) { a.params.tol = -0.1; }, 1},
        {"NaN tolerance", [](Args &a, LinkInput &) { a.params.tol = kNaN; }, 1},
        {"NaN link distance", [](Args &a, LinkInput &) { a.links.linkDistFactor = kNaN, a.cut.step = kNaN; }, -1000},
        {"NaN angle step", [](Args &a, LinkInput &) { a.cut.maxAngStep = kNaN; }, -1000},
        {"zero step direction", [](Args &a, LinkInput &) { std::memset(a.params.stepDir, 0, sizeof a.params.stepDir); },
         -1000},
        {"NaN step direction", [](Args &a, LinkInput &) { a.params.stepDir[0] = kNaN; }, -1000},
        {"NaN reference axis", [](Args &a, LinkInput &) { a.cut.refAxis[2] = kNaN; }, -1000},
        {"no part surfaces", [](Args &a, LinkInput &) { a.params.nPartSrf = 0; }, -1000},
        {"null check array with a count", [](Args &a, LinkInput &) { a.params.nCheckSrf = 2; }, -1000},
        {"pass counts beyond the array size",
         [](Args &, LinkInput &in) { in.recs[0].inUse = in.recs[1].inUse = 0x7fffffff; }, -1000},
    };
    for (int linkKind : {7, 8})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (linkKind == 7 ? ", straight links" : ", half circles"));
            Args a;
            a.prof = s.tool->prof;
            a.params = s.params;
            a.cut = s.cut;
            a.links.linkKind = linkKind;
            a.links.linkDistFactor = 50;
            LinkInput in;
            in.recs = good.recs, in.locs = good.locs;
            c.spoil(a, in);
            // Brings count and capacity in line with the edited lists: an emptied list gives 0 and
            // a shortened one 1. A count of zero or less is left alone, which is how the pass of
            // count -4 reaches the linker as it is.
            for (size_t i = 0; i < in.recs.size(); ++i)
                if (in.recs[i].n > 0) in.recs[i].n = in.recs[i].cap = int(in.locs[i].size());
            // Read before the array is made, so the freeing at the end of the round must bring the
            // number back to this.
            const long long blocks = liveBlocks();
            in.make();
            M5Pass *old = in.p;
            in.n += a.nDelta;
            // Gives the linker a valid address that holds a null array, which differs from passing
            // no address at all.
            M5Pass *none = nullptr;
            const int st = RkM5PlncutLink(a.profile, &s.tool->rec, a.paramsP, a.cutP, a.linksP,
                                          a.nullCount ? nullptr : &in.n,
                                          a.nullAddress ? nullptr : a.nullArray ? &none : &in.p);
            // Undone at once, because the comparison and the freeing below need the true number of
            // passes.
            in.n -= a.nDelta;
            if (c.status != -1000) {
                EXPECT_EQ(st, c.status);
            } else {
                EXPECT_GE(st, 0);
                EXPECT_NE(st, 3);
            }
            if (st != 0) {
                in.expectAsMade(old);
            } else {
                EXPECT_GE(in.n, 0);
                // Tips the caller gave are copied as they stand; what the
                // linker makes of finite ones must be sound.
                bool finiteIn = true;
                for (const auto &l : good.locs)
                    for (const auto &x : l) finiteIn = finiteIn && finite3(x.tip) && M5Len(x.axis) > 0.5;
                // The title of the case decides: one containing "tip" or "axis" skips the
                // soundness check, "NaN reference axis" included. Mind this when naming a new
                // case.
                if (finiteIn && std::string(c.what).find("tip") == std::string::npos &&
                    std::string(c.what).find("axis") == std::string::npos) {
                    expectSoundPasses(in.p, in.n);
                }
            }
            in.free();
            EXPECT_EQ(liveBlocks(), blocks);
        }
}

// Most cases only ask for a clear status and consistent slices, whatever the slicer makes of the
// values. The last part leaves out one output address at a time.
TEST(PlncutHostile, SurfaceSlices) {
    Scene s;
    M5SrfRec mixed[2], none[2];
    std::memcpy(mixed, s.both.srfs, sizeof mixed);
    mixed[1].map = nullptr;
    std::memcpy(none, s.both.srfs, sizeof none);
    none[0].map = none[1].map = nullptr;
    M5PrjMap *map = s.part.srfs[0].map;
    const std::vector<double> box(map->box, map->box + 6);
    struct Case {
        const char *what;
        double tol, dx, dy;
        M5SrfRec *set;
        // nSet is the size of the set given to the host and nSrf the count passed to the slicer.
        // They differ only in the negative count case, with 1 and -3.
        int nSet, nSrf;
        std::function<void()> spoil;
        int status;  // expected, or -1000: any clear status but the abort
    } cases[] = {
        {"negative surface count", kTol, 5, 5, s.part.srfs, 1, -3, [] {}, 0},
        {"NaN tolerance", kNaN, 5, 5, s.part.srfs, 1, 1, [] {}, -1000},
        {"negative tolerance", -1, 5, 5, s.part.srfs, 1, 1, [] {}, -1000},
        {"infinite spacing", kTol, kInf, kInf, s.part.srfs, 1, 1, [] {}, -1000},
        {"a surface without a map beside one with", kTol, 5, 5, mixed, 2, 2, [] {}, -1000},
        {"no surface with a map", kTol, 5, 5, none, 2, 2, [] {}, -1000},
        {"NaN map box", kTol, 5, 5, s.part.srfs, 1, 1, [&] { map->box[2] = kNaN; }, -1000},
        {"infinite map box", kTol, 5, 5, s.part.srfs, 1, 1, [&] { map->box[1] = kInf; }, -1000},
        {"NaN top of the map box", kTol, 5, 5, s.part.srfs, 1, 1, [&] { map->box[5] = kNaN; }, -1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Installed by hand, since DrillSet takes a SurfaceSet and some cases use bare record
        // arrays.
        KelqSetDrillSurfaces(c.nSet, c.set);
        c.spoil();
        const long long blocks = liveBlocks();
        SliceOut out;
        const int st = CmSrfSlices(c.tol, c.dx, c.dy, c.nSrf, nullptr, &out.nX, &out.xs, &out.nY, &out.ys);
        // The box and the host's set are both put back before anything is checked, so the next
        // case starts clean however this one ends.
        std::copy(box.begin(), box.end(), map->box);
        KelqSetDrillSurfaces(0, nullptr);
        if (c.status != -1000) {
            EXPECT_EQ(st, c.status);
        } else {
            EXPECT_GE(st, 0);
            EXPECT_NE(st, 3);
        }
        expectSoundSlices(out.nX, out.xs, 0);
        expectSoundSlices(out.nY, out.ys, 1);
        out.clear();
        EXPECT_EQ(liveBlocks(), blocks);
    }
    // Missing outputs: nothing is written.
    DrillSet ds(s.part);
    int nX = -1, nY = -1;
    M5SliceSet *xs = nullptr, *ys = nullptr;
    // k picks the missing address: 0 the x count, 1 the x array, 2 the y count, 3 the y array.
    // Each call must return 0 and leave both arrays null, even the one whose address was given.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(CmSrfSlices(kTol, 5, 5, 1, nullptr, k == 0 ? nullptr : &nX, k == 1 ? nullptr : &xs,
                              k == 2 ? nullptr : &nY, k == 3 ? nullptr : &ys),
                  0);
        EXPECT_EQ(xs, nullptr);
        EXPECT_EQ(ys, nullptr);
    }
}
