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

// ---- guide level loops (src/sidecut/RkGuideXMap.cpp) ------------------------

// The level loop of an analytic guide (params' guide type 1 sphere, 2
// cylinder, 3 cone, 5 circle about P): a circle at the guide radius about
// the guide's centre in the level plane (normal to frame->axis), as many
// points as the angular step of the section radius gives plus a closing
// copy, from the start point's direction, turning with the milling sense;
// with guide-point mode 3 the polyline of RkGuideConvexHull. One loop in
// record 0 of (*loops, *cap), allocated when null; *count 0 or 1. 0; 1 for
// no usable guide, a circle of fewer than 2 points or bad input; else the
// allocator's status (logged).
int RkGuideXMap(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                const M5LevelFrame *frame, const double P[3], const double *S, double *guidePts, int nGuide, int *cap,
                int *count, M5MapList **loops);
// The level loop through the level's guide points (x, y, z triples) in
// their order, started next to S: repeats dropped, steps longer than twice
// the tool's lowest radius cut into equal pieces. Takes over guidePts and
// releases it on every return (the caller's pointer is then stale). 0 (also
// with fewer than 2 points: no loop); 1 for bad input; else the
// allocator's status (logged).
int RkGuideConvexHull(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                      const M5LevelFrame *frame, const double P[3], const double *S, double *guidePts, int nGuide,
                      int *cap, int *count, M5MapList **loops);

// ---- spiral descent (src/sidecut/M5SideSpiDown.cpp) -------------------------

// Joins the first loop of the level above (`upper`) and of this level
// (`lower`) into one loop in record 0 of *joined (allocated when null):
// from the upper loop's first point down to the lower loop's last, the
// height in proportion to the fraction of length along both, each point of
// either loop blended with the other loop at its fraction. The joined
// loop's information is the lower loop's, marked as a spiral. 0; 1 when
// the loops cannot be joined (fewer than 2 points, a station span below t,
// two points of a pair at one height); else the allocator's status (logged).
int M5SideSpiDown(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                  const M5LevelFrame *frame, const double *P, const double *S, const M5MapList *upper,
                  const M5MapList *lower, M5MapList **joined);

// ---- strands along level loops (src/sidecut/RkSideStrandCut.cpp) -----------

// The strand of a level loop: one tool location per loop point (axis by the
// tool-axis mode, or through the raised reference point when one is set;
// tip placed; lowered onto the part, then the check surfaces, inside the
// level `band` when one is given), gathered in runs of one part surface,
// each run of more than one location refined and reduced; a closed loop's
// strand ends with its first location again. At i = 0 a location within
// half a tool radius of `prevLast` becomes a copy of it. The holder
// pre-pass may mark points of `loop`. The strand (*strand, *cap) is the
// caller's, allocated or grown, *count set to 0 first. 0 (also for a loop of
// fewer than 2 points, and after error 19: a guided inner loop without a
// reference point); 1 for bad input or a fixed axis that cannot be brought
// into the cone; 3 abort; else a failing service's or the allocator's code.
int RkSideStrandCut(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                    const M5CutCtl *cut, const M5LevelFrame *frame, const double levelAxis[3], const void *unused,
                    const M5PrjCtl *band, const M5ToolLoc *prevLast, M5MapList *loop, int *count, int *cap,
                    M5ToolLoc **strand);

// ---- default strand linking (src/sidecut/RkM5SideLink.cpp) -----------------

// One cut path from a strand (n locations, the second field each one's own
// drive surface): the runs on their own surface kept, each change of surface
// bridged by a projected link between points 0.1 R inside the runs (mode 4
// for guide type 5, 1 for link mode 8, else 2, inside `band`) or broken
// where no link can be made, check surfaces breaking the path at the refined
// boundary and resuming it where the tool comes back; link mode 5 copies the
// strand, handling only check surfaces. `dir` (null: the loop's tangent at
// its second-to-last point) is the travel direction at the end: a trailing
// stretch off the own surfaces that does not advance beyond tol along it is
// dropped. Writes only pass->n (0 first) and *points (allocated, or resized
// to n, grown as needed; the caller's in every case). 0; 1 for fewer than 2
// strand locations or loop points or bad input; the abort hook's answer or
// 3; else the code of the offset tool, the allocator, the refinement, a
// projection or a link move that failed other than by finding no path.
int RkM5SideLink(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params, const M5CutCtl *cut,
                 int linkMode, const void *unused, const double *dir, const M5PrjCtl *band, const M5MapList *loop,
                 int n, const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points);

// ---- guide-mode strand linking (src/sidecut/RkM5SideGlink.cpp) -------------

// One cut path from the strand of a guide loop: contact locations kept,
// every hole (kind 4 or no contact) bridged by a kind-4 projected link
// (mode 4 for guide type 5, else 1, inside `band`, along the reference
// axis) or broken before it when no link is found; the tool running onto a
// check surface ends the path at the refined boundary (kind 0), and it
// starts again at the refined return point (kind 1). With a hole at the
// strand's start, or one of two or more locations at its end, and spiral
// state 0, the path is closed by a link from its end to its start (the
// closing locations' drive parameters raised by 2 pi). *points is allocated
// or resized to n + 10 and grown; pass->n and pass->cap are written on
// success only. 0 (an empty strand gives count 0); 1 for bad input; 3 or
// the abort hook's answer; else the code of the allocator (logged), the
// refinement or a link move that failed other than by finding no path.
int RkM5SideGlink(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, int spiral, int linkMode, const void *unused1, const void *unused2,
                  const M5PrjCtl *band, const M5MapList *loop, int n, const M5ToolLoc *strand, M5Pass *pass,
                  M5ToolLoc **points);

// ---- strand linking for special axis modes (src/sidecut/RkM5SideLink2.cpp,
// src/sidecut/M5StrandPaths.cpp) ----------------------------------------------

// The strand cut into one path per run of one own surface (*count paths,
// each sized to its run; ids[k] the own surface of path k). A location goes
// into its path when it or a neighbour touches a part surface, or it is
// the strand's last; the tool running onto a check surface ends a piece at
// the refined boundary (kind 0), the refined return point starts the next
// (a slot inserted when both boundaries fall on one check location). A path
// left empty has count 0 and start and end kinds 0. On success *paths and
// *ids are the caller's; on failure nothing is handed out (*count 0). 0, 1
// for bad input, the allocator's status (logged) or the refinement's.
int M5StrandPaths(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cut, int linkMode, int n,
                  const M5ToolLoc *strand, int *count, M5Pass **paths, int **ids);
// Trims the consecutive paths A and B where they cross: the locations at
// A's end and B's start that touch another path's surface (not their own)
// dropped, then A cut at and B started from the closest pair of their
// segments. Always 0.
int M5StrandPathsTrim(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cut, int nIds,
                      const int *ids, M5Pass *A, M5Pass *B);
// One cut path from a strand split by own surface: the paths trimmed
// against their neighbours (a closed loop's last path against its first),
// empty ones dropped, the rest joined in order by the default linker's
// departure, arrival and projected link, or broken where no link is found.
// Arguments as RkM5SideLink's. Writes only pass->n (0 first), pass->cap and
// *points. 0 (also when the trimming empties every path); 1 for fewer than
// 2 strand locations or loop points or bad input; 3 or the abort hook's
// answer; else the code of the paths, the offset tool, a projection, the
// allocator or a link move that failed other than by finding no path.
int RkM5SideLink2(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, int linkMode, const void *unused, const double *dir, const M5PrjCtl *band,
                  const M5MapList *loop, int n, const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points);

// ---- end of level loops -----------------------------------------------------

#endif
