// Internal declarations of the swarf cut output and of the swarf stages
// that shape a level's path before it is written: containment trimming,
// lead point projection, approach and retract leads, and the holder lift.
#ifndef MILL5_SRC_SWFCUT_AUTO_SWFOUTPUT_H
#define MILL5_SRC_SWFCUT_AUTO_SWFOUTPUT_H

#include "mill5/records.h"

// ---- cut output ----------------------------------------------------------------

// Move code of a swarf point kind: 1 -3, 6 and 10 -2, 3 and 9 -4, any other
// -5.
int M5SwfMoveCode(int kind);

// Writes the runs of two or more points of one kind of `path` as five-axis
// (or, with arcFit, arc-fitted) host cuts with their kind's move code, and
// appends one record per host cut, tagged `tag`, to the swarf cut run
// `list` (created with 10 records, else grown by 10 at every call). With
// endMask 1 or 3 the first record written takes the first point's axial
// length and ruling direction as its start values, with endMask 2 and
// above the last record the last point's as its end values (an axial
// length below tol in magnitude becomes tol + 1e-12). `box` is widened by
// every cut. 0 (also for fewer than 2 points), 2 a failed allocation, -1
// any other failure; the run's count and the box are stored only on
// success. The arguments `shape`, `z`, `level` and `appRet` are not read.
int RkAddSwfCut(const void *shape, const SwfPassPts *path, double tol, int arcFit, const void *z, void *context,
                const void *level, const void *appRet, int endMask, int tag, M5CutLocList *list, double box[6]);

// ---- containment -----------------------------------------------------------------

// Trims the swarf point list to the containment profiles (RkProf2d) in plan:
// the inside pieces stay, with interpolated end points, and the points
// where the path leaves them become breaks (kind 0); trailing breaks are
// dropped and a result of fewer than two points empties the list. 0, or
// the allocator's (logged) or the splitter's status with the list as it was.
int ContTrimSwfcut(int nProf, const void *profiles, double tol, SwfPassPts *path);

// ---- lead points ---------------------------------------------------------------------

// Surface kinds of a lead projection's contact.
enum { M5SWF_HIT_CHECK = 0, M5SWF_HIT_DRIVE = 1, M5SWF_HIT_START_LIMIT = 2, M5SWF_HIT_END_LIMIT = 3 };

// How far the tool at (tip, unit axis) may move along the unit dir before it
// touches the check surfaces of the contexts (mode > 0), their drive
// surfaces (mode 0 or >= 2) or the limit surfaces of prm (mode > 2, moving
// along -axis). *dist starts at 1e10 and takes the nearest contact, with
// *contact (in: the reference contact of the drive projections) and *kind
// written for it only. 0 some surface touched, 1 none, 3 abort, or the
// allocator's status (logged).
int RkM5SwfPrjSrf(double tol, const SwfTool *tool, const M5SwfParams *prm, int nPass, const SwfPassCtx *contexts,
                  int mode, const double axis[3], const double tip[3], const double dir[3], double axialLen,
                  double *dist, M5SrfPt *contact, int *kind);

// Lifts gouging lead points out of the material and refills the lead
// where lifted points lie far apart (mode 0 a retract lead joining the cut
// at its first point, 1 an approach lead joining at its last), or moves the
// fan points (kinds 7, 8) of a level onto the check surfaces (mode 2). A
// lead that cannot be made safe is dropped (path->n = 0, result 0). 0, 3
// abort, or the allocator's status.
int RkSwfLeadPts(SwfTool *tool, const M5SwfParams *prm, int nOpSrf, const M5SrfRec *opSrfs, int nPass,
                 const SwfPassCtx *contexts, int mode, SwfPassPts *path);

// ---- approach, retract and the level's cuts -------------------------------------------

// Splits the level's path into runs of cutting points, clips them at the
// level height (level block kind 0), gives each run an approach (leadMask
// bit 1) and a retract (bit 2) lead of an arc and a line, lifts the leads
// out of the material and writes approach, run and retract as cuts. The
// leads are made with the tool's unoffset profile (`shape` in profA for the
// call). The path's kinds and run end points change in place. 0; 1 for a
// lead type outside -1 .. 4 (before anything is written); else the first
// failing step's status.
int RkSwfAppRet(const M5ToolProfile *shape, SwfTool *tool, const void *cutCtl, const M5SwfParams *prm, int nOpSrf,
                const M5SrfRec *opSrfs, void *context, int tag, double level, const SwfLevelCtl *levelBlk,
                int leadMask, const M5AppRetData *appRet, int nPass, const SwfPassCtx *contexts, const void *fullPasses,
                SwfPassPts *path, M5CutLocList *cutList, double box[6]);

// On a closed chain, gives the lead points that run along the path's
// overlap the path's axes and surface directions (end 0: an approach lead
// ending where the path starts; 1: a retract lead starting where it ends).
// Always 0.
int RkSwfLeadAxisCopy(const M5SwfParams *prm, int end, const SwfPassPts *path, SwfPassPts *lead);

// ---- holder lift -----------------------------------------------------------------------

// Measures how deep the holder (profile `holder`, lowered along each point's
// axis onto the surfaces) sinks into the surfaces along a level chain and
// reports the largest depth above 0.1 tol in *lift. With liftMode of prm it
// also raises every point by its depth and rebuilds the chain, splitting
// moves at least one holder diameter long where the swept holder meets the
// surfaces. The holder's segment count is restored on every exit. 0, 3
// abort, or the status of the allocator, the crossing search, the move
// splitter or the holder look-up; 1 for a null tool, params or lift.
int RkSwfAxisLift(int mode, M5ToolProfile *holder, const SwfTool *tool, const M5SwfParams *prm, int nSrf,
                  const M5SrfRec *srfs, SwfPassPts *chain, double *lift);

// The move from a to b split at the crossing distances (ascending, from a's
// tip) and bisected until every piece's middle clears the surfaces; the
// output (allocated, the caller's to free; *cap its room) runs a, the
// points made, b. Nothing for a move shorter than tol. *lift is raised to
// every larger lift found. 0, 3 abort, or the allocator's status.
int RkSwfLiftMove(double tol, const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const SwfCutPt *a,
                  const SwfCutPt *b, int count, const double *dists, int *cap, int *nOut, SwfCutPt **out,
                  double *lift);

#endif
