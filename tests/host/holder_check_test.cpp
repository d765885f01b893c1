// Holders in the CAM database and the host's holder and shank clearance
// checks, against an oracle that samples the triangle (or the ball) densely
// and knows the holder only from the layers the test put in the database.
#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double len(P3 a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero, or the division yields NaN. The callers below pass a z of 1, so the
// length is at least 1.
P3 unit(P3 a) {
    double l = len(a);
    return {a[0] / l, a[1] / l, a[2] / l};
}

class HolderDb : public testing::Test {
protected:
    // The database and the target object's root are global. Both are reset before and after each
    // test, so a test that changes the root or stops early on a failed ASSERT leaves nothing to
    // the next one.
    void SetUp() override {
        CmDbReset();
        RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
    }
    void TearDown() override {
        CmDbReset();
        RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
    }
};

// ---- plan entries and holder layers ----------------------------------------

TEST_F(HolderDb, PlanLookupByRootKindAndName) {
    // A row is offset from the gauge line, diameter, length: {10, 50, 20} is a cylinder of radius
    // 25 running from 10 to 30 beyond the gauge line.
    const double layers[2][3] = {{0, 30, 10}, {10, 50, 20}};
    int plan = CmDbAddPlan(CMDB_ROOT_DOCUMENT, 7, "Plan A");
    int h1 = CmDbAddHolder(CMDB_ROOT_DOCUMENT, "HSK63", 2, layers);
    // The name repeats that of h1 under another root, and samePlanName repeats it under the same
    // root with another kind. A look-up must therefore match root, kind and name together. This
    // holder gets the second row only.
    int h2 = CmDbAddHolder(plan, "HSK63", 1, layers + 1);
    int samePlanName = CmDbAddPlan(CMDB_ROOT_DOCUMENT, 7, "HSK63");
    // Indices start at 1 and grow with each entry, which keeps 0 free to mean "not found" or "not
    // added".
    ASSERT_GE(plan, 1);
    ASSERT_GT(h1, plan);
    ASSERT_GT(h2, h1);
    ASSERT_GT(samePlanName, h2);
    EXPECT_EQ(CmDbAddHolder(999, "x", 1, layers), 0) << "unknown root";

    // A name that is not found is no error: status 0 and index 0. Only a root that does not exist
    // gives an error. An existing entry without children, such as h1, is a valid root that holds
    // nothing.
    struct Case {
        int root, kind;
        const char *name;
        int status, idx;
    } cases[] = {
        {CMDB_ROOT_DOCUMENT, CMDB_KIND_HOLDER, "HSK63", 0, h1},
        {plan, CMDB_KIND_HOLDER, "HSK63", 0, h2},
        {CMDB_ROOT_DOCUMENT, 7, "HSK63", 0, samePlanName},
        {CMDB_ROOT_DOCUMENT, CMDB_KIND_HOLDER, "hsk63", 0, 0},
        {CMDB_ROOT_DOCUMENT, CMDB_KIND_HOLDER, "", 0, 0},
        {h1, CMDB_KIND_HOLDER, "HSK63", 0, 0},
        {999, CMDB_KIND_HOLDER, "HSK63", CMDB_ERR_NO_ROOT, -5},
        {-1, CMDB_KIND_HOLDER, "HSK63", CMDB_ERR_NO_ROOT, -5},
    };
    for (const Case &c : cases) {
        // Starting at -5 tells an output that was left alone (unknown root) from one that was set
        // to 0 (name not found).
        int idx = -5;
        EXPECT_EQ(CmPlanIdxFromName(c.root, c.kind, c.name, &idx), c.status) << c.root << " " << c.name;
        EXPECT_EQ(idx, c.idx) << c.root << " " << c.name;
    }
    int idx = 0;
    EXPECT_EQ(CmPlanIdxFromName(0, CMDB_KIND_HOLDER, nullptr, &idx), CMDB_ERR_BAD_ARG);
    EXPECT_EQ(CmPlanIdxFromName(0, CMDB_KIND_HOLDER, "HSK63", nullptr), CMDB_ERR_BAD_ARG);

    double d[3] = {-1, -1, -1};
    // Layers count from 0, so layer 1 is the second row and layer 2 is already past the end of
    // this holder.
    EXPECT_EQ(CmHolderInqLayer(h1, 1, d), 0);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[1], 50);
    EXPECT_EQ(d[2], 20);
    EXPECT_EQ(CmHolderInqLayer(h1, 2, d), CMDB_ERR_NO_LAYER);
    EXPECT_EQ(CmHolderInqLayer(h1, -1, d), CMDB_ERR_NO_LAYER);
    EXPECT_EQ(CmHolderInqLayer(plan, 0, d), CMDB_ERR_NO_HOLDER);
    EXPECT_EQ(CmHolderInqLayer(0, 0, d), CMDB_ERR_NO_HOLDER);
    EXPECT_EQ(CmHolderInqLayer(h1, 0, nullptr), CMDB_ERR_BAD_ARG);

    CmDbReset();
    EXPECT_EQ(CmPlanIdxFromName(0, CMDB_KIND_HOLDER, "HSK63", &idx), 0);
    EXPECT_EQ(idx, 0) << "reset empties the plans";
    // The one query counted is the look-up just above, so these calls must stay in this order.
    EXPECT_EQ(CmDbHolderQueries(), 1) << "the count restarts at the reset";
}

TEST_F(HolderDb, InjectedFaultsAndQueryCount) {
    const double layer[1][3] = {{0, 30, 10}};
    int h = CmDbAddHolder(0, "H", 1, layer);
    long long before = CmDbHolderQueries();
    int idx = 0;
    double d[3];
    // The second look-up from here on fails with 177. The fault fires once, so the third look-up
    // works again.
    CmDbFailQuery("planidx", 2, 177);
    EXPECT_EQ(CmPlanIdxFromName(0, CMDB_KIND_HOLDER, "H", &idx), 0);
    EXPECT_EQ(CmPlanIdxFromName(0, CMDB_KIND_HOLDER, "H", &idx), 177);
    EXPECT_EQ(CmPlanIdxFromName(0, CMDB_KIND_HOLDER, "H", &idx), 0);
    CmDbFailQuery("layer", 1, 1);
    EXPECT_EQ(CmHolderInqLayer(h, 0, d), 1) << "a fault may inject any code, 1 included";
    EXPECT_EQ(CmHolderInqLayer(h, 0, d), 0);
    // Three look-ups and two layer inquiries make 5; the two that were made to fail count as well.
    EXPECT_EQ(CmDbHolderQueries() - before, 5);
}

// ---- clearance checks ---------------------------------------------------------

// The tool of the checks: a ball of diameter 10 and length 10, a shank of
// radius 4 over 6, and in the database holder "H" with two layers.
struct Rig {
    m5test::Profile prof{10, 0, 5, 10};
    M5MillTool tool{};
    double clearance = 0.5;
    Rig(const char *holder) {
        // The tool was zeroed first and the copy below stops one byte short of the array, so the
        // holder name stays terminated even if it is cut.
        tool.radius = 5, tool.length = 10, tool.shankRad = 4, tool.shankLen = 6;
        std::strncpy(tool.holderName, holder, sizeof tool.holderName - 1);
    }
};

struct Cyl {
    double z0, z1, r;
};

// The widened cylinders as the test built them: shank from the profile top,
// the holder's layers from the gauge line (top + shank length).
std::vector<Cyl> oracleBodies(const Rig &rig, bool withHolder) {
    // With top 10, shank length 6 and clearance 0.5, the shank spans heights 10 to 16 at radius
    // 4.5, the first layer 16 to 26 at 15.5 and the second 26 to 46 at 25.5. The clearance widens
    // the radii only, not the ends.
    double top = rig.prof->top, c = rig.clearance, g = top + rig.tool.shankLen;
    std::vector<Cyl> out{{top, g, rig.tool.shankRad + c}};
    if (withHolder) out.push_back({g, g + 10, 15 + c}), out.push_back({g + 10, g + 30, 25 + c});
    return out;
}

void addHolderH() {
    // These rows must match the cylinders written out in oracleBodies. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    const double layers[2][3] = {{0, 30, 10}, {10, 50, 20}};
    ASSERT_GE(CmDbAddHolder(0, "H", 2, layers), 1);
}

// Signed measure of a point against the bodies: below 0 inside one.
double measure(const std::vector<Cyl> &bodies, P3 tip, P3 axis, P3 p) {
    // The point is split into a height along the axis, which must be of unit length, and a
    // distance from it. Outside a cylinder the result is the larger of the two gaps, not the true
    // distance: 3 above and 4 outside gives 4, not 5. The sign is still right, and the minimum
    // over the bodies treats them as one union.
    P3 w = sub(p, tip);
    double z = dot(w, axis);
    P3 r = {w[0] - z * axis[0], w[1] - z * axis[1], w[2] - z * axis[2]};
    double rho = len(r), best = HUGE_VAL;
    for (const Cyl &b : bodies) best = std::fmin(best, std::fmax(std::fmax(b.z0 - z, z - b.z1), rho - b.r));
    return best;
}

// Smallest measure over a dense sample of the triangle; spacing <= h.
double triMeasure(const std::vector<Cyl> &bodies, P3 tip, P3 axis, const P3 v[3], int n) {
    double best = HUGE_VAL;
    // The barycentric grid includes corners and edges; n = 300 gives 45451 points. A sampled
    // minimum can only be too large, so a shallow touch between the points may be missed.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; i + j <= n; ++j) {
            double a = double(i) / n, b = double(j) / n, c = 1 - a - b;
            P3 p = {c * v[0][0] + a * v[1][0] + b * v[2][0], c * v[0][1] + a * v[1][1] + b * v[2][1],
                    c * v[0][2] + a * v[1][2] + b * v[2][2]};
            best = std::fmin(best, measure(bodies, tip, axis, p));
        }
    return best;
}

struct TriRec {
    M5SrfPt v[3]{};
    M5PrjTri tri{};
    // The triangle points at the vertices of this same object, so it must be used in place: a copy
    // would still point at the original's vertices. The normal follows the order of the corners
    // and becomes zero, not NaN, for a triangle without area.
    explicit TriRec(const P3 p[3]) {
        for (int k = 0; k < 3; ++k) {
            for (int q = 0; q < 3; ++q) v[k].pt[q] = p[k][q];
            tri.verts[k] = &v[k];
        }
        P3 n = cross(sub(p[1], p[0]), sub(p[2], p[0]));
        double l = len(n);
        for (int q = 0; q < 3; ++q) tri.normal[q] = l > 0 ? n[q] / l : 0;
        tri.ballRad = 1e20;
    }
};

TEST_F(HolderDb, TriangleCheckAgreesWithSampledOracle) {
    addHolderH();
    Rig rig("H");
    auto bodies = oracleBodies(rig, true);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> U(-1, 1);
    int touched = 0, clear = 0, cleared = 0;
    for (int t = 0; t < 400; ++t) {
        // The bodies lie 10 to 46 above the tip and the triangle centres 15 to 75, up to 30 to
        // each side, so both touching and clear cases turn up. The axis leans by at most about 30
        // degrees.
        P3 tip = {5 * U(rng), 5 * U(rng), 5 * U(rng)};
        P3 axis = unit({0.4 * U(rng), 0.4 * U(rng), 1});
        // A triangle of size ~20 somewhere around the shank and the holder.
        P3 c = {tip[0] + 30 * U(rng), tip[1] + 30 * U(rng), tip[2] + 15 + 30 * (U(rng) + 1)};
        P3 v[3];
        for (auto &p : v) p = {c[0] + 15 * U(rng), c[1] + 15 * U(rng), c[2] + 15 * U(rng)};
        double m = triMeasure(bodies, tip, axis, v, 300);
        // An edge is at most 30 * sqrt(3), about 52, so grid points are at most about 0.17 apart.
        // The measure changes no faster than the point moves, so beyond 0.3 the sampled sign is
        // certain.
        if (std::fabs(m) < 0.3) continue;  // too close to call for the sample
        TriRec rec(v);
        // The check turns the axis in place, so it gets a copy. The original is needed to see that
        // a clear triangle leaves the axis exactly as it was.
        double a[3] = {axis[0], axis[1], axis[2]};
        int res = M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip.data(), a);
        if (m > 0) {
            ++clear;
            EXPECT_EQ(res, 0) << "case " << t;
            EXPECT_EQ(a[0], axis[0]);
            EXPECT_EQ(a[1], axis[1]);
            EXPECT_EQ(a[2], axis[2]);
        } else {
            ++touched;
            EXPECT_EQ(res, 1) << "case " << t << " depth " << m;
            P3 na = {a[0], a[1], a[2]};
            EXPECT_NEAR(len(na), 1, 1e-12);
            // The tool turns about its tip, so the same triangle is measured again with the same
            // tip and the new axis.
            double after = triMeasure(bodies, tip, na, v, 300);
            EXPECT_GT(after, m) << "case " << t << ": the turn must move the holder off the triangle";
            if (after > -0.05) ++cleared;
        }
    }
    // These counts keep the test from passing on cases that were nearly all skipped or all of one
    // kind.
    EXPECT_GT(touched, 40);
    EXPECT_GT(clear, 40);
    EXPECT_GE(cleared, touched * 9 / 10) << "most touched triangles are cleared by the turn";
}

TEST_F(HolderDb, HolderLayersComeFromTheNamedHolder) {
    addHolderH();
    // A triangle across the first layer only (12 from the axis at height 20:
    // inside 15.5, outside the shank).
    const P3 v[3] = {{12, -20, 18}, {12, 20, 18}, {12, 0, 24}};
    struct Case {
        const char *holder;
        int root;
        bool touches;
    } cases[] = {
        {"H", 0, true},
        {"  ", 0, false},
        {"", 0, false},
        {"nope", 0, false},
        {"H", 999, false},  // the target object's root does not hold it
    };
    for (const Case &c : cases) {
        Rig rig(c.holder);
        // The check takes the root from the global target object, not from an argument, so it is
        // set before the call and put back after each case.
        RgTargObj->rootIdx = c.root;
        TriRec rec(v);
        double tip[3] = {0, 0, 0}, a[3] = {0, 0, 1};
        EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, a), c.touches ? 1 : 0)
            << "'" << c.holder << "' root " << c.root;
        if (c.touches) {
            EXPECT_LT(a[0], -1e-3) << "turned away from the triangle at +x";
        }
        RgTargObj->rootIdx = 0;
    }
    // A failing look-up inside the check leaves only the shank.
    Rig rig("H");
    TriRec rec(v);
    double tip[3] = {0, 0, 0}, a[3] = {0, 0, 1};
    CmDbFailQuery("planidx", 1, 150);
    EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, a), 0);
}

TEST_F(HolderDb, AxisThroughTheTriangleTurnsAlongItsNormal) {
    addHolderH();
    Rig rig("H");
    // A ceiling over the tool, pierced by the axis inside the first layer;
    // it faces down and to +y and rises towards +y.
    const P3 v[3] = {{20, -20, 10}, {-20, -20, 10}, {0, 20, 30}};
    TriRec rec(v);
    // The corners give a normal along (0, 1, -2). At the axis the plane is at height 20, inside
    // the first layer's 16 to 26.
    ASSERT_LT(rec.tri.normal[2], 0);
    ASSERT_GT(rec.tri.normal[1], 0);
    double tip[3] = {0, 0, 0}, a[3] = {0, 0, 1};
    ASSERT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, a), 1);
    EXPECT_NEAR(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), 1, 1e-12);
    EXPECT_NEAR(a[0], 0, 1e-9);
    EXPECT_GT(a[1], 1e-3) << "turned towards where the ceiling rises";
}

TEST_F(HolderDb, DegenerateInputLeavesTheAxis) {
    addHolderH();
    Rig rig("H");
    // This triangle touches the holder when the input is good, so each 0 below comes from the bad
    // input and not from clearance.
    const P3 v[3] = {{12, -20, 18}, {12, 20, 18}, {12, 0, 24}};
    TriRec rec(v);
    double tip[3] = {0, 0, 0};
    double a[3] = {0, 0, 0};
    EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, a), 0);
    EXPECT_EQ(a[2], 0.0) << "a zero axis stays zero";
    double b[3] = {0, 0, NAN};
    EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, b), 0);
    double c[3] = {0, 0, 1};
    rec.tri.state = -1;
    EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, c), 0);
    rec.tri.state = 0;
    rec.tri.verts[1] = nullptr;
    EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, &rig.tool, &rec.tri, 0, tip, c), 0);
    EXPECT_EQ(M5AxisTriChk(0.01, rig.clearance, rig.prof, nullptr, &rec.tri, 0, tip, c), 0);
    EXPECT_EQ(c[2], 1.0);
    double ctr[3] = {12, 0, 20};
    // From the ball check 0 means "not ruled out", the cautious answer for a radius that is huge
    // or NaN.
    EXPECT_EQ(BallAxisBndChk(0.01, rig.clearance, rig.prof, &rig.tool, 0, 1e20, ctr, tip, c), 0);
    EXPECT_EQ(BallAxisBndChk(0.01, rig.clearance, rig.prof, &rig.tool, 0, NAN, ctr, tip, c), 0);
    EXPECT_EQ(BallAxisBndChk(0.01, rig.clearance, rig.prof, nullptr, 0, 1, ctr, tip, c), 0);
}

TEST_F(HolderDb, BallCheckIsConservative) {
    addHolderH();
    Rig rig("H");
    auto bodies = oracleBodies(rig, true);
    std::mt19937 rng(777);
    std::uniform_real_distribution<double> U(-1, 1);
    int skipped = 0, kept = 0;
    for (int t = 0; t < 2000; ++t) {
        P3 tip = {5 * U(rng), 5 * U(rng), 5 * U(rng)};
        P3 axis = unit({0.5 * U(rng), 0.5 * U(rng), 1});
        P3 c = {tip[0] + 45 * U(rng), tip[1] + 45 * U(rng), tip[2] + 25 + 35 * U(rng)};
        double r = 1 + 6 * (U(rng) + 1);
        int res = BallAxisBndChk(0.01, rig.clearance, rig.prof, &rig.tool, 0, r, c.data(), tip.data(), axis.data());
        // The ball's centre and a shell of points on it.
        double m = measure(bodies, tip, axis, c);
        // Only a ball reported as clear is sampled, as the oracle's verdict is not used for the
        // others. The shell has 24 by 13 points.
        for (int i = 0; i < 24 && res; ++i)
            for (int j = 0; j <= 12; ++j) {
                double th = M_PI * j / 12, ph = 2 * M_PI * i / 24;
                P3 p = {c[0] + r * std::sin(th) * std::cos(ph), c[1] + r * std::sin(th) * std::sin(ph),
                        c[2] + r * std::cos(th)};
                m = std::fmin(m, measure(bodies, tip, axis, p));
            }
        if (res) {
            ++skipped;
            EXPECT_GE(m, 0) << "case " << t << ": a skipped ball reaches into the holder";
        } else {
            // A kept ball may still be clear of the holder; the check may err on this side only.
            ++kept;
        }
        // A ball whose centre lies inside a body is never skipped.
        if (measure(bodies, tip, axis, c) < 0) {
            EXPECT_EQ(res, 0) << "case " << t;
        }
    }
    EXPECT_GT(skipped, 200);
    EXPECT_GT(kept, 200);
}

} // namespace
