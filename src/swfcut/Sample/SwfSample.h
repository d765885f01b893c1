// Internal declarations of the ruled-line builders of swarf drive surfaces:
// the rails on a surface's trim boundary and their re-sampling.
#ifndef MILL5_SRC_SWFCUT_SAMPLE_SWFSAMPLE_H
#define MILL5_SRC_SWFCUT_SAMPLE_SWFSAMPLE_H

#include "mill5/records.h"

// ---- rails of a drive surface ----------------------------------------------------

// Edge marks of a boundary: >= 1 still open (the edge's point count), -1
// start side, -2 end side, 0 taken into a rail or lying along another
// surface.

// The two rails of a drive surface, taken from the boundary edges that are
// neither start nor end side, running the same way (with rising u for
// parFlag 0, rising v for any other flag but -1); the first is the one
// further along the context's refDir. 0 with both rails the caller's; 1
// when there are not two rails; the allocator's status (logged). The
// outputs are written only on success.
int M5TrimSrfTopBtm(const SwfPassCtx *ctx, int parFlag, int nEdge, const M5TrimPolyline *edges, int *nA,
                    M5SrfPt **railA, int *nB, M5SrfPt **railB);
// Collects the selected edges (mode 1: marked 0; any other mode: marked 1
// or more; mode 0 one run only) into *rail (resized, or allocated when
// null), joining a run that wraps past the array's end; every edge taken is
// marked 0. 0, also when nothing is collected; the allocator's status.
int M5SrfEdgeGet(int nEdge, const M5TrimPolyline *edges, int *marks, int mode, int *nPts, M5SrfPt **rail);
// Marks the open edges that lie along a trim polyline of one of the
// surfaces: -1 in mode 4, -2 in mode 5, else 0; mode 3 then gives the open
// edge before each edge marked 0 the mark -1 and the one after it -2.
void M5SrfEdgeMatch(double tol, int mode, int nSrf, const M5SrfRec *srfs, int nEdge, const M5TrimPolyline *edges,
                    int *marks);
// 0 when a's boundary lies along b's in two separate runs (a run that
// wraps from a's last edge to its first is one), else 1; 1 also when an
// allocation fails (logged).
int M5IsSrfSrfOpen(double tol, const M5SrfRec *a, const M5SrfRec *b);

// ---- rail re-sampling ------------------------------------------------------------

// The two rails of a drive surface, each merged with the other's parameter
// sequence (u for parFlag 0, else v) so that point k of one pairs with point
// k of the other. Arguments 1, 5 to 7 and 9 are not read. 0 (n 0 with the
// outputs untouched when the parameter ranges do not overlap); 1 when there
// are not two rails or the merged counts differ; 2 when a parameter array
// cannot be allocated (logged); another status of M5TrimSrfTopBtm. On a
// failure n is 0 and both outputs are freed.
int M5RuleLineTrim2(double tol, const SwfPassCtx *ctx, int nEdge, const M5TrimPolyline *edges, int nGrid,
                    const M5SrfPt *gridA, const M5SrfPt *gridB, int parFlag, int *side, int *n, M5SrfPt **first,
                    M5SrfPt **second);
// Rail 1 (na points, rising parameters par1) with one more point at every
// parameter of par2 after its first: rail 2's own point with `copy`, else
// rail 1 interpolated there. The na + nb - 1 points replace what *out held.
// 0 (nothing changed when the ranges do not overlap or a rail is empty);
// the allocator's status (logged).
int M5RuleLineUpd(int parFlag, int copy, int na, const double *par1, const M5SrfPt *rail1, int nb,
                  const double *par2, const M5SrfPt *rail2, int *n, M5SrfPt **out);
// Merges two extra boundary point lists into the pair of rails: the first
// rail takes E1's own points and E2 interpolated, the second E1
// interpolated and E2's own points. 0 (nothing changed when a count is
// below 1); 1 when the counts differ; the allocator's status (logged). On
// a failure *n is 0 and both rails are freed.
int M5RuleLineEdgeInsert(int parFlag, int nE1, const M5SrfPt *e1, int nE2, const M5SrfPt *e2, int *n,
                         M5SrfPt **first, M5SrfPt **second);

#endif
