// Containment trimming of passes: every XY segment of a pass is split by the
// host's profile splitter, the inside pieces are kept with locations made
// where a piece begins or ends inside a segment, and the places where the
// kept path is interrupted are marked as breaks.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/areacln/ContTrimPlncut");

namespace {

double xyDist2(const double a[2], const double b[2]) {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

// A copy of `from` whose tip and axis lie at fraction t of the segment S-E.
M5ToolLoc movedCopy(const M5ToolLoc &from, const M5ToolLoc &S, const M5ToolLoc &E, double t) {
    M5ToolLoc l = from;
    for (int k = 0; k < 3; ++k) {
        l.tip[k] = S.tip[k] + t * (E.tip[k] - S.tip[k]);
        l.axis[k] = S.axis[k] + t * (E.axis[k] - S.axis[k]);
    }
    M5UnitAxisOr(l.axis, S.axis);
    return l;
}

// Number of cutting runs of a pass: a location of kind >= 1 opens a run,
// which goes on over the following cutting locations and the break after
// them.
int runCount(const M5Pass &p) {
    int runs = 0;
    for (int j = 1; j < p.n; ++j) {
        if (p.locs[j - 1].kind < 1) continue;
        ++runs;
        while (j < p.n && p.locs[j].kind > 0) ++j;
        ++j;
    }
    return runs;
}

// The trimmed locations of one pass under construction.
struct Trim {
    M5ToolLoc *locs = nullptr;
    int cap = 0, m = 0;

    void add(const M5ToolLoc &l) { locs[m++] = l; }
    // A lone location before a new piece is dropped; otherwise the kept
    // path is broken with `kind` (always when `always` is set).
    void lonePoint(int kind, bool always) {
        if (m < 2) {
            m = 0;
        } else if (locs[m - 2].kind < 1) {
            --m;
            locs[m - 1].kind = kind;
        } else if (always) {
            locs[m - 1].kind = kind;
        }
    }
};

// Trims one pass of at least 2 locations. 0, or the allocator's or the
// splitter's code (the pass then keeps its old locations).
int trimPass(int nProf, const void *profiles, double tol, M5Pass &pass, double **pieces, int *nPieces) {
    const double tol2 = tol * tol;
    const int n = pass.n;
    Trim t;
    RkArrayGuard<M5ToolLoc> trimGuard(&t.locs, nullptr);
    const long long want = (long long)n + 2LL * nProf;
    if (int st = M5Alloc(&t.locs, want)) {
        M5_LOG_AS("ContTrimPlncut", M5ERR_NO_MEMORY);
        return st;
    }
    t.cap = (int)want;
    bool start = true;
    // The last kept location is an unchanged copy of the current segment's
    // start, so the kept path runs on through it.
    bool atStart = false;
    for (int j = 1; j < n; ++j) {
        const M5ToolLoc &S = pass.locs[j - 1], &E = pass.locs[j];
        const double sxy[2] = {S.tip[0], S.tip[1]}, exy[2] = {E.tip[0], E.tip[1]};
        const double len2 = xyDist2(sxy, exy);
        if (len2 < 0.01 * tol2) {
            // Too short to split (a vertical move): the kept path goes on
            // through its end, so that a step keeps its corner.
            if (S.kind < 1) {
                start = true;
                atStart = false;
            } else if (atStart && t.m > 0) {
                if (t.m >= t.cap - 2)
                    if (int st = M5Grow(&t.locs, &t.cap, (long long)t.cap + 10, 10)) {
                        M5_LOG_AS("ContTrimPlncut", M5ERR_NO_MEMORY);
                        return st;
                    }
                t.add(E);
            }
            continue;
        }
        if (S.kind < 1) {
            start = true;
            atStart = false;
            continue;
        }
        M5Free(pieces);
        *nPieces = 0;
        const double seg[4] = {sxy[0], sxy[1], exy[0], exy[1]};
        if (int st = RkProfSplitLine(tol, seg, nProf, profiles, 1, nPieces, pieces)) return st;
        atStart = false;
        if (*nPieces < 1) {
            if (t.m > 1) {
                t.locs[t.m - 1].kind = 0;
                start = true;
            }
            continue;
        }
        const double len = std::sqrt(len2);
        for (int k = 0; k < *nPieces; ++k) {
            const double *pc = *pieces + 4 * k;
            const double ps[2] = {pc[0], pc[1]}, pe[2] = {pc[2], pc[3]};
            if (t.m >= t.cap - 2)
                if (int st = M5Grow(&t.locs, &t.cap, (long long)t.cap + 10, 10)) {
                    M5_LOG_AS("ContTrimPlncut", M5ERR_NO_MEMORY);
                    return st;
                }
            const double ds2 = xyDist2(ps, sxy);
            if (k == 0 && ds2 <= tol2) {
                if (start) t.add(S);
            } else {
                t.lonePoint(k == 0 ? 0 : -1, k == 0);
                t.add(movedCopy(S, S, E, std::sqrt(ds2) / len));
            }
            start = false;
            const double de2 = xyDist2(pe, exy);
            const bool last = k == *nPieces - 1;
            if (de2 > tol2) {
                M5ToolLoc l = movedCopy(E, S, E, 1.0 - std::sqrt(de2) / len);
                l.kind = (!last && *nPieces > 1) ? -1 : 0;
                t.add(l);
            } else if (last) {
                t.add(E);
                atStart = true;
            }
        }
    }
    while (t.m >= 2 && t.locs[t.m - 2].kind <= 0) --t.m;
    if (t.m < 2) {
        M5Free(&t.locs);
        t.m = 0;
        t.cap = 0;
    }
    M5Free(&pass.locs);
    pass.locs = t.locs;
    pass.n = t.m;
    pass.cap = t.cap;
    t.locs = nullptr;
    return M5_OK;
}

} // namespace

extern "C" MILL5_API int ContTrimPlncut(int nProf, const void *profiles, double tol, int *nPass, M5Pass *passes) {
    if (!nPass || (*nPass > 0 && !passes)) return M5_REFUSED;
    int status = M5_OK;
    double *pieces = nullptr;
    int nPieces = 0;
    RkArrayGuard<double> piecesGuard(&pieces, nullptr);
    if (nProf >= 1 && profiles) {
        for (int i = 0; i < *nPass && status == M5_OK; ++i)
            if (passes[i].n >= 2 && passes[i].locs)
                status = trimPass(nProf, profiles, tol, passes[i], &pieces, &nPieces);
    }
    // Passes left with fewer than 2 locations are removed; every kept pass
    // gets its number of cutting runs.
    int kept = 0;
    for (int i = 0; i < *nPass; ++i) {
        M5Pass &p = passes[i];
        if (p.n < 2 || !p.locs) {
            M5Free(&p.locs);
            p.n = 0;
            continue;
        }
        p.inUse = runCount(p);
        if (kept != i) {
            passes[kept] = p;
            std::memset(&p, 0, sizeof p);
        }
        ++kept;
    }
    *nPass = kept;
    return status;
}
