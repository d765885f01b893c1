// The approach/retract block of a swarf operation: the byte image of the
// block, the lead type rules, the start point and refused input.
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Lead and link angles are set in degrees, while the block holds radians.
constexpr double kD2R = 0.017453292519943295;

// The two leads differ in every field, so a value taken from the wrong lead shows up in the byte
// image. Each lead lists its type, three angles in degrees, then the first and second length.
M5SwfAppRetSet settings() {
    M5SwfAppRetSet s;
    std::memset(&s, 0, sizeof s);
    s.nearLinkType = 3, s.farLinkType = 5;
    s.linkDistFactor = 1.5, s.hostValue = 7.25, s.linkAngle = 30;
    s.retractDist = 12, s.approachDist = 40;
    s.approach = {2, {10, 20, 30}, 4, 6};
    s.retract = {3, {45, 60, 75}, 8, 9};
    return s;
}

// A block whose every byte is 0xA5: what the call does not write shows.
M5AppRetData dirtyBlock() {
    M5AppRetData b;
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

} // namespace

TEST(SwfAppRet, ByteImageOfTheBlock) {
    const M5SwfAppRetSet s = settings();
    // In order: the clearance distance, the approach's host value and the retract's host value.
    const double values[3] = {2.5, -1, 99};
    const double start[3] = {1, 2, 3};
    // Both blocks start from the same fill, so bytes assigned in neither, padding included, still
    // match. A stray write by the call breaks the comparison.
    M5AppRetData got = dirtyBlock(), want = dirtyBlock();
    ASSERT_EQ(M5SetSwfAppRet(&s, values, start, &got), 0);

    // Both flags are expected as 1, though no input carries them.
    want.hostFlags[0] = 1, want.hostFlags[1] = 1;
    want.clearDist = 2.5;
    want.appStart[0] = 1, want.appStart[1] = 2, want.appStart[2] = 3;
    want.approach.type = 2, want.approach.hostValue = -1;
    want.approach.len2 = 6, want.approach.len1 = 4;
    want.approach.angles[0] = 10 * kD2R, want.approach.angles[1] = 20 * kD2R, want.approach.angles[2] = 30 * kD2R;
    want.approach.zero = 0;
    want.retract.type = 3, want.retract.hostValue = 99;
    want.retract.len2 = 9, want.retract.len1 = 8;
    want.retract.angles[0] = 45 * kD2R, want.retract.angles[1] = 60 * kD2R, want.retract.angles[2] = 75 * kD2R;
    want.retract.zero = 0;
    // The link kind and the zeroed reserved bytes are also fixed results. The reserved bytes must
    // be cleared explicitly, because the block starts as 0xA5.
    want.linkKind = -1;
    std::memset(want.reserved, 0, sizeof want.reserved);
    want.nearLinkType = 3, want.farLinkType = 5;
    want.linkDistFactor = 1.5, want.hostValue = 7.25;
    want.retractDist = 12, want.approachDist = 40;
    want.linkAngStep = 30 * kD2R;
    // The comparison is bit for bit, so the converted angles must equal these products exactly,
    // with no tolerance.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    // The lengths go second first.
    EXPECT_EQ(got.approach.len2, 6);
    EXPECT_EQ(got.approach.len1, 4);
}

// The lengths are judged before the type: type 4 with third angle 0 gives 0 when len1 is 5, but -1
// when both lengths are 0. Only type 4 looks at the third angle, and 90 + 1e-9 already counts as
// off 90.
TEST(SwfAppRet, LeadTypeRules) {
    struct Case {
        const char *what;
        int type;
        double third, len1, len2;
        int want;
    } cases[] = {
        {"both lengths 0: no lead", 2, 30, 0, 0, -1},
        {"both lengths 0, type 4", 4, 0, 0, 0, -1},
        {"negative lengths: no lead", 1, 30, -1, -2, -1},
        {"one length is enough", 2, 30, 0, 3, 2},
        {"type 4, third angle 0", 4, 0, 5, 0, 0},
        {"type 4, third angle 90", 4, 90, 5, 0, 1},
        {"type 4, third angle 45", 4, 45, 5, 0, 4},
        {"type 4, third angle just off 90", 4, 90 + 1e-9, 5, 0, 4},
        {"other types stay", 3, 0, 5, 5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5SwfAppRetSet s = settings();
        s.approach = {c.type, {1, 2, c.third}, c.len1, c.len2};
        s.retract = {c.type, {1, 2, c.third}, c.len1, c.len2};
        const double values[3] = {0, 0, 0};
        M5AppRetData b = dirtyBlock();
        ASSERT_EQ(M5SetSwfAppRet(&s, values, nullptr, &b), 0);
        EXPECT_EQ(b.approach.type, c.want);
        EXPECT_EQ(b.retract.type, c.want);
    }
    // Each lead by its own fields.
    M5SwfAppRetSet s = settings();
    // Same type and angles, but only the approach has a length: it becomes 1 and the retract -1.
    s.approach = {4, {0, 0, 90}, 5, 0};
    s.retract = {4, {0, 0, 90}, 0, 0};
    const double values[3] = {0, 0, 0};
    M5AppRetData b = dirtyBlock();
    ASSERT_EQ(M5SetSwfAppRet(&s, values, nullptr, &b), 0);
    EXPECT_EQ(b.approach.type, 1);
    EXPECT_EQ(b.retract.type, -1);
}

TEST(SwfAppRet, NullStartPointKeepsTheBlocksAndNullBlocksAreRefused) {
    const M5SwfAppRetSet s = settings();
    const double values[3] = {1, 2, 3};
    M5AppRetData b = dirtyBlock();
    // Recognisable values replace the fill, to show that a null start point leaves them in place.
    b.appStart[0] = 4, b.appStart[1] = 5, b.appStart[2] = 100000;
    ASSERT_EQ(M5SetSwfAppRet(&s, values, nullptr, &b), 0);
    EXPECT_EQ(b.appStart[0], 4);
    EXPECT_EQ(b.appStart[1], 5);
    EXPECT_EQ(b.appStart[2], 100000);

    // Hostile input: refused with 1, nothing written.
    struct Case {
        const char *what;
        const M5SwfAppRetSet *set;
        const double *values;
        bool block;
    } cases[] = {
        {"null settings", nullptr, values, true},
        {"null values", &s, nullptr, true},
        {"null block", &s, values, false},
        {"all null", nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5AppRetData blk = dirtyBlock();
        const M5AppRetData before = blk;
        // The start point is valid in each case, so the refusal comes from the other arguments.
        EXPECT_EQ(M5SetSwfAppRet(c.set, c.values, values, c.block ? &blk : nullptr), 1);
        EXPECT_EQ(std::memcmp(&blk, &before, sizeof blk), 0);
    }
}
