// Line utilities: station interpolation, the duplicate test, reversing and
// appending lines.
#include "support/DriveLineFixtures.h"
#include "areacln/M5Slice.h"
#include "utils/M5Testing.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

using m5test::Line;

namespace {

// The result is the srfIndex of the point that closes the interval holding the station: 2.5 lies
// between indices 4 and 5 and gives 5. The location is interpolated, so a quarter of the way
// along, z is 0.25 * 5 = 1.25. Station 0 has no interval before it and takes the first one, also
// giving 5.
TEST(RkDrLineXpt, InterpolatesInsideTheLineAndRefusesOutside) {
    Line l({{0, 0, 0}, {10, 0, 5}, {20, 10, 5}}, {0, 10, 20});
    l->pts[0].srfIndex = 4, l->pts[1].srfIndex = 5, l->pts[2].srfIndex = 6;
    // The ends allow for rounding only: 20 + 5e-13 still counts as the end of the line, while
    // 20.001 and -0.001 give -1.
    struct Case {
        double station;
        int result;
        double x, y, z;
    } cases[] = {
        {2.5, 5, 2.5, 0, 1.25}, {15, 6, 15, 5, 5},   {0, 5, 0, 0, 0},        {20, 6, 20, 10, 5},
        {-1e-3, -1, 0, 0, 0},   {20.001, -1, 0, 0, 0}, {20 + 5e-13, 6, 20, 10, 5},
    };
    for (const Case &c : cases) {
        M5SrfPt out{};
        EXPECT_EQ(RkDrLineXpt(nullptr, l.get(), c.station, &out), c.result) << c.station;
        // After a -1 the output point is not examined, so these rows only fix the result.
        if (c.result < 0) continue;
        EXPECT_NEAR(out.pt[0], c.x, 1e-9) << c.station;
        EXPECT_NEAR(out.pt[1], c.y, 1e-9) << c.station;
        EXPECT_NEAR(out.pt[2], c.z, 1e-9) << c.station;
        // The parameter u is interpolated along with the point; on this line it is expected to
        // equal x.
        EXPECT_NEAR(out.u, c.x, 1e-9);
    }
    // An interior point's own station gives its own location, bit for bit.
    M5SrfPt out{};
    EXPECT_EQ(RkDrLineXpt(nullptr, l.get(), 10, &out), 5);
    EXPECT_EQ(std::memcmp(&out, &l->pts[1].loc, sizeof out), 0);
    // A one-point line, an empty line and a null line give -1.
    Line one({{1, 1, 1}});
    EXPECT_EQ(RkDrLineXpt(nullptr, one.get(), 1, &out), -1);
    M5MapList empty{};
    EXPECT_EQ(RkDrLineXpt(nullptr, &empty, 0, &out), -1);
    EXPECT_EQ(RkDrLineXpt(nullptr, nullptr, 0, &out), -1);
}

// The first two points share station 0, so no fraction can be formed between them and the one with
// the larger z, 3, is taken.
TEST(RkDrLineXpt, EqualStationsTakeTheHigherPoint) {
    Line l({{0, 0, 0}, {0, 0, 3}, {5, 0, 1}}, {0, 0, 5});
    l->pts[1].srfIndex = 7;
    M5SrfPt out{};
    EXPECT_EQ(RkDrLineXpt(nullptr, l.get(), 0, &out), 7);
    EXPECT_EQ(out.pt[2], 3);
    // The higher point wins whichever comes first.
    Line m({{0, 0, 3}, {0, 0, 0}, {5, 0, 1}}, {0, 0, 5});
    // No srfIndex is set on this line, so 0 is an index and not a failure, which would be -1. The
    // z of 3 shows which point was chosen.
    EXPECT_EQ(RkDrLineXpt(nullptr, m.get(), 0, &out), 0);
    EXPECT_EQ(out.pt[2], 3);
}

TEST(M5DrLineOnLine, ItselfAndShiftedCopies) {
    const double tol = 0.1;
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i <= 10; ++i) pts.push_back({double(i), 0.3 * std::sin(i * 0.7), 0});
    Line a(pts);
    EXPECT_EQ(M5DrLineOnLine(tol, nullptr, a.get(), a.get()), 1);
    // The curve lies in the plane z 0 and the copies move along z, so the shift is the distance
    // between the lines. With tol 0.1, 0.04 passes and 0.06 fails on either side, so the limit
    // lies near half the tolerance.
    struct Case {
        double shift;
        int result;
    } cases[] = {{0.4 * tol, 1}, {0.6 * tol, 0}, {-0.6 * tol, 0}};
    for (const Case &c : cases) {
        std::vector<std::array<double, 3>> moved;
        for (auto p : pts) moved.push_back({p[0], p[1], p[2] + c.shift});
        Line b(moved);
        EXPECT_EQ(M5DrLineOnLine(tol, nullptr, a.get(), b.get()), c.result) << c.shift;
    }
    // A part of a line runs along it; two-point lines also need B within A's span.
    Line part({{3.5, 0.3 * std::sin(3.5 * 0.7), 0}, {4, 0.3 * std::sin(4 * 0.7), 0}});
    EXPECT_EQ(M5DrLineOnLine(tol, nullptr, a.get(), part.get()), 1);
    // The lines are collinear and overlap from 0 to 5, but the second starts at x -1, outside the
    // first. Its stations are given as 1 and 5, so they rise and cannot be the reason for the 0.
    Line seg({{0, 0, 0}, {10, 0, 0}}), before({{-1, 0, 0}, {5, 0, 0}}, {1, 5});
    EXPECT_EQ(M5DrLineOnLine(tol, nullptr, seg.get(), before.get()), 0);
    // Lines that fall in station, and empty lines, are not on each other.
    Line falling({{5, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(M5DrLineOnLine(tol, nullptr, falling.get(), a.get()), 0);
    M5MapList empty{};
    EXPECT_EQ(M5DrLineOnLine(tol, nullptr, &empty, a.get()), 0);
    Line one({{2, 0, 0}});
    // A one-point first line gives 1, unlike an empty one. The point is about 0.3 from the curve
    // at x 2, three times tol, so the answer does not come from closeness.
    EXPECT_EQ(M5DrLineOnLine(tol, nullptr, one.get(), a.get()), 1);
}

TEST(M5MapListReverse, ReversesInPlace) {
    Line l({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    // Four points make two swaps and no middle point; the one-point line below covers the case
    // with nothing to swap, and a null line must simply return.
    M5MapListReverse(l.get());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l->pts[i].loc.pt[0], 3 - i);
    Line one({{7, 0, 0}});
    M5MapListReverse(one.get());
    EXPECT_EQ(one->pts[0].loc.pt[0], 7);
    M5MapListReverse(nullptr);
}

TEST(M5MapListMerge, AppendsFromTheStartIndexAndEmptiesTheOther) {
    Line a({{0, 0, 0}, {1, 0, 0}}), b({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    // Gives b a block of its own, so the null loopInfo checked after the merge is the work of the
    // merge and not the starting state.
    ASSERT_EQ(RkMemAllocZero(64, &b->loopInfo), 0);
    // Starting at 1 skips b's first point, which repeats a's last at x 1. Two points plus two make
    // four, with x running 0, 1, 2, 3.
    EXPECT_EQ(M5MapListMerge(a.get(), b.get(), 1), 0);
    ASSERT_EQ(a->n, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a->pts[i].loc.pt[0], i);
    EXPECT_GE(a->cap, 4);
    EXPECT_EQ(b->n, 0);
    EXPECT_EQ(b->pts, nullptr);
    EXPECT_EQ(b->loopInfo, nullptr);
    // The same line twice, or a null line, changes nothing.
    EXPECT_EQ(M5MapListMerge(a.get(), a.get(), 0), 0);
    EXPECT_EQ(a->n, 4);
    EXPECT_EQ(M5MapListMerge(a.get(), nullptr, 0), 0);
}

TEST(M5MapListMerge, AllocationFailureIsLoggedAndChangesNothing) {
    Line a({{0, 0, 0}, {1, 0, 0}}), b({{2, 0, 0}, {3, 0, 0}});
    // Kept to show that a failed merge neither replaces a's array nor takes b's.
    M5MapPt *aPts = a->pts, *bPts = b->pts;
    // Armed only after both lines are built, so the failure hits the allocation inside the merge
    // and not the setup.
    KelqMemFailAt(1, 0);
    EXPECT_EQ(M5MapListMerge(a.get(), b.get(), 0), 2);
    // Cleared straight after the call, before the checks, so that later allocations are not
    // affected.
    KelqMemClearFault();
    EXPECT_EQ(a->n, 2);
    EXPECT_EQ(a->pts, aPts);
    EXPECT_EQ(a->cap, 2);
    // Unlike a successful merge, a failed one leaves b with its points, so no point is lost and
    // both lines can still be used.
    EXPECT_EQ(b->n, 2);
    EXPECT_EQ(b->pts, bPts);
    m5test::expectLogged("src/areacln/RkDrLineSrf", "M5MapListMerge", 11);
}

} // namespace
