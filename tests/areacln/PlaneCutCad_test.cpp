// Zigzag plane cuts over real CAD parts, every face a part surface: with the
// ball, flat and bull-nose tools no tool location, nor the motion along a
// pass between them, cuts into the part beyond the tolerance.
#include "mill5/mill5.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "utils/M5Records.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <tuple>

namespace {

// Each test case loads one CAD part as a set of surfaces, runs a plane cut over them with one tool
// shape and measures how deep the passes go into the part's mesh. The parameter is a pair of
// indices, one into the part table and one into the tool table, and it drives both the choice of
// inputs and the test's name. Depth is taken at the locations and along the moves between them,
// and both must stay within the tolerance the cut was made with.
constexpr double kTol = 0.01;

struct CadPart {
    const char *file;
    double deflection;  // about a thousandth of the part's size
};
const CadPart kParts[] = {{"step/linkrods.step", 0.005}};

// The untapered standard tools.
using m5test::ToolKind;
constexpr const auto &kTools = m5test::kToolKinds;

class PlaneCutCad : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PlaneCutCad, NoLocationNorMoveCutsIn) {
    const CadPart &cp = kParts[std::get<0>(GetParam())];
    const ToolKind &kind = kTools[std::get<1>(GetParam())];
    kelq::PartOptions po;
    po.faces.tol = kTol;
    po.faces.deflection = cp.deflection;
    kelq::Part part;
    std::string msg;
    ASSERT_EQ(kelq::loadPart(std::string(MILL5_OCCT_DATA_DIR) + "/" + cp.file, po, part, &msg), 0) << msg;
    // Order is x min, x max, y min, y max, so odd slots take the maximum. Starting inverted lets
    // the first mapped surface set them; a surface without a map is passed over.
    double box[4] = {1e300, -1e300, 1e300, -1e300};
    for (int i = 0; i < part.n; ++i)
        for (int k = 0; part.srfs[i].map && k < 4; ++k)
            box[k] = k % 2 ? std::max(box[k], part.srfs[i].map->box[k]) : std::min(box[k], part.srfs[i].map->box[k]);
    const double width = std::max(box[1] - box[0], box[3] - box[2]);

    // Tool and step scale with the part: a width of 96 gives a diameter of 12 and a step of 8.
    const double dia = width / 8;
    const m5test::CutTool tool(dia, kind.corner * dia);
    ASSERT_EQ(tool.status, 0);

    m5test::PlaneCutOp op(part.n, part.srfs, kTol, width / 12, false);
    int n = 0;
    M5Pass *passes = nullptr;
    ASSERT_EQ(op.run(tool, &n, &passes), 0);
    // Without passes the worst depths would stay 0 and the checks below would hold for nothing.
    EXPECT_GT(n, 6);
    double worst = 0, worstMove = 0;
    long long locs = 0;
    for (int i = 0; i < n; ++i) {
        locs += passes[i].n;
        worst = std::max(worst, m5test::passGouge(&tool.prof, passes[i].locs, passes[i].n, {&part.mesh}));
        worstMove = std::max(worstMove, m5test::passMoveGouge(&tool.prof, passes[i].locs, passes[i].n, {&part.mesh},
                                                              0.25 * tool.rec.radius));
    }
    EXPECT_LE(worst, kTol);
    EXPECT_LE(worstMove, kTol);
    std::printf("[ gouge    ] %s, %s: %d faces, %lld triangles, %d passes, %lld locations, largest gouge %.3g "
                "(moves %.3g)\n",
                cp.file, kind.name, part.n, part.triangles, n, locs, worst, worstMove);
    M5PassesFree(&passes, n);
    kelq::freePart(part);
}

INSTANTIATE_TEST_SUITE_P(CadParts, PlaneCutCad,
                         testing::Combine(testing::Range(0, int(std::size(kParts))),
                                          testing::Range(0, m5test::kUntaperedKinds)),
                         [](const testing::TestParamInfo<PlaneCutCad::ParamType> &i) {
                             std::string n = kParts[std::get<0>(i.param)].file;
                             // With no slash, find gives npos, and npos + 1 wraps to 0, which
                             // keeps the whole name.
                             n = n.substr(n.find('/') + 1);
                             // Googletest names may hold only letters, digits and underscores, so
                             // "linkrods.step" becomes "linkrods_step".
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + kTools[std::get<1>(i.param)].name;
                         });

} // namespace
