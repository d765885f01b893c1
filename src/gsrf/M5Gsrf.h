// Guide-surface cutting internals: the trim-loop store of the guide surface
// (module state, built on demand and released by RkM5FreeTrimLoops), the
// iso curves of the trimmed guide surface and their crossings with the
// trim loops.
#ifndef MILL5_SRC_GSRF_M5GSRF_H
#define MILL5_SRC_GSRF_M5GSRF_H

#include "mill5/records.h"

#include <cstdint>

// ---- trim-loop store ---------------------------------------------------------

// Builds the store from the trim polylines of params' guide surface unless
// it already holds loops. 0 (also with nothing to build), else the
// allocator's code (logged); a failed build leaves the store empty.
int RkM5TrimLoops(void *unused1, const M5OpParams *params, void *unused2);
// The store's loops: count, points per loop and point arrays (each output
// may be null). The arrays stay the store's.
void RkM5TrimLoopsGet(int *count, int32_t **pointCounts, M5SrfPt ***points);
// Which way round `loop` is shorter between positions a and b: 1 the
// stretch that does not pass the loop's first point (or both equal), -1
// the other, 0 for a loop or segment outside the store.
int RkM5TrimLoopSense(const M5LoopXing *a, const M5LoopXing *b, int loop);
// 1 when c lies on the stretch between a and b that does not pass the
// first point of a's loop, else -1 (also for positions outside the store).
int RkM5TrimLoopBetween(const M5LoopXing *a, const M5LoopXing *b, const M5LoopXing *c);

// ---- iso curves --------------------------------------------------------------

// The iso curve of one patch at u = value (isoDir 1) or v = value, its
// points ordered by the other parameter (rising for side +1), appended to
// the curve array. 0, 3 on user abort, else the allocator's code (logged).
int RkM5IsoRegion(double tol, const M5PrjPatch *patch, int isoDir, double value, int side, int *cap, int *count,
                  M5MapList **curves);
// The iso curves of every patch of the faces, sorted along the iso line and
// merged where they continue one another. The curve array is the caller's,
// reused from value to value; every curve up to the capacity owns its
// point array. 0, 3 on user abort, else the allocator's code (logged).
int RkM5IsoSrf(double tol, int nFaces, const M5PrjFace *faces, int isoDir, double value, int side, int *cap,
               int *count, M5MapList **curves);
// The crossings of the iso line with the store's trim loops, in loop and
// segment order. 0, else the allocator's code (logged).
int RkM5IsoXpt(double tol, int nFaces, const M5PrjFace *faces, int isoDir, double value, int *cap, int *count,
               M5LoopXing **xings);

// Finishes an iso curve from its points: flag 1, start and end station
// (the smaller and the larger; the points run by rising station for side
// +1), the box of the positions.
void M5IsoCurveFinish(M5MapList *curve, int side);
// Frees every curve's arrays up to the capacity, then the array.
void M5IsoCurvesFree(M5MapList **curves, int *cap, int *count);

// ---- guide-surface cut: range, direction, iso values ----------------------

// The uv range {umin, umax, vmin, vmax} of the guide map's trim polylines,
// shrunk by 1e-8 at each end, and the sides (params->startSideU/V) from
// the start point or the surface's orientation; picks the iso direction
// first when it is automatic. 0, or a failed evaluation's code.
int RkM5GsrfUvRange(void *unused, const double *start, const M5CutCtl *cut, M5OpParams *params, double uv[4]);
// The automatic iso direction: 1 (iso values of u) when the step direction
// runs no more along du than along dv at the trim point nearest the
// reference point, else 0; written to params->dirSelect unless it is
// already 0 or 1. 0, or the evaluation's code.
int RkM5IsoDirAuto(void *unused, const M5SrfRec *guide, const double ref[3], const double stepDir[3],
                   M5OpParams *params);
// First and last iso value (swapped for side -1) and the step: a count, a
// scallop height over the tool's corner, or a distance (at least tol). 1
// for a count below 1, else 0.
int RkM5IsoStep(const M5MillTool *tool, const M5OpParams *params, const M5CutCtl *cut, const double uv[4],
                double *first, double *last, double *step);
// The signed parameter increment that carries the step length `step` over
// the guide faces' node grids from iso value u0, when shorter than the
// parameter domain. 0.
int RkM5IsoStepLimit(void *unused1, const M5OpParams *params, void *unused2, double u0, int side, double step,
                     double *inc);
// One patch's part of that: the rows (U) or columns (V) of its node grid
// walked from u0 in the iso side's sense until the remaining length *L is
// used up, the candidate increment *c lowered to it. 0.
int RkM5IsoStepLimitU(void *unused1, void *unused2, void *unused3, const M5PrjPatch *patch, double u0, int side,
                      double *L, double *c);
int RkM5IsoStepLimitV(void *unused1, void *unused2, void *unused3, const M5PrjPatch *patch, double v0, int side,
                      double *L, double *c);

// ---- mapping onto the part ---------------------------------------------------

// Maps the curve (in its order for sense 1, reversed otherwise) to tool
// locations in *out (its array reused, grown when too small): axes from
// the guide normals, kept across the plane normal and in the cone, lowered
// onto the part and check surfaces; a point without contact gets kind 0, a
// point on a crossing carries it. 0; 1 when an axis opposite the reference
// axis must be tilted; 3 on abort; a projection's or the check profile's
// code; the allocator's code (logged).
int RkM5GsrfMap(const M5ToolProfile *profile, const M5CutCtl *cut, const M5OpParams *params, int sense,
                const M5MapList *curve, int nX, const M5LoopXing *xs, M5Pass *out);

// ---- iso-cut linking -----------------------------------------------------

// One segment of a guide pass: a stretch of its locations between
// crossings and breaks. The crossings point into the pass's first and last
// location of the stretch.
struct M5Xseg {
    int32_t used;  // 0 free, 1 already output
    int32_t first;
    int32_t last;
    const M5LoopXing *startX;
    const M5LoopXing *endX;
};
// The segments of one pass.
struct M5XsegList {
    int32_t n;
    M5Xseg *segs;
};

// The number of segments of a pass: one per run between breaks, split
// again at every crossing inside a run (the crossing location ends one
// segment and starts the next); a location left alone after a break is a
// segment of its own, so every location belongs to a segment.
int M5XsegCount(const M5Pass *pass);
// Fills segs (room for M5XsegCount) with the pass's segments; the count.
int M5XsegFill(const M5Pass *pass, M5Xseg *segs);

// Appends segment k of pass i to the output (*out created with room for
// hint + 100 passes, grown by 100): its locations copied, the piece counter
// 1, the pass's role, the start and end kinds and box; marks it used. 0
// (also for an empty segment), else the allocator's code (logged).
int RkM5XsegOutput(int hint, const M5Pass *in, M5XsegList *lists, int i, int k, int *cap, int *count,
                   M5Pass **out);
// 1 when the end of segment (iA, kA) may be joined along its trim loop to
// the start of segment (iB, kB): an end off the loops always, ends on
// different loops never; across passes when no other crossing of the two
// passes lies on the shorter way between them; within a pass when the
// neighbouring passes cross the loop on the same side of that way.
int RkM5XsegLinkChk(int nPass, const M5XsegList *lists, int iA, int kA, int iB, int kB);
// Appends a link from `from` to `to` to the output: the trim-loop stretch
// between their crossings, mapped onto the part, refined and reduced; a
// straight projected move when an end is off the loops (or on a loop the
// store no longer holds) and the two lie within linkDist; nothing
// otherwise. The link pass has piece counter 1 (a straight link) or one
// more than before, role -1 and its box. from and to are not written. 0
// (also with nothing appended), else a callee's or the allocator's code.
int RkM5BndTrace(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                 const M5CutCtl *cut, double linkDist, const M5ToolLoc *from, const M5ToolLoc *to, int *cap,
                 int *count, M5Pass **out);

#endif
