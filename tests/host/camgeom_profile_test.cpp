// Host tool profiles: the standard cutter profiles and their offset copies.
// An offset profile must lie at exactly the offset distance from the
// original (checked against the original's own primitives) and stay one
// connected chain from the axis upward.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A point of the tool's half-section: r is the distance from the tool axis, z the height along it.
struct P2 {
    double r, z;
};

// Lower end of a segment. For an arc, r is solved from the height with the positive root, the half
// facing away from the axis: on the ball of radius 5 centred at (0, 5), height 0 gives sqrt(25 -
// 25) = 0 and height 5 gives 5. The max keeps a rounding error below zero out of the square root.
P2 segStart(const M5ToolSeg &s) {
    if (s.kind == M5SEG_TIP) return {0.0, s.zLo};
    if (s.kind == M5SEG_LINE) return {s.rLo, s.zLo};
    return {s.arcCtrR + std::sqrt(std::max(0.0, s.arcRad * s.arcRad - (s.zLo - s.arcCtrZ) * (s.zLo - s.arcCtrZ))),
            s.zLo};
}

// Upper end, by the same rules. A tip disc is flat, so it ends at the height of its start, out at
// the rim.
P2 segEnd(const M5ToolSeg &s) {
    if (s.kind == M5SEG_TIP) return {s.radius, s.zLo};
    if (s.kind == M5SEG_LINE) return {s.rHi, s.zHi};
    return {s.arcCtrR + std::sqrt(std::max(0.0, s.arcRad * s.arcRad - (s.zHi - s.arcCtrZ) * (s.zHi - s.arcCtrZ))),
            s.zHi};
}

// Point at parameter t in [0, 1] along a segment.
P2 segAt(const M5ToolSeg &s, double t) {
    // Tip discs and lines are both straight in the half-section, so one interpolation serves both.
    if (s.kind != M5SEG_ARC) {
        P2 a = segStart(s), b = segEnd(s);
        return {a.r + t * (b.r - a.r), a.z + t * (b.z - a.z)};
    }
    // The arc is walked by angle, not by height. asin answers between -90 and 90 degrees, the same
    // outer half that segStart and segEnd take, and the clamp stops a ratio a hair over 1 from
    // turning into NaN.
    double a0 = std::asin(std::clamp((s.zLo - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
    double a1 = std::asin(std::clamp((s.zHi - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
    double a = a0 + t * (a1 - a0);
    return {s.arcCtrR + s.arcRad * std::cos(a), s.arcCtrZ + s.arcRad * std::sin(a)};
}

double distToSeg(const M5ToolSeg &s, P2 p) {
    if (s.kind != M5SEG_ARC) {
        P2 a = segStart(s), b = segEnd(s);
        double dr = b.r - a.r, dz = b.z - a.z, l2 = dr * dr + dz * dz;
        // A segment of no length takes t = 0 and measures to its start, instead of dividing 0 by
        // 0.
        double t = l2 > 0 ? std::clamp(((p.r - a.r) * dr + (p.z - a.z) * dz) / l2, 0.0, 1.0) : 0.0;
        return std::hypot(p.r - a.r - t * dr, p.z - a.z - t * dz);
    }
    // Within the arc's angles the nearest point lies on the ray from the centre, so the distance
    // is the gap between two radii; outside them the nearer end counts.
    double ang = std::atan2(p.z - s.arcCtrZ, p.r - s.arcCtrR);
    double a0 = std::asin(std::clamp((s.zLo - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
    double a1 = std::asin(std::clamp((s.zHi - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
    if (ang >= a0 && ang <= a1) return std::fabs(std::hypot(p.r - s.arcCtrR, p.z - s.arcCtrZ) - s.arcRad);
    P2 e0 = segStart(s), e1 = segEnd(s);
    return std::min(std::hypot(p.r - e0.r, p.z - e0.z), std::hypot(p.r - e1.r, p.z - e1.z));
}

double distToProfile(const M5ToolProfile &prof, P2 p) {
    double best = 1e300;
    for (int i = 0; i < prof.nSeg; ++i) best = std::min(best, distToSeg(prof.segs[i], p));
    return best;
}

struct Tool {
    const char *what;
    double dia, taper, corner;
};

// Tapers are in radians. The tapered ball's diameter is measured where its cone, run on down
// tangent to the ball of radius 3, would meet the tip plane: about 4.91.
const Tool kTools[] = {
    {"ball", 10, 0, 5},          {"flat", 10, 0, 0},          {"bull-nose", 10, 0, 2},
    {"tapered flat", 10, 0.2, 0}, {"tapered bull-nose", 10, 0.2, 1.5},
    {"tapered ball", 2 * 3 * (1 - std::sin(0.2)) / std::cos(0.2), 0.2, 3},
};

// Two builds of one tool differ in the offset alone, which makes them comparable. The caller owns
// p->segs and releases it with RkMemFree.
int build(const Tool &t, double offset, M5ToolProfile *p) {
    return MillToolOffset(0.0, offset, 5, t.dia, t.taper, t.corner, 20, 15, 40, 10, 30, nullptr, p);
}

} // namespace

TEST(ToolProfile, OffsetProfilesLieAtTheOffsetDistance) {
    for (const Tool &t : kTools) {
        M5ToolProfile base{};
        ASSERT_EQ(build(t, 0.0, &base), 0) << t.what;
        for (double d : {1.0, 0.25, -0.5, -1.0, -3.0}) {
            SCOPED_TRACE(std::string(t.what) + " offset " + std::to_string(d));
            // Shrinking by the whole radius or more would leave no tool. Of these tools that skips
            // the tapered ball at -3, whose radius is about 2.45.
            if (-d >= t.dia / 2) continue;
            M5ToolProfile off{};
            ASSERT_EQ(build(t, d, &off), 0);
            EXPECT_NEAR(off.bottom, -d, 1e-12);
            // Starts on the axis, chained end to start.
            EXPECT_NEAR(segStart(off.segs[0]).r, 0.0, 1e-9);
            for (int i = 1; i < off.nSeg; ++i) {
                P2 a = segEnd(off.segs[i - 1]), b = segStart(off.segs[i]);
                EXPECT_NEAR(a.r, b.r, 1e-9) << "joint " << i;
                EXPECT_NEAR(a.z, b.z, 1e-9) << "joint " << i;
            }
            // Every point is at |d| from the original profile.
            double worst = 0;
            // The measured distance has no sign, so growing and shrinking are both compared with
            // |d|; the check of the bottom above tells the two directions apart.
            for (int i = 0; i < off.nSeg; ++i)
                for (int k = 0; k <= 50; ++k)
                    worst = std::max(worst, std::fabs(distToProfile(base, segAt(off.segs[i], k / 50.0)) - std::fabs(d)));
            EXPECT_LT(worst, 1e-9);
            RkMemFree(&off.segs);
        }
        RkMemFree(&base.segs);
    }
}

TEST(ToolProfile, StandardProfilesHaveTheExpectedElements) {
    M5ToolProfile p{};
    ASSERT_EQ(build(kTools[0], 0, &p), 0);  // ball: sphere zone then cylinder
    // The corner equals the radius here, so no flat tip disc is left under the sphere.
    ASSERT_EQ(p.nSeg, 2);
    EXPECT_EQ(p.segs[0].kind, M5SEG_ARC);
    EXPECT_EQ(p.segs[0].arcCtrR, 0.0);
    EXPECT_EQ(p.segs[0].arcCtrZ, 5.0);
    EXPECT_EQ(p.segs[0].arcRad, 5.0);
    EXPECT_EQ(p.segs[1].kind, M5SEG_LINE);
    EXPECT_EQ(p.top, 40.0);
    RkMemFree(&p.segs);

    ASSERT_EQ(build(kTools[2], 0, &p), 0);  // bull-nose: tip disc, torus zone, cylinder
    ASSERT_EQ(p.nSeg, 3);
    EXPECT_EQ(p.segs[0].kind, M5SEG_TIP);
    EXPECT_EQ(p.segs[0].radius, 3.0);
    EXPECT_EQ(p.segs[1].kind, M5SEG_ARC);
    EXPECT_EQ(p.segs[1].arcCtrR, 3.0);
    EXPECT_EQ(p.segs[1].radius, 5.0);
    RkMemFree(&p.segs);

    // A flat tool offset by 1 becomes a bull-nose of corner 1.
    ASSERT_EQ(build(kTools[1], 1, &p), 0);
    // The tip disc keeps its radius of 5, the sharp rim becomes an arc of radius 1 around itself,
    // and the cylinder moves out to 5 + 1 = 6.
    ASSERT_EQ(p.nSeg, 3);
    EXPECT_EQ(p.segs[1].kind, M5SEG_ARC);
    EXPECT_NEAR(p.segs[1].arcRad, 1.0, 1e-12);
    EXPECT_NEAR(p.segs[2].rHi, 6.0, 1e-12);
    RkMemFree(&p.segs);

    // A bull-nose shrunk past its corner radius gets a sharp corner.
    ASSERT_EQ(build(kTools[2], -3, &p), 0);
    // The corner radius of 2 cannot shrink by 3, so the arc drops out: the cylinder at 5 - 3 = 2
    // meets the disc raised to height 3.
    ASSERT_EQ(p.nSeg, 2);
    EXPECT_EQ(p.segs[0].kind, M5SEG_TIP);
    EXPECT_NEAR(p.segs[0].radius, 2.0, 1e-12);
    EXPECT_NEAR(p.segs[0].zLo, 3.0, 1e-12);
    RkMemFree(&p.segs);
}

TEST(ToolProfile, OffsetIntoAnotherBlockKeepsTheInput) {
    M5ToolProfile base{};
    ASSERT_EQ(build(kTools[2], 0, &base), 0);
    // Copied before the call, so that a change made in place would show in the comparison below.
    std::vector<M5ToolSeg> copy(base.segs, base.segs + base.nSeg);
    M5ToolProfile other{};
    ASSERT_EQ(MkToolOffset(&base, 0.5, 0, &other), 0);
    EXPECT_NE(other.segs, base.segs);
    ASSERT_EQ(base.nSeg, static_cast<int>(copy.size()));
    EXPECT_EQ(std::memcmp(base.segs, copy.data(), copy.size() * sizeof(M5ToolSeg)), 0);
    EXPECT_NEAR(other.bottom, -0.5, 1e-12);
    RkMemFree(&other.segs);
    RkMemFree(&base.segs);
}

TEST(ToolProfile, BadInputIsRefused) {
    M5ToolProfile none{0, 0, 0, nullptr};
    M5ToolProfile out{};
    EXPECT_EQ(MkToolOffset(&none, 1, 1, &out), CAMGEOM_ERR_PROFILE);
    M5ToolProfile ball{};
    ASSERT_EQ(build(kTools[0], 0, &ball), 0);
    EXPECT_EQ(MkToolOffset(&ball, 1, 2, &out), CAMGEOM_ERR_PROFILE);  // no such mode
    RkMemFree(&ball.segs);
    // This segment lives on the stack, so the profile pointing at it must not go to RkMemFree.
    M5ToolSeg nan{};
    nan.kind = M5SEG_LINE, nan.rLo = NAN, nan.zHi = 1;
    M5ToolProfile bad{1, 0, 1, &nan};
    EXPECT_EQ(MkToolOffset(&bad, 1, 1, &out), CAMGEOM_ERR_PROFILE);
    // None of the refused calls left a block behind, so there is nothing to free.
    EXPECT_EQ(out.segs, nullptr);
    M5ToolProfile p{};
    EXPECT_EQ(MillToolOffset(0, 0, 5, NAN, 0, 0, 0, 0, 40, 0, 0, nullptr, &p), MILL3_ERR_TOOL);
    EXPECT_EQ(MillToolOffset(0, 0, 5, 10, 0, 6, 0, 0, 40, 0, 0, nullptr, &p), MILL3_ERR_TOOL);  // corner > radius
    EXPECT_EQ(MillToolOffset(0, 0, 5, 10, 0, 0, 0, 0, 0, 0, 0, nullptr, &p), MILL3_ERR_TOOL);   // no length
    EXPECT_EQ(p.segs, nullptr);
}
