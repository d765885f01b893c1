// Swarf cut output: runs of one kind as host cuts with their move codes,
// the records checked against the CAM database field by field, the growth
// of the swarf cut run, the end values, arc fitting and every failure.
#include "swfcut/Auto/SwfOutput.h"

#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/tlprj.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Matched against the path of each logged record, which carries no file extension; the source scan
// in the allocation test names the same file with .cpp.
constexpr const char *kPath = "src/swfcut/Auto/RkAddSwfCut";
// The tests use its address alone: it goes in as the context, and each stored cut must give the
// same pointer back. The value 11 is not read.
int g_context = 11;

// A swarf point whose every field is its own.
SwfCutPt point(int i, int kind) {
    // toSurf and down are left unnormalised on purpose of the checks: at i = 4 toSurf is (1, 0.04,
    // -0.08), length about 1.004, so a writer that normalised it instead of copying it would miss
    // the 1e-12 bound of expect3.
    SwfCutPt p;
    std::memset(&p, 0, sizeof p);
    p.kind = kind;
    p.tip[0] = 2.0 * i, p.tip[1] = 0.3 * (i % 3), p.tip[2] = 0.1 * i * i;
    const double a[3] = {0.05 * i, -0.02 * i, 1};
    // The third component is 1 before scaling, so the length is at least 1 and the division is
    // defined for every i.
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int k = 0; k < 3; ++k) p.axis[k] = a[k] / la;
    p.toSurf[0] = 1, p.toSurf[1] = 0.01 * i, p.toSurf[2] = -0.02 * i;
    p.down[0] = -0.1 * i, p.down[1] = 0.2, p.down[2] = -1;
    p.axialLen = 1 + 0.25 * i;
    p.contact.u = i;
    return p;
}

// A point list in a host block, freed at the end.
struct Path {
    SwfPassPts p{};
    explicit Path(const std::vector<SwfCutPt> &pts) {
        p.n = p.cap = int(pts.size());
        // Marks the list as having no neighbouring pass on either side.
        p.prevPass = p.nextPass = -1;
        if (p.n) {
            // An EXPECT, because the ASSERT macros return from the function and cannot be used in
            // a constructor. An empty list skips the allocation and leaves pts null.
            EXPECT_EQ(RkMemAllocZero(p.n * int(sizeof(SwfCutPt)), &p.pts), 0);
            for (int i = 0; i < p.n; ++i) p.pts[i] = pts[size_t(i)];
        }
    }
    ~Path() { RkMemFree(&p.pts); }
    // The destructor frees the block, so a copy would free it twice. kinds() can still return a
    // Path by value, since the returned temporary is built directly in the caller's variable.
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;
};

// The index in the list is also the i given to point(), so the points differ even where their
// kinds are equal.
Path kinds(const std::vector<int> &k) {
    std::vector<SwfCutPt> pts;
    for (size_t i = 0; i < k.size(); ++i) pts.push_back(point(int(i), k[i]));
    return Path(pts);
}

struct CutRun {
    // Starts empty with a null record array. The writer allocates and grows the array, while this
    // struct owns it and frees it at scope end, also when an ASSERT leaves the test early.
    M5CutLocList r{0, 0, nullptr};
    ~CutRun() { RkMemFree(&r.recs); }
};

// Calls the writer with the arguments the tests do not vary set to null. The tag comes back as the
// level of each new record, and the box is only widened by the call, so callers prepare it first.
int write(const Path &p, CutRun &run, double box[6], int endMask = 0, int arcFit = 0, double tol = 0.01, int tag = 4) {
    return RkAddSwfCut(nullptr, &p.p, tol, arcFit, nullptr, &g_context, nullptr, nullptr, endMask, tag, &run.r, box);
}

// The box holds minimum and maximum in turn for x, y and z. Starting inverted lets the first point
// set both, and a call that writes no cut leaves these values recognisable.
void emptyBox(double box[6]) {
    for (int k = 0; k < 3; ++k) box[2 * k] = 1e20, box[2 * k + 1] = -1e20;
}

void expect3(const double *a, const double *b, const std::string &what, double eps = 1e-12) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], eps) << what << " [" << k << "]";
}

// Compares bytes, not numbers: a negative zero has its sign bit set and fails here, although it
// equals 0 as a double.
bool zero(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Record r against the host cut it names: id, codes, ends of its stored
// points, tangents from the run's end points, lead directions minus the
// axes, offsets 0, normals and projection blocks clear.
void expectRecord(const M5CutLocData &rec, int tag, int code, const SwfCutPt &first, const SwfCutPt &last,
                  const std::string &what) {
    // A failed ASSERT in this helper returns from the helper only; the calling test goes on with
    // its next check.
    CmDbCutInfo info;
    ASSERT_EQ(CmDbGetCut(rec.id, &info), 0) << what;
    EXPECT_EQ(info.format, 5) << what;
    EXPECT_EQ(info.codeA, code) << what;
    EXPECT_EQ(info.codeB, code) << what;
    EXPECT_EQ(info.context, &g_context) << what;
    // Sized from the stored count, and the read must return that same count, so front() and back()
    // below are the true ends of the cut.
    std::vector<M5CutLoc> pts(static_cast<size_t>(info.n));
    ASSERT_EQ(CmDbGetCutPoints(rec.id, pts.data(), info.n), info.n);
    EXPECT_EQ(rec.level, tag) << what;
    EXPECT_EQ(rec.startKind, code) << what;
    EXPECT_EQ(rec.endKind, code) << what;
    EXPECT_EQ(rec.startOffset, 0) << what;
    EXPECT_EQ(rec.endOffset, 0) << what;
    expect3(rec.startPt, pts.front().tip, what + " start point");
    expect3(rec.startAxis, pts.front().axis, what + " start axis");
    expect3(rec.endPt, pts.back().tip, what + " end point");
    expect3(rec.endAxis, pts.back().axis, what + " end axis");
    // The record is held against the stored cut above and against the input points here, which
    // ties all three together: a cut built from the wrong index range would agree with its own
    // record but fail here.
    expect3(rec.startPt, first.tip, what + " first tip");
    expect3(rec.endPt, last.tip, what + " last tip");
    expect3(rec.startOutDir, first.toSurf, what + " start tangent");
    expect3(rec.endOutDir, last.toSurf, what + " end tangent");
    // Minus the axis is what holds when no end mask applies to this end; the end mask test covers
    // the other case.
    const double sa[3] = {-rec.startAxis[0], -rec.startAxis[1], -rec.startAxis[2]};
    const double ea[3] = {-rec.endAxis[0], -rec.endAxis[1], -rec.endAxis[2]};
    expect3(rec.startLeadDir, sa, what + " start lead");
    expect3(rec.endLeadDir, ea, what + " end lead");
    EXPECT_TRUE(zero(rec.startNormal, sizeof rec.startNormal) && zero(&rec.startPrj, sizeof rec.startPrj));
    EXPECT_TRUE(zero(rec.endNormal, sizeof rec.endNormal) && zero(&rec.endPrj, sizeof rec.endPrj));
}

} // namespace

TEST(SwfCut, RunsOfOneKindBecomeCutsWithTheirMoveCodes) {
    // Neighbouring points of equal kind form a run, and a run of one point gives no cut. In the
    // first case the single 6 at index 2 vanishes and the runs 0 to 1 and 3 to 4 remain, both kind
    // 1 with code -3. Different kinds can share a code, such as 9 and 3 with -4.
    struct Case {
        std::vector<int> kinds;
        // per cut: code, first and last point index
        std::vector<std::array<int, 3>> cuts;
    } cases[] = {
        {{1, 1, 6, 1, 1}, {{-3, 0, 1}, {-3, 3, 4}}},
        {{9, 9, 9}, {{-4, 0, 2}}},
        {{4, 4}, {{-5, 0, 1}}},
        {{10, 10, 3, 3, 1}, {{-2, 0, 1}, {-4, 2, 3}}},
        {{6, 6, 0, -1, -1, 7}, {{-2, 0, 1}, {-5, 3, 4}}},
        {{1, 6, 1, 6}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.kinds));
        CmDbResetCuts();
        Path p = kinds(c.kinds);
        CutRun run;
        double box[6];
        emptyBox(box);
        ASSERT_EQ(write(p, run, box), 0);
        // Room for ten records is made even in the last case, where no cut comes out.
        EXPECT_EQ(run.r.cap, 10);
        ASSERT_EQ(run.r.n, int(c.cuts.size()));
        EXPECT_EQ(CmDbCutCount(), int(c.cuts.size()));
        // The expected box takes in only points that belong to a cut. For kinds 6, 6, 0, -1, -1, 7
        // the x range is 0 to 8: the lone last point at x = 10 must not widen it.
        double want[6];
        emptyBox(want);
        for (size_t r = 0; r < c.cuts.size(); ++r) {
            const auto &cut = c.cuts[r];
            expectRecord(run.r.recs[r], 4, cut[0], p.p.pts[cut[1]], p.p.pts[cut[2]], "cut " + std::to_string(r));
            CmDbCutInfo info;
            ASSERT_EQ(CmDbGetCut(run.r.recs[r].id, &info), 0);
            EXPECT_EQ(info.n, cut[2] - cut[1] + 1);
            for (int i = cut[1]; i <= cut[2]; ++i)
                for (int k = 0; k < 3; ++k) {
                    want[2 * k] = std::fmin(want[2 * k], p.p.pts[i].tip[k]);
                    want[2 * k + 1] = std::fmax(want[2 * k + 1], p.p.pts[i].tip[k]);
                }
        }
        // Exact equality is right, because the bounds are picked from the coordinates and never
        // computed.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], want[k]) << k;
    }
    CmDbResetCuts();
}

TEST(SwfCut, TheRunGrowsByTenAtEveryCall) {
    CmDbResetCuts();
    CutRun run;
    double box[6];
    emptyBox(box);
    // Each call adds three records and ten places, even though the second call finds seven places
    // free. The call number serves as tag to show later which call wrote which record.
    for (int call = 1; call <= 3; ++call) {
        Path p = kinds({1, 1, 6, 6, 9, 9});
        ASSERT_EQ(write(p, run, box, 0, 0, 0.01, call), 0);
        EXPECT_EQ(run.r.cap, 10 * call);
        EXPECT_EQ(run.r.n, 3 * call);
    }
    // Records 0 to 2 carry level 1, 3 to 5 level 2 and 6 to 8 level 3, so growing the array has
    // kept the earlier records and their order.
    for (int r = 0; r < 9; ++r) EXPECT_EQ(run.r.recs[r].level, r / 3 + 1);
    // Fewer than two points: nothing allocated, the run untouched.
    Path one = kinds({1});
    KelqMemStats before, after;
    // Taken after the one-point path is built, so that the path's own allocation does not count as
    // the writer's.
    KelqMemGetStats(&before);
    EXPECT_EQ(write(one, run, box), 0);
    KelqMemGetStats(&after);
    EXPECT_EQ(after.calls, before.calls);
    EXPECT_EQ(run.r.cap, 30);
    EXPECT_EQ(run.r.n, 9);
    // A list without a cut of two points still grows the run.
    Path lone = kinds({1, 6, 1});
    EXPECT_EQ(write(lone, run, box), 0);
    EXPECT_EQ(run.r.cap, 40);
    EXPECT_EQ(run.r.n, 9);
    CmDbResetCuts();
}

TEST(SwfCut, EndMaskGivesTheEndRecordsAxialOffsetsAndRulingDirections) {
    // Mask 1 selects the start; 2 and 4 each select the end. With the tolerance of 0.1 passed
    // below, a length smaller in size than the tolerance becomes 0.1 + 1e-12, so 0, -0.05 and
    // 0.0999 all do, while -0.5 is large enough and keeps its sign.
    struct Case {
        int mask;
        double firstLen, lastLen;
        bool start, end;
        double wantStart, wantEnd;
    } cases[] = {
        {3, 0, -0.05, true, true, 0.1 + 1e-12, 0.1 + 1e-12},
        {3, 0.5, 0.5, true, true, 0.5, 0.5},
        {3, -0.5, 0.0999, true, true, -0.5, 0.1 + 1e-12},
        {1, 0.5, 0.5, true, false, 0.5, 0},
        {2, 0.5, 0.5, false, true, 0, 0.5},
        {4, 0.5, 0.7, false, true, 0, 0.7},
        {0, 0.5, 0.5, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " lengths " + std::to_string(c.firstLen));
        CmDbResetCuts();
        // The lone 6 is dropped, leaving cuts over points 0 to 1 and 3 to 4. The start values
        // therefore belong to the first record and the end values to the second.
        Path p = kinds({1, 1, 6, 9, 9});
        p.p.pts[0].axialLen = c.firstLen;
        p.p.pts[4].axialLen = c.lastLen;
        CutRun run;
        double box[6];
        emptyBox(box);
        ASSERT_EQ(write(p, run, box, c.mask, 0, 0.1), 0);
        ASSERT_EQ(run.r.n, 2);
        const M5CutLocData &s = run.r.recs[0], &e = run.r.recs[1];
        EXPECT_EQ(s.startOffset, c.wantStart);
        EXPECT_EQ(e.endOffset, c.wantEnd);
        // The ends facing the gap between the two cuts keep offset 0 whatever the mask is.
        EXPECT_EQ(s.endOffset, 0);
        EXPECT_EQ(e.startOffset, 0);
        const double sa[3] = {-s.startAxis[0], -s.startAxis[1], -s.startAxis[2]};
        const double ea[3] = {-e.endAxis[0], -e.endAxis[1], -e.endAxis[2]};
        // The two candidates can be told apart: at point 0 down is (0, 0.2, -1) and minus the axis
        // is (0, 0, -1).
        expect3(s.startLeadDir, c.start ? p.p.pts[0].down : sa, "start lead");
        expect3(e.endLeadDir, c.end ? p.p.pts[4].down : ea, "end lead");
    }
    CmDbResetCuts();
}

// A line, a quarter circle and a line: the arc fitter writes three cuts;
// the middle record's tangents are the fitter's own directions of that
// cut, the outer ones the run's end toSurf.
TEST(SwfCut, ArcFittedCutsTakeTheHostsTangents) {
    std::vector<SwfCutPt> pts;
    auto add = [&](double x, double y) {
        // Only tip and axis are replaced. toSurf stays as point() made it, (1, 0.4, -0.8) at the
        // last point, which is no direction of the path, so the checks can tell it from a fitted
        // tangent.
        SwfCutPt p = point(int(pts.size()), 1);
        p.tip[0] = x, p.tip[1] = y, p.tip[2] = 0;
        p.axis[0] = p.axis[1] = 0, p.axis[2] = 1;
        pts.push_back(p);
    };
    for (int i = 0; i < 4; ++i) add(2.5 * i, 0);
    // The angle runs from -90 to 0 degrees in 32 steps about the centre (10, 10) with radius 10,
    // from (10, 0) to (20, 10). Both lines meet it tangentially and leave out the shared points,
    // giving 4 + 33 + 4 = 41 points.
    for (int i = 0; i <= 32; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 64;
        add(10 + 10 * std::cos(a), 10 + 10 * std::sin(a));
    }
    for (int i = 1; i <= 4; ++i) add(20, 10 + 2.5 * i);
    Path p(pts);
    const int n = p.p.n;
    // The fitter's own answer on the same points.
    std::vector<M5CutLoc> locs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        locs[size_t(i)].kind = 1;
        std::memcpy(locs[size_t(i)].tip, pts[size_t(i)].tip, sizeof(double[3]));
        std::memcpy(locs[size_t(i)].axis, pts[size_t(i)].axis, sizeof(double[3]));
    }
    CmDbResetCuts();
    int nCuts = 0, *ids = nullptr, *starts = nullptr;
    double *sDirs = nullptr, *eDirs = nullptr;
    // Frees the fitter's four arrays on every way out of the test, including a failed ASSERT; the
    // members point to the pointers, which are still null when this is set up.
    struct Free {
        int **a, **b;
        double **c, **d;
        ~Free() { RkMemFree(a), RkMemFree(b), RkMemFree(c), RkMemFree(d); }
    } freeAtEnd{&ids, &starts, &sDirs, &eDirs};
    ASSERT_EQ(CmAddMill5ArcFitCut(n, locs.data(), 0.01, 14, &g_context, -3, -3, &nCuts, &ids, &starts, &sDirs,
                                  &eDirs),
              0);
    ASSERT_EQ(nCuts, 3);
    // Clears the cuts of the direct fitter call, so the count of 3 checked at the end comes from
    // the writer alone.
    CmDbResetCuts();

    CutRun run;
    double box[6];
    emptyBox(box);
    ASSERT_EQ(write(p, run, box, 0, 1, 0.01), 0);
    ASSERT_EQ(run.r.n, 3);
    for (int c = 0; c < 3; ++c) {
        const M5CutLocData &rec = run.r.recs[c];
        // Neighbouring cuts share their junction point: one ends at the index where the next
        // starts, and the last ends at the final point.
        const int si = starts[c], ei = c < 2 ? starts[c + 1] : n - 1;
        CmDbCutInfo info;
        ASSERT_EQ(CmDbGetCut(rec.id, &info), 0);
        EXPECT_EQ(info.codeA, -3);
        EXPECT_EQ(rec.level, 4);
        expect3(rec.startPt, pts[size_t(si)].tip, "start");
        expect3(rec.endPt, pts[size_t(ei)].tip, "end");
        // The direction arrays hold three doubles per cut, hence the step of 3 * c.
        expect3(rec.startOutDir, c == 0 ? pts[0].toSurf : sDirs + 3 * c, "start tangent " + std::to_string(c));
        expect3(rec.endOutDir, c == 2 ? pts[size_t(n - 1)].toSurf : eDirs + 3 * c, "end tangent " + std::to_string(c));
    }
    EXPECT_EQ(CmDbCutCount(), 3);
    CmDbCutInfo arc;
    ASSERT_EQ(CmDbGetCut(run.r.recs[1].id, &arc), 0);
    EXPECT_EQ(arc.shape, CMDB_CUT_ARC);
    CmDbResetCuts();
}

TEST(SwfCut, RefusedInputAndFailedHostWrites) {
    CmDbResetCuts();
    hy::clearLogRecords();
    double box[6];
    // A marker no call here would produce; the check at the end proves that none of the failing
    // calls touched the box.
    for (double &b : box) b = -777;
    Path p = kinds({1, 1, 6, 6});
    CutRun run;
    EXPECT_EQ(RkAddSwfCut(nullptr, nullptr, 0.01, 0, nullptr, &g_context, nullptr, nullptr, 0, 1, &run.r, box), -1);
    EXPECT_EQ(RkAddSwfCut(nullptr, &p.p, 0.01, 0, nullptr, nullptr, nullptr, nullptr, 0, 1, &run.r, box), -1);
    EXPECT_EQ(RkAddSwfCut(nullptr, &p.p, 0.01, 0, nullptr, &g_context, nullptr, nullptr, 0, 1, nullptr, box), -1);
    EXPECT_EQ(RkAddSwfCut(nullptr, &p.p, 0.01, 0, nullptr, &g_context, nullptr, nullptr, 0, 1, &run.r, nullptr), -1);
    // A count of 4 above a capacity of 1 makes the list inconsistent, and it is refused before any
    // record array is allocated.
    p.p.cap = 1;
    EXPECT_EQ(write(p, run, box), -1);
    p.p.cap = 4;
    EXPECT_EQ(run.r.recs, nullptr);
    // A non-finite tip: the host refuses the cut.
    p.p.pts[1].tip[2] = NAN;
    EXPECT_EQ(write(p, run, box), -1);
    EXPECT_EQ(run.r.n, 0);
    // Makes the point finite again, so the failures below come from the injected write error
    // alone.
    p.p.pts[1].tip[2] = 0;
    // The list gives two cuts. With the second write failing the first has already gone through,
    // yet the run's count must still be 0: a partly written list adds no records.
    for (int arcFit = 0; arcFit <= 1; ++arcFit)
        for (int nth = 1; nth <= 2; ++nth) {
            SCOPED_TRACE("arc fit " + std::to_string(arcFit) + ", failing write " + std::to_string(nth));
            CmDbFailQuery("cut", nth, 55);
            EXPECT_EQ(write(p, run, box, 3, arcFit), -1);
            CmDbFailQuery("cut", 0, 0);
            EXPECT_EQ(run.r.n, 0);
        }
    for (double b : box) EXPECT_EQ(b, -777);
    EXPECT_TRUE(m5test::moduleRecords().empty());
    CmDbResetCuts();
}

// Every refused allocation: 2 where the writer allocates (its own arrays,
// logged in the alert form where it makes or grows the point array or the
// cut run), -1 where a failed allocation lies in a run's writer; the box
// and the run's count as they were, nothing leaked.
TEST(SwfCut, EveryFailedAllocation) {
    // The source lines that raise the out-of-memory alert, read from the writer's own source, so
    // the check on logged lines survives edits that move them.
    const std::set<int> alertLines = m5test::sourceLines("swfcut/Auto/RkAddSwfCut.cpp", "M5_ALERT(M5ERR_NO_MEMORY)");
    for (int arcFit = 0; arcFit <= 1; ++arcFit)
        for (int fresh = 0; fresh <= 1; ++fresh) {
            int cuts = 0;
            {
                // A clean run first, to learn how many cuts this list gives with and without arc
                // fitting.
                Path p = kinds({1, 1, 1, 6, 6, 9, 9});
                CutRun run;
                double box[6];
                emptyBox(box);
                ASSERT_EQ(write(p, run, box, 3, arcFit), 0);
                cuts = run.r.n;
                ASSERT_GE(cuts, 3);
            }
            // Fails the first allocation, then the second, and so on, until a call finishes
            // without meeting the failure; this reaches each allocation without knowing their
            // number.
            for (long long k = 1;; ++k) {
                SCOPED_TRACE("arc fit " + std::to_string(arcFit) + " fresh " + std::to_string(fresh) +
                             " allocation " + std::to_string(k));
                CmDbResetCuts();
                hy::clearLogRecords();
                KelqMemStats start, end;
                // Taken outside the inner block, so the path and the run have been freed when the
                // live blocks are compared. A difference is then memory the writer did not
                // release.
                KelqMemGetStats(&start);
                bool done = false;
                {
                    Path p = kinds({1, 1, 1, 6, 6, 9, 9});
                    CutRun run;
                    double box[6];
                    for (double &b : box) b = -777;
                    if (!fresh) {
                        // A run with records: the writer grows it by 10.
                        ASSERT_EQ(RkMemAllocZero(int(sizeof(M5CutLocData)) * 2, &run.r.recs), 0);
                        // Count equals capacity, so the writer must grow the array to add
                        // anything, and the two records already there must survive in the count.
                        run.r.cap = 2, run.r.n = 2;
                    }
                    KelqMemStats before, failed;
                    KelqMemGetStats(&before);
                    // Armed after the setup, so that k counts the writer's allocations and not
                    // those of the path or the prepared run.
                    KelqMemFailAt(k, 0);
                    const int st = write(p, run, box, 3, arcFit);
                    KelqMemGetStats(&failed);
                    KelqMemClearFault();
                    // No new failure means k lies past the last allocation: the call must succeed
                    // in full, and the loop ends.
                    if (failed.failures == before.failures) {
                        EXPECT_EQ(st, 0);
                        EXPECT_EQ(run.r.n, (fresh ? 0 : 2) + cuts);
                        done = true;
                    } else {
                        EXPECT_TRUE(st == 2 || st == -1) << st;
                        EXPECT_EQ(run.r.n, fresh ? 0 : 2);
                        for (double b : box) EXPECT_EQ(b, -777);
                        const auto recs = m5test::moduleRecords();
                        EXPECT_LE(recs.size(), 1u);
                        for (const auto &r : recs) {
                            // A logged record goes with result 2 only; a call that returns -1 must
                            // have logged nothing.
                            EXPECT_EQ(st, 2);
                            EXPECT_EQ(r.path, kPath);
                            EXPECT_EQ(r.text, RkErrMsg(RkMill5ErrID(), 11));
                            EXPECT_TRUE(r.alertForm);
                            EXPECT_TRUE(r.func == "RkAddSwfCut" || r.func == "Loc_AddSwfArcFitCut") << r.func;
                            EXPECT_EQ(alertLines.count(r.line), 1u) << r.line;
                        }
                        if (k == 1) {
                            // The point array.
                            EXPECT_EQ(st, 2);
                            EXPECT_EQ(recs.size(), 1u);
                        }
                    }
                }
                KelqMemGetStats(&end);
                EXPECT_EQ(end.liveBlocks, start.liveBlocks) << "leak";
                if (done) break;
            }
        }
    // With the alert level off the failure is not logged and no text is
    // looked up.
    hy::setAlertEnabled("hylog_mill5", false);
    hy::clearLogRecords();
    Path p = kinds({1, 1});
    CutRun run;
    double box[6];
    emptyBox(box);
    // Read just before the call, so that any message text fetched by the writer would show as a
    // difference.
    const long long lookups = KelqCatalogueLookups();
    KelqMemFailAt(1, 0);
    EXPECT_EQ(write(p, run, box), 2);
    KelqMemClearFault();
    EXPECT_TRUE(m5test::moduleRecords().empty());
    EXPECT_EQ(KelqCatalogueLookups(), lookups);
    // The switch belongs to the logger and outlives this test, so it is put back for the tests
    // that run after it.
    hy::setAlertEnabled("hylog_mill5", true);
    CmDbResetCuts();
}
