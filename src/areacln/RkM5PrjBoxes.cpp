// Segment boxes of a tool profile for the projections, and the mode
// replacements of the projection-mode table.
#include "areacln/M5Projection.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"

#include <cmath>

// Boxes each tool segment in space by walking along the axis from the tip, and swaps a projection
// mode for its table replacement when the direction is vertical or opposes the axis.
void M5SegBoxes(const M5ToolProfile *profile, const double axis[3], const double tip[3], M5BoxWiden widen,
                double tol, double (*boxes)[6]) {
    double s[3] = {tip[0], tip[1], tip[2]};
    for (int i = 0; i < profile->nSeg; ++i) {
        const M5ToolSeg &seg = profile->segs[i];
        // Only the height counts: each segment starts where the previous one ended, so segs must
        // run from the tip without gaps.
        double h = seg.zHi - seg.zLo;
        double e[3] = {s[0] + h * axis[0], s[1] + h * axis[1], s[2] + h * axis[2]};
        double w = widen == M5WIDEN_TOL ? tol : M5SegExtent(seg) * (widen == M5WIDEN_TWICE ? 2.0 : 1.0);
        double *b = boxes[i];
        b[0] = std::fmin(s[0], e[0]) - w, b[1] = std::fmax(s[0], e[0]) + w;
        b[2] = std::fmin(s[1], e[1]) - w, b[3] = std::fmax(s[1], e[1]) + w;
        b[4] = std::fmin(s[2], e[2]), b[5] = std::fmax(s[2], e[2]);
        s[0] = e[0], s[1] = e[1], s[2] = e[2];
    }
}

// Needs a unit dir; 1e-9 on z still admits a lean of about 4.5e-5 radians.
bool M5DirVertical(const double dir[3]) { return std::fabs(dir[2] - 1) < 1e-9 || std::fabs(dir[2] + 1) < 1e-9; }

int M5PrjModeForced(int mode, const double dir[3], const double axis[3]) {
    // Tested first: dir (0,0,-1) with axis (0,0,1) meets both conditions and takes the vertical
    // replacement.
    if (M5DirVertical(dir)) return M5PrjRule(mode).vertical;
    if (std::fabs(M5Dot(dir, axis) + 1) < 1e-12) return M5PrjRule(mode).againstAxis;
    return mode;
}
