// Drive lines derived from the previous one: the exact parallel at the step
// on a flat plane, either side or both, breaks between pieces far apart,
// duplicate pieces dropped, and the failure paths.
#include "support/DriveLineFixtures.h"
#include "utils/M5Tube.h"

#include <cmath>
#include <memory>

using m5test::flatSheet;
using m5test::Line;

namespace {

const double kDown[3] = {0, 0, -1};

// The pointers are taken from the member after the move, not from the argument, so they point at
// meshes that live as long as the Part does.
struct Part {
    m5test::Profile tool{10, 0, 5};  // ball of radius 5: break distance max(0.5, 2 tol)
    std::vector<kelq::Mesh> meshes;
    std::unique_ptr<m5test::SurfaceSet> set;
    explicit Part(std::vector<kelq::Mesh> m, int maxCellTris = 128) : meshes(std::move(m)) {
        std::vector<const kelq::Mesh *> ptrs;
        for (auto &x : meshes) ptrs.push_back(&x);
        kelq::MapOptions o;
        o.maxCellTris = maxCellTris;
        set = std::make_unique<m5test::SurfaceSet>(ptrs, o);
    }
};

// The previous drive line: along x at y = 50 on the plane z = 0.
std::unique_ptr<Line> previous(double x0 = 0, double x1 = 100) {
    // Eleven evenly spaced points, 10 apart by default, so pts[3] lies at x 30 and pts[10] at x
    // 100; the tests rely on these indices.
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i <= 10; ++i) pts.push_back({x0 + (x1 - x0) * i / 10, 50, 0});
    return std::make_unique<Line>(pts);
}

// Owns the points of a derived list. The list starts zeroed, so the destructor also copes with a
// test that derived nothing.
struct Derived {
    M5MapList l{};
    ~Derived() { RkMemFree(&l.pts); }
};

// The step is fixed at 3, which puts the parallels of the line at y 50 on y 47 and y 53. With the
// default tol of 0.1 the break distance is max(0.5, 0.2) = 0.5.
int derive(const Part &part, Line &prev, int side, int reverse, const double *stepDir, Derived &out,
           double tol = 0.1) {
    return RkTbDrLine(tol, part.tool, part.set->n, part.set->srfs, 3.0, prev.get(), side, reverse, stepDir, kDown,
                      &out.l);
}

// Every point on the parallel y, running from x0 to x1 (rising station).
void expectParallel(const M5MapList &l, double y, double x0, double x1) {
    // A failed ASSERT leaves only this helper, not the test that called it. It also guards the
    // reads of the first and last point below.
    ASSERT_GE(l.n, 2);
    // Turns a line running back in x into a rising one, so a single check serves both directions.
    const double sense = x1 > x0 ? 1 : -1;
    for (int i = 0; i < l.n; ++i) {
        EXPECT_NEAR(l.pts[i].loc.pt[1], y, 1e-9) << i;
        EXPECT_NEAR(l.pts[i].loc.pt[2], 0, 1e-12);
        EXPECT_EQ(l.pts[i].prjDir[2], -1);
        EXPECT_EQ(l.pts[i].axisSrc, 0);
        if (i > 0) {
            // Where two pieces meet, the end of one and the start of the next are the same place;
            // keeping both would give an advance of zero and fail here.
            EXPECT_GT(sense * (l.pts[i].loc.pt[0] - l.pts[i - 1].loc.pt[0]), 1e-6) << "point twice at " << i;
            EXPECT_GT(l.pts[i].station, l.pts[i - 1].station);
        }
    }
    EXPECT_NEAR(l.pts[0].loc.pt[0], x0, 1e-9);
    EXPECT_NEAR(l.pts[l.n - 1].loc.pt[0], x1, 1e-9);
}

TEST(RkTbDrLine, ExactParallelAtTheStepOnEachSide) {
    Part part({flatSheet(0, 100, 0, 100, 24, 24)});
    const double ahead[3] = {0, 1, 0}, behind[3] = {0, -1, 0};
    // A nonzero side counts relative to travel: 1 is left, y 50 + 3 = 53 when running up in x, but
    // 50 - 3 = 47 once reversed. With side 0 the step direction picks the parallel instead.
    struct Case {
        int side, reverse;
        const double *stepDir;
        double y;
        double x0, x1;
    } cases[] = {
        {1, 0, nullptr, 53, 0, 100}, {-1, 0, nullptr, 47, 0, 100}, {0, 0, ahead, 53, 0, 100},
        {0, 0, behind, 47, 0, 100},
        {1, 1, nullptr, 47, 100, 0},  // reversed: the left side is the other one, stations run back
    };
    for (const Case &c : cases) {
        // Each case needs a fresh line, because the call rewrites the previous one: reversing
        // leaves its first point at x 100.
        auto prev = previous();
        Derived d;
        ASSERT_EQ(derive(part, *prev, c.side, c.reverse, c.stepDir, d), 0);
        SCOPED_TRACE(c.y);
        expectParallel(d.l, c.y, c.x0, c.x1);
        EXPECT_GT(d.l.flag, 1);  // pieces from several patches
        EXPECT_GE(d.l.cap, 2 * d.l.n);
        // The kind of a point tells how it joins the next one, 1 for connected and 0 for a break,
        // so the last point is left out.
        for (int i = 0; i + 1 < d.l.n; ++i) EXPECT_EQ(d.l.pts[i].kind, 1) << i;
        // The previous line is left as a tube: arc-length stations, unit tangents.
        EXPECT_EQ(prev->get()->pts[0].loc.pt[0], c.reverse ? 100 : 0);
        EXPECT_NEAR(prev->get()->pts[10].station, 100, 1e-12);
        EXPECT_NEAR(prev->get()->pts[3].tangent[0], c.reverse ? -1 : 1, 1e-12);
        EXPECT_EQ(prev->get()->box.ymin, 50);
    }
}

TEST(RkTbDrLine, BothSidesAreChainedWithoutASide) {
    Part part({flatSheet(0, 100, 0, 100, 24, 24)});
    auto prev = previous();
    Derived d;
    ASSERT_EQ(derive(part, *prev, 0, 0, nullptr, d), 0);
    int at47 = 0, at53 = 0;
    for (int i = 0; i < d.l.n; ++i) {
        const double y = d.l.pts[i].loc.pt[1];
        if (std::fabs(y - 47) < 1e-9) ++at47;
        else if (std::fabs(y - 53) < 1e-9) ++at53;
        else ADD_FAILURE() << "point off both parallels at y " << y;
    }
    // The parallels lie mirrored about the sheet's middle at y 50, so both must carry the same
    // number of points. The lower bound keeps two empty counts from passing as equal.
    EXPECT_GT(at47, 10);
    EXPECT_EQ(at47, at53);
}

TEST(RkTbDrLine, PiecesFartherApartThanTheBreakDistanceBreak) {
    struct Case {
        double gap;
        int kind;
    } cases[] = {{5, 0}, {0.6, 0}, {0.3, 1}};
    // The break distance is 0.5 here, so gaps of 5 and 0.6 must break the line while 0.3 is
    // bridged.
    for (const Case &c : cases) {
        Part part({flatSheet(0, 40, 0, 100, 10, 24), flatSheet(40 + c.gap, 100, 0, 100, 14, 24)});
        auto prev = previous();
        Derived d;
        ASSERT_EQ(derive(part, *prev, 1, 0, nullptr, d), 0);
        SCOPED_TRACE(c.gap);
        expectParallel(d.l, 53, 0, 100);
        // Finds the point on the edge of the first sheet at x 40. The asserts after the loop
        // reject a search that found nothing and keep end + 1 inside the list.
        int end = -1;
        for (int i = 0; i < d.l.n; ++i)
            if (std::fabs(d.l.pts[i].loc.pt[0] - 40) < 1e-9) end = i;
        ASSERT_GT(end, 1);
        ASSERT_LT(end + 2, d.l.n);
        EXPECT_NEAR(d.l.pts[end + 1].loc.pt[0], 40 + c.gap, 1e-9);
        EXPECT_EQ(d.l.pts[end].srfIndex, 0);
        EXPECT_EQ(d.l.pts[end + 1].srfIndex, 1);
        EXPECT_EQ(d.l.pts[end].kind, c.kind);
        // The gap between the sheets is the only place where a break may occur; joints between
        // patches of one sheet must stay connected.
        for (int i = 0; i + 1 < d.l.n; ++i) {
            if (i != end) {
                EXPECT_EQ(d.l.pts[i].kind, 1) << i;
            }
        }
    }
}

TEST(RkTbDrLine, DuplicatePiecesAndPiecesBehindAreDropped) {
    Part one({flatSheet(0, 100, 0, 100, 24, 24)});
    Part twice({flatSheet(0, 100, 0, 100, 24, 24), flatSheet(0, 100, 0, 100, 24, 24)});
    auto prev1 = previous(), prev2 = previous();
    Derived a, b;
    ASSERT_EQ(derive(one, *prev1, 1, 0, nullptr, a), 0);
    ASSERT_EQ(derive(twice, *prev2, 1, 0, nullptr, b), 0);
    // The flag counts the pieces as found, before duplicates are dropped: doubling the sheet
    // doubles it, while the number of points stays the same.
    EXPECT_EQ(b.l.flag, 2 * a.l.flag);
    ASSERT_EQ(b.l.n, a.l.n);
    for (int i = 0; i < a.l.n; ++i) EXPECT_EQ(b.l.pts[i].loc.pt[0], a.l.pts[i].loc.pt[0]);
    // A last piece lying wholly behind the line built so far is dropped: a
    // strip beside the start of the previous line, crossed along its length
    // only at the far end of the plane.
    Part behind({flatSheet(0, 100, 0, 100, 24, 24), flatSheet(10, 20, 52, 54, 2, 2)});
    auto prev3 = previous();
    Derived c;
    ASSERT_EQ(derive(behind, *prev3, 1, 0, nullptr, c), 0);
    expectParallel(c.l, 53, 0, 100);
    // The strip is surface 1 and the parallel at y 53 runs through it, so a single point with that
    // index would mean its piece was kept.
    for (int i = 0; i < c.l.n; ++i) EXPECT_EQ(c.l.pts[i].srfIndex, 0);
}

TEST(RkTbDrLine, ShortPreviousLineAndSurfacesWithoutMap) {
    Part part({flatSheet(0, 100, 0, 100, 8, 8)});
    Line one({{10, 50, 0}});
    Derived d;
    d.l.n = 0;
    // One point gives no direction to step from, so the call succeeds with an empty list. Reverse
    // is set to show that the early return comes before the line is touched.
    EXPECT_EQ(RkTbDrLine(0.1, part.tool, part.set->n, part.set->srfs, 3, one.get(), 1, 1, nullptr, kDown, &d.l), 0);
    EXPECT_EQ(d.l.n, 0);
    EXPECT_EQ(one->pts[0].station, 10);  // left unchanged
    M5SrfRec bare{};
    auto prev = previous();
    // Stale values on purpose: the zeros expected below must then come from the call itself.
    d.l.n = 7, d.l.flag = 7;
    EXPECT_EQ(RkTbDrLine(0.1, part.tool, 1, &bare, 3, prev->get(), 1, 0, nullptr, kDown, &d.l), 0);
    EXPECT_EQ(d.l.n, 0);
    EXPECT_EQ(d.l.flag, 0);
}

TEST(RkTbDrLine, AbortAndAllocationFailuresPassUpWithoutLeaks) {
    Part part({flatSheet(0, 100, 0, 100, 6, 6), flatSheet(100, 150, 0, 100, 3, 6)}, 16);
    auto prev = previous(0, 150);
    Derived d;
    RgEscapeFlag = 1;
    EXPECT_EQ(derive(part, *prev, 0, 0, nullptr, d), 3);
    // Must be cleared before the sweep, or the runs there would end with the abort status 3
    // instead of reaching the allocations.
    RgEscapeFlag = 0;
    // Gathered over all the runs of the sweep, since a run that fails in one function need not
    // reach the other.
    bool linkRegionLogged = false, tubeLogged = false;
    int runs = m5test::allocSweep(
        [&] {
            // Records of an earlier run would otherwise be taken for this one's.
            hy::clearLogRecords();
            int st = derive(part, *prev, 0, 0, nullptr, d);
            for (auto &r : m5test::moduleRecords()) {
                if (r.func == "RkTbLinkRegion") {
                    linkRegionLogged = true;
                    m5test::expectLogged("src/utils/RkTbLinkRegion", "RkTbLinkRegion", 11);
                }
                if (r.func == "RkTubeXLine") {
                    tubeLogged = true;
                    m5test::expectLogged("src/utils/RkTubeXLine", "RkTubeXLine", 11);
                }
            }
            return st;
        },
        [&] { RkMemFree(&d.l.pts), d.l = M5MapList{}; });
    EXPECT_GE(runs, 6);
    EXPECT_TRUE(linkRegionLogged);
    EXPECT_TRUE(tubeLogged);  // a failed tube test is passed up, not skipped
}

} // namespace
