// Faces of real CAD parts to surface records: faces and triangles mapped per
// second and host bytes per triangle, with the kernel's triangulation
// (a freshly read part each run) and on a triangulation already made.
#include "kelq/GeomCore.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Measures turning a part's faces into surface records with kelq::mapFaces, and evaluating the
// surfaces that result. The two mapping benchmarks differ in what the ShapeStore already holds:
// one reads the part anew in every iteration, the other maps it once before timing and then reuses
// the store. Both take their part from kParts by benchmark argument and pass their statistics to
// report(). Each set of records must be given back with freeSurfaceSet before its pointer is used
// for the next one.
struct PartCase {
    const char *file;
    double deflection;  // chordal deflection, about a thousandth of the part
};
// Benchmark arguments index this table, so DenseRange(0, 1) must match its length; BM_EvalFace
// uses entry 0.
const PartCase kParts[] = {{"occ/CrankArm.brep", 0.1}, {"iges/bearing.iges", 1e-4}};

std::string path(const PartCase &c) { return std::string("/usr/share/opencascade/data/") + c.file; }

// st is taken as the figures of a single run, and the iteration-invariant rates multiply them by
// the number of iterations.
void report(benchmark::State &state, const kelq::FaceMapStats &st) {
    state.counters["faces"] = st.faces;
    state.counters["triangles"] = double(st.triangles);
    state.counters["bytes_per_tri"] = double(st.bytes) / double(st.triangles);
    state.counters["faces_per_s"] = benchmark::Counter(double(st.faces), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tris_per_s"] = benchmark::Counter(double(st.triangles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MapFacesWithTriangulation(benchmark::State &state) {
    const PartCase &c = kParts[state.range(0)];
    state.SetLabel(c.file);
    kelq::FaceMapOptions opt;
    opt.deflection = c.deflection;
    kelq::FaceMapStats st;
    for (auto _ : state) {
        // Reading is untimed, but a new store is needed each time: a reused one would already hold
        // the triangulation, and its cost would drop out of the result.
        state.PauseTiming();
        kelq::ShapeStore store;
        std::string msg;
        if (store.read(path(c), kelq::ReadOptions(), &msg) != 0) {
            state.SkipWithError(msg.c_str());
            return;
        }
        state.ResumeTiming();
        M5SrfRec *set = nullptr;
        int n = 0;
        if (kelq::mapFaces(store, opt, &set, &n, &st, nullptr, &msg) != 0) {
            state.SkipWithError(msg.c_str());
            return;
        }
        state.PauseTiming();
        kelq::freeSurfaceSet(&set, n);
        state.ResumeTiming();
    }
    report(state, st);
}
BENCHMARK(BM_MapFacesWithTriangulation)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MapFaces(benchmark::State &state) {
    const PartCase &c = kParts[state.range(0)];
    state.SetLabel(c.file);
    kelq::FaceMapOptions opt;
    opt.deflection = c.deflection;
    kelq::ShapeStore store;
    std::string msg;
    M5SrfRec *set = nullptr;
    int n = 0;
    kelq::FaceMapStats st;
    // This untimed mapping leaves the triangulation in the store, so the loop below measures
    // mapping alone. If the read fails, the mapping is not tried and msg holds the read error.
    if (store.read(path(c), kelq::ReadOptions(), &msg) != 0 ||
        kelq::mapFaces(store, opt, &set, &n, &st, nullptr, &msg) != 0) {
        state.SkipWithError(msg.c_str());
        return;
    }
    kelq::freeSurfaceSet(&set, n);
    for (auto _ : state) {
        if (kelq::mapFaces(store, opt, &set, &n, &st, nullptr, &msg) != 0) {
            state.SkipWithError(msg.c_str());
            return;
        }
        // Freeing the records is left out of the time.
        state.PauseTiming();
        kelq::freeSurfaceSet(&set, n);
        state.ResumeTiming();
    }
    report(state, st);
}
BENCHMARK(BM_MapFaces)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EvalFace(benchmark::State &state) {
    kelq::ShapeStore store;
    std::string msg;
    M5SrfRec *set = nullptr;
    int n = 0;
    kelq::FaceMapOptions opt;
    opt.deflection = 0.1;
    if (store.read(path(kParts[0]), kelq::ReadOptions(), &msg) != 0 ||
        kelq::mapFaces(store, opt, &set, &n, nullptr, nullptr, &msg) != 0) {
        state.SkipWithError(msg.c_str());
        return;
    }
    double res[49] = {};
    long long evals = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            const auto *obj = static_cast<const kelq::FaceSurface *>(set[i].info->srfObj);
            const double *d = obj->head.domain;
            // Sixteen points form a 4 x 4 grid that includes the domain's borders: k = 7 gives the
            // end of the first range and one third of the second. The product is already a double
            // when divided by 3, so no fraction is lost.
            for (int k = 0; k < 16; ++k, ++evals)
                benchmark::DoNotOptimize(RkSrfEvalGeom(set[i].info->srfObj, d[0] + (d[1] - d[0]) * (k % 4) / 3,
                                                       d[2] + (d[3] - d[2]) * (k / 4) / 3, 1, 0, 0, 1, res));
        }
    }
    // evals grows over all iterations, so a plain rate is right here, unlike in report().
    state.counters["evals_per_s"] = benchmark::Counter(double(evals), benchmark::Counter::kIsRate);
    kelq::freeSurfaceSet(&set, n);
}
BENCHMARK(BM_EvalFace)->Unit(benchmark::kMicrosecond);

}  // namespace
