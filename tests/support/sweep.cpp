/*
 * Runs a call once without faults to count its allocator calls and abort polls, then repeats it
 * with a fault at each counted position. Every round follows the same order: note the live blocks,
 * prepare, copy the inputs, clear the log, arm the fault, call, disarm, check, clean up, and
 * compare blocks and inputs. The checks do not stop at a failure, so one bad position still lets
 * the later ones run.
 */
#include "support/sweep.h"

#include "support/fixtures.h"

#include "kelq/testing/logging.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace m5test {

namespace {

long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// The explicit length keeps zero bytes, so each string is a full byte copy of its input.
std::vector<std::string> copies(const std::vector<Bytes> &inputs) {
    std::vector<std::string> out;
    for (const Bytes &b : inputs) out.emplace_back(static_cast<const char *>(b.p), b.n);
    return out;
}

// Compares just the listed bytes. A pointer inside a record is compared as a value, so the data
// behind it needs its own entry in `inputs`.
void expectUnchanged(const std::vector<Bytes> &inputs, const std::vector<std::string> &before, const char *what) {
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(std::memcmp(inputs[i].p, before[i].data(), inputs[i].n), 0) << "input " << i << " changed, " << what;
}

bool startsWith(const std::string &text, const Logged &l) {
    const char *msg = RkErrMsg(l.catalogue, l.code);
    // Searching backwards from position 0 can match only at the start, so details after the
    // catalogue text are ignored.
    return text.rfind(msg, 0) == 0;
}

// Every module record must be one of `allowed`; with `exactlyOne`, there
// must be one record.
void expectRecords(const std::vector<Logged> &allowed, bool exactlyOne, const std::string &what) {
    // With an empty `allowed` any record fails, and having no records passes.
    const auto recs = moduleRecords();
    if (exactlyOne) {
        EXPECT_EQ(recs.size(), 1u) << what;
    }
    for (const auto &r : recs) {
        bool ok = false;
        for (const Logged &l : allowed) ok = ok || startsWith(r.text, l);
        EXPECT_TRUE(ok) << "unexpected record \"" << r.text << "\" from " << r.func << ", " << what;
    }
}

} // namespace

SweepCounts runSweep(const FaultSweep &s) {
    SweepCounts c;
    KelqMemClearFault();

    // Reference run: how many allocator calls and polls the entry makes.
    {
        // Read before prepare, so cleanup must also release whatever prepare allocated, or the
        // round counts as a leak.
        const long long blocks = liveBlocks();
        s.prepare();
        const auto before = copies(s.inputs);
        KelqMemStats st0, st1;
        hy::clearLogRecords();
        // Taken after prepare and the copies, so the difference below holds the calls of the entry
        // alone.
        KelqMemGetStats(&st0);
        // Arms the hook at a poll that is never reached, so polls are counted without an abort.
        KelqAbortAtPoll(LLONG_MAX, 3);
        const int st = s.call();
        c.polls = KelqAbortPolls();
        KelqAbortAtPoll(0, 0);
        KelqMemGetStats(&st1);
        c.calls = st1.calls - st0.calls;
        EXPECT_EQ(st, s.okStatus) << "reference run";
        EXPECT_TRUE(moduleRecords().empty()) << "reference run logged";
        s.cleanup();
        EXPECT_EQ(liveBlocks(), blocks) << "leak in the reference run";
        expectUnchanged(s.inputs, before, "reference run");
    }

    // The first round refuses call k alone, the second refuses k and all later ones. With 3 calls
    // that makes 6 runs; at k = 2 the second round refuses calls 2 and 3.
    for (int fromOn = 0; fromOn <= (s.fromOn ? 1 : 0); ++fromOn)
        for (long long k = 1; k <= c.calls; ++k) {
            const std::string what = "allocation " + std::to_string(k) + (fromOn ? " on" : "") + " refused";
            const long long blocks = liveBlocks();
            s.prepare();
            const auto before = copies(s.inputs);
            hy::clearLogRecords();
            KelqMemFailAt(k, fromOn);
            const int st = s.call();
            KelqMemStats after;
            KelqMemGetStats(&after);
            KelqMemClearFault();
            if (after.failures > 0) ++c.allocRuns;
            if (st == s.nomemStatus) {
                // One listed log with nomemLogOptional off demands exactly one record; with it on,
                // none is fine too, but an unlisted record still fails.
                expectRecords(s.nomemLogs, !s.nomemLogs.empty() && !s.nomemLogOptional, what);
            } else if (s.absorbed && st == s.okStatus) {
                expectRecords(s.absorbedLogs, false, what);
            } else {
                ADD_FAILURE() << "status " << st << " with " << what;
            }
            s.cleanup();
            EXPECT_EQ(liveBlocks(), blocks) << "leak with " << what;
            expectUnchanged(s.inputs, before, what.c_str());
        }

    for (long long k = 1; k <= c.polls; ++k) {
        const std::string what = "abort at poll " + std::to_string(k);
        const long long blocks = liveBlocks();
        s.prepare();
        const auto before = copies(s.inputs);
        hy::clearLogRecords();
        KelqAbortAtPoll(k, s.abortAnswer);
        const int st = s.call();
        const long long polls = KelqAbortPolls();
        KelqAbortAtPoll(0, 0);
        // An entry that polled less than before would never meet the abort, and its status would
        // prove nothing.
        EXPECT_GE(polls, k) << what << ": fewer polls than the reference run";
        ++c.abortRuns;
        EXPECT_EQ(st, s.abortStatus) << what;
        EXPECT_TRUE(moduleRecords().empty()) << "an abort was logged, " << what;
        s.cleanup();
        EXPECT_EQ(liveBlocks(), blocks) << "leak with " << what;
        expectUnchanged(s.inputs, before, what.c_str());
    }
    // Keeps the records of the last run out of whatever the test checks next.
    hy::clearLogRecords();
    return c;
}

void reportSweep(const std::string &entry, const SweepCounts &c) {
    std::printf("[ sweep    ] %s: %lld allocator calls, %lld polls; %d allocation-failure runs, %d abort runs\n",
                entry.c_str(), c.calls, c.polls, c.allocRuns, c.abortRuns);
    // A repeated key overwrites the earlier value within a test, so entries swept in one test need
    // distinct names.
    testing::Test::RecordProperty(entry + ".allocRuns", c.allocRuns);
    testing::Test::RecordProperty(entry + ".abortRuns", c.abortRuns);
}

} // namespace m5test
