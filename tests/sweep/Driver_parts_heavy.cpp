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

} // namespace

TEST_P(DriverParts, DefaultRunStaysWithinTol) {
    const std::string file = GetParam();
    if (file.empty()) GTEST_SKIP() << "real meshes absent";
    std::vector<std::string> args{MILL5RUN_EXE, "--no-progress", m5test::sharedDataDir() + "/stl/" + file};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = fs::temp_directory_path() / ("mill5run_parts_" + std::to_string(::getpid()) + "_" + file);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    fs::remove(out);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << text.str();
    const std::string s = text.str();
    const size_t at = s.find("largest gouge");
    EXPECT_NE(at, std::string::npos) << s;
    if (at != std::string::npos) std::printf("[ driver   ] %s: %s\n", file.c_str(), s.substr(at, s.find('\n', at) - at).c_str());
}

INSTANTIATE_TEST_SUITE_P(Shared, DriverParts, testing::ValuesIn(stlNames()),
                         [](const testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param.empty() ? "none" : i.param.substr(0, i.param.size() - 4);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
