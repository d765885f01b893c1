// The distance a swarf tool may move along a direction before it touches
// the check surfaces of the passes, their drive surfaces or the limit
// surfaces of the operation, with the contact and the kind of surface.
#include "swfcut/Auto/SwfOutput.h"
#include "swfcut/Utils/SwfPrj.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstdlib>

M5_SOURCE("src/swfcut/Appret/RkM5SwfPrjSrf");

namespace {

// Radius of a profile segment about the axis.
double segRadius(const M5ToolSeg &s) {
    if (s.kind == M5SEG_ARC) return s.arcCtrR + s.arcRad;
    if (s.kind == M5SEG_LINE) return std::fmax(s.rHi, s.rLo);
    return s.radius;
}

// Segment boxes of the profile standing on T along A, grown in plan by
// each segment's radius.
void segmentBoxes(const M5ToolProfile &P, const double T[3], const double A[3], double (*boxes)[6]) {
    M5Vec q = load(T);
    const M5Vec a = load(A);
    for (int k = 0; k < P.nSeg; ++k) {
        const M5ToolSeg &s = P.segs[k];
        const M5Vec r = q + (s.zHi - s.zLo) * a;
        const double g = segRadius(s);
        double *b = boxes[k];
        // Boxes hold x, y and z ranges as min, max pairs. Only x and y are widened by the radius;
        // z covers the bare stretch of the axis.
        b[0] = std::fmin(q.x, r.x) - g, b[1] = std::fmax(q.x, r.x) + g;
        b[2] = std::fmin(q.y, r.y) - g, b[3] = std::fmax(q.y, r.y) + g;
        b[4] = std::fmin(q.z, r.z), b[5] = std::fmax(q.z, r.z);
        q = r;
    }
}

// Cheap reject before a projection: one segment box overlapping the map's box in x and y within
// tol is enough, and z is not compared. A record without a map never qualifies.
bool candidate(const M5PrjMap *map, int nSeg, const double (*boxes)[6], double tol) {
    if (!map) return false;
    const double *m = map->box;
    for (int k = 0; k < nSeg; ++k) {
        const double *b = boxes[k];
        if (b[0] <= m[1] + tol && b[1] >= m[0] - tol && b[2] <= m[3] + tol && b[3] >= m[2] - tol) return true;
    }
    return false;
}

void hitContact(const M5PrjHit &h, M5SrfPt *c) {
    c->u = h.u, c->v = h.v;
    M5Copy3(h.pt, c->pt);
    M5Copy3(h.normal, c->normal);
}

// True when the check surface of record (c, j) came up in an earlier record
// of the contexts: each is tried once.
bool listedBefore(const SwfPassCtx *ctx, int c, int j) {
    // Surfaces are identified by their map pointer. Contexts before c are searched in full,
    // context c only up to j, so a record never matches itself.
    const M5PrjMap *map = ctx[c].near[j].map;
    for (int ci = 0; ci <= c; ++ci) {
        const int n = ci < c ? std::abs(ctx[ci].nNear) : j;
        for (int k = 0; ctx[ci].near && k < n; ++k)
            if (ctx[ci].near[k].map == map) return true;
    }
    return false;
}

} // namespace

// Runs up to three stages chosen by mode: 0 tries the drive surfaces only, 1 the check surfaces
// only, 2 both, and 3 or more adds the limit surfaces. The stages share dist, contact and kind, so
// each later hit has to beat the best one so far. Returns 0 with a contact, 1 for none or for bad
// arguments, and other codes from failed calls.
int RkM5SwfPrjSrf(double tol, const SwfTool *tool, const M5SwfParams *prm, int nPass, const SwfPassCtx *contexts,
                  int mode, const double axis[3], const double tip[3], const double dir[3], double axialLen,
                  double *dist, M5SrfPt *contact, int *kind) {
    // Set ahead of the argument checks, so a caller that passes dist reads 1e10 after any return
    // without a hit.
    if (dist) *dist = 1e10;
    if (!tool || !prm || !axis || !tip || !dir || !dist || !contact || !kind || (nPass > 0 && !contexts)) return 1;
    // The profile with the larger offset supplies the boxes that all stages use for their
    // candidate test.
    const M5ToolProfile &X = tool->offA > tool->offB ? tool->profA : tool->profB;
    if (X.nSeg < 1 || !X.segs) return 1;
    double (*boxes)[6] = nullptr;
    RkArrayGuard<double[6]> boxGuard(&boxes, nullptr);
    if (int st = M5Alloc(&boxes, X.nSeg)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    // The boxes stand on the unshifted tip, while each stage projects from its own start S.
    segmentBoxes(X, tip, axis, boxes);
    // An offset profile may have fewer segments than X.
    auto segsOf = [&](const M5ToolProfile &p) { return p.nSeg < X.nSeg ? p.nSeg : X.nSeg; };

    bool found = false;
    const M5Vec T = load(tip), A = load(axis);
    if (mode > 0 && tool->profB.nSeg > 0 && tool->profB.segs) {
        double S[3];
        // The start is moved back along the axis by the profile's offset: with a vertical axis,
        // tip height 10 and offB 0.5, S lies at 9.5.
        store(T - tool->offB * A, S);
        const int nSeg = segsOf(tool->profB);
        bool haveLast = false;
        int lastInfo = 0;
        for (int c = 0; c < nPass; ++c) {
            const SwfPassCtx &ctx = contexts[c];
            // The count can be negative; its magnitude is the number of records.
            const int nNear = std::abs(ctx.nNear);
            for (int j = 0; ctx.near && j < nNear; ++j) {
                const M5SrfRec &rec = ctx.near[j];
                if (!candidate(rec.map, nSeg, boxes, tol)) continue;
                // A record sharing the infoIdx of the last accepted contact is passed over. Only
                // an accepted hit updates lastInfo, so a miss does not suppress the records after
                // it.
                if (haveLast && rec.infoIdx == lastInfo) continue;
                if (listedBefore(contexts, c, j)) continue;
                // The projection gets a copy of the best distance, so a result that is turned down
                // leaves dist as it was.
                double d = *dist;
                M5PrjHit hit{};
                hit.srf = hit.face = hit.cell = hit.tri = -1;
                const int st = RkM5AreaPrjMap(tol, &tool->profB, nSeg, boxes, 1, nullptr, -1, &rec, axis, S, dir, &d,
                                              &hit);
                // Status 1 only skips this surface. Any other nonzero status ends the call, and
                // the outputs may then already hold an earlier hit.
                if (st == 1) continue;
                if (st) return st;
                // The first hit is taken whatever its distance; after that only a strictly smaller
                // one counts, so on a tie the earlier surface stays.
                if (found && !(d < *dist)) continue;
                found = true;
                *dist = d;
                hitContact(hit, contact);
                *kind = M5SWF_HIT_CHECK;
                haveLast = true, lastInfo = rec.infoIdx;
            }
        }
    }
    if ((mode == 0 || mode >= 2) && tool->profA.nSeg > 0 && tool->profA.segs) {
        double S[3];
        store(T - tool->offA * A, S);
        // Every drive surface starts from this same contact, which is the check stage's result or,
        // without one, what the caller passed in. Seeding from contact inside the loop would make
        // the result depend on the order of the passes.
        const M5SrfPt ref = *contact;
        for (int c = 0; c < nPass; ++c) {
            const M5SrfRec *drive = contexts[c].drive;
            if (!drive || !candidate(drive->map, X.nSeg, boxes, tol)) continue;
            double d = *dist;
            M5SrfPt cp = ref;
            const int st = RkPrjDriveSrf(tol, &tool->profA, 1, axis, S, drive, dir, &d, &cp);
            if (st == 1) continue;
            if (st) return st;
            // This call can change both d and cp, so the comparison with the best distance has to
            // come after it.
            if (!prm->levelMode) RkSwfClearChk(tol, tool, axis, S, dir, axialLen, &cp, &d);
            // Only a nearer drive contact replaces one of the check surfaces.
            if (found && !(*dist > d)) continue;
            found = true;
            *dist = d;
            *contact = cp;
            *kind = M5SWF_HIT_DRIVE;
        }
    }
    if (mode > 2 && tool->profC.nSeg > 0 && tool->profC.segs) {
        double S[3];
        // The larger of the two offsets sets the start here, so offC 0.2 and offA 0.5 shift it by
        // 0.5.
        store(T - std::fmax(tool->offC, tool->offA) * A, S);
        double down[3];
        // Limit surfaces are projected against the tool axis, not along dir.
        store(-A, down);
        const int nSeg = segsOf(tool->profC);
        // Start limits come first, so an end limit at an equal distance does not replace one.
        for (int side = 0; side < 2; ++side) {
            const int n = side ? prm->nEndLim : prm->nStartLim;
            const M5SrfRec *lim = side ? prm->endLim : prm->startLim;
            for (int j = 0; lim && j < n; ++j) {
                if (!candidate(lim[j].map, nSeg, boxes, tol)) continue;
                double d = *dist;
                M5PrjHit hit{};
                hit.srf = hit.face = hit.cell = hit.tri = -1;
                const int st = RkM5AreaPrjMap(tol, &tool->profC, nSeg, boxes, 3, nullptr, -1, &lim[j], axis, S, down,
                                              &d, &hit);
                if (st == 1) continue;
                if (st) return st;
                if (found && !(d < *dist)) continue;
                found = true;
                *dist = d;
                hitContact(hit, contact);
                *kind = side ? M5SWF_HIT_END_LIMIT : M5SWF_HIT_START_LIMIT;
            }
        }
    }
    return found ? 0 : 1;
}
