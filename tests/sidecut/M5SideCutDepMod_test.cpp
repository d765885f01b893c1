// Level frame of a side cut: tops and bottoms from the part box along each
// coordinate axis, oblique axes, bad input.
#include "mill5/mill5.h"
#include "kelq/Core.h"
#include "kelq/testing/logging.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Calls M5SideCutDepMod on small hand-built level frames and checks its status, the frame it
// leaves behind and the log records it writes. Each check follows one order: build a frame, keep a
// copy, clear the log, call, then compare, so that the records read belong to that call alone. The
// box holds a low and high bound for x, y and z in turn, six different magnitudes, so a mixed-up
// axis or side shows as a wrong number.
const double kBox[6] = {-10, 20, -30, 40, -50, 60};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Zeroes the whole struct first, since callers compare frames byte by byte and the fields not set
// here need known contents.
M5LevelFrame frame(const double axis[3], double top, double bottom, const double topPt[3], const double botPt[3]) {
    M5LevelFrame f;
    std::memset(&f, 0, sizeof f);
    f.topValue = top, f.bottomValue = bottom;
    std::memcpy(f.axis, axis, sizeof f.axis);
    std::memcpy(f.topPt, topPt, sizeof f.topPt);
    std::memcpy(f.bottomPt, botPt, sizeof f.bottomPt);
    return f;
}

} // namespace

TEST(SideCutDepMod, CoordinateAxesFromTheBox) {
    const double topPt[3] = {100, -100, 100}, botPt[3] = {-100, 100, -100};  // outside the box everywhere
    const double inTop[3] = {5, 5, 5}, inBot[3] = {-5, -5, -5};
    struct Case {
        // The sense is the sign of the axis component. With -1 the top lies at the low side of the
        // box, and the values stay plain coordinates: along -z the top is -49.99, not 49.99.
        int c, sense;
        // Only the 0.004 case is below the 0.01 cap, giving 20 - 0.004 = 19.996; the 0.05 cases
        // are all held to 0.01.
        double tol;
        bool set;
        const double *topPt, *botPt;
        double top, bottom;
    } cases[] = {
        // unset: the box bounds e = min(tol, 0.01) inside
        {2, +1, 0.05, false, topPt, botPt, 60 - 0.01, -50 + 0.01},
        {2, -1, 0.05, false, topPt, botPt, -50 + 0.01, 60 - 0.01},
        {0, +1, 0.004, false, topPt, botPt, 20 - 0.004, -10 + 0.004},
        {0, -1, 0.05, false, topPt, botPt, -10 + 0.01, 20 - 0.01},
        {1, +1, 0.05, false, topPt, botPt, 40 - 0.01, -30 + 0.01},
        {1, -1, 0.05, false, topPt, botPt, -30 + 0.01, 40 - 0.01},
        // set outside the box: clamped to it
        {2, +1, 0.05, true, topPt, botPt, 60, -50},
        {0, +1, 0.05, true, topPt, botPt, 20, -10},
        {1, -1, 0.05, true, topPt, botPt, -30, 40},
        // set inside the box: kept
        {2, -1, 0.05, true, inBot, inTop, -5, 5},
        {0, -1, 0.05, true, inBot, inTop, -5, 5},
        {1, +1, 0.05, true, inTop, inBot, 5, -5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << k.c << " sense " << k.sense << " set " << k.set);
        double axis[3] = {0, 0, 0};
        axis[k.c] = k.sense;
        // 2e6 counts as unset. The 1.0 only marks a value as set: the expected level comes from
        // the point, so a top point at 5 gives 5, not 1.
        const double v = k.set ? 1.0 : 2e6;
        M5LevelFrame f = frame(axis, v, v, k.topPt, k.botPt);
        const M5LevelFrame before = f;
        hy::clearLogRecords();
        ASSERT_EQ(M5SideCutDepMod(k.tol, &f, kBox), 0);
        EXPECT_TRUE(m5test::moduleRecords().empty());
        EXPECT_DOUBLE_EQ(f.topValue, k.top);
        EXPECT_DOUBLE_EQ(f.bottomValue, k.bottom);
        for (int i = 0; i < 3; ++i) {
            // Only the component along the axis moves. For +z the top point {100, -100, 100}
            // becomes {100, -100, 60}, its x and y staying outside the box.
            EXPECT_DOUBLE_EQ(f.topPt[i], i == k.c ? k.top : before.topPt[i]);
            EXPECT_DOUBLE_EQ(f.bottomPt[i], i == k.c ? k.bottom : before.bottomPt[i]);
        }
    }
}

TEST(SideCutDepMod, ObliqueAxisNeedsBothValues) {
    // A unit axis (0.36 + 0.64 = 1) parallel to no coordinate axis. The top point projects to 0.6
    // + 2.4 = 3 on it, not 7, so recomputing the value would show.
    const double axis[3] = {0.6, 0, 0.8}, topPt[3] = {1, 2, 3}, botPt[3] = {-1, -2, -3};
    // Both set: nothing changes.
    M5LevelFrame f = frame(axis, 7, -7, topPt, botPt);
    M5LevelFrame before = f;
    hy::clearLogRecords();
    EXPECT_EQ(M5SideCutDepMod(0.01, &f, kBox), 0);
    EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
    EXPECT_TRUE(m5test::moduleRecords().empty());
    // One unset, either one: error 8, frame untouched.
    for (int unset = 0; unset < 2; ++unset) {
        f = frame(axis, unset == 0 ? 1e7 : 7, unset == 1 ? 1e7 : -7, topPt, botPt);
        before = f;
        hy::clearLogRecords();
        EXPECT_EQ(M5SideCutDepMod(0.01, &f, kBox), 1);
        EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
        const auto recs = m5test::moduleRecords();
        // Must stop the test on failure, because recs[0] is read next.
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].path, "src/sidecut/M5SideCutDepMod");
        EXPECT_EQ(recs[0].func, "M5SideCutDepMod");
        EXPECT_EQ(recs[0].level, 4);
        // Finding the message at position 0 means the text starts with it; more may follow.
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 8), 0), 0u) << recs[0].text;
    }
}

TEST(SideCutDepMod, BadInputWritesNothing) {
    const double axis[3] = {0, 0, 1}, topPt[3] = {1, 2, 3}, botPt[3] = {-1, -2, -3};
    // Both values are unset along +z, so a valid call would rewrite this frame; unchanged bytes
    // therefore prove that the input was refused before any write.
    const M5LevelFrame good = frame(axis, 2e6, 2e6, topPt, botPt);
    double nanBox[6];
    std::memcpy(nanBox, kBox, sizeof nanBox);
    // Entry 4 is the low z bound, on the axis the frame uses.
    nanBox[4] = kNaN;
    struct Case {
        const char *what;
        double tol;
        void (*spoil)(M5LevelFrame &);
        const double *box;
        bool nullFrame;
    } cases[] = {
        {"NaN tolerance", kNaN, [](M5LevelFrame &) {}, kBox, false},
        {"null box", 0.01, [](M5LevelFrame &) {}, nullptr, false},
        {"NaN box", 0.01, [](M5LevelFrame &) {}, nanBox, false},
        {"null frame", 0.01, [](M5LevelFrame &) {}, kBox, true},
        {"NaN top value", 0.01, [](M5LevelFrame &f) { f.topValue = kNaN; }, kBox, false},
        {"NaN bottom point", 0.01, [](M5LevelFrame &f) { f.bottomPt[0] = kNaN; }, kBox, false},
        {"NaN axis", 0.01, [](M5LevelFrame &f) { f.axis[2] = kNaN; }, kBox, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5LevelFrame f = good;
        c.spoil(f);
        // Copied after spoiling, and compared as bytes because a NaN never equals itself.
        M5LevelFrame before = f;
        hy::clearLogRecords();
        EXPECT_EQ(M5SideCutDepMod(c.tol, c.nullFrame ? nullptr : &f, c.box), 1);
        EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
        // Bad input returns 1 silently, unlike an oblique axis with an unset value, which returns
        // 1 and logs a record.
        EXPECT_TRUE(m5test::moduleRecords().empty());
    }
}
