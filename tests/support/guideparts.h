// Guide-surface fixtures: the guide maps of CAD faces (one record per face,
// one triangle per cell, node grids) and of meshes, MAT.brep with two round
// holes cut out, a part's face read back for the kernel's classifier, the
// distance to the trim loop store, and hand-made maps whose faces carry only
// trim polylines.
// Header only: it cuts the CAD part with the kernel, which only the test
// program links.
#ifndef MILL5_TESTS_SUPPORT_GUIDEPARTS_H
#define MILL5_TESTS_SUPPORT_GUIDEPARTS_H

#include "gsrf/M5Gsrf.h"
#include "mill5/mill5.h"
#include "support/fixtures.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"

#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Ax2.hxx>

#include <algorithm>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace m5test {

inline std::string occPart(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + name; }

// Centres of the two radius-8 holes cut into MAT.brep.
constexpr double kMatHoles[2][2] = {{845, 830}, {875, 858}};

// MAT.brep (one B-spline face) with two vertical cylinders of radius 8 cut
// out, written to the test's temporary folder; empty on failure.
inline std::string matWithHoles() {
    const std::string out = tempPath("mat_two_holes.brep");
    BRep_Builder b;
    TopoDS_Shape cut;
    if (!BRepTools::Read(cut, occPart("MAT.brep").c_str(), b)) return "";
    for (const auto &c : kMatHoles) {
        BRepPrimAPI_MakeCylinder cyl(gp_Ax2(gp_Pnt(c[0], c[1], -50), gp_Dir(0, 0, 1)), 8, 150);
        BRepAlgoAPI_Cut op(cut, cyl.Shape());
        if (!op.IsDone()) return "";
        cut = op.Shape();
    }
    return BRepTools::Write(cut, out.c_str()) ? out : "";
}

// A face of a real part read as a guide surface: the part's file, the
// face's index and the deflection of its map.
struct GuideFace {
    const char *name;
    std::string file;
    int face;
    double deflection;
};

// face2.brep with its holes, MAT.brep with two round holes, CrankArm.brep
// face 4 with its seam (twice in the outer loop); empty when MAT cannot be
// cut.
inline std::vector<GuideFace> guideFaces() {
    const std::string mat = matWithHoles();
    if (mat.empty()) return {};
    return {
        {"face2", occPart("face2.brep"), 0, 0.2},
        {"MAT with two holes", mat, 0, 0.05},
        {"CrankArm face 4", occPart("CrankArm.brep"), 4, 0.2},
    };
}

// Face `index` (from 0) of a BRep file; a null face when the file or the
// face is missing.
inline TopoDS_Face readFace(const std::string &file, int index) {
    BRep_Builder b;
    TopoDS_Shape s;
    if (!BRepTools::Read(s, file.c_str(), b)) return TopoDS_Face();
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(s, TopAbs_FACE, faces);
    return index < faces.Extent() ? TopoDS::Face(faces(index + 1)) : TopoDS_Face();
}

// Distance from p to the segment a-b.
inline double segDist(const double p[3], const double a[3], const double b[3]) {
    double ab[3], ap[3], l2 = 0, t = 0;
    for (int q = 0; q < 3; ++q) ab[q] = b[q] - a[q], ap[q] = p[q] - a[q], l2 += ab[q] * ab[q], t += ab[q] * ap[q];
    t = l2 > 0 ? std::clamp(t / l2, 0.0, 1.0) : 0;
    double d2 = 0;
    for (int q = 0; q < 3; ++q) d2 += (ap[q] - t * ab[q]) * (ap[q] - t * ab[q]);
    return std::sqrt(d2);
}

// Distance from p to the nearest of the trim loop store's loops.
inline double loopDist(const double p[3]) {
    int n = 0;
    int32_t *counts = nullptr;
    M5SrfPt **pts = nullptr;
    RkM5TrimLoopsGet(&n, &counts, &pts);
    double best = 1e300;
    for (int l = 0; l < n; ++l)
        for (int k = 0; k + 1 < counts[l]; ++k) best = std::min(best, segDist(p, pts[l][k].pt, pts[l][k + 1].pt));
    return best;
}

// A guide surface set from a CAD part (one record per face) or a mesh.
struct GuideSet {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    kelq::Mesh all;  // every face's triangles (face id = face index)
    std::string msg;
    GuideSet() = default;
    GuideSet(const GuideSet &) = delete;
    GuideSet &operator=(const GuideSet &) = delete;
    ~GuideSet() { kelq::freeSurfaceSet(&set, n); }

    // A guide map (one triangle per cell, node grids), or with guide 0 the
    // ordinary map of a part surface.
    // `grid` nodes a side in the node grids (0: the host's default).
    bool cad(const std::string &file, double deflection, int guide = 1, int grid = 0) {
        if (store.read(file, kelq::ReadOptions(), &msg)) return false;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        fo.map.guide = guide;
        if (grid > 0) fo.map.gridCols = fo.map.gridRows = grid;
        kelq::FaceMapStats st;
        return kelq::mapFaces(store, fo, &set, &n, &st, &all, &msg) == 0;
    }
    bool mesh(const kelq::Mesh &m) {
        kelq::MapOptions mo;
        mo.guide = 1;
        mo.noCull = 1;
        if (RkMemAllocZero(sizeof(M5SrfRec), &set) != 0) return false;
        n = 1;
        kelq::BuildStats st;
        return kelq::buildSurface(m, mo, set, &st, &msg);
    }
};

// A hand-made map whose faces carry trim polylines only (the store and the
// crossings read nothing else). The vectors own the points.
struct PolylineMap {
    struct Poly {
        int face;
        int loopId;
        std::vector<M5SrfPt> pts;
    };
    std::vector<Poly> polys;
    std::vector<std::vector<M5PrjLoop>> loops;
    std::vector<M5PrjFace> faces;
    M5PrjMap map{};
    M5SrfRec rec{};

    // Adds a polyline of points (x, y, 0) with u = x, v = y.
    void add(int face, int loopId, const std::vector<std::array<double, 2>> &xy) {
        Poly p{face, loopId, {}};
        for (const auto &q : xy) {
            M5SrfPt s{};
            s.u = s.pt[0] = q[0];
            s.v = s.pt[1] = q[1];
            s.normal[2] = 1;
            p.pts.push_back(s);
        }
        polys.push_back(std::move(p));
    }
    // The record of the map; valid until the next add.
    M5SrfRec *record(int nFaces) {
        loops.assign(size_t(nFaces), {});
        for (Poly &p : polys) {
            M5PrjLoop l{};
            l.pts = p.pts.data();
            l.nPts = int(p.pts.size());
            l.loopId = p.loopId;
            loops[size_t(p.face)].push_back(l);
        }
        faces.assign(size_t(nFaces), M5PrjFace{});
        for (int f = 0; f < nFaces; ++f) {
            faces[size_t(f)].loops = loops[size_t(f)].empty() ? nullptr : loops[size_t(f)].data();
            faces[size_t(f)].nLoops = int(loops[size_t(f)].size());
        }
        std::memset(&map, 0, sizeof map);
        map.nFaces = nFaces;
        map.faces = faces.data();
        std::memset(&rec, 0, sizeof rec);
        rec.map = &map;
        return &rec;
    }
};

}  // namespace m5test

#endif
