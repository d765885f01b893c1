// Iso curves of the guide surface on hand-made patches: one patch's curve
// (range, a vertex hit, an edge on the iso line, thinning, order by side),
// the merge of the sorted curves (neighbours joined once, a nested curve
// dropped, collinear points replaced, separate curves swapped into place),
// the reuse of one curve array from value to value, the crossings with the
// store's loops, refused allocations and the stop flag.
#include "gsrf/M5Gsrf.h"
#include "support/guideparts.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A patch of the given vertices ((u, v) and position) and edges.
struct Patch {
    // get() hands out pointers into these two vectors, so a vertex or edge added later needs a new
    // get() before the record is used again.
    std::vector<M5SrfPt> verts;
    std::vector<M5PrjEdge> edges;
    M5PrjPatch rec{};
    // A vertex at (u, v) with position (u, v, z).
    int vert(double u, double v, double z = 0) {
        // The parameters are written to the position as well, so an expected point (x, y, z) in
        // the tables reads directly as (u, v, z).
        M5SrfPt p{};
        p.u = p.pt[0] = u;
        p.v = p.pt[1] = v;
        p.pt[2] = z;
        p.normal[2] = 1;
        verts.push_back(p);
        return int(verts.size()) - 1;
    }
    void edge(int a, int b) { edges.push_back(M5PrjEdge{a, b, 0, -1}); }
    // A closed polygon of the vertices in order.
    void polygon(const std::vector<std::array<double, 3>> &pts) {
        // Taken before the vertices are added, so a second polygon in the same patch gets its own
        // indices. The modulo closes the ring: for four points from first = 0 the last edge runs 3
        // to 0.
        const int first = int(verts.size());
        for (const auto &p : pts) vert(p[0], p[1], p[2]);
        for (int i = 0; i < int(pts.size()); ++i) edge(first + i, first + (i + 1) % int(pts.size()));
    }
    const M5PrjPatch *get() {
        // The record is rebuilt on each call because copying a Patch also copies rec, whose
        // pointers would still lead to the vectors of the patch it was copied from.
        std::memset(&rec, 0, sizeof rec);
        rec.verts = verts.data();
        rec.nVerts = int(verts.size());
        rec.edges = edges.data();
        rec.nEdges = int(edges.size());
        return &rec;
    }
};

// A face of hand-made patches.
struct Faces {
    std::vector<Patch> patches;
    std::vector<M5PrjPatch> recs;
    M5PrjFace face{};
    const M5PrjFace *get() {
        // The records are copies, but their pointers lead into the vectors of `patches`. Neither
        // the patches nor their vertices may change while the returned face is in use.
        recs.clear();
        for (Patch &p : patches) recs.push_back(*p.get());
        // Set after the loop, since a push_back that grows recs moves the records and would leave
        // an earlier pointer dangling.
        face.patches = recs.data();
        face.nPatches = int(recs.size());
        return &face;
    }
};

// A curve array freed with the test.
struct Curves {
    int cap = 0, n = 0;
    M5MapList *c = nullptr;
    ~Curves() { M5IsoCurvesFree(&c, &cap, &n); }
    std::vector<std::array<double, 3>> pts(int i) const {
        std::vector<std::array<double, 3>> out;
        for (int k = 0; k < c[i].n; ++k) out.push_back({c[i].pts[k].loc.pt[0], c[i].pts[k].loc.pt[1], c[i].pts[k].loc.pt[2]});
        return out;
    }
};

using Pts = std::vector<std::array<double, 3>>;

void expectPts(const Pts &got, const Pts &want) {
    // A failed ASSERT leaves only this helper, not the test that called it; it keeps the loop
    // below from reading past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k)
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(got[k][size_t(q)], want[k][size_t(q)], 1e-9) << "point " << k;
}

TEST(IsoRegion, OnePatchGivesOneThinnedCurveAlongTheIsoLine) {
    const double tol = 0.01;
    struct Row {
        const char *name;
        Pts polygon;
        // With 1 the curve has constant u and its station is v; with 0 it has constant v and its
        // station is u. The checks in the loop below rely on this.
        int isoDir;
        double value;
        int side;
        Pts want;  // empty: no curve
    };
    // For the triangle at u = 1, the edge (0, 0)-(2, 0) gives (1, 0) and the two other edges both
    // give their shared vertex (1, 1), so thinning has to drop one of the two equal points. In the
    // last row the edge from z = 0 to z = 8 over u = 0 to 4 is met at a quarter of its length,
    // hence z = 2.
    const Row rows[] = {
        {"a value outside the patch's range", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 1, 2.5, 1, {}},
        {"a value just inside the range by 1e-9 tolerance", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 0, 1 + 5e-10, 1,
         {{1, 1, 0}}},
        {"a vertex hit gives one point after the thinning", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 1, 1, 1,
         {{1, 0, 0}, {1, 1, 0}}},
        {"side -1 runs by falling station", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 1, 1, -1, {{1, 1, 0}, {1, 0, 0}}},
        {"an iso value of v", {{0, 0, 0}, {2, 0, 4}, {2, 2, 4}, {0, 2, 0}}, 0, 0.5, 1, {{0, 0.5, 0}, {2, 0.5, 4}}},
        {"an edge on the iso line gives both its vertices", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 1, 2, 1,
         {{2, 0, 0}, {2, 2, 0}}},
        {"points closer than tol to the last kept one go", {{0, 0, 0}, {1, 0, 0}, {1, 0.005, 0}, {1, 1, 0}, {0, 1, 0}},
         1, 1, 1, {{1, 0, 0}, {1, 1, 0}}},
        {"the position interpolated over all values", {{0, 0, 0}, {4, 0, 8}, {4, 1, 8}, {0, 1, 0}}, 1, 1, 1,
         {{1, 0, 2}, {1, 1, 2}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Patch p;
        p.polygon(r.polygon);
        Curves cv;
        ASSERT_EQ(RkM5IsoRegion(tol, p.get(), r.isoDir, r.value, r.side, &cv.cap, &cv.n, &cv.c), 0);
        // Holds for the row without a curve too: a patch with edges gets the array made even when
        // the value misses its range, unlike the patches at the end of the test.
        EXPECT_GE(cv.cap, 10);
        if (r.want.empty()) {
            EXPECT_EQ(cv.n, 0);
            continue;
        }
        ASSERT_EQ(cv.n, 1);
        expectPts(cv.pts(0), r.want);
        const M5MapList &c = cv.c[0];
        EXPECT_EQ(c.flag, 1);
        // The range is ordered whatever the side. With side -1 the points run by falling station,
        // so sLo belongs to the last point and sHi to the first.
        EXPECT_LE(c.sLo, c.sHi);
        EXPECT_EQ(c.sLo, r.side == 1 ? c.pts[0].station : c.pts[c.n - 1].station);
        for (int k = 0; k < c.n; ++k) {
            EXPECT_EQ(c.pts[k].srfIndex, -1);
            // Compared exactly, because the station has to be the running parameter of the same
            // point, not a value worked out a second time.
            EXPECT_EQ(c.pts[k].station, r.isoDir == 1 ? c.pts[k].loc.v : c.pts[k].loc.u);
            EXPECT_NEAR(r.isoDir == 1 ? c.pts[k].loc.u : c.pts[k].loc.v, r.value, 1e-9);
            // The interpolated normal must still have unit length.
            EXPECT_NEAR(std::hypot(c.pts[k].loc.normal[0], c.pts[k].loc.normal[1], c.pts[k].loc.normal[2]), 1, 1e-12);
        }
        // The two ends are enough here, because no row expects more than two points; a row with an
        // inner z extreme would need all its points looked at.
        EXPECT_EQ(c.box.zmin, std::min(r.want.front()[2], r.want.back()[2]));
        EXPECT_EQ(c.box.zmax, std::max(r.want.front()[2], r.want.back()[2]));
        EXPECT_EQ(c.loopInfo, nullptr);
    }
    // No patch, or one without edges: nothing, not even the array.
    Curves cv;
    // With neither vertices nor edges the record has zero counts, so it must be turned away before
    // any array is made, just like the null patch.
    Patch none;
    EXPECT_EQ(RkM5IsoRegion(tol, nullptr, 1, 0, 1, &cv.cap, &cv.n, &cv.c), 0);
    EXPECT_EQ(RkM5IsoRegion(tol, none.get(), 1, 0, 1, &cv.cap, &cv.n, &cv.c), 0);
    EXPECT_EQ(cv.c, nullptr);
}

// Patches along u = 1 (iso direction 1): squares in v.
Patch square(double v0, double v1, double z0, double z1) {
    // The patch spans u = 0 to 2, so the line u = 1 meets its edges at v0 and v1 halfway along and
    // gives exactly the points (1, v0, z0) and (1, v1, z1).
    Patch p;
    p.polygon({{0, v0, z0}, {2, v0, z0}, {2, v1, z1}, {0, v1, z1}});
    return p;
}

TEST(IsoSrf, SortedCurvesMergeWhereTheyContinueOneAnother) {
    const double tol = 0.01;
    struct Row {
        const char *name;
        // Mostly listed out of station order, so that the merge gives the wanted curves only if
        // the sorting works.
        std::vector<Patch> patches;
        int side;
        std::vector<Pts> want;
    };
    // The two rows about a point on the line enclose the limit for dropping it. With the far end
    // raised by 0.0001 tol = 1e-6, the point (1, 1, 0) is about 5e-7 off the line from (1, 0, 0)
    // to the new end and goes; raised by 0.01 tol = 1e-4 it is about 5e-5 off and stays. In the
    // gap rows the stations 0-1, 0.5-0.8 and 1-2 become one curve 0-2, and 3-4 stays apart.
    const std::vector<Row> rows = {
        {"neighbours merge once, their meeting point kept once",
         {square(1, 2, 0, 1), square(0, 1, 0, 0)},
         1,
         {{{1, 0, 0}, {1, 1, 0}, {1, 2, 1}}}},
        {"the same from the other side",
         {square(1, 2, 0, 1), square(0, 1, 0, 0)},
         -1,
         {{{1, 2, 1}, {1, 1, 0}, {1, 0, 0}}}},
        {"a nested curve goes",
         {square(0, 1, 0, 0), square(0.25, 0.75, 0, 0), square(1, 2, 0, 1)},
         1,
         {{{1, 0, 0}, {1, 1, 0}, {1, 2, 1}}}},
        {"a point on the line from the last but one to the new one is replaced",
         {square(0, 1, 0, 0), square(1, 2, 0, 0.0001 * tol)},
         1,
         {{{1, 0, 0}, {1, 2, 0.0001 * tol}}}},
        {"off the line by more it stays",
         {square(0, 1, 0, 0), square(1, 2, 0, 0.01 * tol)},
         1,
         {{{1, 0, 0}, {1, 1, 0}, {1, 2, 0.01 * tol}}}},
        {"a gap keeps two curves, the later one swapped to the front",
         {square(3, 4, 0, 0), square(0, 1, 0, 0), square(0.5, 0.8, 0, 0), square(1, 2, 0, 1)},
         1,
         {{{1, 0, 0}, {1, 1, 0}, {1, 2, 1}}, {{1, 3, 0}, {1, 4, 0}}}},
        {"the gap from the other side",
         {square(3, 4, 0, 0), square(0, 1, 0, 0), square(0.5, 0.8, 0, 0), square(1, 2, 0, 1)},
         -1,
         {{{1, 4, 0}, {1, 3, 0}}, {{1, 2, 1}, {1, 1, 0}, {1, 0, 0}}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.side == 1 ? ", side +1" : ", side -1"));
        Faces f;
        f.patches = r.patches;
        Curves cv;
        ASSERT_EQ(RkM5IsoSrf(tol, 1, f.get(), 1, 1.0, r.side, &cv.cap, &cv.n, &cv.c), 0);
        // One curve per patch can be appended before the merge shrinks the count, so the room is
        // judged by the patches and not by the curves left.
        EXPECT_GE(cv.cap, int(r.patches.size()) + 10);
        ASSERT_EQ(cv.n, int(r.want.size()));
        for (int i = 0; i < cv.n; ++i) {
            SCOPED_TRACE("curve " + std::to_string(i));
            expectPts(cv.pts(i), r.want[size_t(i)]);
            const M5MapList &c = cv.c[i];
            EXPECT_EQ(c.sLo, r.side == 1 ? c.pts[0].station : c.pts[c.n - 1].station);
            EXPECT_EQ(c.sHi, r.side == 1 ? c.pts[c.n - 1].station : c.pts[0].station);
            // Strict on purpose: curves that touch or overlap should have been merged, so a real
            // gap must lie between neighbours, in the running direction of the side.
            if (i > 0) {
                EXPECT_TRUE(r.side == 1 ? c.sLo > cv.c[i - 1].sHi : c.sHi < cv.c[i - 1].sLo);
            }
        }
        // Every record up to the capacity owns its own array.
        std::set<const void *> arrays;
        // Counts the non-null arrays beside the set of distinct ones. If the merge copied a record
        // over another instead of swapping them, two records would share one array and the set
        // would come out smaller.
        int owned = 0;
        for (int i = 0; i < cv.cap; ++i)
            if (cv.c[i].pts) arrays.insert(cv.c[i].pts), ++owned;
        EXPECT_EQ(int(arrays.size()), owned);
        // Each patch in the table crosses u = 1 and so fills one record. The arrays of merged and
        // dropped curves must still hang on the records beyond n, or they would be lost.
        EXPECT_EQ(owned, int(r.patches.size()));
    }
    // No patches: no curve and no array.
    Curves cv;
    Faces none;
    EXPECT_EQ(RkM5IsoSrf(tol, 1, none.get(), 1, 1.0, 1, &cv.cap, &cv.n, &cv.c), 0);
    // A null face array is allowed as long as the count is 0.
    EXPECT_EQ(RkM5IsoSrf(tol, 0, nullptr, 1, 1.0, 1, &cv.cap, &cv.n, &cv.c), 0);
    EXPECT_EQ(cv.n, 0);
    EXPECT_EQ(cv.c, nullptr);
}

// Iso values run one after another on one curve array give the curves a
// fresh array gives for each value.
TEST(IsoSrf, AReusedCurveArrayGivesAFreshArraysCurves) {
    const double tol = 0.01;
    Faces f;
    f.patches = {square(0, 1, 0, 0), square(1, 2, 0, 1), square(3, 4, 0, 0), square(3.5, 5, 1, 2)};
    Patch wide;  // reaches only some of the values
    // Spans u = 0 to 0.7 only, so the values 0.5, 0.2 and 0.6 meet it while 1.0, 1.5 and 2.5 do
    // not.
    wide.polygon({{0, 6, 0}, {0.7, 6, 0}, {0.7, 7, 3}, {0, 7, 0}});
    f.patches.push_back(wide);
    const M5PrjFace *face = f.get();
    Curves reused;
    // The order makes the number of patches met go up and down: 0.5 meets all five, 1.5 only the
    // four squares, 2.5 none, and 0.6 all five again. Data left by an earlier value would show in
    // a later one.
    const double values[] = {0.5, 1.5, 0.2, 1.0, 2.5, 0.6};
    for (int side : {1, -1})
        for (double value : values) {
            SCOPED_TRACE("value " + std::to_string(value) + ", side " + std::to_string(side));
            Curves fresh;
            ASSERT_EQ(RkM5IsoSrf(tol, 1, face, 1, value, side, &fresh.cap, &fresh.n, &fresh.c), 0);
            // The count is not set back here, so the call itself has to start again at zero and
            // not append to the curves of the value before.
            ASSERT_EQ(RkM5IsoSrf(tol, 1, face, 1, value, side, &reused.cap, &reused.n, &reused.c), 0);
            ASSERT_EQ(reused.n, fresh.n);
            for (int i = 0; i < fresh.n; ++i) {
                expectPts(reused.pts(i), fresh.pts(i));
                EXPECT_EQ(reused.c[i].sLo, fresh.c[i].sLo);
                EXPECT_EQ(reused.c[i].sHi, fresh.c[i].sHi);
                EXPECT_EQ(reused.c[i].flag, 1);
                // Bit for bit, so that a box still widened by an earlier value's curve fails
                // however small the difference is.
                EXPECT_EQ(std::memcmp(&reused.c[i].box, &fresh.c[i].box, sizeof(M5Box)), 0);
            }
        }
    // Each patch's own curve appended to a reused array starts empty too.
    Curves one;
    Patch p = square(0, 1, 0, 0), q = square(0, 2, 5, 5);
    ASSERT_EQ(RkM5IsoRegion(tol, q.get(), 1, 1.0, 1, &one.cap, &one.n, &one.c), 0);
    // Only the count goes back to 0; the record keeps its point array and its old contents, and
    // the next call appends onto that same record.
    one.n = 0;
    ASSERT_EQ(RkM5IsoRegion(tol, p.get(), 1, 1.0, 1, &one.cap, &one.n, &one.c), 0);
    ASSERT_EQ(one.n, 1);
    expectPts(one.pts(0), {{1, 0, 0}, {1, 1, 0}});
    // The first curve lay at z = 5, so a box that was extended instead of started anew would still
    // report 5.
    EXPECT_EQ(one.c[0].box.zmax, 0);
}

class IsoXpt : public testing::Test {
protected:
    // The loop store is shared by the whole process, so it is emptied before and after each test
    // to keep loops from passing from one to the next.
    void SetUp() override { RkM5FreeTrimLoops(); }
    void TearDown() override { RkM5FreeTrimLoops(); }
};

TEST_F(IsoXpt, CrossingsOfTheStoresLoopsInLoopAndSegmentOrder) {
    // A diamond touching u = 2 at its right vertex, and a square.
    m5test::PolylineMap m;
    // Loops are numbered in the order they are added, and segment i runs from point i to point i +
    // 1. The tables below count on both.
    m.add(0, 0, {{1, 0}, {2, 1}, {1, 2}, {0, 1}, {1, 0}});
    m.add(0, 1, {{0, 3}, {2, 3}, {2, 4}, {0, 4}, {0, 3}});
    M5OpParams params{};
    params.tol = 0.01;
    params.driveSrf = m.record(1);
    int cap = 0, n = 0;
    M5LoopXing *xs = nullptr;
    // An empty store: no crossing, but the array.
    ASSERT_EQ(RkM5IsoXpt(0.01, 0, nullptr, 1, 1.5, &cap, &n, &xs), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cap, 10);
    // Only from here on does the store hold the two loops; the call above had to see it empty.
    ASSERT_EQ(RkM5TrimLoops(nullptr, &params, nullptr), 0);
    struct Want {
        int loop, seg;
        double frac, u, v;
    };
    struct Row {
        const char *name;
        int isoDir;
        double value;
        std::vector<Want> want;
    };
    // At u = 1.5 the diamond's segment 0 from (1, 0) to (2, 1) is met at 0.5, and the square's
    // segment 0 from (0, 3) to (2, 3) at 0.75. A segment lying on the iso line, such as the
    // square's right side at u = 2, counts once with fraction 0, while its neighbours still report
    // their own touching ends.
    const Row rows[] = {
        {"a vertex touch comes twice: t = 1, then t = 0", 1, 2, {{0, 0, 1, 2, 1}, {0, 1, 0, 2, 1}, {1, 0, 1, 2, 3}, {1, 1, 0, 2, 3}, {1, 2, 0, 2, 4}}},
        {"two crossings of each loop", 1, 1.5, {{0, 0, 0.5, 1.5, 0.5}, {0, 1, 0.5, 1.5, 1.5}, {1, 0, 0.75, 1.5, 3}, {1, 2, 0.25, 1.5, 4}}},
        {"an iso value of v through a loop edge", 0, 3, {{1, 0, 0, 0, 3}, {1, 1, 0, 2, 3}, {1, 3, 1, 0, 3}}},
        {"nothing beyond the loops", 1, 2.5, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // No face is passed: the crossings come from the store alone. The same array serves every
        // row, and n must start afresh each time.
        ASSERT_EQ(RkM5IsoXpt(0.01, 0, nullptr, r.isoDir, r.value, &cap, &n, &xs), 0);
        ASSERT_EQ(n, int(r.want.size()));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE("crossing " + std::to_string(i));
            EXPECT_EQ(xs[i].flag, 3);
            EXPECT_EQ(xs[i].loop, r.want[size_t(i)].loop);
            EXPECT_EQ(xs[i].seg, r.want[size_t(i)].seg);
            EXPECT_NEAR(xs[i].frac, r.want[size_t(i)].frac, 1e-12);
            EXPECT_NEAR(xs[i].loc.u, r.want[size_t(i)].u, 1e-12);
            EXPECT_NEAR(xs[i].loc.v, r.want[size_t(i)].v, 1e-12);
            // Checks that the position is interpolated together with the parameters.
            EXPECT_NEAR(xs[i].loc.pt[1], r.want[size_t(i)].v, 1e-12);
        }
    }
    RkMemFree(&xs);
}

}  // namespace
