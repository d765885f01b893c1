// The rules every drive-curve builder keeps: arc lengths, closing,
// tangents, box, reversal, and the builders' transform.
#include "dcrv/M5Dcrv.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// The vector owns the points and c only points into it, so a copied Curve has its own pts while
// its c.pts still leads to the source's points.
struct Curve {
    std::vector<DcrvPt> pts;
    Dcrv c = {};
    explicit Curve(const std::vector<P3> &p, int ownAxis = 0) : pts(p.size()) {
        for (size_t i = 0; i < p.size(); ++i) {
            pts[i] = DcrvPt{};
            for (int k = 0; k < 3; ++k) pts[i].pt[k] = p[i][k];
            pts[i].s = pts[i].tangent[0] = 99;  // stale values the rules overwrite
            // A marker that shows what happens to axes: M5DcrvFinish must zero it when ownAxis is
            // 0 and leave it when ownAxis is 1.
            pts[i].axis[2] = 1;
        }
        c.n = int(p.size());
        c.pts = pts.data();
        c.ownAxis = ownAxis;
    }
};

// An eps of 0 demands equality, since EXPECT_NEAR accepts a difference no larger than eps; i only
// labels the message.
void expectVec(const double *got, const P3 &want, double eps, const char *what, size_t i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], eps) << what << " of point " << i << ", element " << k;
}

// Each row gives raw points and the exact state expected after M5DcrvFinish. In the closed row the
// last point lies 1e-9 off the first and is snapped onto it, so the last segment runs from (1, 1,
// 0) to the origin and s ends at 2 + r2.
TEST(DcrvRules, ArcLengthsTangentsClosingAndBox) {
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char *what;
        std::vector<P3> pts;
        bool closed;
        // Running length up to each point: segments of 3 and 4 give 0, 3, 7.
        std::vector<double> s;
        std::vector<P3> tangent;
        P3 lastPt;
        P3 lo, hi;
    } cases[] = {
        {"open: the last point takes the previous tangent",
         {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, false, {0, 3, 7}, {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {3, 4, 0},
         {0, 0, 0}, {3, 4, 0}},
        {"closed: the last point becomes the first and takes its tangent",
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1e-9, 0, 1e-9}}, true, {0, 1, 2, 2 + r2},
         {{1, 0, 0}, {0, 1, 0}, {-1 / r2, -1 / r2, 0}, {1, 0, 0}}, {0, 0, 0}, {0, 0, 0}, {1, 1, 0}},
        {"a short segment takes the tangent before it",
         {{0, 0, 0}, {1, 0, 0}, {1 + 1e-13, 0, 0}, {1, 2, 2}}, false, {0, 1, 1 + 1e-13, 1 + 1e-13 + std::sqrt(8.0)},
         {{1, 0, 0}, {1, 0, 0}, {0, 1 / r2, 1 / r2}, {0, 1 / r2, 1 / r2}}, {1, 2, 2}, {0, 0, 0}, {1 + 1e-13, 2, 2}},
        {"a segment of exactly 1e-12 is short",
         {{0, 0, 0}, {0, 1, 0}, {1e-12, 1, 0}, {1e-12, 1, 3}}, false, {0, 1, 1 + 1e-12, 4 + 1e-12},
         {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}}, {1e-12, 1, 3}, {0, 0, 0}, {1e-12, 1, 3}},
        {"a short first segment: the first long segment's direction",
         {{0, 0, 0}, {0, 0, 1e-13}, {0, 0, 5}}, false, {0, 1e-13, 5}, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, {0, 0, 5},
         {0, 0, 0}, {0, 0, 5}},
        {"two points closed onto one", {{2, 2, 2}, {2, 2, 2 + 1e-9}}, true, {0, 0}, {{0, 0, 0}, {0, 0, 0}}, {2, 2, 2},
         {2, 2, 2}, {2, 2, 2}},
        {"one point", {{1, -2, 3}}, false, {0}, {{0, 0, 0}}, {1, -2, 3}, {1, -2, 3}, {1, -2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve cv(c.pts);
        M5DcrvFinish(&cv.c, c.closed);
        const size_t n = c.pts.size();
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(cv.pts[i].s, c.s[i], 1e-12) << "s of point " << i;
            expectVec(cv.pts[i].tangent, c.tangent[i], 1e-9, "tangent", i);
            expectVec(cv.pts[i].axis, {0, 0, 0}, 0, "axis", i);
        }
        EXPECT_EQ(cv.c.length, cv.pts[n - 1].s);
        // Closing copies the first point exactly.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(cv.pts[n - 1].pt[k], c.lastPt[k]);
        // The box must be taken after closing: the closed row's last point had z 1e-9, yet the
        // expected maximum z is exactly 0.
        const M5Box &b = cv.c.box;
        const double lo[3] = {b.xmin, b.ymin, b.zmin}, hi[3] = {b.xmax, b.ymax, b.zmax};
        expectVec(lo, c.lo, 0, "box minimum", 0);
        expectVec(hi, c.hi, 0, "box maximum", 0);
    }
}

TEST(DcrvRules, OwnAxesStayAndEmptyCurvesGetNothing) {
    Curve own({{0, 0, 0}, {1, 0, 0}}, 1);
    M5DcrvFinish(&own.c, false);
    EXPECT_EQ(own.pts[0].axis[2], 1);
    EXPECT_EQ(own.pts[1].axis[2], 1);

    Curve none({});
    // With no points there is no first point to close onto, so even a closing call must leave the
    // null array alone; the stale length is reset and the box stays inverted (minimum above
    // maximum).
    none.c.pts = nullptr;
    none.c.length = 5;
    M5DcrvFinish(&none.c, true);
    EXPECT_EQ(none.c.length, 0);
    EXPECT_GT(none.c.box.xmin, none.c.box.xmax);
}

TEST(DcrvRules, ReversalRunsTheOtherWay) {
    Curve cv({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {3, 4, 1}});
    M5DcrvFinish(&cv.c, false);
    // Only before.pts holds the old state; before.c.pts still leads to the points being reversed.
    const Curve before = cv;
    M5DcrvReverse(&cv.c);
    const int n = cv.c.n;
    for (int i = 0; i < n; ++i) {
        const DcrvPt &was = before.pts[size_t(n - 1 - i)];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(cv.pts[size_t(i)].pt[k], was.pt[k]);
            // Tangents are carried over with their points and negated, not derived again: the old
            // last two are both (0, 0, 1), so the new first two are both (0, 0, -1).
            EXPECT_EQ(cv.pts[size_t(i)].tangent[k], -was.tangent[k]);
        }
        // The segments are 3, 4 and 1 long, so s of 0, 3, 7, 8 becomes 0, 1, 5, 8, all exact in
        // binary.
        EXPECT_EQ(cv.pts[size_t(i)].s, 8 - was.s);
    }
    EXPECT_EQ(cv.pts[0].s, 0);
    EXPECT_EQ(cv.c.length, 8);
}

// Every one of the 16 elements must differ from the identity's by strictly less than 1e-12. A NaN
// fails each comparison, so the test has to require closeness rather than look for a large
// difference.
TEST(DcrvRules, TransformAndItsStrictIdentity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        int k;
        double v;
        bool identity;
    } cases[] = {
        {"the identity", 0, 1, true},
        {"translation just below 1e-12", 3, 0.9e-12, true},
        {"translation of exactly 1e-12", 3, 1e-12, false},
        {"diagonal off by less than 1e-12", 5, 1 + 5e-13, true},
        {"rotation element off by 1e-12", 4, -1e-12, false},
        {"last row takes part", 15, 2, false},
        {"last row, just within", 12, 0.5e-12, true},
        {"NaN element", 10, nan, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Elements are stored by rows, so k of 3 is the x translation and 12 to 15 are the last
        // row.
        m[c.k] = c.v;
        EXPECT_EQ(M5XformIsIdentity(m), c.identity);
    }
    // A quarter turn about z and a shift; the last row is not used.
    const double m[16] = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 7, 7, 7, 7};
    double p[3] = {1, 0, 5}, d[3] = {1, 0, 5};
    // Input and output are the same array, so the input must be read in full before it is
    // overwritten. The point gets the shift, (0 + 1, 1 + 2, 5 + 3), the direction only the turn;
    // dividing by the row of sevens would spoil both.
    M5XformPt(m, p, p);
    M5XformDir(m, d, d);
    expectVec(p, {1, 3, 8}, 0, "point", 0);
    expectVec(d, {0, 1, 5}, 0, "direction", 0);
}

} // namespace
