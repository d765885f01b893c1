// Standard cutter profiles: ball, flat, bull-nose and their tapered forms.
#include "kelq/mill3.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"

#include <cmath>
#include <initializer_list>

namespace {

// Builds a cutter's side profile, from the tip upward, as a chain of flat tip, corner arc, flank
// and straight wall, leaving out pieces with no extent. MillToolOffset checks the sizes, fills a
// local array through the three helpers, copies it to allocated memory and applies any offset. The
// caller's profile is written only once all of that has succeeded.
constexpr double kEps = 1e-12;

void line(M5ToolSeg &s, double r0, double z0, double r1, double z1) {
    s = M5ToolSeg{};
    s.kind = M5SEG_LINE;
    s.rLo = r0, s.zLo = z0, s.rHi = r1, s.zHi = z1;
    s.radius = std::fmax(r0, r1);
}

void tip(M5ToolSeg &s, double r, double z) {
    s = M5ToolSeg{};
    s.kind = M5SEG_TIP;
    s.zLo = s.zHi = z;
    s.radius = s.rHi = r;
}

void arc(M5ToolSeg &s, double cr, double cz, double a, double zLo, double zHi) {
    s = M5ToolSeg{};
    s.kind = M5SEG_ARC;
    s.arcCtrR = cr, s.arcCtrZ = cz, s.arcRad = a;
    s.zLo = zLo, s.zHi = zHi;
    s.rLo = cr + std::sqrt(std::fmax(a * a - (zLo - cz) * (zLo - cz), 0.0));
    s.rHi = cr + std::sqrt(std::fmax(a * a - (zHi - cz) * (zHi - cz), 0.0));
    // The piece's largest radius: an arc spanning its centre's height bulges to cr + a, otherwise
    // the wider end decides.
    s.radius = (zLo <= cz && cz <= zHi) ? cr + a : std::fmax(s.rLo, s.rHi);
}

} // namespace

extern "C" int MillToolOffset(double z0, double offset, int mode, double dia, double taperAng, double cornerRad,
                              double cutLen, double taperLen, double length, double shankDia, double shankLen,
                              const void *extra, M5ToolProfile *profile) {
    (void)cutLen, (void)shankDia, (void)shankLen, (void)extra;
    if (!profile || mode != 5) return MILL3_ERR_TOOL;
    for (double v : {z0, offset, dia, taperAng, cornerRad, taperLen, length})
        if (!std::isfinite(v)) return MILL3_ERR_TOOL;
    const double R = dia / 2, rc = cornerRad, L = length, a = taperAng;
    if (R <= kEps || rc < 0 || L <= kEps || std::fabs(a) >= M_PI / 2) return MILL3_ERR_TOOL;
    const double s = std::sin(a), c = std::cos(a);
    const double zTop = z0 + L;

    M5ToolSeg seg[5];
    int n = 0;
    if (std::fabs(a) < kEps) {
        if (rc > R + kEps) return MILL3_ERR_TOOL;
        double cr = R - rc;
        if (cr > kEps) tip(seg[n++], cr, z0);
        // With dia 10, cornerRad 2 and length 30 the tip has radius 3, the arc rises 2 and the
        // wall runs at radius 5 up to 30. A tool shorter than its corner gets the arc cut off at
        // zTop.
        if (rc > kEps) arc(seg[n++], cr < kEps ? 0.0 : cr, z0 + rc, rc, z0, std::fmin(z0 + rc, zTop));
        if (zTop > z0 + rc + kEps) line(seg[n++], R, z0 + rc, R, zTop);
    } else {
        // Flank through (R, z0) at angle a from the axis; the corner arc is
        // tangent to the tip plane and to the flank.
        double cr = R - rc * (1 - s) / c;
        if (cr < -1e-9) return MILL3_ERR_TOOL;  // corner wider than the flank allows
        if (cr < kEps) cr = 0.0;
        // For R 5, rc 1 and 30 degrees, cr is about 4.423 and the corner ends 0.5 above z0 at
        // radius 5.289, which is also the flank's 5 + 0.5 tan 30.
        double zFlank = z0 + rc * (1 - s);       // where the corner meets the flank
        double rFlank = cr + rc * c;
        double zTaper = (taperLen > kEps) ? std::fmin(z0 + taperLen, zTop) : zTop;
        if (cr > kEps) tip(seg[n++], cr, z0);
        if (rc > kEps) arc(seg[n++], cr, z0 + rc, rc, z0, zFlank);
        // A taper ending below the top of the corner adds no flank; the wall then starts where the
        // corner ends.
        double zEnd = std::fmax(zTaper, zFlank);
        double rEnd = R + (zEnd - z0) * std::tan(a);
        if (rc <= kEps) rFlank = R, zFlank = z0;
        if (zEnd > zFlank + kEps) line(seg[n++], rFlank, zFlank, rEnd, zEnd);
        if (zTop > zEnd + kEps) line(seg[n++], rEnd, zEnd, rEnd, zTop);
    }
    if (n == 0) return MILL3_ERR_TOOL;

    M5ToolSeg *segs = nullptr;
    if (int st = RkMemAlloc(n * static_cast<int>(sizeof(M5ToolSeg)), &segs)) return st;
    for (int i = 0; i < n; ++i) segs[i] = seg[i];
    // From here the segment array belongs to base, so a failed offset must free it before
    // returning.
    M5ToolProfile base{zTop, z0, n, segs};
    if (std::fabs(offset) > kEps) {
        int st = MkToolOffset(&base, offset, 1, &base);
        if (st) {
            RkMemFree(&base.segs);
            return st;
        }
    }
    *profile = base;
    return 0;
}
