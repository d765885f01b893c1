// The example driver's whole plane-cut operation on CrankArm.brep (every
// face a part surface: planes at several heights, bosses, holes and walls)
// with the ball, flat and bull-nose tools over a few settings, the driver's
// defaults among them: every location and every move of every cut the
// operation writes, measured by the exact checker, stays within tol.
// Heavy: built without the sanitizers.
#include "check.h"
#include "options.h"
#include "part.h"
#include "runner.h"
#include "tool.h"

#include "kelq/testing/CamDb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct Setting {
    const char *name;
    double tol;
    double step;   // NAN: the driver's default
    double angle;  // degrees; NAN: the driver's default (along y)
    bool oneWay;
};
const Setting kSettings[] = {
    {"Defaults", 0.01, NAN, NAN, false},
    {"Angle0OneWayStep5", 0.01, 5, 0, true},
    {"Angle30ZigzagStep2Tol01", 0.1, 2, 30, false},
    {"Angle90OneWayTol01", 0.1, NAN, 90, true},
    {"Angle30OneWayStep2", 0.01, 2, 30, true},
};

struct ToolCase {
    const char *name;
    mill5run::ToolKind kind;
};
const ToolCase kTools[] = {{"Ball", mill5run::ToolKind::Ball},
                           {"Flat", mill5run::ToolKind::Flat},
                           {"BullNose", mill5run::ToolKind::BullNose}};

class CrankArm : public testing::TestWithParam<std::tuple<int, int>> {};

} // namespace

TEST_P(CrankArm, EveryLocationAndMoveStaysWithinTol) {
    const Setting &s = kSettings[std::get<0>(GetParam())];
    const ToolCase &tc = kTools[std::get<1>(GetParam())];
    mill5run::Options opt;
    opt.part = std::string(MILL5_OCCT_DATA_DIR) + "/occ/CrankArm.brep";
    opt.tool = tc.kind;
    opt.tol = s.tol;
    opt.step = s.step;
    opt.angleDeg = s.angle;
    opt.oneWay = s.oneWay;
    opt.progress = false;

    CmDbResetCuts();
    std::string error;
    mill5run::Part part;
    ASSERT_TRUE(mill5run::loadPart(opt.part, opt.tol, part, error)) << error;
    mill5run::Tool tool;
    ASSERT_TRUE(mill5run::makeTool(opt, tool, error)) << error;
    mill5run::RunResult res;
    ASSERT_TRUE(mill5run::runPlaneCut(opt, part, tool, res, error)) << error;
    ASSERT_EQ(res.status, 0) << res.stage;
    ASSERT_GT(res.nIds, 0) << res.noPassWhy;

    const mill5run::CheckResult r = mill5run::checkCuts(part, tool, res.ids, res.nIds, opt.tol);
    EXPECT_LE(r.gouge, opt.tol) << "cut " << r.gougeCut << " move " << r.gougeMove << ", tip (" << r.gougeAt[0] << ", "
                                << r.gougeAt[1] << ", " << r.gougeAt[2] << ")";
    EXPECT_LE(r.gap, opt.tol) << "cut " << r.gapCut;
    std::printf("[ crankarm ] %s %s: %d passes, %lld locations, %d cuts, largest gouge %.3g%s\n", s.name, tc.name,
                res.nPasses, res.nLocs, res.nIds, r.gouge, r.gouge > opt.tol ? " BEYOND TOL" : "");
}

INSTANTIATE_TEST_SUITE_P(Settings, CrankArm,
                         testing::Combine(testing::Range(0, int(std::size(kSettings))),
                                          testing::Range(0, int(std::size(kTools)))),
                         [](const testing::TestParamInfo<CrankArm::ParamType> &i) {
                             return std::string(kSettings[std::get<0>(i.param)].name) + "_" +
                                    kTools[std::get<1>(i.param)].name;
                         });
