// The crossings of an iso line with the trim loops of the store, in loop
// order and along each loop; a crossing at a loop point comes once for each
// of its two segments.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include <cstring>

// Scans the trim loops held by the store, not the faces passed in, for segments whose u (isoDir 1)
// or v range contains the value. Hits fill a caller-owned array that is reused between calls and
// grown in tens. A record names its loop and segment, so the store's numbering must still hold
// when it is read.
M5_SOURCE("src/gsrf/RkM5IsoXpt");

int RkM5IsoXpt(double tol, int nFaces, const M5PrjFace *faces, int isoDir, double value, int *cap, int *count,
               M5LoopXing **xings) {
    (void)tol, (void)nFaces, (void)faces;
    *count = 0;
    if (!*xings || *cap < 1) {
        if (int st = M5Resize(xings, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10;
    }
    int nLoops = 0;
    int32_t *counts = nullptr;
    M5SrfPt **loops = nullptr;
    RkM5TrimLoopsGet(&nLoops, &counts, &loops);
    constexpr double kIsoEps = 1e-9;
    for (int l = 0; l < nLoops; ++l) {
        const M5SrfPt *P = loops[l];
        if (!P) continue;
        for (int k = 0; k + 1 < counts[l]; ++k) {
            const double ka = isoDir == 1 ? P[k].u : P[k].v, kb = isoDir == 1 ? P[k + 1].u : P[k + 1].v;
            const double lo = ka < kb ? ka : kb, hi = ka < kb ? kb : ka;
            // The range is widened at both ends, so frac can fall slightly outside 0..1. A NaN
            // coordinate fails the negated test and is skipped.
            if (!(lo - kIsoEps <= value && value <= hi + kIsoEps)) continue;
            if (*count >= *cap) {
                if (int st = M5Resize(xings, (long long)*cap + 10)) {
                    M5_LOG(M5ERR_NO_MEMORY);
                    return st;
                }
                *cap += 10;
            }
            M5LoopXing &x = (*xings)[(*count)++];
            std::memset(&x, 0, sizeof x);
            x.flag = 3;
            x.loop = l;
            x.seg = k;
            // With ends 2 and 4 and value 2.5, frac is 0.25. A segment lying along the iso line
            // would divide by almost nothing, so its first point stands for it.
            if (hi - lo >= kIsoEps) {
                x.frac = (value - ka) / (kb - ka);
                M5SrfPtInterp(&P[k], &P[k + 1], x.frac, &x.loc);
            } else {
                x.frac = 0;
                x.loc = P[k];
            }
        }
    }
    return M5_OK;
}
