// Engraving output: polylines of lines and arcs fitted and written as
// three-axis cuts (points per second), and the engraving levels writing
// 1,000 passes of 200 points with arc fitting (polylines per second).
#include "dcrv/M5Dcrv.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "mill5/mill5.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// 200 points at height z along y0: a line, a counter-clockwise arc, a line
// and a clockwise arc, as the strokes of an engraved letter run.
std::vector<P3> stroke(double y0, double z) {
    std::vector<P3> p;
    double x = 0, y = y0, a = 0;  // position and heading
    // Appends n points but not the starting one, which the previous step has already stored.
    auto line = [&](double len, int n) {
        for (int k = 0; k < n; ++k) {
            x += len / n * std::cos(a), y += len / n * std::sin(a);
            p.push_back({x, y, z});
        }
    };
    // The centre lies r to the left of the heading for a positive sweep and to the right for a
    // negative one. With heading 0 and sweep 3 it is (x, y + r), and a0 = -pi/2 points from it
    // back to the current position.
    auto arc = [&](double r, double sweep, int n) {
        const double s = sweep > 0 ? 1 : -1;
        const double cx = x - s * r * std::sin(a), cy = y + s * r * std::cos(a);
        const double a0 = a - s * M_PI / 2;
        // Counting from 1 avoids storing the start point twice.
        for (int k = 1; k <= n; ++k) {
            const double t = a0 + sweep * k / n;
            x = cx + r * std::cos(t), y = cy + r * std::sin(t);
            p.push_back({x, y, z});
        }
        // Turning the heading by the sweep makes the next piece leave the arc along its tangent.
        a += sweep;
    };
    // The counts add up to 1 + 40 + 80 + 40 + 39 = 200 points; BM_SrfEngrLevels sizes its passes
    // from the resulting vector.
    p.push_back({x, y, z});
    line(20, 40);
    arc(5, 3, 80);
    line(15, 40);
    arc(8, -2, 39);
    return p;
}

void BM_AddSrfEngrCut(benchmark::State &state) {
    const int arcFit = int(state.range(0));
    std::vector<std::vector<P3>> polys;
    for (int k = 0; k < 100; ++k) polys.push_back(stroke(30.0 * k, -0.2));
    long long points = 0, cuts = 0;
    for (auto _ : state) {
        // These carry over through all the polylines of one iteration, so count is the total for
        // the 100 calls when it is added to cuts.
        int cap = 0, count = 0;
        EngrCutEnds *ends = nullptr;
        double total[6];
        for (const auto &p : polys) {
            double box[6];
            M5BoxEmpty(box);
            for (const P3 &q : p) M5BoxAddPt(box, q.data());
            // The cast hands over the points without a copy, relying on std::array<double, 3>
            // being laid out as three consecutive doubles.
            if (AddSrfEngrCut(int(p.size()), reinterpret_cast<const double(*)[3]>(p.data()), nullptr, box, 10, arcFit,
                              0.01, &cap, &count, &ends, total) != 0)
                state.SkipWithError("AddSrfEngrCut failed");
            points += static_cast<long long>(p.size());
        }
        cuts += count;
        M5Free(&ends);
        // The cut reset happens between iterations and is kept out of the measured time.
        state.PauseTiming();
        CmDbResetCuts();
        state.ResumeTiming();
    }
    state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
    state.counters["cuts/polyline"] = double(cuts) / (double(state.iterations()) * double(polys.size()));
}
BENCHMARK(BM_AddSrfEngrCut)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 1,000 passes of 200 locations written at one level with arc fitting.
void BM_SrfEngrLevels(benchmark::State &state) {
    const int nPass = 1000;
    M5Pass *passes = nullptr;
    M5AllocZero(&passes, nPass);
    for (int i = 0; i < nPass; ++i) {
        // Rows repeat every 40 passes and each group of 40 lies 0.1 lower, so 1,000 passes fill 25
        // depths from 0 to -2.4. Pass 41, for example, has y0 = 30 and z = -0.1.
        const auto p = stroke(30.0 * (i % 40), -0.1 * (i / 40));
        M5Pass &q = passes[i];
        q.n = q.cap = int(p.size());
        q.inUse = 1;
        M5AllocZero(&q.locs, q.n);
        for (int k = 0; k < q.n; ++k) {
            q.locs[k].kind = 1;
            for (int j = 0; j < 3; ++j) q.locs[k].tip[j] = p[size_t(k)][j];
            // Only z is set; the other axis components rely on the zeroed allocation.
            q.locs[k].axis[2] = 1;
        }
        // Must follow the loop above, since the box is taken from the filled locations.
        M5PassBoxUpdate(&q);
    }
    M5OpParams params{};
    params.tol = 0.01;
    params.arcFit = 1;
    M5CutCtl cut{};
    cut.kind = 8;
    M5LevelFrame frame{};
    long long polylines = 0;
    for (auto _ : state) {
        int nLevels = 0, nEnds = 0, *starts = nullptr;
        EngrCutEnds *ends = nullptr;
        // Inverted at the start of every iteration, so no extent carries over from the one before.
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        if (RkSrfEngrLevels(nullptr, nullptr, &params, &cut, &frame, nullptr, nPass, passes, 0.01, &nLevels, &starts,
                            &nEnds, &ends, box) != 0)
            state.SkipWithError("RkSrfEngrLevels failed");
        polylines += nPass;
        M5Free(&starts);
        M5Free(&ends);
        state.PauseTiming();
        CmDbResetCuts();
        state.ResumeTiming();
    }
    state.counters["polylines/s"] = benchmark::Counter(double(polylines), benchmark::Counter::kIsRate);
    // The locations go first, because their pointers live in the passes array.
    for (int i = 0; i < nPass; ++i) M5Free(&passes[i].locs);
    M5Free(&passes);
}
BENCHMARK(BM_SrfEngrLevels)->Unit(benchmark::kMillisecond);

} // namespace
