// Tool projection onto a list of drive surfaces: the nearest contact, the
// earlier surface kept on a near tie.
#include "swfcut/Utils/SwfPrj.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include <cmath>

// Projects the tool along D onto each surface of a list through RkPrjDriveSrf and keeps the
// nearest contact with its distance and surface index. Surfaces without a map are passed over, as
// are, except in modes 1 and 3, those whose map box misses the tool's plan box. Without any
// contact the result is 1 and the outputs stay as they came.
int RkSwfPrjDriveSrfs(double tol, const M5ToolProfile *profile, int mode, int n, const M5SrfRec *srfs,
                      const double A[3], const double tip[3], const double D[3], int *srfIndex, double *dist,
                      M5SrfPt *contact) {
    if (n < 1 || !srfs || !profile || !A || !tip || !D || !srfIndex || !dist || !contact) return M5_REFUSED;
    // Plan box of the tool standing on the tip.
    double rw = 0;
    for (int i = 0; i < profile->nSeg && profile->segs; ++i) rw = std::fmax(rw, M5SegExtent(profile->segs[i]));
    const double h = profile->top - profile->bottom;
    double box[4];
    for (int k = 0; k < 2; ++k) {
        const double e = tip[k] + h * A[k];
        box[2 * k] = std::fmin(tip[k], e) - rw;
        box[2 * k + 1] = std::fmax(tip[k], e) + rw;
    }
    const double eps = 0.01 * tol;
    const int later = mode == 3 ? 1 : mode;
    bool taken = false;
    double best = 1e20;
    M5SrfPt wc = *contact;
    for (int i = 0; i < n; ++i) {
        const M5SrfRec &s = srfs[i];
        if (!s.map) continue;
        if (mode != 1 && mode != 3) {
            const double *mb = s.map->box;
            if (box[0] > mb[1] + eps || mb[0] - eps > box[1] || box[2] > mb[3] + eps || mb[2] - eps > box[3]) continue;
        }
        double d = best;
        // Mode 3, with its boundary-edge fallback, applies to the first list entry only; later
        // ones run as mode 1.
        const int st = RkPrjDriveSrf(tol, profile, i == 0 ? mode : later, A, tip, &s, D, &d, &wc);
        if (st == M5_ABORT) return st;
        if (st != 0) continue;
        // With tol = 0.01 a later surface must be nearer by more than 0.0001: against 5, a
        // distance of 4.99995 changes nothing.
        if (taken && !(d < best - eps)) continue;
        taken = true;
        best = d;
        *dist = d;
        *srfIndex = s.index;
        *contact = wc;
    }
    return taken ? 0 : 1;
}
