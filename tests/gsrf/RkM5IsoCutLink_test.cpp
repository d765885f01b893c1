// The iso-cut linking's parts on hand-made data: the segments of a pass,
// the join test along a trim loop, the boundary trace's loop points and the
// straight link, and the entry on passes without a trim-loop store.
#include "gsrf/M5Gsrf.h"
#include "support/fixtures.h"
#include "support/guideparts.h"
#include "support/operation.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A location at (x, y, 0) with the given kind, upright.
M5ToolLoc locAt(double x, double y, int kind) {
    // Starts from a zeroed record, so the crossing has flag 0 and the location counts as off the
    // trim loops until a test sets one.
    M5ToolLoc l{};
    l.kind = kind;
    l.pieceId = -1;
    l.tip[0] = x, l.tip[1] = y;
    l.axis[2] = 1;
    l.prjDir[2] = -1;
    l.hit.srf = -1;
    return l;
}

// ---- segments ------------------------------------------------------------

TEST(IsoCutSegments, RunsBreaksAndCrossingsAsATable) {
    struct Row {
        const char *name;
        // Kind 0 marks a break: the step leaving that location separates two segments, and the
        // location itself still ends the first one.
        std::vector<int> kinds;
        std::vector<int> crossings;  // locations carrying a crossing
        std::vector<std::pair<int, int>> want;
    };
    // Traced for {1, 1, 0, 1, 1}: the break at location 2 closes [0, 2] and the next segment opens
    // at 3. A crossing at location 2 without a break gives [0, 2] and [2, 4] instead, so both
    // segments hold it. Where break and crossing meet, the break wins and the location is not
    // shared.
    const Row rows[] = {
        {"no crossing: one segment", {1, 1, 1, 1}, {}, {{0, 3}}},
        {"crossings at the ends only", {1, 1, 1, 1}, {0, 3}, {{0, 3}}},
        {"a break: two segments", {1, 1, 0, 1, 1}, {}, {{0, 2}, {3, 4}}},
        {"a crossing inside a run splits there", {1, 1, 1, 1, 1}, {2}, {{0, 2}, {2, 4}}},
        {"two breaks inside one curve keep every location", {1, 0, 1, 0, 1, 1}, {}, {{0, 1}, {2, 3}, {4, 5}}},
        {"a last location after a break is a segment", {1, 1, 0, 1}, {}, {{0, 2}, {3, 3}}},
        {"a lone location between breaks is a segment", {1, 0, 0, 1, 1}, {}, {{0, 1}, {2, 2}, {3, 4}}},
        {"a first location that breaks", {0, 1, 1}, {}, {{0, 0}, {1, 2}}},
        {"a break on a crossing", {1, 1, 0, 1}, {2, 3}, {{0, 2}, {3, 3}}},
        {"one location", {1}, {}, {{0, 0}}},
        {"no location", {}, {}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<M5ToolLoc> locs;
        for (size_t j = 0; j < r.kinds.size(); ++j) locs.push_back(locAt(double(j), 0, r.kinds[j]));
        // Flag 3 is what makes a location a crossing; loop, segment and fraction stay zero, as
        // splitting needs only the flag.
        for (int j : r.crossings) locs[size_t(j)].xing.flag = 3;
        M5Pass p{};
        p.n = int(locs.size());
        p.inUse = 1;  // one mapped curve, however many runs
        p.locs = locs.empty() ? nullptr : locs.data();
        // The count sizes the array that the fill writes into, so the two functions must cut the
        // pass by the same rules; a fill that found more segments would write past the end.
        const int n = M5XsegCount(&p);
        ASSERT_EQ(n, int(r.want.size()));
        // The spare element keeps data() pointing at real storage when the pass has no segment.
        std::vector<M5Xseg> segs(size_t(n) + 1);
        EXPECT_EQ(M5XsegFill(&p, segs.data()), n);
        std::vector<int> covered(locs.size(), 0);
        for (int k = 0; k < n; ++k) {
            const M5Xseg &s = segs[size_t(k)];
            EXPECT_EQ(s.first, r.want[size_t(k)].first) << "segment " << k;
            EXPECT_EQ(s.last, r.want[size_t(k)].second) << "segment " << k;
            EXPECT_EQ(s.used, 0);
            // The segment points into the pass's own locations, also where they carry no crossing,
            // so it is valid only as long as that array stays in place.
            EXPECT_EQ(s.startX, &locs[size_t(s.first)].xing);
            EXPECT_EQ(s.endX, &locs[size_t(s.last)].xing);
            for (int j = s.first; j <= s.last; ++j) ++covered[size_t(j)];
        }
        // At least one and not exactly one, because a crossing inside a run belongs to the
        // segments on both sides of it.
        for (size_t j = 0; j < covered.size(); ++j) EXPECT_GE(covered[j], 1) << "location " << j << " in no segment";
    }
}

// ---- the trim-loop store of the tests ----------------------------------

// Loop 0: the square (0, 0) - (100, 100), perimeter 400, starting at the
// origin. Loop 1: a square hole (40, 40) - (60, 60), perimeter 80: points
// (40,40) (60,40) (60,60) (40,60) (40,40); its left edge x = 40 runs down
// (position 60 + (60 - y)), its right edge x = 60 up (20 + (y - 40)).
struct SquareStore {
    m5test::PolylineMap map;
    M5OpParams params{};
    SquareStore() {
        // Drops loops another test may have left, so that the square becomes loop 0 and the hole
        // loop 1, as the crossing helpers below assume.
        RkM5FreeTrimLoops();
        map.add(0, 7, {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
        map.add(0, 9, {{40, 40}, {60, 40}, {60, 60}, {40, 60}, {40, 40}});
        params.tol = 0.01;
        params.driveSrf = map.record(1);
        EXPECT_EQ(RkM5TrimLoops(nullptr, &params, nullptr), 0);
    }
    ~SquareStore() { RkM5FreeTrimLoops(); }
};

// A crossing of the hole's left (x = 40) or right (x = 60) edge at y.
M5LoopXing holeXing(bool left, double y) {
    M5LoopXing x{};
    x.flag = 3;
    x.loop = 1;
    // Segment 3 is the left edge running down and segment 1 the right edge running up, so the
    // fractions count in opposite senses of y. At y = 45 the left crossing has fraction 0.75 and
    // position 75, the right one 0.25 and position 25.
    x.seg = left ? 3 : 1;
    x.frac = left ? (60 - y) / 20 : (y - 40) / 20;
    x.loc.u = x.loc.pt[0] = left ? 40 : 60;
    x.loc.v = x.loc.pt[1] = y;
    x.loc.normal[2] = 1;
    return x;
}
// A crossing of the outer square at arc position s along its first edge
// (s < 100) or last edge (s > 300).
M5LoopXing outerXing(double s) {
    // Good only for the first and last edge: a position between 100 and 300 would get a segment
    // and fraction that do not belong to it. For s = 399 it gives segment 3, fraction 0.99 and the
    // point (0, 1).
    M5LoopXing x{};
    x.flag = 3;
    x.loop = 0;
    x.seg = s < 100 ? 0 : 3;
    x.frac = s < 100 ? s / 100 : (s - 300) / 100;
    x.loc.u = x.loc.pt[0] = s < 100 ? s : 0;
    x.loc.v = x.loc.pt[1] = s < 100 ? 0 : 400 - s;
    x.loc.normal[2] = 1;
    return x;
}
// All zero means flag 0, yet also loop 0, segment 0 and fraction 0, which reads like the first
// point of loop 0 to code that does not look at the flag.
M5LoopXing offLoop() { return M5LoopXing{}; }

// Segment lists built from crossing pairs; the crossings are kept here.
struct Lists {
    // A deque because push_back leaves its elements where they are; in a vector, growth would move
    // the crossings and break the pointers already stored in the segments.
    std::deque<M5LoopXing> xs;
    std::vector<std::vector<M5Xseg>> segs;
    std::vector<M5XsegList> lists;
    // Adds a pass of segments, each from its start and end crossing (null
    // for a missing one).
    void pass(const std::vector<std::pair<const M5LoopXing *, const M5LoopXing *>> &ends) {
        std::vector<M5Xseg> v;
        for (const auto &e : ends) {
            M5Xseg s{};
            s.last = 1;
            // The crossing is copied, so the caller's may be a local that ends with the row. A
            // null end leaves the segment's pointer null, which stands for a missing crossing.
            if (e.first) xs.push_back(*e.first), s.startX = &xs.back();
            if (e.second) xs.push_back(*e.second), s.endX = &xs.back();
            v.push_back(s);
        }
        segs.push_back(std::move(v));
    }
    // To be called once all passes are added, as the lists point into the segment vectors. A pass
    // without segments gets count 0 and a null pointer.
    const M5XsegList *make() {
        lists.clear();
        for (auto &v : segs) lists.push_back({int(v.size()), v.empty() ? nullptr : v.data()});
        return lists.data();
    }
};

TEST(IsoCutJoin, AcrossAHoleOnlyWithConsistentNeighbours) {
    SquareStore store;
    // The positions 399 and 1 lie on either side of the outer loop's first point, only 2 apart the
    // short way round the perimeter of 400.
    const M5LoopXing o1 = outerXing(399), o2 = outerXing(1), zero = offLoop();
    // Pass i at y = 45 runs from the outer loop into the hole (left edge)
    // and on from its right edge: the join asked for is segment 0's end to
    // segment 1's start, across the hole (the shorter way under it).
    const M5LoopXing inL = holeXing(true, 45), inR = holeXing(false, 45);
    // From the left edge at position 75 to the right edge at 25, the shorter way runs over the
    // hole's first point and is 30 long, against 50 over the top. The crossings at y = 42
    // (positions 78 and 22) lie on that way; those at y = 48 (positions 72 and 28) do not.
    const M5LoopXing below[2] = {holeXing(true, 42), holeXing(false, 42)};
    const M5LoopXing below2[2] = {holeXing(true, 41), holeXing(false, 41)};
    const M5LoopXing above[2] = {holeXing(true, 48), holeXing(false, 48)};
    // Gives a neighbour pass the same shape as the pass asked about: from the outer loop to the
    // hole's left edge, then from its right edge back to the outer loop.
    auto holePass = [&](Lists &l, const M5LoopXing (&h)[2]) { l.pass({{&o1, &h[0]}, {&h[1], &o2}}); };
    struct Row {
        const char *name;
        std::function<void(Lists &)> build;  // the passes; the pass asked about is `at`
        int at;
        int want;
    };
    // Only the first row is refused, where both neighbours reach the hole and lie on opposite
    // sides of the pass. With both on the same side, or with a neighbour that is off the hole, has
    // no segments or does not exist, the join is allowed.
    const Row rows[] = {
        {"neighbours below and above: not joined",
         [&](Lists &l) { holePass(l, below), l.pass({{&o1, &inL}, {&inR, &o2}}), holePass(l, above); }, 1, 0},
        {"neighbours both below: joined",
         [&](Lists &l) { holePass(l, below), l.pass({{&o1, &inL}, {&inR, &o2}}), holePass(l, below2); }, 1, 1},
        {"next pass off the hole: joined",
         [&](Lists &l) { holePass(l, below), l.pass({{&o1, &inL}, {&inR, &o2}}), l.pass({{&zero, &zero}}); }, 1, 1},
        {"next pass without segments: joined",
         [&](Lists &l) { holePass(l, below), l.pass({{&o1, &inL}, {&inR, &o2}}), l.pass({}); }, 1, 1},
        {"previous pass off the hole: joined",
         [&](Lists &l) { l.pass({{&zero, &zero}}), l.pass({{&o1, &inL}, {&inR, &o2}}), holePass(l, above); }, 1, 1},
        {"the first pass: joined", [&](Lists &l) { l.pass({{&o1, &inL}, {&inR, &o2}}), holePass(l, above); }, 0, 1},
        {"the last pass: joined", [&](Lists &l) { holePass(l, below), l.pass({{&o1, &inL}, {&inR, &o2}}); }, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Lists l;
        r.build(l);
        const M5XsegList *lists = l.make();
        // Asks for the end of segment 0 and the start of segment 1 of the same pass, which is the
        // step across the hole.
        EXPECT_EQ(RkM5XsegLinkChk(int(l.lists.size()), lists, r.at, 0, r.at, 1), r.want);
    }
}

TEST(IsoCutJoin, FlagsLoopsAndCrossingsOnTheShorterWay) {
    SquareStore store;
    const M5LoopXing zero = offLoop(), o1 = outerXing(399), o2 = outerXing(1), far = outerXing(50);
    // On the hole's left edge these stand at positions 75, 72 and 73.5, so `mid` lies between the
    // two ends on the shorter way.
    const M5LoopXing a = holeXing(true, 45), b = holeXing(true, 48), mid = holeXing(true, 46.5);
    // Zeroed crossing: flag 0 at the start of loop 0.
    struct Row {
        const char *name;
        std::function<void(Lists &)> build;  // join pass 0 segment 0 to pass 1 segment 0
        int want;
    };
    // The join goes from the end of pass 0's first segment to the start of pass 1's first segment.
    // A missing crossing refuses it, and so do two real crossings on different loops. If an end is
    // present but has flag 0, its loop number must not be compared, so the join is allowed.
    const Row rows[] = {
        {"end missing", [&](Lists &l) { l.pass({{&o1, nullptr}}), l.pass({{&a, &o2}}); }, 0},
        {"start missing", [&](Lists &l) { l.pass({{&o1, &a}}), l.pass({{nullptr, &o2}}); }, 0},
        {"different loops", [&](Lists &l) { l.pass({{&o2, &a}}), l.pass({{&o1, &far}}); }, 0},
        // A zeroed crossing reads as loop 0: the flag is what counts.
        {"end off the loops, start on loop 1", [&](Lists &l) { l.pass({{&o1, &zero}}), l.pass({{&a, &o2}}); }, 1},
        {"end on loop 1, start off the loops", [&](Lists &l) { l.pass({{&o1, &a}}), l.pass({{&zero, &o2}}); }, 1},
        {"both off the loops", [&](Lists &l) { l.pass({{&o1, &zero}}), l.pass({{&zero, &o2}}); }, 1},
        {"nothing between the ends", [&](Lists &l) { l.pass({{&o1, &a}}), l.pass({{&b, &o2}}); }, 1},
        {"a crossing of pass B between the ends",
         [&](Lists &l) { l.pass({{&o1, &a}}), l.pass({{&b, &o2}, {&mid, &o2}}); }, 0},
        {"a crossing of pass A between the ends",
         [&](Lists &l) { l.pass({{&o1, &a}, {&mid, &o2}}), l.pass({{&b, &o2}}); }, 0},
        // Over the first point of loop 0: a zeroed crossing stands at that
        // point but is no crossing of the loop.
        {"the shorter way over the loop's first point, a zeroed crossing beside it",
         [&](Lists &l) { l.pass({{&a, &o1}, {&zero, &zero}}), l.pass({{&o2, &a}}); }, 1},
        {"the shorter way over the loop's first point, a crossing on it",
         [&](Lists &l) {
             // Stands at the same place as the zeroed crossing of the row before, but carries flag
             // 3, and that alone turns the answer from joined to refused.
             const M5LoopXing o0 = outerXing(0);
             l.pass({{&a, &o1}, {&o0, &a}}), l.pass({{&o2, &a}});
         },
         0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Lists l;
        r.build(l);
        const M5XsegList *lists = l.make();
        EXPECT_EQ(RkM5XsegLinkChk(2, lists, 0, 0, 1, 0), r.want);
    }
}

// ---- boundary trace -----------------------------------------------------

// A ball of 10 over the flat plane z = 0 and a closed 12-gon of radius 40
// about (50, 50) as loop 0 (13 points, the last repeating the first).
struct TraceScene {
    m5test::CutTool tool{10, 5};
    m5test::PolylineMap map;
    M5SrfRec part{};
    M5OpParams params{};
    M5CutCtl cut{};
    std::vector<std::array<double, 2>> pts;
    M5Pass *out = nullptr;
    int cap = 0, count = 0;
    TraceScene() {
        RkM5FreeTrimLoops();
        // The index is wrapped before the cosine is taken, so point 12 equals point 0 bit for bit;
        // the cosine of a full turn could differ from it in the last digits.
        for (int k = 0; k <= 12; ++k)
            pts.push_back({50 + 40 * std::cos(2 * kPi * (k % 12) / 12), 50 + 40 * std::sin(2 * kPi * (k % 12) / 12)});
        map.add(0, 1, pts);
        kelq::MapOptions mo;
        std::string msg;
        EXPECT_TRUE(kelq::buildSurface(kelq::makeSample(kelq::Sample::FlatPlane), mo, &part, nullptr, &msg)) << msg;
        params.tol = 0.01;
        params.driveSrf = map.record(1);
        params.nPartSrf = 1;
        params.partSrfs = &part;
        cut.refAxis[2] = 1;
        cut.maxTilt = 4;
        cut.maxAngStep = 0.2;
        // Comes last because it reads the tolerance and the drive surface out of params.
        EXPECT_EQ(RkM5TrimLoops(nullptr, &params, nullptr), 0);
    }
    ~TraceScene() {
        if (out) {
            // Runs to the capacity and not to the count, so that an array held by a record beyond
            // the counted ones is freed too.
            for (int i = 0; i < cap; ++i) RkMemFree(&out[i].locs);
            RkMemFree(&out);
        }
        kelq::freeSurface(&part);
        RkM5FreeTrimLoops();
    }
    // A location on loop 0 at segment k, fraction t.
    M5ToolLoc onLoop(int k, double t) const {
        // k runs from 0 to 11, as the segment needs point k + 1. Tip, crossing position, segment
        // and fraction all describe the same point of the loop, and the trace may start from any
        // of them.
        const auto &a = pts[size_t(k)], &b = pts[size_t(k + 1)];
        M5ToolLoc l = locAt(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), 1);
        l.xing.flag = 3;
        l.xing.seg = k;
        l.xing.frac = t;
        l.xing.loc.u = l.xing.loc.pt[0] = l.tip[0];
        l.xing.loc.v = l.xing.loc.pt[1] = l.tip[1];
        l.xing.loc.normal[2] = 1;
        l.hit.srf = 0;
        return l;
    }
    int trace(const M5ToolLoc &from, const M5ToolLoc &to, double linkDist = 20) {
        // Passes the scene's own array, count and capacity, so the result stays in `out` until the
        // destructor frees it.
        return RkM5BndTrace(&tool.prof, &tool.rec, &params, &cut, linkDist, &from, &to, &cap, &count, &out);
    }
};

TEST(IsoCutTrace, LoopPointsBetweenTheCrossingsTheShorterWay) {
    struct Row {
        const char *name;
        int kF;
        double tF;
        int kT;
        double tT;
        std::vector<int> want;  // loop points passed, in order
    };
    // With positions counted in segments, 1.5 to 4.5 is 3 of 12 and goes up over 2, 3 and 4. From
    // 10.5 to 1.5 the difference is -9, more than half the loop, so the way goes up over 11, 12
    // and 1 instead. In the last row the arrival lies 1e-5 of a side of about 20.7 past point 4,
    // well within tol = 0.01, so point 4 is left out.
    const Row rows[] = {
        {"s = 1, d above 0", 1, 0.5, 4, 0.5, {2, 3, 4}},
        {"s = 1, d below 0", 4, 0.5, 1, 0.5, {4, 3, 2}},
        {"s = 1, d = 0: no loop point", 2, 0.2, 2, 0.8, {}},
        {"s = -1, d below 0: upwards over the first point", 10, 0.5, 1, 0.5, {11, 12, 1}},
        {"s = -1, d above 0: downwards over the first point", 1, 0.5, 10, 0.5, {1, 0, 11}},
        {"arrival within tol of the last loop point", 1, 0.5, 4, 1e-5, {2, 3}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TraceScene sc;
        const M5ToolLoc from = sc.onLoop(r.kF, r.tF), to = sc.onLoop(r.kT, r.tT);
        // Copies to show that the trace leaves the caller's two locations untouched; the link must
        // hold its own.
        const M5ToolLoc from0 = from, to0 = to;
        ASSERT_EQ(sc.trace(from, to), 0);
        ASSERT_EQ(sc.count, 1);
        const M5Pass &p = sc.out[0];
        EXPECT_EQ(p.dirCode, -1);
        EXPECT_EQ(p.inUse, 1);
        ASSERT_GE(p.n, 2);
        EXPECT_EQ(std::memcmp(&from, &from0, sizeof from), 0);
        EXPECT_EQ(std::memcmp(&to, &to0, sizeof to), 0);
        EXPECT_EQ(std::memcmp(&p.locs[0], &from, sizeof from), 0) << "the link starts at the segment's end";
        EXPECT_EQ(std::memcmp(&p.locs[p.n - 1], &to, sizeof to), 0) << "the link arrives at the next start";
        // Loop points passed, in order; every location on the loop.
        std::vector<int> seen;
        // Each location must lie inside the pass's box, at the height of the plane and on the
        // loop, so points added between the loop's corners are held to the same tolerance.
        for (int j = 0; j < p.n; ++j) {
            const M5ToolLoc &l = p.locs[j];
            EXPECT_GE(l.tip[0], p.box.xmin);
            EXPECT_LE(l.tip[0], p.box.xmax);
            EXPECT_NEAR(l.tip[2], 0, sc.params.tol);
            double best = 1e300;
            for (int k = 0; k < 12; ++k) {
                const auto &a = sc.pts[size_t(k)], &b = sc.pts[size_t(k + 1)];
                const double dx = b[0] - a[0], dy = b[1] - a[1];
                // Foot of the perpendicular on side k, held to the side's ends; the least distance
                // over all twelve sides says how far the location is off the loop.
                double t = ((l.tip[0] - a[0]) * dx + (l.tip[1] - a[1]) * dy) / (dx * dx + dy * dy);
                t = std::fmax(0, std::fmin(1, t));
                best = std::fmin(best, std::hypot(l.tip[0] - a[0] - t * dx, l.tip[1] - a[1] - t * dy));
            }
            EXPECT_LE(best, sc.params.tol) << "location " << j << " off the loop";
            // The two ends are skipped, as they are the given locations and not points passed on
            // the way. The narrow limit of 1e-6 picks out the loop's corners and ignores locations
            // set between them.
            for (int k = 0; k < 12 && j > 0 && j + 1 < p.n; ++k)
                if (std::hypot(l.tip[0] - sc.pts[size_t(k)][0], l.tip[1] - sc.pts[size_t(k)][1]) < 1e-6)
                    seen.push_back(k);
            if (j > 0) {
                // Two locations closer than tol would make a step with hardly any length, so each
                // must move on from the one before.
                EXPECT_GT(std::hypot(l.tip[0] - p.locs[j - 1].tip[0], l.tip[1] - p.locs[j - 1].tip[1]), sc.params.tol)
                    << "location " << j << " repeats the one before";
            }
        }
        // Point 12 repeats point 0.
        std::vector<int> want;
        // Matches what the search above can report: it looks at points 0 to 11 only, so a passed
        // point 12 is seen as 0 and {11, 12, 1} becomes {11, 0, 1}. Comparing in order also checks
        // the direction taken.
        for (int k : r.want) want.push_back(k % 12);
        EXPECT_EQ(seen, want);
    }
}

TEST(IsoCutTrace, StraightLinksBetweenEndsOffTheLoops) {
    struct Row {
        const char *name;
        bool fromOn, toOn;
        int staleLoop;  // a loop index the store does not hold (-1: none)
        double gap;     // distance of the two ends
        bool linked;
    };
    // The link distance is 8 and counts as near, so 8 links and 8.001 does not. A crossing on loop
    // 5, which the store does not have, cannot be followed along a loop and is judged by distance
    // like an end off the loops.
    const Row rows[] = {
        {"both off, near", false, false, -1, 6, true},
        {"one off, near", true, false, -1, 6, true},
        {"both off, at the link distance", false, false, -1, 8, true},
        {"both off, just beyond the link distance", false, false, -1, 8.001, false},
        {"both off, far", false, false, -1, 30, false},
        {"on a loop the store no longer holds, near", true, true, 5, 6, true},
        {"on a loop the store no longer holds, far", true, true, 5, 30, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TraceScene sc;
        M5ToolLoc from = sc.onLoop(2, 0.5), to = from;
        to.tip[0] += r.gap;
        // The crossing's position moves along with the tip, so the gap is the same whichever of
        // the two the distance is taken from.
        to.xing.loc.pt[0] = to.xing.loc.u = to.tip[0];
        if (!r.fromOn) from.xing = offLoop();
        if (!r.toOn) to.xing = offLoop();
        // Follows the clearing above and is used only in rows that keep both crossings, so flag 3
        // stays together with a loop number that leads nowhere.
        if (r.staleLoop >= 0) from.xing.loop = to.xing.loop = r.staleLoop;
        from.param = 0.25, to.param = 0.75;
        const M5ToolLoc from0 = from, to0 = to;
        ASSERT_EQ(sc.trace(from, to, 8), 0);
        EXPECT_EQ(std::memcmp(&from, &from0, sizeof from), 0) << "from written";
        EXPECT_EQ(std::memcmp(&to, &to0, sizeof to), 0) << "to written";
        // Being too far apart is no error: the call still returns 0 and just adds no pass.
        if (!r.linked) {
            EXPECT_EQ(sc.count, 0);
            continue;
        }
        ASSERT_EQ(sc.count, 1);
        const M5Pass &p = sc.out[0];
        ASSERT_GE(p.n, 2);
        EXPECT_EQ(p.inUse, 1);
        EXPECT_EQ(p.dirCode, -1);
        EXPECT_EQ(p.startKind, 1);
        EXPECT_EQ(p.endKind, 1);
        // The ends are compared by position only and not byte for byte as on the boundary trace.
        EXPECT_NEAR(p.locs[0].tip[0], from.tip[0], 1e-9);
        EXPECT_NEAR(p.locs[p.n - 1].tip[0], to.tip[0], 1e-9);
        EXPECT_LE(p.box.xmin, from.tip[0]);
        EXPECT_GE(p.box.xmax, to.tip[0]);
        // The second end was moved in x only, so both share the y of `from`.
        EXPECT_LE(p.box.ymin, from.tip[1]);
        EXPECT_GE(p.box.ymax, from.tip[1]);
    }
}

TEST(IsoCutTrace, EndsOnDifferentLoopsGetNoLink) {
    TraceScene sc;
    // Both ends keep flag 3 and only the loop number differs, so there is no common loop to run
    // along. The trace must not fall back to a straight link here.
    M5ToolLoc from = sc.onLoop(2, 0.5), to = sc.onLoop(3, 0.5);
    to.xing.loop = 1;
    ASSERT_EQ(sc.trace(from, to), 0);
    EXPECT_EQ(sc.count, 0);
    EXPECT_NE(sc.out, nullptr);  // the room was made
}

// ---- the entry without a store ----------------------------------------

// Passes of locations along x at y = 10 i, without crossings; link
// distance 0 (no straight link).
struct PlainPasses {
    std::vector<std::vector<M5ToolLoc>> locs;
    M5Pass *p = nullptr;
    int n = 0;
    void add(const std::vector<int> &kinds, int dirCode) {
        std::vector<M5ToolLoc> v;
        for (size_t j = 0; j < kinds.size(); ++j) {
            // The pass number comes from locs.size() before the pass is stored, so each location
            // gets its own tip: x is three times its index, y ten times the pass number.
            M5ToolLoc l = locAt(double(j) * 3, 10.0 * double(locs.size()), kinds[j]);
            l.param = double(j);
            v.push_back(l);
        }
        locs.push_back(v);
        (void)dirCode;
    }
    void make(const std::vector<int> &dirCodes) {
        // The linker is given the addresses of n and p and leaves its own passes there, so the
        // input must be made with the library's allocator and not point into the vectors. dirCodes
        // needs one entry for each pass added.
        n = int(locs.size());
        // Zeroed memory leaves locs null for the empty passes, which get no array below.
        ASSERT_EQ(RkMemAllocZero(sizeof(M5Pass) * size_t(n), &p), 0);
        for (int i = 0; i < n; ++i) {
            M5Pass &q = p[i];
            q.n = q.cap = int(locs[size_t(i)].size());
            q.inUse = 1;
            q.dirCode = dirCodes[size_t(i)];
            if (q.n > 0) {
                ASSERT_EQ(RkMemAlloc(sizeof(M5ToolLoc) * size_t(q.n), &q.locs), 0);
                std::memcpy(q.locs, locs[size_t(i)].data(), sizeof(M5ToolLoc) * size_t(q.n));
            }
        }
    }
    ~PlainPasses() {
        // Frees whatever n and p hold at the end, which after a link call is the result and not
        // the input.
        for (int i = 0; p && i < n; ++i) RkMemFree(&p[i].locs);
        RkMemFree(&p);
    }
};

TEST(IsoCutLink, SegmentPassesKeepEveryLocationInOrder) {
    RkM5FreeTrimLoops();
    m5test::CutTool tool(10, 5);
    M5OpParams params{};
    params.tol = 0.01;
    M5CutCtl cut{};
    cut.refAxis[2] = 1;
    M5AppRetData links{};
    // With no link distance and no crossings nothing can be linked, so the output consists of the
    // segments alone.
    links.linkDistFactor = 0;
    PlainPasses in;
    in.add({1, 0, 1, -1, 0, 1, 1}, 0);  // three runs in one mapped curve
    // Gives no output pass, so the segments of the third input pass follow directly on those of
    // the first.
    in.add({}, 1);
    in.add({1, 1, 0, 1}, 0);             // a last location after a break
    in.make({0, 1, 0});
    in.p[0].locs[3].kind = -1;  // a run starting at a location of kind -1
    // Location 2 opens the run [2, 4], so its kind is the one that the second output pass must
    // show as startKind. The kind -1 does not break the run.
    in.p[0].locs[2].kind = -1;
    // Taken after the kinds are changed and before the call, which replaces the passes in `in`.
    const std::vector<std::vector<M5ToolLoc>> before = {
        std::vector<M5ToolLoc>(in.p[0].locs, in.p[0].locs + in.p[0].n),
        std::vector<M5ToolLoc>(in.p[2].locs, in.p[2].locs + in.p[2].n)};
    ASSERT_EQ(RkM5IsoCutLink(&tool.prof, &tool.rec, &params, &cut, &links, &in.n, &in.p), 0);
    // Pass 0: [0, 1], [2, 4], [5, 6]; pass 2: [0, 2], [3, 3].
    struct Want {
        int src, first, last, dirCode, startKind;
    };
    // The kinds 1, 0, -1, -1, 0, 1, 1 break after locations 1 and 4, which gives three segments;
    // 1, 1, 0, 1 breaks after 2 and leaves location 3 as a pass of its own.
    const Want want[] = {{0, 0, 1, 0, 1}, {0, 2, 4, 0, -1}, {0, 5, 6, 0, 1}, {2, 0, 2, 0, 1}, {2, 3, 3, 0, 1}};
    ASSERT_EQ(in.n, 5);
    for (int k = 0; k < in.n; ++k) {
        SCOPED_TRACE("output pass " + std::to_string(k));
        const M5Pass &q = in.p[k];
        const Want &w = want[k];
        // Only the two passes with locations were saved, so source pass 2 is the second entry.
        const std::vector<M5ToolLoc> &src = before[w.src == 0 ? 0 : 1];
        ASSERT_EQ(q.n, w.last - w.first + 1);
        EXPECT_EQ(q.inUse, 1);
        EXPECT_EQ(q.cap, 0);
        EXPECT_EQ(q.dirCode, w.dirCode);
        EXPECT_EQ(q.startKind, w.startKind);
        EXPECT_EQ(q.endKind, src[size_t(w.last)].kind);
        EXPECT_EQ(std::memcmp(q.locs, &src[size_t(w.first)], sizeof(M5ToolLoc) * size_t(q.n)), 0);
        // x rises with the index, so the first and last location give the box: for [2, 4] it runs
        // from 6 to 12.
        EXPECT_DOUBLE_EQ(q.box.xmin, src[size_t(w.first)].tip[0]);
        EXPECT_DOUBLE_EQ(q.box.xmax, src[size_t(w.last)].tip[0]);
    }
}

TEST(IsoCutLink, EmptyPassesGiveThePassLinkersResult) {
    RkM5FreeTrimLoops();
    m5test::CutTool tool(10, 5);
    M5OpParams params{};
    params.tol = 0.01;
    M5CutCtl cut{};
    cut.refAxis[2] = 1;
    M5AppRetData links{};
    links.linkKind = 7;
    links.linkDistFactor = 50;
    for (int nPass : {1, 3}) {
        SCOPED_TRACE(std::to_string(nPass) + " empty passes");
        // Two equal sets, since each call rewrites the count and array it is given.
        PlainPasses a, b;
        for (int i = 0; i < nPass; ++i) a.add({}, 0), b.add({}, 0);
        a.make(std::vector<int>(size_t(nPass), 0));
        b.make(std::vector<int>(size_t(nPass), 0));
        const int sa = RkM5IsoCutLink(&tool.prof, &tool.rec, &params, &cut, &links, &a.n, &a.p);
        const int sb = RkM5PlncutLink(&tool.prof, &tool.rec, &params, &cut, &links, &b.n, &b.p);
        // The two results are compared with each other and not with 0, so this holds whatever
        // status the pass linker returns for empty passes.
        EXPECT_EQ(sa, sb);
        EXPECT_EQ(a.n, b.n);
        for (int i = 0; i < a.n && i < b.n; ++i) EXPECT_EQ(a.p[i].n, b.p[i].n);
    }
}

}  // namespace
