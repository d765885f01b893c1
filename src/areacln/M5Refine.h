// Refinement and reduction of tool-location lists, the refinement of a
// location pair, and the projected linking move.
#ifndef MILL5_SRC_AREACLN_M5REFINE_H
#define MILL5_SRC_AREACLN_M5REFINE_H

#include "mill5/records.h"

// ---- refinement of tool locations ---------------------------------------

// The last location between a (on the part) and b at which the tool still
// rests on the part surfaces before its contact passes to a check surface.
// 0 (out untouched when a's contact is on a check surface or the pieces
// differ), 1 for a null argument, or the code of a failed offset copy,
// projection or abort.
int RkM5RefineLocPair(const M5ToolProfile *profile, const M5OpParams *params, const M5ToolLoc *a,
                      const M5ToolLoc *b, M5ToolLoc *out);

// Refines a location list: inserts re-projected locations where a move of
// at least 2.2 tool radii enters surface cells and where the axis turns by
// more than cutCtl->maxAngStep. The output runs from in[n-1] back to in[0];
// a null *out is allocated (n + 100); the caller frees it, also after a
// failure. 0, 3 abort, or a host or allocator code.
int RkM5CutRefine(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                  const double ref[3], int kind, int mode, const M5PrjCtl *limit, int leadFlag, int n,
                  const M5ToolLoc *in, int *cap, int *nOut, M5ToolLoc **out);
// Distances from a's tip along the move to b's tip at which the tool enters
// a surface cell (ascending), and the surface of each entry in the order
// found (check surfaces numbered after the part surfaces) when srfIds is
// not null. Both arrays are the caller's; null when n is 0. 0, the
// allocator's code or an abort.
int RkM5MoveCrossDist(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *partSrfs, int nCheck,
                      const M5SrfRec *checkSrfs, const M5ToolLoc *a, const M5ToolLoc *b, int *n, double **dists,
                      int **srfIds);
// Appends to the output the axis-step locations from b (its last location)
// towards a, then a, under the on-surface filter when onSurface is 1.
int RkM5AxisStepInsrt(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                      const M5ToolLoc *a, const M5ToolLoc *b, int kind, int mode, const M5PrjCtl *limit,
                      int leadFlag, int onSurface, int *cap, int *nOut, M5ToolLoc **out);

// ---- refinement and reduction of one run --------------------------------------

// The refined and reduced lists of runs handed to M5RunRefineAppend, reused
// from run to run and freed with the holder.
struct M5RunLists {
    M5ToolLoc *ref = nullptr, *red = nullptr;
    int refCap = 0, nRef = 0, redCap = 0, nRed = 0;
    M5RunLists() = default;
    M5RunLists(const M5RunLists &) = delete;
    M5RunLists &operator=(const M5RunLists &) = delete;
    ~M5RunLists();
};
// A run of n locations refined (RkM5CutRefine with ref, kind, mode, limit
// and flag 0), reduced (RkM5MapCutMod with mode and limit) and appended in
// order to (*locs, *cap, *count), which grows to count + added + step when
// the reduced list does not fit. 0, or the first failing status (3 abort).
int M5RunRefineAppend(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cut,
                      const double ref[3], int kind, int mode, const M5PrjCtl *limit, int n, const M5ToolLoc *run,
                      M5RunLists &lists, M5ToolLoc **locs, int *cap, int *count, int step);

// ---- reduction of tool locations -------------------------------------------

// Pushes onto the reduction's pending stack the re-projected locations where
// the accepted move from P to C enters surface cells, the one nearest to P
// last (kind 5 when it rests on a part surface). `offset` is the check-surface
// profile (no segments: no check surfaces); modes 0 and 2 become 1 for
// directions whose z is below zLimit. 0 after inserting, 1 when there is
// nothing to insert, 3 on abort, else a projection's or the allocator's code.
int RkM5CellCrossInsrt(double tol, const M5ToolProfile *profile, const M5ToolProfile *offset,
                       const M5OpParams *params, const M5CutCtl *cutCtl, int mode, int leadFlag, double zLimit,
                       const M5PrjCtl *limit, const M5ToolLoc *P, const M5ToolLoc *C, int *cap, int *count,
                       M5ToolLoc **stack);

// The corner of a step from P to C that runs along P's projection
// direction: M stands on the projection line of the deeper end, at the
// level of the other, with that end's axis, param and pieceId and P's
// direction; *depth is minus the step's depth. 0 when the step lies within
// tolA across the direction (no corner), else 1.
int M5StepCorner(const M5ToolLoc &P, const M5ToolLoc &C, double tolA, M5ToolLoc *M, double *depth);

// ---- projected linking move ------------------------------------------------

// A straight move from a to b laid onto the part and check surfaces: the
// output (allocated or resized to 50, grown as needed) runs from a to b with
// projected middle and corner locations. 0; the abort hook's answer, 3, or
// an allocator or offset code, with *nOut 0 and *out freed.
int RkM5PrjLinkMove(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *part, int nCheck,
                    const M5SrfRec *check, int linkKind, int mode, const M5PrjCtl *limit, double maxAng,
                    const double dir[3], const M5ToolLoc *a, const M5ToolLoc *b, int *nOut, M5ToolLoc **out);

// The form of the projected linking move (RkM5PrjLinkMove).
using M5LinkMoveFn = int (*)(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *part, int nCheck,
                             const M5SrfRec *check, int linkKind, int mode, const M5PrjCtl *limit, double maxAng,
                             const double dir[3], const M5ToolLoc *a, const M5ToolLoc *b, int *nOut,
                             M5ToolLoc **out);

#endif
