// The trim-loop store: the guide surface's trim loops as open polylines in
// (u, v) with their model positions and cumulative lengths, held between
// host calls until RkM5FreeTrimLoops, and the two position tests along a
// loop that the iso-cut linking uses.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "mill5/mill5.h"

#include <cmath>

M5_SOURCE("src/utils/RkM5GsTrimLoops");

namespace {

// The store. It is empty while trimLoopPoints is null.
int32_t *trimLoopPointCounts = nullptr;
double **trimLoopLengths = nullptr;
M5SrfPt **trimLoopPoints = nullptr;
int32_t trimLoopCount = 0;

// Releases whatever the store holds, checking every pointer, so that a
// build that stopped part-way is released as well as a finished one.
void releaseStore() {
    for (int i = 0; i < trimLoopCount; ++i) {
        if (trimLoopPoints) M5Free(&trimLoopPoints[i]);
        if (trimLoopLengths) M5Free(&trimLoopLengths[i]);
    }
    M5Free(&trimLoopPoints);
    M5Free(&trimLoopLengths);
    trimLoopCount = 0;
    M5Free(&trimLoopPointCounts);
}

// Releases the store when the build does not reach its end.
struct BuildRollback {
    bool done = false;
    ~BuildRollback() {
        if (!done) releaseStore();
    }
};

int polylinePoints(const M5PrjLoop &pl) { return pl.pts && pl.nPts > 0 ? pl.nPts : 0; }

// The arc-length position of x on `loop`; false for a loop or segment
// outside the store.
bool arcPosition(const M5LoopXing *x, int loop, double *s) {
    if (!x || !trimLoopPoints || loop < 0 || loop >= trimLoopCount) return false;
    const int n = trimLoopPointCounts[loop];
    const double *L = trimLoopLengths[loop];
    if (!L || x->seg < 0 || x->seg >= n) return false;
    *s = x->seg == n - 1 ? L[x->seg] : L[x->seg] + (L[x->seg + 1] - L[x->seg]) * x->frac;
    return true;
}

}  // namespace

int RkM5TrimLoops(void *unused1, const M5OpParams *params, void *unused2) {
    (void)unused1, (void)unused2;
    if (trimLoopPoints) return M5_OK;
    if (!params || !params->driveSrf || !params->driveSrf->map) return M5_OK;
    const M5PrjMap *map = params->driveSrf->map;
    if (!map->faces || map->nFaces <= 0) return M5_OK;

    long long nPoly = 0;
    for (int f = 0; f < map->nFaces; ++f)
        if (map->faces[f].loops && map->faces[f].nLoops > 0) nPoly += map->faces[f].nLoops;
    if (nPoly == 0) return M5_OK;

    BuildRollback rollback;
    int32_t *ids = nullptr;
    RkArrayGuard<int32_t> idsGuard(&ids, nullptr);
    if (int st = M5Alloc(&ids, nPoly)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = M5AllocZero(&trimLoopPointCounts, nPoly)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    // Loops in the order their ids first occur, with their point counts.
    int nLoops = 0;
    auto loopOf = [&](int id) {
        for (int k = 0; k < nLoops; ++k)
            if (ids[k] == id) return k;
        return -1;
    };
    for (int f = 0; f < map->nFaces; ++f) {
        const M5PrjFace &fc = map->faces[f];
        for (int p = 0; fc.loops && p < fc.nLoops; ++p) {
            const M5PrjLoop &pl = fc.loops[p];
            int k = loopOf(pl.loopId);
            if (k < 0) {
                k = nLoops++;
                ids[k] = pl.loopId;
            }
            trimLoopPointCounts[k] += polylinePoints(pl);
        }
    }

    if (int st = M5AllocZero(&trimLoopPoints, nLoops)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    trimLoopCount = nLoops;
    if (int st = M5AllocZero(&trimLoopLengths, nLoops)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    for (int k = 0; k < nLoops; ++k) {
        // A loop without points still gets its (one-element) arrays, so that
        // every loop of a built store has both.
        const int n = trimLoopPointCounts[k] > 0 ? trimLoopPointCounts[k] : 1;
        if (int st = M5Alloc(&trimLoopPoints[k], n)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        if (int st = M5Alloc(&trimLoopLengths[k], n)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        trimLoopPointCounts[k] = 0;
    }

    // Each polyline in its stored direction; its first point is left out
    // when it lies closer than tol to the loop's last point.
    const double tol2 = params->tol * params->tol;
    for (int f = 0; f < map->nFaces; ++f) {
        const M5PrjFace &fc = map->faces[f];
        for (int p = 0; fc.loops && p < fc.nLoops; ++p) {
            const M5PrjLoop &pl = fc.loops[p];
            const int k = loopOf(pl.loopId);
            M5SrfPt *dst = trimLoopPoints[k];
            int &n = trimLoopPointCounts[k];
            for (int j = 0; j < polylinePoints(pl); ++j) {
                if (j == 0 && n > 0) {
                    double d2 = 0;
                    for (int c = 0; c < 3; ++c) {
                        const double d = pl.pts[0].pt[c] - dst[n - 1].pt[c];
                        d2 += d * d;
                    }
                    if (d2 < tol2) continue;
                }
                dst[n++] = pl.pts[j];
            }
        }
    }
    for (int k = 0; k < nLoops; ++k) {
        const M5SrfPt *P = trimLoopPoints[k];
        double *L = trimLoopLengths[k];
        L[0] = 0;
        for (int j = 1; j < trimLoopPointCounts[k]; ++j)
            L[j] = L[j - 1] + std::sqrt((P[j].pt[0] - P[j - 1].pt[0]) * (P[j].pt[0] - P[j - 1].pt[0]) +
                                        (P[j].pt[1] - P[j - 1].pt[1]) * (P[j].pt[1] - P[j - 1].pt[1]) +
                                        (P[j].pt[2] - P[j - 1].pt[2]) * (P[j].pt[2] - P[j - 1].pt[2]));
    }
    rollback.done = true;
    return M5_OK;
}

void RkM5TrimLoopsGet(int *count, int32_t **pointCounts, M5SrfPt ***points) {
    if (count) *count = trimLoopPoints ? trimLoopCount : 0;
    if (pointCounts) *pointCounts = trimLoopPoints ? trimLoopPointCounts : nullptr;
    if (points) *points = trimLoopPoints;
}

extern "C" MILL5_API void RkM5FreeTrimLoops(void) { releaseStore(); }

int RkM5TrimLoopSense(const M5LoopXing *a, const M5LoopXing *b, int loop) {
    if (!trimLoopPoints || loop < 0 || loop >= trimLoopCount || trimLoopPointCounts[loop] < 2) return 0;
    double sa, sb;
    if (!arcPosition(a, loop, &sa) || !arcPosition(b, loop, &sb)) return 0;
    const double T = trimLoopLengths[loop][trimLoopPointCounts[loop] - 1];
    const double d = std::fabs(sa - sb);
    return d > (T - d) + M5_ZERO ? -1 : 1;
}

int RkM5TrimLoopBetween(const M5LoopXing *a, const M5LoopXing *b, const M5LoopXing *c) {
    if (!a) return -1;
    double sa, sb, sc;
    if (!arcPosition(a, a->loop, &sa) || !arcPosition(b, a->loop, &sb) || !arcPosition(c, a->loop, &sc)) return -1;
    const double lo = sa < sb ? sa : sb, hi = sa < sb ? sb : sa;
    return lo - M5_ZERO < sc && sc < hi + M5_ZERO ? 1 : -1;
}
