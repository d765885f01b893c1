// The parameter range, start sides and automatic iso direction of the
// guide-surface cut on real faces (MAT.brep, the same face reversed,
// CrankArm.brep face 4): zigzag sides from the start point's nearest trim
// point, one-way sides by the surface's orientation (a reversed face and a
// negative direction sign turn the curve side), the direction picked from
// the step direction against the surface's derivatives and written back.
#include "gsrf/M5Gsrf.h"
#include "support/guideparts.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

TopoDS_Face readFace(const std::string &file, int index) {
    BRep_Builder b;
    TopoDS_Shape s;
    if (!BRepTools::Read(s, file.c_str(), b)) return TopoDS_Face();
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(s, TopAbs_FACE, faces);
    return index < faces.Extent() ? TopoDS::Face(faces(index + 1)) : TopoDS_Face();
}

// MAT.brep's face taken the other way round, written to the temporary
// folder; empty on failure.
std::string reversedMat() {
    const TopoDS_Face f = readFace(m5test::occPart("MAT.brep"), 0);
    if (f.IsNull()) return "";
    const std::string out = m5test::tempPath("mat_reversed.brep");
    return BRepTools::Write(TopoDS::Face(f.Reversed()), out.c_str()) ? out : "";
}

// The extent {umin, umax, vmin, vmax} of the record's trim polylines.
std::array<double, 4> trimRange(const M5SrfRec &rec) {
    std::array<double, 4> r = {1e300, -1e300, 1e300, -1e300};
    const M5PrjMap *m = rec.map;
    for (int f = 0; f < m->nFaces; ++f)
        for (int l = 0; l < m->faces[f].nLoops; ++l)
            for (int k = 0; k < m->faces[f].loops[l].nPts; ++k) {
                const M5SrfPt &p = m->faces[f].loops[l].pts[k];
                r[0] = std::min(r[0], p.u), r[1] = std::max(r[1], p.u);
                r[2] = std::min(r[2], p.v), r[3] = std::max(r[3], p.v);
            }
    return r;
}

// The trim point farthest towards the (u, v) corner (cu, cv) (+1: the
// largest value, -1: the smallest), leaving out the points of a seam (one
// position, two (u, v)), whose nearest trim point is either of the two.
const M5SrfPt &towards(const M5SrfRec &rec, int cu, int cv) {
    const std::array<double, 4> r = trimRange(rec);
    std::vector<const M5SrfPt *> pts;
    const M5PrjMap *m = rec.map;
    for (int f = 0; f < m->nFaces; ++f)
        for (int l = 0; l < m->faces[f].nLoops; ++l)
            for (int k = 0; k < m->faces[f].loops[l].nPts; ++k) pts.push_back(&m->faces[f].loops[l].pts[k]);
    auto onSeam = [&](const M5SrfPt &p) {
        for (const M5SrfPt *q : pts) {
            const double d = std::hypot(p.pt[0] - q->pt[0], p.pt[1] - q->pt[1], p.pt[2] - q->pt[2]);
            if (d < 1e-3 && std::fabs(p.u - q->u) + std::fabs(p.v - q->v) > 1e-6) return true;
        }
        return false;
    };
    const M5SrfPt *best = nullptr;
    double score = -1e300;
    for (const M5SrfPt *p : pts) {
        const double s = cu * (p->u - r[0]) / (r[1] - r[0]) + cv * (p->v - r[2]) / (r[3] - r[2]);
        if (s > score && !onSeam(*p)) score = s, best = p;
    }
    return *best;
}

int orientOf(const M5SrfRec &rec) { return static_cast<const M5SrfObjHead *>(rec.info->srfObj)->orient; }

class GsrfUvRange : public testing::Test {
protected:
    void TearDown() override { RkM5FreeTrimLoops(); }
};

// Zigzag: no start point, both sides +1; with one, each side starts at the
// end of its parameter nearer the start's trim point. The range is that of
// the trim polylines, 1e-8 inside at each end.
TEST_F(GsrfUvRange, ZigzagSidesFollowTheStartPoint) {
    struct Face {
        const char *name;
        std::string file;
        int index;
    };
    const Face faces[] = {{"MAT", m5test::occPart("MAT.brep"), 0},
                          {"CrankArm face 4", m5test::occPart("CrankArm.brep"), 4}};
    for (const Face &fc : faces) {
        SCOPED_TRACE(fc.name);
        m5test::GuideSet g;
        ASSERT_TRUE(g.cad(fc.file, 0.2)) << g.msg;
        M5SrfRec &rec = g.set[fc.index];
        const std::array<double, 4> box = trimRange(rec);
        struct Row {
            const char *name;
            int cu, cv;  // the start at the trim point towards this corner; 0: none
            int oneWay, dirCtl;
            int wantU, wantV;
        };
        const Row rows[] = {
            {"no start point", 0, 0, 0, 1, 1, 1},
            {"start towards (umax, vmin)", 1, -1, 0, 1, -1, 1},
            {"start towards (umin, vmax)", -1, 1, 0, 1, 1, -1},
            {"start towards (umax, vmax)", 1, 1, 0, 1, -1, -1},
            {"one-way without direction control is zigzag", 1, 1, 1, 0, -1, -1},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            M5OpParams params{};
            params.tol = 0.01;
            params.dirSelect = 0;
            params.driveSrf = &rec;
            params.startSideU = params.startSideV = 7;
            M5CutCtl cut{};
            cut.oneWay = r.oneWay, cut.dirCtl = r.dirCtl, cut.dirSign = 1;
            const double *start = r.cu ? towards(rec, r.cu, r.cv).pt : nullptr;
            double uv[4];
            ASSERT_EQ(RkM5GsrfUvRange(nullptr, start, &cut, &params, uv), 0);
            EXPECT_EQ(params.startSideU, r.wantU);
            EXPECT_EQ(params.startSideV, r.wantV);
            EXPECT_EQ(params.dirSelect, 0);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(uv[k], box[size_t(k)] + (k % 2 ? -1e-8 : 1e-8), 1e-12);
        }
    }
}

// One-way: the iso side +1 and the curve side by the surface's orientation,
// so that the reversed face and the negative sign each turn the curve side;
// on the face as it lies (its own normal along du x dv) a positive sign
// walks the curves against the other parameter for iso values of v, along
// it for iso values of u. With a start point nearer the far end of the
// curves' first side, the iso side turns too.
TEST_F(GsrfUvRange, OneWaySidesTurnWithTheFaceAndTheSign) {
    const std::string rev = reversedMat();
    ASSERT_FALSE(rev.empty());
    m5test::GuideSet fwd, back;
    ASSERT_TRUE(fwd.cad(m5test::occPart("MAT.brep"), 0.2)) << fwd.msg;
    ASSERT_TRUE(back.cad(rev, 0.2)) << back.msg;
    ASSERT_NE(orientOf(fwd.set[0]), orientOf(back.set[0]));
    const Handle(Geom_Surface) srf = BRep_Tool::Surface(readFace(m5test::occPart("MAT.brep"), 0));
    for (M5SrfRec *rec : {&fwd.set[0], &back.set[0]}) {
        const bool reversed = orientOf(*rec) == 0;
        SCOPED_TRACE(reversed ? "reversed face" : "face as it lies");
        const std::array<double, 4> box = trimRange(*rec);
        for (int isoDir : {0, 1})
            for (int sign : {1, -1}) {
                SCOPED_TRACE("iso direction " + std::to_string(isoDir) + ", sign " + std::to_string(sign));
                M5OpParams params{};
                params.tol = 0.01;
                params.dirSelect = isoDir;
                params.driveSrf = rec;
                M5CutCtl cut{};
                cut.oneWay = 1, cut.dirCtl = 1, cut.dirSign = sign;
                double uv[4];
                ASSERT_EQ(RkM5GsrfUvRange(nullptr, nullptr, &cut, &params, uv), 0);
                // The curve side on the face as it lies with sign +1.
                const int plain = isoDir == 0 ? -1 : 1;
                const int want = plain * sign * (reversed ? -1 : 1);
                EXPECT_EQ(isoDir == 0 ? params.startSideV : params.startSideU, 1);
                EXPECT_EQ(isoDir == 0 ? params.startSideU : params.startSideV, want);
                if (isoDir != 0) continue;
                // A start point at the far end of the curves' first side:
                // the iso values are walked from their other end.
                const double cu = want == 1 ? box[0] : box[1];
                for (double cv : {box[3], box[2]}) {
                    const gp_Pnt p = srf->Value(cu, cv);
                    const double start[3] = {p.X(), p.Y(), p.Z()};
                    M5OpParams q = params;
                    ASSERT_EQ(RkM5GsrfUvRange(nullptr, start, &cut, &q, uv), 0);
                    EXPECT_EQ(q.startSideU, want);
                    EXPECT_EQ(q.startSideV, cv == box[3] ? -1 : 1) << "start at v " << cv;
                }
            }
    }
}

// Automatic direction (2 or -1): iso values of u when the step direction
// runs no more along du than along dv at the trim point nearest the
// reference point, else of v; 0 and 1 are kept.
TEST_F(GsrfUvRange, AutomaticDirectionIsWrittenBack) {
    struct Face {
        const char *name;
        std::string file;
        int index;
    };
    const Face faces[] = {{"MAT", m5test::occPart("MAT.brep"), 0},
                          {"CrankArm face 4", m5test::occPart("CrankArm.brep"), 4}};
    for (const Face &fc : faces) {
        SCOPED_TRACE(fc.name);
        m5test::GuideSet g;
        ASSERT_TRUE(g.cad(fc.file, 0.2)) << g.msg;
        M5SrfRec &rec = g.set[fc.index];
        const M5SrfPt &ref = rec.map->faces[0].loops[0].pts[0];
        const Handle(Geom_Surface) srf = BRep_Tool::Surface(readFace(fc.file, fc.index));
        gp_Pnt p;
        gp_Vec du, dv;
        srf->D1(ref.u, ref.v, p, du, dv);
        du.Normalize(), dv.Normalize();
        struct Row {
            const char *name;
            int dirSelect;
            const gp_Vec *step;
            int want;
        };
        const Row rows[] = {
            {"2, stepping along du", 2, &du, 0},
            {"-1, stepping along du", -1, &du, 0},
            {"2, stepping along dv", 2, &dv, 1},
            {"-1, stepping along dv", -1, &dv, 1},
            {"0 is kept", 0, &dv, 0},
            {"1 is kept", 1, &du, 1},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            M5OpParams params{};
            params.tol = 0.01;
            params.dirSelect = r.dirSelect;
            params.driveSrf = &rec;
            for (int q = 0; q < 3; ++q) params.refPoint[q] = ref.pt[q];
            params.stepDir[0] = r.step->X(), params.stepDir[1] = r.step->Y(), params.stepDir[2] = r.step->Z();
            M5CutCtl cut{};
            double uv[4];
            ASSERT_EQ(RkM5GsrfUvRange(nullptr, nullptr, &cut, &params, uv), 0);
            EXPECT_EQ(params.dirSelect, r.want);
        }
    }
}

}  // namespace
