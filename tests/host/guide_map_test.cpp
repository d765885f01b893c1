// Guide maps: the projection maps of the iso cuts' guide surfaces. Every
// cell holds one triangle (so a patch meets an iso line in one interval),
// each face's first patch holds its node grid over the face's parameter
// domain, and every trim loop closes on its first point. A table over real
// CAD faces and meshes pins loops, closure, ids and grids; the map checker
// passes them and catches an open loop, a wrong id and a wrong grid count.
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/GeomCore.h"
#include "support/fixtures.h"
#include "support/guideparts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One guide surface set, from a CAD part (one record per face) or a mesh.
struct Guide {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    long long triangles = 0, bytes = 0;
    std::string msg;
    ~Guide() { kelq::freeSurfaceSet(&set, n); }

    bool cad(const std::string &file, double deflection) {
        if (store.read(file, kelq::ReadOptions(), &msg)) return false;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        fo.map.guide = 1;
        kelq::FaceMapStats st;
        if (kelq::mapFaces(store, fo, &set, &n, &st, nullptr, &msg)) return false;
        triangles = st.triangles, bytes = st.bytes;
        return true;
    }
    bool mesh(const kelq::Mesh &m) {
        kelq::MapOptions mo;
        mo.guide = 1;
        mo.noCull = 1;
        if (RkMemAllocZero(sizeof(M5SrfRec), &set) != 0) return false;
        n = 1;
        kelq::BuildStats st;
        if (!kelq::buildSurface(m, mo, set, &st, &msg)) return false;
        triangles = st.triangles, bytes = st.bytes;
        return true;
    }
};

struct Row {
    const char *name;
    std::function<bool(Guide &)> make;
    int face;                   // the record looked at
    int loops;                  // distinct loop ids of its face
    long long triangles;        // triangles of the whole set (0: not pinned)
    bool cad;                   // nodes evaluated on the kernel's surface
};

std::vector<Row> rows() {
    return {
        {"face2", [](Guide &g) { return g.cad(m5test::occPart("face2.brep"), 0.2); }, 0, 7, 216, true},
        {"MAT_two_holes",
         [](Guide &g) {
             const std::string f = m5test::matWithHoles();
             return !f.empty() && g.cad(f, 0.05);
         },
         0, 3, 17504, true},
        {"CrankArm_face4", [](Guide &g) { return g.cad(m5test::occPart("CrankArm.brep"), 0.2); }, 4, 2, 0, true},
        {"TrimmedSquare", [](Guide &g) { return g.mesh(kelq::makeSample(kelq::Sample::TrimmedSquare)); }, 0, 2, 0, false},
        {"demo_stl",
         [](Guide &g) {
             kelq::Mesh m;
             const std::string dir = m5test::sharedDataDir();
             return !dir.empty() && kelq::readStl(dir + "/stl/demo.stl", m, nullptr, &g.msg) && g.mesh(m);
         },
         0, -1, 0, false},
    };
}

// True when (u, v) lies inside a triangle of the map that is not trimmed
// away.
bool insideLive(const M5PrjMap *map, double u, double v) {
    for (int f = 0; f < map->nFaces; ++f)
        for (int c = 0; c < map->faces[f].nPatches; ++c)
            for (int t = 0; t < map->cells[f][c].nTri; ++t) {
                const M5PrjTri &tr = map->cells[f][c].tris[t];
                if (tr.state == -1) continue;
                const M5SrfPt *a = tr.verts[0], *b = tr.verts[1], *d = tr.verts[2];
                const double s = (b->u - a->u) * (d->v - a->v) - (b->v - a->v) * (d->u - a->u);
                const double w1 = ((u - a->u) * (d->v - a->v) - (v - a->v) * (d->u - a->u)) / s;
                const double w2 = ((b->u - a->u) * (v - a->v) - (b->v - a->v) * (u - a->u)) / s;
                if (w1 > 1e-9 && w2 > 1e-9 && w1 + w2 < 1 - 1e-9) return true;
            }
    return false;
}

class GuideMaps : public testing::TestWithParam<Row> {};

TEST_P(GuideMaps, OneTrianglePerCellClosedLoopsAndTheNodeGridInTheFirstPatch) {
    const Row &row = GetParam();
    if (std::string(row.name) == "demo_stl" && m5test::sharedDataDir().empty()) GTEST_SKIP() << "shared data missing";
    Guide g;
    ASSERT_TRUE(row.make(g)) << g.msg;
    ASSERT_GT(g.n, row.face);
    kelq::MapCheck ck = kelq::checkSurfaceSet(g.set, g.n);
    ASSERT_TRUE(ck.ok) << ck.failure;
    if (row.triangles) {
        EXPECT_EQ(g.triangles, row.triangles);
    }

    const M5SrfRec &rec = g.set[row.face];
    ASSERT_NE(rec.map, nullptr);
    ASSERT_EQ(rec.map->nFaces, 1);
    const M5PrjFace &fc = rec.map->faces[0];
    const auto *head = static_cast<const M5SrfObjHead *>(rec.info->srfObj);
    for (int j = 0; j < fc.nPatches; ++j) ASSERT_EQ(rec.map->cells[0][j].nTri, 1) << "cell " << j;

    // Loops: ids 0..k-1, each closing on its first point within 1e-12.
    std::vector<int> firstOf;
    for (int l = 0; l < fc.nLoops; ++l)
        if (l == 0 || fc.loops[l].loopId != fc.loops[l - 1].loopId) {
            EXPECT_EQ(fc.loops[l].loopId, (int)firstOf.size());
            firstOf.push_back(l);
        }
    if (row.loops >= 0) {
        EXPECT_EQ((int)firstOf.size(), row.loops);
    } else {
        EXPECT_GE(firstOf.size(), 1u);
    }
    if (row.cad) {
        EXPECT_EQ(head->trimLoops, (int)firstOf.size());
    }
    for (size_t k = 0; k < firstOf.size(); ++k) {
        const int l0 = firstOf[k], l1 = k + 1 < firstOf.size() ? firstOf[k + 1] - 1 : fc.nLoops - 1;
        const M5SrfPt &a = fc.loops[l0].pts[0], &b = fc.loops[l1].pts[fc.loops[l1].nPts - 1];
        EXPECT_LE(std::hypot(a.pt[0] - b.pt[0], a.pt[1] - b.pt[1], a.pt[2] - b.pt[2]), 1e-12) << "loop id " << k;
    }

    // The node grid: in patch 0 only, over the face's domain, on the surface.
    const M5PrjPatch &pa = fc.patches[0];
    ASSERT_NE(pa.grid, nullptr);
    EXPECT_EQ(pa.gridRows, 33);
    EXPECT_EQ(pa.gridCols, 33);
    for (int j = 1; j < fc.nPatches; ++j) ASSERT_EQ(fc.patches[j].grid, nullptr);
    EXPECT_EQ(pa.grid[0][0].u, head->domain[0]);
    EXPECT_EQ(pa.grid[0][pa.gridCols - 1].u, head->domain[1]);
    EXPECT_EQ(pa.grid[0][0].v, head->domain[2]);
    EXPECT_EQ(pa.grid[pa.gridRows - 1][0].v, head->domain[3]);
    for (int r = 0; r < pa.gridRows; r += 4)
        for (int c = 0; c < pa.gridCols; c += 4) {
            const M5SrfPt &p = pa.grid[r][c];
            double res[13];
            ASSERT_EQ(RkSrfEvalGeom(rec.info->srfObj, p.u, p.v, 0, 0, 0, 0, res), 0);
            if (row.cad) {
                double q[3];
                ASSERT_EQ(KelqGeomFacePoint(rec.info->srfObj, p.u, p.v, q), 0);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.pt[k], q[k], 1e-9);
            }
            // Nodes within the trimmed region lie on the face, as the
            // evaluator places them (beyond it they extend a triangle
            // near by).
            if (row.cad || insideLive(rec.map, p.u, p.v)) {
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.pt[k], res[1 + k], 1e-6 * (1 + std::fabs(res[1 + k])));
            }
        }
    std::printf("[ guide map ] %s: %d faces, %lld triangles, %lld bytes each\n", row.name, g.n, g.triangles,
                g.triangles ? g.bytes / g.triangles : 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GuideMaps, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// The checker on a good guide map broken one way at a time (and mended
// again before the map is freed).
TEST(GuideMapChecker, CatchesAnOpenLoopAWrongIdAndAWrongGridCount) {
    Guide g;
    ASSERT_TRUE(g.cad(m5test::occPart("face2.brep"), 0.2)) << g.msg;
    M5PrjFace &fc = g.set[0].map->faces[0];
    ASSERT_TRUE(kelq::checkMap(g.set[0].map).ok);
    struct Fault {
        const char *name;
        std::function<void()> apply, undo;
        const char *says;
    };
    M5SrfPt keep = fc.loops[1].pts[fc.loops[1].nPts - 1];
    const int keepId = fc.loops[fc.nLoops - 1].loopId;
    const int keepCols = fc.patches[0].gridCols, keepRows = fc.patches[0].gridRows;
    const std::vector<Fault> faults = {
        {"open loop", [&] { fc.loops[1].pts[fc.loops[1].nPts - 1].pt[0] += 1e-6; },
         [&] { fc.loops[1].pts[fc.loops[1].nPts - 1] = keep; }, "does not start where"},
        {"loop id out of order", [&] { fc.loops[fc.nLoops - 1].loopId = keepId + 1; },
         [&] { fc.loops[fc.nLoops - 1].loopId = keepId; }, "where"},
        {"loop id repeated apart", [&] { fc.loops[fc.nLoops - 1].loopId = 0; },
         [&] { fc.loops[fc.nLoops - 1].loopId = keepId; }, "where"},
        {"grid short of its columns", [&] { fc.patches[0].gridCols = keepCols - 1; },
         [&] { fc.patches[0].gridCols = keepCols; }, "does not cover"},
        {"grid of one row", [&] { fc.patches[0].gridRows = 1; }, [&] { fc.patches[0].gridRows = keepRows; },
         "fewer than 2 x 2"},
        {"grid count without a grid", [&] { fc.patches[1].gridRows = 3; }, [&] { fc.patches[1].gridRows = 0; },
         "only the first"},
    };
    for (const Fault &f : faults) {
        f.apply();
        kelq::MapCheck ck = kelq::checkMap(g.set[0].map);
        f.undo();
        EXPECT_FALSE(ck.ok) << f.name;
        EXPECT_NE(ck.failure.find(f.says), std::string::npos) << f.name << ": " << ck.failure;
    }
    EXPECT_TRUE(kelq::checkMap(g.set[0].map).ok);

    // A single-polyline loop of a guide mesh that no longer ends on its
    // first point is open.
    Guide sq;
    ASSERT_TRUE(sq.mesh(kelq::makeSample(kelq::Sample::TrimmedSquare))) << sq.msg;
    M5PrjLoop &lp = sq.set[0].map->faces[0].loops[0];
    M5SrfPt last = lp.pts[lp.nPts - 1];
    lp.pts[lp.nPts - 1].pt[1] += 0.5;
    kelq::MapCheck ck = kelq::checkMap(sq.set[0].map);
    lp.pts[lp.nPts - 1] = last;
    EXPECT_FALSE(ck.ok);
    EXPECT_NE(ck.failure.find("is open"), std::string::npos) << ck.failure;
}

// A map that is no guide map keeps its cells of several triangles and has
// no node grid.
TEST(GuideMaps, OrdinaryMapsPairTrianglesAndHaveNoGrid) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::TrimmedSquare);
    M5SrfRec rec;
    std::string msg;
    ASSERT_TRUE(kelq::buildSurface(m, kelq::MapOptions(), &rec, nullptr, &msg)) << msg;
    const M5PrjFace &fc = rec.map->faces[0];
    int most = 0;
    for (int j = 0; j < fc.nPatches; ++j) {
        EXPECT_EQ(fc.patches[j].grid, nullptr);
        most = std::max(most, rec.map->cells[0][j].nTri);
    }
    EXPECT_GT(most, 1);
    EXPECT_TRUE(kelq::checkMap(rec.map).ok);
    kelq::freeSurface(&rec);
}

// Every refused allocation of a guide map (its node grid's blocks too) is
// refused whole, with nothing left allocated; the map built at last holds
// its grid.
TEST(GuideMaps, EveryAllocationFailureIsRefusedWithoutLeak) {
    const kelq::Mesh m = kelq::makeSample(kelq::Sample::TrimmedSquare, 8);
    kelq::MapOptions mo;
    mo.guide = 1;
    KelqMemStats st;
    KelqMemGetStats(&st);
    const long long before = st.liveBlocks;
    bool built = false;
    for (long long k = 1; k < 100 && !built; ++k) {
        KelqMemFailAt(k, 0);
        M5SrfRec rec;
        std::string err;
        built = kelq::buildSurface(m, mo, &rec, nullptr, &err);
        KelqMemClearFault();
        if (built) {
            EXPECT_TRUE(kelq::checkMap(rec.map).ok);
            EXPECT_NE(rec.map->faces[0].patches[0].grid, nullptr);
            kelq::freeSurface(&rec);
        } else {
            EXPECT_EQ(rec.map, nullptr);
        }
        KelqMemGetStats(&st);
        EXPECT_EQ(st.liveBlocks, before) << "allocation " << k;
    }
    EXPECT_TRUE(built);
}

}  // namespace
