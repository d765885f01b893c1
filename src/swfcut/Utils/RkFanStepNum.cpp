// Number of steps in which a change of tool axis is cut.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

int RkFanStepNum(double tol, const M5ToolProfile *profile, const SwfPassCtx *ctx, const double axisA[3],
                 const double axisB[3], int *n) {
    if (!n || !axisA || !axisB) return M5_REFUSED;
    double s;
    if (ctx) {
        s = ctx->fanStep;
    } else {
        // The angle at which an arc of the tool radius leaves its chord by tol/2.
        const double r = M5ToolRadius(profile);
        s = std::acos((r - tol / 2) / r);
    }
    if (std::fabs(s) < 1e-12) {
        *n = 10;
        return 0;
    }
    double c = M5Dot(axisA, axisB);
    if (c > 1) c = 1;
    if (c < -1) c = -1;
    const double q = std::acos(c) / s + 0.99;
    // The clamp is made on the double: a quotient that is not finite, or
    // beyond the range of int, never reaches the conversion.
    int steps;
    if (!std::isfinite(q) || q < 3)
        steps = 3;
    else if (q > 100)
        steps = 100;
    else
        steps = static_cast<int>(q);
    *n = steps;
    return 0;
}
