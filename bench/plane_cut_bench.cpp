// A whole plane-cut operation (planes, drive lines, tool locations, bridged
// passes, cut output) over generated wavy parts of 10,000 to 1,000,000
// triangles with a ball tool: locations per second and the host
// allocator's peak above what was live before the operation. Then the
// stage that finishes the operation (approach, retract, leads checked
// against the part, path linking) on the cut list of such a plane cut:
// cuts per second.
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

struct Part {
    M5SrfRec *set = nullptr;
    int n = 0;
    bool ok = false;
    explicit Part(long long tris) {
        const kelq::Mesh m = kelq::makeWavyGrid(tris);
        ok = kelq::buildSurfaceSet({&m}, kelq::MapOptions{}, &set, &n, nullptr);
    }
    ~Part() { kelq::freeSurfaceSet(&set, n); }
};

Part &part(long long tris) {
    static std::map<long long, std::unique_ptr<Part>> parts;
    auto &p = parts[tris];
    if (!p) p = std::make_unique<Part>(tris);
    return *p;
}

// The operation over a part of `tris` triangles: a 10 mm ball tool, 40
// planes across the 200 mm part.
struct Operation {
    M5MillTool tool{};
    M5ToolProfile prof{};
    M5OpParams params{};
    M5CutCtl cut{};
    bool ok = false;
    explicit Operation(long long tris) {
        static bool started = RkMill5Init(0, nullptr) == 0;
        Part &p = part(tris);
        if (!started || !p.ok) return;
        double data[16] = {0, 10.0, 0.0, 5.0, 25.0, 0.0, 40.0, 10.0, 30.0};
        const int toolId = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
        if (RkM5MillTool(0.0, toolId, data, &tool, &prof) != 0) return;
        params.startSideU = params.startSideV = 1;
        params.tol = 0.01;
        params.nPartSrf = p.n;
        params.partSrfs = p.set;
        cut.kind = 1;
        cut.stepType = 1;
        cut.step = 5;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        ok = true;
    }
    ~Operation() { RkMemFree(&prof.segs); }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
};

void BM_PlaneCut(benchmark::State &state) {
    Operation op(state.range(0));
    if (!op.ok) {
        state.SkipWithError("start-up, part or tool failed");
        return;
    }
    const M5ToolProfile &prof = op.prof;
    const M5MillTool &tool = op.tool;
    M5OpParams &params = op.params;
    M5CutCtl &cut = op.cut;

    long long locs = 0, peak = 0;
    int context = 1;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        int n = 0, cap = 0, count = 0;
        M5Pass *passes = nullptr;
        M5CutLocList *list = nullptr;
        int st = RkM5PlaneCut(&prof, &tool, &params, &cut, &n, &passes);
        for (int i = 0; st == 0 && i < n; ++i) {
            double box[6];
            st = RkAddM5Plncut(1, &passes[i], &context, params.tol, 0, 0, &cap, &count, &list, box);
            locs += passes[i].n;
        }
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        for (int i = 0; passes && i < n; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        CmDbResetCuts();
        if (st != 0) {
            state.SkipWithError("plane cut failed");
            break;
        }
    }
    state.counters["locations_per_s"] = benchmark::Counter(static_cast<double>(locs), benchmark::Counter::kIsRate);
    state.counters["locations"] = benchmark::Counter(static_cast<double>(locs), benchmark::Counter::kAvgIterations);
    // The peak of the run's own work: the allocator's peak starts again
    // from what is live before each run.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

void BM_AppRet(benchmark::State &state) {
    Operation op(state.range(0));
    if (!op.ok) {
        state.SkipWithError("start-up, part or tool failed");
        return;
    }
    const M5ToolProfile &prof = op.prof;
    const M5MillTool &tool = op.tool;
    M5OpParams &params = op.params;
    M5CutCtl &cut = op.cut;
    // One-way passes: every pass gets its approach, arc leads, retract and
    // a lifted link to the next.
    cut.oneWay = 1;
    M5AppRetData ar{};
    ar.clearDist = 5;
    ar.approach.type = 1;
    ar.approach.len1 = 3;
    ar.approach.len2 = 2;
    ar.approach.angles[1] = 1.5707963267948966;
    ar.retract = ar.approach;
    ar.nearLinkType = 0;
    ar.farLinkType = 1;
    ar.linkDistFactor = 100;
    ar.retractDist = 2;
    ar.linkAngStep = 0.2;

    long long cuts = 0;
    int context = 1;
    for (auto _ : state) {
        state.PauseTiming();
        int n = 0, cap = 0, count = 0;
        M5Pass *passes = nullptr;
        M5CutLocList *list = nullptr;
        int st = RkM5PlaneCut(&prof, &tool, &params, &cut, &n, &passes);
        for (int i = 0; st == 0 && i < n; ++i) {
            double box[6];
            st = RkAddM5Plncut(1, &passes[i], &context, params.tol, 0, 0, &cap, &count, &list, box);
        }
        int nIds = 0;
        int *ids = nullptr;
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        state.ResumeTiming();
        if (st == 0)
            st = RkM5AppRet(&prof, &tool, &params, &cut, &ar, nullptr, 0.0, &context, nullptr, nullptr, count, list,
                            &nIds, &ids, box);
        state.PauseTiming();
        cuts += count;
        RkMemFree(&ids);
        for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        for (int i = 0; passes && i < n; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        CmDbResetCuts();
        state.ResumeTiming();
        if (st != 0) {
            state.SkipWithError("approach and retract failed");
            break;
        }
    }
    state.counters["cuts_per_s"] = benchmark::Counter(static_cast<double>(cuts), benchmark::Counter::kIsRate);
    state.counters["cuts"] = benchmark::Counter(static_cast<double>(cuts), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_AppRet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlaneCut)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
