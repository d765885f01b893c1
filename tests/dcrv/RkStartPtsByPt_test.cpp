// Start points on point lists: one table over the three point layouts
// (plain points, guide-line points, surface loops), the guide-line foot's
// values, refused memory and the fault sweeps.
#include "dcrv/M5Dcrv.h"

#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// A list point: a position and the surface it lies on (surface loops only).
struct LP {
    P3 p;
    int srf = 0;
};

enum Which { PLAIN, CAM, MAP };

struct Outcome {
    int status = -99;
    double dist = -1;
    std::vector<LP> pts;
};

template <class T> void allocPts(T **pp, int n) {
    ASSERT_EQ(RkMemAllocZero(static_cast<int>(sizeof(T)) * n, reinterpret_cast<void **>(pp)), 0);
}

// Runs the layout's function on a host-allocated copy of `in`.
Outcome run(Which which, double tol, const P3 *P, const std::vector<LP> &in) {
    Outcome o;
    const int n0 = int(in.size());
    if (which == PLAIN) {
        double(*pts)[3] = nullptr;
        allocPts(&pts, n0);
        for (int i = 0; i < n0; ++i) std::memcpy(pts[i], in[i].p.data(), sizeof(P3));
        int n = n0;
        o.status = RkStartPtsByPt(tol, P ? P->data() : nullptr, &n, &pts);
        for (int i = 0; i < n; ++i) o.pts.push_back({{pts[i][0], pts[i][1], pts[i][2]}, 0});
        RkMemFree(reinterpret_cast<void **>(&pts));
    } else if (which == CAM) {
        CamPt *pts = nullptr;
        allocPts(&pts, n0);
        for (int i = 0; i < n0; ++i) std::memcpy(pts[i].pt, in[i].p.data(), sizeof(P3)), pts[i].normal[2] = 1;
        int n = n0;
        o.status = StartCamPtByPt(tol, P ? P->data() : nullptr, &n, &pts, &o.dist);
        for (int i = 0; i < n; ++i) o.pts.push_back({{pts[i].pt[0], pts[i].pt[1], pts[i].pt[2]}, 0});
        RkMemFree(reinterpret_cast<void **>(&pts));
    } else {
        M5MapList loop{};
        allocPts(&loop.pts, n0);
        loop.n = loop.cap = n0;
        for (int i = 0; i < n0; ++i) std::memcpy(loop.pts[i].loc.pt, in[i].p.data(), sizeof(P3)), loop.pts[i].srfIndex = in[i].srf;
        o.status = StartMapPtByPt(tol, P ? P->data() : nullptr, &loop, &o.dist);
        if (loop.cap != n0) {
            EXPECT_EQ(loop.cap, n0 + 10) << "the grown loop's capacity";
        }
        for (int i = 0; i < loop.n; ++i) {
            const M5MapPt &q = loop.pts[i];
            o.pts.push_back({{q.loc.pt[0], q.loc.pt[1], q.loc.pt[2]}, q.srfIndex});
        }
        RkMemFree(reinterpret_cast<void **>(&loop.pts));
    }
    return o;
}

const std::vector<LP> kSquare = {{{0, 0, 0}}, {{10, 0, 0}}, {{10, 10, 0}}, {{0, 10, 0}}, {{0, 0, 0}}};
// The square of two surfaces, its corner (10, 10) a seam of two points.
const std::vector<LP> kSeamSquare = {{{0, 0, 0}, 0},  {{10, 0, 0}, 0}, {{10, 10, 0}, 0},
                                     {{10, 10, 0}, 1}, {{0, 10, 0}, 1}, {{0, 0, 0}, 1}};
const std::vector<LP> kOpen = {{{0, 0, 0}}, {{10, 0, 0}}, {{10, 5, 0}}};

std::vector<LP> reversed(std::vector<LP> v) { return {v.rbegin(), v.rend()}; }

struct Case {
    const char *what;
    Which which;
    const std::vector<LP> *in;
    double tol;
    bool hasP;
    P3 P;
    int status;
    std::vector<LP> out;  // expected points (and surfaces of a loop)
    double dist;          // expected dist (guide lines and loops)
};

void expectList(const std::vector<LP> &got, const std::vector<LP> &want, bool srf) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i].p[k], want[i].p[k], 1e-12) << "point " << i;
        if (srf) {
            EXPECT_EQ(got[i].srf, want[i].srf) << "surface of point " << i;
        }
    }
}

} // namespace

TEST(StartPtsByPt, OneTableOverTheThreeLayouts) {
    const double t = 0.01;
    const std::vector<LP> footFirst = {{{5, 10, 0}}, {{0, 10, 0}}, {{0, 0, 0}}, {{10, 0, 0}}, {{10, 10, 0}},
                                       {{5, 10, 0}}};
    const std::vector<LP> footFirstMap = {{{5, 10, 0}}, {{0, 10, 0}}, {{0, 0, 0}},  {{0, 0, 0}},
                                          {{10, 0, 0}}, {{10, 10, 0}}, {{5, 10, 0}}};
    const std::vector<LP> corner = {{{10, 10, 0}}, {{0, 10, 0}}, {{0, 0, 0}}, {{10, 0, 0}}, {{10, 10, 0}}};
    const std::vector<LP> cornerMap = {{{10, 10, 0}}, {{0, 10, 0}}, {{0, 0, 0}},
                                       {{0, 0, 0}},   {{10, 0, 0}}, {{10, 10, 0}}};
    // Without the seam rule the start is the first point of the corner.
    const std::vector<LP> seamPlain = {{{10, 10, 0}}, {{10, 10, 0}}, {{0, 10, 0}},
                                       {{0, 0, 0}},   {{10, 0, 0}},  {{10, 10, 0}}};
    const std::vector<LP> seamMap = {{{10, 10, 0}, 1}, {{0, 10, 0}, 1}, {{0, 0, 0}, 1},  {{0, 0, 0}, 0},
                                     {{10, 0, 0}, 0},  {{10, 10, 0}, 0}, {{10, 10, 0}, 1}};
    const std::vector<LP> one = {{{1, 2, 3}}};
    const Case cases[] = {
        // The foot in the middle of the third side: n + 1 points, a loop n + 2.
        {"foot mid-side", PLAIN, &kSquare, t, true, {5, 12, 0}, 0, footFirst, 0},
        {"foot mid-side", CAM, &kSquare, t, true, {5, 12, 0}, 0, footFirst, 4},
        {"foot mid-side", MAP, &kSquare, t, true, {5, 12, 0}, 0, footFirstMap, 4},
        // A corner: the end of the nearest segment, no foot point.
        {"corner", PLAIN, &kSquare, t, true, {11, 11, 0}, 0, corner, 0},
        {"corner", CAM, &kSquare, t, true, {11, 11, 0}, 0, corner, 2},
        {"corner", MAP, &kSquare, t, true, {11, 11, 0}, 0, cornerMap, 2},
        {"already first", PLAIN, &kSquare, t, true, {-1, -1, 0}, 0, kSquare, 0},
        {"already first", CAM, &kSquare, t, true, {-1, -1, 0}, 0, kSquare, 2},
        {"already first", MAP, &kSquare, t, true, {-1, -1, 0}, 0, kSquare, 2},
        // Open: the end nearer by more than tol reverses; by less it stays.
        // (5, 3) lies sqrt(34) from the start and sqrt(29) from the end.
        {"open, end nearer by more than tol", PLAIN, &kOpen, t, true, {5, 3, 0}, 1, reversed(kOpen), 0},
        {"open, end nearer by more than tol", CAM, &kOpen, t, true, {5, 3, 0}, 0, reversed(kOpen), std::sqrt(29.0)},
        {"open, end nearer by less than tol", PLAIN, &kOpen, 1, true, {5, 3, 0}, 0, kOpen, 0},
        {"open, end nearer by less than tol", CAM, &kOpen, 1, true, {5, 3, 0}, 0, kOpen, std::sqrt(34.0)},
        {"open loop stays", MAP, &kOpen, t, true, {5, 3, 0}, 0, kOpen, 1e20},
        // A seam of two surfaces within tol at the nearest point: the loop
        // starts on the second surface and keeps both points of the old seam.
        {"seam takeover", MAP, &kSeamSquare, t, true, {11, 11, 0}, 0, seamMap, 2},
        {"seam, plain points", PLAIN, &kSeamSquare, t, true, {11, 11, 0}, 0, seamPlain, 0},
        {"no start point", PLAIN, &kSquare, t, false, {}, 0, kSquare, 0},
        {"no start point", CAM, &kSquare, t, false, {}, 0, kSquare, 1e20},
        {"no start point", MAP, &kSquare, t, false, {}, 0, kSquare, 1e20},
        {"one point", PLAIN, &one, t, true, {0, 0, 0}, 0, one, 0},
        {"one point", CAM, &one, t, true, {0, 0, 0}, 0, one, 1e20},
        {"one point", MAP, &one, t, true, {0, 0, 0}, 0, one, 1e20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.which == PLAIN ? " (plain)" : c.which == CAM ? " (guide line)" : " (loop)"));
        const Outcome o = run(c.which, c.tol, c.hasP ? &c.P : nullptr, *c.in);
        EXPECT_EQ(o.status, c.status);
        expectList(o.pts, c.out, c.which == MAP);
        if (c.which != PLAIN) {
            EXPECT_NEAR(o.dist, c.dist, 1e-9);
        }
    }
}

TEST(StartPtsByPt, NullAndNegativeCountsAreLeftAlone) {
    const double P[3] = {1, 1, 0};
    int n = -3;
    double(*pts)[3] = nullptr;
    EXPECT_EQ(RkStartPtsByPt(0.01, P, &n, &pts), 0);
    EXPECT_EQ(RkStartPtsByPt(0.01, P, nullptr, &pts), 0);
    n = 5;
    EXPECT_EQ(RkStartPtsByPt(0.01, P, &n, nullptr), 0);
    EXPECT_EQ(RkStartPtsByPt(0.01, P, &n, &pts), 0);  // a count without points
    double dist = 0;
    CamPt *cam = nullptr;
    EXPECT_EQ(StartCamPtByPt(0.01, P, &n, &cam, &dist), 0);
    EXPECT_EQ(dist, 1e20);
    EXPECT_EQ(StartCamPtByPt(0.01, P, nullptr, nullptr, nullptr), 0);
    dist = 0;
    EXPECT_EQ(StartMapPtByPt(0.01, P, nullptr, &dist), 0);
    EXPECT_EQ(dist, 1e20);
    M5MapList loop{};
    loop.n = -1;
    EXPECT_EQ(StartMapPtByPt(0.01, P, &loop, nullptr), 0);
    EXPECT_EQ(loop.n, -1);
}

// The foot of a guide line interpolates its eight values, the axis back to
// unit length; the foot of a loop copies its first point's own fields.
TEST(StartPtsByPt, FootValuesOfGuideLinesAndLoops) {
    CamPt *pts = nullptr;
    allocPts(&pts, 4);
    const double xyz[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(pts[i].pt, xyz[i], sizeof xyz[i]);
        pts[i].u = 10.0 * i, pts[i].v = i;
        pts[i].normal[2] = 1;
    }
    pts[2].normal[2] = 0, pts[2].normal[0] = 1;
    int n = 4;
    const double P[3] = {6, 6, 0};  // the foot lies at (5, 5), halfway along the second side
    double dist = 0;
    ASSERT_EQ(StartCamPtByPt(0.01, P, &n, &pts, &dist), 0);
    ASSERT_EQ(n, 5);
    EXPECT_NEAR(dist, 2, 1e-12);
    const double h = std::sqrt(0.5);
    for (int i : {0, 4}) {
        EXPECT_NEAR(pts[i].pt[0], 5, 1e-12);
        EXPECT_NEAR(pts[i].pt[1], 5, 1e-12);
        EXPECT_NEAR(pts[i].u, 15, 1e-12);
        EXPECT_NEAR(pts[i].v, 1.5, 1e-12);
        EXPECT_NEAR(pts[i].normal[0], h, 1e-12);
        EXPECT_NEAR(pts[i].normal[2], h, 1e-12);
    }
    RkMemFree(reinterpret_cast<void **>(&pts));

    M5MapList loop{};
    allocPts(&loop.pts, 4);
    loop.n = loop.cap = 4;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(loop.pts[i].loc.pt, xyz[i], sizeof xyz[i]);
        loop.pts[i].crvIndex = 100 + i;
        loop.pts[i].loc.u = i;
    }
    ASSERT_EQ(StartMapPtByPt(0.01, P, &loop, &dist), 0);
    ASSERT_EQ(loop.n, 6);
    EXPECT_EQ(loop.cap, 14);
    EXPECT_EQ(loop.pts[0].crvIndex, 101);  // a copy of the segment's first point
    EXPECT_NEAR(loop.pts[0].loc.u, 1.5, 1e-12);
    EXPECT_NEAR(loop.pts[0].loc.pt[0], 5, 1e-12);
    EXPECT_EQ(loop.pts[5].crvIndex, 101);
    RkMemFree(reinterpret_cast<void **>(&loop.pts));
}

// A refused allocation leaves the list as it was, logs 11 in the plain
// form and holds nothing; the sweep runs every allocation of every layout.
TEST(StartPtsByPtSweep, RefusedMemoryLeavesTheListAndHoldsNothing) {
    const double P[3] = {5, 12, 0};
    const std::set<int> lines = m5test::sourceLines("dcrv/RkStartPtsByPt.cpp", "M5ERR_NO_MEMORY");
    ASSERT_EQ(lines.size(), 2u);
    struct Layout {
        const char *func;
        int nomem;
    } layouts[] = {{"RkStartPtsByPt", -1}, {"StartCamPtByPt", KELQ_MEM_NOMEM}, {"StartMapPtByPt", KELQ_MEM_NOMEM}};
    for (int which = PLAIN; which <= MAP; ++which) {
        SCOPED_TRACE(layouts[which].func);
        double(*plain)[3] = nullptr;
        CamPt *cam = nullptr;
        M5MapList loop{};
        int n = 0;
        m5test::FaultSweep s;
        s.prepare = [&] {
            n = int(kSquare.size());
            loop = M5MapList{};
            loop.n = loop.cap = n;
            allocPts(&plain, n);
            allocPts(&cam, n);
            allocPts(&loop.pts, n);
            for (int i = 0; i < n; ++i) {
                std::memcpy(plain[i], kSquare[i].p.data(), sizeof(P3));
                std::memcpy(cam[i].pt, kSquare[i].p.data(), sizeof(P3));
                std::memcpy(loop.pts[i].loc.pt, kSquare[i].p.data(), sizeof(P3));
            }
        };
        s.cleanup = [&] {
            RkMemFree(reinterpret_cast<void **>(&plain));
            RkMemFree(reinterpret_cast<void **>(&cam));
            RkMemFree(reinterpret_cast<void **>(&loop.pts));
        };
        s.call = [&] {
            int st = 0, m = 0;
            const double *first = nullptr;
            if (which == PLAIN)
                st = RkStartPtsByPt(0.01, P, &n, &plain), m = n, first = plain[0];
            else if (which == CAM)
                st = StartCamPtByPt(0.01, P, &n, &cam, nullptr), m = n, first = cam[0].pt;
            else
                st = StartMapPtByPt(0.01, P, &loop, nullptr), m = loop.n, first = loop.pts[0].loc.pt;
            // Refused: the square as it was; else started at the foot.
            EXPECT_EQ(m, st ? 5 : which == MAP ? 7 : 6);
            EXPECT_EQ(first[0], st ? 0 : 5);
            if (st) {
                EXPECT_EQ(which == MAP ? loop.cap : 5, 5);
            }
            return st;
        };
        s.nomemStatus = layouts[which].nomem;
        s.nomemLogs = {{RkMill5ErrID(), 11}};
        const auto counts = m5test::runSweep(s);
        EXPECT_EQ(counts.calls, 2);
        m5test::reportSweep(layouts[which].func, counts);

        // The record: plain form, level 4, the function's name, a real line.
        hy::clearLogRecords();
        s.prepare();
        KelqMemFailAt(1, 0);
        EXPECT_EQ(s.call(), layouts[which].nomem);
        KelqMemClearFault();
        s.cleanup();
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].path, "src/dcrv/RkStartPtsByPt");
        EXPECT_EQ(recs[0].func, layouts[which].func);
        EXPECT_EQ(recs[0].level, 4);
        EXPECT_FALSE(recs[0].alertForm);
        EXPECT_TRUE(lines.count(recs[0].line)) << recs[0].line;
    }
}
