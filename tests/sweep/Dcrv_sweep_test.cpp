// Fault sweep and hostile input of the shared boundary-edge test
// M5SrfSameEdge.
#include "support/sweep.h"

#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <vector>

using m5test::bytesOf;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One surface of one face with one trim polyline from (0,0,0) to (1,0,0)
// over a middle point; the map box is that of the points.
struct Edge {
    M5SrfPt pts[3] = {};
    M5PrjLoop loop = {};
    M5PrjFace face = {};
    M5PrjMap map = {};
    M5SrfRec rec = {};
    // Links rec to map to face to loop to pts, all inside this object. The members start at zero,
    // so only the nonzero coordinates are set, giving (0,0,0), (0.5,0.1,0) and (1,0,0). The box is
    // not recomputed when a test later moves a point.
    Edge() {
        pts[1].pt[0] = 0.5, pts[1].pt[1] = 0.1;
        pts[2].pt[0] = 1;
        loop.pts = pts, loop.nPts = 3;
        face.loops = &loop, face.nLoops = 1;
        const double box[6] = {0, 1, 0, 0.1, 0, 0};
        std::memcpy(map.box, box, sizeof box);
        map.nFaces = 1, map.faces = &face;
        rec.map = &map;
    }
    // A copy would keep pointers into the original, so changing the copy's points would not affect
    // what its record reaches.
    Edge(const Edge &) = delete;
};

} // namespace

TEST(SrfSameEdgeSweep, AllocatesNothingAndChangesNothing) {
    Edge a, b;
    m5test::FaultSweep s;
    // The function answers 1 for a shared edge, while the sweep expects status 0 from a good run,
    // so the answer is translated.
    s.call = [&] { return M5SrfSameEdge(0.01, 1, &a.rec, &b.rec) == 1 ? 0 : 1; };
    // Each level is listed separately, because the bytes of a record cover its pointers but not
    // what they lead to.
    s.inputs = {bytesOf(&a.rec), bytesOf(&a.map), bytesOf(&a.face), bytesOf(&a.loop), bytesOf(a.pts, 3),
                bytesOf(&b.rec), bytesOf(&b.map), bytesOf(&b.face), bytesOf(&b.loop), bytesOf(b.pts, 3)};
    const auto counts = m5test::runSweep(s);
    // With both counts at zero the fault loops have nothing to run, so the unchanged inputs are
    // shown by the reference run alone.
    EXPECT_EQ(counts.calls, 0);
    EXPECT_EQ(counts.polls, 0);
    m5test::reportSweep("M5SrfSameEdge", counts);
}

TEST(SrfSameEdgeHostile, ArgumentsAndRecords) {
    // Each row spoils a fresh matching pair and gives the expected answer. The rows show that mode
    // 0 accepts one matching end: a NaN in the first point of a still gives 1, NaN in both ends
    // gives 0. A nonzero mode needs both ends, so moving b's end from x = 1 to 2 gives 0 even for
    // INT_MIN. Mode 1 still gives 1 with a NaN in the middle point.
    struct Case {
        const char *what;
        double tol;
        int mode;
        void (*spoil)(Edge &a, Edge &b);
        int expect;
    } cases[] = {
        {"the reference", 0.01, 1, [](Edge &, Edge &) {}, 1},
        {"NaN tolerance", kNaN, 0, [](Edge &, Edge &) {}, 0},
        {"infinite tolerance: every second point is near", kInf, 0, [](Edge &, Edge &) {}, 0},
        {"zero tolerance: nothing is strictly closer", 0, 0, [](Edge &, Edge &) {}, 0},
        {"mode INT_MIN asks for both ends", 0.01, INT_MIN, [](Edge &, Edge &b) { b.pts[2].pt[0] = 2; }, 0},
        {"NaN first point of a", 0.01, 0, [](Edge &a, Edge &) { a.pts[0].pt[1] = kNaN; }, 1},
        {"NaN ends of a", 0.01, 0, [](Edge &a, Edge &) { a.pts[0].pt[1] = a.pts[2].pt[2] = kNaN; }, 0},
        {"NaN second point of a", 0.01, 1, [](Edge &a, Edge &) { a.pts[1].pt[0] = kNaN; }, 1},
        {"NaN ends of b", 0.01, 0, [](Edge &, Edge &b) { b.pts[0].pt[0] = b.pts[2].pt[0] = kNaN; }, 0},
        {"NaN box of b", 0.01, 0, [](Edge &, Edge &b) { b.map.box[0] = kNaN; }, 0},
        {"infinite ends", 0.01, 0,
         [](Edge &a, Edge &b) { a.pts[0].pt[0] = a.pts[2].pt[0] = b.pts[0].pt[0] = b.pts[2].pt[0] = kInf; }, 0},
        {"negative point count of a", 0.01, 0, [](Edge &a, Edge &) { a.loop.nPts = -5; }, 0},
        {"negative point count of b", 0.01, 0, [](Edge &, Edge &b) { b.loop.nPts = INT_MIN; }, 0},
        {"a's points missing", 0.01, 0, [](Edge &a, Edge &) { a.loop.pts = nullptr; }, 0},
        {"b's points missing", 0.01, 0, [](Edge &, Edge &b) { b.loop.pts = nullptr; }, 0},
        {"negative loop count", 0.01, 0, [](Edge &, Edge &b) { b.face.nLoops = -1; }, 0},
        {"negative face count", 0.01, 0, [](Edge &a, Edge &) { a.map.nFaces = -1; }, 0},
        {"face count without faces", 0.01, 0, [](Edge &, Edge &b) { b.map.faces = nullptr; }, 0},
        {"no map", 0.01, 0, [](Edge &a, Edge &) { a.rec.map = nullptr; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so damage from one case does not reach the next.
        Edge a, b;
        c.spoil(a, b);
        // The copy is taken after the spoiling, so it holds the values the call receives. Bytes
        // are compared because NaN is unequal to itself and would fail a comparison by value. The
        // points of b follow those of a in the same buffer.
        std::vector<unsigned char> before(sizeof a.pts + sizeof b.pts);
        std::memcpy(before.data(), a.pts, sizeof a.pts);
        std::memcpy(before.data() + sizeof a.pts, b.pts, sizeof b.pts);
        EXPECT_EQ(M5SrfSameEdge(c.tol, c.mode, &a.rec, &b.rec), c.expect);
        EXPECT_EQ(std::memcmp(before.data(), a.pts, sizeof a.pts), 0);
        EXPECT_EQ(std::memcmp(before.data() + sizeof a.pts, b.pts, sizeof b.pts), 0);
    }
    Edge good;
    // Missing records must give the plain answer 0, both when the two are null and when just the
    // second is.
    EXPECT_EQ(M5SrfSameEdge(0.01, 0, nullptr, nullptr), 0);
    EXPECT_EQ(M5SrfSameEdge(0.01, 0, &good.rec, nullptr), 0);
}
