// The frame shared by the builders of passes from location lists: output
// growth, lead points, links across gaps, breaks and resumes at check
// surfaces.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

M5GapFrame::~M5GapFrame() {
    M5CheckProfileFree(&checkProf_);
    M5Free(&linkLocs_);
}

int M5GapFrame::start(M5GapRules r, M5LinkMoveFn lk, const M5ToolProfile *prof, const M5MillTool *tool,
                      const M5OpParams *par, const M5CutCtl *ctl, const double *D, const M5MapList *line, int count,
                      const M5ToolLoc *locs, M5Pass *p, M5ToolLoc **passLocs, double dir[3]) {
    if (!p || !passLocs) return M5_REFUSED;
    p->n = 0;
    if (count < 2 || !locs || !lk || !prof || !tool || !par || !ctl) return M5_REFUSED;
    if ((par->nPartSrf > 0 && !par->partSrfs) || (par->nCheckSrf > 0 && !par->checkSrfs)) return M5_REFUSED;

    dir[0] = dir[1] = dir[2] = 0;
    if (D) {
        M5Copy3(D, dir);
    } else if (line && line->pts && line->n > 0) {
        M5Copy3(line->pts[line->n - 1].tangent, dir);
    }

    rules = r;
    profile = prof, params = par, cut = ctl, link = lk;
    in = locs, n = count;
    pass = p, out = passLocs;
    return begin(tool);
}

int M5GapFrame::begin(const M5MillTool *tool) {
    tol = params->tol;
    const double R = tool->radialOff + tool->cornerRad;
    leadLen = 0.1 * R;
    flank = 2 * (R - 2 * tol);
    for (int k = 0; k < 3; ++k) linkDir[k] = -cut->refAxis[k];
    M5HitFresh(&partHit_);
    M5HitFresh(&checkHit_);
    m = 0;
    pass->n = 0;
    if (!*out) {
        if (int st = M5Alloc(out, n)) return st;
    } else if (int st = M5Resize(out, n)) {
        return st;
    }
    pass->cap = n;
    return M5CheckProfileMake(profile, params, &checkProf_);
}

bool M5GapFrame::close(const M5ToolLoc &a, const M5ToolLoc &b) const {
    const double t2 = tol * tol;
    if (M5Dist2(a.hit.pt, b.hit.pt) > t2) return false;
    return rules != M5GapRules::Plane || M5Dist2(a.tip, b.tip) <= t2;
}

int M5GapFrame::append(const M5ToolLoc &loc, int extra) {
    const M5ToolLoc copy = loc;  // `loc` may live in the array that grows
    if (int st = M5LocsGrow(out, &pass->cap, m, extra, 100)) return st;
    (*out)[m++] = copy;
    return 0;
}

int M5GapFrame::flankSkip(int i) const {
    for (int k = i; k < n; ++k) {
        double w[3];
        M5Sub(in[k].hit.pt, in[k].tip, w);
        if (M5Dot(w, in[k].axis) < flank) return k;
    }
    return i;
}

int M5GapFrame::appendPlain(int i, bool firstCheck) {
    const bool prevCheck = i > 0 && isCheck(in[i - 1]);
    if (!firstCheck && prevCheck)
        if (int st = append(in[i - 1])) return st;
    if (int st = append(in[i])) return st;
    if (params->nCheckSrf == 0 || i == 0) return 0;
    if (firstCheck) {
        // The pass breaks where the tool reaches the check surface.
        int st = RkM5RefineLocPair(profile, params, &in[i - 1], &in[i], &last());
        last().kind = M5LOC_BREAK;
        return st;
    }
    // The pass resumes where the tool leaves it.
    if (prevCheck) return RkM5RefineLocPair(profile, params, &in[i], &in[i - 1], &(*out)[m - 2]);
    return 0;
}

void M5GapFrame::dropTrailing() {
    const M5ToolLoc A = last();
    if (m <= 2 || !own(A)) return;
    while (m > 2 && ownOf((*out)[m - 2], A.pieceId) && close((*out)[m - 2], A)) --m;
}

int M5GapFrame::leadPoint(const M5ToolLoc &X, const M5ToolLoc &Y, double d, M5ToolLoc *res, bool arrival) {
    const double len = std::sqrt(M5Dist2(Y.tip, X.tip));
    const double t = len > 0 ? d / len : 0.0;
    M5ToolLoc L;
    std::memset(&L, 0, sizeof L);
    L.kind = X.kind;
    L.pieceId = X.pieceId;
    L.hit = X.hit;
    L.param = X.param + t * (Y.param - X.param);
    double pd[3];
    for (int k = 0; k < 3; ++k) {
        L.tip[k] = X.tip[k] + t * (Y.tip[k] - X.tip[k]);
        L.axis[k] = X.axis[k] + t * (Y.axis[k] - X.axis[k]);
        pd[k] = X.prjDir[k] + t * (Y.prjDir[k] - X.prjDir[k]);
    }
    // Opposite end axes have no mean: X's stands for it.
    M5UnitAxisOr(L.axis, X.axis);
    // A side location keeps its level band (and mode), which later
    // projections of it read.
    if (rules == M5GapRules::Side)
        L.prjCtl = X.prjCtl;
    else
        L.prjCtl.mode = 2;

    // Projection direction: X's where both ends agree, else by the rules.
    const double *dir = pd;
    const double negAxis[3] = {-L.axis[0], -L.axis[1], -L.axis[2]};
    const double lim = 0.01 * tol;
    bool same = true;
    for (int k = 0; k < 3; ++k) same = same && std::fabs(X.prjDir[k] - Y.prjDir[k]) < lim;
    if (same) {
        dir = X.prjDir;
    } else if (rules != M5GapRules::Curve) {
        if (cut->kind == 8)
            M5UnitIfLong(pd);
        else
            dir = negAxis;
    } else {
        M5UnitIfLong(pd);
        if (M5Dot(pd, pd) < 0.01 * tol) dir = negAxis;
    }
    std::memcpy(L.prjDir, dir, sizeof L.prjDir);

    double dist = 0;
    M5PrjHit hit = partHit_;
    // Only "no contact" leaves the point unprojected; an abort or a failure
    // is passed up.
    int st = RkM5AreaPrjSrf(0.1 * tol, profile, prjMode, limit, params->nPartSrf, params->partSrfs, L.axis, L.tip,
                            L.prjDir, X.pieceId, &dist, &hit);
    if (st != 0 && st != M5_REFUSED) return st;
    if (st == 0) {
        partHit_ = hit;
        const bool side = rules == M5GapRules::Side;
        const M5PrjTwoSet two{side && arrival ? 0.1 * tol : tol, 0.1 * tol, params, &checkProf_, limit};
        if ((st = M5PrjCheckSet(two, prjMode, L.axis, L.tip, L.prjDir, true, &dist, &hit, &checkHit_))) return st;
        if (std::fabs(dist) > tol)
            for (int k = 0; k < 3; ++k) L.tip[k] += dist * L.prjDir[k];
        L.hit = hit;
    } else {
        // No contact: X's surface (none for a side location) with the
        // contact interpolated toward Y's.
        if (rules == M5GapRules::Side) L.hit.srf = -1;
        L.hit.u = X.hit.u + t * (Y.hit.u - X.hit.u);
        L.hit.v = X.hit.v + t * (Y.hit.v - X.hit.v);
        for (int k = 0; k < 3; ++k) {
            L.hit.pt[k] = X.hit.pt[k] + t * (Y.hit.pt[k] - X.hit.pt[k]);
            L.hit.normal[k] = X.hit.normal[k] + t * (Y.hit.normal[k] - X.hit.normal[k]);
        }
        M5UnitIfLong(L.hit.normal);
    }
    *res = L;
    return 0;
}

int M5GapFrame::departure(M5ToolLoc *D, M5Depart *from) {
    const M5ToolLoc A = last();
    *D = A;
    *from = M5Depart::AtEnd;
    if (m < 2 || isBreak((*out)[m - 2].kind)) return 0;
    const M5ToolLoc before = (*out)[m - 2];
    if (M5Dist2(before.tip, A.tip) < leadLen * leadLen) {
        *D = before, *from = M5Depart::Before;
        return 0;
    }
    if (int st = leadPoint(A, before, leadLen, D)) return st;
    *from = M5Depart::Moved;
    return 0;
}

int M5GapFrame::arrival(const M5ToolLoc &B, const M5ToolLoc *N, M5ToolLoc *A) {
    *A = B;
    if (!N || isBreak(B.kind) || B.kind == 2 || M5Dist2(N->tip, B.tip) <= leadLen * leadLen) return 0;
    if (int st = leadPoint(B, *N, leadLen, A, true)) return st;
    // A side arrival whose contact leaves B's own surface is given up.
    if (rules == M5GapRules::Side && A->hit.srf != B.pieceId) *A = B;
    return 0;
}

int M5GapFrame::connect(M5ToolLoc D, M5Depart from, M5ToolLoc A, const M5ToolLoc &B, bool linkAllowed) {
    if (linkAllowed) {
        if (rules != M5GapRules::Plane) D.param = 0.0, A.param = 1.0;
        int st = link(tol, profile, params->nPartSrf, params->partSrfs, params->nCheckSrf, params->checkSrfs, 0,
                      prjMode, limit, cut->maxAngStep, linkDir, &D, &A, &nLink_, &linkLocs_);
        if (st == 0) {
            if (from == M5Depart::Moved) last() = D;
            if (from == M5Depart::Before) --m;
            if (nLink_ > 1)
                if (int g = M5LocsGrow(out, &pass->cap, m, nLink_ - 1, 100)) return g;
            for (int k = 1; k < nLink_; ++k) {
                M5ToolLoc l = linkLocs_[k];
                l.pieceId = k == nLink_ - 1 ? A.pieceId : -1;
                (*out)[m++] = l;
            }
            return 0;
        }
        // Only a link that finds no path becomes a break.
        if (st != M5_REFUSED) return st;
    }
    // The side strand goes on from the arrival, the plane pass from B.
    last().kind = M5LOC_BREAK;
    return append(rules == M5GapRules::Side ? A : B);
}

int M5GapFrame::bridge(int i) {
    const M5ToolLoc &B = in[i];
    // Lead point A': A itself, the output before it when that lies within
    // the lead length (A is then given up), or the point the lead length
    // back from A toward it.
    M5ToolLoc Ap, Bp;
    M5Depart from;
    if (int st = departure(&Ap, &from)) return st;
    // Lead point B': B itself at a break or a piece end, at the end of the
    // list, before a location off B's piece or one within the lead length;
    // otherwise the point the lead length into the stretch.
    const bool onward = i < n - 1 && ownOf(in[i + 1], B.pieceId);
    if (int st = arrival(B, onward ? &in[i + 1] : nullptr, &Bp)) return st;
    return connect(Ap, from, Bp, B, i > 0 && !isBreak(in[i - 1].kind));
}

// ---- the walk over the list ---------------------------------------------------

namespace {

// The walk's position: the current piece and the next stretch (its first
// index s and its piece p).
struct GapWalk {
    M5GapFrame &f;
    int cur = -1, s = 0, p = -1;

    // The next stretch from k0 for piece q: past the leading own locations
    // of q, the first own location. When none follows, the stretch lies past
    // the end (s = n) with the last location's piece, so that a list of one
    // piece's own locations is copied to its end; under the side rules a
    // search that keeps the piece where the last location's own surface is
    // q leaves p as it was (-1 before any stretch ahead: the strand is
    // copied).
    void search(int k0, int q, bool keepSame = false) {
        int k = k0 < 0 ? 0 : k0;
        while (k < f.n && M5GapFrame::ownOf(f.in[k], q)) ++k;
        while (k < f.n && !M5GapFrame::own(f.in[k])) ++k;
        s = k;
        if (k < f.n) {
            p = f.in[k].pieceId;
            return;
        }
        const int lastPiece = f.in[f.n - 1].pieceId;
        if (!(f.rules == M5GapRules::Side && keepSame && lastPiece == q)) p = lastPiece;
    }
};

} // namespace

int M5GapFrame::walk(const double dir[3]) {
    const bool side = rules == M5GapRules::Side;
    GapWalk w{*this};
    w.cur = in[0].pieceId;
    w.search(1, w.cur, true);
    bool partSeen = false;
    for (int i = 0; i < n; ++i) {
        if (int st = M5EscHook()) return st;
        const M5ToolLoc &L = in[i];

        // Check contacts: the first after a part contact breaks the pass,
        // the others are dropped.
        bool firstCheck = false;
        if (isCheck(L)) {
            if (L.pieceId == w.p) {
                if (side) w.cur = w.p;
                w.search(w.s, w.p, true);
            }
            if (!partSeen) continue;
            partSeen = false;
            firstCheck = true;
        } else {
            partSeen = true;
        }

        bool plain = m == 0 || w.p == -1 || L.kind == 0 || firstCheck || (i > 0 && isCheck(in[i - 1])) ||
                     (i < w.s && ownOf(L, w.cur)) || isBreak(last().kind);
        if (side) plain = plain || linkMode == 5 || L.pieceId == -1;
        if (plain) {
            if (m > 0 && isBreak(last().kind)) {
                // After a break the pass starts again below the flank.
                const int k = flankSkip(i);
                if (k != i) i = k, firstCheck = false;
                w.cur = in[i].pieceId;
                w.search(i, w.cur);
            }
            if (int st = appendPlain(i, firstCheck)) return st;
            continue;
        }

        // A gap begins at L. The stretch's end is backed up once, here: a
        // break ahead is the gap's target (below), so the walk never comes
        // back to this gap to back the end up again from its new last
        // location, eroding it by up to tol each time.
        dropTrailing();
        const M5ToolLoc A = last();
        // A break ahead ends the gap there: the tool leaves the part at the
        // break, so the gap is bridged up to it. Dropping the locations up to
        // the break would leave one straight, unrefined move from A to it,
        // cutting through whatever the dropped locations rode over.
        int j = -1;
        for (int k = i; k < n; ++k) {
            if (isBreak(in[k].kind)) {
                j = k;
                break;
            }
            if (k < w.s) continue;
            if (in[k].pieceId != w.p) {
                // The target is the location before; never one before L.
                j = k - 1 > i ? k - 1 : i;
                break;
            }
            if (own(in[k])) {
                j = k;
                break;
            }
        }
        if (j < 0) {
            // The list ends inside the gap: its last location is the target
            // when it lies ahead along the drive direction.
            double e[3];
            M5Sub(in[n - 1].tip, A.tip, e);
            if (M5Dot(e, dir) <= tol) break;
            i = n - 1;
            w.p = -1;
        } else {
            i = j;
            while (!isBreak(in[i].kind) && i + 1 < n && ownOf(in[i + 1], in[j].pieceId) && close(in[i + 1], in[j]))
                ++i;
            w.cur = in[j].pieceId;
            w.search(i, w.cur);
        }
        if (int st = bridge(i)) return st;
    }
    pass->n = m;
    return 0;
}
