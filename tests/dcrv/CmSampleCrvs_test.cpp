// Curve lists to polylines and drive curves: the edges of a real B-rep part
// sampled and chained, the chaining rules on generated curves, the drive
// curves of a list (sides, exact end tangents), bad input and the fault
// sweeps.
#include "dcrv/M5Dcrv.h"

#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/testing/CamDb.h"
#include "mill5/mill5.h"

#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <Geom_Curve.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// Host-allocated curve records, released with the list.
struct CurveList {
    // Records in the order they are passed to the code under test. The list owns them, so a record
    // pushed here must not be freed elsewhere, and one made by a helper but never pushed would
    // leak.
    std::vector<GeomCrv *> c;
    ~CurveList() {
        // Runs also when a fatal assertion leaves the test early, which is why the tests put
        // records into a list before they assert on results.
        for (GeomCrv *&p : c) GeomCrvFree(&p);
    }
    GeomCrv **data() { return c.data(); }
    int n() const { return int(c.size()); }
};

// A B-spline record from poles (weight 1) and a clamped uniform knot
// vector; own tolerance and offset in the attribute block (none when
// ownTol < 0).
GeomCrv *bspline(const std::vector<P3> &poles, int degree, double ownTol = 1, double offset = 0) {
    // nk counts distinct knots. Four poles of degree 3 give nk = 2, with multiplicities 4 and 4;
    // three poles of degree 1 give nk = 3, with 2, 1, 2. The multiplicities thus sum to n + degree
    // + 1 (8 and 5), as a clamped B-spline needs. There must be more poles than the degree, or
    // fewer than two knots remain.
    const int n = int(poles.size()), nk = n - degree + 1;
    GeomCrv *c = nullptr;
    // The helper returns a value, so the fatal ASSERT macros cannot be used here. The record is
    // zeroed because attr is assigned only when ownTol is not negative and must otherwise stay
    // null.
    EXPECT_EQ(RkMemAllocZero(int(sizeof(GeomCrv)), &c), 0);
    double *d = nullptr, *k = nullptr;
    EXPECT_EQ(RkMemAlloc(int(sizeof(double)) * (2 + 4 * n), &d), 0);
    EXPECT_EQ(RkMemAlloc(int(sizeof(double)) * (1 + 2 * nk), &k), 0);
    // Layout of the pole block: degree, pole count, then x, y, z and weight per pole, so pole i
    // starts at slot 2 + 4 * i. The bad-input test overwrites single slots and depends on this
    // order.
    d[0] = degree, d[1] = n;
    for (int i = 0; i < n; ++i) d[2 + 4 * i] = poles[i][0], d[3 + 4 * i] = poles[i][1], d[4 + 4 * i] = poles[i][2], d[5 + 4 * i] = 1;
    k[0] = nk;
    // After the count come nk knot values and then nk multiplicities. For three poles of degree 1
    // the block reads 3, 0, 1, 2, 2, 1, 2.
    for (int i = 0; i < nk; ++i) k[1 + i] = i, k[1 + nk + i] = (i == 0 || i == nk - 1) ? degree + 1 : 1;
    if (ownTol >= 0) {
        EXPECT_EQ(RkMemAlloc(int(sizeof(double)) * 2, &c->attr), 0);
        c->attr[0] = ownTol, c->attr[1] = offset;
    }
    c->kind = GEOM_CRV_BSPLINE;
    c->flags = M5GCRV_SECOND_DATA;
    // The range spans the whole knot vector, 0 to nk - 1, so the curve runs from its first pole to
    // its last.
    c->t0 = 0, c->t1 = nk - 1;
    c->data = d, c->data2 = k;
    return c;
}
// A polyline as a degree-1 curve: it samples to its own vertices.
GeomCrv *line(const std::vector<P3> &pts, double ownTol = 1) { return bspline(pts, 1, ownTol); }
// The one point p, as a curve of zero range.
GeomCrv *point(const P3 &p) {
    // A degree-1 curve needs two poles, so a second one is placed one unit along x. Setting t1 to
    // 0 then shrinks the range to the start parameter, where the curve is at p.
    GeomCrv *c = line({p, {p[0] + 1, p[1], p[2]}});
    c->t1 = 0;
    return c;
}

// Owns the three outputs of CmSampleCrvs: the polyline count, the point count of each polyline and
// one point block per polyline. The members start empty, so the bad-input test can check that a
// refused call left them so.
struct Polys {
    int n = 0;
    int *nPts = nullptr;
    double (**pts)[3] = nullptr;
    ~Polys() { release(); }
    void release() {
        // The point blocks go first, because their addresses are held in the pts array itself.
        // Zeroing n afterwards keeps a later release, such as the one in the destructor, from
        // walking blocks that are gone.
        if (pts)
            for (int i = 0; i < n; ++i) RkMemFree(&pts[i]);
        RkMemFree(&pts);
        RkMemFree(&nPts);
        n = 0;
    }
    std::vector<P3> poly(int i) const {
        std::vector<P3> v;
        for (int k = 0; k < nPts[i]; ++k) v.push_back({pts[i][k][0], pts[i][k][1], pts[i][k][2]});
        return v;
    }
};

std::string occtFile(const char *name) { return std::string(MILL5_OCCT_DATA_DIR) + "/" + name; }

} // namespace

// face2.brep: 7 wires (a 17-edge outer wire, an 8-edge inner one, five
// round holes), 30 edges of lines, circles, ellipse arcs and B-splines.
TEST(SampleCrvs, EdgesOfARealPlateGiveItsSevenClosedWires) {
    const std::string path = occtFile("occ/face2.brep");
    kelq::ShapeStore store;
    std::string msg;
    // A part file that cannot be read skips the test with the reader's message instead of failing
    // it.
    if (store.read(path, {}, &msg) != 0) GTEST_SKIP() << msg;
    ASSERT_EQ(store.nFaces(), 1);
    ASSERT_EQ(store.nWires(0), 7);
    CurveList list;
    // The reference curves come from a second, direct read of the same file through the CAD
    // kernel, so the distance check does not lean on the records made by wireEdgeCurve.
    std::vector<Handle(Geom_Curve)> kernel;
    TopoDS_Shape shape;
    BRep_Builder b;
    ASSERT_TRUE(BRepTools::Read(shape, path.c_str(), b));
    // The explorer may visit an edge shared by several parents more than once. Duplicates do no
    // harm, since only the smallest distance is used.
    for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next()) {
        // The call requires these range outputs, but they are not used: distances are measured to
        // the edge's underlying curve, not to its trimmed piece.
        double f, l;
        kernel.push_back(BRep_Tool::Curve(TopoDS::Edge(e.Current()), f, l));
    }
    for (int w = 0; w < 7; ++w)
        for (int k = 0; k < store.nWireEdges(0, w); ++k) {
            GeomCrv *c = nullptr;
            ASSERT_EQ(kelq::wireEdgeCurve(store, 0, w, k, {}, &c, &msg), 0) << msg;
            list.c.push_back(c);
        }
    // 17 outer edges, 8 inner ones and one for each of the five holes.
    ASSERT_EQ(list.n(), 30);
    const double tol = 0.005;
    Polys out;
    // The third argument is 1 here, which lets curves be turned to run head to tail; the chaining
    // table passes 0 and so keeps the given directions.
    ASSERT_EQ(CmSampleCrvs(tol, 0, 1, 2, list.n(), list.data(), &out.n, &out.nPts, &out.pts), 0);
    ASSERT_EQ(out.n, 7);
    // Distance from a point to the nearest edge.
    auto nearest = [&](const P3 &p) {
        // If a point projects onto none of the curves, this large start value survives and fails
        // the tolerance check below, so a missing projection cannot pass unnoticed.
        double best = 1e300;
        for (const auto &c : kernel) {
            GeomAPI_ProjectPointOnCurve pr(gp_Pnt(p[0], p[1], p[2]), c);
            // LowerDistance throws when there is no projection, hence the count is tested first.
            if (pr.NbPoints() > 0) best = std::min(best, pr.LowerDistance());
        }
        return best;
    };
    for (int i = 0; i < out.n; ++i) {
        SCOPED_TRACE("polyline " + std::to_string(i));
        const auto v = out.poly(i);
        ASSERT_GE(v.size(), 4u);
        EXPECT_LT(std::sqrt(std::pow(v.back()[0] - v[0][0], 2) + std::pow(v.back()[1] - v[0][1], 2) +
                            std::pow(v.back()[2] - v[0][2], 2)),
                  tol)
            << "closed";
        double worst = 0;
        for (size_t k = 0; k + 1 < v.size(); ++k) {
            const double step = std::hypot(v[k + 1][0] - v[k][0], v[k + 1][1] - v[k][1], v[k + 1][2] - v[k][2]);
            EXPECT_GT(step, 1e-9) << "point " << k << " repeats";
            // Five positions per chord, at 0, 1/4, 1/2, 3/4 and 1, cover both vertices and the
            // inside, where a chord across an arc strays furthest.
            for (int j = 0; j <= 4; ++j) {
                const double f = j / 4.0;
                const P3 q = {v[k][0] + f * (v[k + 1][0] - v[k][0]), v[k][1] + f * (v[k + 1][1] - v[k][1]),
                              v[k][2] + f * (v[k + 1][2] - v[k][2])};
                worst = std::max(worst, nearest(q));
            }
        }
        // The factor leaves room for rounding only: 5e-9 on a tolerance of 0.005.
        EXPECT_LE(worst, tol * (1 + 1e-6)) << "a point or chord strays from the edges";
    }
}

// Each row builds its curves, samples them without reorienting and compares all points in order.
// The gap limit w is the call's tolerance unless a curve carries a smaller one; the helpers'
// default own tolerance of 1 is above 0.01 and leaves it alone.
TEST(SampleCrvs, ChainingTable) {
    const P3 o{0, 0, 0};
    struct Case {
        const char *what;
        double tol;
        int type;  // current operation type, -1 none
        // A plain function pointer suffices because the lambdas capture nothing. Curves are made
        // only when their row runs, and the row's CurveList then owns them.
        std::vector<GeomCrv *> (*make)();
        std::vector<std::vector<P3>> want;
    } cases[] = {
        {"curves that meet within w form one polyline, the shared point once", 0.01, -1,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}}), line({{1.005, 0, 0}, {1, 1, 0}})}; },
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}},
        {"a gap over w starts a new polyline", 0.01, -1,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}}), line({{1.02, 0, 0}, {1, 1, 0}})}; },
         {{{0, 0, 0}, {1, 0, 0}}, {{1.02, 0, 0}, {1, 1, 0}}}},
        {"a closed polyline of over 3 points restarts even at its own start", 0.01, -1,
         [] {
             // Four points that end where they began count as finished, so the second curve starts
             // a new polyline although its gap is zero. The next row has three points and
             // therefore continues.
             return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}),
                                           line({{0, 0, 0}, {-1, 0, 0}})};
         },
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {-1, 0, 0}}}},
        {"a closed polyline of 3 points goes on", 0.01, -1,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}), line({{0, 0, 0}, {0, 1, 0}})}; },
         {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}}}},
        {"a one-point buffer continues whatever the distance", 0.01, -1,
         [] { return std::vector<GeomCrv *>{point({5, 5, 5}), line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})}; },
         {{{5, 5, 5}, {1, 0, 0}, {1, 1, 0}}}},
        {"a final single point is dropped", 0.01, -1,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}}), point({3, 0, 0})}; },
         {{{0, 0, 0}, {1, 0, 0}}}},
        {"a lower own tolerance sticks for the later curves", 0.01, -1,
         [] {
             // The first curve lowers w from 0.01 to 0.001, so the gap of 0.005 splits. The last
             // two curves carry an own tolerance of 1, yet the equal gap between them splits too,
             // which shows that the lower value stays in force.
             return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}}, 0.001), line({{1.005, 0, 0}, {2, 0, 0}}),
                                           line({{2.005, 0, 0}, {2, 1, 0}})};
         },
         {{{0, 0, 0}, {1, 0, 0}}, {{1.005, 0, 0}, {2, 0, 0}}, {{2.005, 0, 0}, {2, 1, 0}}}},
        {"straight runs are thinned", 0.01, -1,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}})}; },
         {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}}}},
        {"type 53 keeps every point", 0.01, 53,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}})}; },
         {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}}},
        {"type 72 keeps every point", 0.01, 72,
         [] { return std::vector<GeomCrv *>{line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}})}; },
         {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}}},
    };
    (void)o;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the operation set by the row before; otherwise type 53 or 72 would still be
        // current and switch off the thinning elsewhere.
        CmDbReset();
        if (c.type >= 0) CmDbSetCurrentOperation(CmDbAddOperation("curves", c.type));
        CurveList list;
        list.c = c.make();
        Polys out;
        ASSERT_EQ(CmSampleCrvs(c.tol, 0, 0, 2, list.n(), list.data(), &out.n, &out.nPts, &out.pts), 0);
        // Fatal, because the loop below indexes the expected lists by the actual count.
        ASSERT_EQ(out.n, int(c.want.size()));
        for (int i = 0; i < out.n; ++i) {
            const auto v = out.poly(i);
            ASSERT_EQ(v.size(), c.want[i].size()) << "polyline " << i;
            for (size_t k = 0; k < v.size(); ++k)
                for (int e = 0; e < 3; ++e) EXPECT_NEAR(v[k][e], c.want[i][k][e], 1e-12) << i << "/" << k;
        }
    }
    // Leaves no current operation behind for tests that run later in the same process.
    CmDbReset();
}

// Reorienting turns curves to run head to tail before the chaining.
TEST(SampleCrvs, ReorientTurnsCurvesAgainstTheirChain) {
    CurveList list;
    // The first and third curves run against the chain. As given, the first ends at (0,0,0) and
    // the second starts at (1,0,0), a gap of 1 against 0.01, so without turning they could not
    // join. Turned, the three run (0,0,0), (1,0,0), (1,1,0), (0,1,0).
    list.c = {line({{1, 0, 0}, {0, 0, 0}}), line({{1, 0, 0}, {1, 1, 0}}), line({{0, 1, 0}, {1, 1, 0}})};
    Polys out;
    ASSERT_EQ(CmSampleCrvs(0.01, 0, 1, 2, list.n(), list.data(), &out.n, &out.nPts, &out.pts), 0);
    ASSERT_EQ(out.n, 1);
    const auto v = out.poly(0);
    const std::vector<P3> want = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    ASSERT_EQ(v.size(), want.size());
    for (size_t k = 0; k < v.size(); ++k)
        for (int e = 0; e < 3; ++e) EXPECT_NEAR(v[k][e], want[k][e], 1e-12);
}

TEST(SampleCrvs, BadInputIsRefusedAndHoldsNothing) {
    CurveList list;
    list.c = {line({{0, 0, 0}, {1, 0, 0}})};
    // A valid array whose single record is null, as distinct from the null array tested just
    // before it.
    GeomCrv *none[1] = {nullptr};
    Polys out;
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, -1, list.data(), &out.n, &out.nPts, &out.pts), 1);
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 1, nullptr, &out.n, &out.nPts, &out.pts), 1);
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 1, none, &out.n, &out.nPts, &out.pts), 1);
    EXPECT_EQ(out.n, 0);
    EXPECT_EQ(out.nPts, nullptr);
    EXPECT_EQ(out.pts, nullptr);
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 1, list.data(), nullptr, &out.nPts, &out.pts), 1);
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 1, list.data(), &out.n, nullptr, &out.pts), 1);
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 1, list.data(), &out.n, &out.nPts, nullptr), 1);
    EXPECT_EQ(out.nPts, nullptr);
    // A tolerance the sampler refuses: its status, nothing finished.
    const double nan = std::nan("");
    EXPECT_EQ(CmSampleCrvs(nan, 0, 0, 2, 1, list.data(), &out.n, &out.nPts, &out.pts), CAMGEOM_ERR_INPUT);
    EXPECT_EQ(out.n, 0);
    // Only the count is checked after this refusal, so whatever arrays the call left are released
    // before the next call writes to the same pointers.
    out.release();
    // Broken B-spline data: a host status, never a kernel exception.
    GeomCrv *bad = line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // Slot 3 is the y of the first pole. The list takes the record next, so it is freed with the
    // others despite its broken data.
    static_cast<double *>(bad->data)[3] = nan;
    list.c.push_back(bad);
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 2, list.data(), &out.n, &out.nPts, &out.pts), CAMGEOM_ERR_CURVE);
    out.release();
    // The pole is repaired first, so that the knots alone cause the next refusal.
    static_cast<double *>(bad->data)[3] = 0;
    // Slot 2 is the second knot value, so the knots become 0, -1, 2.
    static_cast<double *>(bad->data2)[2] = -1;  // knots that fall
    EXPECT_EQ(CmSampleCrvs(0.01, 0, 0, 2, 2, list.data(), &out.n, &out.nPts, &out.pts), CAMGEOM_ERR_CURVE);
    out.release();
}

// ---- curve lists to drive curves ---------------------------------------------

namespace {

// Owns the drive curves of one call. Only the first count records have their points freed,
// although the block may hold cap records.
struct Dcrvs {
    int cap = 0, count = 0;
    Dcrv *d = nullptr;
    ~Dcrvs() {
        for (int i = 0; i < count; ++i) RkMemFree(&d[i].pts);
        RkMemFree(&d);
    }
};

// The length must not be zero, or the division gives NaN; the callers pass directions known to be
// nonzero.
P3 unit3(P3 v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

void expectDir(const double *got, const P3 &want, const char *what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << what << " element " << k;
}

} // namespace

TEST(CvLstToDcrv, SidesSwapOnReversalAndClosedCurvesClose) {
    struct Case {
        int side;
        bool reverse;
        // Reversing the travel exchanges sides 1 and 3 and leaves side 2 as it is.
        int want;
    } cases[] = {{1, false, 1}, {1, true, 3}, {3, true, 1}, {2, true, 2}, {3, false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + (c.reverse ? " reversed" : ""));
        DcrvParams params{};
        params.sideCode = c.side;
        params.linkMode = 1;
        CurveList list;
        list.c = {bspline({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}}, 1, 1, 0.25)};
        // The start point decides the direction. (-1,0,0) lies 1 from the curve's start and keeps
        // it; (10,6,0) lies 1 from its end (10,5,0) and reverses it. The length is 10 + 5 = 15
        // either way.
        const double start[3] = {c.reverse ? 10.0 : -1.0, c.reverse ? 6.0 : 0.0, 0};
        Dcrvs out;
        ASSERT_EQ(RkCvLstToDcrv(&params, 0.005, list.n(), list.data(), start, &out.cap, &out.count, &out.d), 0);
        ASSERT_EQ(out.count, 1);
        // One curve is stored in a block of eleven records, which is why d[1] can be read below.
        EXPECT_EQ(out.cap, 11);
        EXPECT_EQ(out.d[0].side, c.want);
        EXPECT_EQ(out.d[0].offset, 0.25);
        EXPECT_NEAR(out.d[0].length, 15, 1e-12);
        EXPECT_EQ(out.d[0].pts[0].pt[0], c.reverse ? 10 : 0);
        EXPECT_EQ(out.d[1].n, 0) << "records past the count are clear";
    }
    // A 2-point polyline whose ends meet within t closes onto equal points.
    DcrvParams params{};
    CurveList list;
    list.c = {line({{0, 0, 0}, {0.001, 0, 0}})};
    Dcrvs out;
    ASSERT_EQ(RkCvLstToDcrv(&params, 0.005, list.n(), list.data(), nullptr, &out.cap, &out.count, &out.d), 0);
    ASSERT_EQ(out.count, 1);
    ASSERT_EQ(out.d[0].n, 2);
    // Compared byte by byte, since closing must make the two ends identical and not merely close;
    // the length is then exactly 0.
    EXPECT_EQ(std::memcmp(out.d[0].pts[0].pt, out.d[0].pts[1].pt, sizeof(double) * 3), 0);
    EXPECT_EQ(out.d[0].length, 0);
}

// For operation type 75 the end tangents of one open curve are the
// curve's unit end derivatives, turned to the travel; after the start
// point reversed the polyline, the first point takes the curve's end
// derivative and the last its start derivative.
TEST(CvLstToDcrv, ExactEndTangentsFollowTheTravelAlsoAfterAReversal) {
    const std::vector<P3> poles = {{0, 0, 0}, {1, 2, 0}, {3, -1, 0}, {6, 0, 1}};
    // A clamped curve leaves its first pole along the first leg, (1,2,0), and arrives along the
    // last, (6,0,1) - (3,-1,0) = (3,1,1). Scale does not matter after normalising.
    const P3 d0 = unit3({1, 2, 0}), d1 = unit3({3, 1, 1});
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reversed" : "as given");
        // Type 74 is the control: the same curve and start point, but the tangents must stay those
        // of the chords.
        for (int type : {75, 74}) {
            CmDbReset();
            CmDbSetCurrentOperation(CmDbAddOperation("curve", type));
            DcrvParams params{};
            params.sideCode = 1;
            params.linkMode = 1;
            CurveList list;
            list.c = {bspline(poles, 3)};
            // (7,0,1) lies 1 beyond the curve's end and forces the reversal; (-1,0,0) lies 1
            // before its start.
            const double start[3] = {reverse ? 7.0 : -1.0, 0, reverse ? 1.0 : 0.0};
            Dcrvs out;
            ASSERT_EQ(RkCvLstToDcrv(&params, 0.005, list.n(), list.data(), start, &out.cap, &out.count, &out.d), 0);
            ASSERT_EQ(out.count, 1);
            const Dcrv &c = out.d[0];
            ASSERT_GT(c.n, 2);
            EXPECT_EQ(c.side, reverse ? 3 : 1);
            const double *first = c.pts[0].tangent, *last = c.pts[c.n - 1].tangent;
            if (type == 75) {
                if (reverse) {
                    // Travel now begins at the curve's end and runs backwards, so the end
                    // derivatives change places and sign.
                    expectDir(first, {-d1[0], -d1[1], -d1[2]}, "first tangent");
                    expectDir(last, {-d0[0], -d0[1], -d0[2]}, "last tangent");
                } else {
                    expectDir(first, d0, "first tangent");
                    expectDir(last, d1, "last tangent");
                }
            } else {
                // Other types keep the chord tangents.
                const P3 chord = unit3({c.pts[1].pt[0] - c.pts[0].pt[0], c.pts[1].pt[1] - c.pts[0].pt[1],
                                        c.pts[1].pt[2] - c.pts[0].pt[2]});
                expectDir(first, chord, "first tangent");
            }
        }
    }
    CmDbReset();
}

// A curve whose derivative vanishes at its start (a repeated first pole)
// keeps the chord tangent there instead of taking a zero vector.
TEST(CvLstToDcrv, AVanishingEndDerivativeKeepsTheChordTangent) {
    CmDbReset();
    CmDbSetCurrentOperation(CmDbAddOperation("curve", 75));
    DcrvParams params{};
    CurveList list;
    // The start derivative is proportional to the first leg, here zero, so it has no direction to
    // normalise. The last leg is still (3,1,1), and the exact tangent is still expected at that
    // end.
    list.c = {bspline({{0, 0, 0}, {0, 0, 0}, {3, -1, 0}, {6, 0, 1}}, 3)};
    Dcrvs out;
    ASSERT_EQ(RkCvLstToDcrv(&params, 0.005, list.n(), list.data(), nullptr, &out.cap, &out.count, &out.d), 0);
    ASSERT_EQ(out.count, 1);
    const Dcrv &c = out.d[0];
    ASSERT_GT(c.n, 2);
    const P3 chord = unit3({c.pts[1].pt[0] - c.pts[0].pt[0], c.pts[1].pt[1] - c.pts[0].pt[1],
                            c.pts[1].pt[2] - c.pts[0].pt[2]});
    expectDir(c.pts[0].tangent, chord, "first tangent");
    expectDir(c.pts[c.n - 1].tangent, unit3({3, 1, 1}), "last tangent");
    CmDbReset();
}

TEST(CvLstToDcrv, BadInputAndEmptyLists) {
    DcrvParams params{};
    CurveList list;
    list.c = {line({{0, 0, 0}, {1, 0, 0}})};
    Dcrvs out;
    // A count of zero succeeds even with a null list and allocates nothing, whereas a null list
    // with a count of 1 is refused below.
    EXPECT_EQ(RkCvLstToDcrv(&params, 0.005, 0, nullptr, nullptr, &out.cap, &out.count, &out.d), 0);
    EXPECT_EQ(out.d, nullptr);
    EXPECT_EQ(RkCvLstToDcrv(nullptr, 0.005, 1, list.data(), nullptr, &out.cap, &out.count, &out.d), 1);
    EXPECT_EQ(RkCvLstToDcrv(&params, 0.005, -1, list.data(), nullptr, &out.cap, &out.count, &out.d), 1);
    EXPECT_EQ(RkCvLstToDcrv(&params, 0.005, 1, nullptr, nullptr, &out.cap, &out.count, &out.d), 1);
    EXPECT_EQ(RkCvLstToDcrv(&params, 0.005, 1, list.data(), nullptr, nullptr, &out.count, &out.d), 1);
    EXPECT_EQ(out.d, nullptr);
    // A list that samples to a single point gives no polyline: 1.
    CurveList dot;
    dot.c = {point({1, 1, 1})};
    EXPECT_EQ(RkCvLstToDcrv(&params, 0.005, dot.n(), dot.data(), nullptr, &out.cap, &out.count, &out.d), 1);
    EXPECT_EQ(out.count, 0);
}

// ---- fault sweeps -----------------------------------------------------------------

TEST(SampleCrvsSweep, EveryRefusedAllocation) {
    CurveList list;
    list.c = {line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}), line({{0, 0, 0}, {-1, 0, 0}}),
              bspline({{0, 0, 0}, {1, 2, 0}, {3, -1, 0}, {6, 0, 1}}, 3)};
    // Twelve segments of length 5 with gaps of 5 between them cannot chain at 0.01. With the three
    // curves above, each curve gives its own polyline, 15 in all.
    for (int i = 0; i < 12; ++i) list.c.push_back(line({{10.0 * i, 50, 0}, {10.0 * i + 5, 50, 0}}));
    Polys out;
    m5test::FaultSweep s;
    s.call = [&] {
        const int st = CmSampleCrvs(0.01, 0, 1, 2, list.n(), list.data(), &out.n, &out.nPts, &out.pts);
        // The count is checked only on success, since a run with a refused allocation has no
        // finished result to compare.
        if (st == 0) {
            EXPECT_EQ(out.n, 15);
        }
        return st;
    };
    // The call writes to the same captured outputs on each run, so they must be emptied in
    // between.
    s.cleanup = [&] { out.release(); };
    s.nomemLogs = {{RkMill5ErrID(), 11}};
    s.nomemLogOptional = true;  // the sampler's own blocks are refused without a record
    const auto counts = m5test::runSweep(s);
    m5test::reportSweep("CmSampleCrvs", counts);
}

TEST(CvLstToDcrvSweep, EveryRefusedAllocationLeaksNothing) {
    CurveList list;
    // A closed square of five points and a segment 20 away from its corner at the origin, so two
    // drive curves are expected.
    list.c = {line({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}), line({{20, 0, 0}, {30, 0, 0}})};
    // Lies 2 above the middle of the square's top side and about 5.4 from the nearest corners, so
    // the nearest place on the curve is not a vertex.
    const double start[3] = {5, 12, 0};
    DcrvParams params{};
    params.sideCode = 1;
    Dcrvs out;
    m5test::FaultSweep s;
    s.call = [&] {
        const int st = RkCvLstToDcrv(&params, 0.005, list.n(), list.data(), start, &out.cap, &out.count, &out.d);
        if (st == 0) {
            EXPECT_EQ(out.count, 2);
        }
        // A start point whose memory is refused is an allocation failure too.
        return st;
    };
    s.cleanup = [&] {
        for (int i = 0; i < out.count; ++i) RkMemFree(&out.d[i].pts);
        RkMemFree(&out.d);
        // Without the reset, the destructor of out would walk records already freed here.
        out.cap = out.count = 0;
    };
    s.inputs = {m5test::bytesOf(&params)};
    s.nomemLogs = {{RkMill5ErrID(), 11}};
    s.nomemLogOptional = true;
    const auto counts = m5test::runSweep(s);
    m5test::reportSweep("RkCvLstToDcrv", counts);
}
