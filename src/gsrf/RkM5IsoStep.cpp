// The iso values of the guide-surface cut: the first and last value and
// the step, and the parameter increment that carries the step length over
// the guide faces' node grids.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Modes.h"

#include <cmath>
#include <utility>

namespace {

constexpr double kNodeEps = 1e-12;
constexpr double kMinInc = 1e-9;

// One line of nodes (a row of the grid for u, a column for v): node i.
struct NodeLine {
    M5SrfPt **grid;
    int fixed;  // the row (u) or the column (v)
    bool alongU;
    const M5SrfPt &at(int i) const { return alongU ? grid[fixed][i] : grid[i][fixed]; }
    double key(int i) const { return alongU ? at(i).u : at(i).v; }
};

double dist(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The walk of one patch's node lines from u0 in the side's sense.
int stepLimit(const M5PrjPatch *patch, bool alongU, double u0, int side, double *L, double *c) {
    if (!patch || !patch->grid || patch->gridCols < 2 || patch->gridRows < 2) return 0;
    const int nLines = alongU ? patch->gridRows : patch->gridCols;
    const int nNodes = alongU ? patch->gridCols : patch->gridRows;
    // A patch wholly behind u0 in the walking sense gives nothing; one that
    // lies ahead is walked into.
    {
        bool ahead = false;
        for (int l = 0; l < nLines && !ahead; ++l) {
            const NodeLine line{patch->grid, l, alongU};
            for (int i = 0; i < nNodes && !ahead; ++i)
                ahead = side == 1 ? line.key(i) >= u0 + kNodeEps : line.key(i) <= u0 - kNodeEps;
        }
        if (!ahead) return 0;
    }
    const double r0 = *L;
    for (int l = 0; l < nLines; ++l) {
        const NodeLine line{patch->grid, l, alongU};
        double r = r0;
        for (int step = 1; step < nNodes; ++step) {
            const int i = side == 1 ? step : nNodes - 1 - step;
            const int prev = side == 1 ? i - 1 : i + 1;
            const double pu = line.key(i);
            if (side == 1 ? pu < u0 + kNodeEps : pu > u0 - kNodeEps) continue;
            const M5SrfPt &P = line.at(i), &Q0 = line.at(prev);
            double q[3] = {Q0.pt[0], Q0.pt[1], Q0.pt[2]};
            double qu = line.key(prev);
            if (side == 1 ? qu < u0 - kNodeEps : qu > u0 + kNodeEps) {
                // Q0 lies behind u0: the walk starts at u0 on this segment.
                const double t = (u0 - qu) / (pu - qu);
                for (int k = 0; k < 3; ++k) q[k] = Q0.pt[k] + t * (P.pt[k] - Q0.pt[k]);
                qu = u0;
            }
            const double s = dist(P.pt, q);
            if (s * s < M5_ZERO) continue;
            if (s > r - M5_ZERO) {
                const double e = (pu - qu) * (r / s) + (qu - u0);
                if (std::fabs(*c) > std::fabs(e)) *c = e;
                *L = 0;
                break;
            }
            r -= s;
            if (*L - M5_ZERO > r) *L = r;
        }
    }
    if (!(std::fabs(*c) >= kMinInc)) *c = side * kMinInc;
    return 0;
}

}  // namespace

int RkM5IsoStep(const M5MillTool *tool, const M5OpParams *params, const M5CutCtl *cut, const double uv[4],
                double *first, double *last, double *step) {
    if (cut->stepType == M5STEP_COUNT && cut->step < 1.0) return 1;
    int side;
    if (params->dirSelect == 0) {
        *first = uv[2], *last = uv[3], side = params->startSideV;
    } else {
        *first = uv[0], *last = uv[1], side = params->startSideU;
    }
    if (cut->stepType == M5STEP_COUNT) {
        *step = cut->step >= 2 ? (*last - *first) / (cut->step - 1) : *last - *first;
    } else {
        if (cut->stepType == M5STEP_SCALLOP) {
            const double h = cut->step, rc = tool->cornerRad, r0 = tool->radialOff;
            *step = h + M5_ZERO < rc ? 2 * (std::sqrt(rc * rc - (rc - h) * (rc - h)) + r0) - params->tol
                                     : 2 * (rc + r0) - params->tol;
        } else {
            *step = cut->step;
        }
        if (*step < params->tol) *step = params->tol;
    }
    if (side == -1) std::swap(*first, *last);
    return 0;
}

int RkM5IsoStepLimitU(void *unused1, void *unused2, void *unused3, const M5PrjPatch *patch, double u0, int side,
                      double *L, double *c) {
    (void)unused1, (void)unused2, (void)unused3;
    return stepLimit(patch, true, u0, side, L, c);
}

int RkM5IsoStepLimitV(void *unused1, void *unused2, void *unused3, const M5PrjPatch *patch, double v0, int side,
                      double *L, double *c) {
    (void)unused1, (void)unused2, (void)unused3;
    return stepLimit(patch, false, v0, side, L, c);
}

int RkM5IsoStepLimit(void *unused1, const M5OpParams *params, void *unused2, double u0, int side, double step,
                     double *inc) {
    (void)unused1, (void)unused2;
    const M5SrfRec *guide = params->driveSrf;
    if (!guide || !guide->map || !guide->info || !guide->info->srfObj) return 0;
    const M5SrfObjHead *head = static_cast<const M5SrfObjHead *>(guide->info->srfObj);
    const bool isoU = params->dirSelect != 0;
    const double W = isoU ? head->domain[1] - head->domain[0] : head->domain[3] - head->domain[2];
    double c = W, L = step;
    const M5PrjMap *map = guide->map;
    // Faces in the walking sense, as their patches; once the step length is
    // used up, a later face adds nothing.
    for (int g = 0; map->faces && g < map->nFaces; ++g) {
        if (L < M5_ZERO) break;
        const M5PrjFace &fc = map->faces[side == 1 ? g : map->nFaces - 1 - g];
        for (int j = 0; fc.patches && j < fc.nPatches && L >= M5_ZERO; ++j) {
            const M5PrjPatch *p = &fc.patches[side == 1 ? j : fc.nPatches - 1 - j];
            if (int st = isoU ? RkM5IsoStepLimitU(nullptr, nullptr, nullptr, p, u0, side, &L, &c)
                              : RkM5IsoStepLimitV(nullptr, nullptr, nullptr, p, u0, side, &L, &c))
                return st;
        }
    }
    if (std::fabs(c) < W - 1e-9) *inc = c;
    return 0;
}
