// Holder check of tool positions over a large wavy part: checks per second
// with the ball trees, and with the cells walked triangle by triangle.
#include "areacln/M5Holder.h"
#include "mill5/records.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/mill3.h"
#include "kelq/testing/CamDb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compares holder checks on one shared part with its ball trees present and absent. The
// constructor saves the bins pointer of each patch's cells, and setTrees either puts those
// pointers back or nulls them in the map itself. Since the part is a static shared by the runs,
// each run sets the state it needs before timing and restores the trees at the end.
struct Part {
    M5SrfRec *srfs = nullptr;
    int n = 0;
    std::vector<M5PrjBallNode *> trees;
    Part() {
        kelq::Mesh mesh = kelq::makeWavyGrid(200000);
        std::string err;
        kelq::buildSurfaceSet({&mesh}, kelq::MapOptions(), &srfs, &n, &err);
        const M5PrjMap *map = srfs[0].map;
        // The trees are saved face by face and patch by patch; setTrees counts k in the same
        // order, so both walks must change together.
        for (int f = 0; f < map->nFaces; ++f)
            for (int p = 0; p < map->faces[f].nPatches; ++p) trees.push_back(map->cells[f][p].bins);
    }
    void setTrees(bool on) {
        const M5PrjMap *map = srfs[0].map;
        size_t k = 0;
        for (int f = 0; f < map->nFaces; ++f)
            for (int p = 0; p < map->faces[f].nPatches; ++p) map->cells[f][p].bins = on ? trees[k] : nullptr, ++k;
    }
};

Part &part() {
    static Part p;
    return p;
}

void BM_HolderChkSrfs(benchmark::State &state) {
    Part &pt = part();
    pt.setTrees(state.range(0) != 0);
    // The database is emptied first, so each run adds holder "H" afresh; tool.holderName below has
    // to carry the same name.
    CmDbReset();
    const double layer[1][3] = {{0, 50, 60}};
    CmDbAddHolder(0, "H", 1, layer);
    M5ToolProfile prof{};
    MillToolOffset(0.0, 0.0, 5, 10, 0, 5, 5, 5, 10, 10, 0, nullptr, &prof);
    M5MillTool tool{};
    tool.radius = 5, tool.length = 10, tool.shankRad = 5, tool.shankLen = 2;
    std::strncpy(tool.holderName, "H", sizeof tool.holderName - 1);
    M5OpParams params{};
    params.tol = 0.01;
    params.nPartSrf = pt.n, params.partSrfs = pt.srfs;
    long long turned = 0, k = 0;
    for (auto _ : state) {
        // Tool positions over the sheet, the axis tilted by 20 degrees.
        double x = 20 + (k * 37) % 160, y = 20 + (k * 53) % 160, a = 0.35;
        // The steps 37 and 53 scatter the tips over 20 to 179 in x and y: k = 5 gives x = 20 + 185
        // % 160 = 45 and y = 20 + 265 % 160 = 125.
        double tip[3] = {x, y, 2};
        // The axis has unit length, and its heading turns by 0.1 radian per check while the tilt
        // stays at 0.35 radian.
        double axis[3] = {std::sin(a) * std::cos(0.1 * k), std::sin(a) * std::sin(0.1 * k), std::cos(a)};
        turned += RkM5HolderChkSrfs(&prof, &tool, &params, nullptr, tip, axis) == 1;
        ++k;
    }
    state.counters["turned"] = double(turned) / double(k);
    state.counters["checks_per_s"] = benchmark::Counter(double(k), benchmark::Counter::kIsRate);
    RkMemFree(&prof.segs);
    pt.setTrees(true);
}
BENCHMARK(BM_HolderChkSrfs)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
