// Offset copies of tool profiles.
//
// A profile is a chain of primitives in the (r, z) half-plane from the tip
// upward, with the tool's material on the left of the direction of travel.
// Offsetting moves every primitive along its outward normal by the
// distance; joints that open get a corner arc (convex corners of a positive
// offset), joints that cross are trimmed to the crossing (convex corners of
// a negative offset, concave corners of a positive one). A concave corner of
// a negative offset is closed by a straight line, which stays inside the
// true envelope.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

constexpr double kEps = 1e-12;

struct Prim {
    int kind;          // 1 line, 2 arc (convex, counter-clockwise)
    double r0, z0;     // start
    double r1, z1;     // end
    double cr, cz, a;  // arc centre and radius
};

void startTangent(const Prim &p, double &tr, double &tz) {
    if (p.kind == 1) {
        tr = p.r1 - p.r0;
        tz = p.z1 - p.z0;
    } else {
        tr = -(p.z0 - p.cz);
        tz = p.r0 - p.cr;
    }
    double l = std::hypot(tr, tz);
    if (l > 0) tr /= l, tz /= l;
}

void endTangent(const Prim &p, double &tr, double &tz) {
    if (p.kind == 1) {
        tr = p.r1 - p.r0;
        tz = p.z1 - p.z0;
    } else {
        tr = -(p.z1 - p.cz);
        tz = p.r1 - p.cr;
    }
    double l = std::hypot(tr, tz);
    if (l > 0) tr /= l, tz /= l;
}

// Moves the primitive outward by d; false when an arc's radius goes below 0.
bool shift(Prim &p, double d) {
    if (p.kind == 1) {
        double tr, tz;
        startTangent(p, tr, tz);
        double nr = tz, nz = -tr;  // right-hand normal points out of the material
        p.r0 += d * nr, p.z0 += d * nz;
        p.r1 += d * nr, p.z1 += d * nz;
        return true;
    }
    double a = p.a + d;
    if (a <= kEps) return false;
    double s = a / p.a;
    p.r0 = p.cr + (p.r0 - p.cr) * s, p.z0 = p.cz + (p.z0 - p.cz) * s;
    p.r1 = p.cr + (p.r1 - p.cr) * s, p.z1 = p.cz + (p.z1 - p.cz) * s;
    p.a = a;
    return true;
}

double angleOf(const Prim &p, double r, double z) { return std::atan2(z - p.cz, r - p.cr); }

// Crossing of the carriers (line or full circle) of two primitives nearest
// to (qr, qz). False when they do not cross.
bool crossing(const Prim &A, const Prim &B, double qr, double qz, double &pr, double &pz) {
    std::vector<std::pair<double, double>> pts;
    auto lineCircle = [&](const Prim &L, const Prim &C) {
        double dr = L.r1 - L.r0, dz = L.z1 - L.z0;
        double fr = L.r0 - C.cr, fz = L.z0 - C.cz;
        double a = dr * dr + dz * dz, b = 2 * (fr * dr + fz * dz), c = fr * fr + fz * fz - C.a * C.a;
        double disc = b * b - 4 * a * c;
        if (a <= 0 || disc < 0) return;
        double sq = std::sqrt(disc);
        for (double t : {(-b - sq) / (2 * a), (-b + sq) / (2 * a)}) pts.push_back({L.r0 + t * dr, L.z0 + t * dz});
    };
    if (A.kind == 1 && B.kind == 1) {
        double ar = A.r1 - A.r0, az = A.z1 - A.z0, br = B.r1 - B.r0, bz = B.z1 - B.z0;
        double den = ar * bz - az * br;
        if (std::fabs(den) <= kEps * std::hypot(ar, az) * std::hypot(br, bz)) return false;
        double t = ((B.r0 - A.r0) * bz - (B.z0 - A.z0) * br) / den;
        pts.push_back({A.r0 + t * ar, A.z0 + t * az});
    } else if (A.kind == 1) {
        lineCircle(A, B);
    } else if (B.kind == 1) {
        lineCircle(B, A);
    } else {
        double dr = B.cr - A.cr, dz = B.cz - A.cz, d = std::hypot(dr, dz);
        if (d <= kEps || d > A.a + B.a || d < std::fabs(A.a - B.a)) return false;
        double x = (d * d + A.a * A.a - B.a * B.a) / (2 * d);
        double h = std::sqrt(std::fmax(A.a * A.a - x * x, 0.0));
        double mr = A.cr + x * dr / d, mz = A.cz + x * dz / d;
        pts.push_back({mr - h * dz / d, mz + h * dr / d});
        pts.push_back({mr + h * dz / d, mz - h * dr / d});
    }
    if (pts.empty()) return false;
    double best = 1e300;
    for (auto &q : pts) {
        double dd = std::hypot(q.first - qr, q.second - qz);
        if (dd < best) best = dd, pr = q.first, pz = q.second;
    }
    return true;
}

// True when the primitive still runs forward (not reversed or empty).
bool forward(const Prim &p, const Prim &orig) {
    if (p.kind == 1) {
        double dr = p.r1 - p.r0, dz = p.z1 - p.z0;
        return dr * (orig.r1 - orig.r0) + dz * (orig.z1 - orig.z0) > kEps * kEps;
    }
    double a0 = angleOf(p, p.r0, p.z0), a1 = angleOf(p, p.r1, p.z1);
    double o0 = angleOf(orig, orig.r0, orig.z0), o1 = angleOf(orig, orig.r1, orig.z1);
    double span = a1 - a0, ospan = o1 - o0;
    while (ospan < 0) ospan += 2 * M_PI;
    while (span < -M_PI) span += 2 * M_PI;
    while (span > M_PI + ospan) span -= 2 * M_PI;
    return span > 1e-9;
}

bool fromSegs(const M5ToolProfile *in, std::vector<Prim> &out) {
    for (int i = 0; i < in->nSeg; ++i) {
        const M5ToolSeg &s = in->segs[i];
        Prim p{};
        if (s.kind == M5SEG_TIP) {
            if (i != 0) return false;
            p = {1, 0.0, s.zLo, s.radius, s.zLo, 0, 0, 0};
            if (s.radius <= kEps) continue;
        } else if (s.kind == M5SEG_LINE) {
            p = {1, s.rLo, s.zLo, s.rHi, s.zHi, 0, 0, 0};
        } else if (s.kind == M5SEG_ARC) {
            if (!(s.arcRad > kEps)) return false;
            // The arc runs counter-clockwise over its outer side from zLo to zHi.
            double c0 = std::fmax(-1.0, std::fmin(1.0, (s.zLo - s.arcCtrZ) / s.arcRad));
            double c1 = std::fmax(-1.0, std::fmin(1.0, (s.zHi - s.arcCtrZ) / s.arcRad));
            double t0 = std::asin(c0), t1 = std::asin(c1);
            p = {2, s.arcCtrR + s.arcRad * std::cos(t0), s.zLo, s.arcCtrR + s.arcRad * std::cos(t1), s.zHi,
                 s.arcCtrR, s.arcCtrZ, s.arcRad};
        } else {
            return false;
        }
        for (double v : {p.r0, p.z0, p.r1, p.z1, p.cr, p.cz, p.a})
            if (!std::isfinite(v)) return false;
        out.push_back(p);
    }
    return !out.empty();
}

void fillSeg(const Prim &p, M5ToolSeg &s, bool first) {
    s = M5ToolSeg{};
    if (first && p.kind == 1 && std::fabs(p.r0) <= 1e-9 && std::fabs(p.z1 - p.z0) <= 1e-12) {
        s.kind = M5SEG_TIP;
        s.zLo = s.zHi = p.z0;
        s.radius = p.r1;
        s.rLo = 0.0;
        s.rHi = p.r1;
        return;
    }
    if (p.kind == 1) {
        s.kind = M5SEG_LINE;
        s.zLo = p.z0, s.zHi = p.z1, s.rLo = p.r0, s.rHi = p.r1;
        s.radius = std::fmax(p.r0, p.r1);
        return;
    }
    s.kind = M5SEG_ARC;
    s.zLo = std::fmin(p.z0, p.z1);
    s.zHi = std::fmax(p.z0, p.z1);
    s.arcCtrR = p.cr, s.arcCtrZ = p.cz, s.arcRad = p.a;
    s.rLo = p.r0, s.rHi = p.r1;
    s.radius = (s.zLo <= p.cz && p.cz <= s.zHi) ? p.cr + p.a : std::fmax(p.r0, p.r1);
}

Prim cornerArc(double cr, double cz, double a, double fromAng, double toAng) {
    return {2, cr + a * std::cos(fromAng), cz + a * std::sin(fromAng), cr + a * std::cos(toAng),
            cz + a * std::sin(toAng), cr, cz, a};
}

} // namespace

extern "C" int MkToolOffset(const M5ToolProfile *in, double dist, int mode, M5ToolProfile *out) {
    if (!in || !out || (mode != 0 && mode != 1) || in->nSeg < 1 || !in->segs || !std::isfinite(dist)) return CAMGEOM_ERR_PROFILE;
    std::vector<Prim> orig;
    if (!fromSegs(in, orig)) return CAMGEOM_ERR_PROFILE;

    // A profile that starts off the axis with a non-horizontal primitive
    // (a cone point) gets an implicit start at the axis.
    std::vector<Prim> res;
    std::vector<Prim> src;  // original of each entry of res, for direction tests
    const double d = dist;
    for (std::size_t i = 0; i < orig.size(); ++i) {
        Prim p = orig[i];
        if (!shift(p, d)) continue;  // arc shrunk away: neighbours are trimmed below
        if (!res.empty()) {
            Prim &q = res.back();
            double er = q.r1, ez = q.z1;
            if (std::hypot(er - p.r0, ez - p.z0) > 1e-9) {
                const Prim &po = src.back();  // original before the joint
                double t1r, t1z, t2r, t2z;
                endTangent(po, t1r, t1z);
                startTangent(orig[i], t2r, t2z);
                double turn = t1r * t2z - t1z * t2r;  // > 0: left turn, a convex corner
                bool adjacent = std::hypot(po.r1 - orig[i].r0, po.z1 - orig[i].z0) <= 1e-9;
                double pr, pz;
                if (adjacent && turn > 0 && d > 0) {
                    // Outward normals of the two tangents bound the corner arc.
                    double a0 = std::atan2(-t1r, t1z), a1 = std::atan2(-t2r, t2z);
                    if (a1 < a0) a1 += 2 * M_PI;
                    res.push_back(cornerArc(po.r1, po.z1, d, a0, a1));
                    src.push_back(res.back());
                } else if (crossing(q, p, 0.5 * (er + p.r0), 0.5 * (ez + p.z0), pr, pz)) {
                    q.r1 = pr, q.z1 = pz;
                    p.r0 = pr, p.z0 = pz;
                } else {
                    res.push_back({1, er, ez, p.r0, p.z0, 0, 0, 0});
                    src.push_back(res.back());
                }
            }
        }
        res.push_back(p);
        src.push_back(orig[i]);
    }
    // Drop primitives that the trimming reversed, joining their neighbours.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < res.size(); ++i) {
            if (forward(res[i], src[i])) continue;
            res.erase(res.begin() + static_cast<long>(i));
            src.erase(src.begin() + static_cast<long>(i));
            if (i > 0 && i < res.size()) {
                double pr, pz;
                if (crossing(res[i - 1], res[i], res[i - 1].r1, res[i - 1].z1, pr, pz)) {
                    res[i - 1].r1 = pr, res[i - 1].z1 = pz;
                    res[i].r0 = pr, res[i].z0 = pz;
                }
            }
            changed = true;
            break;
        }
    }
    if (res.empty()) return CAMGEOM_ERR_PROFILE;
    // The profile starts at the axis.
    Prim &f = res.front();
    if (f.r0 > 1e-9) {
        double tr, tz;
        startTangent(f, tr, tz);
        if (f.kind == 1 && std::fabs(tz) <= 1e-12) {
            f.r0 = 0.0;
        } else if (f.kind == 1) {
            // A point at the axis offset outward: a sphere zone about the
            // original point closes it.
            double a1 = std::atan2(tz, tr) - M_PI / 2;
            Prim cap = cornerArc(0.0, f.z0 - d * std::sin(a1), d, -M_PI / 2, a1);
            res.insert(res.begin(), cap);
        }
    } else if (f.r0 < -1e-9 && f.kind == 1) {
        // Shrunk across the axis: cut the primitive at r = 0.
        double t = -f.r0 / (f.r1 - f.r0);
        if (t > 0 && t < 1) f.z0 += t * (f.z1 - f.z0), f.r0 = 0.0;
    }

    M5ToolSeg *segs = nullptr;
    long long bytes = static_cast<long long>(res.size()) * static_cast<long long>(sizeof(M5ToolSeg));
    if (bytes > 0x7fffffffLL) return KELQ_MEM_NOMEM;
    if (int st = RkMemAlloc(static_cast<int>(bytes), &segs)) return st;
    double top = -1e300, bottom = 1e300;
    for (std::size_t i = 0; i < res.size(); ++i) {
        fillSeg(res[i], segs[i], i == 0);
        top = std::fmax(top, segs[i].zHi);
        bottom = std::fmin(bottom, segs[i].zLo);
    }
    if (out == in || out->segs == in->segs) {
        M5ToolSeg *old = in->segs;
        RkMemFree(&old);
    }
    out->segs = segs;
    out->nSeg = static_cast<int>(res.size());
    out->top = top;
    out->bottom = bottom;
    return 0;
}
