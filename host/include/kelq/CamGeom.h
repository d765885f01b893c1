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

#ifdef __cplusplus
}
#endif

#endif
