// The guide-surface cut's pieces on their own: the iso values and step,
// the refusals of the entry, and the mapping of a guide curve onto the part
// (axes in the plane and the cone, projection, crossings, sense).
#include "gsrf/M5Gsrf.h"
#include "support/guideparts.h"
#include "support/operation.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each row sets one step type and one direction, calls RkM5IsoStep over the same ranges and
// compares the first value, the last value and the step between them.
TEST(IsoStep, ValuesAndStepByStepType) {
    M5MillTool tool{};
    tool.cornerRad = 2, tool.radialOff = 3;
    // The u range is 1 to 5 and the v range 10 to 30. Their lengths of 4 and 20 differ, so a
    // result from the wrong parameter shows.
    const double uv[4] = {1, 5, 10, 30};
    struct Row {
        const char *name;
        int stepType;
        double step;
        int dirSelect, sideU, sideV;
        int status;
        // Not compared when the row expects a refusal.
        double first, last, result;
    };
    const double tol = 0.01;
    // A ridge of 0.1 on a corner radius of 2 is cut 1.9 from the corner's centre, where the half
    // chord is sqrt(4 - 3.61) = 0.6245. With the offset of 3, doubled and less tol, the step is
    // 7.239.
    const double scallop = 2 * (std::sqrt(4 - 1.9 * 1.9) + 3) - tol;
    // A count of c gives c - 1 steps over the range: 5 over v gives 20 / 4 = 5, and 3 over u gives
    // 4 / 2 = 2. Below 2 the whole range is one step. The step stays positive when side -1 swaps
    // the ends.
    const Row rows[] = {
        {"count 0.5 is refused", 5, 0.5, 1, 1, 1, 1, 0, 0, 0},
        {"count 1.5 gives the first and last value only", 5, 1.5, 1, 1, 1, 0, 1, 5, 4},
        {"count 1 likewise", 5, 1, 0, 1, 1, 0, 10, 30, 20},
        {"count 5 gives four steps", 5, 5, 0, 1, 1, 0, 10, 30, 5},
        {"a scallop below the corner radius", 4, 0.1, 1, 1, 1, 0, 1, 5, scallop},
        {"a scallop at the corner radius", 4, 2, 1, 1, 1, 0, 1, 5, 2 * (2 + 3) - tol},
        {"a scallop above it", 4, 2.5, 1, 1, 1, 0, 1, 5, 2 * (2 + 3) - tol},
        {"a distance", 0, 0.7, 0, 1, 1, 0, 10, 30, 0.7},
        {"a distance below tol is raised", 0, 0.001, 0, 1, 1, 0, 10, 30, tol},
        {"side -1 swaps the values of u", 0, 0.7, 1, -1, 1, 0, 5, 1, 0.7},
        {"side -1 of v; the u side is not read", 0, 0.7, 0, -1, -1, 0, 30, 10, 0.7},
        {"a count with side -1", 5, 3, 1, -1, 1, 0, 5, 1, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        M5OpParams params{};
        params.tol = tol;
        params.dirSelect = r.dirSelect, params.startSideU = r.sideU, params.startSideV = r.sideV;
        M5CutCtl cut{};
        cut.stepType = r.stepType, cut.step = r.step;
        // No row expects -99, so an output the call leaves unwritten fails the comparison.
        double first = -99, last = -99, step = -99;
        ASSERT_EQ(RkM5IsoStep(&tool, &params, &cut, uv, &first, &last, &step), r.status);
        if (r.status) continue;
        EXPECT_EQ(first, r.first);
        EXPECT_EQ(last, r.last);
        EXPECT_NEAR(step, r.result, 1e-12);
    }
}

// A ball of 10 over a flat part at z = 0 (100 x 100), and guide curves
// above it.
struct MapScene {
    m5test::CutTool tool{10, 5};
    M5SrfRec part{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5Pass out{};
    MapScene() {
        kelq::MapOptions mo;
        std::string msg;
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(kelq::buildSurface(kelq::makeSample(kelq::Sample::FlatPlane), mo, &part, nullptr, &msg)) << msg;
        params.tol = 0.01;
        params.nPartSrf = 1;
        params.partSrfs = &part;
        cut.refAxis[2] = 1;
        // Two axes are at most pi apart, so an angle of 4 is never exceeded.
        cut.maxTilt = 4;  // no limit
    }
    // The locations come from the RkMem allocator, in the test or in the call, and go back to it.
    // The part was built by kelq and is released there.
    ~MapScene() {
        RkMemFree(&out.locs);
        kelq::freeSurface(&part);
    }
};

// A guide curve of points (x, 50, z) with one normal, station and u = x.
struct GuideCurve {
    std::vector<M5MapPt> pts;
    // Borrows the storage of pts, so the curve must outlive the call that reads the list, and pts
    // must not grow afterwards.
    M5MapList list{};
    GuideCurve(const std::vector<double> &xs, double z, const double n[3]) {
        for (double x : xs) {
            M5MapPt p{};
            p.srfIndex = -1;
            // The station comes back as the param of the output location, which lets the test tell
            // which guide point a location came from.
            p.station = x;
            p.loc.u = p.loc.pt[0] = x;
            p.loc.v = p.loc.pt[1] = 50;
            p.loc.pt[2] = z;
            for (int q = 0; q < 3; ++q) p.loc.normal[q] = n[q];
            pts.push_back(p);
        }
        // Set after the loop, since push_back may move the points while the vector grows.
        list.n = list.cap = int(pts.size());
        list.pts = pts.data();
    }
};

// All crossings share flag, loop and frac. Only seg tells them apart, and the rows name the
// crossing they expect by it.
M5LoopXing xingAt(int seg, double u, double v, double x, double y, double z) {
    M5LoopXing c{};
    c.flag = 3, c.loop = 0, c.seg = seg, c.frac = 0.5;
    c.loc.u = u, c.loc.v = v;
    c.loc.pt[0] = x, c.loc.pt[1] = y, c.loc.pt[2] = z;
    return c;
}

// Maps a short guide curve at height 5 through RkM5GsrfMap with one setting changed per row, then
// checks each output location for position, axis, projection direction and attached crossing.
TEST(GsrfMap, AxesProjectionCrossingsAndSense) {
    const double up[3] = {0, 0, 1}, leaning[3] = {0, 0.6, 0.8}, down[3] = {0, 0, -1};
    struct Row {
        const char *name;
        std::vector<double> xs;
        const double *normal;
        bool part;                  // with the part surface
        // All zeros means no plane.
        double planeNormal[3];
        double refAxis[3];
        double maxTilt;
        int sense;
        std::vector<M5LoopXing> xings;
        int status;
        std::vector<double> wantX;  // tip x in output order
        double wantAxis[3];
        // 5 is the guide's own height, kept without a part or at a break; 0 is the part's surface.
        double wantZ;               // tip height
        int wantKind;
        std::vector<int> wantXingSeg;  // -1: no crossing
    };
    // The leaning normal is 0.6435 rad off the z axis. A cone of 0.5 therefore stops it at (0, sin
    // 0.5, cos 0.5), in the plane it already leaned in. With plane normal (0, 1, 0) its y
    // component drops out, leaving (0, 0, 0.8), which scales to (0, 0, 1). An upright normal along
    // the plane normal leaves nothing to scale, hence the reference axis.
    const std::vector<Row> rows = {
        {"no surfaces keep the guide tips", {20, 40, 60}, leaning, false, {0, 0, 0}, {0, 0, 1}, 4, 1, {}, 0,
         {20, 40, 60}, {0, 0.6, 0.8}, 5, 1, {-1, -1, -1}},
        {"sense -1 gives the points last to first", {20, 40, 60}, up, false, {0, 0, 0}, {0, 0, 1}, 4, -1, {}, 0,
         {60, 40, 20}, {0, 0, 1}, 5, 1, {-1, -1, -1}},
        {"a normal along the plane normal takes the reference axis", {20, 40}, up, false, {0, 0, 1}, {0, 1, 0}, 4, 1,
         {}, 0, {20, 40}, {0, 1, 0}, 5, 1, {-1, -1}},
        {"the plane keeps the axis across its normal", {20, 40}, leaning, false, {0, 1, 0}, {0, 0, 1}, 4, 1, {}, 0,
         {20, 40}, {0, 0, 1}, 5, 1, {-1, -1}},
        {"a cone of A = 0 tilts every axis onto the reference axis", {20, 40}, leaning, false, {0, 0, 0}, {0, 0, 1}, 0,
         1, {}, 0, {20, 40}, {0, 0, 1}, 5, 1, {-1, -1}},
        {"a cone of 0.5 leans the axis onto its rim", {20}, leaning, false, {0, 0, 0}, {0, 0, 1}, 0.5, 1, {}, 0, {20},
         {0, std::sin(0.5), std::cos(0.5)}, 5, 1, {-1}},
        {"an axis opposite the reference axis cannot be tilted", {20, 40}, down, false, {0, 0, 0}, {0, 0, 1}, 0.5, 1, {},
         1, {}, {0, 0, 0}, 0, 0, {}},
        {"lowered onto the part", {20, 40, 60}, up, true, {0, 0, 0}, {0, 0, 1}, 4, 1, {}, 0, {20, 40, 60}, {0, 0, 1}, 0,
         1, {-1, -1, -1}},
        {"no contact: a break at the guide position", {-80, -60}, up, true, {0, 0, 0}, {0, 0, 1}, 4, 1, {}, 0,
         {-80, -60}, {0, 0, 1}, 5, 0, {-1, -1}},
        {"the crossing of a point's (u, v) and position",
         {20, 40, 60}, up, false, {0, 0, 0}, {0, 0, 1}, 4, 1,
         {xingAt(7, 40, 50, 40, 50, 5.005), xingAt(8, 60 + 0.0002, 50, 60, 50, 5)}, 0,
         {20, 40, 60}, {0, 0, 1}, 5, 1, {-1, 7, -1}},
        {"the first of two matching crossings",
         {20, 40}, up, false, {0, 0, 0}, {0, 0, 1}, 4, 1,
         {xingAt(3, 20, 50, 20, 50, 5), xingAt(4, 20 + 1e-6, 50, 20, 50, 5.001), xingAt(5, 0, 0, 90, 90, 0)}, 0,
         {20, 40}, {0, 0, 1}, 5, 1, {3, -1}},
        {"(u, v) equal within 1e-9 match whatever the positions",
         {20, 40}, up, false, {0, 0, 0}, {0, 0, 1}, 4, 1,
         {xingAt(3, 40 + 1e-10, 50, 40, 50, 9)}, 0, {20, 40}, {0, 0, 1}, 5, 1, {-1, 3}},
        {"the seam pair of a loop is left out",
         {20, 40, 60}, up, false, {0, 0, 0}, {0, 0, 1}, 4, 1,
         {xingAt(0, 20, 50, 20, 50, 5), xingAt(1, 40, 50, 40, 50, 5), xingAt(9, 20, 50, 20, 50, 5.001)}, 0,
         {20, 40, 60}, {0, 0, 1}, 5, 1, {-1, 1, -1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        MapScene s;
        // The part record stays in place; the count alone switches it off.
        if (!r.part) s.params.nPartSrf = 0;
        std::memcpy(s.params.planeNormal, r.planeNormal, sizeof r.planeNormal);
        std::memcpy(s.cut.refAxis, r.refAxis, sizeof r.refAxis);
        s.cut.maxTilt = r.maxTilt;
        GuideCurve c(r.xs, 5, r.normal);
        // A stale output pass of one location.
        ASSERT_EQ(RkMemAllocZero(int(sizeof(M5ToolLoc)), &s.out.locs), 0);
        // The old buffer is too small for rows of two or three points, and its flagged crossing
        // would show at location 0 if it were carried over.
        s.out.cap = 1, s.out.n = 1, s.out.inUse = 4;
        s.out.locs[0].xing.flag = 3;
        // data() of an empty vector need not be null, so null is passed explicitly.
        const int st = RkM5GsrfMap(&s.tool.prof, &s.cut, &s.params, r.sense, &c.list, int(r.xings.size()),
                                   r.xings.empty() ? nullptr : r.xings.data(), &s.out);
        ASSERT_EQ(st, r.status);
        // Checked before the status is looked at: the stale 4 must be cleared even when the
        // mapping fails.
        EXPECT_EQ(s.out.inUse, 0);
        if (st) continue;
        ASSERT_EQ(s.out.n, int(r.wantX.size()));
        // At least ten spare locations must remain behind the used ones.
        EXPECT_GE(s.out.cap, s.out.n + 10);
        for (int k = 0; k < s.out.n; ++k) {
            SCOPED_TRACE("location " + std::to_string(k));
            const M5ToolLoc &l = s.out.locs[k];
            EXPECT_NEAR(l.tip[0], r.wantX[size_t(k)], 1e-9);
            EXPECT_NEAR(l.tip[2], r.wantZ, 1e-6);
            EXPECT_EQ(l.param, r.wantX[size_t(k)]);
            for (int q = 0; q < 3; ++q) EXPECT_NEAR(l.axis[q], r.wantAxis[q], 1e-12);
            EXPECT_EQ(l.kind, r.wantKind);
            EXPECT_EQ(l.pieceId, -1);
            // A position 0.005 away still matches under a tol of 0.01, while a u that is 0.0002
            // off does not, even at the exact position. In the seam row the first and last
            // crossings both lie at x = 20, so neither is attached, but the one at 40 still is.
            if (r.wantXingSeg[size_t(k)] < 0) {
                EXPECT_EQ(l.xing.flag, 0);
            } else {
                EXPECT_EQ(l.xing.flag, 3);
                EXPECT_EQ(l.xing.seg, r.wantXingSeg[size_t(k)]);
            }
            // The projection direction: minus the axis in the plane, else
            // minus the guide normal.
            const bool plane = r.planeNormal[0] || r.planeNormal[1] || r.planeNormal[2];
            // The two differ once the cone tilts the axis: with A = 0 the leaning row's axis
            // becomes (0, 0, 1), yet its direction stays (0, -0.6, -0.8).
            for (int q = 0; q < 3; ++q) EXPECT_NEAR(l.prjDir[q], plane ? -l.axis[q] : -r.normal[q], 1e-12);
            if (r.part) {
                EXPECT_EQ(l.prjCtl.mode, 1);
                // 0 is the index of the only part surface; a break has no surface and carries -1.
                EXPECT_EQ(l.hit.srf, r.wantKind == 1 ? 0 : -1);
            }
        }
    }
}

// Every row spoils one thing in a copy of a good setup and checks the status, the pass count and
// that the parameters come back unchanged. Null pointers follow, one argument at a time.
TEST(GuideSrfCut, RefusesBadInputWithoutTouchingItsParameters) {
    MapScene s;
    s.cut.kind = 0;
    s.cut.step = 1;
    M5SrfRec guide{};  // no map
    s.params.driveSrf = &guide;
    // A completed cut replaces 2 by the direction it chose, 0 or 1, so a choice written back too
    // early would show in the comparison of the parameters.
    s.params.dirSelect = 2;
    struct Row {
        const char *name;
        std::function<void(M5OpParams &, M5CutCtl &)> change;
        int status;
        int n;  // the pass count after the call (7 before)
    };
    // The counts show the order of the checks: a bad tolerance, step or axis returns with the
    // caller's 7 untouched, while the later outcomes have already set it to 0. NAN needs a row of
    // its own because a comparison such as tol <= 0 is false for it.
    const std::vector<Row> rows = {
        {"a tolerance of 0", [](M5OpParams &p, M5CutCtl &) { p.tol = 0; }, 1, 7},
        {"a tolerance not finite", [](M5OpParams &p, M5CutCtl &) { p.tol = NAN; }, 1, 7},
        {"a step of 0", [](M5OpParams &, M5CutCtl &c) { c.step = 0; }, 1, 7},
        {"a step not finite", [](M5OpParams &, M5CutCtl &c) { c.step = INFINITY; }, 1, 7},
        {"a reference axis not unit", [](M5OpParams &, M5CutCtl &c) { c.refAxis[2] = 1 + 2e-9; }, 1, 7},
        {"pattern kind 1", [](M5OpParams &, M5CutCtl &c) { c.kind = 1; }, 1, 0},
        {"no part surface", [](M5OpParams &p, M5CutCtl &) { p.nPartSrf = 0; }, 1, 0},
        {"no guide surface: no passes", [](M5OpParams &p, M5CutCtl &) { p.driveSrf = nullptr; }, 0, 0},
        {"a guide surface without a map: no passes", [](M5OpParams &, M5CutCtl &) {}, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        M5OpParams params = s.params;
        M5CutCtl cut = s.cut;
        r.change(params, cut);
        // Taken after the row's change, so that only what the call itself writes can differ.
        const M5OpParams before = params;
        int n = 7;
        M5Pass *passes = nullptr;
        EXPECT_EQ(RkM5GuideSrfCut(&s.tool.prof, &s.tool.rec, &params, &cut, nullptr, &n, &passes), r.status);
        // Comparing bytes also works for the NAN row, where == on the tolerance would fail.
        EXPECT_EQ(std::memcmp(&before, &params, sizeof params), 0);
        EXPECT_EQ(passes, nullptr);
        EXPECT_EQ(n, r.n);
    }
    int n = 0;
    M5Pass *passes = nullptr;
    // The null start point is not what is refused here: the last two rows above pass it too and
    // return 0.
    EXPECT_EQ(RkM5GuideSrfCut(nullptr, &s.tool.rec, &s.params, &s.cut, nullptr, &n, &passes), 1);
    EXPECT_EQ(RkM5GuideSrfCut(&s.tool.prof, nullptr, &s.params, &s.cut, nullptr, &n, &passes), 1);
    EXPECT_EQ(RkM5GuideSrfCut(&s.tool.prof, &s.tool.rec, nullptr, &s.cut, nullptr, &n, &passes), 1);
    EXPECT_EQ(RkM5GuideSrfCut(&s.tool.prof, &s.tool.rec, &s.params, nullptr, nullptr, &n, &passes), 1);
    EXPECT_EQ(RkM5GuideSrfCut(&s.tool.prof, &s.tool.rec, &s.params, &s.cut, nullptr, nullptr, &passes), 1);
    EXPECT_EQ(RkM5GuideSrfCut(&s.tool.prof, &s.tool.rec, &s.params, &s.cut, nullptr, &n, nullptr), 1);
}

}  // namespace
