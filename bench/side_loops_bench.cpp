// Level loops of side cutting on CrankArm.brep: levels per second through
// the whole part (sections of every face chained and split into loops,
// turned for the milling direction), against slicing the faces alone.
#include "areacln/M5Slice.h"
#include "sidecut/M5Sidecut.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"
#include "kelq/GeomCore.h"
#include "mill5/mill5.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Sweeps the same 64 planes across one part in two ways, with RkM5MapLoops over the whole part and
// with M5SrfPlaneXLines face by face, so the difference shows what building loops adds to plain
// slicing. Both benchmarks take the part from setup(), which loads it once, on first use and
// outside the timed loops. Each level starts from an empty list and frees it before the next.
constexpr double kTol = 0.01;
constexpr int kLevels = 64;  // levels through the part's height, z -149 to -77

// params points into part.srfs without owning it, so the part has to live as long as the Setup;
// the destructor frees the part and the profile's segments.
struct Setup {
    kelq::Part part;
    M5ToolProfile prof{};
    M5OpParams params{};
    M5CutCtl ctl{};
    std::string err;
    bool ok = false;

    Setup() {
        kelq::PartOptions o;
        o.faces.tol = kTol;
        if (kelq::loadPart("/usr/share/opencascade/data/occ/CrankArm.brep", o, part, &err) != 0) return;
        // A 10 mm ball.
        if (MillToolOffset(0, 0, 5, 10, 0, 5, 20, 20, 40, 10, 0, nullptr, &prof) != 0) return;
        params.tol = kTol;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        ctl.kind = 8;
        ctl.dirCtl = 1, ctl.dirSign = 1;
        ctl.maxTilt = -1;
        ok = true;
    }
    ~Setup() {
        kelq::freePart(part);
        RkMemFree(&prof.segs);
    }
    // Takes the middle of each of 64 slabs 1.125 thick, so no level falls on either end of the
    // range: level 0 gives -148.4375 and level 63 gives -77.5625.
    static double z(int level) { return -149 + 72.0 * (level + 0.5) / kLevels; }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_MapLoopsLevels(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError(s.err.c_str());
    const double axis[3] = {0, 0, 1};
    long long loops = 0, levels = 0;
    for (auto _ : state) {
        for (int l = 0; l < kLevels; ++l) {
            const double P[3] = {0, 0, Setup::z(l)};
            int cap = 0, count = 0;
            M5MapList *list = nullptr;
            if (RkM5MapLoops(kTol, &s.prof, &s.params, &s.ctl, axis, P, nullptr, &cap, &count, &list) != 0)
                return state.SkipWithError("RkM5MapLoops failed");
            loops += count;
            M5MapListsFree(&list, cap);
        }
        levels += kLevels;
    }
    state.counters["levels_per_s"] = benchmark::Counter(double(levels), benchmark::Counter::kIsRate);
    state.counters["loops_per_level"] = double(loops) / double(levels);
}
BENCHMARK(BM_MapLoopsLevels)->Unit(benchmark::kMillisecond);

void BM_SliceLevels(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError(s.err.c_str());
    const double axis[3] = {0, 0, 1};
    long long pieces = 0, levels = 0;
    for (auto _ : state) {
        for (int l = 0; l < kLevels; ++l) {
            // Q lies in the same level plane as P, one unit along y.
            const double P[3] = {0, 0, Setup::z(l)}, Q[3] = {0, 1, Setup::z(l)};
            int cap = 0, count = 0;
            M5MapList *list = nullptr;
            for (int i = 0; i < s.part.n; ++i)
                if (M5SrfPlaneXLines(i, s.part.srfs[i].map, axis, P, Q, nullptr, kTol, &cap, &count, &list) != 0)
                    return state.SkipWithError("slicing failed");
            // One list gathers the pieces of every face of the level, so count is added once,
            // after the last face.
            pieces += count;
            M5MapListsFree(&list, count);
        }
        levels += kLevels;
    }
    state.counters["levels_per_s"] = benchmark::Counter(double(levels), benchmark::Counter::kIsRate);
    state.counters["pieces_per_level"] = double(pieces) / double(levels);
}
BENCHMARK(BM_SliceLevels)->Unit(benchmark::kMillisecond);

}  // namespace
