// Abort sweep: runs an entry with the user abort answered at poll k, for
// every k the entry reaches.
#ifndef MILL5_TESTS_SUPPORT_SWEEP_H
#define MILL5_TESTS_SUPPORT_SWEEP_H

#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <functional>

namespace m5test {

// Runs `call` with the abort hook answering `answer` from poll k on, for
// k = 1, 2, ... until a run ends before poll k; every aborted run must
// return `expect` (the answer itself unless given) and leave no live block
// once `cleanup` ran. Returns the number of aborted runs.
inline int abortSweep(const std::function<int()> &call, const std::function<void()> &cleanup, int answer = 3,
                      int expect = -1000) {
    if (expect == -1000) expect = answer;
    int runs = 0;
    for (long long k = 1; k < 100000; ++k) {
        KelqMemStats before, end;
        KelqMemGetStats(&before);
        KelqAbortAtPoll(k, answer);
        const int st = call();
        const long long polls = KelqAbortPolls();
        KelqAbortAtPoll(0, 0);
        cleanup();
        KelqMemGetStats(&end);
        EXPECT_EQ(end.liveBlocks, before.liveBlocks) << "leak with the abort at poll " << k;
        if (polls < k) {
            EXPECT_EQ(st, 0) << "run that never met the abort";
            break;
        }
        ++runs;
        EXPECT_EQ(st, expect) << "abort at poll " << k;
    }
    return runs;
}

} // namespace m5test

#endif
