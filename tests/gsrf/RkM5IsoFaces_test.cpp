// Iso curves and crossings on the guide maps of real faces (face2.brep with
// its holes, MAT.brep with two round holes, CrankArm.brep face 4 with its
// seam): every point on the trimmed face, every curve ending on a trim loop
// or next to the following curve, no two overlapping, and the crossings of
// the round holes where the exact iso curve of the surface crosses them.
#include "gsrf/M5Gsrf.h"
#include "support/guideparts.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <BRepClass_FaceClassifier.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Curves {
    int cap = 0, n = 0;
    M5MapList *c = nullptr;
    ~Curves() { M5IsoCurvesFree(&c, &cap, &n); }
};

struct Xings {
    int cap = 0, n = 0;
    M5LoopXing *x = nullptr;
    ~Xings() { RkMemFree(&x); }
};

class IsoFaces : public testing::Test {
protected:
    void SetUp() override { RkM5FreeTrimLoops(); }
    void TearDown() override { RkM5FreeTrimLoops(); }
};

TEST_F(IsoFaces, CurvesLieOnTheTrimmedFaceAndEndOnItsLoops) {
    const std::vector<m5test::GuideFace> rows = m5test::guideFaces();
    ASSERT_FALSE(rows.empty());
    const double tol = 0.01;
    const double fractions[] = {0.013, 0.1, 0.237, 0.371, 0.5003, 0.618, 0.77, 0.9, 0.987};
    for (const m5test::GuideFace &r : rows) {
        SCOPED_TRACE(r.name);
        m5test::GuideSet g;
        ASSERT_TRUE(g.cad(r.file, r.deflection)) << g.msg;
        const TopoDS_Face face = m5test::readFace(r.file, r.face);
        ASSERT_FALSE(face.IsNull());
        const M5SrfRec &rec = g.set[r.face];
        M5OpParams params{};
        params.tol = tol;
        params.driveSrf = const_cast<M5SrfRec *>(&rec);
        ASSERT_EQ(RkM5TrimLoops(nullptr, &params, nullptr), 0);
        double umin, umax, vmin, vmax;
        BRepTools::UVBounds(face, umin, umax, vmin, vmax);
        Curves cv;  // one array over every value, as the guide cut keeps it
        int curves = 0, points = 0, splits = 0;
        for (int isoDir : {0, 1})
            for (int side : {1, -1})
                for (double f : fractions) {
                    const double value = isoDir == 1 ? umin + f * (umax - umin) : vmin + f * (vmax - vmin);
                    SCOPED_TRACE("iso " + std::string(isoDir ? "u" : "v") + " = " + std::to_string(value) +
                                 ", side " + std::to_string(side));
                    ASSERT_EQ(RkM5IsoSrf(tol, rec.map->nFaces, rec.map->faces, isoDir, value, side, &cv.cap, &cv.n,
                                         &cv.c),
                              0);
                    ASSERT_GE(cv.n, 1);
                    curves += cv.n;
                    for (int i = 0; i < cv.n; ++i) {
                        const M5MapList &c = cv.c[i];
                        ASSERT_GE(c.n, 1);
                        points += c.n;
                        for (int k = 0; k < c.n; ++k) {
                            const M5SrfPt &p = c.pts[k].loc;
                            EXPECT_NEAR(isoDir == 1 ? p.u : p.v, value, 1e-9);
                            if (k > 0) {
                                EXPECT_GT(side * (c.pts[k].station - c.pts[k - 1].station), 0);
                            }
                            // On the face, or on a chord of its boundary.
                            BRepClass_FaceClassifier cls(face, gp_Pnt2d(p.u, p.v), 1e-7);
                            if (cls.State() == TopAbs_OUT) {
                                EXPECT_LT(m5test::loopDist(p.pt), 1e-7) << "point " << k << " (" << p.u << ", " << p.v << ")";
                            }
                        }
                        // Both ends on a trim loop, or next to the neighbouring curve.
                        const double *first = c.pts[0].loc.pt, *last = c.pts[c.n - 1].loc.pt;
                        if (i + 1 < cv.n) {
                            const M5MapList &d = cv.c[i + 1];
                            // Sorted along the line and not overlapping.
                            EXPECT_TRUE(side == 1 ? d.sLo > c.sHi : d.sHi < c.sLo);
                            const double *next = d.pts[0].loc.pt;
                            const double gap = std::hypot(next[0] - last[0], next[1] - last[1], next[2] - last[2]);
                            if (gap > tol) {
                                EXPECT_LE(m5test::loopDist(last), tol) << "curve " << i << " ends off the loops";
                                EXPECT_LE(m5test::loopDist(next), tol) << "curve " << i + 1 << " starts off the loops";
                                ++splits;
                            }
                        } else {
                            EXPECT_LE(m5test::loopDist(last), tol) << "the last curve ends off the loops";
                        }
                        if (i == 0) {
                            EXPECT_LE(m5test::loopDist(first), tol) << "the first curve starts off the loops";
                        }
                    }
                }
        std::printf("%s: %d curves, %d points, %d splits at trim loops\n", r.name, curves, points, splits);
        EXPECT_GT(splits, 0);  // every face has holes some value meets
        RkM5FreeTrimLoops();
    }
}

// MAT's holes are vertical cylinders of radius 8: the iso curve of the
// exact surface crosses a hole's loop where it crosses the circle.
TEST_F(IsoFaces, CrossingsOfTheRoundHolesMatchTheExactOnes) {
    const std::string mat = m5test::matWithHoles();
    ASSERT_FALSE(mat.empty());
    m5test::GuideSet g;
    const double deflection = 0.05, tol = 0.01;
    ASSERT_TRUE(g.cad(mat, deflection)) << g.msg;
    const TopoDS_Face face = m5test::readFace(mat, 0);
    ASSERT_FALSE(face.IsNull());
    const Handle(Geom_Surface) srf = BRep_Tool::Surface(face);
    M5OpParams params{};
    params.tol = tol;
    params.driveSrf = &g.set[0];
    ASSERT_EQ(RkM5TrimLoops(nullptr, &params, nullptr), 0);
    int nLoops = 0;
    int32_t *counts = nullptr;
    M5SrfPt **pts = nullptr;
    RkM5TrimLoopsGet(&nLoops, &counts, &pts);
    ASSERT_EQ(nLoops, 3);
    // Which loop is which hole: by the centre nearest its first point.
    int holeOf[3] = {-1, -1, -1};
    for (int l = 1; l < 3; ++l)
        for (int h = 0; h < 2; ++h)
            if (std::hypot(pts[l][0].pt[0] - m5test::kMatHoles[h][0], pts[l][0].pt[1] - m5test::kMatHoles[h][1]) < 8.5)
                holeOf[l] = h;
    ASSERT_TRUE(holeOf[1] >= 0 && holeOf[2] >= 0 && holeOf[1] != holeOf[2]);
    double umin, umax, vmin, vmax;
    BRepTools::UVBounds(face, umin, umax, vmin, vmax);
    Xings xs;
    int compared = 0, crossing = 0;
    for (int isoDir : {0, 1})
        for (int i = 1; i < 100; ++i) {
            const double value = isoDir == 1 ? umin + (umax - umin) * (i + 0.137) / 100 : vmin + (vmax - vmin) * (i + 0.137) / 100;
            ASSERT_EQ(RkM5IsoXpt(tol, 0, nullptr, isoDir, value, &xs.cap, &xs.n, &xs.x), 0);
            for (int h = 0; h < 2; ++h) {
                // The exact iso curve's sign changes against the circle.
                const double cx = m5test::kMatHoles[h][0], cy = m5test::kMatHoles[h][1];
                int exact = 0;
                double closest = 1e300, prev = 0;
                const int N = 1500;
                for (int k = 0; k <= N; ++k) {
                    const double s = isoDir == 1 ? vmin + (vmax - vmin) * k / N : umin + (umax - umin) * k / N;
                    const gp_Pnt p = isoDir == 1 ? srf->Value(value, s) : srf->Value(s, value);
                    const double f = std::hypot(p.X() - cx, p.Y() - cy) - 8;
                    closest = std::min(closest, f);
                    if (k > 0 && (f < 0) != (prev < 0)) ++exact;
                    prev = f;
                }
                // Near-tangent values are left out: the loop is a polygon.
                if (std::fabs(closest) < 0.5) continue;
                int found = 0;
                for (int k = 0; k < xs.n; ++k) {
                    if (holeOf[xs.x[k].loop] != h) continue;
                    ++found;
                    const M5SrfPt &p = xs.x[k].loc;
                    const double rad = std::hypot(p.pt[0] - cx, p.pt[1] - cy);
                    EXPECT_LE(rad, 8 + 1e-6);
                    EXPECT_GE(rad, 8 - deflection - 1e-9);
                    EXPECT_NEAR(isoDir == 1 ? p.u : p.v, value, 1e-9);
                    EXPECT_EQ(xs.x[k].flag, 3);
                    EXPECT_TRUE(xs.x[k].frac >= 0 && xs.x[k].frac <= 1);
                    // On its segment.
                    const M5SrfPt &a = pts[xs.x[k].loop][xs.x[k].seg], &b = pts[xs.x[k].loop][xs.x[k].seg + 1];
                    EXPECT_LT(m5test::segDist(p.pt, a.pt, b.pt), 1e-9);
                }
                EXPECT_EQ(found, exact) << "hole " << h << " at " << (isoDir ? "u" : "v") << " = " << value;
                ++compared;
                crossing += exact > 0;
            }
        }
    EXPECT_GT(compared, 150);
    EXPECT_GT(crossing, 10);
}

}  // namespace
