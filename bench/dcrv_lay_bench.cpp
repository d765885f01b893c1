// Laying drive curves on real B-rep parts: the chains of CrankArm.brep's
// own edges laid back onto its 53 faces without a direction, and a circle
// swept along -z across the faces of shell1.brep, with a ball of radius 1.
// The counter s/curve is the time per curve.
#include "dcrv/M5Dcrv.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Measures RkDrCrvOnSrfs, called once per curve against all surfaces of a loaded part. A Scene
// loads the part, gathers its curves either from the trim loops or as one generated circle, and
// finishes them once the list is complete. Each benchmark keeps its Scene in a static, so loading
// happens once and outside the timed loop, and lay() then runs over the curves with or without a
// direction.
struct Curve {
    std::vector<DcrvPt> pts;
    Dcrv c{};
};

// Call this after the last point is in: c.pts is a bare pointer into the vector's storage, and a
// later push_back could move that storage and leave the pointer dangling.
void finish(Curve &cv, bool closed) {
    cv.c.n = int(cv.pts.size());
    cv.c.pts = cv.pts.data();
    M5DcrvFinish(&cv.c, closed);
}

// ok stays false on an early return from the constructor, and lay() checks it before it touches
// the part or divides by the number of curves.
struct Scene {
    kelq::Part part;
    std::vector<Curve> curves;
    bool ok = false;
    Scene(const char *name, bool edges) {
        kelq::PartOptions opt;
        opt.faces.tol = 0.01;
        std::string msg;
        const std::string path = std::string("/usr/share/opencascade/data/occ/") + name;
        if (kelq::loadPart(path, opt, part, &msg) != 0) return;
        if (edges) {
            // Every trim polyline of four points or more, each edge once.
            for (int f = 0; f < part.n && curves.size() < 40; ++f) {
                const M5PrjMap *m = part.srfs[f].map;
                if (!m) continue;
                // The limit of 40 curves is tested in both loops, so one face with many loops
                // cannot exceed it. The step of 2 takes the even-numbered loops only.
                for (int e = 0; e < m->faces[0].nLoops && curves.size() < 40; e += 2) {
                    const M5PrjLoop &lp = m->faces[0].loops[e];
                    if (lp.nPts < 4) continue;
                    Curve cv;
                    for (int k = 0; k < lp.nPts; ++k) {
                        DcrvPt p{};
                        for (int i = 0; i < 3; ++i) p.pt[i] = lp.pts[k].pt[i];
                        cv.pts.push_back(p);
                    }
                    curves.push_back(std::move(cv));
                }
            }
        } else {
            // Stored as min, max pairs for x, y and z, so box[5] is the top. It starts inverted so
            // that the first map replaces every entry.
            double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
            for (int f = 0; f < part.n; ++f)
                if (part.srfs[f].map)
                    for (int k = 0; k < 3; ++k)
                        box[2 * k] = std::fmin(box[2 * k], part.srfs[f].map->box[2 * k]),
                                box[2 * k + 1] = std::fmax(box[2 * k + 1], part.srfs[f].map->box[2 * k + 1]);
            // A part spanning 0 to 100 in x and 60 in y gives r = 45 and a centre at x = 63.5. The
            // circle then reaches x = 108.5, so a stretch of it lies beyond the part's box.
            const double r = 0.45 * std::fmax(box[1] - box[0], box[3] - box[2]);
            const double cx = 0.5 * (box[0] + box[1]) + 0.3 * r, cy = 0.5 * (box[2] + box[3]);
            Curve cv;
            for (int k = 0; k <= 720; ++k) {
                DcrvPt p{};
                // The modulo makes point 720 use angle 0 again, so the last point equals the first
                // exactly, without rounding error.
                const double a = 6.283185307179586 * (k % 720) / 720;
                p.pt[0] = cx + r * std::cos(a), p.pt[1] = cy + r * std::sin(a), p.pt[2] = box[5] + 10;
                cv.pts.push_back(p);
            }
            curves.push_back(std::move(cv));
        }
        // Edge chains are finished as open curves, the circle as a closed one.
        for (Curve &cv : curves) finish(cv, !edges);
        ok = !curves.empty();
    }
    ~Scene() { kelq::freePart(part); }
};

void lay(benchmark::State &state, Scene &s, const double *D) {
    if (!s.ok) {
        state.SkipWithError("the part is not there");
        return;
    }
    // Only the tool radius (1) of the profile is read here.
    M5ToolSeg seg{};
    seg.kind = M5SEG_ARC;
    seg.arcRad = 1;
    M5ToolProfile prof{};
    prof.nSeg = 1;
    prof.segs = &seg;
    long long points = 0;
    for (auto _ : state) {
        for (Curve &cv : s.curves) {
            // A fresh list for each curve; its points are freed below once their number has been
            // added.
            M5MapList line{};
            if (RkDrCrvOnSrfs(&prof, s.part.n, s.part.srfs, &cv.c, D, 0.01, 1.5707963267958966, &line))
                state.SkipWithError("RkDrCrvOnSrfs failed");
            points += line.n;
            RkMemFree(&line.pts);
        }
    }
    state.SetItemsProcessed(state.iterations() * (long long)s.curves.size());
    state.counters["curves"] = double(s.curves.size());
    // The inverted rate turns curves per second into seconds per curve: 10 iterations over 40
    // curves in 2 s are 200 curves per second, shown as 0.005.
    state.counters["s/curve"] = benchmark::Counter(double(state.iterations() * s.curves.size()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["line points"] = double(points) / double(state.iterations() * s.curves.size());
}

void BM_CrankArmEdgeChains(benchmark::State &state) {
    static Scene s("CrankArm.brep", true);
    lay(state, s, nullptr);
}

void BM_Shell1SweptCircle(benchmark::State &state) {
    static Scene s("shell1.brep", false);
    const double D[3] = {0, 0, -1};
    lay(state, s, D);
}

} // namespace

BENCHMARK(BM_CrankArmEdgeChains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shell1SweptCircle)->Unit(benchmark::kMillisecond);
