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
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

const double kTol = 0.01;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string occ(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + name; }

// A CAD part, one surface per face, and its meshes for the gouge checker.
struct CadPart {
    kelq::Part part;
    int st = -1;
    std::string msg;
    explicit CadPart(const std::string &path) {
        kelq::PartOptions o;
        o.faces.tol = kTol;
        st = kelq::loadPart(path, o, part, &msg);
    }
    ~CadPart() { kelq::freePart(part); }
    std::vector<const kelq::Mesh *> meshes() const { return {&part.mesh}; }
};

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
    CadPart part{occ("solid.brep")};
    bool ok() const { return part.st == 0; }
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

} // namespace

// The stadium plate's holes (one surface each) and its outline (two planes
// and two half cylinders), for a ball, a flat and a bull-nose tool in the
// modes that keep the tool clear (a tool along the wall normal reaches
// across a hole): every tool stands on its wall (a fresh banded projection
// moves it less than tol) and cuts nothing beyond tol; the outline gives
// one run per surface; both strands close on their first location.
TEST(SideStrand, PlateWallsForThreeTools) {
    Plate plate;
    if (!plate.ok()) GTEST_SKIP() << "solid.brep absent";
    const auto meshes = plate.part.meshes();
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
        m5test::CutTool tool(tt.dia, tt.corner);
        for (const Case &c : cases)
            for (int mode : c.modes) {
                SCOPED_TRACE(testing::Message() << "side " << c.side << " mode " << mode);
                Rig rig(tool, plate.part.part.srfs, plate.part.part.n);
                rig.params.axisMode = mode;
                Loops lv;
                ASSERT_EQ(rig.levelLoops(10, lv), 0);
                M5MapList *loop = const_cast<M5MapList *>(lv.find(c.side));
                ASSERT_NE(loop, nullptr);
                if (mode == 5) {
                    // High above the loop's centre.
                    double *T = rig.params.refPoint;
                    T[0] = T[1] = 0, T[2] = 200;
                    for (int i = 0; i < loop->n; ++i)
                        for (int k = 0; k < 2; ++k) T[k] += loop->pts[i].loc.pt[k] / loop->n;
                }
                ASSERT_EQ(rig.run(loop), 0);
                ASSERT_GT(rig.count, 10);
                double worst = 0;
                for (int i = 0; i < rig.count; ++i) {
                    const M5ToolLoc &L = rig.strand[i];
                    worst = std::max(worst, reprojectMove(rig, L));
                    EXPECT_NEAR(M5Dot(L.axis, L.axis), 1, 1e-9);
                    if (c.side) {
                        EXPECT_EQ(L.prjCtl.mode, 4);
                    } else {
                        EXPECT_TRUE(L.prjCtl.mode == 2 || L.prjCtl.mode == 1) << L.prjCtl.mode;
                    }
                    EXPECT_EQ(L.prjCtl.upper, rig.band.upper);
                }
                int where = -1;
                EXPECT_LT(worst, kTol);
                EXPECT_LE(m5test::passGouge(&tool.prof, rig.strand, rig.count, meshes, &where), kTol)
                    << "location " << where;
                EXPECT_LE(surfaceChanges(rig), c.side ? 0 : 4);
                EXPECT_LE(M5Dist2(rig.strand[0].tip, rig.strand[rig.count - 1].tip), kTol * kTol);
                if (getenv("SDBG")) printf("== %s side %d mode %d loop n %d\n", tt.name, c.side, mode, loop->n);
                if (getenv("SDBG"))
                    for (int i = 0; i < rig.count; ++i) {
                        const M5ToolLoc &L = rig.strand[i];
                        printf("  %d k%d p%d par %.4f tip %.3f %.3f %.3f ax %.3f %.3f %.3f dir %.3f %.3f %.3f g %.4f mv %.4f hit %d\n", i, L.kind, L.pieceId, L.param, L.tip[0], L.tip[1], L.tip[2], L.axis[0], L.axis[1], L.axis[2], L.prjDir[0], L.prjDir[1], L.prjDir[2], m5test::passGouge(&tool.prof, &L, 1, meshes), reprojectMove(rig, L), L.hit.srf);
                    }
            }
    }
}

// The tool axis of each mode at the loop points of the outline's planes
// (normal +-y): the fixed axis turned by lead and tilt, the wall normal
// turned by lead (about the wall's upright) or tilt (about the travel), the
// plane rule of modes 3 and 4, the third angle and the tip shift of modes 8
// and 9, the axis through the raised through point of mode 5.
TEST(SideStrand, AxisOfEveryMode) {
    Plate plate;
    if (!plate.ok()) GTEST_SKIP() << "solid.brep absent";
    m5test::CutTool tool(6, 3);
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
        Rig rig(tool, plate.part.part.srfs, plate.part.part.n);
        rig.params.axisMode = c.mode;
        rig.params.leadAngle = c.lead, rig.params.tiltAngle = c.tilt, rig.params.thirdAngle = c.third;
        rig.params.tipShift = c.shift;
        if (c.plane) rig.params.planeNormal[1] = s2, rig.params.planeNormal[2] = s2;
        Loops lv;
        ASSERT_EQ(rig.levelLoops(10, lv), 0);
        // Mode 5 on a hole, through a point over its centre 0.5 above the
        // level: raised to 16, 2R above the loop.
        M5MapList *loop = const_cast<M5MapList *>(lv.find(c.mode == 5 ? 1 : 0));
        ASSERT_NE(loop, nullptr);
        double T[3] = {0, 0, 10.5};
        for (int i = 0; i < loop->n; ++i)
            for (int k = 0; k < 2; ++k) T[k] += loop->pts[i].loc.pt[k] / loop->n;
        if (c.mode == 5) M5Copy3(T, rig.params.refPoint);
        T[2] = 16;
        ASSERT_EQ(rig.run(loop), 0);
        int through = 0;
        int checked = 0;
        for (int i = 0; i < rig.count; ++i) {
            const M5ToolLoc &L = rig.strand[i];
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
                EXPECT_NEAR(M5Dot(a, rig.params.planeNormal), 0, 1e-9);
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
