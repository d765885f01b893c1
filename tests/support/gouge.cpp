/*
 * Measures tool gouges by building a new checker from the meshes and profile on each call and
 * returning the depth it finds, so nothing carries over between calls. The functions differ in
 * whether single locations or the moves between them are checked.
 */
#include "support/gouge.h"

namespace m5test {

double gougeDepth(const M5ToolProfile *profile, const double tip[3], const double axis[3], const kelq::Mesh &mesh) {
    return kelq::GougeChecker({&mesh}, *profile).location(tip, axis).depth;
}

double passGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                 const std::vector<const kelq::Mesh *> &meshes, int *where) {
    const kelq::Gouge g = kelq::GougeChecker(meshes, *profile).locations(locs, n);
    // The index is passed on only for a positive depth.
    if (where) *where = g.depth > 0 ? g.index : -1;
    return g.depth;
}

double moveGouge(const M5ToolProfile *profile, const M5CutLoc *pts, int n,
                 const std::vector<const kelq::Mesh *> &meshes, double tol) {
    return kelq::GougeChecker(meshes, *profile).polyline(pts, n, tol).depth;
}

double passMoveGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                     const std::vector<const kelq::Mesh *> &meshes, double tol) {
    return kelq::GougeChecker(meshes, *profile).pass(locs, n, tol).depth;
}

} // namespace m5test
