// The example driver's default run (10 mm ball, tol 0.01, zigzag, its own
// leads and links, every cut checked by the exact gouge checker) over every
// STL of the shared data: it must end with status 0, so no move of any cut
// gouges the part beyond tol and no cut leaves a gap. Heavy: built without
// the sanitizers.
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> stlNames() {
    std::vector<std::string> names = m5test::sharedStlNames();
    if (names.empty()) names.push_back("");
    return names;
}

class DriverParts : public testing::TestWithParam<std::string> {};

// Runs the driver with `args`; its exit status (-1 when it did not exit)
// and everything it printed.
int runDriver(std::vector<std::string> args, const std::string &tag, std::string &text) {
    args.insert(args.begin(), MILL5RUN_EXE);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = fs::temp_directory_path() / ("mill5run_parts_" + std::to_string(::getpid()) + "_" + tag);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int ws = 0;
    if (::waitpid(pid, &ws, 0) != pid) return -1;
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    fs::remove(out);
    text = s.str();
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// The line of the summary that begins with `what`.
std::string summaryLine(const std::string &s, const std::string &what) {
    const size_t at = s.find(what);
    return at == std::string::npos ? std::string() : s.substr(at, s.find('\n', at) - at);
}

} // namespace

TEST_P(DriverParts, DefaultRunStaysWithinTol) {
    const std::string file = GetParam();
    if (file.empty()) GTEST_SKIP() << "real meshes absent";
    std::string s;
    EXPECT_EQ(runDriver({"--no-progress", m5test::sharedDataDir() + "/stl/" + file}, file, s), 0) << s;
    const std::string gouge = summaryLine(s, "largest gouge");
    EXPECT_FALSE(gouge.empty()) << s;
    if (!gouge.empty()) std::printf("[ driver   ] %s: %s\n", file.c_str(), gouge.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shared, DriverParts, testing::ValuesIn(stlNames()),
                         [](const testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param.empty() ? "none" : i.param.substr(0, i.param.size() - 4);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A whole flow-line operation per pattern and tool on MAT.brep (two
// opposite edges of its face, tol 0.01) and on mount_rush.stl (two passes
// of a plane cut): every location and move, leads and links
// included, within tol of the part, cuts joined, every axis of the passes
// in the cone within 1e-9.
struct FlowRun {
    std::string part;  // "MAT" or "mount_rush"
    std::string pattern, tool;
};

class DriverFlow : public testing::TestWithParam<FlowRun> {};

TEST_P(DriverFlow, WholeOperationStaysWithinTolAndTheCone) {
    const FlowRun &r = GetParam();
    std::string file;
    if (r.part == "MAT") {
        file = std::string(MILL5_OCCT_DATA_DIR) + "/occ/MAT.brep";
    } else {
        if (m5test::sharedDataDir().empty()) GTEST_SKIP() << "real meshes absent";
        file = m5test::sharedDataDir() + "/stl/" + r.part + ".stl";
    }
    std::string s;
    EXPECT_EQ(runDriver({"--no-progress", "--tol", "0.01", "--tool", r.tool, "flow", r.pattern, file},
                        r.part + "_" + r.pattern + "_" + r.tool, s),
              0)
        << s;
    const std::string gouge = summaryLine(s, "largest gouge"), cone = summaryLine(s, "largest axis excess");
    EXPECT_FALSE(gouge.empty()) << s;
    EXPECT_FALSE(cone.empty()) << s;
    std::printf("[ flow     ] %s %s %s: %s; %s; %s\n", r.part.c_str(), r.pattern.c_str(), r.tool.c_str(),
                summaryLine(s, "locations").c_str(), gouge.c_str(), summaryLine(s, "library time").c_str());
}

// On mount_rush the ball tool: the along and spiral patterns join their
// passes by short connectors whose ends lie far apart across the projection
// direction over the part's rises.
std::vector<FlowRun> flowRuns() {
    std::vector<FlowRun> runs;
    for (const char *pattern : {"across", "along", "spiral"})
        for (const char *tool : {"ball", "bull-nose", "flat"}) runs.push_back({"MAT", pattern, tool});
    for (const char *pattern : {"across", "along", "spiral"}) runs.push_back({"mount_rush", pattern, "ball"});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Parts, DriverFlow, testing::ValuesIn(flowRuns()),
                         [](const testing::TestParamInfo<FlowRun> &i) {
                             std::string n = i.param.part + "_" + i.param.pattern + "_" + i.param.tool;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A whole drive-curve operation on mount_rush.stl (face2.brep's curves
// scaled by 0.2 over it, three depth levels) by the axis map and the tool
// on the curve, on CrankArm.brep (its own faces' curves) by the tool on the
// curve, and the engraving operation on mount_rush (tapered ball, one
// level; ball, three slices): no location, move, lead, link, chord or arc
// beyond tol of the part, the drive-curve cuts joined. The curve laid on
// the part from above is run on the sample part only: on these two parts
// stretches of its passes run under overhanging parts of the part, and the
// links rising from them cut through.
struct CurveRun {
    std::string part;  // "mount_rush" or "CrankArm"
    std::vector<std::string> args;
};

class DriverCurves : public testing::TestWithParam<CurveRun> {};

TEST_P(DriverCurves, WholeOperationStaysWithinTol) {
    const CurveRun &r = GetParam();
    std::string file;
    if (r.part == "CrankArm") {
        file = std::string(MILL5_OCCT_DATA_DIR) + "/occ/CrankArm.brep";
    } else {
        if (m5test::sharedDataDir().empty()) GTEST_SKIP() << "real meshes absent";
        file = m5test::sharedDataDir() + "/stl/" + r.part + ".stl";
    }
    std::vector<std::string> args = {"--no-progress", "--tol", "0.01"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back(file);
    std::string tag = r.part;
    for (const std::string &a : r.args) tag += "_" + a;
    std::string s;
    EXPECT_EQ(runDriver(args, tag, s), 0) << s;
    const std::string gouge = summaryLine(s, "largest gouge");
    EXPECT_FALSE(gouge.empty()) << s;
    std::printf("[ curves   ] %s: %s; %s; %s; %s\n", tag.c_str(), summaryLine(s, "curves").c_str(),
                summaryLine(s, "locations").c_str(), gouge.c_str(), summaryLine(s, "library time").c_str());
}

std::vector<CurveRun> curveRuns() {
    std::vector<CurveRun> runs;
    for (const char *road : {"axis-map", "on-curve"})
        runs.push_back({"mount_rush", {"--curve-scale", "0.2", "dcrv", road}});
    runs.push_back({"CrankArm", {"dcrv", "on-curve"}});
    runs.push_back({"mount_rush", {"--curve-scale", "0.2", "--tool", "tapered-ball", "engrave"}});
    runs.push_back({"mount_rush", {"--curve-scale", "0.2", "--levels", "3", "engrave"}});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Parts, DriverCurves, testing::ValuesIn(curveRuns()),
                         [](const testing::TestParamInfo<CurveRun> &i) {
                             std::string n = i.param.part;
                             for (const std::string &a : i.param.args)
                                 if (a.rfind("--", 0) != 0 && a != "0.2") n += "_" + a;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
