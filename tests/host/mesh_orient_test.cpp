// Winding of closed meshes turned outwards; open meshes left alone.
#include "kelq/mesh.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

kelq::Mesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return m5test::boxMesh(x0, y0, z0, x1, y1, z1);
}

void append(kelq::Mesh &to, const kelq::Mesh &m) {
    // Taken before the loops, because each addVert makes to.nVerts() grow. It shifts the corner
    // indices of m past the vertices already in to.
    const int base = to.nVerts();
    for (int v = 0; v < m.nVerts(); ++v) to.addVert(m.xyz[3 * v], m.xyz[3 * v + 1], m.xyz[3 * v + 2], m.uv[2 * v], m.uv[2 * v + 1]);
    for (int t = 0; t < m.nTris(); ++t) to.addTri(base + m.tri[3 * t], base + m.tri[3 * t + 1], base + m.tri[3 * t + 2]);
}

// Sums p . (q x r) over the facets, six times the signed volume of the tetrahedron each forms with
// the origin. On a closed mesh the parts outside the solid cancel, leaving a positive volume if
// the facets face outwards and a negative one if inwards.
double signedVolume(const kelq::Mesh &m) {
    double v = 0;
    for (int t = 0; t < m.nTris(); ++t) {
        const double *p = &m.xyz[3 * m.tri[3 * t]], *q = &m.xyz[3 * m.tri[3 * t + 1]], *r = &m.xyz[3 * m.tri[3 * t + 2]];
        v += p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) + p[2] * (q[0] * r[1] - q[1] * r[0]);
    }
    return v / 6;
}

// Exchanging two corners reverses the facet's direction while it keeps the same three vertices.
void turnFacet(kelq::Mesh &m, int t) { std::swap(m.tri[3 * t + 1], m.tri[3 * t + 2]); }

}  // namespace

TEST(MeshOrient, ClosedMeshesFaceOutwardsOpenOnesStay) {
    const kelq::Mesh outward = box(0, 0, 0, 50, 50, 25);
    kelq::Mesh insideOut = outward;
    m5test::flip(insideOut);
    kelq::Mesh oneDown = outward;
    turnFacet(oneDown, 2);  // a top facet facing down
    kelq::Mesh two = box(0, 0, 0, 10, 10, 10);
    kelq::Mesh second = box(20, 0, 0, 30, 10, 10);
    m5test::flip(second);
    // The boxes lie apart, x 0 to 10 and 20 to 30, so no edge links their windings. Before
    // orienting, their signed volumes cancel, 1000 - 1000 = 0.
    append(two, second);
    kelq::Mesh sphere = kelq::makeSample(kelq::Sample::SphereOnPlate);
    kelq::Mesh sheet = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    m5test::flip(sheet);
    kelq::Mesh openBox = outward;
    // tri holds three entries per facet and face one, so both shrink together from 12 facets to
    // 10.
    openBox.tri.resize(3 * 10), openBox.face.resize(10);  // one side missing
    turnFacet(openBox, 3);

    struct Case {
        const char *name;
        kelq::Mesh mesh;
        kelq::Winding want;
        long long turned;
        double volume;  // after, when closed
    } cases[] = {
        {"outward box", outward, kelq::Winding::Closed, 0, 50.0 * 50 * 25},
        {"inside-out box", insideOut, kelq::Winding::Closed, 12, 50.0 * 50 * 25},
        {"one facet down", oneDown, kelq::Winding::Closed, 1, 50.0 * 50 * 25},
        {"two boxes, one inside out", two, kelq::Winding::Closed, 12, 2000},
        {"open sheet facing down", sheet, kelq::Winding::Open, 0, 0},
        {"open box", openBox, kelq::Winding::Open, 0, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> before = c.mesh.tri;
        // Starts at a value no case expects, so a count of 0 must have been written by the call.
        long long turned = -1;
        EXPECT_EQ(kelq::orientOutward(c.mesh, &turned), c.want);
        EXPECT_EQ(turned, c.turned);
        if (c.want == kelq::Winding::Open) {
            EXPECT_EQ(c.mesh.tri, before);
            continue;
        }
        // Agreement between neighbours is not enough: the inside-out box is consistent too, with
        // volume -62500. The sign checked next tells the two apart.
        EXPECT_TRUE(kelq::consistentlyWound(c.mesh));
        EXPECT_NEAR(signedVolume(c.mesh), c.volume, 1e-6 * c.volume);
    }
    // The sample part's sphere is closed, its plate is not: left as it is.
    const std::vector<int> before = sphere.tri;
    EXPECT_EQ(kelq::orientOutward(sphere), kelq::Winding::Open);
    EXPECT_EQ(sphere.tri, before);
}
