// Crossings of a patch edge with the tube about a drive line: cylinders of
// radius r about its segments joined by spheres at its inner points; only
// crossings on the tube's outer boundary count.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

// Finds where one patch edge passes through the outside of a tube, segment by segment along the
// drive line. For a segment, RkTubeXLine takes the hits of RkCylinderXLine, trims them by their
// position along the axis, and lets RkSphereXLine append its own to the same arrays. Hits that lie
// inside another segment's part of the tube are then dropped, and the rest are recorded with
// segment, station and side. M5CurveFoot stands apart from this and projects a point onto a curve.
M5_SOURCE("src/utils/RkTubeXLine");

namespace {

// Accepts edge parameters from 0 to 1 with a slack of 1e-9, so rounding does not lose a crossing
// at an edge's end.
bool counts(double t) { return t > -1e-9 && t < 1.000000001; }

void edgeBox(const M5SrfPt *p, const M5SrfPt *q, double box[6]) {
    M5BoxEmpty(box);
    M5BoxAddPt(box, p->pt);
    M5BoxAddPt(box, q->pt);
}

// The box of tube segment i widened by `margin` overlaps the edge's box.
bool segNearEdge(const M5MapPt *pts, int i, const double ebox[6], double margin) {
    double b[6];
    edgeBox(&pts[i].loc, &pts[i + 1].loc, b);
    return M5BoxOverlap(b, ebox, margin);
}

} // namespace

// Appends at *count, and axis must have unit length. The cross product m of edge and axis has as
// its length the edge's extent across the axis, so dividing by it turns distances into edge
// parameters.
int RkCylinderXLine(double tol, double r, const M5SrfPt *base, const double axis[3], const M5SrfPt *p,
                    const M5SrfPt *q, int *count, M5SrfPt *xs, double *t, double *axPos) {
    double d[3], m[3];
    M5Sub(q->pt, p->pt, d);
    M5Cross(d, axis, m);
    const double L2 = M5Dot(m, m);
    const int first = *count;
    // The edge runs along the axis or has no length, so there is no single piercing point. If it
    // lies on the surface within 0.01 tol, both its ends stand for it.
    if (L2 < 1e-12) {
        double w[3];
        M5Sub(p->pt, base->pt, w);
        const double aw = M5Dot(axis, w);
        const double off[3] = {w[0] - aw * axis[0], w[1] - aw * axis[1], w[2] - aw * axis[2]};
        if (std::fabs(M5Len(off) - r) < 0.01 * tol) {
            xs[first] = *p, t[first] = 0;
            xs[first + 1] = *q, t[first + 1] = 1;
            *count = first + 2;
        }
    } else {
        const double L = std::sqrt(L2);
        const double nh[3] = {m[0] / L, m[1] / L, m[2] / L};
        double b[3], ba[3];
        M5Sub(base->pt, p->pt, b);
        const double dist = std::fabs(M5Dot(b, nh));
        if (dist > r + 0.01 * tol) return 0;
        M5Cross(b, axis, ba);
        // t0 is where the edge comes closest to the axis and h is half the chord. With r 5, dist
        // 3, L 10 and t0 0.5, h is 4 / 10, giving 0.9 and 0.1. The fabs keeps the root real when
        // dist exceeds r within the slack allowed above.
        const double t0 = M5Dot(ba, nh) / L;
        const double h = std::sqrt(std::fabs(r * r - dist * dist)) / L;
        for (double tc : {t0 + h, t0 - h}) {
            if (!counts(tc)) continue;
            M5SrfPtInterp(p, q, tc, &xs[*count]);
            t[(*count)++] = tc;
        }
        // Hits closer than tol are a graze and count once; the one at t0 + h stays.
        if (*count - first == 2) {
            double e[3];
            M5Sub(xs[first].pt, xs[first + 1].pt, e);
            if (M5Dot(e, e) < tol * tol) *count = first + 1;
        }
    }
    for (int k = first; k < *count; ++k) {
        double w[3];
        M5Sub(xs[k].pt, base->pt, w);
        axPos[k] = M5Dot(axis, w);
    }
    return 0;
}

int RkSphereXLine(double r, const M5SrfPt *centre, const M5SrfPt *p, const M5SrfPt *q, int *count, M5SrfPt *xs,
                  double *t) {
    double d[3], w[3];
    M5Sub(q->pt, p->pt, d);
    M5Sub(p->pt, centre->pt, w);
    // Coefficients run from the constant term upwards. For r 5 and an edge from -10 to 10 through
    // the centre they are 75, -400, 400, with roots 0.25 and 0.75.
    const double coef[3] = {M5Dot(w, w) - r * r, 2 * M5Dot(w, d), M5Dot(d, d)};
    // An edge without length is a point: it crosses when it lies on the
    // sphere. The solver is never handed a vanishing leading coefficient.
    if (coef[2] < 1e-24) {
        if (std::fabs(M5Len(w) - r) < 1e-9) {
            xs[*count] = *p;
            t[(*count)++] = 0;
        }
        return 0;
    }
    int nRoot = 0;
    double roots[2];
    if (RkPolyEqnSolv(1e-9, 2, coef, &nRoot, roots) != 0) return 0;
    for (int k = 0; k < nRoot && k < 2; ++k) {
        if (!counts(roots[k])) continue;
        M5SrfPtInterp(p, q, roots[k], &xs[*count]);
        t[(*count)++] = roots[k];
    }
    return 0;
}

// Resets *count but keeps the array in *xs, so a caller can pass the same one for edge after edge.
// A null *xs gets room for ten whatever *cap says. A line of fewer than two points gives no
// crossings and M5_OK.
int RkTubeXLine(double tol, double r, const M5SrfPt *p, const M5SrfPt *q, const M5MapList *tube, int *cap,
                int *count, M5TubeXing **xs) {
    if (!p || !q || !tube || !cap || !count || !xs) return M5_REFUSED;
    *count = 0;
    double ebox[6];
    edgeBox(p, q, ebox);
    if (!*xs) {
        if (int st = M5Alloc(xs, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10;
    }
    const M5MapPt *pts = tube->pts;
    const int k = tube->n - 1;
    if (!pts || k < 1) return M5_OK;
    // inner is a squared bound just under the radius (4.9999 squared for r 5, tol 0.01), so a hit
    // on the surface is not dropped by its own segment.
    const double margin = r + tol, inner = (r - 0.01 * tol) * (r - 0.01 * tol);

    for (int i = 0; i < k; ++i) {
        const M5MapPt &pi = pts[i];
        if (M5Dot(pi.tangent, pi.tangent) < 1e-9) continue;
        // The end segments skip this box test because their cylinders run on past the box of their
        // points.
        if (i > 0 && i < k - 1 && !segNearEdge(pts, i, ebox, margin)) continue;
        const double segLen = pts[i + 1].station - pi.station;
        bool cylinder = true;
        // Where the line changes surface, a very short segment or one whose tangent turns back
        // against a neighbour's gets no cylinder; its sphere is still tested.
        if (i > 0 && pi.srfIndex != pts[i + 1].srfIndex)
            cylinder = !(segLen < tol || M5Dot(pi.tangent, pts[i - 1].tangent) < -1e-12 ||
                         M5Dot(pi.tangent, pts[i + 1].tangent) < -1e-12);

        // Four slots suffice: at most two hits from the cylinder and two from the sphere.
        M5SrfPt cx[4];
        double ct[4], ax[4];
        int nc = 0;
        if (cylinder) {
            RkCylinderXLine(tol, r, &pi.loc, pi.tangent, p, q, &nc, cx, ct, ax);
            if (k > 1) {
                // The tube is open: the first and the last cylinders run on
                // beyond the line's ends, the others end at their points.
                int kept = 0;
                for (int a = 0; a < nc; ++a) {
                    if ((i != k - 1 && ax[a] > segLen + 0.01 * tol) || (i != 0 && ax[a] < -0.01 * tol)) continue;
                    cx[kept] = cx[a], ct[kept] = ct[a], ax[kept] = ax[a];
                    ++kept;
                }
                nc = kept;
            }
        }
        if (i > 0) {
            const int before = nc;
            RkSphereXLine(r, &pi.loc, p, q, &nc, cx, ct);
            // A sphere hit takes the station of the point at its centre.
            for (int a = before; a < nc; ++a) ax[a] = 0;
        }
        // Outer boundary only: drop crossings inside another part of the tube.
        bool dropped[4] = {false, false, false, false};
        int alive = nc;
        for (int j = 0; j < k && alive > 0; ++j) {
            if (M5Dot(pts[j].tangent, pts[j].tangent) < 1e-9 || !segNearEdge(pts, j, ebox, margin)) continue;
            double seg[6];
            std::memcpy(seg, pts[j].loc.pt, sizeof(double) * 3);
            std::memcpy(seg + 3, pts[j + 1].loc.pt, sizeof(double) * 3);
            for (int a = 0; a < nc; ++a)
                if (!dropped[a] && RkDistPtSeg(cx[a].pt, seg, nullptr, nullptr) < inner) dropped[a] = true, --alive;
        }
        if (alive == 0) continue;
        // Growing at equality leaves a spare slot: 8 held, 2 new and a cap of 10 give 20.
        if ((long long)*count + alive >= *cap) {
            const long long want = (long long)*count + alive + 10;
            if (int st = M5Resize(xs, want)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            *cap = static_cast<int>(want);
        }
        for (int a = 0; a < nc; ++a) {
            if (dropped[a]) continue;
            M5TubeXing &x = (*xs)[(*count)++];
            std::memset(&x, 0, sizeof x);
            x.seg = i;
            x.station = pi.station + ax[a];
            x.loc = cx[a];
            // The two normals are summed to give an up direction between them. With tangent +x and
            // normals +z, c points to -y, so a crossing at +y gives a negative s and side 1.
            double nsum[3] = {pi.loc.normal[0] + cx[a].normal[0], pi.loc.normal[1] + cx[a].normal[1],
                              pi.loc.normal[2] + cx[a].normal[2]};
            double c[3], rel[3];
            M5Cross(pi.tangent, nsum, c);
            M5Sub(cx[a].pt, pi.loc.pt, rel);
            const double s = M5Dot(c, rel);
            x.side = s < -1e-9 ? 1 : s > 1e-9 ? -1 : 0;
        }
    }
    return M5_OK;
}

// Returns the first segment in order, not the nearest, whose span holds the foot, or -1 with Q
// untouched. With `ends`, a point before the start gives the first point at once, and one past the
// last segment gives the last point. A point in the wedge outside an inner corner can still give
// -1.
int M5CurveFoot(const Dcrv *crv, const double pt[3], bool ends, double Q[3]) {
    const int n = crv ? crv->n : 0;
    int k = -1;
    for (int j = 0; j + 1 < n; ++j) {
        const DcrvPt &a = crv->pts[j];
        double rel[3];
        M5Sub(pt, a.pt, rel);
        const double t = M5Dot(rel, a.tangent);
        const double span = crv->pts[j + 1].s - a.s;
        if (t > -1e-12 && t < span + 1e-12) {
            store(load(a.pt) + t * load(a.tangent), Q);
            return j;
        }
        if (!ends) continue;
        if (j == 0 && t < 1e-12) {
            M5Copy3(a.pt, Q);
            return 0;
        }
        if (j == n - 2 && t > span - 1e-12) {
            M5Copy3(crv->pts[n - 1].pt, Q);
            k = j;
        }
    }
    return k;
}
