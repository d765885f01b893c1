// Side and tube cutting: level loops from the sections of the part
// surfaces.
#ifndef MILL5_SRC_SIDECUT_M5SIDECUT_H
#define MILL5_SRC_SIDECUT_M5SIDECUT_H

#include "mill5/records.h"

// ---- level loops from surface sections (src/sidecut/RkM5MapLoops.cpp) ------

// The level loops of the plane through P normal to the unit `axis`: the
// part surfaces of params sliced and chained, split into loops (closed
// where their ends meet), each with its M5LoopInfo (signed area about the
// axis, the side the tool works on, the level's reference point and axis),
// ordered by ascending |area|, filtered by the loop-side filter, turned for
// the milling direction when the direction control is not 0, and started
// next to S (null: where they begin). The list (*loops, *cap) is allocated
// or grown; *count is set to 0 first. The loops belong to the caller also
// when the call fails (those finished so far stay counted). 0 (also with
// no loop); 1 for bad input (null pointers, a tolerance not above 0, a
// non-finite point, an axis not of unit length); else the status of the
// slicer, the start-point rule or the allocator (allocation failures
// logged).
int RkM5MapLoops(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                 const double axis[3], const double P[3], const double *S, int *cap, int *count, M5MapList **loops);

// The section chain of a level: every surface sliced by the plane through
// P normal to `axis` (stations along P -> Q), short and duplicate pieces
// dropped, the rest chained nearest end to nearest end into chain->pts,
// the kinds settled (1 goes on, 0 a break wider than the join distance
// after the point, 2 the chain's end); chain->flag receives the number of
// pieces the slicer made and chain->n the points chained (0: nothing was
// cut). chain->pts is allocated or grown (chain->cap). 0, 1 for bad input,
// or the status of the slicer or the allocator (nothing logged).
int M5LevelSections(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const double axis[3],
                    const double P[3], const double Q[3], double t, M5MapList *chain);

// ---- end of level loops -----------------------------------------------------

#endif
