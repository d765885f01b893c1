// The guide faces of the guide-surface benchmarks: face2.brep of the
// OpenCASCADE samples and MAT.brep with two round holes of radius 8 cut
// through it, each as a guide map (one triangle per cell, node grids) and
// as a part map, with a ball tool.
#ifndef MILL5_BENCH_GUIDE_PARTS_H
#define MILL5_BENCH_GUIDE_PARTS_H

#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <gp_Ax2.hxx>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace guidebench {

inline std::string occPart(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + name; }

// MAT.brep with the two holes, written to a temporary file (the process
// id in its name); empty on failure.
inline std::string matWithHoles() {
    const std::string out = "/tmp/mill5_bench_mat_holes_" + std::to_string(getpid()) + ".brep";
    BRep_Builder b;
    TopoDS_Shape shape;
    if (!BRepTools::Read(shape, occPart("MAT.brep").c_str(), b)) return "";
    const double holes[2][2] = {{845, 830}, {875, 858}};
    for (const auto &c : holes) {
        BRepPrimAPI_MakeCylinder cyl(gp_Ax2(gp_Pnt(c[0], c[1], -50), gp_Dir(0, 0, 1)), 8, 150);
        BRepAlgoAPI_Cut op(shape, cyl.Shape());
        if (!op.IsDone()) return "";
        shape = op.Shape();
    }
    return BRepTools::Write(shape, out.c_str()) ? out : "";
}

// One face's guide map and part map.
struct Face {
    kelq::ShapeStore store;
    M5SrfRec *guide = nullptr, *part = nullptr;
    int nGuide = 0, nPart = 0;
    long long patches = 0;
    bool ok = false;
    Face(const std::string &file, double deflection) {
        std::string msg;
        if (file.empty() || store.read(file, kelq::ReadOptions(), &msg)) return;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        fo.map.guide = 1;
        if (kelq::mapFaces(store, fo, &guide, &nGuide, nullptr, nullptr, &msg) || nGuide < 1) return;
        fo.map.guide = 0;
        if (kelq::mapFaces(store, fo, &part, &nPart, nullptr, nullptr, &msg) || nPart < 1) return;
        const M5PrjMap *m = guide[0].map;
        for (int f = 0; m && f < m->nFaces; ++f) patches += m->faces[f].nPatches;
        ok = guide[0].map && part[0].map;
    }
    ~Face() {
        kelq::freeSurfaceSet(&guide, nGuide);
        kelq::freeSurfaceSet(&part, nPart);
    }
    Face(const Face &) = delete;
    Face &operator=(const Face &) = delete;
};

// 0: face2.brep, 1: MAT.brep with holes (the deflections of the tests).
inline Face &face(int which) {
    static std::map<int, std::unique_ptr<Face>> faces;
    auto &f = faces[which];
    if (!f) {
        const std::string file = which == 0 ? occPart("face2.brep") : matWithHoles();
        f = std::make_unique<Face>(file, which == 0 ? 0.2 : 0.05);
        // The cut part is read: its temporary file goes.
        if (which != 0 && !file.empty()) std::remove(file.c_str());
    }
    return *f;
}

inline const char *faceName(int which) { return which == 0 ? "face2" : "MAT with holes"; }

// A ball tool of diameter 6 through the host's tool data.
struct BallTool {
    M5MillTool rec{};
    M5ToolProfile prof{};
    bool ok = false;
    BallTool() {
        static bool started = RkMill5Init(0, nullptr) == 0;
        if (!started) return;
        double data[16] = {0, 6.0, 0.0, 3.0, 25.0, 0.0, 40.0, 6.0, 30.0};
        const int id = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
        ok = RkM5MillTool(0.0, id, data, &rec, &prof) == 0;
    }
    ~BallTool() { RkMemFree(&prof.segs); }
    BallTool(const BallTool &) = delete;
    BallTool &operator=(const BallTool &) = delete;
};

}  // namespace guidebench

#endif
