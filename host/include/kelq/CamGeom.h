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
 * `dist`. With `mode` 1 the segments of `out` are replaced (when `out` is
 * `in`, in place; the old array is freed with RkMemFree); the new array is
 * allocated with RkMemAlloc and belongs to the caller of `out`. */
int MkToolOffset(const M5ToolProfile *in, double dist, int mode, M5ToolProfile *out);

#ifdef __cplusplus
}
#endif

#endif
