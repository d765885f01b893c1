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

#ifdef __cplusplus
}
#endif

#endif
