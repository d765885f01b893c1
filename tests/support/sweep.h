// Fault sweeps: an entry run with the host allocator failing at call k for
// every call it makes, and with the user abort answered at poll k for every
// poll it makes; every run must return the expected status, leave no live
// host block once its outputs are freed, log only what is expected and
// leave the caller's inputs as they were.
#ifndef MILL5_TESTS_SUPPORT_SWEEP_H
#define MILL5_TESTS_SUPPORT_SWEEP_H

#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace m5test {

// Bytes of a caller's input that every run must leave unchanged.
struct Bytes {
    const void *p;
    std::size_t n;
};
template <class T> Bytes bytesOf(const T *p, std::size_t count = 1) { return {p, sizeof(T) * (p ? count : 0)}; }

// A log record a failed run may write: the catalogue id (RkMill5ErrID(),
// RkTlprjErrID()) and the code; the record's text starts with its text.
struct Logged {
    int catalogue;
    int code;
};

struct FaultSweep {
    // Makes the call; returns its status. May check its outputs itself.
    std::function<int()> call;
    // Frees whatever a run handed back, after success and after failure.
    std::function<void()> cleanup = [] {};
    // Restores inputs that a run consumes, before every run (may allocate).
    std::function<void()> prepare = [] {};
    // Inputs that no run may change.
    std::vector<Bytes> inputs;
    // Status of the reference run without faults.
    int okStatus = 0;
    // Status of a failed allocation, and the records one such run writes:
    // exactly one of `nomemLogs`, or none when it is empty.
    int nomemStatus = KELQ_MEM_NOMEM;
    std::vector<Logged> nomemLogs;
    // The records of `nomemLogs` may also be absent (the failing allocation
    // may lie in a callee that does not log).
    bool nomemLogOptional = false;
    // The entry absorbs a callee's failed allocation (treats it as no
    // result) and may still end with okStatus; the callee's own records of
    // `absorbedLogs` are then allowed.
    bool absorbed = false;
    std::vector<Logged> absorbedLogs;
    // Also run with every call from the k-th on failing.
    bool fromOn = true;
    // The hook's answer and the status expected back.
    int abortAnswer = 3;
    int abortStatus = 3;
};

struct SweepCounts {
    long long calls = 0;  // allocator calls of the reference run
    long long polls = 0;  // abort polls of the reference run
    int allocRuns = 0;    // runs with a refused allocation
    int abortRuns = 0;    // runs aborted at a poll
};

// Runs the reference call, then the allocator sweep (every k, once failing
// only call k, once failing from k on) and the abort sweep (every poll).
SweepCounts runSweep(const FaultSweep &s);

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

// Fault-run counts of the entries swept in this process, printed at the
// end of the test that recorded them (the closing note's figures).
void reportSweep(const std::string &entry, const SweepCounts &c);

} // namespace m5test

#endif
