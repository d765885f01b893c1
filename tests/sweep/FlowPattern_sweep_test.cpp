// Every refused allocation of the flow patterns, into a fresh pass array
// and into a reused one of stale passes: the allocator's status with its
// one record, the passes appended before it kept and counted, no leak once
// the caller frees its array, the record untouched.
#include "support/flowparts.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Pattern = int (*)(void *, void *, const M5OpParams *, M5CutCtl *, const M5FlowLine *, int *, int *, M5Pass **);

TEST(FlowPatternSweep, EveryRefusedAllocationIsReportedWithoutLeak) {
    m5test::FlowRec f;
    m5test::bandRecord(&f.rec, 9, 5.5, 11);
    const struct {
        const char *name;
        Pattern fn;
    } pats[] = {{"RkM5FlowAcross", RkM5FlowAcross}, {"RkM5FlowAlong", RkM5FlowAlong}, {"RkM5FlowSpiral", RkM5FlowSpiral}};
    for (const auto &pat : pats)
        for (bool reuse : {false, true})
            for (int dirCtl : {0, 1}) {
                SCOPED_TRACE(std::string(pat.name) + (reuse ? ", reused array" : ", fresh array") +
                             (dirCtl ? ", zigzag" : ", one way"));
                M5OpParams params{};
                params.tol = 0.01;
                M5CutCtl cut{};
                cut.step = 1, cut.dirCtl = dirCtl, cut.oneWay = 3;
                int cap = 0, count = 0;
                M5Pass *passes = nullptr;
                m5test::FaultSweep sw;
                sw.prepare = [&] {
                    cap = count = 0;
                    if (!reuse) return;
                    // A stale array of 4 entries, one of them with points.
                    ASSERT_EQ(RkMemAllocZero(int(sizeof(M5Pass)) * 4, &passes), 0);
                    cap = 4;
                    ASSERT_EQ(RkMemAllocZero(int(sizeof(M5ToolLoc)) * 2, &passes[1].locs), 0);
                    passes[1].n = 2;
                };
                sw.call = [&] {
                    const int st = pat.fn(nullptr, nullptr, &params, &cut, &f.rec, &cap, &count, &passes);
                    EXPECT_LE(count, cap);
                    for (int i = 0; i < count; ++i) {
                        EXPECT_GE(passes[i].n, 2);
                        for (int k = 0; k < passes[i].n; ++k)
                            EXPECT_TRUE(std::isfinite(passes[i].locs[k].tip[0]) &&
                                        std::isfinite(passes[i].locs[k].axis[2]));
                    }
                    return st;
                };
                sw.cleanup = [&] {
                    for (int i = 0; passes && i < cap; ++i) RkMemFree(&passes[i].locs);
                    RkMemFree(&passes);
                    cap = count = 0;
                };
                sw.inputs = {m5test::bytesOf(&f.rec), m5test::bytesOf(f.rec.rungs, size_t(f.rec.n))};
                sw.nomemLogs = {{RkMill5ErrID(), 11}};
                const m5test::SweepCounts c = m5test::runSweep(sw);
                EXPECT_GT(c.allocRuns, 8);
                m5test::reportSweep(pat.name, c);
            }
}

}  // namespace
