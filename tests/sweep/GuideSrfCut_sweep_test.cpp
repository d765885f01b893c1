// Every refused allocation and every abort of the guide-surface cut on a
// small trimmed guide: the allocator's status or 3, no pass handed over, no
// live block once the trim-loop store is released; the stop flag raised
// between any two polls of the abort hook ends the cut at the next iso
// value the same way.
#include "support/guideparts.h"
#include "support/operation.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The cut of the trimmed square sample (guide and part) with a ball of 10.
struct SquareCut {
    m5test::GuideSet guide, part;
    m5test::CutTool tool{10, 5};
    M5OpParams params{};
    M5CutCtl cut{};
    bool ok = false;
    explicit SquareCut(double step) {
        if (!guide.mesh(kelq::makeSample(kelq::Sample::TrimmedSquare))) return;
        kelq::MapOptions mo;
        if (RkMemAllocZero(sizeof(M5SrfRec), &part.set) != 0) return;
        part.n = 1;
        if (!kelq::buildSurface(kelq::makeSample(kelq::Sample::TrimmedSquare), mo, part.set, nullptr, &part.msg))
            return;
        params.tol = 0.1;
        params.dirSelect = 1;
        params.driveSrf = guide.set;
        params.nPartSrf = 1;
        params.partSrfs = part.set;
        cut.kind = 0;
        cut.step = step;
        cut.refAxis[2] = 1;
        cut.maxTilt = 0.5;
        cut.maxAngStep = 0.2;
        ok = true;
    }
};

// The abort hook that raises the stop flag at its n-th poll and answers 0.
long long g_flagAt = 0, g_polls = 0;
int raiseFlag() {
    if (++g_polls == g_flagAt) RgEscapeFlag = 1;
    return 0;
}

TEST(GuideSrfCutSweep, TheStopFlagRaisedAtAnyPollEndsTheCut) {
    RkM5FreeTrimLoops();
    SquareCut sq(40);
    ASSERT_TRUE(sq.ok);
    auto run = [&](long long at, int *n, M5Pass **passes) {
        g_flagAt = at, g_polls = 0;
        RkEscCheck = raiseFlag;
        M5OpParams params = sq.params;
        const int st = RkM5GuideSrfCut(&sq.tool.prof, &sq.tool.rec, &params, &sq.cut, nullptr, n, passes);
        RkEscCheck = nullptr;
        RgEscapeFlag = 0;
        return st;
    };
    auto release = [](int n, M5Pass **passes) {
        for (int i = 0; *passes && i < n; ++i) RkMemFree(&(*passes)[i].locs);
        RkMemFree(passes);
        RkM5FreeTrimLoops();
    };
    int n0 = 0;
    M5Pass *p0 = nullptr;
    ASSERT_EQ(run(0, &n0, &p0), 0);
    const long long polls = g_polls;
    release(n0, &p0);
    ASSERT_GE(n0, 3);
    ASSERT_GT(polls, 3);
    // Some 200 polls spread over the run, the first and the last among them.
    const long long stride = std::max(1LL, polls / 200);
    // Raised before the last iso value's curves are made, the flag ends
    // the cut there with 3 and nothing handed over; raised while the last
    // value is mapped it comes too late: the whole cut is handed back.
    long long aborted = 0;
    bool late = false;
    long long tried = 0;
    for (long long k = 1; k <= polls; k = k == polls ? polls + 1 : std::min(polls, k + stride)) {
        ++tried;
        SCOPED_TRACE("flag raised at poll " + std::to_string(k));
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        int n = 0;
        M5Pass *passes = nullptr;
        const int st = run(k, &n, &passes);
        if (st == 3) {
            EXPECT_FALSE(late) << "an abort after a run that was not aborted";
            EXPECT_EQ(n, 0);
            EXPECT_EQ(passes, nullptr);
            ++aborted;
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(n, n0);
            late = true;
        }
        release(n, &passes);
        KelqMemGetStats(&after);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    }
    std::printf("stop flag: %lld of %lld runs end the cut (%lld polls)\n", aborted, tried, polls);
    EXPECT_GT(aborted, tried / 3);
    EXPECT_TRUE(late);
}

TEST(GuideSrfCutSweep, EveryFailureAndAbort) {
    RkM5FreeTrimLoops();
    m5test::GuideSet guide, part;
    ASSERT_TRUE(guide.mesh(kelq::makeSample(kelq::Sample::TrimmedSquare))) << guide.msg;
    kelq::MapOptions mo;
    ASSERT_EQ(RkMemAllocZero(sizeof(M5SrfRec), &part.set), 0);
    part.n = 1;
    ASSERT_TRUE(kelq::buildSurface(kelq::makeSample(kelq::Sample::TrimmedSquare), mo, part.set, nullptr, &part.msg));
    m5test::CutTool tool(10, 5);
    M5OpParams params{};
    params.tol = 0.1;
    params.dirSelect = 1;
    params.driveSrf = guide.set;
    params.nPartSrf = 1;
    params.partSrfs = part.set;
    M5CutCtl cut{};
    cut.kind = 0;
    cut.step = 60;  // two iso values
    cut.refAxis[2] = 1;
    cut.maxTilt = 0.5;
    cut.maxAngStep = 0.2;
    int n = 0;
    M5Pass *passes = nullptr;
    m5test::FaultSweep sw;
    sw.call = [&] {
        const int st = RkM5GuideSrfCut(&tool.prof, &tool.rec, &params, &cut, nullptr, &n, &passes);
        if (st) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(passes, nullptr);
        } else {
            EXPECT_GE(n, 2);
        }
        return st;
    };
    sw.cleanup = [&] {
        for (int i = 0; passes && i < n; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        n = 0;
        RkM5FreeTrimLoops();
    };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    sw.fromOn = false;
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 20);
    EXPECT_GT(c.abortRuns, 2);
    m5test::reportSweep("RkM5GuideSrfCut", c);
}

}  // namespace
