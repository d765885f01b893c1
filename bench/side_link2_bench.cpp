// Linking per drive-surface path on CrankArm.brep: the outer loop of a
// level through the part (one surface per face), its mode-8 strand made
// once, then RkM5SideLink2 run on it again and again: the host allocator's
// peak above what was live before each run, beside what the paths alone
// would take if each were sized to the whole strand (paths x locations x
// the record size), and locations per second.
#include "sidecut/M5Sidecut.h"
#include "areacln/M5Slice.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

constexpr double kTol = 0.01;

struct Setup {
    kelq::Part part;
    M5MillTool tool{};
    M5ToolProfile prof{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    M5PrjCtl band{};
    M5MapList *loops = nullptr;
    int cap = 0, count = 0;
    const M5MapList *loop = nullptr;
    M5ToolLoc *strand = nullptr;
    int n = 0, strandCap = 0, faces = 0, paths = 0;
    std::string err;
    bool ok = false;

    Setup() {
        static bool started = RkMill5Init(0, nullptr) == 0;
        kelq::PartOptions o;
        o.faces.tol = kTol;
        if (!started || kelq::loadPart("/usr/share/opencascade/data/occ/CrankArm.brep", o, part, &err) != 0) return;
        double data[16] = {0, 6.0, 0.0, 3.0, 25.0, 0.0, 40.0, 10.0, 30.0};
        const int toolId = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
        if (RkM5MillTool(0.0, toolId, data, &tool, &prof) != 0) return;
        params.tol = kTol;
        params.axisMode = 8;
        params.refPoint[0] = params.refPoint[1] = params.refPoint[2] = -1e7;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        cut.kind = 8;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        const double w = tool.radialOff + tool.cornerRad - 2 * kTol;
        band.upper = 0.5 * w, band.lower = -0.5 * w;
        // The level through the middle of the part's height.
        double zlo = 1e300, zhi = -1e300;
        for (int v = 0; v < part.mesh.nVerts(); ++v) {
            zlo = std::min(zlo, part.mesh.xyz[3 * v + 2]);
            zhi = std::max(zhi, part.mesh.xyz[3 * v + 2]);
        }
        const double z = 0.5 * (zlo + zhi);
        band.point[2] = z;
        const double axis[3] = {0, 0, 1}, P[3] = {0, 0, z};
        if (RkM5MapLoops(kTol, &prof, &params, &cut, axis, P, nullptr, &cap, &count, &loops) != 0) return;
        // The loop over the most faces.
        for (int k = 0; k < count; ++k) {
            std::set<int> s;
            for (int i = 0; i < loops[k].n; ++i) s.insert(loops[k].pts[i].srfIndex);
            if (int(s.size()) > faces) faces = int(s.size()), loop = &loops[k];
        }
        if (!loop) return;
        if (RkSideStrandCut(&prof, &tool, &params, &cut, &frame, axis, nullptr, &band, nullptr,
                            const_cast<M5MapList *>(loop), &n, &strandCap, &strand) != 0)
            return;
        paths = 1;
        for (int i = 1; i < n; ++i) paths += strand[i].pieceId != strand[i - 1].pieceId;
        ok = n > 2;
    }
    ~Setup() {
        RkMemFree(&strand);
        M5MapListsFree(&loops, cap);
        kelq::freePart(part);
        RkMemFree(&prof.segs);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_SideLink2CrankArm(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError(("set-up failed " + s.err).c_str());
    long long locs = 0, peak = 0;
    int out = 0;
    for (auto _ : state) {
        KelqMemStats before, after;
        KelqMemResetPeak();
        KelqMemGetStats(&before);
        M5Pass pass{};
        if (RkM5SideLink2(&s.prof, &s.tool, &s.params, &s.cut, 0, nullptr, nullptr, &s.band, s.loop, s.n, s.strand,
                          &pass, &pass.locs) != 0) {
            RkMemFree(&pass.locs);
            return state.SkipWithError("RkM5SideLink2 failed");
        }
        KelqMemGetStats(&after);
        peak = std::max(peak, after.peakBytes - before.liveBytes);
        out = pass.n;
        locs += s.n;
        RkMemFree(&pass.locs);
    }
    state.counters["locations_per_s"] = benchmark::Counter(static_cast<double>(locs), benchmark::Counter::kIsRate);
    state.counters["strand"] = s.n;
    state.counters["paths"] = s.paths;
    state.counters["output"] = out;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["whole_strand_paths_MB"] =
        static_cast<double>(s.paths) * s.n * static_cast<double>(sizeof(M5ToolLoc)) / 1e6;
}
BENCHMARK(BM_SideLink2CrankArm)->Unit(benchmark::kMillisecond);

}  // namespace
