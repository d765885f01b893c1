// Path linking: the moves that join an operation's cuts, in machining
// order — the entry down to the first cut, the links between consecutive
// cuts and the exit — written as host cuts, and the ids of everything in
// the order the tool travels.
#include "swfcut/Appret/M5Appret.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

// Builds the moves the tool makes before, between and after an operation's cuts as polylines of
// tip and axis, and has the host store them as cuts. RkM5PathLink fills one Linker, writes the
// entry, then takes the cut records in order: a link where a record starts more than tol from the
// tool's position, then the record's own id, and at the end the exit. Ids are appended as moves
// are written, so the order of calls is the order of travel. The methods share one point buffer,
// refilled for each move, and prev, the state the tool was left in. A failure sets status and
// throws to the single catch-all.
M5_SOURCE("src/swfcut/Appret/RkM5PathLink");

// Every record of this file carries the path linker's name.
#define M5_LINK_ALERT(code) M5LogAlert(m5SourcePath, __LINE__, "RkM5PathLink", M5CAT_MILL5, (code))

int M5PathAddLinkCut(const M5OpParams *params, int n, const M5CutLoc *points, void *context, int codeA, int codeB,
                     double box[6], int *cap, int *count, int **ids) {
    // The ids and the caller's box are touched only after the host writer has succeeded, so a
    // failure leaves both as they were. The fresh ids sit in a guarded array until then.
    int status = 0;
    int *fresh = nullptr, nFresh = 0;
    RkArrayGuard<int> freshGuard(&fresh, &nFresh);
    try {
        if (!params || !points || !context || !box || !cap || !count || !ids || n < 1) M5_THROW();
        // Box order is low and high per axis: x, x, y, y, z, z. Starting from the first point
        // spares an empty-box state.
        double pbox[6] = {points[0].tip[0], points[0].tip[0], points[0].tip[1],
                          points[0].tip[1], points[0].tip[2], points[0].tip[2]};
        for (int i = 1; i < n; ++i) M5BoxAddPt(pbox, points[i].tip);

        if (params->arcFit == 0 || n < 3) {
            if (M5AllocZero(&fresh, 1)) {
                status = M5_NOMEM;
                M5_THROW();
            }
            if (AddMill3Cut(5, n, points, 0.0, context, (double)codeA, (double)codeB, pbox, &fresh[0])) M5_THROW();
            nFresh = 1;
        } else {
            int *startIdx = nullptr;
            double *startDirs = nullptr, *endDirs = nullptr;
            RkArrayGuard<int> startGuard(&startIdx, nullptr);
            RkArrayGuard<double> startDirGuard(&startDirs, nullptr), endDirGuard(&endDirs, nullptr);
            if (int st = CmAddMill5ArcFitCut(n, points, params->tol, 14, context, codeB, codeA, &nFresh, &fresh,
                                             &startIdx, &startDirs, &endDirs)) {
                // Just a lack of memory sets status. Other writer failures throw with status still
                // 0, which the catch-all has to turn into the failure code the header promises.
                if (st == KELQ_MEM_NOMEM) status = M5_NOMEM;
                M5_THROW();
            }
        }
        // Written as a subtraction so that count plus nFresh cannot overflow an int. With capacity
        // 20 and 3 new ids, count 17 still fits (17 < 17 is false), while count 18 grows the array
        // to 28. More than 10 new ids get exactly the room they need.
        if (*cap - nFresh < *count) {
            const long long newCap = (long long)*count + (nFresh > 10 ? nFresh : 10);
            if (newCap > INT_MAX || M5Resize(ids, newCap)) {
                status = M5_NOMEM;
                M5_THROW();
            }
            *cap = static_cast<int>(newCap);
        }
        for (int i = 0; i < nFresh; ++i) (*ids)[(*count)++] = fresh[i];
        M5BoxAddBox(box, pbox);
    } catch (...) {
        M5CatchAll(status);
    }
    return status;
}

namespace {

// Upright tool axis, and the retract direction used when the clearance line has no length.
const double kVertical[3] = {0, 0, 1};

// An axis is tilted when it leans about one degree or more off vertical.
bool tilted(const double a[3]) { return a[2] < 0.999848; }

// The factor f is a distance only when d has unit length; a negative f goes backwards along d.
void along(const double p[3], double f, const double d[3], double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = p[k] + f * d[k];
}

// The end of the cut the tool stands at (or of its retract).
struct EndState {
    // Not always the cut's end: retractFromEnd moves it to the retracted point, and the next link
    // or the exit starts from there.
    double P[3];
    double axis[3], leadDir[3], outDir[3];
    double offset;
    // A mode of 4 makes this the block handed to the lead check, ahead of the next cut's own.
    M5PrjCtl prj;
};

// The work of one call. Failures set `status` and throw; the caller's one
// catch-all takes them.
struct Linker {
    // The tool radius r, the square of the distance up to which a link counts as near, the retract
    // distance rd, the clearance c added to a cut's offset, and the cosine of the largest axis
    // turn a link takes without passing through the vertical.
    double tol = 0, r = 0, linkDist2 = 0, rd = 0, c = 0, cosA = 1;
    const M5ToolProfile *profile = nullptr;
    M5OpParams *params = nullptr;
    const M5CutCtl *cutCtl = nullptr;
    const M5AppRetData *ar = nullptr;
    void *context = nullptr;
    // A copy of cutCtl with the links' own angular step, so the caller's record stays unchanged.
    M5CutCtl linkCtl{};
    M5HoleChkSet hole{};
    // Low and high per axis; element 5 is the top of the surfaces. With no surfaces it stays zero
    // and lift heights count from z = 0.
    double srfBox[6] = {0, 0, 0, 0, 0, 0};
    int nMaps = 0;
    int *mapCounts = nullptr;
    M5PrjFace **mapFaces = nullptr;

    M5CutLoc *buf = nullptr;
    int bufCap = 0, bufN = 0;
    // Starts with room for 10. lifted and surface write their first two to four locations without
    // a capacity test, so the initial size must not drop below four.
    M5ToolLoc *locs = nullptr;
    int locCap = 0, locN = 0;
    int idCap = 0;
    int *outCount = nullptr;
    int **outIds = nullptr;
    double *box = nullptr;
    EndState prev{};
    int status = 0;

    // The status must be stored before the throw, because the catch-all reads it from here.
    [[noreturn]] void fail(int st) {
        status = st;
        M5_THROW();
    }

    // Makes room in the link buffer for `need` points (capacity need + 10).
    void room(int need, bool log) {
        // Growing may move buf, so a pointer into it must not be kept across room or put.
        if (need <= bufCap) return;
        if (M5Resize(&buf, (long long)need + 10)) {
            if (log) M5_LINK_ALERT(M5ERR_NO_MEMORY);
            fail(M5_NOMEM);
        }
        bufCap = need + 10;
    }
    // Fields other than kind, tip and axis are zeroed, since the buffer is reused and would
    // otherwise carry values from an earlier polyline.
    void put(const double tip[3], const double axis[3]) {
        room(bufN + 1, false);
        M5CutLoc &q = buf[bufN++];
        std::memset(&q, 0, sizeof q);
        q.kind = 1;
        std::memcpy(q.tip, tip, sizeof q.tip);
        std::memcpy(q.axis, axis, sizeof q.axis);
    }
    void start(const double tip[3], const double axis[3]) {
        bufN = 0;
        put(tip, axis);
    }
    void write(int codeA, int codeB) {
        // A single point is no move. This is also how a polyline emptied by a refused hole check
        // ends up unwritten.
        if (bufN < 2) return;
        const int st = M5PathAddLinkCut(params, bufN, buf, context, codeA, codeB, box, &idCap, outCount, outIds);
        if (st) fail(st == M5_NOMEM ? M5_NOMEM : M5_CAUGHT);
    }
    void growIds(long long need, long long newCap) {
        // Returns only while need is strictly below the capacity, so a slot at index need exists
        // afterwards, provided newCap exceeds need.
        if (need < idCap) return;
        if (newCap > INT_MAX || M5Resize(outIds, newCap)) fail(M5_NOMEM);
        idCap = static_cast<int>(newCap);
    }

    // The host's hole check of n points at *pts (capacity *cap): a refusal
    // is logged and empties the polyline; a replaced array has room for
    // exactly its points. True when the check passed.
    bool holeCheck(int *n, M5CutLoc **pts, int *cap) {
        // The check may swap the array for another. Comparing pointers detects that, and the
        // capacity is then cut to the point count so that a later put grows the array instead of
        // writing past it.
        const M5CutLoc *before = *pts;
        const int st = M5HoleMakeCheck(0, n, pts, profile, &hole, nMaps, mapCounts, mapFaces);
        // A check that ran out of memory answered nothing about the move.
        if (st == KELQ_MEM_NOMEM) fail(M5_NOMEM);
        if (st) {
            M5_LINK_ALERT(M5ERR_HOLE_CHECK);
            *n = 0;
            // Callers differ on refusal: exit drops the whole move, while entry may still write
            // the leg it held back.
            return false;
        }
        if (*pts != before) *cap = *n;
        return true;
    }

    // False when the host gives no clearance for p. Callers add C as a new point only when h
    // exceeds tol, otherwise the tool already stands there.
    bool clearance(const double p[3], double C[3], double *h) {
        *h = 0;
        return CmMov2SetupClr(context, p, 0, C, 0, h) != 0;
    }

    void retractPoint(const double ref[3], const double from[3], double out[3]) const;
    void entry(const M5CutLocData &F, const double *opStart);
    void link(const M5CutLocData &X);
    void framed(const M5CutLocData &X, int t);
    void lifted(const M5CutLocData &X, const double S1[3]);
    void surface(const M5CutLocData &X, bool near);
    void exit(const M5CutLocData &L, const double *opEnd);
    void takeEnd(const M5CutLocData &X) {
        std::memcpy(prev.P, X.endPt, sizeof prev.P);
        std::memcpy(prev.axis, X.endAxis, sizeof prev.axis);
        std::memcpy(prev.leadDir, X.endLeadDir, sizeof prev.leadDir);
        std::memcpy(prev.outDir, X.endOutDir, sizeof prev.outDir);
        prev.offset = X.endOffset;
        prev.prj = X.endPrj;
    }
    // A move of the tool off the end P by the end offset and clearance.
    void retractFromEnd() {
        // With offset 5, clearance 2, radius 3 and tol 0.01 the tool backs off 10.01 against
        // leadDir. An offset within tol writes nothing and leaves P on the cut.
        if (!(std::fabs(prev.offset) > tol)) return;
        double P1[3];
        along(prev.P, -(prev.offset + c + r + tol), prev.leadDir, P1);
        start(prev.P, prev.axis);
        put(P1, prev.axis);
        write(M5MOVE_RETRACT, M5MOVE_RETRACT);
        std::memcpy(prev.P, P1, sizeof P1);
    }
    // The lead-in onto a cut's start S from k behind it: a rapid to rd
    // behind S and the approach over the last rd.
    void leadIn(const M5CutLocData &X, double k) {
        // With k = 10 and rd = 2 the rapid runs from 10 behind S to 2 behind it, and the approach
        // covers the last 2. When k is not more than rd by tol, the rapid is left out and the
        // approach starts at E. With rd practically zero there is no approach, as the rapid
        // already ends at S.
        double E[3];
        along(X.startPt, -k, X.startLeadDir, E);
        start(E, X.startAxis);
        if (k - rd > tol) {
            double Q[3];
            along(X.startPt, -rd, X.startLeadDir, Q);
            put(Q, X.startAxis);
            write(M5MOVE_FREE, M5MOVE_FREE);
            start(Q, X.startAxis);
        }
        if (rd > 1e-12) {
            put(X.startPt, X.startAxis);
            write(M5MOVE_APPROACH, M5MOVE_APPROACH);
        }
    }
    void appendId(int id) {
        growIds(*outCount, (long long)*outCount + 10);
        (*outIds)[(*outCount)++] = id;
    }
};

// Where a move from `from` toward the outside along the clearance line
// leaves the neighbourhood of the part: the box of the surfaces extended by
// ref, its diagonal plus tol along the line, pulled back onto a face that
// it overshoots by more than the retract distance.
void Linker::retractPoint(const double ref[3], const double from[3], double out[3]) const {
    // A clearance line without length would give no way out, so the vertical replaces it.
    double d[3];
    std::memcpy(d, params->guideDir, sizeof d);
    if (M5Dot(d, d) < 1e-12) std::memcpy(d, kVertical, sizeof d);
    double lo[3], hi[3];
    for (int k = 0; k < 2; ++k) {
        lo[k] = std::fmin(ref[k], srfBox[2 * k]);
        hi[k] = std::fmax(ref[k], srfBox[2 * k + 1]);
    }
    // In z both bounds use the top of the surfaces, so the box spans from that top to ref: top 20
    // and ref 50 give 20 to 50.
    lo[2] = std::fmin(ref[2], srfBox[5]);
    hi[2] = std::fmax(ref[2], srfBox[5]);
    double diag[3];
    M5Sub(hi, lo, diag);
    along(from, M5Len(diag) + params->tol, d, out);
    // Overshoot up to g is kept; beyond it the whole vector is shortened, so the direction stays.
    // From z 10 to z 80 with the upper face at 50 and g = 5, 80 exceeds 55 and t = 40 / 70, which
    // ends the move at z 50. A face counts only if the start lies on its inner side. Later axes
    // test the already shortened point.
    const double g = ar->retractDist;
    for (int k = 0; k < 3; ++k) {
        double t = 0;
        bool clip = false;
        if (out[k] < lo[k] - g && from[k] > lo[k] + 1e-12) {
            t = (lo[k] - from[k]) / (out[k] - from[k]);
            clip = true;
        } else if (out[k] > hi[k] + g && from[k] < hi[k] - 1e-12) {
            t = (hi[k] - from[k]) / (out[k] - from[k]);
            clip = true;
        }
        if (clip && t > 1e-12 && t < 0.999999999999)
            for (int q = 0; q < 3; ++q) out[q] = from[q] + t * (out[q] - from[q]);
    }
}

// Collects the points from the cut outwards, because each depends on the one before it, and then
// reverses them into travel order. A tilted axis is brought upright by repeating the tip with the
// vertical axis, so the tool turns on the spot.
void Linker::entry(const M5CutLocData &F, const double *opStart) {
    double E[3], k = 0;
    std::memcpy(E, F.startPt, sizeof E);
    const bool offset = std::fabs(F.startOffset) > tol;
    if (offset) {
        // The entry stops this far behind the start, and leadIn at the end covers the same k, so
        // the two moves meet at E.
        k = F.startOffset + c + r + tol;
        along(F.startPt, -k, F.startLeadDir, E);
    }
    const double *ax = F.startAxis;
    const bool tilt = tilted(ax);
    const bool caseA = opStart && F.startPrj.mode == 4;
    double C[3], h;
    start(E, ax);
    if (opStart) {
        if (caseA) {
            double R[3];
            retractPoint(opStart, E, R);
            put(R, ax);
            if (tilt) put(R, kVertical);
            if (M5Dist2(R, opStart) > tol * tol) put(opStart, kVertical);
        } else {
            if (M5Dist2(E, opStart) > tol * tol) put(opStart, ax);
            if (tilt) put(opStart, kVertical);
        }
        double last[3];
        std::memcpy(last, buf[bufN - 1].tip, sizeof last);
        if (clearance(last, C, &h) && h > tol) put(C, kVertical);
    } else if (clearance(E, C, &h)) {
        // Without a start point the tool climbs with the cut's axis and turns upright only at the
        // clearance point.
        if (h > tol) put(C, ax);
        if (tilt) put(C, kVertical);
    }
    // For example E, R, R upright, opStart, C becomes C, opStart, R upright, R, E.
    for (int i = 0, j = bufN - 1; i < j; ++i, --j) {
        const M5CutLoc t = buf[i];
        buf[i] = buf[j];
        buf[j] = t;
    }
    if (bufN > 1) {
        // After the reversal the last two points are R and E, the leg from the retract point to
        // the cut. They stay out of the hole check and are put back behind its result; if the
        // check refuses the rest, this leg is written alone.
        M5CutLoc kept[2];
        if (caseA) {
            kept[0] = buf[bufN - 2], kept[1] = buf[bufN - 1];
            bufN -= 2;
        }
        holeCheck(&bufN, &buf, &bufCap);
        if (caseA) {
            room(bufN + 2, false);
            buf[bufN++] = kept[0];
            buf[bufN++] = kept[1];
        }
        write(M5MOVE_FREE, M5MOVE_FREE);
    }
    if (offset) leadIn(F, k);
}

// Chooses the kind of link by distance; a distance equal to the limit counts as near. Type 0 goes
// over the surfaces, other types through framed, with an exception for near links of type 3.
void Linker::link(const M5CutLocData &X) {
    double d[3];
    M5Sub(X.startPt, prev.P, d);
    const bool near = !(M5Dot(d, d) > linkDist2);
    const int t = near ? ar->nearLinkType : ar->farLinkType;
    if (t == 0) return surface(X, near);
    if (near && t == 3) {
        if (cutCtl->kind != 2) return surface(X, near);
        // The move stays on the surfaces unless it runs at least r along the last cut's outward
        // direction or at least r against the next cut's. With r = 5, products of 2 and -1 keep it
        // on the surfaces; 6 and -1 send it to framed.
        if (M5Dot(prev.outDir, d) < r && M5Dot(X.startOutDir, d) > -r) return surface(X, near);
    }
    framed(X, t);
}

void Linker::framed(const M5CutLocData &X, int t) {
    // Must come first: it moves prev.P, from which the link starts.
    retractFromEnd();
    double S1[3];
    std::memcpy(S1, X.startPt, sizeof S1);
    if (std::fabs(X.startOffset) > tol) along(X.startPt, -(X.startOffset + c + r + tol), X.startLeadDir, S1);
    // Types 3 and 6 go straight across under the host's hole check; the remaining types lift above
    // the surfaces.
    if (t == 3 || t == 6) {
        c = t == 3 ? rd : ar->clearDist;
        start(prev.P, prev.axis);
        put(S1, X.startAxis);
        holeCheck(&bufN, &buf, &bufCap);
        write(M5MOVE_LINK, M5MOVE_LINK);
    } else {
        lifted(X, S1);
    }
    if (std::fabs(X.startOffset) > tol) leadIn(X, X.startOffset + c + r + tol);
}

namespace {

void linkLoc(M5ToolLoc &l, double param, const double tip[3], const double axis[3], const double prjDir[3]) {
    // Clears the members from kind up to hit, so it relies on kind being the first member of
    // M5ToolLoc. Of what follows, only hit.srf is set here; callers add prjCtl for the two ends.
    std::memset(&l.kind, 0, offsetof(M5ToolLoc, hit));
    l.kind = 1;
    l.pieceId = -1;
    l.param = param;
    std::memcpy(l.tip, tip, sizeof l.tip);
    std::memcpy(l.axis, axis, sizeof l.axis);
    std::memcpy(l.prjDir, prjDir, sizeof l.prjDir);
    l.hit.srf = -1;
}

} // namespace

void Linker::lifted(const M5CutLocData &X, const double S1[3]) {
    // With radius 5, retract distance 2 and surface top 30 the travel height is 35. An end at z 20
    // is raised to 35, one at z 40 keeps its height.
    const double h = std::fmax(r, rd) + srfBox[5];
    const double *P = prev.P;
    const double top0[3] = {P[0], P[1], std::fmax(P[2], h)};
    const double top1[3] = {S1[0], S1[1], std::fmax(S1[2], h)};
    const double down[3] = {0, 0, -1};
    double neg[3] = {-prev.axis[0], -prev.axis[1], -prev.axis[2]};
    locN = 0;
    M5ToolLoc *L = locs;
    linkLoc(L[locN], 0, top0, prev.axis, neg);
    L[locN].xing.flag = 0;
    L[locN++].prjCtl = prev.prj;
    // Axes further apart than the link's angular step turn through the vertical, upright above
    // both ends. With a step of 10 degrees (cosine 0.985), axes 25 degrees apart (0.906) take this
    // way. An end whose axis is already vertical gets no second location.
    if (cosA - 1e-12 > M5Dot(prev.axis, X.startAxis)) {
        if (std::fabs(prev.axis[2] - 1) > 1e-12) linkLoc(L[locN++], 0, top0, kVertical, down);
        if (std::fabs(X.startAxis[2] - 1) > 1e-12) linkLoc(L[locN++], 0, top1, kVertical, down);
    }
    for (int k = 0; k < 3; ++k) neg[k] = -X.startAxis[k];
    linkLoc(L[locN], 1.0, top1, X.startAxis, neg);
    L[locN].xing.flag = 0;
    L[locN++].prjCtl = X.startPrj;

    const M5PrjCtl *block = prev.prj.mode == 4 ? &prev.prj : X.startPrj.mode == 4 ? &X.startPrj : nullptr;
    const int nPart = params->nPartSrf, nCheck = params->nCheckSrf;
    // The counts are zeroed so that this check runs without part and check surfaces. They are
    // restored before the status is looked at, because fail throws and would leave the caller's
    // parameters changed.
    params->nPartSrf = 0;
    params->nCheckSrf = 0;
    const int st = RkCheckPlnLead(profile, params, &linkCtl, -1, block, 0.0, &locCap, &locN, &locs);
    params->nPartSrf = nPart;
    params->nCheckSrf = nCheck;
    if (st) fail(st);

    // Room for the checked locations plus P and S1.
    room(locN + 2, true);
    start(P, prev.axis);
    // When P already stands at or above h, the first location has P's own tip and is skipped to
    // avoid a doubled point. S1 is added below only if it lies lower than the travel height, for
    // the same reason.
    for (int i = P[2] < h ? 0 : 1; i < locN; ++i) put(locs[i].tip, locs[i].axis);
    if (S1[2] < h) put(S1, X.startAxis);
    write(M5MOVE_LINK, M5MOVE_LINK);
}

void Linker::surface(const M5CutLocData &X, bool near) {
    // Just the two ends go in, and the locations the check returns become the move. Unlike in
    // lifted, the part and check surfaces stay in force.
    locN = 0;
    linkLoc(locs[locN], 0, prev.P, prev.axis, prev.leadDir);
    locs[locN++].prjCtl = prev.prj;
    linkLoc(locs[locN], 1.0, X.startPt, X.startAxis, X.startLeadDir);
    locs[locN++].prjCtl = X.startPrj;
    const M5PrjCtl *block = prev.prj.mode == 4 ? &prev.prj : X.startPrj.mode == 4 ? &X.startPrj : nullptr;
    // Memory and the user's abort come back as they are; any other failure
    // of the check is the link's.
    const int st = RkCheckPlnLead(profile, params, &linkCtl, -1, block, 0.0, &locCap, &locN, &locs);
    if (st) fail(st == M5_NOMEM || st == M5_ABORT ? st : M5_CAUGHT);
    if (locN >= bufCap) room(locN + 1, true);
    // The ends stay exactly on the two cuts.
    if (locN > 1) {
        std::memcpy(locs[0].tip, prev.P, sizeof prev.P);
        std::memcpy(locs[locN - 1].tip, X.startPt, sizeof X.startPt);
    }
    bufN = 0;
    for (int i = 0; i < locN; ++i) put(locs[i].tip, locs[i].axis);
    // With cut kind 2 the link takes the next cut's own move codes. Otherwise only a near link of
    // type 0 counts as cutting; near links of type 3 that ended up here and far ones of type 0 are
    // written as link moves.
    if (cutCtl->kind == 2)
        write(X.startKind, X.endKind);
    else if (near && ar->nearLinkType == 0)
        write(M5MOVE_CUT, M5MOVE_CUT);
    else
        write(M5MOVE_LINK, M5MOVE_LINK);
}

void Linker::exit(const M5CutLocData &L, const double *opEnd) {
    // Mirrors entry but is built directly in travel order, so the retract off the cut comes first
    // and nothing is reversed.
    retractFromEnd();
    const double *ax = L.endAxis;
    const bool caseA = opEnd && L.startPrj.mode == 4;
    start(prev.P, ax);
    if (opEnd) {
        if (caseA) {
            double R[3];
            retractPoint(opEnd, prev.P, R);
            put(R, ax);
            if (tilted(ax)) put(R, kVertical);
            if (M5Dist2(R, opEnd) > tol * tol) put(opEnd, kVertical);
        } else {
            if (M5Dist2(prev.P, opEnd) > tol * tol) put(opEnd, ax);
            if (tilted(ax)) put(opEnd, kVertical);
        }
    }
    double last[3], lastAxis[3], C[3], h;
    // Copied out of buf, since put may move the buffer while lastAxis is still being used.
    std::memcpy(last, buf[bufN - 1].tip, sizeof last);
    std::memcpy(lastAxis, buf[bufN - 1].axis, sizeof lastAxis);
    if (clearance(last, C, &h)) {
        if (h > tol) put(C, lastAxis);
        if (tilted(lastAxis)) put(C, kVertical);
    }
    if (bufN < 2) return;

    // The points from s on are checked on a copy; checked points that
    // replace them may need more room than the buffer has.
    const int s = caseA ? 2 : 0;
    // The first two points of the mode 4 case, the leg out to the retract point, are held back
    // from the check. The copy has room for at least one point even when none remain.
    int m = bufN - s, copyCap = m > 0 ? m : 1;
    M5CutLoc *copy = nullptr;
    RkArrayGuard<M5CutLoc> copyGuard(&copy, &m);
    if (M5AllocZero(&copy, copyCap)) fail(M5_NOMEM);
    if (m > 0) std::memcpy(copy, buf + s, sizeof(M5CutLoc) * (size_t)m);
    const M5CutLoc *before = copy;
    const int mBefore = m;
    if (!holeCheck(&m, &copy, &copyCap)) return;
    if (m != mBefore || copy != before) {
        room(s + m, false);
        std::memcpy(buf + s, copy, sizeof(M5CutLoc) * (size_t)m);
        bufN = s + m;
    }
    write(M5MOVE_FREE, M5MOVE_FREE);
}

} // namespace

// Allocates *outIds and does not free it, even when a later step fails; *outCount then tells how
// many ids were already stored. params must be writable, as lifted changes its surface counts for
// the time of one check.
extern "C" MILL5_API int RkM5PathLink(double tol, const M5ToolProfile *profile, M5OpParams *params,
                                      const M5CutCtl *cutCtl, const M5AppRetData *settings, void * /*unused*/,
                                      void *context, const double *opStartPt, const double *opEndPt, int nCuts,
                                      const M5CutLocList *cuts, int *outCount, int **outIds, double box[6]) {
    Linker w;
    // The guards hold the addresses of the fields, so they release the current arrays even after a
    // resize, and they outlive the try block to cover failures too.
    RkArrayGuard<int> countGuard(&w.mapCounts, nullptr);
    RkArrayGuard<M5PrjFace *> faceGuard(&w.mapFaces, nullptr);
    RkArrayGuard<M5CutLoc> bufGuard(&w.buf, &w.bufN);
    RkArrayGuard<M5ToolLoc> locGuard(&w.locs, &w.locN);
    try {
        if (outCount) *outCount = 0;
        if (!profile || !params || !cutCtl || !settings || !outCount || !outIds || !box) M5_THROW();
        if (nCuts < 1 || !cuts) M5_THROW();
        w.tol = tol, w.profile = profile, w.params = params, w.cutCtl = cutCtl, w.ar = settings;
        w.context = context, w.outCount = outCount, w.outIds = outIds, w.box = box;

        w.linkCtl = *cutCtl;
        w.linkCtl.maxAngStep = settings->linkAngStep;
        w.cosA = std::cos(settings->linkAngStep);

        // A count without its array is taken as zero.
        const int nPart = params->partSrfs && params->nPartSrf > 0 ? params->nPartSrf : 0;
        const int nCheck = params->checkSrfs && params->nCheckSrf > 0 ? params->nCheckSrf : 0;
        if (nPart + nCheck > 0) {
            if (M5AllocZero(&w.mapCounts, nPart + nCheck) || M5AllocZero(&w.mapFaces, nPart + nCheck)) {
                M5_LINK_ALERT(M5ERR_NO_MEMORY);
                w.fail(M5_NOMEM);
            }
        }
        if (params->nPartSrf > 0 || params->nCheckSrf > 0) {
            M5BoxEmpty(w.srfBox);
            auto addSet = [&](int n, const M5SrfRec *srfs) {
                for (int i = 0; i < n; ++i) {
                    const M5PrjMap *map = srfs[i].map;
                    if (!map) continue;
                    M5BoxAddBox(w.srfBox, map->box);
                    // Surfaces without a map are passed over, so nMaps can be smaller than the
                    // arrays' size. The face pointers are borrowed from the maps.
                    w.mapCounts[w.nMaps] = map->nFaces;
                    w.mapFaces[w.nMaps++] = map->faces;
                }
            };
            addSet(nPart, params->partSrfs);
            addSet(nCheck, params->checkSrfs);
            // Surfaces without maps leave the box empty: the cuts' own ends
            // bound the work instead.
            if (M5BoxIsEmpty(w.srfBox))
                for (int i = 0; i < nCuts; ++i)
                    for (int j = 0; j < cuts[i].n && cuts[i].recs; ++j) {
                        M5BoxAddPt(w.srfBox, cuts[i].recs[j].startPt);
                        M5BoxAddPt(w.srfBox, cuts[i].recs[j].endPt);
                    }
            if (M5BoxIsEmpty(w.srfBox)) std::memset(w.srfBox, 0, sizeof w.srfBox);
        }
        CmDrillSetBndSrf(w.srfBox);

        if (M5AllocZero(&w.buf, 10) || M5AllocZero(&w.locs, 10)) {
            M5_LINK_ALERT(M5ERR_NO_MEMORY);
            w.fail(M5_NOMEM);
        }
        w.bufCap = 10, w.locCap = 10;
        // A first estimate, 38 for 4 cut lists; growIds and M5PathAddLinkCut enlarge it when
        // records or arc pieces need more.
        const long long idCap = 7LL * nCuts + 10;
        if (idCap > INT_MAX || M5AllocZero(outIds, idCap)) w.fail(M5_NOMEM);
        w.idCap = static_cast<int>(idCap);

        w.r = M5ToolRadius(profile);
        // The factor works as a percentage of the tool diameter: factor 50 with radius 10 gives
        // 10, half of 20.
        const double ld = 0.02 * settings->linkDistFactor * w.r;
        w.linkDist2 = ld * ld;
        w.rd = settings->retractDist;
        w.c = settings->farLinkType == 6 ? settings->clearDist : w.rd;
        w.hole.flag = 0;
        w.hole.clear = w.hole.clear2 = w.c;
        w.hole.clearDist = settings->clearDist;
        w.hole.angStep = settings->linkAngStep;

        const M5CutLocData *F = nullptr, *L = nullptr;
        // Lists that are empty or lack records are skipped; without a single record the call fails
        // before any move is written.
        for (int i = 0; i < nCuts && !F; ++i)
            if (cuts[i].n >= 1 && cuts[i].recs) F = &cuts[i].recs[0];
        if (!F) M5_THROW();

        w.entry(*F, opStartPt);
        std::memcpy(w.prev.P, F->startPt, sizeof w.prev.P);
        for (int i = 0; i < nCuts; ++i) {
            const M5CutLocList &run = cuts[i];
            if (run.n < 1 || !run.recs) continue;
            // Reserves two ids per record, one for a link and one for the cut itself; moves that
            // need more grow the array themselves.
            w.growIds((long long)*outCount + 2LL * run.n, (long long)*outCount + 2LL * run.n + 10);
            for (int j = 0; j < run.n; ++j) {
                const M5CutLocData &X = run.recs[j];
                // A record starting within tol of the last end follows on with no link. The first
                // record is left out because the entry already leads to it.
                if (&X != F && M5Dist2(X.startPt, w.prev.P) > tol * tol) w.link(X);
                w.appendId(X.id);
                w.takeEnd(X);
                L = &X;
            }
        }
        // L cannot be null here: the walk has passed at least the record F points to.
        w.exit(*L, opEndPt);
    } catch (...) {
        M5CatchAll(w.status);
    }
    return w.status;
}
