// Link regions of one patch: the crossings of the patch's edges with the
// tube about the previous drive line, merged, chained region by region and
// cut into pieces of rising station.
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

#include <cstring>
#include <utility>

M5_SOURCE("src/utils/RkTbLinkRegion");

namespace {

constexpr int kMaxIds = 4;

// A crossing through which the chain leaves the patch.
bool isExit(const M5TubeXing *x) { return x->nIds == 2 && M5XingOnBoundary(x); }

struct RegionWork {
    M5TubeXing *edgeXs = nullptr;  // crossings of the current edge
    int edgeCap = 0, edgeN = 0;
    M5TubeXing *xs = nullptr;      // retained crossings
    int cap = 0, n = 0;
    M5TubeXing **order = nullptr;
    int *lens = nullptr;
    int lensCap = 0, nChains = 0;
    M5IdSpill spill{0, 0, nullptr};
    ~RegionWork() {
        M5Free(&edgeXs);
        M5Free(&xs);
        M5Free(&order);
        M5Free(&lens);
        M5Free(&spill.ent);
    }

    // Keeps the crossings of edge e found by the tube test that lie on
    // `side` (any for 0) and not behind the previous line along stepDir; one
    // within tol of a kept crossing adds the edge's region ids to it instead.
    // 0, or the allocator's code.
    int keepEdge(double tol, const M5MapList *prev, int side, const double *stepDir, const M5PrjEdge &e);
    // Orders the crossings (by station in `order`) into chains that run from
    // a boundary crossing through shared regions to an exit, their lengths in
    // `lens`. 0, 3 on user abort, or the allocator's code.
    int chain();
    // Cuts every chain into pieces along which the station runs one way,
    // appended to the caller's line array (room made for the chains). 0, or
    // the allocator's code.
    int cutPieces(int *cap, int *count, M5MapList **pieces) const;
};

int RegionWork::keepEdge(double tol, const M5MapList *prev, int side, const double *stepDir, const M5PrjEdge &e) {
    if ((long long)n + edgeN >= cap)
        if (int st = M5Grow(&xs, &cap, (long long)n + edgeN + 100, 0)) return st;
    for (int k = 0; k < edgeN; ++k) {
        const M5TubeXing &x = edgeXs[k];
        if (stepDir && x.seg >= 0 && x.seg < prev->n) {
            const M5MapPt &sp = prev->pts[x.seg];
            const double f = x.station - sp.station;
            const M5Vec rel = load(x.loc.pt) - (load(sp.loc.pt) + f * load(sp.tangent));
            if (dot(rel, load(stepDir)) < -1e-12) continue;
        }
        if (side != 0 && x.side != side) continue;
        int merged = -1;
        for (int m = 0; m < n && merged < 0; ++m)
            if (M5Dist2(xs[m].loc.pt, x.loc.pt) < tol * tol) merged = m;
        if (merged >= 0) {
            M5TubeXing &y = xs[merged];
            if (int st = M5XingAddId(&spill, merged, &y.nIds, y.ids, kMaxIds, e.sideA)) return st;
            if (int st = M5XingAddId(&spill, merged, &y.nIds, y.ids, kMaxIds, e.sideB)) return st;
            continue;
        }
        M5TubeXing &y = xs[n++];
        y = x;
        std::memset(y.ids, 0, sizeof y.ids);
        y.nIds = 1;
        y.ids[0] = e.sideA;
        if (e.sideB != e.sideA) y.ids[y.nIds++] = e.sideB;
    }
    return 0;
}

int RegionWork::chain() {
    if (int st = M5Alloc(&lens, 100)) return st;
    lensCap = 100;
    M5TubeXing **o = order;
    int placed = 0;
    while (placed < n) {
        if (int st = M5EscFlag()) return st;
        int s = placed;
        while (s < n && !M5XingOnBoundary(o[s])) ++s;
        if (s == n) break;
        std::swap(o[placed], o[s]);
        ++placed;
        int len = 1;
        for (;;) {
            int q = placed;
            while (q < n && !M5XingShareRegion(o[placed - 1], o[q])) ++q;
            if (q == n) break;
            std::swap(o[placed], o[q]);
            ++placed, ++len;
            if (isExit(o[placed - 1])) break;
        }
        if (nChains >= lensCap)
            if (int st = M5Grow(&lens, &lensCap, (long long)nChains + 1, 100)) return st;
        lens[nChains++] = len;
    }
    return 0;
}

int RegionWork::cutPieces(int *cap, int *count, M5MapList **pieces) const {
    if (*cap < 1 || !*pieces) {
        *count = 0;
        if (int st = M5MapListsRoom(cap, pieces, 2LL * nChains + 100)) return st;
    } else if ((long long)*count + nChains > *cap) {
        if (int st = M5MapListsRoom(cap, pieces, (long long)*count + 100 + 2LL * nChains)) return st;
    }
    const M5TubeXing *const *o = order;
    int pos = 0;
    for (int c = 0; c < nChains; ++c) {
        const int end = pos + lens[c];
        int next = pos;
        while (next < end) {
            M5MapList &pc = (*pieces)[*count];
            if (int st = M5AllocZero(&pc.pts, lens[c])) return st;
            int np = 0;
            auto put = [&](const M5TubeXing *x) {
                pc.pts[np].loc = x->loc;
                pc.pts[np].station = x->station;
                pc.pts[np].kind = M5XingOnBoundary(x) ? 2 : 1;
                ++np;
            };
            if (next > pos) put(o[next - 1]);
            int dirSign = 0;
            while (next < end) {
                const M5TubeXing *x = o[next];
                if (np >= 2) {
                    const double last = pc.pts[np - 1].station;
                    if ((dirSign > 0 && x->station < last - 1e-12) || (dirSign < 0 && x->station > last + 1e-12))
                        break;
                }
                put(x);
                ++next;
                if (np == 2) {
                    const double ds = pc.pts[1].station - pc.pts[0].station;
                    dirSign = ds > 1e-12 ? 1 : ds < -1e-12 ? -1 : 0;
                }
            }
            pc.n = np;
            if (np > 0 && pc.pts[0].station > pc.pts[np - 1].station + 1e-9) M5MapListReverse(&pc);
            ++*count;
            if (*count >= *cap)
                if (int st = M5MapListsRoom(cap, pieces, (long long)*count + 100)) return st;
        }
        pos = end;
    }
    return 0;
}

} // namespace

int RkTbLinkRegion(double tol, double r, const M5MapList *prev, int side, const double *stepDir,
                   const M5PrjPatch *patch, int *cap, int *count, M5MapList **pieces) {
    if (!patch || patch->nEdges < 1 || !patch->edges || !patch->verts) return M5_OK;
    if (!prev || !cap || !count || !pieces) return M5_REFUSED;
    RegionWork w;
    if (int st = M5Alloc(&w.xs, (long long)patch->nEdges + 1)) return st;
    w.cap = patch->nEdges + 1;

    for (int i = 0; i < patch->nEdges; ++i) {
        if (int st = M5EscFlag()) return st;
        const M5PrjEdge &e = patch->edges[i];
        if (e.vertA < 0 || e.vertB < 0 || (patch->nVerts > 0 && (e.vertA >= patch->nVerts || e.vertB >= patch->nVerts)))
            continue;
        // A failed tube test (its allocations included) ends the region test
        // with its status.
        if (int st = RkTubeXLine(tol, r, &patch->verts[e.vertA], &patch->verts[e.vertB], prev, &w.edgeCap, &w.edgeN,
                                 &w.edgeXs))
            return st;
        if (w.edgeN == 0) continue;
        if (int st = w.keepEdge(tol, prev, side, stepDir, e)) return st;
    }
    if (w.n == 0) return M5_OK;
    M5XingSettleIds(w.xs, w.n, &w.spill, kMaxIds);

    if (int st = M5Alloc(&w.order, w.n)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    for (int k = 0; k < w.n; ++k) w.order[k] = &w.xs[k];
    M5SortByStation(w.order, w.n);

    if (int st = w.chain()) return st;
    if (w.nChains == 0) return M5_OK;
    return w.cutPieces(cap, count, pieces);
}
