// Drive curves: the rules every curve builder keeps (arc lengths, closing,
// tangents, box, reversal) and the 4 x 4 transform of the builders.
#ifndef MILL5_SRC_DCRV_M5DCRV_H
#define MILL5_SRC_DCRV_M5DCRV_H

#include "areacln/M5Refine.h"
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

// ---- drive-curve pieces on one surface --------------------------------------
//
// A piece is an M5MapList of M5MapPt laid on one surface's triangles. Pieces
// live in a growable array of three caller variables (capacity, count,
// pointer); the records from count up to the capacity are cleared except
// that the open piece at index count may hold a point array of its own, so
// the owner frees every record's points up to the capacity
// (M5DcrvPiecesFree). A piece whose n is below 1 is used or dropped.

// The pieces of the curve on one surface's triangle cells, appended to the
// caller's array: sorted by first station, chained where one continues
// another, and (without a direction) clear of the overlapping pieces of
// earlier surfaces that lie closer to the curve; every point of a piece
// carries srfIndex. 0 (also for a surface without a map), 3 on abort, else
// the allocator's or the host's status.
int RkDrCrvXSrf(const M5ToolProfile *profile, int srfIndex, const M5SrfRec *srf, const Dcrv *crv, const double *D,
                double tol, int *cap, int *count, M5MapList **pieces);
// The runs of the curve on the triangles of one cell, joined where they meet
// within tol, appended to the caller's array (each record's sLo/sHi the
// range of its heights). Statuses as RkDrCrvXSrf.
int RkDrCrvXTriList(const M5ToolProfile *profile, const M5PrjTriCell *cell, const Dcrv *crv, const double *D,
                    double tol, int *cap, int *count, M5MapList **pieces);
// The runs of the curve on one triangle, each mapped onto the triangle's
// plane along D (along the triangle's normal without D), appended to the
// caller's array. Statuses as RkDrCrvXSrf.
int RkDrCrvXTri(const void *unused, const M5PrjTri *tri, const Dcrv *crv, const double *D, double tol, int *cap,
                int *count, M5MapList **pieces);
// Cleans a finished piece of *count points in place: empties it when the
// curve has own axes, no direction is given and its |height| varies by more
// than 2 mtol; merges neighbours closer than mtol (the one nearer the
// surface stays); of a closed piece's two ends keeps the one nearer the
// surface. Always 0.
int M5CrvPieceClean(double mtol, const Dcrv *crv, const double *D, int *count, M5MapPt *pts);
// Places P against the triangle V (V0, V1, V2 as nine doubles): the
// barycentric coordinates a of V1 and b of V2 (of P's projection along z,
// or within the triangle's plane for a vertical triangle) and the point
// code (0 inside; 1, 2, 3 on or within tol of edge V0-V1, V1-V2, V2-V0;
// 4, 5, 6 within tol of vertex V0, V1, V2; negated beyond tol). 0, or 1 for
// a degenerate triangle (outputs unset).
int M5TriBaryClass(double tol, const double V[9], const double P[3], double *a, double *b, int *code);
// Frees the points of every record up to the capacity, then the array.
void M5DcrvPiecesFree(M5MapList **pieces, int cap);

// ---- end of drive-curve pieces -----------------------------------------------

// ---- laying a drive curve on the part surfaces ---------------------------------

// Lays the curve on the part surfaces as one drive line (the caller's line,
// reused from curve to curve): the pieces of every surface, far and
// duplicate pieces dropped, joined in the order of the curve's arc length
// with the junction rules of station, shared edge, height and normals;
// kinds 1 (goes on), 0 (break, only with a direction) and 2 (last point);
// cut after the point of highest station when maxTilt is below pi/2; loops
// at a change of surface removed. `flag` is the number of pieces found,
// `cap` twice the points of the surviving pieces. 0 (also for a curve that
// meets no surface: the line is empty), else the allocator's status or that
// of the pieces (3 on abort); writes no record.
int RkDrCrvOnSrfs(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const Dcrv *crv, const double *dir,
                  double tol, double maxTilt, M5MapList *line);
// Removes the loop a drive line makes where it steps back at a change of
// surface and its two runs cross within tol: the points between the
// crossings go, the points next to them move to the crossing. Always 0.
int M5DrLineCutLoops(double tol, M5MapList *line);

// ---- end of laying a drive curve -------------------------------------------------

// ---- curve lists to drive curves (src/dcrv/GetDcrvInTac.cpp) ---------------
// Samples an entry's curve list (CmSampleCrvs at the curve tolerance t,
// reoriented when params->linkMode is non-zero) and appends one drive curve
// per polyline of at least 2 points to the array (*dcrvs allocated with
// *cap = polylines + 10 when null, grown to count + polylines + 10 when
// full; the records past the count are cleared). With a start point each
// polyline is first started there, a reversal exchanging side codes 1 and
// 3. A polyline whose ends lie closer than t is closed. The offset of every
// new curve is the second attribute value of the first curve (0 without
// one). For operation type 75, when the array holds exactly one curve, made
// here, open and of more than 2 points, its end tangents become the unit
// end derivatives of the curves, turned to the travel (after a reversal the
// first point takes the last curve's end, the last point the first curve's
// start). 0 (also for an empty list); 1 for bad arguments or no polyline;
// the allocator's status when a polyline cannot be started at the point;
// otherwise the failing call's status (11 logged for a refused array). Curves appended before a failure stay in the array; the
// polylines are freed on every exit.
int RkCvLstToDcrv(const DcrvParams *params, double t, int nCrv, GeomCrv **crvs, const double start[3], int *cap,
                  int *count, Dcrv **dcrvs);
// ---- end of curve lists to drive curves -----------------------------------------

// ---- drive curves from a reference operation (src/dcrv/GetDcrvInTac.cpp) -------
// Appends one drive curve of the n points (side 2, zero axes, offset and
// ownAxis 0) to the array (*dcrvs allocated with 10 records when null,
// grown by 10 when full, the records past the count cleared); more than 3
// points whose ends lie closer than tol close the curve (the last point of
// pts is then set to the first). 0 (also for n < 2: nothing appended), 1
// for bad arguments, or the allocator's status (11 logged).
int SetDcrvFrPts(double tol, int n, double (*pts)[3], int *cap, int *count, Dcrv **dcrvs);
// Reads the cuts of the reference operation params->refOpName (of the
// current plan) tool path by tool path and chains those that follow on
// within params->tol into drive curves, transformed by m unless it is the
// identity; cut types 2, 3, 5, 18, 20 and 30 are skipped, 21 too for the
// operation types that ask for it. An empty axis text gets the unit
// direction back to the first tool path's origin (when it has a length).
// 0, also after the logged refusals (no such operation, a tool-path count
// other than 1 or 2, an entry that is no cut); otherwise the failing host
// call's or the allocator's status. Curves appended before a failure stay.
int GetDcrvFrReOp(DcrvParams *params, const double *toolData, const double m[16], int *cap, int *count,
                  Dcrv **dcrvs);
// ---- end of drive curves from a reference operation -----------------------------

// ---- chaining of drive curves (src/dcrv/RkDcrvsLinkChk.cpp) ------------------
// With linkMode 2 (else nothing is done): each open curve i (its ends at
// least t apart) of 2 points or more, in array order, looks for the first
// other curve j of 2 points or more whose first point (j is then reversed)
// or else last point lies closer than t to i's first point; slot i then
// holds j followed by i from its second point on (j's length added to the
// arc lengths; length and box those of both; i keeps its side, offset,
// ownAxis and reserved) and slot j is emptied. The records left with
// points are then moved together and the count lowered; the slots vacated
// at the end are cleared. 0, or the allocator's status (11 logged) when a
// partner's points cannot be grown, returned at once without compacting.
int RkDcrvsLinkChk(const DcrvParams *params, double t, int *count, Dcrv *dcrvs);
// ---- end of chaining of drive curves -----------------------------------------------

// ---- user tool axes (src/dcrv/RkDcrvUserAxis.cpp) ----------------------------
// Evaluates params->userAxesText (CmStrEvalAxes; a refused or empty text
// attaches nothing) and, unless m is null or the identity, transforms the
// axis points (with the translation) and directions (rotation part only).
// Each axis, in text order, goes to the first curve whose box widened by
// params->tol holds its point, on that curve's first segment closer than
// tol: to the segment's first point (foot parameter below 1e-6), its second
// (above 1 - 1e-6), or to a new point inserted at the foot after the
// segment's first point (inserted points in text order, arc length along
// the segment, the segment's tangent); the curve's ownAxis becomes 1. The
// points of such a curve without an axis then get one: between two points
// with axes turned evenly from one to the other; on an open curve before
// the first and after the last the nearest one's; on a closed curve
// turned across the joint. toolData is not read. 0, or the allocator's
// status (11 logged) when the work records or a new point array cannot be
// had; axes attached so far stay.
int RkDcrvUserAxis(const DcrvParams *params, const double *toolData, const double m[16], int count, Dcrv *dcrvs);
// ---- end of user tool axes ---------------------------------------------------------

// ---- sideways offset (src/dcrv/RkDcrvOffset.cpp) ------------------------------
// Unless the block's side code is 2 or 6, replaces the curves by their XY
// offsets at r + offset + extraOffset (r half of toolData[1]) to the right
// of travel, to the left for side 1, through SetStartPoint and
// OffsetPtLoop at params->tol: one curve per loop, with the source's side,
// offset, ownAxis and reserved, in the source's direction, finished by
// RkDcrvOffsetFinish. Curves of fewer than 2 points are dropped; the
// records past the new count are clear. m is not read. 0 (also with
// nothing to do), 1 without toolData, the host's status, or the
// allocator's (11 logged); on failure the curves stay as they were.
int RkDcrvOffset(const DcrvParams *params, const double *toolData, const double m[16], int *count, Dcrv **dcrvs);
// Lifts the offset curve C of S (offset distance d): each point, searched
// forward along S from where the previous one was found, takes z and the
// normalised axis of the first segment lying at d within 0.01 tol in XY
// (else the nearest to d); the closing segment of S counts only when S is
// closed. C is closed when its ends lie within tol in XY, then finished
// by the drive-curve rules (zero axes when S has none), its box kept and
// widened by the points. Always 0.
int RkDcrvOffsetFinish(double tol, double d, const Dcrv *S, Dcrv *C);
// ---- end of sideways offset ------------------------------------------------------

// ---- engraving cut output (src/dcrv/AddSrfEngrCut.cpp) ---------------------------
// Writes one engraving polyline of n tool-tip points as three-axis cuts:
// without arcFit (or when the host's fitting refuses) one point cut; with
// it every run of fitted lines one point cut through the lines' start
// points and the last end, every arc one arc cut (three of equal sweep
// from 2 pi / 3 on). Each host cut appends one end record to *ends (count
// *count, capacity *cap; grown by `grow`, by at least 3 before an arc).
// totalBox becomes `box` when the call writes the first record, else is
// widened by it. 0, also for n < 2 (nothing written); 1 for null or
// non-finite points or a null output; else the status of the failing host
// call or allocation (11 logged when the record array cannot grow), -1 from
// the writers; records of cuts written before a failure stay counted.
int AddSrfEngrCut(int n, const double (*pts)[3], void *context, const double box[6], int grow, int arcFit,
                  double tol, int *cap, int *count, EngrCutEnds **ends, double totalBox[6]);
// ---- end of engraving cut output ----------------------------------------------------

// ---- continuous drive-curve passes (src/dcrv/M5DcrvLocsToPass.cpp) ------------
// One pass of a drive curve's tool locations on the part (the shared gap
// frame with the curve rules): the stretches of the drive line's surfaces
// copied, gaps bridged by projected links between lead points 0.1 R inside
// the stretches (the link's inner locations with pieceId -1), a break where
// no link can be made, breaks and resumes refined where the tool reaches
// and leaves a check surface; a target behind the last output along the
// pass moves on along its run. D (or, when null, the tangent of the line's
// last point) is the drive direction; `unused` is not read. 1 for fewer
// than two locations; 0; else the allocator's, the offset's, the abort
// hook's, a projection's, the refinement's or a failing link's code. The
// pass's n is set on success; its array (cap kept in the pass) is the
// caller's, also after a failure. Nothing is logged.
int M5DcrvLocsToPass(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                     const M5CutCtl *cut, const double *unused, const double *D, const M5MapList *line, int n,
                     const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs);
// The same with the given link move (the form of RkM5PrjLinkMove) in its
// place.
int M5DcrvLocsToPassVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                        const M5OpParams *params, const M5CutCtl *cut, const double *unused, const double *D,
                        const M5MapList *line, int n, const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs);
// ---- end of continuous drive-curve passes ----------------------------------------

// ---- drive-curve strategy (src/dcrv/RkM5DcrvCut.cpp, RkDcrvAxisMap.cpp,
// RkM5DcrvOnCrv.cpp) ---------------------------------------------------------------

// How the location builders of the drive-curve strategy lower one location
// onto the part surfaces and then the check surfaces (checkProf without
// segments: none): projection tolerance, how much nearer a check contact
// must be to become the location's contact, and how far the tool must move
// before its tip is moved.
struct M5DcrvLowering {
    const M5ToolProfile *profile;
    const M5ToolProfile *checkProf;
    const M5OpParams *params;
    double prjTol, replace, move;
};
// Lowers l along its prjDir (prefSrf preferred on the part): the caches are
// carried from location to location; without a part contact the location's
// contact lies on no surface at its tip with its axis as normal. The
// contact and prjCtl.mode 2 are stored. 0, 3 on abort, or the code of a
// projection that failed other than by finding nothing.
int M5DcrvLower(const M5DcrvLowering &w, int prefSrf, M5ToolLoc *l, M5PrjHit *partCache, M5PrjHit *checkCache);

// The axis map of a curve with own axes: one location per point (kind 1,
// pieceId -1, param s) with the point's axis made unit ((0, 0, 1) for a
// zero one) and kept inside the cut's tilt cone, lowered along minus the
// unit point axis onto the part, then the check surfaces (a check contact
// nearer by more than tol taking over); a point whose axis must lean but
// runs along refAxis stays unlowered on the curve without contact. The
// list is refined (reference -refAxis) and reduced into the pass (*locs
// replaced). 0 (also without own axes or for fewer than 2 points: the pass
// stays empty), 3 abort, else the allocator's (11 logged) or a callee's
// code. The tool is not read.
int RkDcrvAxisMap(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, const Dcrv *crv, M5Pass *pass, M5ToolLoc **locs);
// The tool on the curve: one location per point whose axis (the unit own
// axis, else the base axis A turned by lead and tilt and for axis modes 3
// and 4 laid into the plane normal to planeNormal) can be kept in the tilt
// cone; the tip on the curve (axis modes 0, 2, 4) or placed against it by
// the cutter; axis steps between neighbours. A is minus the unit dir, else
// refAxis. With part or check surfaces every location is then lowered along
// -A (a check contact nearer by more than 1e-12 taking over), refined
// (reference refAxis) and reduced into the pass. The pass's array (*locs,
// allocated or grown) and count are set. 0 (also without points), 3 abort,
// else the allocator's (11 logged) or a callee's code.
int RkM5DcrvOnCrv(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, const Dcrv *crv, const double *dir, M5Pass *pass, M5ToolLoc **locs);
// ---- end of drive-curve strategy -----------------------------------------------------

// ---- passes the level writers read ------------------------------------------
// True for a pass count not below 0 (passes present when above 0) where
// every pass of 2 or more locations has its locations, every tip finite and
// a finite box height range. Passes of fewer than 2 locations are not read.
bool M5PassesReadable(int nPass, const M5Pass *passes);
// ---- end of passes the level writers read -----------------------------------

#endif
