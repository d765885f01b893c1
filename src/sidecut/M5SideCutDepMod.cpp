// Level frame of a side cut along a coordinate axis: a missing top or
// bottom comes from the part box, a given one is kept inside it.
#include "utils/M5Log.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <cmath>

M5_SOURCE("src/sidecut/M5SideCutDepMod");

namespace {

// A top or bottom value above this is unset.
constexpr double kUnset = 1e6;

// The coordinate the axis runs along and its sense (+1 / -1), tested in the
// order z, x, y; -1 when the axis is no coordinate axis.
int coordinateAxis(const double axis[3], int *sense) {
    static const int order[3] = {2, 0, 1};
    for (int c : order) {
        if (std::fabs(axis[c] - 1) < 1e-12) return *sense = 1, c;
        if (std::fabs(axis[c] + 1) < 1e-12) return *sense = -1, c;
    }
    return -1;
}

bool frameUsable(const M5LevelFrame *f) {
    // A NaN value is neither set nor unset; infinity above 1e6 reads unset.
    return !std::isnan(f->topValue) && !std::isnan(f->bottomValue) && M5Finite3(f->topPt) &&
           M5Finite3(f->bottomPt) && M5Finite3(f->axis);
}

} // namespace

extern "C" MILL5_API int M5SideCutDepMod(double tol, M5LevelFrame *frame, const double box[6]) {
    if (!frame || !box || !std::isfinite(tol) || !frameUsable(frame)) return M5_REFUSED;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(box[i])) return M5_REFUSED;
    const bool topSet = frame->topValue <= kUnset, bottomSet = frame->bottomValue <= kUnset;
    int sense = 0;
    const int c = coordinateAxis(frame->axis, &sense);
    if (c < 0) {
        if (topSet && bottomSet) return M5_OK;
        M5_LOG(M5ERR_NO_LEVEL_FRAME);
        return M5_REFUSED;
    }
    const double e = std::min(tol, 0.01), cmin = box[2 * c], cmax = box[2 * c + 1];
    double top, bottom;
    if (sense > 0) {
        top = topSet ? std::min(frame->topPt[c], cmax) : cmax - e;
        bottom = bottomSet ? std::max(frame->bottomPt[c], cmin) : cmin + e;
    } else {
        top = topSet ? std::max(frame->topPt[c], cmin) : cmin + e;
        bottom = bottomSet ? std::min(frame->bottomPt[c], cmax) : cmax - e;
    }
    frame->topValue = frame->topPt[c] = top;
    frame->bottomValue = frame->bottomPt[c] = bottom;
    return M5_OK;
}
