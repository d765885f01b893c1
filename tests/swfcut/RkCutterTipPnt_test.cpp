// Tool tip from a contact: for every cutter type the tool placed at the tip
// must touch the contact point with the contact normal, checked against the
// tool's own revolved profile.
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
    double l = std::sqrt(m5oracle::dot(v, v));
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// A unit vector perpendicular to unit a, at azimuth `az` about it.
void perpendicular(const double a[3], double az, double e[3]) {
    double t[3] = {1, 0, 0};
    if (std::fabs(a[0]) > 0.9) t[0] = 0, t[1] = 1;
    double e1[3], e2[3];
    M5Cross(a, t, e1);
    unit(e1);
    M5Cross(a, e1, e2);
    for (int k = 0; k < 3; ++k) e[k] = std::cos(az) * e1[k] + std::sin(az) * e2[k];
}

} // namespace

TEST(CutterTipPnt, EveryCutterTypeTouchesTheContactWithItsNormal) {
    const double axes[][3] = {{0, 0, 1}, {0.3, -0.4, 0.866}, {-0.7, 0.1, 0.2}};
    const double P[3] = {1.5, -2.0, 3.25};
    for (const ToolCase &c : kTools) {
        Tool tool(c);
        ASSERT_EQ(tool.rec.type, c.type) << c.what;
        // Contact normals from along the axis out to where the corner (or
        // the bottom rim) meets the flank.
        const double maxTilt = M_PI / 2 - c.taper;
        for (const auto &a0 : axes) {
            double a[3] = {a0[0], a0[1], a0[2]};
            unit(a);
            for (double tilt : {0.0, 0.1, 0.5, 0.9, 1.3, maxTilt - 1e-9})
                for (double az : {0.0, 2.0, 4.5}) {
                    SCOPED_TRACE(std::string(c.what) + " tilt " + std::to_string(tilt) + " az " + std::to_string(az));
                    double e[3], n[3], f[3];
                    perpendicular(a, az, e);
                    for (int k = 0; k < 3; ++k) n[k] = std::cos(tilt) * a[k] + std::sin(tilt) * e[k];
                    perpendicular(a, az + 1.0, f);
                    double tip[3];
                    ASSERT_EQ(RkCutterTipPnt(&tool.rec, P, n, a, f, tip), 0);
                    // The contact lies on the tool surface, and the tool
                    // lies wholly on the normal's side of the tangent plane.
                    EXPECT_LT(m5oracle::distToProfile(tool.prof, m5oracle::toolFrame(tip, a, P)), 1e-9);
                    double gap = m5oracle::supportGap(tool.prof, tip, a, P, n);
                    EXPECT_NEAR(gap, 0.0, 1e-7);
                }
        }
    }
}

TEST(CutterTipPnt, NormalAlongTheAxisTakesTheRadialDirectionFromTheFallback) {
    struct Case {
        const char *what;
        ToolCase tool;
        double f[3];
        double tip[3];
    } cases[] = {
        // The ball of radius 5 touching on its side at the origin.
        {"ball side contact", kTools[0], {0, 1, 0}, {5, 0, -5}},
        // A flat tool sits with its rim on the contact, its centre on minus
        // the fallback's part across the axis.
        {"flat", kTools[1], {1, 0, 0}, {-5, 0, 0}},
        {"flat, tilted fallback", kTools[1], {0.6, 0, 0.8}, {-5, 0, 0}},
        {"bull-nose", kTools[2], {0, -1, 0}, {0, 3, 0}},
    };
    const double P[3] = {0, 0, 0}, a[3] = {0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tool tool(c.tool);
        const double side[3] = {1, 0, 0};
        const double *n = tool.rec.type == M5TOOL_BALL ? side : a;
        double tip[3];
        ASSERT_EQ(RkCutterTipPnt(&tool.rec, P, n, a, c.f, tip), 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(tip[k], c.tip[k], 1e-12);
        EXPECT_NEAR(m5oracle::supportGap(tool.prof, tip, a, P, n), 0.0, 1e-9);
    }
}

TEST(CutterTipPnt, NullArgumentsAreRefused) {
    Tool tool(kTools[0]);
    const double v[3] = {0, 0, 1};
    double tip[3] = {7, 7, 7};
    EXPECT_EQ(RkCutterTipPnt(nullptr, v, v, v, v, tip), M5_REFUSED);
    EXPECT_EQ(RkCutterTipPnt(&tool.rec, v, v, v, v, nullptr), M5_REFUSED);
    EXPECT_EQ(RkCutterTipPnt(&tool.rec, nullptr, v, v, v, tip), M5_REFUSED);
    EXPECT_EQ(tip[0], 7);
}
