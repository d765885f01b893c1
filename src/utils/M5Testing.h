// Steps of the module's functions that only the tests call on their own.
#ifndef MILL5_SRC_UTILS_M5TESTING_H
#define MILL5_SRC_UTILS_M5TESTING_H

#include "areacln/M5Refine.h"
#include "mill5/records.h"

// Crossing of the segment a-b with the plane: 0 with where 0 (inside), 1 (at
// a), 2 (at b) or -1 (the segment lies in the plane, `x` not written); 1
// when it does not cross.
int M5SegPlaneXpt(double tol, const double normal[3], const double point[3], const M5SrfPt *a, const M5SrfPt *b,
                  M5SrfPt *x, int *where);

// 1 when line b runs along line a within tol / 2, else 0.
int M5DrLineOnLine(double tol, const void *unused, const M5MapList *a, const M5MapList *b);

// Appends b's points from `start` on to a and empties b (points and loop
// information freed). 0, or the allocator's code (logged).
int M5MapListMerge(M5MapList *a, M5MapList *b, int start);

// Writes n host points as one cut with the move codes codeA, codeB (or, with
// arcFit, as the arc fitter's cuts within tol) and appends one run of one
// zero-filled record per host cut to the cut list (*cap, *count, *list):
// id, ends, lead directions (startDir for the first cut, endDir for the
// last, the fitter's between) and projection blocks. `box` is widened by
// the tips. 0 (also for n < 2: nothing written); 2 an allocation failed;
// -1 a host writer failed. On failure box is untouched and runs appended
// before stay in the list.
int M5AddCutLocData(int n, const M5CutLoc *points, void *context, const double startDir[3], const double endDir[3],
                    const M5PrjCtl *startPrj, const M5PrjCtl *endPrj, double tol, int arcFit, int codeA, int codeB,
                    int *cap, int *count, M5CutLocList **list, double box[6]);

// Writes n tool locations as a cut through M5AddCutLocData, with the point
// kind of the move code (-2 approach lead, -4 retract, -6 approach, else
// cut), lead directions minus the first and last axes and the first and
// last locations' projection blocks. 0 (also for n < 2), else its status
// or the allocator's.
int M5AddAppRetCut(int n, const M5ToolLoc *locs, void *context, double tol, int arcFit, int moveCode, int code2,
                   int *cap, int *count, M5CutLocList **list, double box[6]);

// Tool axis at the far end of a tube lead from tip: towards the reference
// point (kept at least two tool radii up the clearance direction), within
// the cut control's tilt cone about refAxis.
void Loc_LeadEndAxis(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                     const M5CutCtl *cutCtl, const double tip[3], double axisOut[3]);

// The foot of pt on the tube curve of a kind-7 geometry (the first segment
// whose span holds it), else on the clearance line.
void Loc_ClearLinePoint(const M5OpParams *params, const M5CutCtl *cutCtl, const M5AppRetGeom *geom,
                        const double pt[3], double out[3]);

// The walk from a contact along S (length `step`) over the section of the
// part surfaces by the plane through the contact normal to F: the contact
// first, then the section points of rising station, the last point of each
// line taken with kind 2. *walk is allocated, or resized when not null;
// empty (count 0) when the plane meets nothing. 0, or the allocator's code
// (the walk freed).
int M5CuspSectionWalk(int nSrf, const M5SrfRec *srfs, const double D[3], const double F[3], const double S[3],
                      const M5SrfPt *contact, double step, double tol, int *nUsed, int *count, M5MapPt **walk);

// The same with the given link move in place of RkM5PrjLinkMove.
int M5PlnLocsToPassVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                       const M5OpParams *params, const M5CutCtl *cut, const double *unused, const double *D,
                       const M5MapList *line, int n, const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs);

// ---- side strand linking
// RkM5SideLink with the given link move in place of RkM5PrjLinkMove.
int RkM5SideLinkVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                    const M5OpParams *params, const M5CutCtl *cut, int linkMode, const void *unused,
                    const double *dir, const M5PrjCtl *band, const M5MapList *loop, int n, const M5ToolLoc *strand,
                    M5Pass *pass, M5ToolLoc **points);
// RkM5SideGlink and RkM5SideLink2 with the given link move.
int RkM5SideGlinkVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                     const M5OpParams *params, const M5CutCtl *cut, int spiral, int linkMode, const void *unused1,
                     const void *unused2, const M5PrjCtl *band, const M5MapList *loop, int n,
                     const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points);
int RkM5SideLink2Via(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                     const M5OpParams *params, const M5CutCtl *cut, int linkMode, const void *unused,
                     const double *dir, const M5PrjCtl *band, const M5MapList *loop, int n, const M5ToolLoc *strand,
                     M5Pass *pass, M5ToolLoc **points);
// ---- end of side strand linking

// Up to two crossings of the edge p-q with the infinite cylinder of radius
// r about the line through base along the unit `axis`, appended at *count
// with their edge parameters and axis positions. Always 0.
int RkCylinderXLine(double tol, double r, const M5SrfPt *base, const double axis[3], const M5SrfPt *p,
                    const M5SrfPt *q, int *count, M5SrfPt *xs, double *t, double *axPos);

// Crossings of the edge p-q with the sphere of radius r about `centre`,
// appended at *count with their edge parameters. Always 0.
int RkSphereXLine(double r, const M5SrfPt *centre, const M5SrfPt *p, const M5SrfPt *q, int *count, M5SrfPt *xs,
                  double *t);

#endif
