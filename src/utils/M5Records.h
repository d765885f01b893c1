// Boxes, surface points, contacts, tool-location arrays and passes.
#ifndef MILL5_SRC_UTILS_M5RECORDS_H
#define MILL5_SRC_UTILS_M5RECORDS_H

#include "mill5/records.h"

// ---- boxes, surface points, locations and passes -------------------------

// Boxes are six doubles in M5Box order (xmin, xmax, ymin, ymax, zmin, zmax).
void M5BoxEmpty(double box[6]);
void M5BoxAddPt(double box[6], const double p[3]);
void M5BoxAddBox(double box[6], const double other[6]);
// True when the box holds no point (a minimum above its maximum).
bool M5BoxIsEmpty(const double box[6]);
// True when the two boxes overlap with `margin` added on every side.
bool M5BoxOverlap(const double a[6], const double b[6], double margin);
inline double *M5BoxArr(M5Box *b) { return &b->xmin; }
inline const double *M5BoxArr(const M5Box *b) { return &b->xmin; }

// The point at t between a and b: all eight values linear in t, the normal
// rescaled to unit length when longer than 1e-12. `out` may alias a or b.
void M5SrfPtInterp(const M5SrfPt *a, const M5SrfPt *b, double t, M5SrfPt *out);

// A fresh contact cache: srf, face, cell and tri at -1.
void M5HitFresh(M5PrjHit *hit);
// The contact at fraction f between two contacts: u, v and point linear,
// the normal linear and renormalised; no surface, face, cell or triangle.
void M5HitInterp(const M5PrjHit &a, const M5PrjHit &b, double f, M5PrjHit *out);

// Growing location array of `count` locations: makes room for `extra` more
// (at least one; 0 when the number is not known); when full the capacity
// becomes count + step + extra.
// New slots are not cleared.
int M5LocsGrow(M5ToolLoc **locs, int *cap, int count, int extra, int step);
// The same for a pass array; new pass records are zero-filled.
int M5PassesGrow(M5Pass **passes, int *cap, int count, int extra, int step);
// Appends a copy of `loc` to the pass (growing by `step`) and widens its box
// by the tip.
int M5PassAddLoc(M5Pass *pass, const M5ToolLoc *loc, int step);
// Recomputes the pass's box from its tips (empty for an empty pass).
void M5PassBoxUpdate(M5Pass *pass);
// Frees one pass's locations (the release function of a guarded pass array).
void M5PassRelease(M5Pass *pass);
// Frees every pass's locations and then the array itself.
void M5PassesFree(M5Pass **passes, int n);

#endif
