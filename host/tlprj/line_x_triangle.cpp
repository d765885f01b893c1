// Crossings of a segment lying in a triangle's plane with the triangle's
// boundary, worked out in 2-D coordinates of that plane.
#include "kelq/tlprj.h"

#include <algorithm>
#include <cmath>

namespace {

struct V2 {
    double x, y;
};
V2 sub(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
double cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
double dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
bool finite3(const double *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// One boundary point met: its fraction along the segment, its edge and its
// fraction along the edge.
struct Hit {
    double t;
    int edge;
    double u;
};

// The surface point at fraction u from a to b: all values linear, the
// normal rescaled to unit length when longer than 1e-12.
void interp(const M5SrfPt &a, const M5SrfPt &b, double u, M5SrfPt &out) {
    out.u = a.u + u * (b.u - a.u);
    out.v = a.v + u * (b.v - a.v);
    for (int k = 0; k < 3; ++k) {
        out.pt[k] = a.pt[k] + u * (b.pt[k] - a.pt[k]);
        out.normal[k] = a.normal[k] + u * (b.normal[k] - a.normal[k]);
    }
    const double l = std::sqrt(dot3(out.normal, out.normal));
    if (l > 1e-12)
        for (double &c : out.normal) c /= l;
}

} // namespace

extern "C" int RkLineXTriangle(const M5PrjTri *tri, const double start[3], const double dir[3], const double *len,
                               int *nx, M5SrfPt xs[2], double t[2], void *, void *) {
    if (!tri || !start || !dir || !len || !nx || !xs || !t) return KELQ_TLPRJ_BAD_INPUT;
    for (const M5SrfPt *v : tri->verts)
        if (!v || !finite3(v->pt)) return KELQ_TLPRJ_BAD_INPUT;
    const double L = *len;
    if (!finite3(start) || !finite3(dir) || !std::isfinite(L) || !(L > 0) || !(dot3(dir, dir) > 0))
        return KELQ_TLPRJ_BAD_INPUT;

    // Plane frame: origin V0, x along V0->V1, y in the plane across it.
    const double *p0 = tri->verts[0]->pt, *p1 = tri->verts[1]->pt, *p2 = tri->verts[2]->pt;
    double e1[3], e2[3], nrm[3];
    for (int k = 0; k < 3; ++k) e1[k] = p1[k] - p0[k], e2[k] = p2[k] - p0[k];
    nrm[0] = e1[1] * e2[2] - e1[2] * e2[1];
    nrm[1] = e1[2] * e2[0] - e1[0] * e2[2];
    nrm[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double l1 = std::sqrt(dot3(e1, e1)), ln = std::sqrt(dot3(nrm, nrm));
    const double scale = std::max({l1, std::sqrt(dot3(e2, e2)), L});
    if (!(ln > 1e-24 * scale * scale) || !(l1 > 0)) return KELQ_TLPRJ_BAD_INPUT;
    double ex[3], ey[3];
    for (int k = 0; k < 3; ++k) ex[k] = e1[k] / l1, nrm[k] /= ln;
    ey[0] = nrm[1] * ex[2] - nrm[2] * ex[1];
    ey[1] = nrm[2] * ex[0] - nrm[0] * ex[2];
    ey[2] = nrm[0] * ex[1] - nrm[1] * ex[0];
    auto to2 = [&](const double *p) {
        const double d[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
        return V2{dot3(d, ex), dot3(d, ey)};
    };
    const double endPt[3] = {start[0] + L * dir[0], start[1] + L * dir[1], start[2] + L * dir[2]};
    const V2 V[3] = {to2(p0), to2(p1), to2(p2)};
    const V2 S = to2(start), d = sub(to2(endPt), S);
    const double dd = dot(d, d);
    // Distances below eps count as meeting.
    const double eps = 1e-10 * scale;
    *nx = 0;
    if (!(dd > eps * eps)) return 0;  // the segment stands across the plane

    Hit hits[6];  // at most two per edge
    int nh = 0;
    for (int e = 0; e < 3; ++e) {
        const V2 A = V[e], B = V[(e + 1) % 3], ab = sub(B, A), as = sub(A, S);
        const double abl2 = dot(ab, ab), den = cross(d, ab);
        if (std::fabs(den) > 1e-12 * std::sqrt(dd * abl2)) {
            double ts = cross(as, ab) / den, ue = cross(as, d) / den;
            const double tEps = eps / std::sqrt(dd), uEps = eps / std::sqrt(abl2);
            if (ts < -tEps || ts > 1 + tEps || ue < -uEps || ue > 1 + uEps) continue;
            hits[nh++] = {std::clamp(ts, 0.0, 1.0), e, std::clamp(ue, 0.0, 1.0)};
            continue;
        }
        // Parallel: along the edge when the edge's line passes through S.
        if (std::fabs(cross(as, d)) / std::sqrt(dd) > eps) continue;
        double ta = dot(as, d) / dd, tb = dot(sub(B, S), d) / dd;
        if (ta > tb) std::swap(ta, tb);
        const double lo = std::max(ta, 0.0), hi = std::min(tb, 1.0);
        if (lo > hi + eps / std::sqrt(dd)) continue;
        for (double tt : {lo, std::max(lo, hi)}) {
            const V2 P = {S.x + tt * d.x, S.y + tt * d.y};
            hits[nh++] = {tt, e, std::clamp(dot(sub(P, A), ab) / abl2, 0.0, 1.0)};
        }
    }
    for (int i = 1; i < nh; ++i)
        for (int j = i; j > 0 && hits[j].t < hits[j - 1].t; --j) std::swap(hits[j], hits[j - 1]);
    // One boundary point per place: a vertex meets two edges, an overlap
    // meets its neighbours at its ends.
    Hit out[6];
    int no = 0;
    const double tSame = eps / std::sqrt(dd);
    for (int k = 0; k < nh; ++k)
        if (no == 0 || hits[k].t - out[no - 1].t > tSame) out[no++] = hits[k];
    if (no > 2) out[1] = out[no - 1], no = 2;  // a convex boundary: the first and the last
    for (int k = 0; k < no; ++k) {
        const int e = out[k].edge;
        interp(*tri->verts[e], *tri->verts[(e + 1) % 3], out[k].u, xs[k]);
        t[k] = out[k].t;
    }
    *nx = no;
    return 0;
}
