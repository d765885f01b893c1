// The corner of an L-shaped step along the projection direction.
#include "areacln/M5Refine.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"

#include <cstring>

// Measures the step along P's projection direction, taken as unit length, to decide which end is
// deeper; on 0, M and depth stay unwritten.
int M5StepCorner(const M5ToolLoc &P, const M5ToolLoc &C, double tolA, M5ToolLoc *M, double *depth) {
    double e[3];
    M5Sub(C.tip, P.tip, e);
    const double t = M5Dot(P.prjDir, e);
    if (t > tolA) {
        // With prjDir (0,0,-1), P.tip (0,0,10) and C.tip (5,0,4), t is 6 and M lands at (5,0,10).
        for (int k = 0; k < 3; ++k) M->tip[k] = C.tip[k] - t * P.prjDir[k];
        std::memcpy(M->axis, C.axis, sizeof M->axis);
        M->param = C.param, M->pieceId = C.pieceId;
        *depth = -t;
    } else if (t < -tolA) {
        // t is negative here, so adding it backs P up to C's level.
        for (int k = 0; k < 3; ++k) M->tip[k] = P.tip[k] + t * P.prjDir[k];
        std::memcpy(M->axis, P.axis, sizeof M->axis);
        M->param = P.param, M->pieceId = P.pieceId;
        *depth = t;
    } else {
        return 0;
    }
    std::memcpy(M->prjDir, P.prjDir, sizeof M->prjDir);
    return 1;
}
