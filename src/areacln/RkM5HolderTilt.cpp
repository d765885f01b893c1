// Holder tilt on a section profile: points under an overhang, where a holder
// standing straight up along the reference direction would hit, get their
// own projection direction that leans the tool out of the opening.
#include "areacln/M5Holder.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

namespace {

// The values of one call.
struct TiltCtx {
    M5MapPt *pts;
    int n;
    int top;
    const double *ref;
    double hr, hl, tol, tieTol;
};

double height(const TiltCtx &c, int m) { return M5Dot(c.ref, c.pts[m].loc.pt); }
double facing(const TiltCtx &c, int m) { return M5Dot(c.ref, c.pts[m].loc.normal); }
double station(const TiltCtx &c, int m) { return c.pts[m].station; }
const double *at(const TiltCtx &c, int m) { return c.pts[m].loc.pt; }

// unit(a - b); a zero difference stays zero.
void unitDiff(const double a[3], const double b[3], double out[3]) {
    M5Sub(a, b, out);
    M5UnitIfLong(out);
}

// The rim behind point i, searched from `from` by `step` up to `last`
// (inclusive): the highest point at least hr + tieTol above i within 2 hl
// that also lies above the line from p(i) through the rim found so far.
// -1 when there is none.
int findRim(const TiltCtx &c, int i, int from, int step, int last) {
    double hmax = height(c, i) + c.hr;
    const double *pi = at(c, i);
    int rim = -1;
    for (int m = from; step < 0 ? m >= last : m <= last; m += step) {
        if (M5Dist2(at(c, m), pi) > 4 * c.hl * c.hl) break;
        if (!(height(c, m) >= hmax + c.tieTol)) continue;
        bool take = rim < 0;
        if (!take) {
            double a[3], d[3], ad[3], ar[3];
            M5Sub(at(c, rim), pi, a);
            M5Sub(at(c, m), pi, d);
            M5Cross(a, d, ad);
            M5Cross(a, c.ref, ar);
            take = M5Dot(ad, ar) > 1e-12;
        }
        if (take) rim = m, hmax = height(c, m);
    }
    return rim;
}

// The target point beyond the middle of the opening A-B, seen from p(k),
// and the direction of the contact point k. False when k lies on the target.
// `bisect`: the contact point is next to the range's first point, so it
// leans along the bisector between the two rims when it can.
bool tiltTarget(const TiltCtx &c, const double A[3], const double B[3], int k, bool bisect, double T[3],
                double dir[3]) {
    const double *pk = at(c, k);
    double e[3], M[3], cv[3], nrm[3];
    unitDiff(A, B, e);
    for (int q = 0; q < 3; ++q) M[q] = 0.5 * (A[q] + B[q]);
    M5Sub(M, pk, cv);
    double ec = M5Dot(e, cv);
    for (int q = 0; q < 3; ++q) nrm[q] = cv[q] - e[q] * ec;
    M5UnitIfLong(nrm);
    for (int q = 0; q < 3; ++q) T[q] = M[q] + (c.hr + c.tol) * nrm[q];
    if (bisect && M5Dist2(pk, A) >= 1e-12 && M5Dist2(pk, B) >= 1e-12) {
        double ua[3], ub[3], mean[3];
        unitDiff(A, pk, ua);
        unitDiff(B, pk, ub);
        for (int q = 0; q < 3; ++q) mean[q] = 0.5 * (ua[q] + ub[q]);
        // Rims straight opposite each other give no bisector; the target
        // rule below takes over then.
        if (M5UnitIfLong(mean) > 1e-12) {
            for (int q = 0; q < 3; ++q) dir[q] = -mean[q];
            return true;
        }
    }
    if (M5Dist2(pk, T) < 1e-12) return false;
    unitDiff(pk, T, dir);
    return true;
}

// Re-directs the unmarked points lo..hi (walking from `first` to `last` by
// `step`): k takes `dir`, the others point from T to themselves; a point on
// T copies its predecessor in the walk (`dir` when it has none).
void redirect(const TiltCtx &c, int first, int last, int step, int k, const double T[3], const double dir[3]) {
    for (int m = first; step < 0 ? m >= last : m <= last; m += step) {
        M5MapPt &p = c.pts[m];
        if (p.axisSrc != 0) continue;
        if (m == k) {
            for (int q = 0; q < 3; ++q) p.prjDir[q] = dir[q];
            p.axisSrc = 1;
        } else if (M5Dist2(p.loc.pt, T) >= 1e-12) {
            unitDiff(p.loc.pt, T, p.prjDir);
            p.axisSrc = 1;
        } else {
            int prev = m - step;
            if (prev >= 0 && prev < c.n) {
                for (int q = 0; q < 3; ++q) p.prjDir[q] = c.pts[prev].prjDir[q];
                p.axisSrc = c.pts[prev].axisSrc;
            } else {
                for (int q = 0; q < 3; ++q) p.prjDir[q] = dir[q];
                p.axisSrc = 1;
            }
        }
    }
}

// Forward pass over 0..top; the next index to examine after point i.
int forwardAt(const TiltCtx &c, int i) {
    if (c.pts[i].axisSrc != 0 || !(facing(c, i) >= 1e-12)) return i + 1;
    const double hi = height(c, i) + c.hr;
    int obs = -1;
    bool overhang = false;
    for (int j = i + 1; j <= c.top; ++j) {
        if (!(height(c, j) > hi)) continue;
        if ((obs < 0 && station(c, j) < station(c, i) + c.hr) || (obs >= 0 && station(c, j) < station(c, obs) + 1e-12)) {
            obs = j;
            if (facing(c, j) < -1e-12) overhang = true;
        }
    }
    if (obs < 0 || !overhang) return i + 1;

    int k = i;
    for (int m = i + 1; m < obs; ++m)
        if (facing(c, m) > 1e-12 && station(c, m) > station(c, k)) k = m;

    int rim = findRim(c, i, i - 2, -1, 0);
    const double *A = rim < 0 ? at(c, i > 0 ? i - 1 : 0) : at(c, rim);
    const int base = rim < 0 ? i : rim;

    const int start = c.pts[base].srfIndex == c.pts[base + 1].srfIndex ? base : base + 1;
    const int end = c.pts[obs].srfIndex == c.pts[obs - 1].srfIndex ? obs : obs - 1;
    if (start >= end) return i + 1;
    const double *B = at(c, end);
    if (M5Dist2(A, B) < 9 * c.hr * c.hr) return end + 1;

    double T[3], dir[3];
    if (!tiltTarget(c, A, B, k, start - k < 2 && k - start < 2, T, dir)) return i + 1;
    redirect(c, start, end, 1, k, T, dir);
    return end + 1;
}

// Backward pass over top..0, the mirror of the forward pass; the next index
// to examine after point i.
int backwardAt(const TiltCtx &c, int i) {
    if (c.pts[i].axisSrc != 0 || !(facing(c, i) >= 1e-12)) return i - 1;
    const double hi = height(c, i) + c.hr;
    int obs = -1;
    bool overhang = false;
    for (int j = i - 1; j >= 0; --j) {
        if (c.pts[j].axisSrc != 0) break;
        if (!(height(c, j) > hi)) continue;
        if ((obs < 0 && station(c, j) > station(c, i) - c.hr) || (obs >= 0 && station(c, j) + 1e-12 > station(c, obs))) {
            obs = j;
            if (facing(c, j) < -1e-12) overhang = true;
        }
    }
    if (obs < 0 || !overhang) return i - 1;

    int k = i;
    for (int m = i - 1; m >= obs; --m)
        if (facing(c, m) > 1e-12 && station(c, m) < station(c, k)) k = m;
    if (k == obs) return i - 1;

    int rim = findRim(c, i, i + 2, 1, c.top - 1);
    const double *A = rim < 0 ? at(c, i + 1 < c.top ? i + 1 : c.top) : at(c, rim);
    const int base = rim < 0 ? i : rim;

    const int lo = c.pts[obs].srfIndex == c.pts[obs + 1].srfIndex ? obs : obs + 1;
    const int hiIdx = c.pts[base].srfIndex == c.pts[base - 1].srfIndex ? base : base - 1;
    if (hiIdx <= lo) return i - 1;
    const double *B = at(c, lo);
    if (M5Dist2(A, B) < 9 * c.hr * c.hr) return lo - 1;

    double T[3], dir[3];
    if (!tiltTarget(c, A, B, k, hiIdx - k < 2 && k - hiIdx < 2, T, dir)) return i - 1;
    redirect(c, hiIdx, lo, -1, k, T, dir);
    return lo - 1;
}

} // namespace

int RkM5HolderTilt(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                   const M5CutCtl *cut, const double ref[3], const double *levelAxis, M5MapList *line) {
    (void)profile, (void)cut, (void)levelAxis;
    if (!tool || !params || !ref) return M5_REFUSED;

    // The shank without a holder reaches the tool length above the tip.
    double hr = 0, hl = 0;
    if (int st = M5HolderSize(tool, tool->length, &hr, &hl)) return st;
    if (!line || line->n <= 0 || !line->pts) return 0;

    TiltCtx c{};
    c.pts = line->pts;
    c.n = line->n;
    c.ref = ref;
    c.hr = hr;
    c.hl = hl;
    c.tol = params->tol;
    c.tieTol = 0.0001 * params->tol;

    c.top = 0;
    for (int m = 1; m < c.n; ++m)
        if (station(c, m) > station(c, c.top) + c.tieTol) c.top = m;

    for (int i = 0; i <= c.top;) i = forwardAt(c, i);
    for (int i = c.top; i >= 0;) i = backwardAt(c, i);
    return 0;
}
