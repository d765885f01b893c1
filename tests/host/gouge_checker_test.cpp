// The exact gouge checker against depths known in closed form: tools sunk
// into a plane, a ball beyond an edge, tools over a vertex, a tangential
// wall touch, moves past a vertex between two clear locations, and the
// ball's depth against its centre's distance to a wavy part.
#include "kelq/mesh.h"
#include "kelq/testing/gouge.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using m5test::Profile;

namespace {

// Six standard tools of diameter 10: corner radius, flank angle.
struct ToolCase {
    const char *name;
    double corner, taper;
};
const ToolCase kTools[] = {{"ball", 5, 0},          {"flat", 0, 0},         {"bullnose", 2, 0},
                           {"taperedball", 5, 0.1}, {"taperedflat", 0, 0.1}, {"taperedbullnose", 2, 0.1}};

// A spike: apex at the origin, four faces falling away steeply.
kelq::Mesh spike() {
    kelq::Mesh m;
    const int a = m.addVert(0, 0, 0, 0, 0);
    const int b[4] = {m.addVert(8, 0, -20, 0, 0), m.addVert(0, 8, -20, 0, 0), m.addVert(-8, 0, -20, 0, 0),
                      m.addVert(0, -8, -20, 0, 0)};
    for (int i = 0; i < 4; ++i) m.addTri(a, b[i], b[(i + 1) % 4]);
    return m;
}

const double kUp[3] = {0, 0, 1};

} // namespace

TEST(GougeChecker, ToolsSunkIntoAPlaneGetTheirDepth) {
    const kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane);
    for (const ToolCase &tc : kTools)
        for (double d : {0.0, 1e-7, 0.003, 0.26, 1.5}) {
            const Profile prof(10, tc.taper, tc.corner);
            const kelq::GougeChecker check({&plane}, *prof);
            const double tip[3] = {50.3, 49.1, -d};
            const kelq::Gouge g = check.location(tip, kUp);
            EXPECT_NEAR(g.depth, d, 1e-9) << tc.name << " sunk " << d;
            if (d > 0) {
                EXPECT_NEAR(g.point[2], 0, 1e-9) << tc.name;
            }
            // Lifted clear by a hair it cuts nothing.
            const double clear[3] = {tip[0], tip[1], 1e-9};
            EXPECT_EQ(check.location(clear, kUp).depth, 0) << tc.name;
        }
}

TEST(GougeChecker, TiltedToolIntoAPlaneGetsTheNormalDepth) {
    // A ball's depth does not depend on its axis. A flat tool tilted by a
    // about y with its rim's lowest point d below the plane must shrink by
    // d / (cos a + sin a) for its square corner to clear it.
    const kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane);
    const double a = 0.4, axis[3] = {std::sin(a), 0, std::cos(a)};
    {
        const Profile ball(10, 0, 5);
        const kelq::GougeChecker check({&plane}, *ball);
        const double tip[3] = {50 - 5 * axis[0], 50, 5 - 0.02 - 5 * axis[2]};  // centre 4.98 up
        EXPECT_NEAR(check.location(tip, axis).depth, 0.02, 1e-9);
    }
    const Profile flat(10, 0, 0);
    const kelq::GougeChecker check({&plane}, *flat);
    const double rim = 5 * std::sin(a);  // the rim's drop below the tip
    const double tip[3] = {50, 50, rim - 0.05};
    EXPECT_NEAR(check.location(tip, axis).depth, 0.05 / (std::cos(a) + std::sin(a)), 1e-9);
}

TEST(GougeChecker, BallBeyondAnEdgeAndOverAVertexMatchesItsCentreDistance) {
    const kelq::Mesh step = kelq::makeSample(kelq::Sample::Step);  // wall y = 50, top z = 20
    const Profile ball(10, 0, 5);
    const kelq::GougeChecker check({&step}, *ball);
    const double tip[3] = {50, 47, 23 - 5};  // centre 3 + 3 off the top edge
    const kelq::Gouge g = check.location(tip, kUp);
    EXPECT_NEAR(g.depth, 5 - 3 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(g.point[1], 50, 1e-6);
    EXPECT_NEAR(g.point[2], 20, 1e-6);
    const double ctr[3] = {tip[0], tip[1], tip[2] + 5};
    EXPECT_NEAR(g.depth, 5 - check.distance(ctr, 10), 1e-9);

    const kelq::Mesh s = spike();
    for (const ToolCase &tc : kTools) {
        const Profile prof(10, tc.taper, tc.corner);
        const kelq::GougeChecker sc({&s}, *prof);
        // The apex 0.04 into the tool: under its flat bottom, or inside its
        // corner arc (centre cr off the axis).
        const double over[3] = {0.5, -0.2, -0.04}, rho = std::hypot(0.5, 0.2);
        const double cr = 5 - tc.corner * (1 - std::sin(tc.taper)) / std::cos(tc.taper);
        const double want = rho <= cr ? 0.04 : tc.corner - std::hypot(rho - cr, tc.corner - 0.04);
        EXPECT_NEAR(sc.location(over, kUp).depth, want, 1e-9) << tc.name;
    }
}

TEST(GougeChecker, TangentialWallTouchIsItsOwnDepth) {
    // A ball standing on the floor beside the 20 high wall, 5e-9 into it:
    // a 5e-9 gouge, not the wall's height.
    const kelq::Mesh step = kelq::makeSample(kelq::Sample::Step);
    for (const ToolCase &tc : kTools) {
        if (tc.taper > 0) continue;  // a flank leans into the wall above
        const Profile prof(10, tc.taper, tc.corner);
        const kelq::GougeChecker check({&step}, *prof);
        const double tip[3] = {40, 45 + 5e-9, 0};
        const kelq::Gouge g = check.location(tip, kUp);
        EXPECT_NEAR(g.depth, 5e-9, 1e-11) << tc.name;
    }
}

TEST(GougeChecker, MoveFindsTheDepthBetweenClearEnds) {
    // A ball passing the spike's apex: both ends clear, deepest with the
    // centre abreast of the apex, r minus the centre line's distance.
    const kelq::Mesh s = spike();
    const Profile ball(10, 0, 5);
    const kelq::GougeChecker check({&s}, *ball);
    const double a[3] = {-20.6, 3, 3.9 - 5}, b[3] = {19.3, 3, 3.9 - 5};
    EXPECT_EQ(check.location(a, kUp).depth, 0);
    EXPECT_EQ(check.location(b, kUp).depth, 0);
    const kelq::Gouge g = check.move(a, kUp, b, kUp, 0.01);
    EXPECT_NEAR(g.depth, 5 - std::hypot(3.0, 3.9), 1e-9);
    EXPECT_NEAR(g.tip[0], 0, 1e-4);
    EXPECT_NEAR(g.t, 20.6 / 39.9, 1e-5);

    // The same move with a turning axis is sampled: the depth is found
    // within a tenth of the tolerance.
    const double tilt[3] = {0.02, 0, std::sqrt(1 - 0.0004)};
    const kelq::Gouge s2 = check.move(a, kUp, b, tilt, 0.01);
    EXPECT_GT(s2.depth, 5 - std::hypot(3.0, 3.9) - 0.01 / 4);
    EXPECT_LT(check.spacing(0.01), 0.5);

    // The polyline of the two moves through the middle reports the move.
    M5CutLoc pts[3]{};
    for (int k = 0; k < 3; ++k) pts[0].tip[k] = a[k], pts[2].tip[k] = b[k], pts[1].tip[k] = a[k];
    pts[1].tip[0] = -10;
    for (auto &p : pts) p.axis[2] = 1;
    const kelq::Gouge p = check.polyline(pts, 3, 0.01);
    EXPECT_EQ(p.index, 1);
    EXPECT_NEAR(p.depth, g.depth, 1e-9);
}

TEST(GougeChecker, BallDepthIsRadiusLessCentreDistanceOverAWavyPart) {
    const kelq::Mesh wavy = kelq::makeWavyGrid(3000);
    const Profile ball(10, 0, 5);
    const kelq::GougeChecker check({&wavy}, *ball);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> vert(0, wavy.nVerts() - 1);
    std::uniform_real_distribution<double> off(-2, 2), up(3.5, 5.5);
    int deep = 0;
    for (int i = 0; i < 200; ++i) {
        // A centre near a vertex, at most 1.5 into the part.
        const double *v = &wavy.xyz[3 * vert(rng)];
        const double ctr[3] = {v[0] + off(rng), v[1] + off(rng), v[2] + up(rng)};
        const double tip[3] = {ctr[0], ctr[1], ctr[2] - 5};
        const double want = std::max(0.0, 5 - m5test::meshDistance(wavy, ctr));
        const kelq::Gouge g = check.location(tip, kUp);
        if (g.depth > 0 && g.point[2] > ctr[2]) continue;  // the shank's part
        EXPECT_NEAR(g.depth, want, 1e-9) << "at " << tip[0] << " " << tip[1] << " " << tip[2];
        deep += want > 0;
    }
    EXPECT_GT(deep, 50);
}
