/* KELQ_tlprj: the host's tool-projection library. */
#ifndef KELQ_TLPRJ_H
#define KELQ_TLPRJ_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Id of the library's error catalogue ("Tlprj.ALERT"), -1 when it cannot
 * be loaded. */
int RkTlprjErrID(void);

/* Results of the projection calls besides 0: nothing found (or, for the
 * box and ball tests, nothing to look for there), and input that describes
 * no geometry (a null pointer where a record is needed, a coordinate that is
 * not finite, an axis or direction without length, a profile without
 * segments or with a segment that describes no surface, a mode outside 0 to
 * 9). Neither writes a distance or a contact. */
#define KELQ_TLPRJ_NO_CONTACT 1
#define KELQ_TLPRJ_BAD_INPUT 31

/* ---- the tool and its contacts ------------------------------------------
 *
 * The tool is the solid of revolution of its profile about the unit axis
 * through the tip: {r <= R(z), bottom <= z <= top}, z measured from the tip
 * along the axis. Lines are discs, cylinders or cone frustums; an arc is the
 * outer part (r >= arcCtrR) of the circle about (arcCtrR, arcCtrZ) between
 * zLo and zHi, a sphere zone (arcCtrR 0) or a torus zone; a tip element is a
 * disc of `radius` at zLo. Where the profile ends off the axis it is closed
 * by a disc (the top face, a bottom face, an annulus between segments that
 * meet at one height with different radii).
 *
 * A contact is the smallest signed distance s, below the distance passed in,
 * such that the tool moved from the tip by s times the unit direction
 * touches the triangle or edge; negative when the tool overlaps it already.
 * Written as eight doubles: u, v (interpolated from the vertices' u, v at
 * the contact point), the contact point, and a unit normal: the triangle's
 * own `normal` for a contact inside the face, else the tool surface's normal
 * at the contact pointing into the tool (at a corner of the profile, the
 * normal of the plane through the edge that supports the tool there). The
 * contact functions are pure geometry: no culling and no band.
 *
 * Projection modes, as the host's tests read them (the module's own use of
 * each mode, box widths and forced modes, is its business):
 * - 0 to 4 and 8 cull: with its cull flag set, M5PrjBins skips a triangle
 *   whose normal . dir > -1e-12 (it faces away from the oncoming tool);
 *   5, 6, 7 and 9 never cull. Mode 3 behaves as 1.
 * - 8 is the band projection: TlPrjAppChk accepts only contacts with
 *   limit->lower <= distance <= limit->upper, BallBndCheck and M5PrjBins
 *   drop balls whose contacts all lie below limit->lower. The other fields
 *   of the limit are not read.
 * - 1, 2 and 4 apply the band alike when a limit with upper > lower is
 *   given (the level band of side cutting); a zeroed limit is no band.
 *   In every other mode the limit is not read. TlPrjBand says which.
 * - Every mode gives the same exact contact geometry.
 *
 * The pruning tests are conservative: a box or ball is refused only when it
 * cannot hold a contact nearer than the bound. */

/* The band a projection in `mode` honours: `limit` in mode 8, and in modes
 * 1, 2 and 4 when its upper bound lies above its lower one; else null. */
static inline const M5PrjCtl *TlPrjBand(int mode, const M5PrjCtl *limit) {
    if (!limit) return 0;
    if (mode == 8) return limit;
    if ((mode == 1 || mode == 2 || mode == 4) && limit->upper > limit->lower) return limit;
    return 0;
}

/* Box test. The box of six doubles (xmin, xmax, ymin, ymax, zmin, zmax) may
 * hold a contact unless it is empty (a min above its max): 0 may touch,
 * KELQ_TLPRJ_NO_CONTACT for an empty box. The test is not told the
 * direction of motion, so it cannot prune a box that holds anything;
 * pruning is left to BallBndCheck. segBoxes: nSeg boxes, one per profile
 * segment along the projection (not read). */
int TlPrjBndBoxChk(double tol, int nSeg, const double (*segBoxes)[6], const double box[6], int mode,
                   const M5PrjCtl *limit);
/* Ball test: 0 when some point within ballRad of ballCtr can be touched at
 * a distance below *bestDist (and, in mode 8, at or above limit->lower);
 * KELQ_TLPRJ_NO_CONTACT otherwise. A radius of 1e20 or more means no ball
 * (0). The bound comes from one finite cylinder per surface of the tool. */
int BallBndCheck(double tol, const M5ToolProfile *profile, double ballRad, const double ballCtr[3],
                 const double tip[3], const double axis[3], const double dir[3], double *bestDist, int mode,
                 const M5PrjCtl *limit);
/* The slab of a ball-tree node: every point of its triangles lies within
 * t0 <= n . (p - centre) <= t1 (n a unit vector). The host's map builder
 * keeps the address of a node's slab in the node's 8-byte field that the
 * module does not read (0: no slab); M5PrjBins then prunes the node by the
 * ball cut to the slab when the tool moves tip first. */
typedef struct KelqNodeSlab {
    double n[3];
    double t0, t1;
} KelqNodeSlab;

/* The nearest acceptable contact over the triangles of a cell's ball tree
 * `bins` (indices into cell->tris): removed triangles (state -1) and, with
 * `cull` set in a culling mode, back-facing triangles are skipped; subtrees
 * and triangles are pruned by their bounds against the current best
 * distance, the subtree of the nearest bound opened first; a contact must
 * pass TlPrjAppChk and the rejection behind the start: with Rs = farLimit
 * and P0 the point of the reference `contact`, one at a distance below -Rs
 * is refused when dir . (P - P0) < -Rs, or when its normal . dir < -1e-12
 * and dir . (P - P0) > Rs. A contact replaces a held one only when more
 * than 1e-12 nearer, or within 1e-12 when its triangle comes earlier in the
 * depth-first walk that opens the child of the nearer ball first (the right
 * one on a tie): ties go as that walk takes them. On success 0, *dist,
 * `contact2` and *triIdx written; otherwise nothing is written. `contact`
 * and `contact2` may be one block. */
int M5PrjBins(double tol, const M5ToolProfile *profile, int nSeg, const double (*segBoxes)[6], int mode,
              const M5PrjCtl *limit, double farLimit, int cull, const M5PrjTriCell *cell,
              const M5PrjBallNode *bins, const double axis[3], const double tip[3], const double dir[3],
              double *dist, double *contact, double *contact2, int *triIdx);
/* Contact with one triangle: 0 and *dist, contact written when there is a
 * contact nearer than *dist; a triangle of zero area has none. */
int RkCutterPrjTri(double tol, const M5ToolProfile *profile, int mode, const double axis[3], const double tip[3],
                   const M5PrjTri *tri, const double dir[3], double *dist, double *contact);
/* Contact with the edge from a to b, as RkCutterPrjTri. */
int RkCutterPrjLine(double tol, const M5ToolProfile *profile, int mode, const double axis[3],
                    const double tip[3], const M5SrfPt *a, const M5SrfPt *b, const double dir[3], double *dist,
                    double *contact);
/* The signed nearest contact of the tool with the map's live triangles,
 * over every cell (back faces left out in the culling modes 0 to 4 and 8
 * unless the map's noCull is 1): 0 with *dist and the contact (eight
 * doubles) written; KELQ_TLPRJ_NO_CONTACT when there is none, and
 * KELQ_TLPRJ_BAD_INPUT for a null argument, with nothing written. */
int RkPrjSrfMap(double tol, const M5ToolProfile *profile, int mode, const double axis[3], const double tip[3],
                const M5PrjMap *map, const double dir[3], double *dist, double *contact);
/* Acceptance of a contact: 0 acceptable; KELQ_TLPRJ_NO_CONTACT outside the
 * band of mode 8; KELQ_TLPRJ_BAD_INPUT for a distance or contact that is
 * not finite. */
int TlPrjAppChk(double tol, int mode, const M5PrjCtl *limit, const double dir[3], const double tip[3],
                double dist, const double *contact);

/* ---- holder and shank clearance (holder_check.cpp) ------------------------ */

/* Non-zero when nothing within ballRad of ballCtr can touch the holder or
 * shank of the tool standing at tip on axis. */
int BallAxisBndChk(double tol, double topAllowance, const M5ToolProfile *profile, const M5MillTool *tool,
                   int mode, double ballRad, const double ballCtr[3], const double tip[3],
                   const double axis[3]);
/* Turns axis (in place) away from the triangle when the holder or shank
 * would touch it. */
int M5AxisTriChk(double tol, double topAllowance, const M5ToolProfile *profile, const M5MillTool *tool,
                 const M5PrjTri *tri, int mode, const double tip[3], double axis[3]);

/* ---- small geometry --------------------------------------------------------
 * A segment is six doubles: its first point, then its second; parameters
 * run from 0 at the first point to 1 at the second. Output pointers may be
 * null. */

/* Squared distance from p to the segment; the foot and its parameter. */
double RkDistPtSeg(const double p[3], const double seg[6], double foot[3], double *t);
/* Distance from p to the line through a and b, the foot and its line
 * parameter (0 at a, 1 at b, any value); when a and b lie closer than
 * 1e-12 the distance to a, with a as the foot and parameter 0. */
double RkDistPntLin(const double p[3], const double a[3], const double b[3], double foot[3], double *t);
/* Normalises v in place: 0; non-zero for a zero (or non-finite) vector,
 * which is left as it is. */
int RkV3Normalize(double v[3]);
/* Squared distance of the closest points of two segments, the points and
 * their parameters. */
double RkDistLnSegSeg(const double seg1[6], const double seg2[6], double p1[3], double *t1, double p2[3],
                      double *t2);
/* Distance (not squared) from p to the line through the segment, the foot
 * of the perpendicular and its parameter (outside 0..1 beyond the ends). */
double RkDistPtRay(const double p[3], const double seg[6], double foot[3], double *t);
/* 1 when the segments a and b lie within tol of one line (the line
 * through the longer of them) and overlap along it by more than tol; else
 * 0 (also for two segments shorter than 1e-12, and for a null or
 * non-finite argument). */
int IsLnLnOverLap(double tol, const double a[6], const double b[6]);
/* The circumcircle of the triangle a, b, c in closed form: its centre and
 * radius. 0; KELQ_TLPRJ_BAD_INPUT for a null or non-finite argument and
 * for points on one line (|ab x ac| at most 1e-12 |ab| |ac|, or a side
 * shorter than 1e-300), with centre and radius untouched. */
int RkTriCirCen(const double a[3], const double b[3], const double c[3], double centre[3], double *radius);
/* out = v turned about `axis` by `ang` radians, right-handed: a positive
 * angle about +z turns +x towards +y (counter-clockwise seen from the tip of
 * the axis). The axis need not be unit; out may be v. A zero or non-finite
 * axis or angle copies v and gives KELQ_TLPRJ_BAD_INPUT; else 0. */
int MkV3FreeRot(const double v[3], const double axis[3], double ang, double out[3]);
/* k vectors turning evenly in angle from a to b, vector j at the fraction
 * (j + 1) / (k + 1) of the way, ends excluded; their lengths go linearly
 * from |a| to |b| (unit for unit ends). mode 0 turns the short way, any
 * other value the long way round; opposite vectors turn about a fixed
 * perpendicular of a. *vecs: 3 k doubles from RkMemAlloc, the caller's to
 * free; null for k 0. 0 on success, KELQ_TLPRJ_BAD_INPUT for k below 0 or
 * a zero or non-finite vector, the allocator's code on failure. */
int RkVecNumInsrt(const double a[3], const double b[3], int mode, int k, double **vecs);

/* ---- drilling surface sets (drill_sample.cpp) ------------------------------ */

/* Status of CmDrillSampSurf when the host holds no drilling surface set. */
#define KELQ_TLPRJ_NO_DRILL_SET 32

/* The host's current sampled drilling surfaces: *srfs gets the set (the
 * host's, not to be freed) and box the box of their projection maps (xmin,
 * xmax, ymin, ymax, zmin, zmax; surfaces without a map left out). `tol`,
 * `depth`, `flags`, `kind` and the two pointers are not read by this host.
 * 0; KELQ_TLPRJ_NO_DRILL_SET when no set is held; KELQ_TLPRJ_BAD_INPUT for
 * a null box or set address. */
int CmDrillSampSurf(double tol, double depth, int flags, int kind, void *sel, double box[6], M5SrfRec **srfs,
                    void *extra);

/* ---- move checks (hole_check.cpp) -------------------------------------------
 * The surface box handed over by CmDrillSetBndSrf stays set until the next
 * call; the clearance point of CmMov2SetupClr lies on the host's clearance
 * plane (by default 10 above the top of that box; see kelq/testing/tlprj.h). */

/* Keeps the box (M5Box order) of the surfaces of the operation. 0, or
 * KELQ_TLPRJ_BAD_INPUT for a null box. */
int CmDrillSetBndSrf(const double box[6]);
/* Clearance point for a move away from p: 1 with c = p raised to the
 * clearance plane (c = p when p lies above it) and h = plane height - p.z
 * (negative above the plane); 0 when there is no clearance plane (also
 * before any box was set, or for an empty box). `context`, a and b are not
 * read. */
int CmMov2SetupClr(void *context, const double p[3], int a, double c[3], int b, double *h);

/* Overlap the hole check accepts, as a fraction of the tool radius: the
 * ends of a move rest on the surfaces within the cuts' tolerance. */
#define KELQ_HOLE_ALLOWANCE 0.005
/* Status of a move that neither it nor its lifted replacement can make. */
#define KELQ_HOLE_BLOCKED 41

/* Hole check of a move polyline of *n points. The tool (profile on each
 * point's tip along its axis, tip and axis linear between points, the axis
 * renormalised) is swept along the polyline at steps of at most a quarter
 * of the tool radius and at most set->angStep of axis turn (when above
 * 1e-12), and tested at every position between the two ends against every
 * triangle of the faces given (nMaps face arrays of faceCounts[m] faces;
 * a patch region is fanned from its chained boundary). A position cuts in
 * when the tool overlaps a triangle by more than KELQ_HOLE_ALLOWANCE times
 * the tool radius.
 * - 0, polyline untouched: it is clear (also for fewer than 2 points or no
 *   faces).
 * - 0, polyline replaced: it cut in, and the lifted move (up from the first
 *   point to H, across at H, down to the last point, each end keeping its
 *   axis; H = the highest triangle under the move's reach + set->clear, or
 *   + the tool radius when clear is not positive, and at least both ends'
 *   heights; the rises of zero height left out) is clear. The host
 *   allocates the new array with RkMemAlloc to exactly the new *n points
 *   before it frees the old one with RkMemFree, so a replaced array never
 *   has its old address; the caller owns the new array and its capacity is
 *   the new *n.
 * - KELQ_HOLE_BLOCKED: the lifted move cuts in too (an end inside the
 *   material, an overhang over an end); KELQ_TLPRJ_BAD_INPUT for a null
 *   argument, a bad profile or a non-finite point; KELQ_MEM_NOMEM when the
 *   new array cannot be had. The polyline is then untouched.
 * `reserved` (0) is not read. */
int M5HoleMakeCheck(int reserved, int *n, M5CutLoc **pts, const M5ToolProfile *profile, const M5HoleChkSet *set,
                    int nMaps, const int *faceCounts, M5PrjFace *const *faceArrays);

/* ---- arc-fitted cut output (arcfit.cpp) ------------------------------------ */

/* Writes the n points as arc-fitted five-axis cuts: from the first point on,
 * the longest run of points that lies on one straight line, or else on one
 * circular arc, within `tol` (the points, the chords between them and the
 * tool axes, which must turn evenly along the run within 1e-3 in each
 * component) becomes one cut through AddMill3Cut with the codes codeA and
 * codeB, its line or arc attached with CmCutSetGeom; the next run starts at
 * the point where it ended. `mode` is reserved (14). *nCuts cuts; four
 * arrays from RkMemAlloc, the caller's to free: the cut ids, the index of
 * each cut's first point (cut c ends at the first point of cut c + 1, the
 * last at point n - 1), and per cut a unit start direction (pointing back
 * out of the cut at its first point) and a unit end direction (pointing
 * on out of its last point), three doubles each. 0; KELQ_TLPRJ_BAD_INPUT
 * for fewer than two points, a null pointer or a coordinate that is not
 * finite; the allocator's code (nothing written); the cut writer's code
 * (the cuts written before it stay). On failure the four pointers are
 * null and *nCuts is 0. */
int CmAddMill5ArcFitCut(int n, const M5CutLoc *points, double tol, int mode, void *context, int codeB, int codeA,
                        int *nCuts, int **ids, int **startIdx, double **startDirs, double **endDirs);

/* ---- loop area (area.cpp) --------------------------------------------------- */

/* Signed area of a polygon about the unit axis, the polygon closed from its
 * last point back to its first: positive when it runs counter-clockwise
 * seen from the axis's tip. `code` names the point layout: 3, an array of
 * M5MapPt whose loc.pt are the corners. Another code, a null array or
 * axis, fewer than 3 points, or a result that is not finite: 0. */
double CmFindArea3D(int code, int n, const void *pts, const double axis[3]);

/* ---- segment and triangle (line_x_triangle.cpp) ---------------------------
 *
 * The crossings of the segment from `start` along `dir` (unit) over *len
 * with the boundary of the triangle, the segment taken in the triangle's
 * plane (a component off the plane is not looked at): *nx 0, 1 or 2, in
 * order along the segment, each with its fraction t[k] (0 at the start, 1
 * at the end) and its surface point xs[k] on the edge (position on the
 * edge; u, v and the unit normal interpolated from the edge's vertices). A
 * vertex met counts once; a segment running along an edge gives the two
 * ends of the overlap. r1 and r2 are not read. 0, or KELQ_TLPRJ_BAD_INPUT
 * for a null pointer, a coordinate or length that is not finite, a length
 * or direction without size, or a degenerate triangle (outputs unset). */
int RkLineXTriangle(const M5PrjTri *tri, const double start[3], const double dir[3], const double *len, int *nx,
                    M5SrfPt xs[2], double t[2], void *r1, void *r2);

/* ---- arcs of the engraving output ---------------------------------------
 * An arc segment (EngrArcSeg) of type 1 turns clockwise about its normal
 * from its start to its end, of type 2 counter-clockwise; its centre lies
 * in the arc's plane. Each call refuses a null argument, another type, a
 * value that is not finite or a normal without length with
 * KELQ_TLPRJ_BAD_INPUT and then writes nothing. */

/* The angle the arc sweeps from its start to its end in its sense, in
 * [0, 2 pi). */
int CmGetBiarcAng(const EngrArcSeg *seg, double *ang);
/* The arc split into three arcs of equal sweep, in order, of the arc's
 * type, centre and normal: *n = 3. */
int CmSplitBiarc3Seg(const EngrArcSeg *seg, int *n, EngrArcSeg pieces[3]);
/* Makes the normal unit; a normal within 1e-6 radians of a coordinate
 * axis becomes that axis (its sign kept). */
int CmAdjustArcNormalToXYZ(EngrArcSeg *seg);
/* The arc data of the segment (CMDB_ARC_* of KELQ_CamDb): centre, unit
 * normal, start, end, radius (the mean distance of the ends from the
 * centre) and sweep (as CmGetBiarcAng). Also refuses a radius not above
 * tolPoint (at least 0). */
int CmBiarcToArcData(const EngrArcSeg *seg, double tolPoint, M5ArcData *data);
/* Widens box (M5Box order) by the arc of `data`, turning clockwise about
 * its normal with mode 3 and counter-clockwise with mode 4: its two ends
 * and every extreme of a coordinate that it sweeps through, so that a box
 * started empty becomes the arc's exact box. KELQ_TLPRJ_BAD_INPUT also for
 * another mode or a radius not above 0. */
int CmArcGetBndBox(const M5ArcData *data, int mode, double box[6]);

#ifdef __cplusplus
}
#endif

#endif
