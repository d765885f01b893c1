// Surface slices on a grid of vertical planes: the host's sampled drilling
// surfaces cut by evenly spaced planes normal to X and normal to Y, the
// section lines of every plane handed to the caller.
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <climits>

M5_SOURCE("src/utils/CmSrfSlices");

namespace {

// One family of planes normal to axis `ax` (0: x, 1: y), spread over the
// box range of that axis about `spacing` apart; section lines run along the
// other axis. The count is stored only with its array; a plane that fails
// leaves its record empty. 0, or the allocator's or the slicer's code.
int sliceFamily(double tol, double spacing, int ax, int nSrf, const M5SrfRec *srfs, const double box[6], int *count,
                M5SliceSet **sets) {
    const double lo = box[2 * ax], range = box[2 * ax + 1] - lo;
    const double q = range / spacing + 0.99;
    if (!(q < (double)(INT_MAX / 2))) {
        M5_LOG_AS("CmSrfSlices", M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    int k = q > 0 ? (int)q : 0;
    double step = 0;
    if (k < 2) {
        k = 1;
        step = range;
    } else {
        step = range / k;
    }
    if (int st = M5AllocZero(sets, (long long)k + 1)) {
        M5_LOG_AS("CmSrfSlices", M5ERR_NO_MEMORY);
        return st;
    }
    *count = k + 1;
    const double other0 = box[2 * (1 - ax)], other1 = box[2 * (1 - ax) + 1], top = box[5];
    double normal[3] = {0, 0, 0};
    normal[ax] = 1;
    double pos = lo;
    for (int i = 0; i <= k; ++i, pos += step) {
        double P[3], Q[3];
        P[ax] = Q[ax] = pos;
        P[1 - ax] = other0;
        Q[1 - ax] = other1;
        P[2] = Q[2] = top;
        M5MapList *lines = nullptr;
        int cap = 2 * nSrf + 10, n = 0;
        RkArrayGuard<M5MapList> linesGuard(&lines, &n, M5MapListRelease);
        if (int st = M5AllocZero(&lines, cap)) return st;
        for (int j = 0; j < nSrf; ++j)
            if (int st = M5SrfPlaneXLines(j, srfs[j].map, normal, P, Q, nullptr, tol, &cap, &n, &lines)) return st;
        (*sets)[i].cap = cap;
        (*sets)[i].n = n;
        (*sets)[i].lines = lines;
        lines = nullptr;
    }
    return M5_OK;
}

} // namespace

extern "C" MILL5_API int CmSrfSlices(double tol, double dx, double dy, int nSrf, const void *, int *nX,
                                     M5SliceSet **xs, int *nY, M5SliceSet **ys) {
    if (!nX || !xs || !nY || !ys) return M5_OK;
    *nX = *nY = 0;
    *xs = *ys = nullptr;
    // A spacing that is not positive (or NaN) or below the tolerance gives
    // no grid.
    if (nSrf < 1 || !(dx > 0) || !(dy > 0) || tol > dx || tol > dy) return M5_OK;
    double box[6];
    M5SrfRec *srfs = nullptr;
    if (int st = CmDrillSampSurf(tol, 0.0, 0, 0, nullptr, box, &srfs, nullptr)) return st;
    if (!srfs) return M5_OK;
    if (int st = sliceFamily(tol, dx, 0, nSrf, srfs, box, nX, xs)) return st;
    return sliceFamily(tol, dy, 1, nSrf, srfs, box, nY, ys);
}
