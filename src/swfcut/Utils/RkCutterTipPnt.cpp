// Tool tip from a surface contact, by cutter type.
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

constexpr double kZero = 1e-12;

extern "C" MILL5_API int RkCutterTipPnt(const M5MillTool *tool, const double P[3], const double n[3], const double a[3],
                                        const double f[3], double tip[3]) {
    if (!tool || !P || !n || !a || !f || !tip) return M5_REFUSED;
    const double rc = tool->cornerRad, r0 = tool->radialOff;
    const int type = tool->type;
    double out[3] = {P[0], P[1], P[2]};

    // Corner term: from the contact to the corner centre, then down the axis.
    const bool corner = type != M5TOOL_FLAT && type != M5TOOL_TAPER_FLAT;
    if (corner)
        for (int k = 0; k < 3; ++k) out[k] += rc * (n[k] - a[k]);

    if (type != M5TOOL_BALL && type != M5TOOL_TAPER_BALL) {
        // Radial direction: the part of the normal across the axis; when the
        // normal runs along the axis, minus the part of the fallback.
        double axn[3], u[3];
        M5Cross(a, n, axn);
        if (M5Len(axn) < kZero) M5Cross(f, a, axn);
        M5Cross(axn, a, u);
        M5UnitIfLong(u);
        for (int k = 0; k < 3; ++k) out[k] += r0 * u[k];
    }
    for (int k = 0; k < 3; ++k) tip[k] = out[k];
    return 0;
}
