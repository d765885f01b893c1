// Speed of the exact tool contacts and of the ball-tree search.
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/mill3.h"
#include "kelq/tlprj.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Measures single tool-triangle contacts, then two ways of finding the contact in one large cell.
// BM_Contact runs RkCutterPrjTri over the 4,096 random triangles of a Scene, one per iteration.
// BM_BallTree and BM_LinearScan share the Cell built on first use and start their generators from
// the same seed, so they meet the same sequence of tips and differ in the search alone. Scene and
// cell are made before the timed loops.
struct ToolDef {
    double dia, taper, corner;
};
const ToolDef kTools[] = {{10, 0, 5}, {10, 0, 0}, {10, 0, 1.5}, {8, 0.17, 1.2}};
// Parallel to kTools: the first benchmark argument indexes both, so a tool added there needs its
// name here.
const char *kToolNames[] = {"ball", "flat", "bullnose", "taperbull"};

// tris holds pointers into pts, so pts must keep its size once they are set, and a copied Scene
// would still point into the first one. The profile's segments are freed by the benchmark, not
// here.
struct Scene {
    M5ToolProfile prof{};
    std::vector<M5SrfPt> pts;
    std::vector<M5PrjTri> tris;
    double axis[3], tip[3] = {0, 0, 0}, dir[3];
};

// Triangles of a few tool radii scattered about and below the tool, facing
// it: most of them are touched, by a face, an edge or a vertex.
std::unique_ptr<Scene> makeScene(int tool, bool tilted) {
    auto sc = std::make_unique<Scene>();
    const ToolDef &t = kTools[tool];
    MillToolOffset(0, 0, 5, t.dia, t.taper, t.corner, 20, 12, 25, t.dia, 10, nullptr, &sc->prof);
    double ax[3] = {0, 0, 1};
    if (tilted) ax[0] = 0.4, ax[1] = -0.3, ax[2] = 0.866;
    double l = std::hypot(ax[0], ax[1], ax[2]);
    // dir runs against the axis, so a tilted tool is pushed along its own tilted axis.
    for (int i = 0; i < 3; ++i) sc->axis[i] = ax[i] / l, sc->dir[i] = -sc->axis[i];
    // The fixed seed gives every tool and both tilts the same triangles.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 4096;
    sc->pts.resize(3 * n);
    sc->tris.resize(n);
    for (int k = 0; k < n; ++k) {
        // Centres lie at z -6 to -2 and corners within 1.6 of that height, so every triangle stays
        // between -7.6 and -0.4, below the tip at the origin.
        double c[3] = {6 * u(rng), 6 * u(rng), -4 + 2 * u(rng)};
        for (int j = 0; j < 3; ++j) {
            M5SrfPt &p = sc->pts[3 * k + j];
            p = M5SrfPt{};
            for (int i = 0; i < 3; ++i) p.pt[i] = c[i] + 4 * u(rng) * (i < 2 ? 1 : 0.4);
        }
        M5PrjTri &tr = sc->tris[k];
        tr = M5PrjTri{};
        for (int j = 0; j < 3; ++j) tr.verts[j] = &sc->pts[3 * k + j];
        const double *a = tr.verts[0]->pt, *b = tr.verts[1]->pt, *cc = tr.verts[2]->pt;
        double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {cc[0] - a[0], cc[1] - a[1], cc[2] - a[2]};
        double nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double nl = std::hypot(nn[0], nn[1], nn[2]);
        // Turns the normal upward whatever the winding; the order of verts is left as drawn.
        double sg = nn[2] < 0 ? -1 : 1;
        for (int i = 0; i < 3; ++i) tr.normal[i] = sg * nn[i] / nl;
        tr.ballRad = 1e20;
    }
    return sc;
}

void BM_Contact(benchmark::State &state) {
    auto sc = makeScene(static_cast<int>(state.range(0)), state.range(1) != 0);
    state.SetLabel(std::string(kToolNames[state.range(0)]) + (state.range(1) ? ", tilted axis" : ", vertical drop"));
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        double d = 1e20, c[8];
        hits += RkCutterPrjTri(0.01, &sc->prof, 2, sc->axis, sc->tip, &sc->tris[i], sc->dir, &d, c) == 0;
        benchmark::DoNotOptimize(d);
        if (++i == sc->tris.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["touched"] = double(hits) / double(state.iterations());
    RkMemFree(&sc->prof.segs);
}
BENCHMARK(BM_Contact)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

// One cell of 100,000 triangles with its ball tree.
struct Cell {
    M5SrfRec rec{};
    M5ToolProfile prof{};
    Cell() {
        kelq::Mesh mesh = kelq::makeWavyGrid(100000);
        kelq::MapOptions opt;
        // 4,194,304 is far above the mesh's size and keeps all triangles in one cell, which cell()
        // counts on when it reads cells[0][0].
        opt.maxCellTris = 1 << 22;
        kelq::buildSurface(mesh, opt, &rec, nullptr, nullptr);
        MillToolOffset(0, 0, 5, 8, 0, 1.5, 20, 12, 25, 8, 10, nullptr, &prof);
    }
    const M5PrjTriCell &cell() const { return rec.map->cells[0][0]; }
};
Cell &theCell() {
    static Cell c;
    return c;
}

void tipAt(std::mt19937 &rng, const double *bx, double tip[3]) {
    std::uniform_real_distribution<double> u(0, 1);
    // The box is laid out as x low, x high, y low, y high, with the top at index 5; the tip starts
    // 5 above it.
    tip[0] = bx[0] + (bx[1] - bx[0]) * u(rng), tip[1] = bx[2] + (bx[3] - bx[2]) * u(rng), tip[2] = bx[5] + 5;
}

void BM_BallTree(benchmark::State &state) {
    Cell &c = theCell();
    const M5PrjTriCell &cell = c.cell();
    std::mt19937 rng(5);
    const double axis[3] = {0, 0, 1}, dir[3] = {0, 0, -1};
    state.SetLabel(std::to_string(cell.nTri) + " triangles");
    for (auto _ : state) {
        double tip[3];
        tipAt(rng, c.rec.map->box, tip);
        double d = 1e20, ct[8];
        int tri = -1;
        M5PrjBins(0.01, &c.prof, 0, nullptr, 2, nullptr, 1e20, 1, &cell, cell.bins, axis, tip, dir, &d, ct, ct, &tri);
        benchmark::DoNotOptimize(tri);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BallTree)->Unit(benchmark::kMicrosecond);

void BM_LinearScan(benchmark::State &state) {
    Cell &c = theCell();
    const M5PrjTriCell &cell = c.cell();
    std::mt19937 rng(5);
    const double axis[3] = {0, 0, 1}, dir[3] = {0, 0, -1};
    state.SetLabel(std::to_string(cell.nTri) + " triangles");
    for (auto _ : state) {
        double tip[3];
        tipAt(rng, c.rec.map->box, tip);
        // One d serves the whole scan, so each call starts from what the earlier ones left.
        double d = 1e20, ct[8];
        for (int i = 0; i < cell.nTri; ++i) {
            const M5PrjTri &t = cell.tris[i];
            // Skips triangles in state -1 and those that do not face the push. With dir straight
            // down, a normal (0,0,1) gives -1 and is tried, while a vertical wall gives 0 and is
            // passed over.
            if (t.state == -1 || t.normal[2] * dir[2] + t.normal[0] * dir[0] + t.normal[1] * dir[1] > -1e-12) continue;
            RkCutterPrjTri(0.01, &c.prof, 2, axis, tip, &t, dir, &d, ct);
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearScan)->Unit(benchmark::kMillisecond);

} // namespace
