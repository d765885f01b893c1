// Curve sampling over every edge of a real CAD part: the host's sampler
// alone (samples per second) and the module's CmSampleCrvs over all edges
// as one list (sampled points per second, before chaining and thinning
// counted by the sampler's own figure).
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "mill5/mill5.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Times sampling the same set of edge curves in two ways: one SampleCrv3 call per curve, and one
// CmSampleCrvs call for the whole list. Both benchmarks draw on a single Edges object that edges()
// builds on first use, before the timed loop starts. Its size also feeds tolOf, which turns the
// benchmark argument into a tolerance relative to the part. When no curve was loaded, each
// benchmark skips itself with the stored error text.
struct Edges {
    std::vector<GeomCrv *> crvs;
    double size = 0;  // largest extent of the poles' box
    std::string error;
    Edges() {
        kelq::ShapeStore store;
        if (store.read("/usr/share/opencascade/data/iges/bearing.iges", {}, &error) != 0) return;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int e = 0; e < store.nEdges(); ++e) {
            GeomCrv *c = nullptr;
            // An edge that yields no curve is left out, so the edges counter can be lower than
            // nEdges().
            if (kelq::edgeCurve(store, e, {}, &c, nullptr) != 0) continue;
            const double *d = static_cast<const double *>(c->data);
            // d[1] is the number of poles, which start at d[2] with a stride of four; only the
            // first three values of each go into the box. Pole 2, for example, is read from d[10]
            // to d[12].
            for (int i = 0; i < int(d[1]); ++i)
                for (int k = 0; k < 3; ++k)
                    lo[k] = std::min(lo[k], d[2 + 4 * i + k]), hi[k] = std::max(hi[k], d[2 + 4 * i + k]);
            crvs.push_back(c);
        }
        // With no curves the box is still inverted and hi - lo is negative, so size stays 0.
        for (int k = 0; k < 3; ++k) size = std::max(size, hi[k] - lo[k]);
    }
    ~Edges() {
        for (GeomCrv *&c : crvs) GeomCrvFree(&c);
    }
};

Edges &edges() {
    static Edges e;
    return e;
}

// The tolerance: the part's size over 10^range.
double tolOf(const benchmark::State &state) {
    // Argument 3 gives f = 1000, so a part of size 250 is sampled at 0.25; argument 4 gives 0.025.
    double f = 1;
    for (int i = 0; i < state.range(0); ++i) f *= 10;
    return edges().size / f;
}

void BM_SampleCrv3AllEdges(benchmark::State &state) {
    Edges &e = edges();
    if (e.crvs.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const double tol = tolOf(state), dir[3] = {0, 0, 1}, extra = 0;
    long long samples = 0;
    for (auto _ : state) {
        // Starting again in each iteration leaves the count of one pass, which the
        // iteration-invariant rate below multiplies by the number of iterations.
        samples = 0;
        for (GeomCrv *c : e.crvs) {
            int n = 0, *counts = nullptr;
            CrvSample **pieces = nullptr;
            if (SampleCrv3(c, tol, dir, &extra, 0, 0, c->t0, c->t1, 2, &n, &counts, &pieces) != 0) continue;
            // Each piece is freed as its count is read, so the two arrays that hold them must be
            // released after this loop.
            for (int i = 0; i < n; ++i) samples += counts[i], RkMemFree(&pieces[i]);
            RkMemFree(&pieces);
            RkMemFree(&counts);
        }
    }
    state.counters["edges"] = double(e.crvs.size());
    state.counters["samples"] = double(samples);
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SampleCrv3AllEdges)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_CmSampleCrvsAllEdges(benchmark::State &state) {
    Edges &e = edges();
    if (e.crvs.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const double tol = tolOf(state);
    long long points = 0, polys = 0;
    for (auto _ : state) {
        int n = 0, *nPts = nullptr;
        double(**pts)[3] = nullptr;
        if (CmSampleCrvs(tol, 0, 0, 2, int(e.crvs.size()), e.crvs.data(), &n, &nPts, &pts) != 0) {
            state.SkipWithError("CmSampleCrvs failed");
            break;
        }
        // Assigned afresh rather than summed over iterations, so both counters show the totals of
        // the last pass.
        points = 0, polys = n;
        for (int i = 0; i < n; ++i) points += nPts[i], RkMemFree(&pts[i]);
        RkMemFree(&pts);
        RkMemFree(&nPts);
    }
    state.counters["polylines"] = double(polys);
    state.counters["points"] = double(points);
}
BENCHMARK(BM_CmSampleCrvsAllEdges)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
