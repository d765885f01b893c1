// The largest radius of a tool profile up to a height above its tip.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Tool.h"

#include <cmath>

// Starts from the tool radius and raises it with each wider segment, from the second one upward,
// stopping at the first whose top reaches h.
double RkSwfToolProfRadius(const M5ToolProfile *profile, double h) {
    if (!profile) return 0.0;
    double r = M5ToolRadius(profile);
    if (std::fabs(h) < 1e-12 || profile->nSeg < 2 || !profile->segs) return r;
    for (int i = 1; i < profile->nSeg; ++i) {
        const M5ToolSeg &s = profile->segs[i];
        double ri;
        if (s.kind == M5SEG_ARC) {
            ri = s.arcCtrR + s.arcRad;
        } else if (s.kind == M5SEG_TIP) {
            ri = s.radius;
        } else {
            // A straight segment counts only up to h: from radius 5 at z 2 to 9 at z 10, h = 6
            // gives 5 + 4 * 4 / 8 = 7.
            const double span = s.zHi - s.zLo;
            if (h - 1e-12 > s.zHi || std::fabs(span) < 1e-12)
                ri = s.rHi;
            else
                ri = s.rLo + (s.rHi - s.rLo) * (h - s.zLo) / span;
        }
        if (ri > r) r = ri;
        if (s.zHi > h - 1e-12) break;
    }
    return r;
}
