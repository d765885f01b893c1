// The shared boundary-edge test: its rules on hand-made faces, and on the
// faces of real B-rep parts against the edges' own end vertices.
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "mill5/mill5.h"
#include "utils/M5Records.h"

#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Pnt.hxx>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// A surface with a map of `nFaces` faces (the first one carrying the given
// polylines, each in an array of exactly its own size) and a map box that
// holds the polylines unless one is given.
struct Face {
    std::vector<std::unique_ptr<M5SrfPt[]>> arrays;
    std::vector<M5PrjLoop> loops;
    M5PrjFace faces[2] = {};
    M5PrjMap map = {};
    M5SrfRec rec = {};

    explicit Face(const std::vector<std::vector<P3>> &polys, int nFaces = 1, const double *box = nullptr) {
        M5BoxEmpty(map.box);
        for (const auto &poly : polys) {
            arrays.emplace_back(new M5SrfPt[poly.size()]);
            M5PrjLoop l = {};
            l.pts = arrays.back().get();
            l.nPts = int(poly.size());
            for (size_t k = 0; k < poly.size(); ++k) {
                M5SrfPt &p = l.pts[k];
                p = M5SrfPt{};
                p.pt[0] = poly[k][0], p.pt[1] = poly[k][1], p.pt[2] = poly[k][2];
                M5BoxAddPt(map.box, p.pt);
            }
            loops.push_back(l);
        }
        if (box)
            for (int k = 0; k < 6; ++k) map.box[k] = box[k];
        faces[0].loops = loops.data();
        faces[0].nLoops = int(loops.size());
        map.nFaces = nFaces;
        map.faces = faces;
        rec.map = &map;
    }
};

const double kTol = 0.25;  // a binary fraction: ends exactly tol apart are exact
const P3 kO = {0, 0, 0}, kX = {1, 0, 0}, kY = {0, 1, 0}, kXY = {1, 1, 0};

TEST(SrfSameEdge, RulesOnGeneratedFaces) {
    const double farBox[6] = {1.25, 5, -1, 1, -1, 1};   // x from P1 + tol on: P1 just inside
    const double awayBox[6] = {1.26, 5, -1, 1, -1, 1};  // neither end of a within tol
    struct Case {
        const char *what;
        std::vector<std::vector<P3>> a, b;
        int mode0, mode1;
        const double *boxB = nullptr;
    } cases[] = {
        {"one common end", {{kO, kX}}, {{kX, kXY}}, 1, 0},
        {"one common end, a's first with b's last", {{kO, kX}}, {{kY, kO}}, 1, 0},
        {"the same edge, the same way", {{kO, kX}}, {{kO, {0.5, 0.1, 0}, kX}}, 1, 1},
        {"the same edge, opposite runs", {{kO, kX}}, {{kX, kO}}, 1, 1},
        {"ends just within tol", {{kO, kX}}, {{{0, 0.2499, 0}, {1, 0.2499, 0}}}, 1, 1},
        {"ends exactly tol apart", {{kO, kX}}, {{{0, 0.25, 0}, {1, 0.25, 0}}}, 0, 0},
        {"one end exact, the other tol apart", {{kO, kX}}, {{kO, {1.25, 0, 0}}}, 1, 0},
        {"no end in common", {{kO, kX}}, {{kY, kXY}}, 0, 0},
        {"second point of a within tol", {{kO, {0.2, 0, 0}, kX}}, {{kO, kX}}, 0, 0},
        {"second point of a exactly tol on", {{kO, {0.25, 0, 0}, kX}}, {{kO, kX}}, 1, 1},
        {"second point of b is not read", {{kO, kX}}, {{kO, {0.2, 0, 0}, kX}}, 1, 1},
        {"a later polyline of a matches", {{kY, kXY}, {kO, kX}}, {{kX, kO}}, 1, 1},
        {"a later polyline of b matches", {{kO, kX}}, {{kY, kXY}, {kX, kO}}, 1, 1},
        {"a's end on b's box widened by tol", {{kO, kX}}, {{kX, kO}}, 1, 1, farBox},
        {"a's ends away from b's box", {{kO, kX}}, {{kX, kO}}, 0, 0, awayBox},
        {"b's polylines empty", {{kO, kX}}, {}, 0, 0},
        // Polylines of fewer than two points have no ends to compare: each
        // lies in an array of its own size, so a read past it fails here.
        {"a of 0 and 1 points before a match", {{}, {kO}, {kO, kX}}, {{kX, kO}}, 1, 1},
        {"b of 0 and 1 points before a match", {{kO, kX}}, {{}, {kX}, {kX, kO}}, 1, 1},
        {"a of 1 point on b's end", {{kO}}, {{kO, kX}}, 0, 0},
        {"b of 1 point on a's end", {{kO, kX}}, {{kO}}, 0, 0},
        {"only polylines of 0 points", {{}, {}}, {{}}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Face a(c.a), b(c.b, 1, c.boxB);
        EXPECT_EQ(M5SrfSameEdge(kTol, 0, &a.rec, &b.rec), c.mode0);
        EXPECT_EQ(M5SrfSameEdge(kTol, 1, &a.rec, &b.rec), c.mode1);
        // Any non-zero mode asks for both ends.
        EXPECT_EQ(M5SrfSameEdge(kTol, -7, &a.rec, &b.rec), c.mode1);
    }
}

TEST(SrfSameEdge, AsymmetricInTheSecondPointAndTheBox) {
    const double awayBox[6] = {1.26, 5, -1, 1, -1, 1};
    Face shortStart({{kO, {0.2, 0, 0}, kX}}), plain({{kO, kX}}), boxed({{kX, kO}}, 1, awayBox);
    EXPECT_EQ(M5SrfSameEdge(kTol, 1, &shortStart.rec, &plain.rec), 0);
    EXPECT_EQ(M5SrfSameEdge(kTol, 1, &plain.rec, &shortStart.rec), 1);
    EXPECT_EQ(M5SrfSameEdge(kTol, 1, &plain.rec, &boxed.rec), 0);
    EXPECT_EQ(M5SrfSameEdge(kTol, 1, &boxed.rec, &plain.rec), 1);
}

TEST(SrfSameEdge, MapsOfOneFaceOnly) {
    Face good({{kO, kX}}), two({{kO, kX}}, 2), none({{kO, kX}}, 0);
    Face noMap({{kO, kX}});
    noMap.rec.map = nullptr;
    Face noFaces({{kO, kX}});
    noFaces.map.faces = nullptr;
    Face noLoops({{kO, kX}});
    noLoops.faces[0].loops = nullptr;
    Face negLoops({{kO, kX}});
    negLoops.faces[0].nLoops = -3;
    ASSERT_EQ(M5SrfSameEdge(kTol, 1, &good.rec, &good.rec), 1);
    for (Face *f : {&two, &none, &noMap, &noFaces, &noLoops, &negLoops})
        for (int mode : {0, 1}) {
            EXPECT_EQ(M5SrfSameEdge(kTol, mode, f == &negLoops ? &good.rec : &f->rec, &good.rec),
                      f == &negLoops ? 1 : 0);
            EXPECT_EQ(M5SrfSameEdge(kTol, mode, &good.rec, &f->rec), 0);
        }
    EXPECT_EQ(M5SrfSameEdge(kTol, 1, &negLoops.rec, &good.rec), 0);
    EXPECT_EQ(M5SrfSameEdge(kTol, 0, nullptr, &good.rec), 0);
    EXPECT_EQ(M5SrfSameEdge(kTol, 0, &good.rec, nullptr), 0);
}

// ---- real B-rep parts ------------------------------------------------------

std::string occt(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/" + name; }

// Each face's edges as their two end vertices, read from the file by the
// kernel itself (faces in the order of the part's face index).
struct EdgeEnds {
    gp_Pnt v0, v1;
    bool degenerate;
};
std::vector<std::vector<EdgeEnds>> faceEdgeEnds(const std::string &path) {
    TopoDS_Shape shape;
    BRep_Builder builder;
    std::vector<std::vector<EdgeEnds>> out;
    if (!BRepTools::Read(shape, path.c_str(), builder)) return out;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    for (int i = 1; i <= faces.Extent(); ++i) {
        out.emplace_back();
        for (TopExp_Explorer ex(faces(i), TopAbs_EDGE); ex.More(); ex.Next()) {
            const TopoDS_Edge &e = TopoDS::Edge(ex.Current());
            TopoDS_Vertex v0, v1;
            TopExp::Vertices(e, v0, v1);
            if (v0.IsNull() || v1.IsNull()) continue;
            out.back().push_back({BRep_Tool::Pnt(v0), BRep_Tool::Pnt(v1), BRep_Tool::Degenerated(e)});
        }
    }
    return out;
}

// Mode 1: an edge of a and one of b with the same two ends; mode 0: one
// end in common. A degenerate edge of a (all its points on one vertex)
// starts with a step shorter than any tolerance and is never matched.
int oracle(const std::vector<EdgeEnds> &a, const std::vector<EdgeEnds> &b, int mode, double tol) {
    const double t2 = tol * tol;
    for (const EdgeEnds &e : a) {
        if (e.degenerate) continue;
        for (const EdgeEnds &f : b) {
            const bool p0q0 = e.v0.SquareDistance(f.v0) < t2, p1q1 = e.v1.SquareDistance(f.v1) < t2;
            const bool p0q1 = e.v0.SquareDistance(f.v1) < t2, p1q0 = e.v1.SquareDistance(f.v0) < t2;
            if (mode == 0 ? (p0q0 || p1q1 || p0q1 || p1q0) : ((p0q0 && p1q1) || (p0q1 && p1q0))) return 1;
        }
    }
    return 0;
}

struct MappedPart {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    std::string msg;
    int st = -1;
    MappedPart(const std::string &path, double deflection) {
        st = store.read(path, kelq::ReadOptions(), &msg);
        if (st) return;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        st = kelq::mapFaces(store, fo, &set, &n, nullptr, nullptr, &msg);
    }
    ~MappedPart() { kelq::freeSurfaceSet(&set, n); }
};

struct PartCase {
    const char *file;
    double deflection;
};

class SrfSameEdgeParts : public testing::TestWithParam<PartCase> {};

TEST_P(SrfSameEdgeParts, EveryOrderedPairAgreesWithTheEdgeVertices) {
    const PartCase &c = GetParam();
    const std::string path = occt(c.file);
    MappedPart part(path, c.deflection);
    if (part.st == GEOM_ERR_FILE) GTEST_SKIP() << c.file << " absent";
    ASSERT_EQ(part.st, 0) << part.msg;
    const auto edges = faceEdgeEnds(path);
    ASSERT_EQ(int(edges.size()), part.n);
    const double tol = 1e-4;
    int shared[2] = {0, 0}, wrong = 0;
    for (int i = 0; i < part.n; ++i)
        for (int j = 0; j < part.n; ++j)
            for (int mode : {0, 1}) {
                const int want = part.set[i].map && part.set[j].map ? oracle(edges[i], edges[j], mode, tol) : 0;
                const int got = M5SrfSameEdge(tol, mode, &part.set[i], &part.set[j]);
                if (got != want && ++wrong <= 10)
                    ADD_FAILURE() << "faces " << i << " and " << j << ", mode " << mode << ": " << got
                                  << ", the vertices say " << want;
                shared[mode] += i != j && got;
            }
    EXPECT_EQ(wrong, 0);
    // The parts' faces do meet: the comparison is not one of zeros.
    EXPECT_GT(shared[1], 0);
    EXPECT_GE(shared[0], shared[1]);
}

INSTANTIATE_TEST_SUITE_P(Occt, SrfSameEdgeParts,
                         testing::Values(PartCase{"occ/shell1.brep", 0.1}, PartCase{"occ/CrankArm.brep", 0.2},
                                         PartCase{"occ/wing.brep", 0.01}),
                         [](const testing::TestParamInfo<PartCase> &p) {
                             std::string s = p.param.file + 4;
                             return s.substr(0, s.find('.'));
                         });

// The faces of an unsewn part touch along coincident edges that they do not
// share: the test goes by the points, so they still meet.
TEST(SrfSameEdge, UnsewnFacesMeetAlongCoincidentEdges) {
    MappedPart part(occt("occ/wing.brep"), 0.01);
    if (part.st == GEOM_ERR_FILE) GTEST_SKIP() << "wing.brep absent";
    ASSERT_EQ(part.st, 0) << part.msg;
    int met = 0;
    for (int i = 0; i < part.n; ++i)
        for (int j = 0; j < part.n; ++j) {
            if (i == j || !M5SrfSameEdge(1e-4, 1, &part.set[i], &part.set[j])) continue;
            ++met;
            for (int w = 0; w < part.store.nWires(i); ++w)
                for (int k = 0; k < part.store.nWireEdges(i, w); ++k)
                    for (int w2 = 0; w2 < part.store.nWires(j); ++w2)
                        for (int k2 = 0; k2 < part.store.nWireEdges(j, w2); ++k2)
                            EXPECT_NE(part.store.wireEdge(i, w, k), part.store.wireEdge(j, w2, k2))
                                << "faces " << i << " and " << j << " share an edge";
        }
    EXPECT_GT(met, 0);
}

} // namespace
