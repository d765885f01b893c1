// The driver's drive curves: which file --drive-curves names, and the
// default file placed over the part.
#include "drive_curves.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ParseRow {
    std::vector<const char *> args;
    std::string file;  // empty: the default file
    bool overPart;
    std::string part, strategy;
};

} // namespace

// A CAD file after the option is its file; anything else (nothing, an
// option, an STL part, the flow words) leaves the default, placed over the
// part; an inline value is always the file.
TEST(DriverDriveCurves, WhichFileTheOptionNames) {
    const std::string dflt = mill5run::defaultDriveCurvesFile();
    EXPECT_NE(dflt.find("/occ/face2.brep"), std::string::npos) << dflt;
    const ParseRow rows[] = {
        {{"--drive-curves"}, "", true, "", "plane-cut"},
        {{"--drive-curves", "plate.brep"}, "plate.brep", false, "", "plane-cut"},
        {{"--drive-curves", "A.STEP", "p.stl"}, "A.STEP", false, "p.stl", "plane-cut"},
        {{"--drive-curves", "p.stl"}, "", true, "p.stl", "plane-cut"},
        {{"--drive-curves", "--tol", "0.1"}, "", true, "", "plane-cut"},
        {{"--drive-curves", "flow", "across"}, "", true, "", "flow"},
        {{"--drive-curves=p.stl"}, "p.stl", false, "", "plane-cut"},
        {{"m.igs", "--drive-curves"}, "", true, "m.igs", "plane-cut"},
    };
    for (const ParseRow &r : rows) {
        std::vector<const char *> argv = {"mill5run"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string what;
        for (const char *a : r.args) what += std::string(a) + " ";
        SCOPED_TRACE(what);
        mill5run::Options opt;
        std::string msg;
        ASSERT_EQ(mill5run::parseOptions(int(argv.size()), argv.data(), opt, msg), mill5run::Parsed::Run) << msg;
        EXPECT_EQ(opt.driveCurves, r.file.empty() ? dflt : r.file);
        EXPECT_EQ(opt.driveCurvesOverPart, r.overPart);
        EXPECT_EQ(opt.part, r.part);
        EXPECT_EQ(opt.strategy, r.strategy);
    }
    mill5run::Options opt;
    std::string msg;
    const char *empty[] = {"mill5run", "--drive-curves="};
    EXPECT_EQ(mill5run::parseOptions(2, empty, opt, msg), mill5run::Parsed::Error);
    EXPECT_NE(msg.find("--drive-curves"), std::string::npos) << msg;
}

// Placed over a part, the default curves are those of the file moved: the
// same count, points and length, their box centred over the part's in plan
// with its bottom on the part's top.
TEST(DriverDriveCurves, DefaultFileLiesOverThePart) {
    const std::string file = mill5run::defaultDriveCurvesFile();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not there";
    const double partBox[6] = {-60, 60, -40, 20, 0, 40};
    mill5run::DriveCurves asIs, placed;
    std::string error;
    ASSERT_TRUE(mill5run::buildDriveCurves(file, 0.01, 10, nullptr, asIs, error)) << error;
    ASSERT_TRUE(mill5run::buildDriveCurves(file, 0.01, 10, partBox, placed, error)) << error;
    ASSERT_GE(asIs.count, 2);
    EXPECT_EQ(placed.count, asIs.count);
    EXPECT_EQ(placed.points, asIs.points);
    EXPECT_NEAR(placed.length, asIs.length, 1e-6 * asIs.length);
    const double *b = placed.box, *a = asIs.box;
    EXPECT_NEAR(0.5 * (b[0] + b[1]), 0, 1e-6);
    EXPECT_NEAR(0.5 * (b[2] + b[3]), -10, 1e-6);
    EXPECT_NEAR(b[4], 40, 1e-6);
    for (int e = 0; e < 3; ++e) EXPECT_NEAR(b[2 * e + 1] - b[2 * e], a[2 * e + 1] - a[2 * e], 1e-6) << e;
    // Not already there by chance.
    EXPECT_GT(std::fabs(0.5 * (a[0] + a[1])) + std::fabs(0.5 * (a[2] + a[3]) + 10) + std::fabs(a[4] - 40), 1.0);
}
