// The example driver as a user runs it: options, messages and exit status,
// the summary, the CL forms, the picture, and a stop by Ctrl-C.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder per test.
fs::path scratch() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    fs::path dir = fs::temp_directory_path() / ("mill5run_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs the driver with `args` in `dir`; stdout and stderr to files there.
// With `interruptOn`, SIGINT is sent once stderr shows that text.
Ran runDriver(const std::vector<std::string> &args, const fs::path &dir, const std::string &interruptOn = "") {
    std::vector<std::string> all{MILL5RUN_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir / "stdout", err = dir / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cwd = fs::current_path();
    fs::current_path(dir);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&fa);
    Ran r;
    if (spawned != 0) return r;
    int ws = 0;
    if (!interruptOn.empty()) {
        bool sent = false;
        while (::waitpid(pid, &ws, WNOHANG) == 0) {
            if (!sent && slurp(err).find(interruptOn) != std::string::npos) {
                ::kill(pid, SIGINT);
                sent = true;
            }
            ::usleep(20000);
        }
    } else {
        ::waitpid(pid, &ws, 0);
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// The number after `key` in `text`, -1 when the key is absent.
long long numberAfter(const std::string &text, const std::string &key) {
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Mill5run, HelpListsTheOptions) {
    const fs::path dir = scratch();
    const Ran r = runDriver({"--help"}, dir);
    EXPECT_EQ(r.status, 0);
    for (const char *opt : {"--tool", "--diameter", "--corner-radius", "--taper-angle", "--length", "--tol",
                            "--step", "--scallop", "--angle", "--one-way", "--zigzag", "--lead-radius",
                            "--link-distance", "--strategy", "--output", "--format", "--svg", "--no-check"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    // Nothing is written without being asked for.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// Each tool form with a set of options over the sample part: exit 0 and a
// summary that states what was run.
TEST(Mill5run, ToolFormsAndOptionsOverTheSamplePart) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> summary;  // lines the summary holds
    };
    const Case cases[] = {
        {{"--step", "12", "--tol", "0.05"},
         {"tool: ball, diameter 10\n", "strategy: plane-cut; tolerance 0.05, step 12, zigzag\n",
          "largest gap between cuts: 0\n"}},
        {{"--tool", "flat", "--diameter", "8", "--step", "15", "--one-way", "--angle", "30", "--no-check"},
         {"tool: flat, diameter 8\n", "tolerance 0.01, step 15, one-way, angle 30\n", "check: off\n"}},
        {{"--tool", "bull-nose", "--diameter", "20", "--corner-radius", "4", "--scallop", "4", "--tol", "0.05",
          "--angle", "0", "--no-check"},
         {"tool: bull-nose, diameter 20, corner radius 4\n", "tolerance 0.05, scallop 4 (step 19.95), zigzag, angle 0\n"}},
        {{"--tool", "tapered-ball", "--taper-angle", "3", "--diameter", "6", "--step", "14", "--no-check"},
         {"tool: tapered-ball, diameter 6, corner radius", "taper 3 deg\n"}},
        {{"--tool", "tapered-flat", "--step", "14", "--no-check", "--lead-radius", "1", "--clearance", "20"},
         {"tool: tapered-flat, diameter 10, taper 5 deg\n"}},
        {{"--tool", "tapered-bull-nose", "--corner-radius", "1.5", "--step", "30", "--tol", "0.05", "--no-check"},
         {"tool: tapered-bull-nose, diameter 10, corner radius 1.5, taper 5 deg\n"}},
    };
    const fs::path dir = scratch();
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Ran r = runDriver(c.args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &line : c.summary) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_GT(numberAfter(r.out, "\npasses: "), 0) << r.out;
        int all = -1, ofPasses = -1, inOp = -1;
        const auto at = r.out.find("\ncuts: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\ncuts: %d (%d of the passes; %d in", &all, &ofPasses, &inOp), 3);
        EXPECT_EQ(all, inOp);
        EXPECT_GE(all, ofPasses);
        EXPECT_GT(ofPasses, 0);
        EXPECT_NE(r.out.find("library time: "), std::string::npos);
    }
}

// A bad value is refused naming the option, before anything runs.
TEST(Mill5run, BadValuesAreRefusedNamingTheOption) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--step", "0"}, "--step: must be above 0"},
        {{"--step", "-1"}, "--step: must be above 0"},
        {{"--step", "nan"}, "--step: \"nan\" is not a finite number"},
        {{"--step", "3mm"}, "--step: \"3mm\" is not a finite number"},
        {{"--step"}, "--step: a value is missing"},
        {{"--tol", "0"}, "--tol: must be above 0"},
        {{"--tol=inf"}, "--tol: \"inf\" is not a finite number"},
        {{"--diameter", "-4"}, "--diameter: must be above 0"},
        {{"--retract", "-1"}, "--retract: must not be negative"},
        {{"--tool", "drill"}, "--tool: unknown tool \"drill\""},
        {{"--corner-radius", "2"}, "--corner-radius: a ball tool has no corner radius"},
        {{"--tool", "bull-nose", "--corner-radius", "5"}, "--corner-radius: must be below half the diameter"},
        {{"--tool", "tapered-bull-nose", "--corner-radius", "9"}, "--corner-radius: must be below"},
        {{"--taper-angle", "3"}, "--taper-angle: a ball tool has no taper"},
        {{"--tool", "tapered-flat", "--taper-angle", "60"}, "--taper-angle: must be below 45"},
        {{"--step", "1", "--scallop", "0.1"}, "--step and --scallop: give one of them"},
        {{"--tool", "flat", "--scallop", "0.1"}, "--scallop: a tool without a corner radius"},
        {{"--step", "0.005"}, "--step: the step between planes (0.005) must exceed the tolerance"},
        {{"--angle", "180"}, "--angle: must be at least 0 and below 180"},
        {{"--format", "xml", "-o", "x.cl"}, "--format: unknown CL form \"xml\""},
        {{"--format", "apt"}, "--format: no CL file to write"},
        {{"--strategy", "spiral"}, "--strategy: unknown strategy \"spiral\" (plane-cut, flow, dcrv, engrave, guide)"},
        {{"--guide-face", "1.5", "guide"}, "--guide-face: a face number, 0 for the first face"},
        {{"--guide-face", "-1", "guide"}, "--guide-face: must not be negative"},
        {{"--guide-face", "2"}, "--guide-face: only the guide-surface operation (guide) has a guide face"},
        {{"flow"}, "flow: the pattern is missing (across, along or spiral)"},
        {{"flow", "zigzag"}, "flow: the pattern must be across, along or spiral (got \"zigzag\")"},
        {{"--scallop", "0.1", "flow", "along"}, "--scallop: the flow patterns take a step (--step)"},
        {{"dcrv"}, "dcrv: the road is missing (axis-map, on-part or on-curve)"},
        {{"dcrv", "sideways"}, "dcrv: unknown road \"sideways\" (axis-map, on-part, on-curve)"},
        {{"--levels", "2"}, "--levels: only the drive-curve and engraving operations"},
        {{"--curves", "a.brep", "flow", "along"}, "--curves: only the drive-curve and engraving operations"},
        {{"--levels", "2.5", "dcrv", "on-part"}, "--levels: a whole number of levels from 1 to 1000"},
        {{"--levels", "0", "engrave"}, "--levels: must be above 0"},
        {{"--curves", "a.brep", "--curve-scale", "2", "dcrv", "on-part"}, "--curve-scale: the curves of --curves"},
        {{"--step", "2", "dcrv", "on-curve"}, "--step: the drive-curve and engraving operations follow their curves"},
        {{"--stack-step", "1", "dcrv", "on-curve"}, "--stack-step: only the engraving operation"},
        {{"--stack-step", "1", "engrave"}, "--stack-step: stacks copies of more than one level"},
        {{"--no-check=1"}, "--no-check: takes no value"},
        {{"--frobnicate"}, "--frobnicate: unknown option"},
        {{"a.stl", "b.stl"}, "\"b.stl\": one part only"},
    };
    const fs::path dir = scratch();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Ran r = runDriver(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("mill5run: ") + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A part file that cannot be used gets a plain message, not what the STL
// reader makes of its bytes, nor an uncaught exception.
TEST(Mill5run, BadPartFilesGetAPlainMessage) {
    const fs::path dir = scratch();
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "notes.txt") << "These are some notes, not a mesh.\nSecond line.\n";
    fs::copy_file(dir / "notes.txt", dir / "notes.stl");
    std::ofstream(dir / "empty.stl").close();
    std::ofstream(dir / "broken.stl") << "solid x\n facet normal 0 0 1\n outer loop\n vertex 0 0\n";
    const struct {
        const char *file, *message;
    } cases[] = {
        {"folder", "folder: is a folder, not a part file"},
        {"notes.stl", "notes.stl: a text file that is not an STL"},
        {"notes.txt", "notes.txt: is not a STEP, IGES or BREP file"},
        {"empty.stl", "empty.stl: the file is empty"},
        {"missing.stl", "missing.stl: No such file or directory"},
        {"broken.stl", "broken.stl: STL truncated: expected a number (line 5)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Ran r = runDriver({(dir / c.file).string()}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A part the planes miss: the run says that no pass was made and why,
// with the library's own record, and writes nothing.
TEST(Mill5run, NoPassSaysWhy) {
    const fs::path dir = scratch();
    auto facet = [](const char *a, const char *b, const char *c) {
        return std::string(" facet normal 0 0 0\n  outer loop\n   vertex ") + a + "\n   vertex " + b +
               "\n   vertex " + c + "\n  endloop\n endfacet\n";
    };
    // Two upright walls 1 apart: nothing faces the vertical tool.
    std::ofstream(dir / "walls.stl") << "solid w\n" + facet("0 0 0", "0 10 0", "0 10 10") +
                                            facet("1 0 0", "1 10 10", "1 10 0") + "endsolid w\n";
    // A flat facet narrower than twice the tolerance.
    std::ofstream(dir / "speck.stl") << "solid s\n" + facet("0 0 0", "0.01 0 0", "0 0.01 0") + "endsolid s\n";
    const struct {
        const char *file, *why;
    } cases[] = {
        {"walls.stl", "no facet of the part faces the vertical tool"},
        {"speck.stl", "no room for a plane between the sides of the part (0.01 x 0.01 in plan) at the tolerance"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Ran r = runDriver({(dir / c.file).string(), "-o", "out.cl"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("mill5run: library: No pass was made [src/areacln/RkM5PlaneCut:"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string("mill5run: no pass was made: ") + c.why), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("cannot be written"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.cl"));
    }
}

// An STL part is cut whatever its winding, and the summary says how it was
// mapped: a closed box wound inside out is turned to face out (it was cut
// through), an open sheet whose facets face down is mapped without culling
// (it gave no pass).
TEST(Mill5run, StlWindingIsRestoredOrMappedWithoutCulling) {
    const fs::path dir = scratch();
    auto facet = [](std::ostream &o, const double a[3], const double b[3], const double c[3]) {
        o << "facet normal 0 0 0\n outer loop\n";
        for (const double *p : {a, b, c}) o << " vertex " << p[0] << " " << p[1] << " " << p[2] << "\n";
        o << " endloop\nendfacet\n";
    };
    {
        std::ofstream o(dir / "inside_out.stl");
        o << "solid b\n";
        double v[8][3];
        for (int k = 0; k < 8; ++k) v[k][0] = k & 1 ? 40 : 0, v[k][1] = k & 2 ? 40 : 0, v[k][2] = k & 4 ? 20 : 0;
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto &q : quads) facet(o, v[q[0]], v[q[2]], v[q[1]]), facet(o, v[q[0]], v[q[3]], v[q[2]]);
        o << "endsolid b\n";
    }
    {
        std::ofstream o(dir / "sheet_down.stl");
        o << "solid s\n";
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double a[3] = {10.0 * i, 10.0 * j, 0}, b[3] = {10.0 * i + 10, 10.0 * j, 0},
                             c[3] = {10.0 * i + 10, 10.0 * j + 10, 0}, d[3] = {10.0 * i, 10.0 * j + 10, 0};
                facet(o, a, c, b), facet(o, a, d, c);
            }
        o << "endsolid s\n";
    }
    const struct {
        const char *file, *winding;
    } cases[] = {{"inside_out.stl", "winding: closed, facing out (12 facets turned)\n"},
                 {"sheet_down.stl", "winding: open or one-sided, mapped without culling\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Ran r = runDriver({(dir / c.file).string(), "--step", "5"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.winding), std::string::npos) << r.out;
        EXPECT_GT(numberAfter(r.out, "passes: "), 4) << r.out;
    }
}

// Both CL forms of the same operation hold the same points in the same
// order; the APT form names units, tool and rapid moves.
TEST(Mill5run, AptFormHoldsTheHostClPoints) {
    const fs::path dir = scratch();
    const std::vector<std::string> base{"--step", "12", "--no-check", "--no-progress"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    ASSERT_EQ(runDriver(with({"-o", "host.cl"}), dir).status, 0);
    ASSERT_EQ(runDriver(with({"-o", "apt.cl", "--format", "apt"}), dir).status, 0);
    const std::string host = slurp(dir / "host.cl"), apt = slurp(dir / "apt.cl");
    for (const char *s : {"UNITS/MM\n", "CUTTER/10.0000,5.0000,0.0000,5.0000,0.0000,0.0000,40.0000\n", "MULTAX/ON\n",
                          "RAPID\nGOTO/", "FEDRAT/1000.0000,MMPM\n", "FINI\n"})
        EXPECT_NE(apt.find(s), std::string::npos) << s;
    // Points of the host form, one "x y z i j k" line each, against the
    // GOTO statements of the APT form (an arc's inner points are left out
    // there, so the host form must hold every APT point in order).
    std::vector<std::array<double, 6>> hp, ap;
    std::istringstream hs(host), as(apt);
    std::string line;
    while (std::getline(hs, line)) {
        std::array<double, 6> v;
        if (line.empty() || line[0] == '#' || line.rfind("CUT", 0) == 0) continue;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6);
        hp.push_back(v);
    }
    bool arcs = false;
    while (std::getline(as, line)) {
        arcs = arcs || line.rfind("MOVARC/", 0) == 0;
        std::array<double, 6> v;
        if (line.rfind("GOTO/", 0) != 0) continue;
        ASSERT_EQ(std::sscanf(line.c_str(), "GOTO/%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
                  6);
        ap.push_back(v);
    }
    ASSERT_FALSE(hp.empty());
    if (!arcs) {
        ASSERT_EQ(ap.size(), hp.size());
    }
    size_t j = 0;
    for (const auto &v : ap) {
        while (j < hp.size() && std::fabs(hp[j][0] - v[0]) + std::fabs(hp[j][1] - v[1]) + std::fabs(hp[j][2] - v[2]) > 1e-5)
            ++j;
        ASSERT_LT(j, hp.size()) << "an APT point missing from the host CL, or out of order";
        ++j;
    }
}

// The picture of the sample part: three views, the path drawn in each,
// every kind of move of the operation in its own colour.
TEST(Mill5run, SvgShowsThePath) {
    const fs::path dir = scratch();
    const Ran r = runDriver({"--step", "12", "--no-check", "--svg", "path.svg"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = slurp(dir / "path.svg");
    ASSERT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    for (const char *t : {"plan (x, y)", "front (x, z)", "side (y, z)"}) EXPECT_NE(svg.find(t), std::string::npos);
    // The colours of cutting, lead and free moves all draw polylines.
    for (const char *colour : {"#1f5fbf", "#2a9d2a", "#d62728"}) {
        const std::string tag = std::string("<polyline fill=\"none\" stroke=\"") + colour;
        EXPECT_NE(svg.find(tag), std::string::npos) << colour;
    }
    EXPECT_GT(count(svg, " points=\"") , 30u);
    EXPECT_EQ(count(svg, " points=\"\""), 0u);
}

// Ctrl-C during the plane cut stops the operation through the abort poll:
// progress was shown, the run says it stopped, writes nothing and ends
// with 130 (not killed by the signal).
TEST(Mill5run, CtrlCStopsCleanly) {
    const fs::path dir = scratch();
    Ran r = runDriver({"--step", "0.5", "-o", "out.cl"}, dir, "mill5run: plane ");
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped (Ctrl-C) in the plane cut"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of about 241 "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.cl"));
    // The same in the check, which shows its own progress. Progress shows
    // from a stage's second second on: the tapered flat tool's check over
    // planes 4 apart lasts several seconds even in an optimised build,
    // while its plane cut stays short.
    r = runDriver({"--step", "4", "--tool", "tapered-flat", "-o", "out.cl"}, dir, "mill5run: checked cut ");
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("stopped (Ctrl-C) in the check"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.cl"));
}

} // namespace

// The drive curves of a B-rep file's faces for the run's tool: face2.brep's
// seven wires for a 10 mm ball, offset by the radius (the smaller round
// holes drop out); without a file the same curves of face2.brep over the
// part; a file that is not there is named in the message.
TEST(Mill5run, DriveCurvesFromABrepFile) {
    const std::string face2 = std::string(MILL5_OCCT_DATA_DIR) + "/occ/face2.brep";
    if (!fs::exists(face2)) GTEST_SKIP() << "face2.brep is not there";
    const fs::path dir = scratch();
    const std::vector<std::string> quick = {"--step", "12", "--tol", "0.05", "--no-check", "--no-progress"};
    std::vector<std::string> args = quick;
    args.insert(args.end(), {"--drive-curves", face2});
    const Ran r = runDriver(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto at = r.out.find("drive curves: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const int count = std::atoi(r.out.c_str() + at + 14);
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 7);
    args = quick;
    args.push_back("--drive-curves");
    const Ran dflt = runDriver(args, dir);
    ASSERT_EQ(dflt.status, 0) << dflt.err;
    EXPECT_EQ(numberAfter(dflt.out, "drive curves: "), count) << dflt.out;
    args = quick;
    args.insert(args.end(), {"--drive-curves", (dir / "missing.brep").string()});
    const Ran bad = runDriver(args, dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("missing.brep"), std::string::npos) << bad.err;
}

// The drive-curve operation on the sample part: face2.brep's seven curves
// placed over it, one pass per curve, more cuts at three levels than at
// one; the engraving operation reports its cuts unlinked, gaps unchecked.
TEST(Mill5run, DriveCurvesAndEngravingOverTheSamplePart) {
    if (!fs::exists(std::string(MILL5_OCCT_DATA_DIR) + "/occ/face2.brep")) GTEST_SKIP() << "face2.brep is not there";
    const fs::path dir = scratch();
    long long cuts[2] = {0, 0};
    for (int levels : {1, 3}) {
        SCOPED_TRACE(levels);
        const Ran r = runDriver({"--no-progress", "--no-check", "--levels", std::to_string(levels), "dcrv", "on-curve"},
                                dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(numberAfter(r.out, "curves: "), 7) << r.out;
        EXPECT_EQ(numberAfter(r.out, "passes: "), 7) << r.out;
        EXPECT_NE(r.out.find(std::to_string(levels) + (levels == 1 ? " level\n" : " levels\n")), std::string::npos)
            << r.out;
        cuts[levels == 3] = numberAfter(r.out, "cuts: ");
    }
    EXPECT_GT(cuts[0], 7);
    EXPECT_GT(cuts[1], cuts[0]);
    const Ran e = runDriver({"--no-progress", "--tool", "tapered-ball", "engrave"}, dir);
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(numberAfter(e.out, "curves: "), 7) << e.out;
    EXPECT_NE(e.out.find("gaps between cuts: not checked"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("largest gouge: "), std::string::npos) << e.out;
}

// The guide-surface operation on MAT.brep's one face over itself: passes
// and cuts written, the settings named; a guide face the part does not
// have is named in the message.
TEST(Mill5run, GuideOperationOnACadFace) {
    const std::string mat = std::string(MILL5_OCCT_DATA_DIR) + "/occ/MAT.brep";
    if (!fs::exists(mat)) GTEST_SKIP() << "MAT.brep is not there";
    const fs::path dir = scratch();
    const Ran r = runDriver({"--step", "20", "--tol", "0.05", "--no-check", "--no-progress", "guide", mat}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("strategy: guide; guide face 0"), std::string::npos) << r.out;
    EXPECT_GE(numberAfter(r.out, "passes: "), 2) << r.out;
    EXPECT_GE(numberAfter(r.out, "cuts: "), 2) << r.out;
    const Ran bad = runDriver({"--guide-face", "3", "--no-progress", "guide", mat}, dir);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("--guide-face: " + mat + " (BREP, 1 surface) has 1 faces"), std::string::npos) << bad.err;
}
