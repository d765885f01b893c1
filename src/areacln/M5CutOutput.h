// Writers of cuts to the host: runs of cut records, arc-fitted cuts, and
// the approach and retract cuts with their lead geometry.
#ifndef MILL5_SRC_AREACLN_M5CUTOUTPUT_H
#define MILL5_SRC_AREACLN_M5CUTOUTPUT_H

#include "mill5/records.h"

// ---- cut writers of leads, moves and links ----------------------------------

// Start indices and directions of an arc-fitted list of m points as the
// records need them: the first 0, rising, each below the last point.
bool M5ArcFitStartsValid(int nCuts, const int *ids, const int *starts, const double *sDirs, const double *eDirs,
                         int m);
// Makes room for `extra` more runs in a cut list of `count` runs (capacity
// *cap): raised to count + max(100, extra), the new runs zeroed; a null
// list is allocated. 0, or 2 with the list as it was.
int M5CutListRoom(int *cap, int count, M5CutLocList **list, int extra);
// Frees a run's records (the release function of a guarded cut list).
void M5CutRunRelease(M5CutLocList *run);

#endif
