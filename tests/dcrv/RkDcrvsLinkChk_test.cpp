// Chaining of drive curves: a table of joins, the records past the count
// after compaction, and the refused point array.
#include "dcrv/M5Dcrv.h"

#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <cstring>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// Drive curves in a host-allocated array of `cap` records, each finished
// by the drive-curve rules; freed with the array.
struct Curves {
    // The link call lowers count through its address, while cap stays at the allocated size, which
    // the destructor and the check of the cleared records rely on.
    int cap = 0, count = 0;
    Dcrv *d = nullptr;
    Curves(const std::vector<std::vector<P3>> &curves, int cap_) : cap(cap_), count(int(curves.size())) {
        // The array has to start zeroed: records from count up to cap are not filled in here, yet
        // their pts are handed to RkMemFree later and their bytes are compared with a zero record.
        EXPECT_EQ(RkMemAllocZero(int(sizeof(Dcrv)) * cap, &d), 0);
        for (int i = 0; i < count; ++i) {
            Dcrv &c = d[i];
            c.n = int(curves[i].size());
            // A distinct side per slot acts as a tag, so a test can tell which input record a
            // result came from after joining and compaction.
            c.side = 10 + i, c.offset = i;
            // An empty curve keeps null pts and is not finished, but still has its side and offset
            // set.
            if (c.n == 0) continue;
            EXPECT_EQ(RkMemAllocZero(int(sizeof(DcrvPt)) * c.n, &c.pts), 0);
            for (int k = 0; k < c.n; ++k) std::memcpy(c.pts[k].pt, curves[i][k].data(), sizeof(P3));
            M5DcrvFinish(&c, false);
        }
    }
    ~Curves() {
        // Runs to cap, not count, because count may have shrunk since construction. Two records
        // holding the same pts would free one block twice here.
        for (int i = 0; i < cap; ++i) RkMemFree(&d[i].pts);
        RkMemFree(&d);
    }
    // A copy would free the same array and points a second time.
    Curves(const Curves &) = delete;
};

// The expected curve must not be empty, since s.back() needs an element; the table test skips
// empty results first. The ASSERT leaves only this helper, before an index could run past pts.
void expectCurve(const Dcrv &c, const std::vector<P3> &pts, const std::vector<double> &s) {
    ASSERT_EQ(c.n, int(pts.size()));
    for (int k = 0; k < c.n; ++k) {
        for (int e = 0; e < 3; ++e) EXPECT_NEAR(c.pts[k].pt[e], pts[k][e], 1e-12) << "point " << k;
        EXPECT_NEAR(c.pts[k].s, s[k], 1e-12) << "s of point " << k;
    }
    EXPECT_NEAR(c.length, s.back(), 1e-12);
}

} // namespace

TEST(DcrvsLinkChk, ChainingTable) {
    const std::vector<P3> A = {{0, 0, 0}, {10, 0, 0}};
    const std::vector<P3> endsAtA = {{-10, 0, 0}, {0, 0, 0}};
    const std::vector<P3> startsAtA = {{0, 0, 0}, {0, 10, 0}};
    // First and last points coincide, which makes this curve closed; its perimeter is 16.
    const std::vector<P3> square = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}};
    const std::vector<P3> fromSquare = {{0, 0, 0}, {-5, 0, 0}};
    struct Case {
        const char *what;
        int linkMode;
        std::vector<std::vector<P3>> in;
        std::vector<std::vector<P3>> out;
        // Running length at the result's points. The reversed square gives 0, 4, 8, 12, 16, and
        // the 5 long partner ends it at 21.
        std::vector<std::vector<double>> s;
        std::vector<int> side;  // the slot each result keeps its side from
    } cases[] = {
        {"B's end meets A's start: A's slot holds B then A", 2, {A, endsAtA}, {{{-10, 0, 0}, {0, 0, 0}, {10, 0, 0}}},
         {{0, 10, 20}}, {10}},
        {"first points meet: the partner is reversed first", 2, {A, startsAtA},
         {{{0, 10, 0}, {0, 0, 0}, {10, 0, 0}}}, {{0, 10, 20}}, {10}},
        {"a closed curve is never joined as the first, but taken as a partner", 2, {square, fromSquare},
         {{{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {0, 0, 0}, {-5, 0, 0}}}, {{0, 4, 8, 12, 16, 21}}, {11}},
        {"curves that do not touch stay", 2, {A, {{20, 0, 0}, {30, 0, 0}}},
         {A, {{20, 0, 0}, {30, 0, 0}}}, {{0, 10}, {0, 10}}, {10, 11}},
        {"link mode 1 changes nothing, not even the compaction", 1, {A, {}, endsAtA}, {A, {}, endsAtA},
         {{0, 10}, {}, {0, 10}}, {10, 11, 12}},
        {"an empty record leaves the array", 2, {A, {}, {{20, 0, 0}, {30, 0, 0}}},
         {A, {{20, 0, 0}, {30, 0, 0}}}, {{0, 10}, {0, 10}}, {10, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The longest input has three curves, so at least three spare records follow it.
        Curves cv(c.in, 6);
        DcrvParams params{};
        params.linkMode = c.linkMode;
        ASSERT_EQ(RkDcrvsLinkChk(&params, 0.005, &cv.count, cv.d), 0);
        ASSERT_EQ(cv.count, int(c.out.size()));
        for (int i = 0; i < cv.count; ++i) {
            SCOPED_TRACE("curve " + std::to_string(i));
            // In the empty-record case result 1 must show side 12: the record from slot 2 moved
            // down into slot 1.
            EXPECT_EQ(cv.d[i].side, c.side[i]);
            if (c.out[i].empty()) {
                EXPECT_EQ(cv.d[i].n, 0);
                continue;
            }
            expectCurve(cv.d[i], c.out[i], c.s[i]);
        }
        // Every record past the count is clear: no copy of a live curve.
        const Dcrv zero{};
        // A leftover copy would also carry the pts of a live curve, which the fixture would then
        // free twice.
        for (int i = cv.count; i < cv.cap; ++i) EXPECT_EQ(std::memcmp(&cv.d[i], &zero, sizeof zero), 0) << "slot " << i;
    }
}

TEST(DcrvsLinkChk, JoinedCurveKeepsBothBoxesAndTheReversedTangents) {
    // Both curves start at the origin, so the second is reversed and put in front: (0,10,5),
    // (0,0,0), (10,0,0).
    Curves cv({{{0, 0, 0}, {10, 0, 0}}, {{0, 0, 0}, {0, 10, 5}}}, 2);
    DcrvParams params{};
    params.linkMode = 2;
    ASSERT_EQ(RkDcrvsLinkChk(&params, 0.005, &cv.count, cv.d), 0);
    ASSERT_EQ(cv.count, 1);
    const Dcrv &c = cv.d[0];
    EXPECT_EQ(c.box.xmin, 0);
    // xmax comes from the first curve, ymax and zmax from the partner, so the box must cover both.
    EXPECT_EQ(c.box.xmax, 10);
    EXPECT_EQ(c.box.ymax, 10);
    EXPECT_EQ(c.box.zmax, 5);
    // The first segment now runs from (0,10,5) to the origin, a step of (0,-10,-5) with length
    // sqrt(125); without the reversal's sign change both components would be positive.
    EXPECT_NEAR(c.pts[0].tangent[1], -10 / std::sqrt(125.0), 1e-12);
    EXPECT_NEAR(c.pts[0].tangent[2], -5 / std::sqrt(125.0), 1e-12);
    EXPECT_EQ(cv.d[1].pts, nullptr);
}

// A partner's points that cannot be grown: the status at once, the curves
// as they were, nothing compacted, nothing held.
TEST(DcrvsLinkChkSweep, RefusedPointsLeaveTheCurves) {
    const std::set<int> lines = m5test::sourceLines("dcrv/RkDcrvsLinkChk.cpp", "M5ERR_NO_MEMORY");
    DcrvParams params{};
    params.linkMode = 2;
    Curves *cv = nullptr;
    m5test::FaultSweep s;
    // The empty middle record makes compaction visible: a failed call must still report three
    // records. The lambdas share cv by reference, so the call works on the curves built here.
    s.prepare = [&] { cv = new Curves({{{0, 0, 0}, {10, 0, 0}}, {}, {{-10, 0, 0}, {0, 0, 0}}}, 3); };
    s.cleanup = [&] {
        delete cv;
        cv = nullptr;
    };
    s.call = [&] {
        const int st = RkDcrvsLinkChk(&params, 0.005, &cv->count, cv->d);
        if (st) {
            EXPECT_EQ(cv->count, 3);
            EXPECT_EQ(cv->d[0].n, 2);
            EXPECT_EQ(cv->d[2].n, 2);
            // The partner still starts at x = -10, so its points were left in place.
            EXPECT_EQ(cv->d[2].pts[0].pt[0], -10);
        } else {
            // The two curves join and the empty record drops out, taking the count from 3 to 1.
            EXPECT_EQ(cv->count, 1);
        }
        return st;
    };
    s.inputs = {m5test::bytesOf(&params)};
    s.nomemLogs = {{RkMill5ErrID(), 11}};
    const auto counts = m5test::runSweep(s);
    EXPECT_EQ(counts.calls, 1);
    m5test::reportSweep("RkDcrvsLinkChk", counts);

    // Without this, records from the sweep could add to the single one expected below.
    hy::clearLogRecords();
    // The curves are built before the fault is armed, because the fixture allocates too and would
    // otherwise take the refusal.
    s.prepare();
    KelqMemFailAt(1, 0);
    EXPECT_EQ(s.call(), KELQ_MEM_NOMEM);
    // Disarmed before cleanup so that the fault cannot reach later allocations.
    KelqMemClearFault();
    s.cleanup();
    const auto recs = m5test::moduleRecords();
    // An ASSERT, because the checks below index recs[0].
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/dcrv/RkDcrvsLinkChk");
    EXPECT_EQ(recs[0].func, "RkDcrvsLinkChk");
    EXPECT_FALSE(recs[0].alertForm);
    // The logged line must be one of those collected from the source at the start of the test, so
    // the expectation does not depend on a fixed number.
    EXPECT_TRUE(lines.count(recs[0].line));
}
