// Tool projection onto surface sets and one map, and the drilling variant,
// on the host's sample parts.
#include "areacln/M5Projection.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kDown[3] = {0, 0, -1};
const double kUp[3] = {0, 0, 1};

M5PrjHit freshHit() {
    M5PrjHit h;
    std::memset(&h, 0, sizeof h);
    h.srf = h.face = h.cell = h.tri = -1;
    return h;
}

struct Drop {
    int st;
    double dist;
    M5PrjHit hit;
};

Drop drop(const SurfaceSet &set, const M5ToolProfile *prof, double x, double y, double z, double tol = 0.01,
          int mode = 0, int pref = -1, const M5PrjHit *cache = nullptr, const M5PrjCtl *limit = nullptr) {
    Drop d{};
    d.hit = cache ? *cache : freshHit();
    double tip[3] = {x, y, z};
    d.st = RkM5AreaPrjSrf(tol, prof, mode, limit, set.n, set.srfs, kUp, tip, kDown, pref, &d.dist, &d.hit);
    return d;
}

kelq::Mesh plane(double z) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    m5test::translate(m, 0, 0, z);
    return m;
}

} // namespace

TEST(AreaPrjSrf, BallOnTheHemisphereTouchesWithoutGouging) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 24);
    SurfaceSet set({&dome});
    const double r = 2.0;  // 1/40 of the part's width
    Profile ball(2 * r, 0, r);
    M5PrjHit cache = freshHit();
    int n = 0;
    for (double x = -28; x <= 28; x += 7)
        for (double y = -28; y <= 28; y += 7) {
            if (x * x + y * y > 30 * 30) continue;
            Drop d = drop(set, ball, x, y, 100, 0.01, 0, -1, &cache);
            ASSERT_EQ(d.st, 0) << x << " " << y;
            cache = d.hit;
            double ctr[3] = {x, y, 100 - d.dist + r};
            // The ball rests on the mesh: its centre is exactly r from the
            // nearest triangle, and lies on the dome offset by r to within
            // the sagitta of the facets.
            EXPECT_NEAR(m5test::meshDistance(dome, ctr), r, 1e-9);
            double R = std::sqrt(ctr[0] * ctr[0] + ctr[1] * ctr[1] + ctr[2] * ctr[2]);
            EXPECT_LE(R, 40 + r + 1e-9);
            EXPECT_GE(R, 40 + r - 40 * (1 - std::cos(M_PI / 24)));
            EXPECT_EQ(d.hit.srf, 0);
            EXPECT_NEAR(M5Len(d.hit.normal), 1.0, 1e-12);
            ++n;
        }
    EXPECT_GT(n, 40);
}

TEST(AreaPrjSrf, PreferredSurfaceDecision) {
    const double tol = 0.01;
    Profile ball(4, 0, 2);
    struct Case {
        const char *what;
        double gap;          // how far the preferred surface lies beyond the nearer one
        bool prefFacesAway;  // preferred surface's normal along the direction
        int expectSrf;
    } cases[] = {
        {"0.5 tol: preferred", 0.5 * tol, false, 1},
        {"0.5 tol, facing away: still preferred", 0.5 * tol, true, 1},
        {"5 tol, facing the tool: preferred", 5 * tol, false, 1},
        {"5 tol, facing away: nearest", 5 * tol, true, 0},
        {"20 tol: nearest", 20 * tol, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kelq::Mesh near = plane(0), far = plane(-c.gap);
        if (c.prefFacesAway) m5test::flip(far);
        SurfaceSet set({&near, &far});
        set.srfs[1].map->noCull = 1;
        Drop d = drop(set, ball, 50, 50, 10, tol, 0, 1);
        ASSERT_EQ(d.st, 0);
        EXPECT_EQ(d.hit.srf, c.expectSrf);
        EXPECT_NEAR(d.dist, 10.0, 1e-9);  // the distance is always the nearest
    }
    // A preferred index outside the set prefers nothing.
    kelq::Mesh a = plane(0), b = plane(-0.5 * tol), c3 = plane(-0.2 * tol);
    SurfaceSet set({&a, &b, &c3});
    Drop d = drop(set, ball, 50, 50, 10, tol, 0, 7);
    ASSERT_EQ(d.st, 0);
    EXPECT_EQ(d.hit.srf, 0);
}

TEST(AreaPrjSrf, NothingToFind) {
    Profile ball(4, 0, 2);
    kelq::Mesh p = plane(0);
    SurfaceSet set({&p});
    Drop d = drop(set, ball, 500, 500, 10);  // beside the part
    EXPECT_EQ(d.st, 1);
    EXPECT_EQ(d.hit.srf, -1);
    EXPECT_EQ(d.dist, 1e20);

    // Every surface never projected, or without a map.
    set.srfs[0].info->srfType = 3;
    d = drop(set, ball, 50, 50, 10);
    EXPECT_EQ(d.st, 1);
    set.srfs[0].info->srfType = 0;
    M5PrjMap *map = set.srfs[0].map;
    set.srfs[0].map = nullptr;
    d = drop(set, ball, 50, 50, 10);
    EXPECT_EQ(d.st, 1);
    set.srfs[0].map = map;

    // An empty set or profile: 1 with the contact untouched.
    M5PrjHit h = freshHit();
    h.srf = 42;
    double dist = 0, tip[3] = {50, 50, 10};
    EXPECT_EQ(RkM5AreaPrjSrf(0.01, ball, 0, nullptr, 0, set.srfs, kUp, tip, kDown, -1, &dist, &h), 1);
    EXPECT_EQ(h.srf, 42);
    EXPECT_EQ(dist, 1e20);
    M5ToolProfile none{0, 0, 0, nullptr};
    EXPECT_EQ(RkM5AreaPrjSrf(0.01, &none, 0, nullptr, 1, set.srfs, kUp, tip, kDown, -1, &dist, &h), 1);
    EXPECT_EQ(h.srf, 42);
}

TEST(AreaPrjSrf, CachedTriangleHonoursTheSurfaceFilters) {
    Profile ball(4, 0, 2);
    kelq::Mesh p = plane(0);
    SurfaceSet set({&p});
    Drop first = drop(set, ball, 50.3, 50.2, 10);
    ASSERT_EQ(first.st, 0);
    ASSERT_GE(first.hit.tri, 0);
    // The cache gives the same contact as a fresh search.
    Drop again = drop(set, ball, 50.3, 50.2, 10, 0.01, 0, -1, &first.hit);
    ASSERT_EQ(again.st, 0);
    EXPECT_EQ(again.dist, first.dist);
    EXPECT_EQ(again.hit.tri, first.hit.tri);
    EXPECT_EQ(again.hit.cell, first.hit.cell);

    // A cache on a surface that is now never projected finds nothing.
    set.srfs[0].info->srfType = 3;
    Drop never = drop(set, ball, 50.3, 50.2, 10, 0.01, 0, -1, &first.hit);
    EXPECT_EQ(never.st, 1);
    set.srfs[0].info->srfType = 0;

    // Nor does a cache on a surface the type filter excludes.
    M5PrjHit h = first.hit;
    double dist, tip[3] = {50.3, 50.2, 10};
    EXPECT_EQ(RkM5AreaPrjSrf2(0.01, ball, 0, 1, nullptr, set.n, set.srfs, kUp, tip, kDown, -1, &dist, &h), 1);
    h = first.hit;
    EXPECT_EQ(RkM5AreaPrjSrf2(0.01, ball, 0, 0, nullptr, set.n, set.srfs, kUp, tip, kDown, -1, &dist, &h), 0);
}

TEST(AreaPrjSrf, ModeReplacementAgainstTheAxis) {
    // A plane whose normal points along the projection direction is culled
    // unless the mode does not cull: a direction exactly against the axis
    // turns mode 2 into the non-culling mode 9, but leaves mode 4 alone.
    Profile ball(4, 0, 2);
    kelq::Mesh p = plane(0);
    m5test::flip(p);
    SurfaceSet set({&p});
    const double s = std::sin(M_PI / 6), c = std::cos(M_PI / 6);
    const double axis[3] = {0, s, c}, dir[3] = {0, -s, -c};
    double tip[3] = {50, 60, 10};
    for (int mode : {2, 4}) {
        M5PrjHit h = freshHit();
        double dist;
        int st = RkM5AreaPrjSrf(0.01, ball, mode, nullptr, set.n, set.srfs, axis, tip, dir, -1, &dist, &h);
        EXPECT_EQ(st, mode == 2 ? 0 : 1) << "mode " << mode;
    }
}

TEST(AreaPrjMap, CullingByModeMapInfoAndType) {
    Profile ball(4, 0, 2);
    kelq::Mesh p = plane(0);
    m5test::flip(p);  // every triangle faces along the drop
    SurfaceSet set({&p});
    M5SrfRec &srf = set.srfs[0];
    double boxes[8][6];
    double tip[3] = {50, 50, 10};
    struct Case {
        const char *what;
        int mode;
        int noCull;
        bool info;
        int srfType;
        int expect;
    } cases[] = {
        {"mode 2 culls", 2, 0, true, 0, 1},         {"mode 0 culls", 0, 0, true, 0, 1},
        {"mode 5 does not cull", 5, 0, true, 0, 0}, {"noCull", 2, 1, true, 0, 0},
        {"no info", 2, 0, false, 0, 0},             {"type 1", 2, 0, true, 1, 0},
        {"type 2", 2, 0, true, 2, 0},
    };
    M5SrfInfo *info = srf.info;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        srf.map->noCull = c.noCull;
        srf.info = c.info ? info : nullptr;
        info->srfType = c.srfType;
        M5SegBoxes(ball, kUp, tip, M5PrjRule(c.mode).widen, 0.01, boxes);
        M5PrjHit h = freshHit();
        double dist = 1e20;
        int st = RkM5AreaPrjMap(0.01, ball, ball->nSeg, boxes, c.mode, nullptr, 0, &srf, kUp, tip, kDown, &dist, &h);
        EXPECT_EQ(st, c.expect);
        if (st == 0) {
            EXPECT_NEAR(dist, 10, 1e-9);
            EXPECT_EQ(h.srf, -1);  // left for the caller
        }
    }
    srf.info = info;
    // No map: 1.
    M5PrjMap *map = srf.map;
    srf.map = nullptr;
    double dist = 7;
    M5PrjHit h = freshHit();
    EXPECT_EQ(RkM5AreaPrjMap(0.01, ball, ball->nSeg, boxes, 0, nullptr, 0, &srf, kUp, tip, kDown, &dist, &h), 1);
    EXPECT_EQ(dist, 7);
    srf.map = map;
}

TEST(AreaPrjSrf, TrimmedSquare) {
    // z = 8 sin(pi u) over 100 x 100, trimmed to an inset square with a
    // hole of radius 17 about (47, 53). The untrimmed copy gives each
    // triangle contact's own distance.
    kelq::Mesh trimmed = kelq::makeSample(kelq::Sample::TrimmedSquare, 40);
    kelq::Mesh whole = trimmed;
    whole.trims.clear();
    SurfaceSet tset({&trimmed}), wset({&whole});
    const double tol = 0.01, r = 2;
    Profile ball(2 * r, 0, r);
    auto own = [&](double x, double y) { return drop(wset, ball, x, y, 20, tol).dist; };

    // Inside: the surface's own contact.
    Drop in = drop(tset, ball, 30, 30, 20, tol);
    ASSERT_EQ(in.st, 0);
    EXPECT_NEAR(in.dist, own(30, 30), 1e-9);
    EXPECT_GE(in.hit.tri, 0);

    // Deep in the hole the ball falls through.
    EXPECT_EQ(drop(tset, ball, 47, 53, 20, tol).st, 1);

    // Over the hole, 1 from its rim: the triangle contact lies outside by
    // far more than 5 tol, so the ball comes to rest on the rim, away from
    // where the untrimmed surface would hold it.
    Drop rim = drop(tset, ball, 47 + 16, 53, 20, tol);
    ASSERT_EQ(rim.st, 0);
    EXPECT_GT(std::fabs(rim.dist - own(47 + 16, 53)), 10 * tol);
    double du = rim.hit.u - 0.47, dv = rim.hit.v - 0.53;
    EXPECT_NEAR(std::sqrt(du * du + dv * dv), 0.17, 0.002);  // on the hole's polygon

    // Outside but within 5 tol of the rim (the rim crosses y = 53 at x = 64):
    // taken with its own distance. The ball is placed so that its contact
    // on the untrimmed surface lies `outBy` inside the hole.
    for (double outBy : {2 * tol, 4 * tol}) {
        double x = 64 - outBy;
        for (int it = 0; it < 20; ++it) x += (64 - outBy) - drop(wset, ball, x, 53, 20, tol).hit.pt[0];
        Drop whole1 = drop(wset, ball, x, 53, 20, tol);
        ASSERT_NEAR(whole1.hit.pt[0], 64 - outBy, 1e-9);
        Drop near = drop(tset, ball, x, 53, 20, tol);
        ASSERT_EQ(near.st, 0);
        EXPECT_NEAR(near.dist, whole1.dist, 1e-9) << outBy;
    }

    // Exactly on the outer trim line v = 0.0963 (the surface does not vary
    // along y, so the contact stays under the ball's centre): inside in
    // mode 1, and in mode 0 too since the tool reaches the edge.
    for (int mode : {0, 1}) {
        Drop on = drop(tset, ball, 50, 9.63, 20, tol, mode);
        ASSERT_EQ(on.st, 0) << mode;
        EXPECT_NEAR(on.dist, own(50, 9.63), 1e-9) << mode;
        EXPECT_NEAR(on.hit.v, 0.0963, 1e-9);
    }

    // Outside the outer trim by far: nothing.
    EXPECT_EQ(drop(tset, ball, 50, 3, 20, tol).st, 1);
}

TEST(AreaPrjSrf, AbortAndAllocationFailure) {
    Profile ball(4, 0, 2);
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    SurfaceSet set({&dome});
    // The abort at the n-th polled cell is passed up, unlogged.
    for (long long n : {1, 2, 5}) {
        KelqAbortAtPoll(n, 3);
        Drop d = drop(set, ball, 3, 4, 100);
        KelqAbortAtPoll(0, 0);
        if (d.st != 3) {
            // The walk polled fewer cells than n.
            EXPECT_EQ(d.st, 0);
            EXPECT_LT(KelqAbortPolls(), n);
        }
    }
    KelqAbortAtPoll(1, 3);
    EXPECT_EQ(drop(set, ball, 3, 4, 100).st, 3);
    KelqAbortAtPoll(0, 0);
    EXPECT_TRUE(m5test::moduleRecords().empty());

    // The segment boxes cannot be had: error 11, the allocator's code.
    KelqMemFailAt(1, 0);
    Drop d = drop(set, ball, 3, 4, 100);
    KelqMemClearFault();
    EXPECT_EQ(d.st, KELQ_MEM_NOMEM);
    EXPECT_EQ(d.dist, 1e20);
    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/areacln/RkM5AreaPrjSrf");
    EXPECT_EQ(recs[0].func, "RkM5AreaPrjSrf2");
    EXPECT_EQ(recs[0].level, 4);
    EXPECT_EQ(recs[0].text, RkErrMsg(RkMill5ErrID(), 11));
}

namespace {

// A round hole of radius 6 and depth 10 below z = 0: its wall (facing the
// axis) and, as a second surface, its floor.
void roundHole(kelq::Mesh &wall, kelq::Mesh &floor) {
    const int k = 64;
    const double R = 6;
    int centre = floor.addVert(0, 0, -10, 0.5, 0.5);
    for (int i = 0; i < k; ++i) {
        double a = 2 * M_PI * i / k, x = R * std::cos(a), y = R * std::sin(a);
        floor.addVert(x, y, -10, 0.5 + x / 20, 0.5 + y / 20);
        wall.addVert(x, y, -10, double(i) / k, 0);
        wall.addVert(x, y, 0, double(i) / k, 1);
    }
    for (int i = 0; i < k; ++i) {
        int j = (i + 1) % k;
        floor.addTri(centre, 1 + i, 1 + j);  // normal up
        int b0 = 2 * i, t0 = b0 + 1, b1 = 2 * j, t1 = b1 + 1;
        wall.addTri(b0, t1, b1), wall.addTri(b0, t0, t1);  // normal towards the axis
    }
}

} // namespace

TEST(DrillPrjSrf, WallContactsRefusedAboveTheDepthLimit) {
    kelq::Mesh wall, floor;
    roundHole(wall, floor);
    SurfaceSet set({&wall, &floor});
    Profile flat(12, 0, 0);  // as wide as the hole
    const double tol = 0.01;
    double tip[3] = {0, 0, 5};
    auto run = [&](double holeRadius, double depth, int mode) {
        Drop d{};
        d.hit = freshHit();
        d.st = RkM5DrillPrjSrf(tol, flat, holeRadius, depth, mode, set.n, set.srfs, kUp, tip, kDown, -1, &d.dist,
                               &d.hit);
        return d;
    };
    // The wall rubs the tool from the start: without the wall test that is
    // the contact, far above the floor.
    Drop rub = run(0, 15, 2);
    ASSERT_EQ(rub.st, 0);
    EXPECT_LT(rub.dist, 15 - tol);
    // With the hole's radius the wall contacts are refused and the tool
    // reaches the floor (mode 2 projects as 5 for the vertical drop).
    Drop floorHit = run(6, 15, 2);
    ASSERT_EQ(floorHit.st, 0);
    EXPECT_NEAR(floorHit.dist, 15, 1e-9);
    EXPECT_NEAR(floorHit.hit.pt[2], -10, 1e-9);
    EXPECT_NEAR(floorHit.hit.normal[2], 1, 1e-12);

    KelqAbortAtPoll(1, 3);
    EXPECT_EQ(run(6, 15, 2).st, 3);
    KelqAbortAtPoll(0, 0);
}

TEST(AreaPrjSrf, InsideTestThroughATrimVertex) {
    // Two triangles over a 100 x 100 square, trimmed to a square with a
    // notch cut in from the right whose tip (70, 60) lies straight above
    // the contact at (70, 30): the ray from the contact towards larger v
    // touches the notch's tip (both its edges run to larger u) and then
    // leaves the triangle's region through the diagonal. The contact lies
    // inside and keeps its own distance.
    kelq::Mesh m;
    m.addVert(0, 0, 0, 0, 0), m.addVert(100, 0, 0, 1, 0), m.addVert(100, 100, 0, 1, 1), m.addVert(0, 100, 0, 0, 1);
    m.addTri(0, 1, 2), m.addTri(0, 2, 3);
    kelq::TrimLoop loop;
    loop.uv = {0.1, 0.1, 0.9, 0.1, 0.9, 0.45, 0.7, 0.6, 0.9, 0.75, 0.9, 0.9, 0.1, 0.9};
    m.trims = {loop};
    SurfaceSet set({&m});
    Profile ball(4, 0, 2);
    for (double y : {30.0, 50.0}) {
        Drop d = drop(set, ball, 70, y, 10);
        ASSERT_EQ(d.st, 0) << y;
        EXPECT_NEAR(d.dist, 10, 1e-12);
        EXPECT_NEAR(d.hit.u, 0.7, 1e-12);
        EXPECT_GE(d.hit.tri, 0);
    }
    // Inside the notch, far from its edges: no contact.
    EXPECT_EQ(drop(set, ball, 88, 60, 10).st, 1);
}

TEST(AreaPrjSrf, BandProjectionStartsAtTheUpperBound) {
    // Mode 8 starts its search at the band's upper bound. With a vertical
    // direction it projects as mode 0 (no band): a contact nearer than the
    // band's lower bound is still found. Along a tilted direction the band
    // holds, and that contact is refused.
    Profile ball(4, 0, 2);
    kelq::Mesh p = plane(0);
    SurfaceSet set({&p});
    M5PrjCtl band;
    std::memset(&band, 0, sizeof band);
    band.lower = 20, band.upper = 50;
    Drop d = drop(set, ball, 50, 50, 10, 0.01, 8, -1, nullptr, &band);
    ASSERT_EQ(d.st, 0);
    EXPECT_NEAR(d.dist, 10, 1e-9);

    // Along the tilted direction the ball meets the plane at (43.09, 50),
    // 10.47 from the start: a 1 x 1 patch there is touched only below the
    // band.
    const double s = std::sin(0.3), c = std::cos(0.3);
    const double dir[3] = {s, 0, -c};
    kelq::Mesh small = kelq::makeSample(kelq::Sample::FlatPlane, 2);
    for (double &v : small.xyz) v *= 0.01;
    m5test::translate(small, 42.6, 49.5, 0);
    SurfaceSet patch({&small});
    double tip[3] = {40, 50, 10}, dist = 0;
    M5PrjHit h = freshHit();
    EXPECT_EQ(RkM5AreaPrjSrf(0.01, ball, 0, nullptr, patch.n, patch.srfs, kUp, tip, dir, -1, &dist, &h), 0);
    EXPECT_NEAR(dist, 10 / c, 1e-9);  // without the band: the ball centre drops by 10
    EXPECT_EQ(RkM5AreaPrjSrf(0.01, ball, 8, &band, patch.n, patch.srfs, kUp, tip, dir, -1, &dist, &h), 1);
    EXPECT_EQ(dist, 50);  // nothing found: the start value
    // Within the band the same projection finds the plane.
    double high[3] = {40, 50, 30};
    ASSERT_EQ(RkM5AreaPrjSrf(0.01, ball, 8, &band, set.n, set.srfs, kUp, high, dir, -1, &dist, &h), 0);
    EXPECT_NEAR(dist * c, 30, 1e-9);
    // A band projection without its band finds nothing.
    EXPECT_EQ(RkM5AreaPrjSrf(0.01, ball, 8, nullptr, set.n, set.srfs, kUp, high, dir, -1, &dist, &h), 1);
}

// The bounded projection finds the nearest contact when it lies below the
// bound and nothing otherwise, whatever the tool; with a work array of
// segment boxes it allocates nothing.
TEST(AreaPrjSrf, BoundedProjectionLooksOnlyBelowTheBound) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 24);
    SurfaceSet set({&dome});
    Profile ball(4, 0, 2), bull(6, 0, 1);
    const double tilted[3] = {0.3, 0, std::sqrt(1 - 0.09)};
    for (const M5ToolProfile *prof : {(const M5ToolProfile *)ball, (const M5ToolProfile *)bull}) {
        double(*work)[6] = nullptr;
        ASSERT_EQ(RkMemAlloc(static_cast<int>(sizeof(double[6]) * prof->nSeg), &work), 0);
        for (const double *axis : {kUp, tilted})
            for (double x = -35; x <= 35; x += 7)
                for (double z : {0.0, 30.0, 60.0}) {
                    SCOPED_TRACE("x " + std::to_string(x) + ", z " + std::to_string(z));
                    const double tip[3] = {x, 3, z};
                    double full;
                    M5PrjHit hf = freshHit();
                    ASSERT_EQ(RkM5AreaPrjSrf2(0.001, prof, 0, -1, nullptr, set.n, set.srfs, axis, tip, kDown, -2,
                                              &full, &hf),
                              0);
                    double d;
                    M5PrjHit h = freshHit();
                    EXPECT_EQ(M5PrjSrfBelow(0.001, prof, 0, -1, nullptr, set.n, set.srfs, axis, tip, kDown, -2,
                                            full + 0.5, &d, &h),
                              0);
                    EXPECT_NEAR(d, full, 1e-9);
                    EXPECT_EQ(h.tri, hf.tri);
                    KelqMemStats before, after;
                    KelqMemGetStats(&before);
                    h = freshHit();
                    EXPECT_EQ(M5PrjSrfBelow(0.001, prof, 0, -1, nullptr, set.n, set.srfs, axis, tip, kDown, -2,
                                            full - 1e-6, &d, &h, work),
                              1);
                    EXPECT_EQ(h.srf, -1);
                    KelqMemGetStats(&after);
                    EXPECT_EQ(after.calls, before.calls);
                }
        RkMemFree(&work);
    }
}
