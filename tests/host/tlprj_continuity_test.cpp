// The first contact of a tool with a mesh moves continuously with the tool:
// nudging the tip by a micrometre never changes the nearest contact by more
// than that. The position below is one where the corner torus meets a
// triangle edge at a double root that rounding lifts just clear of zero.
#include "kelq/mesh.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

double nearest(const M5SrfRec &srf, const M5ToolProfile *prof, const double tip[3]) {
    const double axis[3] = {0, 0, 1}, dir[3] = {0, 0, -1};
    double best = 1e20;
    const M5PrjMap *map = srf.map;
    for (int f = 0; f < map->nFaces; ++f)
        for (int c = 0; c < map->faces[f].nPatches; ++c) {
            const M5PrjTriCell &cell = map->cells[f][c];
            for (int t = 0; t < cell.nTri; ++t) {
                double d = 1e20, contact[8];
                if (RkCutterPrjTri(0.001, prof, 0, axis, tip, &cell.tris[t], dir, &d, contact) == 0)
                    best = std::min(best, d);
            }
        }
    return best;
}

} // namespace

TEST(TlprjContact, FirstContactIsContinuousAtATorusDoubleRoot) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::SphereOnPlate, 16);
    m5test::SurfaceSet set({&m});
    m5test::Profile bull(10, 0, 2, 40);
    const double tip[3] = {11.999999999998998, 8.0181436550309169, 33.822013630055032};
    const double d0 = nearest(set.srfs[0], bull, tip);
    for (double dy : {1e-9, 1e-6, -1e-6}) {
        const double moved[3] = {tip[0], tip[1] + dy, tip[2]};
        EXPECT_NEAR(nearest(set.srfs[0], bull, moved), d0, 1e-5) << dy;
    }
    EXPECT_NEAR(d0, -2.9468, 1e-3);
}
