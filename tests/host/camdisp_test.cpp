// The display's abort check: its own scripted stop request, then the core's
// abort hook and flag.
#include "kelq/Core.h"
#include "kelq/camdisp.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/camdisp.h"

#include <gtest/gtest.h>

TEST(CmEscCheck, AnswersScriptThenCoreHookThenFlag) {
    CmDispAbortAtCheck(0, 0);
    EXPECT_EQ(CmEscCheck(), 0);

    CmDispAbortAtCheck(3, 5);
    EXPECT_EQ(CmEscCheck(), 0);
    EXPECT_EQ(CmEscCheck(), 0);
    EXPECT_EQ(CmEscCheck(), 5);
    EXPECT_EQ(CmEscCheck(), 5);
    EXPECT_EQ(CmDispChecks(), 4);
    CmDispAbortAtCheck(0, 0);
    EXPECT_EQ(CmEscCheck(), 0);

    // The core's hook: its own count of polls, its answer passed on.
    KelqAbortAtPoll(2, 3);
    EXPECT_EQ(CmEscCheck(), 0);
    EXPECT_EQ(CmEscCheck(), 3);
    EXPECT_EQ(KelqAbortPolls(), 2);
    KelqAbortAtPoll(0, 0);

    // A check hook sees every check first.
    static int seen = 0;
    CmDispSetCheckHook([] { return ++seen == 2 ? 9 : 0; });
    EXPECT_EQ(CmEscCheck(), 0);
    EXPECT_EQ(CmEscCheck(), 9);
    EXPECT_EQ(CmEscCheck(), 0);
    CmDispSetCheckHook(nullptr);
    EXPECT_EQ(seen, 3);

    RgEscapeFlag = 1;
    EXPECT_EQ(CmEscCheck(), 3);
    RgEscapeFlag = 0;
    EXPECT_EQ(CmEscCheck(), 0);
}
