// Refinement of a tool-location list: new, re-projected locations where a
// long move enters surface cells between its ends and where the tool axis
// turns by more than the angle step. The output runs in reverse order.
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "swfcut/Utils/SwfUtils.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

namespace {

// What the re-projections of one refinement share.
struct Refine {
    double tol, tolA;
    const M5ToolProfile *profile;
    const M5OpParams *params;
    const M5CutCtl *cutCtl;
    int kind, mode;
    const M5PrjCtl *limit;
    int leadFlag, onSurface;
    M5PrjTwoSet two;
};

bool interpKind(int kind) { return kind == 0 || kind == 3 || kind == 8; }

// Lowers a new location M, made at fraction f between `lo` and `hi`, onto
// the part surfaces (M's pieceId preferred) and then the check surfaces.
// Without a part contact M takes the contact interpolated between its
// neighbours'. `partFound` tells whether the part projection hit.
int reproject(const Refine &R, M5ToolLoc *M, int m, const M5ToolLoc &lo, const M5ToolLoc &hi, double f,
              M5PrjHit *partCache, M5PrjHit *checkCache, bool *partFound) {
    double d;
    M5PrjHit hit;
    if (int st = M5LowerTwoSets(R.two, R.profile, m, M->axis, M->tip, M->prjDir, M->pieceId,
                                M5LowerMiss{&lo.hit, &hi.hit, f}, true, partCache, checkCache, &d, &hit, partFound))
        return st;
    if (R.leadFlag == 0 ? std::fabs(d) > 1e-12 : d < -1e-12)
        for (int k = 0; k < 3; ++k) M->tip[k] += d * M->prjDir[k];
    M->hit = hit;
    M->prjCtl.mode = m;
    return 0;
}

// A new location at fraction f from `lo` towards `hi`: cleared, with the
// mark 4 only when both neighbours carry it, lo's piece, and the parameter
// and tip interpolated linearly.
void startBetween(const M5ToolLoc &lo, const M5ToolLoc &hi, double f, M5ToolLoc *x) {
    std::memset(x, 0, sizeof *x);
    x->kind = lo.kind == 4 && hi.kind == 4 ? 4 : 1;
    x->pieceId = lo.pieceId;
    x->param = lo.param + f * (hi.param - lo.param);
    M5Lerp3(lo.tip, hi.tip, f, x->tip);
}

bool onOwnSurface(const M5ToolLoc &x) { return x.pieceId == x.hit.srf; }

// Appends X under the on-surface filter; room has been made.
void append(const Refine &R, const M5ToolLoc &X, int *nOut, M5ToolLoc *out) {
    if (R.onSurface == 1 && *nOut > 0 && !onOwnSurface(X) && !onOwnSurface(out[*nOut - 1])) {
        if (*nOut == 1) {
            const bool brk = out[0].kind == 0;
            out[0] = X;
            if (brk) out[0].kind = 0;
        }
        return;
    }
    out[(*nOut)++] = X;
}

// Axis-step locations from b (the last output location) towards a, then a.
// `a` and `b` are taken by value: `b` is the output's last location, and the
// output may move when it grows.
int axisSteps(const Refine &R, const M5ToolLoc a, const M5ToolLoc b, M5PrjHit *partCache, M5PrjHit *checkCache,
              int *cap, int *nOut, M5ToolLoc **out) {
    int nSteps = 0;
    if (!M5Within3(a.axis, b.axis, 1e-6)) {
        SwfPassCtx ctx;
        std::memset(&ctx, 0, sizeof ctx);
        ctx.fanStep = R.cutCtl->maxAngStep;
        RkFanStepNum(R.tol, R.profile, &ctx, a.axis, b.axis, &nSteps);
    }
    if ((long long)*nOut + 1 + nSteps > *cap || !*out) {
        long long newCap = (long long)*nOut + 100 + nSteps;
        if (newCap > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(out, newCap)) return st;
        *cap = static_cast<int>(newCap);
    }
    if (nSteps <= 3) {
        append(R, a, nOut, *out);
        return 0;
    }

    const int k = nSteps - 2;
    double *axes = nullptr;
    RkArrayGuard<double> axesGuard(&axes, nullptr);
    if (int st = RkVecNumInsrt(a.axis, b.axis, 0, k, &axes)) return st;
    int status = 0;
    for (int j = k - 1; j >= 0 && !status; --j) {
        const double f = double(j + 1) / (k + 1);
        M5ToolLoc Q;
        startBetween(a, b, f, &Q);
        for (int c = 0; c < 3; ++c) Q.axis[c] = axes[3 * j + c];
        Q.prjCtl = a.prjCtl;
        Q.prjCtl.mode = R.mode;
        if (R.mode == 8) M5SrfPtInterp(&a.xing.loc, &b.xing.loc, f, &Q.xing.loc);
        if (interpKind(R.kind)) {
            M5Lerp3(a.prjDir, b.prjDir, f, Q.prjDir);
            if (M5Dot(Q.prjDir, Q.prjDir) < 1e-12)
                for (int c = 0; c < 3; ++c) Q.prjDir[c] = -Q.axis[c];
            else
                M5UnitIfLong(Q.prjDir);
        } else if (M5Within3(a.prjDir, b.prjDir, 0.1 * R.tol)) {
            for (int c = 0; c < 3; ++c) Q.prjDir[c] = a.prjDir[c];
        } else {
            for (int c = 0; c < 3; ++c) Q.prjDir[c] = -Q.axis[c];
        }
        bool partFound;
        status = reproject(R, &Q, R.mode, a, b, f, partCache, checkCache, &partFound);
        if (!status) append(R, Q, nOut, *out);
    }
    if (status) return status;
    append(R, a, nOut, *out);
    return 0;
}

void setupRefine(Refine *R, double tol, const M5ToolProfile *profile, const M5OpParams *params,
                 const M5CutCtl *cutCtl, int kind, int mode, const M5PrjCtl *limit, int leadFlag, int onSurface,
                 const M5ToolProfile *checkProf) {
    R->tol = tol, R->tolA = 0.01 * tol;
    R->profile = profile, R->params = params, R->cutCtl = cutCtl;
    R->kind = kind, R->mode = mode, R->limit = limit, R->leadFlag = leadFlag, R->onSurface = onSurface;
    R->two = M5PrjTwoSet{tol, 0.1 * tol, params, checkProf, limit};
}

} // namespace

int RkM5MoveCrossDist(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *partSrfs, int nCheck,
                      const M5SrfRec *checkSrfs, const M5ToolLoc *a, const M5ToolLoc *b, int *n, double **dists,
                      int **srfIds) {
    if (!profile || !a || !b || !n || !dists) return M5_REFUSED;
    *n = 0;
    *dists = nullptr;
    if (srfIds) *srfIds = nullptr;
    if (!partSrfs) nPart = 0;
    if (!checkSrfs) nCheck = 0;
    if (nPart < 0) nPart = 0;
    if (nCheck < 0) nCheck = 0;

    const double *A = a->tip, *B = b->tip;
    double u[3];
    M5Sub(B, A, u);
    const double L2 = M5Dot(u, u);
    // The squared length is held against the tolerance itself (NaN too).
    if (!(tol <= L2)) return 0;
    const double L = std::sqrt(L2);
    for (double &c : u) c /= L;
    double A1[3], B1[3], back[3] = {-u[0], -u[1], -u[2]};
    for (int k = 0; k < 3; ++k) A1[k] = A[k] + 0.1 * tol * a->axis[k], B1[k] = B[k] + 0.1 * tol * b->axis[k];

    const double h = profile->top - profile->bottom;
    double maxR = 0;
    for (int i = 0; i < profile->nSeg && profile->segs; ++i) {
        const M5ToolSeg &s = profile->segs[i];
        double r = s.kind == M5SEG_ARC ? s.arcCtrR + s.arcRad
                   : s.kind == M5SEG_LINE ? std::fmax(s.rHi, s.rLo)
                                          : s.radius;
        if (r > maxR) maxR = r;
    }
    double box[6], q[3];
    M5BoxEmpty(box);
    M5BoxAddPt(box, A);
    M5BoxAddPt(box, B);
    for (int k = 0; k < 3; ++k) q[k] = A[k] + h * a->axis[k];
    M5BoxAddPt(box, q);
    for (int k = 0; k < 3; ++k) q[k] = B[k] + h * b->axis[k];
    M5BoxAddPt(box, q);
    box[0] -= maxR, box[1] += maxR, box[2] -= maxR, box[3] += maxR;

    const long long room = 2LL * (nPart + nCheck) + 10;
    double *dist = nullptr;
    int *ids = nullptr, *dirs = nullptr;
    RkArrayGuard<double> gDist(&dist, nullptr);
    RkArrayGuard<int> gIds(&ids, nullptr), gDirs(&dirs, nullptr);
    if (int st = M5Alloc(&dist, room)) return st;
    if (int st = M5Alloc(&ids, room)) return st;
    if (int st = M5Alloc(&dirs, room)) return st;

    int count = 0;
    // Merges entry e (raw distance t, from side `dir`) into the entries held.
    auto merge = [&](double t, int srf, int dir) {
        for (int j = 0; j < count; ++j) {
            if (std::fabs(dist[j] - t) < tol) return;
            if (dirs[j] == dir && std::fabs(dist[j] - t) < 1.9 * maxR) {
                if (dir == 0 ? t < dist[j] - 1e-12 : t > dist[j] + 1e-12) dist[j] = t, ids[j] = srf;
                return;
            }
        }
        dist[count] = t - 0.1 * tol, ids[count] = srf, dirs[count] = dir;
        ++count;
    };

    for (int i = 0; i < nPart + nCheck; ++i) {
        const bool part = i < nPart;
        const M5SrfRec &srf = part ? partSrfs[i] : checkSrfs[i - nPart];
        if (part && (i == a->pieceId || i == b->pieceId)) continue;
        if (!srf.map) continue;
        const double *mb = srf.map->box;
        if (mb[0] - tol > box[1] || box[0] > mb[1] + tol || mb[2] - tol > box[3] || box[2] > mb[3] + tol) continue;
        for (int dir = 0; dir < 2; ++dir) {
            double dd = M5_NOT_FOUND;
            M5PrjHit hit;
            M5HitFresh(&hit);
            const double *start = dir == 0 ? A1 : B1, *axis = dir == 0 ? a->axis : b->axis;
            const double *v = dir == 0 ? u : back;
            int st = RkM5AreaPrjMap(tol, profile, 1, &box, 2, nullptr, 0, &srf, axis, start, v, &dd, &hit);
            if (st != 0 && st != M5_REFUSED) return st;
            if (st == 0 && tol < dd && dd < L - tol && M5Dot(hit.normal, v) < 1e-12)
                merge(dir == 0 ? dd : L - dd, i, dir);
        }
    }
    if (count == 0) return 0;
    SortDouble(count, dist);
    *n = count;
    *dists = dist;
    dist = nullptr;
    if (srfIds) {
        *srfIds = ids;
        ids = nullptr;
    }
    return 0;
}

int RkM5AxisStepInsrt(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                      const M5ToolLoc *a, const M5ToolLoc *b, int kind, int mode, const M5PrjCtl *limit,
                      int leadFlag, int onSurface, int *cap, int *nOut, M5ToolLoc **out) {
    if (!profile || !params || !cutCtl || !a || !b || !cap || !nOut || !out) return M5_REFUSED;
    M5ToolProfile checkProf{};
    RkArrayGuard<M5ToolSeg> checkGuard(&checkProf.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;
    Refine R;
    setupRefine(&R, tol, profile, params, cutCtl, kind, mode, limit, leadFlag, onSurface, &checkProf);
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    return axisSteps(R, *a, *b, &partCache, &checkCache, cap, nOut, out);
}

int RkM5CutRefine(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                  const double ref[3], int kind, int mode, const M5PrjCtl *limit, int leadFlag, int n,
                  const M5ToolLoc *in, int *cap, int *nOut, M5ToolLoc **out) {
    if (nOut) *nOut = 0;
    if (n < 2) return 0;
    if (!profile || !params || !cutCtl || !ref || !in || !cap || !nOut || !out) return M5_REFUSED;

    if (!*out) {
        if (int st = M5Alloc(out, (long long)n + 100)) return st;
        *cap = n + 100;
    } else if (int st = M5LocsGrow(out, cap, 0, 1, 100)) {
        return st;
    }
    M5ToolProfile checkProf{};
    RkArrayGuard<M5ToolSeg> checkGuard(&checkProf.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;

    int onSurface = 0;
    if (params->axisMode != 0 && kind == 1)
        for (int i = 0; i < n; ++i) {
            if (in[i].pieceId < 0) break;
            if (onOwnSurface(in[i])) {
                onSurface = 1;
                break;
            }
        }
    Refine R;
    setupRefine(&R, tol, profile, params, cutCtl, kind, mode, limit, leadFlag, onSurface, &checkProf);
    const double r = M5ToolRadius(profile), tolA = R.tolA;
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    auto alongRef = [&](const M5ToolLoc &x) { return M5Within3(x.prjDir, ref, tolA); };

    (*out)[0] = in[n - 1];
    *nOut = 1;
    int status = 0;
    // The crossing distances of one move, freed before the next move's.
    double *dists = nullptr;
    RkArrayGuard<double> distsGuard(&dists, nullptr);
    for (int i = n - 2; i >= 0 && !status; --i) {
        const M5ToolLoc &C = in[i];
        const M5ToolLoc P = (*out)[*nOut - 1];
        double chord[3];
        M5Sub(P.tip, C.tip, chord);
        const double d2 = M5Dot(chord, chord), d = std::sqrt(d2);
        int nEnt = 0;
        if (d2 >= 4.84 * r * r) {
            status = RkM5MoveCrossDist(tol, profile, params->nPartSrf, params->partSrfs, params->nCheckSrf,
                                       params->checkSrfs, &C, &P, &nEnt, &dists, nullptr);
            if (status) break;
        }
        const bool cRef = alongRef(C), pRef = alongRef(P);
        const int side = cRef && !pRef ? 1 : pRef && !cRef ? 2 : 0;
        for (int e = nEnt - 1; e >= 0 && !status; --e) {
            const double t = dists[e];
            if (t < 0.5 * r || t > d - 0.5 * r) continue;
            double at = t;
            if (side == 1 && t - r > tol)
                at = t - r;
            else if (side == 2 && t + r < d - tol)
                at = t + r;
            const double f = at / d;

            M5ToolLoc M;
            startBetween(C, P, f, &M);
            if (M5Within3(C.axis, P.axis, tolA) || side == 1) {
                for (int k = 0; k < 3; ++k) M.axis[k] = C.axis[k];
            } else if (side == 2) {
                for (int k = 0; k < 3; ++k) M.axis[k] = P.axis[k];
            } else {
                M5Lerp3(C.axis, P.axis, f, M.axis);
                // Opposite axes give no mean direction; C's stands for it.
                if (M5UnitIfLong(M.axis) <= 1e-12)
                    for (int k = 0; k < 3; ++k) M.axis[k] = C.axis[k];
            }
            if (interpKind(kind) || params->guideType != 0) {
                M5Lerp3(C.prjDir, P.prjDir, f, M.prjDir);
                if (M5Dot(M.prjDir, M.prjDir) < tolA)
                    for (int k = 0; k < 3; ++k) M.prjDir[k] = -M.axis[k];
                else
                    M5UnitIfLong(M.prjDir);
            } else if (cRef != pRef || (cRef && M5Within3(C.prjDir, P.prjDir, tolA))) {
                for (int k = 0; k < 3; ++k) M.prjDir[k] = ref[k];
            } else {
                for (int k = 0; k < 3; ++k) M.prjDir[k] = -M.axis[k];
            }
            M.prjCtl = C.prjCtl;
            if (mode == 8) M5SrfPtInterp(&C.xing.loc, &P.xing.loc, f, &M.xing.loc);
            const int m = M5PrjModeSteep(mode, M.prjDir);
            bool partFound = false;
            status = reproject(R, &M, m, C, P, f, &partCache, &checkCache, &partFound);
            if (status) break;
            if (partFound) M.kind = 1;
            status = axisSteps(R, M, (*out)[*nOut - 1], &partCache, &checkCache, cap, nOut, out);
        }
        M5Free(&dists);
        if (!status) status = axisSteps(R, C, (*out)[*nOut - 1], &partCache, &checkCache, cap, nOut, out);
    }
    return status;
}
