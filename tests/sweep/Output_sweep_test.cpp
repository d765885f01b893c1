// Hostile input of the leads (RkCheckPlnLead, RkM5ArcLinLead), the cut
// output (RkAddM5Plncut, ContTrimPlncut) and the path linking
// (RkM5PathLink). Their allocator and abort sweeps run in their own tests;
// here every spoiled argument must meet a clear status, never a crash, a
// leak or a count beyond its array.
#include "support/fixtures.h"
#include "support/sweep.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

// Feeds the lead, cut-output, trimming and path-linking routines one spoiled argument at a time.
// Each test holds a table of cases, builds a good argument set per case, lets the case spoil it,
// makes the call and checks status and counts. The number of live blocks is read before the call
// and again after the owning objects have gone out of scope, so a block left behind shows up. A
// table entry names an exact status where one is fixed and otherwise a marker for a range of
// allowed ones. The output and linking tests also share the CAM cut database and empty it between
// cases.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Compare two readings only where the same owners are alive, otherwise their own blocks look like
// a leak.
long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// Fixes the last two arguments, so the cases differ in the tip position alone.
M5ToolLoc loc(double x, double y, double z) { return m5test::uprightLoc(x, y, z, 1, -1); }

// A host block of locations with room to spare.
struct Locs {
    int cap = 0, n = 0;
    M5ToolLoc *p = nullptr;
    explicit Locs(const std::vector<M5ToolLoc> &v) {
        // Four spare places: three locations give cap 7 and n 3, and an empty list still gets a
        // block of 4 with n 0.
        cap = static_cast<int>(v.size()) + 4, n = static_cast<int>(v.size());
        EXPECT_EQ(M5Alloc(&p, cap), 0);
        for (int i = 0; i < n; ++i) p[i] = v[static_cast<size_t>(i)];
    }
    // The calls get the address of p and may exchange the block, so this frees whichever one is
    // there at the end.
    ~Locs() { M5Free(&p); }
};

} // namespace

TEST(LeadHostile, CheckPlnLead) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 12);
    kelq::Mesh wall = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    m5test::translate(wall, -50, -50, -3);
    SurfaceSet part({&dome}), check({&wall});
    Profile ball(4, 0, 2);
    M5SrfRec noMap = part.srfs[0];
    // Only the copy loses its map; the surface set keeps the pointer and with it the ownership.
    noMap.map = nullptr;
    struct Args {
        M5ToolProfile prof;
        // Has no default and is set once prof has been filled, so it has to be assigned before the
        // call.
        const M5ToolProfile *profile;
        M5OpParams params;
        M5CutCtl cut;
        int mode = -1;
        M5PrjCtl blockV{};
        // Stays null except in the NaN band case, which points it to blockV above.
        const M5PrjCtl *block = nullptr;
        double axisOffset = 0;
        std::vector<M5ToolLoc> lead;
    };
    struct Case {
        const char *what;
        std::function<void(Args &)> spoil;
        int status;  // expected, or -1000: any clear status (0, 1 or a code > 1)
    } cases[] = {
        {"zero tolerance", [](Args &a) { a.params.tol = 0; }, -1000},
        {"negative tolerance", [](Args &a) { a.params.tol = -1; }, -1000},
        {"NaN tolerance", [](Args &a) { a.params.tol = kNaN; }, -1000},
        {"profile without segments", [](Args &a) { a.prof.nSeg = 0; }, -1000},
        {"no part surfaces", [](Args &a) { a.params.nPartSrf = 0; }, -1000},
        {"part surface without a map", [&](Args &a) { a.params.partSrfs = &noMap; }, -1000},
        {"check surface without a map", [&](Args &a) { a.params.checkSrfs = &noMap; }, -1000},
        {"negative check count", [](Args &a) { a.params.nCheckSrf = -4; }, -1000},
        {"NaN tip", [](Args &a) { a.lead[1].tip[2] = kNaN; }, -1000},
        {"infinite tip", [](Args &a) { a.lead[0].tip[0] = kInf; }, -1000},
        {"zero-length axis", [](Args &a) { std::memset(a.lead[1].axis, 0, sizeof a.lead[1].axis); }, -1000},
        {"zero-length projection direction",
         [](Args &a) { std::memset(a.lead[2].prjDir, 0, sizeof a.lead[2].prjDir); }, -1000},
        {"duplicate locations", [](Args &a) { a.lead[1] = a.lead[2] = a.lead[0]; }, -1000},
        {"one location", [](Args &a) { a.lead.resize(1); }, 0},
        {"no locations", [](Args &a) { a.lead.clear(); }, 0},
        {"NaN axis offset", [](Args &a) { a.axisOffset = kNaN; }, -1000},
        {"block with a NaN band", [](Args &a) { a.blockV.upper = kNaN, a.blockV.mode = 8, a.block = &a.blockV; }, -1000},
        {"unknown projection mode", [](Args &a) { a.mode = 99; }, -1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Args a;
        a.prof = ball.p;
        a.profile = &a.prof;
        // Args gives params and cut no initial value, so they are zeroed before the few needed
        // fields are set; the same goes for cut below.
        std::memset(&a.params, 0, sizeof a.params);
        a.params.tol = 0.01;
        a.params.nPartSrf = part.n, a.params.partSrfs = part.srfs;
        a.params.nCheckSrf = check.n, a.params.checkSrfs = check.srfs;
        a.params.guideDir[2] = 1;
        std::memset(&a.cut, 0, sizeof a.cut);
        a.cut.kind = 1, a.cut.refAxis[2] = 1, a.cut.maxTilt = 3.2, a.cut.maxAngStep = 0.2;
        // The cases index locations 0 to 2, so the lead must have these three before it is
        // spoiled.
        a.lead = {loc(-30, 0, 45), loc(-15, 2, 20), loc(0, 4, 30)};
        // Runs after all the good values are in place, since a later assignment would undo the
        // damage.
        c.spoil(a);
        const long long blocks = liveBlocks();
        {
            Locs l(a.lead);
            const int st = RkCheckPlnLead(a.profile, &a.params, &a.cut, a.mode, a.block, a.axisOffset, &l.cap, &l.n,
                                          &l.p);
            if (c.status != -1000) {
                EXPECT_EQ(st, c.status);
            } else {
                // For an open case, a refusal or a success both pass; a negative status or the
                // abort code 3 does not.
                EXPECT_GE(st, 0);
                EXPECT_NE(st, 3);
            }
            EXPECT_GE(l.n, 0);
            // Holds after a refusal too: the count may never point past the block, whether the
            // call kept it or exchanged it.
            EXPECT_LE(l.n, l.cap);
            if (st == 0)
                for (int i = 0; i < l.n; ++i)
                    if (std::isfinite(a.lead[0].tip[0]) && std::isfinite(a.lead[1].tip[2])) {
                        EXPECT_TRUE(std::isfinite(l.p[i].tip[0]) && std::isfinite(l.p[i].tip[2])) << i;
                    }
        }
        EXPECT_EQ(liveBlocks(), blocks);
    }
}

TEST(LeadHostile, ArcLinLead) {
    // A valid setup: start point, direction along x, axis along z and side along y, at right
    // angles to each other.
    const double p[3] = {0, 0, 0}, d[3] = {1, 0, 0}, a[3] = {0, 0, 1}, s[3] = {0, 1, 0};
    const double zero[3] = {0, 0, 0}, nan3[3] = {kNaN, 0, 0};
    struct Case {
        const char *what;
        double tol, R, sweep, L;
        const double *d, *a;
        // The cases fixed at 1 are the huge sweep, the zero or NaN direction, the zero axis and
        // the direction parallel to the axis; for the others a success is allowed too.
        int status;  // expected, or -1: 0 or 1
    } cases[] = {
        {"zero tolerance", 0, 5, 1.5, 3, d, a, -1},
        {"negative tolerance", -1, 5, 1.5, 3, d, a, -1},
        {"NaN tolerance", kNaN, 5, 1.5, 3, d, a, -1},
        {"zero radius", 0.01, 0, 1.5, 3, d, a, -1},
        {"negative radius", 0.01, -5, 1.5, 3, d, a, -1},
        {"NaN radius", 0.01, kNaN, 1.5, 3, d, a, -1},
        {"infinite radius", 0.01, kInf, 1.5, 3, d, a, -1},
        {"NaN sweep", 0.01, 5, kNaN, 3, d, a, -1},
        {"huge sweep", 0.01, 5, 1e12, 3, d, a, 1},
        {"negative sweep", 0.01, 5, -1.5, 3, d, a, -1},
        {"NaN line length", 0.01, 5, 1.5, kNaN, d, a, -1},
        {"infinite line length", 0.01, 5, 1.5, kInf, d, a, -1},
        {"zero direction", 0.01, 5, 1.5, 3, zero, a, 1},
        {"zero axis", 0.01, 5, 1.5, 3, d, zero, 1},
        {"NaN direction", 0.01, 5, 1.5, 3, nan3, a, 1},
        {"direction along the axis", 0.01, 5, 1.5, 3, a, a, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long long blocks = liveBlocks();
        // The count starts at -1, so the check for at least 0 also proves that the call wrote it,
        // even when refusing.
        int cap = 0, count = -1;
        double *pts = nullptr;
        const int st = RkM5ArcLinLead(c.tol, c.R, c.sweep, c.L, p, c.d, c.a, s, &cap, &count, &pts);
        if (c.status >= 0) {
            EXPECT_EQ(st, c.status);
        } else {
            EXPECT_TRUE(st == 0 || st == 1) << st;
        }
        EXPECT_GE(count, 0);
        // Without an array the only count allowed is 0; with one the capacity is the limit.
        EXPECT_LE(count, pts ? cap : 0);
        if (st == 0)
            for (int i = 0; i < 3 * count; ++i)
                if (std::isfinite(c.L) && std::isfinite(c.R)) {
                    EXPECT_TRUE(std::isfinite(pts[i])) << i;
                }
        RkMemFree(&pts);
        EXPECT_EQ(liveBlocks(), blocks);
    }
    int cap = 0, count = 0;
    double *pts = nullptr;
    for (int k = 0; k < 7; ++k) {
        const double *v[4] = {p, d, a, s};
        // Rounds 0 to 3 drop one of the four input vectors, rounds 4 to 6 one of the three output
        // addresses, so exactly one argument is null per round.
        if (k < 4) v[k] = nullptr;
        EXPECT_EQ(RkM5ArcLinLead(0.01, 5, 1, 1, v[0], v[1], v[2], v[3], k == 4 ? nullptr : &cap,
                                 k == 5 ? nullptr : &count, k == 6 ? nullptr : &pts),
                  1)
            << k;
    }
    // Still null after seven refusals, so none of them left an array behind.
    EXPECT_EQ(pts, nullptr);
}

namespace {

// A pass of locations along x with the given kinds, from a host block.
struct Pass {
    M5Pass p{};
    explicit Pass(int n, double dx = 2) {
        // With the default dx, location 3 lies at (6, 1.5, 0.3). The capacity equals the count, so
        // there is no spare room here.
        p.n = p.cap = n, p.inUse = 1, p.startKind = 1;
        // A count of zero or less allocates nothing and leaves locs null, and the loop below does
        // not run.
        if (n > 0) {
            EXPECT_EQ(M5AllocZero(&p.locs, n), 0);
        }
        for (int i = 0; i < n; ++i) p.locs[i] = loc(dx * i, 0.5 * i, 0.1 * i);
    }
    ~Pass() { M5Free(&p.locs); }
};

struct CutList {
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    ~CutList() {
        // Goes up to cap instead of count, to catch records in slots beyond the counted ones;
        // unused slots must therefore hold null.
        for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
    }
};

// The tests hand over just its address as the context of the cuts; the value is not read here.
int g_context = 7;

} // namespace

TEST(OutputHostile, AddM5Plncut) {
    struct Case {
        const char *what;
        // Gets the pass and the tolerance by reference, so one table can spoil either of them.
        std::function<void(M5Pass &, double &)> spoil;
        int status;  // expected, or -1000: any clear status but the abort
    } cases[] = {
        {"no locations", [](M5Pass &p, double &) { p.n = 0; }, 0},
        {"negative count", [](M5Pass &p, double &) { p.n = -3; }, 0},
        {"one location", [](M5Pass &p, double &) { p.n = 1; }, 0},
        {"null locations with a count", [](M5Pass &p, double &) { p.locs = nullptr; }, -1},
        {"NaN tip", [](M5Pass &p, double &) { p.locs[2].tip[1] = kNaN; }, -1000},
        {"infinite tip", [](M5Pass &p, double &) { p.locs[1].tip[0] = kInf; }, -1000},
        {"zero-length axis", [](M5Pass &p, double &) { std::memset(p.locs[3].axis, 0, sizeof p.locs[3].axis); },
         -1000},
        {"every location a break", [](M5Pass &p, double &) {
             // Kind 0 on all locations leaves nothing to cut, which must count as success, not as
             // an error.
             for (int i = 0; i < p.n; ++i) p.locs[i].kind = 0;
         }, 0},
        {"breaks of every kind", [](M5Pass &p, double &) {
             // Puts three different negative kinds between ordinary locations, two of them next to
             // each other at 3 and 4.
             p.locs[1].kind = -1, p.locs[3].kind = -3, p.locs[4].kind = -2;
         }, -1000},
        {"duplicate locations", [](M5Pass &p, double &) { p.locs[2] = p.locs[3] = p.locs[1]; }, -1000},
        {"zero tolerance", [](M5Pass &, double &tol) { tol = 0; }, -1000},
        {"negative tolerance", [](M5Pass &, double &tol) { tol = -1; }, -1000},
        {"NaN tolerance", [](M5Pass &, double &tol) { tol = kNaN; }, -1000},
    };
    // Runs the whole table twice, without and with arc fitting, as the flag is just one more
    // argument to the same call.
    for (int arcFit = 0; arcFit <= 1; ++arcFit)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (arcFit ? ", arc fitting" : ""));
            // Clears the cuts an earlier case wrote, so each case starts from an empty database.
            CmDbResetCuts();
            const long long blocks = liveBlocks();
            {
                Pass ps(6);
                // Keeps the block's address, because one case sets the pointer in the pass to
                // null.
                M5ToolLoc *own = ps.p.locs;
                double tol = 0.01;
                c.spoil(ps.p, tol);
                CutList cl;
                double box[6] = {1, 2, 3, 4, 5, 6};
                const int st = RkAddM5Plncut(1, &ps.p, &g_context, tol, arcFit, 5, &cl.cap, &cl.count, &cl.list, box);
                if (c.status != -1000) {
                    EXPECT_EQ(st, c.status);
                } else {
                    // Here -1 is an allowed status next to 0 and 1, unlike in the lead test, where
                    // negative values fail.
                    EXPECT_TRUE(st == 0 || st == -1 || st == 1) << st;
                }
                EXPECT_LE(cl.count, cl.cap);
                // A counted list must own its records, so a call that fails midway may not count
                // an entry it did not finish.
                for (int r = 0; r < cl.count; ++r) EXPECT_NE(cl.list[r].recs, nullptr);
                // Hands the block back to the pass so that its destructor can free it; without
                // this the null case would leak it.
                ps.p.locs = own;
            }
            EXPECT_EQ(liveBlocks(), blocks);
        }
    // Missing arguments: -1, nothing written.
    Pass ps(4);
    CutList cl;
    double box[6];
    // The four calls leave out the pass, the capacity, the count and the list address in turn,
    // with the rest valid.
    EXPECT_EQ(RkAddM5Plncut(1, nullptr, &g_context, 0.01, 0, 5, &cl.cap, &cl.count, &cl.list, box), -1);
    EXPECT_EQ(RkAddM5Plncut(1, &ps.p, &g_context, 0.01, 0, 5, nullptr, &cl.count, &cl.list, box), -1);
    EXPECT_EQ(RkAddM5Plncut(1, &ps.p, &g_context, 0.01, 0, 5, &cl.cap, nullptr, &cl.list, box), -1);
    EXPECT_EQ(RkAddM5Plncut(1, &ps.p, &g_context, 0.01, 0, 5, &cl.cap, &cl.count, nullptr, box), -1);
    EXPECT_EQ(cl.list, nullptr);
    CmDbResetCuts();
}

TEST(OutputHostile, ContTrimPlncut) {
    // Corners as x, y pairs, a square from 0 to 10 both ways. The NaN variant spoils the x of the
    // second corner only.
    const double squareXY[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    const double nanXY[8] = {0, 0, kNaN, 0, 10, 10, 0, 10};
    const double lineXY[4] = {0, 0, 10, 10};
    // The last two are opposite mismatches: a valid array with a count of 0, and a count of 4
    // without an array.
    const RkProf2d square = {4, squareXY}, nanProf = {4, nanXY}, twoPts = {2, lineXY}, empty = {0, squareXY},
                   noPts = {4, nullptr};
    struct Case {
        const char *what;
        int nProf;
        const RkProf2d *prof;
        double tol;
        // Takes the pass array and its count, so a case can damage a location, the length of a
        // pass or the number of passes.
        std::function<void(M5Pass *, int &)> spoil;
        int status;  // expected, or -1000: any clear status
    } cases[] = {
        {"no profiles", 0, &square, 0.01, [](M5Pass *, int &) {}, 0},
        {"negative profile count", -2, &square, 0.01, [](M5Pass *, int &) {}, -1000},
        {"null profile list", 1, nullptr, 0.01, [](M5Pass *, int &) {}, -1000},
        {"profile without points", 1, &empty, 0.01, [](M5Pass *, int &) {}, -1000},
        {"profile with a null point array", 1, &noPts, 0.01, [](M5Pass *, int &) {}, -1000},
        {"two-point profile", 1, &twoPts, 0.01, [](M5Pass *, int &) {}, -1000},
        {"NaN profile point", 1, &nanProf, 0.01, [](M5Pass *, int &) {}, -1000},
        {"zero tolerance", 1, &square, 0, [](M5Pass *, int &) {}, -1000},
        {"negative tolerance", 1, &square, -1, [](M5Pass *, int &) {}, -1000},
        {"NaN tolerance", 1, &square, kNaN, [](M5Pass *, int &) {}, -1000},
        {"NaN tip", 1, &square, 0.01, [](M5Pass *p, int &) { p[0].locs[2].tip[0] = kNaN; }, -1000},
        {"infinite tip", 1, &square, 0.01, [](M5Pass *p, int &) { p[1].locs[1].tip[1] = kInf; }, -1000},
        {"duplicate locations", 1, &square, 0.01,
         [](M5Pass *p, int &) { p[0].locs[1] = p[0].locs[2] = p[0].locs[0]; }, -1000},
        {"a pass without locations", 1, &square, 0.01, [](M5Pass *p, int &) { p[1].n = 0; }, -1000},
        {"a pass with a negative count", 1, &square, 0.01, [](M5Pass *p, int &) { p[1].n = -5; }, -1000},
        {"no passes", 1, &square, 0.01, [](M5Pass *, int &n) { n = 0; }, 0},
        {"negative pass count", 1, &square, 0.01, [](M5Pass *, int &n) { n = -1; }, -1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long long blocks = liveBlocks();
        {
            M5Pass *passes = nullptr;
            ASSERT_EQ(M5AllocZero(&passes, 2), 0);
            for (int i = 0; i < 2; ++i) {
                passes[i].n = passes[i].cap = 5, passes[i].inUse = 1;
                ASSERT_EQ(M5Alloc(&passes[i].locs, 5), 0);
                // Pass 0 runs at y 2 and pass 1 at y 7, both with x at -3, 1, 5, 9 and 13. The
                // ends lie outside the square and the middle three inside, so both borders at x 0
                // and 10 are crossed.
                for (int k = 0; k < 5; ++k) passes[i].locs[k] = loc(-3 + 4 * k, 2 + 5 * i, 0);
            }
            int n = 2;
            c.spoil(passes, n);
            // The array goes in by value, so the call can shorten or refill it in place but not
            // exchange it for a longer one.
            const int st = ContTrimPlncut(c.nProf, c.prof, c.tol, &n, passes);
            if (c.status != -1000) {
                EXPECT_EQ(st, c.status);
            } else {
                EXPECT_GE(st, 0);
            }
            // For that reason the count may not exceed the two slots there are.
            EXPECT_LE(n, 2);
            // A negative count skips the loop, so that case is judged by status and leaks alone.
            for (int i = 0; i < n && n > 0; ++i) EXPECT_LE(passes[i].n, passes[i].cap);
            // Frees both slots whatever n says, since a case or the trimming may have lowered it
            // and the blocks of uncounted passes would leak.
            M5PassesFree(&passes, 2);
        }
        EXPECT_EQ(liveBlocks(), blocks);
    }
    int n = 1;
    M5Pass one{};
    // A missing count and a missing pass array are each refused with 1, here with a good profile.
    EXPECT_EQ(ContTrimPlncut(1, &square, 0.01, nullptr, &one), 1);
    EXPECT_EQ(ContTrimPlncut(1, &square, 0.01, &n, nullptr), 1);
}

namespace {

// Records of machining cuts from a to b (one run each), written to the CAM
// database under `ctx` as five-axis cuts of two points.
std::vector<M5CutLocData> cutRecords(const std::vector<std::pair<M5ToolLoc, M5ToolLoc>> &cuts, void *ctx) {
    std::vector<M5CutLocData> recs;
    for (const auto &c : cuts) {
        M5CutLoc pts[2]{};
        // Marks both points alike, matching the startKind and endKind given to the record further
        // down.
        pts[0].kind = pts[1].kind = 1;
        std::memcpy(pts[0].tip, c.first.tip, sizeof pts[0].tip), std::memcpy(pts[1].tip, c.second.tip, sizeof pts[1].tip);
        pts[0].axis[2] = pts[1].axis[2] = 1;
        double box[6];
        // The box must be emptied before points are added, or the uninitialised values would end
        // up in it.
        M5BoxEmpty(box);
        M5BoxAddPt(box, c.first.tip), M5BoxAddPt(box, c.second.tip);
        M5CutLocData r;
        std::memset(&r, 0, sizeof r);
        // The database assigns the id and the record keeps it, which ties the record to the stored
        // cut.
        EXPECT_EQ(AddMill3Cut(5, 2, pts, 0.0, ctx, -3.0, -3.0, box, &r.id), 0);
        std::memcpy(r.startPt, c.first.tip, sizeof r.startPt), std::memcpy(r.endPt, c.second.tip, sizeof r.endPt);
        r.startAxis[2] = r.endAxis[2] = 1;
        r.startLeadDir[2] = r.endLeadDir[2] = -1;
        // Each end gets the direction pointing away from the cut: from (10, 10) to (40, 10) the
        // start gets (-30, 0, 0) and the end (30, 0, 0), before both are scaled below.
        for (int k = 0; k < 3; ++k)
            r.startOutDir[k] = c.first.tip[k] - c.second.tip[k], r.endOutDir[k] = -r.startOutDir[k];
        M5UnitIfLong(r.startOutDir), M5UnitIfLong(r.endOutDir);
        r.startKind = r.endKind = 1;
        recs.push_back(r);
    }
    return recs;
}

} // namespace

TEST(OutputHostile, PathLink) {
    kelq::Mesh plate = kelq::makeSample(kelq::Sample::FlatPlane, 8);
    SurfaceSet part({&plate});
    Profile ball(4, 0, 2);
    // Its address is the context for the cuts and for the linking call alike, and the two have to
    // agree.
    int token = 0;
    struct Args {
        double tol = 0.01;
        M5ToolProfile prof;
        const M5ToolProfile *profile;
        M5OpParams params;
        M5CutCtl cut;
        M5AppRetData ar;
        double start[3] = {0, 0, 30}, end[3] = {100, 100, 30};
        // These point into the same object, so an Args must not be copied; a case can set them to
        // null to leave out the points.
        const double *startPt = start, *endPt = end;
        std::vector<M5CutLocData> recs;
        // Each run borrows one element of recs and owns nothing, so no run has to be freed.
        std::vector<M5CutLocList> runs;
        bool nullRuns = false, nullCount = false, nullIds = false;
        // Added to the number of runs at the call: with three runs, -3 hands in 0 and -6 hands in
        // -3, while the vector itself stays whole.
        int nDelta = 0;
    };
    struct Case {
        const char *what;
        std::function<void(Args &)> spoil;
        int status;  // expected, or -1000: 0, 1 or -1, never a crash
    } cases[] = {
        {"no cuts", [](Args &a) { a.nDelta = -int(a.runs.size()); }, -1000},
        {"negative cut count", [](Args &a) { a.nDelta = -int(a.runs.size()) - 3; }, -1000},
        {"null cut list", [](Args &a) { a.nullRuns = true; }, -1},
        {"null id count", [](Args &a) { a.nullCount = true; }, -1},
        {"null id array", [](Args &a) { a.nullIds = true; }, -1},
        {"null profile", [](Args &a) { a.profile = nullptr; }, -1},
        {"profile without segments", [](Args &a) { a.prof.nSeg = 0; }, -1000},
        {"a run without records", [](Args &a) { a.runs[1].recs = nullptr; }, -1000},
        {"a run of no records", [](Args &a) { a.runs[1].n = 0; }, -1000},
        {"a run of negative count", [](Args &a) { a.runs[0].n = -2; }, -1000},
        {"no start or end point", [](Args &a) { a.startPt = a.endPt = nullptr; }, -1000},
        {"NaN start point", [](Args &a) { a.start[2] = kNaN; }, -1000},
        {"infinite end point", [](Args &a) { a.end[0] = kInf; }, -1000},
        {"NaN cut end", [](Args &a) { a.recs[0].endPt[1] = kNaN; }, -1000},
        {"zero-length cut axis", [](Args &a) { std::memset(a.recs[1].startAxis, 0, sizeof a.recs[1].startAxis); },
         -1000},
        {"zero tolerance", [](Args &a) { a.tol = 0; }, -1000},
        {"negative tolerance", [](Args &a) { a.tol = -1; }, -1000},
        {"NaN tolerance", [](Args &a) { a.tol = kNaN; }, -1000},
        {"NaN clearance", [](Args &a) { a.ar.clearDist = kNaN; }, -1000},
        {"zero link distance", [](Args &a) { a.ar.linkDistFactor = 0; }, -1000},
        {"no part surfaces", [](Args &a) { a.params.nPartSrf = 0; }, -1000},
        {"part surface without a map", [](Args &a) { a.params.partSrfs = nullptr; }, -1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CmDbResetCuts();
        const long long blocks = liveBlocks();
        {
            Args a;
            a.prof = ball.p;
            a.profile = &a.prof;
            std::memset(&a.params, 0, sizeof a.params);
            a.params.tol = 0.01;
            a.params.nPartSrf = part.n, a.params.partSrfs = part.srfs;
            a.params.guideDir[2] = 1;
            std::memset(&a.cut, 0, sizeof a.cut);
            a.cut.kind = 1, a.cut.refAxis[2] = 1, a.cut.maxTilt = 3.2, a.cut.maxAngStep = 0.2;
            std::memset(&a.ar, 0, sizeof a.ar);
            a.ar.clearDist = 5, a.ar.farLinkType = 1, a.ar.linkDistFactor = 100, a.ar.retractDist = 1;
            a.ar.linkAngStep = 0.2;
            // The first two cuts are parallel and run in opposite directions, with only 2 between
            // the end at (40, 10) and the next start at (40, 12). The third begins far off at (80,
            // 80), so both a short and a long link are asked for.
            a.recs = cutRecords({{loc(10, 10, 0), loc(40, 10, 0)},
                                 {loc(40, 12, 0), loc(10, 12, 0)},
                                 {loc(80, 80, 0), loc(60, 80, 0)}},
                                &token);
            // Stores addresses of elements in recs, so recs must be complete by now; growing it
            // later would leave the runs pointing to freed memory.
            for (auto &r : a.recs) a.runs.push_back({1, 1, &r});
            c.spoil(a);
            // An odd start value and a null array, so the check below can tell whether ids were
            // handed out at all.
            int count = -7, *ids = nullptr;
            double box[6];
            M5BoxEmpty(box);
            const int st = RkM5PathLink(a.tol, a.profile, &a.params, &a.cut, &a.ar, nullptr, &token, a.startPt,
                                        a.endPt, int(a.runs.size()) + a.nDelta, a.nullRuns ? nullptr : a.runs.data(),
                                        a.nullCount ? nullptr : &count, a.nullIds ? nullptr : &ids, box);
            if (c.status != -1000) {
                EXPECT_EQ(st, c.status);
            } else {
                EXPECT_TRUE(st == 0 || st == 1 || st == -1) << st;
            }
            // The count is judged only when there is an id array; a refused call may leave it at
            // -7.
            if (!a.nullCount && ids) {
                EXPECT_GE(count, 0);
            }
            // The surface counts zeroed around a check are always restored.
            if (std::string(c.what) != "no part surfaces") {
                EXPECT_EQ(a.params.nPartSrf, part.n);
            }
            // Done inside the scope, so the ids are gone before the live blocks are compared.
            M5Free(&ids);
        }
        EXPECT_EQ(liveBlocks(), blocks);
    }
    // Leaves the shared database empty for whichever test comes next.
    CmDbResetCuts();
}
