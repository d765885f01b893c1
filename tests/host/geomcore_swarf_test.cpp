// What swarf cutting asks of the geometry kernel, on real and generated
// B-rep parts: boundary polylines per wire edge that faces sharing an edge
// agree on, with normals out of the material; sample grids whose ruling
// columns are straight and whose neighbours are spaced within tol; the
// faces' maps stopping a flat tool pushed sideways where the walls are;
// the circumcircle, the object variables, and a refusal with a status and
// nothing left behind for every bad input or failed allocation.
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/tlprj.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Compares grids, edge polylines and tool contacts from the geometry kernel with shapes known in
// closed form. Part builds or reads a shape, maps its faces and attaches grids; Loops then samples
// one face's boundary, using the sign that Part works out for its normals. Both keep the first
// failing status in st, because a constructor cannot assert, so a test has to look at st before
// using the rest. The small helpers turn grids and polylines into one worst error each. The last
// tests pass bad arguments, refuse allocations, and run larger parts through the same path.
const double kTol = 0.01;

std::string fixture(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/" + name; }

double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// A part in a store, mapped face by face with a sample grid on every
// record; freed at scope end.
struct Part {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    std::string msg;
    // Keeps the status of the first step that failed; the steps after it are skipped. Mapping and
    // grids need the shape from make, so that order is fixed.
    int st = -1;
    // The deflection governs the facets of the maps only. The grids are made to kTol whatever is
    // passed here.
    explicit Part(const std::function<int(kelq::ShapeStore &, std::string *)> &make, double deflection = 0.05) {
        st = make(store, &msg);
        if (st) return;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        st = kelq::mapFaces(store, fo, &set, &n, nullptr, nullptr, &msg);
        if (!st) st = kelq::attachSrfGrids(set, n, kTol);
    }
    // Returns the reading step as a function that the constructor runs on its own store. Name and
    // flag are captured by value because the function outlives this call.
    static std::function<int(kelq::ShapeStore &, std::string *)> file(const std::string &name, bool sew = false) {
        return [name, sew](kelq::ShapeStore &s, std::string *msg) {
            kelq::ReadOptions ro;
            ro.sew = sew;
            return s.read(fixture(name), ro, msg);
        };
    }
    ~Part() {
        // The grids go first, since they are reached through the records that the next call frees.
        // After a failed make this runs with a null set and n 0.
        kelq::freeSrfGrids(set, n);
        kelq::freeSurfaceSet(&set, n);
    }
    void *obj(int i) const { return set[i].info->srfObj; }
    // Relies on the kernel's surface objects beginning with an M5SrfObjHead.
    const M5SrfObjHead &head(int i) const { return *static_cast<const M5SrfObjHead *>(obj(i)); }
    // The sign that makes sampled normals point out of the material.
    int sign(int i) const { return (head(i).orient == 0 ? -1 : 1) * set[i].info->orient; }
};

// The boundary polylines of one face, freed at scope end.
struct Loops {
    // Zeroed so that the destructor has null pointers to free when GetSrfNodes fails and the
    // sampling is skipped.
    M5SrfNodes nodes{};
    M5TrimPolyline *loops = nullptr;
    int n = 0;
    int st = -1;
    // A flip of -1 hands the sampler the opposite sign, to show that the normals follow it.
    Loops(const Part &p, int face, double tol = kTol, int flip = 1) {
        st = GetSrfNodes(p.obj(face), &nodes);
        const double up[3] = {0, 0, 1};
        double scratch[2] = {0, 0};
        if (!st) st = SampleSrfLoops(p.obj(face), &nodes, tol, up, scratch, 0, flip * p.sign(face), 0, &n, &loops);
    }
    ~Loops() {
        // The points of each polyline have to go before the array that holds their pointers.
        for (int i = 0; loops && i < n; ++i) RkMemFree(&loops[i].pts);
        RkMemFree(&loops);
        RkMemFree(&nodes.pts);
        RkMemFree(&nodes.weights);
    }
    const M5TrimPolyline &operator[](int i) const { return loops[i]; }
};

// Compares with == and no tolerance, because two faces sharing an edge should carry identical
// samples, or a tool path would see a crack. With reversed set, point 0 of five is held against
// point 4, as neighbouring faces may run along their edge in opposite directions.
bool samePoints(const M5TrimPolyline &a, const M5TrimPolyline &b, bool reversed) {
    if (a.nPts != b.nPts) return false;
    for (int i = 0; i < a.nPts; ++i) {
        const M5SrfPt &q = b.pts[reversed ? b.nPts - 1 - i : i];
        for (int k = 0; k < 3; ++k)
            if (a.pts[i].pt[k] != q.pt[k]) return false;
    }
    return true;
}

// Largest distance of the inner points of a grid column from the line
// through its ends.
double columnBend(const M5SrfGrid &g, int c) {
    // With two rows there is no inner point and the result is 0, so a caller that wants a real
    // check has to ask for three rows as well.
    const double *a = g.rows[0][c].pt, *b = g.rows[g.nRows - 1][c].pt;
    double worst = 0;
    for (int r = 1; r + 1 < g.nRows; ++r) worst = std::max(worst, RkDistPntLin(g.rows[r][c].pt, a, b, nullptr, nullptr));
    return worst;
}
// The same measure across a row, for faces whose straight lines run the other way through the
// grid.
double rowBend(const M5SrfGrid &g, int r) {
    const double *a = g.rows[r][0].pt, *b = g.rows[r][g.nCols - 1].pt;
    double worst = 0;
    for (int c = 1; c + 1 < g.nCols; ++c) worst = std::max(worst, RkDistPntLin(g.rows[r][c].pt, a, b, nullptr, nullptr));
    return worst;
}

// Largest gap between the chord of two grid neighbours and the surface at
// the chord's middle, over every pair along rows and along columns.
double worstChordGap(void *obj, const M5SrfGrid &g) {
    double worst = 0;
    auto gap = [&](const M5SrfPt &a, const M5SrfPt &b) {
        double res[13];
        // A failed evaluation returns a huge gap, so it fails the tolerance check instead of
        // passing unnoticed.
        if (RkSrfEvalGeom(obj, 0.5 * (a.u + b.u), 0.5 * (a.v + b.v), 0, 0, 0, 0, res) != 0) return 1e20;
        const double mid[3] = {0.5 * (a.pt[0] + b.pt[0]), 0.5 * (a.pt[1] + b.pt[1]), 0.5 * (a.pt[2] + b.pt[2])};
        // The evaluated point sits in res[1] to res[3]. It is the surface point at the middle
        // parameters, not the nearest one, so the gap is at least the true distance from the
        // chord's middle to the surface.
        return dist(mid, res + 1);
    };
    for (int r = 0; r < g.nRows; ++r)
        for (int c = 0; c < g.nCols; ++c) {
            // Looking right and down from each point covers every neighbouring pair once.
            if (c + 1 < g.nCols) worst = std::max(worst, gap(g.rows[r][c], g.rows[r][c + 1]));
            if (r + 1 < g.nRows) worst = std::max(worst, gap(g.rows[r][c], g.rows[r + 1][c]));
        }
    return worst;
}

// solid.brep: the stadium's walls (the planes y = 57.47 and y = -2.53 and
// the R30 half cylinders about x = 208.74 and x = 28.74, all 20 high).
const double kTopY = 57.470603942871101, kBottomY = -2.5293960071289101;
const double kRightX = 208.735301971436, kLeftX = 28.7353019714, kMidY = 27.470603942871101;
// Indices of the walls in the order the store gives the faces of solid.brep. The isWall test below
// also needs them to be consecutive.
enum { kRightWall = 3, kTopWall = 4, kLeftWall = 5, kBottomWall = 6 };

// Unit normal out of the stadium's material at a wall point.
void wallNormal(int face, const double *p, double n[3]) {
    // The walls are vertical, so normals have no z part. On the cylinders the normal is radial;
    // where they meet the planes, at x = cx, it becomes (0, 1) or (0, -1), so both faces of a
    // joint expect the same normal.
    n[2] = 0;
    if (face == kTopWall || face == kBottomWall) {
        n[0] = 0, n[1] = face == kTopWall ? 1 : -1;
        return;
    }
    const double cx = face == kRightWall ? kRightX : kLeftX;
    const double dx = p[0] - cx, dy = p[1] - kMidY, l = std::hypot(dx, dy);
    n[0] = dx / l, n[1] = dy / l;
}

}  // namespace

TEST(SwarfSurfaces, StadiumWallsHaveFourLoopsSharingTheirEdgesWithNormalsOutOfTheMaterial) {
    Part p(Part::file("occ/solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    ASSERT_EQ(p.n, 8);
    // Held by pointer because a copied Loops would free the same arrays twice.
    std::vector<Loops *> all;
    for (int f = 0; f < p.n; ++f) {
        all.push_back(new Loops(p, f));
        ASSERT_EQ(all.back()->st, 0) << "face " << f;
    }
    for (int f : {kRightWall, kTopWall, kLeftWall, kBottomWall}) {
        SCOPED_TRACE("wall " + std::to_string(f));
        const Loops &l = *all[size_t(f)];
        ASSERT_EQ(l.n, 4);
        for (int i = 0; i < l.n; ++i) {
            EXPECT_EQ(l[i].loopId, 0);
            ASSERT_GE(l[i].nPts, 2);
            // The pieces run head to tail round the wire.
            const M5TrimPolyline &next = l[(i + 1) % l.n];
            EXPECT_LT(dist(l[i].pts[l[i].nPts - 1].pt, next.pts[0].pt), 1e-6);
            for (int k = 0; k < l[i].nPts; ++k) {
                const M5SrfPt &q = l[i].pts[k];
                double want[3];
                wallNormal(f, q.pt, want);
                // Taking the distance between the two vectors tests length and direction together.
                EXPECT_LT(dist(q.normal, want), 1e-6) << "point " << k << " of piece " << i;
                EXPECT_GE(q.pt[2], -1e-7);
                EXPECT_LE(q.pt[2], 20 + 1e-7);
                if (f == kTopWall || f == kBottomWall) {
                    EXPECT_NEAR(q.pt[1], f == kTopWall ? kTopY : kBottomY, 1e-6);
                } else {
                    const double cx = f == kRightWall ? kRightX : kLeftX;
                    EXPECT_NEAR(std::hypot(q.pt[0] - cx, q.pt[1] - kMidY), 30, 1e-6);
                    // Chords of the arcs stay within tol of the wall.
                    if (k > 0) {
                        const M5SrfPt &a = l[i].pts[k - 1];
                        const double mx = 0.5 * (a.pt[0] + q.pt[0]) - cx, my = 0.5 * (a.pt[1] + q.pt[1]) - kMidY;
                        // The gap at a chord's middle is 30 (1 - cos(da / 2)). A tol of 0.01
                        // allows da up to about 0.0516, so a half circle needs at least 61 chords.
                        // Chords of the straight vertical edges have a gap of 0.
                        EXPECT_LE(30 - std::hypot(mx, my), kTol + 1e-9);
                    }
                }
            }
        }
    }
    // Every edge met by two faces carries the same points on both.
    int shared = 0, wallPairs = 0;
    auto isWall = [](int f) { return f >= kRightWall && f <= kBottomWall; };
    for (int fa = 0; fa < p.n; ++fa)
        for (int fb = fa + 1; fb < p.n; ++fb)
            for (int i = 0; i < all[size_t(fa)]->n; ++i)
                for (int j = 0; j < all[size_t(fb)]->n; ++j) {
                    const M5TrimPolyline &a = (*all[size_t(fa)])[i], &b = (*all[size_t(fb)])[j];
                    const double *a0 = a.pts[0].pt, *a1 = a.pts[a.nPts - 1].pt, *b0 = b.pts[0].pt,
                                 *b1 = b.pts[b.nPts - 1].pt;
                    const bool fwd = dist(a0, b0) < 1e-6 && dist(a1, b1) < 1e-6;
                    // Pieces are paired by their ends alone and compared point by point
                    // afterwards, so an edge sampled differently on its two faces fails instead of
                    // going uncounted. On a closed circle both directions match, and agreement in
                    // either one is enough.
                    const bool back = dist(a0, b1) < 1e-6 && dist(a1, b0) < 1e-6;
                    if (!fwd && !back) continue;
                    if (dist(a0, a1) < 1e-6 && a.nPts != b.nPts) continue;  // two different closed circles
                    ++shared;
                    if (isWall(fa) && isWall(fb)) ++wallPairs;
                    EXPECT_TRUE((fwd && samePoints(a, b, false)) || (back && samePoints(a, b, true)))
                        << "faces " << fa << " and " << fb << ", pieces " << i << " and " << j;
                }
    EXPECT_EQ(wallPairs, 4);
    // 4 wall joints, 8 wall edges on the top and the floor, 2 x 2 hole circles.
    EXPECT_EQ(shared, 16);
    for (Loops *l : all) delete l;
}

TEST(SwarfSurfaces, RuledGridsHaveStraightColumnsAndNeighboursWithinTol) {
    struct Case {
        const char *name;
        std::function<int(kelq::ShapeStore &, std::string *)> make;
        int faces;
    };
    auto twist = [](double deg) {
        return [deg](kelq::ShapeStore &s, std::string *msg) {
            kelq::TwistOptions o;
            o.turnDeg = deg;
            return kelq::makeTwistedSquare(o, s, msg);
        };
    };
    const Case cases[] = {
        {"twisted square 5", twist(5), 4},
        {"twisted square 30", twist(30), 4},
        {"fan", [](kelq::ShapeStore &s, std::string *m) { return kelq::makeFan(kelq::FanOptions(), s, m); }, 1},
        {"stadium", Part::file("occ/solid.brep"), 8},
        {"cut cylinder",
         [](kelq::ShapeStore &s, std::string *m) { return kelq::makeCutCylinder(kelq::CutCylinderOptions(), s, m); },
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Part p(c.make);
        ASSERT_EQ(p.st, 0) << p.msg;
        ASSERT_EQ(p.n, c.faces);
        for (int f = 0; f < p.n; ++f) {
            SCOPED_TRACE("face " + std::to_string(f));
            const M5SrfGrid *g = p.set[f].grid;
            ASSERT_NE(g, nullptr);
            const M5SrfObjHead &h = p.head(f);
            // The grid spans the face's parameter box, corner to corner.
            EXPECT_EQ(g->rows[0][0].u, h.domain[0]);
            // Exact equality is meant: the grid must end on the limits of the box themselves, not
            // on a value reached by adding up steps. Columns run along v and rows along u.
            EXPECT_EQ(g->rows[0][0].v, h.domain[2]);
            EXPECT_EQ(g->rows[g->nRows - 1][g->nCols - 1].u, h.domain[1]);
            EXPECT_EQ(g->rows[g->nRows - 1][g->nCols - 1].v, h.domain[3]);
            // A plane needs no inner points, so its four corners are the whole grid and the checks
            // on chords and straightness do not apply.
            if (h.srfType == M5SRF_OBJ_PLANE) {
                EXPECT_EQ(g->nRows, 2);
                EXPECT_EQ(g->nCols, 2);
                continue;
            }
            // The third row gives columnBend an inner point to measure; with two rows the
            // straightness check would pass without testing anything.
            EXPECT_GE(g->nRows, 3);
            EXPECT_GE(g->nCols, 2);
            EXPECT_LE(worstChordGap(p.obj(f), *g), kTol);
            // Every face here but the cut cylinder's is ruled along v.
            if (std::string(c.name) != "cut cylinder" || h.srfType == kelq::GEOM_SRF_CYLINDER) {
                for (int col = 0; col < g->nCols; ++col) EXPECT_LT(columnBend(*g, col), 1e-9) << "column " << col;
            }
        }
    }
}

TEST(SwarfSurfaces, TheFanMeetsAtItsApexAndTheCutCylinderGridReachesPastItsCut) {
    {
        Part p([](kelq::ShapeStore &s, std::string *m) { return kelq::makeFan(kelq::FanOptions(), s, m); });
        ASSERT_EQ(p.st, 0) << p.msg;
        const M5SrfGrid &g = *p.set[0].grid;
        const double apex[3] = {0, 0, 20};
        int atApex = 0;
        // The apex is one end of the rulings, so one whole end row collapses into it. The test
        // accepts either end, but not both.
        for (int r : {0, g.nRows - 1}) {
            bool all = true;
            for (int c = 0; c < g.nCols; ++c) all = all && dist(g.rows[r][c].pt, apex) < 1e-9;
            atApex += all;
        }
        EXPECT_EQ(atApex, 1);
        Loops l(p, 0);
        ASSERT_EQ(l.st, 0);
        double worst = 0;
        for (int i = 0; i < l.n; ++i)
            for (int k = 0; k < l[i].nPts; ++k) {
                const double *q = l[i].pts[k].pt;
                // What is left must lie on the base circle, so a straight edge up to the apex may
                // carry no points between its ends.
                if (dist(q, apex) < 1e-9) continue;
                // The base circle at z 0 of radius 15.
                worst = std::max({worst, std::fabs(q[2]), std::fabs(std::hypot(q[0], q[1]) - 15)});
            }
        EXPECT_LT(worst, 1e-7);
    }
    Part p([](kelq::ShapeStore &s, std::string *m) { return kelq::makeCutCylinder(kelq::CutCylinderOptions(), s, m); });
    ASSERT_EQ(p.st, 0) << p.msg;
    int wall = -1;
    for (int f = 0; f < p.n; ++f)
        if (p.head(f).srfType == kelq::GEOM_SRF_CYLINDER) wall = f;
    ASSERT_GE(wall, 0);
    const double s30 = std::sin(M_PI / 6), c30 = std::cos(M_PI / 6);
    // Signed distance from the cutting plane, which passes through (0, 0, 30) tilted by 30
    // degrees. On the radius 20 wall the cut runs from z 18.45 at x = 20 up to z 41.55 at x = -20.
    auto above = [&](const double *q) { return s30 * q[0] + c30 * (q[2] - 30); };
    Loops l(p, wall);
    ASSERT_EQ(l.st, 0);
    int onCut = 0;
    for (int i = 0; i < l.n; ++i)
        for (int k = 0; k < l[i].nPts; ++k) {
            const M5SrfPt &q = l[i].pts[k];
            EXPECT_NEAR(std::hypot(q.pt[0], q.pt[1]), 20, 1e-6);
            EXPECT_LE(above(q.pt), 1e-6);  // nothing of the boundary above the cut
            onCut += std::fabs(above(q.pt)) < 1e-6;
            // Out of the cylinder's material: away from its axis.
            EXPECT_GT(q.normal[0] * q.pt[0] + q.normal[1] * q.pt[1], 19.999);
        }
    EXPECT_GT(onCut, 8);
    // The grid covers the parameter box, beyond the trimmed boundary.
    const M5SrfGrid &g = *p.set[wall].grid;
    // The parameter box has to reach the highest point of the cut all the way round. At x = 20 and
    // z 41.55 the distance above the plane is 10 + 10 = 20, far over the 1 asked for.
    bool past = false;
    for (int r = 0; r < g.nRows; ++r)
        for (int c = 0; c < g.nCols; ++c) past = past || above(g.rows[r][c].pt) > 1;
    EXPECT_TRUE(past);
}

TEST(SwarfSurfaces, SewnWingSkinsShareBothRulings) {
    Part p(Part::file("occ/wing.brep", true), 0.01);
    ASSERT_EQ(p.st, 0) << p.msg;
    ASSERT_EQ(p.n, 4);
    Loops upper(p, 0), lower(p, 1);
    ASSERT_EQ(upper.st, 0);
    ASSERT_EQ(lower.st, 0);
    int shared = 0;
    for (int i = 0; i < upper.n; ++i)
        for (int j = 0; j < lower.n; ++j) {
            const M5TrimPolyline &a = upper[i], &b = lower[j];
            const bool back = dist(a.pts[0].pt, b.pts[b.nPts - 1].pt) < 1e-6 &&
                              dist(a.pts[a.nPts - 1].pt, b.pts[0].pt) < 1e-6;
            const bool fwd = dist(a.pts[0].pt, b.pts[0].pt) < 1e-6 && dist(a.pts[a.nPts - 1].pt, b.pts[b.nPts - 1].pt) < 1e-6;
            // The chord-wise edges (upper and lower airfoil halves) end
            // where the rulings do but are edges of their own.
            if (!(fwd && samePoints(a, b, false)) && !(back && samePoints(a, b, true))) continue;
            // A pair whose points differ is passed over rather than reported, so a ruling sampled
            // differently on the two skins shows up as a wrong count after the loops.
            ++shared;
            // A ruling: a straight edge.
            for (int k = 0; k < a.nPts; ++k)
                EXPECT_LT(RkDistPntLin(a.pts[k].pt, a.pts[0].pt, a.pts[a.nPts - 1].pt, nullptr, nullptr), 1e-6);
        }
    EXPECT_EQ(shared, 2);
    for (int f = 0; f < p.n; ++f) {
        const M5SrfGrid &g = *p.set[f].grid;
        double cols = 0, rows = 0;
        for (int c = 0; c < g.nCols; ++c) cols = std::max(cols, columnBend(g, c));
        for (int r = 0; r < g.nRows; ++r) rows = std::max(rows, rowBend(g, r));
        // The rulings may run along rows on one face and along columns on another, so the
        // straighter family counts.
        EXPECT_LT(std::min(cols, rows), 1e-9) << "face " << f << ": a family of straight rulings";
    }
}

TEST(SwarfSurfaces, WedgeLoopsEndAtItsCorners) {
    Part p(Part::file("occ/wedge_ok.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    ASSERT_EQ(p.n, 6);
    const double corners[][3] = {{0, 0, 0}, {8, 0, 0}, {5, 0, 10}, {0, 0, 10}, {0, 10, 0}, {8, 10, 0}, {5, 7, 10}, {0, 7, 10}};
    for (int f = 0; f < p.n; ++f) {
        Loops l(p, f);
        ASSERT_EQ(l.st, 0);
        ASSERT_EQ(l.n, 4) << "face " << f;
        for (int i = 0; i < l.n; ++i) {
            EXPECT_EQ(l[i].nPts, 2);
            int hits = 0;
            // A piece must start at exactly one of the eight corners. With two points per piece
            // this leaves no extra samples on the straight edges.
            for (const auto &c : corners) hits += dist(l[i].pts[0].pt, c) < 1e-7;
            EXPECT_EQ(hits, 1) << "face " << f << " piece " << i;
        }
        // The normal follows the sign handed in, the points stay.
        Loops turned(p, f, kTol, -1);
        ASSERT_EQ(turned.st, 0);
        ASSERT_EQ(turned.n, l.n);
        for (int i = 0; i < l.n; ++i)
            for (int k = 0; k < l[i].nPts; ++k) {
                // The negation is exact, because a changed sign should affect the normals without
                // sampling the edge differently.
                const double *a = l[i].pts[k].normal, *b = turned[i].pts[k].normal;
                EXPECT_TRUE(a[0] == -b[0] && a[1] == -b[1] && a[2] == -b[2]);
                EXPECT_EQ(dist(l[i].pts[k].pt, turned[i].pts[k].pt), 0);
            }
        // The 2 x 2 grid of a plane's box; the box of a trapezoid reaches past it.
        EXPECT_EQ(p.set[f].grid->nRows, 2);
        EXPECT_EQ(p.set[f].grid->nCols, 2);
    }
}

TEST(SwarfSurfaces, FlatToolPushedSidewaysStopsOnTheStadiumWalls) {
    const double deflection = 0.05;
    Part p(Part::file("occ/solid.brep"), deflection);
    ASSERT_EQ(p.st, 0) << p.msg;
    // The flat tool has radius 5, which is why the top wall's distance is 70 - 57.4706 - 5 =
    // 7.5294.
    m5test::Profile flat(10, 0, 0);
    const double axis[3] = {0, 0, 1}, dir[3] = {0, -1, 0};
    struct Shot {
        double x;
        int face;
        double want;  // the analytic distance to the exact wall
    };
    // Pushing 15 off the cylinder's axis gives a slanted contact. The tool touches when the two
    // axes are 30 + 5 = 35 apart, so the y gap is sqrt(35^2 - 15^2) = 31.62 and the travel 70 -
    // 27.47 - 31.62 = 10.91.
    const double dx = 15;
    const Shot shots[] = {
        {118.735, kTopWall, 70 - kTopY - 5},
        {kRightX + dx, kRightWall, 70 - kMidY - std::sqrt(35.0 * 35.0 - dx * dx)},
    };
    for (const Shot &s : shots) {
        SCOPED_TRACE("face " + std::to_string(s.face));
        const double tip[3] = {s.x, 70, 5};
        M5PrjHit hit{};
        // Set to -1 so that the check on hit.srf can pass only if the call fills it in.
        hit.srf = hit.face = hit.cell = hit.tri = -1;
        double d = 0;
        ASSERT_EQ(RkM5AreaPrjSrf(0.1 * kTol, flat, 4, nullptr, p.n, p.set, axis, tip, dir, -1, &d, &hit), 0);
        EXPECT_EQ(hit.srf, s.face);
        if (s.face == kTopWall) {
            EXPECT_NEAR(d, 7.5294, 5e-5);
            EXPECT_NEAR(d, s.want, 1e-6);
        } else {
            // The facets lie inside the convex wall: the tool goes on past
            // the exact wall by at most the facets' sagitta along the push.
            EXPECT_GE(d, s.want - 1e-9);
            // The deflection is measured along the radius but the push is slanted to it, so it is
            // divided by the cosine of the contact angle: 0.05 / 0.9035 is about 0.0553 of extra
            // travel.
            EXPECT_LE(d, s.want + deflection / std::sqrt(1 - (dx / 35) * (dx / 35)) + 1e-9);
        }
    }
}

TEST(SwarfSurfaces, CircumcircleInClosedForm) {
    struct Case {
        double a[3], b[3], c[3];
        double centre[3];
        double radius;
    };
    const Case cases[] = {
        {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {2, 1.5, 0}, 2.5},                         // right angle: hypotenuse middle
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, std::sqrt(2.0 / 3)},  // equilateral, leaning
        {{10, 10, 5}, {10, 10, 5 + 1e-3}, {10, 10 + 1e-3, 5}, {10, 10 + 5e-4, 5 + 5e-4}, std::sqrt(5e-7)},
    };
    for (const Case &c : cases) {
        double ctr[3], r = 0;
        ASSERT_EQ(RkTriCirCen(c.a, c.b, c.c, ctr, &r), 0);
        // The tolerance grows with the radius but has an absolute floor. The last case has sides
        // of about 0.001 at coordinates near 10, so it would expose a method that loses digits by
        // working with absolute coordinates.
        EXPECT_LT(dist(ctr, c.centre), 1e-12 * (1 + c.radius));
        EXPECT_NEAR(r, c.radius, 1e-12 * (1 + c.radius));
        for (const double *q : {c.a, c.b, c.c}) EXPECT_NEAR(dist(q, ctr), r, 1e-12 * (1 + r));
    }
    const double nan = std::nan(""), o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, x2[3] = {2, 0, 0}, y[3] = {0, 1, 0},
                 bad[3] = {nan, 0, 0};
    // Markers: refused calls must leave both outputs as they were.
    double ctr[3] = {7, 7, 7}, r = 7;
    EXPECT_EQ(RkTriCirCen(o, x, x2, ctr, &r), KELQ_TLPRJ_BAD_INPUT);  // collinear
    EXPECT_EQ(RkTriCirCen(o, o, y, ctr, &r), KELQ_TLPRJ_BAD_INPUT);   // two points in one
    EXPECT_EQ(RkTriCirCen(o, x, bad, ctr, &r), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkTriCirCen(nullptr, x, y, ctr, &r), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkTriCirCen(o, x, y, nullptr, &r), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(RkTriCirCen(o, x, y, ctr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(ctr[0], 7);
    EXPECT_EQ(r, 7);
}

TEST(SwarfSurfaces, KernelFacesCarryTheSurfaceVariable) {
    // Empties the table first, so entries from earlier tests in the same process cannot answer the
    // lookups.
    CdObjVarClear();
    Part p(Part::file("occ/wedge_ok.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    for (int f = 0; f < p.n; ++f) {
        int idx = -1;
        EXPECT_EQ(CdObjVarGetIdx(p.set[f].info->objIdx, CD_VAR_SURFACE, &idx), 0);
        EXPECT_EQ(idx, f);
        EXPECT_EQ(CdObjVarGetIdx(p.set[f].info->objIdx, CD_VAR_SURFACE + 1, &idx), CD_ERR_NO_VAR);
        EXPECT_EQ(CdObjVarGetIdx(p.set[f].info->objIdx, CD_VAR_SURFACE, nullptr), CD_ERR_NO_VAR);
    }
    EXPECT_EQ(CdObjVarGetIdx(-5, CD_VAR_SURFACE, nullptr), CD_ERR_NO_VAR);
    // After clearing, even index 0 is unknown, and a failed lookup must leave the caller's value
    // alone.
    CdObjVarClear();
    int idx = 42;
    EXPECT_EQ(CdObjVarGetIdx(0, CD_VAR_SURFACE, &idx), CD_ERR_NO_VAR);
    EXPECT_EQ(idx, 42);
}

TEST(SwarfSurfaces, BadInputIsRefusedWithAStatusAndNothingLeft) {
    Part p(Part::file("occ/solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    const double nan = std::nan(""), up[3] = {0, 0, 1};
    void *face = p.obj(kTopWall);
    // A mesh-only surface: no kernel face behind it.
    kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    M5SrfRec *meshSet = nullptr;
    int nMesh = 0;
    std::string err;
    ASSERT_TRUE(kelq::buildSurfaceSet({&m}, kelq::MapOptions(), &meshSet, &nMesh, &err)) << err;
    // The baseline that counts is taken here, with the mesh surface set alive. The closing
    // snapshot is read before that set is freed, so the set weighs equally in both.
    KelqMemGetStats(&before);
    void *mesh = meshSet[0].info->srfObj;
    int junk = 0;

    // A pointer that is neither null nor valid, so the check below shows that a refusal resets the
    // output to null. The loops pointer further down starts the same way.
    M5SrfGrid *g = reinterpret_cast<M5SrfGrid *>(&junk);
    EXPECT_EQ(M5SrfGridMake(nullptr, kTol, &g), GEOM_ERR_ARG);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(M5SrfGridMake(face, kTol, nullptr), GEOM_ERR_ARG);
    for (double tol : {0.0, -1.0, nan, double(INFINITY)}) EXPECT_EQ(M5SrfGridMake(face, tol, &g), GEOM_ERR_ARG);
    EXPECT_EQ(M5SrfGridMake(&junk, kTol, &g), GEOM_ERR_ARG);  // not a surface object
    M5SrfGridFree(nullptr);

    M5SrfNodes nodes;
    EXPECT_EQ(GetSrfNodes(nullptr, &nodes), GEOM_ERR_ARG);
    EXPECT_EQ(nodes.pts, nullptr);
    EXPECT_EQ(GetSrfNodes(face, nullptr), GEOM_ERR_ARG);
    EXPECT_EQ(GetSrfNodes(mesh, &nodes), GEOM_ERR_ARG);
    ASSERT_EQ(GetSrfNodes(face, &nodes), 0);
    EXPECT_GE(nodes.nU, 2);
    EXPECT_GE(nodes.nV, 2);

    int n = 7;
    M5TrimPolyline *loops = reinterpret_cast<M5TrimPolyline *>(&junk);
    // Shares n and loops between calls; the first refusal has to reset both, from 7 to 0 and from
    // the stray pointer to null.
    auto sample = [&](void *obj, const M5SrfNodes *nd, double tol, int orient) {
        return SampleSrfLoops(obj, nd, tol, up, nullptr, 0, orient, 0, &n, &loops);
    };
    EXPECT_EQ(sample(nullptr, &nodes, kTol, 1), GEOM_ERR_ARG);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(loops, nullptr);
    EXPECT_EQ(sample(mesh, &nodes, kTol, 1), GEOM_ERR_ARG);
    EXPECT_EQ(sample(face, nullptr, kTol, 1), GEOM_ERR_ARG);
    M5SrfNodes empty{};
    EXPECT_EQ(sample(face, &empty, kTol, 1), GEOM_ERR_ARG);
    for (double tol : {0.0, -1.0, nan, double(INFINITY)}) EXPECT_EQ(sample(face, &nodes, tol, 1), GEOM_ERR_ARG);
    // An orientation of 0 gives the normals no side, so it is refused like a bad tolerance.
    EXPECT_EQ(sample(face, &nodes, kTol, 0), GEOM_ERR_ARG);
    EXPECT_EQ(SampleSrfLoops(face, &nodes, kTol, up, nullptr, 0, 1, 0, nullptr, &loops), GEOM_ERR_ARG);
    EXPECT_EQ(SampleSrfLoops(face, &nodes, kTol, up, nullptr, 0, 1, 0, &n, nullptr), GEOM_ERR_ARG);
    RkMemFree(&nodes.pts);
    RkMemFree(&nodes.weights);

    EXPECT_EQ(kelq::attachSrfGrids(nullptr, 1, kTol), GEOM_ERR_ARG);
    M5SrfRec noInfo{};
    EXPECT_EQ(kelq::attachSrfGrids(&noInfo, 1, kTol), GEOM_ERR_ARG);
    EXPECT_EQ(noInfo.grid, nullptr);

    kelq::ShapeStore s;
    std::string msg;
    kelq::TwistOptions tw;
    tw.turnDeg = 90;
    EXPECT_EQ(kelq::makeTwistedSquare(tw, s, &msg), GEOM_ERR_ARG);
    tw = kelq::TwistOptions(), tw.side = nan;
    EXPECT_EQ(kelq::makeTwistedSquare(tw, s, &msg), GEOM_ERR_ARG);
    kelq::FanOptions fan;
    // The base circle lies at z 0, so an apex at that height would flatten the fan into its own
    // plane.
    fan.apex[2] = 0;
    EXPECT_EQ(kelq::makeFan(fan, s, &msg), GEOM_ERR_ARG);
    fan = kelq::FanOptions(), fan.radius = -1;
    EXPECT_EQ(kelq::makeFan(fan, s, &msg), GEOM_ERR_ARG);
    kelq::CutCylinderOptions cc;
    // With the default tilt of 30 degrees and radius 20, the cut drops 11.55 below its height on
    // the axis, so 5 would end at z -6.55, under the floor.
    cc.cutZ = 5;  // the cut would leave the wall through the floor
    EXPECT_EQ(kelq::makeCutCylinder(cc, s, &msg), GEOM_ERR_ARG);
    cc = kelq::CutCylinderOptions(), cc.tiltDeg = nan;
    EXPECT_EQ(kelq::makeCutCylinder(cc, s, &msg), GEOM_ERR_ARG);
    EXPECT_EQ(s.nFaces(), 0);

    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    kelq::freeSurfaceSet(&meshSet, nMesh);
}

TEST(SwarfSurfaces, EveryRefusedAllocationLeavesNothingBehind) {
    Part p(Part::file("occ/solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    void *wall = p.obj(kRightWall);
    {
        M5SrfGrid *g = nullptr;
        m5test::FaultSweep sw;
        // The call returns its status to the sweep, and the cleanup frees whatever it produced, so
        // the same call can be repeated from the same state.
        sw.call = [&] { return M5SrfGridMake(wall, kTol, &g); };
        sw.cleanup = [&] { M5SrfGridFree(&g); };
        m5test::reportSweep("M5SrfGridMake", m5test::runSweep(sw));
    }
    M5SrfNodes nodes{};
    {
        m5test::FaultSweep sw;
        sw.call = [&] { return GetSrfNodes(wall, &nodes); };
        sw.cleanup = [&] {
            RkMemFree(&nodes.pts);
            RkMemFree(&nodes.weights);
        };
        m5test::reportSweep("GetSrfNodes", m5test::runSweep(sw));
    }
    // The nodes are made once more without faults, because the loop sweep below needs them as
    // input. They are freed after it.
    ASSERT_EQ(GetSrfNodes(wall, &nodes), 0);
    {
        int n = 0;
        M5TrimPolyline *loops = nullptr;
        const double up[3] = {0, 0, 1};
        m5test::FaultSweep sw;
        sw.call = [&] { return SampleSrfLoops(wall, &nodes, kTol, up, nullptr, 0, p.sign(kRightWall), 0, &n, &loops); };
        sw.cleanup = [&] {
            for (int i = 0; loops && i < n; ++i) RkMemFree(&loops[i].pts);
            RkMemFree(&loops);
            // The count is reset along with the pointer, so the next round starts with the two in
            // agreement.
            n = 0;
        };
        sw.inputs = {m5test::bytesOf(&nodes)};
        m5test::reportSweep("SampleSrfLoops", m5test::runSweep(sw));
    }
    RkMemFree(&nodes.pts);
    RkMemFree(&nodes.weights);
    {
        // Part's constructor has already attached grids, so they are freed first and the sweep
        // starts from records without any. Part's destructor will call freeSrfGrids on the same
        // records again, so it has to accept records whose grids are gone.
        kelq::freeSrfGrids(p.set, p.n);
        m5test::FaultSweep sw;
        sw.call = [&] { return kelq::attachSrfGrids(p.set, p.n, kTol); };
        sw.cleanup = [&] { kelq::freeSrfGrids(p.set, p.n); };
        m5test::reportSweep("attachSrfGrids", m5test::runSweep(sw));
    }
}

TEST(SwarfSurfaces, EveryFaceOfRealPartsGivesItsGridAndLoops) {
    struct Fx {
        const char *file;
        double deflection;
    };
    // The parts differ in format and size, so each has its own deflection for the maps; grids and
    // loops still use kTol.
    const Fx parts[] = {{"occ/CrankArm.brep", 0.2}, {"occ/shell1.brep", 0.1}, {"step/linkrods.step", 0.02},
                        {"iges/bearing.iges", 0.01}};
    for (const Fx &fx : parts) {
        SCOPED_TRACE(fx.file);
        Part p(Part::file(fx.file), fx.deflection);
        ASSERT_EQ(p.st, 0) << p.msg;
        for (int f = 0; f < p.n; ++f) {
            EXPECT_NE(p.set[f].grid, nullptr);
            // Among them closed faces whose parameter box passes a full
            // turn by a rounding (linkrods.step face 6).
            Loops l(p, f);
            ASSERT_EQ(l.st, 0) << "face " << f;
            int edges = 0;
            // Sums the edges over all wires of the face, outer and inner, because the sampler
            // returns the polylines of every wire in one flat array.
            for (int w = 0; w < p.store.nWires(f); ++w) edges += p.store.nWireEdges(f, w);
            EXPECT_EQ(l.n, edges) << "face " << f;
        }
    }
}
