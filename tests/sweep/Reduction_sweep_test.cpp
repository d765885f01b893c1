// Fault sweeps and hostile input of the reduction of tool-location lists
// (RkM5MapCutMod).
#include "support/fixtures.h"
#include "support/sweep.h"
#include "utils/M5Records.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using m5test::bytesOf;
using m5test::Profile;
using m5test::SurfaceSet;

namespace {

// Exercises RkM5MapCutMod in two ways: a fault sweep, which repeats the call through
// m5test::runSweep with refused allocations and aborts, and a table of spoiled arguments. Both
// tests take their locations from Scene::line, which drops them onto the dome, and load them into
// Arrays, which owns the input and output blocks of a run. Arrays must be loaded before the call
// and released before block counts are compared, or its own blocks would look like a leak. Scene
// has to outlive the calls, because its params point at the records of its surface sets.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTol = 0.01;

// A dome with a plate beside it as check surface (stock 0.1, so the
// reduction makes an offset copy of the profile), and a ball.
struct Scene {
    // Members are initialised in the order they are declared, so the meshes have to stay above
    // part and check, which take their addresses.
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    kelq::Mesh plate = [] {
        kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 4);
        m5test::translate(m, -50, -50, -2);
        return m;
    }();
    SurfaceSet part{{&dome}};
    SurfaceSet check{{&plate}, [] {
                         kelq::MapOptions o;
                         o.stock = 0.1;
                         return o;
                     }()};
    Profile ball{6, 0, 3};
    M5OpParams params{};
    M5CutCtl cutCtl{};

    Scene() {
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        params.nCheckSrf = check.n, params.checkSrfs = check.srfs;
        std::memset(&cutCtl, 0, sizeof cutCtl);
        cutCtl.kind = 1;
        cutCtl.maxAngStep = 10 * M_PI / 180;
    }

    // Locations dropped onto the dome along a line across it, `step` apart.
    std::vector<M5ToolLoc> line(double step, int n) const {
        std::vector<M5ToolLoc> v;
        for (int i = 0; i < n; ++i) {
            M5ToolLoc l = m5test::uprightLoc(-30 + step * i, 5, 100, 1, 0, i);
            double d;
            // The drop works to a tenth of kTol, 0.001, so its own error stays small next to the
            // 0.01 given to the reduction. EXPECT is used because ASSERT needs a function that
            // returns void.
            EXPECT_EQ(RkM5AreaPrjSrf(0.1 * kTol, ball, 2, nullptr, part.n, part.srfs, l.axis, l.tip, l.prjDir, 0, &d,
                                     &l.hit),
                      0);
            // Changing z alone is right just for a projection straight down: from z = 100, a
            // distance of 80 puts the tip at z = 20.
            l.tip[2] -= d;
            v.push_back(l);
        }
        return v;
    }

    // The profile and the parameters hold pointers to their arrays, so the segments and both
    // surface lists have to be listed separately. The locations are left out, since load()
    // rewrites them.
    std::vector<m5test::Bytes> inputs() const {
        return {bytesOf(&ball.p), bytesOf(ball.p.segs, ball.p.nSeg), bytesOf(&params), bytesOf(&cutCtl),
                bytesOf(part.srfs, part.n), bytesOf(check.srfs, check.n)};
    }
};

// The caller's two arrays of one run: the input (the pending stack) in a
// host block, the output allocated by the reduction.
struct Arrays {
    // nOut starts at -1, so a count the reduction did not write can be told from an empty result
    // of 0.
    int inCap = 0, nIn = 0, outCap = 0, nOut = -1;
    M5ToolLoc *in = nullptr, *out = nullptr;
    void load(const std::vector<M5ToolLoc> &v) {
        free();
        inCap = nIn = static_cast<int>(v.size());
        // An empty list still gets room for one location, so that `in` is not null and an empty
        // input stays distinct from a missing array.
        ASSERT_EQ(RkMemAlloc(static_cast<int>(sizeof(M5ToolLoc) * (v.empty() ? 1 : v.size())), &in), 0);
        if (!v.empty()) std::memcpy(in, v.data(), sizeof(M5ToolLoc) * v.size());
        outCap = 0, nOut = -1;
    }
    // Runs more than once on the same object, from load(), the sweep's cleanup and the destructor,
    // and so relies on RkMemFree leaving the pointer null.
    void free() {
        RkMemFree(&in);
        RkMemFree(&out);
    }
    ~Arrays() { free(); }
};

} // namespace

TEST(ReductionSweep, EveryFailureAndAbort) {
    Scene s;
    struct Case {
        const char *what;
        int kind, mode, leadFlag;
        double step;
    } cases[] = {
        {"plane cut over the dome", 1, 2, 0, 3.0},
        {"cell entries (kind 0) over the dome", 0, 2, 0, 3.0},
        {"lead move", 1, 2, 1, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The scene is shared by the cases, so kind is set again in each round. It has to come
        // before s.inputs() below, which describes cutCtl as this case uses it.
        s.cutCtl.kind = c.kind;
        const std::vector<M5ToolLoc> locs = s.line(c.step, 6);
        Arrays a;
        m5test::FaultSweep f;
        f.prepare = [&] { a.load(locs); };
        f.call = [&] {
            const int st = RkM5MapCutMod(kTol, s.ball, &s.params, &s.cutCtl, c.leadFlag, c.mode, nullptr, &a.inCap,
                                         &a.nIn, &a.in, &a.outCap, &a.nOut, &a.out);
            EXPECT_EQ(a.nIn, int(locs.size()));  // never written
            EXPECT_LE(a.nOut, a.out ? a.outCap : 0);
            if (st == 0) {
                // The list comes back reversed, from the last location to
                // the first.
                EXPECT_GE(a.nOut, 2);
                // EXPECT_GE lets the run go on after a failure, so this guard keeps a short or
                // missing list from being indexed.
                if (a.nOut >= 2) {
                    EXPECT_EQ(a.out[0].param, locs.back().param);
                    EXPECT_EQ(a.out[a.nOut - 1].param, locs.front().param);
                }
            }
            return st;
        };
        f.cleanup = [&] { a.free(); };
        f.inputs = s.inputs();
        // No record of its own; a projection inside that runs out of memory
        // logs its own and counts as no contact.
        f.nomemLogs = {{RkMill5ErrID(), 11}};
        f.nomemLogOptional = true;
        f.absorbed = true;
        f.absorbedLogs = {{RkMill5ErrID(), 11}};
        const auto counts = m5test::runSweep(f);
        // Without these two bounds a sweep that met no allocation and no abort would pass having
        // tested nothing.
        EXPECT_GT(counts.allocRuns, 2);
        EXPECT_GT(counts.abortRuns, 2);
        m5test::reportSweep("RkM5MapCutMod", counts);
    }
}

TEST(ReductionHostile, ArgumentsAndLocations) {
    Scene s;
    // Twelve locations at x = -30, -27 and so on up to 3. The table spoils entries up to locs[8],
    // so a list shorter than nine would be overrun.
    const std::vector<M5ToolLoc> good = s.line(3, 12);
    M5SrfRec noMaps[1];
    std::memcpy(noMaps, s.part.srfs, sizeof noMaps);
    noMaps[0].map = nullptr;
    struct Args {
        double tol = kTol;
        // Points at prof in the same Args, so a case can either pass null or spoil the record
        // itself. It is set in the loop; an Args copied after that would still point into the old
        // one.
        const M5ToolProfile *profile;
        M5ToolProfile prof;
        M5OpParams params;
        M5CutCtl cutCtl;
        bool nullInCap = false, nullNIn = false, nullIn = false, nullOutCap = false, nullNOut = false,
             nullOut = false, nullInArray = false;
        // Added to nIn after loading, so the count can disagree with the array: -12 gives a count
        // of 0, and -12 - 5 gives -5.
        int nInDelta = 0;
        std::vector<M5ToolLoc> locs;
    };
    struct Case {
        const char *what;
        std::function<void(Args &)> spoil;
        int status;  // expected, or -1: 0 or 1
    } cases[] = {
        {"null capacity", [](Args &a) { a.nullInCap = true; }, 1},
        {"null count", [](Args &a) { a.nullNIn = true; }, 1},
        {"null input address", [](Args &a) { a.nullIn = true; }, 1},
        {"null input array", [](Args &a) { a.nullInArray = true; }, 1},
        {"null output capacity", [](Args &a) { a.nullOutCap = true; }, 1},
        {"null output count", [](Args &a) { a.nullNOut = true; }, 1},
        {"null output address", [](Args &a) { a.nullOut = true; }, 1},
        {"null profile", [](Args &a) { a.profile = nullptr; }, 1},
        // The offset copy for the check surfaces refuses it: the host's code.
        {"profile without segments", [](Args &a) { a.prof.nSeg = 0; }, CAMGEOM_ERR_PROFILE},
        {"profile without segments, no check surfaces", [](Args &a) { a.prof.nSeg = 0, a.params.nCheckSrf = 0; }, -1},
        {"zero tolerance", [](Args &a) { a.tol = 0; }, 1},
        {"negative tolerance", [](Args &a) { a.tol = -0.01; }, 1},
        {"NaN tolerance", [](Args &a) { a.tol = kNaN; }, 1},
        {"no locations", [](Args &a) { a.nInDelta = -int(a.locs.size()); }, 0},
        {"negative count", [](Args &a) { a.nInDelta = -int(a.locs.size()) - 5; }, 0},
        {"no part surfaces", [](Args &a) { a.params.nPartSrf = 0; }, -1},
        {"negative part count", [](Args &a) { a.params.nPartSrf = -2; }, -1},
        {"part surfaces without maps", [&](Args &a) { a.params.partSrfs = noMaps; }, -1},
        {"check surfaces without maps", [&](Args &a) { a.params.checkSrfs = noMaps; }, -1},
        {"null check array with a count", [](Args &a) { a.params.checkSrfs = nullptr; }, -1},
        {"unknown cut kind", [](Args &a) { a.cutCtl.kind = 77; }, -1},
        {"NaN angle step", [](Args &a) { a.cutCtl.maxAngStep = kNaN; }, -1},
        {"NaN tip in the middle", [](Args &a) { a.locs[5].tip[2] = kNaN; }, -1},
        {"infinite tip", [](Args &a) { a.locs[3].tip[0] = INFINITY; }, -1},
        {"NaN axis", [](Args &a) { a.locs[4].axis[0] = kNaN; }, -1},
        {"zero-length axis", [](Args &a) { std::memset(a.locs[6].axis, 0, sizeof a.locs[6].axis); }, -1},
        {"zero-length projection direction",
         [](Args &a) { std::memset(a.locs[7].prjDir, 0, sizeof a.locs[7].prjDir); }, -1},
        {"NaN drive parameter", [](Args &a) { a.locs[2].param = kNaN; }, -1},
        {"duplicate locations", [](Args &a) { a.locs[4] = a.locs[5] = a.locs[6]; }, -1},
        {"every location the same", [](Args &a) {
             for (auto &l : a.locs) l = a.locs[0];
         }, -1},
        {"contact cache out of range", [](Args &a) { a.locs[3].hit.face = 1 << 20, a.locs[3].hit.tri = -9; }, -1},
        {"piece id outside the set", [](Args &a) { a.locs[8].pieceId = 1 << 24; }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Args g;
        // The copy shares its segs with the ball, so a case may change the record's own fields,
        // such as nSeg, but a change to the segments would carry over into later cases.
        g.prof = s.ball.p;
        g.profile = &g.prof;
        g.params = s.params;
        g.cutCtl = s.cutCtl;
        g.locs = good;
        c.spoil(g);
        // Taken before Arrays exists and compared after the inner block has ended, when the
        // destructor has freed both arrays. A difference is then a block the reduction left
        // behind.
        KelqMemStats before;
        KelqMemGetStats(&before);
        {
            Arrays a;
            a.load(g.locs);
            // Clears just the array: its address is still passed and nIn stays 12, whereas nullIn
            // passes no address at all.
            if (g.nullInArray) RkMemFree(&a.in);
            a.nIn += g.nInDelta;
            const int st = RkM5MapCutMod(g.tol, g.profile, &g.params, &g.cutCtl, 0, 2, nullptr,
                                         g.nullInCap ? nullptr : &a.inCap, g.nullNIn ? nullptr : &a.nIn,
                                         g.nullIn ? nullptr : &a.in, g.nullOutCap ? nullptr : &a.outCap,
                                         g.nullNOut ? nullptr : &a.nOut, g.nullOut ? nullptr : &a.out);
            if (c.status >= 0) {
                EXPECT_EQ(st, c.status);
            } else {
                EXPECT_TRUE(st == 0 || st == 1) << st;
            }
            // The cases with a count of 0 or -5 also return 0 but owe no output, so they are kept
            // out of these checks.
            if (st == 0 && a.nIn >= 2) {
                ASSERT_NE(a.out, nullptr);
                EXPECT_GE(a.nOut, 1);
                EXPECT_LE(a.nOut, a.outCap);
            }
        }
        KelqMemStats after;
        KelqMemGetStats(&after);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    }
}
