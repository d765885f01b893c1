// Building the projection map of a large generated part: time per build and
// host bytes per triangle.
#include "kelq/mesh.h"

#include <benchmark/benchmark.h>

namespace {

// Times building a projection map and, separately, checking a finished one. Both benchmarks get
// their mesh from part, which keeps a single mesh and regenerates it only when the requested size
// changes, so a reference from an earlier call then sees the new mesh. Generation happens before
// the timing loops.
const kelq::Mesh &part(long long tris) {
    static long long made = -1;
    static kelq::Mesh mesh;
    if (made != tris) mesh = kelq::makeWavyGrid(tris), made = tris;
    return mesh;
}

void BM_BuildMap(benchmark::State &state) {
    const kelq::Mesh &mesh = part(state.range(0));
    // Each build is given the same st, and the counters after the loop read what it holds then.
    kelq::BuildStats st;
    for (auto _ : state) {
        M5SrfRec rec;
        std::string err;
        if (!kelq::buildSurface(mesh, kelq::MapOptions(), &rec, &st, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        benchmark::DoNotOptimize(rec.map);
        // Freeing the map is kept out of the build time, yet must happen every iteration because
        // rec is local to it.
        state.PauseTiming();
        kelq::freeSurface(&rec);
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(st.triangles);
    state.counters["cells"] = st.cells;
    state.counters["bytes_per_tri"] = double(st.bytes) / double(st.triangles);
    // This rate multiplies one build's triangles by the iteration count: 3 builds of 100,000 in
    // 1.5 s give 200,000 per second.
    state.counters["tris_per_s"] = benchmark::Counter(double(st.triangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildMap)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CheckMap(benchmark::State &state) {
    const kelq::Mesh &mesh = part(state.range(0));
    M5SrfRec rec;
    std::string err;
    // The map is built once, outside the timing, and every iteration checks that same map.
    if (!kelq::buildSurface(mesh, kelq::MapOptions(), &rec, nullptr, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    for (auto _ : state) {
        kelq::MapCheck c = kelq::checkMap(rec.map);
        if (!c.ok) state.SkipWithError(c.failure.c_str());
    }
    kelq::freeSurface(&rec);
}
BENCHMARK(BM_CheckMap)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
