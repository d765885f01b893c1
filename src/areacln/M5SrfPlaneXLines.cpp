// Slicing the projection map of one surface by a plane: the edges of each
// patch are cut, crossings merged by their (u, v), chained through the
// regions they share, and each chain cut into lines of rising station.
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr int kMaxIds = 5;
// Operation type whose sections stay whole (not cut into lines of one
// station direction).
constexpr int kOpTypeWholeSections = 75;

// Work arrays of one patch cut, freed on every exit, and its steps.
struct PatchWork {
    M5PlaneXing *xs = nullptr;
    int cap = 0, n = 0;
    M5PlaneXing **order = nullptr;
    int *lens = nullptr;
    int lensCap = 0, nChains = 0;
    M5IdSpill spill{0, 0, nullptr};
    ~PatchWork() {
        M5Free(&xs);
        M5Free(&order);
        M5Free(&lens);
        M5Free(&spill.ent);
    }

    // Merges a crossing into the first one with the same (u, v) at the same
    // point, else adds it. A mesh's parameters need not tell apart points
    // that lie one above the other (a closed part's top and bottom), so
    // equal parameters alone do not make one crossing.
    int add(const M5SrfPt &loc, const M5PrjEdge &e);
    // The crossings of the patch's edges with the plane through P, merged
    // into `xs` (allocated for one per edge). 0, 3 on user abort, or the
    // allocator's code.
    int crossEdges(const M5PrjPatch *patch, const double normal[3], const double P[3], double tol);
    // The crossings ordered by their station along d from P. 0, or the
    // allocator's code.
    int orderByStation(const double P[3], const double d[3]);
    // Orders the crossings into chains through shared regions, their lengths
    // in `lens` (a closed chain's kept negative). 0, 3 on user abort, or the
    // allocator's code.
    int chain();
    // Cuts chain c, starting at order[pos], into lines appended to the
    // caller's array. 0, or the allocator's code.
    int cutChain(int c, int pos, const double d[3], bool wholeSections, int *cap, int *count,
                 M5MapList **lines) const;
};

int PatchWork::add(const M5SrfPt &loc, const M5PrjEdge &e) {
    for (int k = 0; k < n; ++k) {
        M5PlaneXing &x = xs[k];
        if (std::fabs(x.loc.u - loc.u) < 1e-9 && std::fabs(x.loc.v - loc.v) < 1e-9 && M5Near3(x.loc.pt, loc.pt, 1e-9)) {
            if (int st = M5XingAddId(&spill, k, &x.nIds, x.ids, kMaxIds, e.sideA)) return st;
            return M5XingAddId(&spill, k, &x.nIds, x.ids, kMaxIds, e.sideB);
        }
    }
    if (n >= cap)
        if (int st = M5Grow(&xs, &cap, (long long)n + 1, 100)) return st;
    M5PlaneXing &x = xs[n++];
    std::memset(&x, 0, sizeof x);
    x.loc = loc;
    x.nIds = 1;
    x.ids[0] = e.sideA;
    if (e.sideB != e.sideA) x.ids[x.nIds++] = e.sideB;
    return M5_OK;
}

int PatchWork::crossEdges(const M5PrjPatch *patch, const double normal[3], const double P[3], double tol) {
    for (int i = 0; i < patch->nEdges; ++i) {
        if (int st = M5EscFlag()) return st;
        const M5PrjEdge &e = patch->edges[i];
        if (e.vertA < 0 || e.vertB < 0 || (patch->nVerts > 0 && (e.vertA >= patch->nVerts || e.vertB >= patch->nVerts)))
            continue;
        const M5SrfPt &a = patch->verts[e.vertA], &b = patch->verts[e.vertB];
        M5SrfPt x;
        int where = 0;
        if (M5SegPlaneXpt(tol, normal, P, &a, &b, &x, &where) != 0) continue;
        if (where == -1) {
            if (int st = add(a, e)) return st;
            if (int st = add(b, e)) return st;
        } else if (int st = add(x, e)) {
            return st;
        }
    }
    return M5_OK;
}

int PatchWork::orderByStation(const double P[3], const double d[3]) {
    if (int st = M5Alloc(&order, n)) return st;
    for (int k = 0; k < n; ++k) {
        double r[3];
        M5Sub(xs[k].loc.pt, P, r);
        xs[k].station = M5Dot(r, d);
        order[k] = &xs[k];
    }
    M5SortByStation(order, n);
    return M5_OK;
}

// Chains through shared regions, each starting on the patch boundary; once
// none is left there, every closed curve that remains makes a chain from its
// crossing of lowest station (a patch may hold several: two parts side by
// side in one cell).
int PatchWork::chain() {
    if (int st = M5Alloc(&lens, 100)) return st;
    lensCap = 100;
    M5PlaneXing **o = order;
    int placed = 0;
    while (placed < n) {
        if (int st = M5EscFlag()) return st;
        int s = placed;
        while (s < n && !M5XingOnBoundary(o[s])) ++s;
        const bool curve = s == n;
        if (curve) {
            s = placed;
            for (int k = placed + 1; k < n; ++k)
                if (o[k]->station < o[s]->station) s = k;
        }
        std::swap(o[placed], o[s]);
        const int first = placed;
        int len = 1;
        ++placed;
        for (;;) {
            int q = placed;
            while (q < n && !M5XingShareRegion(o[placed - 1], o[q])) ++q;
            if (q == n) break;
            std::swap(o[placed], o[q]);
            ++placed;
            ++len;
        }
        const bool closed = curve && len > 4 && M5XingShareRegion(o[placed - 1], o[first]);
        if (nChains >= lensCap)
            if (int st = M5Grow(&lens, &lensCap, (long long)nChains + 1, 100)) return st;
        lens[nChains++] = closed ? -len : len;
    }
    return M5_OK;
}

// A line runs the way of d: reversed when its first step along d goes back.
void orientAlong(M5MapList &line, const double d[3]) {
    for (int k = 1; k < line.n; ++k) {
        double r[3];
        M5Sub(line.pts[k].loc.pt, line.pts[k - 1].loc.pt, r);
        const double along = M5Dot(r, d);
        if (std::fabs(along) <= 1e-12) continue;
        if (along < 0) M5MapListReverse(&line);
        return;
    }
}

// Lines of one station direction, each continuing from the last point of
// the one before in its chain. A closed section's first crossing comes again
// after its last one and ends the curve like any other crossing: joined to
// the line it continues only when the station goes on the same way, so a
// falling return is never glued onto a rising line.
int PatchWork::cutChain(int c, int pos, const double d[3], bool wholeSections, int *cap, int *count,
                        M5MapList **lines) const {
    M5PlaneXing *const *o = order;
    const int len = lens[c] < 0 ? -lens[c] : lens[c];
    const int end = pos + len;
    const int stop = lens[c] < 0 ? end + 1 : end;
    auto at = [&](int k) { return k < end ? o[k] : o[pos]; };
    int next = pos;
    while (next < stop) {
        if (*count >= *cap)
            if (int st = M5MapListsRoom(cap, lines, (long long)*cap + 10)) return st;
        M5MapList &line = (*lines)[*count];
        if (int st = M5AllocZero(&line.pts, (long long)len + 1)) return st;
        int m = 0;
        auto put = [&](const M5PlaneXing *x) {
            line.pts[m].loc = x->loc;
            line.pts[m].station = x->station;
            ++m;
        };
        if (next > pos) put(at(next - 1));
        int dirSign = 0;
        while (next < stop) {
            const M5PlaneXing *x = at(next);
            if (m >= 2 && !wholeSections) {
                const double last = line.pts[m - 1].station;
                if ((dirSign > 0 && x->station < last - 1e-12) || (dirSign < 0 && x->station > last + 1e-12)) break;
            }
            put(x);
            ++next;
            // The line's direction is that of its first step along the
            // station: a first step across it (up a wall) sets none, or a
            // whole closed section would stay one line.
            if (m >= 2 && dirSign == 0) {
                const double ds = line.pts[m - 1].station - line.pts[m - 2].station;
                dirSign = ds > 1e-12 ? 1 : ds < -1e-12 ? -1 : 0;
            }
        }
        line.n = m;
        orientAlong(line, d);
        ++*count;
    }
    return M5_OK;
}

// Room in the caller's line array for the lines of `nChains` chains.
int linesRoom(int nChains, int *cap, int *count, M5MapList **lines) {
    if (!*lines) {
        *count = 0;
        return M5MapListsRoom(cap, lines, 2LL * nChains + 100);
    }
    if ((long long)*count + nChains >= *cap) return M5MapListsRoom(cap, lines, (long long)*count + 100 + 2LL * nChains);
    return M5_OK;
}

int currentOpType() {
    int type = -1;
    if (CmOpdefInqType(HyCamPubVars::get(RgOm).curOpIdx, &type) != 0) type = -1;
    return type;
}

} // namespace

int M5BoxPlaneChk(const double normal[3], const double point[3], const double box[6], double tol) {
    const double xs[2] = {box[0], box[1]}, ys[2] = {box[2], box[3]}, zs[2] = {box[4], box[5]};
    // Corners in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1), at zmin and then zmax.
    static const int cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
    bool above = false, below = false;
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {xs[cx[c % 4]], ys[cy[c % 4]], zs[c / 4]};
        double d[3];
        M5Sub(p, point, d);
        const double dist = M5Dot(normal, d);
        if (dist > tol) {
            if (below) return 1;
            above = true;
        } else if (dist < -tol) {
            if (above) return 1;
            below = true;
        } else {
            return 1;
        }
    }
    return 0;
}

int M5SegPlaneXpt(double tol, const double normal[3], const double point[3], const M5SrfPt *a, const M5SrfPt *b,
                  M5SrfPt *x, int *where) {
    double w[3], d[3];
    M5Sub(a->pt, point, w);
    M5Sub(b->pt, a->pt, d);
    const double d0 = M5Dot(normal, w), d1 = M5Dot(normal, d);
    if (std::fabs(d1) < 1e-12) {
        if (d0 == 0.0) {
            *where = -1;
            return 0;
        }
        return 1;
    }
    const double t = -d0 / d1;
    M5SrfPtInterp(a, b, t, x);
    if (t > 1e-12 && t < 0.999999999999) {
        *where = 0;
        return 0;
    }
    const double snap = tol < 1e-9 ? tol : 1e-9;
    double e[3];
    if (t < snap) {
        M5Sub(x->pt, a->pt, e);
        if (M5Dot(e, e) < snap * snap) {
            *x = *a, *where = 1;
            return 0;
        }
        return 1;
    }
    M5Sub(x->pt, b->pt, e);
    if (M5Dot(e, e) < snap * snap) {
        *x = *b, *where = 2;
        return 0;
    }
    return 1;
}

int M5PatchPlaneXLines(const M5PrjPatch *patch, const double normal[3], const double P[3], const double *Q,
                       const void *, double tol, int *cap, int *count, M5MapList **lines) {
    if (!patch || patch->nEdges < 1 || !patch->edges || !patch->verts) return M5_OK;
    if (!normal || !P || !cap || !count || !lines) return M5_REFUSED;
    const bool wholeSections = currentOpType() == kOpTypeWholeSections;

    PatchWork w;
    if (int st = M5Alloc(&w.xs, (long long)patch->nEdges + 1)) return st;
    w.cap = patch->nEdges + 1;
    double d[3] = {0, 0, 1};
    if (Q) {
        M5Sub(Q, P, d);
        if (M5Dot(d, d) < 1e-12) return M5_REFUSED;
        M5UnitIfLong(d, 0.0);
    }
    if (int st = w.crossEdges(patch, normal, P, tol)) return st;
    if (w.n == 0) return M5_OK;
    M5XingSettleIds(w.xs, w.n, &w.spill, kMaxIds);
    if (int st = w.orderByStation(P, d)) return st;
    if (int st = w.chain()) return st;
    if (int st = linesRoom(w.nChains, cap, count, lines)) return st;
    int pos = 0;
    for (int c = 0; c < w.nChains; ++c) {
        if (int st = w.cutChain(c, pos, d, wholeSections, cap, count, lines)) return st;
        pos += w.lens[c] < 0 ? -w.lens[c] : w.lens[c];
    }
    return M5_OK;
}

int M5SrfPlaneXLines(int srfIndex, const M5PrjMap *map, const double normal[3], const double P[3],
                     const double *Q, const void *extra, double tol, int *cap, int *count, M5MapList **lines) {
    if (!map) return M5_OK;
    if (!cap || !count || !lines) return M5_REFUSED;
    const int first = *lines ? *count : 0;
    for (int f = 0; f < map->nFaces && map->faces; ++f) {
        const M5PrjFace &face = map->faces[f];
        for (int j = 0; j < face.nPatches && face.patches; ++j) {
            const M5PrjPatch &pa = face.patches[j];
            if (!M5BoxPlaneChk(normal, P, pa.box, tol)) continue;
            if (int st = M5PatchPlaneXLines(&pa, normal, P, Q, extra, tol, cap, count, lines)) return st;
        }
    }
    for (int i = first; i < *count && *lines; ++i) {
        M5MapList &l = (*lines)[i];
        l.flag = 1;
        for (int k = 0; k < l.n; ++k) l.pts[k].srfIndex = srfIndex;
    }
    return M5_OK;
}
