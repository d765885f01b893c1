// A whole guide-surface cut (iso values, iso curves, mapping onto the part,
// refinement, reduction, passes) with a ball of 6 over face2.brep and over
// MAT.brep with two holes, the face's guide map over its part map, 20
// passes across: locations per second and the host allocator's peak above
// what was live before the cut. Beside it, in the same run, a plane cut
// over the same part map with planes as far apart, for the rate to compare.
#include "guide_parts.h"

#include "kelq/testing/Core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

double extent(const M5PrjMap *map) { return std::max(map->box[1] - map->box[0], map->box[3] - map->box[2]); }

void freePasses(M5Pass **passes, int n) {
    for (int i = 0; *passes && i < n; ++i) RkMemFree(&(*passes)[i].locs);
    RkMemFree(passes);
}

void BM_GuideCut(benchmark::State &state) {
    const int which = int(state.range(0));
    guidebench::Face &face = guidebench::face(which);
    state.SetLabel(guidebench::faceName(which));
    guidebench::BallTool tool;
    if (!face.ok || !tool.ok) {
        state.SkipWithError("the face or the tool could not be made");
        return;
    }
    M5OpParams params{};
    params.tol = 0.01;
    params.dirSelect = 2;
    params.nPartSrf = 1;
    params.partSrfs = &face.part[0];
    params.driveSrf = &face.guide[0];
    M5CutCtl cut{};
    cut.stepType = 1;
    cut.step = extent(face.guide[0].map) / 20;
    // The cone about the face's normal at its first trim point.
    const M5SrfPt &p0 = face.guide[0].map->faces[0].loops[0].pts[0];
    for (int q = 0; q < 3; ++q) cut.refAxis[q] = p0.normal[q];
    cut.maxTilt = 0.3;
    cut.maxAngStep = 0.2;

    long long locs = 0, peak = 0;
    for (auto _ : state) {
        RkM5FreeTrimLoops();
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        M5OpParams p = params;
        int n = 0;
        M5Pass *passes = nullptr;
        const int st = RkM5GuideSrfCut(&tool.prof, &tool.rec, &p, &cut, nullptr, &n, &passes);
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        for (int i = 0; i < n; ++i) locs += passes[i].n;
        freePasses(&passes, n);
        RkM5FreeTrimLoops();
        if (st != 0) {
            state.SkipWithError("the guide-surface cut failed");
            break;
        }
    }
    state.counters["locations_per_s"] = benchmark::Counter(double(locs), benchmark::Counter::kIsRate);
    state.counters["locations"] = benchmark::Counter(double(locs), benchmark::Counter::kAvgIterations);
    state.counters["peak_MB"] = double(peak) / 1e6;
}

// The plane cut over the face's part map, planes as far apart as the guide
// cut's passes, the tool vertical.
void BM_PlaneCutSamePart(benchmark::State &state) {
    const int which = int(state.range(0));
    guidebench::Face &face = guidebench::face(which);
    state.SetLabel(guidebench::faceName(which));
    guidebench::BallTool tool;
    if (!face.ok || !tool.ok) {
        state.SkipWithError("the face or the tool could not be made");
        return;
    }
    M5OpParams params{};
    params.startSideU = params.startSideV = 1;
    params.tol = 0.01;
    params.nPartSrf = 1;
    params.partSrfs = &face.part[0];
    M5CutCtl cut{};
    cut.kind = 1;
    cut.stepType = 1;
    cut.step = extent(face.part[0].map) / 20;
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;
    long long locs = 0, peak = 0;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        int n = 0;
        M5Pass *passes = nullptr;
        const int st = RkM5PlaneCut(&tool.prof, &tool.rec, &params, &cut, &n, &passes);
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        for (int i = 0; i < n; ++i) locs += passes[i].n;
        freePasses(&passes, n);
        if (st != 0) {
            state.SkipWithError("the plane cut failed");
            break;
        }
    }
    state.counters["locations_per_s"] = benchmark::Counter(double(locs), benchmark::Counter::kIsRate);
    state.counters["locations"] = benchmark::Counter(double(locs), benchmark::Counter::kAvgIterations);
    state.counters["peak_MB"] = double(peak) / 1e6;
}

BENCHMARK(BM_GuideCut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaneCutSamePart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
