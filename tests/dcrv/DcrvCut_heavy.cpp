// The drive-curve strategy's roads over a real part, from a build without
// the sanitizers: every location and move within tol.
#include "dcrv/DcrvCutMatrix.h"

#include "kelq/mesh.h"

#include <gtest/gtest.h>

#include <string>

using namespace m5test::dcrv;
using m5test::Curve;
using m5test::P3;

TEST(DcrvCutGouge, EveryRoadOverMountRush) {
    const std::string dir = m5test::sharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "real meshes absent";
    kelq::Mesh mesh;
    std::string err;
    ASSERT_TRUE(kelq::readStl(dir + "/stl/mount_rush.stl", mesh, nullptr, &err)) << err;
    kelq::MapOptions opt;
    opt.noCull = kelq::consistentlyWound(mesh) ? 0 : 1;
    gougeMatrix(mesh, opt, {ellipse(2, -3, 18, 10, 20, 60), line({-30, -10, 20}, {35, 5, 20}, 60)}, 6, 15);
}

