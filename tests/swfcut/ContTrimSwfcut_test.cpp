// Containment trimming of swarf point lists: a stadium pass in a
// rectangle, exits and re-entries, a thin gap between two profiles, the
// restart outside, trailing outside points, emptied lists, short segments
// after the first trim, and every failure.
#include "swfcut/Auto/SwfOutput.h"

#include "mill5/mill5.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01;

struct P {
    double x, y;
    int kind;
    double z = 0;
};

// A point of number i at (x, y, z): its other fields vary with i, so that
// interpolated points can be told from copies.
SwfCutPt point(const P &p, int i) {
    SwfCutPt c;
    std::memset(&c, 0, sizeof c);
    c.kind = p.kind;
    c.tip[0] = p.x, c.tip[1] = p.y, c.tip[2] = p.z;
    c.top[0] = p.x, c.top[1] = p.y, c.top[2] = p.z + 20 + i;
    c.axis[0] = 0.1 * i, c.axis[2] = 1;
    const double la = std::hypot(c.axis[0], c.axis[2]);
    c.axis[0] /= la, c.axis[2] /= la;
    c.toSurf[1] = 1;
    c.down[2] = -1;
    c.axialLen = 2 * i;
    c.contact.u = i;
    c.contact.pt[0] = p.x + 1, c.contact.pt[1] = p.y, c.contact.pt[2] = p.z + 5;
    c.contact.normal[1] = 1;
    return c;
}

struct Path {
    SwfPassPts p{};
    explicit Path(const std::vector<P> &pts) {
        p.n = p.cap = int(pts.size());
        if (p.n) {
            EXPECT_EQ(RkMemAlloc(p.n * int(sizeof(SwfCutPt)), &p.pts), 0);
            for (int i = 0; i < p.n; ++i) p.pts[i] = point(pts[size_t(i)], i);
        }
    }
    ~Path() { RkMemFree(&p.pts); }
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;
};

// Corners of an axis-aligned rectangle, counter-clockwise.
struct Rect {
    double xy[8];
    Rect(double x0, double y0, double x1, double y1) : xy{x0, y0, x1, y0, x1, y1, x0, y1} {}
    RkProf2d prof() const { return {4, xy}; }
};

void expectPoints(const SwfPassPts &got, const std::vector<P> &want) {
    ASSERT_EQ(got.n, int(want.size()));
    ASSERT_GE(got.cap, got.n);
    for (int i = 0; i < got.n; ++i) {
        EXPECT_NEAR(got.pts[i].tip[0], want[size_t(i)].x, 1e-9) << "point " << i;
        EXPECT_NEAR(got.pts[i].tip[1], want[size_t(i)].y, 1e-9) << "point " << i;
        EXPECT_NEAR(got.pts[i].tip[2], want[size_t(i)].z, 1e-9) << "point " << i;
        EXPECT_EQ(got.pts[i].kind, want[size_t(i)].kind) << "point " << i;
    }
}

// The stadium: straights along y = -5 and y = 5 from x = -10 to 10, a
// half circle of radius 5 at each end, run counter-clockwise from (-10, -5).
std::vector<P> stadium() {
    std::vector<P> pts;
    for (int i = 0; i < 6; ++i) pts.push_back({-10.0 + 4 * i, -5, 1});
    for (int i = 1; i <= 8; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 8;
        pts.push_back({10 + 5 * std::cos(a), 5 * std::sin(a), 1});
    }
    for (int i = 1; i < 6; ++i) pts.push_back({10.0 - 4 * i, 5, 1});
    for (int i = 1; i <= 8; ++i) {
        const double a = M_PI / 2 + i * M_PI / 8;
        pts.push_back({-10 + 5 * std::cos(a), 5 * std::sin(a), 1});
    }
    return pts;
}

} // namespace

TEST(SwfContTrim, StadiumInARectangle) {
    const std::vector<P> in = stadium();
    Path p(in);
    const Rect r(-8, -20, 8, 20);
    const RkProf2d prof = r.prof();
    ASSERT_EQ(ContTrimSwfcut(1, &prof, kTol, &p.p), 0);
    // Starts at the entry on the bottom straight (the outside start dropped),
    // leaves at x = 8 with a cutting point, the half circle outside as
    // breaks (the last replaced by the re-entry), and ends at the exit on
    // the top straight (the outside tail dropped).
    std::vector<P> want = {{-8, -5, 1}, {-6, -5, 1}, {-2, -5, 1}, {2, -5, 1}, {6, -5, 1}, {8, -5, 1}};
    for (int i = 1; i <= 7; ++i) want.push_back({in[size_t(5 + i)].x, in[size_t(5 + i)].y, 0});
    for (double x : {8.0, 6.0, 2.0, -2.0, -6.0, -8.0}) want.push_back({x, 5, 1});
    expectPoints(p.p, want);
    // The entry is point 0 moved halfway to point 1; the exit point 5 (a
    // copy of point 5) moved back from it halfway along the segment.
    const SwfCutPt &entry = p.p.pts[0], &exit = p.p.pts[5];
    EXPECT_NEAR(entry.contact.u, 0.5, 1e-12);
    EXPECT_NEAR(entry.axialLen, 1, 1e-12);
    EXPECT_EQ(entry.top[2], 20);  // the copied point's own
    EXPECT_NEAR(exit.contact.u, 4.5, 1e-12);
    EXPECT_NEAR(exit.contact.pt[0], 9, 1e-12);
    EXPECT_EQ(exit.top[2], 25);
    EXPECT_NEAR(std::hypot(exit.axis[0], exit.axis[2]), 1, 1e-12);
    EXPECT_GT(exit.axis[0], 0.4 / std::hypot(0.4, 1));
    EXPECT_LT(exit.axis[0], 0.5 / std::hypot(0.5, 1));
    const SwfCutPt &reentry = p.p.pts[13];
    EXPECT_NEAR(reentry.contact.u, 13.5, 1e-12);
    EXPECT_EQ(reentry.top[2], 33);
}

TEST(SwfContTrim, ExitsReentriesGapsAndEnds) {
    const Rect box(0, 0, 10, 10), left(0, 0, 4, 10), right(6, 0, 10, 10);
    const RkProf2d one[1] = {box.prof()}, two[2] = {left.prof(), right.prof()};
    struct Case {
        const char *what;
        int nProf;
        const RkProf2d *prof;
        std::vector<P> in, want;
    } cases[] = {
        {"wholly inside: unchanged", 1, one, {{1, 1, 1}, {5, 5, 1}, {9, 1, 1}}, {{1, 1, 1}, {5, 5, 1}, {9, 1, 1}}},
        {"out in one segment, back in the next: the exit becomes a break", 1, one,
         {{2, 5, 1}, {6, 12, 1}, {9, 5, 1}},
         {{2, 5, 1}, {2 + 4 * 5.0 / 7, 10, 0}, {6 + 3 * 2.0 / 7, 10, 1}, {9, 5, 1}}},
        {"across the thin gap", 2, two, {{1, 5, 1}, {9, 5, 1}}, {{1, 5, 1}, {4, 5, 0}, {6, 5, 1}, {9, 5, 1}}},
        {"starts outside", 1, one, {{-5, 5, 1}, {-1, 5, 1}, {5, 5, 1}, {8, 5, 1}},
         {{0, 5, 1}, {5, 5, 1}, {8, 5, 1}}},
        {"ends outside", 1, one, {{5, 5, 1}, {15, 5, 1}, {20, 5, 1}, {25, 5, 1}}, {{5, 5, 1}, {10, 5, 1}}},
        {"a segment from a break is copied", 1, one, {{5, 5, 0}, {15, 5, 1}, {16, 5, 1}, {8, 5, 1}},
         {{5, 5, 0}, {15, 5, 1}, {16, 5, 0}, {10, 5, 1}, {8, 5, 1}}},
        {"a vertical step after the first trim is copied", 1, one,
         {{5, 5, 1}, {15, 5, 1}, {15, 5, 1, 1}, {25, 5, 1, 1}}, {{5, 5, 1}, {10, 5, 1}, {15, 5, 1, 1}}},
        {"a vertical step before any trim is split", 1, one, {{15, 5, 1}, {15, 5, 1, 1}, {5, 5, 1, 1}},
         {{10, 5, 1, 1}, {5, 5, 1, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Path p(c.in);
        ASSERT_EQ(ContTrimSwfcut(c.nProf, c.prof, kTol, &p.p), 0);
        expectPoints(p.p, c.want);
    }
}

TEST(SwfContTrim, ListsLeftWithFewerThanTwoPointsAreEmptied) {
    const Rect box(0, 0, 10, 10);
    const RkProf2d prof = box.prof();
    const std::vector<std::vector<P>> lists = {
        {{-5, 5, 1}, {-5, 6, 1}, {-6, 7, 1}},  // all outside
        {{5, 5, 1}, {6, 5, 0}},                // one point left (the break after it dropped)
    };
    for (const auto &in : lists) {
        Path p(in);
        ASSERT_EQ(ContTrimSwfcut(1, &prof, kTol, &p.p), 0);
        EXPECT_EQ(p.p.n, 0);
        EXPECT_EQ(p.p.cap, 0);
        EXPECT_EQ(p.p.pts, nullptr);
    }
    // No profile or a single point: untouched.
    Path p({{-5, 5, 1}, {-5, 6, 1}});
    const SwfCutPt *before = p.p.pts;
    EXPECT_EQ(ContTrimSwfcut(0, &prof, kTol, &p.p), 0);
    EXPECT_EQ(ContTrimSwfcut(1, nullptr, kTol, &p.p), 0);
    p.p.n = 1;
    EXPECT_EQ(ContTrimSwfcut(1, &prof, kTol, &p.p), 0);
    EXPECT_EQ(p.p.pts, before);
    EXPECT_EQ(p.p.n, 1);
    EXPECT_EQ(p.p.cap, 2);
    EXPECT_EQ(ContTrimSwfcut(1, &prof, kTol, nullptr), 0);
}

// Every refused allocation (the output and its growth, logged, and the
// splitter's pieces) and a refused segment leave the list as it was.
TEST(SwfContTrim, FailuresLeaveTheListAsItWas) {
    const std::set<int> lines = m5test::sourceLines("swfcut/Utils/ContTrimSwfcut.cpp", "M5_LOG(M5ERR_NO_MEMORY)");
    ASSERT_EQ(lines.size(), 3u);
    // A zigzag across the gap between two profiles: every segment gives two
    // pieces, so the output grows.
    const Rect left(0, 0, 4, 30), right(6, 0, 10, 30);
    const RkProf2d two[2] = {left.prof(), right.prof()};
    std::vector<P> zigzag;
    for (int i = 0; i < 10; ++i) zigzag.push_back({i % 2 ? 9.0 : 1.0, 1.0 + i, 1});
    std::set<int> seen;
    for (long long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        hy::clearLogRecords();
        Path p(zigzag);
        std::vector<SwfCutPt> copy(p.p.pts, p.p.pts + p.p.n);
        const SwfCutPt *arr = p.p.pts;
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        KelqMemFailAt(k, 0);
        const int st = ContTrimSwfcut(2, two, kTol, &p.p);
        KelqMemGetStats(&after);
        KelqMemClearFault();
        if (after.failures == before.failures) {
            EXPECT_EQ(st, 0);
            break;
        }
        EXPECT_EQ(st, KELQ_MEM_NOMEM);
        EXPECT_EQ(p.p.pts, arr);
        ASSERT_EQ(p.p.n, int(copy.size()));
        EXPECT_EQ(std::memcmp(p.p.pts, copy.data(), copy.size() * sizeof(SwfCutPt)), 0);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        for (const auto &r : m5test::moduleRecords()) {
            EXPECT_EQ(r.text, RkErrMsg(RkMill5ErrID(), 11));
            EXPECT_EQ(r.func, "ContTrimSwfcut");
            EXPECT_EQ(r.level, 4);
            EXPECT_FALSE(r.alertForm);
            EXPECT_EQ(lines.count(r.line), 1u) << r.line;
            seen.insert(r.line);
        }
    }
    EXPECT_GE(seen.size(), 2u) << "the first allocation and a growth";
    // A segment the splitter refuses: its status, no record.
    hy::clearLogRecords();
    Path p({{1, 1, 1}, {NAN, 1, 1}, {3, 1, 1}});
    EXPECT_EQ(ContTrimSwfcut(2, two, kTol, &p.p), CAMGEOM_ERR_INPUT);
    EXPECT_EQ(p.p.n, 3);
    EXPECT_TRUE(std::isnan(p.p.pts[1].tip[0]));
    EXPECT_TRUE(m5test::moduleRecords().empty());
}
