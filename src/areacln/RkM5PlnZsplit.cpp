// Depth splitting of one pass at a height: the pass keeps what lies at or
// above the level, the stretches below it raised onto the level or cut out;
// a second pass receives what lies below, each stretch bounded by the
// crossings of the level.
#include "areacln/M5PlaneCut.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/areacln/RkM5PlnZsplit");

namespace {

// The location where the move from P to Q crosses the height z.
M5ToolLoc crossing(const M5ToolLoc &P, const M5ToolLoc &Q, double z) {
    const double t = (z - P.tip[2]) / (Q.tip[2] - P.tip[2]);
    M5ToolLoc X;
    std::memset(&X, 0, sizeof X);
    X.kind = P.kind;
    X.pieceId = P.pieceId;
    X.param = P.param + t * (Q.param - P.param);
    M5Lerp3(P.tip, Q.tip, t, X.tip);
    M5Lerp3(P.axis, Q.axis, t, X.axis);
    M5UnitIfLong(X.axis);
    for (int k = 0; k < 3; ++k) X.prjDir[k] = -X.axis[k];
    X.hit = P.hit;
    X.hit.u = P.hit.u + t * (Q.hit.u - P.hit.u);
    X.hit.v = P.hit.v + t * (Q.hit.v - P.hit.v);
    M5Lerp3(P.hit.pt, Q.hit.pt, t, X.hit.pt);
    M5Lerp3(P.hit.normal, Q.hit.normal, t, X.hit.normal);
    M5UnitIfLong(X.hit.normal);
    X.prjCtl = P.prjCtl;
    return X;
}

// A location array being filled, with room for every entry it gets.
struct Arr {
    M5ToolLoc *l = nullptr;
    int n = 0;
    void add(const M5ToolLoc &x) { l[n++] = x; }
};

} // namespace

int RkM5PlnZsplit(double, double z, int keepBelow, M5Pass *pass, M5Pass *below) {
    if (!pass || !below || (pass->n > 0 && !pass->locs)) return M5_REFUSED;
    const int n = pass->n > 0 ? pass->n : 0;
    const long long room = 2LL * (n + 5);
    Arr K, D;
    RkArrayGuard<M5ToolLoc> keptGuard(&K.l, nullptr), belowGuard(&D.l, nullptr);
    if (M5Alloc(&K.l, room) != 0 || M5Alloc(&D.l, room) != 0) {
        M5_LOG(M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    const M5ToolLoc *in = pass->locs;
    for (int j = 0; j < n; ++j) {
        const M5ToolLoc &Q = in[j];
        const bool qAbove = Q.tip[2] >= z - 1e-12;
        bool up = false, down = false;
        M5ToolLoc X;
        if (j > 0) {
            const M5ToolLoc &P = in[j - 1];
            const bool pAbove = P.tip[2] >= z - 1e-12;
            if (pAbove != qAbove) {
                if (std::fabs(Q.tip[2] - P.tip[2]) < 1e-12) return M5_REFUSED;
                X = crossing(P, Q, z);
                M5ToolLoc d = X;
                d.kind = pAbove ? -2 : -3;
                D.add(d);
                down = pAbove;
                up = !pAbove;
            }
        }
        if (qAbove) {
            if (up) {
                if (K.n == 0) {
                    K.add(X);
                } else {
                    // After the last kept entry whose drive parameter lies
                    // before the crossing's (the first entry when none does).
                    int at = 0;
                    for (int e = K.n - 1; e >= 1; --e)
                        if (K.l[e].param < X.param - 1e-12) {
                            at = e;
                            break;
                        }
                    K.n = at + 1;
                    K.add(X);
                }
            }
            K.add(Q);
        } else {
            D.add(Q);
            if (down) K.add(X);
            if (Q.hit.normal[2] < -1e-12 || (K.n > 0 && K.l[K.n - 1].param > Q.param - 1e-12)) continue;
            if (keepBelow) {
                M5ToolLoc r = Q;
                r.tip[2] = z;
                K.add(r);
            } else if (K.n > 0) {
                K.l[K.n - 1].kind = -1;
            }
        }
    }
    int inner = 0;
    for (int i = 1; i + 1 < D.n; ++i) inner += D.l[i].kind < 1;
    M5Free(&pass->locs);
    M5Free(&below->locs);
    pass->locs = K.l;
    pass->n = K.n;
    pass->cap = (int)room;
    K.l = nullptr;
    below->locs = D.l;
    below->n = D.n;
    below->cap = (int)room;
    below->dirCode = pass->dirCode;
    below->inUse = 1 + inner;
    D.l = nullptr;
    return M5_OK;
}
