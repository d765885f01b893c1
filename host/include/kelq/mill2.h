/* KELQ_mill2: two-axis milling services of the host: offsets of 2-D point
 * lines. */
#ifndef KELQ_MILL2_H
#define KELQ_MILL2_H

#include "mill5/records.h"

#include <stdint.h>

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

/* ---- geometry profiles ----------------------------------------------------- */

/* The loop record M2GeomProfile fills: the curve count and what was read
 * (M2_ITEM_*), and the part-wide indices of the edges read (from
 * RkMemAlloc). 48 bytes; released by HyLoopGenFreeLoopAndCurves. */
typedef struct M2LoopRec {
    int32_t n;
    int32_t what;
    int32_t *edges;
    uint8_t reserved[32];
} M2LoopRec;

/* The direction block of M2GeomProfile: the third row of the transform
 * (m8, m9, m10), then the loop record, zeroed before the first call. 72
 * bytes. */
typedef struct M2DirBlock {
    double dir[3];
    M2LoopRec loop;
} M2DirBlock;

/* What a profile entry names (M2SetProfileEntry). */
#define M2_ITEM_WIRE 1   /* one wire of a face */
#define M2_ITEM_FACE 2   /* every wire of a face, the outer one first */
#define M2_ITEM_EDGES 3  /* a list of part-wide edges */
#define M2_ITEM_CURVES 4 /* copies of a caller's curve records */
/* Most edges an entry can name. */
#define M2_ITEM_MAX_EDGES 88

/* The profile curves of a kind-217 geometry entry: one curve record per
 * edge of the item the entry names, in the order the wire runs (edges of a
 * list as stored), each with the attribute block (*t, 0). *crvs is a list
 * of curve pointers from RkMemAlloc (null, or the caller's list of one
 * slot or more), grown with RkMemResize to the count; the records belong
 * to the caller. The loop record of `dir` is released first, then filled.
 * `mode` must be 5; `flag` (may be null) gets 0; the last four arguments
 * must be null. 0, MILL2_ERR_INPUT (a null or bad argument, an entry of
 * another kind or naming no item), the geometry kernel's status or
 * KELQ_MEM_NOMEM; on failure no curve is handed back (*nCrv 0). */
int M2GeomProfile(M2DirBlock *dir, const DcrvGeomEntry *entry, int mode, const double *t, int *flag, int *nCrv,
                  GeomCrv ***crvs, void *a, void *b, void *c, void *d);
/* Frees the loop record's edge list and clears the record. */
void HyLoopGenFreeLoopAndCurves(M2LoopRec *loop);
/* Makes the n-th M2GeomProfile call from now fail with `code` (n <= 0
 * clears it). */
void M2FailProfileAt(int n, int code);
/* Makes `entry` a kind-217 entry named `name` whose profile is a copy of
 * the n curve records of `crvs` (B-splines; the list must outlive its
 * use; null records are skipped). 0, or MILL2_ERR_INPUT. */
int M2SetCurveEntry(DcrvGeomEntry *entry, const char *name, int n, const GeomCrv *const *crvs);

#ifdef __cplusplus
}

namespace kelq {
class ShapeStore;
/* Makes `entry` a kind-217 entry named `name` that names an item of
 * `store` (which must outlive its use): M2_ITEM_WIRE wire `index` of
 * `face`, M2_ITEM_FACE every wire of `face`, M2_ITEM_EDGES the n edges of
 * `edges` (at most M2_ITEM_MAX_EDGES). False for a bad argument. */
bool M2SetProfileEntry(DcrvGeomEntry *entry, const char *name, const ShapeStore *store, int what, int face,
                       int index, int n = 0, const int *edges = nullptr);
} // namespace kelq
#endif

#endif
