/* KELQ_mill3: three-axis milling services of the host used by plug-ins. */
#ifndef KELQ_MILL3_H
#define KELQ_MILL3_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status for tool dimensions that give no profile. */
#define MILL3_ERR_TOOL 301

/* The standard cutter profile (ball, flat, bull-nose and their tapered
 * forms) from the tip upward, enlarged by `offset` (see MkToolOffset).
 * `z0` is the height of the tip (0 for plug-ins); `mode` 5 builds the full
 * profile up to the shank's top. Tool data: diameter, taper angle (radians
 * from the axis), corner radius, cutting length (not used for the shape),
 * taper length, tool length, shank diameter, shank length; `extra` (callers pass
 * extra tool data or a holder name) is not read and may be null. The segment array is allocated with RkMemAlloc
 * and belongs to the caller. */
int MillToolOffset(double z0, double offset, int mode, double dia, double taperAng, double cornerRad,
                   double cutLen, double taperLen, double length, double shankDia, double shankLen,
                   const void *extra, M5ToolProfile *profile);

#ifdef __cplusplus
}
#endif

#endif
