/* KELQ_CamGeom: CAM geometry services of the host. */
#ifndef KELQ_CAMGEOM_H
#define KELQ_CAMGEOM_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status for a profile that cannot be offset (no segments, bad kind, NaN). */
#define CAMGEOM_ERR_PROFILE 201

/* Offset copy of a tool profile: the envelope of a ball of radius `dist`
 * rolled over the profile (inward for a negative distance; arcs whose
 * radius would become negative shrink to a point). Heights stay relative to
 * the original tip, so a positive offset lowers the profile's bottom by
 * `dist`. `mode` 0 makes a copy into `out`, `mode` 1 replaces the profile
 * in place (`out` is `in`); either way `out` gets a new array allocated with
 * RkMemAlloc that belongs to its owner, and when `out` is `in` the old array
 * is freed with RkMemFree. */
int MkToolOffset(const M5ToolProfile *in, double dist, int mode, M5ToolProfile *out);

/* Status for input that describes no segment or no profile (a null
 * pointer, a non-finite value, a profile of fewer than three points, a mode
 * other than 0 and 1). */
#define CAMGEOM_ERR_INPUT 203

/* A closed 2-D containment profile: `n` points as x, y pairs, the last
 * joined back to the first. A point lies inside a list of profiles when it
 * lies inside an odd number of them (so a profile within another is a
 * hole); a point within `tol` of a profile's boundary counts as inside. */
typedef struct RkProf2d {
    int32_t n;
    const double *xy;
} RkProf2d;

/* The pieces of the XY segment seg (x0, y0, x1, y1) inside the profiles
 * (`mode` 1) or outside them (`mode` 0), in order from the segment's start,
 * as four doubles each (start x, start y, end x, end y); neighbouring pieces
 * are merged and pieces shorter than 1e-9 dropped. `profiles` is an array of
 * nProf RkProf2d. *pieces gets a block from RkMemAlloc (null when there is
 * no piece), the caller's to free. 0, CAMGEOM_ERR_INPUT, or the allocator's
 * code (nothing written then). */
int RkProfSplitLine(double tol, const double seg[4], int nProf, const void *profiles, int mode, int *nPieces,
                    double **pieces);

/* ---- cusp height ------------------------------------------------------------ */

/* Status of GetCuspHgt for poses or a mode it cannot measure. */
#define CAMGEOM_ERR_CUSP 204

/* Height of the material left between the tools of two poses standing on
 * the same surface (each pose: its contact, tip, feed direction and frame,
 * whose third column is the tool axis; the tool is `profile`). The surface
 * between the two contacts is modelled in the plane through the reference
 * contact normal to its feed direction: with `mode` 1 the circle through
 * both contacts that meets their normals (a straight chord when the normals
 * agree or no circle fits), with `mode` 0 the chord. At each surface point
 * the material reaches along the surface normal up to the nearer of the two
 * tools; the cusp height is the largest such reach (0 when the tools
 * overlap everywhere). *peakInside is 1 when the peak lies strictly between
 * the contacts, *evals the number of surface points measured. 0, or
 * CAMGEOM_ERR_CUSP (nothing written). */
int GetCuspHgt(const M5CuspPose *ref, const M5CuspPose *cand, int mode, const M5ToolProfile *profile, double tol,
               int *peakInside, int *evals, double *height);

/* ---- surface analysis ----------------------------------------------------- */

/* Status of RkCrossConvex where the surface has no curvature to give: a
 * mesh-only surface, a direction off the tangent plane, no tangent plane. */
#define CAMGEOM_ERR_CURVATURE 205

/* The side to which a kernel face bends along the direction `dir` at
 * (u, v): the sign of its normal curvature II(d, d) / I(d, d) there
 * (GeomLProp_SLProps), d being dir written in the first derivatives along u
 * and v, taken against the face's normal out of the material: +1 when the
 * face bends towards that normal, -1 away from it, 0 where the curvature's
 * size is below 1e-9. 0 with *side set; CAMGEOM_ERR_INPUT for a null or
 * unknown object, a non-finite argument or (u, v) outside the face's
 * domain; CAMGEOM_ERR_CURVATURE (*side untouched). */
int RkCrossConvex(void *srfObj, double u, double v, const double dir[3], int *side);

/* A net of surface nodes: patches of nU x nV nodes, row j of a patch
 * holding its nodes (i, j), i = 0..nU-1. AnalyzeSurface hands the whole
 * net (head, patches, row table and nodes) over as one block from
 * RkMemAlloc, so RkMemFree of the net pointer frees all of it. */
typedef struct SrfNodePatch {
    int32_t nU;      /* nodes per row */
    int32_t nV;      /* rows */
    M5SrfPt **rows;  /* nV rows of nU nodes */
} SrfNodePatch;

typedef struct SrfNodeNet {
    int32_t nPatches;
    SrfNodePatch *patches;
} SrfNodeNet;

/* Kinds of AnalyzeSurface. */
#define CAMGEOM_SRF_OTHER 0
#define CAMGEOM_SRF_PLANE 1

/* Status for a surface object the analysis does not know. */
#define CAMGEOM_ERR_SURFACE 202

/* Analyses the host surface object `srfObj` (a mesh-only surface or a
 * kernel face, through its projection map). A surface whose points all lie within `tol` of one
 * plane has kind CAMGEOM_SRF_PLANE and a net of one patch of 2 x 2 nodes:
 * the corners of the smallest rectangle in the plane, with sides along and
 * across the direction in which the surface parameter u grows, that holds
 * the surface; node (i, j) is the corner at the low (0) or high (1) end of
 * each side, offset by `stock` along the normal; every node carries the
 * plane's unit normal along the surface's own orientation (out of the
 * material, turned back on a face whose head orientation is 0), negated
 * for a negative `orient`, and (u, v) its coordinates along the two sides. Any other
 * surface has kind CAMGEOM_SRF_OTHER and no net (*net null). `profile` and
 * `param` are not read by this host. 0; CAMGEOM_ERR_SURFACE for a null or
 * unknown object or a null output; the allocator's code. */
int AnalyzeSurface(void *srfObj, const M5ToolProfile *profile, double tol, double stock, double param, int orient,
                   int *kind, SrfNodeNet **net);

/* ---- curve sampling and curve lists ------------------------------------------
 * The curves are host curve records (GeomCrv) as KELQ_GeomCore makes them
 * (kind GEOM_CRV_BSPLINE, kelq/GeomCore.h). */

/* A sample of a curve: its parameter, position and unit tangent. */
typedef struct CrvSample {
    double t;
    double pt[3];
    double tangent[3];
} CrvSample;

/* Status for a curve record that is not a well-formed B-spline, or on
 * which the kernel failed. */
#define CAMGEOM_ERR_CURVE 205
/* Status for a sampling that would take more than CAMGEOM_MAX_SAMPLES. */
#define CAMGEOM_ERR_SAMPLES 206
#define CAMGEOM_MAX_SAMPLES 2000000

/* Samples the curve from t0 to t1 (t0 <= t1, within its knots; t0 = t1
 * gives one piece of the one sample there) so that no
 * chord lies farther than tol from the curve (tangential deflection, each
 * chord then checked at seven inner points and halved until it holds), in
 * pieces split where the curve has a corner (an inner knot of multiplicity
 * at least the degree): every piece starts and ends at a knot of its own,
 * its end tangents taken on its own side. dir, extra, offset, reserved and
 * mode are accepted and not used (a caller applies its offset itself).
 * *nPieces, *counts (an int per piece) and *pieces (a pointer per piece to
 * its samples) get blocks from RkMemAlloc that the caller frees (each piece,
 * then both arrays). 0; CAMGEOM_ERR_INPUT for null outputs, a tolerance not
 * finite or not above 1e-9 of the size of the curve's poles, or a bad
 * range; CAMGEOM_ERR_CURVE; CAMGEOM_ERR_SAMPLES; the allocator's code. On
 * failure the outputs are 0 and null. */
int SampleCrv3(const GeomCrv *crv, double tol, const double dir[3], const double *extra, double offset,
               double reserved, double t0, double t1, int mode, int *nPieces, int **counts, CrvSample ***pieces);

/* Turns the curves of the list, in place, so that they run head to tail:
 * walking the list in order, a curve that meets the chain so far (within
 * tol) with its end is reversed, and the first curve of a chain is
 * reversed when the second meets its start; a curve that meets neither end
 * starts a new chain. Reversing a record reverses its poles and knots and
 * maps t0 and t1 onto the reversed knots; shared data blocks get copies of
 * their own first. mode and the two trailing arguments are not used. 0;
 * CAMGEOM_ERR_INPUT (n below 0, a null list or curve, a bad tolerance);
 * CAMGEOM_ERR_CURVE; the allocator's code (curves turned before it stay
 * turned). */
int CmCrvListReverse(double tol, int mode, int nCrv, GeomCrv **crvs, void *reserved1, void *reserved2);

/* Thins a polyline in place: drops inner points that lie within tol of the
 * chord between the points kept before and after them (every dropped point
 * is checked against the chord that replaces it); the ends always stay.
 * *n is lowered to the points kept. mode is not used. 0, or
 * CAMGEOM_ERR_INPUT (null count or points with a count over 0, a negative
 * count, a tolerance negative or not finite). */
int RkFilt3DLoop(double tol, int mode, int *n, double (*pts)[3]);

#ifdef __cplusplus
}
#endif

#endif
