// Refinement and reduction of tool-location lists: locations per second
// through the pair (refinement, then reduction of its output) and through
// each alone, for 10,000 locations of a ball of radius 5 over the
// hemisphere of radius 40, tolerance 0.01. The locations lie on 1 line
// (spacing 0.009, within the tolerance) or on 20 lines across the dome
// (spacing 0.18, where middle locations get projected).
#include "areacln/M5Refine.h"
#include "utils/M5Records.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/mill3.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Times two calls, RkM5CutRefine and RkM5MapCutMod, on the same tool locations, together or one at
// a time. A Setup built once holds the dome's surfaces, the tool profile and the parameters that
// the runs share, and its lines() drops the ball onto the dome before timing starts. Inside the
// timed loop, run() takes each line through the steps its mode asks for and frees both lists
// again, so no list carries over to the next line.
constexpr double kTol = 0.01, kR = 5;
constexpr int kLocs = 10000;

struct Setup {
    M5SrfRec *set = nullptr;
    int n = 0;
    M5ToolProfile prof{};
    M5OpParams params{};
    M5CutCtl cut{};
    bool ok = false;

    Setup() {
        kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 48);
        std::string err;
        if (!kelq::buildSurfaceSet({&dome}, {}, &set, &n, &err)) return;
        if (MillToolOffset(0, 0, 5, 2 * kR, 0, kR, 4 * kR, 4 * kR, 8 * kR, 2 * kR, 0, nullptr, &prof) != 0) return;
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        params.nPartSrf = n, params.partSrfs = set;
        std::memset(&cut, 0, sizeof cut);
        cut.kind = 1;
        cut.maxAngStep = 10 * M_PI / 180;
        ok = true;
    }
    ~Setup() {
        kelq::freeSurfaceSet(&set, n);
        RkMemFree(&prof.segs);
    }

    // `lines` lines along x across the dome, kLocs locations in all, each
    // the ball dropped onto the dome.
    std::vector<std::vector<M5ToolLoc>> lines(int count) const {
        std::vector<std::vector<M5ToolLoc>> ls(count);
        const int per = kLocs / count;
        M5PrjHit cache;
        M5HitFresh(&cache);
        for (int j = 0; j < count; ++j) {
            const double y = count == 1 ? 3 : -30 + 60.0 * j / (count - 1);
            // 44 is just under 45, the dome's radius plus the ball's, so the ends of a line still
            // lie where the ball can touch the dome. At y = 3 half is about 43.9, and 9,999 steps
            // over 87.8 give the spacing of 0.009.
            const double half = std::sqrt(44.0 * 44.0 - y * y);
            for (int i = 0; i < per; ++i) {
                M5ToolLoc l;
                std::memset(&l, 0, sizeof l);
                l.kind = 1, l.param = i;
                l.axis[2] = 1, l.prjDir[2] = -1;
                l.tip[0] = -half + 2 * half * i / (per - 1), l.tip[1] = y, l.tip[2] = 100;
                double d;
                // A nonzero result drops the location, so a line may hold fewer than per entries.
                if (RkM5AreaPrjSrf(0.1 * kTol, &prof, 0, nullptr, n, set, l.axis, l.tip, l.prjDir, 0, &d, &cache))
                    continue;
                // d is the travel along prjDir, straight down here, hence the subtraction.
                l.tip[2] -= d;
                l.hit = cache;
                ls[j].push_back(l);
            }
        }
        return ls;
    }
};

const double kDown[3] = {0, 0, -1};

// 0 refinement and reduction, 1 refinement alone, 2 reduction alone.
void run(benchmark::State &state, int what) {
    // Static, so the surfaces are built on the first run and serve all three benchmarks.
    static Setup s;
    if (!s.ok) {
        state.SkipWithError("set-up");
        return;
    }
    const auto ls = s.lines(static_cast<int>(state.range(0)));
    long long total = 0, kept = 0;
    for (const auto &l : ls) total += static_cast<long long>(l.size());
    for (auto _ : state) {
        for (const auto &l : ls) {
            int cap = 0, n = 0, outCap = 0, nOut = 0;
            M5ToolLoc *list = nullptr, *out = nullptr;
            if (what == 2) {
                n = cap = static_cast<int>(l.size());
                // Reduction takes its list by address, so each pass gets a fresh copy, from the
                // allocator that RkMemFree below releases to. The copying is part of the measured
                // time.
                RkMemAlloc(sizeof(M5ToolLoc) * l.size(), (void **)&list);
                std::memcpy(list, l.data(), sizeof(M5ToolLoc) * l.size());
            } else if (RkM5CutRefine(kTol, &s.prof, &s.params, &s.cut, kDown, 1, 2, nullptr, 0,
                                     static_cast<int>(l.size()), l.data(), &cap, &n, &list)) {
                state.SkipWithError("refinement");
            }
            if (what != 1 && RkM5MapCutMod(kTol, &s.prof, &s.params, &s.cut, 0, 2, nullptr, &cap, &n, &list,
                                           &outCap, &nOut, &out))
                state.SkipWithError("reduction");
            kept = what == 1 ? n : nOut;
            benchmark::DoNotOptimize(out);
            RkMemFree(&list);
            RkMemFree(&out);
        }
    }
    // Counts the locations put in, whatever number comes out.
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["locations_out_last_line"] = static_cast<double>(kept);
}

void BM_RefineReduce(benchmark::State &state) { run(state, 0); }
void BM_Refine(benchmark::State &state) { run(state, 1); }
void BM_Reduce(benchmark::State &state) { run(state, 2); }

} // namespace

BENCHMARK(BM_RefineReduce)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refine)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
