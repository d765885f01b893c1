// The last location between two neighbours at which the tool still rests on
// the part surfaces before its contact passes to a check surface, found by
// bisecting the move between them.
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

// Every halving at least halves the angle between the end axes and, unless
// a re-projection moves the midpoint, the chord; 64 halvings take any chord
// a double can hold below any tolerance.
constexpr int kMaxHalvings = 64;

// The midpoint of A and B, before its projection.
void midpoint(const M5ToolLoc &A, const M5ToolLoc &B, M5ToolLoc *M) {
    std::memset(M, 0, sizeof *M);
    M->kind = A.kind;
    M->pieceId = A.pieceId;
    M->param = (A.param + B.param) / 2;
    for (int k = 0; k < 3; ++k) {
        M->tip[k] = A.tip[k] + (B.tip[k] - A.tip[k]) / 2;
        M->axis[k] = A.axis[k] + B.axis[k];
        M->prjDir[k] = A.prjDir[k] + B.prjDir[k];
    }
    // Opposite axes have no mean: the part side's axis stands instead of a
    // zero vector scaled into NaN.
    if (M5Dot(M->axis, M->axis) < 1e-12)
        for (int k = 0; k < 3; ++k) M->axis[k] = A.axis[k];
    else
        M5UnitIfLong(M->axis);
    if (M5Dot(M->prjDir, M->prjDir) < 1e-12)
        for (int k = 0; k < 3; ++k) M->prjDir[k] = -M->axis[k];
    else
        M5UnitIfLong(M->prjDir);
}

} // namespace

int RkM5RefineLocPair(const M5ToolProfile *profile, const M5OpParams *params, const M5ToolLoc *a,
                      const M5ToolLoc *b, M5ToolLoc *out) {
    if (!a || !b || !out || !profile || !params) return M5_REFUSED;
    const int nPart = params->nPartSrf;
    if (a->hit.srf >= nPart || a->pieceId != b->pieceId) return 0;
    const double tol = params->tol;

    M5ToolProfile checkProf{};
    RkArrayGuard<M5ToolSeg> checkGuard(&checkProf.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;
    // A location that carries a band (upper above lower: a side strand's
    // level band) is projected inside it and in its own mode; unbanded, the
    // wide search would meet the walls behind the tool. Plane-cut locations
    // carry none.
    const bool banded = a->prjCtl.upper > a->prjCtl.lower;
    const M5PrjCtl band = a->prjCtl;
    const int mode = banded ? band.mode : M5PRJ_EXTENT;
    const M5PrjTwoSet two{tol, 0.1 * tol, params, &checkProf, banded ? &band : nullptr};

    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    M5ToolLoc A = *a, B = *b, M;
    int status = 0;
    const double stopTol = 0.57735 * tol;
    for (int step = 0; step < kMaxHalvings; ++step) {
        double chord[3];
        M5Sub(B.tip, A.tip, chord);
        if (M5Dot(chord, chord) <= tol * tol && M5Dot(A.axis, B.axis) >= 0.9998477) break;
        midpoint(A, B, &M);

        double d;
        M5PrjHit hit;
        bool partFound;
        // An abort or a failure ends the search with its status; a made-up
        // location is never handed back as found.
        if (int st = M5LowerTwoSets(two, profile, mode, M.axis, M.tip, M.prjDir, A.pieceId, M5LowerMiss{}, true,
                                    &partCache, &checkCache, &d, &hit, &partFound)) {
            status = st;
            break;
        }
        M.hit = hit;
        if (d > tol || d < -1e-9)
            for (int k = 0; k < 3; ++k) M.tip[k] += d * M.prjDir[k];
        if (M5Near3(M.tip, A.tip, stopTol) || M5Near3(M.tip, B.tip, stopTol)) break;

        if (M.hit.srf < nPart) {
            const int kind = A.kind;
            const M5LoopXing xing = A.xing;
            A = M;
            A.kind = kind, A.xing = xing;
        } else {
            const int kind = B.kind;
            const M5LoopXing xing = B.xing;
            B = M;
            B.kind = kind, B.xing = xing;
        }
    }
    if (status) return status;
    *out = A;
    return 0;
}
