// Holder tilt on section profiles: undercut pockets seen forwards and
// backwards, the bisector lean of a contact point next to the range start,
// profiles that need no change, holder sizes from the database and the
// look-up's failures, and random profiles full of repeated points.
#include "areacln/M5Holder.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Profile {
    std::vector<M5MapPt> pts;
    // A point at (x, 0, z) with station x, unit normal (nx, 0, nz), surface
    // `face`.
    void add(double x, double z, double nx, double nz, int face) {
        M5MapPt p;
        std::memset(&p, 0, sizeof p);
        p.kind = 1;
        p.srfIndex = face;
        p.station = x;
        p.loc.pt[0] = x, p.loc.pt[2] = z;
        double l = std::hypot(nx, nz);
        p.loc.normal[0] = nx / l, p.loc.normal[2] = nz / l;
        p.prjDir[2] = -1;
        pts.push_back(p);
    }
    int find(double x, double z) const {
        for (size_t i = 0; i < pts.size(); ++i)
            if (pts[i].loc.pt[0] == x && pts[i].loc.pt[2] == z) return static_cast<int>(i);
        return -1;
    }
    M5MapList list() {
        M5MapList l;
        std::memset(&l, 0, sizeof l);
        l.n = static_cast<int>(pts.size());
        l.pts = pts.data();
        return l;
    }
    void mirror() {
        std::vector<M5MapPt> r(pts.rbegin(), pts.rend());
        for (M5MapPt &p : r) p.station = -p.station, p.loc.pt[0] = -p.loc.pt[0], p.loc.normal[0] = -p.loc.normal[0];
        pts = r;
    }
};

// A pocket 20 deep between a left wall at x = -10 and a right wall at
// x = 10 that is undercut: a ledge from z = -10 up to the top overhangs the
// floor from x = 10 back to x = 5. Points every 1.
Profile undercutPocket() {
    Profile p;
    for (int x = -40; x <= -10; ++x) p.add(x, 0, 0, 1, 0);
    for (int z = -1; z >= -19; --z) p.add(-10, z, 1, 0, 1);
    for (int x = -10; x <= 10; ++x) p.add(x, -20, 0, 1, 2);
    for (int z = -19; z <= -11; ++z) p.add(10, z, -1, 0, 3);
    for (int x = 10; x >= 5; --x) p.add(x, -10, 0, -1, 4);
    for (int z = -9; z <= 0; ++z) p.add(5, z, -1, 0, 5);
    for (int x = 6; x <= 40; ++x) p.add(x, 0, 0, 1, 6);
    return p;
}

// Point on the tool axis of a marked point: p - t prjDir.
bool axisPassesThrough(const M5MapPt &p, const double T[3], double eps) {
    double w[3];
    M5Sub(T, p.loc.pt, w);
    double t = -M5Dot(w, p.prjDir);  // w = -t prjDir along the axis
    double r[3] = {w[0] + t * p.prjDir[0], w[1] + t * p.prjDir[1], w[2] + t * p.prjDir[2]};
    return t > 0 && M5Len(r) < eps;
}

class HolderTilt : public testing::Test {
protected:
    M5MillTool tool{};
    M5OpParams params{};
    const double ref[3] = {0, 0, 1};

    void SetUp() override {
        CmDbReset();
        RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
        // The shank: radius 3, length 20 + tool length 10 = 30.
        tool.radius = 2, tool.length = 10, tool.shankRad = 3, tool.shankLen = 20;
        params.tol = 0.01;
    }
    void TearDown() override { CmDbReset(); }
    int run(Profile &p) {
        M5MapList l = p.list();
        return RkM5HolderTilt(nullptr, &tool, &params, nullptr, ref, nullptr, &l);
    }
};

// The undercut pocket forwards, and mirrored (the overhang on the left,
// found by the backward pass): every point from the left wall's first point
// to the ledge's top corner is marked, and every axis passes through the
// point hr + tol = 3.01 above the middle of the opening between the rims
// (-10, 0) and (5, 0).
TEST_F(HolderTilt, UndercutPocketAxesPassThroughTheTargetPoint) {
    for (bool mirrored : {false, true}) {
        Profile p = undercutPocket();
        if (mirrored) p.mirror();
        const double s = mirrored ? -1 : 1;
        const Profile before = p;
        ASSERT_EQ(run(p), 0);
        const double T[3] = {s * -2.5, 0, 3.01};
        int first = p.find(s * -10, -1), last = p.find(s * 5, 0);
        ASSERT_GE(first, 0);
        ASSERT_GE(last, 0);
        int lo = std::min(first, last), hi = std::max(first, last);
        for (int m = 0; m < static_cast<int>(p.pts.size()); ++m) {
            const M5MapPt &q = p.pts[m];
            if (m < lo || m > hi) {
                EXPECT_EQ(std::memcmp(&q, &before.pts[m], sizeof q), 0) << "mirrored " << mirrored << " point " << m;
                continue;
            }
            EXPECT_EQ(q.axisSrc, 1) << "mirrored " << mirrored << " point " << m;
            EXPECT_NEAR(M5Len(q.prjDir), 1, 1e-12);
            EXPECT_TRUE(axisPassesThrough(q, T, 1e-9)) << "mirrored " << mirrored << " point " << m;
            // Everything outside the prjDir stays.
            M5MapPt a = q, b = before.pts[m];
            a.axisSrc = b.axisSrc = 0;
            std::memset(a.prjDir, 0, sizeof a.prjDir), std::memset(b.prjDir, 0, sizeof b.prjDir);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        }
    }
}

// A point that already carries a mark keeps its direction and mark; the
// others are re-directed as before.
TEST_F(HolderTilt, MarkedPointsKeepTheirDirection) {
    Profile p = undercutPocket();
    int m0 = p.find(0, -20);
    p.pts[m0].axisSrc = 3;
    p.pts[m0].prjDir[0] = 0.6, p.pts[m0].prjDir[1] = 0, p.pts[m0].prjDir[2] = -0.8;
    const M5MapPt kept = p.pts[m0];
    ASSERT_EQ(run(p), 0);
    EXPECT_EQ(std::memcmp(&p.pts[m0], &kept, sizeof kept), 0);
    const double T[3] = {-2.5, 0, 3.01};
    for (int x : {-9, -1, 1, 9}) {
        const M5MapPt &q = p.pts[p.find(x, -20)];
        EXPECT_EQ(q.axisSrc, 1);
        EXPECT_TRUE(axisPassesThrough(q, T, 1e-9)) << x;
    }
}

// A narrow undercut whose only up-facing point below the ledge comes right
// after the rim: that contact point leans along the bisector between the
// two rims; the other points' axes meet in one point hr + tol from the
// middle of the opening, across it from the contact point.
TEST_F(HolderTilt, ContactNextToRangeStartLeansAlongTheBisector) {
    tool.shankRad = 2;
    Profile p;
    for (int x = -20; x <= -10; ++x) p.add(x, 0, 0, 1, 0);
    p.add(-10, -10, 1, 0, 1);
    p.add(-9, -20, 0, 1, 2);
    for (int z = -19; z <= -11; ++z) p.add(-7.5, z, -1, 0, 3);
    p.add(-7.5, -10, 0, -1, 4), p.add(-8, -10, 0, -1, 4), p.add(-8.5, -10, 0, -1, 4);
    p.add(-8, -6, -1, -0.2, 5), p.add(-7.5, -3, -1, -0.2, 5), p.add(-7, 0, -1, -0.2, 5);
    for (int x = -6; x <= 10; ++x) p.add(x, 0, 0, 1, 6);
    ASSERT_EQ(run(p), 0);

    const int w = p.find(-10, -10), k = p.find(-9, -20), end = p.find(-8.5, -10);
    for (int m = w; m <= end; ++m) EXPECT_EQ(p.pts[m].axisSrc, 1) << m;
    EXPECT_EQ(p.pts[w - 1].axisSrc, 0) << "the rim itself is on another surface";
    EXPECT_EQ(p.pts[end + 1].axisSrc, 0);

    // The bisector: the tool axis (-prjDir) at k makes equal angles with
    // the directions to both rims.
    const double A[3] = {-10, 0, 0}, B[3] = {-8.5, 0, -10};
    const double *pk = p.pts[k].loc.pt;
    double toA[3], toB[3], ax[3] = {-p.pts[k].prjDir[0], -p.pts[k].prjDir[1], -p.pts[k].prjDir[2]};
    M5Sub(A, pk, toA), M5Sub(B, pk, toB);
    M5UnitIfLong(toA), M5UnitIfLong(toB);
    EXPECT_NEAR(M5Dot(ax, toA), M5Dot(ax, toB), 1e-12);
    EXPECT_GT(M5Dot(ax, toA), 0.9);

    // The other axes meet in T: intersect the first and last ones.
    const M5MapPt &pw = p.pts[w], &pe = p.pts[end];
    // pw - t dw = pe - u de in the xz plane.
    double a11 = -pw.prjDir[0], a12 = pe.prjDir[0], a21 = -pw.prjDir[2], a22 = pe.prjDir[2];
    double b1 = pe.loc.pt[0] - pw.loc.pt[0], b2 = pe.loc.pt[2] - pw.loc.pt[2];
    double det = a11 * a22 - a12 * a21;
    ASSERT_GT(std::fabs(det), 1e-6);
    double t = (b1 * a22 - a12 * b2) / det;
    const double T[3] = {pw.loc.pt[0] - t * pw.prjDir[0], 0, pw.loc.pt[2] - t * pw.prjDir[2]};
    for (int m = w; m <= end; ++m)
        if (m != k) {
            EXPECT_TRUE(axisPassesThrough(p.pts[m], T, 1e-9)) << m;
        }
    const double M[3] = {-9.25, 0, -5};
    double tm[3], ab[3], mk[3];
    M5Sub(T, M, tm), M5Sub(A, B, ab), M5Sub(M, pk, mk);
    EXPECT_NEAR(M5Len(tm), 2.01, 1e-9);
    EXPECT_NEAR(M5Dot(tm, ab), 0, 1e-9);
    EXPECT_GT(M5Dot(tm, mk), 0);
}

// Profiles that need no change come back bit for bit.
TEST_F(HolderTilt, ProfilesThatNeedNoChangeStayBitForBit) {
    struct Case {
        const char *what;
        Profile p;
        double shankRad;
        const char *holder;  // named holder of diameter 12 in the database
    };
    Profile flat;
    for (int x = -20; x <= 20; ++x) flat.add(x, 0, 0, 1, 0);
    Profile straight;  // walls without overhang
    for (int x = -20; x <= -10; ++x) straight.add(x, 0, 0, 1, 0);
    for (int z = -1; z >= -19; --z) straight.add(-10, z, 1, 0, 1);
    for (int x = -10; x <= 10; ++x) straight.add(x, -20, 0, 1, 2);
    for (int z = -19; z <= -1; ++z) straight.add(10, z, -1, 0, 3);
    for (int x = 10; x <= 20; ++x) straight.add(x, 0, 0, 1, 4);
    Profile allMarked = undercutPocket();
    for (M5MapPt &q : allMarked.pts) q.axisSrc = 2;
    Profile beyondTop;  // the greatest station first: nothing after it is examined
    beyondTop.add(100, 0, 0, 1, 9);
    for (const M5MapPt &q : undercutPocket().pts) beyondTop.pts.push_back(q);
    Profile downFacing = undercutPocket();  // nothing faces up
    for (M5MapPt &q : downFacing.pts) q.loc.normal[2] = -std::fabs(q.loc.normal[2]);

    std::vector<Case> cases = {
        {"flat", flat, 3, ""},
        {"walls without overhang", straight, 3, ""},
        {"undercut narrower than 3 hr (shank)", undercutPocket(), 6, ""},
        {"undercut narrower than 3 hr (holder)", undercutPocket(), 3, "H"},
        {"every point marked", allMarked, 3, ""},
        {"pocket after the greatest station", beyondTop, 3, ""},
        {"no point faces up", downFacing, 3, ""},
    };
    for (Case &c : cases) {
        CmDbReset();
        const double layer[1][3] = {{0, 12, 40}};
        ASSERT_GE(CmDbAddHolder(0, "H", 1, layer), 1);
        std::memset(tool.holderName, 0, sizeof tool.holderName);
        std::strncpy(tool.holderName, c.holder, sizeof tool.holderName - 1);
        tool.shankRad = c.shankRad;
        const Profile before = c.p;
        EXPECT_EQ(run(c.p), 0) << c.what;
        ASSERT_EQ(c.p.pts.size(), before.pts.size());
        EXPECT_EQ(std::memcmp(c.p.pts.data(), before.pts.data(), before.pts.size() * sizeof(M5MapPt)), 0) << c.what;
    }
    // The same holder name with a shank of radius 3 and no holder in the
    // database changes the pocket: the holder's size was what kept it.
    CmDbReset();
    std::strncpy(tool.holderName, "H", sizeof tool.holderName - 1);
    tool.shankRad = 3;
    Profile p = undercutPocket();
    const Profile before = p;
    EXPECT_EQ(run(p), 0);
    EXPECT_NE(std::memcmp(p.pts.data(), before.pts.data(), before.pts.size() * sizeof(M5MapPt)), 0);

    // Empty lists.
    M5MapList empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(RkM5HolderTilt(nullptr, &tool, &params, nullptr, ref, nullptr, &empty), 0);
    EXPECT_EQ(RkM5HolderTilt(nullptr, &tool, &params, nullptr, ref, nullptr, nullptr), 0);
    EXPECT_EQ(RkM5HolderTilt(nullptr, nullptr, &params, nullptr, ref, nullptr, &empty), M5_REFUSED);
    EXPECT_EQ(RkM5HolderTilt(nullptr, &tool, nullptr, nullptr, ref, nullptr, &empty), M5_REFUSED);
    EXPECT_EQ(RkM5HolderTilt(nullptr, &tool, &params, nullptr, nullptr, nullptr, &empty), M5_REFUSED);
}

// Without a holder the shank reaches the tool length above it: the rims of
// the pocket lie within 2 (shankLen + length) of the floor even with a
// shank length of 0, so the target stays over the opening.
TEST_F(HolderTilt, ShankLengthCountsTheToolLength) {
    tool.shankLen = 0, tool.length = 30;
    Profile p = undercutPocket();
    ASSERT_EQ(run(p), 0);
    const double T[3] = {-2.5, 0, 3.01};
    const M5MapPt &q = p.pts[p.find(-10, -5)];
    EXPECT_EQ(q.axisSrc, 1);
    EXPECT_TRUE(axisPassesThrough(q, T, 1e-9));
    // A holder of length 1 looks for rims only within 2 of the point.
    const double layer[1][3] = {{0, 6, 1}};
    ASSERT_GE(CmDbAddHolder(0, "short", 1, layer), 1);
    std::strncpy(tool.holderName, "short", sizeof tool.holderName - 1);
    Profile r = undercutPocket();
    ASSERT_EQ(run(r), 0);
    EXPECT_EQ(r.pts[r.find(-10, -5)].axisSrc, 0) << "no rim: the range starts at the floor";
}

// A failing holder look-up returns its code before any point is touched,
// unlogged; a code of 1 is passed up as it is.
TEST_F(HolderTilt, HolderLookupFailureIsPassedUp) {
    const double layer[1][3] = {{0, 6, 40}};
    ASSERT_GE(CmDbAddHolder(0, "H", 1, layer), 1);
    std::strncpy(tool.holderName, "H", sizeof tool.holderName - 1);
    struct Case {
        const char *query;
        int code;
    } cases[] = {{"planidx", 150}, {"layer", 151}, {"planidx", 1}, {"layer", 1}};
    for (const Case &c : cases) {
        CmDbFailQuery(c.query, 1, c.code);
        hy::clearLogRecords();
        Profile p = undercutPocket();
        const Profile before = p;
        EXPECT_EQ(run(p), c.code) << c.query;
        EXPECT_EQ(std::memcmp(p.pts.data(), before.pts.data(), before.pts.size() * sizeof(M5MapPt)), 0);
        EXPECT_TRUE(m5test::moduleRecords().empty());
        EXPECT_EQ(run(p), 0) << "the fault is spent";
        EXPECT_NE(std::memcmp(p.pts.data(), before.pts.data(), before.pts.size() * sizeof(M5MapPt)), 0);
    }
    RgTargObj->rootIdx = 4711;
    Profile p = undercutPocket();
    EXPECT_EQ(run(p), CMDB_ERR_NO_ROOT);
    RgTargObj->rootIdx = 0;
}

// Random profiles on a coarse grid, with repeated points and holders down
// to radius 0 (openings of no width, points on the target): no direction
// ever becomes NaN, re-directed directions are unit, unmarked points and
// points after the greatest station stay bit for bit, and nothing is
// allocated, also with every allocation failing.
TEST_F(HolderTilt, RandomProfilesStayFiniteAndAllocateNothing) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> coord(-4, 4), face(0, 2), len(1, 40), nz(-1, 1);
    KelqMemStats st0, st1;
    KelqMemGetStats(&st0);
    KelqMemFailAt(1, 1);
    int marked = 0;
    for (int t = 0; t < 3000; ++t) {
        tool.shankRad = (t % 4) * 0.5;  // 0, 0.5, 1, 1.5
        params.tol = (t % 3) * 0.5;     // 0, 0.5, 1
        Profile p;
        int n = len(rng);
        for (int m = 0; m < n; ++m) {
            int z = nz(rng);
            p.add(coord(rng), coord(rng), z == 0 ? 1 : 0.3 * coord(rng), z == 0 ? 1e-13 : z, face(rng));
        }
        const Profile before = p;
        int top = 0;
        for (int m = 1; m < n; ++m)
            if (p.pts[m].station > p.pts[top].station + 0.0001 * params.tol) top = m;
        ASSERT_EQ(run(p), 0);
        for (int m = 0; m < n; ++m) {
            const M5MapPt &q = p.pts[m];
            if (m > top || q.axisSrc == 0) {
                EXPECT_EQ(std::memcmp(&q, &before.pts[m], sizeof q), 0) << "case " << t << " point " << m;
                continue;
            }
            ++marked;
            for (double v : q.prjDir) ASSERT_TRUE(std::isfinite(v)) << "case " << t << " point " << m;
            EXPECT_NEAR(M5Len(q.prjDir), 1, 1e-12) << "case " << t << " point " << m;
        }
    }
    KelqMemClearFault();
    KelqMemGetStats(&st1);
    EXPECT_EQ(st1.calls, st0.calls) << "no allocating call";
    EXPECT_GT(marked, 100);
}

} // namespace
