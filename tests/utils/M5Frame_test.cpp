// The module frame: both log forms, the catch-all rule of throwing
// functions, the array guard and the 64-bit byte counts.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "kelq/logging.h"
#include "kelq/tlprj.h"
#include "kelq/testing/logging.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// Drives the logging macros, the throw and catch-all pattern, the array guard, the allocation
// wrappers and the abort polls, and checks them against captured log records and the host's
// counters. The path given here is the one that records and exceptions raised below must carry.
// Memory checks compare counts taken before and after a step, and failures are injected by
// allocation number, so adding an allocation to a tested path shifts which one fails.
M5_SOURCE("src/test/FrameProbe");

namespace {

// Leak checks compare this with an earlier reading instead of zero, so blocks already held
// elsewhere do not disturb them.
long long liveBlocks() {
    KelqMemStats st;
    KelqMemGetStats(&st);
    return st.liveBlocks;
}

// A throwing function in the module's pattern: one status, guarded arrays,
// one catch-all, one exit. `failStatus` is set before the throw; the arrays
// are left behind through `leak` to check the guards cleared them.
int throwingWorker(int failStatus, bool throwStd, double **leakA, int **leakB) {
    int status = 0;
    double *a = nullptr;
    int na = 0;
    int *b = nullptr;
    int nb = 0;
    try {
        // The guards take the addresses of pointer and count, so they can be set up while the
        // arrays are still null. They run during unwinding, before the catch block is entered.
        RkArrayGuard<double> ga(&a, &na);
        RkArrayGuard<int> gb(&b, &nb);
        if ((status = M5Alloc(&a, 10))) M5_THROW();
        // Set after the allocation has succeeded, so the count does not claim elements of an array
        // that was never obtained.
        na = 10;
        if ((status = M5Alloc(&b, 3))) M5_THROW();
        nb = 3;
        *leakA = a;
        *leakB = b;
        status = failStatus;
        if (throwStd) throw std::runtime_error("not ours");
        M5_THROW();
    } catch (...) {
        // A status that is already nonzero is kept, while 0 becomes -1, so an exception cannot end
        // as success. With failStatus 7 and a std exception the result is 7; with failStatus 0 it
        // is -1 for either kind of exception.
        M5CatchAll(status);
    }
    *leakA = a;
    *leakB = b;
    return status;
}

} // namespace

TEST(LogForms, PlainRecordCarriesPathLineFunctionLevelAndText) {
    // The expected line is the next one, so the logging call must stay directly below this
    // statement.
    int line = __LINE__ + 1;
    M5_LOG(23);
    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/test/FrameProbe");
    EXPECT_EQ(recs[0].line, line);
    EXPECT_EQ(recs[0].func, "TestBody");
    EXPECT_EQ(recs[0].level, 4);
    EXPECT_FALSE(recs[0].alertForm);
    EXPECT_EQ(recs[0].text, RkErrMsg(RkMill5ErrID(), 23));

    hy::clearLogRecords();
    M5_LOG_LEVEL(3, 11);
    M5_LOG_CAT2(M5CAT_TLPRJ, 29, "second");
    recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].level, 3);
    EXPECT_EQ(recs[1].text, std::string(RkErrMsg(RkTlprjErrID(), 29)) + " (second)");
}

TEST(LogForms, CatalogueTextIsNeverTheFormat) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("mill5_fmt_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The text is full of conversions on purpose. Used as a format, it would make the logger fetch
    // arguments nobody passed, so both log forms must return it character for character.
    std::ofstream(dir / "Mill5.ALERT") << "99\t100% done %s %n %d\n";
    KelqSetCatalogueDir(dir.c_str());
    int id = -1;
    ASSERT_EQ(RkErrLoadFile("Mill5.ALERT", &id), 0);
    ASSERT_EQ(id, RkMill5ErrID());  // reloading keeps the id
    M5_LOG(99);
    M5_ALERT(99);
    // The catalogue is shared by the whole process, so it is loaded again without the temporary
    // directory before that directory is removed.
    KelqSetCatalogueDir(nullptr);
    ASSERT_EQ(RkErrLoadFile("Mill5.ALERT", &id), 0);
    fs::remove_all(dir);

    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].text, "100% done %s %n %d");
    EXPECT_EQ(recs[1].text, "100% done %s %n %d");
}

TEST(LogForms, AlertFormFollowsTheCategorySwitch) {
    int line = __LINE__ + 1;
    M5_ALERT(11);
    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].alertForm);
    EXPECT_EQ(recs[0].line, line);
    EXPECT_EQ(recs[0].path, "src/test/FrameProbe");
    EXPECT_EQ(recs[0].func, "TestBody");
    EXPECT_EQ(recs[0].level, HY_LEVEL_ALERT);
    EXPECT_EQ(recs[0].text, RkErrMsg(RkMill5ErrID(), 11));

    hy::clearLogRecords();
    hy::setAlertEnabled("hylog_mill5", false);
    // Read after the switch is off, so an unchanged count shows that neither alert fetched its
    // text, whether from the module's catalogue or from the M5CAT_TLPRJ one.
    long long lookups = KelqCatalogueLookups();
    M5_ALERT(11);
    M5_ALERT_CAT(M5CAT_TLPRJ, 9);
    EXPECT_TRUE(m5test::moduleRecords().empty());
    EXPECT_EQ(KelqCatalogueLookups(), lookups);  // nothing looked up either
    // The plain form does not depend on the alert switch.
    M5_LOG(11);
    EXPECT_EQ(m5test::moduleRecords().size(), 1u);
}

TEST(Throwing, StatusRulesAndGuardedArraysFreed) {
    struct Case {
        int failStatus;
        bool throwStd;
        int expect;
    } cases[] = {{2, false, 2}, {0, false, -1}, {0, true, -1}, {7, true, 7}};
    long long start = liveBlocks();
    for (const Case &c : cases) {
        double *a = nullptr;
        int *b = nullptr;
        EXPECT_EQ(throwingWorker(c.failStatus, c.throwStd, &a, &b), c.expect);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(liveBlocks(), start);
    }
    // An allocation failure inside gives its status, with the first array freed.
    KelqMemFailAt(2, 0);
    double *a = nullptr;
    int *b = nullptr;
    // The second allocation is b, so a is already held with na at 10 and its guard has to release
    // it. The nonzero status passes the catch-all unchanged.
    EXPECT_EQ(throwingWorker(0, false, &a, &b), KELQ_MEM_NOMEM);
    EXPECT_EQ(liveBlocks(), start);
}

TEST(Throwing, ExceptionCarriesPathAndLine) {
    int line = 0;
    try {
        line = __LINE__ + 1;
        M5_THROW();
    } catch (const RK::RkExceptionBase &e) {
        EXPECT_EQ(e.file, "src/test/FrameProbe");
        EXPECT_EQ(e.line, line);
        // A handler that catches by value works on a copy, so path and line must survive copying.
        RK::RkExceptionBase copy(e);
        EXPECT_EQ(copy.file, e.file);
        EXPECT_EQ(copy.line, e.line);
        // Returning from the handler is the passing route; without an exception control falls
        // through to FAIL.
        return;
    }
    FAIL() << "no exception";
}

namespace {
int g_released = 0;
// The guard hands over the address of one element at a time; the counter shows how many it
// visited.
void releaseInner(int **p) {
    ++g_released;
    M5Free(p);
}
} // namespace

TEST(ArrayGuard, ReleasesElementsReadsCountLateAndSkipsHandedOverArrays) {
    long long start = liveBlocks();
    g_released = 0;
    {
        int **arr = nullptr;
        int n = 0;
        RkArrayGuard<int *> g(&arr, &n, releaseInner);
        // Four slots are allocated but three are filled. Three releases therefore show that the
        // guard used the count set later, and the unchanged block total shows that it freed the
        // outer array as well.
        ASSERT_EQ(M5AllocZero(&arr, 4), 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(M5Alloc(&arr[i], 2), 0);
        n = 3;  // the count is read when the scope ends
    }
    EXPECT_EQ(g_released, 3);
    EXPECT_EQ(liveBlocks(), start);

    double *kept = nullptr;
    {
        double *arr = nullptr;
        int n = 0;
        RkArrayGuard<double> g(&arr, &n);
        ASSERT_EQ(M5Alloc(&arr, 5), 0);
        kept = arr;
        arr = nullptr;  // handed over
    }
    // The one extra block is the array now owned by kept, which must be freed by hand.
    EXPECT_EQ(liveBlocks(), start + 1);
    M5Free(&kept);
}

TEST(HostMemory, ByteCountsBeyond32BitsAreAllocationFailures) {
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    // Starting from a non-null value proves that a refused allocation writes null to the pointer.
    // The first request is 268435456 doubles of 8 bytes, which makes 2^31 bytes.
    double *p = reinterpret_cast<double *>(0x1);
    EXPECT_EQ(M5Alloc(&p, (1LL << 31) / 8), M5_NOMEM);  // 2^31 bytes: one past the host's size
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(M5Alloc(&p, -1), M5_NOMEM);
    EXPECT_EQ(M5AllocZero(&p, 1LL << 40), M5_NOMEM);
    KelqMemGetStats(&after);
    EXPECT_EQ(after.calls, before.calls);  // refused before reaching the host

    ASSERT_EQ(M5Alloc(&p, 4), 0);
    double *old = p;
    // 2^30 doubles are 2^33 bytes. Unlike M5Alloc, a refused resize must not null the pointer, or
    // the caller would lose a block it still owns.
    EXPECT_EQ(M5Resize(&p, 1LL << 30), M5_NOMEM);
    EXPECT_EQ(p, old);  // the block is kept on a refused resize
    M5Free(&p);
    EXPECT_EQ(p, nullptr);
}

TEST(HostMemory, GrowingArrayGrowsByItsStepAndKeepsContents) {
    int *arr = nullptr;
    int cap = 0;
    // The last two arguments are the size needed and the step. A need within the capacity changes
    // nothing; otherwise the capacity becomes the larger of old capacity plus step and the need.
    // So 101 gives 100 + 100 = 200, while 450 gives 450, because 200 + 100 falls short.
    ASSERT_EQ(M5Grow(&arr, &cap, 1, 100), 0);
    EXPECT_EQ(cap, 100);
    for (int i = 0; i < 100; ++i) arr[i] = i;
    ASSERT_EQ(M5Grow(&arr, &cap, 100, 100), 0);
    EXPECT_EQ(cap, 100);
    ASSERT_EQ(M5Grow(&arr, &cap, 101, 100), 0);
    EXPECT_EQ(cap, 200);
    ASSERT_EQ(M5Grow(&arr, &cap, 450, 100), 0);
    EXPECT_EQ(cap, 450);
    EXPECT_EQ(arr[99], 99);
    // Needing 451 forces a resize, and its failure must leave both capacity and contents as they
    // were.
    KelqMemFailAt(1, 0);
    EXPECT_EQ(M5Grow(&arr, &cap, 451, 100), KELQ_MEM_NOMEM);
    EXPECT_EQ(cap, 450);
    EXPECT_EQ(arr[42], 42);
    M5Free(&arr);
}

TEST(Abort, HookAnswerAndFlag) {
    EXPECT_EQ(M5EscHook(), 0);
    // Polls are counted from here: two answer 0, the third answers 3, and the answer then
    // persists.
    KelqAbortAtPoll(3, 3);
    EXPECT_EQ(M5EscHook(), 0);
    EXPECT_EQ(M5EscHook(), 0);
    EXPECT_EQ(M5EscHook(), 3);
    EXPECT_EQ(M5EscHook(), 3);
    KelqAbortAtPoll(1, 9);
    EXPECT_EQ(M5EscHook(), 9);  // the hook's own value is passed up
    // The flag is separate from the hook: it still reads 0 while the hook answers 9, and setting
    // it to 1 gives 3, not the raw value.
    EXPECT_EQ(M5EscFlag(), 0);
    RgEscapeFlag = 1;
    EXPECT_EQ(M5EscFlag(), 3);
}
