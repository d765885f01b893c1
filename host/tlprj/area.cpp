// Signed area of a planar loop about an axis.
#include "kelq/tlprj.h"

#include <cmath>

extern "C" double CmFindArea3D(int code, int n, const void *pts, const double axis[3]) {
    if (code != 3 || !pts || !axis || n < 3) return 0;
    const M5MapPt *p = static_cast<const M5MapPt *>(pts);
    // Twice the area is the sum of the corners' cross products about the
    // first corner (which keeps far-off loops exact), read along the axis.
    const double *o = p[0].loc.pt;
    double sum[3] = {0, 0, 0};
    for (int i = 1; i + 1 < n; ++i) {
        const double a[3] = {p[i].loc.pt[0] - o[0], p[i].loc.pt[1] - o[1], p[i].loc.pt[2] - o[2]};
        const double b[3] = {p[i + 1].loc.pt[0] - o[0], p[i + 1].loc.pt[1] - o[1], p[i + 1].loc.pt[2] - o[2]};
        sum[0] += a[1] * b[2] - a[2] * b[1];
        sum[1] += a[2] * b[0] - a[0] * b[2];
        sum[2] += a[0] * b[1] - a[1] * b[0];
    }
    const double area = 0.5 * (sum[0] * axis[0] + sum[1] * axis[1] + sum[2] * axis[2]);
    return std::isfinite(area) ? area : 0;
}
