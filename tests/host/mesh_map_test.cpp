// Projection maps built from meshes: every sample part passes the checker,
// the maps carry what the projection and the slicer rely on (outward unit
// normals, real (u, v), bounded cells, trim states and region edges that
// answer the inside test), the checker catches damaged maps, bad meshes are
// refused and no failure leaves a host block behind.
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads the host allocator's count of live blocks. Tests take it before and after an action, and
// an equal count means that nothing was left behind.
long long liveBlocks() {
    KelqMemStats st;
    KelqMemGetStats(&st);
    return st.liveBlocks;
}

// A built surface freed at scope end.
struct Built {
    M5SrfRec rec{};
    kelq::BuildStats st;
    std::string err;
    bool ok = false;
    // The build may fail, so a test looks at ok before it uses the map. The destructor runs in
    // either case. A Built must not be copied, since both copies would free the same surface.
    Built(const kelq::Mesh &m, const kelq::MapOptions &o = kelq::MapOptions()) {
        ok = kelq::buildSurface(m, o, &rec, &st, &err);
    }
    ~Built() { kelq::freeSurface(&rec); }
    const M5PrjMap *map() const { return rec.map; }
};

// Visits the triangles through the cells, using that cells[fc][j] belongs to patch j of face fc.
// The callback gets the face, the patch and the triangle.
template <class F> void forEachTri(const M5PrjMap *m, F f) {
    for (int fc = 0; fc < m->nFaces; ++fc)
        for (int j = 0; j < m->faces[fc].nPatches; ++j) {
            const M5PrjTriCell &c = m->cells[fc][j];
            for (int t = 0; t < c.nTri; ++t) f(fc, j, c.tris[t]);
        }
}

void centroid(const M5PrjTri &t, double c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = (t.verts[0]->pt[k] + t.verts[1]->pt[k] + t.verts[2]->pt[k]) / 3;
}

class SampleMaps : public testing::TestWithParam<kelq::Sample> {};

TEST_P(SampleMaps, PassTheCheckerWithDefaultAndTinyCells) {
    kelq::Mesh m = kelq::makeSample(GetParam());
    // Cells of at most 7 triangles and leaves of one force many cells and deep ball trees even on
    // small samples. With cellsPerFace at 0 the limit of 7 has to hold whatever the size of the
    // face.
    kelq::MapOptions tiny;
    tiny.maxCellTris = 7;
    tiny.maxLeafTris = 1;
    tiny.cellsPerFace = 0;
    for (const kelq::MapOptions &o : {kelq::MapOptions(), tiny}) {
        Built b(m, o);
        ASSERT_TRUE(b.ok) << b.err;
        kelq::MapCheck c = kelq::checkMap(b.map());
        EXPECT_TRUE(c.ok) << c.failure;
        EXPECT_EQ(b.st.dropped, 0);
        // Every triangle lies in exactly one cell of at most maxCellTris.
        long long total = 0;
        // An insert that fails means that a source triangle was met twice. Together with the total
        // below, this shows that the cells divide the mesh without gap or overlap.
        std::set<int> src;
        for (int f = 0; f < b.map()->nFaces; ++f)
            for (int j = 0; j < b.map()->faces[f].nPatches; ++j) {
                const M5PrjTriCell &cell = b.map()->cells[f][j];
                EXPECT_LE(cell.nTri, o.maxCellTris);
                total += cell.nTri;
                for (int t = 0; t < cell.nTri; ++t) EXPECT_TRUE(src.insert(cell.tris[t].srcIndex).second);
            }
        EXPECT_EQ(total, m.nTris());
    }
}

// The direction out of the material at a triangle of each sample.
void outward(kelq::Sample s, int face, const double c[3], double d[3]) {
    // Straight up is the default, and each case changes it only where a sample's surface faces
    // elsewhere. The result need not be of unit length.
    d[0] = 0, d[1] = 0, d[2] = 1;
    switch (s) {
    case kelq::Sample::InclinedPlane:
        // The plane rises towards +y at 30 degrees, so its upward normal is (0, -0.5, 0.866).
        d[1] = -std::sin(kPi / 6), d[2] = std::cos(kPi / 6);
        break;
    case kelq::Sample::Hemisphere:
        // The hemisphere is centred on the origin, so the position of a point on it is also its
        // outward direction. The sphere on the plate is centred at height 20, which is why 20 is
        // taken off z there.
        for (int k = 0; k < 3; ++k) d[k] = c[k];
        break;
    case kelq::Sample::SphereOnPlate:
        if (face == 1) d[0] = c[0], d[1] = c[1], d[2] = c[2] - 20;
        break;
    case kelq::Sample::Step:
        // Centroids strictly between the heights 0 and 20 belong to the riser, which faces -y. The
        // margin of 0.1 leaves the level parts at either height with the default.
        if (c[2] > 0.1 && c[2] < 19.9) d[1] = -1, d[2] = 0;
        break;
    case kelq::Sample::Pocket:
        // Faces 1 to 4 are the walls. Out of the material means into the hollow, that is towards
        // the z axis.
        if (face >= 1 && face <= 4) d[0] = -c[0], d[1] = -c[1], d[2] = 0;
        break;
    default:
        break;
    }
}

TEST_P(SampleMaps, NormalsPointOutOfTheMaterial) {
    Built b(kelq::makeSample(GetParam()));
    ASSERT_TRUE(b.ok) << b.err;
    int n = 0;
    forEachTri(b.map(), [&](int f, int, const M5PrjTri &t) {
        double c[3], d[3];
        centroid(t, c);
        outward(GetParam(), f, c, d);
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double cosAng = (t.normal[0] * d[0] + t.normal[1] * d[1] + t.normal[2] * d[2]) / len;
        // The expected direction is only rough, for example on a pocket wall away from its middle,
        // so anything within 60 degrees passes. A flipped normal has a negative cosine and is
        // still caught.
        if (cosAng < 0.5) ++n;
    });
    EXPECT_EQ(n, 0) << "triangles facing into the material";
}

// The cells of a face: each cell's triangles joined through the patch's
// inner edges fall into this many connected pieces.
int cellPieces(const M5PrjTriCell &cell, const M5PrjPatch &patch) {
    // Union-find over the cell's triangles: each starts as its own root, and every edge with a
    // triangle on both sides joins two groups. The side ids serve as indices into the cell, and
    // edges with a side of -1 join nothing. The roots that remain are the pieces.
    std::vector<int> up(cell.nTri);
    for (int i = 0; i < cell.nTri; ++i) up[i] = i;
    std::function<int(int)> root = [&](int i) { return up[i] == i ? i : up[i] = root(up[i]); };
    for (int e = 0; e < patch.nEdges; ++e) {
        const M5PrjEdge &ed = patch.edges[e];
        if (ed.sideA >= 0 && ed.sideB >= 0) up[root(ed.sideA)] = root(ed.sideB);
    }
    int n = 0;
    for (int i = 0; i < cell.nTri; ++i) n += root(i) == i;
    return n;
}

// A cylinder of full-height slivers, as CAD meshers make it: 126 quads
// 72 high around a radius of 10. Each quad's two triangles share a cell and
// every cell is one connected piece, so a section through the strip is not
// cut at every triangle.
TEST(MeshMap, StripOfSliversKeepsEdgeNeighboursInOneCell) {
    kelq::Mesh m;
    const int nq = 126;
    // Quad i owns vertex 2i at the bottom and 2i + 1 at the top. The last quad takes its far side
    // from quad 0 through the modulo below, so the strip closes into a ring without a border
    // between first and last.
    for (int i = 0; i < nq; ++i) {
        double a = 2 * kPi * i / nq, x = 10 * std::cos(a), y = 10 * std::sin(a);
        m.addVert(x, y, 0, a, 0);
        m.addVert(x, y, 72, a, 72);
    }
    for (int i = 0; i < nq; ++i) {
        int j = (i + 1) % nq;
        // The two triangles of quad i are added one after the other as 2i and 2i + 1, so srcIndex
        // / 2 gives the quad back: triangles 10 and 11 belong to quad 5.
        m.addTri(2 * i, 2 * j, 2 * j + 1);
        m.addTri(2 * i, 2 * j + 1, 2 * i + 1);
    }
    // The strip has 252 triangles. The limit of 7 is odd, so a cell cannot be filled with whole
    // quads and has to stop at 6.
    for (int maxCell : {128, 20, 7}) {
        SCOPED_TRACE(maxCell);
        kelq::MapOptions o;
        o.maxCellTris = maxCell;
        Built b(m, o);
        ASSERT_TRUE(b.ok) << b.err;
        kelq::MapCheck c = kelq::checkMap(b.map());
        EXPECT_TRUE(c.ok) << c.failure;
        std::map<int, int> cellOfQuad;
        int cells = 0, pieces = 0, split = 0;
        for (int j = 0; j < b.map()->faces[0].nPatches; ++j) {
            const M5PrjTriCell &cell = b.map()->cells[0][j];
            ++cells;
            EXPECT_LE(cell.nTri, maxCell);
            pieces += cellPieces(cell, b.map()->faces[0].patches[j]);
            for (int t = 0; t < cell.nTri; ++t) {
                // The first triangle of a quad records its cell; the second finds the entry and
                // counts as a split if it lies in another cell.
                auto [it, fresh] = cellOfQuad.emplace(cell.tris[t].srcIndex / 2, j);
                if (!fresh && it->second != j) ++split;
            }
        }
        EXPECT_EQ(0, split) << "quads parted between cells";
        // A cell has at least one piece, so equal sums mean that every cell is exactly one piece.
        EXPECT_EQ(cells, pieces);
        // At most twice the least possible number of cells: a limit of 20 needs 13 for 252
        // triangles, so 26 are allowed.
        EXPECT_LE(cells, (2 * nq + maxCell - 1) / maxCell * 2);
    }
}

// A face too large for cellsPerFace cells of maxCellTris gets about
// cellsPerFace larger cells; a smaller one keeps cells of maxCellTris.
TEST(MeshMap, CellsGrowWithTheFace) {
    for (long long n : {5000LL, 60000LL}) {
        SCOPED_TRACE(n);
        kelq::Mesh m = kelq::makeWavyGrid(n);
        kelq::MapOptions o;
        Built b(m, o);
        ASSERT_TRUE(b.ok) << b.err;
        kelq::MapCheck c = kelq::checkMap(b.map());
        EXPECT_TRUE(c.ok) << c.failure;
        // The expected limit is the larger of maxCellTris and the triangle count divided by
        // cellsPerFace, rounded up. A large face thus gets larger cells instead of more of them.
        const long long cap = std::max<long long>(o.maxCellTris, (m.nTris() + o.cellsPerFace - 1) / o.cellsPerFace);
        int cells = b.map()->faces[0].nPatches, largest = 0;
        for (int j = 0; j < cells; ++j) largest = std::max(largest, b.map()->cells[0][j].nTri);
        EXPECT_LE(largest, cap);
        // The lower bound shows that the larger limit is really used, and the bound on the count
        // below rules out many nearly empty cells.
        EXPECT_GE(largest, cap / 2);
        EXPECT_LE(cells, 2 * (m.nTris() + cap - 1) / cap);
    }
}

INSTANTIATE_TEST_SUITE_P(AllSamples, SampleMaps, testing::ValuesIn(kelq::allSamples()),
                         [](const testing::TestParamInfo<kelq::Sample> &i) { return kelq::sampleName(i.param); });

// Each eval repeats the formula of its sample's shape, so a vertex whose (u, v) does not belong to
// its point shows up as a distance between the two.
TEST(MeshMap, VerticesCarryTheParametersTheyWereMadeFrom) {
    struct Case {
        kelq::Sample s;
        int face;
        std::function<void(double, double, double *)> eval;
    } cases[] = {
        {kelq::Sample::FlatPlane, 0, [](double u, double v, double *p) { p[0] = 100 * u, p[1] = 100 * v, p[2] = 0; }},
        {kelq::Sample::InclinedPlane, 0,
         [](double u, double v, double *p) {
             // The square of side 100 is tilted by 30 degrees about the x axis: u = 0, v = 1 gives
             // (0, 86.6, 50).
             p[0] = 100 * u, p[1] = 100 * v * std::cos(kPi / 6), p[2] = 100 * v * std::sin(kPi / 6);
         }},
        {kelq::Sample::Hemisphere, 0,
         [](double u, double v, double *p) {
             // v runs from the lower pole to the upper one: v = 1 is the top at height 40 and v =
             // 0.5 the equator at height 0. At u = 0.25, v = 0.5 the point is (0, 40, 0).
             double th = kPi * (1 - v);
             p[0] = 40 * std::cos(2 * kPi * u) * std::sin(th), p[1] = 40 * std::sin(2 * kPi * u) * std::sin(th),
             p[2] = 40 * std::cos(th);
         }},
        {kelq::Sample::SphereOnPlate, 1,
         [](double u, double v, double *p) {
             // The same parameters on a sphere of radius 20 raised by 20, so v = 0 is the point at
             // height 0 and v = 1 the top at 40.
             double th = kPi * (1 - v);
             p[0] = 20 * std::cos(2 * kPi * u) * std::sin(th), p[1] = 20 * std::sin(2 * kPi * u) * std::sin(th),
             p[2] = 20 + 20 * std::cos(th);
         }},
        {kelq::Sample::TrimmedSquare, 0,
         [](double u, double v, double *p) { p[0] = 100 * u, p[1] = 100 * v, p[2] = 8 * std::sin(kPi * u); }},
    };
    for (const Case &c : cases) {
        Built b(kelq::makeSample(c.s));
        ASSERT_TRUE(b.ok) << b.err;
        const M5PrjFace &f = b.map()->faces[c.face];
        double worst = 0;
        for (int j = 0; j < f.nPatches; ++j)
            for (int v = 0; v < f.patches[j].nVerts; ++v) {
                const M5SrfPt &p = f.patches[j].verts[v];
                double q[3];
                c.eval(p.u, p.v, q);
                if (c.s == kelq::Sample::TrimmedSquare) continue;  // split points lie on chords, checked below
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(q[k] - p.pt[k]));
            }
        // Triangle corners are mesh vertices in every sample.
        forEachTri(b.map(), [&](int fc, int, const M5PrjTri &t) {
            if (fc != c.face) return;
            for (const M5SrfPt *p : t.verts) {
                double q[3];
                c.eval(p->u, p->v, q);
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(q[k] - p->pt[k]));
            }
        });
        EXPECT_LT(worst, 1e-9) << kelq::sampleName(c.s);
    }
}

TEST(MeshMap, HexGridInnerVerticesHaveSixNeighbours) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::HexGrid, 12);
    std::map<std::pair<int, int>, int> uses;
    std::vector<std::set<int>> nb(m.nVerts());
    for (int t = 0; t < m.nTris(); ++t)
        for (int k = 0; k < 3; ++k) {
            int a = m.tri[3 * t + k], b = m.tri[3 * t + (k + 1) % 3];
            nb[a].insert(b), nb[b].insert(a);
            // The key is the ordered pair of ends, so both directions of an edge share one count.
            // An edge counted once has a triangle on one side only and is on the border.
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<char> border(m.nVerts(), 0);
    // Both ends of a border edge are marked, as vertices there have fewer neighbours and would
    // fail the test for six.
    for (auto &[e, n] : uses)
        if (n == 1) border[e.first] = border[e.second] = 1;
    int inner = 0;
    for (int v = 0; v < m.nVerts(); ++v) {
        if (border[v]) continue;
        ++inner;
        EXPECT_EQ(nb[v].size(), 6u) << "vertex " << v;
    }
    EXPECT_GT(inner, 50);
}

TEST(MeshMap, EdgesBetweenCellsAndOnTheBorderHaveSideMinusOne) {
    kelq::MapOptions o;
    // The small limit splits the plane into several cells, so that edges between cells occur as
    // well as edges on the border of the mesh.
    o.maxCellTris = 20;
    Built b(kelq::makeSample(kelq::Sample::FlatPlane, 8), o);
    ASSERT_TRUE(b.ok) << b.err;
    const M5PrjFace &f = b.map()->faces[0];
    ASSERT_GT(f.nPatches, 1);
    for (int j = 0; j < f.nPatches; ++j) {
        const M5PrjPatch &p = f.patches[j];
        const M5PrjTriCell &c = b.map()->cells[0][j];
        // Three edges per triangle, each inner edge shared by two: E = (3T + B) / 2.
        int outside = 0;
        for (int e = 0; e < p.nEdges; ++e) {
            // An untrimmed patch keeps a real triangle in sideA, and a missing neighbour shows
            // only in sideB. Two triangles with a common edge have 5 edges, 4 of them outside: 2 *
            // 5 = 3 * 2 + 4.
            EXPECT_GE(p.edges[e].sideA, 0);
            if (p.edges[e].sideB == -1) ++outside;
            else EXPECT_NE(p.edges[e].sideA, p.edges[e].sideB);
        }
        EXPECT_EQ(2 * p.nEdges, 3 * c.nTri + outside);
        EXPECT_GT(outside, 0);
    }
}

// The inside test of the projection, over the edges of a triangle's region.
bool insideByEdges(const M5PrjPatch &pa, int loopId, double u, double v) {
    // Casts a ray from the point towards larger v and counts the region's edges above it. A point
    // on an edge counts as inside. The counters and flags exist for rays that pass exactly through
    // a vertex.
    int count = 0, vertexCount = 0;
    bool low = false, high = false, pending = false;
    for (int e = 0; e < pa.nEdges; ++e) {
        const M5PrjEdge &ed = pa.edges[e];
        if (ed.sideA != loopId && ed.sideB != loopId) continue;
        const M5SrfPt &A = pa.verts[ed.vertA], &B = pa.verts[ed.vertB];
        double umin = std::min(A.u, B.u), umax = std::max(A.u, B.u);
        if (!(umin - 1e-12 < u && u < umax + 1e-12)) continue;
        // An edge parallel to the ray has no single crossing and would divide by zero below. It
        // decides only when the point lies on it and is otherwise left out.
        if (umax - umin < 1e-12) {
            if (v > std::min(A.v, B.v) - 1e-12 && v < std::max(A.v, B.v) + 1e-12) return true;
            continue;
        }
        double vi = A.v + (B.v - A.v) * (u - A.u) / (B.u - A.u);
        if (std::fabs(vi - v) < 1e-12) return true;
        if (vi <= v) continue;
        // A hit at a vertex shows up on both edges that meet there. The first adds to the counts
        // and sets pending, the second only clears it, so the vertex counts once. low and high
        // note whether an edge runs from there to larger or to smaller u.
        if ((std::fabs(vi - A.v) < 1e-12 && std::fabs(u - A.u) < 1e-12) ||
            (std::fabs(vi - B.v) < 1e-12 && std::fabs(u - B.u) < 1e-12)) {
            if (std::fabs(u - umin) < 1e-12) low = true;
            else if (std::fabs(u - umax) < 1e-12) high = true;
            if (!pending) ++count, ++vertexCount, pending = true;
            else pending = false;
        } else {
            ++count;
        }
    }
    // If only vertices were hit, the point is inside when edges leave on both sides of the ray. In
    // the triangle (0,0), (2,0), (1,1), the point (1, 0.5) meets (1,1) with one edge on each side
    // and is inside; (0, -1) meets (0,0) with both edges on the same side and is outside. Without
    // hits the answer is false.
    return (count > vertexCount && count % 2 == 1) || (count == vertexCount && low && high);
}

bool insideTrims(const std::vector<kelq::TrimLoop> &loops, double u, double v, double *nearest) {
    // The parity runs over all loops together, so a point in a hole is flipped twice and ends up
    // outside.
    bool in = false;
    *nearest = 1e300;
    for (const kelq::TrimLoop &l : loops) {
        size_t n = l.uv.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            // The modulo joins the last point to the first, so a loop does not repeat its start.
            // Neighbouring points must differ, or the division by the squared length below yields
            // NaN.
            double ax = l.uv[2 * i], ay = l.uv[2 * i + 1], bx = l.uv[2 * ((i + 1) % n)], by = l.uv[2 * ((i + 1) % n) + 1];
            // Comparing with > at both ends counts a corner at exactly this v once, and it passes
            // over edges of constant v, which would divide by zero.
            if ((ay > v) != (by > v) && u < ax + (v - ay) * (bx - ax) / (by - ay)) in = !in;
            double dx = bx - ax, dy = by - ay, t = ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy);
            t = std::clamp(t, 0.0, 1.0);
            *nearest = std::min(*nearest, std::hypot(ax + t * dx - u, ay + t * dy - v));
        }
    }
    return in;
}

TEST(MeshMap, TrimmedFaceStatesAndRegionsAnswerTheInsideTest) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::TrimmedSquare);
    Built b(m);
    ASSERT_TRUE(b.ok) << b.err;
    // Both counts must be above zero, or the branches for removed and crossing triangles would
    // test nothing.
    EXPECT_GT(b.st.removed, 0);
    EXPECT_GT(b.st.crossing, 0);
    EXPECT_EQ(b.map()->faces[0].nLoops, 2);
    EXPECT_EQ(b.map()->faces[0].loops[0].loopId, 0);
    EXPECT_EQ(b.map()->faces[0].loops[1].loopId, 1);
    EXPECT_EQ(static_cast<const kelq::MeshSurface *>(b.rec.info->srfObj)->head.trimLoops, 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(0, 1);
    long long tested = 0, crossing = 0;
    for (int j = 0; j < b.map()->faces[0].nPatches; ++j) {
        const M5PrjPatch &pa = b.map()->faces[0].patches[j];
        const M5PrjTriCell &c = b.map()->cells[0][j];
        for (int t = 0; t < c.nTri; ++t) {
            const M5PrjTri &tr = c.tris[t];
            double cu = 0, cv = 0, near;
            // The centroid in (u, v) is enough for triangles wholly on one side of the trims.
            // Crossing triangles need the sampled points below.
            for (const M5SrfPt *p : tr.verts) cu += p->u / 3, cv += p->v / 3;
            bool centreIn = insideTrims(m.trims, cu, cv, &near);
            if (tr.state == -1) {
                EXPECT_FALSE(centreIn) << "removed triangle inside the trimmed region";
                continue;
            }
            if (tr.state == 0) {
                EXPECT_TRUE(centreIn) << "inside triangle outside the trimmed region";
                continue;
            }
            ++crossing;
            // Trim pieces of the region are edges with side -1.
            bool trimEdge = false;
            for (int e = 0; e < pa.nEdges; ++e)
                if ((pa.edges[e].sideA == tr.loopId) != (pa.edges[e].sideB == tr.loopId) &&
                    (pa.edges[e].sideA == -1 || pa.edges[e].sideB == -1))
                    trimEdge = true;
            EXPECT_TRUE(trimEdge);
            for (int s = 0; s < 40; ++s) {
                double a = uni(rng), bb = uni(rng);
                // Folds the pair back into the triangle and keeps the points evenly spread: (0.8,
                // 0.7) becomes (0.2, 0.3).
                if (a + bb > 1) a = 1 - a, bb = 1 - bb;
                const M5SrfPt *P = tr.verts[0], *Q = tr.verts[1], *R = tr.verts[2];
                double u = P->u + a * (Q->u - P->u) + bb * (R->u - P->u);
                double v = P->v + a * (Q->v - P->v) + bb * (R->v - P->v);
                bool want = insideTrims(m.trims, u, v, &near);
                // This close to a trim curve, rounding decides the side, so the two tests may
                // rightly differ.
                if (near < 1e-7) continue;
                EXPECT_EQ(insideByEdges(pa, tr.loopId, u, v), want) << "cell " << j << " tri " << t << " at " << u << ", " << v;
                ++tested;
            }
        }
    }
    EXPECT_EQ(crossing, b.st.crossing);
    EXPECT_GT(tested, 1000);
}

// Each case damages one field of a fresh map; the checker must name it.
TEST(MeshMap, CheckerCatchesDamagedMaps) {
    using Damage = std::function<void(M5PrjMap *)>;
    auto cell0 = [](M5PrjMap *m) -> M5PrjTriCell & { return m->cells[0][0]; };
    // Goes down the left children to a leaf, where the ids of the triangles are held.
    auto firstLeaf = [](M5PrjMap *m) {
        M5PrjBallNode *n = m->cells[0][0].bins;
        while (n->left) n = n->left;
        return n;
    };
    // The last field is a part of the message the checker must give, so a damage that is caught
    // for another reason still fails the test.
    struct Case {
        const char *name;
        Damage damage;
        const char *says;
    } cases[] = {
        {"patch box short of a vertex", [](M5PrjMap *m) { m->faces[0].patches[0].box[1] -= 5; }, "patch box does not enclose"},
        {"map box short of a vertex", [](M5PrjMap *m) { m->box[0] += 5; }, "map box does not enclose"},
        {"inverted box", [](M5PrjMap *m) { std::swap(m->faces[0].patches[0].box[4], m->faces[0].patches[0].box[5]); m->faces[0].patches[0].box[4] += 1; }, "inverted"},
        {"map ball too small", [](M5PrjMap *m) { m->ballRad *= 0.5; }, "map ball does not enclose"},
        {"cell ball moved", [&](M5PrjMap *m) { cell0(m).ballCtr[0] += 100; }, "cell ball does not enclose"},
        {"triangle ball too small", [&](M5PrjMap *m) { cell0(m).tris[3].ballRad *= 0.5; }, "ball of triangle 3"},
        {"node ball too small", [&](M5PrjMap *m) { cell0(m).bins->radius *= 0.3; }, "ball-tree node does not enclose"},
        {"leaf index out of range", [&](M5PrjMap *m) { firstLeaf(m)->ids[0] = cell0(m).nTri; }, "outside"},
        {"triangle in two leaves", [&](M5PrjMap *m) { M5PrjBallNode *l = firstLeaf(m); l->ids[1] = l->ids[0]; }, "two ball-tree leaves"},
        {"edge vertex out of range", [](M5PrjMap *m) { m->faces[0].patches[0].edges[2].vertB = m->faces[0].patches[0].nVerts; }, "vertex indices"},
        {"edge end moved", [](M5PrjMap *m) { M5PrjEdge &e = m->faces[0].patches[0].edges[0]; e.vertB = (e.vertB + 1) % m->faces[0].patches[0].nVerts == e.vertA ? (e.vertB + 2) % m->faces[0].patches[0].nVerts : (e.vertB + 1) % m->faces[0].patches[0].nVerts; }, "other end points"},
        {"edge side id below -1", [](M5PrjMap *m) { m->faces[0].patches[0].edges[0].sideA = -2; }, "side ids"},
        {"region side id swapped", [](M5PrjMap *m) { m->faces[0].patches[0].edges[0].sideA = m->faces[0].patches[0].edges[0].sideA ? 0 : 1; }, "region"},
        {"normal not unit", [&](M5PrjMap *m) { for (double &c : cell0(m).tris[5].normal) c *= 0.5; }, "not unit"},
        {"normal flipped", [&](M5PrjMap *m) { for (double &c : cell0(m).tris[5].normal) c = -c; }, "disagrees"},
        {"vertex of another patch", [](M5PrjMap *m) { m->cells[0][0].tris[0].verts[0] = m->faces[0].patches[1].verts; }, "does not point into"},
        {"cell of another patch", [](M5PrjMap *m) { m->cells[0][1].patch = 0; }, "cell records"},
        {"loopId out of range", [&](M5PrjMap *m) { cell0(m).tris[2].loopId = cell0(m).nTri; }, "loopId"},
        {"negative face count", [](M5PrjMap *m) { m->nFaces = -1; }, "negative face count"},
        {"triangle count without array", [&](M5PrjMap *m) { cell0(m).tris = nullptr; }, "no array"},
        {"NaN vertex", [](M5PrjMap *m) { m->faces[0].patches[0].verts[0].pt[2] = std::nan(""); }, "not finite"},
        {"edge reference without mark", [&](M5PrjMap *m) { cell0(m).tris[1].edges[2]->mark = nullptr; }, "mark"},
    };
    for (const Case &c : cases) {
        // Each case gets a new map, as the damage is not undone. The map passes the checker first,
        // so that the failure can only come from the damage.
        Built b(kelq::makeSample(kelq::Sample::FlatPlane, 10));
        ASSERT_TRUE(b.ok) << b.err;
        ASSERT_TRUE(kelq::checkMap(b.map()).ok);
        M5PrjMap *m = b.rec.map;
        int nFaces = m->nFaces;
        c.damage(m);
        kelq::MapCheck r = kelq::checkMap(m);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.failure.find(c.says), std::string::npos) << c.name << ": " << r.failure;
        // One case sets the face count to -1, so it is put back before Built frees the map at the
        // end of the scope.
        m->nFaces = nFaces;
    }
}

TEST(MeshMap, BadMeshesAreRefusedWithoutLeftovers) {
    auto base = [] { return kelq::makeSample(kelq::Sample::FlatPlane, 2); };
    struct Case {
        const char *name;
        // Each spoil changes one property of a good mesh. The degenerate case sets all three
        // corners of a triangle to its first one, as i - i % 3 is the index of that corner:
        // entries 3, 4 and 5 all take the value of entry 3.
        std::function<void(kelq::Mesh &)> spoil;
        const char *says;
    } cases[] = {
        {"no triangles", [](kelq::Mesh &m) { m.tri.clear(), m.face.clear(); }, "no triangles"},
        {"index out of range", [](kelq::Mesh &m) { m.tri[4] = m.nVerts(); }, "outside"},
        {"negative index", [](kelq::Mesh &m) { m.tri[0] = -1; }, "outside"},
        {"NaN coordinate", [](kelq::Mesh &m) { m.xyz[1] = std::nan(""); }, "non-finite"},
        {"infinite (u, v)", [](kelq::Mesh &m) { m.uv[3] = INFINITY; }, "non-finite"},
        {"all degenerate", [](kelq::Mesh &m) { for (size_t i = 0; i < m.tri.size(); ++i) m.tri[i] = m.tri[i - i % 3]; }, "no usable"},
        {"face ids short", [](kelq::Mesh &m) { m.face.pop_back(); }, "face count"},
    };
    long long before = liveBlocks();
    for (const Case &c : cases) {
        kelq::Mesh m = base();
        c.spoil(m);
        M5SrfRec rec;
        std::string err;
        EXPECT_FALSE(kelq::buildSurface(m, kelq::MapOptions(), &rec, nullptr, &err)) << c.name;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        // A refused build hands back a record with neither map nor info, so the caller has nothing
        // to free, and the block count confirms it.
        EXPECT_EQ(rec.map, nullptr);
        EXPECT_EQ(rec.info, nullptr);
        EXPECT_EQ(liveBlocks(), before) << c.name;
    }
}

TEST(MeshMap, DegenerateTrianglesAreDroppedAndCounted) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    int a = m.tri[0], b = m.tri[1];
    // The two added triangles have no area for different reasons, a repeated corner and three
    // distinct points on the line y = 0, so comparing corner indices alone would miss the second.
    m.addTri(a, b, a);                                   // repeated corner
    int c = m.addVert(200, 0, 0, 2, 0);
    m.addTri(m.addVert(0, 0, 0, 0, 0), m.addVert(100, 0, 0, 1, 0), c);  // collinear
    Built bt(m);
    ASSERT_TRUE(bt.ok) << bt.err;
    EXPECT_EQ(bt.st.dropped, 2);
    // nTris() includes both added triangles, so the two dropped ones are taken off.
    EXPECT_EQ(bt.st.triangles, m.nTris() - 2);
    EXPECT_TRUE(kelq::checkMap(bt.map()).ok);
}

TEST(MeshMap, EveryAllocationFailureIsRefusedWithoutLeak) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::TrimmedSquare, 8);
    long long before = liveBlocks();
    bool built = false;
    // Refuses the first allocation, then the second and so on, until k is beyond the last one the
    // build makes. If it makes 12, the builds for k = 1 to 12 fail and the one for 13 succeeds.
    for (long long k = 1; k < 100 && !built; ++k) {
        KelqMemFailAt(k, 0);
        M5SrfRec rec;
        std::string err;
        built = kelq::buildSurface(m, kelq::MapOptions(), &rec, nullptr, &err);
        // The fault is cleared at once, so that one still waiting cannot hit the checks that
        // follow.
        KelqMemClearFault();
        if (built) {
            EXPECT_TRUE(kelq::checkMap(rec.map).ok);
            kelq::freeSurface(&rec);
        } else {
            EXPECT_NE(err.find("memory"), std::string::npos) << err;
            EXPECT_EQ(rec.map, nullptr);
        }
        EXPECT_EQ(liveBlocks(), before) << "allocation " << k;
    }
    // Shows that the loop ended with a finished build and not at its limit of 99 tries.
    EXPECT_TRUE(built);
}

TEST(MeshMap, SurfaceSetCarriesInfoAndFreesWhole) {
    kelq::Mesh a = kelq::makeSample(kelq::Sample::Hemisphere, 8), b = kelq::makeSample(kelq::Sample::Pocket, 8);
    kelq::MapOptions o;
    o.srfType = 1;
    o.stock = 0.25;
    o.id = 10;
    M5SrfRec *set = nullptr;
    int n = 0;
    std::string err;
    long long before = liveBlocks();
    ASSERT_TRUE(kelq::buildSurfaceSet({&a, &b}, o, &set, &n, &err)) << err;
    ASSERT_EQ(n, 2);
    EXPECT_TRUE(kelq::checkSurfaceSet(set, n).ok);
    for (int i = 0; i < n; ++i) {
        // The ids count up from the one in the options, while the index is the place in the set.
        EXPECT_EQ(set[i].id, 10 + i);
        EXPECT_EQ(set[i].index, i);
        EXPECT_EQ(set[i].side, -1);
        ASSERT_NE(set[i].info, nullptr);
        EXPECT_EQ(set[i].info->srfType, 1);
        EXPECT_EQ(set[i].info->stock, 0.25);
        const auto *obj = static_cast<const kelq::MeshSurface *>(set[i].info->srfObj);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->map, set[i].map);
        EXPECT_EQ(kelq::objectMap(obj), set[i].map);
        // The head: a mesh facing out of the material (the module reads the
        // orientation as the 32-bit value at byte 8), its (u, v) box.
        EXPECT_EQ(obj->head.kind, M5SRF_OBJ_MESH);
        int32_t flag;
        // Copying the bytes reads the flag at its fixed offset without depending on the alignment
        // or the declared type of the field.
        std::memcpy(&flag, reinterpret_cast<const char *>(obj) + 8, sizeof flag);
        EXPECT_EQ(flag, 1);
        EXPECT_NE(obj->head.srfType, M5SRF_OBJ_PLANE);
        EXPECT_EQ(obj->head.trimLoops, 0);
        // Starts inverted, so the first vertex sets all four bounds. The comparison below is exact
        // because a minimum or maximum is one of the stored values, not a computed one.
        double box[4] = {1e300, -1e300, 1e300, -1e300};
        for (int f = 0; f < set[i].map->nFaces; ++f)
            for (int c = 0; c < set[i].map->faces[f].nPatches; ++c) {
                const M5PrjPatch &pa = set[i].map->faces[f].patches[c];
                for (int v = 0; v < pa.nVerts; ++v)
                    box[0] = std::min(box[0], pa.verts[v].u), box[1] = std::max(box[1], pa.verts[v].u),
                    box[2] = std::min(box[2], pa.verts[v].v), box[3] = std::max(box[3], pa.verts[v].v);
            }
        for (int k = 0; k < 4; ++k) EXPECT_EQ(obj->head.domain[k], box[k]) << k;
    }
    EXPECT_EQ(set[1].map->nFaces, 6);
    M5SrfInfo *info = set[0].info;
    // A record without its info must fail the check. The pointer is kept and put back, as
    // otherwise the final free could not reach that block and the count would not match.
    set[0].info = nullptr;
    EXPECT_FALSE(kelq::checkSurfaceSet(set, n).ok);
    set[0].info = info;
    kelq::freeSurfaceSet(&set, n);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_FALSE(kelq::buildSurfaceSet({}, o, &set, &n, &err));
}

TEST(MeshMap, MemoryGrowsLinearlyWithTheMesh) {
    Built small(kelq::makeWavyGrid(20000)), large(kelq::makeWavyGrid(80000));
    ASSERT_TRUE(small.ok && large.ok);
    double perSmall = double(small.st.bytes) / small.st.triangles, perLarge = double(large.st.bytes) / large.st.triangles;
    // Four times the triangles may change the bytes per triangle by less than 10 percent. Growth
    // like n log n would already add about 14 percent here, so even that would fail.
    EXPECT_LT(std::fabs(perLarge / perSmall - 1), 0.1) << perSmall << " vs " << perLarge;
    EXPECT_TRUE(kelq::checkMap(large.map()).ok);
}

}  // namespace

TEST(MeshMap, RepeatedTrianglesAreLeftOutAndCounted) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    const int n = m.nTris();
    m.addTri(m.tri[0], m.tri[1], m.tri[2]);  // the same triangle again
    // This rotates the second triangle's corners and keeps its winding, so a repeat must be found
    // whichever corner comes first. An edge record has room for two sides only, which leaves no
    // place for a repeated triangle beside its neighbours.
    m.addTri(m.tri[5], m.tri[3], m.tri[4]);  // and one in another order
    M5SrfRec rec{};
    kelq::BuildStats st;
    std::string err;
    ASSERT_TRUE(kelq::buildSurface(m, kelq::MapOptions{}, &rec, &st, &err)) << err;
    EXPECT_EQ(st.dropped, 2);
    // The first copy of each triangle stays in the map, so the count is that of the mesh before
    // the repeats were added.
    EXPECT_EQ(st.triangles, n);
    kelq::MapCheck chk = kelq::checkMap(rec.map);
    EXPECT_TRUE(chk.ok) << chk.failure;
    kelq::freeSurface(&rec);
}
