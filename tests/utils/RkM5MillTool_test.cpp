// The cutter record: classification, the builder's dimensions, host
// profiles, its failure table and the tool radius of a profile.
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"

#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Clearing the whole record first gives the output fields known values before classification. A
// type of -1 asks for the type to be derived from the dimensions; the table below also passes
// types from 0 up, which are kept.
M5MillTool record(double R, double rc, double L, double a, int type = -1) {
    M5MillTool t;
    std::memset(&t, 0, sizeof t);
    t.type = type, t.radius = R, t.cornerRad = rc, t.length = L, t.taperAng = a;
    return t;
}

// Tool data as the host keeps it: entries 1 to 8 are read.
struct ToolData {
    double v[16] = {};
    // The first entry is a diameter, so 10 becomes a radius of 5, and the shank's 10 likewise.
    // Entry 5 is the 15 that comes back as the taper length.
    ToolData(double dia, double taper, double corner, double len = 40, double shankDia = 10, double shankLen = 30) {
        v[1] = dia, v[2] = taper, v[3] = corner, v[4] = 20, v[5] = 15, v[6] = len, v[7] = shankDia, v[8] = shankLen;
    }
};

// Checks one error record completely: where it was logged, its level, its message and the source
// line. A cat other than "mill5" is looked up in the projection library's messages.
void expectRecord(const hy::LogRecord &r, const char *cat, int code, const char *needle) {
    EXPECT_EQ(r.path, "src/utils/RkM5MillTool");
    EXPECT_EQ(r.func, "RkM5MillTool");
    EXPECT_EQ(r.level, 4);
    EXPECT_FALSE(r.alertForm);
    int id = std::string(cat) == "mill5" ? RkMill5ErrID() : RkTlprjErrID();
    EXPECT_EQ(r.text.rfind(RkErrMsg(id, code), 0), 0u) << r.text;
    // The logged line must be one of the lines in the source that contain needle. Rewording a log
    // statement there means changing the text here too, while moving it to another line does not.
    EXPECT_EQ(m5test::sourceLines("utils/RkM5MillTool.cpp", needle).count(r.line), 1u) << r.line;
}

} // namespace

TEST(CutterType, ClassificationTable) {
    // For a tapered tool with radius R and corner r the table expects an effective corner of (1 -
    // s) r, an effective radius of R + s (1 - s) r / c, and a radial offset of that radius less c
    // r. With R = 5, r = 2 and a taper of 0.1 these are about 1.800, 5.181 and 3.191.
    const double a = 0.1, s = std::sin(a), c = std::cos(a);
    // Radius whose corner-centre distance comes out as 5e-13.
    const double Rball = 2.0 * (1 - s) / c + 5e-13;
    // The sign of the radial offset separates the shapes: zero within 1e-12 is a ball, negative is
    // type 6, as with radius 5 and corner 6 giving -1. In the "given" rows the type wins over
    // dimensions that contradict it, so a given flat with corner 1 gets an effective corner of 0.
    struct Case {
        const char *what;
        M5MillTool in;
        int type;
        double radialOff, effCornerRad, effRadius;
    } cases[] = {
        {"ball", record(5, 5, 40, 0), 0, 0, 5, 5},
        {"ball within 1e-12", record(5, 5 + 5e-13, 40, 0), 0, 0, 5, 5},
        {"corner wider than radius", record(5, 6, 40, 0), 6, -1, 6, 5},
        {"flat", record(5, 0, 40, 0), 1, 5, 0, 5},
        {"bull-nose", record(5, 2, 40, 0), 2, 3, 2, 5},
        {"tapered flat", record(5, 0, 40, a), 4, 5, 0, 5},
        {"tapered bull-nose", record(5, 2, 40, a), 5, s * (1 - s) * 2 / c + 5 - c * 2, (1 - s) * 2,
         s * (1 - s) * 2 / c + 5},
        {"tapered ball", record(Rball, 2, 40, a), 3, 0, (1 - s) * 2, s * (1 - s) * 2 / c + Rball},
        {"tapered corner too wide", record(1, 2, 40, a), 6, s * (1 - s) * 2 / c + 1 - c * 2, (1 - s) * 2,
         s * (1 - s) * 2 / c + 1},
        {"given ball", record(5, 1, 40, 0.2, 0), 0, 0, 5, 5},
        {"given flat", record(5, 1, 40, 0.2, 1), 1, 5, 0, 5},
        {"given tapered flat", record(5, 1, 40, 0.2, 4), 4, 5, 0, 5},
        {"given bull-nose", record(5, 1, 40, 0.2, 2), 2, 4, 1, 5},
        {"given lollipop", record(5, 2, 40, a, 7), 7, s * (1 - s) * 2 / c + 5 - c * 2, (1 - s) * 2,
         s * (1 - s) * 2 / c + 5},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        M5MillTool t = k.in;
        ASSERT_EQ(RkM5CutterType(&t), 0);
        EXPECT_EQ(t.type, k.type);
        EXPECT_NEAR(t.radialOff, k.radialOff, 1e-12);
        EXPECT_NEAR(t.effCornerRad, k.effCornerRad, 1e-12);
        EXPECT_NEAR(t.effRadius, k.effRadius, 1e-12);
        // The angle is read back from the record and not from the input, because classification
        // may change it. What must hold is that sine and cosine match the angle left there.
        EXPECT_NEAR(t.sinTaper, std::sin(t.taperAng), 1e-15);
        EXPECT_NEAR(t.cosTaper, std::cos(t.taperAng), 1e-15);
        if (k.type == 1 || k.type == 4) {
            // Exact equality is meant here: for the flat types the effective corner is 0, and the
            // offset must be the radius itself without rounding.
            EXPECT_EQ(t.radialOff + t.effCornerRad, t.radius);
        }
    }
}

TEST(CutterType, SnapsTinyTaperAndCornerCentreExactly) {
    // A taper below 1e-12 must become exactly 0, not just close to it. The tool is then an
    // untapered bull-nose, type 2, where a taper that survived would make it type 5.
    M5MillTool t = record(5, 2, 40, 1e-13);
    ASSERT_EQ(RkM5CutterType(&t), 0);
    EXPECT_EQ(t.taperAng, 0.0);
    EXPECT_EQ(t.sinTaper, 0.0);
    EXPECT_EQ(t.cosTaper, 1.0);
    EXPECT_EQ(t.type, 2);

    const double a = 0.3, s = std::sin(a), c = std::cos(a);
    // This radius puts the corner centre 5e-13 off the axis. The table above accepts such a
    // remainder within its tolerance, while here the offset must have been set to zero.
    t = record(3.0 * (1 - s) / c + 5e-13, 3, 40, a);
    ASSERT_EQ(RkM5CutterType(&t), 0);
    EXPECT_EQ(t.type, 3);
    EXPECT_EQ(t.radialOff, 0.0);

    // A corner of 5e-13 counts as none, so the tool is a tapered flat and the stored corner itself
    // is cleared.
    t = record(5, 5e-13, 40, a);
    ASSERT_EQ(RkM5CutterType(&t), 0);
    EXPECT_EQ(t.type, 4);
    EXPECT_EQ(t.cornerRad, 0.0);
}

TEST(CutterType, InvalidDimensionsWriteNothing) {
    // Negative values are refused once they go beyond the rounding slack, as -1e-11 does. The
    // length has to be really positive, so 5e-13 fails like 0, and values that are not finite fail
    // as well.
    M5MillTool bad[] = {record(5, -1e-11, 40, 0), record(-1e-11, 0, 40, 0), record(5, 1, 0, 0),
                        record(5, 1, 5e-13, 0),   record(NAN, 1, 40, 0),    record(5, 1, 40, INFINITY)};
    for (M5MillTool &t : bad) {
        M5MillTool copy = t;
        EXPECT_EQ(RkM5CutterType(&t), 1);
        // Bytes are compared because a NaN is unequal to itself, which would make a comparison by
        // fields fail on an untouched record.
        EXPECT_EQ(std::memcmp(&copy, &t, sizeof t), 0);
    }
    EXPECT_EQ(RkM5CutterType(nullptr), 1);
}

class MillTool : public testing::Test {
protected:
    void SetUp() override { CmDbReset(); }
    void TearDown() override {
        // The profile's segments belong to the caller. Several tests free them in their loops and
        // this runs again afterwards, so it relies on RkMemFree taking the pointer's address and
        // clearing it.
        RkMemFree(&prof.segs);
        CmDbReset();
    }
    M5MillTool tool{};
    M5ToolProfile prof{};
};

// Stock adds the offset to the radius and the corner and twice the offset to the length: a flat of
// radius 5 and length 40 with stock 1 becomes a bull-nose of radius 6, corner 1 and length 42. On
// a tapered tool the radius grows by less, since it is taken where the moved flank meets the
// lowered tip plane. For taper 0.1 and offset 0.5 that is about 0.452.
TEST_F(MillTool, StandardToolsGetDimensionsTypeHolderAndProfile) {
    struct Case {
        const char *what;
        ToolData data;
        double offset;
        int type;
        double radius, cornerRad, length;
    } cases[] = {
        {"ball", ToolData(10, 0, 5), 0, 0, 5, 5, 40},
        {"ball with stock", ToolData(10, 0, 5), 0.5, 0, 5.5, 5.5, 41},
        {"flat", ToolData(10, 0, 0), 0, 1, 5, 0, 40},
        {"flat with stock is a bull-nose", ToolData(10, 0, 0), 1, 2, 6, 1, 42},
        {"bull-nose", ToolData(10, 0, 2), 0, 2, 5, 2, 40},
        {"tapered flat", ToolData(10, 0.1, 0), 0, 4, 5, 0, 40},
        {"tapered bull-nose", ToolData(10, 0.1, 1), 0, 5, 5, 1, 40},
        {"tapered with stock", ToolData(10, 0.1, 1), 0.5, 5, 5 + 0.5 * std::tan((M_PI / 2 - 0.1) / 2), 1.5, 41},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        // No shape is registered with the tool, so the profile has to come from the standard
        // builder and not from the host.
        int id = CmDbAddTool("mill", "endmill", "HSK63", k.data.v, nullptr, 0);
        ASSERT_EQ(RkM5MillTool(k.offset, id, k.data.v, &tool, &prof), 0);
        EXPECT_EQ(tool.type, k.type);
        EXPECT_NEAR(tool.radius, k.radius, 1e-12);
        EXPECT_NEAR(tool.cornerRad, k.cornerRad, 1e-12);
        EXPECT_NEAR(tool.length, k.length, 1e-12);
        EXPECT_NEAR(tool.taperLen, 15 + k.offset, 1e-12);
        EXPECT_NEAR(tool.shankRad, 5 + k.offset, 1e-12);
        EXPECT_EQ(tool.shankLen, 30);
        EXPECT_STREQ(tool.holderName, "HSK63");
        ASSERT_GE(prof.nSeg, 2);
        // The profile's bottom is the offset tip; its flank meets the tip
        // plane at the record's radius.
        EXPECT_NEAR(prof.bottom, -k.offset, 1e-12);
        // Without taper the flank is vertical and the radius rule can be applied to the profile
        // directly. With taper the radius changes along the flank, so it has to be projected down
        // to the tip plane.
        if (k.data.v[2] == 0) {
            EXPECT_NEAR(M5ToolRadius(&prof), tool.radius, 1e-9);
        } else {
            const M5ToolSeg *flank = nullptr;
            // The flank is taken as the first line whose two end radii differ, which skips
            // vertical lines such as a shank.
            for (int i = 0; i < prof.nSeg && !flank; ++i)
                if (prof.segs[i].kind == M5SEG_LINE && prof.segs[i].rHi != prof.segs[i].rLo) flank = &prof.segs[i];
            ASSERT_NE(flank, nullptr);
            double slope = (flank->rHi - flank->rLo) / (flank->zHi - flank->zLo);
            EXPECT_NEAR(slope, std::tan(k.data.v[2]), 1e-12);
            // Extends the flank from its lower end to the profile's bottom. With a corner radius
            // the flank starts above the tip plane, so its own lower radius would not be the
            // record's radius.
            EXPECT_NEAR(flank->rLo + (prof.bottom - flank->zLo) * slope, tool.radius, 1e-9);
        }
        // The next call writes a new pointer into prof, so the segments must be freed before it or
        // they would leak.
        RkMemFree(&prof.segs);
    }
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST_F(MillTool, NegativeOffsetBeyondTheRadiusGivesRadiusZero) {
    ToolData d(10, 0, 0);
    int id = CmDbAddTool("mill", "flat", "", d.v, nullptr, 0);
    // The offset would take the radius and the shank radius from 5 to -1 and the corner from 0 to
    // -6. They are held at 0, so no negative size reaches the record.
    RkM5MillTool(-6, id, d.v, &tool, &prof);
    EXPECT_EQ(tool.radius, 0.0);
    EXPECT_EQ(tool.cornerRad, 0.0);
    EXPECT_EQ(tool.shankRad, 0.0);
}

TEST_F(MillTool, HostTypeNamesChooseTheShapeTypes) {
    M5ToolSeg shape[2] = {};
    shape[0].kind = M5SEG_TIP, shape[0].radius = shape[0].rHi = 4;
    shape[1].kind = M5SEG_LINE, shape[1].rLo = shape[1].rHi = shape[1].radius = 4, shape[1].zHi = 30;
    ToolData d(8, 0, 0);
    struct Case {
        const char *type, *stype;
        int expect;
    } cases[] = {{"wheel", "x", 6}, {"lollipop", "x", 7}, {"tslot", "x", 8}, {"cround", "x", 9}, {"mill", "wheel", 6}};
    // The host's type name is looked at first. A plain "mill" says nothing about the shape, so
    // there the subtype decides, and "wheel" as a subtype gives the same type 6 as "wheel" as a
    // type.
    for (Case &k : cases) {
        SCOPED_TRACE(k.type);
        int id = CmDbAddTool(k.type, k.stype, "H", d.v, shape, 2);
        // A subtype query would fail: the four type names never ask it.
        CmDbFailQuery("stype", std::strcmp(k.type, "mill") == 0 ? 0 : 1, 77);
        ASSERT_EQ(RkM5MillTool(0, id, d.v, &tool, &prof), 0);
        EXPECT_EQ(tool.type, k.expect);
        // Offset 0: the host's shape exactly as stored.
        ASSERT_EQ(prof.nSeg, 2);
        EXPECT_EQ(std::memcmp(prof.segs, shape, sizeof shape), 0);
        RkMemFree(&prof.segs);
    }
}

TEST_F(MillTool, HostShapeIsOffsetOnlyBeyondTheZero) {
    M5ToolSeg shape[2] = {};
    shape[0].kind = M5SEG_TIP, shape[0].radius = shape[0].rHi = 4;
    shape[1].kind = M5SEG_LINE, shape[1].rLo = shape[1].rHi = shape[1].radius = 4, shape[1].zHi = 30;
    ToolData d(8, 0, 0);
    int id = CmDbAddTool("tslot", "", "", d.v, shape, 2);
    // An offset of 1e-13 counts as zero, so the stored shape comes back byte for byte instead of
    // going through the offset computation.
    ASSERT_EQ(RkM5MillTool(1e-13, id, d.v, &tool, &prof), 0);
    EXPECT_EQ(std::memcmp(prof.segs, shape, sizeof shape), 0);
    RkMemFree(&prof.segs);
    ASSERT_EQ(RkM5MillTool(0.5, id, d.v, &tool, &prof), 0);
    // The tip at height 0 moves down by the offset, and the vertical flank moves outward from 4 to
    // 4.5.
    EXPECT_EQ(prof.bottom, -0.5);
    EXPECT_NEAR(M5ToolRadius(&prof), 4.5, 1e-12);
}

TEST_F(MillTool, FailureTable) {
    ToolData good(10, 0, 2);
    M5ToolSeg badShape[1] = {};
    badShape[0].kind = 7;  // no segment kind the host can offset

    // Host queries that fail pass their code up without a record.
    int id = CmDbAddTool("mill", "bull", "H", good.v, nullptr, 0);
    // The query's own code, 55, must come back unchanged. The holder name is filled with x
    // beforehand to show that a failure in any of the three queries leaves it unwritten.
    for (const char *q : {"type", "stype", "holder"}) {
        SCOPED_TRACE(q);
        CmDbFailQuery(q, 1, 55);
        std::memset(tool.holderName, 'x', sizeof tool.holderName);
        EXPECT_EQ(RkM5MillTool(0, id, good.v, &tool, &prof), 55);
        EXPECT_EQ(tool.holderName[0], 'x');
        EXPECT_EQ(prof.segs, nullptr);
        // Disarms the query again; otherwise it would still fail in the next round and in the
        // cases below, which use the same tool.
        CmDbFailQuery(q, 0, 0);
    }
    EXPECT_TRUE(m5test::moduleRecords().empty());

    // Invalid dimensions: error 23 and 1.
    ToolData zeroLen(10, 0, 2, 0);
    // Length 0 with no offset stays 0, so classification refuses the record. Its code 1 is passed
    // on, and the failure is logged once.
    EXPECT_EQ(RkM5MillTool(0, id, zeroLen.v, &tool, &prof), 1);
    auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], "mill5", 23, "M5_LOG(M5ERR_CUTTER_DIMENSIONS)");

    // The standard profile cannot be built: projection library error 9.
    hy::clearLogRecords();
    // At a taper of a right angle the flank would lie in the tip plane. The dimensions still pass
    // classification, so the failure comes from the profile builder with its own code.
    ToolData flatTaper(10, M_PI / 2, 0);
    EXPECT_EQ(RkM5MillTool(0, id, flatTaper.v, &tool, &prof), MILL3_ERR_TOOL);
    recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], "tlprj", 9, "M5_LOG_CAT(M5CAT_TLPRJ, M5TLPRJ_PROFILE_BUILD)");

    // No host shape: error 29 with the database's message 697.
    hy::clearLogRecords();
    // A wheel has no standard profile to fall back on, so a tool registered without a shape is an
    // error, whereas the "mill" tools above are built from their data.
    int wheel = CmDbAddTool("wheel", "", "H", good.v, nullptr, 0);
    EXPECT_EQ(RkM5MillTool(0, wheel, good.v, &tool, &prof), CMDB_ERR_NO_SHAPE);
    recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], "tlprj", 29, "M5_LOG_CAT2(M5CAT_TLPRJ, M5TLPRJ_SHAPE_READ");
    EXPECT_NE(recs[0].text.find(RkMsg(RkCamDbMsgID(), 697)), std::string::npos);

    // The shape cannot be offset: error 28, and the shape is not left behind.
    hy::clearLogRecords();
    int odd = CmDbAddTool("tslot", "", "H", good.v, badShape, 1);
    // The offset must not be zero here: with 0 the shape would be handed over as stored, and its
    // unknown segment kind would not be noticed.
    EXPECT_EQ(RkM5MillTool(0.5, odd, good.v, &tool, &prof), CAMGEOM_ERR_PROFILE);
    EXPECT_EQ(prof.segs, nullptr);
    recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    expectRecord(recs[0], "tlprj", 28, "M5_LOG_CAT(M5CAT_TLPRJ, M5TLPRJ_PROFILE_OFFSET)");

    // Null outputs are refused.
    EXPECT_EQ(RkM5MillTool(0, id, nullptr, &tool, &prof), 1);
    EXPECT_EQ(RkM5MillTool(0, id, good.v, nullptr, &prof), 1);
    EXPECT_EQ(RkM5MillTool(0, id, good.v, &tool, nullptr), 1);
}

TEST(ToolRadius, RuleOverSegmentKindsAndShortProfiles) {
    auto seg = [](int kind, double radius, double rLo, double rHi, double ctr, double arc) {
        M5ToolSeg s{};
        s.kind = kind, s.radius = radius, s.rLo = rLo, s.rHi = rHi, s.arcCtrR = ctr, s.arcRad = arc;
        return s;
    };
    // The numbers differ so that most results name the field they came from: 5 is the arc's centre
    // plus its radius, 6 the line's lower radius, 7.5 the radius field of another kind, and 3 the
    // tip's. For both the arc and the line the radius field is 9.
    const M5ToolSeg tip = seg(3, 3, 0, 3, 0, 0), arc = seg(2, 9, 0, 0, 3, 2), line = seg(1, 9, 6, 4, 0, 0),
                    other = seg(5, 7.5, 0, 0, 0, 0);
    // An arc is measured by centre plus radius when it is the first segment or the third one
    // behind a tip. Directly behind the tip it is read by its radius field, hence 9 instead of 5.
    // A tip with nothing behind it supplies its own 3.
    struct Case {
        const char *what;
        std::vector<M5ToolSeg> s;
        double expect;
    } cases[] = {
        {"first segment an arc", {arc, line}, 5},
        {"arc behind the tip", {tip, line, arc}, 5},
        {"line behind the tip", {tip, line, line}, 6},
        {"line first", {line, line}, 6},
        {"other kind", {other, line}, 7.5},
        {"arc right behind a tip is read by its radius", {tip, arc, line}, 9},
        {"tip and arc only", {tip, arc}, 9},
        {"lone tip element", {tip}, 3},
        {"lone line", {line}, 6},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        M5ToolProfile p{10, 0, static_cast<int>(k.s.size()), k.s.data()};
        EXPECT_EQ(M5ToolRadius(&p), k.expect);
    }
    M5ToolProfile empty{0, 0, 0, nullptr};
    // A profile without segments and a null profile both give 0, so a caller sees radius zero and
    // no error code.
    EXPECT_EQ(M5ToolRadius(&empty), 0.0);
    EXPECT_EQ(M5ToolRadius(nullptr), 0.0);
}
