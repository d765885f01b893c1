// The drive-curve strategy over mount_rush.stl (one surface) by each of its
// roads: a 1,000-point wavy curve across the part, 5 above its top, with a
// ball of radius 5 at tol 0.01. The axis map takes axes leaning a little
// across the curve; the curve on the part is laid along -z with the axis
// along the normal; the tool on the curve comes down along -z. Locations
// per second (of the passes made) and the host allocator's peak above what
// was live before the call (a bound of the call's own peak when an earlier
// one was higher).
#include "dcrv/M5Dcrv.h"
#include "mill5/mill5.h"

#include "kelq/testing/CamDb.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Scene {
    kelq::Part part;
    std::vector<DcrvPt> pts;
    Dcrv crv{};
    M5MillTool tool{};
    M5ToolProfile prof{};
    bool ok = false;
    Scene() {
        static bool started = RkMill5Init(0, nullptr) == 0;
        const std::string path = std::string(MILL5_SHARED_DATA_DIR) + "/stl/mount_rush.stl";
        struct stat st;
        if (!started || stat(path.c_str(), &st) != 0) return;
        std::string msg;
        if (kelq::loadPart(path, kelq::PartOptions{}, part, &msg) != 0 || part.n < 1) return;
        const double *b = part.srfs[0].map->box;
        const int n = 1000;
        pts.resize(n);
        for (int k = 0; k < n; ++k) {
            const double f = double(k) / (n - 1);
            DcrvPt &p = pts[k];
            p = DcrvPt{};
            p.pt[0] = b[0] + 5 + f * (b[1] - b[0] - 10);
            p.pt[1] = 0.5 * (b[2] + b[3]) + 0.2 * (b[3] - b[2]) * std::sin(6.283185307179586 * 2 * f);
            p.pt[2] = b[5] + 5;
            // Leaning up to 0.3 across the travel in y.
            const double a = 0.3 * std::sin(6.283185307179586 * 3 * f);
            p.axis[1] = std::sin(a), p.axis[2] = std::cos(a);
        }
        crv.n = n;
        crv.ownAxis = 1;
        crv.pts = pts.data();
        M5DcrvFinish(&crv, false);
        for (int k = 0; k < n; ++k) {
            const double f = double(k) / (n - 1), a = 0.3 * std::sin(6.283185307179586 * 3 * f);
            pts[k].axis[0] = 0, pts[k].axis[1] = std::sin(a), pts[k].axis[2] = std::cos(a);
        }
        double data[16] = {0, 10.0, 0.0, 5.0, 25.0, 0.0, 40.0, 10.0, 30.0};
        const int toolId = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
        ok = RkM5MillTool(0.0, toolId, data, &tool, &prof) == 0;
    }
    ~Scene() {
        RkMemFree(&prof.segs);
        kelq::freePart(part);
    }
};

Scene &scene() {
    static Scene s;
    return s;
}

// range(0): 10 the axis map, 1 the curve on the part, 0 the tool on the
// curve.
void BM_DcrvCut(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok) {
        state.SkipWithError("mount_rush.stl, start-up or tool missing");
        return;
    }
    const int axisMode = static_cast<int>(state.range(0));
    M5OpParams params{};
    params.tol = 0.01;
    params.axisMode = axisMode;
    params.nPartSrf = s.part.n;
    params.partSrfs = s.part.srfs;
    M5CutCtl cut{};
    cut.kind = 3;
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;
    Dcrv crv = s.crv;
    crv.ownAxis = axisMode == 10 ? 1 : 0;
    const double down[3] = {0, 0, -1};
    const double *dir = axisMode == 1 ? down : nullptr;

    long long locs = 0, peak = 0;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        int n = 0;
        M5Pass *passes = nullptr;
        const int st = RkM5DcrvCut(&s.prof, &s.tool, &params, &cut, 1, &crv, dir, &n, &passes);
        KelqMemGetStats(&after);
        // The allocator keeps one peak since start-up (the part's map set an
        // earlier one): the peak above what was live bounds the call's own.
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        for (int i = 0; i < n; ++i) {
            locs += passes[i].n;
            RkMemFree(&passes[i].locs);
        }
        RkMemFree(&passes);
        if (st != 0) {
            state.SkipWithError("drive-curve cut failed");
            break;
        }
    }
    state.counters["locations_per_s"] = benchmark::Counter(static_cast<double>(locs), benchmark::Counter::kIsRate);
    state.counters["locations"] = benchmark::Counter(static_cast<double>(locs), benchmark::Counter::kAvgIterations);
    // At most this much: exact when the call set the allocator's peak.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

} // namespace

BENCHMARK(BM_DcrvCut)->ArgName("axisMode")->Arg(10)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
