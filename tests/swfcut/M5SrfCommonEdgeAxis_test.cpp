// The edge two drive surfaces share, as a tool axis: solid.brep's left
// wall (a half cylinder) and top wall (a plane) meet in a vertical edge.
#include "swfcut/Utils/SwfUtils.h"

#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Checks how two drive surfaces give a tool axis from the edge they share, and the segment overlap
// test for lines in space. The axis tests load a real part, wrap two of its faces in pass contexts
// and compare the returned axis and edge points with known coordinates. Contexts hold bare
// pointers into the loaded set, so the fixture has to outlive them. Failing calls are expected to
// return 0 and leave their outputs alone.
constexpr double kTol = 0.01;
// Indices into the fixture's surface set, so they hold only for the face order of solid.brep.
enum { kLeftWall = 5, kTopWall = 4, kFloor = 0 };

// Loads the part and owns its surface set. A gtest ASSERT cannot be used in a constructor, so the
// outcome is kept in st and msg, and each test asserts st == 0 before indexing set.
struct Stadium {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    int st = -1;
    std::string msg;
    Stadium() {
        st = store.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/solid.brep", kelq::ReadOptions(), &msg);
        // Runs only after a successful read, so st and msg keep the first failure.
        if (!st) st = kelq::mapFaces(store, kelq::FaceMapOptions(), &set, &n, nullptr, nullptr, &msg);
    }
    ~Stadium() { kelq::freeSurfaceSet(&set, n); }
};

// Everything not set here is zero, so refDir has only a z component and uprightAxis starts off.
SwfPassCtx ctxOf(M5SrfRec *drive, double refZ) {
    SwfPassCtx c;
    std::memset(&c, 0, sizeof c);
    c.tol = kTol;
    c.drive = drive;
    c.refDir[2] = refZ;
    return c;
}

// maxTilt is in radians; the tests pass a negative value where the tilt must not limit the result.
M5CutCtl cutCtl(double refX, double refZ, double maxTilt) {
    M5CutCtl c;
    std::memset(&c, 0, sizeof c);
    c.refAxis[0] = refX, c.refAxis[2] = refZ;
    c.maxTilt = maxTilt;
    return c;
}

} // namespace

TEST(SrfCommonEdgeAxis, TheSharedVerticalEdgeAgainstRefDirInEitherOrder) {
    Stadium s;
    ASSERT_EQ(s.st, 0) << s.msg;
    // Index 5 is the highest used, so at least six faces are needed.
    ASSERT_GT(s.n, kLeftWall);
    const M5CutCtl cut = cutCtl(0, 1, -1);
    for (double refZ : {-1.0, 1.0})
        for (int order = 0; order < 2; ++order) {
            SCOPED_TRACE(testing::Message() << "refDir z " << refZ << ", order " << order);
            SwfPassCtx a = ctxOf(&s.set[order ? kTopWall : kLeftWall], refZ);
            SwfPassCtx b = ctxOf(&s.set[order ? kLeftWall : kTopWall], refZ);
            M5SrfPt p0, p1;
            // Nines match no expected component, so an axis left unwritten fails the checks below.
            double axis[3] = {9, 9, 9};
            EXPECT_NE(M5SrfCommonEdgeAxis2(&cut, &a, &b, &p0, &p1, axis), 0);
            EXPECT_NEAR(axis[0], 0, 1e-9);
            EXPECT_NEAR(axis[1], 0, 1e-9);
            // The axis points against refDir: refDir z of -1 gives +1, and 1 gives -1.
            EXPECT_NEAR(axis[2], -refZ, 1e-9);
            // The points run the way the axis does, along the edge x = 28.74, y = 57.47.
            EXPECT_GT((p1.pt[2] - p0.pt[2]) * -refZ, 19);
            for (const M5SrfPt *p : {&p0, &p1}) {
                EXPECT_NEAR(p->pt[0], 28.7353019714, 1e-6);
                EXPECT_NEAR(p->pt[1], 57.470603942871101, 1e-6);
            }
            // The short form: the start point only.
            M5SrfPt q0;
            double axis2[3];
            EXPECT_NE(M5SrfCommonEdgeAxis(&cut, &a, &b, &q0, axis2), 0);
            EXPECT_EQ(std::memcmp(&q0, &p0, sizeof q0), 0);
            EXPECT_EQ(std::memcmp(axis2, axis, sizeof axis), 0);
            EXPECT_NE(M5SrfCommonEdgeAxis(&cut, &a, &b, nullptr, axis2), 0);
        }
}

TEST(SrfCommonEdgeAxis, AFlatSurfaceAskingForAnUprightToolTakesTheReference) {
    Stadium s;
    ASSERT_EQ(s.st, 0) << s.msg;
    // The vertical edge is 90 degrees off a reference along x.
    for (double maxDeg : {40.0, 95.0, -1.0})
        for (int upright = 0; upright < 2; ++upright) {
            SCOPED_TRACE(testing::Message() << "max tilt " << maxDeg << ", upright " << upright);
            const M5CutCtl cut = cutCtl(1, 0, maxDeg * M_PI / 180);
            SwfPassCtx a = ctxOf(&s.set[kLeftWall], -1), b = ctxOf(&s.set[kTopWall], -1);
            s.set[kTopWall].shapeClass = M5SRF_FLAT;
            b.uprightAxis = upright;
            double axis[3];
            ASSERT_NE(M5SrfCommonEdgeAxis2(&cut, &a, &b, nullptr, nullptr, axis), 0);
            // The edge is 90 degrees off the reference: a 40 degree limit is exceeded and the axis
            // becomes (1, 0, 0), while 95 or a negative limit keeps the edge.
            const bool toRef = upright && maxDeg == 40.0;
            EXPECT_NEAR(axis[0], toRef ? 1 : 0, 1e-9);
            EXPECT_NEAR(axis[2], toRef ? 0 : 1, 1e-9);
            // The same from a curved surface's pass: only flat ones count.
            s.set[kTopWall].shapeClass = M5SRF_CURVED;
            ASSERT_NE(M5SrfCommonEdgeAxis2(&cut, &a, &b, nullptr, nullptr, axis), 0);
            EXPECT_NEAR(axis[2], 1, 1e-9);
        }
}

TEST(SrfCommonEdgeAxis, NoCommonEdge) {
    Stadium s;
    ASSERT_EQ(s.st, 0) << s.msg;
    const M5CutCtl cut = cutCtl(0, 1, -1);
    // Faces that do not touch; a map of two faces; a surface without a map.
    M5PrjMap two = *s.set[kTopWall].map;
    two.nFaces = 2;
    M5SrfRec twoFaces = s.set[kTopWall], noMap = s.set[kTopWall];
    twoFaces.map = &two;
    noMap.map = nullptr;
    struct Case {
        const char *what;
        M5SrfRec *a, *b;
    } cases[] = {
        {"the right wall and the left wall", &s.set[3], &s.set[kLeftWall]},
        {"a map of two faces", &twoFaces, &s.set[kLeftWall]},
        {"b with two faces", &s.set[kLeftWall], &twoFaces},
        {"no map", &noMap, &s.set[kLeftWall]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SwfPassCtx a = ctxOf(c.a, -1), b = ctxOf(c.b, -1);
        M5SrfPt p0, p1;
        // A known byte pattern lets the compare below show that a failed call wrote nothing to the
        // start point.
        std::memset(&p0, 0x5A, sizeof p0);
        const M5SrfPt before = p0;
        double axis[3] = {7, 8, 9};
        EXPECT_EQ(M5SrfCommonEdgeAxis2(&cut, &a, &b, &p0, &p1, axis), 0);
        EXPECT_EQ(std::memcmp(&p0, &before, sizeof p0), 0);
        EXPECT_EQ(axis[0], 7);
    }
}

TEST(LnLnOverLap, SegmentsOnOneLineOverlappingByMoreThanTol) {
    const double tol = 0.01;
    struct Case {
        const char *what;
        // Each segment is two xyz points in a row.
        double a[6], b[6];
        int want;
    } cases[] = {
        {"the same segment", {0, 0, 0, 10, 0, 0}, {0, 0, 0, 10, 0, 0}, 1},
        {"reversed and shorter", {0, 0, 0, 10, 0, 0}, {8, 0.005, 0, 2, -0.005, 0}, 1},
        {"end to end", {0, 0, 0, 10, 0, 0}, {10, 0, 0, 20, 0, 0}, 0},
        {"overlap of tol", {0, 0, 0, 10, 0, 0}, {9.99, 0, 0, 20, 0, 0}, 0},
        {"overlap of 2 tol", {0, 0, 0, 10, 0, 0}, {9.98, 0, 0, 20, 0, 0}, 1},
        {"parallel 2 tol apart", {0, 0, 0, 10, 0, 0}, {0, 0.02, 0, 10, 0.02, 0}, 0},
        {"crossing", {0, 0, 0, 10, 0, 0}, {5, -5, 0, 5, 5, 0}, 0},
        {"points", {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, 0},
        {"NaN", {0, 0, 0, NAN, 0, 0}, {0, 0, 0, 10, 0, 0}, 0},
    };
    // Overlap must exceed tol: from x = 9.98 to 10 is 0.02 and counts, from 9.99 it is about 0.01
    // and does not. Coincident points have no length to overlap, so they give 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsLnLnOverLap(tol, c.a, c.b), c.want);
        // Swapping the segments must not change the answer.
        EXPECT_EQ(IsLnLnOverLap(tol, c.b, c.a), c.want);
    }
}
