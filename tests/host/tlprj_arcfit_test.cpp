// Arc-fitted cut output: runs of points on one line or arc within the
// tolerance become one cut; every point and chord of a cut stays within the
// tolerance of its fitted geometry.
#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds runs of points to CmAddMill5ArcFitCut, then reads the written cuts back from the cut
// database and measures them against the input. The points come from at and arcPts, fit makes the
// call, and expectValidFit walks the returned start indexes, with offGeometry as its own yardstick
// for each cut's line or circle. The cut store is shared, so each test resets it at its start and
// end; cuts left over from one would spoil the counts of the next.
constexpr double kPi = 3.141592653589793;

M5CutLoc at(double x, double y, double z) {
    M5CutLoc l{};
    l.kind = 1;
    l.tip[0] = x, l.tip[1] = y, l.tip[2] = z;
    l.axis[2] = 1;
    return l;
}

// Owns the four arrays a fit hands back. ids and starts hold one entry per cut; sd and ed hold
// three, so cut c has its directions at 3 * c.
struct Result {
    int st = 0, n = 0;
    int *ids = nullptr, *starts = nullptr;
    double *sd = nullptr, *ed = nullptr;
    ~Result() { RkMemFree(&ids), RkMemFree(&starts), RkMemFree(&sd), RkMemFree(&ed); }
};

void fit(const std::vector<M5CutLoc> &p, double tol, Result &r) {
    int ctx = 0;
    // The two codes differ so that their order shows: expectValidFit wants the -4 in codeA and the
    // -3 in codeB.
    r.st = CmAddMill5ArcFitCut(static_cast<int>(p.size()), p.data(), tol, 14, &ctx, -3, -4, &r.n, &r.ids, &r.starts,
                               &r.sd, &r.ed);
}

// Distance from q to the cut's geometry (line through its ends, or circle).
double offGeometry(const CmDbCutInfo &c, const M5CutLoc *pts, const double q[3]) {
    if (c.shape == CMDB_CUT_ARC) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = q[k] - c.centre[k];
        // Splits the offset into a height h along the normal, which must have unit length, and a
        // rest in the plane. A point 0.003 above the plane and 0.004 outside the circle is
        // hypot(0.003, 0.004) = 0.005 off.
        const double h = d[0] * c.normal[0] + d[1] * c.normal[1] + d[2] * c.normal[2];
        double r2 = 0;
        for (int k = 0; k < 3; ++k) r2 += (d[k] - h * c.normal[k]) * (d[k] - h * c.normal[k]);
        return std::hypot(h, std::sqrt(r2) - c.radius);
    }
    const double *a = pts[0].tip, *b = pts[c.n - 1].tip;
    double u[3], w[3];
    for (int k = 0; k < 3; ++k) u[k] = b[k] - a[k], w[k] = q[k] - a[k];
    const double L2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    // t is not clamped, so this is the distance to the endless line. If both ends coincide, t = 0
    // leaves the distance to that one point.
    const double t = L2 > 0 ? (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / L2 : 0;
    double e[3];
    for (int k = 0; k < 3; ++k) e[k] = w[k] - t * u[k];
    return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
}

// The cuts chain through the points and keep every point and every chord
// midpoint within tol of their fitted line or arc.
void expectValidFit(const std::vector<M5CutLoc> &p, double tol, const Result &r, const std::string &what) {
    const int n = static_cast<int>(p.size());
    ASSERT_EQ(r.st, 0) << what;
    ASSERT_GE(r.n, 1) << what;
    EXPECT_EQ(r.starts[0], 0) << what;
    for (int c = 0; c < r.n; ++c) {
        // Neighbouring cuts share a point: a cut ends where the next one starts, and the last ends
        // at n - 1. With starts 0 and 5 on 11 points the cuts run 0..5 and 5..10, and hold 6
        // points each.
        const int s = r.starts[c], e = c + 1 < r.n ? r.starts[c + 1] : n - 1;
        ASSERT_LT(s, e) << what;
        CmDbCutInfo info{};
        ASSERT_EQ(CmDbGetCut(r.ids[c], &info), 0) << what;
        EXPECT_EQ(info.n, e - s + 1) << what;
        EXPECT_EQ(info.codeA, -4.0) << what;
        EXPECT_EQ(info.codeB, -3.0) << what;
        EXPECT_NE(info.shape, CMDB_CUT_POINTS) << what;
        for (int i = s; i <= e; ++i) {
            EXPECT_LE(offGeometry(info, &p[static_cast<size_t>(s)], p[static_cast<size_t>(i)].tip), tol * (1 + 1e-9))
                << what << ": point " << i;
            // Lines need no chord check: if both ends of a chord are within tol of a line, so is
            // its midpoint.
            if (i < e && info.shape == CMDB_CUT_ARC) {
                double mid[3];
                for (int k = 0; k < 3; ++k)
                    mid[k] = 0.5 * (p[static_cast<size_t>(i)].tip[k] + p[static_cast<size_t>(i) + 1].tip[k]);
                // The chord's midpoint lies inside the circle by its sagitta.
                EXPECT_LE(offGeometry(info, &p[static_cast<size_t>(s)], mid), 2 * tol) << what << ": chord " << i;
            }
        }
        const double sl = std::sqrt(r.sd[3 * c] * r.sd[3 * c] + r.sd[3 * c + 1] * r.sd[3 * c + 1] +
                                    r.sd[3 * c + 2] * r.sd[3 * c + 2]);
        EXPECT_NEAR(sl, 1.0, 1e-9) << what;
        // The start direction points back out of the cut.
        double fwd[3];
        for (int k = 0; k < 3; ++k) fwd[k] = p[static_cast<size_t>(s) + 1].tip[k] - p[static_cast<size_t>(s)].tip[k];
        // A negative product with the first step means backwards; the end direction below must
        // instead agree with the last step. Only the signs are tested here, so an arc's tangent
        // may differ from its chord.
        EXPECT_LT(fwd[0] * r.sd[3 * c] + fwd[1] * r.sd[3 * c + 1] + fwd[2] * r.sd[3 * c + 2], 0) << what;
        double last[3];
        for (int k = 0; k < 3; ++k) last[k] = p[static_cast<size_t>(e)].tip[k] - p[static_cast<size_t>(e) - 1].tip[k];
        EXPECT_GT(last[0] * r.ed[3 * c] + last[1] * r.ed[3 * c + 1] + last[2] * r.ed[3 * c + 2], 0) << what;
    }
}

// Spreads n points evenly from a0 to a1, both included, so n must be at least 2.
std::vector<M5CutLoc> arcPts(int n, double R, double a0, double a1, double z = 0, double noise = 0) {
    std::vector<M5CutLoc> v;
    for (int i = 0; i < n; ++i) {
        const double t = a0 + (a1 - a0) * i / (n - 1), r = R + noise * ((i * 7919) % 13 - 6) / 6.0;
        v.push_back(at(r * std::cos(t), r * std::sin(t), z));
    }
    return v;
}

} // namespace

TEST(CmAddMill5ArcFitCut, RunsOfLinesAndArcs) {
    const double tol = 0.01;
    struct Case {
        const char *name;
        std::function<std::vector<M5CutLoc>()> pts;
        int cutsMin, cutsMax;
        int shape;  // of every cut, -1 any
    };
    // Smooth arcs are sampled finely enough for their chords to stay within tol: the full circle
    // steps by 3 degrees, a sagitta of 10 * (1 - cos 1.5°), about 0.0034. The upper limit of 79 is
    // one cut for each step between 80 points.
    const std::vector<Case> cases = {
        {"straight run", [] {
             std::vector<M5CutLoc> v;
             for (int i = 0; i < 12; ++i) v.push_back(at(i, 0.5 * i, 1));
             return v;
         }, 1, 1, CMDB_CUT_LINE},
        {"half circle", [] { return arcPts(200, 25, 0, kPi, 2); }, 1, 1, CMDB_CUT_ARC},
        {"full circle needs two cuts", [] { return arcPts(121, 10, 0, 2 * kPi); }, 2, 2, -1},
        {"circle with noise within tol", [] { return arcPts(80, 30, 0, 2.0, 0, 0.004); }, 1, 1, CMDB_CUT_ARC},
        {"noise beyond tol splits", [] { return arcPts(80, 30, 0, 2.0, 0, 0.05); }, 2, 79, -1},
        {"S-curve: two arcs", [] {
             auto v = arcPts(21, 10, kPi, kPi / 2);  // (-10,0) up to (0,10), clockwise
             auto w = arcPts(21, 10, -kPi / 2, 0);   // (0,-10)..(10,0) counter-clockwise
             // Raised by 20, the second arc starts at (0, 10), where the first ends, and both head
             // along +x there. Only the side of the bend changes. Starting at i = 1 keeps the
             // joint from appearing twice.
             for (size_t i = 1; i < w.size(); ++i) v.push_back(at(w[i].tip[0], w[i].tip[1] + 20, 0));
             return v;
         }, 2, 2, CMDB_CUT_ARC},
        {"zigzag: one cut per step", [] {
             std::vector<M5CutLoc> v;
             // Any three of these neighbours lie on a circle, so only the chords rule out an arc:
             // through (0, 0), (1, 5) and (2, 0) the radius is 2.6 and each chord strays about
             // 2.09 from it.
             for (int i = 0; i < 9; ++i) v.push_back(at(i, 0, (i % 2) * 5));
             return v;
         }, 8, 8, CMDB_CUT_LINE},
        {"two points", [] { return std::vector<M5CutLoc>{at(0, 0, 0), at(1, 1, 1)}; }, 1, 1, CMDB_CUT_LINE},
    };
    for (const Case &c : cases) {
        CmDbResetCuts();
        const auto p = c.pts();
        Result r;
        fit(p, tol, r);
        expectValidFit(p, tol, r, c.name);
        EXPECT_GE(r.n, c.cutsMin) << c.name;
        EXPECT_LE(r.n, c.cutsMax) << c.name;
        EXPECT_EQ(CmDbCutCount(), r.n) << c.name;
        // A shape of -1 ends the loop before its first round.
        for (int k = 0; c.shape >= 0 && k < r.n; ++k) {
            CmDbCutInfo info{};
            CmDbGetCut(r.ids[k], &info);
            EXPECT_EQ(info.shape, c.shape) << c.name << " cut " << k;
        }
    }
    CmDbResetCuts();
}

TEST(CmAddMill5ArcFitCut, ArcGeometryAndDirections) {
    CmDbResetCuts();
    // A quarter circle of radius 5 about (1, 2, 3) in the plane x = 1,
    // counter-clockwise about +x.
    std::vector<M5CutLoc> p;
    for (int i = 0; i <= 20; ++i) {
        const double t = 0.5 * kPi * i / 20;
        p.push_back(at(1, 2 + 5 * std::cos(t), 3 + 5 * std::sin(t)));
    }
    Result r;
    fit(p, 5e-3, r);
    expectValidFit(p, 5e-3, r, "quarter circle");
    ASSERT_EQ(r.n, 1);
    CmDbCutInfo info{};
    ASSERT_EQ(CmDbGetCut(r.ids[0], &info), 0);
    EXPECT_EQ(info.shape, CMDB_CUT_ARC);
    EXPECT_NEAR(info.radius, 5, 1e-9);
    EXPECT_NEAR(info.centre[0], 1, 1e-9);
    EXPECT_NEAR(info.centre[1], 2, 1e-9);
    EXPECT_NEAR(info.centre[2], 3, 1e-9);
    // The sign carries the direction of travel: the same circle with its normal along -x would
    // fail here.
    EXPECT_NEAR(info.normal[0], 1, 1e-9);
    // Start (1, 7, 3) travels +z: out of the start along -z; the end
    // (1, 2, 8) travels -y.
    EXPECT_NEAR(r.sd[2], -1, 1e-9);
    EXPECT_NEAR(r.ed[1], -1, 1e-9);
    CmDbResetCuts();
}

TEST(CmAddMill5ArcFitCut, AxesMustTurnEvenly) {
    CmDbResetCuts();
    std::vector<M5CutLoc> p;
    for (int i = 0; i <= 10; ++i) {
        M5CutLoc l = at(i, 0, 0);
        const double a = 0.02 * i;  // evenly turning
        // Sine and cosine keep the axis at unit length while it tilts 0.02 radians a point in the
        // xz plane.
        l.axis[0] = std::sin(a), l.axis[2] = std::cos(a);
        p.push_back(l);
    }
    Result even;
    fit(p, 0.01, even);
    expectValidFit(p, 0.01, even, "even turn");
    EXPECT_EQ(even.n, 1);
    // An axis jump at point 6 splits the line there.
    for (int i = 6; i <= 10; ++i) p[static_cast<size_t>(i)].axis[0] = std::sin(0.3), p[static_cast<size_t>(i)].axis[2] = std::cos(0.3);
    Result jump;
    // The tips still lie on one straight line, so only the axes can force a split: the tilt goes
    // from 0.1 at point 5 to 0.3 at point 6, ten times the earlier step.
    fit(p, 0.01, jump);
    expectValidFit(p, 0.01, jump, "axis jump");
    ASSERT_GE(jump.n, 2);
    bool splitAtJump = false;
    // Either index will do: the step from 5 to 6 may open the new cut or stand as a cut of its
    // own.
    for (int c = 0; c < jump.n; ++c) splitAtJump = splitAtJump || jump.starts[c] == 5 || jump.starts[c] == 6;
    EXPECT_TRUE(splitAtJump);
    CmDbResetCuts();
}

TEST(CmAddMill5ArcFitCut, RefusalsAndFailures) {
    CmDbResetCuts();
    const auto p = arcPts(30, 10, 0, kPi);
    auto nanPts = p;
    nanPts[4].axis[1] = std::nan("");
    // n starts at 5 so that the later zero proves the refused call cleared it.
    int n = 5, *ids = nullptr, *st = nullptr;
    double *sd = nullptr, *ed = nullptr;
    EXPECT_EQ(CmAddMill5ArcFitCut(1, p.data(), 0.01, 14, nullptr, -3, -3, &n, &ids, &st, &sd, &ed), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CmAddMill5ArcFitCut(5, nullptr, 0.01, 14, nullptr, -3, -3, &n, &ids, &st, &sd, &ed), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(CmAddMill5ArcFitCut(30, nanPts.data(), 0.01, 14, nullptr, -3, -3, &n, &ids, &st, &sd, &ed),
              KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(CmAddMill5ArcFitCut(30, p.data(), 0.01, 14, nullptr, -3, -3, nullptr, &ids, &st, &sd, &ed),
              KELQ_TLPRJ_BAD_INPUT);
    EXPECT_TRUE(!ids && !st && !sd && !ed);
    EXPECT_EQ(CmDbCutCount(), 0);

    // The cut writer's failure is passed up; the cuts before it stay.
    std::vector<M5CutLoc> zig;
    for (int i = 0; i < 6; ++i) zig.push_back(at(i, 0, (i % 2) * 5));
    // Six zigzag points need five cuts; the third write fails with 77, so two remain in the store
    // although the caller gets no ids for them.
    CmDbFailQuery("cut", 3, 77);
    EXPECT_EQ(CmAddMill5ArcFitCut(6, zig.data(), 0.01, 14, nullptr, -3, -3, &n, &ids, &st, &sd, &ed), 77);
    CmDbFailQuery("cut", 0, 0);
    EXPECT_TRUE(!ids && !st && !sd && !ed);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CmDbCutCount(), 2);

    // Every refused allocation: the allocator's code, nothing written or kept.
    for (long long k = 1; k <= 4; ++k) {
        CmDbResetCuts();
        KelqMemFailAt(k, 0);
        EXPECT_EQ(CmAddMill5ArcFitCut(30, p.data(), 0.01, 14, nullptr, -3, -3, &n, &ids, &st, &sd, &ed), KELQ_MEM_NOMEM);
        KelqMemClearFault();
        EXPECT_TRUE(!ids && !st && !sd && !ed);
        // No cut is in the store after any of the four refusals, so these allocations all come
        // before the first write.
        EXPECT_EQ(CmDbCutCount(), 0);
    }
    CmDbResetCuts();
}
