// The trim-loop store: built from a guide surface's trim polylines (joins,
// face order, closed loops of real faces with their wires' lengths), its
// lifetime (kept until released, rebuilt after), every refused allocation
// leaving it empty, and the two position tests along a loop.
#include "gsrf/M5Gsrf.h"
#include "support/guideparts.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using m5test::PolylineMap;

// Each object is a snapshot taken at construction. The arrays belong to the trim-loop store and
// are not freed here, so a Store goes stale at the next build or release, and the tests declare a
// new one after each change.
struct Store {
    int n = 0;
    int32_t *counts = nullptr;
    M5SrfPt **pts = nullptr;
    Store() { RkM5TrimLoopsGet(&n, &counts, &pts); }
};

// Every test starts and ends with an empty store.
class TrimLoops : public testing::Test {
protected:
    void SetUp() override { RkM5FreeTrimLoops(); }
    void TearDown() override { RkM5FreeTrimLoops(); }
    // Builds through the parameter block with just the tolerance and the driving surface set.
    // Returns the builder's code, 0 when it succeeds. While a store exists the call changes
    // nothing, so a test that wants new loops must release first.
    int build(M5SrfRec *guide, double tol = 0.01) {
        M5OpParams p{};
        p.tol = tol;
        p.driveSrf = guide;
        return RkM5TrimLoops(nullptr, &p, nullptr);
    }
};

// A position is a segment index plus a fraction of that segment's length, counted from its first
// point. On the unit square below, segment 1 with fraction 0.5 lies 1.5 along the loop.
M5LoopXing at(int loop, int seg, double frac) {
    M5LoopXing x{};
    x.flag = 3, x.loop = loop, x.seg = seg, x.frac = frac;
    return x;
}

// Each row adds polylines under a face and a loop number and lists the points expected after
// joining. Points are compared exactly, because the builder copies them and computes no new ones.
TEST_F(TrimLoops, PolylinesJoinIntoLoopsInFaceOrder) {
    const double tol = 0.01;
    struct Row {
        const char *name;
        std::function<void(PolylineMap &)> make;
        int faces;
        std::vector<std::vector<std::array<double, 2>>> loops;  // expected points of each loop
    };
    const std::vector<Row> rows = {
        {"a join at half the tolerance drops the second polyline's first point",
         [&](PolylineMap &m) {
             // The first polyline ends at x = 2 and the second starts at 2.005, a gap of 0.005
             // under the tolerance of 0.01. Three and three points therefore give five, and the
             // earlier polyline's end point is the one that stays.
             m.add(0, 0, {{0, 0}, {1, 0}, {2, 0}});
             m.add(0, 0, {{2 + 0.5 * tol, 0}, {2, 1}, {0, 0}});
         },
         1,
         {{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 0}}}},
        {"a join exactly the tolerance apart keeps both points",
         [&](PolylineMap &m) {
             m.add(0, 0, {{0, 0}, {1, 0}, {2, 0}});
             // 0.015625 is a power of two, so 2 + 0.015625 and the gap computed from it are exact.
             // A decimal such as 0.01 would be rounded, and the comparison at the limit could fall
             // either way.
             m.add(0, 0, {{2 + 0.015625, 0}, {2, 1}});
         },
         1,
         {{{0, 0}, {1, 0}, {2, 0}, {2 + 0.015625, 0}, {2, 1}}}},
        {"a loop split over two faces runs in face order, each polyline as stored",
         [&](PolylineMap &m) {
             // Faces are walked in ascending order, and a loop takes its place when its number is
             // first met. Face 0 holds 9 and then 4, so loop 9 comes out first although 4 is
             // smaller and was added first. In loop 9 the second piece runs from 3 to 2 and is not
             // turned round, even though its far end is nearer to the join.
             m.add(1, 4, {{5, 5}, {6, 5}});
             m.add(0, 9, {{0, 0}, {1, 0}});
             m.add(0, 4, {{3, 3}, {4, 3}});
             m.add(1, 9, {{3, 0}, {2, 0}});
         },
         2,
         {{{0, 0}, {1, 0}, {3, 0}, {2, 0}}, {{3, 3}, {4, 3}, {5, 5}, {6, 5}}}},
        {"an empty polyline adds nothing to its loop",
         [&](PolylineMap &m) {
             // With no points collected yet there is nothing to join to, so the first point of the
             // next polyline is kept.
             m.add(0, 2, {});
             m.add(0, 2, {{0, 0}, {0, 1}});
         },
         1,
         {{{0, 0}, {0, 1}}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PolylineMap m;
        r.make(m);
        // The second row's join lies 0.015625 apart: the tolerance there.
        const double t = std::string(r.name).find("exactly") != std::string::npos ? 0.015625 : tol;
        // The tolerance depends on the word "exactly" in the row's name. If that row is renamed
        // without it, the row is built with 0.01 and no longer tests a gap equal to the tolerance.
        ASSERT_EQ(build(m.record(r.faces), t), 0);
        Store s;
        ASSERT_EQ(s.n, int(r.loops.size()));
        for (int k = 0; k < s.n; ++k) {
            ASSERT_EQ(s.counts[k], int(r.loops[size_t(k)].size())) << "loop " << k;
            for (int j = 0; j < s.counts[k]; ++j) {
                EXPECT_EQ(s.pts[k][j].pt[0], r.loops[size_t(k)][size_t(j)][0]);
                EXPECT_EQ(s.pts[k][j].pt[1], r.loops[size_t(k)][size_t(j)][1]);
                // The expected u is the x value again, so this holds as long as the support map
                // fills u from x. It shows that the surface parameter travels with its point.
                EXPECT_EQ(s.pts[k][j].u, r.loops[size_t(k)][size_t(j)][0]);
            }
            // The last position is the loop's total length.
            M5LoopXing a = at(k, 0, 0), b = at(k, s.counts[k] - 1, 0.7), c = at(k, 0, 0);
            // At the last point the fraction does not count, so b with 0.7 and c with -3 are the
            // same place. The stretch from a to b is the whole loop, and c sits on its end, which
            // still counts as between.
            c.seg = s.counts[k] - 1, c.frac = -3;
            EXPECT_EQ(RkM5TrimLoopBetween(&a, &b, &c), 1);
        }
        // Without this release the next row's build would do nothing, and its expectations would
        // be compared with this row's loops.
        RkM5FreeTrimLoops();
    }
}

TEST_F(TrimLoops, NothingToBuildLeavesTheStoreEmpty) {
    PolylineMap none;
    M5SrfRec noMap{};
    M5OpParams noGuide{};
    noGuide.tol = 0.01;
    PolylineMap empty;
    empty.add(0, 0, {});
    EXPECT_EQ(RkM5TrimLoops(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RkM5TrimLoops(nullptr, &noGuide, nullptr), 0);
    EXPECT_EQ(build(&noMap), 0);
    EXPECT_EQ(build(none.record(2)), 0);  // faces without polylines
    // One look after four builds is enough: a store made by an earlier call would have been kept
    // by the later ones and would show up here.
    Store s;
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.counts, nullptr);
    EXPECT_EQ(s.pts, nullptr);
    // A polyline without points still makes a loop of no points.
    ASSERT_EQ(build(empty.record(1)), 0);
    // A second snapshot is needed because s was filled before this build.
    Store e;
    ASSERT_EQ(e.n, 1);
    EXPECT_EQ(e.counts[0], 0);
    const M5LoopXing a = at(0, 0, 0);
    // With a count of 0 even segment 0 is past the end of the loop, so the position is refused
    // with 0 and no length is read.
    EXPECT_EQ(RkM5TrimLoopSense(&a, &a, 0), 0);
}

TEST_F(TrimLoops, AStoreIsKeptUntilReleasedAndThenRebuilt) {
    PolylineMap first, second;
    first.add(0, 0, {{0, 0}, {1, 0}, {1, 1}});
    second.add(0, 0, {{5, 5}, {6, 6}});
    second.add(0, 1, {{7, 7}, {8, 8}});
    ASSERT_EQ(build(first.record(1)), 0);
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    // The call counter taken before and after shows that the second build does not even try to
    // allocate. Comparing live blocks alone would miss a block that was allocated and freed again.
    ASSERT_EQ(build(second.record(1)), 0);  // no-op: the first surface's loops stay
    KelqMemGetStats(&after);
    EXPECT_EQ(after.calls, before.calls);
    {
        Store s;
        ASSERT_EQ(s.n, 1);
        EXPECT_EQ(s.counts[0], 3);
        // The x value tells the surfaces apart: the first one starts at 0, the second at 5.
        EXPECT_EQ(s.pts[0][0].pt[0], 0);
    }
    RkM5FreeTrimLoops();
    {
        Store s;
        EXPECT_EQ(s.n, 0);
        EXPECT_EQ(s.pts, nullptr);
    }
    KelqMemGetStats(&after);
    // The count in before was taken with the first store already built, so releasing it must go
    // five blocks below. The builder's work list is not among them, as it is gone once a build
    // ends.
    EXPECT_EQ(after.liveBlocks, before.liveBlocks - 2 * 1 - 3);  // the loop's two arrays, three store arrays
    RkM5FreeTrimLoops();  // an empty store
    RkM5FreeTrimLoops();
    ASSERT_EQ(build(second.record(1)), 0);
    Store s;
    // Two loops instead of one prove that the rebuild read the second surface.
    ASSERT_EQ(s.n, 2);
    EXPECT_EQ(s.pts[1][1].pt[0], 8);
}

TEST_F(TrimLoops, EveryRefusedAllocationLeavesAnEmptyStore) {
    PolylineMap m;
    // Loop 3 has a piece on each face and loop 5 lies on face 1 alone, so the refusals below also
    // hit a build that has to join pieces across faces.
    m.add(0, 3, {{0, 0}, {1, 0}});
    m.add(1, 5, {{0, 1}, {1, 1}, {1, 2}});
    m.add(1, 3, {{1, 0}, {2, 0}});
    M5SrfRec *rec = m.record(2);
    KelqMemStats base;
    KelqMemGetStats(&base);
    // This undisturbed build counts the allocations, here 8, so that the loop below can refuse
    // each one in turn.
    ASSERT_EQ(build(rec), 0);
    KelqMemStats built;
    KelqMemGetStats(&built);
    const long long calls = built.calls - base.calls;
    EXPECT_EQ(calls, 2 + 2 + 2 * 2);  // work list, counts, two pointer arrays, two arrays per loop
    RkM5FreeTrimLoops();
    // With fromOn 0 just the k-th allocation fails; with 1 the later ones fail too, so the cleanup
    // must manage without new memory. Eight calls in two modes give 16 runs.
    for (long long k = 1; k <= calls; ++k)
        for (int fromOn : {0, 1}) {
            SCOPED_TRACE("refused call " + std::to_string(k) + (fromOn ? " and on" : ""));
            hy::clearLogRecords();
            KelqMemStats before, after;
            KelqMemGetStats(&before);
            KelqMemFailAt(k, fromOn);
            EXPECT_EQ(build(rec), KELQ_MEM_NOMEM);
            // The fault must be lifted before the checks and the rebuild below, or it could refuse
            // their allocations as well.
            KelqMemClearFault();
            KelqMemGetStats(&after);
            // Blocks obtained before the refused one must have been given back, for example the
            // arrays of the first loop when the second loop's are refused.
            EXPECT_EQ(after.liveBlocks, before.liveBlocks);
            Store s;
            EXPECT_EQ(s.n, 0);
            EXPECT_EQ(s.pts, nullptr);
            EXPECT_EQ(s.counts, nullptr);
            const auto logs = hy::logRecords();
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].path, "src/utils/RkM5GsTrimLoops");
            EXPECT_EQ(logs[0].func, "RkM5TrimLoops");
            EXPECT_EQ(logs[0].level, 4);
            // rfind from position 0 compared with 0 means "starts with", so details may follow the
            // catalogue message.
            EXPECT_EQ(logs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u) << logs[0].text;
            // Nothing is taken for a built store: the next build makes it.
            const M5LoopXing a = at(0, 0, 0);
            EXPECT_EQ(RkM5TrimLoopSense(&a, &a, 0), 0);
            EXPECT_EQ(RkM5TrimLoopBetween(&a, &a, &a), -1);
            RkM5FreeTrimLoops();
            ASSERT_EQ(build(rec), 0);
            Store t;
            EXPECT_EQ(t.n, 2);
            // The next round has to start from an empty store. Otherwise its build would find this
            // one, return 0 and make no allocation that could be refused.
            RkM5FreeTrimLoops();
        }
}

// A square loop of side 1 (perimeter 4, closed on its first point) and a
// triangle, positions by segment and fraction.
TEST_F(TrimLoops, SenseAndBetweenMeasureAlongTheLoop) {
    // The lengths at the square's points are 0, 1, 2, 3, 4, and at the triangle's points 0, 3, 8,
    // 12. The closing point is stored again, so the last length is the full perimeter.
    PolylineMap m;
    m.add(0, 0, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
    m.add(0, 1, {{0, 0}, {3, 0}, {0, 4}, {0, 0}});
    ASSERT_EQ(build(m.record(1)), 0);
    struct Row {
        const char *name;
        M5LoopXing a, b;
        int loop;
        int sense;
    };
    // The result is 1 when the way between the two positions that avoids the first point is at
    // most half the perimeter, with 1e-12 of slack, -1 when it is longer, and 0 for a position or
    // loop that does not exist. Positions 0.25 and 3.5 on the square are 3.25 apart that way, more
    // than 2, so -1.
    const Row senses[] = {
        {"half the loop apart: equal ways count as the inner one", at(0, 0, 0), at(0, 2, 0), 0, 1},
        {"half the loop apart by fractions", at(0, 0, 0.5), at(0, 2, 0.5), 0, 1},
        {"the inner way is shorter", at(0, 0, 0.25), at(0, 1, 0.5), 0, 1},
        {"the way over the first point is shorter", at(0, 0, 0.25), at(0, 3, 0.5), 0, -1},
        {"the last point lies at the total length, whatever its fraction", at(0, 0, 0.1), at(0, 4, 0.9), 0, -1},
        {"just beyond the half by 1e-12 is still the inner way", at(0, 0, 0), at(0, 2, 1e-13), 0, 1},
        {"beyond the half by far more than 1e-12", at(0, 0, 0), at(0, 2, 1e-6), 0, -1},
        {"measured on the loop given, not the records'", at(0, 0, 0), at(0, 1, 0.5), 1, 1},
        {"lengths are the segments' own (3, 5, 4): 3 and 10 of 12", at(0, 1, 0), at(0, 2, 0.5), 1, -1},
        {"lengths are the segments' own: 3 and 8.5 of 12", at(0, 1, 0), at(0, 2, 0.125), 1, 1},
        {"a loop index equal to the count", at(0, 0, 0), at(0, 1, 0), 2, 0},
        {"a negative loop index", at(0, 0, 0), at(0, 1, 0), -1, 0},
        {"a segment index past the loop's end (a stale position)", at(0, 0, 0), at(0, 5, 0), 0, 0},
        {"a negative segment index", at(0, -1, 0), at(0, 1, 0), 0, 0},
    };
    for (const Row &r : senses) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RkM5TrimLoopSense(&r.a, &r.b, r.loop), r.sense);
    }
    struct Between {
        const char *name;
        M5LoopXing a, b, c;
        int expect;
    };
    // The stretch runs from the smaller to the larger length, whatever the order of a and b and
    // even if it is longer than half the loop. Both ends belong to it, with 1e-12 of slack. Unlike
    // the sense, -1 stands both for "outside" and for a position that does not exist, so a caller
    // cannot tell the two apart.
    const Between betweens[] = {
        {"inside the inner stretch", at(0, 0, 0.5), at(0, 2, 0.5), at(0, 1, 0.5), 1},
        {"outside it, over the first point", at(0, 0, 0.5), at(0, 2, 0.5), at(0, 3, 0.5), -1},
        {"a and b given the other way round", at(0, 2, 0.5), at(0, 0, 0.5), at(0, 1, 0.5), 1},
        {"c equal to a", at(0, 0, 0.5), at(0, 2, 0.5), at(0, 0, 0.5), 1},
        {"c equal to b", at(0, 0, 0.5), at(0, 2, 0.5), at(0, 2, 0.5), 1},
        {"c within 1e-12 before a", at(0, 1, 0), at(0, 2, 0), at(0, 0, 1 - 1e-13), 1},
        {"c beyond b by more than 1e-12", at(0, 1, 0), at(0, 2, 0), at(0, 2, 1e-9), -1},
        {"a = b = c", at(0, 1, 0.3), at(0, 1, 0.3), at(0, 1, 0.3), 1},
        {"the last point at the total length", at(0, 3, 0), at(0, 4, 0.5), at(0, 3, 0.99), 1},
        {"measured on a's loop", at(1, 0, 0), at(0, 1, 0.5), at(0, 1, 0.25), 1},  // 4.25 within 0 .. 5.5 on the triangle
        {"a's loop outside the store (a stale position)", at(2, 0, 0), at(2, 1, 0), at(2, 0, 0.5), -1},
        {"b's segment past the loop's end", at(0, 0, 0), at(0, 9, 0), at(0, 0, 0.5), -1},
        {"c's segment past the loop's end", at(0, 0, 0), at(0, 3, 0), at(0, 5, 0), -1},
    };
    for (const Between &r : betweens) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RkM5TrimLoopBetween(&r.a, &r.b, &r.c), r.expect);
    }
    // After the release every position is stale.
    RkM5FreeTrimLoops();
    const M5LoopXing a = at(0, 0, 0), b = at(0, 2, 0);
    EXPECT_EQ(RkM5TrimLoopSense(&a, &b, 0), 0);
    EXPECT_EQ(RkM5TrimLoopBetween(&a, &b, &a), -1);
}

// Wire lengths of a CAD face, outer wire first, as the host orders them.
std::vector<double> wireLengths(const std::string &file, int face) {
    BRep_Builder b;
    TopoDS_Shape s;
    std::vector<double> out;
    // An unreadable file gives an empty list, which the caller notices when it compares the number
    // of wires with the number of loops.
    if (!BRepTools::Read(s, file.c_str(), b)) return out;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(s, TopAbs_FACE, faces);
    // The face index counts from 0 while the indexed map counts from 1. An index outside the map
    // would throw, so the caller checks it against its guide set first.
    const TopoDS_Face f = TopoDS::Face(faces(face + 1));
    std::vector<TopoDS_Wire> ws;
    const TopoDS_Wire outer = BRepTools::OuterWire(f);
    ws.push_back(outer);
    // The explorer also meets the outer wire, which is already in the list. Taking it twice would
    // shift the inner wires against the loops they are compared with.
    for (TopExp_Explorer ex(f, TopAbs_WIRE); ex.More(); ex.Next())
        if (!ex.Current().IsSame(outer)) ws.push_back(TopoDS::Wire(ex.Current()));
    for (const TopoDS_Wire &w : ws) {
        double len = 0;
        // The wire explorer, given the face, follows the edges in their connected order and visits
        // a seam edge once per side. A seam therefore counts twice, as it does in the loop.
        // Degenerated edges have no curve in space to measure and are passed over.
        for (BRepTools_WireExplorer we(w, f); we.More(); we.Next())
            if (!BRep_Tool::Degenerated(we.Current())) {
                BRepAdaptor_Curve c(we.Current());
                len += GCPnts_AbscissaPoint::Length(c);
            }
        out.push_back(len);
    }
    return out;
}

TEST_F(TrimLoops, LoopsOfRealFacesCloseWithTheirWiresLengths) {
    const std::vector<m5test::GuideFace> faces = m5test::guideFaces();
    ASSERT_FALSE(faces.empty());
    // Deriving from the guide face lets a row carry its name, file, face and deflection, with the
    // expected loop count added as the last initializer.
    struct Row : m5test::GuideFace {
        int loops;
    };
    const Row rows[] = {
        {faces[0], 7},  // face2
        {faces[1], 3},  // MAT with two holes
        {faces[2], 2},  // CrankArm face 4: its seam twice in the outer loop
    };
    const double tol = 0.01;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        m5test::GuideSet g;
        ASSERT_TRUE(g.cad(r.file, r.deflection)) << g.msg;
        ASSERT_GT(g.n, r.face);
        ASSERT_EQ(build(&g.set[r.face], tol), 0);
        const std::vector<double> wires = wireLengths(r.file, r.face);
        Store s;
        ASSERT_EQ(s.n, r.loops);
        ASSERT_EQ(int(wires.size()), r.loops);
        for (int k = 0; k < s.n; ++k) {
            SCOPED_TRACE("loop " + std::to_string(k));
            const int n = s.counts[k];
            // The closing point repeats the first one, so three points are the least that can go
            // out and come back.
            ASSERT_GE(n, 3);
            const M5SrfPt &p0 = s.pts[k][0], &pn = s.pts[k][n - 1];
            // Closing is checked within the tolerance and not exactly. Joins drop points between
            // polylines, but the last point of a loop stays even when it meets the first.
            EXPECT_LT(std::hypot(p0.pt[0] - pn.pt[0], p0.pt[1] - pn.pt[1], p0.pt[2] - pn.pt[2]), tol);
            double len = 0, chordError = 0;
            for (int j = 1; j < n; ++j) {
                const double c = std::hypot(s.pts[k][j].pt[0] - s.pts[k][j - 1].pt[0],
                                            s.pts[k][j].pt[1] - s.pts[k][j - 1].pt[1],
                                            s.pts[k][j].pt[2] - s.pts[k][j - 1].pt[2]);
                // No repeated points: joins within tol lose their first point.
                EXPECT_GT(c, 0.0) << "point " << j;
                len += c;
                // An arc of sagitta d over chord c is longer by about 8 d^2 / (3 c).
                if (c > 0) chordError += 8 * r.deflection * r.deflection / (3 * c);
            }
            // The store's last length is the polygon's; a position at the
            // last point lies there.
            M5LoopXing a{}, b{}, c{};
            // c is the end of the last segment and b the last point, so one place is reached in
            // two ways. The result is 1 if the segment's end agrees with the total length to
            // within the slack.
            a.loop = k, b.loop = k, b.seg = n - 1, c.loop = k, c.seg = n - 2, c.frac = 1;
            EXPECT_EQ(RkM5TrimLoopBetween(&a, &b, &c), 1);
            // A polygon with its corners on the curve cannot be longer than the curve, so above
            // the wire's length there is room for numerical error only.
            EXPECT_LE(len, wires[size_t(k)] + 1e-6 * wires[size_t(k)]);
            // Very short chords make the sagitta allowance large, so it is capped at one percent
            // of the wire. For a wire of length 100 the polygon may fall short by 1 at most.
            EXPECT_GE(len, wires[size_t(k)] - std::min(chordError, 0.01 * wires[size_t(k)]));
        }
        RkM5FreeTrimLoops();
    }
}

}  // namespace
