/*
 * Samples the cuts one after another into tool locations and runs each through a single gouge
 * checker built for the part's mesh and the tool's profile. The deepest gouge so far is carried
 * from cut to cut, and so is the last tip, from which the gap is measured; the order of the ids
 * therefore matters. The gouge fields are filled in after the loop, and a stop request ends it
 * early with what was found until then.
 */
#include "check.h"

#include "progress.h"

#include "kelq/testing/CamDb.h"
#include "kelq/testing/gouge.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace mill5run {

namespace {

double dist2(const double a[3], const double b[3]) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

} // namespace

CheckResult checkCuts(const Part &part, const Tool &tool, const int *ids, int n, double tol) {
    const auto t0 = std::chrono::steady_clock::now();
    CheckResult r;
    // Cuts shallower than a thousandth of tol are not measured exactly.
    const kelq::GougeChecker check({&part.mesh}, tool.prof, 1e-3 * tol);
    kelq::Gouge worst;
    std::vector<M5CutLoc> pts;
    double last[3] = {0, 0, 0};
    for (int k = 0; k < n && !stopRequested(); ++k) {
        progressStep();
        CmDbCutInfo info;
        if (CmDbGetCut(ids[k], &info) != 0 || info.n < 1) continue;
        // An arc cut is checked along its arc, sampled far within tol.
        const double dev = tol > 0 ? 0.01 * tol : 1e-6;
        // The first call has no buffer and only yields the number of samples; the second fills the
        // points. A tol of 0.1 gives a deviation of 0.001.
        const int m = CmDbCutSamples(ids[k], dev, nullptr, 0);
        if (m < 1) continue;
        pts.resize(static_cast<size_t>(m));
        CmDbCutSamples(ids[k], dev, pts.data(), m);
        if (k > 0) {
            const double gap = std::sqrt(dist2(last, pts[0].tip));
            if (gap > r.gap) r.gap = gap, r.gapCut = ids[k];
        }
        for (int c = 0; c < 3; ++c) last[c] = pts.back().tip[c];
        kelq::Gouge g = check.polyline(pts.data(), m, tol, worst.depth);
        // The checker sees only points, so the cut's id is added before the gouge competes for
        // worst.
        g.cut = ids[k];
        worst.keep(g);
    }
    // Without a gouge the ids keep their default of -1.
    if (worst.depth > 0) {
        r.gouge = worst.depth, r.gougeCut = worst.cut, r.gougeMove = worst.index;
        for (int c = 0; c < 3; ++c) r.gougeAt[c] = worst.tip[c], r.gougePoint[c] = worst.point[c];
    }
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

} // namespace mill5run
