// Holder lift of a swarf level chain: the holder lowered along every
// point's axis onto the part, the deepest sink reported, and in lift mode
// every point raised by its own depth and the moves between them split
// and bisected until the holder clears them.
#include "swfcut/Auto/SwfOutput.h"
#include "areacln/M5Holder.h"
#include "areacln/M5Refine.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// RkSwfAxisLift first measures each chain point with HolderPrj and keeps the raised points in a
// working copy, so the measuring itself reads the unlifted chain. In lift mode it then walks
// neighbouring pairs of raised points, looks for places where the holder crosses the part between
// them, and lets RkSwfLiftMove insert raised points there. Depths are negative when the holder is
// sunk, while the reported lift is positive. The holder's segment count is changed for a while
// during the call, and both the projections and the crossing search depend on its current value.
constexpr int kChainStep = 50;
constexpr int kMoveStep = 10;
// Halvings of one stretch of a move before its end is taken as it is.
constexpr int kMaxHalvings = 60;

// The holder lowered along -axis at P: 0 with *d (0 when nothing is
// touched), or 3 / the abort hook's answer.
struct HolderPrj {
    double tol1;
    const M5ToolProfile *holder;
    int nSrf;
    const M5SrfRec *srfs;
    M5PrjHit cache;

    // The hit record starts with indices of -1, meaning no surface yet, and is then passed to each
    // projection made through this object.
    HolderPrj(double tol, const M5ToolProfile *h, int n, const M5SrfRec *s) : tol1(0.1 * tol), holder(h), nSrf(n), srfs(s) {
        std::memset(&cache, 0, sizeof cache);
        cache.srf = cache.face = cache.cell = cache.tri = -1;
    }
    int depth(const SwfCutPt &P, double *d) {
        double down[3];
        store(-load(P.axis), down);
        *d = 0;
        const int st = RkM5AreaPrjSrf(tol1, holder, 2, nullptr, nSrf, srfs, P.axis, P.tip, down, -1, d, &cache);
        // Only an abort stops the caller. With any other nonzero status the depth is set to 0, so
        // the point counts as clear.
        if (st == M5_ABORT) return st;
        if (st) *d = 0;
        return 0;
    }
    // Sinks of up to a tenth of the tolerance are left alone: with tol 0.01 a depth of -0.0005
    // stays and -0.002 is lifted.
    bool needsLift(double d) const { return d < -tol1; }
};

// Expects the negative depth, so subtracting it moves the tip up the axis: d = -2 raises the tip
// by 2 and shortens an axial length of 30 to 28. The top point is not moved.
void liftBy(SwfCutPt &P, double d) {
    store(load(P.tip) - d * load(P.axis), P.tip);
    P.axialLen += d;
}

bool sameDir(const double a[3], const double b[3]) { return M5Near3(a, b, 1e-12); }

// p must not refer into the array itself, since growing may move it.
int push(SwfCutPt **pts, int *cap, int *n, const SwfCutPt &p, int step) {
    if (int st = M5Grow(pts, cap, (long long)*n + 1, step)) return st;
    (*pts)[(*n)++] = p;
    return 0;
}

} // namespace

// Fills *out with the move from a to b, both ends included, and raises *lift where a deeper sink
// turns up. The distances are measured from a and must rise. *out may be null or a buffer from an
// earlier call with room for at least one point; it belongs to the caller, also after a failure.
int RkSwfLiftMove(double tol, const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const SwfCutPt *a,
                  const SwfCutPt *b, int count, const double *dists, int *cap, int *nOut, SwfCutPt **out,
                  double *lift) {
    if (!profile || !a || !b || !cap || !nOut || !out || !lift || count < 0 || (count > 0 && !dists)) return 1;
    *nOut = 0;
    const M5Vec A = load(a->tip), B = load(b->tip);
    const double L = len(B - A);
    // Written as a negation so that a length that is not a number ends here too. The caller sees
    // *nOut = 0 and keeps the end point itself.
    if (!(L >= tol)) return 0;
    HolderPrj prj(tol, profile, nSrf, srfs);

    SwfCutPt *stack = nullptr;
    int sCap = 0, sN = 0;
    RkArrayGuard<SwfCutPt> stackGuard(&stack, nullptr);
    if (int st = M5Alloc(&stack, count + 10LL)) return st;
    sCap = count + 10;
    stack[sN++] = *b;
    const bool axesAgree = sameDir(a->axis, b->axis), surfAgree = sameDir(a->toSurf, b->toSurf);
    // Pushed from the far end, so the crossing nearest a ends on top. With L = 10 and distances 2
    // and 6 the stack holds b, then t = 0.6, then t = 0.2.
    for (int k = count - 1; k >= 0; --k) {
        const double t = dists[k] / L;
        SwfCutPt X = *a;
        M5Lerp3(a->tip, b->tip, t, X.tip);
        M5Lerp3(a->top, b->top, t, X.top);
        X.axialLen = a->axialLen + t * (b->axialLen - a->axialLen);
        X.contact.u = a->contact.u + t * (b->contact.u - a->contact.u);
        X.contact.v = a->contact.v + t * (b->contact.v - a->contact.v);
        M5Lerp3(a->contact.pt, b->contact.pt, t, X.contact.pt);
        // A blend of two unit vectors is shorter than one and must be made unit again. Equal axes
        // skip this, so that X keeps the exact axis and down copied from a.
        if (!axesAgree) {
            store(unit(lerp(load(a->axis), load(b->axis), t)), X.axis);
            store(-load(X.axis), X.down);
        }
        if (!surfAgree) store(unit(lerp(load(a->toSurf), load(b->toSurf), t)), X.toSurf);
        // Every crossing point is projected, also the first and the last:
        // between a lifted and an unlifted end an interpolated height can
        // leave the holder in the part there.
        double d = 0;
        if (int st = prj.depth(X, &d)) return st;
        if (prj.needsLift(d)) {
            liftBy(X, d);
            *lift = std::fmax(*lift, -d);
        }
        if (int st = push(&stack, &sCap, &sN, X, kMoveStep)) return st;
    }

    SwfCutPt *res = *out;
    int rCap = *cap, m = 0;
    if (!res) {
        if (int st = M5Alloc(&res, count + 10LL)) return st;
        rCap = count + 10;
    }
    *out = res, *cap = rCap;
    res[m++] = *a;
    SwfCutPt prev = *a;
    int halvings = 0;
    // A tenth of the tolerance, squared, to compare with squared distances.
    const double near2 = 0.01 * tol * tol;
    while (sN > 0) {
        const SwfCutPt &cur = stack[sN - 1];
        // Tests the middle of the stretch from the last accepted point to the top of the stack. If
        // it is sunk, it becomes the new top and the nearer half comes next; otherwise the top is
        // accepted. Between 0 and 8 a sunk middle at 4 is pushed, then 2 is tested, and once 4 is
        // accepted, 6 follows.
        SwfCutPt M = cur.kind > 0 ? cur : prev;
        store(0.5 * (load(prev.tip) + load(cur.tip)), M.tip);
        store(0.5 * (load(prev.top) + load(cur.top)), M.top);
        M.axialLen = 0.5 * (prev.axialLen + cur.axialLen);
        store(unit(load(prev.axis) + load(cur.axis)), M.axis);
        store(-load(M.axis), M.down);
        store(unit(0.5 * (load(prev.toSurf) + load(cur.toSurf))), M.toSurf);
        M.contact.u = 0.5 * (prev.contact.u + cur.contact.u);
        M.contact.v = 0.5 * (prev.contact.v + cur.contact.v);
        store(0.5 * (load(prev.contact.pt) + load(cur.contact.pt)), M.contact.pt);
        double d = 0;
        if (int st = prj.depth(M, &d)) return st;
        if (prj.needsLift(d)) {
            liftBy(M, d);
            // A raised middle that practically meets one of the ends would add no useful point, so
            // the stretch counts as finished.
            if (M5Dist2(M.tip, prev.tip) < near2 || M5Dist2(M.tip, cur.tip) < near2) d = 0;
        }
        if (prj.needsLift(d) && halvings < kMaxHalvings) {
            *lift = std::fmax(*lift, -d);
            ++halvings;
            if (int st = push(&stack, &sCap, &sN, M, kMoveStep)) return st;
            continue;
        }
        // The limit applies to splits in a row, so each accepted point starts a new count.
        halvings = 0;
        prev = stack[--sN];
        if (int st = M5Grow(out, cap, (long long)m + 1, kMoveStep)) return st;
        (*out)[m++] = prev;
        *nOut = m;
    }
    *nOut = m;
    return 0;
}

int RkSwfAxisLift(int /*mode*/, M5ToolProfile *holder, const SwfTool *tool, const M5SwfParams *prm, int nSrf,
                  const M5SrfRec *srfs, SwfPassPts *chain, double *lift) {
    if (!tool || !prm || !lift) return 1;
    *lift = 0;
    if (!holder || holder->nSeg < 1 || !holder->segs || !chain || chain->n < 1) return 0;
    if (!chain->pts || chain->n > chain->cap) return 1;
    const double tol = prm->tol;
    const int fullSeg = holder->nSeg;
    // Without side tilt and taper only the holder's lowest segment is lowered.
    const int prjSeg = std::fabs(prm->sideTilt) < 1e-12 && std::fabs(tool->tool.taperAng) < 1e-12 ? 1 : fullSeg;
    struct Restore {
        M5ToolProfile *h;
        int n;
        ~Restore() { h->nSeg = n; }
    } restore{holder, fullSeg};

    const int n = chain->n;
    SwfCutPt *W = nullptr;
    RkArrayGuard<SwfCutPt> wGuard(&W, nullptr);
    if (int st = M5Alloc(&W, chain->cap)) return st;
    std::memcpy(W, chain->pts, sizeof(SwfCutPt) * size_t(n));

    holder->nSeg = prjSeg;
    HolderPrj prj(tol, holder, nSrf, srfs);
    double dmin = 0;
    for (int i = 0; i < n; ++i) {
        double d = 0;
        if (int st = prj.depth(chain->pts[i], &d)) return st;
        if (prj.needsLift(d)) {
            liftBy(W[i], d);
            dmin = std::fmin(dmin, d);
        }
    }
    *lift = -dmin;
    // Without lift mode the sink is only reported and the chain stays as it was.
    if (!prm->liftMode) return 0;

    double r = 0, hl = 0;
    if (int st = M5HolderSize(&tool->tool, 0, &r, &hl)) return st;
    // The rebuilt chain replaces the caller's only once it is complete.
    SwfCutPt *out = nullptr;
    int outCap = chain->cap, cnt = 0;
    RkArrayGuard<SwfCutPt> outGuard(&out, nullptr);
    if (int st = M5Alloc(&out, outCap)) return st;
    out[cnt] = chain->pts[0];
    M5Copy3(W[0].tip, out[cnt++].tip);
    double *dists = nullptr;
    SwfCutPt *move = nullptr;
    int moveCap = 0;
    RkArrayGuard<double> distGuard(&dists, nullptr);
    RkArrayGuard<SwfCutPt> moveGuard(&move, nullptr);
    // more counts the points still to come, this one included, so one resize serves a whole move.
    // With 100 points in a full array of 100 and 3 to come, the capacity becomes 153.
    auto append = [&](const SwfCutPt &p, int more) {
        if (cnt + more > outCap) {
            const long long want = (long long)cnt + more + kChainStep;
            if (want > INT_MAX) return (int)M5_NOMEM;
            if (int st = M5Resize(&out, want)) return st;
            outCap = static_cast<int>(want);
        }
        out[cnt++] = p;
        return 0;
    };
    for (int i = 1; i < n; ++i) {
        const SwfCutPt &prev = W[i - 1], &cur = W[i];
        // Points closer than 2r are joined directly, without a crossing search; the test is
        // squared to avoid a root.
        if (M5Dist2(prev.tip, cur.tip) < 4 * r * r) {
            if (int st = append(cur, 1)) return st;
            continue;
        }
        M5ToolLoc la, lb;
        std::memset(&la, 0, sizeof la);
        std::memset(&lb, 0, sizeof lb);
        la.kind = lb.kind = 1;
        la.pieceId = lb.pieceId = -1;
        la.hit.srf = lb.hit.srf = -1;
        M5Copy3(prev.tip, la.tip), M5Copy3(prev.axis, la.axis), M5Copy3(prev.down, la.prjDir);
        M5Copy3(cur.tip, lb.tip), M5Copy3(cur.axis, lb.axis), M5Copy3(cur.down, lb.prjDir);
        int count = 0;
        M5Free(&dists);
        // The crossing search sees all holder segments, the projections only prjSeg of them. The
        // count is set back before RkSwfLiftMove, which projects with the same holder.
        holder->nSeg = fullSeg;
        const int cst = RkM5MoveCrossDist(tol, holder, nSrf, srfs, 0, nullptr, &la, &lb, &count, &dists, nullptr);
        holder->nSeg = prjSeg;
        if (cst) return cst;
        if (count < 1) {
            if (int st = append(cur, 1)) return st;
            continue;
        }
        int m = 0;
        if (int st = RkSwfLiftMove(tol, holder, nSrf, srfs, &prev, &cur, count, dists, &moveCap, &m, &move, lift))
            return st;
        // A move too short to split keeps its end.
        if (m < 2) {
            if (int st = append(cur, 1)) return st;
            continue;
        }
        // Point 0 is the previous chain point, already in out, so copying starts at 1; the last
        // point copied is cur.
        for (int k = 1; k < m; ++k)
            if (int st = append(move[k], m - k)) return st;
    }
    M5Free(&chain->pts);
    chain->pts = out;
    chain->cap = outCap;
    chain->n = cnt;
    // The chain owns the array now; clearing the pointer keeps the guard from freeing it.
    out = nullptr;
    return 0;
}
