// Internal declarations of the shared swarf and tool-geometry utilities.
#ifndef MILL5_SRC_SWFCUT_UTILS_SWFUTILS_H
#define MILL5_SRC_SWFCUT_UTILS_SWFUTILS_H

#include "mill5/records.h"

// Number of steps in which the tool axis turns from axisA to axisB: the
// angle between them over the context's fanStep (or, without a context, the
// angle at which an arc of the tool radius leaves its chord by tol/2),
// rounded up from 0.01 and clamped to [3, 100]; 10 for a zero step.
// Always 0; 1 when `n` is null.
int RkFanStepNum(double tol, const M5ToolProfile *profile, const SwfPassCtx *ctx, const double axisA[3],
                 const double axisB[3], int *n);

#endif
