// Drive line to tool locations: the tool-axis modes on flat, inclined and
// domed parts, check surfaces taking over the contact, points left out
// (facing down, going back), pieces kept to the end of the line, and
// failures passed up.
#include "areacln/M5PlaneCut.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/sheet.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/tlprj.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01, kR = 5;

using m5test::stretchedSheet;
kelq::Mesh sheet(double x0, double x1, double z = 0) { return stretchedSheet(x0, x1, z); }

void box(const kelq::Mesh &m, double b[6]) {
    M5BoxEmpty(b);
    for (std::size_t i = 0; i + 2 < m.xyz.size(); i += 3) M5BoxAddPt(b, &m.xyz[i]);
}

struct Line {
    M5MapList l{};
    ~Line() { RkMemFree(&l.pts); }
};

// A line of points along x at y 50 on the floor, stations their x.
void floorLine(Line &line, const std::vector<double> &xs, int srfIndex = 0) {
    ASSERT_EQ(M5AllocZero(&line.l.pts, (long long)xs.size()), 0);
    line.l.n = line.l.cap = int(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        M5MapPt &p = line.l.pts[i];
        p.kind = i + 1 < xs.size() ? 1 : 2;
        p.srfIndex = srfIndex;
        p.station = xs[i];
        p.loc.u = xs[i], p.loc.v = 50;
        p.loc.pt[0] = xs[i], p.loc.pt[1] = 50;
        p.loc.normal[2] = 1;
        p.tangent[0] = 1;
        p.prjDir[2] = -1;
    }
}

struct DrLine : testing::Test {
    m5test::Profile ball{10, 0, 5};
    M5MillTool tool{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5ToolLoc *locs = nullptr;
    int count = -1, cap = 0;
    // The plane cut's frame: slicing planes y = const, travel along x.
    const double F0[3] = {0, 1, 0}, G0[3] = {1, 0, 0};

    void SetUp() override {
        tool.type = M5TOOL_BALL, tool.radius = kR, tool.cornerRad = kR;
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        std::memset(&cut, 0, sizeof cut);
        cut.kind = 1;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
    }
    void TearDown() override { RkMemFree(&locs); }
    void parts(const m5test::SurfaceSet &s) { params.nPartSrf = s.n, params.partSrfs = s.srfs; }
    void checks(const m5test::SurfaceSet &s) { params.nCheckSrf = s.n, params.checkSrfs = s.srfs; }
    int run(M5MapList *line, bool frame = true) {
        return M5DrLineToLocs(ball, &tool, &params, &cut, frame ? F0 : nullptr, frame ? G0 : nullptr, line, &count,
                              &cap, &locs);
    }
    // The plane y = y0 through the part, stations along x.
    void slice(const m5test::SurfaceSet &s, double y0, Line &line) {
        const double n[3] = {0, 1, 0}, P[3] = {-1000, y0, 0}, Q[3] = {1000, y0, 0}, down[3] = {0, 0, -1};
        ASSERT_EQ(M5PlaneDrLine(ball, s.n, s.srfs, n, P, Q, down, kTol, 3.2, &line.l), 0);
        ASSERT_GE(line.l.n, 2);
    }
    const M5ToolLoc *withParam(double p) const {
        for (int i = 0; i < count; ++i)
            if (std::fabs(locs[i].param - p) < 1e-9) return &locs[i];
        return nullptr;
    }
};

void centre(const M5ToolLoc &l, double c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = l.tip[k] + kR * l.axis[k];
}

} // namespace

TEST_F(DrLine, ShortLineGivesNoLocations) {
    kelq::Mesh m = sheet(0, 100);
    m5test::SurfaceSet s{{&m}};
    parts(s);
    Line line;
    floorLine(line, {10});
    EXPECT_EQ(run(&line.l), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(locs, nullptr);
}

// Every tool-axis mode on three parts: the ball rests on the part (its
// centre a tool radius from the mesh, on the dome at 40 + 5 from the centre
// within the facets' depth), cuts into nothing, and stands as its mode
// says.
TEST_F(DrLine, ToolAxisModes) {
    const double lead = 0.2;
    for (kelq::Sample sample : {kelq::Sample::FlatPlane, kelq::Sample::InclinedPlane, kelq::Sample::Hemisphere}) {
        const kelq::Mesh mesh = kelq::makeSample(sample);
        m5test::SurfaceSet set{{&mesh}};
        double b[6];
        box(mesh, b);
        const double cx = (b[0] + b[1]) / 2, cy = (b[2] + b[3]) / 2;
        const bool dome = sample == kelq::Sample::Hemisphere;
        const double domeC[3] = {cx, cy, 0};
        // Deepest facet point below the sphere: the triangles' centroids.
        double sag = 0;
        for (int t = 0; dome && t < mesh.nTris(); ++t) {
            double g[3] = {0, 0, 0};
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) g[k] += mesh.xyz[3 * mesh.tri[3 * t + c] + k] / 3;
            sag = std::fmax(sag, 40 - std::sqrt(M5Dist2(g, domeC)));
        }
        const double refPoint[3] = {cx, cy, 300};

        struct Mode {
            int mode;
            double lead;
            std::function<void(const M5ToolLoc &)> axisCheck;
        };
        const double Ry[3] = {0, 1, 0};
        double A0[3];
        const double up[3] = {0, 0, 1};
        MkV3FreeRot(up, Ry, lead, A0);
        auto normalAt = [&](const M5ToolLoc &l, double nrm[3]) {
            if (dome) {
                double c[3];
                centre(l, c);
                M5Sub(c, domeC, nrm);
                M5UnitIfLong(nrm);
            } else {
                std::memcpy(nrm, l.hit.normal, sizeof(double) * 3);
            }
        };
        const double cosTol = std::cos((dome ? 3.0 : 0.01) * M_PI / 180);
        const std::vector<Mode> modes = {
            {0, lead, [&](const M5ToolLoc &l) { EXPECT_TRUE(M5Near3(l.axis, A0, 1e-9)); }},
            {1, 0, [&](const M5ToolLoc &l) { double nrm[3]; normalAt(l, nrm); EXPECT_GT(M5Dot(l.axis, nrm), cosTol); }},
            {2, 0, [&](const M5ToolLoc &l) { double nrm[3]; normalAt(l, nrm); EXPECT_GT(M5Dot(l.axis, nrm), cosTol); }},
            {3, 0, [&](const M5ToolLoc &l) { EXPECT_NEAR(l.axis[1], 0, 1e-9); EXPECT_GT(l.axis[2], 0); }},
            {4, 0, [&](const M5ToolLoc &l) { EXPECT_NEAR(l.axis[1], 0, 1e-9); EXPECT_GT(l.axis[2], 0); }},
            {5, 0,
             [&](const M5ToolLoc &l) {
                 double v[3];
                 M5Sub(refPoint, l.hit.pt, v);
                 M5UnitIfLong(v);
                 EXPECT_GT(M5Dot(l.axis, v), std::cos(0.5 * M_PI / 180));
             }},
        };
        for (const Mode &m : modes) {
            SCOPED_TRACE(testing::Message() << kelq::sampleName(sample) << " axis mode " << m.mode);
            parts(set);
            params.axisMode = m.mode;
            params.leadAngle = m.lead;
            params.planeNormal[1] = 1;
            std::memcpy(params.refPoint, refPoint, sizeof refPoint);
            Line line;
            slice(set, dome ? cy + 10 : cy, line);
            ASSERT_EQ(run(&line.l), 0);
            ASSERT_GE(count, 2);
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE(i);
                const M5ToolLoc &l = locs[i];
                EXPECT_EQ(l.hit.srf, 0);
                EXPECT_NEAR(M5Len(l.axis), 1, 1e-9);
                if (i > 0) {
                    EXPECT_GE(l.param, locs[i - 1].param - 1e-9);
                }
                double c[3];
                centre(l, c);
                if (dome) {
                    const double r = std::sqrt(M5Dist2(c, domeC));
                    EXPECT_LE(r, 45 + 2 * kTol);
                    EXPECT_GE(r, 45 - sag - 2 * kTol);
                } else {
                    EXPECT_NEAR(m5test::meshDistance(mesh, c), kR, 2 * kTol);
                }
                m.axisCheck(l);
            }
            EXPECT_LE(m5test::passGouge(ball, locs, count, {&mesh}), kTol);
            RkMemFree(&locs);
        }
    }
}

TEST_F(DrLine, CheckSurfaceNearerByMoreThanTolTakesTheContact) {
    kelq::Mesh left = sheet(0, 50), right = sheet(50, 100);
    m5test::SurfaceSet set{{&left, &right}};
    parts(set);
    params.axisMode = 1;
    struct Case {
        double plateZ;
        bool takesContact;
    } cases[] = {{1.0, true}, {0.5 * kTol, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plateZ);
        kelq::Mesh plate = sheet(20, 30, c.plateZ);
        m5test::SurfaceSet chk{{&plate}};
        checks(chk);
        Line line;
        std::vector<double> xs;
        for (double x = 2; x < 100; x += 2) xs.push_back(x);
        floorLine(line, xs);
        for (int i = 0; i < line.l.n; ++i) line.l.pts[i].srfIndex = xs[i] < 50 ? 0 : 1;
        ASSERT_EQ(run(&line.l), 0);
        int over = 0;
        for (int i = 0; i < count; ++i) {
            const M5ToolLoc &l = locs[i];
            if (l.tip[0] < 19.8 || l.tip[0] > 30.2) continue;
            ++over;
            EXPECT_NEAR(l.tip[2], c.plateZ, kTol);
            if (c.takesContact) {
                EXPECT_EQ(l.hit.srf, set.n + 0);
            } else {
                EXPECT_LT(l.hit.srf, set.n);
            }
        }
        EXPECT_GT(over, 0);
        EXPECT_LE(m5test::passGouge(ball, locs, count, {&left, &right, &plate}), kTol);
        RkMemFree(&locs);
    }
}

TEST_F(DrLine, FacingDownPointsAreLeftOutUnderATiltLimitBelowARightAngle) {
    kelq::Mesh m = sheet(0, 100);
    m5test::SurfaceSet s{{&m}};
    parts(s);
    struct Case {
        double maxTilt;
        double breakAt;  // station of the location that ends the first piece
    } cases[] = {{1.0, 30}, {3.2, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxTilt);
        cut.maxTilt = c.maxTilt;
        Line line;
        floorLine(line, {10, 20, 30, 40, 50, 60, 70, 80, 90});
        // 40 and 50 look down; 50 is a break point.
        line.l.pts[3].loc.normal[2] = line.l.pts[4].loc.normal[2] = -1;
        line.l.pts[4].kind = 0;
        ASSERT_EQ(run(&line.l), 0);
        const M5ToolLoc *b = withParam(c.breakAt);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->kind, 0);
        ASSERT_LT(b - locs + 1, count);
        EXPECT_NEAR(b[1].param, 60, 1e-9);
        for (int i = 0; i < count; ++i)
            if (&locs[i] != b) {
                EXPECT_NE(locs[i].kind, 0) << i;
            }
        if (c.maxTilt < 1.5) {
            EXPECT_EQ(withParam(40), nullptr);
            EXPECT_EQ(withParam(50), nullptr);
        }
        RkMemFree(&locs);
    }
}

// Over mount_rush.stl the lines of three planes x = const cross ledges
// whose steep flanks fall away below them, where the tool drops by several
// millimetres within a few thousandths: made into passes as the plane cut
// makes them, the tool moving straight from each location to the next stays
// out of the part.
TEST_F(DrLine, MovesBetweenLocationsStayOutOfSteepLedges) {
    const std::string dir = m5test::sharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "real meshes absent";
    kelq::Mesh mesh;
    std::string err;
    ASSERT_TRUE(kelq::readStl(dir + "/stl/mount_rush.stl", mesh, nullptr, &err)) << err;
    // Its facets are wound both ways: it has no outside to cull by.
    kelq::MapOptions opt;
    opt.noCull = kelq::consistentlyWound(mesh) ? 0 : 1;
    m5test::SurfaceSet part({&mesh}, opt);
    parts(part);
    const double F[3] = {-1, 0, 0}, G[3] = {0, 1, 0}, down[3] = {0, 0, -1};
    for (double x : {19.1160156, 21.2615238, 23.407032}) {
        SCOPED_TRACE(testing::Message() << "x = " << x);
        Line line;
        const double P[3] = {x, -1000, 0}, Q[3] = {x, 1000, 0};
        ASSERT_EQ(M5PlaneDrLine(ball, part.n, part.srfs, F, P, Q, down, kTol, 3.2, &line.l), 0);
        ASSERT_GE(line.l.n, 2);
        RkMemFree(&locs);
        ASSERT_EQ(M5DrLineToLocs(ball, &tool, &params, &cut, F, G, &line.l, &count, &cap, &locs), 0);
        ASSERT_GT(count, 2);
        M5Pass pass{};
        const int st = M5PlnLocsToPass(ball, &tool, &params, &cut, F, G, &line.l, count, locs, &pass, &pass.locs);
        const double worst = st == 0 ? m5test::passMoveGouge(ball, pass.locs, pass.n, {&mesh}, kTol) : 0;
        RkMemFree(&pass.locs);
        ASSERT_EQ(st, 0);
        EXPECT_LE(worst, kTol);
    }
}

TEST_F(DrLine, PointsGoingBackAreLeftOut) {
    kelq::Mesh m = sheet(0, 100);
    m5test::SurfaceSet s{{&m}};
    parts(s);
    Line line;
    floorLine(line, {10, 20, 30, 25, 40, 50});
    ASSERT_EQ(run(&line.l), 0);
    EXPECT_EQ(withParam(25), nullptr);
    ASSERT_GE(count, 2);
    EXPECT_NEAR(locs[count - 1].param, 50, 1e-9);
    for (int i = 1; i < count; ++i) EXPECT_GT(locs[i].param, locs[i - 1].param);
}

// Pieces are never lost at the end of the line: a piece opened by the last
// point, and the points after a piece end on the same surface.
TEST_F(DrLine, EveryPieceReachesTheOutput) {
    kelq::Mesh left = sheet(0, 50), right = sheet(50, 100);
    m5test::SurfaceSet set{{&left, &right}};
    parts(set);
    {
        Line line;
        floorLine(line, {10, 20, 30, 40, 60});
        line.l.pts[4].srfIndex = 1;
        ASSERT_EQ(run(&line.l), 0);
        ASSERT_GE(count, 3);
        EXPECT_NEAR(locs[count - 1].param, 60, 1e-9);
        EXPECT_EQ(locs[count - 1].pieceId, 1);
        EXPECT_EQ(locs[count - 1].hit.srf, 1);
        RkMemFree(&locs);
    }
    {
        Line line;
        floorLine(line, {5, 10, 15, 20, 25, 30, 35});
        line.l.pts[2].kind = 2;  // a piece ends at 15
        ASSERT_EQ(run(&line.l), 0);
        ASSERT_NE(withParam(15), nullptr);
        ASSERT_NE(withParam(20), nullptr);
        EXPECT_NEAR(locs[count - 1].param, 35, 1e-9);
    }
}

TEST_F(DrLine, AllocationFailuresAndAbortsArePassedUp) {
    // Two part sheets and a check plate: both projections, a piece on each
    // surface, refinement and reduction of each.
    kelq::Mesh left = sheet(0, 50), right = sheet(50, 100), plate = sheet(20, 30, 1);
    m5test::SurfaceSet set{{&left, &right}}, chk{{&plate}};
    parts(set), checks(chk);
    params.axisMode = 1;
    Line line;
    floorLine(line, {10, 20, 25, 35, 45, 55, 65});
    for (int i = 4; i < line.l.n; ++i) line.l.pts[i].srfIndex = 1;
    m5test::FaultSweep sw;
    sw.call = [&] { return run(&line.l); };
    sw.cleanup = [&] {
        RkMemFree(&locs);
        cap = 0;
    };
    // The projection logs its own failed allocations; the others pass the
    // status up silently.
    sw.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    sw.nomemLogOptional = true;
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 0);
    EXPECT_GE(c.abortRuns, line.l.n);
    m5test::reportSweep("M5DrLineToLocs", c);
    auto call = sw.call;
    auto cleanup = sw.cleanup;
    KelqAbortAtPoll(1, 9);
    EXPECT_EQ(call(), 9);
    KelqAbortAtPoll(0, 0);
    cleanup();
}
