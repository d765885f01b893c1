// Reduction of a tool-location list: walks the list from its last location
// to its first, takes smooth runs over without projecting (long moves only
// once sampled), subdivides steps that leave the tolerance band at projected
// middle locations (and long moves whose straight line cuts into the part
// between them), turns plane-cut steps along the projection direction, and
// across a jump of the surface, into an L through a corner, inserts
// locations where a move enters surface cells, and merges locations that lie
// on the chord of their neighbours (when the chord does not pass below
// them). The output runs in reverse order.
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

// The most samples taken along one move.
constexpr double kMaxSamples = 1000;

// How far the surface can rise above the straight move from P to C when it
// stays under the tangent planes of both contacts: the lifts along the
// projection direction up to P's plane and up to C's grow from their own
// ends and meet at the bound. A contact whose normal does not face the
// projection bounds nothing.
double tangentBulge(const M5ToolLoc &P, const M5ToolLoc &C) {
    const double *d = P.prjDir, *nP = P.hit.normal, *nC = C.hit.normal;
    const double dp = M5Dot(d, nP), dc = M5Dot(d, nC);
    if (!(dp < -1e-9 && dc < -1e-9)) return 1e20;
    double e[3];
    M5Sub(C.tip, P.tip, e);
    const double a = M5Dot(e, nP) / dp, b = -M5Dot(e, nC) / dc;
    return a > 0 && b > 0 ? a * b / (a + b) : 0.0;
}

// How far the line from a to x passes beyond B along B's projection
// direction where it comes nearest to B across that direction (0 for a
// line along it). Close to B a steep line may pass far below it: merged
// onto that line, B's neighbourhood would be cut into.
double beyond(const double a[3], const M5ToolLoc &B, const double x[3]) {
    const double *d = B.prjDir;
    double e[3], b[3];
    M5Sub(x, a, e);
    M5Sub(B.tip, a, b);
    const double ed = M5Dot(e, d), bd = M5Dot(b, d);
    double eh[3], bh[3];
    for (int k = 0; k < 3; ++k) eh[k] = e[k] - ed * d[k], bh[k] = b[k] - bd * d[k];
    const double l2 = M5Dot(eh, eh);
    if (!(l2 > 1e-24)) return 0;
    const double s = std::fmin(1.0, std::fmax(0.0, M5Dot(bh, eh) / l2));
    return s * ed - bd;
}

struct Reduce {
    // Arguments.
    double tol;
    const M5ToolProfile *profile;
    const M5OpParams *params;
    const M5CutCtl *cutCtl;
    int leadFlag, mode;
    const M5PrjCtl *limit;
    // The tool's tip is a ball: its height over the part has no kink that
    // rises between two samples.
    bool ballTip;
    // Derived values.
    double tolA, tol2, chord2, merge2, halfTol, prjTol, R, maxSeg2, gap2, cosMax, sag2, sampleTol;
    // The pending stack (the caller's input array) and the output.
    int *sCap, n;
    M5ToolLoc **stack;
    int *oCap, *oCount;
    M5ToolLoc **out;
    // Working state.
    M5ToolLoc M;
    // The step from P to the stack top goes through a corner: its middle
    // fell onto an end, and the straight move cuts into the part.
    bool cornerNext = false;
    // The next middle is placed as a plain middle even on a step along the
    // projection direction.
    bool plainMiddle = false;
    M5PrjHit partCache, checkCache;
    M5ToolProfile offset;

    M5PrjTwoSet twoSet(const M5PrjCtl *lim) const { return M5PrjTwoSet{tol, prjTol, params, &offset, lim}; }

    // Appends x, the output growing to count + step when full.
    int append(const M5ToolLoc &x, int step) {
        if (int st = growOut(*oCount + 1, step)) return st;
        (*out)[(*oCount)++] = x;
        return 0;
    }
    // Makes room for `need` locations: the capacity becomes count + step.
    int growOut(long long need, int step) {
        if (need <= *oCap && *out) return 0;
        const long long newCap = (long long)*oCount + step;
        if (newCap > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(out, newCap)) return st;
        *oCap = static_cast<int>(newCap);
        return 0;
    }
    int push(const M5ToolLoc &x) {
        if (n >= *sCap) {
            const long long newCap = (long long)n + 50;
            if (newCap > INT_MAX) return M5_NOMEM;
            if (int st = M5Resize(stack, newCap)) return st;
            *sCap = static_cast<int>(newCap);
        }
        (*stack)[n++] = x;
        return 0;
    }
    // The squared length the tool travels on the move from P to C: its
    // tip's, and where the axis turns, the swing of the tool's radius about
    // it on top (a turning tool's flank and corner sweep farther than its
    // tip).
    double travel2(const M5ToolLoc &P, const M5ToolLoc &C) const {
        const double d2 = M5Dist2(P.tip, C.tip);
        double da[3];
        M5Sub(C.axis, P.axis, da);
        const double ang = 2 * std::asin(std::fmin(1.0, 0.5 * std::sqrt(M5Dot(da, da))));
        if (!(ang > 0)) return d2;
        const double t = std::sqrt(d2) + R * ang;
        return t * t;
    }
    bool normalsApart(const double a[3], const double b[3], const double c[3]) const {
        return std::fabs(M5Dot(a, b)) < cosMax || std::fabs(M5Dot(b, c)) < cosMax ||
               std::fabs(M5Dot(a, c)) < cosMax;
    }

    // One step of the walk: from P, the output's last location, to C, the
    // stack top, through the middle location M made for it.
    struct Step {
        M5ToolLoc P, C;
        const M5PrjCtl *lim = nullptr; // the limit M is lowered with
        int mode = 0;                  // M's projection mode
        bool along = false;            // axis and projection direction agree
        bool junction = false;         // a jump between two surfaces
        bool atEnd = false;            // M fell onto an end
        bool jump = false;             // a corner across a jump of the surface
        double depth = 0;              // a corner's depth, 0 without one
        double dist = 0;               // how far M was lowered
        M5PrjHit contact;
    };
    enum class Verdict { Drop, Split, Take };

    int fastPath(bool *left);
    void middleDirs(const M5ToolLoc &P, const M5ToolLoc &C, double axis[3], double prjDir[3]) const;
    int chordCutsIn(const M5ToolLoc &P, const M5ToolLoc &C, const M5ToolLoc &like, bool middleDone, bool *cuts);
    int lastShortStep(bool left, bool *taken);
    int cornerLegCuts(const Step &s, bool *cuts);
    void placeMiddle(Step *s);
    int lowerMiddle(Step *s);
    bool leavesBand(const Step &s) const;
    Verdict judge(Step *s) const;
    int take(const Step &s);
    int run();
    int accept(const M5ToolLoc &P, const M5ToolLoc &C, double dist, double depth, bool sample, const M5PrjCtl *lim);
};

// Takes over smooth runs without projecting. *left is set when a candidate
// needs the projection (as opposed to the end of the list or a location of
// kind 5 reached).
int Reduce::fastPath(bool *left) {
    M5ToolLoc *const &stk = *stack;
    while (n > 2) {
        const M5ToolLoc &P = (*out)[*oCount - 1];
        if (P.kind == M5LOC_CELL_ENTRY) return 0;
        const M5ToolLoc &C = stk[n - 1], &D = stk[n - 2];
        if (C.kind == M5LOC_CELL_ENTRY || D.kind == M5LOC_CELL_ENTRY || !(M5Dist2(C.tip, P.tip) <= maxSeg2)) break;
        if (mode == 8) {
            if (P.xing.flag != 0 || C.xing.flag != 0 || D.xing.flag != 0) break;
        } else if (!(M5Dist2(C.tip, P.tip) <= tol2)) {
            if (!M5Within3(C.axis, P.axis, tolA)) break;
            const double dc2 = M5Dist2(D.tip, C.tip);
            if (dc2 < chord2 || dc2 > maxSeg2) break;
            if (normalsApart(P.hit.normal, D.hit.normal, C.hit.normal)) break;
            const double dp2 = M5Dist2(D.tip, P.tip);
            if (dp2 > maxSeg2) break;
            if (dp2 < tolA * tolA) {
                // D comes back to P: C is a spike.
                --n;
                continue;
            }
            if (!(M5LineDist2(C.tip, P.tip, D.tip) <= chord2)) break;
            // Three locations in line tell nothing of what the tool meets
            // between two of them: a long move is sampled, and one that
            // cuts into the part goes through the projection. Left out are
            // moves of a ball tip within twice the chord over which an arc
            // of the tool radius bulges by tol whose contacts' tangent
            // planes leave a cap over both ends no more than tol / 2 above
            // the move. No tangent plane bounds a tip that is not a ball:
            // where its rim slides over the edge of a facet it rises more
            // steeply between its contacts than at either.
            const double cp2 = M5Dist2(C.tip, P.tip);
            if (cp2 > sag2 && (cp2 > 4 * sag2 || !ballTip || tangentBulge(P, C) > halfTol)) {
                M5ToolLoc like = P;
                middleDirs(P, C, like.axis, like.prjDir);
                bool cuts;
                if (int st = chordCutsIn(P, C, like, false, &cuts)) return st;
                if (cuts) break;
            }
        }
        const M5ToolLoc c = C;
        if (int st = append(c, 100)) return st;
        --n;
    }
    *left = n > 2 && (*out)[*oCount - 1].kind != M5LOC_CELL_ENTRY;
    return 0;
}

// The axis and projection direction of a middle location between P and C.
void Reduce::middleDirs(const M5ToolLoc &P, const M5ToolLoc &C, double axis[3], double prjDir[3]) const {
    for (int k = 0; k < 3; ++k) axis[k] = P.axis[k] + C.axis[k];
    M5UnitAxisOr(axis, P.axis);
    if (M5Within3(C.prjDir, P.prjDir, tolA)) {
        std::memcpy(prjDir, P.prjDir, 3 * sizeof(double));
        return;
    }
    for (int k = 0; k < 3; ++k) prjDir[k] = P.prjDir[k] + C.prjDir[k];
    // The squared length of the sum is held against 0.01 tol.
    const double l2 = M5Dot(prjDir, prjDir);
    M5UnitIfLong(prjDir);
    if (l2 < tolA)
        for (int k = 0; k < 3; ++k) prjDir[k] = -axis[k];
}

// Whether the tool moving straight from P to C cuts into the part by more
// than tol between them: the move is sampled at spacings of the tool's
// travel (travel2) over which an arc of the tool radius bulges by at most a
// quarter of tol (leaving out the middle when it has been projected
// already); at each sample the tool, standing like `like`, is lowered as a
// middle location would be, and it cuts in when it has to be lifted by more
// than the other three quarters. The contact caches are left as they are.
int Reduce::chordCutsIn(const M5ToolLoc &P, const M5ToolLoc &C, const M5ToolLoc &like, bool middleDone,
                        bool *cuts) {
    *cuts = false;
    // At most kMaxSamples: a move that long is sampled more coarsely.
    const int m = static_cast<int>(std::fmin(std::ceil(std::sqrt(travel2(P, C) / sag2)), kMaxSamples));
    M5PrjHit pc = partCache, cc = checkCache;
    M5ToolLoc S = like;
    // How far the tool standing at fraction f must be lowered (negative:
    // lifted) onto what lies under it; 0 without a contact.
    auto lowerAt = [&](double f, double *lift) {
        for (int k = 0; k < 3; ++k) {
            S.tip[k] = P.tip[k] + f * (C.tip[k] - P.tip[k]);
            S.axis[k] = P.axis[k] + f * (C.axis[k] - P.axis[k]);
        }
        if (M5UnitIfLong(S.axis) <= 1e-12) std::memcpy(S.axis, like.axis, sizeof S.axis);
        double dist;
        M5PrjHit contact;
        bool found;
        if (int st =
                M5LowerTwoSets(twoSet(limit), profile, M5PrjModeSteep(mode, S.prjDir), S.axis, S.tip, S.prjDir,
                               S.pieceId, M5LowerMiss{&P.hit, &C.hit, f}, false, &pc, &cc, &dist, &contact, &found))
            return st;
        *lift = contact.srf != -1 ? dist : 0;
        return 0;
    };
    double deepest = 0;
    int jDeep = -1;
    for (int j = 1; j < m && !*cuts; ++j) {
        // The middle has been projected already; for a tip that is not a
        // ball it is looked at again when it is the only sample, as the
        // search below starts from the deepest sample.
        if (middleDone && 2 * j == m && (m > 2 || ballTip)) continue;
        double d;
        if (int st = lowerAt(double(j) / m, &d)) return st;
        *cuts = d < -sampleTol;
        if (d < deepest) deepest = d, jDeep = j;
    }
    if (*cuts || ballTip || !(deepest < -0.25 * tol)) return 0;
    // A tool whose tip is not a ball (a flat bottom, a corner of a smaller
    // radius) rises over an edge of the part with a kink in its height that
    // the spacing above does not bound: the lift between the neighbours of
    // the deepest sample is searched for its largest.
    double a = double(jDeep - 1) / m, b = double(jDeep + 1) / m;
    const double g = 0.5 * (std::sqrt(5.0) - 1);
    double x1 = b - g * (b - a), x2 = a + g * (b - a), d1, d2;
    if (int st = lowerAt(x1, &d1)) return st;
    if (int st = lowerAt(x2, &d2)) return st;
    // A golden-section search for the largest lift; it cuts in once that
    // reaches tol.
    for (int it = 0; it < 6 && std::fmin(d1, d2) >= -(tol - tolA); ++it) {
        if (d1 < d2) {
            b = x2, x2 = x1, d2 = d1, x1 = b - g * (b - a);
            if (int st = lowerAt(x1, &d1)) return st;
        } else {
            a = x1, x1 = x2, d1 = d2, x2 = a + g * (b - a);
            if (int st = lowerAt(x2, &d2)) return st;
        }
    }
    *cuts = std::fmin(d1, d2) < -(tol - tolA);
    return 0;
}

// Takes the accepted candidate C over (with the locations inserted where
// the move enters surface cells, for the cut kinds that want them). With
// `sample` set, a move that gains no such location is first sampled, and
// when it cuts into the part M is pushed in place of taking C.
int Reduce::accept(const M5ToolLoc &P, const M5ToolLoc &C, double dist, double depth, bool sample,
                   const M5PrjCtl *lim) {
    const int kind = cutCtl->kind, before = n;
    if (kind == 0 || kind == 4) {
        int flag = -1;
        if (dist > -1e-12)
            flag = 1;
        else if (P.kind == 1 && C.kind == 1 && std::fabs(dist) < halfTol)
            flag = 0;
        if (flag >= 0) {
            int st = RkM5CellCrossInsrt(tol, profile, &offset, params, cutCtl, mode, flag, M5_PRJ_STEEP_Z, lim, &P, &C,
                                        sCap, &n, stack);
            // Nothing to insert (1) is no failure.
            if (st != 0 && st != M5_REFUSED) return st;
        }
    }
    if (sample && n == before) {
        bool cuts;
        if (int st = chordCutsIn(P, C, M, true, &cuts)) return st;
        if (cuts) return push(M);
    }
    const M5ToolLoc X = (*stack)[n - 1];
    if (int st = growOut((long long)*oCount + 2, 50)) return st;
    M5ToolLoc *o = *out;
    int &cnt = *oCount;
    if (leadFlag == 1) {
        // A lead keeps the corner of a step as well: without it the move
        // would run straight through what the corner goes round.
        if (depth != 0) o[cnt++] = M;
        o[cnt++] = X;
    } else if (depth < -tol) {
        o[cnt++] = M;
        o[cnt++] = X;
    } else {
        bool merge = false;
        if (cnt >= 2) {
            const M5ToolLoc &A = o[cnt - 2], &B = o[cnt - 1];
            merge = M5Within3(X.axis, A.axis, tolA) && M5Within3(X.axis, B.axis, tolA) &&
                    M5Dist2(X.tip, A.tip) >= tol2 && M5LineDist2(B.tip, A.tip, X.tip) < merge2 &&
                    !(B.pieceId == B.hit.srf && X.pieceId != X.hit.srf) && B.kind != M5LOC_CELL_ENTRY &&
                    beyond(A.tip, B, X.tip) < 0.1 * tol;
        }
        // A cell-entry location is never merged away.
        if (merge)
            o[cnt - 1] = X;
        else
            o[cnt++] = X;
    }
    --n;
    return 0;
}

// Takes a last short step of the list as it is. *taken is set when it
// did.
int Reduce::lastShortStep(bool left, bool *taken) {
    *taken = false;
    if (left || n > 2) return 0;
    const M5ToolLoc &P = (*out)[*oCount - 1], &C = (*stack)[n - 1];
    if (!(M5Dist2(C.tip, P.tip) < gap2)) return 0;
    const M5ToolLoc c = C;
    if (int st = append(c, 100)) return st;
    --n;
    *taken = true;
    return 0;
}

// Places M for the step from P to C: a corner for a step along the
// projection direction, otherwise the middle of the move, with the
// projection mode and limit it is lowered with.
void Reduce::placeMiddle(Step *s) {
    const M5ToolLoc &P = s->P, &C = s->C;
    s->along =
        cutCtl->kind == 1 && M5Within3(C.axis, P.axis, tolA) && M5Within3(C.prjDir, P.prjDir, tolA);
    // A step along the projection direction becomes an L through a
    // corner on the projection line of the deeper end, at the level of
    // the other. A level step has no corner: it is subdivided as any
    // other move, so that it cannot pass through the part unprojected.
    const bool sameParam = std::fabs(C.param - P.param) < tolA;
    bool corner = s->along && !plainMiddle && (sameParam || cornerNext);
    s->jump = corner && !sameParam;
    cornerNext = false;
    if (corner && !M5StepCorner(P, C, tolA, &M, &s->depth)) corner = false;
    if (corner) {
        // The corner's parameter is its neighbours' mean: theirs when
        // they agree, between them (as a middle location's) across a
        // jump.
        M.param = (P.param + C.param) * 0.5;
    } else {
        middleDirs(P, C, M.axis, M.prjDir);
        for (int k = 0; k < 3; ++k) M.tip[k] = P.tip[k] + 0.5 * (C.tip[k] - P.tip[k]);
        M.param = (P.param + C.param) * 0.5;
        M.pieceId = P.pieceId;
        if ((P.pieceId < 0 || C.pieceId < 0) && P.hit.srf != C.hit.srf && P.hit.srf >= 0 && C.hit.srf >= 0) {
            // P's contact lies on the outer side of C's tangent plane.
            double d[3];
            M5Sub(C.hit.pt, P.hit.pt, d);
            s->junction = M5Dot(d, C.hit.normal) < -1e-12;
        }
    }
    M.prjCtl = P.prjCtl;
    s->mode = M5PrjModeSteep(mode, M.prjDir);
    s->lim = limit;
    if (mode == 8) {
        const double *a = &P.xing.loc.u, *b = &C.xing.loc.u;
        double *r = &M.xing.loc.u;
        for (int k = 0; k < 8; ++k) r[k] = 0.5 * (a[k] + b[k]);
        M.prjCtl.lower = std::fmax(P.prjCtl.lower, C.prjCtl.lower);
        std::memcpy(M.prjCtl.point, M.xing.loc.pt, sizeof M.prjCtl.point);
        M.xing.flag = P.xing.flag == -1 || C.xing.flag == -1 ? -1 : 0;
        s->lim = &M.prjCtl;
    }
}

// Whether the level leg of a corner made for a step along the projection
// direction cuts into the part: the leg runs across the direction from the
// higher end to the corner over the deeper one, and two locations far apart
// across it (a connector of a flow pattern between the ends of two passes)
// may have the part rise between them. A leg short enough to need no
// sample, a corner across a jump (the fallback of a move that cuts in) and
// the band projection are left as they are.
int Reduce::cornerLegCuts(const Step &s, bool *cuts) {
    *cuts = false;
    if (s.depth == 0 || s.jump || mode == 8) return 0;
    // The length across the direction halves with every division, so
    // that the divisions end.
    double e[3];
    M5Sub(s.C.tip, s.P.tip, e);
    const double t = M5Dot(s.P.prjDir, e);
    if (!(M5Dot(e, e) - t * t > sag2)) return 0;
    const M5ToolLoc &level = t > 0 ? s.P : s.C;
    const M5ToolLoc corner = M;
    return &level == &s.P ? chordCutsIn(level, corner, corner, false, cuts)
                          : chordCutsIn(corner, level, corner, false, cuts);
}

// Lowers M onto the part and check surfaces and moves it by the distance
// found (a corner only upwards; under the lead flag only out of the part).
int Reduce::lowerMiddle(Step *s) {
    const M5ToolLoc &P = s->P, &C = s->C;
    bool found;
    if (int st = M5LowerTwoSets(twoSet(s->lim), profile, s->mode, M.axis, M.tip, M.prjDir, M.pieceId,
                                M5LowerMiss{&P.hit, &C.hit, 0.5}, false, &partCache, &checkCache, &s->dist,
                                &s->contact, &found))
        return st;
    if (!found) s->junction = false;
    double &dist = s->dist;
    // A corner is only ever lifted: lowered onto what lies beneath it, it
    // would take the step back through the material it goes round.
    if (s->depth != 0 && dist > 0) dist = 0;
    if (leadFlag == 0 ? std::fabs(dist) > 1e-12 : dist < -1e-12)
        for (int k = 0; k < 3; ++k) M.tip[k] += dist * M.prjDir[k];
    if (mode == 8 && dist > tol) M.xing.flag = -1;
    M.hit = s->contact;
    M.prjCtl.mode = s->mode;
    M.kind = P.kind == 4 && C.kind == 4 ? 4 : 1;
    return 0;
}

// Whether the lowered M tells that the step leaves the tolerance band or
// changes surface, so that it wants subdividing.
bool Reduce::leavesBand(const Step &s) const {
    const M5ToolLoc &P = s.P, &C = s.C;
    const M5PrjHit &contact = s.contact;
    const double dist = s.dist;
    if (contact.srf == -1) return false;
    bool subdivide;
    if (leadFlag == 0)
        subdivide = std::fabs(dist) > tol || (dist < -0.1 * tol && contact.srf != M.pieceId && M.pieceId != -1) ||
                    (contact.srf != P.hit.srf && contact.srf != C.hit.srf);
    else
        subdivide = dist < -1e-12;
    if (s.junction) subdivide = true;
    // A squared length against twice the tolerance.
    if (cutCtl->kind == 4 && P.hit.srf != C.hit.srf && contact.srf >= 0 && std::fabs(dist) > tolA &&
        M5Dist2(P.tip, C.tip) > 2 * tol)
        subdivide = true;
    return subdivide;
}

// What becomes of the step: C dropped (it lies within tol of P), M pushed
// as the next candidate, or C taken.
Reduce::Verdict Reduce::judge(Step *s) const {
    const M5ToolLoc &P = s->P, &C = s->C;
    const double dist = s->dist;
    const bool subdivide = leavesBand(*s);
    s->atEnd = M5Dist2(M.tip, P.tip) < tol2 || M5Dist2(M.tip, C.tip) < tol2;
    if (s->atEnd) return Verdict::Take;
    if (subdivide) {
        if (M5Within3(M.axis, C.axis, tolA) && P.hit.srf == s->contact.srf && C.hit.srf == s->contact.srf &&
            !s->junction) {
            double e[3];
            M5Sub(C.tip, P.tip, e);
            const double e2 = M5Dot(e, e);
            if (e2 < tol2) return Verdict::Drop;
            if (std::fabs(M5LineDist2(M.tip, P.tip, C.tip)) < tol2 && dist > -halfTol && e2 <= maxSeg2)
                return Verdict::Take;
        }
        return Verdict::Split;
    }
    if (params->guideType != 0) {
        const double e2 = M5Dist2(C.tip, P.tip);
        if (dist < -halfTol && tol2 <= e2 && e2 < maxSeg2) return Verdict::Split;
        if (e2 > maxSeg2 && normalsApart(P.hit.normal, C.hit.normal, s->contact.normal)) return Verdict::Split;
    }
    return Verdict::Take;
}

// Takes C over. The middle location alone misses a move whose straight
// line crosses the surface right there: a long move is sampled before it is
// taken (not a corner, whose legs are not that line, nor in the band
// projection, whose band belongs to M).
int Reduce::take(const Step &s) {
    const M5ToolLoc &P = s.P, &C = s.C;
    const bool longMove = s.depth == 0 && mode != 8 && travel2(P, C) > sag2;
    if (s.atEnd && longMove && s.along) {
        // M fell onto an end of a long move: the surface jumps between
        // P and C. When the straight move cuts into the part, the step
        // goes through a corner as a step along the projection direction
        // does (a lead's too: taken straight, it would run through the
        // edge the jump goes round).
        bool cuts;
        if (int st = chordCutsIn(P, C, M, true, &cuts)) return st;
        if (cuts) {
            cornerNext = true;
            return 0;
        }
    }
    return accept(P, C, s.dist, s.depth, !s.atEnd && longMove, s.lim);
}

int Reduce::run() {
    while (n >= 1) {
        if (int st = M5EscHook()) return st;

        bool left = false;
        if (!cornerNext)
            if (int st = fastPath(&left)) return st;
        if (n < 1) break;
        bool taken;
        if (int st = lastShortStep(left, &taken)) return st;
        if (taken) continue;

        Step s;
        s.P = (*out)[*oCount - 1];
        s.C = (*stack)[n - 1];
        placeMiddle(&s);
        if (int st = lowerMiddle(&s)) return st;
        bool legCuts;
        if (int st = cornerLegCuts(s, &legCuts)) return st;
        if (legCuts) {
            // The L would cut in: the step is divided at its middle as any
            // other move, down to legs that stay within tol.
            const M5ToolLoc P = s.P, C = s.C;
            s = Step{};
            s.P = P, s.C = C;
            plainMiddle = true;
            placeMiddle(&s);
            plainMiddle = false;
            if (int st = lowerMiddle(&s)) return st;
        }
        switch (judge(&s)) {
        case Verdict::Drop:
            // Its break is kept on P.
            --n;
            if (s.C.kind == 0) (*out)[*oCount - 1].kind = 0;
            break;
        case Verdict::Split:
            // M becomes the next candidate, C stays below it.
            if (int st = push(M)) return st;
            break;
        case Verdict::Take:
            if (int st = take(s)) return st;
            break;
        }
    }
    return 0;
}

} // namespace

int RkM5CellCrossInsrt(double tol, const M5ToolProfile *profile, const M5ToolProfile *offset,
                       const M5OpParams *params, const M5CutCtl *cutCtl, int mode, int leadFlag, double zLimit,
                       const M5PrjCtl *limit, const M5ToolLoc *P, const M5ToolLoc *C, int *cap, int *count,
                       M5ToolLoc **stack) {
    if (!profile || !params || !cutCtl || !P || !C || !cap || !count || !stack) return M5_REFUSED;
    const double R = M5ToolRadius(profile), tolA = 0.01 * tol;
    const double L = std::sqrt(M5Dist2(C->tip, P->tip));
    if (!(L >= R)) return M5_REFUSED;

    int nd = 0;
    double *dists = nullptr;
    RkArrayGuard<double> guard(&dists, nullptr);
    if (int st = RkM5MoveCrossDist(tol, profile, params->nPartSrf, params->partSrfs, params->nCheckSrf,
                                   params->checkSrfs, P, C, &nd, &dists, nullptr))
        return st;
    if (nd == 0) return M5_REFUSED;
    if (*cap < (long long)*count + 1 + nd) {
        const long long newCap = (long long)*count + 10 + nd;
        if (newCap > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(stack, newCap)) return st;
        *cap = static_cast<int>(newCap);
    }

    static const double up[3] = {0, 0, 1};
    const bool pUp = M5Within3(P->prjDir, up, tolA);
    const bool cUp = M5Within3(C->prjDir, up, tolA) || (pUp && M5Within3(P->prjDir, C->prjDir, tolA));
    const int state = pUp && !cUp ? 1 : !pUp && cUp ? 2 : 0;
    const bool interpDir = cutCtl->kind == 0 || cutCtl->kind == 3 || cutCtl->kind == 8 || params->guideType != 0;
    const M5PrjTwoSet two{tol, 0.1 * tol, params, offset, limit};
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);

    for (int e = nd - 1; e >= 0; --e) {
        double s = dists[e];
        if (!(tol <= s && s <= L - tol)) continue;
        if (state == 1 && s - R > tol)
            s -= R;
        else if (state == 2 && s + R < L - tol)
            s += R;
        const double f = s / L;

        M5ToolLoc N;
        std::memset(&N, 0, sizeof N);
        N.kind = P->kind == 4 && C->kind == 4 ? 4 : 1;
        N.pieceId = P->pieceId;
        N.param = P->param + f * (C->param - P->param);
        for (int k = 0; k < 3; ++k) N.tip[k] = P->tip[k] + f * (C->tip[k] - P->tip[k]);
        N.prjCtl = P->prjCtl;
        if (mode == 8) M5SrfPtInterp(&P->xing.loc, &C->xing.loc, f, &N.xing.loc);
        if (M5Within3(P->axis, C->axis, tolA) || state == 1) {
            std::memcpy(N.axis, P->axis, sizeof N.axis);
        } else if (state == 2) {
            std::memcpy(N.axis, C->axis, sizeof N.axis);
        } else {
            for (int k = 0; k < 3; ++k) N.axis[k] = P->axis[k] + f * (C->axis[k] - P->axis[k]);
            M5UnitAxisOr(N.axis, P->axis);
        }
        if (interpDir) {
            for (int k = 0; k < 3; ++k) N.prjDir[k] = P->prjDir[k] + f * (C->prjDir[k] - P->prjDir[k]);
            if (M5Dot(N.prjDir, N.prjDir) < tolA)
                for (int k = 0; k < 3; ++k) N.prjDir[k] = -N.axis[k];
            else
                M5UnitIfLong(N.prjDir);
        } else if (state == 0 && !(pUp && cUp)) {
            for (int k = 0; k < 3; ++k) N.prjDir[k] = -N.axis[k];
        } else {
            std::memcpy(N.prjDir, up, sizeof N.prjDir);
        }
        const int m = M5PrjModeSteep(mode, N.prjDir, zLimit);

        double dist;
        M5PrjHit contact;
        bool found;
        if (int st =
                M5LowerTwoSets(two, profile, m, N.axis, N.tip, N.prjDir, N.pieceId, M5LowerMiss{&P->hit, &C->hit, f},
                               false, &partCache, &checkCache, &dist, &contact, &found))
            return st;
        if (found) N.kind = M5LOC_CELL_ENTRY;
        if (leadFlag == 0 ? std::fabs(dist) > tol : dist < -1e-12)
            for (int k = 0; k < 3; ++k) N.tip[k] += dist * N.prjDir[k];
        N.hit = contact;
        N.prjCtl.mode = m;
        (*stack)[(*count)++] = N;
    }
    return 0;
}

extern "C" MILL5_API int RkM5MapCutMod(double tol, const M5ToolProfile *profile, const M5OpParams *params,
                                       const M5CutCtl *cutCtl, int leadFlag, int mode, const M5PrjCtl *limit,
                                       int *inCap, const int *nIn, M5ToolLoc **in, int *outCap, int *nOut,
                                       M5ToolLoc **out) {
    if (!nIn || !inCap || !in || !outCap || !nOut || !out) return M5_REFUSED;
    *nOut = 0;
    if (*nIn < 2) return 0;
    // The loop ends only with a positive tolerance.
    if (!profile || !params || !cutCtl || !*in || !(tol > 0) || !std::isfinite(tol)) return M5_REFUSED;

    Reduce w;
    std::memset(&w.M, 0, sizeof w.M);
    M5HitFresh(&w.partCache);
    M5HitFresh(&w.checkCache);
    w.offset = M5ToolProfile{};
    w.tol = tol, w.profile = profile, w.params = params, w.cutCtl = cutCtl;
    w.leadFlag = leadFlag, w.mode = mode, w.limit = limit;

    w.tolA = 0.01 * tol;
    w.tol2 = tol * tol;
    w.chord2 = w.tol2 / 4;
    w.merge2 = (0.1 * tol) * (0.1 * tol);
    w.halfTol = 0.5 * tol;
    w.prjTol = 0.1 * tol;
    w.R = M5ToolRadius(profile);
    w.ballTip = profile->nSeg > 0 && profile->segs && profile->segs[0].kind == M5SEG_ARC &&
                std::fabs(profile->segs[0].arcCtrR) < 1e-9;
    w.maxSeg2 = cutCtl->kind == 0 || cutCtl->kind == 4 ? w.R * w.R : 4 * w.R * w.R;
    w.gap2 = std::fmin(4 * (2 * w.R * tol + w.tol2), 9 * w.tol2);
    w.cosMax = std::cos(cutCtl->maxAngStep);
    // Samples of a move lie a chord apart over which an arc of the tool
    // radius bulges by a quarter of tol, and a sample cuts in when the tool
    // must be lifted by more than the rest: what lies between samples stays
    // within tol too.
    const double quarter = 0.25 * tol;
    w.sag2 = 4 * (2 * w.R * quarter + quarter * quarter);
    w.sampleTol = tol - quarter;

    if (!*out) {
        const long long cap = (long long)*nIn + 100;
        if (cap > INT_MAX) return M5_NOMEM;
        if (int st = M5Alloc(out, cap)) return st;
        *outCap = static_cast<int>(cap);
    } else if (*outCap < 1) {
        if (int st = M5Resize(out, 100)) return st;
        *outCap = 100;
    }
    RkArrayGuard<M5ToolSeg> offsetGuard(&w.offset.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &w.offset)) return st;

    (*out)[0] = (*in)[*nIn - 1];
    *nOut = 1;
    w.n = *nIn - 1;
    w.sCap = inCap, w.stack = in;
    w.oCap = outCap, w.oCount = nOut, w.out = out;
    return w.run();
}
