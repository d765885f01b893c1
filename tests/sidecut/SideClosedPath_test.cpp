// Closed paths of side cutting: the overlap past the start and the start
// moved to a point and along the path.
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "kelq/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Cases below sit on either side of this length: an overlap of 0.005 counts as nothing, and a
// shift ending 0.005 from a location lands on it.
const double kTol = 0.01;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The point at arc length a round the 10 x 10 square from the origin
// (counter-clockwise, perimeter 40).
void squareAt(double a, double p[3]) {
    // The argument must not be negative, since fmod keeps the sign and the side index would then
    // be wrong. For 15.5 the side is 1 and f is 5.5, giving (10, 5.5); 40 wraps to the origin.
    a = std::fmod(a, 40.0);
    const int side = static_cast<int>(a / 10);
    const double f = a - 10 * side;
    const double pts[4][2] = {{f, 0}, {10, f}, {10 - f, 10}, {0, 10 - f}};
    p[0] = pts[side][0], p[1] = pts[side][1], p[2] = 0;
}

// A host-allocated pass of n locations whose tips run round the square in
// steps of `step` (16 steps of 2.5 close it).
struct Path {
    M5Pass pass{};
    // With 17 locations at step 2.5 the last one falls on arc 40, so its tip repeats the first. A
    // cap above n leaves spare room in the array; otherwise the array is exactly full. The check
    // is EXPECT_EQ because gtest's ASSERT macros cannot be used in a constructor.
    Path(int n, double step, int cap = 0) {
        pass.cap = cap > n ? cap : n;
        EXPECT_EQ(M5AllocZero(&pass.locs, pass.cap), 0);
        pass.n = n;
        for (int i = 0; i < n; ++i) {
            M5ToolLoc &L = pass.locs[i];
            L.kind = 1;
            L.param = i;
            squareAt(i * step, L.tip);
            std::memcpy(L.hit.pt, L.tip, sizeof L.tip);
            L.hit.srf = 3;
            L.axis[2] = 1;
            L.prjDir[2] = -1;
        }
    }
    // Frees whatever array the pass holds at that moment, which need not be the one allocated
    // above, because a call under test may have put a larger one in its place.
    ~Path() { M5Free(&pass.locs); }
    const M5ToolLoc &operator[](int i) const { return pass.locs[i]; }
    // Sums the gaps between neighbours without adding a closing one: on a closed path the last
    // location already repeats the first, so the full square gives 40.
    double length() const {
        double L = 0;
        for (int i = 1; i < pass.n; ++i)
            L += std::sqrt(std::pow(pass.locs[i].tip[0] - pass.locs[i - 1].tip[0], 2) +
                           std::pow(pass.locs[i].tip[1] - pass.locs[i - 1].tip[1], 2) +
                           std::pow(pass.locs[i].tip[2] - pass.locs[i - 1].tip[2], 2));
        return L;
    }
    bool closed() const {
        const double *a = pass.locs[0].tip, *b = pass.locs[pass.n - 1].tip;
        return pass.n >= 4 && std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) <= kTol;
    }
};

// The limit of 1e-9 is far tighter than kTol, so a tip that should have moved onto a location but
// stayed 5e-7 away from it fails.
bool tipAt(const M5ToolLoc &L, double arc) {
    double p[3];
    squareAt(arc, p);
    return std::hypot(L.tip[0] - p[0], L.tip[1] - p[1], L.tip[2] - p[2]) < 1e-9;
}

} // namespace

TEST(SideAddOverlap, RunsOnPastTheStart) {
    struct Case {
        const char *what;
        int n;
        double step, overlap;
        // For an overlap of 3 on 17 locations the tail is the copy at arc 0, location 1 at 2.5 and
        // an interpolated end at 3. That makes 2 appended and 20 in total.
        int appended;       // locations after the copy of the last one; -1 nothing done
        double added;
        double lastArc;     // arc of the last tip
    } cases[] = {
        {"open path", 10, 2.5, 3, -1, 0, 0},
        {"three locations", 3, 2.5, 3, -1, 0, 0},
        {"overlap below tol", 17, 2.5, 0.5 * kTol, -1, 0, 0},
        {"inside a segment", 17, 2.5, 3, 2, 3, 3},
        {"within 1e-6 of a location", 17, 2.5, 5 + 5e-7, 2, 5 + 5e-7, 5},
        {"beyond the first nine steps", 17, 2.5, 100, 9, 22.5, 22.5},
        {"a short closed path", 5, 10, 100, 4, 40, 0},
    };
    for (const Case &c : cases) {
        for (bool roomy : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (roomy ? ", roomy array" : ""));
            Path p(c.n, c.step, roomy ? 64 : 0);
            // Marks the old end so that the two outcomes differ: the kind must become 1 when the
            // path is extended and stay 0 when nothing is done.
            p.pass.locs[c.n - 1].kind = 0;
            const M5ToolLoc *given = p.pass.locs;
            // A value no overlap can give, which shows whether the output was written. Paths left
            // alone return 0 and do not touch it.
            double added = -7;
            ASSERT_EQ(SideAddOverlap(kTol, c.overlap, &p.pass, &added), 0);
            if (c.appended < 0) {
                EXPECT_EQ(p.pass.n, c.n);
                EXPECT_EQ(added, -7);
                EXPECT_EQ(p[c.n - 1].kind, 0);
                continue;
            }
            // The array grows by one copy plus at most ten locations, whatever the overlap needs:
            // 17 locations give a capacity of 28, and 5 give 11.
            const int m = c.n < 10 ? c.n : 10;
            EXPECT_EQ(p.pass.n, c.n + 1 + c.appended);
            EXPECT_EQ(p.pass.cap, roomy ? 64 : c.n + 1 + m);
            if (roomy) {
                EXPECT_EQ(p.pass.locs, given);
            }
            EXPECT_DOUBLE_EQ(added, c.added);
            EXPECT_EQ(p[c.n - 1].kind, 1);
            EXPECT_EQ(p[c.n].kind, 1);
            EXPECT_TRUE(tipAt(p[c.n], 0));
            EXPECT_TRUE(tipAt(p[p.pass.n - 1], c.lastArc));
            // Stops before the last appended location, which may be interpolated and so need not
            // carry a whole parameter.
            for (int i = 1; i < c.appended; ++i) EXPECT_EQ(p[c.n + i].param, i);
        }
    }
}

TEST(SideAddOverlap, InterpolatesTheEndLocation) {
    Path p(17, 2.5);
    p.pass.locs[2].axis[0] = 1, p.pass.locs[2].axis[2] = 0;  // the axis turns over segment 1-2
    p.pass.locs[2].param = 1.0 + 0.5 * kTol;                 // parameters too close to blend
    double added = 0;
    // 3.75 is the middle of segment 1-2, which runs from arc 2.5 to 5. The axes (0, 0, 1) and (1,
    // 0, 0) average to (0.5, 0, 0.5), whose length is not 1 until it is renormalised.
    ASSERT_EQ(SideAddOverlap(kTol, 3.75, &p.pass, &added), 0);
    const M5ToolLoc &e = p[p.pass.n - 1];
    EXPECT_TRUE(tipAt(e, 3.75));
    EXPECT_NEAR(e.hit.pt[0], 3.75, 1e-12);
    EXPECT_NEAR(e.axis[0], std::sqrt(0.5), 1e-12);  // halfway, renormalised
    EXPECT_NEAR(e.axis[2], std::sqrt(0.5), 1e-12);
    // The parameters 1.0 and 1.005 differ by less than the tolerance, so the end takes the first
    // one exactly instead of the blend 1.0025.
    EXPECT_EQ(e.param, 1.0);
}

TEST(SideShiftStartPt, MovesTheStartAlongThePath) {
    struct Case {
        const char *what;
        double shift;
        // The square has 16 distinct locations and a closing copy. A start inside a segment adds
        // one, giving 18; a start on an existing location keeps 17. The shift is taken modulo the
        // length 40, so -83 becomes -3 and starts at arc 37.
        int n;          // locations after the call
        double start;   // arc of the new start
    } cases[] = {
        {"inside a segment", 3, 18, 3},
        {"just before a location", 4.995, 17, 5},
        {"negative", -3, 18, 37},
        {"negative beyond a round", -83, 18, 37},
        {"a multiple of the length", 80, 17, 0},
        {"below tol after the modulo", 40.005, 17, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Path p(17, 2.5);
        // Null for both point and direction means the shift is measured from the present start.
        ASSERT_EQ(SideShiftStartPt(kTol, c.shift, nullptr, nullptr, &p.pass), 0);
        EXPECT_EQ(p.pass.n, c.n);
        EXPECT_EQ(p.pass.cap, c.n);
        EXPECT_TRUE(tipAt(p[0], c.start));
        EXPECT_TRUE(p.closed());
        // The corners are themselves locations, so moving the start cuts none of them off and the
        // length stays 40.
        EXPECT_NEAR(p.length(), 40, 1e-9);
        // A start made inside a segment carries surface -1 instead of the 3 its neighbours have,
        // and the closing copy must match it.
        if (c.n == 18) {
            EXPECT_EQ(p[0].hit.srf, -1);
            EXPECT_EQ(p[17].hit.srf, -1);
        }
    }
}

TEST(SideShiftStartPt, StartsNearThePointWhereTheAxisAgrees) {
    const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
    struct Case {
        const char *what;
        double pt[3];
        const double *dir;
        double shift, start;
        // The first case expects 18 and not 19: the foot at arc 13.5 must not remain as a location
        // of its own once the start has moved on to 15.5.
        int n;
    } cases[] = {
        // Foot 1 along segment 5-6 (arc 12.5 to 15), shifted 2 further.
        {"point beside a segment", {11, 3.5, 0}, up, 2, 15.5, 18},
        // On location 4 (segment 3-4 leans away): the path turns to start
        // there and keeps that start without a shift.
        {"point on a location", {10, 0, 0}, up, 0, 10, 17},
        // No axis agrees with the direction: only the shift.
        {"axis against the direction", {10, 2.5, 0}, down, 2, 2, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Path p(17, 2.5);
        // Locations 1 to 3 lean away: the segments near the origin do not count.
        for (int i = 1; i <= 3; ++i) p.pass.locs[i].axis[0] = 1, p.pass.locs[i].axis[2] = 0;
        // In the last case the point lies exactly on location 5, at arc 12.5, yet the start must
        // be at 2. The axes here give -1 or 0 against the downward direction, so the point is
        // ignored.
        ASSERT_EQ(SideShiftStartPt(kTol, c.shift, c.pt, c.dir, &p.pass), 0);
        EXPECT_EQ(p.pass.n, c.n);
        EXPECT_TRUE(tipAt(p[0], c.start)) << p[0].tip[0] << " " << p[0].tip[1];
        EXPECT_TRUE(p.closed());
        EXPECT_NEAR(p.length(), 40, 1e-9);
    }
}

TEST(SideShiftStartPt, DegenerateAndOpenPathsStay) {
    // All tips together: the path has no length to move along.
    Path still(5, 0);
    ASSERT_EQ(SideShiftStartPt(kTol, 3, nullptr, nullptr, &still.pass), 0);
    EXPECT_EQ(still.pass.n, 5);
    EXPECT_EQ(still.pass.cap, 5);
    // Ten locations end at arc 22.5, far from the origin, so the path is open. It must keep the
    // same array, not just equal contents.
    Path open(10, 2.5);
    const M5ToolLoc *given = open.pass.locs;
    ASSERT_EQ(SideShiftStartPt(kTol, 3, nullptr, nullptr, &open.pass), 0);
    EXPECT_EQ(open.pass.locs, given);
    EXPECT_EQ(open.pass.n, 10);
}

TEST(SideClosedPath, BadInputWritesNothing) {
    const double pt[3] = {1, 0, 0}, dir[3] = {0, 0, 1}, nanPt[3] = {kNaN, 0, 0};
    struct Case {
        const char *what;
        // The value serves as the overlap in one run and as the shift in the other.
        double tol, value;
        void (*spoil)(M5Pass &);
        const double *pt;
        bool nullPass;
    } cases[] = {
        {"NaN tolerance", kNaN, 3, [](M5Pass &) {}, pt, false},
        {"NaN length", kTol, kNaN, [](M5Pass &) {}, pt, false},
        {"null pass", kTol, 3, [](M5Pass &) {}, pt, true},
        {"negative count", kTol, 3, [](M5Pass &q) { q.n = -1; }, pt, false},
        {"null locations", kTol, 3, [](M5Pass &q) { q.locs = nullptr; }, pt, false},
        {"NaN tip", kTol, 3, [](M5Pass &q) { q.locs[4].tip[1] = kNaN; }, pt, false},
        {"NaN point", kTol, 3, [](M5Pass &) {}, nanPt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case goes through both functions on a fresh path, since a successful call changes
        // it.
        for (int entry = 0; entry < 2; ++entry) {
            Path p(17, 2.5);
            M5ToolLoc *own = p.pass.locs;
            c.spoil(p.pass);
            // Taken after the spoiling, so the comparison is with the bad input as passed. It
            // covers the pass record itself, including the array pointer, but not the locations
            // behind it.
            const M5Pass before = p.pass;
            M5Pass *arg = c.nullPass ? nullptr : &p.pass;
            double added = -7;
            const int st = entry == 0 ? SideAddOverlap(c.tol, c.value, arg, &added)
                                      : SideShiftStartPt(c.tol, c.value, c.pt, dir, arg);
            // Compares addresses, as a NaN never equals itself. The overlap succeeds here and
            // grows the full array, so this branch must skip the restoring below: putting the old
            // pointer back would lose the new array.
            if (entry == 0 && c.pt == nanPt) {
                EXPECT_EQ(st, 0);  // the overlap has no point to read
                continue;
            }
            // Bad input returns 1, unlike open or degenerate paths, which are left alone with 0.
            EXPECT_EQ(st, 1);
            EXPECT_EQ(std::memcmp(&p.pass, &before, sizeof before), 0);
            EXPECT_EQ(added, -7);
            // Puts the pointer back for the destructor; after the null-locations case the array
            // would otherwise leak.
            p.pass.locs = own;
            p.pass.n = 17;
        }
    }
}
