// Start-up of the module: catalogue ids before and after, and the order in
// which the two catalogues are loaded. One sequence, since start-up state
// lives for the whole process.
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path makeCatalogueDir(bool alert, bool msg) {
    fs::path dir = fs::temp_directory_path() / ("mill5_cat_" + std::to_string(::getpid()) + (alert ? "a" : "") +
                                               (msg ? "m" : ""));
    fs::create_directories(dir);
    if (alert) std::ofstream(dir / "Mill5.ALERT") << "23\tbad cutter\n";
    if (msg) std::ofstream(dir / "Mill5.MSG") << "1\thello\n";
    return dir;
}

} // namespace

TEST(StartUp, IdsLoadOrderAndFailures) {
    // Before start-up both ids are -1.
    EXPECT_EQ(RkMill5ErrID(), -1);
    EXPECT_EQ(RkMill5MsgID(), -1);

    // The error catalogue fails: 1, and the message catalogue is not tried.
    fs::path onlyMsg = makeCatalogueDir(false, true);
    KelqSetCatalogueDir(onlyMsg.c_str());
    EXPECT_EQ(RkMill5Init(0, nullptr), 1);
    EXPECT_EQ(RkMill5ErrID(), -1);
    EXPECT_EQ(RkMill5MsgID(), -1);

    // The message catalogue fails: 1, the error catalogue stays loaded.
    fs::path onlyAlert = makeCatalogueDir(true, false);
    KelqSetCatalogueDir(onlyAlert.c_str());
    EXPECT_EQ(RkMill5Init(0, nullptr), 1);
    int errId = RkMill5ErrID();
    EXPECT_NE(errId, -1);
    EXPECT_EQ(RkMill5MsgID(), -1);
    EXPECT_STREQ(RkErrMsg(errId, 23), "bad cutter");

    // Both load: 0 and two distinct ids.
    KelqSetCatalogueDir(nullptr);
    EXPECT_EQ(RkMill5Init(7, &errId), 0);
    EXPECT_NE(RkMill5ErrID(), -1);
    EXPECT_NE(RkMill5MsgID(), -1);
    EXPECT_NE(RkMill5ErrID(), RkMill5MsgID());
    EXPECT_STREQ(RkErrMsg(RkMill5ErrID(), 23), "Invalid cutter dimensions");

    // The hooks do nothing and exit keeps the ids.
    int ids[2] = {RkMill5ErrID(), RkMill5MsgID()};
    EXPECT_EQ(RkMill5Global(-5, nullptr), 0);
    EXPECT_EQ(RkMill5Global(1, ids), 0);
    EXPECT_EQ(RkMill5Exit(), 0);
    EXPECT_EQ(RkMill5ErrID(), ids[0]);
    EXPECT_EQ(RkMill5MsgID(), ids[1]);

    fs::remove_all(onlyMsg);
    fs::remove_all(onlyAlert);
}
