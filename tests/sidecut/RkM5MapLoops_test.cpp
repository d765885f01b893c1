// Level loops from the sections of the part surfaces: CAD parts with holes
// and bosses, generated walls, slots and duplicates; the kinds of breaks,
// the side the tool works on, the order by area, the loop-side filter, the
// turn for the milling direction, the start point; bad input and faults.
#include "sidecut/M5Sidecut.h"

#include "sidecut/CadPart.h"

#include "areacln/M5Slice.h"
#include "mill5/mill5.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const double kTol = 0.01;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using sidetest::CadPart;
using sidetest::haveFile;
using sidetest::occ;

// One level's call and its loops, released with the list's capacity.
struct Level {
    m5test::Profile ball{4, 0, 2};  // lowest radius 2: D = 0.283, J = 0.2
    M5OpParams params{};
    M5CutCtl ctl{};
    int cap = 0, count = 0;
    M5MapList *loops = nullptr;
    Level(M5SrfRec *srfs, int n) {
        params.tol = kTol;
        params.nPartSrf = n;
        params.partSrfs = srfs;
        ctl.kind = 8;
        ctl.maxTilt = -1;
    }
    ~Level() { clear(); }
    void clear() {
        M5MapListsFree(&loops, cap);
        cap = count = 0;
    }
    int run(const double axis[3], const double P[3], const double *S = nullptr, double t = kTol) {
        clear();
        return RkM5MapLoops(t, ball, &params, &ctl, axis, P, S, &cap, &count, &loops);
    }
    int runZ(double z, const double *S = nullptr) {
        const double axis[3] = {0, 0, 1}, P[3] = {0, 0, z};
        return run(axis, P, S);
    }
    const M5MapList &operator[](int k) const { return loops[k]; }
};

// The stadium plate (240 x 60 x 20, two holes of radius 10) and a level
// call over its faces; the test is skipped when the part is absent.
class MapLoopsStadium : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFile(occ("solid.brep"))) GTEST_SKIP() << occ("solid.brep") << " absent";
        ASSERT_EQ(part.st, 0) << part.msg;
    }
    CadPart part{occ("solid.brep"), kTol};
    Level lv{part.part.srfs, part.part.n};
};

M5Vec pos(const M5MapPt &p) { return load(p.loc.pt); }

bool closedLoop(const M5MapList &l) { return l.n > 3 && dist2(pos(l.pts[0]), pos(l.pts[l.n - 1])) <= 1e-24; }

// Every point lies in the plane through P normal to axis.
double planeError(const M5MapList &l, const double axis[3], const double P[3]) {
    double worst = 0;
    for (int i = 0; i < l.n; ++i) worst = std::max(worst, std::fabs(dot(pos(l.pts[i]) - load(P), load(axis))));
    return worst;
}

// Whether q lies inside the loop's polygon (seen along the z axis).
bool insideXY(const M5MapList &l, double x, double y) {
    bool in = false;
    for (int i = 0, j = l.n - 1; i < l.n; j = i++) {
        const double *a = l.pts[i].loc.pt, *b = l.pts[j].loc.pt;
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
    }
    return in;
}

// The side of a closed loop in a level normal to z, from the walls: the
// share of its points whose normal, stepped 0.05 off the wall, leads into
// the loop (1 a hole, 0 outside).
double shareFacingIn(const M5MapList &l) {
    int in = 0;
    for (int i = 0; i < l.n; ++i) {
        const double *p = l.pts[i].loc.pt, *N = l.pts[i].loc.normal;
        in += insideXY(l, p[0] + 0.05 * N[0], p[1] + 0.05 * N[1]);
    }
    return double(in) / l.n;
}

// A mesh split into one mesh per face id.
std::vector<kelq::Mesh> byFace(const kelq::Mesh &m) {
    std::map<int, kelq::Mesh> out;
    std::map<std::pair<int, int>, int> index;
    for (int t = 0; t < m.nTris(); ++t) {
        const int f = m.face.empty() ? 0 : m.face[t];
        kelq::Mesh &o = out[f];
        int v[3];
        for (int k = 0; k < 3; ++k) {
            const int src = m.tri[3 * t + k];
            auto [it, fresh] = index.emplace(std::make_pair(f, src), 0);
            if (fresh)
                it->second = o.addVert(m.xyz[3 * src], m.xyz[3 * src + 1], m.xyz[3 * src + 2], m.uv[2 * src],
                                       m.uv[2 * src + 1]);
            v[k] = it->second;
        }
        o.addTri(v[0], v[1], v[2]);
    }
    std::vector<kelq::Mesh> list;
    for (auto &[f, mesh] : out) list.push_back(std::move(mesh));
    return list;
}

// A vertical wall in the plane x = 0 facing -x, from y0 to y1 and z -5 to
// 5, in `cols` columns of two triangles.
void addWall(kelq::Mesh &m, double y0, double y1, int cols = 4) {
    const int base = m.nVerts();
    for (int i = 0; i <= cols; ++i) {
        const double y = y0 + (y1 - y0) * i / cols;
        m.addVert(0, y, -5, y, -5);
        m.addVert(0, y, 5, y, 5);
    }
    for (int i = 0; i < cols; ++i) {
        const int a = base + 2 * i;
        m.addTri(a, a + 1, a + 2);
        m.addTri(a + 1, a + 3, a + 2);
    }
}

int breaks(const M5MapList &l) {
    int n = 0;
    for (int i = 0; i < l.n; ++i) n += l.pts[i].kind == 0;
    return n;
}

} // namespace

TEST(CmFindArea3D, SignedAreaAboutTheAxis) {
    // A 2 x 3 rectangle counter-clockwise about +z, far from the origin.
    const double c[4][2] = {{0, 0}, {2, 0}, {2, 3}, {0, 3}};
    M5MapPt pts[5] = {};
    for (int i = 0; i < 5; ++i) {
        pts[i].loc.pt[0] = 1e6 + c[i % 4][0], pts[i].loc.pt[1] = -1e6 + c[i % 4][1], pts[i].loc.pt[2] = 7;
    }
    const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1}, side[3] = {1, 0, 0};
    EXPECT_NEAR(CmFindArea3D(3, 4, pts, up), 6, 1e-6);
    EXPECT_NEAR(CmFindArea3D(3, 5, pts, up), 6, 1e-6);  // closed by a repeat of its first point
    EXPECT_NEAR(CmFindArea3D(3, 4, pts, down), -6, 1e-6);
    EXPECT_NEAR(CmFindArea3D(3, 4, pts, side), 0, 1e-6);
    std::reverse(pts, pts + 4);
    EXPECT_NEAR(CmFindArea3D(3, 4, pts, up), -6, 1e-6);
    EXPECT_EQ(CmFindArea3D(2, 4, pts, up), 0);
    EXPECT_EQ(CmFindArea3D(3, 2, pts, up), 0);
    EXPECT_EQ(CmFindArea3D(3, 4, nullptr, up), 0);
    EXPECT_EQ(CmFindArea3D(3, 4, pts, nullptr), 0);
    pts[1].loc.pt[0] = kNaN;
    EXPECT_EQ(CmFindArea3D(3, 4, pts, up), 0);
}

// The stadium plate (240 x 60 x 20, two holes of radius 10): every level
// gives the two holes and the outline over its two planes and two half
// cylinders, in ascending |area|.
TEST_F(MapLoopsStadium, GivesTwoHolesAndTheOutline) {
    const double axis[3] = {0, 0, 1};
    // The facets' sagitta at the mapping's deflection.
    const double sag = kTol * 1.01;
    for (double z : {0.5, 10.0, 19.5}) {
        SCOPED_TRACE(z);
        const double P[3] = {0, 0, z};
        ASSERT_EQ(lv.run(axis, P), 0);
        ASSERT_EQ(lv.count, 3);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const M5MapList &l = lv[k];
            ASSERT_NE(l.loopInfo, nullptr);
            EXPECT_EQ(l.flag, 1);
            EXPECT_TRUE(closedLoop(l));
            EXPECT_LT(planeError(l, axis, P), 1e-9);
            EXPECT_EQ(l.loopInfo->axis[2], 1);
            EXPECT_EQ(l.loopInfo->spiralMark, 0);
            EXPECT_NEAR(l.loopInfo->refPt[2], z, 1e-12);  // the guide point's foot in the level
            if (k > 0) {
                EXPECT_LE(std::fabs(lv[k - 1].loopInfo->area), std::fabs(l.loopInfo->area));
            }
            std::set<int> srfs;
            for (int i = 0; i < l.n; ++i) srfs.insert(l.pts[i].srfIndex);
            const double a = std::fabs(l.loopInfo->area);
            if (k < 2) {
                EXPECT_EQ(l.loopInfo->side, 1);
                EXPECT_GT(shareFacingIn(l), 0.95);
                EXPECT_LE(a, 100 * kPi);
                EXPECT_GE(a, kPi * (10 - sag) * (10 - sag));
                EXPECT_EQ(srfs.size(), 1u);
            } else {
                EXPECT_EQ(l.loopInfo->side, 0);
                EXPECT_LT(shareFacingIn(l), 0.05);
                EXPECT_LE(a, 10800 + 900 * kPi + 1e-6);
                EXPECT_GE(a, 10800 + kPi * (30 - sag) * (30 - sag));
                EXPECT_EQ(srfs, (std::set<int>{3, 4, 5, 6}));
            }
        }
    }
    // The loop-side filter.
    struct Row {
        int filter, count;
        int side;  // of every loop kept
    } rows[] = {{1, 2, 1}, {2, 1, 0}, {3, 0, -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.filter);
        lv.params.loopSide = r.filter;
        ASSERT_EQ(lv.runZ(10), 0);
        ASSERT_EQ(lv.count, r.count);
        for (int k = 0; k < lv.count; ++k) EXPECT_EQ(lv[k].loopInfo->side, r.side);
        for (int k = lv.count; k < lv.cap; ++k) EXPECT_EQ(lv.loops[k].pts, nullptr);
    }
}

// Without a direction control the loops keep the slicer's stations; with
// one they are turned for the milling direction and get stations from 0.
TEST_F(MapLoopsStadium, DirectionControlTurnsLoopsAndRestations) {
    ASSERT_EQ(lv.runZ(10), 0);
    ASSERT_EQ(lv.count, 3);
    // Stations along u = axis x (1, 0, 0) = +y from the level point.
    for (int k = 0; k < lv.count; ++k)
        for (int i = 0; i < lv[k].n; ++i) EXPECT_NEAR(lv[k].pts[i].station, lv[k].pts[i].loc.pt[1], 1e-9);
    // Each sense gives one turn of every loop; the other sense the other.
    double turn[2][3];
    for (int sign : {1, -1}) {
        lv.ctl.dirCtl = 1;
        lv.ctl.dirSign = sign;
        ASSERT_EQ(lv.runZ(10), 0);
        ASSERT_EQ(lv.count, 3);
        for (int k = 0; k < 3; ++k) {
            const M5MapList &l = lv[k];
            turn[sign > 0][k] = l.loopInfo->area;
            EXPECT_EQ(l.pts[0].station, 0);
            for (int i = 1; i < l.n; ++i)
                EXPECT_NEAR(l.pts[i].station - l.pts[i - 1].station, len(pos(l.pts[i]) - pos(l.pts[i - 1])), 1e-9);
            for (int i = 0; i + 1 < l.n; ++i) {
                const M5Vec d = pos(l.pts[i + 1]) - pos(l.pts[i]);
                if (len(d) < 0.01 * kTol) continue;
                EXPECT_NEAR(dot(load(l.pts[i].tangent), d / len(d)), 1, 1e-12);
            }
            EXPECT_EQ(len(load(l.pts[l.n - 1].tangent)), 0);
            EXPECT_GT(l.box.xmax, l.box.xmin);
            // The milling sense: the wall on the loop's side (N x axis for a
            // hole, axis x N outside) along the first step.
            int i = 0;
            while (len(pos(l.pts[i + 1]) - pos(l.pts[i])) <= 0.01 * kTol) ++i;
            const M5Vec N = load(l.pts[i].loc.normal), d = pos(l.pts[i + 1]) - pos(l.pts[i]);
            const M5Vec a{0, 0, 1};
            const M5Vec v = l.loopInfo->side == 1 ? cross(N, a) : cross(a, N);
            EXPECT_GT(sign * dot(v, d), 0) << k;
        }
    }
    // The area is read before the turn: only the order of points changes.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(turn[0][k], turn[1][k]);
}

// A start point: every closed loop begins at its point nearest to it.
TEST_F(MapLoopsStadium, ClosedLoopsStartNextToTheStartPoint) {
    const double S[3] = {120, 80, 10};
    ASSERT_EQ(lv.runZ(10, S), 0);
    ASSERT_EQ(lv.count, 3);
    for (int k = 0; k < 3; ++k) {
        const M5MapList &l = lv[k];
        double nearest = 1e300;
        for (int i = 0; i + 1 < l.n; ++i) {
            const double seg[6] = {l.pts[i].loc.pt[0],     l.pts[i].loc.pt[1],     l.pts[i].loc.pt[2],
                                   l.pts[i + 1].loc.pt[0], l.pts[i + 1].loc.pt[1], l.pts[i + 1].loc.pt[2]};
            nearest = std::min(nearest, RkDistPtSeg(S, seg, nullptr, nullptr));
        }
        EXPECT_NEAR(dist2(pos(l.pts[0]), load(S)), nearest, 1e-6) << k;
        EXPECT_TRUE(closedLoop(l));
    }
    // The outline starts on its top plane at x = 120.
    EXPECT_NEAR(lv[2].pts[0].loc.pt[0], 120, 1e-6);
    EXPECT_NEAR(lv[2].pts[0].loc.pt[1], 57.47, 0.01);
}

// CrankArm: levels through the hole of radius 6 in the boss of radius
// 10.2, through the holes of radius 11 and 13.6 in the boss of radius 20.4
// and across the arm: every loop closed, in the plane, on the right side.
TEST(MapLoops, CrankArmLevelsThroughHolesAndBosses) {
    const std::string file = occ("CrankArm.brep");
    if (!haveFile(file)) GTEST_SKIP() << file << " absent";
    CadPart part(file, kTol);
    ASSERT_EQ(part.st, 0) << part.msg;
    Level lv(part.part.srfs, part.part.n);
    const double axis[3] = {0, 0, 1};
    struct Row {
        double z;
        std::vector<double> holes, bosses;  // radii of the circles expected
    } rows[] = {
        {-140, {6}, {10.2}},
        {-120, {6, 11}, {10.2}},
        {-106, {6, 13.61}, {10.2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.z);
        const double P[3] = {0, 0, r.z};
        ASSERT_EQ(lv.run(axis, P), 0);
        ASSERT_GE(lv.count, int(r.holes.size() + r.bosses.size()));
        std::vector<double> holes, bosses;
        for (int k = 0; k < lv.count; ++k) {
            SCOPED_TRACE(k);
            const M5MapList &l = lv[k];
            EXPECT_TRUE(closedLoop(l));
            EXPECT_LT(planeError(l, axis, P), 1e-9);
            const double share = shareFacingIn(l);
            EXPECT_TRUE(share > 0.9 || share < 0.1) << share;
            EXPECT_EQ(l.loopInfo->side, share > 0.5 ? 1 : 0);
            // A circle: as round as its area and perimeter tell; its radius
            // from the area.
            double perimeter = 0;
            for (int i = 0; i + 1 < l.n; ++i) perimeter += len(pos(l.pts[i + 1]) - pos(l.pts[i]));
            const double area = std::fabs(l.loopInfo->area);
            if (4 * kPi * area > 0.999 * perimeter * perimeter)
                (l.loopInfo->side ? holes : bosses).push_back(std::sqrt(area / kPi));
        }
        auto has = [](const std::vector<double> &found, double r) {
            return std::any_of(found.begin(), found.end(), [&](double f) { return std::fabs(f - r) < 0.02; });
        };
        for (double h : r.holes) EXPECT_TRUE(has(holes, h)) << "hole " << h;
        for (double b : r.bosses) EXPECT_TRUE(has(bosses, b)) << "boss " << b;
    }
    // The 72-long faces of the first boss and its hole: two circles made
    // of few slicer pieces (map cells keep the slivers' quads together).
    M5MapList chain{};
    const double P[3] = {0, 0, -140}, Q[3] = {0, 1, -140};
    ASSERT_EQ(M5LevelSections(lv.ball, part.part.n, part.part.srfs, axis, P, Q, kTol, &chain), 0);
    EXPECT_LE(chain.flag, 16);
    EXPECT_GT(chain.n, 20);
    M5Free(&chain.pts);
}

// A cylinder of 126 full-height slivers 72 high: the level is sliced into
// a few pieces, not one per triangle, and gives one closed loop.
TEST(MapLoops, StripOfSliversSlicesIntoFewPieces) {
    kelq::Mesh m;
    const int nq = 126;
    for (int i = 0; i < nq; ++i) {
        const double a = 2 * kPi * i / nq;
        m.addVert(10 * std::cos(a), 10 * std::sin(a), 0, a, 0);
        m.addVert(10 * std::cos(a), 10 * std::sin(a), 72, a, 72);
    }
    for (int i = 0; i < nq; ++i) {
        const int j = (i + 1) % nq;
        m.addTri(2 * i, 2 * j, 2 * j + 1);
        m.addTri(2 * i, 2 * j + 1, 2 * i + 1);
    }
    m5test::SurfaceSet set({&m});
    Level lv(set.srfs, set.n);
    const double axis[3] = {0, 0, 1}, P[3] = {0, 0, 36}, Q[3] = {0, 1, 36};
    M5MapList chain{};
    ASSERT_EQ(M5LevelSections(lv.ball, set.n, set.srfs, axis, P, Q, kTol, &chain), 0);
    const int cells = set.srfs[0].map->faces[0].nPatches;
    // One piece per triangle (252) when cells parted the quads.
    EXPECT_LE(chain.flag, 2 * cells);
    EXPECT_GE(chain.n, nq);
    M5Free(&chain.pts);
    ASSERT_EQ(lv.run(axis, P), 0);
    ASSERT_EQ(lv.count, 1);
    EXPECT_TRUE(closedLoop(lv[0]));
    EXPECT_EQ(breaks(lv[0]), 0);
    const double polygon = 0.5 * nq * 100 * std::sin(2 * kPi / nq);
    EXPECT_NEAR(std::fabs(lv[0].loopInfo->area), polygon, 1e-6);
    EXPECT_EQ(lv[0].loopInfo->side, shareFacingIn(lv[0]) > 0.5 ? 1 : 0);
}

// The pocket split into a surface per face: one loop over the four walls,
// the tool inside it; also when it starts on a corner where two walls'
// pieces meet (its first two points coincide).
TEST(MapLoops, PocketWallsGiveOneLoopInside) {
    std::vector<kelq::Mesh> faces = byFace(kelq::makeSample(kelq::Sample::Pocket, 16));
    ASSERT_EQ(faces.size(), 6u);
    std::vector<const kelq::Mesh *> ptrs;
    for (const kelq::Mesh &f : faces) ptrs.push_back(&f);
    m5test::SurfaceSet set(ptrs);
    Level lv(set.srfs, set.n);
    const double corner[3] = {-25, -25, -10}, mid[3] = {0, -40, -10};
    for (const double *S : {static_cast<const double *>(nullptr), mid, corner}) {
        SCOPED_TRACE(S ? S[0] : 99);
        for (int filter : {0, 1}) {
            lv.params.loopSide = filter;
            ASSERT_EQ(lv.runZ(-10, S), 0);
            ASSERT_EQ(lv.count, 1);
            const M5MapList &l = lv[0];
            EXPECT_TRUE(closedLoop(l));
            EXPECT_NEAR(std::fabs(l.loopInfo->area), 2500, 1e-6);
            EXPECT_EQ(l.loopInfo->side, 1);
            std::set<int> srfs;
            for (int i = 0; i < l.n; ++i) srfs.insert(l.pts[i].srfIndex);
            EXPECT_EQ(srfs, (std::set<int>{1, 2, 3, 4}));
            if (S == corner) {
                EXPECT_LT(dist2(pos(l.pts[0]), pos(l.pts[1])), 1e-12);
            }
        }
    }
}

// The step's wall: one open loop of area 0 that no loop-side filter drops.
TEST(MapLoops, OpenWallLoopIsNeverFiltered) {
    kelq::Mesh step = kelq::makeSample(kelq::Sample::Step, 16);
    m5test::SurfaceSet set({&step});
    Level lv(set.srfs, set.n);
    for (int filter : {0, 1, 2, 3}) {
        SCOPED_TRACE(filter);
        lv.params.loopSide = filter;
        ASSERT_EQ(lv.runZ(10), 0);
        ASSERT_EQ(lv.count, 1);
        const M5MapList &l = lv[0];
        EXPECT_EQ(l.loopInfo->area, 0);
        EXPECT_EQ(l.loopInfo->side, 0);
        EXPECT_FALSE(closedLoop(l));
        EXPECT_NEAR(std::fabs(l.pts[0].loc.pt[0] - l.pts[l.n - 1].loc.pt[0]), 100, 1e-9);
        for (int i = 0; i < l.n; ++i) EXPECT_NEAR(l.pts[i].loc.pt[1], 50, 1e-9);
    }
}

// A short open section whose ends lie within the merge distance but has
// only 3 points: it stays open, with no chord back to its start.
TEST(MapLoops, ShortTrailingSectionStaysOpen) {
    kelq::Mesh m;
    // Two facets across z = 0 sharing an edge: crossings on AB, BC and CD.
    const int A = m.addVert(0, 0, -1, 0, 0), B = m.addVert(0.1, 0, 1, 1, 0), C = m.addVert(0.1, 0.1, -1, 1, 1),
              D = m.addVert(0.2, 0.1, 1, 2, 1);
    m.addTri(A, B, C);
    m.addTri(B, D, C);
    m5test::SurfaceSet set({&m});
    Level lv(set.srfs, set.n);
    ASSERT_EQ(lv.runZ(0), 0);
    ASSERT_EQ(lv.count, 1);
    const M5MapList &l = lv[0];
    EXPECT_EQ(l.n, 3);
    EXPECT_EQ(l.loopInfo->area, 0);
    EXPECT_GT(dist2(pos(l.pts[0]), pos(l.pts[2])), 0.01);
}

// Slots in a wall of one surface: a gap of 1.5 t is bridged, one wider
// than the join distance becomes a break and the loop goes on; with a
// direction control either way the break stays on the gap's step.
TEST(MapLoops, SlotsAreBridgedOrBroken) {
    struct Row {
        double gap;
        int breaks;
    } rows[] = {{1.5 * kTol, 0}, {1.0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.gap);
        kelq::Mesh m;
        addWall(m, 0, 40);
        addWall(m, 40 + r.gap, 80);
        m5test::SurfaceSet set({&m});
        Level lv(set.srfs, set.n);
        for (int dir : {0, 1, -1}) {
            SCOPED_TRACE(dir);
            lv.ctl.dirCtl = dir != 0;
            lv.ctl.dirSign = dir;
            ASSERT_EQ(lv.runZ(0), 0);
            ASSERT_EQ(lv.count, 1);
            const M5MapList &l = lv[0];
            EXPECT_EQ(l.loopInfo->area, 0);
            EXPECT_EQ(breaks(l), r.breaks);
            for (int i = 0; i + 1 < l.n; ++i) {
                const double step = len(pos(l.pts[i + 1]) - pos(l.pts[i]));
                if (l.pts[i].kind == 0) {
                    EXPECT_NEAR(step, r.gap, 1e-9) << i;
                }
            }
            // The two ends: y = 0 and 80, in the loop's own order.
            const double x0 = l.pts[0].loc.pt[1], x1 = l.pts[l.n - 1].loc.pt[1];
            EXPECT_NEAR(std::min(x0, x1), 0, 1e-9);
            EXPECT_NEAR(std::max(x0, x1), 80, 1e-9);
            if (dir != 0) {
                EXPECT_EQ(l.pts[0].station, 0);
                // The wall faces -x, the tool outside it: axis x N = -y.
                EXPECT_EQ(x0 > x1, dir > 0);
            }
        }
    }
}

// The same wall twice (two surfaces), or a piece of it over part of its
// range: the section is chained once.
TEST(MapLoops, DuplicatePiecesOfNeighbouringSurfacesChainOnce) {
    kelq::Mesh wall, copy, part;
    addWall(wall, 0, 40);
    addWall(copy, 0, 40, 3);
    addWall(part, 10, 30, 2);
    m5test::SurfaceSet one({&wall}), two({&wall, &copy}), inner({&wall, &part}), innerFirst({&part, &wall});
    m5test::Profile ball(4, 0, 2);
    const double axis[3] = {0, 0, 1}, P[3] = {0, 0, 0}, Q[3] = {0, 1, 0};
    M5MapList chain{};
    ASSERT_EQ(M5LevelSections(ball, one.n, one.srfs, axis, P, Q, kTol, &chain), 0);
    const int single = chain.n;
    for (m5test::SurfaceSet *s : {&two, &inner, &innerFirst}) {
        ASSERT_EQ(M5LevelSections(ball, s->n, s->srfs, axis, P, Q, kTol, &chain), 0);
        EXPECT_GE(chain.flag, 2);
        int onWall = 0;
        for (int i = 0; i < chain.n; ++i) onWall += chain.pts[i].srfIndex == (s == &innerFirst ? 1 : 0);
        EXPECT_EQ(onWall, chain.n);
        EXPECT_EQ(chain.n, s == &two ? single : chain.n);
        EXPECT_NEAR(std::fabs(chain.pts[0].loc.pt[1] - chain.pts[chain.n - 1].loc.pt[1]), 40, 1e-9);
        for (int i = 0; i < chain.n; ++i) EXPECT_EQ(chain.pts[i].prjDir[2], 1);
    }
    M5Free(&chain.pts);
}

TEST(MapLoops, BadInputGivesNoLoop) {
    kelq::Mesh step = kelq::makeSample(kelq::Sample::Step, 8);
    m5test::SurfaceSet set({&step});
    struct Case {
        const char *what;
        double axis[3], P[3], t;
        int nullArg;  // 1 profile, 2 params, 3 cut control, 4 cap, 5 count, 6 list, 7 axis, 8 point
    } cases[] = {
        {"NaN axis", {0, kNaN, 1}, {0, 0, 10}, kTol, 0},
        {"axis not unit", {0, 0, 2}, {0, 0, 10}, kTol, 0},
        {"zero axis", {0, 0, 0}, {0, 0, 10}, kTol, 0},
        {"NaN point", {0, 0, 1}, {0, kNaN, 10}, kTol, 0},
        {"tolerance 0", {0, 0, 1}, {0, 0, 10}, 0, 0},
        {"negative tolerance", {0, 0, 1}, {0, 0, 10}, -kTol, 0},
        {"NaN tolerance", {0, 0, 1}, {0, 0, 10}, kNaN, 0},
        {"null profile", {0, 0, 1}, {0, 0, 10}, kTol, 1},
        {"null params", {0, 0, 1}, {0, 0, 10}, kTol, 2},
        {"null cut control", {0, 0, 1}, {0, 0, 10}, kTol, 3},
        {"null capacity", {0, 0, 1}, {0, 0, 10}, kTol, 4},
        {"null count", {0, 0, 1}, {0, 0, 10}, kTol, 5},
        {"null list", {0, 0, 1}, {0, 0, 10}, kTol, 6},
        {"null axis", {0, 0, 1}, {0, 0, 10}, kTol, 7},
        {"null point", {0, 0, 1}, {0, 0, 10}, kTol, 8},
    };
    KelqMemStats before;
    KelqMemGetStats(&before);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Level lv(set.srfs, set.n);
        lv.count = 7;
        const int st = RkM5MapLoops(c.t, c.nullArg == 1 ? nullptr : static_cast<const M5ToolProfile *>(lv.ball),
                                    c.nullArg == 2 ? nullptr : &lv.params, c.nullArg == 3 ? nullptr : &lv.ctl,
                                    c.nullArg == 7 ? nullptr : c.axis, c.nullArg == 8 ? nullptr : c.P, nullptr,
                                    c.nullArg == 4 ? nullptr : &lv.cap, c.nullArg == 5 ? nullptr : &lv.count,
                                    c.nullArg == 6 ? nullptr : &lv.loops);
        EXPECT_EQ(st, 1);
        EXPECT_EQ(lv.loops, nullptr);
        if (c.nullArg != 5) {
            EXPECT_EQ(lv.count, 0);
        }
    }
    {
        Level lv(set.srfs, -1);
        EXPECT_EQ(lv.runZ(10), 1);
        lv.params.nPartSrf = 1;
        lv.params.partSrfs = nullptr;
        EXPECT_EQ(lv.runZ(10), 1);
        lv.params.partSrfs = set.srfs;
        lv.params.guidePoint[0] = kNaN;
        EXPECT_EQ(lv.runZ(10), 1);
        EXPECT_EQ(lv.loops, nullptr);
    }
    KelqMemStats after;
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

// Every allocation failing in turn and the user abort at every poll, on
// the stadium plate: the status comes back, the loops so far are the
// caller's to release, and nothing leaks.
TEST_F(MapLoopsStadium, FaultSweeps) {
    lv.ctl.dirCtl = 1;
    lv.ctl.dirSign = 1;
    const double S[3] = {120, 80, 10};
    m5test::FaultSweep s;
    s.call = [&] {
        const double axis[3] = {0, 0, 1}, P[3] = {0, 0, 10};
        lv.cap = lv.count = 0;
        lv.loops = nullptr;
        const int st = RkM5MapLoops(kTol, lv.ball, &lv.params, &lv.ctl, axis, P, S, &lv.cap, &lv.count, &lv.loops);
        if (st == 0) {
            EXPECT_EQ(lv.count, 3);
        }
        for (int k = 0; k < lv.count; ++k) EXPECT_NE(lv.loops[k].loopInfo, nullptr);
        for (int k = lv.count; k < lv.cap; ++k) EXPECT_EQ(lv.loops[k].pts, nullptr);
        return st;
    };
    s.cleanup = [&] { lv.clear(); };
    s.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    s.nomemLogOptional = true;
    const m5test::SweepCounts c = m5test::runSweep(s);
    EXPECT_GT(c.allocRuns, 5);
    m5test::reportSweep("RkM5MapLoops", c);
}
