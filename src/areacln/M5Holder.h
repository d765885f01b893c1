// Holder and shank clearance: the holder's size, the check against the
// part and check surfaces, and the holder tilt of a section profile.
#ifndef MILL5_SRC_AREACLN_M5HOLDER_H
#define MILL5_SRC_AREACLN_M5HOLDER_H

#include "mill5/records.h"

// Radius and length of what stands above the cutter: the tool's holder
// from the CAM database when `holderName` is not blank and names a holder
// (kind 244 under the root index of RgTargObj: half the first layer's
// diameter and its length), else the shank (`shankRad`, and `shankLen` +
// `shankExtra`). 0, or the host query's code (the sizes are not set then).
int M5HolderSize(const M5MillTool *tool, double shankExtra, double *hr, double *hl);

// Status of the holder check for a host look-up that failed with code 1,
// which as a result would read as "axis turned".
constexpr int M5_HOLDER_HOST_ONE = -1;

// Checks the holder (or the shank) standing on `tip` along the unit `axis`
// against the part and check surfaces of `params`; the host checks may turn
// `axis` in place. 1 when the axis changed by 1e-6 or more in some
// component, 0 when not (also when nothing needs checking and for a null
// argument); a failing holder look-up returns its host code before any test,
// with M5_HOLDER_HOST_ONE in place of a code of 1. `cut` is not read.
int RkM5HolderChkSrfs(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                      const M5CutCtl *cut, const double tip[3], double axis[3]);

// Gives the points of a section profile that lie under an overhang, where
// a holder standing straight up along `ref` (unit) would hit, their own
// projection direction (`prjDir`, mark `axisSrc` 1) leaning the tool out of
// the opening. 0, the host code of a failing holder look-up (before any
// point is touched), or 1 for a null tool, parameter block or direction.
// `profile`, `cut` and `levelAxis` are not read.
int RkM5HolderTilt(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                   const M5CutCtl *cut, const double ref[3], const double *levelAxis, M5MapList *line);

#endif
