// One plane-cut pass from the tool locations of a plane: the stretches where
// the tool touches the surface of its own section are kept, the locations in
// between give way to projected links, and check surfaces break the pass.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

namespace {

// The walk over the plane's locations: the current piece and the next
// stretch (its first index s and its piece p).
struct PlaneWalk {
    M5GapFrame &f;
    int s = 0, p = -1;

    // The next stretch from k0 for piece q: past the leading own locations
    // of q, the first own location. When none follows, the stretch lies past
    // the end (s = n) with the last location's piece, so that a list of one
    // piece's own locations is copied to its end.
    void search(int k0, int q) {
        int k = k0 < 0 ? 0 : k0;
        while (k < f.n && M5GapFrame::ownOf(f.in[k], q)) ++k;
        while (k < f.n && !M5GapFrame::own(f.in[k])) ++k;
        s = k;
        p = f.in[k < f.n ? k : f.n - 1].pieceId;
    }
};

} // namespace

int M5PlnLocsToPassVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                       const M5OpParams *params, const M5CutCtl *cut, const double *unused, const double *D,
                       const M5MapList *line, int n, const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    (void)unused;
    if (!pass || !passLocs) return M5_REFUSED;
    pass->n = 0;
    if (n < 2 || !locs || !link || !profile || !tool || !params || !cut) return M5_REFUSED;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;

    double dir[3] = {0, 0, 0};
    if (D) {
        for (int k = 0; k < 3; ++k) dir[k] = D[k];
    } else if (line && line->pts && line->n > 0) {
        for (int k = 0; k < 3; ++k) dir[k] = line->pts[line->n - 1].tangent[k];
    }

    M5GapFrame f;
    f.rules = M5GapRules::Plane;
    f.profile = profile, f.params = params, f.cut = cut, f.link = link;
    f.in = locs, f.n = n;
    f.pass = pass, f.out = passLocs;
    if (int st = f.begin(tool)) return st;

    PlaneWalk w{f};
    int cur = locs[0].pieceId;
    w.search(1, cur);
    bool partSeen = false;
    for (int i = 0; i < n; ++i) {
        if (int st = M5EscHook()) return st;
        const M5ToolLoc &L = locs[i];

        // Check contacts: the first after a part contact breaks the pass,
        // the others are dropped.
        bool firstCheck = false;
        if (f.isCheck(L)) {
            if (L.pieceId == w.p) w.search(w.s, w.p);
            if (!partSeen) continue;
            partSeen = false;
            firstCheck = true;
        } else {
            partSeen = true;
        }

        const bool plain = f.m == 0 || w.p == -1 || L.kind == 0 || firstCheck || (i > 0 && f.isCheck(locs[i - 1])) ||
                           (i < w.s && M5GapFrame::ownOf(L, cur)) || M5GapFrame::isBreak(f.last().kind);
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
        // A break ahead ends the gap there: the tool leaves the part at the
        // break, so the gap is bridged up to it. Dropping the locations up to
        // the break would leave one straight, unrefined move from A to it,
        // cutting through whatever the dropped locations rode over.
        int j = -1;
        for (int k = i; k < n; ++k) {
            if (M5GapFrame::isBreak(locs[k].kind)) {
                j = k;
                break;
            }
            if (k < w.s) continue;
            if (locs[k].pieceId != w.p) {
                // The target is the location before; never one before L.
                j = k - 1 > i ? k - 1 : i;
                break;
            }
            if (M5GapFrame::own(locs[k])) {
                j = k;
                break;
            }
        }
        if (j < 0) {
            // The list ends inside the gap: its last location is the target
            // when it lies ahead along the drive direction.
            double e[3];
            M5Sub(locs[n - 1].tip, A.tip, e);
            if (M5Dot(e, dir) <= f.tol) break;
            i = n - 1;
            w.p = -1;
        } else {
            i = j;
            while (!M5GapFrame::isBreak(locs[i].kind) && i + 1 < n && M5GapFrame::ownOf(locs[i + 1], locs[j].pieceId) && f.close(locs[i + 1], locs[j])) ++i;
            cur = locs[j].pieceId;
            w.search(i, cur);
        }
        if (int st = f.bridge(i)) return st;
    }
    pass->n = f.m;
    return 0;
}

int M5PlnLocsToPass(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                    const M5CutCtl *cut, const double *unused, const double *D, const M5MapList *line, int n,
                    const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    return M5PlnLocsToPassVia(RkM5PrjLinkMove, profile, tool, params, cut, unused, D, line, n, locs, pass, passLocs);
}
