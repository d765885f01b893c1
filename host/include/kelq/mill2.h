/* KELQ_mill2: two-axis milling services of the host: offsets of 2-D point
 * lines. */
#ifndef KELQ_MILL2_H
#define KELQ_MILL2_H

#ifdef __cplusplus
extern "C" {
#endif

/* Status for input that gives no offset: a null pointer, a line count other
 * than 1, a point size other than 2, a side other than -1, fewer than two
 * points, a value that is not finite, a negative distance or a tolerance
 * that is not positive. */
#define MILL2_ERR_INPUT 401
/* Status for a line the offset engine cannot take (coordinates out of its
 * range). */
#define MILL2_ERR_OFFSET 402

/* The point that the loops of the following OffsetPtLoop calls start from
 * and are ordered by (x and y are used). Until it is set the first point of
 * each line serves. Always 0. */
int SetStartPoint(const double *x, const double *y, const double *z);

/* The offset loops of one 2-D point line (nLines 1; nPts[0] points as x, y
 * pairs at pts[0]; pointSize 2) at distance d to the right of its direction
 * of travel (side -1).
 *
 * A line whose ends lie closer than tol is closed: its offset loops come
 * back to their first point (the last point repeats the first), run in the
 * line's direction of travel, begin at their point nearest the start point
 * and follow each other by that distance. Corners that open are rounded
 * with arcs whose chords stay within a tenth of tol of the circle; where
 * the offset crosses itself its loops are cut apart (a neck narrower than
 * 2 d gives two loops, a loop narrower than 2 d none).
 *
 * An open line gives the pieces of its offset on the right side: every
 * point lies at d from the line, none on its left, pieces that meet again
 * after a cusp are joined, and the pieces run and follow each other in the
 * direction of travel. The ends are cut square at the line's end points.
 *
 * A distance of at most 1e-12 gives the line itself as one loop. The
 * results are allocated with RkMemAlloc and belong to the caller: *nLoops
 * loops, (*loopN)[i] points in (*loops)[i] as x, y pairs; no loop leaves
 * both arrays null. 0, MILL2_ERR_INPUT, MILL2_ERR_OFFSET or KELQ_MEM_NOMEM
 * (nothing handed back on failure). */
int OffsetPtLoop(int nLines, const int *nPts, double *const *pts, int pointSize, int side, double d, double tol,
                 int *nLoops, int **loopN, double ***loops);

#ifdef __cplusplus
}
#endif

#endif
