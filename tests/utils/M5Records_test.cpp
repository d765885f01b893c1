// Helpers on the shared records: boxes, surface-point interpolation, the
// fresh contact cache and the growing arrays of locations and passes.
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the record helpers on values small enough to follow by hand: boxes, interpolated surface
// points, the contact cache, and the arrays of locations and passes. Growing must keep old
// contents and, for passes, clear the new records. A pass ties these together, since adding a
// location stores it, grows the array when full and widens the pass's box. Tests that allocate
// free their arrays at the end, with injected faults cleared before that.
TEST(M5Records, BoxStartsEmptyAndWidens) {
    M5Box b;
    // An empty box is inverted, with minimum 1e20 and maximum -1e20, so the first point added sets
    // both ends of each axis.
    M5BoxEmpty(M5BoxArr(&b));
    EXPECT_EQ(b.xmin, 1e20);
    EXPECT_EQ(b.xmax, -1e20);
    EXPECT_EQ(b.zmin, 1e20);
    EXPECT_TRUE(M5BoxIsEmpty(M5BoxArr(&b)));
    const double p[3] = {1, -2, 3}, q[3] = {-1, 5, 0};
    M5BoxAddPt(M5BoxArr(&b), p);
    EXPECT_FALSE(M5BoxIsEmpty(M5BoxArr(&b)));
    M5BoxAddPt(M5BoxArr(&b), q);
    EXPECT_EQ(b.xmin, -1);
    EXPECT_EQ(b.xmax, 1);
    EXPECT_EQ(b.ymin, -2);
    EXPECT_EQ(b.ymax, 5);
    EXPECT_EQ(b.zmin, 0);
    EXPECT_EQ(b.zmax, 3);
    double other[6] = {-4, -3, 0, 0, 10, 11};
    M5BoxAddBox(M5BoxArr(&b), other);
    EXPECT_EQ(b.xmin, -4);
    EXPECT_EQ(b.xmax, 1);
    EXPECT_EQ(b.zmax, 11);
}

TEST(M5Records, BoxOverlapHonoursTheMargin) {
    const double a[6] = {0, 1, 0, 1, 0, 1};
    struct Case {
        double b[6];
        double margin;
        bool overlap;
    } cases[] = {
        {{0.5, 2, 0.5, 2, 0.5, 2}, 0, true},
        {{1.5, 2, 0, 1, 0, 1}, 0, false},
        {{1.5, 2, 0, 1, 0, 1}, 0.6, true},
        {{0, 1, 0, 1, 1.2, 2}, 0.1, false},
        {{0, 1, -3, -0.05, 0, 1}, 0.1, true},
        {{0, 1, -3, -0.15, 0, 1}, 0.1, false},
        {{1, 2, 1, 2, 1, 2}, 0, true},  // touching corners
    };
    for (const Case &c : cases) {
        // The margin counts once for the pair, not once per box: with margin 0.1 a gap of 0.05
        // overlaps, but 0.15 does not, though 0.1 on each side would bridge it. Swapping the boxes
        // must not change the answer.
        EXPECT_EQ(M5BoxOverlap(a, c.b, c.margin), c.overlap);
        EXPECT_EQ(M5BoxOverlap(c.b, a, c.margin), c.overlap);
    }
}

TEST(M5Records, SurfacePointInterpolationRenormalisesTheNormal) {
    M5SrfPt a{0, 1, {0, 0, 0}, {1, 0, 0}}, b{2, 3, {4, 8, -2}, {0, 1, 0}}, r;
    M5SrfPtInterp(&a, &b, 0.25, &r);
    EXPECT_DOUBLE_EQ(r.u, 0.5);
    EXPECT_DOUBLE_EQ(r.v, 1.5);
    EXPECT_DOUBLE_EQ(r.pt[0], 1);
    EXPECT_DOUBLE_EQ(r.pt[1], 2);
    EXPECT_DOUBLE_EQ(r.pt[2], -0.5);
    EXPECT_NEAR(M5Len(r.normal), 1, 1e-15);
    // Before scaling, the blended normal is (0.75, 0.25, 0), about 0.79 long. Scaling to unit
    // length keeps the ratio of 3.
    EXPECT_NEAR(r.normal[0] / r.normal[1], 3, 1e-12);
    // Ends are reproduced; the output may be one of the inputs.
    M5SrfPtInterp(&a, &b, 1, &a);
    // A byte comparison allows no rounding at the end point, even though a is both input and
    // output.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(M5Records, CancellingNormalsStayUnnormalised) {
    M5SrfPt a{0, 0, {0, 0, 0}, {0, 0, 1}}, b{1, 1, {1, 1, 1}, {0, 0, -1}}, r;
    M5SrfPtInterp(&a, &b, 0.5, &r);
    EXPECT_LT(M5Len(r.normal), 1e-12);
    // The first pair cancels to zero and leaves no direction to scale. Here the midpoint keeps a z
    // of about 2e-12, half of 4e-12, which must come out with length 1.
    M5SrfPt c{0, 0, {0, 0, 0}, {0, 0, 1}}, d{1, 1, {1, 1, 1}, {0, 0, -1 + 4e-12}};
    M5SrfPtInterp(&c, &d, 0.5, &r);  // a tiny but resolvable normal is scaled up
    EXPECT_NEAR(M5Len(r.normal), 1, 1e-9);
}

TEST(M5Records, FreshCacheHasNoSurfaceFaceCellOrTriangle) {
    M5PrjHit h;
    // The fill leaves no field at -1 by chance, so the values below must come from M5HitFresh.
    std::memset(&h, 0x5a, sizeof h);
    M5HitFresh(&h);
    EXPECT_EQ(h.srf, -1);
    EXPECT_EQ(h.face, -1);
    EXPECT_EQ(h.cell, -1);
    EXPECT_EQ(h.tri, -1);
}

TEST(M5Records, LocationArraysGrowByTheirStepAndKeepContents) {
    M5ToolLoc *locs = nullptr;
    int cap = 0;
    ASSERT_EQ(M5LocsGrow(&locs, &cap, 0, 0, 100), 0);
    EXPECT_EQ(cap, 100);
    for (int i = 0; i < 100; ++i) locs[i].param = i;
    ASSERT_EQ(M5LocsGrow(&locs, &cap, 99, 1, 100), 0);  // still room
    EXPECT_EQ(cap, 100);
    // With 100 used, 1 more wanted and a step of 100, the capacity becomes 201. The next call
    // gives 150 + 50 + 120 = 320 in the same way.
    ASSERT_EQ(M5LocsGrow(&locs, &cap, 100, 1, 100), 0);  // full: count + step + extra
    EXPECT_EQ(cap, 201);
    ASSERT_EQ(M5LocsGrow(&locs, &cap, 150, 120, 50), 0);
    EXPECT_EQ(cap, 320);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(locs[i].param, i);
    // A refused resize keeps the array and its capacity.
    KelqMemFailAt(1, 0);
    EXPECT_EQ(M5LocsGrow(&locs, &cap, 320, 1, 100), M5_NOMEM);
    KelqMemClearFault();
    EXPECT_EQ(cap, 320);
    EXPECT_EQ(locs[99].param, 99);
    // A negative count is refused, and so is one where count, step and extra together would
    // overflow an int.
    EXPECT_EQ(M5LocsGrow(&locs, &cap, -1, 1, 100), M5_NOMEM);
    EXPECT_EQ(M5LocsGrow(&locs, &cap, INT_MAX - 10, 1, 100), M5_NOMEM);
    M5Free(&locs);
}

TEST(M5Records, NewPassRecordsAreCleared) {
    M5Pass *passes = nullptr;
    int cap = 0;
    ASSERT_EQ(M5PassesGrow(&passes, &cap, 0, 3, 2), 0);
    EXPECT_EQ(cap, 5);
    // The fill would turn locs into a wild pointer, so it is nulled before the array is grown and
    // freed.
    for (int i = 0; i < cap; ++i) std::memset(&passes[i], 0x77, sizeof(M5Pass)), passes[i].locs = nullptr;
    ASSERT_EQ(M5PassesGrow(&passes, &cap, 5, 1, 100), 0);
    EXPECT_EQ(cap, 106);
    EXPECT_EQ(passes[4].n, 0x77777777);  // old records kept
    M5Pass zero;
    std::memset(&zero, 0, sizeof zero);
    for (int i = 5; i < cap; ++i) ASSERT_EQ(std::memcmp(&passes[i], &zero, sizeof zero), 0) << i;
    // The filled counts claim locations that do not exist, so they are reset before the records
    // are freed.
    for (int i = 0; i < 5; ++i) passes[i].n = 0;
    M5PassesFree(&passes, cap);
    EXPECT_EQ(passes, nullptr);
}

TEST(M5Records, PassAddsLocationsAndKeepsItsBox) {
    M5Pass *passes = nullptr;
    int cap = 0;
    ASSERT_EQ(M5PassesGrow(&passes, &cap, 0, 2, 0), 0);
    M5Pass &p = passes[1];
    M5ToolLoc loc;
    std::memset(&loc, 0, sizeof loc);
    for (int i = 0; i < 250; ++i) {
        loc.kind = 1;
        loc.param = i;
        loc.tip[0] = i, loc.tip[1] = -i, loc.tip[2] = i % 7;
        ASSERT_EQ(M5PassAddLoc(&p, &loc, 100), 0);
    }
    EXPECT_EQ(p.n, 250);
    // Capacity here grows in whole steps of 100, so 250 locations end at 300.
    EXPECT_EQ(p.cap, 300);
    EXPECT_EQ(p.locs[249].param, 249);
    EXPECT_EQ(p.box.xmin, 0);
    EXPECT_EQ(p.box.xmax, 249);
    EXPECT_EQ(p.box.ymin, -249);
    EXPECT_EQ(p.box.ymax, 0);
    EXPECT_EQ(p.box.zmin, 0);
    EXPECT_EQ(p.box.zmax, 6);
    // Writing to a stored location bypasses the box, so it has to be recomputed with
    // M5PassBoxUpdate.
    p.locs[0].tip[2] = 50;
    M5PassBoxUpdate(&p);
    EXPECT_EQ(p.box.zmax, 50);
    M5PassesFree(&passes, cap);
}

}  // namespace
