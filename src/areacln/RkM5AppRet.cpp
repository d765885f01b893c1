// Approach and retract: the stage that finishes an operation. Every cut of
// the cut list gets, where the gap to its neighbour asks for it, an
// approach before it and a retract after it (an arc-and-line lead checked
// against the surfaces, or a lead along the tube curve, and the free and
// feed moves to and from it), written as host cuts into a new cut list in
// travel order; the path linker then joins the list and returns the ids.
#include "areacln/M5CutOutput.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/areacln/RkM5AppRet");

namespace {

constexpr int kArcFitMode = 14;
constexpr int kLocStep = 100;
const double kZ[3] = {0, 0, 1};

void along(const double p[3], double f, const double d[3], double r[3]) {
    for (int k = 0; k < 3; ++k) r[k] = p[k] + f * d[k];
}
void cutPoint(M5CutLoc &c, int kind, const double tip[3], const double axis[3]) {
    std::memset(&c, 0, sizeof c);
    c.kind = kind;
    M5Copy3(tip, c.tip);
    M5Copy3(axis, c.axis);
}

int pointKind(int moveCode) {
    switch (moveCode) {
    case M5MOVE_APPROACH_LEAD: return M5CUTPT_APPROACH_LEAD;
    case M5MOVE_RETRACT: return M5CUTPT_RETRACT;
    case M5MOVE_APPROACH: return M5CUTPT_APPROACH;
    default: return M5CUTPT_CUT;
    }
}

} // namespace

int M5AddCutLocData(int n, const M5CutLoc *points, void *context, const double startDir[3], const double endDir[3],
                    const M5PrjCtl *startPrj, const M5PrjCtl *endPrj, double tol, int arcFit, int codeA, int codeB,
                    int *cap, int *count, M5CutLocList **list, double box[6]) {
    int status = 0;
    int *ids = nullptr, *starts = nullptr;
    double *sDirs = nullptr, *eDirs = nullptr;
    RkArrayGuard<int> idGuard(&ids, nullptr), startGuard(&starts, nullptr);
    RkArrayGuard<double> sDirGuard(&sDirs, nullptr), eDirGuard(&eDirs, nullptr);
    try {
        if (n < 2) return 0;
        if (!points || !startDir || !endDir || !cap || !count || !list || !box) M5_THROW();
        if (*count < 0 || *cap < *count || (!*list && *cap > 0)) M5_THROW();
        double cutBox[6];
        M5BoxEmpty(cutBox);
        for (int i = 0; i < n; ++i) M5BoxAddPt(cutBox, points[i].tip);

        int nCuts = 0;
        if (arcFit) {
            if (CmAddMill5ArcFitCut(n, points, tol, kArcFitMode, context, codeB, codeA, &nCuts, &ids, &starts,
                                    &sDirs, &eDirs))
                M5_THROW();
            if (!M5ArcFitStartsValid(nCuts, ids, starts, sDirs, eDirs, n)) M5_THROW();
        } else {
            if (M5AllocZero(&ids, 1) || M5AllocZero(&starts, 1) || M5AllocZero(&sDirs, 3) || M5AllocZero(&eDirs, 3)) {
                status = M5_NOMEM;
                M5_THROW();
            }
            if (AddMill3Cut(5, n, points, 0.0, context, (double)codeA, (double)codeB, cutBox, &ids[0])) M5_THROW();
            nCuts = 1;
        }

        if (M5CutListRoom(cap, *count, list, nCuts)) {
            status = M5_NOMEM;
            M5_ALERT(M5ERR_NO_MEMORY);
            M5_THROW();
        }
        const M5PrjCtl zero{};
        const M5PrjCtl &sPrj = startPrj ? *startPrj : zero, &ePrj = endPrj ? *endPrj : zero;
        for (int c = 0; c < nCuts; ++c) {
            M5CutLocData *rec = nullptr;
            if (M5AllocZero(&rec, 1)) {
                status = M5_NOMEM;
                M5_ALERT(M5ERR_NO_MEMORY);
                M5_THROW();
            }
            const bool last = c == nCuts - 1;
            const M5CutLoc &S = points[starts[c]], &E = points[last ? n - 1 : starts[c + 1]];
            rec->id = ids[c];
            M5Copy3(S.tip, rec->startPt);
            M5Copy3(S.axis, rec->startAxis);
            M5Copy3(E.tip, rec->endPt);
            M5Copy3(E.axis, rec->endAxis);
            M5Copy3(c == 0 ? startDir : sDirs + 3 * c, rec->startLeadDir);
            M5Copy3(last ? endDir : eDirs + 3 * c, rec->endLeadDir);
            rec->startPrj = sPrj;
            rec->endPrj = last ? ePrj : sPrj;
            (*list)[*count] = M5CutLocList{1, 1, rec};
            ++*count;
        }
        M5BoxAddBox(box, cutBox);
    } catch (...) {
        M5CatchAll(status);
    }
    return status;
}

int M5AddAppRetCut(int n, const M5ToolLoc *locs, void *context, double tol, int arcFit, int moveCode, int code2,
                   int *cap, int *count, M5CutLocList **list, double box[6]) {
    if (n < 2) return 0;
    if (!locs) return M5_CAUGHT;
    M5CutLoc *pts = nullptr;
    RkArrayGuard<M5CutLoc> ptsGuard(&pts, nullptr);
    if (int st = M5Alloc(&pts, n)) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    const int kind = pointKind(moveCode);
    for (int i = 0; i < n; ++i) cutPoint(pts[i], kind, locs[i].tip, locs[i].axis);
    double sDir[3], eDir[3];
    M5Neg3(pts[0].axis, sDir);
    M5Neg3(pts[n - 1].axis, eDir);
    return M5AddCutLocData(n, pts, context, sDir, eDir, &locs[0].prjCtl, &locs[n - 1].prjCtl, tol, arcFit, moveCode,
                           code2, cap, count, list, box);
}

void Loc_LeadEndAxis(const M5ToolProfile * /*profile*/, const M5MillTool *tool, const M5OpParams *params,
                     const M5CutCtl *cutCtl, const double tip[3], double axisOut[3]) {
    const double r = tool->radius;
    double P[3], rel[3];
    M5Copy3(params->refPoint, P);
    M5Sub(P, tip, rel);
    const double s = M5Dot(params->guideDir, rel);
    if (s < 2 * r) along(P, 2 * r - s, params->guideDir, P);
    M5Sub(P, tip, axisOut);
    // A tip on the reference point gives no direction: the cone's axis (or
    // the vertical) stands in rather than a zero axis.
    if (M5UnitIfLong(axisOut) <= 1e-12)
        M5Copy3(M5Dot(cutCtl->refAxis, cutCtl->refAxis) > 1e-12 ? cutCtl->refAxis : kZ, axisOut);

    M5KeepInCone(axisOut, cutCtl->refAxis, M5TiltConeOf(cutCtl), 1e-6, 0.0);
}

void Loc_ClearLinePoint(const M5OpParams *params, const M5CutCtl * /*cutCtl*/, const M5AppRetGeom *geom,
                        const double pt[3], double out[3]) {
    M5Copy3(params->guidePoint, out);
    if (geom && geom->kind == 7 && geom->crv && geom->crv->n >= 2 && geom->crv->pts &&
        M5CurveFoot(geom->crv, pt, false, out) >= 0)
        return;
    double rel[3];
    M5Sub(pt, out, rel);
    along(out, M5Dot(rel, params->guideDir), params->guideDir, out);
}

namespace {

// The work of one call. Each step returns 0 or the status that ends the
// call.
struct Stage {
    const M5ToolProfile *profile = nullptr; // the caller's, for the path linker
    const M5ToolProfile *check = nullptr;   // the slightly thinner tool of the lead checks
    M5ToolProfile offsetCopy{};
    double thin = 0;                        // how much thinner `check` is
    const M5MillTool *tool = nullptr;
    M5OpParams *params = nullptr;
    const M5CutCtl *cutCtl = nullptr;
    const M5AppRetData *ar = nullptr;
    const M5AppRetGeom *geom = nullptr;
    double axisOffset = 0;
    void *context = nullptr;
    double *box = nullptr;
    double tol = 0, tol2 = 0;
    double linkDist2 = 0; // gaps beyond it are far links

    M5ToolLoc *locs = nullptr; // the lead under construction
    int locCap = 0, locN = 0;
    double *arcPts = nullptr; // arc-and-line lead points, kept across cuts
    int arcCap = 0, arcN = 0;
    M5CutLocList *list = nullptr; // the new cut list in travel order
    int listCap = 0, listN = 0;

    bool tube() const { return geom && geom->kind == 7; }

    int lead(const M5CutLocData &R, bool approach, const M5AppRetLead &L);
    int move(int linkType, int mode, const double p[3], const double axis[3], const double dir[3],
              const M5PrjCtl *prj, double d1, double d2);
    int write(int n, const M5CutLoc *pts, const double dir[3], const M5PrjCtl &block, int code) {
        return M5AddCutLocData(n, pts, context, dir, dir, &block, &block, tol, params->arcFit, code, code, &listCap,
                               &listN, &list, box);
    }
    int writeLocs(int n, const M5ToolLoc *l, int code) {
        return M5AddAppRetCut(n, l, context, tol, params->arcFit, code, code, &listCap, &listN, &list, box);
    }
    int take(M5CutLocList &run);
    // The approach lead and moves before R, when the gap from the previous
    // cut's end (prev's; none before the first) asks for them.
    int approach(const M5CutLocData &R, const M5CutLocData *prev, const double *opStartPt);
    // The retract lead and moves after R, when the gap to the next cut's
    // start (next's; none after the last) asks for them.
    int retract(const M5CutLocData &R, const M5CutLocData *next, const double *opEndPt);
};

// The side S and arc axis A of a lead of `type` at a cut end with out
// direction d, axis, normal and lead direction ld.
void leadFrame(int type, int kind, const M5OpParams *params, const M5AppRetLead &L, const double d[3],
               const double axis[3], const double normal[3], const double ld[3], double S[3], double A[3]) {
    auto sideOfPlane = [&](double s[3]) {
        if (kind == 3) {
            if (params->nPartSrf <= 0 && params->nCheckSrf <= 0)
                s[0] = s[1] = s[2] = 0;
            else
                M5Neg3(normal, s);
        } else if (kind == 8) {
            M5Copy3(ld, s);
        } else {
            M5Copy3(params->stepDir, s);
        }
    };
    auto awayFromStep = [&](double a[3]) {
        if (M5Dot(a, params->stepDir) > 1e-12) M5Neg3(a, a);
        M5UnitIfLong(a);
    };
    switch (type) {
    case 0:
        sideOfPlane(S);
        M5Copy3(kZ, A);
        break;
    case 1:
        M5Neg3(axis, S);
        M5Cross(kZ, d, A);
        awayFromStep(A);
        break;
    case 2:
        M5Neg3(axis, S);
        M5Cross(axis, d, A);
        if (M5Dot(A, A) < 1e-12) M5Cross(axis, normal, A);
        awayFromStep(A);
        break;
    case 3:
        M5Copy3(ld, S);
        M5Cross(S, d, A);
        if (M5Dot(A, A) < 1e-12) M5Cross(d, axis, A);
        if (M5Dot(A, A) < 1e-12) M5Cross(axis, normal, A);
        awayFromStep(A);
        break;
    default: { // 4: type 0's side, the arc axis tilted off the vertical
        sideOfPlane(S);
        double A0[3], B[3];
        M5Cross(d, kZ, A0);
        if (M5Dot(A0, S) > 1e-12) M5Neg3(A0, A0);
        M5Cross(A0, kZ, B);
        M5UnitIfLong(B);
        // Without a tilt axis (d vertical) the arc axis stays vertical.
        if (MkV3FreeRot(kZ, B, L.angles[2], A) != 0) M5Copy3(kZ, A);
        if (M5Dot(A, A) < 1e-12) {
            M5Cross(axis, normal, A);
            if (M5Dot(A, S) > 1e-12) M5Neg3(A, A);
            M5UnitIfLong(A);
        }
        break;
    }
    }
}

int Stage::lead(const M5CutLocData &R, bool approach, const M5AppRetLead &L) {
    locN = 0;
    const double *q = approach ? R.startPt : R.endPt;
    const double *d = approach ? R.startOutDir : R.endOutDir;
    const double *axis = approach ? R.startAxis : R.endAxis;
    const double *normal = approach ? R.startNormal : R.endNormal;
    const double *ld = approach ? R.startLeadDir : R.endLeadDir;
    const M5PrjCtl &endPrj = approach ? R.startPrj : R.endPrj;

    double S[3], A[3];
    leadFrame(L.type, cutCtl->kind, params, L, d, axis, normal, ld, S, A);
    if (!approach) M5Neg3(A, A);

    double Q[3] = {0, 0, 0}, r = L.len1;
    M5PrjCtl block = endPrj;
    if (tube()) {
        Loc_ClearLinePoint(params, cutCtl, geom, q, Q);
        r = std::fmin(std::sqrt(M5Dist2(Q, q)), L.len1);
        const double rad = tool->radius;
        const double w = 0.5 * (params->guideRadius > tol ? std::fmin(params->guideRadius, rad) : rad);
        std::memset(&block, 0, sizeof block);
        block.upper = w;
        block.lower = -w;
        M5Copy3(Q, block.point);
        block.mode = endPrj.mode;
    }

    const int st = RkM5ArcLinLead(tol, r, L.angles[1], L.len2, q, d, A, S, &arcCap, &arcN, &arcPts);
    if (st == M5_REFUSED) return M5_OK;
    if (st) return st;
    const int n = arcN;
    if (n >= locCap) {
        if (M5Resize(&locs, (long long)n + kLocStep)) {
            M5_ALERT_AS("RkM5AppRet", M5ERR_NO_MEMORY);
            return M5_NOMEM;
        }
        locCap = n + kLocStep;
    }
    for (int j = 0; j < n; ++j) {
        M5ToolLoc &l = locs[j];
        std::memset(&l, 0, sizeof l);
        M5HitFresh(&l.hit);
        l.kind = 1;
        l.pieceId = -1;
        M5Copy3(arcPts + 3 * (approach ? n - 1 - j : j), l.tip);
        l.prjCtl = block;
        M5Copy3(axis, l.axis);
        M5Copy3(ld, l.prjDir);
        if (tube()) {
            double away[3];
            M5Sub(l.tip, Q, away);
            if (M5Dot(away, away) >= 1e-12) {
                M5UnitIfLong(away);
                M5Copy3(away, l.prjDir);
            }
        }
    }
    locN = n;
    if (tube() && n >= 2) {
        const int far = approach ? 0 : n - 1, atCut = approach ? n - 1 : 0;
        Loc_LeadEndAxis(profile, tool, params, cutCtl, locs[far].tip, locs[far].axis);
        M5Copy3(axis, locs[atCut].axis);
        const double *a0 = approach ? locs[0].axis : axis;
        const double *a1 = approach ? axis : locs[n - 1].axis;
        for (int j = 1; j < n - 1; ++j) {
            const double t = double(j) / n;
            double *a = locs[j].axis;
            for (int k = 0; k < 3; ++k) a[k] = a0[k] + t * (a1[k] - a0[k]);
            // Opposite end axes cancel half-way: the cut's axis stands in.
            if (M5UnitIfLong(a) <= 1e-12) M5Copy3(axis, a);
        }
    }
    // The thinner tool lets a lead that only grazes the part through; its
    // moves are held within what the thinning leaves of tol, so that the
    // real tool stays within tol of the part.
    M5OpParams leadParams = *params;
    if (check != profile) leadParams.tol = tol - thin;
    return RkCheckPlnLead(check, &leadParams, cutCtl, -1, &block, axisOffset, &locCap, &locN, &locs);
}

int Stage::move(int linkType, int mode, const double p0[3], const double axis0[3], const double dir[3],
                 const M5PrjCtl *prj, double d1, double d2) {
    double p[3], axis[3], Q[3];
    M5Copy3(p0, p);
    M5Copy3(axis0, axis);
    M5PrjCtl block{};
    M5ToolLoc *tl = nullptr;
    int tCap = 0, tN = 0;
    RkArrayGuard<M5ToolLoc> tubeGuard(&tl, &tN);
    bool viaTube = false;
    if (tube() && params->guideSense == 0) {
        const int m = mode + (d2 > 1e-12 && linkType == 3 ? 2 : 0);
        if (int st = RkM5TubeAppRet(check, params, cutCtl, ar, geom, axisOffset, m, p, axis, dir, &tCap, &tN, &tl))
            return st;
        if (tN >= 2) {
            const M5ToolLoc &e = tl[mode == 0 ? 0 : tN - 1];
            M5Copy3(e.tip, p);
            M5Copy3(e.axis, axis);
            block = e.prjCtl;
            d1 = 0;
            viaTube = true;
        }
    }
    bool approachDist = false;
    if (!viaTube && prj) block = *prj;
    if (d1 <= 1e-12) {
        M5Copy3(p, Q);
    } else if (mode == 0 && ar->approachDist > tol) {
        along(p, -ar->approachDist, dir, Q);
        approachDist = true;
    } else {
        along(p, -d1, dir, Q);
    }

    M5CutLoc pts[3];
    if (mode == 0) {
        // Down from the clearance onto the top of the approach, then the
        // feed onto the cut.
        double top[3];
        M5Copy3(Q, top);
        if (approachDist) along(Q, d1, axis, top);
        if (d2 > 1e-12) {
            double clear[3];
            along(top, d2, axis, clear);
            cutPoint(pts[0], M5CUTPT_FREE, clear, axis);
            cutPoint(pts[1], M5CUTPT_FREE, top, axis);
            if (int st = write(2, pts, dir, block, M5MOVE_FREE)) return st;
        }
        if (approachDist) {
            cutPoint(pts[0], M5CUTPT_FREE, top, axis);
            cutPoint(pts[1], M5CUTPT_FREE, Q, axis);
            if (int st = write(2, pts, dir, block, M5MOVE_FREE)) return st;
        }
        if (approachDist || d1 > 1e-12) {
            cutPoint(pts[0], M5CUTPT_APPROACH, Q, axis);
            cutPoint(pts[1], M5CUTPT_APPROACH, p, axis);
            if (int st = write(2, pts, dir, block, M5MOVE_APPROACH)) return st;
        }
        if (viaTube) return writeLocs(tN, tl, M5MOVE_APPROACH);
        return M5_OK;
    }
    // Retract: off the cut, then up to the clearance.
    if (viaTube)
        if (int st = writeLocs(tN, tl, M5MOVE_RETRACT)) return st;
    int n = 0;
    cutPoint(pts[n++], M5CUTPT_RETRACT, p, axis);
    if (d1 > 1e-12) cutPoint(pts[n++], M5CUTPT_RETRACT, Q, axis);
    if (d2 > 1e-12) {
        double up[3];
        along(Q, d2, axis, up);
        cutPoint(pts[n++], M5CUTPT_RETRACT, up, axis);
    }
    return write(n, pts, dir, block, M5MOVE_RETRACT);
}

// Moves a run of the caller's list into the new list; the caller's run
// keeps its counts and loses its records.
int Stage::take(M5CutLocList &run) {
    if (M5CutListRoom(&listCap, listN, &list, 1)) {
        M5_ALERT_AS("RkM5AppRet", M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    list[listN++] = run;
    run.recs = nullptr;
    return M5_OK;
}

int Stage::approach(const M5CutLocData &R, const M5CutLocData *prev, const double *opStartPt) {
    const double g = prev ? M5Dist2(R.startPt, prev->endPt) : tol2 + 1e-12;
    if (g <= tol2) return M5_OK;
    const bool far = g > linkDist2;
    const int link = far ? ar->farLinkType : ar->nearLinkType;
    int type = ar->approach.type;
    if (!far && ar->nearLinkType == 0 && prev) type = -1;
    if (type < -1 || type > 4) return M5_REFUSED;
    locN = 0;
    if (type != -1 && R.startKind != -1 && R.startKind != -2)
        if (int st = lead(R, true, ar->approach)) return st;
    double d1, d2 = 0;
    if (!prev || link == 6) {
        d1 = ar->retractDist;
        d2 = opStartPt ? 0 : ar->clearDist;
    } else {
        d1 = link == 0 ? 0 : ar->retractDist;
    }
    if (locN < 2) return move(link, 0, R.startPt, R.startAxis, R.startLeadDir, &R.startPrj, d1, d2);
    const M5ToolLoc first = locs[0];
    if (int st = move(link, 0, first.tip, first.axis, first.prjDir, &first.prjCtl, d1, d2)) return st;
    return writeLocs(locN, locs, M5MOVE_APPROACH_LEAD);
}

int Stage::retract(const M5CutLocData &R, const M5CutLocData *next, const double *opEndPt) {
    const double g = next ? M5Dist2(next->startPt, R.endPt) : tol2 + 1e-12;
    if (g <= tol2) return M5_OK;
    const bool far = g > linkDist2;
    const int link = far ? ar->farLinkType : ar->nearLinkType;
    int type = ar->retract.type;
    if (!far && ar->nearLinkType == 0 && next) type = -1;
    if (type < -1 || type > 4) return M5_REFUSED;
    locN = 0;
    if (type != -1 && R.endKind != -1 && R.endKind != -3)
        if (int st = lead(R, false, ar->retract)) return st;
    double d1, d2 = 0;
    if ((!next && !opEndPt) || link == 6) {
        d1 = ar->retractDist;
        d2 = ar->clearDist;
    } else {
        d1 = link == 0 ? 0 : ar->retractDist;
    }
    if (locN < 2) return move(link, 1, R.endPt, R.endAxis, R.endLeadDir, &R.endPrj, d1, d2);
    if (int st = writeLocs(locN, locs, M5MOVE_RETRACT_LEAD)) return st;
    const M5ToolLoc end = locs[locN - 1];
    return move(link, 1, end.tip, end.axis, end.prjDir, &end.prjCtl, d1, d2);
}

} // namespace

extern "C" MILL5_API int RkM5AppRet(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                                    const M5CutCtl *cutCtl, const M5AppRetData *appRet, const M5AppRetGeom *geom,
                                    double axisOffset, void *context, const double *opStartPt, const double *opEndPt,
                                    int nCuts, M5CutLocList *cuts, int *outCount, int **outIds, double box[6]) {
    Stage w;
    RkArrayGuard<M5ToolLoc> locGuard(&w.locs, nullptr);
    RkArrayGuard<double> arcGuard(&w.arcPts, nullptr);
    RkArrayGuard<M5ToolSeg> copyGuard(&w.offsetCopy.segs, nullptr);
    RkArrayGuard<M5CutLocList> listGuard(&w.list, &w.listCap, M5CutRunRelease);
    if (outCount) *outCount = 0;
    if (outIds) *outIds = nullptr;
    if (nCuts < 1) return 0;
    // A missing input, or a run without a record (every run must hold one
    // before any is taken over), is answered with -1.
    if (!profile || !tool || !params || !cutCtl || !appRet || !cuts || !outCount || !outIds || !box) return M5_CAUGHT;
    for (int i = 0; i < nCuts; ++i)
        if (cuts[i].n < 1 || !cuts[i].recs) return M5_CAUGHT;
    // No gap and no lead can be judged without a tolerance.
    if (!(params->tol > 0) || !std::isfinite(params->tol)) return M5_REFUSED;
    w.profile = profile, w.tool = tool, w.params = params, w.cutCtl = cutCtl, w.ar = appRet, w.geom = geom;
    w.axisOffset = axisOffset, w.context = context, w.box = box;
    const double tol = w.tol = params->tol;
    w.tol2 = tol * tol;
    const double ld = 0.02 * appRet->linkDistFactor * tool->radius;
    w.linkDist2 = ld * ld;

    const long long runs = 4LL * nCuts;
    if (M5Alloc(&w.locs, kLocStep) || runs > INT_MAX || M5AllocZero(&w.list, runs)) {
        M5_ALERT_AS("RkM5AppRet", M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    w.locCap = kLocStep;
    w.listCap = static_cast<int>(runs);

    // A tool a little thinner than the real one, so that a lead that
    // only grazes the part is kept; without it the real tool checks.
    w.check = profile;
    w.thin = std::fmin(0.5 * tol, 0.1 * tool->radius);
    if (MkToolOffset(profile, -w.thin, 0, &w.offsetCopy) == 0) {
        w.check = &w.offsetCopy;
    }

    const M5CutLocData *prev = nullptr;
    for (int i = 0; i < nCuts; ++i) {
        const M5CutLocData &R = cuts[i].recs[0];
        const M5CutLocData *next = i < nCuts - 1 ? &cuts[i + 1].recs[0] : nullptr;
        if (int st = w.approach(R, prev, opStartPt)) return st;
        if (int st = w.take(cuts[i])) return st;
        if (int st = w.retract(R, next, opEndPt)) return st;
        prev = &R;
    }

    return RkM5PathLink(tol, profile, params, cutCtl, appRet, const_cast<M5AppRetGeom *>(geom), context,
                        opStartPt, opEndPt, w.listN, w.list, outCount, outIds, box);
}
