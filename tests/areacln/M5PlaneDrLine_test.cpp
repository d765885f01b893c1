// The drive line of one plane: duplicate sections dropped, pieces joined
// along the station, joints between surfaces, breaks at gaps, the facing
// test and the failure paths.
#include "support/DriveLineFixtures.h"
#include "areacln/M5PlaneCut.h"
#include "mill5/records.h"

#include <cmath>
#include <cstring>
#include <memory>

using m5test::flatSheet;

namespace {

// Projection direction a test gets unless it passes its own. A flat sheet yields a line under it
// and none under its opposite, so the sign matters.
const double kDown[3] = {0, 0, -1};

// The surface set is built from pointers into the member vector, taken after the move. Resizing
// meshes afterwards would leave those addresses dangling.
struct Part {
    m5test::Profile tool{10, 0, 5};  // ball of radius 5
    std::vector<kelq::Mesh> meshes;
    std::unique_ptr<m5test::SurfaceSet> set;
    explicit Part(std::vector<kelq::Mesh> m, int maxCellTris = 1 << 20) : meshes(std::move(m)) {
        std::vector<const kelq::Mesh *> ptrs;
        for (auto &x : meshes) ptrs.push_back(&x);
        kelq::MapOptions o;
        o.maxCellTris = maxCellTris;
        set = std::make_unique<m5test::SurfaceSet>(ptrs, o);
    }
};

// Owns the point array that the call allocates and frees it at scope end, also when an ASSERT
// returns early. It must not be copied, since both copies would free the same array.
struct DriveLine {
    M5MapList l{};
    ~DriveLine() { RkMemFree(&l.pts); }
};

// Slices `part` with the plane of unit normal n through P, stations along
// Q - P, with the part's tool.
int drive(const Part &part, const double n[3], const double P[3], const double Q[3], double tol, DriveLine &out,
          double tilt = 2.0, const double *dir = kDown) {
    // The list goes in as it stands, so a DriveLine used twice hands the results of the first call
    // to the second.
    return M5PlaneDrLine(part.tool, part.set->n, part.set->srfs, n, P, Q, dir, tol, tilt, &out.l);
}

TEST(M5PlaneDrLine, SharedEdgeInThePlaneGivesOneCopy) {
    Part part({flatSheet(0, 50, 0, 100, 5, 10), flatSheet(50, 100, 0, 100, 5, 10)});
    const double n[3] = {1, 0, 0}, P[3] = {50, 0, 0}, Q[3] = {50, 1, 0};
    DriveLine dl;
    ASSERT_EQ(drive(part, n, P, Q, 0.1, dl), 0);
    // Both sheets have a section along x = 50, and flag counts the two found, while the line holds
    // just one copy of 11 points, at y = 0, 10, up to 100.
    EXPECT_EQ(dl.l.flag, 2);
    ASSERT_EQ(dl.l.n, 11);
    for (int i = 0; i < dl.l.n; ++i) {
        EXPECT_NEAR(dl.l.pts[i].loc.pt[0], 50, 1e-12);
        EXPECT_NEAR(dl.l.pts[i].station, 10.0 * i, 1e-9);
        // Kind 1 means the line runs on to the next point, 2 marks its last point, and 0, in the
        // gap test below, a break after the point.
        EXPECT_EQ(dl.l.pts[i].kind, i + 1 < dl.l.n ? 1 : 2);
        EXPECT_EQ(dl.l.pts[i].axisSrc, 0);
        EXPECT_EQ(dl.l.pts[i].prjDir[2], -1);
    }
    EXPECT_GE(dl.l.cap, 2 * dl.l.n);
}

TEST(M5PlaneDrLine, JointsAcrossSurfacesKeepBothPointsOnOneSurfaceOne) {
    // y = 30.3 lies between the vertex rows, which are 10 apart, so the plane crosses triangles
    // instead of running along their edges.
    const double n[3] = {0, 1, 0}, P[3] = {0, 30.3, 0}, Q[3] = {1, 30.3, 0};
    {
        Part part({flatSheet(0, 50, 0, 100, 5, 10), flatSheet(50, 100, 0, 100, 5, 10)});
        DriveLine dl;
        ASSERT_EQ(drive(part, n, P, Q, 0.1, dl), 0);
        int atJoint = 0;
        for (int i = 0; i < dl.l.n; ++i) {
            if (std::fabs(dl.l.pts[i].loc.pt[0] - 50) < 1e-9) {
                ++atJoint;
                // The two joint points share a station, one ending surface 0 and the next starting
                // surface 1. That is why the station check below allows equality.
                EXPECT_EQ(dl.l.pts[i].srfIndex, atJoint == 1 ? 0 : 1);
                EXPECT_EQ(dl.l.pts[i].kind, 1);
            }
            if (i > 0) {
                EXPECT_GE(dl.l.pts[i].station, dl.l.pts[i - 1].station);
            }
        }
        EXPECT_EQ(atJoint, 2);
        EXPECT_NEAR(dl.l.pts[0].loc.pt[0], 0, 1e-9);
        EXPECT_NEAR(dl.l.pts[dl.l.n - 1].loc.pt[0], 100, 1e-9);
    }
    {
        Part part({flatSheet(0, 100, 0, 100, 10, 10)}, 16);  // one surface, many patches
        DriveLine dl;
        ASSERT_EQ(drive(part, n, P, Q, 0.1, dl), 0);
        // More than one section was found, so the strict station check below really tests that
        // patches of one surface are joined with their common point kept once.
        EXPECT_GT(dl.l.flag, 1);
        for (int i = 1; i < dl.l.n; ++i) {
            EXPECT_GT(dl.l.pts[i].station, dl.l.pts[i - 1].station + 1e-6) << "joint point twice at " << i;
            EXPECT_EQ(dl.l.pts[i - 1].kind, 1);
        }
        EXPECT_NEAR(dl.l.pts[dl.l.n - 1].loc.pt[0], 100, 1e-9);
    }
}

TEST(M5PlaneDrLine, GapBeyondToolRadiusIsABreak) {
    // With tol 0.1, e is 0.001. The gaps tried are 4, 5.0005, 5.002 and 10: the first two are
    // bridged and the last two break, which pins the limit between 5.0005 and 5.002.
    const double tol = 0.1, e = 0.01 * tol, R = 5;
    const double n[3] = {0, 1, 0}, P[3] = {0, 30.3, 0}, Q[3] = {1, 30.3, 0};
    struct Case {
        double gap;
        int kind;
    } cases[] = {{R - 1, 1}, {R + 0.5 * e, 1}, {R + 2 * e, 0}, {R + 5, 0}};
    for (const Case &c : cases) {
        Part part({flatSheet(0, 40, 0, 100, 4, 10), flatSheet(40 + c.gap, 100, 0, 100, 4, 10)});
        DriveLine dl;
        ASSERT_EQ(drive(part, n, P, Q, tol, dl), 0);
        int end = -1;
        for (int i = 0; i < dl.l.n; ++i)
            if (std::fabs(dl.l.pts[i].loc.pt[0] - 40) < 1e-9) end = i;
        ASSERT_GE(end, 0);
        ASSERT_LT(end + 1, dl.l.n);
        EXPECT_NEAR(dl.l.pts[end + 1].loc.pt[0], 40 + c.gap, 1e-9);
        EXPECT_EQ(dl.l.pts[end].kind, c.kind) << c.gap;
        for (int i = 0; i + 1 < dl.l.n; ++i) {
            if (i != end) {
                EXPECT_EQ(dl.l.pts[i].kind, 1);
            }
        }
        EXPECT_EQ(dl.l.pts[dl.l.n - 1].kind, 2);
    }
}

TEST(M5PlaneDrLine, HemisphereDriveLineRisesOnTheCircle) {
    // A plane 10 off the centre of a sphere of radius 40 cuts a circle of radius sqrt(1600 - 100),
    // about 38.73. The line should therefore run from x = -38.73 to 38.73.
    const double tol = 0.02, y0 = 10, rho = std::sqrt(40.0 * 40 - y0 * y0);
    Part part({kelq::makeSample(kelq::Sample::Hemisphere, 48)}, 128);
    const double n[3] = {0, 1, 0}, P[3] = {0, y0, 0}, Q[3] = {1, y0, 0};
    for (double tilt : {2.0, 1.0}) {
        DriveLine dl;
        ASSERT_EQ(drive(part, n, P, Q, tol, dl, tilt), 0);
        EXPECT_GT(dl.l.flag, 1);
        ASSERT_GT(dl.l.n, 100);
        for (int i = 0; i < dl.l.n; ++i) {
            const double *p = dl.l.pts[i].loc.pt;
            EXPECT_NEAR(p[1], y0, 1e-9);
            EXPECT_NEAR(std::hypot(p[0], p[2]), rho, tol);
            if (i > 0) {
                EXPECT_GE(dl.l.pts[i].station, dl.l.pts[i - 1].station);
            }
            EXPECT_EQ(dl.l.pts[i].kind, i + 1 < dl.l.n ? 1 : 2);
        }
        EXPECT_NEAR(dl.l.pts[0].loc.pt[0], -rho, tol);
        EXPECT_NEAR(dl.l.pts[dl.l.n - 1].loc.pt[0], rho, tol);
    }
}

// A folded section is not run back over: the line holds, along its one
// direction, what the tool meets first along the projection direction (the
// lower sheet up to where the fold lies above it, then the fold), with or
// without a tilt limit. It used to run out along the lower sheet to the
// fold and back along the upper one.
TEST(M5PlaneDrLine, FoldedSectionRunsOneWayOnWhatTheToolMeetsFirst) {
    // A sheet that runs out along x and folds back above itself.
    kelq::Mesh m;
    const double xs[5] = {0, 20, 40, 30, 10}, zs[5] = {0, 0, 5, 12, 14};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= 4; ++j) m.addVert(xs[i], 25.0 * j, zs[i], i, j);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int a = i * 5 + j, b = (i + 1) * 5 + j;
            m.addTri(a, b, b + 1), m.addTri(a, b + 1, a + 1);
        }
    Part part({m});
    const double n[3] = {0, 1, 0}, P[3] = {0, 30.3, 0}, Q[3] = {1, 30.3, 0};
    DriveLine whole, cut;
    const double side[3] = {0.6, 0, -0.8};  // every panel of the fold faces this way
    ASSERT_EQ(drive(part, n, P, Q, 0.1, whole, 2.0, side), 0);
    ASSERT_EQ(drive(part, n, P, Q, 0.1, cut, 1.0, side), 0);
    ASSERT_EQ(whole.l.n, 7);
    // Besides the panel corners, the plane crosses each panel's diagonals at (30.3 - 25) / 25 =
    // 0.212 of its width: 4.24 on the lower sheet, 30 - 4.24 = 25.76 and 40 - 2.12 = 37.88 on the
    // fold. The lower sheet's corner at x = 20 is absent because the fold already lies above it
    // from x = 10.
    const double wantX[7] = {0, 4.24, 10, 25.76, 30, 37.88, 40};
    for (int i = 0; i < whole.l.n; ++i) {
        const double *p = whole.l.pts[i].loc.pt;
        EXPECT_NEAR(p[0], wantX[i], 0.01) << i;
        // The fold's height falls by 2 from x = 10 to 30 and by 7 from there to 40, giving 14, 12
        // and 5 at the corners.
        EXPECT_NEAR(p[2], i < 2 ? 0 : 14 - 2 * std::fmin(p[0] - 10, 20) / 20 - (p[0] > 30 ? 7 * (p[0] - 30) / 10 : 0), 1e-6)
            << i;
        if (i > 0) { EXPECT_GT(whole.l.pts[i].station, whole.l.pts[i - 1].station); }
    }
    ASSERT_EQ(cut.l.n, whole.l.n);
    // The stricter tilt value must change nothing here, so the records are compared byte for byte.
    for (int i = 0; i < cut.l.n; ++i) EXPECT_EQ(std::memcmp(&cut.l.pts[i], &whole.l.pts[i], sizeof(M5MapPt)), 0);
}

TEST(M5PlaneDrLine, MissingPlaneAndSectionsFacingAwayGiveNoLine) {
    Part part({flatSheet(0, 100, 0, 100, 10, 10)});
    const double n[3] = {0, 1, 0}, P[3] = {0, 130, 0}, Q[3] = {1, 130, 0};
    DriveLine dl;
    // Stale values put in beforehand show that the call resets both fields even when the plane at
    // y = 130 misses the sheet, which ends at 100.
    dl.l.n = 5, dl.l.flag = 9;
    ASSERT_EQ(drive(part, n, P, Q, 0.1, dl), 0);
    EXPECT_EQ(dl.l.n, 0);
    EXPECT_EQ(dl.l.flag, 0);
    const double P2[3] = {0, 30.3, 0}, Q2[3] = {1, 30.3, 0}, up[3] = {0, 0, 1};
    ASSERT_EQ(drive(part, n, P2, Q2, 0.1, dl, 2.0, up), 0);
    EXPECT_EQ(dl.l.n, 0);
    EXPECT_EQ(dl.l.flag, 1);  // the slice line was found, but faces away
}

TEST(M5PlaneDrLine, AbortAndAllocationFailuresPassUpWithoutLeaks) {
    Part part({kelq::makeSample(kelq::Sample::Hemisphere, 16), flatSheet(-60, 60, -60, 60, 6, 6, -1)}, 64);
    const double n[3] = {0, 1, 0}, P[3] = {0, 10, 0}, Q[3] = {1, 10, 0};
    DriveLine dl;
    // The flag is global and has to be cleared again, or the calls below would abort too. EXPECT
    // instead of ASSERT lets the test reach that reset after a mismatch.
    RgEscapeFlag = 1;
    EXPECT_EQ(drive(part, n, P, Q, 0.05, dl), 3);
    RgEscapeFlag = 0;
    EXPECT_EQ(drive(part, n, P, P, 0.05, dl), 1);  // degenerate station direction
    // The second lambda frees the points and empties the list, so that an attempt does not inherit
    // an array or counts from the one before.
    int runs = m5test::allocSweep([&] { return drive(part, n, P, Q, 0.05, dl); },
                                  [&] { RkMemFree(&dl.l.pts), dl.l = M5MapList{}; });
    EXPECT_GE(runs, 5);
}

} // namespace
