// Internal declarations of the approach/retract folder: the link-cut writer
// of the path linker.
#ifndef MILL5_SRC_SWFCUT_APPRET_M5APPRET_H
#define MILL5_SRC_SWFCUT_APPRET_M5APPRET_H

#include "mill5/records.h"


// Writes one move polyline of n points as one five-axis cut (or, with arc
// fitting on and at least 3 points, as the arc fitter's cuts) with the move
// codes codeA and codeB, appends the new cut ids to the growing id array
// (capacity *cap, count *count) and widens box by the polyline's box. 0; 2
// when the id buffer or the id array cannot be had (ids and box untouched);
// -1 for a missing argument, n < 1 or a failed host writer.
int M5PathAddLinkCut(const M5OpParams *params, int n, const M5CutLoc *points, void *context, int codeA, int codeB,
                     double box[6], int *cap, int *count, int **ids);

#endif
