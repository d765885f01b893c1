// Cusp-height step across a pass: a ball over a plane and over a convex
// cylinder against the analytic cusp height, the walk across the pass,
// skipped samples and refused frames.
#include "areacln/M5PlaneCut.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kTol = 0.01;
const double kR = 5;  // ball radius
const double kF[3] = {0, 1, 0}, kS[3] = {1, 0, 0}, kD[3] = {0, 0, -1};

M5MillTool ballTool() {
    M5MillTool t;
    std::memset(&t, 0, sizeof t);
    t.type = M5TOOL_BALL;
    t.radius = kR;
    t.cornerRad = kR;
    t.radialOff = 0;
    t.length = 40;
    return t;
}

// The top half of a cylinder of radius R about the y axis, y from -20 to 20.
kelq::Mesh cylinder(double R, int around) {
    kelq::Mesh m;
    const int along = 8;
    for (int j = 0; j <= along; ++j)
        for (int i = 0; i <= around; ++i) {
            const double ph = -M_PI / 2 + M_PI * i / around, y = -20 + 40.0 * j / along;
            m.addVert(R * std::sin(ph), y, R * std::cos(ph), ph, y);
        }
    for (int j = 0; j < along; ++j)
        for (int i = 0; i < around; ++i) {
            const int a = j * (around + 1) + i, b = a + 1, c = b + around + 1, d = a + around + 1;
            m.addTri(a, b, c);
            m.addTri(a, c, d);
        }
    return m;
}

struct CuspCase {
    Profile ball{2 * kR, 0, kR};
    M5MillTool tool = ballTool();
    M5OpParams params{};
    M5CutCtl cut{};
    M5Pass pass{};
    explicit CuspCase(const SurfaceSet &set) {
        params.tol = kTol;
        params.nPartSrf = set.n;
        params.partSrfs = set.srfs;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
    }
    ~CuspCase() { M5Free(&pass.locs); }
    // A pass along y at x = x0 of n locations, each the ball dropped onto
    // the part.
    void makePass(double x0, int n, double yc = 0) {
        ASSERT_EQ(M5Alloc(&pass.locs, n), 0);
        pass.n = pass.cap = n;
        for (int i = 0; i < n; ++i) {
            M5ToolLoc &l = pass.locs[i];
            std::memset(&l, 0, sizeof l);
            l.kind = 1;
            const double up[3] = {0, 0, 1}, start[3] = {x0, yc - 10 + 20.0 * i / (n > 1 ? n - 1 : 1), 100};
            M5HitFresh(&l.hit);
            double d = 0;
            ASSERT_EQ(RkM5AreaPrjSrf(1e-4, ball, 0, nullptr, params.nPartSrf, params.partSrfs, up, start, kD, -1, &d,
                                     &l.hit),
                      0);
            for (int k = 0; k < 3; ++k) l.tip[k] = start[k] + d * kD[k], l.axis[k] = up[k], l.prjDir[k] = kD[k];
            l.pieceId = l.hit.srf;
        }
    }
    int run(double *step, int nSamples = 3) {
        return RkM5CuspStep(ball, &tool, &params, &cut, kF, kS, kD, &pass, nSamples, step);
    }
};

// The step found is accepted by the analytic cusp and the search's step
// before it was not.
void expectStep(double found, double given, const std::function<double(double)> &cusp) {
    ASSERT_LT(found, given);
    EXPECT_LE(cusp(found), kTol * 1.05) << found;
    const double pred = found / 0.8 <= kR ? found / 0.8 : found / 0.61803399;
    EXPECT_GT(cusp(pred), kTol * 0.95) << pred;
}

TEST(CuspStep, BallOverPlane) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&plane});
    CuspCase s(set);
    const double *box = set.srfs[0].map->box;
    s.makePass(0.5 * (box[0] + box[1]), 11, 0.5 * (box[2] + box[3]));
    double step = 8;
    ASSERT_EQ(s.run(&step), 0);
    expectStep(step, 8, [](double w) { return kR - std::sqrt(kR * kR - w * w / 4); });
    // A wanted step already within the cusp limit comes back unchanged.
    double small = 0.4;
    ASSERT_EQ(s.run(&small), 0);
    EXPECT_EQ(small, 0.4);
    // Fewer locations than samples: the midpoints are sampled too, with the
    // same answer on a plane.
    double mid = 8;
    ASSERT_EQ(s.run(&mid, 50), 0);
    EXPECT_NEAR(mid, step, 1e-9);
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST(CuspStep, BallOverConvexCylinder) {
    const double R = 30;
    kelq::Mesh cyl = cylinder(R, 720);
    SurfaceSet set({&cyl});
    CuspCase s(set);
    s.makePass(0, 7);
    double step = 8;
    ASSERT_EQ(s.run(&step), 0);
    // The walk runs across the pass at station w (distance along S): the
    // contact there lies at angle asin(w / R) from the top.
    expectStep(step, 8, [R](double w) {
        const double al = std::asin(w / R), Rc = R + kR;
        return Rc * std::cos(al / 2) - std::sqrt(kR * kR - Rc * Rc * std::sin(al / 2) * std::sin(al / 2)) - R;
    });
    // The convex surface leaves a higher cusp than the plane at the same
    // spacing, so its step is narrower than the plane's (0.5127).
    EXPECT_LT(step, 0.5127);
}

TEST(CuspStep, SkippedSamplesAndRefusals) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&plane});
    CuspCase s(set);
    const double *box = set.srfs[0].map->box;
    s.makePass(0.5 * (box[0] + box[1]), 5, 0.5 * (box[2] + box[3]));
    // Locations on no surface of their own, or with a contact normal along
    // S, give nothing: the step wanted is returned.
    for (int i = 0; i < s.pass.n; ++i) s.pass.locs[i].pieceId = -1;
    double step = 8;
    ASSERT_EQ(s.run(&step), 0);
    EXPECT_EQ(step, 8);
    for (int i = 0; i < s.pass.n; ++i) {
        s.pass.locs[i].pieceId = 0;
        s.pass.locs[i].hit.normal[0] = 1, s.pass.locs[i].hit.normal[2] = 0;
    }
    ASSERT_EQ(s.run(&step), 0);
    EXPECT_EQ(step, 8);
    // S along F x D's normal plane: the frame is degenerate.
    EXPECT_EQ(RkM5CuspStep(s.ball, &s.tool, &s.params, &s.cut, kF, kF, kD, &s.pass, 3, &step), M5_REFUSED);
    EXPECT_EQ(RkM5CuspStep(s.ball, &s.tool, &s.params, &s.cut, kF, kS, kD, &s.pass, 0, &step), 0);
    EXPECT_EQ(RkM5CuspStep(s.ball, &s.tool, &s.params, &s.cut, kF, kS, kD, &s.pass, 3, nullptr), 0);
}

TEST(CuspStep, SectionWalk) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&plane});
    const double *box = set.srfs[0].map->box;
    M5SrfPt c{};
    c.pt[0] = 0.5 * (box[0] + box[1]), c.pt[1] = 0.5 * (box[2] + box[3]);
    c.normal[2] = 1;
    int used = 0, n = 0;
    M5MapPt *walk = nullptr;
    ASSERT_EQ(M5CuspSectionWalk(set.n, set.srfs, kD, kF, kS, &c, 7.5, kTol, &used, &n, &walk), 0);
    ASSERT_GE(n, 2);
    EXPECT_EQ(walk[0].station, 0);
    EXPECT_EQ(walk[0].srfIndex, 0);
    EXPECT_NEAR(walk[n - 1].station, 7.5, 1e-9);
    EXPECT_EQ(walk[n - 1].kind, 2);
    for (int i = 1; i < n; ++i) {
        EXPECT_GT(walk[i].station, walk[i - 1].station - 1e-12);
        EXPECT_NEAR(walk[i].loc.pt[0] - c.pt[0], walk[i].station, 1e-9);
    }
    EXPECT_GE(used, 1);
    // Allocation failures: the allocator's code for the line and walk
    // arrays, a patch whose cut fails skipped; either way the walk is freed
    // and empty.
    int failed = 0;
    for (long long k = 1; k <= 6; ++k) {
        KelqMemFailAt(k, 1);
        const int st = M5CuspSectionWalk(set.n, set.srfs, kD, kF, kS, &c, 7.5, kTol, &used, &n, &walk);
        KelqMemClearFault();
        EXPECT_TRUE(st == KELQ_MEM_NOMEM || st == 0) << st;
        failed += st != 0;
        EXPECT_EQ(walk, nullptr);
        EXPECT_EQ(n, 0);
    }
    EXPECT_GE(failed, 1);
    M5Free(&walk);
}

} // namespace
