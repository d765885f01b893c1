// Cusp height between two tool poses, against the analytic cusp of a ball
// over a plane, on a convex cylinder and inside a concave one, and of a
// flat end mill tilted over a plane.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using m5test::Profile;

namespace {

// A pose on contact P with normal n, tool axis a, tip t; feed along y.
M5CuspPose pose(const double P[3], const double n[3], const double a[3], const double t[3]) {
    M5CuspPose p;
    std::memset(&p, 0, sizeof p);
    for (int k = 0; k < 3; ++k) {
        p.loc.pt[k] = P[k];
        p.loc.normal[k] = n[k];
        p.tip[k] = t[k];
        p.frame[k][2] = a[k];
    }
    p.feedDir[1] = 1;
    return p;
}

// A ball of radius r touching the cylinder of radius R about the y axis at
// angle al from the top: convex (outside) or concave (inside the bore).
M5CuspPose ballOnCylinder(double R, double r, double al, bool convex) {
    const double n[3] = {convex ? std::sin(al) : -std::sin(al), 0, convex ? std::cos(al) : -std::cos(al)};
    const double P[3] = {R * std::sin(al), 0, R * std::cos(al)};
    const double a[3] = {0, 0, convex ? 1.0 : -1.0};
    double t[3];
    for (int k = 0; k < 3; ++k) t[k] = P[k] + r * n[k] - r * a[k];
    return pose(P, n, a, t);
}

double cusp(const M5CuspPose &a, const M5CuspPose &b, const M5ToolProfile *prof, int mode = 1) {
    double h = -1;
    int inside = -1, evals = 0;
    EXPECT_EQ(GetCuspHgt(&a, &b, mode, prof, 0.001, &inside, &evals, &h), 0);
    EXPECT_GT(evals, 0);
    return h;
}

TEST(CuspHeight, BallOverPlane) {
    const double r = 5;
    Profile ball(2 * r, 0, r);
    const double n[3] = {0, 0, 1}, up[3] = {0, 0, 1};
    for (double s : {0.5, 1.0, 2.0, 4.0, 8.0}) {
        const double P2[3] = {s, 0, 0}, P1[3] = {0, 0, 0};
        M5CuspPose a = pose(P1, n, up, P1), b = pose(P2, n, up, P2);
        EXPECT_NEAR(cusp(a, b, ball), r - std::sqrt(r * r - s * s / 4), 1e-7) << s;
    }
}

TEST(CuspHeight, BallOnCylinders) {
    const double r = 3, R = 20;
    Profile ball(2 * r, 0, r);
    for (double th : {0.05, 0.1, 0.15, 0.2}) {
        // Convex: the balls' centres lie on radius R + r; the cusp is where the
        // spheres meet nearest the axis.
        const double Rc = R + r;
        const double hx = Rc * std::cos(th / 2) - std::sqrt(r * r - Rc * Rc * std::sin(th / 2) * std::sin(th / 2)) - R;
        EXPECT_NEAR(cusp(ballOnCylinder(R, r, -th / 2, true), ballOnCylinder(R, r, th / 2, true), ball), hx, 1e-7)
            << th;
        // Concave: centres on radius R - r, the cusp reaches in from the wall.
        const double Ri = R - r;
        const double hv =
            R - (Ri * std::cos(th / 2) + std::sqrt(r * r - Ri * Ri * std::sin(th / 2) * std::sin(th / 2)));
        EXPECT_NEAR(cusp(ballOnCylinder(R, r, -th / 2, false), ballOnCylinder(R, r, th / 2, false), ball), hv, 1e-7)
            << th;
        // A chord model misses the curvature: the convex cusp comes out higher
        // than on the true surface by about the sagitta of the chord.
        EXPECT_GT(cusp(ballOnCylinder(R, r, -th / 2, true), ballOnCylinder(R, r, th / 2, true), ball, 0), hx);
    }
}

TEST(CuspHeight, TiltedFlatOverPlane) {
    // A flat end mill of radius 4 leaning by b towards +x touches the plane
    // with the lowest point of its bottom rim. In the section y = 0 the
    // first tool's flank rises from its contact with slope cot b, the next
    // tool's bottom disc rises back from its contact with slope tan b; they
    // meet s sin b cos b above the plane.
    Profile flat(8, 0, 0);
    const double b = 0.2, s = 3;
    const double a[3] = {std::sin(b), 0, std::cos(b)};
    const double n[3] = {0, 0, 1};
    const double P1[3] = {0, 0, 0}, P2[3] = {s, 0, 0};
    const double t1[3] = {-4 * std::cos(b), 0, 4 * std::sin(b)}, t2[3] = {s - 4 * std::cos(b), 0, 4 * std::sin(b)};
    EXPECT_NEAR(cusp(pose(P1, n, a, t1), pose(P2, n, a, t2), flat), s * std::sin(b) * std::cos(b), 1e-7);
}

TEST(CuspHeight, BadInput) {
    Profile ball(10, 0, 5);
    const double P[3] = {0, 0, 0}, n[3] = {0, 0, 1};
    M5CuspPose a = pose(P, n, n, P);
    double h = 7;
    EXPECT_EQ(GetCuspHgt(&a, &a, 2, ball, 0.01, nullptr, nullptr, &h), CAMGEOM_ERR_CUSP);
    EXPECT_EQ(GetCuspHgt(&a, nullptr, 1, ball, 0.01, nullptr, nullptr, &h), CAMGEOM_ERR_CUSP);
    M5CuspPose bad = a;
    bad.tip[0] = NAN;
    EXPECT_EQ(GetCuspHgt(&a, &bad, 1, ball, 0.01, nullptr, nullptr, &h), CAMGEOM_ERR_CUSP);
    EXPECT_EQ(h, 7);
    // One pose twice: no cusp.
    EXPECT_EQ(GetCuspHgt(&a, &a, 1, ball, 0.01, nullptr, nullptr, &h), 0);
    EXPECT_EQ(h, 0);
}

} // namespace
