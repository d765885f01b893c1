// A whole drive-curve operation as the example driver runs it (GetDcrvInTac
// on face2.brep's faces scaled by 0.2 and placed over the part, the
// strategy by each road, three depth levels, approach, retract and
// linking) on mount_rush.stl with a 10 mm ball tool at tol 0.01: locations
// and cuts per second of the library's time, and the host allocator's
// peak above what was live before the run.
#include "options.h"
#include "part.h"
#include "runner.h"
#include "tool.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

const char *const kRoads[] = {"axis-map", "on-part", "on-curve"};

struct Loaded {
    mill5run::Part part;
    bool ok = false;
    Loaded() {
        std::string error;
        ok = mill5run::loadPart(std::string(MILL5_SHARED_DATA_DIR) + "/stl/mount_rush.stl", 0.01, part, error);
    }
};

void BM_DcrvOperation(benchmark::State &state) {
    static bool started = RkMill5Init(0, nullptr) == 0;
    static Loaded l;
    const std::string road = kRoads[state.range(0)];
    state.SetLabel("mount_rush " + road);
    if (!started || !l.ok) {
        state.SkipWithError("start-up or part failed");
        return;
    }
    mill5run::Options opt;
    opt.progress = false;
    opt.tol = 0.01;
    opt.strategy = "dcrv";
    opt.dcrvRoad = road;
    opt.part = "mount_rush.stl";
    opt.curveScale = 0.2;
    mill5run::Tool tool;
    std::string error;
    if (!mill5run::makeTool(opt, tool, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    long long locs = 0, cuts = 0, peak = 0;
    double ms = 0;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        mill5run::RunResult res;
        const bool ran = mill5run::runDcrv(opt, l.part, tool, res, error);
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        CmDbResetCuts();
        if (!ran || res.status != 0) {
            state.SkipWithError(ran ? ("failed in " + res.stage).c_str() : error.c_str());
            break;
        }
        locs += res.nLocs;
        cuts += res.nIds;
        ms += res.libMs;
    }
    state.counters["locations"] = benchmark::Counter(double(locs), benchmark::Counter::kAvgIterations);
    state.counters["cuts"] = benchmark::Counter(double(cuts), benchmark::Counter::kAvgIterations);
    state.counters["locations_per_s"] = ms > 0 ? 1000.0 * double(locs) / ms : 0;
    state.counters["cuts_per_s"] = ms > 0 ? 1000.0 * double(cuts) / ms : 0;
    // The peak of the run's own work: the allocator's peak starts again
    // from what is live before each run.
    state.counters["peak_MB"] = double(peak) / 1e6;
}

} // namespace

BENCHMARK(BM_DcrvOperation)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
