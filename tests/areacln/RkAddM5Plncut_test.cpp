// Cut output of passes: pieces at breaks, host cuts and their records, the
// growth of the cut list, arc fitting and the failure statuses.
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/camdisp.h"
#include "kelq/testing/logging.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Hand-built passes go through RkAddM5Plncut, and the tests compare what comes back in three
// places: the caller's cut list, the cuts stored in the database and the box of the tips. Pass
// makes the input, CutList holds and frees the output, and write joins the two with defaults for
// the other arguments. The cut database, the log records and the armed faults are shared by the
// whole process. Each test therefore resets the cuts before it writes, and a fault is disarmed
// before the results are checked.
constexpr const char *kPath = "src/areacln/RkAddM5Plncut";

// A pass whose every field of location i is its own: tips on a wavy line,
// axes leaning with i, distinct normals, projection directions and
// projection controls.
struct Pass {
    M5Pass p{};
    // The number of kinds sets the number of locations. startKind is held apart from kinds[0], so
    // a test can make them differ and see which one reaches the record.
    Pass(const std::vector<int> &kinds, int startKind = 1) {
        const int n = static_cast<int>(kinds.size());
        p.n = p.cap = n;
        p.inUse = 1;
        p.startKind = startKind;
        // An empty pass keeps locs null, which is the input the short-pass test needs for n = 0.
        if (n) {
            EXPECT_EQ(RkMemAllocZero(n * static_cast<int>(sizeof(M5ToolLoc)), &p.locs), 0);
        }
        for (int i = 0; i < n; ++i) {
            M5ToolLoc &l = p.locs[i];
            l.kind = kinds[static_cast<size_t>(i)];
            // Location 4, for example, gets the tip (8, 0.3, 1.6). The x value alone tells the
            // locations apart, so a record filled from a neighbour fails.
            l.tip[0] = 2.0 * i, l.tip[1] = 0.3 * (i % 3), l.tip[2] = 0.1 * i * i;
            const double a[3] = {0.05 * i, -0.02 * i, 1};
            const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            // Only the axis is made unit length. The normals and projection directions stay
            // unscaled, so the exact comparisons in the tests would show it if the writer
            // normalised them.
            for (int k = 0; k < 3; ++k) l.axis[k] = a[k] / la;
            l.prjDir[0] = 0.01 * i, l.prjDir[1] = 0.5, l.prjDir[2] = -1;
            l.hit.normal[0] = 0.1 * i, l.hit.normal[1] = -0.1, l.hit.normal[2] = 1;
            l.prjCtl.upper = 100 + i, l.prjCtl.lower = -i, l.prjCtl.point[1] = i, l.prjCtl.vec[2] = i, l.prjCtl.mode = i;
        }
    }
    ~Pass() { RkMemFree(&p.locs); }
    // A copy would hold the same locs pointer, and both destructors would free it.
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;
};

// An operation's cut list, freed with every record it holds.
struct CutList {
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    CutList() = default;
    CutList(const CutList &) = delete;
    CutList &operator=(const CutList &) = delete;
    ~CutList() { clear(); }
    // Goes through the capacity, not the count, so a record hung on an entry beyond the count is
    // freed too. This needs cap to match the allocated array and unused entries to hold a null
    // recs. The records go first, since their pointers live in the array.
    void clear() {
        for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        cap = count = 0;
    }
    // Valid only for a run whose record was written: recs is followed without a test for null. The
    // writer gives each run one record, so there is no second index.
    const M5CutLocData &rec(int r) const { return *list[r].recs; }
};

// The tests compare its address with the context stored in the cut; the value plays no part.
int g_context = 7;

// The list and its two counters go in by address, because the writer allocates the list, lets it
// grow and counts the new runs. box must have room for six doubles. With opKind 1 the lead
// directions come from the tool axis, with 8 from the projection direction.
int write(const Pass &ps, CutList &cl, double *box, int arcFit = 0, int opKind = 1, int tag = 5, double tol = 0.01) {
    return RkAddM5Plncut(opKind, &ps.p, &g_context, tol, arcFit, tag, &cl.cap, &cl.count, &cl.list, box);
}

// An eps of 0 asks for equal values and is used where the writer should copy a field; the default
// leaves room for rounding in computed ones.
void expect3(const double *a, const double *b, const std::string &what, double eps = 1e-12) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], eps) << what << " [" << k << "]";
}

// Points from the first argument towards the second: (0, 0, 0) to (3, 4, 0) gives (0.6, 0.8, 0).
// Points that coincide give the zero vector instead of a division by zero.
void unitDir(const double *from, const double *to, double out[3]) {
    double l = 0;
    for (int k = 0; k < 3; ++k) out[k] = to[k] - from[k], l += out[k] * out[k];
    l = std::sqrt(l);
    if (l > 1e-12)
        for (int k = 0; k < 3; ++k) out[k] /= l;
}

// Both ends of the range a to b count. The layout is min, max for x, then y, then z: locations 0
// to 2 of a Pass give 0, 4, 0, 0.6, 0, 0.4.
void boxOf(const M5ToolLoc *locs, int a, int b, double box[6]) {
    for (int k = 0; k < 3; ++k) box[2 * k] = 1e20, box[2 * k + 1] = -1e20;
    for (int i = a; i <= b; ++i)
        for (int k = 0; k < 3; ++k) {
            box[2 * k] = std::fmin(box[2 * k], locs[i].tip[k]);
            box[2 * k + 1] = std::fmax(box[2 * k + 1], locs[i].tip[k]);
        }
}

// Source lines of the writer that contain `needle`.
std::set<int> sourceLines(const char *needle) { return m5test::sourceLines("areacln/RkAddM5Plncut.cpp", needle); }

// Checks the one record of a failed allocation.
void expectNoMemoryRecord(const std::string &what) {
    const auto recs = m5test::moduleRecords();
    // Stops here when there is no record, since recs[0] is read below. It leaves only this helper;
    // the calling test runs on.
    ASSERT_EQ(recs.size(), 1u) << what;
    EXPECT_EQ(recs[0].text, RkErrMsg(RkMill5ErrID(), 11)) << what;
    EXPECT_EQ(recs[0].path, kPath);
    EXPECT_EQ(recs[0].func, "RkAddM5Plncut");
    EXPECT_TRUE(recs[0].alertForm);
    // The accepted line numbers are searched for in the writer's source, so edits that move the
    // alerts do not break the test, while a record logged from another line still fails.
    EXPECT_EQ(sourceLines("M5_ALERT(M5ERR_NO_MEMORY)").count(recs[0].line), 1u) << what << " line " << recs[0].line;
}

// No tip in these passes has this coordinate, so a slot that still holds it was not written.
constexpr double kUntouched = -777;

bool boxUntouched(const double box[6]) {
    for (int k = 0; k < 6; ++k)
        if (box[k] != kUntouched) return false;
    return true;
}

} // namespace

// Every piece becomes one five-axis cut of its own locations, and its
// record carries the ends as the locations give them.
TEST(RkAddM5Plncut, PiecesAtBreaksAndTheirRecords) {
    // Each pair in pieces is the first and last location of one expected cut, both included.
    struct Case {
        const char *name;
        std::vector<int> kinds;
        int startKind;
        std::vector<std::pair<int, int>> pieces;
    };
    // A kind of zero or less ends a piece at that location, and the next location opens a new one.
    // In {1, 1, 0, 0, 1, 1} location 2 closes the first piece; location 3, though a break itself,
    // opens the second and does not end it. A piece left with one location is dropped: {1, 0, 1,
    // 0, 1} gives 0 to 1 and 2 to 3, and location 4 gets no cut.
    const std::vector<Case> cases = {
        {"no break", {1, 1, 1, 1, 1}, 1, {{0, 4}}},
        {"a gap of two breaks", {1, 1, 0, 0, 1, 1}, 1, {{0, 2}, {3, 5}}},
        {"break first stays the first point", {0, 1, 1}, 1, {{0, 2}}},
        {"lone location after a break", {1, 1, 0, 1}, 1, {{0, 2}}},
        {"single breaks", {1, 0, 1, 0, 1}, 1, {{0, 1}, {2, 3}}},
        {"kinds below zero break too", {4, -2, 5, 1, -1, 1, 1}, -1, {{0, 1}, {2, 4}, {5, 6}}},
        {"two locations", {1, 1}, 0, {{0, 1}}},
        {"pass start kind over location 0", {5, 1, 1}, -1, {{0, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CmDbResetCuts();
        Pass ps(c.kinds, c.startKind);
        CutList cl;
        double box[6];
        ASSERT_EQ(write(ps, cl, box, 0, 1, 9), 0);
        ASSERT_EQ(cl.count, static_cast<int>(c.pieces.size()));
        // A list that starts empty gets room for 100 runs even when one is needed.
        EXPECT_EQ(cl.cap, 100);
        EXPECT_EQ(CmDbCutCount(), cl.count);
        // CutList::clear relies on this, as it frees recs over the whole capacity.
        for (int r = cl.count; r < cl.cap; ++r) EXPECT_TRUE(cl.list[r].recs == nullptr && cl.list[r].n == 0);

        double all[6];
        boxOf(ps.p.locs, 0, ps.p.n - 1, all);
        // The box covers every location of the pass, also one that no cut holds: with kinds {1, 1,
        // 0, 1} it reaches x = 6, while the only cut ends at x = 4.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], all[k]);

        for (size_t q = 0; q < c.pieces.size(); ++q) {
            const int a = c.pieces[q].first, b = c.pieces[q].second;
            const M5ToolLoc *L = ps.p.locs;
            EXPECT_EQ(cl.list[q].cap, 1);
            EXPECT_EQ(cl.list[q].n, 1);
            const M5CutLocData &d = cl.rec(static_cast<int>(q));

            CmDbCutInfo info{};
            ASSERT_EQ(CmDbGetCut(d.id, &info), 0);
            EXPECT_EQ(info.format, 5);
            EXPECT_EQ(info.n, b - a + 1);
            EXPECT_EQ(info.codeA, -3.0);
            EXPECT_EQ(info.codeB, -3.0);
            EXPECT_EQ(info.context, &g_context);
            double pb[6];
            boxOf(L, a, b, pb);
            for (int k = 0; k < 6; ++k) EXPECT_EQ(info.box[k], pb[k]);
            std::vector<M5CutLoc> pts(static_cast<size_t>(info.n));
            ASSERT_EQ(CmDbGetCutPoints(d.id, pts.data(), info.n), info.n);
            for (int i = 0; i < info.n; ++i) {
                // The stored points all carry kind 1, whatever kind the location had; the true
                // kinds survive only at the ends, in the record.
                EXPECT_EQ(pts[static_cast<size_t>(i)].kind, 1);
                expect3(pts[static_cast<size_t>(i)].tip, L[a + i].tip, "cut tip", 0);
                expect3(pts[static_cast<size_t>(i)].axis, L[a + i].axis, "cut axis", 0);
            }

            EXPECT_EQ(d.level, 9);
            // The pass's start kind replaces the kind of location 0 only. Later pieces start with
            // the kind of their own first location.
            EXPECT_EQ(d.startKind, a == 0 ? c.startKind : L[a].kind);
            EXPECT_EQ(d.endKind, L[b].kind);
            EXPECT_EQ(d.startOffset, 0.0);
            EXPECT_EQ(d.endOffset, 0.0);
            expect3(d.startPt, L[a].tip, "startPt", 0);
            expect3(d.startAxis, L[a].axis, "startAxis", 0);
            expect3(d.endPt, L[b].tip, "endPt", 0);
            expect3(d.endAxis, L[b].axis, "endAxis", 0);
            double so[3], eo[3];
            // Both directions point out of the cut, from the neighbouring location to the end one.
            // A piece has at least two locations, so a + 1 and b - 1 stay inside it.
            unitDir(L[a + 1].tip, L[a].tip, so);
            unitDir(L[b - 1].tip, L[b].tip, eo);
            expect3(d.startOutDir, so, "startOutDir");
            expect3(d.endOutDir, eo, "endOutDir");
            expect3(d.startNormal, L[a].hit.normal, "startNormal", 0);
            expect3(d.endNormal, L[b].hit.normal, "endNormal", 0);
            // A few fields stand for the whole projection control: each one's value follows from
            // the location's index, so a control taken from another location shows.
            EXPECT_EQ(d.startPrj.upper, L[a].prjCtl.upper);
            EXPECT_EQ(d.startPrj.mode, L[a].prjCtl.mode);
            EXPECT_EQ(d.endPrj.lower, L[b].prjCtl.lower);
            EXPECT_EQ(d.endPrj.vec[2], L[b].prjCtl.vec[2]);
            const double sa[3] = {-L[a].axis[0], -L[a].axis[1], -L[a].axis[2]};
            const double ea[3] = {-L[b].axis[0], -L[b].axis[1], -L[b].axis[2]};
            expect3(d.startLeadDir, sa, "startLeadDir", 0);
            expect3(d.endLeadDir, ea, "endLeadDir", 0);
        }
    }
    CmDbResetCuts();
}

TEST(RkAddM5Plncut, SideCutLeadDirectionsAndZeroLengthDirections) {
    CmDbResetCuts();
    Pass ps({1, 1, 1, 1});
    // The first two and the last two locations coincide.
    for (int k = 0; k < 3; ++k) ps.p.locs[1].tip[k] = ps.p.locs[0].tip[k], ps.p.locs[3].tip[k] = ps.p.locs[2].tip[k];
    CutList cl;
    double box[6];
    ASSERT_EQ(write(ps, cl, box, 0, 8), 0);
    ASSERT_EQ(cl.count, 1);
    const M5CutLocData &d = cl.rec(0);
    const double zero[3] = {0, 0, 0};
    expect3(d.startOutDir, zero, "startOutDir", 0);
    expect3(d.endOutDir, zero, "endOutDir", 0);
    // For this operation kind the projection direction is copied as it stands, neither negated nor
    // scaled: location 3 gives (0.03, 0.5, -1).
    expect3(d.startLeadDir, ps.p.locs[0].prjDir, "startLeadDir", 0);
    expect3(d.endLeadDir, ps.p.locs[3].prjDir, "endLeadDir", 0);
    CmDbResetCuts();
}

TEST(RkAddM5Plncut, ShortPassWritesNothing) {
    for (int n = 0; n <= 1; ++n) {
        CmDbResetCuts();
        Pass ps(std::vector<int>(static_cast<size_t>(n), 1));
        CutList cl;
        double box[6];
        for (double &b : box) b = kUntouched;
        // A pass too short to cut counts as success, and not even the list is allocated for it.
        EXPECT_EQ(write(ps, cl, box), 0);
        EXPECT_EQ(cl.list, nullptr);
        EXPECT_EQ(cl.count, 0);
        EXPECT_TRUE(boxUntouched(box));
        EXPECT_EQ(CmDbCutCount(), 0);
    }
}

TEST(RkAddM5Plncut, MissingArgumentsFailWithoutWriting) {
    CmDbResetCuts();
    Pass ps({1, 1, 1});
    Pass noLocs({1, 1});
    // The pass still claims two locations but has no array, so a check of n alone would let it
    // through.
    RkMemFree(&noLocs.p.locs);
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    double box[6];
    for (double &b : box) b = kUntouched;
    struct Case {
        const char *name;
        const M5Pass *pass;
        void *ctx;
        int *cap, *count;
        M5CutLocList **list;
        double *box;
    };
    // Each row spoils one argument and keeps the others valid, so the refusal can only come from
    // that one.
    const std::vector<Case> cases = {
        {"pass", nullptr, &g_context, &cap, &count, &list, box},
        {"context", &ps.p, nullptr, &cap, &count, &list, box},
        {"capacity", &ps.p, &g_context, nullptr, &count, &list, box},
        {"count", &ps.p, &g_context, &cap, nullptr, &list, box},
        {"list", &ps.p, &g_context, &cap, &count, nullptr, box},
        {"box", &ps.p, &g_context, &cap, &count, &list, nullptr},
        {"locations", &noLocs.p, &g_context, &cap, &count, &list, box},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hy::clearLogRecords();
        EXPECT_EQ(RkAddM5Plncut(1, c.pass, c.ctx, 0.01, 0, 0, c.cap, c.count, c.list, c.box), -1);
        EXPECT_TRUE(m5test::moduleRecords().empty());
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(CmDbCutCount(), 0);
        EXPECT_TRUE(boxUntouched(box));
    }
    // A list whose count does not fit its capacity is refused the same way.
    CutList bad;
    ASSERT_EQ(RkMemAllocZero(10 * static_cast<int>(sizeof(M5CutLocList)), &bad.list), 0);
    // cap stays at the allocated size, because clear walks it when bad goes out of scope; only the
    // count is made wrong.
    bad.cap = 10, bad.count = 11;
    EXPECT_EQ(write(ps, bad, box), -1);
    bad.count = -1;
    EXPECT_EQ(write(ps, bad, box), -1);
    bad.count = 0;
    EXPECT_EQ(CmDbCutCount(), 0);
    EXPECT_TRUE(boxUntouched(box));
}

// The list grows to count + max(100, k) when k new runs no longer fit, the
// runs beyond the count zeroed.
TEST(RkAddM5Plncut, CutListGrowth) {
    CmDbResetCuts();
    CutList cl;
    ASSERT_EQ(RkMemAllocZero(100 * static_cast<int>(sizeof(M5CutLocList)), &cl.list), 0);
    cl.cap = 100, cl.count = 100;
    // recs is null in these entries from the zeroed allocation, so the cleanup has nothing to free
    // for them. The -5 shows whether growth carried the old entries over unchanged.
    for (int r = 0; r < 100; ++r) cl.list[r].cap = cl.list[r].n = -5;  // the caller's runs, kept as they are
    double box[6];
    Pass one({1, 1, 1});
    // One new run on a full list of 100: 100 + max(100, 1) = 200.
    ASSERT_EQ(write(one, cl, box), 0);
    EXPECT_EQ(cl.cap, 200);
    EXPECT_EQ(cl.count, 101);
    for (int r = 0; r < 100; ++r) EXPECT_EQ(cl.list[r].n, -5);
    EXPECT_NE(cl.list[100].recs, nullptr);
    for (int r = 101; r < 200; ++r) EXPECT_TRUE(cl.list[r].recs == nullptr && cl.list[r].n == 0 && cl.list[r].cap == 0);

    // A zigzag fits no line or arc beyond two points: 149 arc-fitted cuts.
    Pass zig(std::vector<int>(150, 1));
    for (int i = 0; i < 150; ++i) zig.p.locs[i].tip[0] = i, zig.p.locs[i].tip[1] = 0, zig.p.locs[i].tip[2] = (i % 2) * 10;
    for (int i = 0; i < 150; ++i) zig.p.locs[i].axis[0] = 0, zig.p.locs[i].axis[1] = 0, zig.p.locs[i].axis[2] = 1;
    // The 149 new runs bring the count from 101 to 250, beyond the capacity of 200, so the list
    // grows again, to 101 + max(100, 149) = 250, with no entry to spare.
    ASSERT_EQ(write(zig, cl, box, 1), 0);
    EXPECT_EQ(cl.count, 250);
    EXPECT_EQ(cl.cap, 250);
    for (int r = 0; r < 100; ++r) cl.list[r].cap = cl.list[r].n = 0;
}

// Arc fitting: a quarter circle followed by a straight run gives two cuts
// that share their boundary location.
TEST(RkAddM5Plncut, ArcFittedPieces) {
    CmDbResetCuts();
    // The corner location belongs to both shapes, hence the minus one: 21 + 10 - 1 = 30 locations,
    // and two more for the second piece.
    const int nArc = 21, nLine = 10, n = nArc + nLine - 1;
    Pass ps(std::vector<int>(static_cast<size_t>(n + 2), 1), 0);
    const double R = 10, pi = 3.141592653589793;
    for (int i = 0; i < n; ++i) {
        M5ToolLoc &l = ps.p.locs[i];
        if (i < nArc) {
            // Location 20 ends the quarter circle at (0, 10, 3), where the travel is along -x. The
            // line goes on the same way from (-1.5, 10, 3), so the path has no corner there.
            const double t = 0.5 * pi * i / (nArc - 1);
            l.tip[0] = R * std::cos(t), l.tip[1] = R * std::sin(t), l.tip[2] = 3;
        } else {
            l.tip[0] = -(i - nArc + 1) * 1.5, l.tip[1] = R, l.tip[2] = 3;
        }
        l.axis[0] = 0, l.axis[1] = 0, l.axis[2] = 1;
        // The 4 marks the shared location so that it can be recognised in both records; being
        // positive, it does not break the pass.
        l.kind = i == nArc - 1 ? 4 : 1;
    }
    // A break and a short second piece of two locations.
    ps.p.locs[n - 1].kind = 0;
    for (int i = n; i < n + 2; ++i) {
        ps.p.locs[i].tip[0] = 50 + i, ps.p.locs[i].tip[1] = 0, ps.p.locs[i].tip[2] = 0;
        ps.p.locs[i].axis[0] = 0, ps.p.locs[i].axis[1] = 0, ps.p.locs[i].axis[2] = 1;
    }
    CutList cl;
    double box[6];
    ASSERT_EQ(write(ps, cl, box, 1, 1, 3, 1e-2), 0);
    // The arc over locations 0 to 20, the line over 20 to 29 and the two-location piece after the
    // break.
    ASSERT_EQ(cl.count, 3);
    const M5CutLocData &a = cl.rec(0), &b = cl.rec(1), &c = cl.rec(2);
    CmDbCutInfo ia{}, ib{}, ic{};
    ASSERT_EQ(CmDbGetCut(a.id, &ia), 0);
    ASSERT_EQ(CmDbGetCut(b.id, &ib), 0);
    ASSERT_EQ(CmDbGetCut(c.id, &ic), 0);
    EXPECT_EQ(ia.shape, CMDB_CUT_ARC);
    EXPECT_NEAR(ia.radius, R, 1e-9);
    EXPECT_EQ(ia.n, nArc);
    EXPECT_EQ(ib.shape, CMDB_CUT_LINE);
    EXPECT_EQ(ib.n, nLine);
    EXPECT_EQ(ic.n, 2);
    EXPECT_EQ(ia.codeA, -3.0);
    EXPECT_EQ(ib.codeB, -3.0);

    EXPECT_EQ(a.startKind, 0);  // the pass's start kind
    EXPECT_EQ(a.endKind, 4);
    EXPECT_EQ(b.startKind, 4);
    EXPECT_EQ(b.endKind, 0);
    EXPECT_EQ(c.startKind, 1);
    expect3(b.startPt, a.endPt, "shared point", 0);
    expect3(b.startNormal, a.endNormal, "shared normal", 0);
    EXPECT_EQ(b.startPrj.mode, a.endPrj.mode);
    expect3(a.startPt, ps.p.locs[0].tip, "arc start", 0);
    expect3(b.endPt, ps.p.locs[n - 1].tip, "line end", 0);
    expect3(c.startPt, ps.p.locs[n].tip, "second piece", 0);
    // Out of the arc at its start: against the direction of travel (-y);
    // out of its end along the travel (-x); the line on along -x.
    const double back[3] = {0, -1, 0}, west[3] = {-1, 0, 0}, east[3] = {1, 0, 0};
    // The direction at an arc's end is the circle's tangent, not the chord to the next location.
    // The chord here would be about (0.039, -0.999, 0) and fail the check.
    expect3(a.startOutDir, back, "arc start direction", 1e-9);
    expect3(a.endOutDir, west, "arc end direction", 1e-9);
    expect3(b.startOutDir, east, "line start direction", 1e-12);
    expect3(b.endOutDir, west, "line end direction", 1e-12);
    EXPECT_EQ(a.level, 3);
    EXPECT_EQ(c.level, 3);
    CmDbResetCuts();
}

TEST(RkAddM5Plncut, HostWriterFailures) {
    struct Case {
        const char *name;
        int arcFit;
        int nth;  // the failing cut write
        int runsLeft;
    };
    const std::vector<Case> cases = {
        {"first cut", 0, 1, 0},
        {"second piece", 0, 2, 1},
        {"arc fitter", 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CmDbResetCuts();
        hy::clearLogRecords();
        // The break at location 2 makes two pieces, 0 to 2 and 3 to 4, so the second cut write can
        // fail after the first run is complete.
        Pass ps({1, 1, 0, 1, 1});
        CutList cl;
        double box[6];
        for (double &b : box) b = kUntouched;
        CmDbFailQuery("cut", c.nth, 55);
        // The host's own status of 55 is not passed up; the caller sees -1.
        EXPECT_EQ(write(ps, cl, box, c.arcFit), -1);
        CmDbFailQuery("cut", 0, 0);
        EXPECT_EQ(cl.count, c.runsLeft);
        for (int r = 0; r < cl.count; ++r) EXPECT_NE(cl.list[r].recs, nullptr);
        EXPECT_TRUE(boxUntouched(box));
        EXPECT_TRUE(m5test::moduleRecords().empty());
    }
    CmDbResetCuts();
}

// Every refused allocation: status 2 (or -1 when the host's arc fitter is
// the one refused), record 11 where the writer allocates the cut list, the
// work array, the list's growth or a record; the runs finished before stay,
// the box is not written, nothing leaks.
TEST(RkAddM5Plncut, AllocationFailureSweep) {
    for (int arcFit = 0; arcFit <= 1; ++arcFit)
        for (int full = 0; full <= 1; ++full) {
            SCOPED_TRACE(std::string(arcFit ? "arc fitting" : "one cut per piece") + (full ? ", full list" : ""));
            Pass ps({1, 1, 1, 0, 1, 1});
            // A full list makes the first new run trigger the growth, which adds that allocation
            // to the ones the sweep refuses.
            auto prepare = [&](CutList &cl) {
                if (!full) return;
                ASSERT_EQ(RkMemAllocZero(100 * static_cast<int>(sizeof(M5CutLocList)), &cl.list), 0);
                cl.cap = 100, cl.count = 100;
            };
            KelqMemStats s0, s1;
            long long calls = 0;
            {
                CmDbResetCuts();
                CutList cl;
                prepare(cl);
                double box[6];
                // Read after prepare, so the difference counts the allocations of the write alone.
                KelqMemGetStats(&s0);
                ASSERT_EQ(write(ps, cl, box, arcFit), 0);
                KelqMemGetStats(&s1);
                calls = s1.calls - s0.calls;
            }
            // With a count near zero the loop below would test almost nothing.
            ASSERT_GT(calls, 3);
            for (long long k = 1; k <= calls; ++k) {
                const std::string what = "allocation " + std::to_string(k) + " refused";
                CmDbResetCuts();
                hy::clearLogRecords();
                KelqMemStats b0, b1;
                // Taken before the inner block and compared after it, when the list's destructor
                // has run, so the prepared list cancels out and only lost blocks remain.
                KelqMemGetStats(&b0);
                {
                    CutList cl;
                    prepare(cl);
                    const int cap0 = cl.cap;
                    double box[6];
                    for (double &b : box) b = kUntouched;
                    // Armed after prepare, so k = 1 is the first allocation of the write, in line
                    // with the count above.
                    KelqMemFailAt(k, 0);
                    const int st = write(ps, cl, box, arcFit);
                    KelqMemClearFault();
                    EXPECT_TRUE(boxUntouched(box)) << what;
                    if (st == 2) {
                        // The one-cut arrays fail unlogged; every other allocation logs.
                        if (!m5test::moduleRecords().empty()) expectNoMemoryRecord(what);
                    } else {
                        EXPECT_EQ(st, -1) << what;
                        EXPECT_EQ(arcFit, 1) << what;
                        EXPECT_TRUE(m5test::moduleRecords().empty()) << what;
                    }
                    if (!cl.list) {
                        EXPECT_EQ(cl.cap, 0) << what;
                    }
                    // A failed growth keeps the capacity; a later failure keeps the grown one.
                    EXPECT_TRUE(cl.list ? cl.cap == cap0 || cl.cap == 100 || (full && cl.cap == 200) : cl.cap == 0) << what;
                    // The 100 prepared entries have no records, so with a full list the check
                    // starts at the first new run.
                    for (int r = full ? 100 : 0; r < cl.count; ++r) EXPECT_NE(cl.list[r].recs, nullptr) << what;
                }
                KelqMemGetStats(&b1);
                EXPECT_EQ(b1.liveBlocks, b0.liveBlocks) << "leak with " << what;
            }
        }
    CmDbResetCuts();
}

// The records of the sweep above, allocation by allocation, for a pass of
// two pieces written into a new list.
TEST(RkAddM5Plncut, AllocationFailureRecords) {
    Pass ps({1, 1, 1, 0, 1, 1});
    // list, work array, four one-cut arrays, a record; again for piece two.
    const std::vector<bool> logged = {true, true, false, false, false, false, true, false, false, false, false, true};
    // The first run counts only once its record, allocation 7, has succeeded, so refusals from 8
    // on leave one run.
    const std::vector<int> runs = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    for (size_t k = 1; k <= logged.size(); ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        CmDbResetCuts();
        hy::clearLogRecords();
        CutList cl;
        double box[6];
        KelqMemFailAt(static_cast<long long>(k), 0);
        EXPECT_EQ(write(ps, cl, box), 2);
        KelqMemClearFault();
        EXPECT_EQ(cl.count, runs[k - 1]);
        // The cut is stored before its record is allocated. Refusing allocation 7 therefore leaves
        // one cut in the database and no run in the list, and refusing 12 leaves two cuts and one
        // run.
        EXPECT_EQ(CmDbCutCount(), k < 7 ? 0 : k < 12 ? 1 : 2);
        if (logged[k - 1]) expectNoMemoryRecord("allocation " + std::to_string(k));
        else EXPECT_TRUE(m5test::moduleRecords().empty());
        if (k == 1) {
            EXPECT_EQ(cl.list, nullptr);
        }
    }
    // With the alert level off the failure is not logged and no text is
    // looked up.
    hy::setAlertEnabled("hylog_mill5", false);
    hy::clearLogRecords();
    CutList cl;
    double box[6];
    const long long lookups = KelqCatalogueLookups();
    KelqMemFailAt(1, 0);
    EXPECT_EQ(write(ps, cl, box), 2);
    KelqMemClearFault();
    EXPECT_TRUE(m5test::moduleRecords().empty());
    EXPECT_EQ(KelqCatalogueLookups(), lookups);
    // The setting outlives this test, and later ones expect their failures to be logged.
    hy::setAlertEnabled("hylog_mill5", true);
    CmDbResetCuts();
}

// The writer does not poll the abort hooks: a pending abort does not stop it.
TEST(RkAddM5Plncut, AbortHooksNotPolled) {
    CmDbResetCuts();
    Pass ps({1, 1, 1});
    CutList cl;
    double box[6];
    KelqAbortAtPoll(1, 3);
    CmDispAbortAtCheck(1, 3);
    // Arc fitting is on, so the fitter's path is covered as well.
    EXPECT_EQ(write(ps, cl, box, 1), 0);
    // A return of 0 alone could mean that the abort was seen and ignored; the counters show that
    // neither hook was asked.
    EXPECT_EQ(KelqAbortPolls(), 0);
    EXPECT_EQ(CmDispChecks(), 0);
    // Both hooks are cleared so that the abort does not reach a later test.
    KelqAbortAtPoll(0, 0);
    CmDispAbortAtCheck(0, 0);
    EXPECT_GE(cl.count, 1);
    CmDbResetCuts();
}
