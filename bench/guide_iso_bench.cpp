// The iso curves of a trimmed guide surface: RkM5IsoSrf (one curve per
// patch, sorted and merged) and RkM5IsoXpt (crossings with the trim loops)
// at 200 iso values of u across face2.brep and MAT.brep with two holes,
// one curve array reused from value to value as the guide-surface cut
// does: iso values per second.
#include "guide_parts.h"

#include "gsrf/M5Gsrf.h"

#include <benchmark/benchmark.h>

namespace {

// Both benchmarks take the span of u from uRange, step through kValues values strictly inside it
// and divide their totals by the calls that succeeded. BM_IsoSrf hands the map's faces to each
// call, while BM_IsoXpt passes none and depends on the trim-loop store, which RkM5TrimLoops has to
// build from params.driveSrf first. That store outlives a call, so BM_IsoXpt clears it before
// building and again after timing.
constexpr int kValues = 200;

// The u range of the face's trim polylines.
void uRange(const M5PrjMap *map, double *lo, double *hi) {
    *lo = 1e300, *hi = -1e300;
    // A map with no trim points leaves lo at 1e300 and hi at -1e300, so the range is usable only
    // when at least one loop has a point.
    for (int f = 0; f < map->nFaces; ++f)
        for (int l = 0; l < map->faces[f].nLoops; ++l)
            for (int k = 0; k < map->faces[f].loops[l].nPts; ++k) {
                const double u = map->faces[f].loops[l].pts[k].u;
                if (u < *lo) *lo = u;
                if (u > *hi) *hi = u;
            }
}

void BM_IsoSrf(benchmark::State &state) {
    guidebench::Face &face = guidebench::face(int(state.range(0)));
    state.SetLabel(guidebench::faceName(int(state.range(0))));
    if (!face.ok) {
        state.SkipWithError("the face could not be read or mapped");
        return;
    }
    // face.ok is set only when guide[0].map is non-null, so the map needs no check of its own
    // here.
    const M5PrjMap *map = face.guide[0].map;
    double lo, hi;
    uRange(map, &lo, &hi);
    // The array and its capacity live outside the timing loop, so later calls can reuse what
    // earlier ones allocated; count is the result of the latest call alone.
    M5MapList *curves = nullptr;
    int cap = 0, count = 0;
    long long values = 0, made = 0;
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            // Midpoints of 200 equal steps keep u off both ends of the range: for 0 to 10 the
            // first value is 0.025 and the last 9.975.
            const double u = lo + (hi - lo) * (i + 0.5) / kValues;
            if (RkM5IsoSrf(0.01, map->nFaces, map->faces, 1, u, 1, &cap, &count, &curves) != 0) {
                state.SkipWithError("RkM5IsoSrf failed");
                break;
            }
            made += count;
            ++values;
        }
    }
    M5IsoCurvesFree(&curves, &cap, &count);
    state.counters["iso_values_per_s"] = benchmark::Counter(double(values), benchmark::Counter::kIsRate);
    state.counters["curves_per_value"] = values ? double(made) / double(values) : 0;
    state.counters["patches"] = double(face.patches);
}

void BM_IsoXpt(benchmark::State &state) {
    guidebench::Face &face = guidebench::face(int(state.range(0)));
    state.SetLabel(guidebench::faceName(int(state.range(0))));
    if (!face.ok) {
        state.SkipWithError("the face could not be read or mapped");
        return;
    }
    M5OpParams params{};
    params.tol = 0.01;
    params.driveSrf = &face.guide[0];
    RkM5FreeTrimLoops();
    if (RkM5TrimLoops(nullptr, &params, nullptr) != 0) {
        state.SkipWithError("the trim-loop store could not be built");
        return;
    }
    const M5PrjMap *map = face.guide[0].map;
    double lo, hi;
    uRange(map, &lo, &hi);
    M5LoopXing *xs = nullptr;
    int cap = 0, count = 0;
    long long values = 0, found = 0;
    for (auto _ : state) {
        for (int i = 0; i < kValues; ++i) {
            const double u = lo + (hi - lo) * (i + 0.5) / kValues;
            // The face count is 0 and the face pointer null, so the loops come from the store
            // built above.
            if (RkM5IsoXpt(0.01, 0, nullptr, 1, u, &cap, &count, &xs) != 0) {
                state.SkipWithError("RkM5IsoXpt failed");
                break;
            }
            found += count;
            ++values;
        }
    }
    RkMemFree(&xs);
    RkM5FreeTrimLoops();
    state.counters["iso_values_per_s"] = benchmark::Counter(double(values), benchmark::Counter::kIsRate);
    state.counters["crossings_per_value"] = values ? double(found) / double(values) : 0;
}

BENCHMARK(BM_IsoSrf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsoXpt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
