// Strands of side cutting on the stadium plate solid.brep (two holes and
// the outline over four faces): the level loops of 16 levels through the
// part made once, then every loop turned into its strand (tool
// axis along the wall, lowered onto the part inside the level band, runs
// refined and reduced) with one strand buffer reused for the whole run:
// locations per second and the host allocator's peak above what was live
// before (one strand buffer of 32,768 locations is 10.7 MB).
#include "areacln/M5Slice.h"
#include "sidecut/M5Sidecut.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01;
constexpr int kLevels = 16;  // z 0 to 20

struct Setup {
    kelq::Part part;
    M5MillTool tool{};
    M5ToolProfile prof{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    M5PrjCtl band{};
    std::vector<std::pair<int, M5MapList *>> levels;  // loop count and list of each level
    std::vector<int> caps;
    std::string err;
    bool ok = false;

    Setup() {
        static bool started = RkMill5Init(0, nullptr) == 0;
        kelq::PartOptions o;
        o.faces.tol = kTol;
        if (!started || kelq::loadPart("/usr/share/opencascade/data/occ/solid.brep", o, part, &err) != 0) return;
        double data[16] = {0, 10.0, 0.0, 5.0, 25.0, 0.0, 40.0, 10.0, 30.0};
        const int toolId = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
        if (RkM5MillTool(0.0, toolId, data, &tool, &prof) != 0) return;
        params.tol = kTol;
        params.axisMode = 8;
        params.refPoint[0] = params.refPoint[1] = params.refPoint[2] = -1e7;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        cut.kind = 8;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        const double w = tool.radialOff + tool.cornerRad - 2 * kTol;
        band.upper = 0.5 * w, band.lower = -0.5 * w;
        const double axis[3] = {0, 0, 1};
        for (int l = 0; l < kLevels; ++l) {
            const double P[3] = {0, 0, z(l)};
            int cap = 0, count = 0;
            M5MapList *list = nullptr;
            if (RkM5MapLoops(kTol, &prof, &params, &cut, axis, P, nullptr, &cap, &count, &list) != 0) return;
            levels.push_back({count, list});
            caps.push_back(cap);
        }
        ok = true;
    }
    ~Setup() {
        for (size_t l = 0; l < levels.size(); ++l) M5MapListsFree(&levels[l].second, caps[l]);
        kelq::freePart(part);
        RkMemFree(&prof.segs);
    }
    static double z(int level) { return 20.0 * (level + 0.5) / kLevels; }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_SideStrands(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError(("set-up failed " + s.err).c_str());
    const double axis[3] = {0, 0, 1};
    long long locs = 0, loops = 0, peak = 0;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        int cap = 0, count = 0;
        M5ToolLoc *strand = nullptr;
        for (int l = 0; l < kLevels; ++l) {
            M5PrjCtl band = s.band;
            band.point[2] = Setup::z(l);
            for (int k = 0; k < s.levels[l].first; ++k) {
                if (RkSideStrandCut(&s.prof, &s.tool, &s.params, &s.cut, &s.frame, axis, nullptr, &band, nullptr,
                                    &s.levels[l].second[k], &count, &cap, &strand) != 0) {
                    RkMemFree(&strand);
                    return state.SkipWithError("RkSideStrandCut failed");
                }
                locs += count;
                ++loops;
            }
        }
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        RkMemFree(&strand);
    }
    state.counters["locations_per_s"] = benchmark::Counter(static_cast<double>(locs), benchmark::Counter::kIsRate);
    state.counters["loops"] = benchmark::Counter(static_cast<double>(loops), benchmark::Counter::kAvgIterations);
    // The peak of the run's own work: the allocator's peak starts again
    // from what is live before each run.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SideStrands)->Unit(benchmark::kMillisecond);

}  // namespace
