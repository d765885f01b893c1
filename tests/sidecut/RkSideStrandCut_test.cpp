// Strands along level loops: the tool axis of every tool-axis mode, every
// tool on its wall inside the level band and clear of the part, one run per
// surface, the closing location, the through point and error 19, the join
// to the previous level, the check plate, the cone, the strand buffer, bad
// input and faults.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Slice.h"

#include "mill5/mill5.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/tlprj.h"
#include "sidecut/CadPart.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

const double kTol = 0.01;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using sidetest::occ;

// The level loops of one level.
struct Loops {
    int cap = 0, count = 0;
    M5MapList *loops = nullptr;
    ~Loops() { M5MapListsFree(&loops, cap); }
    const M5MapList *find(int side, int minSrfs = 1) const {
        for (int k = 0; k < count; ++k) {
            std::set<int> s;
            for (int i = 0; i < loops[k].n; ++i) s.insert(loops[k].pts[i].srfIndex);
            if (loops[k].loopInfo->side == side && (int)s.size() >= minSrfs) return &loops[k];
        }
        return nullptr;
    }
};

// One strand call: the operation, the level band of the entries, the
// strand buffer reused from call to call.
struct Rig {
    const m5test::CutTool &tool;
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    M5PrjCtl band{};
    double axis[3] = {0, 0, 1};
    int count = -7, cap = 0;
    M5ToolLoc *strand = nullptr;
    Rig(const m5test::CutTool &t, M5SrfRec *srfs, int n) : tool(t) {
        params.tol = kTol;
        params.nPartSrf = n;
        params.partSrfs = srfs;
        params.refPoint[0] = params.refPoint[1] = params.refPoint[2] = -1e7;  // no through point
        params.axisMode = 1;
        cut.kind = 8;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        const double w = tool.rec.radialOff + tool.rec.cornerRad - 2 * kTol;
        band.upper = 0.5 * w, band.lower = -0.5 * w;
    }
    ~Rig() { M5Free(&strand); }
    int levelLoops(double z, Loops &out) {
        const double P[3] = {0, 0, z};
        band.point[2] = z;
        return RkM5MapLoops(kTol, &tool.prof, &params, &cut, axis, P, nullptr, &out.cap, &out.count, &out.loops);
    }
    int run(M5MapList *loop, const M5ToolLoc *prev = nullptr, bool withBand = true) {
        return RkSideStrandCut(&tool.prof, &tool.rec, &params, &cut, &frame, axis, nullptr, withBand ? &band : nullptr,
                               prev, loop, &count, &cap, &strand);
    }
};

// A fresh projection of a location in its own mode and band: how far it
// would move the tool (0 when it finds nothing inside the band).
double reprojectMove(const Rig &r, const M5ToolLoc &L) {
    double d = M5_NOT_FOUND;
    M5PrjHit h;
    M5HitFresh(&h);
    const int st = RkM5AreaPrjSrf(0.1 * kTol, &r.tool.prof, L.prjCtl.mode, &L.prjCtl, r.params.nPartSrf,
                                  r.params.partSrfs, L.axis, L.tip, L.prjDir, L.pieceId, &d, &h);
    return st == 0 ? std::fabs(d) : 0.0;
}

// The stadium plate (240 x 60 x 20, holes of radius 10) cut at z = 10.
struct Plate {
    sidetest::CadPart part{occ("solid.brep"), kTol};
    bool ok() const { return part.st == 0; }
    std::vector<const kelq::Mesh *> meshes() const { return {&part.part.mesh}; }
};

// Whether L's drive parameter is one of the loop's stations: the location
// was built at that loop point (not inserted by the refinement).
bool atStation(const M5MapList &loop, const M5ToolLoc &L) {
    for (int i = 0; i < loop.n; ++i)
        if (loop.pts[i].station == L.param) return true;
    return false;
}

// The number of changes of surface along the strand.
int surfaceChanges(const Rig &r) {
    int c = 0;
    for (int i = 1; i < r.count; ++i) c += r.strand[i].pieceId != r.strand[i - 1].pieceId;
    return c;
}

// The plate's level at z = 10 for a ball of diameter 6: the rig that cut
// it, its loops, a hole and the outline. Skips when solid.brep is absent.
struct SideStrand : testing::Test {
    Plate plate;
    m5test::CutTool tool{6, 3};
    Rig rig{tool, plate.part.part.srfs, plate.part.part.n};
    Loops lv;
    M5MapList *hole = nullptr, *outline = nullptr;
    void SetUp() override {
        if (!plate.ok()) GTEST_SKIP() << "solid.brep absent";
        ASSERT_EQ(rig.levelLoops(10, lv), 0);
        hole = const_cast<M5MapList *>(lv.find(1));
        outline = const_cast<M5MapList *>(lv.find(0));
        ASSERT_NE(hole, nullptr);
        ASSERT_NE(outline, nullptr);
    }
};

} // namespace

// The stadium plate's holes (one surface each) and its outline (two planes
// and two half cylinders), for a ball, a flat and a bull-nose tool in the
// modes that keep the tool clear (a tool along the wall normal reaches
// across a hole): every tool stands on its wall (a fresh banded projection
// moves it less than tol) and cuts nothing beyond tol; the outline gives
// one run per surface; both strands close on their first location.
TEST_F(SideStrand, PlateWallsForThreeTools) {
    const auto meshes = plate.meshes();
    struct Tool {
        const char *name;
        double dia, corner;
    } tools[] = {{"ball", 6, 3}, {"flat", 6, 0}, {"bull", 8, 1}};
    struct Case {
        int side;
        std::vector<int> modes;
    } cases[] = {{1, {0, 5, 8, 9}}, {0, {0, 1, 2, 3, 4, 5, 8, 9}}};
    for (const Tool &tt : tools) {
        SCOPED_TRACE(tt.name);
        m5test::CutTool cutter(tt.dia, tt.corner);
        for (const Case &c : cases)
            for (int mode : c.modes) {
                SCOPED_TRACE(testing::Message() << "side " << c.side << " mode " << mode);
                Rig own(cutter, plate.part.part.srfs, plate.part.part.n);
                own.params.axisMode = mode;
                Loops loops;
                ASSERT_EQ(own.levelLoops(10, loops), 0);
                M5MapList *loop = const_cast<M5MapList *>(loops.find(c.side));
                ASSERT_NE(loop, nullptr);
                if (mode == 5) {
                    // High above the loop's centre.
                    double *T = own.params.refPoint;
                    T[0] = T[1] = 0, T[2] = 200;
                    for (int i = 0; i < loop->n; ++i)
                        for (int k = 0; k < 2; ++k) T[k] += loop->pts[i].loc.pt[k] / loop->n;
                }
                ASSERT_EQ(own.run(loop), 0);
                ASSERT_GT(own.count, 10);
                double worst = 0;
                for (int i = 0; i < own.count; ++i) {
                    const M5ToolLoc &L = own.strand[i];
                    worst = std::max(worst, reprojectMove(own, L));
                    EXPECT_NEAR(M5Dot(L.axis, L.axis), 1, 1e-9);
                    if (c.side) {
                        EXPECT_EQ(L.prjCtl.mode, 4);
                    } else {
                        EXPECT_TRUE(L.prjCtl.mode == 2 || L.prjCtl.mode == 1) << L.prjCtl.mode;
                    }
                    EXPECT_EQ(L.prjCtl.upper, own.band.upper);
                }
                int where = -1;
                EXPECT_LT(worst, kTol);
                EXPECT_LE(m5test::passGouge(&cutter.prof, own.strand, own.count, meshes, &where), kTol)
                    << "location " << where;
                EXPECT_LE(surfaceChanges(own), c.side ? 0 : 4);
                EXPECT_LE(M5Dist2(own.strand[0].tip, own.strand[own.count - 1].tip), kTol * kTol);
            }
    }
}

// The tool axis of each mode at the loop points of the outline's planes
// (normal +-y): the fixed axis turned by lead and tilt, the wall normal
// turned by lead (about the wall's upright) or tilt (about the travel), the
// plane rule of modes 3 and 4, the third angle and the tip shift of modes 8
// and 9, the axis through the raised through point of mode 5.
TEST_F(SideStrand, AxisOfEveryMode) {
    const double lead = 0.3, tilt = 0.2, third = 0.25, shift = 0.7;
    const double s2 = std::sqrt(0.5);
    struct Case {
        const char *name;
        int mode;
        double lead, tilt, third, shift;
        bool plane;
    } cases[] = {
        {"fixed, lead and tilt", 0, lead, tilt, 0, 0, false},
        {"normal, lead", 1, lead, 0, 0, 0, false},
        {"normal, tilt", 1, 0, tilt, 0, 0, false},
        {"plane rule", 3, 0, 0, 0, 0, true},
        {"plane rule, tip on contact", 4, 0, 0, 0, 0, true},
        {"third angle", 8, 0, 0, third, 0, false},
        {"third angle and tip shift", 9, 0, 0, third, shift, false},
        {"through point", 5, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig own(tool, plate.part.part.srfs, plate.part.part.n);
        own.params.axisMode = c.mode;
        own.params.leadAngle = c.lead, own.params.tiltAngle = c.tilt, own.params.thirdAngle = c.third;
        own.params.tipShift = c.shift;
        if (c.plane) own.params.planeNormal[1] = s2, own.params.planeNormal[2] = s2;
        // Mode 5 on a hole, through a point over its centre 0.5 above the
        // level: raised to 16, 2R above the loop.
        M5MapList *loop = c.mode == 5 ? hole : outline;
        double T[3] = {0, 0, 10.5};
        for (int i = 0; i < loop->n; ++i)
            for (int k = 0; k < 2; ++k) T[k] += loop->pts[i].loc.pt[k] / loop->n;
        if (c.mode == 5) M5Copy3(T, own.params.refPoint);
        T[2] = 16;
        ASSERT_EQ(own.run(loop), 0);
        int through = 0;
        int checked = 0;
        for (int i = 0; i < own.count; ++i) {
            const M5ToolLoc &L = own.strand[i];
            const double *N = L.hit.normal;
            const bool planeOnly = c.mode != 0 && c.mode != 5;
            if ((planeOnly && std::fabs(N[1]) < 1 - 1e-12) || !atStation(*loop, L)) continue;
            ++checked;
            SCOPED_TRACE(i);
            const double *a = L.axis;
            switch (c.mode) {
            case 0: {
                double A0[3] = {0, 0, 1};
                const double Y[3] = {0, 1, 0}, X[3] = {1, 0, 0};
                MkV3FreeRot(A0, Y, lead, A0);
                MkV3FreeRot(A0, X, tilt, A0);
                EXPECT_TRUE(M5Near3(a, A0, 1e-9));
                break;
            }
            case 1:
                EXPECT_NEAR(M5Dot(a, N), std::cos(c.lead + c.tilt), 1e-9);
                if (c.lead != 0) {
                    EXPECT_NEAR(a[2], 0, 1e-9);  // turned about the upright
                } else {
                    EXPECT_NEAR(a[0], 0, 1e-9);  // turned about the travel (x)
                }
                break;
            case 3:
            case 4: {
                EXPECT_NEAR(M5Dot(a, own.params.planeNormal), 0, 1e-9);
                EXPECT_NEAR(std::fabs(a[1]), s2, 1e-9);
                break;
            }
            case 8:
            case 9: {
                EXPECT_NEAR(a[2], std::cos(third), 1e-9);
                EXPECT_NEAR(std::fabs(M5Dot(a, N)), std::sin(third), 1e-9);
                if (c.mode == 9) {
                    // The tip shifted down the axis from the tool touching the
                    // wall: the contact lies 'shift' further along the axis.
                    double rel[3];
                    M5Sub(L.hit.pt, L.tip, rel);
                    EXPECT_GT(M5Dot(rel, a), shift - 1e-6);
                }
                break;
            }
            case 5: {
                double rel[3], x[3];
                M5Sub(T, L.tip, rel);
                M5Cross(rel, a, x);
                // Built at a loop point, the axis runs through T; between
                // them the refinement turns it evenly.
                through += std::sqrt(M5Dot(x, x)) < 1e-9;
                if (i == 0) {
                    EXPECT_LT(std::sqrt(M5Dot(x, x)), 1e-9);
                }
                break;
            }
            }
        }
        EXPECT_GT(checked, 1);
        if (c.mode == 5) {
            EXPECT_GT(2 * through, checked);
        }
    }
}

namespace {

// A loop of its own: copies of points of another loop, with its own info.
struct OwnLoop {
    std::vector<M5MapPt> pts;
    M5LoopInfo info{};
    M5MapList list{};
    OwnLoop(const M5MapList &from, int first, int n, double area) {
        pts.assign(from.pts + first, from.pts + first + n);
        info = *from.loopInfo;
        info.area = area;
        list.n = n;
        list.pts = pts.data();
        list.loopInfo = &info;
    }
};

double centreX(const M5MapList &l, int k) {
    double c = 0;
    for (int i = 0; i < l.n; ++i) c += l.pts[i].loc.pt[k] / l.n;
    return c;
}

} // namespace

// The join to the previous level and the closing location: a previous last
// location within half a tool radius of the first replaces it, one further
// away is not taken; the strand of the closed loop ends with its first
// location again, an open loop's never does.
TEST_F(SideStrand, JoinToThePreviousLevelAndClosing) {
    rig.params.axisMode = 8;
    ASSERT_EQ(rig.run(hole), 0);
    const M5ToolLoc first = rig.strand[0];
    const double R = tool.rec.radius;
    OwnLoop open(*hole, 0, hole->n - 40, 0.0);
    struct Row {
        const char *name;
        M5MapList *loop;
        double off;  // of the previous last location from the first tip, in R
        bool joined;
    } rows[] = {
        {"closed, within 0.5 R", hole, 0.45, true},
        {"closed, beyond 0.5 R", hole, 0.55, false},
        {"open, within 0.5 R", &open.list, 0.45, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        M5ToolLoc prev = first;
        prev.tip[2] += r.off * R;
        prev.param = -5;
        ASSERT_EQ(rig.run(r.loop, &prev), 0);
        ASSERT_GT(rig.count, 10);
        EXPECT_EQ(std::memcmp(&rig.strand[0], &prev, sizeof prev) == 0, r.joined);
        const M5ToolLoc &last = rig.strand[rig.count - 1];
        if (r.loop == hole) {
            // The closed loop's own last location lies on its first point.
            // The loop's last point gives a tool 0.19 away from the first
            // (the facets' normals differ there): the first follows again.
            EXPECT_EQ(std::memcmp(&last, &rig.strand[0], sizeof last), 0);
            EXPECT_GT(M5Dist2(rig.strand[rig.count - 2].tip, last.tip), kTol * kTol);
        } else {
            EXPECT_GT(M5Dist2(last.tip, rig.strand[0].tip), 1.0);
        }
    }
}

// A guided inner loop needs a reference point: without one error 19 is
// logged and the strand stays empty (status 0); with one every loop runs
// through it.
TEST_F(SideStrand, GuidedInnerLoopWithoutReferencePoint) {
    rig.params.guideType = 4;
    rig.params.guideDir[0] = 1;
    const std::set<int> lines = m5test::sourceLines("sidecut/RkSideStrandCut.cpp", "M5ERR_NO_AXIS_THROUGH");
    hy::clearLogRecords();
    EXPECT_EQ(rig.run(hole), 0);
    EXPECT_EQ(rig.count, 0);
    const auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/sidecut/RkSideStrandCut");
    EXPECT_EQ(recs[0].func, "RkSideStrandCut");
    EXPECT_EQ(recs[0].level, 4);
    EXPECT_TRUE(lines.count(recs[0].line));
    EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 19), 0), 0u) << recs[0].text;
    hy::clearLogRecords();
    // The same guide with the reference point over the hole.
    rig.params.refPoint[0] = centreX(*hole, 0), rig.params.refPoint[1] = centreX(*hole, 1);
    rig.params.refPoint[2] = 200;
    EXPECT_EQ(rig.run(hole), 0);
    EXPECT_GT(rig.count, 10);
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

// A check plate reaching into a hole: where it stands more than t in front
// of the wall the tool rests on it (contact index part count + 0), where it
// stands within t the tool steps back by that much but keeps the wall's
// contact; either way it cuts neither.
TEST_F(SideStrand, CheckPlateInAHole) {
    const double cx = centreX(*hole, 0), cy = centreX(*hole, 1);
    for (double depth : {1.0, 0.005}) {
        SCOPED_TRACE(depth);
        kelq::Mesh box = m5test::boxMesh(cx + 10 - depth, cy - 3, 0, cx + 15, cy + 3, 20);
        m5test::SurfaceSet check({&box});
        Rig own(tool, plate.part.part.srfs, plate.part.part.n);
        own.params.axisMode = 8;
        own.params.nCheckSrf = check.n, own.params.checkSrfs = check.srfs;
        ASSERT_EQ(own.run(hole), 0);
        int onPlate = 0, facing = 0;
        for (int i = 0; i < own.count; ++i) {
            const M5ToolLoc &L = own.strand[i];
            const double *c = L.hit.pt;
            if (std::fabs(c[1] - cy) > 2 || c[0] < cx) continue;
            ++facing;
            onPlate += L.hit.srf == plate.part.part.n;
            EXPECT_LE(L.hit.srf, plate.part.part.n);
        }
        EXPECT_GT(facing, 2);
        EXPECT_EQ(onPlate, depth > kTol ? facing : 0);
        EXPECT_LE(m5test::passGouge(&tool.prof, own.strand, own.count, {&plate.part.part.mesh, &box}), kTol);
    }
}

// The cone: a maximum tilt below 0 sets no limit, as one above pi does (its
// cosine and sine would mirror the axis); the fixed axis is brought into
// the cone whenever it lies outside, also when it points away from the
// reference axis, and one running against it cannot be (status 1).
TEST_F(SideStrand, ConeLimits) {
    Rig &base = rig;
    base.params.tiltAngle = 0.2;
    ASSERT_EQ(base.run(outline), 0);
    Rig below(tool, plate.part.part.srfs, plate.part.part.n);
    below.params.tiltAngle = 0.2;
    below.cut.maxTilt = -0.5;
    below.band = base.band;
    ASSERT_EQ(below.run(outline), 0);
    ASSERT_EQ(below.count, base.count);
    EXPECT_EQ(std::memcmp(below.strand, base.strand, sizeof(M5ToolLoc) * (size_t)base.count), 0);

    // The fixed axis turned 0.2 from +z against a reference axis -z with a
    // cone of 0.5: leaned onto the cone's surface.
    Rig away(tool, plate.part.part.srfs, plate.part.part.n);
    away.params.axisMode = 0;
    away.params.leadAngle = 0.2;
    away.cut.refAxis[2] = -1;
    away.cut.maxTilt = 0.5;
    ASSERT_EQ(away.run(outline), 0);
    ASSERT_GT(away.count, 0);
    const double want[3] = {std::sin(0.5), 0, -std::cos(0.5)};
    for (int i = 0; i < away.count; ++i) EXPECT_TRUE(M5Near3(away.strand[i].axis, want, 1e-9)) << i;
    away.params.leadAngle = 0;
    EXPECT_EQ(away.run(outline), 1);
}

// A loop point whose frame degenerates (normal, step and level axis all
// along z) is left out also when it is the loop's last point.
TEST_F(SideStrand, DegenerateFrameAtTheLastPointIsLeftOut) {
    rig.params.axisMode = 8;
    // Three points of one of the outline's planes, then one 0.5 above the
    // last.
    int first = -1;
    for (int i = 0; i + 3 < outline->n && first < 0; ++i) {
        bool plane = true;
        for (int k = 0; k < 3; ++k) plane = plane && std::fabs(outline->pts[i + k].loc.normal[1]) > 1 - 1e-9;
        if (plane) first = i;
    }
    ASSERT_GE(first, 0);
    OwnLoop open(*outline, first, 4, 0.0);
    M5MapPt &top = open.pts[3];
    top = open.pts[2];
    top.loc.pt[2] += 0.5;
    top.loc.normal[0] = top.loc.normal[1] = 0, top.loc.normal[2] = 1;
    top.station += 0.5;
    top.kind = 2;
    ASSERT_EQ(rig.run(&open.list), 0);
    ASSERT_GT(rig.count, 0);
    for (int i = 0; i < rig.count; ++i) {
        EXPECT_NE(rig.strand[i].param, top.station) << i;
        EXPECT_TRUE(M5Finite3(rig.strand[i].tip) && M5Finite3(rig.strand[i].axis)) << i;
    }
}

// The strand buffer: allocated for 32,768 locations (or twice the loop),
// an array that large already is kept as it is, a smaller one grown to that.
TEST_F(SideStrand, StrandBufferIsGrownOnlyWhenSmall) {
    rig.params.axisMode = 8;
    ASSERT_EQ(rig.run(hole), 0);
    EXPECT_EQ(rig.cap, 32768);
    const M5ToolLoc *kept = rig.strand;
    ASSERT_EQ(rig.run(hole), 0);
    EXPECT_EQ(rig.cap, 32768);
    EXPECT_EQ(rig.strand, kept);
    M5Free(&rig.strand);
    ASSERT_EQ(M5Alloc(&rig.strand, 50), 0);
    rig.cap = 50;
    ASSERT_EQ(rig.run(hole), 0);
    EXPECT_EQ(rig.cap, 32768);
}

// Bad input: 1 with an empty strand and the caller's data untouched; a loop
// of one point gives an empty strand and 0.
TEST_F(SideStrand, BadInputIsRefused) {
    struct Row {
        const char *name;
        int status;
        std::function<void(OwnLoop &, Rig &)> spoil;
    } rows[] = {
        {"NaN loop point", 1, [](OwnLoop &l, Rig &) { l.pts[3].loc.pt[1] = kNaN; }},
        {"NaN normal", 1, [](OwnLoop &l, Rig &) { l.pts[0].loc.normal[2] = kNaN; }},
        {"zero level axis", 1, [](OwnLoop &, Rig &r) { r.axis[2] = 0; }},
        {"NaN level axis", 1, [](OwnLoop &, Rig &r) { r.axis[0] = kNaN; }},
        {"no loop info", 1, [](OwnLoop &l, Rig &) { l.list.loopInfo = nullptr; }},
        {"no points", 1, [](OwnLoop &l, Rig &) { l.list.pts = nullptr; }},
        {"part count without surfaces", 1, [](OwnLoop &, Rig &r) { r.params.partSrfs = nullptr; }},
        {"one point", 0, [](OwnLoop &l, Rig &) { l.list.n = 1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        OwnLoop loop(*hole, 0, hole->n, hole->loopInfo->area);
        Rig bad(tool, plate.part.part.srfs, plate.part.part.n);
        r.spoil(loop, bad);
        const std::vector<M5MapPt> before = loop.pts;
        hy::clearLogRecords();
        EXPECT_EQ(bad.run(&loop.list), r.status);
        EXPECT_EQ(bad.count, 0);
        EXPECT_EQ(std::memcmp(before.data(), loop.pts.data(), sizeof(M5MapPt) * before.size()), 0);
        EXPECT_TRUE(m5test::moduleRecords().empty());
    }
    int count = -3;
    M5ToolLoc *none = nullptr;
    M5MapList *loop = hole;
    EXPECT_EQ(RkSideStrandCut(nullptr, &tool.rec, &rig.params, &rig.cut, &rig.frame, rig.axis, nullptr, nullptr,
                              nullptr, loop, &count, &rig.cap, &none),
              1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(RkSideStrandCut(&tool.prof, &tool.rec, &rig.params, &rig.cut, &rig.frame, rig.axis, nullptr, nullptr,
                              nullptr, loop, &count, nullptr, &none),
              1);
    EXPECT_EQ(RkSideStrandCut(&tool.prof, &tool.rec, &rig.params, &rig.cut, &rig.frame, rig.axis, nullptr, nullptr,
                              nullptr, loop, nullptr, &rig.cap, &none),
              1);
    EXPECT_EQ(none, nullptr);
}

// Every allocation refused in turn and the abort answered at every poll,
// with a check surface: the allocator's code or 3, nothing leaked, the
// loop untouched.
TEST_F(SideStrand, AllocationAndAbortSweeps) {
    rig.params.axisMode = 8;
    OwnLoop part(*hole, 0, 40, 0.0);
    const double cx = centreX(*hole, 0), cy = centreX(*hole, 1);
    kelq::Mesh box = m5test::boxMesh(cx + 9, cy - 3, 0, cx + 15, cy + 3, 20);
    m5test::SurfaceSet check({&box});
    rig.params.nCheckSrf = check.n, rig.params.checkSrfs = check.srfs;
    m5test::FaultSweep sw;
    sw.call = [&] { return rig.run(&part.list); };
    sw.cleanup = [&] {
        M5Free(&rig.strand);
        rig.cap = 0;
    };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    sw.inputs = {m5test::bytesOf(part.pts.data(), part.pts.size()), m5test::bytesOf(&part.info),
                 m5test::bytesOf(&rig.params), m5test::bytesOf(&rig.cut), m5test::bytesOf(&rig.band)};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 10);
    EXPECT_GT(c.abortRuns, 40);
    m5test::reportSweep("RkSideStrandCut", c);
}

namespace {

// The distance of point T from the tool axis line of L.
double offAxis(const M5ToolLoc &L, const double T[3]) {
    double rel[3], x[3];
    M5Sub(T, L.tip, rel);
    M5Cross(rel, L.axis, x);
    return std::sqrt(M5Dot(x, x));
}

} // namespace

// Mode 5 on a hole loop that descends by 2 along its length: without
// spiral descent the through point is raised once, 2R above the first
// point; with it, 2R above every point.
TEST_F(SideStrand, ThroughPointRaisedPerPointWithSpiral) {
    OwnLoop down(*hole, 0, hole->n, hole->loopInfo->area);
    for (int i = 0; i < down.list.n; ++i) down.pts[i].loc.pt[2] -= 2.0 * i / (down.list.n - 1);
    const double cx = centreX(*hole, 0), cy = centreX(*hole, 1);
    rig.params.refPoint[0] = cx, rig.params.refPoint[1] = cy, rig.params.refPoint[2] = 10;
    for (int spiral : {0, 1}) {
        SCOPED_TRACE(spiral);
        rig.frame.spiral = spiral;
        ASSERT_EQ(rig.run(&down.list), 0);
        ASSERT_GT(rig.count, 10);
        const double T0[3] = {cx, cy, 16}, T1[3] = {cx, cy, 14};
        EXPECT_LT(offAxis(rig.strand[0], T0), 1e-9);
        EXPECT_LT(offAxis(rig.strand[rig.count - 1], spiral ? T1 : T0), 1e-9);
    }
}

// The holder pre-pass: with the holder check on it runs in modes 1 to 4 (a
// failing holder look-up comes back from the strand, which stays empty) and
// not in mode 8. At the points it marks (face field 1) the tool axis is
// minus the point's plane-normal field, without lead or tilt, in modes 3
// and 4 then without its component along the level axis; the direction is
// minus the wall normal in modes 1 and 2 and minus the axis in 3 and 4.
TEST_F(SideStrand, HolderPrePassAndItsMarks) {
    CmDbReset();
    RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
    const double layer[1][3] = {{0, 6, 40}};
    ASSERT_GE(CmDbAddHolder(0, "H", 1, layer), 1);
    M5MillTool held = tool.rec;
    std::memset(held.holderName, 0, sizeof held.holderName);
    std::strncpy(held.holderName, "H", sizeof held.holderName - 1);
    for (int mode : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(mode);
        Rig own(tool, plate.part.part.srfs, plate.part.part.n);
        own.params.axisMode = mode;
        own.params.holderCheck = 1;
        OwnLoop loop(*outline, 0, outline->n, outline->loopInfo->area);
        CmDbFailQuery("planidx", 1, 150);
        const int st = RkSideStrandCut(&tool.prof, &held, &own.params, &own.cut, &own.frame, own.axis, nullptr,
                                       &own.band, nullptr, &loop.list, &own.count, &own.cap, &own.strand);
        EXPECT_EQ(st, mode == 8 ? 0 : 150);
        EXPECT_EQ(own.count == 0, mode != 8);
        CmDbReset();
        RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
    }
    RgTargObj->rootIdx = 0;
    CmDbReset();

    // Points of the outline's planes marked as the pre-pass marks them: the
    // tool leaning 0.3 out of the wall, up.
    for (int mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        Rig own(tool, plate.part.part.srfs, plate.part.part.n);
        own.params.axisMode = mode;
        own.params.leadAngle = 0.2, own.params.tiltAngle = 0.1;
        OwnLoop loop(*outline, 0, outline->n, outline->loopInfo->area);
        int marked = 0;
        for (M5MapPt &P : loop.pts)
            if (std::fabs(P.loc.normal[1]) > 1 - 1e-12) {
                ++marked;
                P.axisSrc = 1;
                for (int k = 0; k < 3; ++k) P.prjDir[k] = -(std::cos(0.3) * P.loc.normal[k]);
                P.prjDir[2] -= std::sin(0.3);
            }
        ASSERT_GT(marked, 4);
        ASSERT_EQ(own.run(&loop.list), 0);
        int seen = 0;
        for (int i = 0; i < own.count; ++i) {
            const M5ToolLoc &L = own.strand[i];
            // Built at a marked point (a junction point of the planes shares
            // its station with the cylinder's end).
            const M5MapPt *P = nullptr;
            for (const M5MapPt &Q : loop.pts)
                if (Q.station == L.param && Q.srfIndex == L.pieceId && Q.axisSrc == 1) P = &Q;
            if (!P) continue;
            ++seen;
            SCOPED_TRACE(i);
            double want[3] = {-P->prjDir[0], -P->prjDir[1], -P->prjDir[2]};
            if (mode >= 3) want[2] = 0;
            M5UnitIfLong(want);
            EXPECT_TRUE(M5Near3(L.axis, want, 1e-9));
            double dir[3];
            if (mode >= 3)
                M5Neg3(want, dir);
            else
                M5Neg3(P->loc.normal, dir);
            EXPECT_TRUE(M5Near3(L.prjDir, dir, 1e-9));
        }
        EXPECT_GT(seen, 2);
    }
}

// A loop point of a surface of its own between two of another is a run of
// one location: appended as it was built (drive parameter its station, its
// own surface), between the refined and reduced runs of the other surface.
TEST_F(SideStrand, AOneLocationRunIsAppendedAsBuilt) {
    rig.params.axisMode = 8;
    OwnLoop loop(*hole, 0, hole->n, hole->loopInfo->area);
    const int lone = loop.list.n / 2;
    const int wall = loop.pts[lone].srfIndex;
    const int other = (wall + 1) % plate.part.part.n;
    loop.pts[lone].srfIndex = other;
    ASSERT_EQ(rig.run(&loop.list), 0);
    int at = -1, n = 0;
    for (int i = 0; i < rig.count; ++i)
        if (rig.strand[i].pieceId == other) at = i, ++n;
    ASSERT_EQ(n, 1);
    const M5ToolLoc &L = rig.strand[at];
    EXPECT_EQ(L.param, loop.pts[lone].station);
    EXPECT_EQ(L.hit.srf, wall);  // the tool still rests on the hole's wall
    EXPECT_EQ(L.prjCtl.upper, rig.band.upper);
    EXPECT_LT(reprojectMove(rig, L), kTol);
    ASSERT_GT(at, 0);
    ASSERT_LT(at, rig.count - 1);
    EXPECT_EQ(rig.strand[at - 1].pieceId, wall);
    EXPECT_EQ(rig.strand[at + 1].pieceId, wall);
}
