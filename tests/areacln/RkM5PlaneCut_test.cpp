// The plane-cut strategy: plane positions and directions, zigzag and
// one-way cutting, refusals, gouge-free passes over sample and real parts,
// and the fault sweeps.
#include "mill5/mill5.h"

#include "support/DriveLineFixtures.h"
#include "support/fixtures.h"
#include "utils/M5Vec.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/camdisp.h"
#include "kelq/testing/logging.h"
#include "support/gouge.h"
#include "support/operation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01;

// The source lines of the strategy that contain `needle`.
std::set<int> sourceLines(const char *needle) { return m5test::sourceLines("areacln/RkM5PlaneCut.cpp", needle); }

// The codes of the module's records, in order, each checked for its source.
std::vector<int> loggedCodes() {
    std::vector<int> codes;
    for (const auto &r : m5test::moduleRecords()) {
        int code = -1;
        for (int c : {11, 12, 13, 14, 30})
            if (r.text == RkErrMsg(RkMill5ErrID(), c)) code = c;
        if (r.func == "RkM5PlaneCut") {
            EXPECT_EQ(r.path, "src/areacln/RkM5PlaneCut");
            EXPECT_EQ(r.level, 4);
            const char *needle = code == 30   ? "M5_LOG(M5ERR_NO_PASS)"
                                 : code == 12 ? "M5_LOG(M5ERR_DRIVE_SECTION)"
                                 : code == 13 ? "M5_LOG(M5ERR_TOOL_LOCATIONS)"
                                              : "M5_LOG(M5ERR_PASS_LINK)";
            EXPECT_EQ(sourceLines(needle).count(r.line), 1u) << "code " << code << " at line " << r.line;
        }
        codes.push_back(code);
    }
    return codes;
}

// A tool: its cutter record and host profile.
using Tool = m5test::CutTool;

// The passes of one plane cut, freed with their locations.
struct Passes {
    int n = 0;
    M5Pass *p = nullptr;
    Passes() = default;
    Passes(const Passes &) = delete;
    Passes &operator=(const Passes &) = delete;
    ~Passes() { clear(); }
    void clear() {
        for (int i = 0; p && i < n; ++i) RkMemFree(&p[i].locs);
        RkMemFree(&p);
        n = 0;
    }
};

// An operation over a part: parameters and cut control of a one-way plane
// cut along y, fixed vertical axis.
struct Op : m5test::PlaneCutOp {
    Op(const m5test::SurfaceSet &part, double step) : PlaneCutOp(part.n, part.srfs, kTol, step, true) {}
    int run(const Tool &t, Passes &out) {
        out.clear();
        return PlaneCutOp::run(t, &out.n, &out.p);
    }
};

// The x of a pass's plane (its locations' tips all lie in it).
double planeX(const M5Pass &p) {
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i < p.n; ++i) lo = std::fmin(lo, p.locs[i].tip[0]), hi = std::fmax(hi, p.locs[i].tip[0]);
    EXPECT_NEAR(lo, hi, 1e-9);
    return lo;
}

// Lead angles seen at every plane of a running cut.
M5OpParams *g_watched = nullptr;
std::vector<double> g_leads, g_tilts;
int watchAngles() {
    if (g_watched) g_leads.push_back(g_watched->leadAngle), g_tilts.push_back(g_watched->tiltAngle);
    return 0;
}

// Runs the cut with the angles recorded at every plane check.
int runWatched(Op &op, const Tool &t, Passes &ps) {
    g_watched = &op.params;
    g_leads.clear(), g_tilts.clear();
    CmDispSetCheckHook(watchAngles);
    const int st = op.run(t, ps);
    CmDispSetCheckHook(nullptr);
    g_watched = nullptr;
    return st;
}

bool sameAxis(const double *a, const double *b) {
    return std::fabs(a[0] - b[0]) < 1e-9 && std::fabs(a[1] - b[1]) < 1e-9 && std::fabs(a[2] - b[2]) < 1e-9;
}

} // namespace

// One-way on a box: the first plane tol inside the start side, then at the
// step, the last tol inside the far side; drive lines from ymin to ymax.
TEST(RkM5PlaneCut, OneWayPlanePositionsOnABox) {
    const kelq::Mesh plate = m5test::flatSheet(10, 50, 0, 30, 8, 6, 5);
    m5test::SurfaceSet part({&plate});
    Tool ball(6, 3);
    Op op(part, 7);
    Passes ps;
    ASSERT_EQ(op.run(ball, ps), 0);
    const std::vector<double> want = {10 + kTol, 17, 24, 31, 38, 45, 50 - kTol};
    ASSERT_EQ(ps.n, static_cast<int>(want.size()));
    for (int i = 0; i < ps.n; ++i) {
        SCOPED_TRACE("pass " + std::to_string(i));
        EXPECT_NEAR(planeX(ps.p[i]), want[static_cast<size_t>(i)], 1e-9);
        EXPECT_EQ(ps.p[i].dirCode, -1);
        EXPECT_EQ(ps.p[i].inUse, 1);
        ASSERT_GE(ps.p[i].n, 2);
        EXPECT_LT(ps.p[i].locs[0].tip[1], ps.p[i].locs[ps.p[i].n - 1].tip[1]);
        EXPECT_NEAR(ps.p[i].box.xmin, want[static_cast<size_t>(i)], 1e-9);
        for (int k = 0; k < ps.p[i].n; ++k) EXPECT_NEAR(ps.p[i].locs[k].tip[2], 5, 1e-6);
    }
    const double stepDir[3] = {1, 0, 0};
    EXPECT_TRUE(sameAxis(op.params.stepDir, stepDir));
    EXPECT_TRUE(m5test::moduleRecords().empty());

    // Start sides (-1, -1): the planes start at xmax and step towards xmin;
    // dirSelect 1 turns the drive lines along x.
    op.params.startSideU = -1, op.params.startSideV = -1;
    ASSERT_EQ(op.run(ball, ps), 0);
    ASSERT_EQ(ps.n, 7);
    EXPECT_NEAR(planeX(ps.p[0]), 50 - kTol, 1e-9);
    EXPECT_NEAR(planeX(ps.p[6]), 10 + kTol, 1e-9);
    EXPECT_NEAR(op.params.stepDir[0], -1, 1e-12);
    op.params.startSideU = op.params.startSideV = 1;
    op.params.dirSelect = 1;
    ASSERT_EQ(op.run(ball, ps), 0);
    ASSERT_EQ(ps.n, 6);  // 0.01, 7, 14, 21, 28, 30 - tol
    EXPECT_NEAR(ps.p[0].locs[0].tip[1], kTol, 1e-9);
    EXPECT_NEAR(ps.p[5].locs[0].tip[1], 30 - kTol, 1e-9);
    EXPECT_LT(ps.p[0].locs[0].tip[0], ps.p[0].locs[ps.p[0].n - 1].tip[0]);
}

// Zigzag: direction codes 0, 1, 0, ..., odd passes run backwards with lead
// and tilt negated, and the angles are back on return. An empty plane
// between passes changes neither the alternation nor the drive direction:
// the tool leans the same way on every pass.
TEST(RkM5PlaneCut, ZigzagAlternatesWithThePassesMade) {
    const kelq::Mesh a = m5test::flatSheet(0, 25, 0, 30, 5, 6, 0), b = m5test::flatSheet(35, 60, 0, 30, 5, 6, 0);
    const kelq::Mesh whole = m5test::flatSheet(0, 60, 0, 30, 12, 6, 0);
    struct Case {
        const char *name;
        std::vector<const kelq::Mesh *> meshes;
        int planes, passes;
    };
    const std::vector<Case> cases = {
        {"one plate", {&whole}, 7, 7},
        {"a gap without a pass at x = 30", {&a, &b}, 7, 6},
    };
    Tool ball(6, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m5test::SurfaceSet part(c.meshes);
        Op op(part, 10);
        op.cut.oneWay = 0;
        op.params.leadAngle = 0.2, op.params.tiltAngle = -0.1;
        Passes ps;
        const int st = runWatched(op, ball, ps);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(ps.n, c.passes);
        EXPECT_EQ(op.params.leadAngle, 0.2);
        EXPECT_EQ(op.params.tiltAngle, -0.1);
        ASSERT_EQ(g_leads.size(), static_cast<size_t>(c.planes));
        int made = 0;
        for (int plane = 0, i = 0; plane < c.planes; ++plane) {
            // The angles of each plane follow the passes made before it.
            const double sign = made % 2 ? -1 : 1;
            EXPECT_EQ(g_leads[static_cast<size_t>(plane)], sign * 0.2) << "plane " << plane;
            EXPECT_EQ(g_tilts[static_cast<size_t>(plane)], sign * -0.1) << "plane " << plane;
            const bool empty = c.passes < c.planes && plane == 3;
            if (empty) continue;
            const M5Pass &p = ps.p[i];
            EXPECT_EQ(p.dirCode, i % 2) << "pass " << i;
            const bool up = p.locs[0].tip[1] < p.locs[p.n - 1].tip[1];
            EXPECT_EQ(up, i % 2 == 0) << "pass " << i;
            for (int k = 0; k < p.n; ++k)
                EXPECT_TRUE(sameAxis(p.locs[k].axis, ps.p[0].locs[0].axis)) << "pass " << i << " location " << k;
            ++i, ++made;
        }
        EXPECT_GT(std::fabs(ps.p[0].locs[0].axis[0]) + std::fabs(ps.p[0].locs[0].axis[1]), 0.05);  // it leans
    }
}

// Step type 3: later lines derived from the previous one. One-way keeps
// the lead and tilt as they are; zigzag alternates them.
TEST(RkM5PlaneCut, DerivedLinesKeepOneWayAngles) {
    const kelq::Mesh plate = m5test::flatSheet(0, 40, 0, 30, 8, 6, 0);
    m5test::SurfaceSet part({&plate});
    Tool ball(6, 3);
    for (int oneWay = 1; oneWay >= 0; --oneWay) {
        SCOPED_TRACE(oneWay ? "one-way" : "zigzag");
        Op op(part, 6);
        op.cut.oneWay = oneWay;
        op.cut.stepType = 3;
        op.params.leadAngle = 0.15;
        Passes ps;
        const int st = runWatched(op, ball, ps);
        ASSERT_EQ(st, 0);
        ASSERT_GE(ps.n, 3);
        EXPECT_EQ(op.params.leadAngle, 0.15);
        // A derived line sets its lead after the check of its plane, so
        // check k sees the lead of the (k - 1)-th derived line.
        for (size_t k = 0; k < g_leads.size(); ++k) {
            const bool negated = !oneWay && k >= 2 && k % 2 == 0;
            EXPECT_EQ(g_leads[k], negated ? -0.15 : 0.15) << "check " << k;
        }
        for (int i = 0; i < ps.n; ++i) {
            EXPECT_EQ(ps.p[i].dirCode, oneWay ? -1 : i % 2);
            for (int k = 0; oneWay && k < ps.p[i].n; ++k)
                EXPECT_TRUE(sameAxis(ps.p[i].locs[k].axis, ps.p[0].locs[0].axis)) << "pass " << i;
        }
    }
}

TEST(RkM5PlaneCut, Refusals) {
    const kelq::Mesh plate = m5test::flatSheet(0, 40, 0, 30, 4, 3, 0);
    m5test::SurfaceSet part({&plate});
    Tool ball(6, 3);
    struct Case {
        const char *name;
        int kind, nPart, dirSelect;
        double angle;
        bool noMap;
        int status;
    };
    const std::vector<Case> cases = {
        {"guide-surface kind", 0, 1, 0, 0, false, 1},
        {"drive-curve kind", 3, 1, 0, 0, false, 1},
        {"side-cut kind", 8, 1, 0, 0, false, 1},
        {"no part surface", 1, 0, 0, 0, false, 1},
        {"no part map", 1, 1, 0, 0, true, 1},
        {"turned by angle 0", 1, 1, -1, 0.0, false, 1},
        {"turned by a negative angle", 1, 1, -1, -0.5, false, 1},
        {"turned by the upper limit", 1, 1, -1, 3.141592653590793, false, 1},
        {"turned beyond", 1, 1, -1, 4.0, false, 1},
        {"turned by pi", 1, 1, -1, 3.141592653589793, false, 0},
        {"turned by 0.3", 1, 1, -1, 0.3, false, 0},
        {"turned by 2", 1, 1, -1, 2.0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hy::clearLogRecords();
        Op op(part, 8);
        op.cut.kind = c.kind;
        op.params.nPartSrf = c.nPart;
        op.params.dirSelect = c.dirSelect;
        op.params.planeAngle = c.angle;
        op.params.leadAngle = 0.1;
        M5PrjMap *map = part.srfs[0].map;
        if (c.noMap) part.srfs[0].map = nullptr;
        M5OpParams before = op.params;
        Passes ps;
        ps.n = 5;
        const int st = op.run(ball, ps);
        part.srfs[0].map = map;
        EXPECT_EQ(st, c.status);
        if (c.status) {
            EXPECT_EQ(ps.n, 0);
            EXPECT_EQ(ps.p, nullptr);
            EXPECT_EQ(loggedCodes(), std::vector<int>{30});
        } else {
            EXPECT_GT(ps.n, 0);
            EXPECT_TRUE(m5test::moduleRecords().empty());
        }
        if (c.kind != 1 || c.nPart == 0) {
            EXPECT_EQ(std::memcmp(&before, &op.params, sizeof before), 0);
        }
        EXPECT_EQ(op.params.leadAngle, 0.1);
    }
    // The turned rectangle: with angle 0.3 the drive lines lean along
    // (cos 0.3, sin 0.3, 0).
    Op op(part, 8);
    op.params.dirSelect = -1;
    op.params.planeAngle = 0.3;
    Passes ps;
    ASSERT_EQ(op.run(ball, ps), 0);
    const M5Pass &p = ps.p[ps.n / 2];
    double d[3];
    M5Sub(p.locs[p.n - 1].tip, p.locs[0].tip, d);
    M5UnitIfLong(d);
    EXPECT_NEAR(d[0], std::cos(0.3), 1e-6);
    EXPECT_NEAR(d[1], std::sin(0.3), 1e-6);
    EXPECT_NEAR(op.params.stepDir[0], -std::sin(0.3), 1e-9);
    EXPECT_NEAR(op.params.stepDir[1], std::cos(0.3), 1e-9);

    // Null outputs are refused without a record.
    hy::clearLogRecords();
    EXPECT_EQ(RkM5PlaneCut(&ball.prof, &ball.rec, &op.params, &op.cut, nullptr, &ps.p), 1);
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

// A plane that meets nothing: no pass, status 0, the no-pass record.
TEST(RkM5PlaneCut, NoDriveLineGivesAnEmptyArray) {
    const kelq::Mesh plate = m5test::flatSheet(0, 40, 0, 30, 4, 3, 0);
    m5test::SurfaceSet part({&plate});
    Tool ball(6, 3);
    // A narrow part across the planes: the first plane is sliced, then the
    // planes end.
    const kelq::Mesh strip = m5test::flatSheet(0, 0.005, 0, 30, 1, 3, 0);
    m5test::SurfaceSet narrow({&strip});
    Op thin(narrow, 8);
    Passes ps;
    const int st = runWatched(thin, ball, ps);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g_leads.size(), 1u);
    EXPECT_LE(ps.n, 1);

    // A part whose box lies away from its triangles: every plane misses.
    hy::clearLogRecords();
    m5test::SurfaceSet empty({&plate});
    M5PrjMap *map = empty.srfs[0].map;
    // The map's box says the part is far away in x: every plane misses.
    const double saved[2] = {map->box[0], map->box[1]};
    map->box[0] = 1000, map->box[1] = 1040;
    Op far(empty, 8);
    const int st2 = far.run(ball, ps);
    map->box[0] = saved[0], map->box[1] = saved[1];
    EXPECT_EQ(st2, 0);
    EXPECT_EQ(ps.n, 0);
    EXPECT_NE(ps.p, nullptr);
    EXPECT_EQ(loggedCodes(), std::vector<int>{30});
}

// Planes whose lines give no tool location are passed over like empty
// ones. The axis points at a reference point under the part: over the upper
// plate it would point into the material, so those planes give no
// location; the planes over the lower plate still make their passes (the
// first empty plane ended the whole cut with 1).
TEST(RkM5PlaneCut, PlaneWithoutLocationsIsPassedOver) {
    kelq::Mesh plates = m5test::flatSheet(0, 20, 0, 30, 4, 3, 0);
    const kelq::Mesh lower = m5test::flatSheet(60, 80, 0, 30, 4, 3, -100);
    const int base = plates.nVerts();
    for (int v = 0; v < lower.nVerts(); ++v)
        plates.addVert(lower.xyz[3 * v], lower.xyz[3 * v + 1], lower.xyz[3 * v + 2], lower.uv[2 * v], lower.uv[2 * v + 1]);
    for (int t = 0; t < lower.nTris(); ++t)
        plates.addTri(base + lower.tri[3 * t], base + lower.tri[3 * t + 1], base + lower.tri[3 * t + 2]);
    m5test::SurfaceSet part({&plates});
    Tool ball(6, 3);
    Op op(part, 5);
    op.params.axisMode = 5;
    op.params.refPoint[0] = 70, op.params.refPoint[1] = 15, op.params.refPoint[2] = -50;
    Passes ps;
    ASSERT_EQ(op.run(ball, ps), 0);
    ASSERT_GE(ps.n, 4);
    for (int i = 0; i < ps.n; ++i)
        for (int k = 0; k < ps.p[i].n; ++k) {
            EXPECT_LT(ps.p[i].locs[k].tip[2], -90) << "pass " << i;
            EXPECT_GT(ps.p[i].locs[k].axis[2], 0) << "pass " << i;
        }
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

// Zigzag over derived lines: each line runs back the way the one before
// came, and its end moves on along the way it runs. A bull-nose along the
// normal stands its corner's radial offset behind the drive point, so a
// pass starts that far outside one plate edge and, its end moved on by the
// offset, ends tol/2 inside the other, whichever way it runs (the reversed
// passes were pulled back by twice the offset instead).
TEST(RkM5PlaneCut, DerivedZigzagLinesExtendTheirEndsTheWayTheyRun) {
    const kelq::Mesh plate = m5test::flatSheet(0, 40, 0, 30, 8, 6, 0);
    m5test::SurfaceSet part({&plate});
    Tool bull(10, 2);
    const double off = bull.rec.radialOff;
    ASSERT_NEAR(off, 3, 1e-9);
    for (int oneWay = 1; oneWay >= 0; --oneWay) {
        SCOPED_TRACE(oneWay ? "one-way" : "zigzag");
        Op op(part, 6);
        op.cut.oneWay = oneWay;
        op.cut.stepType = 3;
        op.params.axisMode = 1;
        Passes ps;
        ASSERT_EQ(op.run(bull, ps), 0);
        ASSERT_GE(ps.n, 3);
        for (int i = 0; i < ps.n; ++i) {
            const bool back = ps.p[i].dirCode == 1;
            EXPECT_NEAR(ps.p[i].locs[0].tip[1], back ? 30 + off : -off, 1e-6) << "pass " << i;
            EXPECT_NEAR(ps.p[i].locs[ps.p[i].n - 1].tip[1], back ? 0.5 * kTol : 30 - 0.5 * kTol, 1e-6) << "pass " << i;
        }
    }
}

// The planes come from a planar drive surface: its rectangle and normal.
TEST(RkM5PlaneCut, PlanesOfAPlanarDriveSurface) {
    const kelq::Mesh plate = m5test::flatSheet(0, 40, 0, 30, 8, 6, 0);
    const kelq::Mesh drive = m5test::flatSheet(10, 30, 5, 25, 2, 2, 8);
    m5test::SurfaceSet part({&plate}), driveSet({&drive});
    Tool ball(6, 3);
    Op op(part, 5);
    op.params.driveSrf = &driveSet.srfs[0];
    Passes ps;
    ASSERT_EQ(op.run(ball, ps), 0);
    ASSERT_EQ(ps.n, 5);  // 10.01, 15, 20, 25, 29.99
    EXPECT_NEAR(planeX(ps.p[0]), 10 + kTol, 1e-9);
    EXPECT_NEAR(planeX(ps.p[4]), 30 - kTol, 1e-9);
    for (int i = 0; i < ps.n; ++i) EXPECT_NEAR(ps.p[i].locs[0].tip[2], 0, 1e-6);

    // A curved drive surface is refused.
    const kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 8);
    m5test::SurfaceSet domeSet({&dome});
    op.params.driveSrf = &domeSet.srfs[0];
    hy::clearLogRecords();
    EXPECT_EQ(op.run(ball, ps), 1);
    EXPECT_EQ(loggedCodes(), std::vector<int>{30});
}

// Every location of a plane cut with a ball, a flat and a bull-nose tool
// over the sphere on a plate, and over a real part, stays out of the part
// by more than -tol.
TEST(RkM5PlaneCut, NoGougeOnSamplePartsAndRealMeshes) {
    struct Part {
        std::string name;
        kelq::Mesh mesh;
        double step;
    };
    std::vector<Part> parts;
    parts.push_back({"sphere on plate", kelq::makeSample(kelq::Sample::SphereOnPlate, 16), 8});
    const std::string dir = m5test::sharedDataDir();
    if (!dir.empty()) {
        kelq::Mesh m;
        std::string err;
        if (kelq::readStl(dir + "/stl/ktoolcav.stl", m, nullptr, &err)) parts.push_back({"ktoolcav.stl", m, 0});
    }
    struct T {
        const char *name;
        double dia, corner;
    };
    const T tools[] = {{"ball", 8, 4}, {"flat", 8, 0}, {"bull-nose", 10, 2}};
    for (Part &pt : parts) {
        // The bull-nose over the coarse sphere has its own test below.
        const bool coarseSphere = pt.name == "sphere on plate";
        m5test::SurfaceSet part({&pt.mesh});
        double step = pt.step;
        if (step == 0) step = std::fmax(part.srfs[0].map->box[1] - part.srfs[0].map->box[0], 1.0) / 6;
        for (const T &t : tools) {
            if (coarseSphere && t.corner == 2) continue;
            SCOPED_TRACE(pt.name + ", " + t.name);
            Tool tool(t.dia, t.corner);
            Op op(part, step);
            op.cut.oneWay = 0;
            Passes ps;
            ASSERT_EQ(op.run(tool, ps), 0);
            ASSERT_GT(ps.n, 2);
            double worst = 0;
            long long locs = 0;
            std::string at;
            for (int i = 0; i < ps.n; ++i) {
                int where = -1;
                const double g = m5test::passGouge(&tool.prof, ps.p[i].locs, ps.p[i].n, {&pt.mesh}, &where);
                if (g > worst) {
                    const M5ToolLoc &l = ps.p[i].locs[where];
                    at = "pass " + std::to_string(i) + " location " + std::to_string(where) + " of " +
                         std::to_string(ps.p[i].n) + ", kind " + std::to_string(l.kind) + ", tip " +
                         std::to_string(l.tip[0]) + " " + std::to_string(l.tip[1]) + " " + std::to_string(l.tip[2]);
                    worst = g;
                }
                locs += ps.p[i].n;
            }
            EXPECT_LE(worst, kTol) << locs << " locations; worst at " << at;
        }
    }
    if (dir.empty()) GTEST_SKIP() << "real meshes absent: only the sample part was cut";
}

// The bull-nose over the sphere on a plate: near the top of the sphere a
// drive-line point (pass 9, tip about (12, 8.018)) lies where the first
// contact of the corner torus with a triangle edge is a double root that
// rounding lifts clear of zero; the contact must still be found.
TEST(RkM5PlaneCut, NoGougeBullNoseOverSphereOnPlate) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::SphereOnPlate, 16);
    m5test::SurfaceSet part({&m});
    Tool tool(10, 2);
    Op op(part, 8);
    op.cut.oneWay = 0;
    Passes ps;
    ASSERT_EQ(op.run(tool, ps), 0);
    double worst = 0;
    for (int i = 0; i < ps.n; ++i) worst = std::fmax(worst, m5test::passGouge(&tool.prof, ps.p[i].locs, ps.p[i].n, {&m}));
    EXPECT_LE(worst, kTol);
}

// The tool moving straight from each location of a pass to the next stays
// out of a real part, zigzag with a 10 mm ball: over demo.stl a pass ran
// from the top of the dome to the far side in one move whose middle lay on
// the surface.
TEST(RkM5PlaneCut, MovesBetweenLocationsStayOutOfARealPart) {
    const std::string dir = m5test::sharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "real meshes absent";
    kelq::Mesh mesh;
    std::string err;
    ASSERT_TRUE(kelq::readStl(dir + "/stl/demo.stl", mesh, nullptr, &err)) << err;
    m5test::SurfaceSet part({&mesh});
    const double *box = part.srfs[0].map->box;
    Tool tool(10, 5);
    Op op(part, std::fmax(0.5, std::fmax(box[1] - box[0], box[3] - box[2]) / 40));
    op.cut.oneWay = 0;
    Passes ps;
    ASSERT_EQ(op.run(tool, ps), 0);
    ASSERT_GT(ps.n, 2);
    double worst = 0;
    int worstPass = -1;
    for (int i = 0; i < ps.n; ++i) {
        const double g = m5test::passMoveGouge(&tool.prof, ps.p[i].locs, ps.p[i].n, {&mesh}, kTol);
        if (g > worst) worst = g, worstPass = i;
    }
    EXPECT_LE(worst, kTol) << "pass " << worstPass;
}

// Every refused allocation gives the allocator's code with the records of
// the failing step, every abort gives 3 unlogged; nothing leaks and nothing
// is handed back; lead and tilt are back on every exit.
TEST(RkM5PlaneCut, AllocationAndAbortSweeps) {
    const kelq::Mesh m = m5test::flatSheet(0, 20, 0, 20, 2, 2, 0);
    m5test::SurfaceSet part({&m});
    Tool ball(8, 4);
    Op op(part, 8);
    op.cut.oneWay = 0;
    op.params.leadAngle = 0.05;
    const M5OpParams entry = op.params;
    Passes ps;
    KelqMemStats s0, s1;
    KelqMemGetStats(&s0);
    ASSERT_EQ(op.run(ball, ps), 0);
    KelqMemGetStats(&s1);
    ASSERT_GT(ps.n, 1);
    const long long calls = s1.calls - s0.calls;
    const long long checks = CmDispChecks();
    ps.clear();
    const std::set<int> allowed = {11, 12, 13, 14, 30};

    int runs = 0;
    for (long long k = 1; k <= calls; ++k) {
        const std::string what = "allocation " + std::to_string(k) + " refused";
        hy::clearLogRecords();
        KelqMemStats b0, b1;
        KelqMemGetStats(&b0);
        KelqMemFailAt(k, 0);
        const int st = op.run(ball, ps);
        KelqMemClearFault();
        if (st != 0) {
            ++runs;
            EXPECT_EQ(st, 2) << what;
            EXPECT_EQ(ps.n, 0) << what;
            EXPECT_EQ(ps.p, nullptr) << what;
            for (int c : loggedCodes()) EXPECT_EQ(allowed.count(c), 1u) << what << ": code " << c;
        }
        ps.clear();
        KelqMemGetStats(&b1);
        EXPECT_EQ(b1.liveBlocks, b0.liveBlocks) << "leak with " << what;
        EXPECT_EQ(op.params.leadAngle, entry.leadAngle) << what;
        EXPECT_EQ(op.params.tiltAngle, entry.tiltAngle) << what;
    }
    EXPECT_GT(runs, 0);

    // Aborts at every plane check and at every poll of the core's hook.
    for (int hook = 0; hook <= 1; ++hook)
        for (long long k = 1;; ++k) {
            const std::string what = std::string(hook ? "core hook" : "display check") + " poll " + std::to_string(k);
            hy::clearLogRecords();
            KelqMemStats b0, b1;
            KelqMemGetStats(&b0);
            if (hook) KelqAbortAtPoll(k, 3);
            else CmDispAbortAtCheck(k, 3);
            const int st = op.run(ball, ps);
            const long long polls = hook ? KelqAbortPolls() : CmDispChecks();
            KelqAbortAtPoll(0, 0);
            CmDispAbortAtCheck(0, 0);
            const bool reached = polls >= k;
            if (reached) {
                EXPECT_EQ(st, 3) << what;
                EXPECT_EQ(ps.p, nullptr) << what;
                EXPECT_TRUE(m5test::moduleRecords().empty()) << what;
            } else {
                EXPECT_EQ(st, 0) << what;
            }
            ps.clear();
            KelqMemGetStats(&b1);
            EXPECT_EQ(b1.liveBlocks, b0.liveBlocks) << "leak with " << what;
            EXPECT_EQ(op.params.leadAngle, entry.leadAngle) << what;
            if (!reached) break;
            if (!hook && k > checks + 1) break;
        }
}
