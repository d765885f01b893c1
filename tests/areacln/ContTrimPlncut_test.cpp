// Containment trimming of passes against a square profile: passes inside,
// outside, crossing, leaving and re-entering, vertical steps, breaks of the
// input, run counts, the profile splitter itself, and failures.
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

const double kTol = 0.01;
// The square 0..10 x 0..10.
const double kSquareXY[8] = {0, 0, 10, 0, 10, 10, 0, 10};
const RkProf2d kSquare = {4, kSquareXY};

struct P {
    double x, y, z;
    int kind;
};

// The piece id marks where a location came from.
M5ToolLoc loc(const P &p, int i) { return m5test::uprightLoc(p.x, p.y, p.z, p.kind, i, i); }

// A pass array built from point lists, freed at the end.
struct Passes {
    M5Pass *p = nullptr;
    int n = 0;
    explicit Passes(const std::vector<std::vector<P>> &pts) {
        n = (int)pts.size();
        EXPECT_EQ(M5AllocZero(&p, n), 0);
        for (int i = 0; i < n; ++i) {
            const int m = (int)pts[i].size();
            p[i].n = p[i].cap = m;
            p[i].inUse = 1;
            if (m) {
                EXPECT_EQ(M5Alloc(&p[i].locs, m), 0);
            }
            for (int k = 0; k < m; ++k) p[i].locs[k] = loc(pts[i][k], k);
        }
    }
    ~Passes() { M5PassesFree(&p, n); }
};

struct Out {
    double x, y;
    int kind;
    int from;  // pieceId of the copied location
};

struct Case {
    const char *name;
    std::vector<P> pass;
    std::vector<Out> want;  // empty: the pass is removed
    int runs;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        {"inside", {{1, 1, 0, 1}, {5, 1, 0, 1}, {9, 1, 0, 1}}, {{1, 1, 1, 0}, {5, 1, 1, 1}, {9, 1, 1, 2}}, 1},
        {"outside", {{-5, -5, 0, 1}, {-1, -5, 0, 1}, {-1, 20, 0, 1}}, {}, 0},
        {"crossing", {{-5, 5, 0, 1}, {15, 5, 0, 1}}, {{0, 5, 1, 0}, {10, 5, 0, 1}}, 1},
        // A vertical step inside: the corner on each side of the plunge stays.
        {"vertical step",
         {{1, 1, 5, 1}, {4, 1, 5, 1}, {4, 1, 0, 1}, {8, 1, 0, 1}},
         {{1, 1, 1, 0}, {4, 1, 1, 1}, {4, 1, 1, 2}, {8, 1, 1, 3}},
         1},
        // Two vertical moves in a row.
        {"double plunge",
         {{1, 1, 9, 1}, {4, 1, 9, 1}, {4, 1, 5, 1}, {4, 1.0005, 2, 1}, {8, 1, 2, 1}},
         {{1, 1, 1, 0}, {4, 1, 1, 1}, {4, 1, 1, 2}, {4, 1.0005, 1, 3}, {8, 1, 1, 4}},
         1},
        // Leaves in one segment, re-enters three segments later.
        {"leave and return",
         {{5, 5, 0, 1}, {15, 5, 0, 1}, {15, 8, 0, 1}, {12, 8, 0, 1}, {5, 8, 0, 1}},
         {{5, 5, 1, 0}, {10, 5, 0, 1}, {10, 8, 1, 3}, {5, 8, 1, 4}},
         2},
        // A break of the input ends the kept run; the next run starts at it.
        {"input break",
         {{1, 1, 0, 1}, {3, 1, 0, 1}, {5, 1, 0, 0}, {7, 1, 0, 1}, {9, 1, 0, 1}},
         {{1, 1, 1, 0}, {3, 1, 1, 1}, {5, 1, 0, 2}, {7, 1, 1, 3}, {9, 1, 1, 4}},
         2},
        // A segment that starts at a break is neither split nor copied.
        {"break at the end",
         {{1, 1, 0, 1}, {3, 1, 0, 1}, {5, 1, 0, 0}, {7, 1, 0, 1}},
         {{1, 1, 1, 0}, {3, 1, 1, 1}, {5, 1, 0, 2}},
         1},
    };
    return c;
}

TEST(ContTrimPlncut, SquareTable) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Passes ps({c.pass});
        int n = ps.n;
        ASSERT_EQ(ContTrimPlncut(1, &kSquare, kTol, &n, ps.p), 0);
        if (c.want.empty()) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(ps.p[0].locs, nullptr);
            continue;
        }
        ASSERT_EQ(n, 1);
        const M5Pass &p = ps.p[0];
        ASSERT_EQ(p.n, (int)c.want.size());
        EXPECT_GE(p.cap, p.n);
        EXPECT_EQ(p.inUse, c.runs);
        for (int i = 0; i < p.n; ++i) {
            EXPECT_NEAR(p.locs[i].tip[0], c.want[i].x, 1e-9) << i;
            EXPECT_NEAR(p.locs[i].tip[1], c.want[i].y, 1e-9) << i;
            EXPECT_EQ(p.locs[i].kind, c.want[i].kind) << i;
            EXPECT_EQ(p.locs[i].pieceId, c.want[i].from) << i;
        }
    }
}

TEST(ContTrimPlncut, NotchGivesExitAndEntry) {
    // A U-shaped profile: the segment along y = 5 leaves at x = 4 and
    // re-enters at x = 6.
    const double u[16] = {0, 0, 10, 0, 10, 10, 6, 10, 6, 4, 4, 4, 4, 10, 0, 10};
    const RkProf2d prof = {8, u};
    Passes ps({{{1, 5, 0, 1}, {9, 5, 2, 1}}});
    int n = 1;
    ASSERT_EQ(ContTrimPlncut(1, &prof, kTol, &n, ps.p), 0);
    ASSERT_EQ(n, 1);
    const M5Pass &p = ps.p[0];
    ASSERT_EQ(p.n, 4);
    const double xs[4] = {1, 4, 6, 9};
    const int kinds[4] = {1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p.locs[i].tip[0], xs[i], 1e-9);
        EXPECT_EQ(p.locs[i].kind, kinds[i]) << i;
        // z is interpolated along the segment's XY parameter.
        EXPECT_NEAR(p.locs[i].tip[2], 2 * (xs[i] - 1) / 8, 1e-9);
    }
    EXPECT_EQ(p.inUse, 2);
}

TEST(ContTrimPlncut, AxisInterpolatedAndUnit) {
    Passes ps({{{-5, 5, 0, 1}, {5, 5, 0, 1}}});
    ps.p[0].locs[0].axis[0] = 1, ps.p[0].locs[0].axis[2] = 0;  // (1,0,0) to (0,0,1)
    int n = 1;
    ASSERT_EQ(ContTrimPlncut(1, &kSquare, kTol, &n, ps.p), 0);
    const M5ToolLoc &l = ps.p[0].locs[0];
    EXPECT_NEAR(l.tip[0], 0, 1e-12);
    EXPECT_NEAR(M5Len(l.axis), 1, 1e-12);
    EXPECT_NEAR(l.axis[0], l.axis[2], 1e-12);  // halfway between the two axes
}

TEST(ContTrimPlncut, WithoutProfilesOnlyCompacts) {
    Passes ps({{{1, 1, 0, 1}}, {{-5, 5, 0, 1}, {15, 5, 0, 1}, {20, 5, 0, 0}, {25, 5, 0, 1}, {30, 5, 0, 1}}, {}});
    int n = 3;
    M5ToolLoc *kept = ps.p[1].locs;
    ASSERT_EQ(ContTrimPlncut(0, &kSquare, kTol, &n, ps.p), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ps.p[0].locs, kept);
    EXPECT_EQ(ps.p[0].n, 5);
    EXPECT_EQ(ps.p[0].inUse, 2);
    EXPECT_EQ(ps.p[1].locs, nullptr);
    EXPECT_EQ(ContTrimPlncut(1, nullptr, kTol, &n, ps.p), 0);
    EXPECT_EQ(n, 1);
}

TEST(ContTrimPlncut, BadArguments) {
    int n = 1;
    EXPECT_EQ(ContTrimPlncut(1, &kSquare, kTol, nullptr, nullptr), M5_REFUSED);
    EXPECT_EQ(ContTrimPlncut(1, &kSquare, kTol, &n, nullptr), M5_REFUSED);
    // A NaN coordinate: the splitter refuses it, the pass keeps its locations.
    Passes ps({{{1, 1, 0, 1}, {NAN, 1, 0, 1}, {5, 1, 0, 1}}});
    M5ToolLoc *old = ps.p[0].locs;
    EXPECT_EQ(ContTrimPlncut(1, &kSquare, kTol, &n, ps.p), CAMGEOM_ERR_INPUT);
    EXPECT_EQ(ps.p[0].locs, old);
    EXPECT_EQ(ps.p[0].n, 3);
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST(ContTrimPlncut, AllocationSweep) {
    // Every refused allocation, once and from then on: the status is passed
    // up, logged (11) only for the module's own arrays, the passes handled
    // stay trimmed, the one under way keeps its old array, and nothing leaks.
    const std::vector<std::vector<P>> input = {{{-5, 5, 0, 1}, {15, 5, 0, 1}, {15, 8, 0, 1}, {5, 8, 0, 1}},
                                               {{1, 1, 0, 1}, {5, 1, 0, 1}, {9, 1, 0, 1}, {9, 1, 3, 1}}};
    long long calls;
    {
        Passes ps(input);
        int n = ps.n;
        KelqMemStats a, b;
        KelqMemGetStats(&a);
        ASSERT_EQ(ContTrimPlncut(1, &kSquare, kTol, &n, ps.p), 0);
        KelqMemGetStats(&b);
        calls = b.calls - a.calls;
    }
    ASSERT_GT(calls, 2);
    for (int fromOn = 0; fromOn < 2; ++fromOn)
        for (long long k = 1; k <= calls; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << (fromOn ? " on" : ""));
            hy::clearLogRecords();
            Passes ps(input);
            int n = ps.n;
            M5ToolLoc *old[2] = {ps.p[0].locs, ps.p[1].locs};
            KelqMemFailAt(k, fromOn);
            const int st = ContTrimPlncut(1, &kSquare, kTol, &n, ps.p);
            KelqMemClearFault();
            ASSERT_EQ(st, KELQ_MEM_NOMEM);
            EXPECT_LE(m5test::moduleRecords().size(), 1u);
            ASSERT_EQ(n, 2);
            // The first pass is trimmed or, when it failed, as it was.
            EXPECT_TRUE(ps.p[0].locs == old[0] ? ps.p[0].n == 4 : ps.p[0].n == 4 && ps.p[0].locs[0].tip[0] == 0);
            EXPECT_EQ(ps.p[1].n, 4);
            if (ps.p[0].locs == old[0]) {
                EXPECT_EQ(ps.p[1].locs, old[1]);
            }
        }
}

TEST(ContTrimPlncut, AllocationFailureLogged) {
    Passes ps({{{-5, 5, 0, 1}, {15, 5, 0, 1}}});
    int n = 1;
    KelqMemFailAt(1, 0);
    EXPECT_EQ(ContTrimPlncut(1, &kSquare, kTol, &n, ps.p), KELQ_MEM_NOMEM);
    KelqMemClearFault();
    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/areacln/ContTrimPlncut");
    EXPECT_EQ(recs[0].func, "ContTrimPlncut");
    EXPECT_EQ(recs[0].level, 4);
    EXPECT_EQ(recs[0].text, RkErrMsg(RkMill5ErrID(), 11));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ps.p[0].n, 2);
}

// ---- the host's splitter -----------------------------------------------------

TEST(ProfSplitLine, PiecesInOrder) {
    // A square with a square hole: inside is the ring.
    const double outer[8] = {0, 0, 10, 0, 10, 10, 0, 10}, hole[8] = {3, 3, 7, 3, 7, 7, 3, 7};
    const RkProf2d ring[2] = {{4, outer}, {4, hole}};
    struct S {
        double seg[4];
        int mode;
        std::vector<double> want;
    } table[] = {
        {{-1, 5, 11, 5}, 1, {0, 5, 3, 5, 7, 5, 10, 5}},
        {{11, 5, -1, 5}, 1, {10, 5, 7, 5, 3, 5, 0, 5}},
        {{-1, 5, 11, 5}, 0, {-1, 5, 0, 5, 3, 5, 7, 5, 10, 5, 11, 5}},
        {{1, 1, 2, 2}, 1, {1, 1, 2, 2}},
        {{-3, -1, -1, -3}, 1, {}},
        // Along the outer boundary: on the boundary counts as inside.
        {{-2, 0, 5, 0}, 1, {0, 0, 5, 0}},
        {{5, 5, 5, 5}, 1, {}},
        {{1, 1, 1, 1}, 1, {1, 1, 1, 1}},
    };
    for (const S &t : table) {
        int n = -1;
        double *pc = nullptr;
        ASSERT_EQ(RkProfSplitLine(kTol, t.seg, 2, ring, t.mode, &n, &pc), 0);
        ASSERT_EQ(n * 4, (int)t.want.size()) << t.seg[0] << " " << t.seg[1];
        for (int k = 0; k < 4 * n; ++k) EXPECT_NEAR(pc[k], t.want[k], 1e-9) << k;
        EXPECT_EQ(pc == nullptr, n == 0);
        RkMemFree(&pc);
    }
    int n;
    double *pc = nullptr;
    const double seg[4] = {0, 0, 1, 1};
    EXPECT_EQ(RkProfSplitLine(kTol, seg, 2, ring, 2, &n, &pc), CAMGEOM_ERR_INPUT);
    const RkProf2d bad = {2, outer};
    EXPECT_EQ(RkProfSplitLine(kTol, seg, 1, &bad, 1, &n, &pc), CAMGEOM_ERR_INPUT);
}

} // namespace
