// Every refused allocation and every abort of the guide-surface cut on a
// small trimmed guide: the allocator's status or 3, no pass handed over, no
// live block once the trim-loop store is released.
#include "support/guideparts.h"
#include "support/operation.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

#include <gtest/gtest.h>

namespace {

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
