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

#endif
