// Laying a 1,000-point drive curve on the triangles of mount_rush.stl (one
// surface): without a direction every triangle walks every curve point;
// along -z the patch box test keeps the walk to the patches under the
// curve. Two curves: a loop over a tenth of the part's width about its
// middle, and a wavy line across the whole part (whose box holds most
// patches, so the box test gains little). Items are curve points x
// triangles of the surface; the time is per curve.
#include "dcrv/M5Dcrv.h"
#include "mill5/mill5.h"

#include "kelq/GeomCore.h"
#include "kelq/mesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Scene {
    kelq::Part part;
    std::vector<DcrvPt> pts, loopPts;
    Dcrv crv{}, loop{};
    bool ok = false;
    Scene() {
        const std::string path = std::string(MILL5_SHARED_DATA_DIR) + "/stl/mount_rush.stl";
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return;
        std::string msg;
        if (kelq::loadPart(path, kelq::PartOptions{}, part, &msg) != 0 || part.n < 1) return;
        const double *b = part.srfs[0].map->box;
        // A wavy line across the part in plan, 5 above its top.
        const int n = 1000;
        pts.resize(n);
        for (int k = 0; k < n; ++k) {
            const double f = double(k) / (n - 1);
            DcrvPt &p = pts[k];
            p = DcrvPt{};
            p.pt[0] = b[0] + f * (b[1] - b[0]);
            p.pt[1] = 0.5 * (b[2] + b[3]) + 0.2 * (b[3] - b[2]) * std::sin(6.283185307179586 * 2 * f);
            p.pt[2] = b[5] + 5;
        }
        crv.n = n;
        crv.pts = pts.data();
        M5DcrvFinish(&crv, false);
        loopPts.resize(n);
        const double r = 0.1 * (b[1] - b[0]), cx = 0.5 * (b[0] + b[1]), cy = 0.5 * (b[2] + b[3]);
        for (int k = 0; k < n; ++k) {
            const double a = 6.283185307179586 * k / (n - 1);
            DcrvPt &p = loopPts[k];
            p = DcrvPt{};
            p.pt[0] = cx + r * std::cos(a), p.pt[1] = cy + r * std::sin(a), p.pt[2] = b[5] + 5;
        }
        loop.n = n;
        loop.pts = loopPts.data();
        M5DcrvFinish(&loop, true);
        ok = true;
    }
    ~Scene() { kelq::freePart(part); }
};

Scene &scene() {
    static Scene s;
    return s;
}

void lay(benchmark::State &state, const double *D) {
    Scene &s = scene();
    const Dcrv &crv = state.range(0) ? s.crv : s.loop;
    if (!s.ok) {
        state.SkipWithError("mount_rush.stl is not there");
        return;
    }
    long long pieces = 0;
    for (auto _ : state) {
        int cap = 0, count = 0;
        M5MapList *p = nullptr;
        const int st = RkDrCrvXSrf(nullptr, 0, &s.part.srfs[0], &crv, D, 0.01, &cap, &count, &p);
        if (st) state.SkipWithError("RkDrCrvXSrf failed");
        pieces = count;
        M5DcrvPiecesFree(&p, cap);
    }
    state.SetItemsProcessed(state.iterations() * crv.n * s.part.triangles);
    state.counters["triangles"] = double(s.part.triangles);
    state.counters["pieces"] = double(pieces);
}

void BM_CurveOnMountRushNoDirection(benchmark::State &state) { lay(state, nullptr); }
void BM_CurveOnMountRushAlongMinusZ(benchmark::State &state) {
    const double D[3] = {0, 0, -1};
    lay(state, D);
}

} // namespace

// Argument 0: the loop; 1: the line across the part.
BENCHMARK(BM_CurveOnMountRushNoDirection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveOnMountRushAlongMinusZ)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
