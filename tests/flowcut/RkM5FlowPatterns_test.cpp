// Flow patterns over the rungs of a flow-line record: the position and
// ring counts, the roles and senses of the passes, the geometry of the
// passes over MAT.brep's guide lines (points on their lines, equal
// fractions, links that follow a curved line, blends, nested rings), the
// kinds, the reuse of a caller's pass array and hostile input.
#include "support/fixtures.h"
#include "support/flowparts.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using m5test::FlowRec;

using Pattern = int (*)(void *, void *, const M5OpParams *, M5CutCtl *, const M5FlowLine *, int *, int *, M5Pass **);
// The three patterns share one signature, so a test can loop over them and still tell them apart
// by comparing fn.
struct Named {
    const char *name;
    Pattern fn;
};
const Named kAcross{"across", RkM5FlowAcross}, kAlong{"along", RkM5FlowAlong}, kSpiral{"spiral", RkM5FlowSpiral};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Tests compare differences of this count, so blocks that were live beforehand do not matter.
long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// A caller's pass array, every entry's points freed with it.
struct Passes {
    int cap = 0, count = 0;
    M5Pass *p = nullptr;
    ~Passes() { clear(); }
    // Walks the capacity and not the count, because entries past the count can hold points too, as
    // those made by stale() do. The points have to go before the array that holds their pointers.
    void clear() {
        for (int i = 0; p && i < cap; ++i) RkMemFree(&p[i].locs);
        RkMemFree(&p);
        cap = count = 0;
    }
};

struct Opts {
    double tol = 0.01, step = 1;
    int dirCtl = 0, code = 0;
};

// The log is cleared first so that records read afterwards belong to this call. The cut control is
// local, and cutOut gets its state after the call, which is how a test sees a step the pattern has
// raised.
int run(const Named &pat, const M5FlowLine *rec, Passes &out, const Opts &r = {}, M5CutCtl *cutOut = nullptr) {
    M5OpParams params{};
    params.tol = r.tol;
    M5CutCtl cut{};
    cut.step = r.step, cut.dirCtl = r.dirCtl, cut.oneWay = r.code;
    hy::clearLogRecords();
    const int st = pat.fn(nullptr, nullptr, &params, &cut, rec, &out.cap, &out.count, &out.p);
    if (cutOut) *cutOut = cut;
    return st;
}

double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// ---- counts, roles and senses over a straight band ----------------------------

struct CountRow {
    const char *name;
    Named pat;
    double L, W;
    int dirCtl;
    // 1 for a pass that runs on line A or line B, 0 for the rest: rungs, blends, inner rings and
    // the links between them. The same pattern can therefore give a link either role, 1 in the
    // across pattern and 0 in the along pattern.
    std::vector<int> roles;
    std::vector<std::array<double, 2>> first;  // each pass's first point as (x / L, y / W)
};

TEST(FlowPatternCounts, PositionsRingsRolesAndSensesOverABand) {
    // Ring ends are counted in eighths of the length: the first inner ring stops at 7/8 and the
    // second at 6/8, while lines A and B run to the full length.
    const double t3 = 1.0 / 3, e8 = 7.0 / 8, s8 = 6.0 / 8;
    // With the step at 1, a length of 2.5 takes 3 positions, at 0, 0.5 and 1, and a length below
    // the step still takes 2. The spiral needs an even number of lines across, so 2.5 gives 4 and
    // 5.5 gives 6. For R = 4 it goes out on line A, over at x = L, back on line B, out again at
    // 1/3, over at 7/8 and back at 2/3. Zigzag adds a link from (0, 1) to (0, 2/3) and runs that
    // ring the other way round.
    const std::vector<CountRow> rows = {
        {"across, longer line below the step: n = 2", kAcross, 0.8, 3, 1, {0, 1, 0}, {{0, 0}, {0, 1}, {1, 1}}},
        {"across, n = 2, one way", kAcross, 0.8, 3, 0, {0, 0}, {{0, 0}, {1, 0}}},
        {"across, L / step = 2.5: n = 3, zigzag", kAcross, 2.5, 3, 1, {0, 1, 0, 1, 0},
         {{0, 0}, {0, 1}, {0.5, 1}, {0.5, 0}, {1, 0}}},
        {"along, W / step = 2.5: n = 3", kAlong, 4, 2.5, 0, {1, 0, 1}, {{0, 0}, {0, 0.5}, {0, 1}}},
        {"along, n = 3, zigzag", kAlong, 4, 2.5, 1, {1, 0, 0, 0, 1}, {{0, 0}, {1, 0}, {1, 0.5}, {0, 0.5}, {0, 1}}},
        {"along, n = 2, zigzag: line B reversed", kAlong, 4, 0.8, 1, {1, 0, 1}, {{0, 0}, {1, 0}, {1, 1}}},
        {"spiral, ratio 2.5: R = 4, one ring at 1/3, 2/3", kSpiral, 9, 2.5, 0, {1, 0, 1, 0, 0, 0},
         {{0, 0}, {1, 0}, {1, 1}, {0, t3}, {e8, t3}, {e8, 2 * t3}}},
        {"spiral, R = 4, zigzag: the ring in sense -1 after a link from line B's end", kSpiral, 9, 2.5, 1,
         {1, 0, 1, 0, 0, 0, 0}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2 * t3}, {e8, 2 * t3}, {e8, t3}}},
        {"spiral, R = 6: rings (0.2, 0.8), (0.4, 0.6)", kSpiral, 9, 5.5, 0, {1, 0, 1, 0, 0, 0, 0, 0, 0},
         {{0, 0}, {1, 0}, {1, 1}, {0, 0.2}, {e8, 0.2}, {e8, 0.8}, {0, 0.4}, {s8, 0.4}, {s8, 0.6}}},
        {"spiral, R = 6, zigzag: senses -1, +1", kSpiral, 9, 5.5, 1, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.8}, {e8, 0.8}, {e8, 0.2}, {0, 0.2}, {0, 0.4}, {s8, 0.4}, {s8, 0.6}}},
        {"spiral, lines no longer than the step: N = 2, no inner ring", kSpiral, 0.8, 5.5, 1, {1, 0, 1},
         {{0, 0}, {1, 0}, {1, 1}}},
        {"spiral, longest rung below the step: R = 2", kSpiral, 9, 0.5, 1, {1, 0, 1}, {{0, 0}, {1, 0}, {1, 1}}},
    };
    for (const CountRow &row : rows) {
        SCOPED_TRACE(row.name);
        FlowRec f;
        m5test::bandRecord(&f.rec, row.L, row.W, 11);
        Passes out;
        Opts r;
        r.dirCtl = row.dirCtl;
        ASSERT_EQ(run(row.pat, &f.rec, out, r), 0);
        ASSERT_EQ(out.count, (int)row.roles.size());
        for (int i = 0; i < out.count; ++i) {
            SCOPED_TRACE("pass " + std::to_string(i));
            const M5Pass &p = out.p[i];
            EXPECT_EQ(p.dirCode, row.roles[size_t(i)]);
            EXPECT_EQ(p.inUse, 1);
            ASSERT_GE(p.n, 2);
            // Divided by the band's size, so that one table of fractions serves bands of different
            // length and width.
            EXPECT_NEAR(p.locs[0].tip[0] / row.L, row.first[size_t(i)][0], 1e-9);
            EXPECT_NEAR(p.locs[0].tip[1] / row.W, row.first[size_t(i)][1], 1e-9);
            // Every pass starts where the one before ended once linked.
            if (row.dirCtl == 1 && i > 0) {
                // One way leaves gaps between the passes, so continuity is asked of zigzag alone.
                const M5Pass &q = out.p[i - 1];
                EXPECT_LT(dist(q.locs[q.n - 1].tip, p.locs[0].tip), 1e-12);
            }
        }
    }
}

TEST(FlowPatternCounts, AStepBelowTwiceTheToleranceIsRaised) {
    for (const Named &pat : {kAcross, kAlong, kSpiral}) {
        SCOPED_TRACE(pat.name);
        FlowRec f;
        m5test::bandRecord(&f.rec, 1, 0.1, 5);
        Passes out;
        M5CutCtl cut;
        Opts r;
        // Half the tolerance of 0.01. The pattern has to work with twice the tolerance, 0.02, and
        // write that back into the caller's cut control.
        r.step = 0.005;
        ASSERT_EQ(run(pat, &f.rec, out, r, &cut), 0);
        EXPECT_EQ(cut.step, 0.02);
        // The raised step counts: along the 0.1 rungs at 0.02, 5 passes.
        if (pat.fn == RkM5FlowAlong) {
            // One way adds no links, so passes equal positions: 0.1 / 0.02 = 5, where the unraised
            // step would ask for 20.
            EXPECT_EQ(out.count, 5);
        }
    }
}

TEST(FlowPatternCounts, DirectionCodeThreeReversesTheSpiralsPassesAndPoints) {
    FlowRec f;
    m5test::bandRecord(&f.rec, 9, 5.5, 11);
    for (int dirCtl : {0, 1}) {
        Passes fwd, rev;
        Opts r;
        r.dirCtl = dirCtl;
        ASSERT_EQ(run(kSpiral, &f.rec, fwd, r), 0);
        r.code = 3;
        ASSERT_EQ(run(kSpiral, &f.rec, rev, r), 0);
        ASSERT_EQ(rev.count, fwd.count);
        for (int i = 0; i < fwd.count; ++i) {
            // Pass i of the forward result answers to pass count - 1 - i of the reversed one, and
            // point k to point n - 1 - k. Whole locations are compared by bytes, so reversing may
            // change nothing but the order; axes and projection directions keep their sense.
            const M5Pass &a = fwd.p[i], &b = rev.p[rev.count - 1 - i];
            ASSERT_EQ(a.n, b.n);
            EXPECT_EQ(a.dirCode, b.dirCode);
            for (int k = 0; k < a.n; ++k)
                EXPECT_EQ(std::memcmp(&a.locs[k], &b.locs[b.n - 1 - k], sizeof(M5ToolLoc)), 0) << i << " " << k;
        }
        // The last pass of the result is line A reversed.
        const M5Pass &lastPass = rev.p[rev.count - 1];
        EXPECT_EQ(lastPass.dirCode, 1);
        EXPECT_NEAR(lastPass.locs[0].tip[0], 9, 1e-12);
        EXPECT_NEAR(lastPass.locs[lastPass.n - 1].tip[0], 0, 1e-12);
    }
}

// ---- locations, kinds and the caller's array ------------------------------------

TEST(FlowPatternKinds, GuidePointsTakeKindSixOnlyWhenTheFlagIsMinusOne) {
    for (int flag : {0, -1}) {
        FlowRec f;
        m5test::bandRecord(&f.rec, 9, 5.5, 11);
        f.rec.flag = flag;
        // The flag changes the kind of points on the guide lines; blended points in between have
        // kind 10 under both flags.
        const int guide = flag == -1 ? 6 : 1;
        for (const Named &pat : {kAcross, kAlong, kSpiral}) {
            SCOPED_TRACE(std::string(pat.name) + (flag ? " flag -1" : " flag 0"));
            Passes out;
            Opts r;
            r.dirCtl = 1;
            ASSERT_EQ(run(pat, &f.rec, out, r), 0);
            int blends = 0;
            for (int i = 0; i < out.count; ++i)
                for (int k = 0; k < out.p[i].n; ++k) {
                    const M5ToolLoc &l = out.p[i].locs[k];
                    // The band's guide lines lie at y = 0 and y = 5.5, so y alone tells a guide
                    // point from a blend. The ends of a link that touch a guide line count as
                    // guide points.
                    const bool onGuide = std::fabs(l.tip[1]) < 1e-12 || std::fabs(l.tip[1] - 5.5) < 1e-12;
                    EXPECT_EQ(l.kind, onGuide ? guide : 10) << i << " " << k;
                    blends += l.kind == 10;
                    EXPECT_EQ(l.pieceId, -1);
                    EXPECT_EQ(l.hit.srf, -1);
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(l.prjDir[c], -l.axis[c]);
                    // An all-zero location to compare against: the crossing and projection control
                    // blocks must come out cleared, not holding leftovers of the allocation.
                    M5ToolLoc z;
                    std::memset(&z, 0, sizeof z);
                    EXPECT_EQ(std::memcmp(&l.xing, &z.xing, sizeof z.xing), 0);
                    EXPECT_EQ(std::memcmp(&l.prjCtl, &z.prjCtl, sizeof z.prjCtl), 0);
                }
            // Across passes join line A to line B directly and their links stay on those lines, so
            // that pattern makes no blends. The other two must make some, or the kind 10 check
            // above would have tested nothing.
            EXPECT_EQ(blends > 0, pat.fn != RkM5FlowAcross);
        }
    }
}

// A caller's array of stale passes: capacity `cap`, every entry with points
// and fields of an earlier operation.
void stale(Passes &out, int cap) {
    // Fills the entries with values a pattern does not write, such as inUse 5, dirCode 7 and a box
    // of 42s, so that a leftover is easy to spot. It returns void because the ASSERT macros need
    // that; the caller gets the array through out.
    out.clear();
    ASSERT_EQ(RkMemAllocZero(int(sizeof(M5Pass)) * cap, &out.p), 0);
    out.cap = cap;
    for (int i = 0; i < cap; ++i) {
        M5Pass &p = out.p[i];
        ASSERT_EQ(RkMemAllocZero(int(sizeof(M5ToolLoc)) * 3, &p.locs), 0);
        p.n = p.cap = 3, p.inUse = 5, p.dirCode = 7, p.startKind = -1, p.endKind = 1;
        p.box = M5Box{42, 42, 42, 42, 42, 42};
    }
}

TEST(FlowPatternArray, AReusedArrayKeepsNoStalePointsOrFields) {
    FlowRec f;
    m5test::bandRecord(&f.rec, 9, 2.5, 11);
    for (const Named &pat : {kAcross, kAlong, kSpiral})
        for (int cap : {100, 3}) {
            SCOPED_TRACE(std::string(pat.name) + (cap > 10 ? ", larger array" : ", smaller array"));
            Passes out;
            stale(out, cap);
            Opts r;
            r.dirCtl = 1;
            // Measured after stale(), so it already counts the array and its point blocks, one for
            // each entry.
            const long long before = liveBlocks();
            ASSERT_EQ(run(pat, &f.rec, out, r), 0);
            ASSERT_GE(out.cap, out.count);
            if (cap > 10) {
                // An array that is large enough keeps its capacity; the one of 3 has to grow.
                EXPECT_EQ(out.cap, 100);
            }
            // The old point arrays are gone: one block per pass, and the array.
            EXPECT_EQ(liveBlocks() - before, out.count - cap);
            // The spiral over this band makes 7 passes, so the live blocks change by 7 - 100 = -93
            // for the larger array and by 7 - 3 = 4 for the smaller one. The pass array itself is
            // one block before and after and cancels out.
            M5Pass zero;
            std::memset(&zero, 0, sizeof zero);
            for (int i = 0; i < out.cap; ++i) {
                // Works on a copy, so that blanking the pointer below does not lose the points
                // that out has to free.
                M5Pass p = out.p[i];
                if (i < out.count) {
                    EXPECT_EQ(p.inUse, 1);
                    EXPECT_EQ(p.cap, p.n);
                    EXPECT_TRUE(p.dirCode == 0 || p.dirCode == 1);
                    // Blanks the fields a written pass is meant to have. What is left, the box and
                    // the end kinds among it, must be zero, just like the entries past the count,
                    // which must hold no points either.
                    p.n = p.cap = p.inUse = p.dirCode = 0, p.locs = nullptr;
                }
                EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0) << "entry " << i;
            }
        }
}

TEST(FlowPatternArray, FewerThanTwoRungsGiveNoPass) {
    for (int n : {0, 1}) {
        FlowRec f;
        m5test::bandRecord(&f.rec, 9, 2.5, 2);
        // Shortens a sound two-rung record. Too few rungs is not an error: the status is 0 and the
        // count falls from 9 to 0.
        f.rec.n = n;
        for (const Named &pat : {kAcross, kAlong, kSpiral}) {
            Passes out;
            out.count = 9;
            EXPECT_EQ(run(pat, &f.rec, out), 0) << pat.name;
            EXPECT_EQ(out.count, 0);
            EXPECT_EQ(out.p, nullptr);
        }
    }
}

// Each row spoils one thing and expects status 1 with the outputs, the cut control and the number
// of live blocks as they were.
TEST(FlowPatternFaults, BadInputIsRefusedWithNothingWritten) {
    struct Row {
        const char *name;
        int what;  // 0 the record spoiled; 1..6 an argument null; 7 tol; 8 step
        double value;
    };
    const std::vector<Row> rows = {
        {"null block of parameters", 1, 0}, {"null cut control", 2, 0},   {"null record", 3, 0},
        {"null capacity", 4, 0},            {"null count", 5, 0},         {"null array address", 6, 0},
        {"tolerance 0", 7, 0},              {"tolerance -1", 7, -1},      {"tolerance NaN", 7, kNaN},
        {"tolerance infinite", 7, kInf},    {"step 0", 8, 0},             {"step -1", 8, -1},
        {"step NaN", 8, kNaN},              {"step infinite", 8, kInf},   {"NaN rung point", 0, 1},
        {"infinite arc length", 0, 2},      {"NaN longest rung", 0, 3},   {"rungs without array", 0, 4},
        {"NaN axis", 0, 5},
    };
    for (const Named &pat : {kAcross, kAlong, kSpiral})
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(pat.name) + ": " + row.name);
            FlowRec f;
            m5test::bandRecord(&f.rec, 9, 2.5, 11);
            // One row nulls the array pointer, so it is kept here and put back before f goes out
            // of scope.
            M5FlowRung *keep = f.rec.rungs;
            if (row.what == 0) {
                // The spoiled values sit in the middle, last and first rung and touch a point, an
                // arc length and a normal, so a check of one end of the record or of one field
                // would not pass.
                if (row.value == 1) f.rec.rungs[4].ptB.pt[2] = kNaN;
                if (row.value == 2) f.rec.rungs[10].sB = kInf;
                if (row.value == 3) f.rec.maxLen = kNaN;
                if (row.value == 4) f.rec.rungs = nullptr;
                if (row.value == 5) f.rec.rungs[0].ptA.normal[0] = kNaN;
            }
            M5OpParams params{};
            params.tol = row.what == 7 ? row.value : 0.01;
            M5CutCtl cut{};
            // Below twice the tolerance on purpose: good input would have this step raised to
            // 0.02, so finding 0.001 afterwards shows that the refusal came before the raise.
            cut.step = row.what == 8 ? row.value : 0.001;
            const M5CutCtl cut0 = cut;
            // 77 is a marker that shows whether the count was written.
            int cap = 0, count = 77;
            M5Pass *passes = nullptr;
            const long long before = liveBlocks();
            const int st = pat.fn(nullptr, nullptr, row.what == 1 ? nullptr : &params, row.what == 2 ? nullptr : &cut,
                                  row.what == 3 ? nullptr : &f.rec, row.what == 4 ? nullptr : &cap,
                                  row.what == 5 ? nullptr : &count, row.what == 6 ? nullptr : &passes);
            EXPECT_EQ(st, 1);
            EXPECT_EQ(count, 77);
            EXPECT_EQ(cap, 0);
            EXPECT_EQ(passes, nullptr);
            EXPECT_EQ(liveBlocks(), before);
            EXPECT_EQ(std::memcmp(&cut, &cut0, sizeof cut), 0) << "the step not raised";
            f.rec.rungs = keep;
        }
}

TEST(FlowPatternFaults, APositionCountBeyondAnyArrayIsAnAllocationFailure) {
    FlowRec f;
    m5test::bandRecord(&f.rec, 9, 2.5, 11);
    for (const Named &pat : {kAcross, kAlong, kSpiral})
        for (double step : {1e-300, 1e-9}) {
            SCOPED_TRACE(pat.name);
            Passes out;
            Opts r;
            // A tolerance of a quarter of the step keeps twice the tolerance below the step, which
            // is therefore not raised to something affordable.
            r.tol = step / 4, r.step = step;
            // Status 2 is the allocation failure, as against 1 for refused input. The count is
            // still set to 0.
            EXPECT_EQ(run(pat, &f.rec, out, r), 2);
            EXPECT_EQ(out.count, 0);
            const auto recs = m5test::moduleRecords();
            ASSERT_EQ(recs.size(), 1u);
            // rfind with position 0 tests for a prefix, so the record may carry more text after
            // the message.
            EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u);
            EXPECT_EQ(recs[0].path, std::string("src/flowcut/RkM5Flow") + (pat.fn == RkM5FlowAcross  ? "Across"
                                                                           : pat.fn == RkM5FlowAlong ? "Along"
                                                                                                     : "Spiral"));
        }
}

// ---- MAT.brep's guide lines ----------------------------------------------------

using m5test::FlowPts;

struct Polyline {
    FlowPts p;
    std::vector<double> s;  // arc length at each vertex
    // Distance of q from the line, and the arc length of its foot.
    double foot(const double *q, double *at) const {
        // Projects q on each segment and keeps the nearest. RkDistPtSeg gives the squared
        // distance, hence the root, and t is the fraction along the segment that turns into arc
        // length. On a tie the earlier segment wins, so the shared end point of a closed line
        // reports arc length 0. With fewer than two vertices it returns 1e300 and leaves *at
        // alone.
        double best = 1e300;
        for (size_t i = 1; i < p.size(); ++i) {
            double seg[6] = {p[i - 1][0], p[i - 1][1], p[i - 1][2], p[i][0], p[i][1], p[i][2]}, f[3], t;
            const double d = std::sqrt(RkDistPtSeg(q, seg, f, &t));
            if (d < best) best = d, *at = s[i - 1] + t * (s[i] - s[i - 1]);
        }
        return best;
    }
};

// Lines A and B as the rungs hold them.
void guideLines(const M5FlowLine &rec, Polyline &A, Polyline &B) {
    // Both lines must come in empty, since vertices and arc lengths are appended.
    for (int k = 0; k < rec.n; ++k) {
        const M5FlowRung &r = rec.rungs[k];
        A.p.push_back({r.ptA.pt[0], r.ptA.pt[1], r.ptA.pt[2]});
        B.p.push_back({r.ptB.pt[0], r.ptB.pt[1], r.ptB.pt[2]});
    }
    // Arc length is summed from the chords between vertices instead of being read from the rungs,
    // which keeps the expected values independent of the record's own sA and sB.
    for (Polyline *l : {&A, &B}) {
        l->s.push_back(0);
        for (size_t i = 1; i < l->p.size(); ++i) l->s.push_back(l->s.back() + dist(l->p[i].data(), l->p[i - 1].data()));
    }
}

struct MatRecords {
    FlowRec edges, sections;
    bool ok = false;
    MatRecords() { ok = m5test::matEdgeRecord(&edges.rec) && m5test::matSectionRecord(&sections.rec); }
};

TEST(FlowPatternParts, AcrossPassesJoinEqualFractionsAndLinksFollowTheLines) {
    MatRecords mat;
    ASSERT_TRUE(mat.ok);
    for (const M5FlowLine *rec : {&mat.edges.rec, &mat.sections.rec}) {
        Polyline A, B;
        guideLines(*rec, A, B);
        const double LA = A.s.back(), LB = B.s.back();
        Passes out;
        Opts r;
        // The longer line is 7.3 steps long, which takes 8 positions and so 7 equal intervals.
        // Zigzag then gives 8 across passes and 7 links, 15 in all.
        r.dirCtl = 1, r.step = std::max(LA, LB) / 7.3;
        ASSERT_EQ(run(kAcross, rec, out, r), 0);
        ASSERT_EQ(out.count, 2 * 8 - 1);
        int across = 0, inner = 0;
        for (int i = 0; i < out.count; ++i) {
            const M5Pass &p = out.p[i];
            for (int k = 0; k < p.n; ++k) {
                double at = 0;
                EXPECT_LT(std::min(A.foot(p.locs[k].tip, &at), B.foot(p.locs[k].tip, &at)), 1e-9) << i << " " << k;
            }
            if (p.dirCode == 0) {
                // Across: the A point and the B point at the same fraction, k / 7.
                ASSERT_EQ(p.n, 2);
                // Even passes go across and change sense in turn: pass 0 runs from A to B, pass 2
                // from B to A. Swapping the two points for i % 4 == 2 makes a the point on line A
                // in both cases.
                const M5ToolLoc &a = p.locs[i % 4 == 2 ? 1 : 0], &b = p.locs[i % 4 == 2 ? 0 : 1];
                double fa = 0, fb = 0;
                ASSERT_LT(A.foot(a.tip, &fa), 1e-9);
                ASSERT_LT(B.foot(b.tip, &fb), 1e-9);
                // (A closed line's end is its start.)
                const double da = fa / LA - across / 7.0, db = fb / LB - across / 7.0;
                // Removing the nearest whole number lets the last position of a closed line pass:
                // its foot is found at 0 instead of 1, a difference of -1.
                EXPECT_NEAR(da - std::round(da), 0, 1e-9);
                EXPECT_NEAR(db - std::round(db), 0, 1e-9);
                ++across;
                continue;
            }
            // A link along its line: every vertex strictly between its ends,
            // nothing else; no segment leaves the line (no chord).
            const Polyline &L = i % 4 == 1 ? B : A;
            // Link i joins positions (i - 1) / 2 and (i + 1) / 2. Link 5, for example, runs on
            // line B from 2/7 to 3/7 of its length.
            const double s0 = L.s.back() * ((i - 1) / 2) / 7.0, s1 = L.s.back() * ((i + 1) / 2) / 7.0;
            int between = 0;
            // The margin of 1e-9 leaves out a vertex that coincides with an end of the link, which
            // is already one of the link's two end points.
            for (double s : L.s) between += s > s0 + 1e-9 && s < s1 - 1e-9;
            EXPECT_EQ(p.n - 2, between) << "link " << i;
            inner += between;
            for (int k = 1; k < p.n; ++k) {
                double mid[3], at = 0;
                // End points on the line do not prove that the piece between them is, so the
                // middle of each segment is tested; a chord across a bend would miss the line
                // there.
                for (int c = 0; c < 3; ++c) mid[c] = 0.5 * (p.locs[k - 1].tip[c] + p.locs[k].tip[c]);
                EXPECT_LT(L.foot(mid, &at), 1e-9) << "link " << i << " segment " << k;
            }
        }
        EXPECT_EQ(across, 8);
        // Makes sure the lines do have vertices inside the links, without which following the line
        // could not be told from cutting straight across.
        EXPECT_GT(inner, 10);
    }
}

TEST(FlowPatternParts, AlongBlendsLieAtTheirFractionOfEachRung) {
    MatRecords mat;
    ASSERT_TRUE(mat.ok);
    for (const M5FlowLine *rec : {&mat.edges.rec, &mat.sections.rec})
        for (int dirCtl : {0, 1}) {
            Passes out;
            Opts r;
            // 4.5 steps on the longest rung give 5 positions, so pass k lies at t = k / 4: line A
            // at 0, blends at 0.25, 0.5 and 0.75, line B at 1.
            r.dirCtl = dirCtl, r.step = rec->maxLen / 4.5;
            ASSERT_EQ(run(kAlong, rec, out, r), 0);
            // n = 5: line A, three blends, line B (and four links).
            ASSERT_EQ(out.count, dirCtl ? 9 : 5);
            int k = 0;
            for (int i = 0; i < out.count; ++i) {
                const M5Pass &p = out.p[i];
                // Links have two points and the other passes one point for each rung. A record of
                // two rungs could not be told apart this way, so nothing is skipped there.
                if (p.n == 2 && rec->n != 2) continue;  // a link
                ASSERT_EQ(p.n, rec->n);
                const double t = k / 4.0;
                // k counts the passes without the links. In zigzag the odd ones run backwards, so
                // their point j comes from rung n - 1 - j.
                const bool back = dirCtl && k % 2 == 1;
                for (int j = 0; j < p.n; ++j) {
                    const M5FlowRung &g = rec->rungs[back ? p.n - 1 - j : j];
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(p.locs[j].tip[c], g.ptA.pt[c] + t * (g.ptB.pt[c] - g.ptA.pt[c]), 1e-9);
                    EXPECT_NEAR(std::hypot(p.locs[j].axis[0], p.locs[j].axis[1], p.locs[j].axis[2]), 1, 1e-12);
                    // The parameter is line A's arc length at the rung for every fraction, line B
                    // included.
                    EXPECT_EQ(p.locs[j].param, g.sA);
                }
                ++k;
            }
            EXPECT_EQ(k, 5);
        }
}

TEST(FlowPatternParts, SpiralRingsAreNested) {
    MatRecords mat;
    ASSERT_TRUE(mat.ok);
    for (const M5FlowLine *rec : {&mat.edges.rec, &mat.sections.rec}) {
        Passes out;
        Opts r;
        r.step = rec->maxLen / 5.5;  // R = 6; the lines are longer
        ASSERT_EQ(run(kSpiral, rec, out, r), 0);
        ASSERT_EQ(out.count, 9);
        // Ring c's lines at c / 5 and 1 - c / 5 of every rung up to their
        // far end, each ring ending before the one outside it.
        int lastIn = rec->n + 1, lastOut = rec->n + 1;
        for (int c = 1; c <= 2; ++c) {
            // One way, the outermost ring takes passes 0 to 2 and ring c passes 3c to 3c + 2: out
            // at c / 5, over, and back at 1 - c / 5. Ring 2 is passes 6 to 8, at 0.4 and 0.6.
            const M5Pass &in = out.p[3 * c], &conn = out.p[3 * c + 1], &outer = out.p[3 * c + 2];
            EXPECT_EQ(conn.n, 2);
            EXPECT_LT(in.n, lastIn);
            EXPECT_LT(outer.n, lastOut);
            lastIn = in.n, lastOut = outer.n;
            // The last point is left out because the far end of a ring need not fall on a rung.
            for (int j = 0; j + 1 < in.n; ++j) {
                const M5FlowRung &g = rec->rungs[j];
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(in.locs[j].tip[k], g.ptA.pt[k] + c / 5.0 * (g.ptB.pt[k] - g.ptA.pt[k]), 1e-9);
            }
            // This line starts at the far end, so its first point is the one left out and the
            // rungs are met in falling order: with 5 points, point 1 belongs to rung 3 and point 4
            // to rung 0.
            for (int j = 1; j < outer.n; ++j) {
                const M5FlowRung &g = rec->rungs[outer.n - 1 - j];
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(outer.locs[j].tip[k], g.ptA.pt[k] + (1 - c / 5.0) * (g.ptB.pt[k] - g.ptA.pt[k]), 1e-9);
            }
            // Within a ring the three passes join without a gap, even though one way leaves gaps
            // between rings.
            EXPECT_LT(dist(in.locs[in.n - 1].tip, conn.locs[0].tip), 1e-12);
            EXPECT_LT(dist(conn.locs[1].tip, outer.locs[0].tip), 1e-12);
        }
    }
}

}  // namespace
