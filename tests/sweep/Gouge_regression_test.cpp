// Gouge regression of the plane cut over the real meshes: every STL of the
// shared data cut with each standard tool (ball, flat, bull-nose and their
// tapered forms), and no tool location may cut into the part by more than
// the tolerance. The meshes are absent on some machines: the cases skip.
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/operation.h"
#include "kelq/testing/gouge.h"
#include "utils/M5Records.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr double kTol = 0.01;

// The STL files of the shared data, by name; one empty name when absent.
std::vector<std::string> stlNames() {
    std::vector<std::string> names = m5test::sharedStlNames();
    if (names.empty()) names.push_back("");
    return names;
}

// The standard tools; their diameter is set by the part.
using m5test::ToolKind;
constexpr const auto &kTools = m5test::kToolKinds;

class PlaneCutGouge : public testing::TestWithParam<std::tuple<std::string, int>> {};

} // namespace

TEST_P(PlaneCutGouge, NoLocationCutsIn) {
    const std::string file = std::get<0>(GetParam());
    const ToolKind &kind = kTools[std::get<1>(GetParam())];
    if (file.empty()) GTEST_SKIP() << "real meshes absent";
    kelq::Mesh mesh;
    std::string err;
    ASSERT_TRUE(kelq::readStl(m5test::sharedDataDir() + "/stl/" + file, mesh, nullptr, &err)) << err;
    // Facets wound both ways give the part no outside: its map must not
    // cull the facets that face away from the tool.
    kelq::MapOptions opt;
    const bool wound = kelq::consistentlyWound(mesh);
    opt.noCull = wound ? 0 : 1;
    m5test::SurfaceSet part({&mesh}, opt);
    const double *box = part.srfs[0].map->box;
    const double width = std::max(box[1] - box[0], box[3] - box[2]);

    // A tool an eighth of the part wide, 40 long, on a shank of its width.
    const double dia = width / 8;
    const m5test::CutTool tool(dia, kind.corner * dia, kind.taper);
    ASSERT_EQ(tool.status, 0);

    // Zigzag planes along y with the axis upright, a twelfth of the part
    // apart (a sixth over the bigger meshes).
    const int steps = mesh.nTris() > 5000 ? 6 : 12;
    m5test::PlaneCutOp op(part.n, part.srfs, kTol, width / steps, false);
    int n = 0;
    M5Pass *passes = nullptr;
    ASSERT_EQ(op.run(tool, &n, &passes), 0);
    // Planes run across x: a part narrow in x has fewer of them.
    const int planes = static_cast<int>((box[1] - box[0]) / op.cut.step) + 1;
    EXPECT_GT(n, planes / 2);

    const kelq::GougeChecker check({&mesh}, tool.prof);
    double worst = 0;
    long long locs = 0;
    std::string at;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < passes[i].n; ++k, ++locs) {
            const M5ToolLoc &l = passes[i].locs[k];
            const double g = check.location(l.tip, l.axis).depth;
            if (g > worst) {
                worst = g;
                char buf[160];
                std::snprintf(buf, sizeof buf, "pass %d location %d of %d, kind %d, tip (%.6g, %.6g, %.6g)", i, k,
                              passes[i].n, l.kind, l.tip[0], l.tip[1], l.tip[2]);
                at = buf;
            }
        }
    EXPECT_LE(worst, kTol) << locs << " locations; deepest at " << at;
    std::printf("[ gouge    ] %s%s, %s: %d passes, %lld locations, largest gouge %.3g\n", file.c_str(),
                wound ? "" : " (wound both ways, not culled)", kind.name, n, locs, worst);
    M5PassesFree(&passes, n);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, PlaneCutGouge,
                         testing::Combine(testing::ValuesIn(stlNames()), testing::Range(0, int(std::size(kTools)))),
                         [](const testing::TestParamInfo<PlaneCutGouge::ParamType> &i) {
                             std::string n = std::get<0>(i.param);
                             n = n.empty() ? "absent" : n.substr(0, n.size() - 4);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + kTools[std::get<1>(i.param)].name;
                         });
