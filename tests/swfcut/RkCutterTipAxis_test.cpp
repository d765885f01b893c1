// Tool axis through a given point: the axis line through A keeps the corner
// centre at the corner-centre distance, and the tool at the tip touches the
// contact with its normal.
#include "swfcut/ToolOracle.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using m5oracle::kTools;
using m5oracle::Tool;
using m5oracle::ToolCase;

void unit(double v[3]) {
    double l = M5Len(v);
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Distance from q to the line through p along unit d.
double lineDist(const double p[3], const double d[3], const double q[3]) {
    double w[3], c[3];
    M5Sub(q, p, w);
    M5Cross(w, d, c);
    return M5Len(c);
}

M5OpParams paramsWithMode(int mode) {
    M5OpParams p;
    std::memset(&p, 0, sizeof p);
    p.axisMode = mode;
    return p;
}

} // namespace

TEST(CutterTipAxis, AxisThroughTheGivenPointTouchesTheContact) {
    const double B[3] = {2, -1, 0.5};
    const double normals[][3] = {{0, 0, 1}, {0.3, 0.1, 0.95}, {-0.5, 0.2, 0.8}};
    // Points the axis must pass through, relative to B, on the normal's side.
    const double offsets[][3] = {{3, 0, 30}, {-8, 4, 25}, {0, 12, 20}, {10, -2, 25}};
    const M5OpParams params = paramsWithMode(0);
    for (const ToolCase &c : kTools) {
        Tool tool(c);
        const double rc = tool.rec.cornerRad, r0 = tool.rec.radialOff;
        for (const auto &n0 : normals)
            for (const auto &o : offsets) {
                SCOPED_TRACE(testing::Message() << c.what << " normal (" << n0[0] << "," << n0[1] << "," << n0[2]
                                                << ") offset (" << o[0] << "," << o[1] << "," << o[2] << ")");
                double N[3] = {n0[0], n0[1], n0[2]}, A[3], Q[3], axis[3], tip[3];
                unit(N);
                for (int k = 0; k < 3; ++k) A[k] = B[k] + o[k], Q[k] = B[k] + rc * N[k];
                ASSERT_EQ(RkCutterTipAxis(&tool.rec, &params, A, B, N, axis, tip), 0);
                EXPECT_NEAR(M5Len(axis), 1.0, 1e-12);
                // The axis line through A keeps the corner centre at r0.
                EXPECT_NEAR(lineDist(A, axis, Q), std::fabs(r0), 1e-9);
                // The tool standing on the tip along the axis touches B with N.
                EXPECT_LT(m5oracle::distToProfile(tool.prof, m5oracle::toolFrame(tip, axis, B)), 1e-9);
                EXPECT_NEAR(m5oracle::supportGap(tool.prof, tip, axis, B, N), 0.0, 1e-7);
                // ... and its axis line runs through A.
                EXPECT_NEAR(lineDist(A, axis, tip), 0.0, 1e-9);
            }
    }
}

TEST(CutterTipAxis, DegenerateGeometryTakesTheDirectionToThePoint) {
    Tool bull(kTools[2]);  // corner 2, corner-centre distance 3
    M5MillTool wheel = bull.rec;
    wheel.type = M5TOOL_WHEEL, wheel.cornerRad = 6, wheel.radialOff = -1;
    const M5OpParams params = paramsWithMode(0);
    const double B[3] = {1, 1, 1}, N[3] = {0, 0, 1};
    struct Case {
        const char *what;
        const M5MillTool *tool;
        double A[3];
    } cases[] = {
        // On the normal line through B.
        {"on the normal line", &bull.rec, {1, 1, 11}},
        // Within the corner-centre distance of the corner centre (3 from it).
        {"inside the corner-centre distance", &bull.rec, {2, 1, 4.5}},
        // A wheel's negative distance: |r0| exceeds the distance to the
        // corner centre, where the angle of the turn does not exist.
        {"wheel near its corner centre", &wheel, {1.5, 1, 7.2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double axis[3], tip[3], D[3];
        ASSERT_EQ(RkCutterTipAxis(c.tool, &params, c.A, B, N, axis, tip), 0);
        M5Sub(c.A, B, D);
        unit(D);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(axis[k], D[k], 1e-15);
            EXPECT_EQ(tip[k], B[k]);
        }
    }
}

TEST(CutterTipAxis, WheelAxisStaysFiniteAndKeepsTheCornerCentreDistance) {
    M5MillTool wheel;
    std::memset(&wheel, 0, sizeof wheel);
    wheel.type = M5TOOL_WHEEL, wheel.radius = 5, wheel.cornerRad = 6, wheel.radialOff = -1;
    const M5OpParams params = paramsWithMode(0);
    const double B[3] = {0, 0, 0}, N[3] = {0, 0, 1};
    const double A[3] = {4, 0, 20}, Q[3] = {0, 0, 6};
    double axis[3], tip[3];
    ASSERT_EQ(RkCutterTipAxis(&wheel, &params, A, B, N, axis, tip), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(axis[k]));
        EXPECT_TRUE(std::isfinite(tip[k]));
    }
    EXPECT_NEAR(M5Len(axis), 1.0, 1e-12);
    EXPECT_NEAR(lineDist(A, axis, Q), 1.0, 1e-9);
}

TEST(CutterTipAxis, AxisModesThatKeepTheContactAsTip) {
    Tool bull(kTools[2]);
    const double B[3] = {0, 0, 0}, N[3] = {0, 0, 1}, A[3] = {5, 3, 20};
    for (int mode : {0, 1, 2, 3, 4, 9}) {
        SCOPED_TRACE(testing::Message() << "axis mode " << mode);
        const M5OpParams params = paramsWithMode(mode);
        double axis[3], tip[3], axisNull[3], tipNull[3];
        ASSERT_EQ(RkCutterTipAxis(&bull.rec, &params, A, B, N, axis, tip), 0);
        ASSERT_EQ(RkCutterTipAxis(&bull.rec, nullptr, A, B, N, axisNull, tipNull), 0);
        const bool keepsB = mode == 2 || mode == 4 || mode == 9;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(axis[k], axisNull[k]);
        if (keepsB) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(tip[k], B[k]);
        } else {
            EXPECT_NEAR(m5oracle::supportGap(bull.prof, tip, axis, B, N), 0.0, 1e-7);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(tip[k], tipNull[k]);
        }
    }
    double axis[3], tip[3];
    EXPECT_EQ(RkCutterTipAxis(nullptr, nullptr, A, B, N, axis, tip), M5_REFUSED);
    EXPECT_EQ(RkCutterTipAxis(&bull.rec, nullptr, A, B, nullptr, axis, tip), M5_REFUSED);
}
