// Offsets of 2-D point lines: the host's OffsetPtLoop on the seven wires
// of a real plate and on 2,000-point wavy lines, closed and open, beside
// Clipper's own offset of the same lines at the same scale and arc
// tolerance (what the host's work adds to the offset engine).
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mill2.h"
#include "mill5/mill5.h"

#include <polyclipping/clipper.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;

using Line = std::vector<double>;  // x, y pairs

// face2.brep's wires sampled at half of kTol, as x, y pairs.
struct Wires {
    std::vector<Line> lines;
    std::string error;
    Wires() {
        kelq::ShapeStore store;
        if (store.read("/usr/share/opencascade/data/occ/face2.brep", {}, &error) != 0) return;
        for (int w = 0; w < store.nWires(0); ++w) {
            std::vector<GeomCrv *> crvs;
            for (int k = 0; k < store.nWireEdges(0, w); ++k) {
                GeomCrv *c = nullptr;
                if (kelq::wireEdgeCurve(store, 0, w, k, {}, &c, &error) == 0) crvs.push_back(c);
            }
            int n = 0, *nPts = nullptr;
            double(**pts)[3] = nullptr;
            if (CmSampleCrvs(0.5 * kTol, 0, 1, 2, int(crvs.size()), crvs.data(), &n, &nPts, &pts) == 0 && n == 1) {
                Line l;
                for (int k = 0; k < nPts[0]; ++k) l.push_back(pts[0][k][0]), l.push_back(pts[0][k][1]);
                lines.push_back(l);
            }
            for (int i = 0; i < n; ++i) RkMemFree(&pts[i]);
            RkMemFree(&pts);
            RkMemFree(&nPts);
            for (GeomCrv *&c : crvs) GeomCrvFree(&c);
        }
    }
};

Wires &wires() {
    static Wires w;
    return w;
}

// 2,000 points: a wavy ring of radius 50 (closed, the last point on the
// first) or a wavy line 200 long (open).
Line wavy(bool closed) {
    Line l;
    for (int k = 0; k < 2000; ++k) {
        if (closed) {
            const double a = 2 * kPi * (k % 1999) / 1999, r = 50 + 3 * std::sin(12 * a);
            l.push_back(r * std::cos(a)), l.push_back(r * std::sin(a));
        } else {
            const double x = 0.1 * k;
            l.push_back(x), l.push_back(3 * std::sin(x / 4));
        }
    }
    return l;
}

void runOffset(benchmark::State &state, Line &line, double d) {
    int n = int(line.size() / 2), loops = 0;
    double *bp = line.data();
    SetStartPoint(&line[0], &line[1], nullptr);
    for (auto _ : state) {
        int nLoops = 0, *counts = nullptr;
        double **xy = nullptr;
        if (OffsetPtLoop(1, &n, &bp, 2, -1, d, kTol, &nLoops, &counts, &xy) != 0) {
            state.SkipWithError("offset refused");
            return;
        }
        loops = nLoops;
        for (int i = 0; i < nLoops; ++i) RkMemFree(&xy[i]);
        RkMemFree(&xy);
        RkMemFree(&counts);
    }
    state.counters["points"] = n;
    state.counters["loops"] = loops;
}

void BM_OffsetPtLoopFace2Wire(benchmark::State &state) {
    Wires &w = wires();
    if (w.lines.size() <= size_t(state.range(0))) {
        state.SkipWithError(w.error.empty() ? "face2.brep gives fewer wires" : w.error.c_str());
        return;
    }
    Line l = w.lines[state.range(0)];
    runOffset(state, l, double(state.range(1)));
}
BENCHMARK(BM_OffsetPtLoopFace2Wire)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {2, 10}})
    ->Unit(benchmark::kMillisecond);

void BM_OffsetPtLoop2000(benchmark::State &state) {
    Line l = wavy(state.range(0) == 1);
    runOffset(state, l, 2);
}
BENCHMARK(BM_OffsetPtLoop2000)->Arg(1)->Arg(0)->ArgNames({"closed"})->Unit(benchmark::kMillisecond);

// Clipper's own offset of the same line: round joins, closed polygon or
// butt-ended outline, 1e4 units per tol, chords within a tenth of tol.
void BM_ClipperOffset2000(benchmark::State &state) {
    const bool closed = state.range(0) == 1;
    const Line l = wavy(closed);
    const double scale = 1e4 / kTol;
    ClipperLib::Path path;
    for (size_t k = 0; k + 1 < l.size(); k += 2)
        path.emplace_back(ClipperLib::cInt(std::llround(l[k] * scale)), ClipperLib::cInt(std::llround(l[k + 1] * scale)));
    if (closed) path.pop_back();
    for (auto _ : state) {
        ClipperLib::ClipperOffset off(2.0, 0.1 * kTol * scale);
        off.AddPath(path, ClipperLib::jtRound, closed ? ClipperLib::etClosedPolygon : ClipperLib::etOpenButt);
        ClipperLib::Paths sol;
        off.Execute(sol, 2 * scale);
        benchmark::DoNotOptimize(sol.data());
    }
}
BENCHMARK(BM_ClipperOffset2000)->Arg(1)->Arg(0)->ArgNames({"closed"})->Unit(benchmark::kMillisecond);

} // namespace
