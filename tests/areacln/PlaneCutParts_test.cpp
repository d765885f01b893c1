// The plane cut over whole parts: the same path whatever the order of the
// facets, no pass running back over its own line, a stable path where the
// tool grazes a wall, and any winding of the part's facets.
#include "mill5/mill5.h"

#include "support/DriveLineFixtures.h"  // also the shared fixtures
#include "kelq/mesh.h"
#include "support/gouge.h"
#include "support/operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01;

// A closed box of 12 triangles, wound outwards.
kelq::Mesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return m5test::boxMesh(x0, y0, z0, x1, y1, z1);
}

// The mesh with its triangles in another order (seed 0: as it stands).
kelq::Mesh shuffled(const kelq::Mesh &m, unsigned seed) {
    std::vector<int> order(static_cast<size_t>(m.nTris()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    if (seed) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    kelq::Mesh out = m;
    out.tri.clear(), out.face.clear();
    for (int t : order) out.addTri(m.tri[3 * t], m.tri[3 * t + 1], m.tri[3 * t + 2], m.face.empty() ? 0 : m.face[t]);
    return out;
}

using Tool = m5test::CutTool;

using Pass = std::vector<M5ToolLoc>;

// A zigzag plane cut along y with the axis upright; the passes, or the
// status when it fails.
struct Cut {
    int status = -1;
    std::vector<Pass> passes;
};

Cut planeCut(const kelq::Mesh &mesh, const Tool &tool, double step, const kelq::MapOptions &opt = {},
             double angle = 0) {
    m5test::SurfaceSet part({&mesh}, opt);
    m5test::PlaneCutOp op(part.n, part.srfs, kTol, step, false);
    op.params.planeAngle = angle;
    op.params.dirSelect = angle != 0 ? -1 : 0;
    int n = 0;
    M5Pass *ps = nullptr;
    Cut out;
    out.status = op.run(tool, &n, &ps);
    for (int i = 0; i < n; ++i) {
        out.passes.emplace_back(ps[i].locs, ps[i].locs + ps[i].n);
        RkMemFree(&ps[i].locs);
    }
    RkMemFree(&ps);
    return out;
}

double dist(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Distance from p to the polyline of a pass's tips.
double toPolyline(const double p[3], const Pass &q) {
    double best = 1e300;
    for (size_t k = 0; k < q.size(); ++k) {
        best = std::fmin(best, dist(p, q[k].tip));
        if (k + 1 == q.size()) break;
        const double *a = q[k].tip, *b = q[k + 1].tip;
        double d[3], w[3], dd = 0, dw = 0;
        for (int c = 0; c < 3; ++c) d[c] = b[c] - a[c], w[c] = p[c] - a[c], dd += d[c] * d[c], dw += d[c] * w[c];
        if (dd < 1e-24 || dw <= 0 || dw >= dd) continue;
        double f[3];
        for (int c = 0; c < 3; ++c) f[c] = a[c] + dw / dd * d[c];
        best = std::fmin(best, dist(p, f));
    }
    return best;
}

// The farthest a tip of one pass lies from the other's path, both ways.
double passDistance(const Pass &a, const Pass &b) {
    double worst = 0;
    for (const M5ToolLoc &l : a) worst = std::fmax(worst, toPolyline(l.tip, b));
    for (const M5ToolLoc &l : b) worst = std::fmax(worst, toPolyline(l.tip, a));
    return worst;
}

} // namespace

// A closed box, the box's two horizontal squares alone and the sample part
// (a sphere on a plate), each in a table of facet orders: every order gives
// the same passes, each pass along the same path within tol. Slicing merged
// crossings by their parameters alone, which a mesh's (x, y) parameters
// give equal on the top and the bottom: the bottom facets first gave no
// pass at all.
TEST(PlaneCutParts, FacetOrderDoesNotChangeThePath) {
    kelq::Mesh squares = box(0, 0, 0, 50, 50, 25);
    squares.tri.resize(12), squares.face.resize(4);  // the bottom's two triangles, then the top's
    struct Part {
        const char *name;
        kelq::Mesh mesh;
        double step;
        size_t minPasses;
    };
    const std::vector<Part> parts = {
        {"box", box(0, 0, 0, 50, 50, 25), 1.25, 41},
        {"squares", squares, 1.25, 41},
        {"sphere on plate", kelq::makeSample(kelq::Sample::SphereOnPlate, 16), 10, 10},
    };
    Tool ball(10, 5);
    for (const Part &p : parts) {
        const Cut ref = planeCut(p.mesh, ball, p.step);
        ASSERT_EQ(ref.status, 0) << p.name;
        ASSERT_GE(ref.passes.size(), p.minPasses) << p.name;
        for (unsigned seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::string(p.name) + ", order " + std::to_string(seed));
            const Cut c = planeCut(shuffled(p.mesh, seed), ball, p.step);
            ASSERT_EQ(c.status, 0);
            ASSERT_EQ(c.passes.size(), ref.passes.size());
            for (size_t i = 0; i < c.passes.size(); ++i)
                EXPECT_LE(passDistance(c.passes[i], ref.passes[i]), kTol) << "pass " << i;
        }
    }
}

// The mapping a host gives a mesh read from a file: a closed mesh turned to
// face out of its material and culled, anything else mapped without culling.
kelq::MapOptions mapFor(kelq::Mesh &mesh) {
    kelq::MapOptions o;
    o.noCull = kelq::orientOutward(mesh) == kelq::Winding::Open ? 1 : 0;
    return o;
}

// Meshes wound every way are cut without gouge: a box wound inside out
// (culled as it stood, the tool went through it by 7 mm), a box with one
// top facet at its edge facing down (the tool passed under it), and an open
// dome with its normals down (no pass at all when culled).
TEST(PlaneCutParts, AnyWindingIsCutWithoutGouge) {
    const kelq::Mesh outward = box(0, 0, 0, 50, 50, 25);
    kelq::Mesh insideOut = outward;
    m5test::flip(insideOut);
    kelq::Mesh oneDown = outward;
    std::swap(oneDown.tri[3 * 2 + 1], oneDown.tri[3 * 2 + 2]);
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    m5test::flip(dome);
    struct Case {
        const char *name;
        kelq::Mesh mesh;
        int noCull;
    } cases[] = {{"inside-out box", insideOut, 0}, {"box with a facet down", oneDown, 0}, {"dome facing down", dome, 1}};
    Tool ball(10, 5), taperedFlat(10, 0, 0.1);
    for (Case &c : cases) {
        const kelq::MapOptions opt = mapFor(c.mesh);
        EXPECT_EQ(opt.noCull, c.noCull) << c.name;
        for (const Tool *t : {&ball, &taperedFlat}) {
            SCOPED_TRACE(std::string(c.name) + (t == &ball ? ", ball" : ", tapered flat"));
            const Cut cut = planeCut(c.mesh, *t, 4, opt);
            ASSERT_EQ(cut.status, 0);
            ASSERT_GE(cut.passes.size(), 10u);
            double worst = 0;
            for (const Pass &p : cut.passes)
                worst = std::fmax(worst, m5test::passMoveGouge(&t->prof, p.data(), static_cast<int>(p.size()),
                                                               {&c.mesh}, 0.25 * t->rec.radius));
            EXPECT_LE(worst, kTol);
        }
    }
}

// How far a pass runs back along its own line: the tips projected on the
// pass's direction in the plane (from its first tip to its last), the
// largest fall below the farthest point reached before.
double runBack(const Pass &p, const double along[3]) {
    if (p.size() < 2) return 0;
    double d[3] = {p.back().tip[0] - p.front().tip[0], p.back().tip[1] - p.front().tip[1], 0};
    const double sign = d[0] * along[0] + d[1] * along[1] >= 0 ? 1 : -1;
    double reach = -1e300, worst = 0;
    for (const M5ToolLoc &l : p) {
        const double s = sign * (l.tip[0] * along[0] + l.tip[1] * along[1]);
        reach = std::fmax(reach, s);
        worst = std::fmax(worst, reach - s);
    }
    return worst;
}

// No pass runs back along its own line: the pieces of one plane's line from
// different surfaces are ordered along it. On the sample part the plate's
// line was followed by the sphere's, run back over the dome (up to 80 mm
// on 13 passes).
TEST(PlaneCutParts, NoPassRunsBackOverItself) {
    struct Part {
        std::string name;
        kelq::Mesh mesh;
        double step;
    };
    std::vector<Part> parts;
    parts.push_back({"sphere on plate", kelq::makeSample(kelq::Sample::SphereOnPlate), 6});
    const std::string dir = m5test::sharedDataDir();
    kelq::Mesh real;
    std::string err;
    if (!dir.empty() && kelq::readStl(dir + "/stl/sphere_on_plate.stl", real, nullptr, &err))
        parts.push_back({"sphere_on_plate.stl", real, 8});
    Tool ball(10, 5);
    const double along[3] = {0, 1, 0};
    for (Part &p : parts) {
        SCOPED_TRACE(p.name);
        const Cut cut = planeCut(p.mesh, ball, p.step, mapFor(p.mesh));
        ASSERT_EQ(cut.status, 0);
        ASSERT_GE(cut.passes.size(), 10u);
        for (size_t i = 0; i < cut.passes.size(); ++i) EXPECT_LE(runBack(cut.passes[i], along), kTol) << "pass " << i;
    }
    if (parts.size() < 2) GTEST_SKIP() << "real meshes absent: only the sample part was cut";
}

// A plane one tool radius from a pocket's wall: the tool only grazes the
// wall's top edge, and the path over the pocket keeps one height (no
// plunges between the edge and the floor for neighbouring locations).
TEST(PlaneCutParts, PlaneTangentToAWallGivesAStablePath) {
    const kelq::Mesh pocket = kelq::makeSample(kelq::Sample::Pocket);  // walls at x, y = +-25, floor z = -20
    struct T {
        const char *name;
        double dia, corner;
    } tools[] = {{"ball", 10, 5}, {"flat", 10, 0}, {"bull-nose", 10, 2}};
    for (const T &t : tools) {
        SCOPED_TRACE(t.name);
        Tool tool(t.dia, t.corner);
        const Cut cut = planeCut(pocket, tool, 5);  // planes at -50 + tol, -45, ..., -20, ..., 20, ...
        ASSERT_EQ(cut.status, 0);
        int seen = 0;
        for (const Pass &p : cut.passes) {
            if (!(std::fabs(std::fabs(p.front().tip[0]) - 20) < 1e-9)) continue;
            ++seen;
            double lo = 1e300, hi = -1e300, jump = 0;
            for (size_t k = 0; k < p.size(); ++k) {
                if (std::fabs(p[k].tip[1]) > 19) continue;
                lo = std::fmin(lo, p[k].tip[2]), hi = std::fmax(hi, p[k].tip[2]);
                if (k > 0 && std::fabs(p[k - 1].tip[1]) <= 19)
                    jump = std::fmax(jump, std::fabs(p[k].tip[2] - p[k - 1].tip[2]));
            }
            // No location over the pocket: one straight move across it.
            if (lo > hi) lo = hi = 0;
            EXPECT_LE(hi - lo, kTol) << "plane x = " << p.front().tip[0];
            EXPECT_LE(jump, kTol) << "plane x = " << p.front().tip[0];
            EXPECT_LE(m5test::passMoveGouge(&tool.prof, p.data(), static_cast<int>(p.size()), {&pocket},
                                            0.25 * tool.rec.radius),
                      kTol);
        }
        EXPECT_EQ(seen, 2);
    }
}
