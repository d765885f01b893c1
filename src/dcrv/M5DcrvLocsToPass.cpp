// One continuous pass from the tool locations of a drive curve laid on the
// part: the stretches that belong to the surfaces of the drive line are
// kept, the locations in between give way to projected links, and check
// surfaces break the pass.
#include "dcrv/M5Dcrv.h"
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

namespace {

// The walk over the curve's locations: the current piece and the next
// stretch (its index s and its piece p, both -1 before the first search).
struct CurveWalk {
    M5GapFrame &f;
    int s = -1, p = -1;

    // The next stretch from k0 for piece q: the first location that neither
    // belongs to q nor touches q. None: p becomes -1 and s stays.
    void search(int k0, int q) {
        for (int k = k0 < 0 ? 0 : k0; k < f.n; ++k) {
            if (f.in[k].pieceId != q && f.in[k].hit.srf != q) {
                s = k, p = f.in[k].pieceId;
                return;
            }
        }
        p = -1;
    }
    // Whether an own location lies at i + 1 to s - 2.
    bool ownAhead(int i) const {
        for (int k = i + 1; k <= s - 2; ++k)
            if (M5GapFrame::own(f.in[k])) return true;
        return false;
    }
};

// Along the pass: dot(b's tip - a's tip, v).
double ahead(const M5ToolLoc &b, const M5ToolLoc &a, const double v[3]) {
    double e[3];
    M5Sub(b.tip, a.tip, e);
    return M5Dot(e, v);
}

} // namespace

int M5DcrvLocsToPassVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                        const M5OpParams *params, const M5CutCtl *cut, const double *unused, const double *D,
                        const M5MapList *line, int n, const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    (void)unused;
    M5GapFrame f;
    double dir[3];
    if (int st = f.start(M5GapRules::Curve, link, profile, tool, params, cut, D, line, n, locs, pass, passLocs, dir))
        return st;

    CurveWalk w{f};
    int cur = locs[0].pieceId;
    w.search(1, cur);
    bool partSeen = false;
    for (int i = 0; i < n; ++i) {
        if (int st = M5EscHook()) return st;
        const M5ToolLoc &L = locs[i];

        // Check contacts: one on the next stretch's piece ends that stretch
        // (the next one with a piece and a contact is searched); the first
        // after a part contact breaks the pass, the others are dropped.
        bool firstCheck = false;
        if (f.isCheck(L)) {
            if (L.pieceId == w.p) {
                cur = -1, w.p = -1;
                w.search(w.s, -1);
            }
            if (!partSeen) continue;
            partSeen = false;
            firstCheck = true;
        } else {
            partSeen = true;
        }

        const bool ownAhead = i < w.s && !M5GapFrame::own(L) && w.ownAhead(i);
        const bool plain = f.m == 0 || w.p == -1 || L.kind == 0 || firstCheck || ownAhead ||
                           (i > 0 && f.isCheck(locs[i - 1])) ||
                           (i < w.s && L.hit.srf != w.p && L.pieceId == cur) || M5GapFrame::isBreak(f.last().kind);
        if (plain) {
            if (f.m > 0 && M5GapFrame::isBreak(f.last().kind)) {
                // After a break the pass starts again below the flank.
                const int k = f.flankSkip(i);
                if (k != i) i = k, firstCheck = false;
                cur = locs[i].pieceId;
                w.search(i, cur);
            }
            if (int st = f.appendPlain(i, firstCheck)) return st;
            continue;
        }

        // A gap begins at L.
        f.dropTrailing();
        const M5ToolLoc A = f.last();
        // The target. A break ahead ends the gap there: the tool leaves the
        // part at the break, so the gap is bridged up to it instead of the
        // locations up to it being dropped for one straight move.
        int j = -1;
        for (int k = i; k < n && j < 0; ++k) {
            const M5ToolLoc &K = locs[k];
            if (M5GapFrame::isBreak(K.kind)) j = k;
            else if (M5GapFrame::own(K) && k + 1 < n && M5GapFrame::own(locs[k + 1])) j = k;
            else if (k < w.s) continue;
            else if (K.pieceId != w.p) j = k - 1 > i ? k - 1 : i;  // never one before L
            else if (M5GapFrame::own(K) || K.hit.srf != A.pieceId) j = k;
        }
        if (j < 0) {
            // The list ends inside the gap: its last location is the target
            // when it lies ahead along the drive direction.
            if (ahead(locs[n - 1], A, dir) <= f.tol) break;
            i = n - 1;
            w.p = -1;
        } else {
            i = j;
            cur = locs[j].pieceId;
            while (!M5GapFrame::isBreak(locs[i].kind) && i + 1 < n && M5GapFrame::ownOf(locs[i + 1], cur) &&
                   f.close(locs[i + 1], locs[j]))
                ++i;
            w.search(i, cur);
        }

        // Back step: a B behind A along the pass's last step moves on along
        // its run to the first location ahead of A.
        if (f.m >= 2 && i < n - 1) {
            double v[3];
            M5Sub(A.tip, (*f.out)[f.m - 2].tip, v);
            const M5ToolLoc &B = locs[i];
            if (ahead(B, A, v) < -1e-9) {
                for (int k = i + 1; k < n && locs[k].pieceId == B.pieceId && locs[k].hit.srf == B.hit.srf; ++k) {
                    if (ahead(locs[k], A, v) > 1e-9) {
                        i = k;
                        break;
                    }
                }
            }
        }
        if (int st = f.bridge(i)) return st;
    }
    pass->n = f.m;
    return 0;
}

int M5DcrvLocsToPass(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                     const M5CutCtl *cut, const double *unused, const double *D, const M5MapList *line, int n,
                     const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    return M5DcrvLocsToPassVia(RkM5PrjLinkMove, profile, tool, params, cut, unused, D, line, n, locs, pass,
                               passLocs);
}
