// Brute-force gouge checker: how far a tool standing at a location cuts
// into a mesh, tested against every triangle with the host's exact contacts.
#ifndef MILL5_TESTS_SUPPORT_GOUGE_H
#define MILL5_TESTS_SUPPORT_GOUGE_H

#include "kelq/mesh.h"
#include "mill5/records.h"

#include <vector>

namespace m5test {

// Depth by which the tool (profile on `tip` along the unit `axis`) overlaps
// the mesh: over the triangles it overlaps, the largest of the smaller of
// the lift along the axis and the push back along the triangle's normal
// that frees the tool from it; 0 when it overlaps none.
double gougeDepth(const M5ToolProfile *profile, const double tip[3], const double axis[3], const kelq::Mesh &mesh);

// The largest gouge depth over the locations against all the meshes, and
// the index of the location where it occurs (-1 when none overlaps).
double passGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                 const std::vector<const kelq::Mesh *> &meshes, int *where = nullptr);

// The largest gouge depth of a tool moving along a polyline of cut points
// (tip and axis linear between points, the axis renormalised), tested at
// every point and at steps of at most `step` between them.
double moveGouge(const M5ToolProfile *profile, const M5CutLoc *pts, int n,
                 const std::vector<const kelq::Mesh *> &meshes, double step);

// The same over the pieces of a pass of tool locations, as the cut output
// writes them: a break location ends a piece unless it is its first.
double passMoveGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                     const std::vector<const kelq::Mesh *> &meshes, double step);

} // namespace m5test

#endif
