// The geometry kernel on real CAD parts: the shape store reads STEP, IGES
// and BREP and refuses what is not one; every face maps and passes the map
// checker; trim polylines follow the wires and close; faces sharing an edge
// carry the same points along it; the evaluator agrees with the kernel's
// own positions and their differences, and turns with the orientation; a
// kernel failure anywhere becomes a status with a message and leaves
// nothing behind.
#include "kelq/CamGeom.h"
#include "support/fixtures.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/GeomCore.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/" + name; }

long long liveBlocks() {
    KelqMemStats st;
    KelqMemGetStats(&st);
    return st.liveBlocks;
}

// A part read and mapped, freed at scope end.
struct Mapped {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    kelq::FaceMapStats stats;
    std::string msg;
    int st = -1;
    Mapped(const std::string &file, double deflection, bool sew = false) {
        kelq::ReadOptions ro;
        ro.sew = sew;
        st = store.read(fixture(file), ro, &msg);
        if (st) return;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        st = kelq::mapFaces(store, fo, &set, &n, &stats, nullptr, &msg);
    }
    ~Mapped() { kelq::freeSurfaceSet(&set, n); }
    const kelq::FaceSurface *obj(int i) const { return static_cast<const kelq::FaceSurface *>(set[i].info->srfObj); }
};

struct Fixture {
    const char *file;
    int faces;
    double deflection;
};
const Fixture kFixtures[] = {
    {"occ/CrankArm.brep", 53, 0.2}, {"occ/shell1.brep", 99, 0.1},    {"occ/wing.brep", 4, 0.01},
    {"occ/solid.brep", 8, 0.2},     {"occ/face2.brep", 1, 0.2},      {"occ/MAT.brep", 1, 0.5},
    {"step/linkrods.step", 37, 0.02}, {"iges/bearing.iges", 213, 0.001},
};

double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

class Fixtures : public testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, EveryFaceMapsWithClosedWiresAlongItsEdges) {
    const Fixture &fx = GetParam();
    Mapped m(fx.file, fx.deflection);
    ASSERT_EQ(m.st, 0) << m.msg;
    ASSERT_EQ(m.n, fx.faces);
    EXPECT_EQ(m.stats.faces, fx.faces);
    EXPECT_EQ(m.stats.unmapped, 0);
    EXPECT_GT(m.stats.triangles, fx.faces);
    const kelq::MapCheck check = kelq::checkSurfaceSet(m.set, m.n);
    EXPECT_TRUE(check.ok) << check.failure;
    for (int i = 0; i < m.n; ++i) {
        SCOPED_TRACE("face " + std::to_string(i));
        const M5SrfRec &rec = m.set[i];
        ASSERT_NE(rec.map, nullptr);
        EXPECT_EQ(rec.index, i);
        EXPECT_EQ(rec.tableIdx, i);
        EXPECT_EQ(rec.info->objIdx, i);
        const kelq::FaceSurface *obj = m.obj(i);
        EXPECT_EQ(obj->head.kind, M5SRF_OBJ_FACE);
        EXPECT_EQ(obj->map, rec.map);
        EXPECT_EQ(kelq::objectMap(obj), rec.map);
        EXPECT_EQ(obj->face, i);
        // The module reads the orientation as the 32-bit value at byte 8.
        int32_t flag;
        std::memcpy(&flag, reinterpret_cast<const char *>(obj) + 8, sizeof flag);
        EXPECT_EQ(flag, m.store.faceReversed(i) ? 0 : 1);
        EXPECT_EQ(obj->head.trimLoops, m.store.nWires(i));
        EXPECT_LT(obj->head.domain[0], obj->head.domain[1]);
        EXPECT_LT(obj->head.domain[2], obj->head.domain[3]);
        // One polyline per edge of each wire, in order, the wire's index as
        // loop id; each chains onto the next and the last back to the first.
        const M5PrjFace &f = rec.map->faces[0];
        int expect = 0;
        for (int w = 0; w < m.store.nWires(i); ++w) expect += m.store.nWireEdges(i, w);
        ASSERT_EQ(f.nLoops, expect);
        int l = 0;
        for (int w = 0; w < m.store.nWires(i); ++w) {
            const int first = l;
            for (int k = 0; k < m.store.nWireEdges(i, w); ++k, ++l) {
                const M5PrjLoop &p = f.loops[l];
                EXPECT_EQ(p.loopId, w);
                ASSERT_GE(p.nPts, 2);
                const M5PrjLoop &next = k + 1 < m.store.nWireEdges(i, w) ? f.loops[l + 1] : f.loops[first];
                EXPECT_LE(dist(p.pts[p.nPts - 1].pt, next.pts[0].pt), 1e-12)
                    << "wire " << w << " edge " << k << " does not run on into the next";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CadParts, Fixtures, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture> &i) {
                             std::string n = i.param.file;
                             n = n.substr(n.find('/') + 1);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(GeomCoreStore, FaceWithSevenWiresHasItsOuterWireFirst) {
    Mapped m("occ/face2.brep", 0.2);
    ASSERT_EQ(m.st, 0) << m.msg;
    ASSERT_EQ(m.n, 1);
    ASSERT_EQ(m.store.nWires(0), 7);
    // The outer wire encloses the others: its polylines span the largest
    // box in (u, v).
    const M5PrjFace &f = m.set[0].map->faces[0];
    std::vector<double> area(7, 0.0);
    for (int l = 0; l < f.nLoops; ++l) {
        const M5PrjLoop &p = f.loops[l];
        for (int k = 0; k + 1 < p.nPts; ++k)
            area[size_t(p.loopId)] += p.pts[k].u * p.pts[k + 1].v - p.pts[k + 1].u * p.pts[k].v;
    }
    for (int w = 1; w < 7; ++w) EXPECT_GT(std::fabs(area[0]), std::fabs(area[size_t(w)])) << "wire " << w;
    EXPECT_EQ(m.store.nWires(7), 0);
    EXPECT_EQ(m.store.wireEdge(0, 7, 0), -1);
    EXPECT_EQ(m.store.wireEdge(0, 0, -1), -1);
}

// Every occurrence of an edge in the faces' polylines (two faces sharing
// it, or both sides of a seam) carries the very same points.
void expectSharedEdgesIdentical(const char *file, double deflection, int minShared) {
    Mapped m(file, deflection);
    ASSERT_EQ(m.st, 0) << m.msg;
    std::map<int, std::vector<const M5PrjLoop *>> byEdge;
    for (int i = 0; i < m.n; ++i) {
        const M5PrjFace &f = m.set[i].map->faces[0];
        int l = 0;
        for (int w = 0; w < m.store.nWires(i); ++w)
            for (int k = 0; k < m.store.nWireEdges(i, w); ++k, ++l) {
                ASSERT_LT(l, f.nLoops);
                byEdge[m.store.wireEdge(i, w, k)].push_back(&f.loops[l]);
            }
    }
    int shared = 0;
    for (const auto &[edge, pieces] : byEdge) {
        if (pieces.size() < 2) continue;
        ++shared;
        const M5PrjLoop &a = *pieces[0];
        for (size_t j = 1; j < pieces.size(); ++j) {
            const M5PrjLoop &b = *pieces[j];
            ASSERT_EQ(a.nPts, b.nPts) << "edge " << edge;
            // Run the same way or the other (a closed edge starts and ends
            // at one point: its second points tell).
            const int s = a.nPts > 2 && dist(a.pts[0].pt, a.pts[a.nPts - 1].pt) == 0 ? 1 : 0;
            const bool same = dist(a.pts[s].pt, b.pts[s].pt) <= dist(a.pts[s].pt, b.pts[b.nPts - 1 - s].pt);
            for (int k = 0; k < a.nPts; ++k) {
                const M5SrfPt &q = b.pts[same ? k : b.nPts - 1 - k];
                EXPECT_TRUE(a.pts[k].pt[0] == q.pt[0] && a.pts[k].pt[1] == q.pt[1] && a.pts[k].pt[2] == q.pt[2])
                    << file << " edge " << edge << " point " << k << " differs by " << dist(a.pts[k].pt, q.pt);
            }
        }
    }
    EXPECT_GE(shared, minShared);
}

TEST(GeomCoreMap, SharedEdgesCarryIdenticalPoints) {
    expectSharedEdgesIdentical("occ/CrankArm.brep", 0.2, 100);
    expectSharedEdgesIdentical("occ/shell1.brep", 0.1, 150);
}

// ---- refusals ---------------------------------------------------------------

std::string writeFile(const std::string &name, const std::string &bytes) {
    const std::string path = m5test::tempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string firstHalf(const std::string &file) {
    std::ifstream in(fixture(file), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.substr(0, all.size() / 2);
}

TEST(GeomCoreStore, RefusesWhatIsNoCadPartWithAMessage) {
    const std::string text = "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n";
    struct Case {
        std::string path;
        int status;
        const char *says;
    } cases[] = {
        {testing::TempDir() + "/no such part.step", GEOM_ERR_FILE, "no such file"},
        {testing::TempDir(), GEOM_ERR_FILE, "not a regular file"},
        {writeFile("empty.brep", ""), GEOM_ERR_FORMAT, "empty"},
        {writeFile("empty.step", ""), GEOM_ERR_FORMAT, "empty"},
        {writeFile("half.brep", firstHalf("occ/CrankArm.brep")), GEOM_ERR_FORMAT, "BREP"},
        {writeFile("half.step", firstHalf("step/linkrods.step")), GEOM_ERR_FORMAT, "STEP"},
        {writeFile("half.igs", firstHalf("iges/bearing.iges")), GEOM_ERR_FORMAT, "IGES"},
        {writeFile("text.step", text), GEOM_ERR_FORMAT, "STEP"},
        {writeFile("text.iges", text), GEOM_ERR_FORMAT, "IGES"},
        {writeFile("text.brep", text), GEOM_ERR_FORMAT, "BREP"},
        {writeFile("part.txt", text), GEOM_ERR_FORMAT, "extension"},
        {writeFile("noext", text), GEOM_ERR_FORMAT, "extension"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        kelq::ShapeStore s;
        std::string msg;
        EXPECT_EQ(s.read(c.path, kelq::ReadOptions(), &msg), c.status);
        EXPECT_NE(msg.find(c.path), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        EXPECT_EQ(s.nFaces(), 0);
        // Nothing to map: refused, nothing allocated.
        M5SrfRec *set = reinterpret_cast<M5SrfRec *>(&s);
        int n = 5;
        EXPECT_EQ(kelq::mapFaces(s, kelq::FaceMapOptions(), &set, &n, nullptr, nullptr, &msg), GEOM_ERR_ARG);
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(n, 0);
        // The part loader says the same.
        kelq::Part part;
        EXPECT_EQ(kelq::loadPart(c.path, kelq::PartOptions(), part, &msg), c.status);
        EXPECT_EQ(part.srfs, nullptr);
        EXPECT_EQ(part.store, nullptr);
    }
}

TEST(GeomCoreMap, RefusesBadOptions) {
    kelq::ShapeStore s;
    std::string msg;
    ASSERT_EQ(s.read(fixture("occ/face2.brep"), kelq::ReadOptions(), &msg), 0) << msg;
    const double nan = std::nan("");
    struct Case {
        double tol, deflection, angle;
    } cases[] = {{0, 0, 0.5}, {-1, 0, 0.5}, {nan, 0, 0.5}, {0.01, -1, 0.5}, {0.01, nan, 0.5},
                 {0.01, 1.0 / 0.0, 0.5}, {0.01, 0, 0}, {0.01, 0, nan}};
    for (const Case &c : cases) {
        kelq::FaceMapOptions o;
        o.tol = c.tol, o.deflection = c.deflection, o.angle = c.angle;
        M5SrfRec *set = nullptr;
        int n = 0;
        EXPECT_EQ(kelq::mapFaces(s, o, &set, &n, nullptr, nullptr, &msg), GEOM_ERR_ARG);
        EXPECT_EQ(set, nullptr);
    }
    EXPECT_EQ(kelq::mapFaces(s, kelq::FaceMapOptions(), nullptr, nullptr, nullptr, nullptr, &msg), GEOM_ERR_ARG);
}

// ---- failures inside the kernel and the host ---------------------------------

TEST(GeomCoreFaults, EveryKernelFailureBecomesAStatus) {
    int failed = 0;
    for (long long k = 1; k < 10000; ++k) {
        const long long before = liveBlocks();
        KelqGeomFailAt(k);
        kelq::ShapeStore s;
        std::string msg;
        M5SrfRec *set = nullptr;
        int n = 0;
        int st = s.read(fixture("occ/solid.brep"), kelq::ReadOptions(), &msg);
        if (st == 0) st = kelq::mapFaces(s, kelq::FaceMapOptions(), &set, &n, nullptr, nullptr, &msg);
        double res[49];
        std::fill(res, res + 49, 7.0);
        if (st == 0) {
            const auto *obj = static_cast<const kelq::FaceSurface *>(set[0].info->srfObj);
            st = RkSrfEvalGeom(set[0].info->srfObj, obj->head.domain[0], obj->head.domain[2], 1, 0, 0, 1, res);
            if (st) {
                for (double r : res) EXPECT_EQ(r, 7.0);
                msg = "evaluation: injected";
            }
        }
        const long long steps = KelqGeomSteps();
        KelqGeomFailAt(0);
        kelq::freeSurfaceSet(&set, n);
        EXPECT_EQ(liveBlocks(), before) << "kernel failure at step " << k;
        if (steps < k) {
            EXPECT_EQ(st, 0) << msg;
            break;
        }
        ++failed;
        EXPECT_EQ(st, GEOM_ERR_KERNEL) << "step " << k;
        EXPECT_NE(msg.find("injected"), std::string::npos) << msg;
        EXPECT_EQ(set, nullptr);
    }
    EXPECT_GE(failed, 4);  // reading, indexing, triangulating, a face, evaluating
}

TEST(GeomCoreFaults, FaceMapperSurvivesEveryRefusedAllocation) {
    kelq::ShapeStore s;
    std::string msg;
    ASSERT_EQ(s.read(fixture("occ/solid.brep"), kelq::ReadOptions(), &msg), 0) << msg;
    kelq::FaceMapOptions o;
    o.deflection = 0.5;
    M5SrfRec *set = nullptr;
    int n = 0;
    m5test::FaultSweep sw;
    sw.call = [&] {
        const int st = kelq::mapFaces(s, o, &set, &n, nullptr, nullptr, &msg);
        if (st == 0) {
            EXPECT_EQ(n, 8);
            EXPECT_TRUE(kelq::checkSurfaceSet(set, n).ok);
        } else {
            EXPECT_EQ(set, nullptr);
            EXPECT_EQ(n, 0);
        }
        return st;
    };
    sw.cleanup = [&] { kelq::freeSurfaceSet(&set, n); };
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 50);
    m5test::reportSweep("mapFaces", c);
}

// ---- evaluation ---------------------------------------------------------------

struct Eval {
    int st;
    double r[49];
};
// `own`: with the last flag set, the surface's own normal.
Eval eval(const void *obj, double u, double v, bool own = false) {
    Eval e;
    std::fill(e.r, e.r + 49, 0.0);
    e.st = RkSrfEvalGeom(const_cast<void *>(obj), u, v, 1, 0, 0, own ? 1 : 0, e.r);
    return e;
}

double norm(const double *a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Over a grid of each face's whole domain box: the position is the kernel's,
// the derivatives its central differences, the normal unit, square to them
// and along du x dv or against it as the face is reversed (always along it
// when the surface's own normal is asked for).
void expectEvaluationAgrees(const char *file, double deflection) {
    Mapped m(file, deflection);
    ASSERT_EQ(m.st, 0) << m.msg;
    int checked = 0;
    for (int i = 0; i < m.n; ++i) {
        const kelq::FaceSurface *obj = m.obj(i);
        const double *d = obj->head.domain;
        const double hu = 1e-5 * (d[1] - d[0]), hv = 1e-5 * (d[3] - d[2]);
        for (int a = 0; a <= 4; ++a)
            for (int b = 0; b <= 4; ++b) {
                const double u = d[0] + a * (d[1] - d[0]) / 4, v = d[2] + b * (d[3] - d[2]) / 4;
                SCOPED_TRACE(std::string(file) + " face " + std::to_string(i) + " at (" + std::to_string(u) + ", " +
                             std::to_string(v) + ")");
                const Eval e = eval(obj, u, v);
                ASSERT_EQ(e.st, 0);
                double p[3], pu0[3], pu1[3], pv0[3], pv1[3];
                ASSERT_EQ(KelqGeomFacePoint(obj, u, v, p), 0);
                ASSERT_EQ(KelqGeomFacePoint(obj, u - hu, v, pu0), 0);
                ASSERT_EQ(KelqGeomFacePoint(obj, u + hu, v, pu1), 0);
                ASSERT_EQ(KelqGeomFacePoint(obj, u, v - hv, pv0), 0);
                ASSERT_EQ(KelqGeomFacePoint(obj, u, v + hv, pv1), 0);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(e.r[1 + k], p[k], 1e-12 * (1 + norm(p)));
                double cu[3], cv[3];
                for (int k = 0; k < 3; ++k) cu[k] = (pu1[k] - pu0[k]) / (2 * hu), cv[k] = (pv1[k] - pv0[k]) / (2 * hv);
                const double su = std::max(norm(&e.r[7]), 1e-3 * (1 + norm(p))), sv = std::max(norm(&e.r[10]), 1e-3 * (1 + norm(p)));
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(e.r[7 + k], cu[k], 1e-6 * su) << "du " << k;
                    EXPECT_NEAR(e.r[10 + k], cv[k], 1e-6 * sv) << "dv " << k;
                }
                const double *n = &e.r[4];
                EXPECT_NEAR(norm(n), 1.0, 1e-12);
                double x[3] = {e.r[8] * e.r[12] - e.r[9] * e.r[11], e.r[9] * e.r[10] - e.r[7] * e.r[12],
                               e.r[7] * e.r[11] - e.r[8] * e.r[10]};
                const double xl = norm(x);
                if (xl > 1e-6 * norm(&e.r[7]) * norm(&e.r[10])) {
                    EXPECT_NEAR(dot(n, x) / xl, obj->head.orient ? 1.0 : -1.0, 1e-9);
                    ++checked;
                }
                // The same face taken the other way round: only the normal turns.
                kelq::FaceSurface other = *obj;
                other.head.orient = obj->head.orient ? 0 : 1;
                const Eval f = eval(&other, u, v);
                ASSERT_EQ(f.st, 0);
                for (int k = 0; k < 13; ++k) EXPECT_EQ(f.r[k], k >= 4 && k <= 6 ? -e.r[k] : e.r[k]) << k;
                // Asked for the surface's own normal, either way round: the
                // normal along du x dv, the rest as before.
                for (const kelq::FaceSurface *s : {obj, static_cast<const kelq::FaceSurface *>(&other)}) {
                    const Eval g = eval(s, u, v, true);
                    ASSERT_EQ(g.st, 0);
                    for (int k = 0; k < 13; ++k)
                        EXPECT_EQ(g.r[k], k >= 4 && k <= 6 && obj->head.orient == 0 ? -e.r[k] : e.r[k]) << k;
                }
            }
    }
    EXPECT_GT(checked, 10 * m.n);
}

TEST(GeomCoreEval, AgreesWithTheKernelAndTurnsWithTheFace) {
    expectEvaluationAgrees("occ/shell1.brep", 0.1);
    expectEvaluationAgrees("occ/CrankArm.brep", 0.2);
}

// At every vertex of every face's map the evaluated normal points to the
// same side as the map's (out of the material, reversed faces too).
TEST(GeomCoreEval, NormalsPointOutOfTheMaterialLikeTheMap) {
    Mapped m("occ/CrankArm.brep", 0.2);
    ASSERT_EQ(m.st, 0) << m.msg;
    int reversed = 0;
    for (int i = 0; i < m.n; ++i) {
        reversed += m.obj(i)->head.orient == 0;
        const M5PrjMap *map = m.set[i].map;
        for (int c = 0; c < map->faces[0].nPatches; ++c) {
            const M5PrjPatch &pa = map->faces[0].patches[c];
            for (int v = 0; v < pa.nVerts; ++v) {
                const M5SrfPt &q = pa.verts[v];
                if (norm(q.normal) == 0) continue;
                const Eval e = eval(m.obj(i), q.u, q.v);
                ASSERT_EQ(e.st, 0);
                EXPECT_GT(dot(&e.r[4], q.normal), 0.5) << "face " << i << " vertex " << v;
                EXPECT_LE(dist(&e.r[1], q.pt), 1e-4) << "face " << i << " vertex " << v;
            }
        }
    }
    EXPECT_GT(reversed, 0);
}

// Where the surface has no tangent plane (the collapsed sides of CrankArm's
// spline faces) the normal comes from close by: unit, and along the normal
// a little way into the face.
TEST(GeomCoreEval, SingularPointsTakeTheNormalFromCloseBy) {
    Mapped m("occ/CrankArm.brep", 0.2);
    ASSERT_EQ(m.st, 0) << m.msg;
    int singular = 0;
    for (int i = 0; i < m.n; ++i) {
        const kelq::FaceSurface *obj = m.obj(i);
        const double *d = obj->head.domain;
        for (int c = 0; c < 4; ++c) {
            const double u = c % 2 ? d[1] : d[0], v = c / 2 ? d[3] : d[2];
            const Eval e = eval(obj, u, v);
            ASSERT_EQ(e.st, 0) << "face " << i << " corner " << c;
            const double x[3] = {e.r[8] * e.r[12] - e.r[9] * e.r[11], e.r[9] * e.r[10] - e.r[7] * e.r[12],
                                 e.r[7] * e.r[11] - e.r[8] * e.r[10]};
            if (norm(x) > 1e-10 * norm(&e.r[7]) * norm(&e.r[10])) continue;
            ++singular;
            EXPECT_NEAR(norm(&e.r[4]), 1.0, 1e-12);
            const double f = 1e-3;
            const Eval in = eval(obj, u + f * (0.5 * (d[0] + d[1]) - u), v + f * (0.5 * (d[2] + d[3]) - v));
            ASSERT_EQ(in.st, 0);
            EXPECT_GT(dot(&e.r[4], &in.r[4]), 0.99) << "face " << i << " corner " << c;
        }
    }
    EXPECT_GE(singular, 4);
}

TEST(GeomCoreEval, RefusesWithTheBlockUntouched) {
    Mapped m("occ/face2.brep", 0.2);
    ASSERT_EQ(m.st, 0) << m.msg;
    const kelq::FaceSurface *obj = m.obj(0);
    const double *d = obj->head.domain, nan = std::nan(""), inf = 1.0 / 0.0;
    const double mu = 0.5 * (d[0] + d[1]), mv = 0.5 * (d[2] + d[3]), wu = d[1] - d[0];
    kelq::FaceSurface unknown = *obj;
    unknown.head.kind = 7;
    kelq::FaceSurface noStore = *obj;
    noStore.store = nullptr;
    struct Case {
        const void *obj;
        double u, v;
    } cases[] = {
        {nullptr, mu, mv}, {obj, nan, mv}, {obj, mu, nan}, {obj, inf, mv}, {obj, mu, -inf},
        {obj, d[1] + 0.01 * wu, mv}, {obj, d[0] - 0.01 * wu, mv}, {&unknown, mu, mv}, {&noStore, mu, mv},
    };
    for (const Case &c : cases) {
        double res[49];
        for (int k = 0; k < 49; ++k) res[k] = 100 + k;
        EXPECT_EQ(RkSrfEvalGeom(const_cast<void *>(c.obj), c.u, c.v, 1, 0, -1, 1, res), GEOM_ERR_ARG);
        for (int k = 0; k < 49; ++k) EXPECT_EQ(res[k], 100 + k) << k;
    }
    EXPECT_EQ(RkSrfEvalGeom(const_cast<kelq::FaceSurface *>(obj), mu, mv, 1, 0, 0, 1, nullptr), GEOM_ERR_ARG);
    // The domain's corners themselves are inside.
    EXPECT_EQ(eval(obj, d[0], d[2]).st, 0);
    EXPECT_EQ(eval(obj, d[1], d[3]).st, 0);
}

// A mesh-only surface: the triangle holding (u, v) gives position, normal
// and the derivatives of its linear map.
TEST(GeomCoreEval, MeshSurfaceOnTheTriangleHoldingTheParameters) {
    const kelq::Mesh mesh = kelq::makeSample(kelq::Sample::Hemisphere);
    M5SrfRec rec{};
    std::string err;
    ASSERT_TRUE(kelq::buildSurface(mesh, kelq::MapOptions(), &rec, nullptr, &err)) << err;
    const M5PrjTriCell &ce = rec.map->cells[0][0];
    for (int t = 0; t < ce.nTri; t += 7) {
        const M5PrjTri &tr = ce.tris[t];
        const M5SrfPt *A = tr.verts[0], *B = tr.verts[1], *C = tr.verts[2];
        const double w[3] = {0.2, 0.3, 0.5};
        const double u = w[0] * A->u + w[1] * B->u + w[2] * C->u, v = w[0] * A->v + w[1] * B->v + w[2] * C->v;
        const Eval e = eval(rec.info->srfObj, u, v);
        ASSERT_EQ(e.st, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(e.r[1 + k], w[0] * A->pt[k] + w[1] * B->pt[k] + w[2] * C->pt[k], 1e-9);
            EXPECT_EQ(e.r[4 + k], tr.normal[k]);
            // Along the triangle's sides the linear map moves by du, dv.
            EXPECT_NEAR(B->pt[k] - A->pt[k], e.r[7 + k] * (B->u - A->u) + e.r[10 + k] * (B->v - A->v), 1e-9);
            EXPECT_NEAR(C->pt[k] - A->pt[k], e.r[7 + k] * (C->u - A->u) + e.r[10 + k] * (C->v - A->v), 1e-9);
        }
    }
    // Outside every triangle: the nearest one, extended.
    EXPECT_EQ(eval(rec.info->srfObj, 1e3, 1e3).st, 0);
    double res[49] = {};
    EXPECT_EQ(RkSrfEvalGeom(rec.info->srfObj, std::nan(""), 0, 1, 0, 0, 1, res), GEOM_ERR_ARG);
    kelq::freeSurface(&rec);
}

// The plane cut hands a drive face to the surface analysis with the
// orientation factor negated when the head's flag is 0: the plane's normal
// must then come out of the material on reversed faces as on the others.
TEST(GeomCoreMap, PlanarFacesAnalyseWithTheirNormalOutOfTheMaterial) {
    Mapped m("occ/CrankArm.brep", 0.2);
    ASSERT_EQ(m.st, 0) << m.msg;
    int planes = 0, reversed = 0;
    for (int i = 0; i < m.n; ++i) {
        const kelq::FaceSurface *obj = m.obj(i);
        if (obj->head.srfType != M5SRF_OBJ_PLANE) continue;
        int kind = 0;
        SrfNodeNet *net = nullptr;
        const int orient = obj->head.orient == 0 ? -1 : 1;
        ASSERT_EQ(AnalyzeSurface(m.set[i].info->srfObj, nullptr, 1e-6, 0, 0, orient, &kind, &net), 0);
        ASSERT_EQ(kind, CAMGEOM_SRF_PLANE) << "face " << i;
        const M5PrjTri &t = m.set[i].map->cells[0][0].tris[0];
        EXPECT_GT(dot(net->patches[0].rows[0][0].normal, t.normal), 1 - 1e-9) << "face " << i;
        RkMemFree(&net);
        ++planes;
        reversed += orient < 0;
    }
    EXPECT_GT(planes, 5);
    EXPECT_GT(reversed, 0);
}

TEST(GeomCorePart, LoadsEveryFormatByExtension) {
    // A part of loose faces (the IGES one, unsewn) has no outside to cull by.
    struct Case {
        std::string path;
        const char *format;
        int faces;
        bool closed;
    } cases[] = {
        {fixture("occ/CrankArm.brep"), "BREP", 53, true},
        {fixture("step/linkrods.step"), "STEP", 37, true},
        {fixture("iges/bearing.iges"), "IGES", 213, false},
    };
    for (const Case &c : cases) {
        kelq::PartOptions o;
        o.faces.deflection = c.faces == 213 ? 0.001 : 0.05;
        kelq::Part part;
        std::string msg;
        ASSERT_EQ(kelq::loadPart(c.path, o, part, &msg), 0) << msg;
        EXPECT_EQ(part.format, c.format);
        EXPECT_EQ(part.n, c.faces);
        EXPECT_GT(part.triangles, c.faces);
        EXPECT_LE(part.triangles, part.mesh.nTris());
        EXPECT_EQ(int(part.mesh.face.size()), part.mesh.nTris());
        ASSERT_NE(part.store, nullptr);
        EXPECT_EQ(part.store->closed(), c.closed);
        for (int i = 0; i < part.n; ++i) EXPECT_EQ(part.srfs[i].map->noCull, c.closed ? 0 : 1) << "face " << i;
        kelq::freePart(part);
        EXPECT_EQ(part.srfs, nullptr);
    }
}

TEST(GeomCorePart, SewingJoinsTheFacesOfAnIgesPart) {
    kelq::ShapeStore loose, sewn;
    std::string msg;
    kelq::ReadOptions ro;
    ASSERT_EQ(loose.read(fixture("iges/bearing.iges"), ro, &msg), 0) << msg;
    ro.sew = true;
    ASSERT_EQ(sewn.read(fixture("iges/bearing.iges"), ro, &msg), 0) << msg;
    EXPECT_EQ(sewn.nFaces(), loose.nFaces());
    // Sewn faces share their edges: fewer edges over the part.
    EXPECT_LT(sewn.nEdges(), loose.nEdges());
}

} // namespace
