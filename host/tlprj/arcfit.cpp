// Arc-fitted cut output: runs of points on one line or one circular arc
// within the tolerance become one cut each.
#include "kelq/tlprj.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "runfit.h"

#include <cmath>
#include <vector>

namespace {

// Splits a tool path into runs that fit one line or arc, and stores each run as a cut with its
// geometry. CmAddMill5ArcFitCut checks the input, lets FindRuns do the splitting with axesEven as
// the extra test on tool axes, then adds the cuts in path order. It hands back four arrays
// parallel by cut, which the caller receives only if every cut succeeds.
constexpr double kAxisTol = 1e-3;

// The axes of s..e turn evenly: axis k within kAxisTol of the normalised
// blend of the end axes at its fraction f[k - s].
bool axesEven(const void *data, int s, int e, const std::vector<double> &f) {
    const M5CutLoc *p = static_cast<const M5CutLoc *>(data);
    for (int k = s + 1; k < e; ++k) {
        const double t = f[static_cast<std::size_t>(k - s)];
        double a[3];
        for (int j = 0; j < 3; ++j) a[j] = (1 - t) * p[s].axis[j] + t * p[e].axis[j];
        const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        // Opposite end axes cancel halfway, as (0,0,1) and (0,0,-1) do at t = 0.5, leaving no
        // direction to compare, so the run is refused.
        if (l <= 1e-12) return false;
        for (int j = 0; j < 3; ++j)
            if (std::fabs(a[j] / l - p[k].axis[j]) > kAxisTol) return false;
    }
    return true;
}

bool finiteLoc(const M5CutLoc &q) {
    for (int j = 0; j < 3; ++j)
        if (!std::isfinite(q.tip[j]) || !std::isfinite(q.axis[j])) return false;
    return true;
}

} // namespace

extern "C" int CmAddMill5ArcFitCut(int n, const M5CutLoc *points, double tol, int mode, void *context, int codeB,
                                   int codeA, int *nCuts, int **ids, int **startIdx, double **startDirs,
                                   double **endDirs) {
    (void)mode;
    // All five outputs are required, and they are cleared before the other checks so that later
    // failures leave a zero count and null arrays.
    if (!nCuts || !ids || !startIdx || !startDirs || !endDirs) return KELQ_TLPRJ_BAD_INPUT;
    *nCuts = 0;
    *ids = nullptr, *startIdx = nullptr, *startDirs = nullptr, *endDirs = nullptr;
    if (n < 2 || !points || !std::isfinite(tol)) return KELQ_TLPRJ_BAD_INPUT;
    for (int i = 0; i < n; ++i)
        if (!finiteLoc(points[i])) return KELQ_TLPRJ_BAD_INPUT;
    if (tol < 0) tol = 0;

    // Runs of one line or arc whose axes turn evenly.
    std::vector<int> starts;
    std::vector<kelq::RunFit> fits;
    kelq::FindRuns(n, kelq::RunPoints{&points[0].tip, sizeof(M5CutLoc)}, tol, axesEven, points, starts, fits);

    const int k = static_cast<int>(starts.size());
    // Kept in locals until the loop is done, so that each error exit can release all four
    // together.
    int *id = nullptr, *st = nullptr;
    double *sd = nullptr, *ed = nullptr;
    auto release = [&] {
        RkMemFree(&id), RkMemFree(&st), RkMemFree(&sd), RkMemFree(&ed);
    };
    if (RkMemAlloc(k * static_cast<int>(sizeof(int)), &id) || RkMemAlloc(k * static_cast<int>(sizeof(int)), &st) ||
        RkMemAlloc(3 * k * static_cast<int>(sizeof(double)), &sd) ||
        RkMemAlloc(3 * k * static_cast<int>(sizeof(double)), &ed)) {
        release();
        return KELQ_MEM_NOMEM;
    }
    for (int c = 0; c < k; ++c) {
        const int s = starts[static_cast<std::size_t>(c)];
        // Neighbouring runs share their joint point, which keeps the path unbroken: with 10 points
        // and starts 0 and 4, the cuts cover points 0 to 4 and 4 to 9.
        const int e = c + 1 < k ? starts[static_cast<std::size_t>(c) + 1] : n - 1;
        const kelq::RunFit &f = fits[static_cast<std::size_t>(c)];
        // Starts inverted so that the first point sets both limits; the order is min, max for each
        // coordinate.
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        for (int i = s; i <= e; ++i)
            for (int j = 0; j < 3; ++j) {
                box[2 * j] = std::fmin(box[2 * j], points[i].tip[j]);
                box[2 * j + 1] = std::fmax(box[2 * j + 1], points[i].tip[j]);
            }
        // codeA goes before codeB here, the reverse of this function's own parameter order.
        int rc = AddMill3Cut(5, e - s + 1, points + s, 0.0, context, codeA, codeB, box, &id[c]);
        if (!rc) rc = CmCutSetGeom(id[c], f.shape == kelq::RunFit::Arc ? CMDB_CUT_ARC : CMDB_CUT_LINE, f.centre, f.normal, f.radius);
        if (rc) {
            release();
            return rc;
        }
        st[c] = s;
        for (int j = 0; j < 3; ++j) sd[3 * c + j] = f.startDir[j], ed[3 * c + j] = f.endDir[j];
    }
    *nCuts = k;
    *ids = id, *startIdx = st, *startDirs = sd, *endDirs = ed;
    return 0;
}
