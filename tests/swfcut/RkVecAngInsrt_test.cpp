// Spherical interpolation of unit vectors: on the great circle through both
// ends at the right fraction of the angle, either way round.
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// v turned about unit k by ang, right-handed (Rodrigues).
void turn(const double v[3], const double k[3], double ang, double out[3]) {
    double kxv[3];
    M5Cross(k, v, kxv);
    double kv = M5Dot(k, v), c = std::cos(ang), s = std::sin(ang);
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
}

void unit(double v[3]) {
    double l = M5Len(v);
    for (int i = 0; i < 3; ++i) v[i] /= l;
}

} // namespace

TEST(VecAngInsrt, FollowsTheGreatCircleBothWays) {
    const double pairs[][2][3] = {
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, 1}, {0.1, 0.2, -0.95}},
        {{0.3, -0.5, 0.8}, {-0.2, 0.9, 0.1}},
        {{1, 0, 0}, {0.9999, 0.0141, 0}},  // about 0.8 degrees apart
    };
    for (const auto &p : pairs) {
        double a[3] = {p[0][0], p[0][1], p[0][2]}, b[3] = {p[1][0], p[1][1], p[1][2]};
        unit(a), unit(b);
        double k[3];
        M5Cross(a, b, k);
        unit(k);
        const double theta = std::acos(M5Dot(a, b));
        for (int longWay : {0, 1})
            for (double t : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
                SCOPED_TRACE(testing::Message() << "longWay " << longWay << " t " << t);
                double out[3], want[3];
                ASSERT_EQ(RkVecAngInsrt(a, b, longWay, t, out), 0);
                // The long way turns the other sense through the rest of
                // the circle.
                if (longWay)
                    turn(a, k, -t * (2 * M_PI - theta), want);
                else
                    turn(a, k, t * theta, want);
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], want[i], 1e-9);
                EXPECT_NEAR(M5Len(out), 1.0, 1e-14);
                // The ends are exact.
                if (t == 0.0) {
                    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], a[i], 1e-14);
                }
                if (t == 1.0) {
                    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], b[i], 1e-14);
                }
            }
    }
}

TEST(VecAngInsrt, QuarterTurnHalfwayEitherWay) {
    const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, h = std::sqrt(0.5);
    double out[3];
    ASSERT_EQ(RkVecAngInsrt(a, b, 0, 0.5, out), 0);
    EXPECT_NEAR(out[0], h, 1e-15);
    EXPECT_NEAR(out[1], h, 1e-15);
    EXPECT_NEAR(out[2], 0, 1e-15);
    ASSERT_EQ(RkVecAngInsrt(a, b, 1, 0.5, out), 0);
    EXPECT_NEAR(out[0], -h, 1e-15);
    EXPECT_NEAR(out[1], -h, 1e-15);
    EXPECT_NEAR(out[2], 0, 1e-15);
}

TEST(VecAngInsrt, EqualParallelAndOppositeVectors) {
    const double a[3] = {0, 0.6, 0.8};
    double out[3];
    // Equal (and within 1e-4 per component): the first vector, for any t.
    const double near[3] = {0, 0.6 + 5e-5, 0.8 - 5e-5};
    for (double t : {0.0, 0.5, 3.0}) {
        ASSERT_EQ(RkVecAngInsrt(a, near, 1, t, out), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], a[i]);
    }
    // Opposite: no plane to turn in; the output stays untouched.
    const double opp[3] = {0, -0.6, -0.8};
    out[0] = out[1] = out[2] = 7;
    EXPECT_EQ(RkVecAngInsrt(a, opp, 0, 0.5, out), 1);
    EXPECT_EQ(out[0], 7);
    // NaN and null inputs are refused.
    const double bad[3] = {NAN, 0, 1};
    EXPECT_EQ(RkVecAngInsrt(a, bad, 0, 0.5, out), 1);
    EXPECT_EQ(RkVecAngInsrt(nullptr, a, 0, 0.5, out), 1);
    EXPECT_EQ(RkVecAngInsrt(a, opp, 0, 0.5, nullptr), 1);
}
