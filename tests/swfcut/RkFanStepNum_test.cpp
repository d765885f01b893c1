// Step count of a tool-axis change: from the context's angle step, or from
// the chord rule of the tool radius.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mill3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kDeg = M_PI / 180;

void axisAt(double deg, double out[3]) { out[0] = std::sin(deg * kDeg), out[1] = 0, out[2] = std::cos(deg * kDeg); }

} // namespace

TEST(FanStepNum, StepsFromTheContextsAngleStep) {
    struct Case {
        double apartDeg, stepDeg;
        int n;
    } cases[] = {
        {90, 10, 9},     // 9 steps of 10 degrees
        {0, 10, 3},      // equal axes: at least 3
        {180, 1, 100},   // at most 100
        {45, 0, 10},     // no step given
        {25, 10, 3},     // 2.5 + 0.99 rounds down to 3
        {40, 10, 4},
        {41, 10, 5},     // a little over a whole step gives one more
        {40.05, 10, 4},  // within 0.01 of a step does not
        {30, -5, 3},     // a negative step gives a negative quotient
    };
    SwfPassCtx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    const double a[3] = {0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.apartDeg << " degrees apart, step " << c.stepDeg);
        ctx.fanStep = c.stepDeg * kDeg;
        double b[3];
        axisAt(c.apartDeg, b);
        int n = -1;
        ASSERT_EQ(RkFanStepNum(0.01, nullptr, &ctx, a, b, &n), 0);
        EXPECT_EQ(n, c.n);
    }
}

TEST(FanStepNum, WithoutContextEachStepKeepsTheArcWithinHalfTheTolerance) {
    M5ToolProfile prof{};
    ASSERT_EQ(MillToolOffset(0.0, 0.0, 5, 10, 0, 5, 20, 15, 40, 10, 30, nullptr, &prof), 0);
    const double r = M5ToolRadius(&prof), a[3] = {0, 0, 1};
    ASSERT_DOUBLE_EQ(r, 5.0);
    auto sagitta = [r](double ang) { return r * (1 - std::cos(ang)); };
    for (double tol : {0.01, 0.05})
        for (double deg : {7.0, 12.0, 30.0, 75.0, 140.0}) {
            SCOPED_TRACE(testing::Message() << "tol " << tol << ", " << deg << " degrees");
            double b[3];
            axisAt(deg, b);
            int n = 0;
            ASSERT_EQ(RkFanStepNum(tol, &prof, nullptr, a, b, &n), 0);
            ASSERT_GE(n, 3);
            ASSERT_LE(n, 100);
            const double theta = deg * kDeg;
            // Enough steps (the 0.99 round-up may leave a step 1% long) ...
            if (n < 100) {
                EXPECT_LE(sagitta(theta / n), 1.01 * tol / 2);
            }
            // ... and no more than needed.
            if (n > 3) {
                EXPECT_GT(sagitta(theta / (n - 1)), tol / 2);
            }
        }
    RkMemFree(&prof.segs);
}

TEST(FanStepNum, DegenerateInputs) {
    const double a[3] = {0, 0, 1}, b[3] = {1, 0, 0}, bad[3] = {NAN, 0, 0};
    int n = -1;
    // No profile: no radius, no finite step: the least count.
    ASSERT_EQ(RkFanStepNum(0.01, nullptr, nullptr, a, b, &n), 0);
    EXPECT_EQ(n, 3);
    SwfPassCtx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.fanStep = 0.1;
    ASSERT_EQ(RkFanStepNum(0.01, nullptr, &ctx, a, bad, &n), 0);
    EXPECT_EQ(n, 3);
    // An angle step so small that the quotient exceeds any int.
    ctx.fanStep = 1e-11;
    ASSERT_EQ(RkFanStepNum(0.01, nullptr, &ctx, a, b, &n), 0);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(RkFanStepNum(0.01, nullptr, &ctx, a, b, nullptr), M5_REFUSED);
}
