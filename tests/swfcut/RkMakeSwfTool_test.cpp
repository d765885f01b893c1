// The swarf tool: stock offsets, the three offset profiles and their tops,
// the builders' failures; the largest radius up to a height; the holder
// clearance tilt.
#include "swfcut/Utils/SwfUtils.h"
#include "support/fixtures.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"
#include "kelq/testing/CamDb.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Passed as offset B to make the host's builders fail on the second profile, after the first has
// been built.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A flat cutter record of radius 5, length 40, shank Ø10 x 30.
M5MillTool flatTool() {
    M5MillTool t;
    // Zeroes the padding bytes too, since a test compares whole tool records with memcmp, and
    // leaves holderName empty until a test sets it.
    std::memset(&t, 0, sizeof t);
    t.type = M5TOOL_FLAT;
    t.radius = 5, t.length = 40, t.taperLen = 15;
    t.shankRad = 5, t.shankLen = 30;
    t.effRadius = 5;
    t.cosTaper = 1;
    return t;
}

// Arguments come in pairs of radius and height, lower end first. The segment's radius field takes
// the larger end, so lineSeg(4, 10, 8, 20) has radius 8.
M5ToolSeg lineSeg(double r0, double z0, double r1, double z1) {
    M5ToolSeg s;
    std::memset(&s, 0, sizeof s);
    s.kind = M5SEG_LINE;
    s.zLo = z0, s.zHi = z1, s.rLo = r0, s.rHi = r1, s.radius = std::fmax(r0, r1);
    return s;
}

// The parameters with the given stock offsets and limit surfaces.
struct Params {
    M5SwfParams p;
    M5SrfInfo startInfo{}, endInfo{};
    M5SrfRec start{}, end{};
    Params(double offA, double offB) {
        std::memset(&p, 0, sizeof p);
        p.offA = offA, p.offB = offB;
        // The records point at members of this same object, and so do p.startLim and p.endLim once
        // a limit is set. A copy would still point into the original, so keep a Params in place
        // for as long as its p is used.
        start.info = &startInfo, end.info = &endInfo;
    }
    // Returns the object so calls can be chained. Without this call nStartLim stays 0 and startLim
    // null from the memset, which is how a case without a start limit is made.
    Params &startLimit(double stock) { return startInfo.stock = stock, p.nStartLim = 1, p.startLim = &start, *this; }
    Params &endLimit(double stock) { return endInfo.stock = stock, p.nEndLim = 1, p.endLim = &end, *this; }
};

struct SwfToolOwner {
    SwfTool t;
    // Zeroing leaves the three segs pointers null until a builder sets them. The failure tests
    // compare them with null, and the destructor would otherwise read indeterminate pointers after
    // a call that built nothing.
    SwfToolOwner() { std::memset(&t, 0, sizeof t); }
    ~SwfToolOwner() {
        RkMemFree(&t.profA.segs);
        RkMemFree(&t.profB.segs);
        RkMemFree(&t.profC.segs);
    }
};

} // namespace

// offC takes the stock of the start limit, else of the end limit, else offA. offA replaces a stock
// only when its magnitude is strictly larger: with stocks 0.2 and 0.7 and offA 0.1 the result is
// 0.2, although 0.7 is the larger stock.
TEST(MakeSwfTool, StockOffsetCFromTheFirstLimitSurfaceUnlessAIsLarger) {
    struct Case {
        const char *what;
        double offA;
        int limits;  // 0 none, 1 start limit, 2 end limit only, 3 both
        double startStock, endStock;
        double offC;
    } cases[] = {
        {"no limits", 0.3, 0, 0, 0, 0.3},
        {"no limits, offA 0", 0.0, 0, 0, 0, 0.0},
        {"stock 0.5, offA -1: the magnitude decides", -1.0, 1, 0.5, 0, -1.0},
        {"stock 0.5, offA 0.3", 0.3, 1, 0.5, 0, 0.5},
        {"end limit only", 0.1, 2, 0, 0.7, 0.7},
        {"the start limit first", 0.1, 3, 0.2, 0.7, 0.2},
        {"equal magnitudes keep the stock", -0.5, 1, 0.5, 0, 0.5},
    };
    const M5MillTool tool = flatTool();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Params prm(c.offA, 0.2);
        // limits is a bit mask: bit 1 sets the start limit and bit 2 the end limit, so 3 sets
        // both.
        if (c.limits & 1) prm.startLimit(c.startStock);
        if (c.limits & 2) prm.endLimit(c.endStock);
        SwfToolOwner o;
        ASSERT_EQ(RkMakeSwfTool(nullptr, &tool, &prm.p, &o.t), 0);
        EXPECT_EQ(o.t.offA, c.offA);
        EXPECT_EQ(o.t.offB, 0.2);
        EXPECT_EQ(o.t.offC, c.offC);
        EXPECT_EQ(std::memcmp(&o.t.tool, &tool, sizeof tool), 0);
    }
}

TEST(MakeSwfTool, StandardCutterProfilesAreTheHostsOffsetProfiles) {
    M5MillTool tool = flatTool();
    tool.type = M5TOOL_BULLNOSE;
    tool.cornerRad = 2;
    std::strcpy(tool.holderName, "H1");
    Params prm(0.25, -0.5);
    // The stock 1.0 outweighs offset A of 0.25, so the third profile is built with 1.0 and differs
    // from the first.
    prm.startLimit(1.0);
    SwfToolOwner o;
    ASSERT_EQ(RkMakeSwfTool(nullptr, &tool, &prm.p, &o.t), 0);
    const M5ToolProfile *got[3] = {&o.t.profA, &o.t.profB, &o.t.profC};
    const double offs[3] = {0.25, -0.5, 1.0};
    for (int x = 0; x < 3; ++x) {
        SCOPED_TRACE(x);
        M5ToolProfile want{};
        // The sizes of the tool record are repeated here by hand, so a change to flatTool() or to
        // the corner radius above must be carried over to this call.
        ASSERT_EQ(MillToolOffset(0.0, offs[x], 5, 10, 0, 2, 10, 15, 40, 10, 30, nullptr, &want), 0);
        ASSERT_EQ(got[x]->nSeg, want.nSeg);
        EXPECT_EQ(got[x]->top, want.top);
        EXPECT_EQ(got[x]->bottom, want.bottom);
        EXPECT_EQ(std::memcmp(got[x]->segs, want.segs, sizeof(M5ToolSeg) * size_t(want.nSeg)), 0);
        EXPECT_NEAR(M5ToolRadius(got[x]), 5 + offs[x], 1e-12);
        RkMemFree(&want.segs);
    }
    // Each profile must own its array: SwfToolOwner frees all three, and a shared one would be
    // freed twice.
    EXPECT_NE(o.t.profA.segs, o.t.profB.segs);
    EXPECT_NE(o.t.profB.segs, o.t.profC.segs);
    EXPECT_NE(o.t.profA.segs, o.t.profC.segs);
}

TEST(MakeSwfTool, GeneralToolProfilesAreThreeNewArraysWithTheirTopsClamped) {
    // A general tool of length 3 and shank length 1: tops above 40 are cut to 40.
    for (double top : {50.0, 40.0, 30.0}) {
        SCOPED_TRACE(top);
        M5ToolSeg segs[2] = {lineSeg(0, 0, 4, 0), lineSeg(4, 0, 4, top)};
        M5ToolSeg before[2];
        std::memcpy(before, segs, sizeof segs);
        M5ToolProfile shape{top, 0, 2, segs};
        M5MillTool tool = flatTool();
        tool.type = M5TOOL_WHEEL;
        tool.length = 3, tool.shankLen = 1;
        Params prm(0.0, 0.5);
        // Offset A is 0 here, so the smaller-looking stock of -0.25 still wins by magnitude and
        // becomes the third offset.
        prm.endLimit(-0.25);
        SwfToolOwner o;
        ASSERT_EQ(RkMakeSwfTool(&shape, &tool, &prm.p, &o.t), 0);
        EXPECT_EQ(std::memcmp(segs, before, sizeof segs), 0) << "the shape is left as it is";
        EXPECT_EQ(shape.segs, segs);
        EXPECT_EQ(shape.top, top);
        const M5ToolProfile *p[3] = {&o.t.profA, &o.t.profB, &o.t.profC};
        const double offs[3] = {0.0, 0.5, -0.25};
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(x);
            ASSERT_NE(p[x]->segs, nullptr);
            EXPECT_NE(p[x]->segs, segs);
            EXPECT_NEAR(M5ToolRadius(p[x]), 4 + offs[x], 1e-9);
            // The offset tool's own top, unless it passes 40.
            M5ToolProfile want{};
            // Offsetting can move the top, so the expected value is taken from the offset shape
            // and then cut to 40, not from the input top.
            ASSERT_EQ(MkToolOffset(&shape, offs[x], 0, &want), 0);
            const double expected = want.top > 40 ? 40 : want.top;
            RkMemFree(&want.segs);
            EXPECT_EQ(p[x]->top, expected);
            // The last segment must end at the profile's top; clamping only the top field would
            // leave the two disagreeing.
            EXPECT_EQ(p[x]->segs[p[x]->nSeg - 1].zHi, expected);
        }
        EXPECT_NE(p[0]->segs, p[1]->segs);
        EXPECT_NE(p[1]->segs, p[2]->segs);
        EXPECT_NE(p[0]->segs, p[2]->segs);
    }
}

TEST(MakeSwfTool, HostBuilderFailureIsLoggedAndReturnedAtOnce) {
    struct Case {
        const char *what;
        int type;
        double offB;
        bool shapeless;
        int failsAt;  // profile that fails: 0 A, 1 B
        int code;     // of the host's catalogue
    } cases[] = {
        {"standard cutter, bad offset B", M5TOOL_FLAT, kNaN, false, 1, 9},
        {"standard cutter of no size", -100, 0.1, false, 0, 9},
        {"general tool, bad offset B", M5TOOL_WHEEL, kNaN, false, 1, 28},
        {"general tool without a shape", M5TOOL_LOLLIPOP, 0.1, true, 0, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5ToolSeg segs[2] = {lineSeg(0, 0, 4, 0), lineSeg(4, 0, 4, 20)};
        M5ToolProfile shape{20, 0, 2, segs};
        M5MillTool tool = flatTool();
        tool.type = c.type;
        // -100 is a marker of this table and not a tool type: it becomes a flat cutter of radius
        // 0, which already fails on profile A.
        if (c.type == -100) tool.type = M5TOOL_FLAT, tool.radius = 0;
        Params prm(0.0, c.offB);
        SwfToolOwner o;
        // Records left by earlier cases would break the count of exactly one below.
        hy::clearLogRecords();
        const int st = RkMakeSwfTool(c.shapeless ? nullptr : &shape, &tool, &prm.p, &o.t);
        EXPECT_EQ(st, c.code == 9 ? MILL3_ERR_TOOL : CAMGEOM_ERR_PROFILE);
        // Profiles are built in the order A, B, C. A bad offset B therefore leaves A in place for
        // the caller to free, while a failure on A leaves all three null.
        EXPECT_EQ(o.t.profA.segs != nullptr, c.failsAt > 0) << "profiles before the failure stay";
        EXPECT_EQ(o.t.profB.segs, nullptr);
        EXPECT_EQ(o.t.profC.segs, nullptr);
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        // rfind with position 0 matches only at the start, so the logged text must begin with the
        // catalogue message but may go on with details.
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkTlprjErrID(), c.code), 0), 0u) << recs[0].text;
        EXPECT_EQ(recs[0].path, "src/swfcut/Utils/RkMakeSwfTool");
        EXPECT_EQ(recs[0].func, "RkMakeSwfTool");
        EXPECT_EQ(recs[0].level, 4);
        // The logged line is looked up among the source lines that hold M5_LOG_CAT instead of
        // being fixed here, so edits that shift the source do not break the test.
        EXPECT_EQ(m5test::sourceLines("swfcut/Utils/RkMakeSwfTool.cpp", "M5_LOG_CAT").count(recs[0].line), 1u);
    }
}

TEST(MakeSwfTool, NullArgumentsAreRefused) {
    const M5MillTool tool = flatTool();
    Params prm(0, 0);
    SwfToolOwner o;
    // The shape is null in all three calls and is not what gets refused: a standard cutter is
    // built without one.
    EXPECT_EQ(RkMakeSwfTool(nullptr, nullptr, &prm.p, &o.t), 1);
    EXPECT_EQ(RkMakeSwfTool(nullptr, &tool, nullptr, &o.t), 1);
    EXPECT_EQ(RkMakeSwfTool(nullptr, &tool, &prm.p, nullptr), 1);
    EXPECT_EQ(o.t.profA.segs, nullptr);
}

TEST(SwfToolProfRadius, LargestRadiusUpToAHeight) {
    // A tip disc of radius 3, a flank opening to 4 at 10, a cone to 8 at 20,
    // a shank of 8: the cutting radius is the first flank's, 4.
    M5ToolSeg tip;
    std::memset(&tip, 0, sizeof tip);
    tip.kind = M5SEG_TIP, tip.radius = 3;
    M5ToolSeg segs[4] = {tip, lineSeg(3, 0, 4, 10), lineSeg(4, 10, 8, 20), lineSeg(8, 20, 8, 40)};
    const M5ToolProfile prof{40, 0, 4, segs};
    // The cutting radius is the lower bound of the results below. At height 5 the flank itself is
    // only 3 + 1 * 5 / 10 = 3.5 wide, yet 4 is expected; at 15 the cone gives 4 + 4 * 5 / 10 = 6.
    ASSERT_EQ(M5ToolRadius(&prof), 4);
    struct Case {
        double h, r;
    } cases[] = {
        {0, 4},        // the cutting radius
        {1e-13, 4},    // within 1e-12 of the tip
        {5, 4},        // the flank is narrower there than the cutting radius
        {15, 6},       // half way up the cone
        {20, 8},
        {100, 8},      // above every segment: their upper ends
        {-5, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        EXPECT_NEAR(RkSwfToolProfRadius(&prof, c.h), c.r, 1e-12);
    }
    // An arc counts whole at any height; a null profile gives 0.
    m5test::Profile ball(10, 0, 5, 40);
    // At height 0 the ball's outline has no width, so 5 shows that the arc is not cut off at the
    // height asked for.
    EXPECT_NEAR(RkSwfToolProfRadius(ball, 0), 5, 1e-12);
    EXPECT_NEAR(RkSwfToolProfRadius(ball, 2), 5, 1e-12);
    EXPECT_EQ(RkSwfToolProfRadius(nullptr, 10), 0);
    // A single segment: the cutting radius whatever the height.
    const M5ToolProfile one{0, 0, 1, segs + 1};
    EXPECT_EQ(RkSwfToolProfRadius(&one, 30), 4);
}

// Fixture for the clearance tilt: a database holding just the holder H1, a cutter of radius 5 and
// a retract distance. Tests change these members and then call tilt().
class SwfHolderTilt : public testing::Test {
protected:
    void SetUp() override {
        CmDbReset();
        const double h1[1][3] = {{0, 40, 30}};
        ASSERT_GE(CmDbAddHolder(CMDB_ROOT_DOCUMENT, "H1", 1, h1), 1);
        std::memset(&swf, 0, sizeof swf);
        swf.tool = flatTool();
        // The shank is made wider than the cutter's radius of 5, otherwise it would ask for no
        // tilt.
        swf.tool.shankRad = 8, swf.tool.shankLen = 20;
        std::memset(&ar, 0, sizeof ar);
        ar.retractDist = 10;
    }
    void TearDown() override {
        // Injected query failures and holders outlive a test object, so both are cleared here to
        // keep them out of the next test.
        CmDbFailQuery("planidx", 0, 0);
        CmDbFailQuery("layer", 0, 0);
        CmDbReset();
    }
    // The angle is both input and output: it is raised when the clearance needs more and otherwise
    // left alone, so a result equal to start means no change.
    double tilt(double y, double start = 0) {
        double a = start;
        RkSwfHolderTilt(&swf, nullptr, &ar, y, &a);
        return a;
    }
    SwfTool swf;
    M5AppRetData ar;
};

TEST_F(SwfHolderTilt, HolderH1AndTheShank) {
    std::strcpy(swf.tool.holderName, "H1");
    // m = min(5, 10) = 5, L = 40: the holder's radius 20 beyond the flank.
    EXPECT_DOUBLE_EQ(tilt(36), std::atan(20.0 / 40));
    EXPECT_DOUBLE_EQ(tilt(35), std::atan(20.0 / 40)) << "L = m + y still tilts";
    ar.retractDist = 2;  // m = 2
    // With m = 2 the holder gives 20 - 5 + 2 = 17. The engagement must now reach 38, because L =
    // 40 may not exceed m + y.
    EXPECT_DOUBLE_EQ(tilt(38), std::atan(17.0 / 40));
    // A blank name: the shank (radius 8).
    ar.retractDist = 10;
    std::strcpy(swf.tool.holderName, "   ");
    // The same formula with the shank: 8 - 5 + 5 = 8.
    EXPECT_DOUBLE_EQ(tilt(36), std::atan(8.0 / 40));
    // A name the database does not hold: the shank too.
    std::strcpy(swf.tool.holderName, "H2");
    EXPECT_DOUBLE_EQ(tilt(36), std::atan(8.0 / 40));
}

TEST_F(SwfHolderTilt, CasesThatLeaveTheAngleUnchanged) {
    struct Case {
        const char *what;
        const char *holder;
        double shankRad, shankLen, length, y, start;
        const char *fail;
    } cases[] = {
        {"engaged too short: L > m + y", "H1", 8, 20, 40, 34.9, 0.1, nullptr},
        {"a larger angle is kept", "H1", 8, 20, 40, 36, 0.6, nullptr},
        {"a shank no wider than the flank", "", 5, 20, 40, 36, 0.1, nullptr},
        {"a shank without length", "", 8, 0, 40, 36, 0.1, nullptr},
        {"a tool shorter than m", "", 8, 20, 4, 36, 0.1, nullptr},
        {"the holder lookup fails", "H1", 8, 20, 40, 36, 0.1, "planidx"},
        {"the layer query fails", "H1", 8, 20, 40, 36, 0.1, "layer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what is left of the previous case's name before the shorter one is copied in.
        std::memset(swf.tool.holderName, 0, sizeof swf.tool.holderName);
        std::strcpy(swf.tool.holderName, c.holder);
        swf.tool.shankRad = c.shankRad, swf.tool.shankLen = c.shankLen, swf.tool.length = c.length;
        // A failed query differs from a name that is not found: falling back to the shank would
        // give atan(8 / 40), about 0.197, and raise the starting 0.1.
        if (c.fail) CmDbFailQuery(c.fail, 1, 77);
        // Most cases start at 0.1 and not 0, so a stray reset to zero would show. In the case
        // starting at 0.6 the holder asks only for atan(0.5), about 0.464.
        EXPECT_EQ(tilt(c.y, c.start), c.start);
        CmDbFailQuery("planidx", 0, 0);
        CmDbFailQuery("layer", 0, 0);
    }
    // A holder name filling its whole field is read within the field.
    std::memset(swf.tool.holderName, 'x', sizeof swf.tool.holderName);
    swf.tool.length = 40;
    // The unknown name leads to the shank, whose radius 8 and length 20 are still those set by the
    // last case of the table.
    EXPECT_DOUBLE_EQ(tilt(36), std::atan(8.0 / 40));
    // Null arguments do nothing.
    double a = 0.1;
    RkSwfHolderTilt(nullptr, nullptr, &ar, 36, &a);
    RkSwfHolderTilt(&swf, nullptr, nullptr, 36, &a);
    RkSwfHolderTilt(&swf, nullptr, &ar, 36, nullptr);
    EXPECT_EQ(a, 0.1);
}
