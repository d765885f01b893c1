// Drilling projection: the set projection with contacts on the hole's wall
// refused and its own rule for the preferred surface.
#include "areacln/M5Projection.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

#include "kelq/tlprj.h"

extern "C" MILL5_API int RkM5DrillPrjSrf(double tol, const M5ToolProfile *profile, double holeRadius, double depthLimit,
                                         int mode, int nSrf, const M5SrfRec *srfs, const double axis[3],
                                         const double tip[3], const double dir[3], int prefSrf, double *dist,
                                         M5PrjHit *hit) {
    if (!dist) return 1;
    *dist = 1e20;
    // A tolerance below zero (or NaN) is refused, as in the set projection.
    if (nSrf < 1 || !srfs || !profile || profile->nSeg < 1 || !profile->segs || !axis || !tip || !dir || !hit ||
        !(tol >= 0))
        return 1;
    const double t = 0.1 * tol;
    const bool vertical = M5DirVertical(dir);
    if (vertical) mode = M5PRJ_EXTENT_NOCULL;

    const int nSeg = profile->nSeg;
    double(*boxes)[6] = nullptr;
    if (int st = M5Alloc(&boxes, nSeg)) return st;
    RkArrayGuard<double[6]> guard(&boxes, nullptr);
    M5BoxWiden widen = M5WIDEN_TOL;
    if ((mode == 0 || mode == 5) && vertical)
        widen = M5WIDEN_EXTENT;
    else if (mode == 2 || mode == 6)
        widen = M5WIDEN_TWICE;
    M5SegBoxes(profile, axis, tip, widen, t, boxes);

    bool haveHeld = false, haveP = false;
    M5PrjHit held{}, pref{};
    double dh = 0, dp = 0;
    for (int i = 0; i < nSrf; ++i) {
        const M5SrfRec &s = srfs[i];
        if (!s.map || (s.info && s.info->srfType == M5SRF_TYPE_NEVER)) continue;
        const double *mb = s.map->box;
        if (mode != M5PRJ_NOCULL) {
            bool overlap = false;
            for (int k = 0; k < nSeg && !overlap; ++k)
                overlap = boxes[k][0] <= mb[1] + tol && boxes[k][1] >= mb[0] - tol && boxes[k][2] <= mb[3] + tol &&
                          boxes[k][3] >= mb[2] - tol;
            if (!overlap) continue;
        }
        if (s.map->ballRad < 1e20 &&
            BallBndCheck(t, profile, s.map->ballRad, s.map->ballCtr, tip, axis, dir, dist, mode, nullptr) != 0)
            continue;

        int flag = prefSrf == -1 ? -1 : (i == prefSrf ? 1 : 0);
        double d = *dist;
        M5PrjHit h{-1, -1, -1, -1, 0, 0, {0, 0, 0}, {0, 0, 0}};
        int st = RkM5AreaPrjMap(t, profile, nSeg, boxes, mode, nullptr, flag, &s, axis, tip, dir, &d, &h);
        if (st == M5_ABORT) return st;
        if (st != 0) continue;
        h.srf = i;

        // A contact on the hole's wall counts only at or below the depth
        // limit with a normal that faces the tool.
        if (holeRadius > 1e-12 && (d < depthLimit - tol || M5Dot(h.normal, axis) < -1e-12)) {
            double w[3], c[3];
            M5Sub(h.pt, tip, w);
            M5Cross(w, axis, c);
            double rho = M5Len(c);
            if (std::fabs(holeRadius - rho) < 2 * tol) continue;
        }
        if (i == prefSrf) {
            haveP = true, pref = h, dp = d;
        } else if (!haveHeld || d < dh) {
            haveHeld = true, held = h, dh = d;
            *dist = d;  // bounds the surfaces that follow
        }
    }

    if (haveP) {
        if (!haveHeld) {
            *hit = pref, *dist = dp;
        } else if (std::fabs(dh - dp) < tol) {
            if (M5Dot(pref.normal, dir) < -1e-12)
                *hit = pref, *dist = std::fmin(dh, dp);
            else
                *hit = held, *dist = dh;
        } else if (dp < dh) {
            *hit = pref, *dist = dp;
        } else {
            *hit = held, *dist = dh;
        }
        return 0;
    }
    if (haveHeld) {
        *hit = held, *dist = dh;
        return 0;
    }
    hit->srf = -1;
    return 1;
}
