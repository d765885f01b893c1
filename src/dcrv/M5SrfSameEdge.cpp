// Whether two surfaces meet along a boundary edge: a trim polyline of the
// first ends where one of the second ends. Only the end points (and the
// second point of the first surface's polylines) are read.
#include "mill5/mill5.h"

#include "utils/M5Vec.h"

namespace {

// The only face of a surface's map, or null when it has none, no face or
// more than one.
const M5PrjFace *onlyFace(const M5SrfRec *s) {
    if (!s || !s->map || s->map->nFaces != 1 || !s->map->faces) return nullptr;
    return s->map->faces;
}

// A polyline with ends to compare: an array of two points or more.
bool hasEnds(const M5PrjLoop &e) { return e.pts && e.nPts >= 2; }

// True when p lies in the box (M5Box order) widened by tol on every side.
bool inBox(const double box[6], const double p[3], double tol) {
    for (int k = 0; k < 3; ++k)
        if (!(box[2 * k] <= p[k] + tol && p[k] - tol <= box[2 * k + 1])) return false;
    return true;
}

} // namespace

extern "C" MILL5_API int M5SrfSameEdge(double tol, int mode, const M5SrfRec *a, const M5SrfRec *b) {
    const M5PrjFace *fa = onlyFace(a), *fb = onlyFace(b);
    if (!fa || !fb || !fa->loops || !fb->loops) return 0;
    const double tol2 = tol * tol;
    const double *boxB = b->map->box;
    for (int i = 0; i < fa->nLoops; ++i) {
        const M5PrjLoop &e = fa->loops[i];
        if (!hasEnds(e)) continue;
        const double *p0 = e.pts[0].pt, *p1 = e.pts[e.nPts - 1].pt;
        // A polyline that starts with a step shorter than tol is never matched.
        if (M5Dist2(e.pts[1].pt, p0) < tol2) continue;
        if (!inBox(boxB, p0, tol) && !inBox(boxB, p1, tol)) continue;
        for (int j = 0; j < fb->nLoops; ++j) {
            const M5PrjLoop &f = fb->loops[j];
            if (!hasEnds(f)) continue;
            const double *q0 = f.pts[0].pt, *q1 = f.pts[f.nPts - 1].pt;
            const bool p0q0 = M5Dist2(p0, q0) < tol2, p1q1 = M5Dist2(p1, q1) < tol2;
            const bool p0q1 = M5Dist2(p0, q1) < tol2, p1q0 = M5Dist2(p1, q0) < tol2;
            if (mode == 0) {
                if (p0q0 || p1q1 || p0q1 || p1q0) return 1;
            } else if ((p0q0 && p1q1) || (p0q1 && p1q0)) {
                return 1;
            }
        }
    }
    return 0;
}
