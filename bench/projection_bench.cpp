// Tool projection over whole grids: ball, flat, bull-nose, tapered ball and
// tapered flat tools of 1/40 of the part's width dropped on every point of a
// 100 x 100 grid over real meshes and generated parts, with a vertical and a
// 30-degree tilted axis. Each part is mapped as the example driver maps it
// (no culling for a mesh wound both ways). Along each row a projection
// hands its contact to the next as the cache, as the strategies do.
//
// Cold: one pass over the grid on a freshly built map. Warm: passes over a
// map that has already served the same grid. Items are projections; the
// hit ratio is the share of grid points that found the part.
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/mill3.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kGrid = 100;

struct Part {
    std::string name;
    kelq::Mesh mesh;
    kelq::MapOptions opt;
    M5SrfRec *set = nullptr;
    int n = 0;
    double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    bool loaded = false;
    bool map() {
        if (set) kelq::freeSurfaceSet(&set, n);
        std::string err;
        return kelq::buildSurfaceSet({&mesh}, opt, &set, &n, &err);
    }
};

const char *kStl[] = {"mount_rush.stl", "sphere_on_plate.stl", "ktoolcav.stl", "demo.stl"};
const long long kGrids[] = {10000, 100000, 1000000};
constexpr int kParts = 7;

std::string dataDir() {
    std::string dir = std::string(MILL5_SHARED_DATA_DIR) + "/stl";
    struct stat st;
    return stat(dir.c_str(), &st) == 0 ? dir : "";
}

// Part k: the STLs first, then the generated grids; mapped on first use.
Part &part(int k) {
    static std::map<int, std::unique_ptr<Part>> parts;
    auto &p = parts[k];
    if (p) return *p;
    p = std::make_unique<Part>();
    std::string err;
    if (k < 4) {
        p->name = kStl[k];
        std::string dir = dataDir();
        if (dir.empty() || !kelq::readStl(dir + "/" + kStl[k], p->mesh, nullptr, &err)) return *p;
    } else {
        p->mesh = kelq::makeWavyGrid(kGrids[k - 4]);
        p->name = "grid" + std::to_string(p->mesh.nTris());
    }
    for (int i = 0; i < p->mesh.nVerts(); ++i)
        for (int c = 0; c < 3; ++c) {
            p->box[2 * c] = std::fmin(p->box[2 * c], p->mesh.xyz[3 * i + c]);
            p->box[2 * c + 1] = std::fmax(p->box[2 * c + 1], p->mesh.xyz[3 * i + c]);
        }
    p->opt.noCull = kelq::consistentlyWound(p->mesh) ? 0 : 1;
    p->loaded = p->map();
    return *p;
}

const char *kToolName[] = {"ball", "flat", "bullnose", "taperball", "taperflat"};
constexpr int kTools = 5;

bool makeTool(int tool, double r, M5ToolProfile *prof) {
    const double taper = 10 * M_PI / 180;
    double dia = 2 * r, corner = 0, ang = 0;
    switch (tool) {
    case 0: corner = r; break;
    case 1: break;
    case 2: corner = r / 3; break;
    case 3: ang = taper, corner = r, dia = 2 * r * (1 - std::sin(taper)) / std::cos(taper); break;
    default: ang = taper; break;
    }
    return MillToolOffset(0, 0, 5, dia, ang, corner, 4 * r, 4 * r, 8 * r, 2 * r, 0, nullptr, prof) == 0;
}

// One pass over the grid; the number of points that found the part.
long long gridPass(const Part &p, const M5ToolProfile &prof, const double axis[3], double tol) {
    const double dir[3] = {0, 0, -1};
    const double w = std::fmax(p.box[1] - p.box[0], p.box[3] - p.box[2]);
    const double top = p.box[5] + w / 20;
    long long hits = 0;
    for (int j = 0; j < kGrid; ++j) {
        M5PrjHit hit{-1, -1, -1, -1, 0, 0, {0, 0, 0}, {0, 0, 0}};
        for (int i = 0; i < kGrid; ++i) {
            double tip[3] = {p.box[0] + (p.box[1] - p.box[0]) * (i + 0.5) / kGrid,
                             p.box[2] + (p.box[3] - p.box[2]) * (j + 0.5) / kGrid, top};
            double dist;
            int st = RkM5AreaPrjSrf(tol, &prof, 0, nullptr, p.n, p.set, axis, tip, dir, -1, &dist, &hit);
            hits += st == 0;
            benchmark::DoNotOptimize(dist);
        }
    }
    return hits;
}

void BM_Grid(benchmark::State &state) {
    Part &p = part(static_cast<int>(state.range(0)));
    const int tool = static_cast<int>(state.range(1));
    const bool tilted = state.range(2) != 0, cold = state.range(3) != 0;
    if (!p.loaded) {
        state.SkipWithError(("part not available: " + p.name).c_str());
        return;
    }
    const double w = std::fmax(p.box[1] - p.box[0], p.box[3] - p.box[2]);
    M5ToolProfile prof{};
    if (!makeTool(tool, w / 40, &prof)) {
        state.SkipWithError("profile");
        return;
    }
    const double a = tilted ? M_PI / 6 : 0.0;
    const double axis[3] = {std::sin(a), 0, std::cos(a)};
    // A tenth of an operation tolerance of 1e-4 of the part width.
    const double tol = 1e-5 * w;
    long long hits = 0, passes = 0;
    if (!cold) gridPass(p, prof, axis, tol);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            if (!p.map()) {
                state.SkipWithError("map");
                break;
            }
            state.ResumeTiming();
        }
        hits += gridPass(p, prof, axis, tol);
        ++passes;
    }
    state.SetItemsProcessed(passes * kGrid * kGrid);
    state.counters["triangles"] = static_cast<double>(p.mesh.nTris());
    state.counters["hit_ratio"] = passes ? static_cast<double>(hits) / static_cast<double>(passes * kGrid * kGrid) : 0;
    state.counters["noCull"] = p.opt.noCull;
    state.SetLabel(p.name + " " + kToolName[tool] + (tilted ? " tilted30" : " vertical") + (cold ? " cold" : " warm"));
    RkMemFree(&prof.segs);
}

// A cold pass is timed once; warm passes repeat.
void coldArgs(benchmark::internal::Benchmark *b) {
    for (int k = 0; k < kParts; ++k)
        for (int tool = 0; tool < kTools; ++tool)
            for (int tilt = 0; tilt < 2; ++tilt) b->Args({k, tool, tilt, 1});
}
void warmArgs(benchmark::internal::Benchmark *b) {
    for (int k = 0; k < kParts; ++k)
        for (int tool = 0; tool < kTools; ++tool)
            for (int tilt = 0; tilt < 2; ++tilt) b->Args({k, tool, tilt, 0});
}

BENCHMARK(BM_Grid)->Name("BM_GridCold")->Apply(coldArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid)->Name("BM_GridWarm")->Apply(warmArgs)->MinTime(0.5)->Unit(benchmark::kMillisecond);

} // namespace
