// Test program entry: every test must leave no live host block, and starts
// with a clean log and no fault armed.
#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Set by the listener and read by main after the run, since the leak check itself does not fail
// the gtest result.
bool g_leaked = false;

class LeakListener : public testing::EmptyTestEventListener {
    long long blocks_ = 0;

    // Takes the baseline last, after the resets. Blocks held since module start-up, or left by an
    // earlier test, are therefore not charged to this one.
    void OnTestStart(const testing::TestInfo &) override {
        KelqMemClearFault();
        KelqAbortAtPoll(0, 0);
        RgEscapeFlag = 0;
        hy::clearLogRecords();
        hy::setAlertEnabled("hylog_mill5", true);
        KelqMemStats st;
        KelqMemGetStats(&st);
        blocks_ = st.liveBlocks;
    }

    // Runs after gtest has destroyed the test's fixture object, so blocks freed by its members do
    // not count as leaks.
    void OnTestEnd(const testing::TestInfo &info) override {
        KelqMemClearFault();
        KelqAbortAtPoll(0, 0);
        RgEscapeFlag = 0;
        KelqMemStats st;
        KelqMemGetStats(&st);
        if (st.liveBlocks != blocks_) {
            std::fprintf(stderr, "LEAK: %s.%s left %lld live host blocks\n", info.test_suite_name(), info.name(),
                         st.liveBlocks - blocks_);
            g_leaked = true;
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // gtest takes ownership of the listener and deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new LeakListener);
    if (RkMill5Init(0, nullptr) != 0) {
        std::fprintf(stderr, "module start-up failed: catalogues not found\n");
        return 1;
    }
    int rc = RUN_ALL_TESTS();
    // A leak turns even a fully passing run into exit code 1.
    if (g_leaked) {
        std::fprintf(stderr, "FAILED: host blocks leaked (see LEAK lines above)\n");
        return 1;
    }
    return rc;
}
