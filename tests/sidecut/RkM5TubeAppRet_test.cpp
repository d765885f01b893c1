// Tube leads: the foot on the tube curve (or the clearance line), the order
// of the lead and the curve part for approaches and retracts, the tool axes
// and their fallbacks, the surface check, the output buffer, allocation
// failures, aborts and bad input.
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kTol = 0.01;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using P3 = std::array<double, 3>;

// Read before and after a call whose outputs have gone out of scope: equal counts mean that the
// call and its output left no block behind.
long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// A drive curve through the points, with arc lengths and unit tangents as
// the curve builders make them.
struct Curve {
    // The points live here and crv only points at them, so a Curve must stay in place while a rig
    // uses it; a copied Curve would still refer to the points of its source.
    std::vector<DcrvPt> pts;
    Dcrv crv{};
    explicit Curve(const std::vector<P3> &ps) {
        // Sized once before crv.pts is taken, since a later resize could move the points away from
        // under that pointer.
        pts.resize(ps.size());
        double s = 0;
        for (size_t i = 0; i < ps.size(); ++i) {
            DcrvPt &p = pts[i];
            std::memset(&p, 0, sizeof p);
            std::memcpy(p.pt, ps[i].data(), sizeof p.pt);
            // Arc length is the running sum of the chord lengths: the bent curve's points get 0,
            // 10, 20 and 32, its middle chord (6, 8) being 10 long.
            if (i > 0) s += std::sqrt(M5Dist2(ps[i].data(), ps[i - 1].data()));
            p.s = s;
        }
        // A point's tangent is the direction of the segment that leaves it: for the bent curve (1,
        // 0, 0), then (0.6, 0.8, 0), then (0, 1, 0).
        for (size_t i = 0; i + 1 < ps.size(); ++i) {
            M5Sub(ps[i + 1].data(), ps[i].data(), pts[i].tangent);
            M5UnitIfLong(pts[i].tangent);
        }
        // No segment leaves the last point, so it repeats the tangent before it. A curve of one
        // point has none to copy and keeps the zero tangent from the memset.
        if (ps.size() > 1) std::memcpy(pts.back().tangent, pts[ps.size() - 2].tangent, sizeof pts.back().tangent);
        crv.n = static_cast<int>(ps.size());
        crv.length = s;
        crv.pts = pts.data();
        // The box has to be emptied first: the zeroed one would be a box at the origin and would
        // keep the origin inside.
        M5BoxEmpty(M5BoxArr(&crv.box));
        for (const DcrvPt &p : pts) M5BoxAddPt(M5BoxArr(&crv.box), p.pt);
    }
    const double *P(int c) const { return pts[static_cast<size_t>(c)].pt; }
};

// The caller's growable output.
struct Out {
    // The count starts at a value that no test expects, so a check for 0 or for a length also
    // shows that the call wrote it.
    int cap = 0, n = -7;
    M5ToolLoc *locs = nullptr;
    // Runs at the end of the inner scopes, before the tests compare the live blocks.
    ~Out() { M5Free(&locs); }
    // Gives the next run of the fault sweep the same start as the first: no array, capacity 0 and
    // the odd count.
    void reset() {
        M5Free(&locs);
        cap = 0, n = -7;
    }
};

// The inputs of one call with their usual values; a test changes the fields it is about and then
// calls run. It keeps the address of the curve it is given, so that curve must outlive it.
struct TubeRig {
    Profile ball{4, 0, 2};
    M5OpParams params{};
    M5CutCtl cut{};
    M5AppRetGeom geom{};
    double axis[3] = {-1, 0, 0}, dir[3] = {-1, 0, 0};
    explicit TubeRig(Curve *curve) {
        params.tol = kTol;
        // The tube is entered along -x: the reference point lies far out
        // that way, so the axes along the curve stay close to one another.
        params.refPoint[0] = -1000;
        // The clearance line: upright through x = 5, y = 5. A foot on it keeps the height of the
        // cut's end, so an end at (19, 14, 4) has its foot at (5, 5, 4).
        params.guidePoint[0] = 5, params.guidePoint[1] = 5;
        params.guideDir[2] = 1;
        cut.kind = 1;
        cut.refAxis[0] = -1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        // The kind for which a lead is built; the first test shows that 0, 6 and 8 give an empty
        // result.
        geom.kind = 7;
        // Without a curve the foot falls on the clearance line.
        geom.crv = curve ? &curve->crv : nullptr;
    }
    // Tool axes upright, over the middle of the sample plane, with the lead
    // projected downwards.
    void standUp() {
        // The reference point is far above the plane's middle, so the axes that aim at it from the
        // shaft's low points are nearly upright.
        params.refPoint[0] = 50, params.refPoint[1] = 50, params.refPoint[2] = 1000;
        // The y components are 0 from the start, so setting x and z is enough to turn both
        // vectors.
        axis[0] = 0, axis[2] = 1;
        dir[0] = 0, dir[2] = -1;
        cut.refAxis[0] = 0, cut.refAxis[2] = 1;
    }
    // Bit 0 of the mode chooses a retract, which starts at the cut's end, over an approach, which
    // finishes there; modes 2 and 3 add the part along the curve. The call may replace the array,
    // so capacity, count and array address are passed together.
    int run(Out &o, int mode, const double pt[3], double axisOffset = 0) {
        return RkM5TubeAppRet(ball, &params, &cut, nullptr, &geom, axisOffset, mode, pt, axis, dir, &o.cap, &o.n,
                              &o.locs);
    }
};

bool near3(const double a[3], const double b[3], double eps = 1e-9) { return M5Near3(a, b, eps); }

// Unit vector from one point to the other. The two must differ, or the division by the length
// gives NaN; the rows that put the reference point on a location therefore compare with fixed
// vectors instead.
void unitFrom(const double from[3], const double to[3], double u[3]) {
    M5Sub(to, from, u);
    const double l = M5Len(u);
    for (int c = 0; c < 3; ++c) u[c] /= l;
}

// Looks at the three vectors of a location that are computed from differences or copied from the
// input; the other fields are left out.
bool finiteLoc(const M5ToolLoc &L) {
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(L.tip[c]) || !std::isfinite(L.axis[c]) || !std::isfinite(L.prjDir[c])) return false;
    return true;
}

// A bent tube curve: along x, then up and to the side, then along y.
const std::vector<P3> kBent = {{0, 0, 0}, {10, 0, 0}, {16, 8, 0}, {16, 20, 0}};

// Down a shaft from z = 20 to 2 below the sample plane, then along x; the
// cut's end beside the last segment, 3 below the plane.
// Its low part and the cut's end sink into a floor at z = 0 by less than the
// lead band's half-width (1 for the ball of radius 2): the band bounds what a
// lead's projection sees.
const std::vector<P3> kShaft = {{50, 50, 20}, {50, 50, -0.8}, {60, 50, -0.8}, {70, 50, -0.8}};
// Beside the middle of the last segment: the foot is (65, 50, -0.8), and the end lies 2 to the
// side of it and 0.1 lower.
const double kShaftEnd[3] = {65, 52, -0.9};

// A zigzag of twelve points along x.
std::vector<P3> zigzagPoints() {
    std::vector<P3> zig;
    // y alternates between 0 and 5, so the last point, number 11, is (110, 5, 0).
    for (int i = 0; i < 12; ++i) zig.push_back({10.0 * i, 5.0 * (i % 2), 0});
    return zig;
}

} // namespace

TEST(TubeAppRet, OtherGeometryOrGuideSenseBuildsNothing) {
    Curve bent(kBent);
    struct Row {
        const char *name;
        int kind, guideSense;
        bool noGeom;
    } rows[] = {
        {"kind 0", 0, 0, false}, {"kind 6", 6, 0, false},   {"kind 8", 8, 0, false},
        {"guide sense 1", 7, 1, false}, {"guide sense -1", 7, -1, false}, {"no geometry", 7, 0, true},
    };
    const double pt[3] = {19, 14, 0};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TubeRig rig(&bent);
        rig.geom.kind = r.kind;
        rig.params.guideSense = r.guideSense;
        // Taken before the output exists, so an array handed back by mistake would show up as an
        // extra block.
        const long long blocks = liveBlocks();
        Out o;
        // A count left over from an earlier call must be set to 0 even when nothing is built.
        o.n = 5;
        EXPECT_EQ(RkM5TubeAppRet(rig.ball, &rig.params, &rig.cut, nullptr, r.noGeom ? nullptr : &rig.geom, 0, 3, pt,
                                 rig.axis, rig.dir, &o.cap, &o.n, &o.locs),
                  0);
        EXPECT_EQ(o.n, 0);
        EXPECT_EQ(o.locs, nullptr);
        EXPECT_EQ(liveBlocks(), blocks);
    }
}

// Every location of the result, by its role: the cut's end, the foot Q, or
// curve point c. Tips, axes, projection directions and the fixed fields
// are checked against what each role must carry.
TEST(TubeAppRet, LeadAndCurvePartInTravelOrder) {
    Curve bent(kBent);
    // The point (12, -3) is beyond the end of segment 0 (x = 12 > 10) and before the start of
    // segment 1 (y = -3 < 0). No segment holds its foot, and it is neither before the curve's
    // start nor past its end.
    Curve corner({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    // Out and back along x: the foot lies on segment 1 although segment 3
    // passes nearer to the cut's end.
    Curve uturn({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}});
    // Negative, so they cannot be mistaken for the index of a curve point.
    const int E = -1, F = -2;  // roles besides curve point c >= 0
    // Example: from (10, 0), the end (15.4, 2.2) is 5.4 * 0.6 + 2.2 * 0.8 = 5 along segment 1,
    // which puts the foot at (13, 4). The curve part then holds points 1 and 0. A retract lists
    // the foot twice, as the end of the lead and again as the start of the curve part; an approach
    // lists it once.
    struct Row {
        const char *name;
        Curve *curve;
        int mode;
        P3 pt, Q;
        std::vector<int> roles;
    } rows[] = {
        {"approach", &bent, 0, {19, 14, 0}, {16, 14, 0}, {F, E}},
        {"retract", &bent, 1, {19, 14, 0}, {16, 14, 0}, {E, F}},
        {"approach along the curve", &bent, 2, {19, 14, 0}, {16, 14, 0}, {0, 1, 2, F, E}},
        {"retract along the curve", &bent, 3, {19, 14, 0}, {16, 14, 0}, {E, F, F, 2, 1, 0}},
        {"foot on segment 1, retract along the curve", &bent, 3, {15.4, 2.2, 0}, {13, 4, 0}, {E, F, F, 1, 0}},
        {"foot on segment 0: no curve part", &bent, 2, {5, -3, 0}, {5, 0, 0}, {F, E}},
        {"before the start: the first point, no curve part", &bent, 3, {-4, 2, 0}, {0, 0, 0}, {E, F}},
        {"past the end: the last point, approach", &bent, 2, {18, 25, 0}, {16, 20, 0}, {0, 1, 2, F, E}},
        {"past the end: the last point, retract", &bent, 3, {18, 25, 0}, {16, 20, 0}, {E, F, F, 2, 1, 0}},
        {"the first segment holding the foot wins", &uturn, 2, {15, 9, 0}, {15, 0, 0}, {0, 1, F, E}},
        {"outside a corner: the clearance line", &corner, 2, {12, -3, 0}, {5, 5, 0}, {F, E}},
        {"no curve: the clearance line, approach", nullptr, 2, {19, 14, 4}, {5, 5, 4}, {F, E}},
        {"no curve: the clearance line, retract", nullptr, 3, {19, 14, 4}, {5, 5, 4}, {E, F}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TubeRig rig(r.curve);
        Out o;
        ASSERT_EQ(rig.run(o, r.mode, r.pt.data()), 0);
        // The count is asserted first, as the loop below indexes the roles with it.
        ASSERT_EQ(o.n, static_cast<int>(r.roles.size()));
        ASSERT_LE(o.n, o.cap);
        // Half the tool radius, 1 for this ball, because the rig gives no guide radius.
        const double w = 0.5 * M5ToolRadius(rig.ball);
        for (int i = 0; i < o.n; ++i) {
            SCOPED_TRACE("location " + std::to_string(i));
            const M5ToolLoc &L = o.locs[i];
            const int role = r.roles[static_cast<size_t>(i)];
            double tip[3], axis[3], prj[3];
            // The cut's end carries the caller's point, axis and direction unchanged, so that the
            // lead joins the cut without a turn.
            if (role == E) {
                std::memcpy(tip, r.pt.data(), sizeof tip);
                std::memcpy(axis, rig.axis, sizeof axis);
                std::memcpy(prj, rig.dir, sizeof prj);
            } else if (role == F) {
                // The foot's axis aims at the reference point, but its projection direction is
                // still the lead's, not its own axis reversed.
                std::memcpy(tip, r.Q.data(), sizeof tip);
                unitFrom(tip, rig.params.refPoint, axis);
                std::memcpy(prj, rig.dir, sizeof prj);
            } else {
                std::memcpy(tip, r.curve->P(role), sizeof tip);
                // The curve's first point takes its axis from the start tangent reversed, (-1, 0,
                // 0) here; the later points aim at the reference point as the foot does.
                if (role == 0) {
                    for (int c = 0; c < 3; ++c) axis[c] = -r.curve->pts[0].tangent[c];
                } else {
                    unitFrom(tip, rig.params.refPoint, axis);
                }
                // Along the curve a location is projected down its own axis, unlike the two
                // locations of the lead.
                for (int c = 0; c < 3; ++c) prj[c] = -axis[c];
            }
            EXPECT_TRUE(near3(L.tip, tip));
            // A closer limit than for the tips: these are unit vectors, with no large coordinates
            // to lose digits on.
            EXPECT_TRUE(near3(L.axis, axis, 1e-12));
            EXPECT_TRUE(near3(L.prjDir, prj, 1e-12));
            EXPECT_EQ(L.kind, 1);
            // Neither the lead nor the curve part belongs to a surface, so both surface numbers
            // are -1.
            EXPECT_EQ(L.pieceId, -1);
            EXPECT_EQ(L.hit.srf, -1);
            EXPECT_EQ(L.xing.flag, 0);
            // The band about the foot; the check sets the mode.
            EXPECT_EQ(L.prjCtl.upper, w);
            EXPECT_EQ(L.prjCtl.lower, -w);
            EXPECT_TRUE(near3(L.prjCtl.point, r.Q.data()));
            EXPECT_EQ(L.prjCtl.vec[0], 0);
            EXPECT_EQ(L.prjCtl.vec[2], 0);
            EXPECT_EQ(L.prjCtl.mode, 4);
        }
    }
}

TEST(TubeAppRet, BandHalfWidthFromTheGuideRadiusOrTheTool) {
    Curve bent(kBent);
    const double pt[3] = {19, 14, 0};
    // A guide radius of 1.2 gives half of it, 0.6. Half of 5 would be 2.5, so the tool's own 1
    // stands. A radius of 0, or one no larger than the tolerance, counts as not given.
    struct Row {
        double guideRadius, w;
    } rows[] = {{0, 1.0}, {kTol, 1.0}, {1.2, 0.6}, {5, 1.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.guideRadius);
        TubeRig rig(&bent);
        rig.params.guideRadius = r.guideRadius;
        Out o;
        ASSERT_EQ(rig.run(o, 3, pt), 0);
        ASSERT_GE(o.n, 2);
        // Mode 3 gives both a lead and a curve part, so this shows that they share one band width.
        for (int i = 0; i < o.n; ++i) {
            EXPECT_DOUBLE_EQ(o.locs[i].prjCtl.upper, r.w);
            EXPECT_DOUBLE_EQ(o.locs[i].prjCtl.lower, -r.w);
        }
    }
}

// Axes from a zero-length difference or pointing against the cut fall back
// to the clearance line's direction or the negated tangent; nothing
// written is NaN.
TEST(TubeAppRet, AxisFallbacksNeverWriteNaN) {
    // Equal to the guide direction set by the rig, that is, the direction of the clearance line.
    const double guide[3] = {0, 0, 1};
    Curve bent(kBent);
    Curve flat(kBent);
    std::memset(flat.pts[1].tangent, 0, sizeof flat.pts[1].tangent);  // a point without a tangent
    // The tangent of curve point 1 reversed; its segment runs from (10, 0) to (16, 8).
    const double negT1[3] = {-0.6, -0.8, 0};
    // In the first row the foot minus the reference point is zero. In the second the axis at the
    // foot would be (1, 0, 0), against the cut's (-1, 0, 0). Both take the line's direction. A
    // curve point under the reference point takes its reversed tangent, and the line's direction
    // if that tangent is zero too.
    struct Row {
        const char *name;
        Curve *curve;
        int mode;
        P3 pt, refPoint;
        P3 probe;             // tip of the location whose axis is checked
        const double *want;   // its axis
    } rows[] = {
        {"reference point at the foot", &bent, 0, {19, 14, 0}, {16, 14, 0}, {16, 14, 0}, guide},
        {"reference point behind the cut's axis", &bent, 0, {19, 14, 0}, {1000, 14, 0}, {16, 14, 0}, guide},
        {"reference point on a curve point", &bent, 2, {19, 14, 0}, {10, 0, 0}, {10, 0, 0}, negT1},
        {"reference point on a point without a tangent", &flat, 2, {13, 3, 0}, {10, 0, 0}, {10, 0, 0}, guide},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TubeRig rig(r.curve);
        std::memcpy(rig.params.refPoint, r.refPoint.data(), sizeof rig.params.refPoint);
        Out o;
        ASSERT_EQ(rig.run(o, r.mode, r.pt.data()), 0);
        ASSERT_GE(o.n, 2);
        int found = 0;
        for (int i = 0; i < o.n; ++i) {
            EXPECT_TRUE(finiteLoc(o.locs[i])) << "location " << i;
            // The first location at the probe is the one compared, since a retract could hold the
            // foot twice.
            if (!found && near3(o.locs[i].tip, r.probe.data())) {
                found = 1;
                EXPECT_TRUE(near3(o.locs[i].axis, r.want, 1e-12)) << "location " << i;
            }
        }
        // Without this a probe that matches no tip would skip the axis check and still pass.
        EXPECT_TRUE(found);
    }
}

// The part surface lifts the lead and the curve part out of the floor they
// were laid into; the curve's first point, high above, stays.
TEST(TubeAppRet, PartSurfaceLiftsTheLeadAndTheCurvePart) {
    kelq::Mesh floor = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet part({&floor});
    const std::vector<const kelq::Mesh *> meshes = {&floor};
    Curve shaft(kShaft);
    const double *pt = kShaftEnd;
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        TubeRig rig(&shaft);
        rig.standUp();
        // The same path without surfaces comes first. It has to cut more than 0.5 into the floor,
        // or the later result would not prove that anything was lifted.
        Out bare;
        ASSERT_EQ(rig.run(bare, mode, pt), 0);
        ASSERT_GT(m5test::passGouge(rig.ball, bare.locs, bare.n, meshes), 0.5);
        rig.params.nPartSrf = part.n, rig.params.partSrfs = part.srfs;
        Out o;
        ASSERT_EQ(rig.run(o, mode, pt), 0);
        // The lead alone has two locations, so more than four means that the curve part was kept
        // as well as lifted.
        ASSERT_GT(o.n, 4);
        int where = -1;
        EXPECT_LE(m5test::passGouge(rig.ball, o.locs, o.n, meshes, &where), kTol) << "location " << where;
        const M5ToolLoc &first = o.locs[0], &last = o.locs[o.n - 1];
        // An approach finishes at the cut and a retract starts there, so the two ends swap places
        // with the mode.
        const M5ToolLoc &end = mode == 2 ? last : first, &start = mode == 2 ? first : last;
        EXPECT_TRUE(near3(start.tip, shaft.P(0)));
        // The projection runs straight down, so the end keeps its x and y and rises from -0.9 to
        // the floor at 0.
        EXPECT_DOUBLE_EQ(end.tip[0], pt[0]);
        EXPECT_DOUBLE_EQ(end.tip[1], pt[1]);
        EXPECT_NEAR(end.tip[2], 0, 1e-3);
    }
}

// A curve part that enters a check surface (within the lead band) is refused
// by the check and dropped; the lead above the surface stays.
TEST(TubeAppRet, CurvePartRefusedByTheCheckIsDropped) {
    kelq::Mesh wall = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet check({&wall});
    // Points 0 and 1 are 0.5 below the plane at z = 0, while the foot on the last segment and the
    // cut's end are at height 5, clear of it.
    Curve dive({{30, 50, -0.5}, {40, 50, -0.5}, {50, 50, 5}, {60, 50, 5}});
    const double pt[3] = {55, 52, 5}, Q[3] = {55, 50, 5};
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        TubeRig rig(&dive);
        rig.standUp();
        Out bare;
        ASSERT_EQ(rig.run(bare, mode, pt), 0);
        // Shows that the curve part is there before the check surface is added; otherwise the
        // count of 2 below would prove nothing.
        ASSERT_GT(bare.n, 2);
        rig.params.nCheckSrf = check.n, rig.params.checkSrfs = check.srfs;
        Out o;
        ASSERT_EQ(rig.run(o, mode, pt), 0);
        ASSERT_EQ(o.n, 2);
        EXPECT_TRUE(near3(o.locs[mode == 2 ? 0 : 1].tip, Q));
        EXPECT_TRUE(near3(o.locs[mode == 2 ? 1 : 0].tip, pt));
    }
}

TEST(TubeAppRet, OutputBufferIsReadiedAndGrown) {
    // The cut's end past the zigzag's last point: the curve part has eleven
    // locations and does not fit the first ten.
    Curve zigzag(zigzagPoints());
    // The foot is the last point, number 11. The curve part holds points 0 to 10, so an approach
    // has 11 + 2 = 13 locations and a retract, with the foot repeated, 14.
    const double pt[3] = {120, 10, 0};
    struct Row {
        const char *name;
        int startCap;  // 0: no array yet
        int mode, n;
    } rows[] = {
        {"no array, the lead alone", 0, 0, 2},
        {"a small array, the lead alone", 3, 1, 2},
        {"no array, approach along the curve", 0, 2, 13},
        {"a small array, retract along the curve", 4, 3, 14},
        {"a roomy array, retract along the curve", 40, 3, 14},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TubeRig rig(&zigzag);
        const long long blocks = liveBlocks();
        {
            Out o;
            if (r.startCap) {
                // Taken from the module's own allocator because the call may enlarge the array and
                // the output frees it the same way.
                ASSERT_EQ(M5Alloc(&o.locs, r.startCap), 0);
                o.cap = r.startCap;
            }
            ASSERT_EQ(rig.run(o, r.mode, pt), 0);
            EXPECT_EQ(o.n, r.n);
            // Room for ten is made even for a lead of two, and a larger array is not cut down.
            EXPECT_GE(o.cap, std::max(10, r.startCap));
            EXPECT_LE(o.n, o.cap);
            // The end away from the cut: the last location of a retract, the first of an approach.
            // It is the foot without a curve part and the curve's start with one.
            const M5ToolLoc &far = o.locs[(r.mode & 1) ? o.n - 1 : 0];
            EXPECT_TRUE(near3(far.tip, r.mode > 1 ? zigzag.P(0) : zigzag.P(11)));
        }
        EXPECT_EQ(liveBlocks(), blocks);
    }
}

// The first ten places and the curve array are logged when refused; a
// refused enlargement for the join is not. The output keeps what was
// built.
TEST(TubeAppRet, RefusedBuffersAreLoggedAndTheLeadKept) {
    Curve zigzag(zigzagPoints());
    const double pt[3] = {120, 10, 0};
    TubeRig rig(&zigzag);
    // Counts the allocator calls of a run without faults. The second reading is taken before the
    // output is freed, so the difference covers the run itself.
    auto calls = [&](int mode) {
        Out o;
        KelqMemStats a, b;
        KelqMemGetStats(&a);
        EXPECT_EQ(rig.run(o, mode, pt), 0);
        KelqMemGetStats(&b);
        return b.calls - a.calls;
    };
    // A retract along the curve begins with the same lead as mode 1, so call leadCalls + 1 is the
    // curve array, and the last call of all is the enlargement for the join.
    const long long leadCalls = calls(1), allCalls = calls(3);
    // Keeps the curve array and the join two different calls, so that their rows do not test the
    // same failure.
    ASSERT_GT(allCalls, leadCalls + 1);
    struct Row {
        const char *name;
        int startCap, mode;
        long long failAt;
        bool logged;
        int n;  // locations left
    } rows[] = {
        {"first ten places, allocated", 0, 3, 1, true, 0},
        {"first ten places, enlarged", 4, 3, 1, true, 0},
        {"the curve array", 0, 3, leadCalls + 1, true, 2},
        {"the join", 0, 3, allCalls, false, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const long long blocks = liveBlocks();
        {
            Out o;
            if (r.startCap) {
                ASSERT_EQ(M5Alloc(&o.locs, r.startCap), 0);
                o.cap = r.startCap;
            }
            // Kept to show that a refused enlargement leaves the caller's array and capacity as
            // they were.
            M5ToolLoc *given = o.locs;
            hy::clearLogRecords();
            // Set after the starting array is allocated, so call 1 is the first one inside the
            // run, and cleared straight afterwards so that the checks can allocate.
            KelqMemFailAt(r.failAt, 0);
            const int st = rig.run(o, r.mode, pt);
            KelqMemClearFault();
            EXPECT_EQ(st, KELQ_MEM_NOMEM);
            EXPECT_EQ(o.n, r.n);
            if (r.startCap && r.failAt == 1) {
                EXPECT_EQ(o.locs, given);
                EXPECT_EQ(o.cap, r.startCap);
            }
            // What is left is the whole lead in retract order: the cut's end, then the foot on the
            // curve's last point.
            if (r.n == 2) {
                EXPECT_TRUE(near3(o.locs[0].tip, pt));
                EXPECT_TRUE(near3(o.locs[1].tip, zigzag.P(11)));
            }
            const auto recs = m5test::moduleRecords();
            ASSERT_EQ(recs.size(), r.logged ? 1u : 0u);
            if (r.logged) {
                EXPECT_EQ(recs[0].path, "src/sidecut/RkM5TubeAppRet");
                EXPECT_EQ(recs[0].func, "RkM5TubeAppRet");
                EXPECT_EQ(recs[0].level, 4);
                // rfind from position 0 finds the message only at the start of the text, so
                // details may follow it.
                EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u) << recs[0].text;
            }
        }
        EXPECT_EQ(liveBlocks(), blocks);
    }
    hy::clearLogRecords();
}

TEST(TubeAppRet, AllocationFailuresAndAbortsArePassedUp) {
    kelq::Mesh floor = kelq::makeSample(kelq::Sample::FlatPlane, 8);
    SurfaceSet part({&floor});
    Curve shaft(kShaft);
    const double *pt = kShaftEnd;
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        TubeRig rig(&shaft);
        rig.standUp();
        rig.params.nPartSrf = part.n, rig.params.partSrfs = part.srfs;
        // One output serves all runs of the sweep, which is why the cleanup has to bring it back
        // to its starting state.
        Out o;
        m5test::FaultSweep sw;
        sw.call = [&] { return rig.run(o, mode, pt); };
        sw.cleanup = [&] { o.reset(); };
        sw.inputs = {m5test::bytesOf(&rig.params), m5test::bytesOf(&rig.cut), m5test::bytesOf(&rig.geom),
                     m5test::bytesOf(shaft.pts.data(), shaft.pts.size()),
                     m5test::bytesOf(rig.ball.p.segs, rig.ball->nSeg), m5test::bytesOf(pt, 3)};
        sw.nomemLogs = {{RkMill5ErrID(), 11}};
        // The log entry cannot be demanded for each refused allocation, since a refused join
        // returns the same status without logging.
        sw.nomemLogOptional = true;
        const m5test::SweepCounts c = m5test::runSweep(sw);
        // These two checks keep the sweep from passing without having refused several allocations
        // and answered at least one abort.
        EXPECT_GT(c.allocRuns, 3);
        EXPECT_GT(c.abortRuns, 0);
        m5test::reportSweep(mode == 2 ? "RkM5TubeAppRet approach" : "RkM5TubeAppRet retract", c);
    }
}

TEST(TubeAppRet, BadInputIsRefusedWithoutHarm) {
    Curve bent(kBent);
    // A full set of arguments for one case, with its own copies of what a case spoils, so that no
    // damage reaches the next case or the shared rig.
    struct Args {
        const M5ToolProfile *profile;
        M5OpParams params;
        const M5OpParams *pp;
        const M5CutCtl *cut;
        M5AppRetGeom geom;
        Dcrv crv;
        std::vector<DcrvPt> pts;
        double pt[3] = {19, 14, 0}, axis[3] = {-1, 0, 0}, dir[3] = {-1, 0, 0};
        // These point at the arrays of the same object, so an Args has to be filled in place and
        // not copied.
        const double *ppt = pt, *paxis = axis, *pdir = dir;
        bool noCap = false, noCount = false, noLocs = false;
    };
    // A count of -1 means that the input is accepted and at least two locations are expected. Zero
    // directions fall into this group, while a zero axis is refused. A missing point array is
    // refused with four points announced but accepted with none.
    struct Case {
        const char *what;
        std::function<void(Args &)> spoil;
        int status, n;
    } cases[] = {
        {"no profile", [](Args &a) { a.profile = nullptr; }, 1, 0},
        {"no parameters", [](Args &a) { a.pp = nullptr; }, 1, 0},
        {"no cut control", [](Args &a) { a.cut = nullptr; }, 1, 0},
        {"no end point", [](Args &a) { a.ppt = nullptr; }, 1, 0},
        {"no axis", [](Args &a) { a.paxis = nullptr; }, 1, 0},
        {"no direction", [](Args &a) { a.pdir = nullptr; }, 1, 0},
        {"no capacity", [](Args &a) { a.noCap = true; }, 1, 0},
        {"no count", [](Args &a) { a.noCount = true; }, 1, 0},
        {"no array address", [](Args &a) { a.noLocs = true; }, 1, 0},
        {"negative point count", [](Args &a) { a.crv.n = -2; }, 1, 0},
        {"points missing", [](Args &a) { a.crv.pts = nullptr; }, 1, 0},
        {"NaN curve point", [](Args &a) { a.pts[2].pt[1] = kNaN; }, 1, 0},
        {"NaN tangent", [](Args &a) { a.pts[0].tangent[0] = kNaN; }, 1, 0},
        {"NaN arc length", [](Args &a) { a.pts[3].s = kNaN; }, 1, 0},
        {"NaN end point", [](Args &a) { a.pt[2] = kNaN; }, 1, 0},
        {"infinite axis", [](Args &a) { a.axis[0] = std::numeric_limits<double>::infinity(); }, 1, 0},
        {"NaN direction", [](Args &a) { a.dir[1] = kNaN; }, 1, 0},
        {"NaN reference point", [](Args &a) { a.params.refPoint[0] = kNaN; }, 1, 0},
        {"NaN guide direction", [](Args &a) { a.params.guideDir[2] = kNaN; }, 1, 0},
        {"a curve without points: the clearance line", [](Args &a) { a.crv.n = 0, a.crv.pts = nullptr; }, 0, 2},
        {"a curve of one point: the clearance line", [](Args &a) { a.crv.n = 1; }, 0, 2},
        {"zero axis", [](Args &a) { std::memset(a.axis, 0, sizeof a.axis); }, 1, 0},
        {"zero direction", [](Args &a) { std::memset(a.dir, 0, sizeof a.dir); }, 0, -1},
        {"zero guide direction", [](Args &a) { std::memset(a.params.guideDir, 0, sizeof a.params.guideDir); }, 0, -1},
    };
    TubeRig rig(&bent);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Args a;
        a.profile = rig.ball;
        a.params = rig.params;
        a.pp = &a.params;
        a.cut = &rig.cut;
        a.pts = bent.pts;
        a.crv = bent.crv;
        // The copied curve still points at the shared points; it is turned to this case's own
        // copy, and the geometry then to this curve, so that a NaN written into the copy reaches
        // the call.
        a.crv.pts = a.pts.data();
        a.geom = rig.geom;
        a.geom.crv = &a.crv;
        // Spoiled last, since the assignments above would put back a pointer that a case sets to
        // null.
        c.spoil(a);
        const long long blocks = liveBlocks();
        {
            Out o;
            const int st = RkM5TubeAppRet(a.profile, a.pp, a.cut, nullptr, &a.geom, 0, 3, a.ppt, a.paxis, a.pdir,
                                          a.noCap ? nullptr : &o.cap, a.noCount ? nullptr : &o.n,
                                          a.noLocs ? nullptr : &o.locs);
            EXPECT_EQ(st, c.status);
            if (!a.noCount) {
                if (c.n >= 0) {
                    EXPECT_EQ(o.n, c.n);
                } else {
                    EXPECT_GE(o.n, 2);
                }
            }
            if (st != 0) {
                // Refused input must be noticed before the first ten places are allocated.
                EXPECT_EQ(o.locs, nullptr);
            }
            // Covers the accepted cases, where a zero direction or a zero guide direction must not
            // turn into NaN.
            for (int i = 0; st == 0 && i < o.n; ++i) EXPECT_TRUE(finiteLoc(o.locs[i])) << "location " << i;
        }
        EXPECT_EQ(liveBlocks(), blocks);
    }
}
