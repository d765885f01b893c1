// Gouge depths for the tests, measured by the host's exact checker
// (kelq/testing/gouge.h) over the given meshes.
#ifndef MILL5_TESTS_SUPPORT_GOUGE_H
#define MILL5_TESTS_SUPPORT_GOUGE_H

#include "kelq/mesh.h"
#include "kelq/testing/gouge.h"
#include "mill5/records.h"

#include <vector>

namespace m5test {

// Depth by which the tool (profile on `tip` along the unit `axis`) cuts
// into the mesh; 0 when it clears it.
double gougeDepth(const M5ToolProfile *profile, const double tip[3], const double axis[3], const kelq::Mesh &mesh);

// The largest depth over the locations (each on its own) against all the
// meshes, and the index of the location where it occurs (-1 when none cuts).
double passGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                 const std::vector<const kelq::Mesh *> &meshes, int *where = nullptr);

// The largest depth of a tool moving along a polyline of cut points (tip
// and axis linear between points), moves checked for tolerance `tol`.
double moveGouge(const M5ToolProfile *profile, const M5CutLoc *pts, int n,
                 const std::vector<const kelq::Mesh *> &meshes, double tol);

// The same over the pieces of a pass of tool locations, as the cut output
// writes them: a break location ends a piece unless it is its first.
double passMoveGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                     const std::vector<const kelq::Mesh *> &meshes, double tol);

} // namespace m5test

#endif
