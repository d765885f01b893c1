// Lead points of swarf cuts lifted out of the material: every point of a
// lead projected onto the drive, check and limit surfaces and moved out,
// the lead refilled where lifted points lie far apart, and checked against
// the operation's other surfaces; fan points of a level laid onto the
// check surfaces.
#include "swfcut/Auto/SwfOutput.h"
#include "swfcut/Utils/SwfPrj.h"
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include <climits>
#include <cmath>


namespace {

constexpr int kGrowStep = 50;
constexpr int kRefillLimit = 20;

struct Leads {
    SwfTool *tool;
    const M5SwfParams *prm;
    int nPass;
    const SwfPassCtx *ctx;
    double tol, tol1;

    // A projection along dir from P's tip with P's axis: 0 with *dist (0 when
    // nothing is touched) and *kind, or 3 / the allocator's status.
    int raw(const SwfCutPt &P, int mode, const double axis[3], const double dir[3], double *dist, int *kind) const {
        M5SrfPt c = P.contact;
        *kind = -1;
        const int st =
            RkM5SwfPrjSrf(tol1, tool, prm, nPass, ctx, mode, axis, P.tip, dir, P.axialLen, dist, &c, kind);
        if (st == 1) *dist = 0, *kind = -1;
        return st == 1 ? 0 : st;
    }

    // Projects P along D = 0.1 toSurf - axis (made unit, into *D); a point
    // deep in a drive or limit surface is pushed off the drive surfaces
    // first. *drop is set when it stays deeper than tol in a limit surface.
    int project(SwfCutPt &P, double D[3], double *dist, int *kind, bool *drop) const {
        *drop = false;
        store(unit(0.1 * load(P.toSurf) - load(P.axis)), D);
        if (int st = raw(P, 3, P.axis, D, dist, kind)) return st;
        if (*dist < -tol && *kind >= M5SWF_HIT_DRIVE) {
            double d = 0;
            int k = -1;
            if (int st = raw(P, 0, P.axis, P.toSurf, &d, &k)) return st;
            if (k >= 0 && d < -1e-12) store(load(P.tip) + d * load(P.toSurf), P.tip);
            if (int st = raw(P, 3, P.axis, D, dist, kind)) return st;
            if (*kind == M5SWF_HIT_DRIVE && *dist < 0) *dist = 0;
            if (*dist < -tol && *kind >= M5SWF_HIT_START_LIMIT) *drop = true;
        }
        return 0;
    }
};

// The midpoint of a and b: a's kind, averaged positions and lengths,
// averaged unit directions, down along the negated axis.
SwfCutPt midpoint(const SwfCutPt &a, const SwfCutPt &b) {
    SwfCutPt m = a;
    store(0.5 * (load(a.tip) + load(b.tip)), m.tip);
    store(0.5 * (load(a.top) + load(b.top)), m.top);
    store(unit(load(a.axis) + load(b.axis)), m.axis);
    store(unit(load(a.toSurf) + load(b.toSurf)), m.toSurf);
    store(-load(m.axis), m.down);
    m.axialLen = 0.5 * (a.axialLen + b.axialLen);
    m.contact.u = 0.5 * (a.contact.u + b.contact.u);
    m.contact.v = 0.5 * (a.contact.v + b.contact.v);
    store(0.5 * (load(a.contact.pt) + load(b.contact.pt)), m.contact.pt);
    store(unit(load(a.contact.normal) + load(b.contact.normal)), m.contact.normal);
    return m;
}

bool isFan(int kind) { return kind == 7 || kind == 8; }

int fanPoints(const Leads &L, SwfPassPts *path) {
    SwfCutPt *p = path->pts;
    for (int i = 0; i < path->n; ++i) {
        if (!isFan(p[i].kind)) continue;
        double down[3], d = 0;
        int kind = -1;
        store(-load(p[i].axis), down);
        if (int st = L.raw(p[i], 1, p[i].axis, down, &d, &kind)) return st;
        if (d < L.tol1) store(load(p[i].tip) + d * load(down), p[i].tip);
        const int nb = i > 0 && !isFan(p[i - 1].kind) ? i - 1 : i + 1 < path->n && !isFan(p[i + 1].kind) ? i + 1 : -1;
        if (nb >= 0) M5Copy3(p[i].tip, p[nb].tip);
    }
    return 0;
}

// The final check of the lead's points against the operation's other
// surfaces. True when every tested point lies deeper than 10 tol.
bool otherSurfaces(const Leads &L, int nOpSrf, const M5SrfRec *opSrfs, int mode, SwfPassPts *path) {
    const SwfTool &t = *L.tool;
    const bool byA = t.offB - 1e-12 > t.offA;
    const int from = mode == 0 ? 1 : 0, to = mode == 0 ? path->n - 1 : path->n - 2;
    int deep = 0;
    for (int i = from; i <= to; ++i) {
        SwfCutPt &P = path->pts[i];
        double dir[3], S[3];
        if (byA) {
            store(-load(P.toSurf), dir);
            store(load(P.tip) - t.offA * load(P.axis), S);
        } else {
            store(unit(0.1 * load(P.toSurf) - load(P.axis)), dir);
            store(load(P.tip) - t.offB * load(P.axis), S);
        }
        double dmin = 10 * L.tol;
        for (int k = 0; opSrfs && k < nOpSrf; ++k) {
            if (!opSrfs[k].map || opSrfs[k].infoIdx == k) continue;
            double d = 0;
            M5SrfPt c = P.contact;
            if (RkPrjDriveSrf(L.tol1, byA ? &t.profA : &t.profB, 1, P.axis, S, &opSrfs[k], dir, &d, &c) == 0)
                dmin = std::fmin(dmin, d);
        }
        if (dmin < -10 * L.tol) ++deep;
        if (dmin < -1e-12) store(load(P.tip) + dmin * load(dir), P.tip);
    }
    return to >= from && deep == to - from + 1;
}

} // namespace

int RkSwfLeadPts(SwfTool *tool, const M5SwfParams *prm, int nOpSrf, const M5SrfRec *opSrfs, int nPass,
                 const SwfPassCtx *contexts, int mode, SwfPassPts *path) {
    if (!tool || !prm || !path || path->n < 2 || !path->pts || path->n > path->cap) return 0;
    if (nPass < 0 || (nPass > 0 && !contexts)) return 0;
    const Leads L{tool, prm, nPass, contexts, prm->tol, 0.1 * prm->tol};
    if (mode == 2) return fanPoints(L, path);
    if (mode != 0 && mode != 1) return 0;

    const int n = path->n;
    SwfCutPt *pts = path->pts;
    const double R2 = std::fmax(2 * RkSwfToolProfRadius(&tool->profA, 0), 0.5 * pts[0].axialLen);
    SwfCutPt *work = nullptr;
    int wCap = n > path->cap ? n : path->cap, wN = 0;
    RkArrayGuard<SwfCutPt> workGuard(&work, nullptr);
    if (int st = M5Alloc(&work, wCap)) return st;

    // Lift, from the free end towards the joining point; the stack's top
    // ends up at path point 0.
    if (mode == 1) work[wN++] = pts[n - 1];
    for (int s = 0; s < n - 1; ++s) {
        const int i = mode == 1 ? n - 2 - s : n - 1 - s;
        SwfCutPt P = pts[i];
        double D[3], d = 0;
        int kind = -1;
        bool drop = false;
        if (int st = L.project(P, D, &d, &kind, &drop)) return st;
        if (drop) {
            path->n = 0;
            return 0;
        }
        for (int side = 0; side < 2 && d < -R2; ++side) {
            const int nb = side ? i + 1 : i - 1;
            if (nb < 0 || nb >= n) continue;
            double down[3], d2 = 0;
            int k2 = -1;
            store(-load(pts[nb].axis), down);
            if (int st = L.raw(P, 3, pts[nb].axis, down, &d2, &k2)) return st;
            if (d2 > -R2) {
                M5Copy3(pts[nb].axis, P.axis);
                M5Copy3(down, D);
                d = d2;
            }
        }
        if (d < -1e-12) store(load(P.tip) + d * load(D), P.tip);
        work[wN++] = P;
    }
    if (mode == 0) work[wN++] = pts[0];

    // Refill into path order, bisecting where lifted neighbours lie apart;
    // the path takes the new points only once they are all made.
    const long long limit = (long long)kRefillLimit * n;
    SwfCutPt *out = nullptr;
    int oCap = wCap, m = 0;
    RkArrayGuard<SwfCutPt> outGuard(&out, nullptr);
    if (int st = M5Alloc(&out, oCap)) return st;
    out[m++] = work[--wN];
    while (wN > 0 && m <= limit) {
        const SwfCutPt &A = out[m - 1], &B = work[wN - 1];
        if (M5Dist2(A.tip, B.tip) > L.tol * L.tol) {
            SwfCutPt M = midpoint(A, B);
            double D[3], d = 0;
            int kind = -1;
            bool drop = false;
            if (int st = L.project(M, D, &d, &kind, &drop)) return st;
            if (drop) {
                path->n = 0;
                return 0;
            }
            // Next to the joining point a drive surface is the cut's own.
            const bool joinPair = wN == 1 && kind == M5SWF_HIT_DRIVE;
            if (d < -1e-12 && !joinPair) store(load(M.tip) + d * load(D), M.tip);
            if (d < -L.tol1) {
                if (wN + 1 > limit) {
                    path->n = 0;
                    return 0;
                }
                if (int st = M5Grow(&work, &wCap, wN + 1, kGrowStep)) return st;
                work[wN++] = M;
                continue;
            }
        }
        if (int st = M5Grow(&out, &oCap, m + 1, kGrowStep)) return st;
        out[m++] = work[--wN];
    }
    M5Free(&path->pts);
    path->pts = out;
    path->cap = oCap;
    path->n = m;
    out = nullptr;

    if (otherSurfaces(L, nOpSrf, opSrfs, mode, path)) path->n = 0;
    return 0;
}
