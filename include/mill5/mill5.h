/* KELQ_mill5: five-axis milling module. The entries the host calls. */
#ifndef MILL5_MILL5_H
#define MILL5_MILL5_H

#include "mill5/records.h"

#if defined(__GNUC__)
#define MILL5_API __attribute__((visibility("default")))
#else
#define MILL5_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of every entry. Other values are host or callee codes passed up. */
#define M5_OK 0
#define M5_REFUSED 1   /* the module's own refusal, or no contact found */
#define M5_NOMEM 2     /* allocation failure */
#define M5_ABORT 3     /* user abort */
#define M5_CAUGHT (-1) /* a failure caught by a catch-all */

/* ---- start-up and catalogue ids ---------------------------------------- */

/* Loads "Mill5.ALERT" and "Mill5.MSG" and runs the global set-up hook.
 * 0 ok, 1 when a catalogue fails to load. */
MILL5_API int RkMill5Init(int arg, void *data);
/* Global set-up hook: does nothing, returns 0. */
MILL5_API int RkMill5Global(int arg, void *data);
/* Exit hook: does nothing, returns 0. */
MILL5_API int RkMill5Exit(void);
/* Catalogue ids, -1 before start-up. */
MILL5_API int RkMill5ErrID(void);
MILL5_API int RkMill5MsgID(void);

/* ---- cutter record ----------------------------------------------------- */

/* Fills `tool` from the host's tool `toolId` and its dimension array
 * `toolData` enlarged by `offset`, and has the host build `profile`.
 * 0 ok, 1 invalid dimensions, else a host code. The profile's segment
 * array belongs to the caller. */
MILL5_API int RkM5MillTool(double offset, int toolId, const double *toolData, M5MillTool *tool,
                           M5ToolProfile *profile);
/* Classifies `tool` and fills its derived fields. 0 ok, 1 invalid. */
MILL5_API int RkM5CutterType(M5MillTool *tool);

/* ---- tool projection --------------------------------------------------- */

/* Lowers the tool (profile on `tip` along `axis`) along the unit `dir` onto
 * a surface set: 0 contact (`dist`, `hit`), 1 none, 3 abort, else the
 * allocator's code. `hit` also serves as the cache of the last triangle;
 * `prefSrf` is the preferred surface or -1. `limit` is the band of mode 8. */
MILL5_API int RkM5AreaPrjSrf(double tol, const M5ToolProfile *profile, int mode, const M5PrjCtl *limit, int nSrf,
                             const M5SrfRec *srfs, const double axis[3], const double tip[3], const double dir[3],
                             int prefSrf, double *dist, M5PrjHit *hit);
/* The same, projecting only surfaces of srfType 0 (filter 0), 1 (filter 1)
 * or every type (any other filter). */
MILL5_API int RkM5AreaPrjSrf2(double tol, const M5ToolProfile *profile, int mode, int srfTypeFilter,
                              const M5PrjCtl *limit, int nSrf, const M5SrfRec *srfs, const double axis[3],
                              const double tip[3], const double dir[3], int prefSrf, double *dist, M5PrjHit *hit);
/* Projection onto one surface map with the caller's segment boxes: 0
 * contact, 1 none, else the abort hook's answer. `hit`'s srf is not set. */
MILL5_API int RkM5AreaPrjMap(double tol, const M5ToolProfile *profile, int nSeg, const double (*segBoxes)[6],
                             int mode, const M5PrjCtl *limit, int prefFlag, const M5SrfRec *srf,
                             const double axis[3], const double tip[3], const double dir[3], double *dist,
                             M5PrjHit *hit);
/* Drilling projection: contacts on the wall of a hole of `holeRadius` about
 * the tool axis are refused above `depthLimit`. */
MILL5_API int RkM5DrillPrjSrf(double tol, const M5ToolProfile *profile, double holeRadius, double depthLimit,
                              int mode, int nSrf, const M5SrfRec *srfs, const double axis[3], const double tip[3],
                              const double dir[3], int prefSrf, double *dist, M5PrjHit *hit);

/* Reduces a tool-location list (the refinement's output) and writes it in
 * reverse order: smooth runs are taken over as they are, steps that leave
 * the tolerance band are subdivided at projected middle locations, plane-cut
 * steps along the projection direction go through a corner, guide-surface
 * moves gain locations where they enter surface cells, and locations on the
 * chord of their neighbours are merged. The input array (*nIn locations) is
 * used as the pending stack: its contents are consumed, it may be
 * reallocated (*inCap raised), *nIn is not written. A null *out is allocated
 * (*nIn + 100). Both arrays stay the caller's, also after a failure. 0 (also
 * for fewer than 2 locations), the abort hook's answer or 3, or a projection's,
 * the offset copy's or the allocator's code; 1 for a null argument or a
 * tolerance that is not positive. `leadFlag` 1 only ever lifts middle
 * locations and merges nothing. */
MILL5_API int RkM5MapCutMod(double tol, const M5ToolProfile *profile, const M5OpParams *params,
                            const M5CutCtl *cutCtl, int leadFlag, int mode, const M5PrjCtl *limit, int *inCap,
                            const int *nIn, M5ToolLoc **in, int *outCap, int *nOut, M5ToolLoc **out);

/* ---- leads ----------------------------------------------------------------- */

/* Makes a lead, link or approach polyline of tool locations safe: every
 * location is lifted back along its projection direction out of the part
 * and check surfaces (the check contact numbered after the part surfaces),
 * the polyline is refused (count set to 0, result 0) when it would enter a
 * check surface by more than 0.1 tol, then it is refined and reduced in
 * place. `block` (or, with an active clearance line, a band about it) limits
 * the check projection; prjMode -1 takes the block's mode (4 for the band, 2
 * without either). The tips are shifted by -axisOffset along the axis for
 * the projection and back afterwards. 0 (also for fewer than 2 locations),
 * 3 abort, else the code of the offset copy, a projection, the refinement
 * or the reduction. */
MILL5_API int RkCheckPlnLead(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                             int prjMode, const M5PrjCtl *block, double axisOffset, int *cap, int *count,
                             M5ToolLoc **locs);
/* The points of an arc of radius R and angle `sweep` that leaves p tangent
 * to d, turning about the unit axis a away from the side s, followed by a
 * straight part of length L (when L > tol). `pts` holds three doubles per
 * point; it is allocated (capacity k + 20) when null and enlarged when it
 * has room for no more than k + 1 points. 0; 1 when d runs along a or the
 * straight part has no direction; else the allocator's code. */
MILL5_API int RkM5ArcLinLead(double tol, double R, double sweep, double L, const double p[3], const double d[3],
                             const double a[3], const double s[3], int *cap, int *count, double **pts);

/* ---- path linking ---------------------------------------------------------- */

/* Links an operation's cuts in the order of the cut list (nCuts runs, read
 * only): the entry from opStartPt (or a clearance point) down to the first
 * cut, a link before every cut that does not start where the tool stands,
 * and the exit to opEndPt (or a clearance point), each written as host cuts
 * of move codes. *outIds receives the host cut ids of the moves and the
 * cuts in travel order (*outCount of them); the array is the caller's from
 * the moment it is allocated, also when the call then fails. `box` is
 * widened by every move written. `unused` is not read. 0; 2 an allocation
 * failed (also inside the link-cut writer); -1 a bad argument, a cut list
 * without records, a failed host cut writer or a failed lead check of a
 * surface link; else the lead check's status for a lifted link. The part
 * and check surface counts of `params` are zeroed around one check and
 * always restored. */
MILL5_API int RkM5PathLink(double tol, const M5ToolProfile *profile, M5OpParams *params, const M5CutCtl *cutCtl,
                           const M5AppRetData *settings, void *unused, void *context, const double *opStartPt,
                           const double *opEndPt, int nCuts, const M5CutLocList *cuts, int *outCount, int **outIds,
                           double box[6]);

/* Finishes an operation: for every cut of the cut list (nCuts runs, only
 * each run's first record read) the approach before it and the retract
 * after it, by the gap to the neighbouring cut and the settings: an
 * arc-and-line lead checked against the surfaces (or a lead along the tube
 * curve of a kind-7 `geom`) and the moves to and from it, written as host
 * cuts; then the path linker joins everything and returns the host cut ids
 * in travel order (*outCount, *outIds: the caller's). The records of the
 * cut list are taken over: each run's record pointer becomes null as the
 * run is reached, and every record, with those written here, is freed
 * before return. `box` is widened by every cut written. 0 (also for
 * nCuts < 1); 1 a lead type outside -1..4; else the allocator's code or a
 * callee's status. */
MILL5_API int RkM5AppRet(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                         const M5CutCtl *cutCtl, const M5AppRetData *appRet, const M5AppRetGeom *geom,
                         double axisOffset, void *context, const double *opStartPt, const double *opEndPt, int nCuts,
                         M5CutLocList *cuts, int *outCount, int **outIds, double box[6]);

/* The lead between a cut end `pt` (tool axis `axis`, lead direction `dir`)
 * and the tube curve of a kind-7 `geom` (or, without a curve, the
 * clearance line of the parameters), checked against the surfaces: mode
 * bit 0 set a retract (from pt), clear an approach (to pt); mode 2 and 3
 * also follow the curve back to its first point. The locations go into the
 * caller's growable array (*cap, *count set from scratch, *locs). `unused`
 * is not read. 0 (also with nothing built: another geometry or a guide
 * sense other than 0); else the allocator's code or the lead check's. */
MILL5_API int RkM5TubeAppRet(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                             const void *unused, const M5AppRetGeom *geom, double axisOffset, int mode,
                             const double pt[3], const double axis[3], const double dir[3], int *cap, int *count,
                             M5ToolLoc **locs);

/* ---- side and tube level frames and closed paths ------------------------- */

/* Completes a side-cut level frame whose axis is a coordinate axis from the
 * part box (xmin, xmax, ymin, ymax, zmin, zmax): an unset top or bottom
 * (value above 1e6) is placed min(tol, 0.01) inside the box, a set one is
 * kept inside it; both go into the value and the point's coordinate. 0;
 * 1 with error 8 for another axis when a value is unset (frame unchanged),
 * 1 for bad input. */
MILL5_API int M5SideCutDepMod(double tol, M5LevelFrame *frame, const double box[6]);
/* Prepares a tube curve: turned to run away from the guide point, the
 * frame top's station written into its `offset`, trimmed at the frame
 * bottom, and, with guide sense 0, ended where a shot along it first meets
 * a part surface. Without a curve (or with fewer than 2 points) and guide
 * sense 0, the frame's bottom point is raised to the first part surface
 * below the guide point. `unused` is not read. 0; 1 for bad input, nothing
 * written. */
MILL5_API int M5SideDcrvCheck(const M5ToolProfile *profile, const M5OpParams *params, const void *unused,
                              M5LevelFrame *frame, Dcrv *crv);
/* Lets a closed path run on past its start by `overlap` (at most its first
 * nine steps); *added (may be null) receives the length added. 0, also when
 * nothing is done; 1 for bad input; else the allocator's code. */
MILL5_API int SideAddOverlap(double tol, double overlap, M5Pass *pass, double *added);
/* Moves the start of a closed path to the point of it nearest `pt` where
 * the axis agrees with `dir` (both given), then on by `shift` along it
 * (modulo its length). 0, also when nothing is done; 1 for bad input; else
 * the allocator's code. */
MILL5_API int SideShiftStartPt(double tol, double shift, const double pt[3], const double dir[3], M5Pass *pass);

/* ---- cutter-tip geometry ------------------------------------------------ */

/* Tip of a tool standing on unit axis `a` that touches contact point `P`
 * with unit surface normal `n`, by cutter type; when `n` runs along the axis
 * the radial direction comes from the fallback `f`. 0 (1 for a null
 * argument). */
MILL5_API int RkCutterTipPnt(const M5MillTool *tool, const double P[3], const double n[3], const double a[3],
                             const double f[3], double tip[3]);
/* Tool axis whose line through `A` keeps the tool touching contact `B` with
 * unit normal `N`, and the tip that goes with it; reads `axisMode` of
 * `params` (null: 0). 0 (1 for a null argument other than `params`). */
MILL5_API int RkCutterTipAxis(const M5MillTool *tool, const M5OpParams *params, const double A[3],
                              const double B[3], const double N[3], double axis[3], double tip[3]);
/* Unit vector at fraction `t` of the turn from unit `a` to unit `b` (the
 * long way round when `longWay` is set). 0 ok; 1 for parallel or opposite
 * vectors or a degenerate result. */
MILL5_API int RkVecAngInsrt(const double a[3], const double b[3], int longWay, double t, double out[3]);

/* ---- drive lines ---------------------------------------------------------- */

/* Surface location at `station` on `line`, interpolated between the two
 * points that bracket it: the srfIndex of the upper point, or -1 when the
 * station is not on the line. The first argument is not read. */
MILL5_API int RkDrLineXpt(void *unused, const M5MapList *line, double station, M5SrfPt *loc);

/* ---- containment trimming, pass linking and surface slices --------------- */

/* Keeps what lies inside the 2-D containment profiles (the host's list of
 * nProf profiles, handed to its splitter) of the passes, in XY: each pass
 * gets a new location array with locations made where the kept path begins
 * or ends inside a segment, kind 0 where it is interrupted between segments
 * and -1 where a piece ends inside a segment before another. Passes left
 * with fewer than 2 locations are removed (also without profiles), and each
 * kept pass's inUse becomes its number of cutting runs. 0, 1 for a null
 * count or pass array, else the allocator's or the splitter's code (the pass
 * under way keeps its old locations). */
MILL5_API int ContTrimPlncut(int nProf, const void *profiles, double tol, int *nPass, M5Pass *passes);

/* Cuts every pass into sub-passes at its break locations and links the end
 * of one pass to the start of the next, where they are near, by a projected
 * straight move or a half-circle turn (by the link settings' linkKind). On
 * success the input locations and array are freed and *passes and *nPass
 * replaced by the new array of sub-passes and links. 0; 1 when *nPass < 1
 * or a next pass starts with breaks too close to its end; else the
 * allocator's or a link builder's code (the input then stays as it was). */
MILL5_API int RkM5PlncutLink(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                             const M5CutCtl *cutCtl, const M5AppRetData *links, int *nPass, M5Pass **passes);

/* Cuts the host's current sampled drilling surfaces with evenly spaced
 * vertical planes normal to X (section lines running along +Y) and normal
 * to Y (lines along +X), about dx and dy apart, and returns the section
 * lines of every plane; both arrays and their lines are the caller's. 0
 * (also with nothing built for fewer than one surface, a spacing that is
 * not positive or smaller than tol), else the host's, the slicer's or the
 * allocator's code; the counts always match the arrays. */
MILL5_API int CmSrfSlices(double tol, double dx, double dy, int nSrf, const void *unused, int *nX, M5SliceSet **xs,
                          int *nY, M5SliceSet **ys);

/* ---- cut output ----------------------------------------------------------- */

/* Writes one pass into the CAM database under `context`: cut into pieces
 * at its break locations (kind below 1), each piece one five-axis cut with
 * move code -3 (or, with `arcFit`, the arc-fitted cuts of the host within
 * `tol`), and one M5CutLocData per host cut appended as a run to the cut
 * list (*cap, *count, *list; created with 100 runs when null). `tag` goes
 * into every record's level; `opKind` 8 takes the lead directions from the
 * locations' projection directions. `box` receives the box of the pass's
 * tips. 0 (also for fewer than 2 locations: nothing written, box
 * untouched), 2 when an allocation fails, -1 for a missing argument or a
 * failing host cut writer; on failure `box` is not written and the runs
 * appended before it stay. */
MILL5_API int RkAddM5Plncut(int opKind, const M5Pass *pass, void *context, double tol, int arcFit, int tag, int *cap,
                            int *count, M5CutLocList **list, double *box);

/* ---- drive curves ------------------------------------------------------ */

/* Whether surfaces a and b, each with a map of exactly one face, share a
 * boundary edge: a trim polyline of a whose first two points lie at least
 * tol apart and one of whose ends lies in b's map box widened by tol ends
 * where a polyline of b ends (squared distances below tol squared). Mode 0:
 * one common end point; any other mode: both ends, run either way.
 * Polylines of fewer than two points are passed over. 1 when found, else
 * 0 (also for a missing surface or map, or a map of another face count). */
MILL5_API int M5SrfSameEdge(double tol, int mode, const M5SrfRec *a, const M5SrfRec *b);

/* Samples a list of host curves into 3-D polylines. With `reorient` the
 * list is first turned head to tail (CmCrvListReverse). Each curve is
 * sampled within the working tolerance, which starts at tol and is lowered
 * to a curve's own tolerance (its attribute block's first value) when that
 * is smaller, for that curve and every later one. A curve whose first
 * sample lies within the working tolerance of the polyline's last point
 * continues it, the shared point appearing once, unless the polyline has
 * more than 3 points and already ends where it began; a polyline of fewer
 * than 2 points is always continued. Each finished polyline is thinned
 * (RkFilt3DLoop at 0.01 of the working tolerance) unless the current
 * operation's type is 53 or 72; a final single point makes no polyline. A
 * curve without samples adds nothing. extra and mode are handed to the
 * sampler. *nPoly, *nPts (point counts) and *polys (a point array per
 * polyline) are the caller's to free, also after a failure, when they hold
 * the polylines finished so far. 0; 1 for nCrv below 0, a null list, curve
 * or output (outputs 0 and null, nothing held); otherwise the status of
 * the failing host call (a failed allocation of the lists or a buffer is
 * logged, 11). */
MILL5_API int CmSampleCrvs(double tol, double extra, int reorient, int mode, int nCrv, GeomCrv **crvs, int *nPoly,
                           int **nPts, double (***polys)[3]);

/* The drive curves of an operation: the profile curves of every kind-217
 * geometry entry (entries named "contain" are passed over, "stock" is
 * renamed "part") moved by m and sampled at half of params->tol, started
 * at the start text's point when params->linkMode is non-zero; with link
 * mode 2 touching curves chained; the reference operation's cuts chained
 * into curves of side 2; with a non-zero link mode the curves ordered
 * greedily from the start point (link mode 1 also turns open curves to
 * start at their nearer end, exchanging side codes 1 and 3); the user's
 * tool axes attached; every curve offset sideways by the tool radius
 * (toolData[1] is the diameter) unless the side code is 2 or 6. On
 * success with at least one curve *nDcrv and *dcrvs (host memory: the
 * array and every curve's points) belong to the caller. 0 (also with no
 * curve: 0 and null); 1 for a null block or output, nGeom below 0, null
 * entries, a tol that is not positive and finite or an m that is not
 * finite; otherwise the failing step's status (nothing handed back). */
MILL5_API int GetDcrvInTac(DcrvParams *params, const double *toolData, int nGeom, DcrvGeomEntry *geom,
                           const double m[16], int *nDcrv, Dcrv **dcrvs);

/* The drive-curve strategy: one pass (dirCode -1) per drive curve. With
 * part surfaces and axis mode 10 the curve's own axes are mapped onto the
 * part (a curve without own axes gives an empty pass); with part surfaces
 * and any other mode but 0 the curve is laid on the part as a drive line
 * and its tool locations joined into one continuous pass (a curve whose
 * line or locations number fewer than 2 gives no pass); otherwise the tool
 * follows the curve itself, lowered onto the part and check surfaces when
 * there are any. `dir` (may be null) is the projection direction. On
 * success *nPasses and *passes (an allocated array, also for no curves;
 * the array and each pass's locations belong to the caller). tiltAngle is
 * written back as it came. 0; 1 for another cut kind (no record) or bad
 * input (a null or non-finite argument, a tolerance that is not positive,
 * refAxis not unit, a profile without segments, a count below 0, a zero
 * dir); CmEscCheck's answer; otherwise the failing step's status (12, 13
 * or 14 logged for the drive line, the locations or the pass, none for an
 * abort); nothing handed back on failure. */
MILL5_API int RkM5DcrvCut(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                          const M5CutCtl *cut, int count, Dcrv *curves, const double *dir, int *nPasses,
                          M5Pass **passes);

/* Writes the passes of a drive-curve operation as cuts through
 * RkAddM5Plncut (cut->kind, params->tol, params->arcFit; records tagged
 * with their level, 1 first) at the depth levels of the frame: frame->type
 * 0 clears frame->count first; type 2, or a count above 1 with a step of at
 * least min(0.001, 0.01 tol), gives count copies of the passes, copy l
 * moved up by l x step (type 2: along each location's tool axis), the
 * passes and their boxes unmoved; otherwise the passes are cut at the
 * frame's bottom (unset above 1e10: the passes' lowest point) and sliced
 * up to its top (unset above 1e6: the highest pass or part-surface point
 * plus topAllowance and 1e-9), both written back, in levels of about the
 * step (what lies below the bottom is dropped from the passes, what stays
 * above the top is not written). With a step below that minimum, or a
 * bottom above a top above the part, the passes are written once. On
 * success *outCount and *out (host memory; the runs' records included)
 * hold the cut list, the last level first. Arguments 1, 2 and 5 are not
 * read. 0; 1 for no pass, nothing written or bad input (null block,
 * output, box or passes, nPass below 0, a pass of 2 or more locations
 * without them or with a tip, box or (type 2) axis that is not finite, a
 * frame value, tol or topAllowance that is not finite); 2 with 11 logged
 * for a level count of 1e7 or more or a failed allocation; otherwise the
 * status of the depth split or the cut writer. On failure nothing is
 * handed back; host cuts already written stay. */
MILL5_API int RkM5DcrvLevels(const void *unused1, const void *unused2, const M5OpParams *params,
                             const M5CutCtl *cut, const void *unused3, M5LevelFrame *frame, void *context, int nPass,
                             M5Pass *passes, int *outCount, M5CutLocList **out, double box[6]);

/* ---- surface engraving ------------------------------------------------------ */

/* Writes the passes (tips of their M5ToolLoc) as three-axis engraving cuts
 * level by level, lowest first, under the cut context: cut->kind 8 one
 * level of the passes as they are; kind 3 with frame->count above 1 and a
 * step above min(0.001, 0.01 tol) that many stacked copies, each level the
 * passes moved up by the step (they stay (levels - 1) x step higher, boxes
 * included); otherwise slices between the frame's bottom (raised to the
 * passes' lowest point) and top (unset above 1e6: the highest pass or
 * part-surface point plus topAllowance), both written back, the passes cut
 * in place. Each pass or slice becomes polylines (a closed pass starts at
 * its last break; a slice also ends one at each crossing), thinned at
 * 0.01 tol and written through the engraving cut output with
 * params->arcFit and arcTol. *nLevels the levels; *starts (the caller's
 * once set, also after a failure) levels + 1 indices: of the first end
 * record of each level, then the total; *nEnds and *ends the end records;
 * box widened by every polyline. Arguments 1 and 2 are not read. 0, also
 * when no pass has 2 locations (levels, records 0, pointers null); 1 when
 * no cut was written, or for a null block or output, nPass below 0, a pass
 * without its locations or with a tip that is not finite, a frame value or
 * tolerance that is not finite; 2 with 11 logged for a level count beyond
 * what can be indexed; otherwise the failing step's status (cuts written
 * stay, no end records handed back). */
MILL5_API int RkSrfEngrLevels(void *unused1, void *unused2, const M5OpParams *params, const M5CutCtl *cut,
                              M5LevelFrame *frame, void *context, int nPass, M5Pass *passes, double arcTol,
                              int *nLevels, int **starts, int *nEnds, EngrCutEnds **ends, double box[6]);
/* Writes the passes region by region, the last pass first, each at all its
 * levels before the next: with cut->kind 3 and frame->count at least 1
 * *nLevels becomes the count and every level after the first moves the
 * pass up by frame->step (boxes included); otherwise the pass is written
 * *nLevels times unmoved. Each piece (one pass at one level) is one
 * polyline; *starts gets the index of each piece's first end record in
 * writing order, then the total, and *nLevels the number of pieces.
 * Results as RkSrfEngrLevels; also 1 for fewer than 1 level. */
MILL5_API int RkSrfEngrRegions(void *unused1, void *unused2, const M5OpParams *params, const M5CutCtl *cut,
                               M5LevelFrame *frame, void *context, int nPass, M5Pass *passes, double arcTol,
                               int *nLevels, int **starts, int *nEnds, EngrCutEnds **ends, double box[6]);

/* ---- flow lines ----------------------------------------------------------- */

/* Fills the flow-line record `rec` from the cuts of the reference operation
 * `refOp` (of type 13 or 72) in the CAM database: its one or two tool
 * paths give exactly two guide lines (gaps above d/2 break, a return within
 * d/2 of the start closes; d = src->length), transformed by `m` (4 x 4 by
 * rows); both begin next to the start point of src->startText (else the
 * first line's first point), the second is oriented like the first, the
 * nearer becomes line A and the lines are paired into rungs afresh. For
 * type 72 a variable `varIdx` (when positive) above d sets rec->flag to -1.
 * `reserved` is not read. 0 (also when the operation has neither one nor
 * two tool paths: the rungs are left as they are), 1 refused (a null or
 * non-finite argument, another operation type, an entry that is no cut,
 * not exactly two lines, a line of no length), the allocator's status, or
 * the code of a failing host query. */
MILL5_API int M5GetFlowLine(void *reserved, const M5FlowSrc *src, const double m[16], int refOp, int opType,
                            int varIdx, M5FlowLine *rec);

/* Flow patterns over the rungs of `rec`, into the pass array *passes of
 * capacity *cap (created when null; every entry up to the capacity has its
 * point array freed and is cleared; grown when too small) with *count
 * passes out, each in use, its role (dirCode) 1 along a guide line, else
 * 0, of unprojected locations (kind 6 on guide-line points when rec->flag
 * is -1, else 1; blended points 10; projection direction minus the axis).
 * cut->step is raised in place to 2 params->tol when smaller. Across:
 * passes from A to B at n = max(2, longer line / step + 0.99) equal
 * fractions, zigzag (cut->dirCtl 1) alternating with links along the line
 * the next pass starts on. Along: line A, blends at n fractions of the way
 * to B (n from the longest rung), line B; zigzag reverses every other pass
 * and adds two-point links. Spiral: nested rings, R (even) lines across
 * the band, each ring one along step shorter; zigzag alternates the rings'
 * sense and links them, cut->oneWay 3 reverses the whole result. The first
 * two arguments are not read. 0 (also for fewer than two rungs: no pass),
 * 1 refused (a null block, record, count or array address, a tolerance or
 * step not positive and finite, a value of the record not finite: nothing
 * written, the step not raised), or the allocator's status (the passes
 * appended so far stay, counted). */
MILL5_API int RkM5FlowAcross(void *unused1, void *unused2, const M5OpParams *params, M5CutCtl *cut,
                             const M5FlowLine *rec, int *cap, int *count, M5Pass **passes);
MILL5_API int RkM5FlowAlong(void *unused1, void *unused2, const M5OpParams *params, M5CutCtl *cut,
                            const M5FlowLine *rec, int *cap, int *count, M5Pass **passes);
MILL5_API int RkM5FlowSpiral(void *unused1, void *unused2, const M5OpParams *params, M5CutCtl *cut,
                             const M5FlowLine *rec, int *cap, int *count, M5Pass **passes);

/* The cone limit of the flow passes: every axis leaning out of the cone of
 * half-angle cut->maxTilt about the unit cut->refAxis (no cone above
 * 3.141592653588793 or below 0) is tilted back onto it and the tool lowered
 * along minus the new axis onto the part surfaces, then with the profile
 * offset by the first check surface's stock onto the check surfaces (a
 * check nearer by more than 1e-12 shortens the move, by more than tol also
 * takes the contact); points of kind above 3 are lowered as they stand,
 * others inside the cone are passed over. A pass that moved by more than
 * 0.01 tol, and every pass of role (dirCode) 0, is refined and reduced
 * afresh, taking the new point array. The second and fifth arguments are
 * not read. 0; 1 refused (a null profile, block or pass array with a
 * positive count, a negative count, a pass with n below 0 or points
 * missing, a point that is not finite, a tolerance not positive and
 * finite, a reference axis not unit within 1e-9: passes untouched); 3 the
 * user abort; else the code of a failed projection, offset copy,
 * refinement or reduction (passes already re-made keep their points). */
MILL5_API int RkM5FlowCut(const M5ToolProfile *profile, void *unused1, const M5OpParams *params,
                          const M5CutCtl *cut, void *unused2, int nPass, M5Pass *passes);
/* Writes every pass of two or more locations under the cut context
 * through RkAddM5Plncut (cut->kind, params->tol as arc-fit tolerance,
 * params->arcFit, level tag 1); *nRuns and *list (a new array, the
 * caller's with the records of its runs) the runs written, `box` the box
 * of every pass written (empty: 1e20, -1e20, ...). Arguments 1, 2, 5 and 6
 * are not read. 0; 1 when nothing was written (no list) or for a null
 * block or output, a negative count or a null pass array with a positive
 * count (nothing written); the allocator's status; the pass writer's code
 * (the cuts written before stay in the database, no list). */
MILL5_API int RkM5FlowLevels(void *unused1, void *unused2, const M5OpParams *params, const M5CutCtl *cut,
                             void *unused5, void *unused6, void *context, int nPass, const M5Pass *passes, int *nRuns,
                             M5CutLocList **list, double *box);

/* ---- plane cutting --------------------------------------------------------- */

/* The plane-cut strategy: parallel planes containing the tool's up
 * direction, across the part's box (turned by planeAngle with dirSelect
 * -1) or the corners of a planar drive surface, at the step distance; each
 * plane's drive line (or, for step type 3 and up, the line derived from
 * the previous one) turned into tool locations and one pass with its gaps
 * bridged. Zigzag passes alternate direction (dirCode 0, 1, ...) and the
 * sign of lead and tilt. Writes params->stepDir; lead and tilt are
 * restored on exit. *nPasses and *passes (the caller's on success, each
 * pass's locs too). 0 (also with no pass), 1 for a cut-control kind other
 * than 1, no part surface or map, or a degenerate frame; the abort check's
 * answer; a failing step's code. */
MILL5_API int RkM5PlaneCut(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                           const M5CutCtl *cut, int *nPasses, M5Pass **passes);

/* ---- guide surface ------------------------------------------------------ */

/* Releases the trim-loop store that guide-surface cutting builds from its
 * guide surface and keeps between calls; the next guide-surface cut builds
 * it again. Safe on an empty store. */
MILL5_API void RkM5FreeTrimLoops(void);
/* The guide-surface cut: iso values of one parameter over the trimmed
 * guide surface (params->driveSrf with its projection map), each value's
 * iso curves mapped onto the part surfaces, refined, reduced and joined
 * into one pass (kind 0 marks a break after a location; inUse counts the
 * curves joined). Writes the iso direction when automatic and the two
 * sides. Builds the trim-loop store (kept until RkM5FreeTrimLoops).
 * *nPasses and *passes (new, the caller's) on success. 0 (also without a
 * guide map: no passes), 1 for bad input, a cut-control kind other than 0,
 * no part surface or a count below 1, 3 on abort, else the allocator's or
 * a callee's code. */
MILL5_API int RkM5GuideSrfCut(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                              const M5CutCtl *cut, const double *start, int *nPasses, M5Pass **passes);
/* Links the guide-surface cut's passes along the trim loops: every pass is
 * cut into segments at its trim-loop crossings and breaks, and the segments
 * are chained forward from pass to pass into a new pass list, with a link
 * pass (role -1) between consecutive segments where they may be joined:
 * the trim loop's stretch between their crossings mapped onto the part, or
 * a straight projected move between ends off the loops that lie within the
 * link distance (0.02 x links->linkDistFactor x the tool radius). Reads the
 * trim-loop store, so it runs before RkM5FreeTrimLoops. Passes without any
 * location go to RkM5PlncutLink. On success the input locations and array
 * are freed and *passes and *nPass replaced. 0; 1 for bad input (a pass
 * count below 1, a null argument, a profile without segments, a pass of
 * negative count or without locations); else the allocator's (logged) or
 * a callee's code, the input then as it was. */
MILL5_API int RkM5IsoCutLink(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                             const M5CutCtl *cut, const M5AppRetData *links, int *nPass, M5Pass **passes);

/* ---- swarf cutting ------------------------------------------------------------ */

/* Fills the approach/retract block of a swarf operation from the host's
 * settings: both flags 1, values[0] as the clearance distance, the approach
 * start point (kept as it is when `start` is null), each lead with
 * values[1] and values[2] as its host value, its lengths and its angles in
 * radians (a lead whose two lengths are below 1e-12 becomes type -1, type 4
 * with a third angle of 0 or 90 degrees type 0 or 1), no pass-linker link
 * (-1, the rest of the link settings cleared), the link types, factors and
 * distances copied and the link angle in radians. 0; 1 for a null
 * settings, values or block pointer, with nothing written. */
MILL5_API int M5SetSwfAppRet(const M5SwfAppRetSet *set, const double values[3], const double start[3],
                             M5AppRetData *block);
/* Regroups a swarf operation's cut list (*nRuns runs of *list) by level
 * when op->sortFlag is 1 and depth and step give at least two levels: every
 * record becomes a run of its own (capacity and count 1), level 1 first,
 * each level in the order its records were written, levels up to that of
 * the last record of the runs; records of other levels follow in their old
 * order. The old arrays are freed and replaced. 0, also when nothing is to
 * be done (at most two records, or one level); 1 for a null pointer, a
 * negative run count or a run whose count is negative or above its
 * capacity; the allocator's status (logged) with the list as it was. */
MILL5_API int RkSwfCutSort(const M5SwfSortCtl *op, int *nRuns, M5CutLocList **list);

#ifdef __cplusplus
}
#endif

#endif
