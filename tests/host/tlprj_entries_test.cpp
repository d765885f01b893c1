// The C entries of the tool-projection library: contact records, bad
// input, pruning tests, the ball-tree search and the small vector helpers.
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/mill3.h"
#include "kelq/tlprj.h"
#include "../../host/tlprj/tlprj_geom.h"
#include "kelq/GeomCore.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <random>
#include <vector>

namespace {

// Holds a tool profile for the length of one test. MillToolOffset fills p with a segment array
// that the destructor releases, so keep a Profile as a local and pass &p; a copy would share segs
// and release the same array again.
struct Profile {
    M5ToolProfile p{};
    Profile(double dia, double taper, double corner) {
        // The check is EXPECT and not ASSERT because the fatal form returns from the function,
        // which a constructor does not allow. A profile that failed to build therefore still
        // reaches the test body.
        EXPECT_EQ(0, MillToolOffset(0, 0, 5, dia, taper, corner, 20, 12, 25, dia, 10, nullptr, &p));
    }
    ~Profile() { RkMemFree(&p.segs); }
};

// A single triangle with its own vertex storage. t.verts points into v of the same object, so a
// copied Tri would still refer to the vertices of the original; build it in place and change v to
// move a corner, as the bad input test does.
struct Tri {
    M5SrfPt v[3];
    M5PrjTri t{};
    Tri(const double a[3], const double b[3], const double c[3]) {
        const double *p[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            v[i] = M5SrfPt{};
            std::memcpy(v[i].pt, p[i], sizeof v[i].pt);
            // u, v: a linear function of the position, so that the
            // interpolated value is known at any point.
            v[i].u = 2 * p[i][0] + 0.5 * p[i][1], v[i].v = -p[i][1] + p[i][2];
            t.verts[i] = &v[i];
        }
        // The normal is the cross product of the edges a-b and a-c, so it follows the order of the
        // corners: anticlockwise seen from above gives a normal pointing up. With zero area the
        // length is 0 and the normal stays zero instead of becoming NaN.
        double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int i = 0; i < 3; ++i) t.normal[i] = l > 0 ? n[i] / l : 0;
        // A radius this large makes the ball cover any triangle used here, wherever its centre
        // lies, so no test has to work out a real bounding ball.
        t.ballRad = 1e20;
    }
};

const double kUp[3] = {0, 0, 1}, kDown[3] = {0, 0, -1}, kTip[3] = {0, 0, 10};

TEST(TlprjContact, BallOnPlaneGivesDistanceNormalAndInterpolatedParameters) {
    Profile ball(10, 0, 5);
    double a[3] = {-20, -20, 1}, b[3] = {20, -20, 1}, c[3] = {0, 20, 1};
    Tri tri(a, b, c);
    // The distance goes in as an upper bound and comes out as the contact distance, so 1e20 stands
    // for no bound. The record ct holds u and v in 0 and 1, the contact point in 2 to 4 and the
    // normal in 5 to 7.
    double dist = 1e20, ct[8];
    ASSERT_EQ(0, RkCutterPrjTri(0.01, &ball.p, 2, kUp, kTip, &tri.t, kDown, &dist, ct));
    // The tip starts at z = 10 and the plane lies at z = 1, so a ball moving straight down travels
    // 9 and touches at (0, 0, 1). The parameters there are u = 0 and v = 1, by the linear rule in
    // Tri.
    EXPECT_NEAR(dist, 9, 1e-12);
    EXPECT_NEAR(ct[2], 0, 1e-12);
    EXPECT_NEAR(ct[3], 0, 1e-12);
    EXPECT_NEAR(ct[4], 1, 1e-12);
    EXPECT_NEAR(ct[0], 2 * ct[2] + 0.5 * ct[3], 1e-12);
    EXPECT_NEAR(ct[1], -ct[3] + ct[4], 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(ct[5 + i], tri.t.normal[i]);
    // A bound below the contact finds nothing and leaves everything alone.
    double d2 = 8.5, c2[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // The contact at 9 lies beyond the bound of 8.5. The sentinel 7 in each slot shows that a
    // refusal writes neither the distance nor any part of the record, which callers that keep a
    // running best depend on.
    EXPECT_EQ(KELQ_TLPRJ_NO_CONTACT, RkCutterPrjTri(0.01, &ball.p, 2, kUp, kTip, &tri.t, kDown, &d2, c2));
    EXPECT_EQ(d2, 8.5);
    for (double v : c2) EXPECT_EQ(v, 7);
}

TEST(TlprjContact, EdgeContactOfAFlatToolAndItsNormal) {
    Profile flat(10, 0, 0);
    // An edge along x at y = 3 below the tool: the bottom disc touches it.
    M5SrfPt a{}, b{};
    a.pt[0] = -10, a.pt[1] = 3, a.pt[2] = 2;
    b.pt[0] = 10, b.pt[1] = 3, b.pt[2] = 2;
    a.u = 0, b.u = 1;
    double dist = 1e20, ct[8];
    ASSERT_EQ(0, RkCutterPrjLine(0.01, &flat.p, 0, kUp, kTip, &a, &b, kDown, &dist, ct));
    // The disc has radius 5 and the edge passes 3 from the axis, so it crosses the disc from x =
    // -4 to 4. Each point of that stretch is touched at once after a drop of 10 - 2 = 8, so the
    // test pins the distance and height but leaves x open.
    EXPECT_NEAR(dist, 8, 1e-12);
    EXPECT_NEAR(ct[4], 2, 1e-12);
    // Only u was set on the two ends, 0 at x = -10 and 1 at x = 10, so at the contact it must
    // equal (x + 10) / 20 for whichever x the routine reports.
    EXPECT_NEAR(ct[0], (ct[2] + 10) / 20, 1e-12);
    // The normal points into the tool.
    EXPECT_GT(ct[7], 0);
    EXPECT_NEAR(ct[5] * ct[5] + ct[6] * ct[6] + ct[7] * ct[7], 1, 1e-12);
}

TEST(TlprjContact, BadInputGivesNoContactAndNoNaN) {
    Profile ball(10, 0, 5);
    const double nan = std::nan(""), inf = INFINITY;
    double a[3] = {-20, -20, 1}, b[3] = {20, -20, 1}, c[3] = {0, 20, 1};
    const double zero[3] = {0, 0, 0}, nanV[3] = {nan, 0, 1}, infV[3] = {0, inf, 0};
    M5ToolProfile empty{1, 0, 0, nullptr};
    // Each row spoils one argument and leaves the others sound. The pointers refer to arrays and
    // profiles declared above, which must outlive the table.
    struct Case {
        const char *name;
        const M5ToolProfile *prof;
        const double *axis, *tip, *dir;
        int bad;  // vertex coordinate made bad: -1 none
        double value;
    } cases[] = {
        {"NaN axis", &ball.p, nanV, kTip, kDown, -1, 0},    {"infinite tip", &ball.p, kUp, infV, kDown, -1, 0},
        {"NaN direction", &ball.p, kUp, kTip, nanV, -1, 0}, {"zero axis", &ball.p, zero, kTip, kDown, -1, 0},
        {"zero direction", &ball.p, kUp, kTip, zero, -1, 0}, {"no segments", &empty, kUp, kTip, kDown, -1, 0},
        {"no profile", nullptr, kUp, kTip, kDown, -1, 0},  {"NaN vertex", &ball.p, kUp, kTip, kDown, 1, nan},
        {"infinite vertex", &ball.p, kUp, kTip, kDown, 2, -inf},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // The triangle is rebuilt for each row because a row may overwrite a vertex, and that
        // damage must not reach the next one. Its normal was computed before the overwrite and
        // stays finite, so only the position carries the bad value.
        Tri tri(a, b, c);
        if (cs.bad >= 0) tri.v[cs.bad].pt[0] = cs.value;
        double dist = 1e20, ct[8] = {};
        EXPECT_NE(0, RkCutterPrjTri(0.01, cs.prof, 2, cs.axis, cs.tip, &tri.t, cs.dir, &dist, ct));
        EXPECT_EQ(dist, 1e20);
        // The line entry sees only vertices 0 and 1. In the infinite vertex row these are sound,
        // and there is still no contact because the edge runs at y = -20, well to the side of a
        // tool of diameter 10.
        EXPECT_NE(0, RkCutterPrjLine(0.01, cs.prof, 2, cs.axis, cs.tip, &tri.v[0], &tri.v[1], cs.dir, &dist, ct));
        EXPECT_EQ(dist, 1e20);
        for (double v : ct) EXPECT_EQ(v, 0);
    }
    // A triangle of zero area has no contact.
    double m[3] = {0, 0, 1};
    Tri flat(a, b, m);
    // The third corner moves to (0, -20, 1), the middle of the edge a-b, after the normal was
    // computed. The triangle thus keeps an upward unit normal, and its zero area shows only in the
    // vertex positions.
    for (int i = 0; i < 3; ++i) flat.v[2].pt[i] = 0.5 * (a[i] + b[i]);
    double dist = 1e20, ct[8] = {};
    EXPECT_EQ(KELQ_TLPRJ_NO_CONTACT, RkCutterPrjTri(0.01, &ball.p, 2, kUp, kTip, &flat.t, kDown, &dist, ct));
    EXPECT_EQ(dist, 1e20);
    // A segment with a bad arc: not a tool.
    M5ToolSeg bad = ball.p.segs[0];
    // The segment is a copy, so the negative arc radius does not touch the array owned by ball.
    // The profile around it is a plain record on the stack and must not be given to RkMemFree.
    bad.arcRad = -1;
    M5ToolProfile badProf{25, 0, 1, &bad};
    Tri tri(a, b, c);
    EXPECT_EQ(KELQ_TLPRJ_BAD_INPUT, RkCutterPrjTri(0.01, &badProf, 2, kUp, kTip, &tri.t, kDown, &dist, ct));
}

// The band holds in mode 8 and, given with upper > lower, in the side
// modes 1, 2 and 4; a zeroed block is no band, and the other modes never
// read it.
TEST(TlprjAccept, BandOfModeEightAndTheSideModes) {
    // Three limits: band runs from -1 to 2, zero has both limits at 0, and flat has both at 1. The
    // last two are not wider than a point, which is what tells mode 8 apart from the side modes
    // below.
    M5PrjCtl band{}, zero{}, flat{};
    band.upper = 2, band.lower = -1;
    flat.upper = flat.lower = 1;
    double ct[8] = {};
    // Both limits belong to the band, so -1 and 2 pass while -1.5 and 2.5 fail. Equal limits
    // switch the band off in mode 2, where flat accepts 5, but mode 8 takes them literally: with
    // zero it accepts distance 0 and refuses 1.
    struct {
        int mode;
        const M5PrjCtl *lim;
        double d;
        int ok;
    } cases[] = {{8, &band, 0, 1},   {8, &band, -1, 1},  {8, &band, 2, 1},   {8, &band, -1.5, 0}, {8, &band, 2.5, 0},
                 {1, &band, 0.5, 1}, {1, &band, -1.5, 0}, {2, &band, -1.5, 0}, {2, &band, 2.5, 0}, {4, &band, 5, 0},
                 {4, &band, -1, 1},  {3, &band, 5, 1},   {0, &band, -5, 1},  {5, &band, 5, 1},   {9, &band, -5, 1},
                 {2, &zero, -5, 1},  {4, &zero, 5, 1},   {2, &flat, 5, 1},   {8, &zero, 0, 1},   {8, &zero, 1, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " d " << c.d);
        EXPECT_EQ(c.ok, TlPrjAppChk(0.01, c.mode, c.lim, kDown, kTip, c.d, ct) == 0);
    }
    // The ball test prunes alike: a ball whose contacts all lie below the
    // band's lower bound is dropped in a banded side mode only.
    double ctr[3] = {kTip[0], kTip[1], kTip[2] - 2}, best = 1e20;
    M5PrjCtl high{};
    high.upper = 1e20, high.lower = 50;
    Profile ball(6, 0, 3);
    for (int mode : {1, 2, 4, 8}) EXPECT_NE(0, BallBndCheck(0.01, &ball.p, 1, ctr, kTip, kUp, kDown, &best, mode, &high)) << mode;
    for (int mode : {0, 3, 5}) EXPECT_EQ(0, BallBndCheck(0.01, &ball.p, 1, ctr, kTip, kUp, kDown, &best, mode, &high)) << mode;
    EXPECT_EQ(0, BallBndCheck(0.01, &ball.p, 1, ctr, kTip, kUp, kDown, &best, 2, &zero));
    // Without a control block mode 8 has no band, so even a negative distance passes. The two
    // checks after it show that a NaN distance or an infinite contact coordinate is refused with
    // no band involved.
    EXPECT_EQ(0, TlPrjAppChk(0.01, 8, nullptr, kDown, kTip, -5, ct));
    EXPECT_NE(0, TlPrjAppChk(0.01, 2, nullptr, kDown, kTip, std::nan(""), ct));
    ct[3] = INFINITY;
    EXPECT_NE(0, TlPrjAppChk(0.01, 2, nullptr, kDown, kTip, 1, ct));
}

TEST(TlprjBox, OnlyEmptyBoxesAreRefused) {
    double seg[1][6] = {{0, 0, 0, 0, 0, 1}};
    // A box is stored as minimum and maximum for each axis in turn. The far one lies 100 away from
    // the only segment and must still pass in modes 0 to 9; the empty one has its minimum above
    // its maximum, the state of a box before any point is added.
    double far[6] = {100, 110, 100, 110, -5, 5}, empty[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    for (int mode = 0; mode <= 9; ++mode) {
        EXPECT_EQ(0, TlPrjBndBoxChk(0.01, 1, seg, far, mode, nullptr));
        EXPECT_NE(0, TlPrjBndBoxChk(0.01, 1, seg, empty, mode, nullptr));
    }
}

// Random triangles and balls about them: a ball that holds a triangle with
// a contact below the bound is never refused, and far balls are.
TEST(TlprjBall, NeverRefusesABallHoldingANearerContact) {
    Profile bull(10, 0.17, 1.2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    int refused = 0, checked = 0;
    for (int k = 0; k < 400; ++k) {
        // Neither vector is brought to unit length, so both entries are also tested with an axis
        // and a direction of other lengths. They get the same values, which is what makes the
        // distance of one usable as the bound of the other.
        double axis[3] = {0.3 * u(rng), 0.3 * u(rng), 1}, dir[3] = {0.4 * u(rng), 0.4 * u(rng), -1};
        double tip[3] = {0, 0, 0};
        double c[3] = {12 * u(rng), 12 * u(rng), -15 + 20 * u(rng)};
        double p[3][3];
        for (auto &q : p)
            for (int i = 0; i < 3; ++i) q[i] = c[i] + 3 * u(rng);
        Tri tri(p[0], p[1], p[2]);
        // The largest distance from c to a corner gives a ball about c that holds all three
        // corners, and being convex it holds the whole triangle and so the contact point too.
        double rad = 0;
        for (auto &q : p) rad = std::max(rad, std::hypot(q[0] - c[0], q[1] - c[1], q[2] - c[2]));
        double dist = 1e20, ct[8];
        int st = RkCutterPrjTri(0.01, &bull.p, 2, axis, tip, &tri.t, dir, &dist, ct);
        // The bound is set just past the contact, so the ball holds a contact that is still nearer
        // and refusing it would lose the answer. With no contact the bound stays open.
        double bound = st == 0 ? dist + 1e-9 : 1e20;
        int r = BallBndCheck(0.01, &bull.p, rad, c, tip, axis, dir, &bound, 2, nullptr);
        // Only triangles that are touched are judged. For the others the ball may rightly be kept
        // or refused, since it is larger than the triangle, so r is ignored.
        if (st == 0) {
            ++checked;
            EXPECT_EQ(0, r) << k;
            // The contact point itself, as a ball of no size, is kept too.
            refused += BallBndCheck(0.01, &bull.p, 0, ct + 2, tip, axis, dir, &bound, 2, nullptr) != 0;
        }
    }
    // Guards against a run that proves nothing: if the random poses rarely touched a triangle, the
    // loop would pass without having tested the pruning.
    EXPECT_GT(checked, 50);
    EXPECT_EQ(refused, 0);
    double farC[3] = {500, 0, 0}, best = 1e20;
    // The same centre 500 away is refused with radius 10 and kept with radius 1e20, since a ball
    // that large reaches the path of the tool from anywhere.
    EXPECT_NE(0, BallBndCheck(0.01, &bull.p, 10, farC, kTip, kUp, kDown, &best, 2, nullptr));
    EXPECT_EQ(0, BallBndCheck(0.01, &bull.p, 1e20, farC, kTip, kUp, kDown, &best, 2, nullptr));
}

// The ball-tree search finds the nearest contact that a scan of every
// triangle finds, with culling and the band as the modes say.
TEST(TlprjBins, AgreesWithALinearScan) {
    kelq::Mesh mesh = kelq::makeWavyGrid(3000);
    kelq::MapOptions opt;
    // A cell may hold up to 1048576 triangles, so the mesh is not split for its size. The scan and
    // the search both read cells[0][0] only, and must see the same triangles.
    opt.maxCellTris = 1 << 20;
    M5SrfRec rec{};
    std::string err;
    ASSERT_TRUE(kelq::buildSurface(mesh, opt, &rec, nullptr, &err)) << err;
    const M5PrjTriCell &cell = rec.map->cells[0][0];
    ASSERT_NE(cell.bins, nullptr);
    Profile bull(8, 0, 1.5);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    const double *bx = rec.map->box;
    M5PrjCtl band{};
    int found = 0;
    for (int k = 0; k < 60; ++k) {
        double tip[3] = {bx[0] + (bx[1] - bx[0]) * u(rng), bx[2] + (bx[3] - bx[2]) * u(rng), bx[5] + 5};
        double axis[3] = {0.4 * (u(rng) - 0.5), 0.4 * (u(rng) - 0.5), 1};
        double l = std::hypot(axis[0], axis[1], axis[2]);
        for (double &a : axis) a /= l;
        double dir[3] = {-axis[0], -axis[1], -axis[2]};
        int mode = k % 3 == 0 ? 5 : (k % 3 == 1 ? 2 : 8);
        // The tool starts 5 above the top of the box and the lower limit lies between 6 and 8, so
        // in modes 2 and 8 the nearest contact can fall below the band. The search must then go on
        // to a farther triangle instead of giving up.
        band.upper = 1e20, band.lower = 6 + 2 * u(rng);
        for (int cull = 0; cull <= 1; ++cull) {
            // Scan.
            double best = 1e20;
            int bestTri = -1;
            for (int i = 0; i < cell.nTri; ++i) {
                const M5PrjTri &t = cell.tris[i];
                if (t.state == -1) continue;
                // With culling on, a triangle is skipped when its normal is not turned against the
                // motion, edge-on ones included. Mode 5 is exempt, so it meets the same triangles
                // with cull 0 and 1. The scan has to apply the same rule as the search or the two
                // would disagree.
                if (cull && (mode < 5 || mode == 8) && t.normal[0] * dir[0] + t.normal[1] * dir[1] + t.normal[2] * dir[2] > -1e-12)
                    continue;
                // The best distance so far is passed as the bound, but it goes through the copy d.
                // A contact that TlPrjAppChk then refuses has already lowered d, and writing into
                // best directly would hide later triangles that do lie in the band.
                double d = best, ct[8];
                if (RkCutterPrjTri(0.01, &bull.p, mode, axis, tip, &t, dir, &d, ct) == 0 &&
                    TlPrjAppChk(0.01, mode, &band, dir, tip, d, ct) == 0 && d < best - 1e-12)
                    best = d, bestTri = i;
            }
            double d = 1e20, ct[8] = {};
            int tri = -1;
            M5PrjBins(0.01, &bull.p, 0, nullptr, mode, &band, 1e20, cull, &cell, cell.bins, axis, tip, dir, &d, ct, ct,
                      &tri);
            EXPECT_EQ(bestTri >= 0, tri >= 0) << k;
            if (bestTri >= 0 && tri >= 0) {
                ++found;
                // Distances are compared and not triangle numbers, because neighbours that share
                // an edge or a vertex can give the same contact and either may be named.
                EXPECT_NEAR(d, best, 1e-12 * (1 + std::fabs(best))) << k;
                // The band is not read in mode 5, so a contact nearer than band.lower is right
                // there and must not fail the test.
                if (mode != 5) {
                    EXPECT_GE(d, band.lower);
                }
            }
        }
    }
    EXPECT_GT(found, 40);
    kelq::freeSurface(&rec);
}

// A field of spikes, each apex shared by six triangles: where the tool
// first touches an apex, the tree search reports the contact that testing
// the winning triangle alone gives (distance, point, normal, u and v), as
// the triangles met later take the apex's contact already solved.
TEST(TlprjBins, SharedVertexContactsAreTheTrianglesOwn) {
    kelq::Mesh mesh;
    const int n = 24;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 1);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            // Spikes stand at every third column and row and rise to between 1 and 3, while the
            // other vertices stay below 0.2. No triangle holds two of them, and a height of at
            // least 1 is enough to recognise an apex later.
            const double z = (i % 3 == 1 && j % 3 == 1) ? 1 + 2 * u(rng) : 0.2 * u(rng);
            mesh.addVert(i, j, z, i, j);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Vertices were added row by row, n + 1 = 25 to a row, so for i = 1 and j = 1 the
            // corners are a = 26, b = 27, c = 51 and d = 52. Every square is cut along a-d, which
            // is why six triangles meet at each inner vertex.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.addTri(a, b, d), mesh.addTri(a, d, c);
        }
    kelq::MapOptions opt;
    opt.maxCellTris = 1 << 20;
    M5SrfRec rec{};
    std::string err;
    ASSERT_TRUE(kelq::buildSurface(mesh, opt, &rec, nullptr, &err)) << err;
    const M5PrjTriCell &cell = rec.map->cells[0][0];
    ASSERT_NE(cell.bins, nullptr);
    const double tools[][3] = {{2, 0, 1}, {2, 0, 0}, {2, 0, 0.5}, {1.6, 0.1, 0}};
    int onApex = 0;
    for (const auto &td : tools) {
        Profile tool(td[0], td[1], td[2]);
        for (int k = 0; k < 80; ++k) {
            double axis[3] = {0, 0, 1};
            if (k % 2) {
                axis[0] = 0.3 * (u(rng) - 0.5), axis[1] = 0.3 * (u(rng) - 0.5);
                const double l = std::hypot(axis[0], axis[1], axis[2]);
                for (double &x : axis) x /= l;
            }
            const double dir[3] = {-axis[0], -axis[1], -axis[2]};
            // The tip starts at least 2 inside the border. From height 10 the greatest tilt shifts
            // it by 1.5 at most in x or y, so the axis still meets the sheet and the test can
            // demand a hit on every drop.
            const double tip[3] = {2 + (n - 4) * u(rng), 2 + (n - 4) * u(rng), 10};
            double d = 1e20, ct[8] = {};
            int tri = -1;
            M5PrjBins(0.01, &tool.p, 0, nullptr, 0, nullptr, 1e20, 1, &cell, cell.bins, axis, tip, dir, &d, ct, ct, &tri);
            ASSERT_GE(tri, 0) << k;
            double own = 1e20, oc[8];
            // Solves the winning triangle afresh with an open bound, so the result owes nothing to
            // what the search had met before. The whole record is then compared, since a contact
            // taken over from a neighbour could have the right point but the wrong u, v or normal.
            ASSERT_EQ(0, RkCutterPrjTri(0.01, &tool.p, 0, axis, tip, &cell.tris[tri], dir, &own, oc)) << k;
            EXPECT_NEAR(d, own, 1e-12) << k;
            for (int i = 0; i < 8; ++i) EXPECT_NEAR(ct[i], oc[i], 1e-9) << k << " " << i;
            // Adds one when the contact coincides with a raised vertex of the winning triangle. A
            // triangle has at most one such vertex, so a drop is counted once at most.
            for (const M5SrfPt *v : cell.tris[tri].verts)
                onApex += v->pt[2] >= 1 && std::hypot(ct[2] - v->pt[0], ct[3] - v->pt[1], ct[4] - v->pt[2]) < 1e-12;
        }
    }
    // Many drops end on an apex (about 90 of the 320 with these seeds).
    EXPECT_GT(onApex, 50);
    kelq::freeSurface(&rec);
}

// The same over long thin triangles (a fan of slivers across a wavy sheet)
// with the tool moving along, across and obliquely to its axis: the
// search's pruning keeps every triangle that holds the nearest contact.
TEST(TlprjBins, AgreesWithALinearScanOnSliversInAnyDirection) {
    kelq::Mesh mesh;
    const int n = 400;
    int c = mesh.addVert(0, 0, 3, 0, 0);
    for (int i = 0; i <= n; ++i) {
        // The rim spans 2.5 radians in 400 steps, so each triangle is about 60 long but only 0.375
        // wide. Bounding balls of such slivers are mostly empty and overlap heavily, which makes
        // them a hard case for pruning.
        double a = 2.5 * i / n, x = 60 * std::cos(a), y = 60 * std::sin(a);
        mesh.addVert(x, y, 3 + 2 * std::sin(0.3 * i), x, y);
    }
    for (int i = 0; i < n; ++i) mesh.addTri(c, c + 1 + i, c + 2 + i);
    kelq::MapOptions opt;
    opt.maxCellTris = 1 << 20;
    // The tool also comes from the side here, so the facing of a triangle must not decide. The map
    // is built without culling, the search gets cull 0 and the scan tests no normals; all three
    // have to stay in step.
    opt.noCull = 1;
    M5SrfRec rec{};
    std::string err;
    ASSERT_TRUE(kelq::buildSurface(mesh, opt, &rec, nullptr, &err)) << err;
    const M5PrjTriCell &cell = rec.map->cells[0][0];
    ASSERT_NE(cell.bins, nullptr);
    Profile bull(8, 0, 1.5);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    int found = 0;
    for (int k = 0; k < 120; ++k) {
        double r = 60 * u(rng), a = 2.5 * u(rng);
        double axis[3] = {0.6 * (u(rng) - 0.5), 0.6 * (u(rng) - 0.5), 1};
        double l = std::hypot(axis[0], axis[1], axis[2]);
        for (double &x : axis) x /= l;
        // Along the axis, across it and oblique, from above or beside.
        double dir[3];
        switch (k % 3) {
        case 0: dir[0] = -axis[0], dir[1] = -axis[1], dir[2] = -axis[2]; break;
        case 1: dir[0] = std::cos(a + 1), dir[1] = std::sin(a + 1), dir[2] = 0; break;
        default: dir[0] = 0.5 * std::cos(a), dir[1] = 0.5 * std::sin(a), dir[2] = -0.7; break;
        }
        double dl = std::hypot(dir[0], dir[1], dir[2]);
        for (double &x : dir) x /= dl;
        // Picks a point at height 4 above the fan and backs off 30 along the direction, so the
        // tool passes through that point after 30 units whichever way it moves.
        double tip[3] = {r * std::cos(a) - 30 * dir[0], r * std::sin(a) - 30 * dir[1], 4 - 30 * dir[2]};
        double best = 1e20;
        int bestTri = -1;
        for (int i = 0; i < cell.nTri; ++i) {
            double d = best, ct[8];
            if (RkCutterPrjTri(0.01, &bull.p, 0, axis, tip, &cell.tris[i], dir, &d, ct) == 0 && d < best - 1e-12)
                best = d, bestTri = i;
        }
        double d = 1e20, ct[8] = {};
        int tri = -1;
        M5PrjBins(0.01, &bull.p, 0, nullptr, 0, nullptr, 1e20, 0, &cell, cell.bins, axis, tip, dir, &d, ct, ct, &tri);
        EXPECT_EQ(bestTri >= 0, tri >= 0) << k;
        if (bestTri >= 0 && tri >= 0) {
            ++found;
            EXPECT_NEAR(d, best, 1e-12 * (1 + std::fabs(best))) << k;
        }
    }
    // Some of the 120 runs may pass by the fan, which is allowed as long as scan and search agree.
    // This limit makes sure that most of them do compare a real contact.
    EXPECT_GT(found, 80);
    kelq::freeSurface(&rec);
}

// Contacts within 1e-12 of each other (a vertex or an edge shared by
// several triangles) go to the triangle that the depth-first walk opening
// the nearer ball first meets first, whatever order the search takes: a
// walk over the whole tree taking a contact only when more than 1e-12
// nearer picks the same triangle.
TEST(TlprjBins, TiesGoToTheTriangleMetFirstInTheWalk) {
    kelq::Mesh mesh = kelq::makeWavyGrid(3000);
    kelq::MapOptions opt;
    opt.maxCellTris = 1 << 20;
    M5SrfRec rec{};
    std::string err;
    ASSERT_TRUE(kelq::buildSurface(mesh, opt, &rec, nullptr, &err)) << err;
    const M5PrjTriCell &cell = rec.map->cells[0][0];
    ASSERT_NE(cell.bins, nullptr);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(0, 1);
    const double *bx = rec.map->box;
    int ties = 0, drops = 0;
    for (const double corner : {4.0, 0.0, 1.5}) {
        Profile tool(8, 0, corner);
        // The walk orders the tree with the library's own range function, which needs the tool and
        // pose in their internal form. Both are built from the same segments, tip, axis and
        // direction as the search below gets.
        kelq_tlprj::Tool kt;
        ASSERT_TRUE(kelq_tlprj::buildTool(tool.p.segs, tool.p.nSeg, kt));
        for (int k = 0; k < 60; ++k) {
            double axis[3] = {0, 0, 1}, dir[3] = {0, 0, -1};
            if (k % 3 == 2) {
                axis[0] = 0.3 * (u(rng) - 0.5), axis[1] = 0.3 * (u(rng) - 0.5);
                const double l = std::hypot(axis[0], axis[1], axis[2]);
                for (double &a : axis) a /= l;
                for (int c = 0; c < 3; ++c) dir[c] = -axis[c];
            }
            // Over a vertex, or anywhere.
            double tip[3];
            // A vertical drop over a vertex often touches several triangles at that one point,
            // which is how ties are produced. Every third run is tilted, and the odd runs start
            // anywhere, so ordinary contacts are covered too.
            if (k % 2 == 0) {
                const M5SrfPt &v = cell.tris[(size_t)(u(rng) * cell.nTri)].verts[0][0];
                tip[0] = v.pt[0], tip[1] = v.pt[1];
            } else {
                tip[0] = bx[0] + (bx[1] - bx[0]) * u(rng), tip[1] = bx[2] + (bx[3] - bx[2]) * u(rng);
            }
            tip[2] = bx[5] + 5;
            kelq_tlprj::Pose pose;
            ASSERT_TRUE(kelq_tlprj::makePose(tip, axis, dir, pose));
            // The walk over every node, nearer ball first (the right child
            // on a tie), and the rule for taking a contact.
            double best = 1e20;
            int bestTri = -1, atMin = 0;
            std::vector<double> all;
            // Visits the whole tree without pruning, so its result depends only on the order of
            // the leaves and the rule for taking a contact. It is a std::function because the
            // lambda has to call itself by name.
            std::function<void(const M5PrjBallNode *)> walk = [&](const M5PrjBallNode *n) {
                if (!n->left && !n->right) {
                    for (int i = 0; i < n->count; ++i) {
                        const M5PrjTri &t = cell.tris[n->ids[i]];
                        // The bound is opened again for each triangle, unlike in the plain scans.
                        // Passing best would suppress contacts that tie with it or lie just behind
                        // it, and the list used to count ties would miss them.
                        double d = 1e20, ct[8];
                        if (t.state == -1 || RkCutterPrjTri(0.01, &tool.p, 0, axis, tip, &t, dir, &d, ct) != 0) continue;
                        all.push_back(d);
                        // The first contact is taken as it is; after that one must be more than
                        // 1e-12 nearer. With 5, then 5 - 4e-13, then 5 - 2e-12, the second leaves
                        // the first in place and the third replaces it.
                        if (d < best && (bestTri < 0 || d < best - 1e-12)) best = d, bestTri = n->ids[i];
                    }
                    return;
                }
                // A child that is missing or has no range within reach keeps infinity and so comes
                // last. It is still walked if it exists; the range decides the order and leaves
                // nothing out.
                double lo[2] = {INFINITY, INFINITY}, hi;
                const M5PrjBallNode *kids[2] = {n->left, n->right};
                for (int c = 0; c < 2; ++c)
                    if (kids[c] && !kelq_tlprj::boundRange(kt, pose, kids[c]->centre, kids[c]->radius + 1e-9 * kt.size, lo[c], hi))
                        lo[c] = INFINITY;
                // The comparison is strict, so equal ranges such as 3 and 3 send the walk to the
                // right child first. Changing it to <= would change which triangle wins a tie and
                // break the comparison with the search.
                const int first = lo[0] < lo[1] ? 0 : 1;
                for (int c : {first, 1 - first})
                    if (kids[c]) walk(kids[c]);
            };
            walk(cell.bins);
            if (bestTri < 0) continue;
            ++drops;
            // The winning contact is within 1e-12 of itself and counts as one, so a tie needs a
            // count above one.
            for (double d : all) atMin += std::fabs(d - best) <= 1e-12;
            ties += atMin > 1;
            double d = 1e20, ct[8] = {};
            int tri = -1;
            M5PrjBins(0.01, &tool.p, 0, nullptr, 0, nullptr, 1e20, 0, &cell, cell.bins, axis, tip, dir, &d, ct, ct, &tri);
            // Here the triangle itself must match, not just the distance, since the rule for ties
            // is what is being tested.
            EXPECT_EQ(tri, bestTri) << corner << " " << k;
            EXPECT_NEAR(d, best, 1e-12) << corner << " " << k;
        }
    }
    EXPECT_GT(drops, 150);
    EXPECT_GT(ties, 30);
    kelq::freeSurface(&rec);
}

// The shared parts mapped as the driver maps them, every tool dropped tip
// first (vertical and tilted) and straight down with a tilted axis over
// points of the part: in every cell the tree search finds what a scan of
// the cell's triangles finds.
TEST(TlprjBins, AgreesWithAScanOnTheSharedParts) {
    const auto names = m5test::sharedStlNames();
    if (names.empty()) GTEST_SKIP() << "no shared data";
    const double tools[][3] = {{1, 0, 0.5}, {1, 0, 0}, {1, 0, 0.25}, {0.8, 0.1, 0.4}, {0.8, 0.1, 0}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    long long cells = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        kelq::Part part;
        kelq::PartOptions opt;
        std::string why;
        ASSERT_EQ(0, kelq::loadPart(m5test::sharedDataDir() + "/stl/" + name, opt, part, &why)) << why;
        const M5PrjMap &map = *part.srfs[0].map;
        const double *bx = map.box, w = std::max(bx[1] - bx[0], bx[3] - bx[2]);
        const bool cull = !map.noCull;
        for (const auto &td : tools) {
            // Diameter and corner are scaled by the wider horizontal side of the part, while the
            // taper is left alone. On a part 100 wide the first tool becomes 10 across with a
            // corner of 5, so the same table suits parts of any size.
            Profile tool(td[0] * w / 10, td[1], td[2] * w / 10);
            for (int k = 0; k < 40; ++k) {
                double axis[3] = {0, 0, 1}, dir[3] = {0, 0, -1};
                // Of every four runs, the first is vertical, the next two move tip first along an
                // axis tilted by up to 0.6 radians, and the fourth keeps the tilted axis but moves
                // straight down.
                if (k % 4 != 0) {
                    const double a = 0.6 * u(rng), b = 2 * M_PI * u(rng);
                    axis[0] = std::sin(a) * std::cos(b), axis[1] = std::sin(a) * std::sin(b), axis[2] = std::cos(a);
                    if (k % 4 != 3) dir[0] = -axis[0], dir[1] = -axis[1], dir[2] = -axis[2];
                }
                double tip[3] = {bx[0] + (bx[1] - bx[0]) * u(rng), bx[2] + (bx[3] - bx[2]) * u(rng), bx[5] + w / 5};
                // The tip is first placed a fifth of the width above the box and then backed off
                // by as much again against the motion. A vertical drop thus starts two fifths of
                // the width above the part.
                for (int c = 0; c < 3; ++c) tip[c] -= dir[c] * w / 5;
                for (int f = 0; f < map.nFaces; ++f)
                    for (int j = 0; j < map.faces[f].nPatches; ++j) {
                        const M5PrjTriCell &cell = map.cells[f][j];
                        if (!cell.bins) continue;
                        double best = 1e20;
                        int bestTri = -1;
                        for (int i = 0; i < cell.nTri; ++i) {
                            const M5PrjTri &t = cell.tris[i];
                            if (t.state == -1) continue;
                            if (cull && t.normal[0] * dir[0] + t.normal[1] * dir[1] + t.normal[2] * dir[2] > -1e-12) continue;
                            double d = best, ct[8];
                            if (RkCutterPrjTri(0.01, &tool.p, 0, axis, tip, &t, dir, &d, ct) == 0 && d < best - 1e-12)
                                best = d, bestTri = i;
                        }
                        // Each cell is searched with an open bound, as its scan was, so no cell
                        // profits from a contact found in an earlier one and a mistake shows in
                        // the cell where it arises.
                        double d = 1e20, ct[8] = {};
                        int tri = -1;
                        M5PrjBins(0.01, &tool.p, 0, nullptr, 0, nullptr, 1e20, cull ? 1 : 0, &cell, cell.bins, axis, tip,
                                  dir, &d, ct, ct, &tri);
                        ++cells;
                        ASSERT_EQ(bestTri >= 0, tri >= 0) << k << " cell " << f << "/" << j;
                        if (tri >= 0) {
                            ASSERT_NEAR(d, best, 1e-9 * w) << k << " cell " << f << "/" << j << " tool " << td[0] << " " << td[2];
                        }
                    }
            }
        }
        kelq::freePart(part);
    }
    EXPECT_GT(cells, 1000);
}

TEST(TlprjVectors, RotationIsRightHanded) {
    double x[3] = {1, 0, 0}, z[3] = {0, 0, 2}, out[3];
    ASSERT_EQ(0, MkV3FreeRot(x, z, M_PI / 2, out));
    EXPECT_NEAR(out[0], 0, 1e-15);
    EXPECT_NEAR(out[1], 1, 1e-15);
    EXPECT_NEAR(out[2], 0, 1e-15);
    // In place, about an oblique axis: the component along the axis stays.
    double v[3] = {0.3, -1, 2}, ax[3] = {1, 1, 1};
    // Input and output are the same array, so the routine must not read a component that it has
    // already overwritten. The result (2, 0.3, -1) is the input moved round by one place.
    MkV3FreeRot(v, ax, 2 * M_PI / 3, v);  // a third of a turn about (1,1,1) maps x->y->z->x
    EXPECT_NEAR(v[0], 2, 1e-14);
    EXPECT_NEAR(v[1], 0.3, 1e-14);
    EXPECT_NEAR(v[2], -1, 1e-14);
    double zero[3] = {0, 0, 0};
    // No rotation exists about a zero axis: the call reports failure but still hands back the
    // input vector. The earlier result left out[0] near 0, so the value 1 shows that x was
    // written.
    EXPECT_NE(0, MkV3FreeRot(x, zero, 1, out));
    EXPECT_EQ(out[0], 1);
}

TEST(TlprjVectors, InsertedVectorsTurnEvenly) {
    double a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
    double *v = nullptr;
    ASSERT_EQ(0, RkVecNumInsrt(a, b, 0, 1, &v));
    EXPECT_NEAR(v[0], M_SQRT1_2, 1e-15);
    EXPECT_NEAR(v[1], M_SQRT1_2, 1e-15);
    RkMemFree(&v);
    // The third argument picks the way round. With 0 the single vector halves the 90 degree turn
    // and lies at 45 degrees; with 1 it halves the other 270 and points the opposite way.
    ASSERT_EQ(0, RkVecNumInsrt(a, b, 1, 1, &v));
    EXPECT_NEAR(v[0], -M_SQRT1_2, 1e-15);
    EXPECT_NEAR(v[1], -M_SQRT1_2, 1e-15);
    RkMemFree(&v);
    ASSERT_EQ(0, RkVecNumInsrt(a, b, 0, 5, &v));
    for (int j = 0; j < 5; ++j) {
        double ang = std::atan2(v[3 * j + 1], v[3 * j]);
        // Five vectors cut the right angle into six steps of 15 degrees, at 15, 30, 45, 60 and 75.
        // The two given vectors are not part of the result.
        EXPECT_NEAR(ang, (j + 1) * M_PI / 12, 1e-14);
        EXPECT_NEAR(std::hypot(v[3 * j], v[3 * j + 1], v[3 * j + 2]), 1, 1e-15);
    }
    RkMemFree(&v);
    double na[3] = {-1, 0, 0};
    // Opposite vectors do not fix a plane to turn in, so any unit vector at right angles to a is a
    // right answer. Only those two properties are checked.
    ASSERT_EQ(0, RkVecNumInsrt(a, na, 0, 1, &v));
    EXPECT_NEAR(v[0], 0, 1e-15);
    EXPECT_NEAR(std::hypot(v[0], v[1], v[2]), 1, 1e-15);
    RkMemFree(&v);
    // The pointer now refers to a stack array, so the call may only overwrite it and must not try
    // to release what it held.
    v = a;  // replaced by null
    EXPECT_EQ(0, RkVecNumInsrt(a, b, 0, 0, &v));
    EXPECT_EQ(v, nullptr);
    double zero[3] = {0, 0, 0};
    EXPECT_NE(0, RkVecNumInsrt(a, zero, 0, 2, &v));
    EXPECT_NE(0, RkVecNumInsrt(a, b, 0, -1, &v));
}

TEST(TlprjDistances, SegmentsAndLines) {
    double s1[6] = {0, 0, 0, 2, 0, 0}, s2[6] = {1, -1, 1, 1, 1, 1}, p1[3], p2[3], t1, t2;
    EXPECT_NEAR(RkDistLnSegSeg(s1, s2, p1, &t1, p2, &t2), 1, 1e-15);
    EXPECT_NEAR(t1, 0.5, 1e-15);
    EXPECT_NEAR(t2, 0.5, 1e-15);
    double s3[6] = {3, 1, 0, 5, 1, 0};  // parallel, beyond the end
    // The nearest ends are (2, 0, 0) and (3, 1, 0), a distance of root 2, and the expected value
    // is 2: RkDistLnSegSeg returns the square of the distance. The first case cannot show this, as
    // its distance is 1.
    EXPECT_NEAR(RkDistLnSegSeg(s1, s3, p1, &t1, p2, &t2), 2, 1e-15);
    EXPECT_NEAR(t1, 1, 1e-15);
    EXPECT_NEAR(t2, 0, 1e-15);
    double pnt[3] = {4, 3, 0}, foot[3], t;
    // RkDistPtRay returns the plain distance, 3 and not 9, and its foot runs on past the end of
    // s1: x = 4 on a length of 2 gives t = 2.
    EXPECT_NEAR(RkDistPtRay(pnt, s1, foot, &t), 3, 1e-15);
    EXPECT_NEAR(t, 2, 1e-15);
    EXPECT_NEAR(foot[0], 4, 1e-15);
    // The same point measured to the segment stops at its end (2, 0, 0), so t is 1 and the result
    // is 2 * 2 + 3 * 3 = 13, squared like that of RkDistLnSegSeg.
    EXPECT_NEAR(RkDistPtSeg(pnt, s1, foot, &t), 13, 1e-15);
    EXPECT_NEAR(t, 1, 1e-15);
    // The four outputs may be null when only the distance is wanted.
    EXPECT_NEAR(RkDistLnSegSeg(s1, s1, nullptr, nullptr, nullptr, nullptr), 0, 1e-15);
}

TEST(TlprjDistances, PointToLineAndNormalise) {
    // The line runs on past both ends; coincident ends measure to a.
    const double a[3] = {1, 0, 0}, b[3] = {3, 0, 0}, same[3] = {1, 0, 5e-13};
    // The distances are plain, not squared: (2, 3, 4) lies 5 from the line. The parameter counts
    // in lengths of a-b from a and is not clamped, so x = 7 gives t = 3 and x = -1 gives t = -1.
    struct Case {
        double p[3];
        const double *b;
        double dist, t;
    } cases[] = {
        {{2, 3, 4}, b, 5, 0.5},
        {{7, 0, -2}, b, 2, 3},
        {{-1, 1, 0}, b, 1, -1},
        {{1, 3, 4}, same, 5, 0},
    };
    for (const Case &c : cases) {
        double foot[3], t = 9;
        EXPECT_NEAR(RkDistPntLin(c.p, a, c.b, foot, &t), c.dist, 1e-15);
        EXPECT_NEAR(t, c.t, 1e-15);
        // The foot follows from t as 1 + 2t, since a lies at x = 1 and b is 2 further on. For the
        // ends only 5e-13 apart there is no usable direction, and the foot is a itself with t = 0.
        EXPECT_NEAR(foot[0], c.b == b ? 1 + 2 * c.t : 1, 1e-15);
        EXPECT_NEAR(RkDistPntLin(c.p, a, c.b, nullptr, nullptr), c.dist, 1e-15);
    }
    double v[3] = {0, 3, -4}, zero[3] = {0, 0, 0};
    EXPECT_EQ(RkV3Normalize(v), 0);
    EXPECT_NEAR(v[1], 0.6, 1e-15);
    EXPECT_NEAR(v[2], -0.8, 1e-15);
    // A zero vector cannot be scaled to unit length: the call reports it through the return value
    // and leaves the vector at zero, so no division by zero reaches the caller.
    EXPECT_NE(RkV3Normalize(zero), 0);
    EXPECT_EQ(zero[0], 0);
}

} // namespace
