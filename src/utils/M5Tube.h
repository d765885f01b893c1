// Crossings of edges with the tube about a drive line, their region ids,
// the link regions and the drive line derived from the previous one.
#ifndef MILL5_SRC_UTILS_M5TUBE_H
#define MILL5_SRC_UTILS_M5TUBE_H

#include "mill5/records.h"

// ---- region ids of crossings ---------------------------------------------

// Region ids that did not fit the fixed id array of a crossing, as
// (crossing index, id) pairs; a growing array of the host allocator.
struct M5IdSpill {
    int cap;
    int n;
    int (*ent)[2];
};

// Adds `id` to the id set of crossing `xing` (ids[0..*nIds), room for
// `maxIds`) unless the crossing holds it already, kept or spilled; when the
// array is full the id is spilled. 0, or the allocator's code.
int M5XingAddId(M5IdSpill *spill, int xing, int *nIds, int *ids, int maxIds, int id);
// True when crossing `xing` has spilled `id`.
bool M5SpillHolds(const M5IdSpill *spill, int xing, int id);

// True when the crossing lies on the patch boundary (has -1 among its ids).
template <class X> bool M5XingOnBoundary(const X *x) {
    for (int a = 0; a < x->nIds; ++a)
        if (x->ids[a] == -1) return true;
    return false;
}
// True when two crossings share a region id other than -1.
template <class X> bool M5XingShareRegion(const X *x, const X *y) {
    for (int a = 0; a < x->nIds; ++a) {
        if (x->ids[a] == -1) continue;
        for (int b = 0; b < y->nIds; ++b)
            if (y->ids[b] == x->ids[a]) return true;
    }
    return false;
}

// After all crossings are merged, settles the id set of every crossing that
// spilled to `maxIds` ids (at most 8) chosen so that chaining through shared
// regions still works: -1 (the patch boundary) first, then the ids some
// other crossing holds, then the earliest of the rest, each in the order
// they came. The spill itself is left as it is (free it afterwards).
template <class X> void M5XingSettleIds(X *xs, int nx, const M5IdSpill *spill, int maxIds) {
    if (!spill || spill->n == 0 || maxIds > 8) return;
    auto held = [&](int k, int id) {
        for (int a = 0; a < xs[k].nIds; ++a)
            if (xs[k].ids[a] == id) return true;
        return M5SpillHolds(spill, k, id);
    };
    auto shared = [&](int k, int id) {
        for (int j = 0; j < nx; ++j)
            if (j != k && held(j, id)) return true;
        return false;
    };
    for (int e = 0; e < spill->n; ++e) {
        const int k = spill->ent[e][0];
        bool first = k >= 0 && k < nx;
        for (int f = 0; f < e && first; ++f) first = spill->ent[f][0] != k;
        if (!first) continue;
        int keep[8], nKeep = 0;
        auto kept = [&](int id) {
            for (int a = 0; a < nKeep; ++a)
                if (keep[a] == id) return true;
            return false;
        };
        // pass 0: the boundary mark; 1: ids shared with another crossing; 2: the rest.
        for (int pass = 0; pass < 3; ++pass) {
            auto take = [&](int id) {
                if (nKeep >= maxIds || kept(id)) return;
                bool want = pass == 0 ? id == -1 : pass == 1 ? id != -1 && shared(k, id) : true;
                if (want) keep[nKeep++] = id;
            };
            for (int a = 0; a < xs[k].nIds; ++a) take(xs[k].ids[a]);
            for (int f = e; f < spill->n; ++f)
                if (spill->ent[f][0] == k) take(spill->ent[f][1]);
        }
        for (int a = 0; a < nKeep; ++a) xs[k].ids[a] = keep[a];
        xs[k].nIds = nKeep;
    }
}

// Orders pointers to records with a `station` field by rising station,
// keeping the order of equal stations.
template <class X> void M5SortByStation(X **a, int n) {
    for (int i = 1; i < n; ++i) {
        X *x = a[i];
        int j = i;
        while (j > 0 && a[j - 1]->station > x->station) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = x;
    }
}

// Orders records by a rising key (a record's station, or its negative for a
// falling order), keeping the order of equal keys.
template <class X, class Key> void M5SortByStation(X *a, int n, Key key) {
    for (int i = 1; i < n; ++i) {
        const double k = key(a[i]);
        if (!(key(a[i - 1]) > k)) continue;
        X x = a[i];
        int j = i;
        while (j > 0 && key(a[j - 1]) > k) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = x;
    }
}

// ---- tube crossings and link regions ----------------------------------------

// Crossings of the edge p-q with the tube of radius r about the drive line
// `tube` (stations, tangents prepared), on its outer boundary only. The
// count is set to 0 first; the array (allocated with capacity 10 when null)
// is the caller's. 0, or the allocator's code (logged).
int RkTubeXLine(double tol, double r, const M5SrfPt *p, const M5SrfPt *q, const M5MapList *tube, int *cap,
                int *count, M5TubeXing **xs);
// Pieces of line at the tube of radius r about the previous drive line in
// one patch, appended to the caller's growing piece array. 0, 3 on user
// abort, else the tube test's or the allocator's code.
int RkTbLinkRegion(double tol, double r, const M5MapList *prev, int side, const double *stepDir,
                   const M5PrjPatch *patch, int *cap, int *count, M5MapList **pieces);
// The drive line at distance `step` from the previous drive line on the part
// surfaces, pieces joined nearest end to nearest end with breaks marked.
// 0, 3 on user abort, else the allocator's code.
int RkTbDrLine(double tol, const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, double step,
               M5MapList *prev, int side, int reverse, const double *stepDir, const double dir[3], M5MapList *out);

// ---- tube curves --------------------------------------------------------------

// The foot Q of pt on a drive curve: on the first segment whose span holds
// it, returning the segment's index. With `ends` a point before the start
// gives the first point (segment 0) and one past the end the last point
// (the last segment) unless a later test holds it. -1 when no segment gives
// a foot (Q untouched).
int M5CurveFoot(const Dcrv *crv, const double pt[3], bool ends, double Q[3]);

#endif
