// Clamping a tool axis into the tilt range about the reference axis.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Vec.h"

#include <cmath>

void RkAxisTiltClamp(double minTilt, double maxTilt, const double ref[3], double axis[3]) {
    if (!ref || !axis) return;
    const double kPiLimit = 3.141592653588793;
    const bool hasMax = maxTilt >= 0 && maxTilt <= kPiLimit;
    const bool hasMin = minTilt >= 1e-12 && minTilt <= kPiLimit;
    const double cmax = hasMax ? std::cos(maxTilt) : -2.0;
    const double cmin = hasMin ? std::cos(minTilt) : 2.0;
    const M5Vec R = load(ref), A = load(axis);
    const double c = dot(A, R);
    double target, ct;
    if (cmax > c)
        target = maxTilt, ct = cmax;
    else if (c > cmin)
        target = minTilt, ct = cmin;
    else
        return;
    if (!(ct > -1.0)) return;
    M5Vec p = A - c * R;
    if (len2(p) < 1e-12) return;  // along the reference: no side to lean to
    p = unit(p);
    store(unit(std::cos(target) * R + std::sin(target) * p), axis);
}
