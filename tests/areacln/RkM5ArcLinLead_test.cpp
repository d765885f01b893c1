// Arc-and-line lead: the arc's tangent at the pass, its radius, sweep and
// chord error, the straight part's length and direction, the degenerate
// cases and the buffer's growth.
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

struct Buf {
    int cap = 0, n = 0;
    double *pts = nullptr;
    ~Buf() { M5Free(&pts); }
    const double *at(int i) const { return pts + 3 * i; }
};

void unit(double v[3]) {
    const double l = M5Len(v);
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Signed angle from u to w about the unit axis a (both perpendicular to a).
double angleAbout(const double u[3], const double w[3], const double a[3]) {
    double c[3];
    M5Cross(u, w, c);
    return std::atan2(M5Dot(c, a), M5Dot(u, w));
}

struct Case {
    const char *name;
    double R, sweep, L, tol;
    double p[3], d[3], a[3], s[3];
};

// Finds the arc's centre from three points of it.
void centreOf(const double *p0, const double *p1, const double *p2, double C[3]) {
    double a[3], b[3], n[3], t1[3], t2[3], u[3];
    M5Sub(p1, p0, a);
    M5Sub(p2, p0, b);
    M5Cross(a, b, n);
    const double n2 = M5Dot(n, n);
    M5Cross(n, a, t1);
    M5Cross(b, n, t2);
    for (int k = 0; k < 3; ++k) u[k] = (M5Dot(b, b) * t1[k] + M5Dot(a, a) * t2[k]) / (2 * n2);
    for (int k = 0; k < 3; ++k) C[k] = p0[k] + u[k];
}

} // namespace

TEST(ArcLinLead, GeometryOfArcAndLine) {
    const std::vector<Case> cases = {
        {"quarter arc in the xy plane", 10, kPi / 2, 5, 0.01, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"side zero prefers +d x a", 10, kPi / 2, 5, 0.01, {1, 2, 3}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}},
        {"side on the other hand", 4, kPi / 3, 8, 0.001, {5, 0, -2}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"direction leaning out of the arc plane", 6, 2.0, 3, 0.005, {0, 0, 0}, {1, 0, 0.5}, {0, 0, 1}, {0, -1, 0}},
        {"tilted axis", 3, kPi, 2, 0.01, {10, 10, 10}, {0.6, 0.8, 0}, {0.0, 0.6, 0.8}, {1, 0, 0}},
        {"coarse tolerance", 5, kPi / 2, 4, 2.0, {0, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double a[3] = {c.a[0], c.a[1], c.a[2]};
        unit(a);
        Buf b;
        ASSERT_EQ(RkM5ArcLinLead(c.tol, c.R, c.sweep, c.L, c.p, c.d, a, c.s, &b.cap, &b.n, &b.pts), 0);
        ASSERT_GE(b.n, 4);
        const int k = b.n - 1;  // arc points; the last one ends the line
        EXPECT_GE(b.cap, k + 1);
        EXPECT_EQ(b.at(0)[0], c.p[0]);
        EXPECT_EQ(b.at(0)[1], c.p[1]);
        EXPECT_EQ(b.at(0)[2], c.p[2]);

        double C[3];
        centreOf(b.at(0), b.at(k / 2), b.at(k - 1), C);
        // The centre lies on the side away from s (or on +d x a without s).
        double toC[3], dxa[3];
        M5Sub(C, c.p, toC);
        M5Cross(c.d, a, dxa);
        if (M5Dot(dxa, c.s) > 1e-12)
            EXPECT_LT(M5Dot(toC, dxa), 0);
        else
            EXPECT_GT(M5Dot(toC, dxa), 0);
        EXPECT_GT(std::fabs(M5Dot(toC, dxa)), 0);

        // Radius and chord error.
        for (int i = 0; i < k; ++i) EXPECT_NEAR(std::sqrt(M5Dist2(b.at(i), C)), c.R, 1e-9) << "point " << i;
        for (int i = 0; i + 1 < k; ++i) {
            const double chord = std::sqrt(M5Dist2(b.at(i), b.at(i + 1)));
            const double sag = c.R - std::sqrt(c.R * c.R - chord * chord / 4);
            EXPECT_LE(sag, c.tol + 1e-12) << "chord " << i;
        }
        // The arc turns about a by the sweep, and leaves p along the part of
        // d perpendicular to a.
        double u[3], w[3];
        M5Sub(b.at(0), C, u);
        M5Sub(b.at(k - 1), C, w);
        EXPECT_NEAR(std::fabs(angleAbout(u, w, a)) > kPi - 1e-9 ? kPi : std::fabs(angleAbout(u, w, a)), c.sweep, 1e-9);
        double tan0[3];
        M5Sub(b.at(1), b.at(0), tan0);
        unit(tan0);
        double dperp[3];
        for (int q = 0; q < 3; ++q) dperp[q] = c.d[q] - M5Dot(c.d, a) * a[q];
        unit(dperp);
        const double half = c.sweep / (k - 1) / 2;  // a chord leans by half its angle
        EXPECT_NEAR(M5Dot(tan0, dperp), std::cos(half), 1e-9);
        EXPECT_NEAR(M5Dot(tan0, a), 0, 1e-12);

        // The straight part: its length L, along the arc's end tangent in
        // the direction of travel.
        double line[3], rad[3], travel[3];
        M5Sub(b.at(k), b.at(k - 1), line);
        EXPECT_NEAR(M5Len(line), c.L, 1e-9);
        M5Sub(b.at(k - 1), C, rad);
        EXPECT_NEAR(M5Dot(line, rad), 0, 1e-9);
        M5Sub(b.at(k - 1), b.at(k - 2), travel);
        EXPECT_GT(M5Dot(line, travel), 0);
    }
}

TEST(ArcLinLead, PointCountFollowsTheChordTolerance) {
    const double p[3] = {0, 0, 0}, d[3] = {1, 0, 0}, a[3] = {0, 0, 1}, s[3] = {0, 1, 0};
    Buf b;
    ASSERT_EQ(RkM5ArcLinLead(0.01, 10, kPi / 2, 0, p, d, a, s, &b.cap, &b.n, &b.pts), 0);
    // k = (int)(sweep / acos((R - tol) / R) + 1.99) arc points, no line.
    const int k = (int)(kPi / 2 / std::acos(0.999) + 1.99);
    EXPECT_EQ(k, 37);
    EXPECT_EQ(b.n, k);
    EXPECT_EQ(b.cap, k + 20);
}

TEST(ArcLinLead, DegenerateArcGivesTheTurnedStraightSegment) {
    const double p[3] = {1, 1, 1}, d[3] = {1, 0, 0}, a[3] = {0, 0, 1}, s[3] = {0, -1, 0};
    struct Row {
        double R, sweep, L;
        int n;
    } rows[] = {{0.005, kPi / 2, 4, 2}, {5, 0, 4, 2}, {0.005, kPi / 2, 0.001, 1}, {5, 1e-13, 0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "R " << r.R << " sweep " << r.sweep << " L " << r.L);
        Buf b;
        ASSERT_EQ(RkM5ArcLinLead(0.01, r.R, r.sweep, r.L, p, d, a, s, &b.cap, &b.n, &b.pts), 0);
        ASSERT_EQ(b.n, r.n);
        EXPECT_EQ(b.at(0)[0], 1);
        if (r.n == 2) {
            // d turned by the sweep away from s: s is -y, so the turn goes
            // towards +y, counter-clockwise about +z.
            double dir[3];
            M5Sub(b.at(1), b.at(0), dir);
            EXPECT_NEAR(M5Len(dir), r.L, 1e-9);
            const double sw = r.sweep > 1e-12 ? r.sweep : 0;
            EXPECT_NEAR(dir[0], r.L * std::cos(sw), 1e-3 * r.L);
            EXPECT_NEAR(dir[1], r.L * std::sin(sw), 1e-3 * r.L);
        }
    }
}

TEST(ArcLinLead, RefusesADirectionAlongTheAxis) {
    const double p[3] = {0, 0, 0}, d[3] = {0, 0, 2}, a[3] = {0, 0, 1}, s[3] = {1, 0, 0};
    Buf b;
    b.n = 7;
    EXPECT_EQ(RkM5ArcLinLead(0.01, 5, 1, 5, p, d, a, s, &b.cap, &b.n, &b.pts), 1);
    EXPECT_EQ(b.n, 0);
    EXPECT_EQ(b.pts, nullptr);
}

TEST(ArcLinLead, BufferGrowsOnlyWhenTooSmall) {
    const double p[3] = {0, 0, 0}, d[3] = {1, 0, 0}, a[3] = {0, 0, 1}, s[3] = {0, 1, 0};
    const int k = 37;  // R 10, tol 0.01, a quarter turn
    struct Row {
        int cap;
        bool resized;
    } rows[] = {{k, true}, {k + 1, true}, {k + 2, false}, {200, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cap);
        Buf b;
        ASSERT_EQ(M5Alloc(&b.pts, 3LL * r.cap), 0);
        b.cap = r.cap;
        ASSERT_EQ(RkM5ArcLinLead(0.01, 10, kPi / 2, 3, p, d, a, s, &b.cap, &b.n, &b.pts), 0);
        EXPECT_EQ(b.n, k + 1);
        EXPECT_EQ(b.cap, r.resized ? k + 20 : r.cap);
    }
}

TEST(ArcLinLead, AllocationFailureIsPassedUp) {
    const double p[3] = {0, 0, 0}, d[3] = {1, 0, 0}, a[3] = {0, 0, 1}, s[3] = {0, 1, 0};
    Buf b;
    m5test::FaultSweep sw;
    sw.call = [&] {
        const int st = RkM5ArcLinLead(0.01, 10, kPi / 2, 3, p, d, a, s, &b.cap, &b.n, &b.pts);
        if (st == 0) {
            EXPECT_EQ(b.n, 38);
        }
        return st;
    };
    sw.cleanup = [&] {
        M5Free(&b.pts);
        b.cap = b.n = 0;
    };
    sw.inputs = {m5test::bytesOf(p, 3), m5test::bytesOf(d, 3), m5test::bytesOf(a, 3), m5test::bytesOf(s, 3)};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_EQ(c.allocRuns, 2);
    m5test::reportSweep("RkM5ArcLinLead", c);
}
