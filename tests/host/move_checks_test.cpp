// Move checks of the tool-projection library: the surface box, clearance
// points, and the hole check of a move polyline with its lifted
// replacement.
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/tlprj.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"
#include "support/gouge.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

// Drives the clearance-point and hole checks on small sample surfaces and compares status, heights
// and point counts with values worked by hand. A hole-check test builds a polyline, wraps sample
// meshes in a SurfaceSet, lists their faces and passes it all to M5HoleMakeCheck, which may swap
// the caller's array for a longer one. Comparing the array pointer before and after tells whether
// it did. The surface box, the clearance mode and injected failures outlast a call, so the tests
// set and clear them themselves.
struct Poly {
    int n = 0;
    M5CutLoc *pts = nullptr;
    Poly(std::initializer_list<std::array<double, 3>> tips) {
        n = (int)tips.size();
        // The block has to come from RkMemAlloc: M5HoleMakeCheck frees it when it hands back a
        // replacement, and the destructor then frees whichever array is held last.
        EXPECT_EQ(RkMemAlloc(n * (int)sizeof(M5CutLoc), &pts), 0);
        int i = 0;
        for (const auto &t : tips) {
            std::memset(&pts[i], 0, sizeof pts[i]);
            pts[i].kind = 1;
            std::memcpy(pts[i].tip, t.data(), sizeof pts[i].tip);
            pts[i].axis[2] = 1;
            ++i;
        }
    }
    ~Poly() { RkMemFree(&pts); }
};

// Parallel arrays with one entry per surface, in the form M5HoleMakeCheck takes. The face pointers
// are borrowed from the set's maps, so the SurfaceSet must outlive this record.
struct Faces {
    std::vector<int> counts;
    std::vector<M5PrjFace *> faces;
    explicit Faces(const SurfaceSet &s) {
        for (int i = 0; i < s.n; ++i) counts.push_back(s.srfs[i].map->nFaces), faces.push_back(s.srfs[i].map->faces);
    }
    int n() const { return (int)counts.size(); }
};

M5HoleChkSet settings(double clear) {
    M5HoleChkSet s{};
    s.clear = s.clear2 = clear;
    s.clearDist = 5;
    s.angStep = 0.2;
    return s;
}

} // namespace

TEST(MoveChecks, ClearanceFollowsTheSurfaceBox) {
    KelqMoveChecksReset();
    const double p[3] = {5, 6, 1};
    double c[3], h = -1;
    // No box yet: no clearance point.
    EXPECT_EQ(CmMov2SetupClr(nullptr, p, 0, c, 0, &h), 0);
    const double box[6] = {0, 10, 0, 10, -2, 3};
    ASSERT_EQ(CmDrillSetBndSrf(box), 0);
    ASSERT_EQ(CmMov2SetupClr(nullptr, p, 0, c, 0, &h), 1);
    // The box tops out at z = 3 and the plane lies 10 above it, at 13; from p at z = 1 the height
    // is 13 - 1 = 12.
    EXPECT_DOUBLE_EQ(c[2], 13);
    EXPECT_DOUBLE_EQ(h, 12);
    EXPECT_DOUBLE_EQ(c[0], 5);
    // Above the plane: the point itself, with a negative height.
    const double high[3] = {1, 1, 40};
    ASSERT_EQ(CmMov2SetupClr(nullptr, high, 0, c, 0, &h), 1);
    EXPECT_DOUBLE_EQ(c[2], 40);
    // The height is still measured to the plane: 13 - 40 = -27.
    EXPECT_DOUBLE_EQ(h, -27);
    KelqSetClearance(KELQ_CLEAR_ABSOLUTE, 7);
    ASSERT_EQ(CmMov2SetupClr(nullptr, p, 0, c, 0, &h), 1);
    // An absolute plane ignores the box: 7 - 1 = 6, where 7 above the box top would give 9.
    EXPECT_DOUBLE_EQ(h, 6);
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    EXPECT_EQ(CmMov2SetupClr(nullptr, p, 0, c, 0, &h), 0);
    // The two calls that returned 0 count as well as the three that gave a point.
    EXPECT_EQ(KelqClearanceCalls(), 5);
    EXPECT_EQ(CmDrillSetBndSrf(nullptr), KELQ_TLPRJ_BAD_INPUT);
    KelqMoveChecksReset();
}

TEST(MoveChecks, ClearMoveIsLeftAlone) {
    Profile ball(4, 0, 2);
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&plane});
    Faces f(set);
    const M5HoleChkSet s = settings(1);
    // Down onto the plane, along it, and up again.
    Poly p({{{20, 20, 10}}, {{20, 20, 0}}, {{60, 30, 0}}, {{60, 30, 5}}});
    M5CutLoc *before = p.pts;
    ASSERT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, f.n(), f.counts.data(), f.faces.data()), 0);
    // The same pointer means no replacement was made: touching the plane at z = 0 is no hit, even
    // with a clearance of 1.
    EXPECT_EQ(p.pts, before);
    EXPECT_EQ(p.n, 4);
}

TEST(MoveChecks, MoveThroughThePartIsLifted) {
    Profile ball(4, 0, 2);
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    SurfaceSet set({&dome});
    Faces f(set);
    struct Row {
        double clear;
        double H;
    } rows[] = {{3, 43}, {0, 42}};  // the dome's top 40 plus the clearance, or the tool radius
    for (const Row &r : rows) {
        SCOPED_TRACE(r.clear);
        const M5HoleChkSet s = settings(r.clear);
        Poly p({{{-50, 0, 1}}, {{50, 0, 1}}});
        M5CutLoc *before = p.pts;
        KelqMemStats m0, m1;
        KelqMemGetStats(&m0);
        ASSERT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, f.n(), f.counts.data(), f.faces.data()), 0);
        KelqMemGetStats(&m1);
        EXPECT_NE(p.pts, before);
        EXPECT_EQ(m1.liveBlocks, m0.liveBlocks);  // the old array freed, the new one the caller's
        // Two points at height H go between the old ends, which stay as points 0 and 3.
        ASSERT_EQ(p.n, 4);
        EXPECT_NEAR(p.pts[1].tip[2], r.H, 1e-6);
        EXPECT_NEAR(p.pts[2].tip[2], r.H, 1e-6);
        EXPECT_EQ(p.pts[0].tip[0], -50);
        EXPECT_EQ(p.pts[3].tip[0], 50);
        // Right heights at two points do not prove the path between them, so the gouge is measured
        // over the whole new polyline.
        EXPECT_LE(m5test::moveGouge(ball, p.pts, p.n, {&dome}, 0.01), 0.01);
    }
}

TEST(MoveChecks, MoveThatCannotBeLiftedIsRefused) {
    Profile ball(4, 0, 2);
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&plane});
    Faces f(set);
    const M5HoleChkSet s = settings(1);
    Poly p({{{20, 20, -10}}, {{60, 60, 3}}});  // starts under the plane
    M5CutLoc *before = p.pts;
    // A lift keeps the first and last point, so it cannot help a start 10 below the plane.
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, f.n(), f.counts.data(), f.faces.data()), KELQ_HOLE_BLOCKED);
    EXPECT_EQ(p.pts, before);
    EXPECT_EQ(p.n, 2);
    // Out of memory for the replacement: the polyline stays.
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 8);
    // Puts the dome midway along the move below, so that a replacement, and with it an allocation,
    // is needed.
    m5test::translate(dome, 50, 50, 0);
    SurfaceSet d({&dome});
    Faces fd(d);
    Poly r({{{0, 50, 1}}, {{100, 50, 1}}});
    before = r.pts;
    // Armed only once Poly has its array, which comes from the same allocator and would otherwise
    // take the refusal.
    KelqMemFailAt(1, 0);
    EXPECT_EQ(M5HoleMakeCheck(0, &r.n, &r.pts, ball, &s, fd.n(), fd.counts.data(), fd.faces.data()), KELQ_MEM_NOMEM);
    KelqMemClearFault();
    EXPECT_EQ(r.pts, before);
    EXPECT_EQ(r.n, 2);
}

TEST(MoveChecks, BadInputAndInjectedRefusal) {
    Profile ball(4, 0, 2);
    const M5HoleChkSet s = settings(1);
    Poly p({{{0, 0, 0}}, {{1, 0, 0}}});
    EXPECT_EQ(M5HoleMakeCheck(0, nullptr, &p.pts, ball, &s, 0, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, nullptr, &s, 0, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, nullptr, 0, nullptr, nullptr), KELQ_TLPRJ_BAD_INPUT);
    // Nothing to check against: clear.
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, 0, nullptr, nullptr), 0);
    // Refuses just the next check: the same call passed before it and passes again after it.
    KelqHoleCheckFailAt(1);
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, 0, nullptr, nullptr), KELQ_HOLE_BLOCKED);
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, 0, nullptr, nullptr), 0);
    p.pts[1].tip[1] = std::nan("");
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    SurfaceSet set({&plane});
    Faces f(set);
    EXPECT_EQ(M5HoleMakeCheck(0, &p.n, &p.pts, ball, &s, f.n(), f.counts.data(), f.faces.data()),
              KELQ_TLPRJ_BAD_INPUT);
}
