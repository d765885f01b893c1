// Surface analysis: planar mesh surfaces give the four corners of their
// rectangle; curved ones give no net.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Analysis {
    int st = -1, kind = -1;
    SrfNodeNet *net = nullptr;
    ~Analysis() { RkMemFree(&net); }
};

void analyse(const kelq::Mesh &m, double stock, int orient, Analysis &a, double tol = 1e-6) {
    m5test::SurfaceSet set({&m});
    ASSERT_EQ(set.n, 1);
    a.st = AnalyzeSurface(set.srfs[0].info->srfObj, nullptr, tol, stock, 0.0, orient, &a.kind, &a.net);
}

} // namespace

TEST(AnalyzeSurface, PlanesGiveTheirCorners) {
    struct Case {
        const char *name;
        kelq::Sample sample;
        double stock;
        int orient;
    };
    const Case cases[] = {
        {"flat", kelq::Sample::FlatPlane, 0, 1},
        {"flat with stock, orientation reversed", kelq::Sample::FlatPlane, 0.5, -1},
        {"inclined", kelq::Sample::InclinedPlane, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const kelq::Mesh m = kelq::makeSample(c.sample);
        Analysis a;
        analyse(m, c.stock, c.orient, a);
        ASSERT_EQ(a.st, 0);
        ASSERT_EQ(a.kind, CAMGEOM_SRF_PLANE);
        ASSERT_NE(a.net, nullptr);
        ASSERT_EQ(a.net->nPatches, 1);
        const SrfNodePatch &p = a.net->patches[0];
        ASSERT_EQ(p.nU, 2);
        ASSERT_EQ(p.nV, 2);
        // Every vertex projects into the rectangle; the corners are vertices'
        // extremes, so the rectangle's sides are as long as the part.
        const M5SrfPt &o = p.rows[0][0], &u1 = p.rows[0][1], &v1 = p.rows[1][0], &uv = p.rows[1][1];
        double e1[3], e2[3], d[3];
        for (int k = 0; k < 3; ++k) e1[k] = u1.pt[k] - o.pt[k], e2[k] = v1.pt[k] - o.pt[k], d[k] = uv.pt[k] - u1.pt[k] - e2[k];
        EXPECT_NEAR(std::hypot(d[0], d[1], d[2]), 0, 1e-9);
        EXPECT_NEAR(std::hypot(e1[0], e1[1], e1[2]), 100, 1e-6);
        EXPECT_NEAR(std::hypot(e2[0], e2[1], e2[2]), 100, 1e-6);
        EXPECT_NEAR(e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2], 0, 1e-6);
        // The first side runs along u (x on these samples).
        EXPECT_GT(e1[0], 99.0);
        // Normal: the triangles' normal, times the orientation sign.
        const double *v0 = &m.xyz[3 * m.tri[0]], *w1 = &m.xyz[3 * m.tri[1]], *w2 = &m.xyz[3 * m.tri[2]];
        const double ea[3] = {w1[0] - v0[0], w1[1] - v0[1], w1[2] - v0[2]};
        const double eb[3] = {w2[0] - v0[0], w2[1] - v0[1], w2[2] - v0[2]};
        double tn[3] = {ea[1] * eb[2] - ea[2] * eb[1], ea[2] * eb[0] - ea[0] * eb[2], ea[0] * eb[1] - ea[1] * eb[0]};
        const double ln = std::hypot(tn[0], tn[1], tn[2]);
        for (double &x : tn) x /= ln;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(o.normal[k], c.orient * tn[k], 1e-9);
            EXPECT_NEAR(uv.normal[k], o.normal[k], 0);
        }
        // Stock lifts the corners out of the material.
        const double h = (o.pt[0] - v0[0]) * tn[0] + (o.pt[1] - v0[1]) * tn[1] + (o.pt[2] - v0[2]) * tn[2];
        EXPECT_NEAR(h, c.stock, 1e-9);
    }
}

TEST(AnalyzeSurface, CurvedSurfacesAndRefusals) {
    Analysis a;
    analyse(kelq::makeSample(kelq::Sample::Hemisphere), 0, 1, a, 0.01);
    EXPECT_EQ(a.st, 0);
    EXPECT_EQ(a.kind, CAMGEOM_SRF_OTHER);
    EXPECT_EQ(a.net, nullptr);
    // A plane within a generous tolerance is still a plane.
    kelq::Mesh bumpy = kelq::makeSample(kelq::Sample::FlatPlane);
    bumpy.xyz[2] = 0.004;
    Analysis loose, tight;
    analyse(bumpy, 0, 1, loose, 0.01);
    EXPECT_EQ(loose.kind, CAMGEOM_SRF_PLANE);
    analyse(bumpy, 0, 1, tight, 1e-4);
    EXPECT_EQ(tight.kind, CAMGEOM_SRF_OTHER);

    int kind = 5, dummy = 0;
    SrfNodeNet *net = nullptr;
    EXPECT_EQ(AnalyzeSurface(nullptr, nullptr, 0.01, 0, 0, 1, &kind, &net), CAMGEOM_ERR_SURFACE);
    EXPECT_EQ(AnalyzeSurface(&dummy, nullptr, 0.01, 0, 0, 1, &kind, &net), CAMGEOM_ERR_SURFACE);
    EXPECT_EQ(net, nullptr);
}
