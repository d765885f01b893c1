// Level ordering of a swarf operation's cut list: the regrouping rules,
// records of unexpected levels, failed allocations and refused input.
#include "support/fixtures.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A cut list in host blocks: runs of records whose id is their position
// over the whole list (1, 2, ...) and whose level is given.
struct CutList {
    int n = 0;
    M5CutLocList *runs = nullptr;
    // Ids run on across the runs, so {{1, 2}, {2}} gives ids 1, 2 and 3; an id found after a sort
    // tells where its record stood before.
    explicit CutList(const std::vector<std::vector<int>> &levels) {
        n = int(levels.size());
        EXPECT_EQ(RkMemAllocZero(int(sizeof(M5CutLocList) * levels.size()), &runs), 0);
        int id = 1;
        for (int i = 0; i < n; ++i) {
            const int k = int(levels[size_t(i)].size());
            // The capacity is one above the count. An empty run thus still gets a block, and an
            // untouched run can't pass oneRecordRuns(), which wants a capacity of exactly 1.
            runs[i].cap = k + 1, runs[i].n = k;
            EXPECT_EQ(RkMemAllocZero(int(sizeof(M5CutLocData)) * (k + 1), &runs[i].recs), 0);
            for (int j = 0; j < k; ++j) runs[i].recs[j].id = id++, runs[i].recs[j].level = levels[size_t(i)][size_t(j)];
        }
    }
    // Frees whatever n and runs hold at the end. A sort that swaps the array must therefore set
    // both, or the loop would walk the new runs with the old count.
    ~CutList() {
        for (int i = 0; runs && i < n; ++i) RkMemFree(&runs[i].recs);
        RkMemFree(&runs);
    }
    // (id, level) of every record, run by run.
    std::vector<std::pair<int, int>> records() const {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < runs[i].n; ++j) out.emplace_back(runs[i].recs[j].id, runs[i].recs[j].level);
        return out;
    }
    // The shape a regrouped list must have: each record in a run of its own, with no spare
    // capacity.
    bool oneRecordRuns() const {
        for (int i = 0; i < n; ++i)
            if (runs[i].n != 1 || runs[i].cap != 1) return false;
        return true;
    }
};

// All other fields of the control block stay zero, so a case depends on these three values alone.
M5SwfSortCtl ctl(int flag, double depth, double step) {
    M5SwfSortCtl c;
    std::memset(&c, 0, sizeof c);
    c.sortFlag = flag, c.depth = depth, c.step = step;
    return c;
}

using Recs = std::vector<std::pair<int, int>>;

} // namespace

TEST(SwfCutSort, RegroupsByLevelOnlyWhenAskedAndWorthIt) {
    struct Case {
        const char *what;
        M5SwfSortCtl op;
        std::vector<std::vector<int>> levels;
        // When false, `want` stays empty and the list is compared with its own state before the
        // call.
        bool regrouped;
        Recs want;  // (id, level) after
    } cases[] = {
        {"flag 0", ctl(0, 10, 3), {{1, 1, 2, 2, 3}}, false, {}},
        {"flag 2", ctl(2, 10, 3), {{1, 1, 2, 2, 3}}, false, {}},
        {"depth 10, step 6: two levels", ctl(1, 10, 6), {{1, 2, 2}}, true, {{1, 1}, {2, 2}, {3, 2}}},
        {"depth 5, step 6: one level", ctl(1, 5, 6), {{1, 2, 2}}, false, {}},
        {"no step", ctl(1, 10, 0), {{1, 2, 2}}, false, {}},
        {"no depth", ctl(1, 0, 1), {{1, 2, 2}}, false, {}},
        {"a negative depth counts by its size", ctl(1, -10, 6), {{1, 2, 2}}, false, {}},
        {"1, 1, 2, 2, 3", ctl(1, 10, 3), {{1, 1, 2, 2, 3}}, true, {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}}},
        {"2, 1, 3", ctl(1, 10, 3), {{2, 1, 3}}, true, {{2, 1}, {1, 2}, {3, 3}}},
        {"two runs of 1, 2", ctl(1, 10, 3), {{1, 2}, {1, 2}}, true, {{1, 1}, {3, 1}, {2, 2}, {4, 2}}},
        {"3, 2, 1: the last record's level is 1", ctl(1, 10, 3), {{3, 2, 1}}, false, {}},
        {"two records", ctl(1, 10, 3), {{1, 2}}, false, {}},
        {"an empty run", ctl(1, 10, 3), {{}, {1, 2}, {}, {2}}, true, {{1, 1}, {2, 2}, {3, 2}}},
        // The level-3 record lies above the highest level found (2, the last
        // record's): it follows the placed ones instead of being lost.
        {"1, 3, 2 keeps its level-3 record", ctl(1, 10, 3), {{1, 3, 2}}, true, {{1, 1}, {3, 2}, {2, 3}}},
        {"levels 0 and -1 follow in their old order", ctl(1, 10, 3), {{0, 1, -1}, {2}}, true,
         {{2, 1}, {4, 2}, {1, 0}, {3, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        {
            // The list lives in an inner block so that its destructor has run before the memory
            // statistics are read again.
            CutList l(c.levels);
            const Recs old = l.records();
            // Kept for comparing addresses only; after a regrouping the old array must not be read
            // through it.
            const M5CutLocList *oldRuns = l.runs;
            const int oldN = l.n;
            ASSERT_EQ(RkSwfCutSort(&c.op, &l.n, &l.runs), 0);
            if (!c.regrouped) {
                EXPECT_EQ(l.runs, oldRuns);
                EXPECT_EQ(l.n, oldN);
                EXPECT_EQ(l.records(), old);
                continue;
            }
            // The addresses are sure to differ only if the new array is allocated while the old
            // one is still held.
            EXPECT_NE(l.runs, oldRuns);
            // One run per record: the two runs of 1, 2 become four runs, ids 1, 3, 2, 4, with
            // equal levels in their old order.
            EXPECT_EQ(l.n, int(c.want.size()));
            EXPECT_TRUE(l.oneRecordRuns());
            EXPECT_EQ(l.records(), c.want);
        }
        // The destructor frees just the new runs, so equal block counts show that the sort
        // released the old array and its record blocks itself.
        KelqMemGetStats(&after);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    }
}

TEST(SwfCutSort, RecordsAreCopiedWhole) {
    CutList l({{1, 2}, {2}});
    for (int i = 0; i < l.n; ++i)
        for (int j = 0; j < l.runs[i].n; ++j) {
            M5CutLocData &r = l.runs[i].recs[j];
            // Sets fields besides id and level, so a sort that rebuilt records from those two
            // alone would fail the comparison below.
            r.startKind = 10 * i + j, r.endOffset = 0.5 + i, r.endPt[2] = 7 + j, r.endPrj.mode = 3;
        }
    // A flat copy taken before the call, since the sort replaces the blocks the records lie in.
    std::vector<M5CutLocData> old;
    for (int i = 0; i < l.n; ++i) old.insert(old.end(), l.runs[i].recs, l.runs[i].recs + l.runs[i].n);
    const M5SwfSortCtl op = ctl(1, 10, 3);
    ASSERT_EQ(RkSwfCutSort(&op, &l.n, &l.runs), 0);
    // Must hold before the loop below may index three runs.
    ASSERT_EQ(l.n, 3);
    // Position in the old list of each sorted record. Levels 1, 2, 2 are already in order and
    // equal levels keep theirs, hence 0, 1, 2.
    const int order[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(l.runs[k].recs, &old[size_t(order[k])], sizeof(M5CutLocData)), 0);
}

TEST(SwfCutSort, AFailedAllocationLeavesTheListAsItWas) {
    const M5SwfSortCtl op = ctl(1, 10, 3);
    // Each round makes a later allocation of the sort fail; the loop has no bound of its own and
    // ends at the first round that succeeds.
    for (long long k = 1;; ++k) {
        SCOPED_TRACE(k);
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        bool failed;
        {
            CutList l({{1, 1, 2}, {2, 3}});
            const Recs old = l.records();
            const M5CutLocList *oldRuns = l.runs;
            hy::clearLogRecords();
            // Armed only after the list and the copy of its records exist, so that the fault
            // strikes inside the sort and not in the setup.
            KelqMemFailAt(k, 0);
            const int st = RkSwfCutSort(&op, &l.n, &l.runs);
            // Disarmed at once: in the last round the fault was never reached and would otherwise
            // hit a later allocation.
            KelqMemClearFault();
            failed = st != 0;
            if (failed) {
                EXPECT_EQ(st, KELQ_MEM_NOMEM);
                // A failure midway may not show: the pointer, the count and the records must all
                // be the old ones.
                EXPECT_EQ(l.runs, oldRuns);
                EXPECT_EQ(l.n, 2);
                EXPECT_EQ(l.records(), old);
                const auto recs = m5test::moduleRecords();
                ASSERT_EQ(recs.size(), 1u);
                EXPECT_EQ(recs[0].func, "RkSwfCutSort");
                EXPECT_EQ(recs[0].path, "src/swfcut/Appret/RkSwfCutSort");
                EXPECT_EQ(recs[0].level, 4);
                // rfind with position 0 can match only at the start, so this checks that the text
                // begins with message 11.
                EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u) << recs[0].text;
            } else {
                EXPECT_EQ(l.n, 5);
            }
        }
        KelqMemGetStats(&after);
        // In a failed round the list frees only its original blocks, so any arrays the sort had
        // already allocated must have been freed by the sort.
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        if (!failed) {
            // One run array and five record arrays make six allocations, so rounds 1 to 6 must
            // fail and 7 is the first that can succeed.
            EXPECT_GE(k, 7) << "the run array and five one-record arrays";
            break;
        }
    }
}

TEST(SwfCutSort, RefusedInputLeavesTheListUntouched) {
    const M5SwfSortCtl op = ctl(1, 10, 3);
    CutList l({{1, 2}, {2, 3}});
    const Recs old = l.records();
    // The cases pass this copy of the count, so l.n stays right for records() and the destructor
    // whatever the call does.
    int n = l.n, neg = -1;
    M5CutLocList *none = nullptr;
    struct Case {
        const char *what;
        const M5SwfSortCtl *op;
        int *n;
        M5CutLocList **list;
        int spoil;  // 1 a run's count above its capacity, 2 a negative count
    } cases[] = {
        {"null operation block", nullptr, &n, &l.runs, 0},
        {"null count", &op, nullptr, &l.runs, 0},
        {"null list pointer", &op, &n, nullptr, 0},
        {"negative run count", &op, &neg, &l.runs, 0},
        {"runs but no run array", &op, &n, &none, 0},
        {"a run's count above its capacity", &op, &n, &l.runs, 1},
        {"a run's negative count", &op, &n, &l.runs, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int keepN = l.runs[1].n;
        // Run 1 holds 2 records with capacity 3, so its count becomes 4. The spoiled run is the
        // second one: checking the first alone would not catch it.
        if (c.spoil == 1) l.runs[1].n = l.runs[1].cap + 1;
        if (c.spoil == 2) l.runs[1].n = -1;
        const M5CutLocList *runs = l.runs;
        EXPECT_EQ(RkSwfCutSort(c.op, c.n, c.list), 1);
        EXPECT_EQ(l.runs, runs);
        // Restored before records() runs, which trusts the count and would read past the block at
        // 4.
        l.runs[1].n = keepN;
        EXPECT_EQ(n, 2);
        EXPECT_EQ(l.records(), old);
    }
    // No runs at all: nothing to do.
    int zero = 0;
    // A null array is refused with a count of 2 but accepted with a count of 0.
    EXPECT_EQ(RkSwfCutSort(&op, &zero, &none), 0);
    EXPECT_EQ(none, nullptr);
}
