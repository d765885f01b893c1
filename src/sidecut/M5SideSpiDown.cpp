// Spiral descent: the single loop of a level joined to the single loop of
// the level above, sinking from the upper loop's start to the lower loop's
// end in proportion to the length travelled.
#include "sidecut/M5Sidecut.h"

#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

// Merges two loops by fraction of length, so that loops with different point counts and lengths
// can be blended. Both are first checked for length and finite data, then walked with one index
// each, the smaller fraction setting the next output point and the other loop being interpolated
// there. Each pair is blended by height rather than by fraction alone. A last pass over the
// finished points sets stations, tangents and box, and the list gets its count only then.
M5_SOURCE("src/sidecut/M5SideSpiDown");

namespace {

// A loop read by the fraction of its length: (station - first) / span.
struct Along {
    const M5MapList &l;
    double first, span;
    explicit Along(const M5MapList &loop)
        : l(loop), first(loop.pts[0].station), span(loop.pts[loop.n - 1].station - loop.pts[0].station) {}
    double frac(int i) const { return (l.pts[i].station - first) / span; }
    double step(int i) const { return l.pts[i].station - l.pts[i - 1].station; }
    // The point at fraction f between points i - 1 and i: u, v, position
    // and normal interpolated by the station, the rest from point i.
    M5MapPt at(int i, double f) const {
        const M5MapPt &a = l.pts[i - 1], &b = l.pts[i];
        // Stations i - 1 and i must differ, which the merge loop checks through step() before
        // calling. With first 0, span 10 and f 0.35, s is 3.5; between stations 2 and 4 that gives
        // w = 0.75.
        const double s = first + f * span, w = (s - a.station) / (b.station - a.station);
        M5MapPt q = b;
        q.station = s;
        q.loc.u = a.loc.u + w * (b.loc.u - a.loc.u);
        q.loc.v = a.loc.v + w * (b.loc.v - a.loc.v);
        store(lerp(load(a.loc.pt), load(b.loc.pt), w), q.loc.pt);
        store(unit(lerp(load(a.loc.normal), load(b.loc.normal), w)), q.loc.normal);
        return q;
    }
};

bool usable(const M5MapList *list, double t) {
    if (!list || !list->pts || list->n < 2) return false;
    const double span = list->pts[list->n - 1].station - list->pts[0].station;
    // frac() divides by this span. The test also rejects a loop whose stations run backwards when
    // t is positive.
    return std::isfinite(span) && span >= t;
}

} // namespace

int M5SideSpiDown(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                  const M5LevelFrame *frame, const double *P, const double *S, const M5MapList *upper,
                  const M5MapList *lower, M5MapList **joined) {
    (void)profile, (void)ctl, (void)P, (void)S;
    if (!params || !frame || !joined || !std::isfinite(t) || !M5Finite3(frame->axis) || !usable(upper, t) ||
        !usable(lower, t) || !upper->loopInfo || !lower->loopInfo)
        return M5_REFUSED;
    const M5MapList &U = *upper, &L = *lower;
    for (const M5MapList *x : {&U, &L})
        for (int i = 0; i < x->n; ++i)
            if (!M5Finite3(x->pts[i].loc.pt) || !std::isfinite(x->pts[i].station)) return M5_REFUSED;

    if (!*joined) {
        if (int st = M5AllocZero(joined, 1)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    }
    M5MapList &out = **joined;
    // Every pass of the merge uses up at least one point and writes at most one, so the output,
    // start point included, stays below U.n + L.n.
    const long long need = (long long)U.n + L.n;
    if (!out.pts || out.cap <= need) {
        if (int st = M5Resize(&out.pts, need + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        out.cap = static_cast<int>(need + 10);
    }

    const bool ring = params->guideType == 5;
    const M5Vec axis = load(frame->axis);
    const M5Vec refU = load(U.loopInfo->refPt), refL = load(L.loopInfo->refPt);
    // Signed height from the upper start to the lower start along the axis; the whole descent is
    // scaled by it.
    const double H0 = dot(axis, load(L.pts[0].loc.pt) - load(U.pts[0].loc.pt));
    // A refusal further down therefore leaves an empty list that still owns its array.
    out.n = 0;  // until the join is made
    M5MapPt *o = out.pts;
    int n = 0;
    o[n] = U.pts[0];
    if (ring) store(unit(load(o[n].loc.pt) - refU), o[n].prjDir);
    ++n;

    const Along au(U), al(L);
    int i = 1, j = 1;
    // Both indices start at 1 because the upper start, already written, stands for fraction 0.
    while (i < U.n && j < L.n) {
        const double fU = au.frac(i), fL = al.frac(j);
        M5MapPt A, B;
        double f;
        // Points at the same fraction are paired and both indices advance, so no near-duplicate
        // point is written.
        if (fU >= fL - 1e-9 && fU <= fL + 1e-9) {
            A = U.pts[i], B = L.pts[j], f = fU;
            ++i, ++j;
        } else if (fU > fL + 1e-9) {
            // Interpolating over a repeated station would divide by zero, so the point is passed
            // over without output.
            if (au.step(i) < 1e-9) {
                ++i;
                continue;
            }
            A = au.at(i, fL), B = L.pts[j], f = fL;
            ++j;
        } else {
            if (al.step(j) < 1e-9) {
                ++j;
                continue;
            }
            A = U.pts[i], B = al.at(j, fU), f = fU;
            ++i;
        }
        const M5Vec pa = load(A.loc.pt), pb = load(B.loc.pt);
        const double H = dot(axis, pb - pa);
        if (std::fabs(H) <= 1e-12) return M5_REFUSED;
        // The weight makes the drop equal f * H0 even where the pair's own height differs. With H0
        // = -10, f = 0.25 and H = -8, w is 0.3125 and the drop is 2.5.
        const double w = f * H0 / H;
        M5MapPt q = A;
        q.loc.u = A.loc.u + w * (B.loc.u - A.loc.u);
        q.loc.v = A.loc.v + w * (B.loc.v - A.loc.v);
        store(pa + w * (pb - pa), q.loc.pt);
        store(unit(lerp(load(A.loc.normal), load(B.loc.normal), w)), q.loc.normal);
        // The centre slides from the upper to the lower reference point with the same weight as
        // the point itself.
        if (ring) store(unit(load(q.loc.pt) - (refU + w * (refL - refU))), q.prjDir);
        // A blend of points from two different surfaces belongs to neither.
        if (A.srfIndex != B.srfIndex) q.srfIndex = -1;
        o[n++] = q;
    }
    if (n < 2) return M5_REFUSED;
    // Overwrites the last blended point, so the path ends exactly on the lower loop whatever
    // weight came out.
    o[n - 1] = L.pts[L.n - 1];
    if (ring) store(unit(load(o[n - 1].loc.pt) - refL), o[n - 1].prjDir);

    // Stations (kept from the loops under guide mapping), tangents, box.
    const bool mapped = params->guideType != 0 && params->guideMapLoops == 1;
    M5Box b = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    for (int k = 0; k < n; ++k) {
        // Needs the previous station already rebuilt, hence the ascending order.
        if (!mapped) o[k].station = k == 0 ? 0 : o[k - 1].station + len(load(o[k].loc.pt) - load(o[k - 1].loc.pt));
        M5Vec tan{};
        // The last point, and one closer than 1e-6 to its successor, keeps a zero tangent.
        if (k + 1 < n) {
            const M5Vec d = load(o[k + 1].loc.pt) - load(o[k].loc.pt);
            if (len(d) >= 1e-6) tan = unit(d);
        }
        store(tan, o[k].tangent);
        double *bb = &b.xmin;
        for (int c = 0; c < 3; ++c)
            bb[2 * c] = std::fmin(bb[2 * c], o[k].loc.pt[c]), bb[2 * c + 1] = std::fmax(bb[2 * c + 1], o[k].loc.pt[c]);
    }
    out.box = b;
    out.n = n;
    if (!out.loopInfo) {
        if (int st = M5AllocZero(&out.loopInfo, 1)) {
            out.n = 0;
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    }
    *out.loopInfo = *L.loopInfo;
    // Must follow the copy, which would overwrite the mark.
    out.loopInfo->spiralMark = -1;
    return M5_OK;
}
