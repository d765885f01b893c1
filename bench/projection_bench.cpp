// Tool projection: projections per second for ball, flat and bull-nose
// tools of 1/40 of the part's width, dropped on a 300 x 300 grid over real
// meshes and generated parts, with a vertical and a 30-degree tilted axis.
// Each projection hands its contact to the next as the cache, as the
// strategies do along a path.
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

struct Part {
    std::string name;
    M5SrfRec *set = nullptr;
    int n = 0;
    double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    long long tris = 0;
    bool ok = false;
};

const char *kStl[] = {"mount_rush.stl", "sphere_on_plate.stl", "ktoolcav.stl", "demo.stl"};
const long long kGrids[] = {10000, 100000, 1000000};

std::string dataDir() {
    std::string dir = std::string(MILL5_SHARED_DATA_DIR) + "/stl";
    struct stat st;
    return stat(dir.c_str(), &st) == 0 ? dir : "";
}

// Part k: the STLs first, then the generated grids.
Part &part(int k) {
    static std::map<int, std::unique_ptr<Part>> parts;
    auto &p = parts[k];
    if (p) return *p;
    p = std::make_unique<Part>();
    kelq::Mesh mesh;
    std::string err;
    if (k < 4) {
        p->name = kStl[k];
        std::string dir = dataDir();
        if (dir.empty() || !kelq::readStl(dir + "/" + kStl[k], mesh, nullptr, &err)) return *p;
    } else {
        mesh = kelq::makeWavyGrid(kGrids[k - 4]);
        p->name = "grid" + std::to_string(mesh.nTris());
    }
    for (int i = 0; i < mesh.nVerts(); ++i)
        for (int c = 0; c < 3; ++c) {
            p->box[2 * c] = std::fmin(p->box[2 * c], mesh.xyz[3 * i + c]);
            p->box[2 * c + 1] = std::fmax(p->box[2 * c + 1], mesh.xyz[3 * i + c]);
        }
    p->tris = mesh.nTris();
    p->ok = kelq::buildSurfaceSet({&mesh}, kelq::MapOptions{}, &p->set, &p->n, &err);
    return *p;
}

const char *kToolName[] = {"ball", "flat", "bullnose"};

void BM_Project(benchmark::State &state) {
    Part &p = part(static_cast<int>(state.range(0)));
    const int tool = static_cast<int>(state.range(1));
    const bool tilted = state.range(2) != 0;
    if (!p.ok) {
        state.SkipWithError(("part not available: " + p.name).c_str());
        return;
    }
    const double w = std::fmax(p.box[1] - p.box[0], p.box[3] - p.box[2]);
    const double r = w / 40;
    M5ToolProfile prof{};
    double corner = tool == 0 ? r : tool == 1 ? 0 : r / 3;
    if (MillToolOffset(0, 0, 5, 2 * r, 0, corner, 4 * r, 4 * r, 8 * r, 2 * r, 0, nullptr, &prof) != 0) {
        state.SkipWithError("profile");
        return;
    }
    const double a = tilted ? M_PI / 6 : 0.0;
    const double axis[3] = {std::sin(a), 0, std::cos(a)}, dir[3] = {0, 0, -1};
    // A tenth of an operation tolerance of 1e-4 of the part width.
    const double top = p.box[5] + 2 * r, tol = 1e-5 * w;
    M5PrjHit hit{-1, -1, -1, -1, 0, 0, {0, 0, 0}, {0, 0, 0}};
    long long i = 0, hits = 0;
    for (auto _ : state) {
        long long g = i++ % (300 * 300);
        double tip[3] = {p.box[0] + (p.box[1] - p.box[0]) * ((g % 300) + 0.5) / 300,
                         p.box[2] + (p.box[3] - p.box[2]) * ((g / 300) + 0.5) / 300, top};
        double dist;
        int st = RkM5AreaPrjSrf(tol, &prof, 0, nullptr, p.n, p.set, axis, tip, dir, -1, &dist, &hit);
        hits += st == 0;
        benchmark::DoNotOptimize(dist);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["triangles"] = static_cast<double>(p.tris);
    state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(i ? i : 1);
    state.SetLabel(p.name + " " + kToolName[tool] + (tilted ? " tilted30" : " vertical"));
    RkMemFree(&prof.segs);
}

void args(benchmark::internal::Benchmark *b) {
    for (int k = 0; k < 7; ++k)
        for (int tool = 0; tool < 3; ++tool)
            for (int tilt = 0; tilt < 2; ++tilt) b->Args({k, tool, tilt});
}

BENCHMARK(BM_Project)->Apply(args)->Unit(benchmark::kMicrosecond);

} // namespace
