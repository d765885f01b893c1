// The guide-surface cut over real faces, the guide map of the face over
// its part map: one pass per iso value, broken where it meets a hole and
// never stepping over one, zigzag order, the sides and direction written
// back, every location and move within tol of the part, the axes in the
// cone; neighbouring passes no farther apart than the step, also over a
// surface split into two faces of one map.
#include "gsrf/M5Gsrf.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/guideparts.h"
#include "support/operation.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A guide-surface operation: the guide record over the part records.
struct GuideOp {
    m5test::CutTool tool;
    M5OpParams params{};
    M5CutCtl cut{};
    int n = 0;
    M5Pass *passes = nullptr;
    explicit GuideOp(double dia) : tool(dia, dia / 2) {
        params.tol = 0.01;
        params.dirSelect = 2;
        params.nPartSrf = 1;
        cut.kind = 0;
        cut.refAxis[2] = 1;
        cut.maxTilt = 0.3;
        cut.maxAngStep = 0.2;
    }
    ~GuideOp() {
        for (int i = 0; passes && i < n; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        RkM5FreeTrimLoops();
    }
    int run(M5SrfRec *guide, M5SrfRec *part, const double *start = nullptr) {
        params.driveSrf = guide;
        params.partSrfs = part;
        return RkM5GuideSrfCut(&tool.prof, &tool.rec, &params, &cut, start, &n, &passes);
    }
};

class GuideCutParts : public testing::Test {
protected:
    void SetUp() override { RkM5FreeTrimLoops(); }
    void TearDown() override { RkM5FreeTrimLoops(); }
};

TEST_F(GuideCutParts, PassesBreakAtHolesAndStayOnThePart) {
    const std::vector<m5test::GuideFace> faces = m5test::guideFaces();
    ASSERT_FALSE(faces.empty());
    struct Row : m5test::GuideFace {
        double dia;
        int passesAcross;  // about this many passes over the face
    };
    const Row rows[] = {
        {faces[0], 6, 14},  // face2
        {faces[1], 6, 10},  // MAT with two holes
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        m5test::GuideSet guide, part;
        ASSERT_TRUE(guide.cad(r.file, r.deflection, 1)) << guide.msg;
        ASSERT_TRUE(part.cad(r.file, r.deflection, 0)) << part.msg;
        const TopoDS_Face face = m5test::readFace(r.file, 0);
        ASSERT_FALSE(face.IsNull());
        const double *box = guide.set[0].map->box;
        const double extent = std::max(box[1] - box[0], box[3] - box[2]);
        GuideOp op(r.dia);
        op.cut.step = extent / r.passesAcross;
        // The cone about the face's normal at its first trim point.
        const M5SrfPt &p0 = guide.set[0].map->faces[0].loops[0].pts[0];
        for (int q = 0; q < 3; ++q) op.cut.refAxis[q] = p0.normal[q];
        std::printf("%s: reference axis %.4f %.4f %.4f, extent %.3f\n", r.name, op.cut.refAxis[0], op.cut.refAxis[1],
                    op.cut.refAxis[2], extent);
        ASSERT_EQ(op.run(&guide.set[0], &part.set[0]), 0);
        EXPECT_TRUE(op.params.dirSelect == 0 || op.params.dirSelect == 1);
        EXPECT_EQ(op.params.startSideU, 1);  // zigzag without a start point
        EXPECT_EQ(op.params.startSideV, 1);
        ASSERT_GE(op.n, r.passesAcross / 2);
        ASSERT_LE(op.n, 4 * r.passesAcross);
        const int curveSide = op.params.dirSelect == 0 ? op.params.startSideU : op.params.startSideV;
        int breaks = 0, locations = 0, steps = 0;
        double worst = 0, deepestLoc = 0;
        for (int i = 0; i < op.n; ++i) {
            SCOPED_TRACE("pass " + std::to_string(i));
            const M5Pass &p = op.passes[i];
            EXPECT_EQ(p.dirCode, i % 2);
            if (p.n == 0) continue;
            EXPECT_GE(p.inUse, 1);
            locations += p.n;
            // Zigzag: every other pass runs back along the iso line.
            if (p.n >= 2 && p.locs[0].param != p.locs[p.n - 1].param) {
                EXPECT_EQ((p.locs[p.n - 1].param - p.locs[0].param) * curveSide > 0, i % 2 == 0);
            }
            for (int k = 0; k < p.n; ++k) {
                const M5ToolLoc &l = p.locs[k];
                EXPECT_GE(l.axis[0] * op.cut.refAxis[0] + l.axis[1] * op.cut.refAxis[1] + l.axis[2] * op.cut.refAxis[2],
                          std::cos(0.3) - 1e-9)
                    << "location " << k;
                EXPECT_TRUE(l.hit.srf == 0) << "location " << k;
                EXPECT_GE(l.tip[0], p.box.xmin);
                EXPECT_LE(l.tip[0], p.box.xmax);
                if (k + 1 < p.n && l.kind == 0) ++breaks;
                if (k + 1 == p.n || l.kind == 0) continue;
                // An unbroken step: no sample of it lies in a hole.
                ++steps;
                const M5ToolLoc &m = p.locs[k + 1];
                for (int j = 1; j < 8; ++j) {
                    const double t = j / 8.0;
                    const double u = l.hit.u + t * (m.hit.u - l.hit.u), v = l.hit.v + t * (m.hit.v - l.hit.v);
                    BRepClass_FaceClassifier cls(face, gp_Pnt2d(u, v), 1e-7);
                    if (cls.State() != TopAbs_OUT) continue;
                    double x[3];
                    for (int q = 0; q < 3; ++q) x[q] = l.hit.pt[q] + t * (m.hit.pt[q] - l.hit.pt[q]);
                    EXPECT_LT(m5test::loopDist(x), 0.5) << "the step from location " << k << " passes over a hole";
                }
            }
            worst = std::max(worst, m5test::passMoveGouge(&op.tool.prof, p.locs, p.n, {&part.all}, op.params.tol));
            deepestLoc = std::max(deepestLoc, m5test::passGouge(&op.tool.prof, p.locs, p.n, {&part.all}));
        }
        std::printf("%s: %d passes, %d locations, %d steps, %d breaks, deepest location %.5f, move %.5f\n", r.name,
                    op.n, locations, steps, breaks, deepestLoc, worst);
        EXPECT_GT(breaks, 0);
        EXPECT_LE(deepestLoc, op.params.tol);
        // On MAT one move turns the axis by 15 degrees over 0.4 mm: sampled
        // by the tool's travel, not only its tip's, it stays within tol.
        EXPECT_LE(worst, op.params.tol);
    }
}

// Node grids fine enough for the surfaces' features between grid lines.
constexpr int kFineGrid = 129;

// wing.brep's face 0 written as two faces of its surface split at u = 0.05,
// and the guide record of the whole face carrying a map of the two.
struct SplitWing {
    m5test::GuideSet whole, halves;
    M5PrjFace faces[2]{};
    M5PrjTriCell *cells[2]{};
    M5PrjMap map{};
    M5SrfRec rec{};
    bool make() {
        const std::string wing = m5test::occPart("wing.brep");
        const TopoDS_Face f = m5test::readFace(wing, 0);
        if (f.IsNull()) return false;
        double u0, u1, v0, v1;
        BRepTools::UVBounds(f, u0, u1, v0, v1);
        const Handle(Geom_Surface) srf = BRep_Tool::Surface(f);
        BRep_Builder b;
        TopoDS_Compound two;
        b.MakeCompound(two);
        b.Add(two, BRepBuilderAPI_MakeFace(srf, u0, 0.05, v0, v1, 1e-7).Face());
        b.Add(two, BRepBuilderAPI_MakeFace(srf, 0.05, u1, v0, v1, 1e-7).Face());
        const std::string out = m5test::tempPath("wing_split.brep");
        if (!BRepTools::Write(two, out.c_str())) return false;
        if (!whole.cad(wing, 0.01, 1, kFineGrid) || !halves.cad(out, 0.01, 1, kFineGrid) || halves.n != 2) return false;
        for (int k = 0; k < 2; ++k) faces[k] = halves.set[k].map->faces[0], cells[k] = halves.set[k].map->cells[0];
        map = *halves.set[0].map;
        map.nFaces = 2;
        map.faces = faces;
        map.cells = cells;
        rec = whole.set[0];
        rec.map = &map;
        return true;
    }
};

// The exact surface's arc length along the line of constant `other` from
// iso value a to b (u when isoU, else v).
double arcLength(const Handle(Geom_Surface) & srf, bool isoU, double other, double a, double b) {
    double len = 0;
    gp_Pnt prev;
    const int n = 64;
    for (int k = 0; k <= n; ++k) {
        const double t = a + (b - a) * k / n;
        const gp_Pnt p = isoU ? srf->Value(t, other) : srf->Value(other, t);
        if (k > 0) len += p.Distance(prev);
        prev = p;
    }
    return len;
}

// The increments of the iso values over the node grids: walking each
// direction both ways, the exact surface between neighbouring iso values
// is nowhere longer than the step (along the lines of the other
// parameter), and the walk reaches the end in a number of steps near the
// surface's length over the step, also over a surface split into two faces
// of one map (a face ahead of the value is walked into; a face reached with
// the step used up adds nothing).
TEST_F(GuideCutParts, IncrementsKeepNeighbouringIsoLinesWithinTheStep) {
    SplitWing split;
    ASSERT_TRUE(split.make());
    const Handle(Geom_Surface) srf = BRep_Tool::Surface(m5test::readFace(m5test::occPart("wing.brep"), 0));
    const double step = 0.3;
    struct Row {
        const char *name;
        M5SrfRec *guide;
    };
    const Row rows[] = {{"wing", &split.whole.set[0]}, {"split wing", &split.rec}};
    for (const Row &r : rows)
        for (int isoDir : {1, 0})
            for (int side : {1, -1}) {
                SCOPED_TRACE(std::string(r.name) + (isoDir ? ", iso values of u" : ", iso values of v") +
                             (side == 1 ? ", rising" : ", falling"));
                M5OpParams params{};
                params.tol = 0.01;
                params.dirSelect = isoDir;
                params.driveSrf = r.guide;
                double x = side == 1 ? 1e-8 : 1 - 1e-8;
                const double end = side == 1 ? 1 - 1e-8 : 1e-8;
                double inc = side * step;  // the first increment, in length units as the cut starts
                int steps = 0;
                double longest = 0, shortest = 1e300, widest = 0;
                while (side * (end - x) > 1e-9 && steps < 1000) {
                    ASSERT_EQ(RkM5IsoStepLimit(nullptr, &params, nullptr, x, side, step, &inc), 0);
                    double nx = x + inc;
                    if (side * (nx - end) >= 0) nx = end;
                    double lo = 1e300, hi = 0;
                    for (int k = 0; k <= 40; ++k) {
                        const double len = arcLength(srf, isoDir == 1, k / 40.0, x, nx);
                        lo = std::min(lo, len), hi = std::max(hi, len);
                    }
                    longest = std::max(longest, hi);
                    if (nx != end) shortest = std::min(shortest, hi);
                    widest = std::max(widest, std::fabs(nx - x));
                    EXPECT_LE(hi, step + params.tol) << "from " << x << " to " << nx;
                    x = nx;
                    ++steps;
                }
                std::printf("%s, iso %s, side %+d: %d steps, the widest %.4f in the parameter, %.4f to %.4f long\n",
                            r.name, isoDir ? "u" : "v", side, steps, widest, shortest, longest);
                EXPECT_LT(steps, 60);
                EXPECT_GT(shortest, 0.5 * step);
            }
}

// The whole cut over the split surface: one pass per iso value up to the
// last one, which comes once.
TEST_F(GuideCutParts, SplitSurfaceCutReachesTheLastValueOnce) {
    SplitWing split;
    ASSERT_TRUE(split.make());
    m5test::GuideSet wingPart;
    ASSERT_TRUE(wingPart.cad(m5test::occPart("wing.brep"), 0.01, 0)) << wingPart.msg;
    for (int isoDir : {1, 0}) {
        SCOPED_TRACE(isoDir ? "iso values of u" : "iso values of v");
        GuideOp op(0.5);
        op.params.dirSelect = isoDir;
        op.cut.step = 0.3;
        ASSERT_EQ(op.run(&split.rec, &wingPart.set[0]), 0);
        EXPECT_EQ(op.params.dirSelect, isoDir);
        ASSERT_GE(op.n, 5);
        EXPECT_LT(op.n, 40);
        int full = 0;
        for (int i = 0; i < op.n; ++i) full += op.passes[i].n > 0;
        EXPECT_EQ(full, op.n);
        // The last two passes are different lines: some point of the last
        // lies away from the one before.
        const M5Pass &y = op.passes[op.n - 2], &z = op.passes[op.n - 1];
        double farthest = 0;
        for (int j = 0; j < z.n; ++j) {
            double nearest = 1e300;
            for (int k = 0; k < y.n; ++k)
                nearest = std::min(nearest, std::hypot(y.locs[k].hit.pt[0] - z.locs[j].hit.pt[0],
                                                       y.locs[k].hit.pt[1] - z.locs[j].hit.pt[1],
                                                       y.locs[k].hit.pt[2] - z.locs[j].hit.pt[2]));
            farthest = std::max(farthest, nearest);
        }
        EXPECT_GT(farthest, 1e-3);
    }
}

}  // namespace
