// Tube curve of a tube cut: turned to run away from the guide point, the
// frame's top found on it as the start station, trimmed at the frame's
// bottom and cut where a shot along it first meets a part surface; without
// a curve, the frame's bottom raised to the first part surface below the
// guide point.
#include "utils/M5Vec.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

bool curveUsable(const Dcrv *crv) {
    if (crv->n < 0 || (crv->n > 0 && !crv->pts) || !std::isfinite(crv->length)) return false;
    for (int i = 0; i < crv->n; ++i) {
        const DcrvPt &p = crv->pts[i];
        if (!std::isfinite(p.s) || !M5Finite3(p.pt) || !M5Finite3(p.tangent)) return false;
    }
    return true;
}

// Reverses the point order; stations are measured from the new start and
// tangents are rebuilt as the unit chords to the next point (the previous
// tangent over a vanishing chord; the last point takes the first's tangent
// on a closed curve, the one before it otherwise).
void reverseCurve(Dcrv *crv) {
    DcrvPt *p = crv->pts;
    const int n = crv->n;
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        DcrvPt t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
    for (int i = 0; i < n; ++i) p[i].s = crv->length - p[i].s;
    for (int i = 0; i + 1 < n; ++i) {
        const M5Vec chord = load(p[i + 1].pt) - load(p[i].pt);
        if (len(chord) > 1e-12)
            store(chord / len(chord), p[i].tangent);
        else if (i > 0)
            M5Copy3(p[i - 1].tangent, p[i].tangent);
    }
    const bool closed = M5Dist2(p[0].pt, p[n - 1].pt) <= 1e-24;
    M5Copy3(closed ? p[0].tangent : p[n - 2].tangent, p[n - 1].tangent);
}

// The segment (end - 1, end) of a point on the curve and the fraction along it.
struct Foot {
    int end = -1;
    double param = 0;
};

double segDist2(const Dcrv *crv, int end, const double q[3], double *t) {
    double seg[6];
    M5Copy3(crv->pts[end - 1].pt, seg);
    M5Copy3(crv->pts[end].pt, seg + 3);
    return RkDistPtSeg(q, seg, nullptr, t);
}

// The first segment whose end heights bracket q's z within tol, and the
// fraction of the way up it (0 on a segment flatter than tol).
Foot heightFoot(const Dcrv *crv, const double q[3], double tol) {
    Foot f;
    const double z = q[2];
    for (int k = 1; k < crv->n; ++k) {
        const double z0 = crv->pts[k - 1].pt[2], z1 = crv->pts[k].pt[2];
        if ((z0 - tol < z && z < z1 + tol) || (z1 - tol < z && z < z0 + tol)) {
            f.end = k;
            f.param = std::fabs(z0 - z1) >= tol ? (z - z0) / (z1 - z0) : 0.0;
            f.param = f.param < 0 ? 0 : f.param > 1 ? 1 : f.param;
            return f;
        }
    }
    return f;
}

// The foot of q: the nearest segment walking from the start (or from the
// end), the walk stopping once the distance grows again. When the nearest
// distance found exceeds tol the foot comes from q's height instead.
Foot curveFoot(const Dcrv *crv, const double q[3], double tol, bool fromEnd) {
    Foot f;
    double dmin = 1e20, prev = 0;
    const int n = crv->n;
    for (int i = 0; i < n - 1; ++i) {
        const int k = fromEnd ? n - 1 - i : i + 1;
        double t = 0;
        const double d = segDist2(crv, k, q, &t);
        if (d < dmin - 1e-12) {
            dmin = d, f.end = k, f.param = t;
        } else if (i > 0 && d > prev) {
            break;
        }
        prev = d;
    }
    if (f.end < 0) return f;
    if (dmin <= tol * tol) return f;
    return heightFoot(crv, q, tol);
}

double station(const Dcrv *crv, const Foot &f) {
    const double s0 = crv->pts[f.end - 1].s, s1 = crv->pts[f.end].s;
    return f.param > 0.999999999 ? s1 : s0 + f.param * (s1 - s0);
}

// Keeps points 0 .. last; the length becomes the last point's station.
void keepTo(Dcrv *crv, int last) {
    crv->n = last + 1;
    crv->length = crv->pts[last].s;
}

// Moves point k + 1 to `d` along the tangent of point k and ends the curve there.
void endAfter(Dcrv *crv, int k, double d) {
    DcrvPt &a = crv->pts[k], &b = crv->pts[k + 1];
    store(load(a.pt) + d * load(a.tangent), b.pt);
    b.s = a.s + d;
    keepTo(crv, k + 1);
}

M5PrjHit freshHit() {
    M5PrjHit h;
    std::memset(&h, 0, sizeof h);
    h.srf = h.face = h.cell = h.tri = -1;
    return h;
}

} // namespace

extern "C" MILL5_API int M5SideDcrvCheck(const M5ToolProfile *profile, const M5OpParams *params, const void *unused,
                                         M5LevelFrame *frame, Dcrv *crv) {
    (void)unused;
    if (!profile || !params || !frame || !std::isfinite(params->tol) || !M5Finite3(params->guidePoint) ||
        !M5Finite3(params->guideDir) || !M5Finite3(frame->topPt) || !M5Finite3(frame->bottomPt) ||
        params->nPartSrf < 0 || (params->nPartSrf > 0 && !params->partSrfs) || (crv && !curveUsable(crv)))
        return M5_REFUSED;
    const double t = params->tol;
    const M5Vec g = load(params->guidePoint);
    const bool shoot = params->guideSense == 0;

    if (crv) crv->offset = 0;  // the start station
    if (!crv || crv->n < 2) {
        if (!shoot) return M5_OK;
        const M5Vec dir = load(params->guideDir);
        double axis[3], down[3], dist = 1e20;
        store(dir, axis);
        store(-dir, down);
        M5PrjHit hit = freshHit();
        const int st = RkM5AreaPrjSrf(0.1 * t, profile, 4, nullptr, params->nPartSrf, params->partSrfs, axis,
                                      params->guidePoint, down, -1, &dist, &hit);
        if (st == 0 && dist < dot(dir, g - load(frame->bottomPt)) - 1e-12) store(g - dist * dir, frame->bottomPt);
        return M5_OK;
    }

    if (dot(g - load(crv->pts[0].pt), load(crv->pts[0].tangent)) > 1e-12) reverseCurve(crv);

    const Foot top = curveFoot(crv, frame->topPt, t, false);
    if (top.end > 0) crv->offset = station(crv, top);

    const Foot bottom = curveFoot(crv, frame->bottomPt, t, true);
    if (bottom.end > 0) {
        if (bottom.param < 0.999999999) {
            const DcrvPt &a = crv->pts[bottom.end - 1];
            endAfter(crv, bottom.end - 1, bottom.param * (crv->pts[bottom.end].s - a.s));
        } else {
            keepTo(crv, bottom.end);
        }
    }

    if (!shoot) return M5_OK;
    for (int k = 0; k + 1 < crv->n; ++k) {
        const DcrvPt &a = crv->pts[k];
        const double span = crv->pts[k + 1].s - a.s;
        if (span < t) continue;
        double v[3], down[3], dist = 1e20;
        store(g - load(a.pt), v);
        if (RkV3Normalize(v)) continue;
        M5Neg3(v, down);
        M5PrjHit hit = freshHit();
        const int st = RkM5AreaPrjSrf(0.1 * t, profile, 4, nullptr, params->nPartSrf, params->partSrfs, v, a.pt, down,
                                      -1, &dist, &hit);
        if (st == 1) continue;
        if (st != 0) break;  // abort or failure: the curve stays as it is
        if (dist < span - 1e-12) {
            if (dist < 1e-12)
                keepTo(crv, k);
            else
                endAfter(crv, k, dist);
            break;
        }
    }
    return M5_OK;
}
