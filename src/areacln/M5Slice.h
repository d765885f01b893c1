// Sections of the part surfaces by a plane, and the utilities of the lines
// they give (reversing, merging, dropping repeats, line arrays).
#ifndef MILL5_SRC_AREACLN_M5SLICE_H
#define MILL5_SRC_AREACLN_M5SLICE_H

#include "mill5/records.h"

// 1 when the box (M5Box order) meets the plane within tol, 0 when it lies
// wholly on one side farther than tol.
int M5BoxPlaneChk(const double normal[3], const double point[3], const double box[6], double tol);
// Section lines of one patch by the plane through P, appended to the
// caller's growing line array; stations run along P->Q ((0,0,1) when Q is
// null). 0, 1 for a degenerate station direction, 3 on user abort, else the
// allocator's code.
int M5PatchPlaneXLines(const M5PrjPatch *patch, const double normal[3], const double P[3], const double *Q,
                       const void *extra, double tol, int *cap, int *count, M5MapList **lines);
// Section lines of every patch of a surface's map that the plane meets;
// added lines get flag 1 and their points srfIndex. The first failing patch
// cut's result, else 0.
int M5SrfPlaneXLines(int srfIndex, const M5PrjMap *map, const double normal[3], const double P[3],
                     const double *Q, const void *extra, double tol, int *cap, int *count, M5MapList **lines);
// Reverses a line's points in place.
void M5MapListReverse(M5MapList *line);
// Empties every line of the array that runs along another line over a
// station range inside that line's (ranges compared with slack 0.01 tol;
// lines shorter than that take no part).
void M5DropDupLines(double tol, const double dir[3], M5MapList *lines, int count);
// Length of a line's station range (the line has points).
inline double M5LineRange(const M5MapList &l) {
    double d = l.pts[l.n - 1].station - l.pts[0].station;
    return d < 0 ? -d : d;
}
// Frees one line's points and loop information (the release function of a
// guarded line array).
void M5MapListRelease(M5MapList *line);
// Frees every line's points and loop information, then the array.
void M5MapListsFree(M5MapList **lines, int count);
// Resizes a caller's line array to `newCap` records (a null array is
// allocated), the new records zero-filled. 0, or the allocator's code.
int M5MapListsRoom(int *cap, M5MapList **lines, long long newCap);

#endif
