// Drive curves: the rules every curve builder keeps (arc lengths, closing,
// tangents, box, reversal) and the 4 x 4 transform of the builders.
#ifndef MILL5_SRC_DCRV_M5DCRV_H
#define MILL5_SRC_DCRV_M5DCRV_H

#include "mill5/records.h"

// Segments of at most this length give no tangent of their own.
constexpr double kDcrvShortSeg = 1e-12;

// Finishes a curve whose n points hold their positions: when `closed`, the
// last point becomes an exact copy of the first; `s` accumulates segment by
// segment from 0 and `length` is its total; point i takes the unit vector
// to point i + 1 when that segment is longer than kDcrvShortSeg, else the
// tangent of point i - 1; the last point takes the first point's tangent
// when closed, the previous point's otherwise; the box is that of the
// points. A first point without a long segment of its own takes the
// direction of the first long segment (the zero vector when there is
// none). Without own axes every axis becomes the zero vector. A curve
// without points gets length 0 and the empty box.
void M5DcrvFinish(Dcrv *c, bool closed);

// Reverses the direction of travel: the points in reverse order, every
// tangent negated, every `s` replaced by length - s. The box stays.
void M5DcrvReverse(Dcrv *c);

// True when every element of the 4 x 4 transform m (by rows) differs from
// the identity's by less than 1e-12.
bool M5XformIsIdentity(const double m[16]);
// out = the point p transformed by m (rows of m, translation in the fourth
// column; elements 12 to 15 are not used). out may be p.
void M5XformPt(const double m[16], const double p[3], double out[3]);
// out = the direction d turned by the rotation part of m (elements 0 to 2,
// 4 to 6, 8 to 10), not normalised. out may be d.
void M5XformDir(const double m[16], const double d[3], double out[3]);

// ---- start points on point lists (src/dcrv/RkStartPtsByPt.cpp) -------------
// A list is closed when its last point lies within tol of its first
// (squared distance at most tol * tol). A closed list is rotated to begin at
// its point nearest to P: the foot on the nearest segment when that lies
// inside it, the list then ending at the foot again. An open list is
// reversed when its end lies more than tol nearer to P than its beginning.
// Lists of fewer than 2 points, or no P, are left alone (result 0). On a
// failed allocation the list is unchanged.

// Plain points; the array may be reallocated and the count grows by at most
// one. Returns 1 when the list was reversed, 0 otherwise, -1 when memory
// was refused.
int RkStartPtsByPt(double tol, const double P[3], int *n, double (**pts)[3]);
// Guide-line points (the foot interpolates all eight values, the axis back
// to unit length); the count grows by at most one. dist (may be null): the
// distance from P to the first point of an open list, the squared distance
// to the nearest segment of a closed one, 1e20 when nothing was done.
// Returns 0 or the allocator's status.
int StartCamPtByPt(double tol, const double P[3], int *n, CamPt **pts, double *dist);
// A closed surface loop (an open one is left alone, dist 1e20): a later
// segment as near as the nearest, shorter than tol and joining two surfaces
// moves the start onto its second point; both points of the old seam stay,
// and the count grows by at most two. The array is grown to n + 10 points,
// which becomes the loop's cap, unless the loop already began at its
// nearest point. dist as for a closed guide line. Returns 0 or the
// allocator's status.
int StartMapPtByPt(double tol, const double P[3], M5MapList *loop, double *dist);
// ---- end of start points ------------------------------------------------------

#endif
