// Keeping the tilt of an interpolated axis to the vertical that of its two
// end axes.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Vec.h"

#include <cmath>

void RkSwfAxisKeepTilt(int force, const double sa[3], const double a[3], const double sb[3], const double b[3],
                       double axis[3]) {
    if (!sa || !a || !sb || !b || !axis) return;
    if (std::fabs(a[2] - b[2]) > 1e-8 || std::fabs(axis[2]) > 0.999999999999) return;
    if (force == 0 && M5Near3(sa, sb, 1e-9)) return;
    const double zm = (a[2] + b[2]) / 2;
    if (std::fabs(zm) > 0.999999999999) {
        store({0, 0, 1}, axis);
        return;
    }
    M5Vec h{axis[0], axis[1], 0};
    if (len2(h) < 1e-12) return;
    h = unit(h);
    const double s = sa[0] * a[0] + sa[1] * a[1];
    if ((sb[0] * b[0] + sb[1] * b[1]) * s > 1e-12) {
        // Both ends lean the same way against their surface directions: the
        // axis leans that way too.
        const M5Vec m = unit(load(sa) + load(sb));
        if (len2(m) >= 1e-12 && (m.x * h.x + m.y * h.y) * s < -1e-12) h = -h;
    }
    store(unit(std::sqrt(1 - zm * zm) * h + M5Vec{0, 0, zm}), axis);
}
