// Test-side geometry of a revolved tool profile, independent of the module:
// where a point lies against the tool and how far the tool reaches along a
// direction. Used to check tool placements geometrically.
#ifndef MILL5_TESTS_SWFCUT_TOOLORACLE_H
#define MILL5_TESTS_SWFCUT_TOOLORACLE_H

#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mill3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace m5oracle {

struct RZ {
    double r, z;
};

// Angle range of an arc segment about its centre.
inline void arcAngles(const M5ToolSeg &s, double *a0, double *a1) {
    *a0 = std::asin(std::clamp((s.zLo - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
    *a1 = std::asin(std::clamp((s.zHi - s.arcCtrZ) / s.arcRad, -1.0, 1.0));
}

// Point at t in [0, 1] along a profile segment (a tip element runs from the
// axis out to its radius).
inline RZ segAt(const M5ToolSeg &s, double t) {
    if (s.kind == M5SEG_ARC) {
        double a0, a1;
        arcAngles(s, &a0, &a1);
        double a = a0 + t * (a1 - a0);
        return {s.arcCtrR + s.arcRad * std::cos(a), s.arcCtrZ + s.arcRad * std::sin(a)};
    }
    if (s.kind == M5SEG_TIP) return {t * s.radius, s.zLo};
    return {s.rLo + t * (s.rHi - s.rLo), s.zLo + t * (s.zHi - s.zLo)};
}

// Distance in the (r, z) half-plane from p to the profile curve.
inline double distToProfile(const M5ToolProfile &prof, RZ p) {
    double best = 1e300;
    for (int i = 0; i < prof.nSeg; ++i) {
        const M5ToolSeg &s = prof.segs[i];
        if (s.kind == M5SEG_ARC) {
            double a0, a1;
            arcAngles(s, &a0, &a1);
            double ang = std::atan2(p.z - s.arcCtrZ, p.r - s.arcCtrR);
            if (ang >= a0 && ang <= a1) {
                best = std::min(best, std::fabs(std::hypot(p.r - s.arcCtrR, p.z - s.arcCtrZ) - s.arcRad));
                continue;
            }
            RZ e0 = segAt(s, 0), e1 = segAt(s, 1);
            best = std::min({best, std::hypot(p.r - e0.r, p.z - e0.z), std::hypot(p.r - e1.r, p.z - e1.z)});
            continue;
        }
        RZ a = segAt(s, 0), b = segAt(s, 1);
        double dr = b.r - a.r, dz = b.z - a.z, l2 = dr * dr + dz * dz;
        double t = l2 > 0 ? std::clamp(((p.r - a.r) * dr + (p.z - a.z) * dz) / l2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(p.r - a.r - t * dr, p.z - a.z - t * dz));
    }
    return best;
}

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The tool standing on `tip` along unit `axis`: (r, z) of point p in its frame.
inline RZ toolFrame(const double tip[3], const double axis[3], const double p[3]) {
    double d[3] = {p[0] - tip[0], p[1] - tip[1], p[2] - tip[2]};
    double z = dot(d, axis);
    double q[3] = {d[0] - z * axis[0], d[1] - z * axis[1], d[2] - z * axis[2]};
    return {std::sqrt(dot(q, q)), z};
}

// Smallest value of (x - p) . n over the tool's surface, x running over the
// revolved profile (sampled densely; exact at segment ends). Zero when the
// plane through p with normal n supports the tool, negative when the tool
// crosses it.
inline double supportGap(const M5ToolProfile &prof, const double tip[3], const double axis[3], const double p[3],
                         const double n[3], int samples = 20000) {
    double an = dot(axis, n);
    double perp2 = std::max(0.0, dot(n, n) - an * an);
    double nPerp = std::sqrt(perp2);
    double base = (tip[0] - p[0]) * n[0] + (tip[1] - p[1]) * n[1] + (tip[2] - p[2]) * n[2];
    double best = 1e300;
    for (int i = 0; i < prof.nSeg; ++i)
        for (int k = 0; k <= samples; ++k) {
            RZ q = segAt(prof.segs[i], double(k) / samples);
            best = std::min(best, base + q.z * an - q.r * nPerp);
        }
    return best;
}

// The standard cutters: dimensions and the type the cutter record gets.
struct ToolCase {
    const char *what;
    double dia, taper, corner;
    int type;
};

inline const ToolCase kTools[] = {
    {"ball", 10, 0, 5, M5TOOL_BALL},
    {"flat", 10, 0, 0, M5TOOL_FLAT},
    {"bull-nose", 10, 0, 2, M5TOOL_BULLNOSE},
    {"tapered ball", 2 * 3 * (1 - std::sin(0.2)) / std::cos(0.2), 0.2, 3, M5TOOL_TAPER_BALL},
    {"tapered flat", 10, 0.2, 0, M5TOOL_TAPER_FLAT},
    {"tapered bull-nose", 10, 0.2, 1.5, M5TOOL_TAPER_BULLNOSE},
};

// The cutter record and the host profile of one tool; frees the profile.
struct Tool {
    M5MillTool rec{};
    M5ToolProfile prof{};
    explicit Tool(const ToolCase &c) {
        std::memset(&rec, 0, sizeof rec);
        rec.type = M5TOOL_UNCLASSIFIED;
        rec.radius = c.dia / 2, rec.cornerRad = c.corner, rec.length = 40, rec.taperAng = c.taper;
        EXPECT_EQ(RkM5CutterType(&rec), 0);
        EXPECT_EQ(MillToolOffset(0.0, 0.0, 5, c.dia, c.taper, c.corner, 20, 15, 40, 10, 30, nullptr, &prof), 0);
    }
    ~Tool() { RkMemFree(&prof.segs); }
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;
};

} // namespace m5oracle

#endif
