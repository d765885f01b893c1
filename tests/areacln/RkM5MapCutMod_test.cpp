// Reduction of tool-location lists: smooth runs taken over, steps subdivided
// at projected middle locations, plane-cut corners, cell-entry locations,
// merging, the pair with the refinement, termination on adversarial lists,
// and failures.
#include "areacln/M5Refine.h"
#include "utils/M5Records.h"
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/gouge.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

constexpr double kTol = 0.01, kR = 5, kDeg = M_PI / 180;
const double kDown[3] = {0, 0, -1};

// A location with its tip at (x, y, z) resting on a contact of surface 0
// with an upward normal.
M5ToolLoc at(double x, double y, double z, double param) {
    M5ToolLoc l = m5test::uprightLoc(x, y, z, 1, 0, param);
    l.hit.srf = 0;
    l.hit.pt[0] = x, l.hit.pt[1] = y, l.hit.pt[2] = z;
    l.hit.normal[2] = 1;
    return l;
}

long long allocCalls() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.calls;
}

// Signed distance at which the tool standing at `tip` (vertical axis)
// touches the set along -z from above (negative: it sinks in); 1e20 when it
// touches nothing.
double clearance(const SurfaceSet &set, const M5ToolProfile *prof, const double tip[3]) {
    const double up[3] = {0, 0, 1}, start[3] = {tip[0], tip[1], tip[2] + 100};
    M5PrjHit h;
    M5HitFresh(&h);
    double d;
    if (RkM5AreaPrjSrf(1e-4, prof, 0, nullptr, set.n, set.srfs, up, start, kDown, -1, &d, &h) != 0) return 1e20;
    return d - 100;
}

// The location of a ball dropped along -z at (x, y) onto the set, with its
// contact; param is x.
M5ToolLoc dropped(const SurfaceSet &set, const M5ToolProfile *prof, double x, double y, double param) {
    M5ToolLoc l = m5test::uprightLoc(x, y, 200, 1, 0, param);
    double d;
    EXPECT_EQ(RkM5AreaPrjSrf(1e-4, prof, 0, nullptr, set.n, set.srfs, l.axis, l.tip, l.prjDir, 0, &d, &l.hit), 0);
    l.tip[2] -= d;
    return l;
}

struct Reduce : testing::Test {
    kelq::Mesh floorMesh = kelq::makeSample(kelq::Sample::FlatPlane);
    SurfaceSet plane{{&floorMesh}};
    Profile ball{10, 0, 5};
    M5OpParams params{};
    M5CutCtl cutCtl{};
    int leadFlag = 0, mode = 2;
    std::vector<M5ToolLoc> out;
    int status = -99;

    void SetUp() override {
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        use(plane);
        std::memset(&cutCtl, 0, sizeof cutCtl);
        cutCtl.kind = 1;
        cutCtl.maxAngStep = 10 * kDeg;
    }
    void use(const SurfaceSet &part) { params.nPartSrf = part.n, params.partSrfs = part.srfs; }

    // Runs the reduction on a host copy of `in` (the stack) into a fresh
    // output; both arrays are freed here, the output copied to `out`.
    void reduce(const std::vector<M5ToolLoc> &in, const M5ToolProfile *prof = nullptr) {
        int inCap = static_cast<int>(in.size()), nIn = inCap, outCap = 0, nOut = -1;
        M5ToolLoc *stack = nullptr, *o = nullptr;
        ASSERT_EQ(RkMemAlloc(sizeof(M5ToolLoc) * (in.empty() ? 1 : in.size()), (void **)&stack), 0);
        if (!in.empty()) std::memcpy(stack, in.data(), sizeof(M5ToolLoc) * in.size());
        status = RkM5MapCutMod(kTol, prof ? prof : ball, &params, &cutCtl, leadFlag, mode, nullptr, &inCap, &nIn,
                               &stack, &outCap, &nOut, &o);
        EXPECT_EQ(nIn, static_cast<int>(in.size()));
        EXPECT_LE(nOut, o ? outCap : 0);
        out.assign(o, o + (o ? nOut : 0));
        RkMemFree(&stack);
        RkMemFree(&o);
    }
};

bool sameLoc(const M5ToolLoc &a, const M5ToolLoc &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST_F(Reduce, ShortListsLeaveTheOutputUntouched) {
    for (int n : {0, 1}) {
        std::vector<M5ToolLoc> in(n, at(10, 10, 0, 0));
        int inCap = 1, nIn = n, outCap = 7, nOut = -1;
        M5ToolLoc stack = at(10, 10, 0, 0), *stackPtr = &stack, *o = nullptr;
        long long before = allocCalls();
        EXPECT_EQ(RkM5MapCutMod(kTol, ball, &params, &cutCtl, 0, 2, nullptr, &inCap, &nIn, &stackPtr, &outCap,
                                &nOut, &o),
                  0);
        EXPECT_EQ(nOut, 0);
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(outCap, 7);
        EXPECT_EQ(allocCalls(), before);
    }
}

TEST_F(Reduce, StraightRunsOverAPlane) {
    enum Shape { Whole, WholeButTail, Ends };
    struct Case {
        const char *what;
        double spacing;
        int n;
        Shape shape;
        int projections;  // each allocates its segment boxes once
    } cases[] = {
        // Within the end-of-list gap (3 tol): nothing is projected.
        {"spacing 0.006", 0.006, 200, Whole, 0},
        // Between 0.5 tol and 2 R (plane cut): the fast path takes the run
        // up to the last two steps, which are projected and merge onto the
        // chord from the first location. Moves longer than the chord over
        // which an arc of R bulges by a quarter of tol (about 0.32) are
        // sampled at most that far apart: every step at its 7ths, the two
        // projected ones at their middles too.
        {"spacing 2", 2, 30, WholeButTail, 29 * 6 + 2},
        // Longer than 2 R: every step is projected at its middle and sampled
        // at 46 more of its 48ths, and the middle locations merge away.
        {"spacing 15", 15, 7, Ends, 6 * 47},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<M5ToolLoc> in;
        for (int i = 0; i < c.n; ++i) in.push_back(at(5 + c.spacing * i, 50, 0, i));
        long long before = allocCalls();
        reduce(in);
        ASSERT_EQ(status, 0);
        // The test's stack copy, the output, and the projections.
        EXPECT_EQ(allocCalls() - before, 2 + c.projections);
        std::vector<M5ToolLoc> want;
        for (int i = c.n - 1; i >= 0; --i)
            if (c.shape == Whole || i == 0 || i == c.n - 1 || (c.shape == WholeButTail && i >= 3)) want.push_back(in[i]);
        ASSERT_EQ(out.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(sameLoc(out[i], want[i])) << i;
    }
}

TEST_F(Reduce, ChordsOverTheHemisphereStayWithinTol) {
    kelq::Mesh domeMesh = kelq::makeSample(kelq::Sample::Hemisphere, 48);
    SurfaceSet dome{{&domeMesh}};
    use(dome);
    for (double spacing : {4.0, 9.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << "spacing " << spacing);
        std::vector<M5ToolLoc> in;
        for (double x = -36; x <= 36 + 1e-9; x += spacing) in.push_back(dropped(dome, ball, x, 3, x));
        if (in.back().param < 36) in.push_back(dropped(dome, ball, 36, 3, 36));
        reduce(in);
        ASSERT_EQ(status, 0);
        ASSERT_GE(out.size(), 2u);
        EXPECT_TRUE(sameLoc(out.front(), in.back()));
        EXPECT_TRUE(sameLoc(out.back(), in.front()));
        double worst = 0;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            // In the order of the list: the parameter falls along the output.
            EXPECT_LT(out[i + 1].param, out[i].param) << i;
            double mid[3];
            for (int k = 0; k < 3; ++k) mid[k] = 0.5 * (out[i].tip[k] + out[i + 1].tip[k]);
            worst = std::fmax(worst, std::fabs(clearance(dome, ball, mid)));
            EXPECT_LE(std::fabs(clearance(dome, ball, out[i].tip)), 0.1 * kTol) << i;
        }
        EXPECT_LE(worst, kTol);
    }
}

// Largest depth by which the tool standing at the locations, or at the
// midpoints of their chords, sinks into the set.
double worstGouge(const SurfaceSet &set, const M5ToolProfile *prof, const std::vector<M5ToolLoc> &locs) {
    double worst = 0;
    for (size_t i = 0; i < locs.size(); ++i) {
        worst = std::fmax(worst, -clearance(set, prof, locs[i].tip));
        if (i + 1 < locs.size()) {
            double mid[3];
            for (int k = 0; k < 3; ++k) mid[k] = 0.5 * (locs[i].tip[k] + locs[i + 1].tip[k]);
            worst = std::fmax(worst, -clearance(set, prof, mid));
        }
    }
    return worst;
}

// A part drawn out along x over [-20, 20] from a profile of (y, z) points,
// its triangles facing up.
kelq::Mesh profileMesh(const std::vector<std::array<double, 2>> &yz) {
    kelq::Mesh m;
    const int nx = 8, ny = static_cast<int>(yz.size());
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.addVert(-20 + 40.0 * i / nx, yz[j][0], yz[j][1], double(i) / nx, double(j) / (ny - 1));
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i, b = a + 1, c = b + nx + 1, d = a + nx + 1;
            m.addTri(a, b, c);
            m.addTri(a, c, d);
        }
    return m;
}

TEST_F(Reduce, MovesBetweenLocationsStayOutOfThePart) {
    // Floor, a ridge 0.3 high across it at y = 15 (the ball touches it
    // within 1.71 of its crest), floor, a 45 degree ramp from y = 30 up to a
    // top at z = 10 from y = 40 on.
    const kelq::Mesh mesh = profileMesh({{0, 0}, {14, 0}, {15, 0.3}, {16, 0}, {30, 0}, {40, 10}, {60, 10}});
    SurfaceSet part{{&mesh}};
    use(part);
    // Where the ball over the ramp stands halfway up (z = 5).
    const double rampMid = 35 - kR * (std::sqrt(2.0) - 1);
    struct Case {
        const char *what;
        std::vector<double> ys;  // in list order, dropped at x = 0
    } cases[] = {
        // Floor to top: the chord crosses the ramp's offset at its middle,
        // under the top edge it cuts in.
        {"across the ramp, its middle on the ramp", {rampMid - 8, rampMid + 8}},
        // Walked from the back: the floor on both sides of the ridge, 8
        // apart, with a location just past the far one, all in one line.
        {"over the ridge, the far end with a close neighbour", {27, 19.05, 19, 11}},
        // The same, evenly spaced in line on the floor.
        {"over the ridge, evenly spaced in line", {26.25, 21.75, 17.25, 12.75}},
        // The ridge off the middle of a long move on the floor.
        {"over the ridge off the middle", {11, 27}},
    };
    // The plane cut, and a kind whose accepted moves first gain locations
    // where they enter the cells of other surfaces (there are none here).
    for (int kind : {1, 0})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", cut kind " << kind);
            cutCtl.kind = kind;
            std::vector<M5ToolLoc> in;
            for (double y : c.ys) in.push_back(dropped(part, ball, 0, y, y));
            for (const M5ToolLoc &l : in) ASSERT_LE(m5test::gougeDepth(ball, l.tip, l.axis, mesh), 0.1 * kTol);
            reduce(in);
            ASSERT_EQ(status, 0);
            ASSERT_GE(out.size(), 2u);
            EXPECT_TRUE(sameLoc(out.front(), in.back()));
            EXPECT_TRUE(sameLoc(out.back(), in.front()));
            for (size_t i = 1; i < out.size(); ++i)
                EXPECT_EQ(out[i].param < out[i - 1].param, in.front().param < in.back().param) << i;
            EXPECT_LE(m5test::passMoveGouge(ball, out.data(), (int)out.size(), {&mesh}, kTol), kTol);
        }
}

TEST_F(Reduce, MovesPastAnEdgeStayOutOfThePart) {
    // A top at z = 0 ending at an edge along x, a slope falling away
    // beyond it. A flat tool of radius 0.5 stays at the top's height until
    // its rim leaves the edge at y = 0.5 and then follows the slope down: a
    // kink that a straight move from the top to the slope cuts under. With
    // the kink well off the move's middle, the middle location lies within
    // tol and the move is no longer than two of the spacings the sampling
    // takes for a tool of that radius.
    Profile flat{1, 0, 0};
    struct Case {
        double slope, y0, y1;
    } cases[] = {{0.36, 0.35, 0.54}, {0.5, 0.39, 0.535}, {0.36, 0.46, 0.65}};
    for (const Case &c : cases) {
        const kelq::Mesh mesh = profileMesh({{-10, 0}, {0, 0}, {10, -10 * c.slope}});
        SurfaceSet part{{&mesh}};
        use(part);
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(testing::Message() << "slope " << c.slope << ", from y = " << (way ? c.y1 : c.y0));
            std::vector<M5ToolLoc> in{dropped(part, flat, 0, c.y0, c.y0), dropped(part, flat, 0, c.y1, c.y1)};
            if (way) std::swap(in[0], in[1]);
            reduce(in, flat);
            ASSERT_EQ(status, 0);
            ASSERT_GE(out.size(), 2u);
            EXPECT_TRUE(sameLoc(out.front(), in.back()));
            EXPECT_TRUE(sameLoc(out.back(), in.front()));
            EXPECT_LE(m5test::passMoveGouge(flat, out.data(), (int)out.size(), {&mesh}, kTol), kTol);
        }
    }
}

TEST_F(Reduce, FlatTipMovesOverAStaircaseStayOutOfThePart) {
    // A staircase falling along y, a step every 0.15: a tread 0.12 long,
    // then a riser dropping h. A flat tool of radius 0.5 rests on the tread
    // under its rear rim, and locations one step apart lie in line with
    // level contacts. Between two of them the tool keeps the tread's height
    // until its rim passes the tread's end: the straight move runs below
    // that by up to h / 2, though it stays under the level tangent planes
    // of both contacts, which bound the rise of a ball but not of a flat
    // bottom.
    Profile flat{1, 0, 0};
    const double T = 0.15, riser = 0.03;
    struct Case {
        double h, rim;  // the riser's drop; where the rim stands on its tread
    } cases[] = {{0.05, 0.045}, {0.05, 0.03}, {0.08, 0.045}};
    for (const Case &c : cases) {
        std::vector<std::array<double, 2>> yz;
        for (int k = -20; k < 20; ++k) {
            yz.push_back({k * T, -k * c.h});
            yz.push_back({(k + 1) * T - riser, -k * c.h});
        }
        const kelq::Mesh mesh = profileMesh(yz);
        SurfaceSet part{{&mesh}};
        use(part);
        std::vector<M5ToolLoc> in;
        for (int k = 0; k < 5; ++k) in.push_back(dropped(part, flat, 0, 0.5 + c.rim + k * T, k));
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(testing::Message() << "drop " << c.h << ", rim " << c.rim << " along its tread"
                                            << (way ? ", walked up" : ", walked down"));
            for (const M5ToolLoc &l : in) {
                ASSERT_NEAR(l.hit.normal[2], 1, 1e-12);
                ASSERT_LE(m5test::gougeDepth(flat, l.tip, l.axis, mesh), 1e-12);
            }
            reduce(in, flat);
            ASSERT_EQ(status, 0);
            ASSERT_GE(out.size(), 2u);
            EXPECT_TRUE(sameLoc(out.front(), in.back()));
            EXPECT_TRUE(sameLoc(out.back(), in.front()));
            EXPECT_LE(m5test::passMoveGouge(flat, out.data(), (int)out.size(), {&mesh}, kTol), kTol);
            std::reverse(in.begin(), in.end());
        }
    }
}

TEST_F(Reduce, PlaneCutStepsAlongTheProjectionDirectionGoThroughACorner) {
    // No surfaces: the corner stays where it is built, with the contact
    // between its neighbours'.
    params.nPartSrf = 0, params.partSrfs = nullptr;
    struct Case {
        const char *what;
        M5ToolLoc first, last;  // in list order
        int n;
        double corner[3];
    } cases[] = {
        // Walked from the back: P is the last location, C the first.
        {"down onto the first", at(10, 0, 0, 7), at(0, 0, 5, 7), 3, {10, 0, 5}},
        {"up to the first", at(10, 0, 5, 7), at(0, 0, 0, 7), 3, {0, 0, 5}},
        {"level within tolA", at(10, 0, 0.5 * 0.01 * kTol, 7), at(0, 0, 0, 7), 2, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reduce({c.first, c.last});
        ASSERT_EQ(status, 0);
        ASSERT_EQ(out.size(), (size_t)c.n);
        EXPECT_TRUE(sameLoc(out.front(), c.last));
        EXPECT_TRUE(sameLoc(out.back(), c.first));
        if (c.n == 3) {
            const M5ToolLoc &m = out[1];
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.tip[k], c.corner[k], 1e-12);
            EXPECT_EQ(m.hit.srf, -1);
            EXPECT_NEAR(m.hit.pt[0], 5, 1e-12);
            EXPECT_NEAR(m.hit.pt[2], 2.5, 1e-12);
            EXPECT_EQ(m.param, 7);
            EXPECT_EQ(m.kind, 1);
        }
    }
    // The same step with different drive parameters is a plain move.
    reduce({at(10, 0, 0, 8), at(0, 0, 5, 7)});
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(Reduce, CornersAtAStepWallKeepTheToolOutOfTheWall) {
    kelq::Mesh stepMesh = kelq::makeSample(kelq::Sample::Step, 40);
    SurfaceSet step{{&stepMesh}};
    use(step);
    // On the floor against the wall, and on the top over its edge: one
    // drive station, so the step between them goes through a corner.
    const M5ToolLoc foot = dropped(step, ball, 50, 44.99, 7), top = dropped(step, ball, 50, 50, 7);
    ASSERT_NEAR(foot.tip[2], 0, 1e-3);
    ASSERT_NEAR(top.tip[2], 20, 1e-3);
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "up the wall" : "down the wall");
        reduce(up ? std::vector<M5ToolLoc>{top, foot} : std::vector<M5ToolLoc>{foot, top});
        ASSERT_EQ(status, 0);
        ASSERT_GE(out.size(), 3u);
        // Foot, the corner above it at the top's level, top.
        ASSERT_EQ(out.size(), 3u);
        EXPECT_NEAR(out[1].tip[1], 44.99, 1e-9);
        EXPECT_NEAR(out[1].tip[2], 20, 1e-3);
        EXPECT_LE(worstGouge(step, ball, out), kTol);
    }
}

TEST_F(Reduce, MovesIntoTheStepWallGainLocationsWhereTheyEnterItsCells) {
    kelq::Mesh stepMesh = kelq::makeSample(kelq::Sample::Step, 40);
    SurfaceSet step{{&stepMesh}};
    use(step);
    // From over the floor to over the top: the straight move runs into the
    // wall on its way up.
    M5ToolLoc low = at(50, 20, 10, 0), high = at(50, 80, 25, 1);
    for (M5ToolLoc *l : {&low, &high}) l->pieceId = -1, l->hit.srf = -1;
    struct Case {
        int cutKind, leadFlag;
        bool entries;
    } cases[] = {{1, 1, false}, {0, 1, true}, {4, 1, true}, {1, 0, false}, {0, 0, true}, {4, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cut kind " << c.cutKind << ", lead flag " << c.leadFlag);
        cutCtl.kind = c.cutKind, leadFlag = c.leadFlag;
        reduce({low, high});
        ASSERT_EQ(status, 0);
        ASSERT_GE(out.size(), 3u);
        EXPECT_TRUE(sameLoc(out.front(), high));
        EXPECT_TRUE(sameLoc(out.back(), low));
        int entries = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(out[i].param, out[i - 1].param) << i;
            }
            if (out[i].kind != M5LOC_CELL_ENTRY) continue;
            ++entries;
            // Where the ball meets the wall: it touches the part there
            // without cutting into it, under the top's level.
            double centre[3] = {out[i].tip[0], out[i].tip[1], out[i].tip[2] + kR};
            EXPECT_NEAR(m5test::meshDistance(stepMesh, centre), kR, kTol) << i;
            EXPECT_GE(out[i].tip[1], 45 - kTol) << i;
            EXPECT_LE(out[i].tip[1], 50) << i;
            EXPECT_LT(out[i].tip[2], 20) << i;
            EXPECT_EQ(out[i].hit.srf, 0);
        }
        EXPECT_EQ(entries > 0, c.entries);
        // A lead only lifts: nothing below the part.
        if (c.leadFlag == 1) {
            for (const M5ToolLoc &l : out) EXPECT_GE(clearance(step, ball, l.tip), -0.1 * kTol);
        }
    }
}

TEST_F(Reduce, LeadMovesAreOnlyLiftedAndNeverMerged) {
    leadFlag = 1;
    // Spaced beyond 2 R on the plane: every step is projected, nothing merges.
    std::vector<M5ToolLoc> in;
    for (int i = 0; i < 7; ++i) in.push_back(at(5 + 15 * i, 50, 0, i));
    reduce(in);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(sameLoc(out[i], in[in.size() - 1 - i]));
    // Over the hemisphere from the foot to the top in the air: middle
    // locations in the dome are lifted out, those above it stay.
    kelq::Mesh domeMesh = kelq::makeSample(kelq::Sample::Hemisphere, 48);
    SurfaceSet dome{{&domeMesh}};
    use(dome);
    reduce({at(-46, 0, 0, 0), at(0, 0, 45, 1)});
    ASSERT_EQ(status, 0);
    ASSERT_GE(out.size(), 3u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_GE(clearance(dome, ball, out[i].tip), -0.1 * kTol) << i;
        if (i > 0) {
            EXPECT_LT(out[i].param, out[i - 1].param);
        }
    }
    EXPECT_LE(worstGouge(dome, ball, out), kTol);
}

TEST_F(Reduce, WithoutContactsMiddleLocationsAreNotMoved) {
    params.nPartSrf = 0, params.partSrfs = nullptr;
    // A zig-zag of long steps: every step is projected, none finds anything,
    // so nothing is subdivided and nothing moves.
    std::vector<M5ToolLoc> in;
    for (int i = 0; i < 9; ++i) in.push_back(at(15 * i, 0, i % 2 ? 4 : 0, i));
    reduce(in);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(sameLoc(out[i], in[in.size() - 1 - i])) << i;
}

TEST_F(Reduce, LocationsOfKind5AlwaysGoThroughTheProjection) {
    // Steps too short to be sampled: the fast path projects nothing.
    std::vector<M5ToolLoc> in;
    for (int i = 0; i < 30; ++i) in.push_back(at(5 + 0.5 * i, 50, 0, i));
    long long before = allocCalls();
    reduce(in);
    const long long plain = allocCalls() - before;
    in[15].kind = M5LOC_CELL_ENTRY;
    before = allocCalls();
    reduce(in);
    ASSERT_EQ(status, 0);
    // The steps onto and away from it and its neighbours are projected.
    EXPECT_GE(allocCalls() - before, plain + 2);
    bool kept = false;
    for (const M5ToolLoc &l : out) kept |= sameLoc(l, in[15]);
    EXPECT_TRUE(kept);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i].param, out[i - 1].param);
}

TEST_F(Reduce, BandProjectionMarksMovedMiddleLocations) {
    mode = 8;
    auto banded = [](double x, double z, double param) {
        M5ToolLoc l = at(x, 50, z, param);
        l.prjCtl.upper = 1e20;
        l.prjCtl.lower = -1e20;
        l.xing.loc.pt[0] = x, l.xing.loc.pt[1] = 50;
        l.xing.loc.normal[2] = 1;
        return l;
    };
    // A straight run in mode 8 is taken over without projection (but for
    // the last two steps, which merge), unless a location carries a
    // crossing flag.
    std::vector<M5ToolLoc> in;
    for (int i = 0; i < 10; ++i) in.push_back(banded(5 + 6 * i, 0, i));
    long long before = allocCalls();
    reduce(in);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(out.size(), in.size() - 2);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(sameLoc(out[i], in[9 - i])) << i;
    EXPECT_TRUE(sameLoc(out[7], in[0]));
    const long long plain = allocCalls() - before;
    in[5].xing.flag = 1;
    before = allocCalls();
    reduce(in);
    ASSERT_EQ(status, 0);
    EXPECT_GT(allocCalls() - before, plain);
    // Ends 3 above the plane: the middle locations drop onto it and are
    // marked as moved.
    reduce({banded(10, 3, 0), banded(40, 3, 1)});
    ASSERT_EQ(status, 0);
    int marked = 0;
    for (const M5ToolLoc &l : out)
        if (l.xing.flag == -1) {
            ++marked;
            EXPECT_NEAR(l.tip[2], 0, 0.1 * kTol);
            EXPECT_EQ(l.prjCtl.mode, 8);
        }
    EXPECT_GT(marked, 0);
}

TEST_F(Reduce, RefinementThenReductionKeepsTheOrder) {
    kelq::Mesh domeMesh = kelq::makeSample(kelq::Sample::Hemisphere, 48);
    SurfaceSet dome{{&domeMesh}};
    use(dome);
    std::vector<M5ToolLoc> in;
    for (int i = 0; i <= 12; ++i) in.push_back(dropped(dome, ball, -36 + 6 * i, 3, i));
    for (int kind : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "cut kind " << kind);
        cutCtl.kind = kind;
        int cap = 0, n = 0;
        M5ToolLoc *refined = nullptr;
        ASSERT_EQ(RkM5CutRefine(kTol, ball, &params, &cutCtl, kDown, kind, 2, nullptr, 0, (int)in.size(), in.data(),
                                &cap, &n, &refined),
                  0);
        // The refinement writes from the back; the reduction turns it round.
        EXPECT_TRUE(sameLoc(refined[0], in.back()));
        int outCap = 0, nOut = 0;
        M5ToolLoc *o = nullptr;
        const int st = RkM5MapCutMod(kTol, ball, &params, &cutCtl, 0, 2, nullptr, &cap, &n, &refined, &outCap,
                                     &nOut, &o);
        out.assign(o, o + (o ? nOut : 0));
        RkMemFree(&refined);
        RkMemFree(&o);
        ASSERT_EQ(st, 0);
        ASSERT_GE(out.size(), in.size());
        EXPECT_TRUE(sameLoc(out.front(), in.front()));
        EXPECT_TRUE(sameLoc(out.back(), in.back()));
        for (size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].param, out[i - 1].param) << i;
        EXPECT_LE(worstGouge(dome, ball, out), kTol);
    }
}

TEST_F(Reduce, AdversarialListsEnd) {
    struct Case {
        const char *what;
        std::vector<M5ToolLoc> in;
    };
    std::vector<Case> cases;
    {
        // Up and down by tol about the plane, steps of 0.7 tol and of 3 R.
        for (double step : {0.7 * kTol, 3 * kR}) {
            Case c{step < 1 ? "zig-zag within tol, short steps" : "zig-zag within tol, long steps", {}};
            for (int i = 0; i < 400; ++i) c.in.push_back(at(1 + step * i * (step < 1 ? 1 : 0.01), 50, i % 2 ? kTol : 0, i));
            cases.push_back(c);
        }
        Case spikes{"spikes back to the previous location", {}};
        for (int i = 0; i < 300; ++i) spikes.in.push_back(at(20 + (i % 2 ? 3 : 0), 50, 0, i));
        cases.push_back(spikes);
        Case same{"one point repeated", std::vector<M5ToolLoc>(500, at(30, 30, 0, 0))};
        cases.push_back(same);
        Case pairs{"points repeated in pairs, 15 apart", {}};
        for (int i = 0; i < 200; ++i) pairs.in.push_back(at(5 + 15 * ((i / 2) % 6), 50, 0, i / 2));
        cases.push_back(pairs);
        Case airborne{"high above the plane, 10 R apart", {}};
        for (int i = 0; i < 6; ++i) airborne.in.push_back(at(5 + 15 * i, 50, 60, i));
        cases.push_back(airborne);
        Case buried{"below the plane", {}};
        for (int i = 0; i < 6; ++i) buried.in.push_back(at(5 + 15 * i, 50, -7, i));
        cases.push_back(buried);
        Case nan{"a coordinate not a number", {at(5, 50, 0, 0), at(20, 50, 0, 1), at(35, 50, 0, 2)}};
        nan.in[1].tip[2] = std::nan("");
        cases.push_back(nan);
        Case flipped{"axes turned over", {at(5, 50, 0, 0), at(20, 50, 0, 1), at(35, 50, 0, 2)}};
        flipped.in[1].axis[2] = -1, flipped.in[1].prjDir[2] = 1;
        cases.push_back(flipped);
    }
    kelq::Mesh stepMesh = kelq::makeSample(kelq::Sample::Step, 40);
    SurfaceSet step{{&stepMesh}};
    for (int kind : {1, 0, 4}) {
        cutCtl.kind = kind;
        for (const SurfaceSet *set : {&plane, &step}) {
            use(*set);
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << ", cut kind " << kind);
                reduce(c.in);
                EXPECT_EQ(status, 0);
                EXPECT_GE(out.size(), 1u);
            }
        }
    }
}

TEST_F(Reduce, HundredThousandLocationsEnd) {
    // A straight run over the plane, and a zig-zag within tol across the
    // step, each of 100,000 locations.
    kelq::Mesh stepMesh = kelq::makeSample(kelq::Sample::Step, 40);
    SurfaceSet step{{&stepMesh}};
    std::vector<M5ToolLoc> straight, zigzag;
    for (int i = 0; i < 100000; ++i) {
        straight.push_back(at(1 + 0.0009 * i, 50, 0, i));
        zigzag.push_back(at(50, 1 + 0.0009 * i, i % 2 ? 0.5 * kTol : 0, i));
    }
    reduce(straight);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out.size(), straight.size());
    use(step);
    cutCtl.kind = 0;
    reduce(zigzag);
    ASSERT_EQ(status, 0);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_LT(out[i].param, out[i - 1].param) << i;
}

TEST_F(Reduce, FailuresAndAbortsArePassedUp) {
    kelq::Mesh stepMesh = kelq::makeSample(kelq::Sample::Step, 12);
    kelq::Mesh floorCheck = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    m5test::translate(floorCheck, 0, 0, -1);
    SurfaceSet step{{&stepMesh}}, check{{&floorCheck}};
    use(step);
    params.nCheckSrf = check.n, params.checkSrfs = check.srfs;
    cutCtl.kind = 0;
    M5ToolLoc low = at(50, 20, 10, 0), high = at(50, 80, 25, 1);
    for (M5ToolLoc *l : {&low, &high}) l->pieceId = -1, l->hit.srf = -1;
    const std::vector<M5ToolLoc> in = {low, high, at(50, 90, 20, 2)};
    // Every allocation in turn: the output, the offset copy, the stack, the
    // projections' boxes and the entry search.
    bool reachedEnd = false;
    for (int k = 1; k < 100000 && !reachedEnd; ++k) {
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        KelqMemFailAt(k + 1, 0);  // the first call is the test's own stack copy
        reduce(in);
        KelqMemGetStats(&after);
        KelqMemClearFault();
        if (after.failures > before.failures) {
            ASSERT_EQ(status, M5_NOMEM) << "failing allocation " << k;
        } else {
            ASSERT_EQ(status, 0);
            reachedEnd = true;
        }
    }
    EXPECT_TRUE(reachedEnd);
    // The abort at every poll in turn, the hook's own answer passed up.
    for (int answer : {3, 7}) {
        reachedEnd = false;
        for (int k = 1; k < 100000 && !reachedEnd; ++k) {
            KelqAbortAtPoll(k, answer);
            reduce(in);
            if (KelqAbortPolls() >= k) {
                ASSERT_EQ(status, answer) << "abort at poll " << k;
                EXPECT_GE(out.size(), 1u);
            } else {
                ASSERT_EQ(status, 0);
                reachedEnd = true;
            }
        }
        KelqAbortAtPoll(0, 0);
        EXPECT_TRUE(reachedEnd);
    }
}

TEST_F(Reduce, BadArgumentsAreRefused) {
    M5ToolLoc two[2] = {at(0, 0, 0, 0), at(30, 0, 0, 1)};
    M5ToolLoc *stack = two, *o = nullptr;
    int inCap = 2, nIn = 2, outCap = 0, nOut = -1;
    EXPECT_EQ(RkM5MapCutMod(kTol, nullptr, &params, &cutCtl, 0, 2, nullptr, &inCap, &nIn, &stack, &outCap, &nOut, &o),
              M5_REFUSED);
    EXPECT_EQ(RkM5MapCutMod(kTol, ball, &params, &cutCtl, 0, 2, nullptr, nullptr, &nIn, &stack, &outCap, &nOut, &o),
              M5_REFUSED);
    for (double tol : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(RkM5MapCutMod(tol, ball, &params, &cutCtl, 0, 2, nullptr, &inCap, &nIn, &stack, &outCap, &nOut, &o),
                  M5_REFUSED);
    EXPECT_EQ(nOut, 0);
    EXPECT_EQ(o, nullptr);
    // A part count without surfaces projects onto nothing.
    params.partSrfs = nullptr;
    EXPECT_EQ(RkM5MapCutMod(kTol, ball, &params, &cutCtl, 0, 2, nullptr, &inCap, &nIn, &stack, &outCap, &nOut, &o), 0);
    EXPECT_EQ(nOut, 2);
    RkMemFree(&o);
}

TEST_F(Reduce, StepsWithEqualParamsStayOutOfThePartWithAndWithoutTheLeadFlag) {
    // Lead and link lists may give every location the same parameter: a
    // rising step is still taken through its corner and a level step is
    // still subdivided, with the lead flag or without.
    const kelq::Mesh step = kelq::makeSample(kelq::Sample::Step);
    const kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere);
    const SurfaceSet stepSet({&step}), domeSet({&dome});
    struct Case {
        const char *what;
        const kelq::Mesh *mesh;
        const SurfaceSet *set;
        double from[3], to[3];
    } cases[] = {
        {"up the step's wall", &step, &stepSet, {50, 44.99, 0}, {50, 50, 20}},
        {"level over the dome", &dome, &domeSet, {-40, 0, 30}, {40, 0, 30}},
    };
    for (const Case &c : cases)
        for (int flag : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (flag ? ", lead flag" : ""));
            use(*c.set);
            leadFlag = flag;
            reduce({at(c.to[0], c.to[1], c.to[2], 0), at(c.from[0], c.from[1], c.from[2], 0)});
            ASSERT_EQ(status, 0);
            ASSERT_GE(out.size(), 2u);
            EXPECT_EQ(std::memcmp(out.front().tip, c.from, sizeof c.from), 0);
            EXPECT_EQ(std::memcmp(out.back().tip, c.to, sizeof c.to), 0);
            EXPECT_LE(m5test::passMoveGouge(ball, out.data(), (int)out.size(), {c.mesh}, kTol), kTol);
        }
}

TEST_F(Reduce, StepsWithEqualParamsFarApartFollowWhatRisesBetweenThem) {
    // A connector between the ends of two passes carries one parameter at
    // both ends: floor at z = 0, a ridge with its crest at z = 1 at y = 15,
    // a plateau at z = 0.2. Taken through a corner, the step would cross
    // the ridge at the higher end's level.
    const kelq::Mesh mesh = profileMesh({{-20, 0}, {10, 0}, {15, 1}, {20, 0.2}, {50, 0.2}});
    const SurfaceSet set({&mesh});
    use(set);
    const M5ToolLoc low = dropped(set, ball, 0, 0, 3), high = dropped(set, ball, 0, 30, 3);
    ASSERT_NEAR(low.tip[2], 0, 1e-9);
    ASSERT_NEAR(high.tip[2], 0.2, 1e-9);
    for (int flag : {0, 1})
        for (bool up : {true, false}) {
            SCOPED_TRACE(std::string(up ? "up onto the plateau" : "down from the plateau") + (flag ? ", lead flag" : ""));
            leadFlag = flag;
            const std::vector<M5ToolLoc> in = up ? std::vector<M5ToolLoc>{low, high} : std::vector<M5ToolLoc>{high, low};
            reduce(in);
            ASSERT_EQ(status, 0);
            ASSERT_GE(out.size(), 3u);
            EXPECT_TRUE(sameLoc(out.front(), in.back()));
            EXPECT_TRUE(sameLoc(out.back(), in.front()));
            EXPECT_LE(m5test::passMoveGouge(ball, out.data(), (int)out.size(), {&mesh}, kTol), kTol);
        }
}
