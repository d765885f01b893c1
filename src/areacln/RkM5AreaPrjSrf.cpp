// Tool projection onto a surface set: mode replacement, segment boxes, the
// cached triangle, the surface walk with the preferred surface first, and
// the choice between the nearest and the preferred contact.
#include "areacln/M5Projection.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

#include "kelq/tlprj.h"

M5_SOURCE("src/areacln/RkM5AreaPrjSrf");

namespace {

int srfTypeOf(const M5SrfRec &s) { return s.info ? s.info->srfType : 0; }

bool typeAllowed(const M5SrfRec &s, int filter) {
    int type = srfTypeOf(s);
    if (type == M5SRF_TYPE_NEVER) return false;
    if (filter == 0 || filter == 1) return type == filter;
    return true;
}

void copyContact(M5PrjHit *hit, const double *c) {
    hit->u = c[0], hit->v = c[1];
    for (int k = 0; k < 3; ++k) hit->pt[k] = c[2 + k], hit->normal[k] = c[5 + k];
}

// The cached triangle of the previous contact, when it is still a live,
// wholly inside triangle of a cell with a ball tree on an allowed surface.
const M5PrjTri *cachedTriangle(const M5PrjHit &h, int nSrf, const M5SrfRec *srfs, int filter) {
    if (h.srf < 0 || h.srf >= nSrf) return nullptr;
    const M5SrfRec &s = srfs[h.srf];
    if (!s.map || !typeAllowed(s, filter)) return nullptr;
    const M5PrjMap &map = *s.map;
    if (h.face < 0 || h.face >= map.nFaces) return nullptr;
    if (h.cell < 0 || h.cell >= map.faces[h.face].nPatches) return nullptr;
    const M5PrjTriCell &cell = map.cells[h.face][h.cell];
    if (!cell.bins || h.tri < 0 || h.tri >= cell.nTri) return nullptr;
    const M5PrjTri &tri = cell.tris[h.tri];
    return tri.state == 0 ? &tri : nullptr;
}

} // namespace

int M5PrjSrfBelow(double tol, const M5ToolProfile *profile, int mode, int srfTypeFilter, const M5PrjCtl *limit,
                  int nSrf, const M5SrfRec *srfs, const double axis[3], const double tip[3], const double dir[3],
                  int prefSrf, double bound, double *dist, M5PrjHit *hit, double (*work)[6]) {
    if (!dist) return 1;
    if (mode == M5PRJ_BAND && !limit) {
        // A band projection without its band finds nothing.
        *dist = 1e20;
        return 1;
    }
    *dist = mode == M5PRJ_BAND ? limit->upper : 1e20;
    // Every box, ball and triangle test prunes against the distance held,
    // so a search that starts at the bound looks only where a contact
    // nearer than it may lie.
    if (bound < *dist) *dist = bound;
    // A tolerance below zero (or NaN) would shrink the pruning boxes past
    // real contacts: refused like a missing argument.
    if (nSrf < 1 || !srfs || !profile || profile->nSeg < 1 || !profile->segs || !axis || !tip || !dir || !hit ||
        !(tol >= 0))
        return 1;

    mode = M5PrjModeForced(mode, dir, axis);
    const int m = M5PrjRule(mode).host;
    // A level band handed to a side mode bounds the search as in mode 8.
    if (const M5PrjCtl *band = TlPrjBand(m, limit); band && band->upper < *dist) *dist = band->upper;

    const int nSeg = profile->nSeg;
    double(*boxes)[6] = work;
    if (!work) {
        if (int st = M5Alloc(&boxes, nSeg)) {
            // Only the entry allocates: its records carry its name.
            M5_LOG_AS("RkM5AreaPrjSrf2", M5ERR_NO_MEMORY);
            return st;
        }
    }
    RkArrayGuard<double[6]> guard(work ? nullptr : &boxes, nullptr);
    M5SegBoxes(profile, axis, tip, M5PrjRule(mode).widen, tol, boxes);

    const bool havePref = prefSrf >= 0 && prefSrf < nSrf;
    bool found = false;
    M5PrjHit best = *hit;

    // The triangle of the previous contact first: neighbouring points of a
    // path mostly touch the same triangle.
    if (const M5PrjTri *tri = cachedTriangle(*hit, nSrf, srfs, srfTypeFilter)) {
        for (int k = 0; k < 3; ++k)
            if (tri->edges[k] && tri->edges[k]->mark) *tri->edges[k]->mark = 0;
        double d = *dist, c[8] = {};
        if (RkCutterPrjTri(tol, profile, m, axis, tip, tri, dir, &d, c) == 0 && d < *dist - 1e-12 &&
            TlPrjAppChk(tol, m, limit, dir, tip, d, c) == 0) {
            *dist = d;
            copyContact(&best, c);
            found = true;
        }
    }

    bool haveP = false;
    M5PrjHit pref{};
    double dp = 0;
    for (int pass = havePref ? -1 : 0; pass < nSrf; ++pass) {
        int i = pass < 0 ? prefSrf : pass;
        if (pass >= 0 && havePref && i == prefSrf) continue;
        const M5SrfRec &s = srfs[i];
        if (!s.map || !typeAllowed(s, srfTypeFilter)) continue;
        if (TlPrjBndBoxChk(tol, nSeg, boxes, s.map->box, m, limit) != 0) continue;
        if (s.map->ballRad < 1e20 &&
            BallBndCheck(tol, profile, s.map->ballRad, s.map->ballCtr, tip, axis, dir, dist, m, limit) != 0)
            continue;

        int flag = 0;
        double d = *dist;
        if (havePref && i == prefSrf)
            flag = 1, d += 10 * tol;
        else if (prefSrf == -1)
            flag = -1, d += 10 * tol;
        M5PrjHit h{-1, -1, -1, -1, 0, 0, {0, 0, 0}, {0, 0, 0}};
        int st = RkM5AreaPrjMap(tol, profile, nSeg, boxes, mode, limit, flag, &s, axis, tip, dir, &d, &h);
        if (st == M5_ABORT) return st;
        if (st != 0) continue;
        h.srf = i;
        if (TlPrjAppChk(tol, m, limit, dir, tip, d, &h.u) != 0) continue;
        if (havePref && i == prefSrf) haveP = true, pref = h, dp = d;
        if (!found || d < *dist) {
            found = true;
            *dist = d;
            best = h;
        }
    }

    if (!haveP) {
        if (!found) {
            hit->srf = -1;
            return 1;
        }
        *hit = best;
        return 0;
    }
    // The distance stays the nearest; only the reported contact may be the
    // preferred surface's.
    const double delta = std::fabs(*dist - dp);
    if (delta < tol || (delta < 10 * tol && M5Dot(pref.normal, dir) < -1e-12))
        *hit = pref;
    else
        *hit = best;
    return 0;
}

extern "C" MILL5_API int RkM5AreaPrjSrf2(double tol, const M5ToolProfile *profile, int mode, int srfTypeFilter,
                                         const M5PrjCtl *limit, int nSrf, const M5SrfRec *srfs, const double axis[3],
                                         const double tip[3], const double dir[3], int prefSrf, double *dist,
                                         M5PrjHit *hit) {
    return M5PrjSrfBelow(tol, profile, mode, srfTypeFilter, limit, nSrf, srfs, axis, tip, dir, prefSrf, 1e20, dist,
                         hit, nullptr);
}

extern "C" MILL5_API int RkM5AreaPrjSrf(double tol, const M5ToolProfile *profile, int mode, const M5PrjCtl *limit,
                                        int nSrf, const M5SrfRec *srfs, const double axis[3], const double tip[3],
                                        const double dir[3], int prefSrf, double *dist, M5PrjHit *hit) {
    return RkM5AreaPrjSrf2(tol, profile, mode, -1, limit, nSrf, srfs, axis, tip, dir, prefSrf, dist, hit);
}
