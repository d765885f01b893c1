// The boundary edge two drive surfaces share, as a candidate tool axis.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Vec.h"

#include "kelq/tlprj.h"

#include <cmath>

namespace {

// The trim polylines of a surface of at most one face; false when the
// surface has no map or more than one face.
bool singleFace(const SwfPassCtx *p, const M5PrjFace **face) {
    // A map with no faces passes with a null face, so callers have to test the face as well as the
    // result.
    if (!p || !p->drive || !p->drive->map) return false;
    const M5PrjMap &m = *p->drive->map;
    if (m.nFaces > 1) return false;
    *face = m.nFaces == 1 && m.faces ? &m.faces[0] : nullptr;
    return true;
}

void chord(const M5TrimPolyline &l, double seg[6]) {
    M5Copy3(l.pts[0].pt, seg);
    M5Copy3(l.pts[l.nPts - 1].pt, seg + 3);
}

// Whether p lies within tol of a segment of the polyline.
bool nearPolyline(const double p[3], const M5TrimPolyline &l, double tol) {
    for (int i = 0; i + 1 < l.nPts; ++i) {
        double seg[6];
        M5Copy3(l.pts[i].pt, seg);
        M5Copy3(l.pts[i + 1].pt, seg + 3);
        if (RkDistPtSeg(p, seg, nullptr, nullptr) < tol * tol) return true;
    }
    return false;
}

// The bound sits about 1e-12 below pi, so a tilt of pi, like a negative one, counts as no limit.
bool hasMaxTilt(double t) { return t >= 0 && t <= 3.141592653588793; }

} // namespace

// Returns the overlap code of the first matching pair of polylines, or 0 for no usable edge. The
// start and end points are optional and come from a's polyline, not b's.
int M5SrfCommonEdgeAxis2(const M5CutCtl *cut, const SwfPassCtx *a, const SwfPassCtx *b, M5SrfPt *start,
                         M5SrfPt *end, double axis[3]) {
    if (!cut || !axis) return 0;
    const M5PrjFace *fa = nullptr, *fb = nullptr;
    if (!singleFace(a, &fa) || !singleFace(b, &fb) || !fa || !fb || !fa->loops || !fb->loops) return 0;
    const double tol = a->tol;
    const double *bb = b->drive->map->box;

    const M5TrimPolyline *match = nullptr;
    int overlap = 0;
    for (int i = 0; i < fa->nLoops && !match; ++i) {
        const M5TrimPolyline &pa = fa->loops[i];
        if (pa.nPts < 2 || !pa.pts) continue;
        if (M5Dist2(pa.pts[0].pt, pa.pts[1].pt) < tol * tol) continue;
        double ca[6];
        chord(pa, ca);
        bool misses = false;
        // The box holds a minimum and maximum per axis. With x from 0 to 10 and tol 0.01, a chord
        // from x = 11 to 12 misses, as 11 > 10.01.
        for (int k = 0; k < 3; ++k)
            if (std::fmax(ca[k], ca[k + 3]) < bb[2 * k] - tol || std::fmin(ca[k], ca[k + 3]) > bb[2 * k + 1] + tol)
                misses = true;
        if (misses) continue;
        // Overlapping chords don't prove a shared edge, because curves with the same ends can bow
        // apart. A middle vertex (index 2 of 5) must also lie on the other polyline; two straight
        // pieces need no such check.
        const M5SrfPt *ma = pa.nPts > 2 ? &pa.pts[pa.nPts / 2] : nullptr;
        for (int j = 0; j < fb->nLoops; ++j) {
            const M5TrimPolyline &pb = fb->loops[j];
            if (pb.nPts < 2 || !pb.pts) continue;
            double cb[6];
            chord(pb, cb);
            const int ov = IsLnLnOverLap(tol, ca, cb);
            if (!ov) continue;
            const M5SrfPt *mb = pb.nPts > 2 ? &pb.pts[pb.nPts / 2] : nullptr;
            bool matches;
            if (ma)
                matches = nearPolyline(ma->pt, pb, tol);
            else if (mb)
                matches = nearPolyline(mb->pt, pa, tol);
            else
                matches = true;
            if (matches) {
                match = &pa;
                overlap = ov;
                break;
            }
        }
    }
    if (!match) return 0;

    const M5SrfPt &first = match->pts[0], &last = match->pts[match->nPts - 1];
    M5Vec ax = load(last.pt) - load(first.pt);
    if (start) *start = first;
    if (end) *end = last;
    // The end points are already written here, so a caller can receive them along with a result of
    // 0.
    if (len2(ax) < tol * tol) return 0;
    ax = unit(ax);
    // The axis points against b's reference direction.
    if (dot(ax, load(b->refDir)) > 1e-12) {
        // The end points swap with the axis, so that start to end still runs along it. A zero
        // refDir never triggers this.
        ax = -ax;
        if (start) *start = last;
        if (end) *end = first;
    }
    // No dot product of unit vectors falls below -1, so -2 switches the replacement below off.
    const double c = hasMaxTilt(cut->maxTilt) ? std::cos(cut->maxTilt) : -2.0;
    const bool upright = (a->drive->shapeClass == M5SRF_FLAT && a->uprightAxis) ||
                         (b->drive->shapeClass == M5SRF_FLAT && b->uprightAxis);
    // A smaller cosine means a larger tilt: with a limit of 60 degrees c is 0.5, and an edge at 80
    // degrees (0.17) gives way to refAxis. The end points remain those of the edge.
    if (c > dot(ax, load(cut->refAxis)) && upright) ax = load(cut->refAxis);
    store(ax, axis);
    return overlap;
}

int M5SrfCommonEdgeAxis(const M5CutCtl *cut, const SwfPassCtx *a, const SwfPassCtx *b, M5SrfPt *start,
                        double axis[3]) {
    // Receives the end point, which callers of this shorter form don't ask for.
    M5SrfPt scratch;
    return M5SrfCommonEdgeAxis2(cut, a, b, start, &scratch, axis);
}
