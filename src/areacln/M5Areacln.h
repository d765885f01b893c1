// Internals shared by the projection, refinement and output files.
#ifndef MILL5_SRC_AREACLN_M5AREACLN_H
#define MILL5_SRC_AREACLN_M5AREACLN_H

#include "mill5/records.h"

// How far a segment box is widened in x and y.
enum M5BoxWiden { M5WIDEN_TOL = 0, M5WIDEN_EXTENT = 1, M5WIDEN_TWICE = 2 };

// Width of the segment boxes of a projection mode (after its replacement).
M5BoxWiden M5ModeWiden(int mode);

// Fills `boxes` (profile->nSeg boxes of six doubles) with the boxes of the
// profile's segments standing on `tip` along `axis`, each widened in x and
// y by tol, the segment's radial extent or twice it.
void M5SegBoxes(const M5ToolProfile *profile, const double axis[3], const double tip[3], M5BoxWiden widen,
                double tol, double (*boxes)[6]);

// True when |dir.z| is within 1e-9 of 1.
bool M5DirVertical(const double dir[3]);

#endif
