// Every refused allocation and every abort of the iso-cut linking on the
// guide cut of a small trimmed square with a hole, and its hostile input:
// the allocator's status, 3 or 1, the input passes byte for byte as they
// were, nothing handed over and no live block left.
#include "gsrf/M5Gsrf.h"
#include "support/fixtures.h"
#include "support/guideparts.h"
#include "support/operation.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Links the passes of a real guide cut, first under a fault sweep and then with one spoiled
// argument at a time. A SquareCut makes the cut once and keeps it as plain vectors, and an Input
// turns these into fresh host blocks for each call. After a refusal the Input is compared with the
// vectors, after a success the new passes are counted. The trim-loop store is shared by everything
// here: building a SquareCut refills it and destroying one empties it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// The guide cut of the trimmed square over itself, kept as plain copies;
// the trim-loop store stays built for the linking.
struct SquareCut {
    m5test::GuideSet guide, part;
    m5test::CutTool tool{10, 5};
    M5OpParams params{};
    M5CutCtl cut{};
    M5AppRetData links{};
    // The locs pointers in these records are stale once the constructor has freed the blocks; the
    // locations live on in the vectors below, and users of a record replace the pointer first.
    std::vector<M5Pass> recs;
    std::vector<std::vector<M5ToolLoc>> locs;
    SquareCut() {
        RkM5FreeTrimLoops();
        // A constructor cannot use ASSERT, which returns a value-less return, so a failed setup is
        // only recorded here and the tests assert the number of passes themselves.
        EXPECT_TRUE(guide.mesh(kelq::makeSample(kelq::Sample::TrimmedSquare))) << guide.msg;
        kelq::MapOptions mo;
        EXPECT_EQ(RkMemAllocZero(sizeof(M5SrfRec), &part.set), 0);
        part.n = 1;
        EXPECT_TRUE(
            kelq::buildSurface(kelq::makeSample(kelq::Sample::TrimmedSquare), mo, part.set, nullptr, &part.msg));
        params.tol = 0.1;
        params.dirSelect = 1;
        params.driveSrf = guide.set;
        params.nPartSrf = 1;
        params.partSrfs = part.set;
        cut.kind = 0;
        // The step has to stay small enough for three passes, which the sweep test asserts.
        cut.step = 25;
        cut.refAxis[2] = 1;
        cut.maxTilt = 0.5;
        cut.maxAngStep = 0.2;
        links.linkKind = 7;
        links.linkDistFactor = 200;  // link distance 4 tool radii
        int n = 0;
        M5Pass *p = nullptr;
        EXPECT_EQ(RkM5GuideSrfCut(&tool.prof, &tool.rec, &params, &cut, nullptr, &n, &p), 0);
        for (int i = 0; i < n; ++i) {
            // The locations are copied before their block is freed, and the pass array goes last
            // because it holds the pointers to them.
            recs.push_back(p[i]);
            locs.emplace_back(p[i].locs, p[i].locs + p[i].n);
            RkMemFree(&p[i].locs);
        }
        RkMemFree(&p);
    }
    ~SquareCut() { RkM5FreeTrimLoops(); }
};

// Host-allocated copies of the cut's passes, as the linking gets them.
struct Input {
    M5Pass *p = nullptr;
    int n = 0;
    // The array's address as handed in, kept to tell whether a call replaced it.
    M5Pass *made = nullptr;
    void make(const SquareCut &c) {
        n = int(c.recs.size());
        ASSERT_EQ(RkMemAllocZero(sizeof(M5Pass) * size_t(n), &p), 0);
        for (int i = 0; i < n; ++i) {
            p[i] = c.recs[size_t(i)];
            // The copied pointer is stale. Clearing it keeps free() from releasing a foreign block
            // if an allocation below fails, and leaves a pass with an emptied vector at null while
            // its count stays.
            p[i].locs = nullptr;
            if (!c.locs[size_t(i)].empty()) {
                ASSERT_EQ(RkMemAlloc(sizeof(M5ToolLoc) * c.locs[size_t(i)].size(), &p[i].locs), 0);
                std::memcpy(p[i].locs, c.locs[size_t(i)].data(), sizeof(M5ToolLoc) * c.locs[size_t(i)].size());
            }
        }
        made = p;
    }
    // The input as made: the same array, count, records and locations.
    void expectAsMade(const SquareCut &c) const {
        ASSERT_EQ(p, made);
        ASSERT_EQ(n, int(c.recs.size()));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE("pass " + std::to_string(i));
            M5Pass r = c.recs[size_t(i)];
            // The copy lives at another address than the original, so the pointer is taken over
            // before the byte comparison; all other fields must match.
            r.locs = p[i].locs;
            EXPECT_EQ(std::memcmp(&p[i], &r, sizeof r), 0);
            if (!c.locs[size_t(i)].empty()) {
                EXPECT_EQ(std::memcmp(p[i].locs, c.locs[size_t(i)].data(), sizeof(M5ToolLoc) * c.locs[size_t(i)].size()),
                          0);
            }
        }
    }
    void free() {
        // Walks n passes, so n must be the true length of the array when this runs.
        for (int i = 0; p && i < n; ++i) RkMemFree(&p[i].locs);
        RkMemFree(&p);
        n = 0;
    }
};

TEST(IsoCutLinkSweep, EveryFailureAndAbortLeavesTheInput) {
    SquareCut c;
    ASSERT_GE(c.recs.size(), 3u);
    long long inLocs = 0;
    for (const auto &v : c.locs) inLocs += (long long)v.size();
    ASSERT_GT(inLocs, 10);
    Input in;
    m5test::FaultSweep sw;
    sw.prepare = [&] { in.make(c); };
    sw.call = [&] {
        const int st = RkM5IsoCutLink(&c.tool.prof, &c.tool.rec, &c.params, &c.cut, &c.links, &in.n, &in.p);
        if (st) {
            in.expectAsMade(c);
        } else {
            // A success must deliver a new array. The addresses can be relied on to differ only if
            // the new one is allocated while the old one still exists.
            EXPECT_NE(in.p, in.made);
            long long out = 0;
            // Passes with dirCode -1 are left out of the sum: with passes of 12, 5 and 9
            // locations, the second of them marked -1, out is 21. That sum may not fall below the
            // input's.
            for (int i = 0; i < in.n; ++i) out += in.p[i].dirCode == -1 ? 0 : in.p[i].n;
            EXPECT_GE(out, inLocs);
        }
        return st;
    };
    sw.cleanup = [&] { in.free(); };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    sw.fromOn = false;
    const m5test::SweepCounts counts = m5test::runSweep(sw);
    // Lower bounds on the runs, so that a sweep that hardly failed anything does not pass
    // unnoticed.
    EXPECT_GT(counts.allocRuns, 10);
    EXPECT_GT(counts.abortRuns, 0);
    m5test::reportSweep("RkM5IsoCutLink", counts);
}

TEST(IsoCutLinkHostile, BadInputIsRefusedWithTheInputUntouched) {
    SquareCut c;
    ASSERT_GE(c.recs.size(), 2u);
    struct Args {
        M5ToolProfile prof;
        M5OpParams params;
        M5CutCtl cut;
        M5AppRetData links;
        // The pointers default to the object's own members, so a copied Args would still point
        // into the first one; it is built in place for each case.
        const M5ToolProfile *profile = &prof;
        const M5MillTool *tool = nullptr;
        const M5OpParams *paramsP = &params;
        const M5CutCtl *cutP = &cut;
        const M5AppRetData *linksP = &links;
        // Switches instead of pointers, since the count and array they replace exist only once the
        // Input has been made.
        bool nullTool = false, nullCount = false, nullAddress = false, nullArray = false;
        int count = -1;  // the count handed in, -1: the passes'
    };
    struct Case {
        const char *what;
        // Changes to Args reach the call directly, changes to the SquareCut by way of Input::make.
        std::function<void(Args &, SquareCut &)> spoil;
        int status;  // expected, or -1000: any clear status but the abort
    };
    const Case cases[] = {
        {"null profile", [](Args &a, SquareCut &) { a.profile = nullptr; }, 1},
        {"null tool", [](Args &a, SquareCut &) { a.nullTool = true; }, 1},
        {"null parameter block", [](Args &a, SquareCut &) { a.paramsP = nullptr; }, 1},
        {"null cut control", [](Args &a, SquareCut &) { a.cutP = nullptr; }, 1},
        {"null link settings", [](Args &a, SquareCut &) { a.linksP = nullptr; }, 1},
        {"null pass count", [](Args &a, SquareCut &) { a.nullCount = true; }, 1},
        {"null pass array address", [](Args &a, SquareCut &) { a.nullAddress = true; }, 1},
        {"null pass array", [](Args &a, SquareCut &) { a.nullArray = true; }, 1},
        {"pass count 0", [](Args &a, SquareCut &) { a.count = 0; }, 1},
        {"negative pass count", [](Args &a, SquareCut &) { a.count = -3; }, 1},
        {"profile without segments", [](Args &a, SquareCut &) { a.prof.nSeg = 0; }, 1},
        {"a pass of negative count", [](Args &, SquareCut &s) { s.recs[1].n = -4, s.locs[1].clear(); }, 1},
        {"a pass with a count but no locations", [](Args &, SquareCut &s) { s.locs[1].clear(); }, 1},
        {"zero tolerance", [](Args &a, SquareCut &) { a.params.tol = 0; }, 1},
        {"NaN tolerance", [](Args &a, SquareCut &) { a.params.tol = kNaN; }, 1},
        {"NaN link distance", [](Args &a, SquareCut &) { a.links.linkDistFactor = kNaN; }, 0},
        {"NaN tip at a pass end",
         [](Args &, SquareCut &s) {
             for (auto &v : s.locs)
                 if (!v.empty()) v.back().tip[1] = kNaN;
         },
         -1000},
        {"crossing on a loop the store does not hold",
         [](Args &, SquareCut &s) {
             // Only locations with flag 3 are changed, and the linking is expected to succeed all
             // the same.
             for (auto &v : s.locs)
                 for (auto &l : v)
                     if (l.xing.flag == 3) l.xing.loop = 99;
         },
         0},
        {"crossing segment beyond its loop",
         [](Args &, SquareCut &s) {
             for (auto &v : s.locs)
                 for (auto &l : v)
                     if (l.xing.flag == 3) l.xing.seg = 1 << 30;
         },
         0},
        {"piece counters beyond the array size",
         [](Args &, SquareCut &s) {
             // This is the largest int, 2147483647, so adding even one to it in int would
             // overflow.
             for (auto &r : s.recs) r.inUse = 0x7fffffff;
         },
         0},
    };
    const SquareCut &good = c;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Building s also refills the store that the previous case's destructor emptied. The
        // copied settings still point to the surfaces of c, so c has to outlive the loop.
        SquareCut s;  // a fresh cut: the spoilers change it
        Args a{};
        a.prof = good.tool.prof;
        a.params = good.params;
        a.cut = good.cut;
        a.links = good.links;
        a.tool = &s.tool.rec;
        k.spoil(a, s);
        if (a.nullTool) a.tool = nullptr;
        // Read after the cut is built and before the Input, so the difference at the end covers
        // just the Input and what the call left.
        const long long blocks = liveBlocks();
        Input in;
        in.make(s);
        const int n0 = in.n;
        // Only the count handed in changes; the array keeps its n0 passes.
        if (a.count != -1) in.n = a.count;
        // Gives the call a valid address that holds a null array, which differs from passing no
        // address.
        M5Pass *none = nullptr;
        const int st = RkM5IsoCutLink(a.profile, a.tool, a.paramsP, a.cutP, a.linksP, a.nullCount ? nullptr : &in.n,
                                      a.nullAddress ? nullptr : a.nullArray ? &none : &in.p);
        if (k.status != -1000) {
            EXPECT_EQ(st, k.status);
        } else {
            EXPECT_GE(st, 0);
            EXPECT_NE(st, 3);
        }
        if (st != 0) {
            if (a.count != -1) {
                EXPECT_EQ(in.n, a.count);
            }
            // The true count must be back before the comparison and the free, which both walk n
            // passes.
            in.n = n0;
            in.expectAsMade(s);
        } else {
            EXPECT_GT(in.n, 0);
            for (int i = 0; i < in.n; ++i) EXPECT_GE(in.p[i].n, 1);
        }
        in.free();
        EXPECT_EQ(liveBlocks(), blocks);
    }
}

}  // namespace
