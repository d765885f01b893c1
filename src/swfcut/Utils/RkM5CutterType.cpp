// Classification of the cutter record and its derived corner geometry.
#include "mill5/mill5.h"

#include <cmath>

namespace {

// Checks a cutter record and fills its derived fields in place, setting the type as well when the
// record comes unclassified. A straight tool is sorted by comparing its corner radius with its
// radius; a tapered one goes through taperedCorner, which reads the stored sine and cosine of the
// taper and so must run after they are set. A refused record is left unchanged.
constexpr double kZero = 1e-12;

// Corner geometry of a tapered flank; sets the type only when `classify`.
void taperedCorner(M5MillTool *t, bool classify) {
    const double R = t->radius, rc = t->cornerRad, s = t->sinTaper, c = t->cosTaper;
    if (std::fabs(rc) < kZero) {
        t->cornerRad = 0;
        if (classify) t->type = M5TOOL_TAPER_FLAT;
        t->radialOff = R;
        t->effRadius = R;
        t->effCornerRad = 0;
        return;
    }
    // With s = 0.6, c = 0.8, rc = 1 and R = 2 the effective corner is 0.4, the effective radius
    // 2.3 and the offset 1.5, a tapered bullnose; R = 0.5 gives an offset of 0, a tapered ball.
    t->effCornerRad = (1 - s) * rc;
    t->effRadius = s * (1 - s) * rc / c + R;
    t->radialOff = t->effRadius - c * rc;
    if (t->radialOff < -kZero) {
        if (classify) t->type = M5TOOL_WHEEL;
    } else if (t->radialOff > kZero) {
        if (classify) t->type = M5TOOL_TAPER_BULLNOSE;
    } else {
        if (classify) t->type = M5TOOL_TAPER_BALL;
        t->radialOff = 0;
    }
}

} // namespace

extern "C" MILL5_API int RkM5CutterType(M5MillTool *t) {
    if (!t) return M5_REFUSED;
    const double R = t->radius, rc = t->cornerRad, L = t->length, a = t->taperAng;
    // NaN or infinite dimensions are invalid like negative ones.
    if (!std::isfinite(R) || !std::isfinite(rc) || !std::isfinite(L) || !std::isfinite(a)) return M5_REFUSED;
    if (rc < -kZero || R < -kZero || L < kZero) return M5_REFUSED;

    // A type already given is kept even where the dimensions suggest another; only the fields
    // derived from it are worked out again.
    if (t->type != M5TOOL_UNCLASSIFIED) {
        t->sinTaper = std::sin(a);
        t->cosTaper = std::cos(a);
        switch (t->type) {
        case M5TOOL_BALL:
            t->radialOff = 0, t->effCornerRad = R, t->effRadius = R;
            break;
        case M5TOOL_FLAT:
        case M5TOOL_TAPER_FLAT:
            t->radialOff = R, t->effRadius = R, t->effCornerRad = 0;
            break;
        case M5TOOL_BULLNOSE:
            t->radialOff = R - rc, t->effCornerRad = rc, t->effRadius = R;
            break;
        default:
            taperedCorner(t, false);
            break;
        }
        return 0;
    }

    if (std::fabs(a) < kZero) {
        t->taperAng = 0, t->sinTaper = 0, t->cosTaper = 1;
        // Ball is tested before flat, so a record with both radii zero becomes a ball.
        if (std::fabs(R - rc) < kZero) {
            t->type = M5TOOL_BALL;
            t->radialOff = 0, t->effCornerRad = R, t->effRadius = R;
        } else if (std::fabs(rc) < kZero) {
            t->type = M5TOOL_FLAT;
            t->cornerRad = 0, t->radialOff = R, t->effRadius = R, t->effCornerRad = 0;
        } else {
            t->type = R - rc < -kZero ? M5TOOL_WHEEL : M5TOOL_BULLNOSE;
            t->radialOff = R - rc, t->effCornerRad = rc, t->effRadius = R;
        }
        return 0;
    }

    t->sinTaper = std::sin(a);
    t->cosTaper = std::cos(a);
    taperedCorner(t, true);
    return 0;
}
