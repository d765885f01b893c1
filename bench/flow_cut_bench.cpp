// A whole flow-line operation as the example driver runs it (the guide
// curves read into flow lines, the pattern, the cone limit with the tool
// lowered onto the part, the flow output, approach, retract and linking)
// with a 10 mm ball tool at tol 0.01, on MAT.brep's face (two opposite
// edges, tessellated to about 20,000 triangles) and on mount_rush.stl (the
// two passes of a plane cut), for each pattern: locations per second and
// the host allocator's peak above what was live before. The driver's plane
// cut on the same part gives the rate to compare with.
#include "options.h"
#include "part.h"
#include "runner.h"
#include "tool.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

const char *const kParts[] = {"MAT", "mount_rush"};
const char *const kPatterns[] = {"plane-cut", "across", "along", "spiral"};

struct Loaded {
    mill5run::Part part;
    bool ok = false;
};

// MAT at a deflection of 0.05 (about 20,000 triangles), mount_rush as
// stored; loaded once.
Loaded &loaded(int which) {
    static std::map<int, std::unique_ptr<Loaded>> parts;
    auto &p = parts[which];
    if (p) return *p;
    p = std::make_unique<Loaded>();
    std::string error;
    if (which == 0) {
        kelq::PartOptions opt;
        opt.faces.tol = 0.01;
        opt.faces.deflection = 0.05;
        const std::string path = "/usr/share/opencascade/data/occ/MAT.brep";
        if (kelq::loadPart(path, opt, p->part.loaded, &error) != 0) return *p;
        p->part.name = path;
        for (int k = 0; k < 6; ++k) p->part.box[k] = p->part.srfs[0].map->box[k];
        p->ok = true;
    } else {
        p->ok = mill5run::loadPart(std::string(MILL5_SHARED_DATA_DIR) + "/stl/mount_rush.stl", 0.01, p->part, error);
    }
    return *p;
}

void BM_FlowOperation(benchmark::State &state) {
    static bool started = RkMill5Init(0, nullptr) == 0;
    Loaded &l = loaded(int(state.range(0)));
    const std::string pattern = kPatterns[state.range(1)];
    state.SetLabel(std::string(kParts[state.range(0)]) + " " + pattern);
    if (!started || !l.ok) {
        state.SkipWithError("start-up or part failed");
        return;
    }
    mill5run::Options opt;
    opt.progress = false;
    opt.tol = 0.01;
    opt.flowPattern = pattern;
    mill5run::Tool tool;
    std::string error;
    if (!mill5run::makeTool(opt, tool, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    long long locs = 0, peak = 0;
    double ms = 0;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        mill5run::RunResult res;
        const bool ran = pattern == "plane-cut" ? mill5run::runPlaneCut(opt, l.part, tool, res, error)
                                                : mill5run::runFlow(opt, l.part, tool, res, error);
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        CmDbResetCuts();
        if (!ran || res.status != 0) {
            state.SkipWithError(ran ? ("failed in " + res.stage).c_str() : error.c_str());
            break;
        }
        locs += res.nLocs;
        ms += res.libMs;
    }
    state.counters["triangles"] = double(l.part.loaded.triangles ? l.part.loaded.triangles : l.part.mesh.nTris());
    state.counters["locations"] = benchmark::Counter(double(locs), benchmark::Counter::kAvgIterations);
    state.counters["locations_per_s"] = ms > 0 ? 1000.0 * double(locs) / ms : 0;
    // The peak of the run's own work: the allocator's peak starts again
    // from what is live before each run.
    state.counters["peak_MB"] = double(peak) / 1e6;
}

} // namespace

BENCHMARK(BM_FlowOperation)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
