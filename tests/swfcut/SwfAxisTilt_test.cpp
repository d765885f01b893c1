// Tilt control of swarf axes: the clamp into the tilt range about the
// reference axis and the tilt kept from two end axes.
#include "swfcut/Utils/SwfUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kDeg = M_PI / 180;

// Takes unit vectors. The cosine is clamped because rounding can carry it just past 1, where acos
// returns NaN.
double angleBetween(const double a[3], const double b[3]) {
    double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

// A unit axis `deg` off the z axis, leaning towards the plan direction `az`.
void leaning(double deg, double azDeg, double out[3]) {
    // For example, 45 degrees towards 90 gives about (0, 0.707, 0.707); at 0 degrees the plan
    // direction has no effect.
    out[0] = std::sin(deg * kDeg) * std::cos(azDeg * kDeg);
    out[1] = std::sin(deg * kDeg) * std::sin(azDeg * kDeg);
    out[2] = std::cos(deg * kDeg);
}

} // namespace

TEST(AxisTiltClamp, IntoTheTiltRangeInThePlaneOfReferenceAndAxis) {
    const double z[3] = {0, 0, 1};
    struct Case {
        const char *what;
        // In degrees, turned into radians at the call; `want` is the tilt from z afterwards.
        double minDeg, maxDeg, axisDeg, want;
    } cases[] = {
        {"35 degrees down to a maximum of 20", 5, 20, 35, 20},
        {"2 degrees up to a minimum of 5", 5, 20, 2, 5},
        {"inside the range", 5, 20, 12, 12},
        {"no maximum (below 0)", 5, -1, 80, 80},
        {"no maximum (above pi)", 5, 200, 80, 80},
        {"no minimum (0)", 0, 20, 2, 2},
        {"a maximum of 0", 0, 0, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double axis[3];
        // Every case leans towards 30 degrees in plan, off both x and y, so a clamp that left the
        // plane of z and the axis would show in atan2 below.
        leaning(c.axisDeg, 30, axis);
        RkAxisTiltClamp(c.minDeg * kDeg, c.maxDeg * kDeg, z, axis);
        EXPECT_NEAR(angleBetween(axis, z), c.want * kDeg, 1e-12);
        EXPECT_NEAR(std::hypot(axis[0], axis[1], axis[2]), 1, 1e-14);
        // With a wanted tilt of 0 the axis lies on z and has no plan direction to compare.
        if (c.want > 0) {
            EXPECT_NEAR(std::atan2(axis[1], axis[0]), 30 * kDeg, 1e-12) << "same side of the reference";
        }
    }
    // Along the reference it never moves, even below the minimum.
    double axis[3] = {0, 0, 1};
    // An axis on the reference spans no plane with it, so there is no direction in which to tilt
    // it up to 5 degrees.
    RkAxisTiltClamp(5 * kDeg, 20 * kDeg, z, axis);
    EXPECT_EQ(axis[0], 0);
    EXPECT_EQ(axis[1], 0);
    EXPECT_EQ(axis[2], 1);
    // Any reference, not only z.
    const double ref[3] = {1, 0, 0};
    // 35 degrees from x within the xy plane; the clamp to 20 has to stay in that plane, so z
    // remains 0.
    double a[3] = {std::cos(35 * kDeg), std::sin(35 * kDeg), 0};
    RkAxisTiltClamp(0, 20 * kDeg, ref, a);
    EXPECT_NEAR(a[0], std::cos(20 * kDeg), 1e-12);
    EXPECT_NEAR(a[1], std::sin(20 * kDeg), 1e-12);
    EXPECT_NEAR(a[2], 0, 1e-15);
}

TEST(SwfAxisKeepTilt, HoldsTheEndAxesTiltToTheVertical) {
    double a[3], b[3];
    leaning(45, 0, a);
    leaning(45, 90, b);
    // Each surface direction points the way its end axis leans in plan.
    const double sa[3] = {1, 0, 0}, sb[3] = {0, 1, 0};
    // Tilts well below, just below and above the 45 degrees of the ends: the axis is raised or
    // lowered to the same value.
    for (double midDeg : {10.0, 30.0, 44.0, 60.0}) {
        SCOPED_TRACE(midDeg);
        double axis[3];
        leaning(midDeg, 45, axis);
        RkSwfAxisKeepTilt(0, sa, a, sb, b, axis);
        // For a unit axis acos of z is the tilt. From 10 degrees, z goes from 0.985 to 0.707 and
        // the plan part grows from 0.174 to 0.707.
        EXPECT_NEAR(std::acos(axis[2]), 45 * kDeg, 1e-12);
        EXPECT_NEAR(std::atan2(axis[1], axis[0]), 45 * kDeg, 1e-12) << "its plan direction kept";
        EXPECT_NEAR(std::hypot(axis[0], axis[1], axis[2]), 1, 1e-14);
    }
    // Leaning against both ends' surface directions: turned round in plan.
    double axis[3];
    // The plan part points along (-1, -1), so its dot product with sa and with sb is negative; the
    // result leans towards 45 degrees instead of 225.
    leaning(30, 225, axis);
    RkSwfAxisKeepTilt(0, sa, a, sb, b, axis);
    EXPECT_NEAR(std::acos(axis[2]), 45 * kDeg, 1e-12);
    EXPECT_NEAR(std::atan2(axis[1], axis[0]), 45 * kDeg, 1e-12);
}

TEST(SwfAxisKeepTilt, CasesThatChangeNothing) {
    double a[3], b[3], c[3];
    leaning(45, 0, a);
    leaning(45, 90, b);
    // One degree more than a, so z is 0.695 against 0.707 and the ends share no common tilt.
    leaning(46, 90, c);
    const double sa[3] = {1, 0, 0}, sb[3] = {0, 1, 0};
    double up[3] = {0, 0, 1}, mid[3];
    // At 20 degrees any correction to 45 would be plain to see.
    leaning(20, 45, mid);
    struct Case {
        const char *what;
        // Set in the first two cases, so there it is the geometry and not a missing force that
        // stops the correction.
        int force;
        const double *sa, *a, *sb, *b, *axis;
    } cases[] = {
        {"ends differ in z", 1, sa, a, sb, c, mid},
        {"the axis is vertical", 1, sa, a, sb, b, up},
        {"equal surface directions without force", 0, sa, a, sa, b, mid},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The call works in place, so each case gets a copy and `mid` stays as it was for the
        // later ones.
        double axis[3] = {k.axis[0], k.axis[1], k.axis[2]};
        RkSwfAxisKeepTilt(k.force, k.sa, k.a, k.sb, k.b, axis);
        // Compared exactly: even normalizing the axis again could alter its last digits.
        EXPECT_EQ(axis[0], k.axis[0]);
        EXPECT_EQ(axis[1], k.axis[1]);
        EXPECT_EQ(axis[2], k.axis[2]);
    }
    // With force, equal surface directions are corrected too.
    double axis[3] = {mid[0], mid[1], mid[2]};
    // The same input as the last case above but with force 1, which alone makes the difference.
    RkSwfAxisKeepTilt(1, sa, a, sa, b, axis);
    EXPECT_NEAR(std::acos(axis[2]), 45 * kDeg, 1e-12);
    // Vertical end axes make the axis vertical.
    double v[3] = {0, 0, 1}, w[3] = {0, 0, 1}, m2[3];
    leaning(20, 45, m2);
    RkSwfAxisKeepTilt(1, sa, v, sb, w, m2);
    // The ends' tilt is 0, so the whole plan part must vanish, leaving exactly (0, 0, 1).
    EXPECT_EQ(m2[0], 0);
    EXPECT_EQ(m2[1], 0);
    EXPECT_EQ(m2[2], 1);
}
