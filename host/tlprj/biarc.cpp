// Circular arcs of the engraving output: swept angle, the split into three
// equal arcs, the normal snapped onto a coordinate axis, the arc data the
// cut writer takes and the arc's exact bounding box.
#include "kelq/tlprj.h"

#include "kelq/CamDb.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
// A normal within this angle (radians) of a coordinate axis is that axis.
constexpr double kSnapAngle = 1e-6;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double a[3], const double b[3], double r[3]) {
    r[0] = a[1] * b[2] - a[2] * b[1], r[1] = a[2] * b[0] - a[0] * b[2], r[2] = a[0] * b[1] - a[1] * b[0];
}
bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool isArc(const EngrArcSeg *s) {
    return s && (s->type == 1 || s->type == 2) && finite3(s->start) && finite3(s->end) && finite3(s->centre) &&
           finite3(s->normal);
}

// The unit normal; false when it has no length.
bool unitNormal(const double n[3], double N[3]) {
    const double l = std::sqrt(dot(n, n));
    if (!(l > 1e-12)) return false;
    for (int j = 0; j < 3; ++j) N[j] = n[j] / l;
    return true;
}

// Angle from a to b counter-clockwise about the unit N, in [0, 2 pi).
double ccwAngle(const double a[3], const double b[3], const double N[3]) {
    double c[3];
    cross(a, b, c);
    double t = std::atan2(dot(c, N), dot(a, b));
    if (t < 0) t += kTwoPi;
    return t;
}

// The angle an arc of sense `cw` sweeps from start to end about N.
double sweepOf(const double C[3], const double A[3], const double B[3], const double N[3], bool cw) {
    const double a[3] = {A[0] - C[0], A[1] - C[1], A[2] - C[2]}, b[3] = {B[0] - C[0], B[1] - C[1], B[2] - C[2]};
    const double t = ccwAngle(a, b, N);
    return (cw && t > 0) ? kTwoPi - t : t;
}

// v turned by angle t about the unit axis N (right hand).
void turn(const double v[3], const double N[3], double t, double out[3]) {
    const double c = std::cos(t), s = std::sin(t), d = dot(v, N);
    double x[3];
    cross(N, v, x);
    for (int j = 0; j < 3; ++j) out[j] = v[j] * c + x[j] * s + N[j] * d * (1 - c);
}

} // namespace

extern "C" int CmGetBiarcAng(const EngrArcSeg *seg, double *ang) {
    double N[3];
    if (!ang || !isArc(seg) || !unitNormal(seg->normal, N)) return KELQ_TLPRJ_BAD_INPUT;
    *ang = sweepOf(seg->centre, seg->start, seg->end, N, seg->type == 1);
    return 0;
}

extern "C" int CmSplitBiarc3Seg(const EngrArcSeg *seg, int *n, EngrArcSeg pieces[3]) {
    double N[3];
    if (!n || !pieces || !isArc(seg) || !unitNormal(seg->normal, N)) return KELQ_TLPRJ_BAD_INPUT;
    const double sweep = sweepOf(seg->centre, seg->start, seg->end, N, seg->type == 1);
    const double step = (seg->type == 1 ? -sweep : sweep) / 3;
    const double r[3] = {seg->start[0] - seg->centre[0], seg->start[1] - seg->centre[1],
                         seg->start[2] - seg->centre[2]};
    double mid[2][3];
    for (int k = 0; k < 2; ++k) {
        double q[3];
        turn(r, N, step * (k + 1), q);
        for (int j = 0; j < 3; ++j) mid[k][j] = seg->centre[j] + q[j];
    }
    const double *ends[4] = {seg->start, mid[0], mid[1], seg->end};
    for (int k = 0; k < 3; ++k) {
        pieces[k] = *seg;
        for (int j = 0; j < 3; ++j) pieces[k].start[j] = ends[k][j], pieces[k].end[j] = ends[k + 1][j];
    }
    *n = 3;
    return 0;
}

extern "C" int CmAdjustArcNormalToXYZ(EngrArcSeg *seg) {
    double N[3];
    if (!isArc(seg) || !unitNormal(seg->normal, N)) return KELQ_TLPRJ_BAD_INPUT;
    const double off = std::sin(kSnapAngle);
    for (int i = 0; i < 3; ++i) {
        const double a = N[(i + 1) % 3], b = N[(i + 2) % 3];
        if (std::sqrt(a * a + b * b) < off) {
            for (int j = 0; j < 3; ++j) seg->normal[j] = 0;
            seg->normal[i] = N[i] < 0 ? -1.0 : 1.0;
            return 0;
        }
    }
    for (int j = 0; j < 3; ++j) seg->normal[j] = N[j];
    return 0;
}

extern "C" int CmBiarcToArcData(const EngrArcSeg *seg, double tolPoint, M5ArcData *data) {
    double N[3];
    if (!data || !isArc(seg) || !unitNormal(seg->normal, N) || !(tolPoint >= 0)) return KELQ_TLPRJ_BAD_INPUT;
    double a[3], b[3];
    for (int j = 0; j < 3; ++j) a[j] = seg->start[j] - seg->centre[j], b[j] = seg->end[j] - seg->centre[j];
    const double R = 0.5 * (std::sqrt(dot(a, a)) + std::sqrt(dot(b, b)));
    if (!(R > tolPoint) || !std::isfinite(R)) return KELQ_TLPRJ_BAD_INPUT;
    double *h = data->host;
    for (int j = 0; j < 3; ++j) {
        h[CMDB_ARC_CENTRE + j] = seg->centre[j];
        h[CMDB_ARC_NORMAL + j] = N[j];
        h[CMDB_ARC_START + j] = seg->start[j];
        h[CMDB_ARC_END + j] = seg->end[j];
    }
    h[CMDB_ARC_RADIUS] = R;
    h[CMDB_ARC_SWEEP] = sweepOf(seg->centre, seg->start, seg->end, N, seg->type == 1);
    return 0;
}

extern "C" int CmArcGetBndBox(const M5ArcData *data, int mode, double box[6]) {
    if (!data || !box || (mode != 3 && mode != 4)) return KELQ_TLPRJ_BAD_INPUT;
    const double *h = data->host;
    for (int k = 0; k < 14; ++k)
        if (!std::isfinite(h[k])) return KELQ_TLPRJ_BAD_INPUT;
    const double *C = h + CMDB_ARC_CENTRE, *A = h + CMDB_ARC_START, *B = h + CMDB_ARC_END;
    const double R = h[CMDB_ARC_RADIUS], sweep = h[CMDB_ARC_SWEEP];
    double N[3];
    if (!unitNormal(h + CMDB_ARC_NORMAL, N) || !(R > 0)) return KELQ_TLPRJ_BAD_INPUT;
    auto add = [box](const double p[3]) {
        for (int j = 0; j < 3; ++j) box[2 * j] = std::fmin(box[2 * j], p[j]), box[2 * j + 1] = std::fmax(box[2 * j + 1], p[j]);
    };
    add(A), add(B);
    // The start's offset along the normal, and its direction in the plane.
    double a[3];
    for (int j = 0; j < 3; ++j) a[j] = A[j] - C[j];
    const double hN = dot(a, N);
    for (int j = 0; j < 3; ++j) a[j] -= hN * N[j];
    // The extremes along each axis: where the circle's direction from the
    // centre is the axis projected into its plane, either way.
    for (int i = 0; i < 3; ++i) {
        double d[3] = {-N[i] * N[0], -N[i] * N[1], -N[i] * N[2]};
        d[i] += 1;
        const double l = std::sqrt(dot(d, d));
        if (!(l > 1e-12)) continue;
        for (int j = 0; j < 3; ++j) d[j] /= l;
        for (int sgn = -1; sgn <= 1; sgn += 2) {
            double e[3] = {sgn * d[0], sgn * d[1], sgn * d[2]};
            double t = ccwAngle(a, e, N);
            if (mode == 3 && t > 0) t = kTwoPi - t;
            if (t > sweep) continue;
            double p[3];
            for (int j = 0; j < 3; ++j) p[j] = C[j] + hN * N[j] + R * e[j];
            add(p);
        }
    }
    return 0;
}
