// Boundary edges of a drive surface lying along other surfaces' trim
// polylines, and whether two surfaces close on each other.
#include "swfcut/Sample/SwfSample.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include "kelq/tlprj.h"

// Boundary edges are compared segment by segment with the trim polylines of other surfaces, and
// the outcome is kept in one integer mark per edge. M5SrfEdgeMatch changes the marks in place, so
// successive calls with different modes build on each other and an edge already marked 0 or below
// is not tested again. M5IsSrfSrfOpen fills its own marks with point counts, runs one match
// against the second surface and counts the separate runs of matched edges around the boundary.
M5_SOURCE("src/swfcut/Sample/M5SrfEdgeMatch");

namespace {

// The trim polylines of a map's first face (none without a face).
const M5PrjFace *firstFace(const M5PrjMap *map) {
    return map && map->nFaces >= 1 && map->faces ? &map->faces[0] : nullptr;
}

void segOf(const M5SrfPt &p, const M5SrfPt &q, double seg[6]) {
    M5Copy3(p.pt, seg);
    M5Copy3(q.pt, seg + 3);
}

// Whether the segment p-q lies along a piece of a trim polyline of one of
// the surfaces.
bool alongSurfaces(double tol, int nSrf, const M5SrfRec *srfs, const double pq[6]) {
    double box[6];
    M5BoxEmpty(box);
    M5BoxAddPt(box, pq);
    M5BoxAddPt(box, pq + 3);
    for (int s = 0; s < nSrf; ++s) {
        const M5PrjMap *map = srfs[s].map;
        // The box test spares the segment-by-segment comparison for surfaces that are not near.
        if (!map || !M5BoxOverlap(map->box, box, tol)) continue;
        const M5PrjFace *f = firstFace(map);
        if (!f || !f->loops) continue;
        for (int l = 0; l < f->nLoops; ++l) {
            const M5TrimPolyline &pl = f->loops[l];
            if (!pl.pts || pl.nPts < 2) continue;
            for (int k = 0; k + 1 < pl.nPts; ++k) {
                // Segments shorter than tol are passed over here and in M5SrfEdgeMatch, as they
                // have no dependable direction to compare.
                if (M5Dist2(pl.pts[k].pt, pl.pts[k + 1].pt) < tol * tol) continue;
                double ab[6];
                segOf(pl.pts[k], pl.pts[k + 1], ab);
                if (IsLnLnOverLap(tol, pq, ab)) return true;
            }
        }
    }
    return false;
}

} // namespace

void M5SrfEdgeMatch(double tol, int mode, int nSrf, const M5SrfRec *srfs, int nEdge, const M5TrimPolyline *edges,
                    int *marks) {
    if (nSrf <= 0 || !srfs || nEdge <= 0 || !edges || !marks) return;
    const int mark = mode == 4 ? -1 : mode == 5 ? -2 : 0;
    for (int i = 0; i < nEdge; ++i) {
        const M5TrimPolyline &e = edges[i];
        // An open edge's mark is its point count, so a value below 2 means already decided or too
        // few points for a segment.
        if (marks[i] < 2 || !e.pts || e.nPts < 2) continue;
        for (int k = 0; k + 1 < e.nPts; ++k) {
            if (M5Dist2(e.pts[k].pt, e.pts[k + 1].pt) < tol * tol) continue;
            double pq[6];
            segOf(e.pts[k], e.pts[k + 1], pq);
            // One matching segment is enough to mark the whole edge.
            if (alongSurfaces(tol, nSrf, srfs, pq)) {
                marks[i] = mark;
                break;
            }
        }
    }
    if (mode != 3) return;
    // Marks {5, 0, 7, 6} become {-1, 0, -2, 6}. Only positive marks are overwritten, so an open
    // edge between two edges marked 0 keeps the side it is given first. Edges that came in with
    // mark 0 count here too.
    for (int i = 0; i < nEdge; ++i) {
        if (marks[i] != 0) continue;
        const int before = i > 0 ? i - 1 : nEdge - 1, after = i + 1 < nEdge ? i + 1 : 0;
        if (marks[before] > 0) marks[before] = -1;
        if (marks[after] > 0) marks[after] = -2;
    }
}

int M5IsSrfSrfOpen(double tol, const M5SrfRec *a, const M5SrfRec *b) {
    if (!a || !b || !a->map || !b->map) return 1;
    if (!M5BoxOverlap(a->map->box, b->map->box, tol)) return 1;
    const M5PrjFace *f = firstFace(a->map);
    if (!f || !f->loops || f->nLoops <= 0) return 1;
    const int n = f->nLoops;
    int *marks = nullptr;
    if (M5Alloc(&marks, n)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return 1;
    }
    RkArrayGuard<int> guard(&marks, nullptr);
    for (int i = 0; i < n; ++i) marks[i] = f->loops[i].pts && f->loops[i].nPts > 0 ? f->loops[i].nPts : 0;
    M5SrfEdgeMatch(tol, 1, 1, b, n, f->loops, marks);
    // Shared edges are those the match marked; an edge without points
    // starts at 0 and shares nothing.
    auto shared = [&](int i) { return marks[i] == 0 && f->loops[i].pts && f->loops[i].nPts > 0; };
    int runs = 0, nShared = 0;
    for (int i = 0; i < n; ++i) {
        if (!shared(i)) continue;
        ++nShared;
        // A run is counted at its first edge, the one whose cyclic predecessor is not shared. Of
        // four edges, shared 0 and 2 make two runs, while shared 0 and 3 make one, because edge 3
        // precedes edge 0.
        if (!shared(i > 0 ? i - 1 : n - 1)) ++runs;
    }
    // When all edges are shared none has an unshared predecessor, so the loop counted no run
    // although there is one.
    if (nShared == n && n > 0) runs = 1;
    return runs >= 2 ? 0 : 1;
}
