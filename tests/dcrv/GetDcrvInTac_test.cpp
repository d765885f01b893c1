// Drive curves of an operation: curves appended from point lists, the
// cuts of a reference operation chained into curves (skipped types, gaps,
// tool-path counts, objects that are no cuts, the default axis text), over
// hand-written cuts and over the landed plane cut of the sample sphere on a
// plate, the entry over a real plate's wires (order, start, transform,
// offset), bad input and every refused allocation or host query.
#include "dcrv/M5Dcrv.h"
#include "utils/M5Log.h"
#include "utils/M5Vec.h"

#include "support/fixtures.h"
#include "support/operation.h"
#include "support/sweep.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/mill2.h"
#include "kelq/testing/CamDb.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepTools.hxx>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
using Pts = std::vector<P3>;

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A drive-curve array as the workers grow it, freed with its points.
struct Dcrvs {
    int cap = 0, count = 0;
    Dcrv *d = nullptr;
    ~Dcrvs() { release(); }
    void release() {
        if (d)
            for (int i = 0; i < cap; ++i) RkMemFree(&d[i].pts);
        RkMemFree(&d);
        cap = count = 0;
    }
    Pts pts(int i) const {
        Pts v;
        for (int k = 0; k < d[i].n; ++k) v.push_back({d[i].pts[k].pt[0], d[i].pts[k].pt[1], d[i].pts[k].pt[2]});
        return v;
    }
};

// What GetDcrvInTac hands back, freed at scope end.
struct Result {
    int n = 0;
    Dcrv *d = nullptr;
    ~Result() { release(); }
    void release() {
        if (d)
            for (int i = 0; i < n; ++i) RkMemFree(&d[i].pts);
        RkMemFree(&d);
        n = 0;
    }
};

void expectPts(const Pts &got, const Pts &want, const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        for (int e = 0; e < 3; ++e) EXPECT_NEAR(got[k][e], want[k][e], 1e-9) << what << " point " << k;
}

// A reference operation in the CAM database of the current plan, its tool
// paths written cut by cut through their cut contexts with real move
// codes, so that each cut carries the type its code gives.
struct RefOp {
    int op = -1;
    std::vector<int> tpaths;
    RefOp(const char *name, int type, int nTpaths) {
        CmDbReset();
        OmClearObjects(RgOm);
        op = CmDbAddOperation(name, type);
        for (int i = 0; i < nTpaths; ++i) tpaths.push_back(CmDbAddToolPath(op));
    }
    ~RefOp() {
        CmDbReset();
        OmClearObjects(RgOm);
    }
    int cut(int tp, const Pts &pts, double code) {
        std::vector<M5CutLoc> locs(pts.size());
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        for (size_t i = 0; i < pts.size(); ++i) {
            locs[i].kind = 1;
            locs[i].axis[2] = 1;
            for (int k = 0; k < 3; ++k) {
                locs[i].tip[k] = pts[i][k];
                box[2 * k] = std::fmin(box[2 * k], pts[i][k]), box[2 * k + 1] = std::fmax(box[2 * k + 1], pts[i][k]);
            }
        }
        int id = 0;
        EXPECT_EQ(AddMill3Cut(5, int(locs.size()), locs.data(), 0.0, CmDbToolPathContext(tpaths[size_t(tp)]), code,
                              code, box, &id),
                  0);
        return id;
    }
};

// Move codes and the cut types they give.
constexpr double kCut = -3, kApproach = -1, kRetract = -6, kLink = -2, kClear = -5;

DcrvParams refParams(const char *name, double tol = 0.01) {
    DcrvParams p{};
    p.tol = tol;
    std::snprintf(p.refOpName, sizeof p.refOpName, "%s", name);
    p.sideCode = 2;
    return p;
}

// A plane cut's tool path as the writers leave it: approach, two cuts
// joined by a link, retract, a clearance move, then a third cut.
void writePlaneCut(RefOp &r) {
    r.cut(0, {{0, 0, 20}, {0, 0, 1}}, kApproach);
    r.cut(0, {{0, 0, 1}, {5, 0, 1.5}, {10, 0, 1}}, kCut);
    r.cut(0, {{10, 0, 1}, {10, 5, 1}}, kLink);
    r.cut(0, {{10, 5, 1}, {5, 5, 1.5}, {0, 5, 1}}, kCut);
    r.cut(0, {{0, 5, 1}, {0, 5, 20}}, kRetract);
    r.cut(0, {{0, 5, 20}, {30, 5, 20}}, kClear);
    r.cut(0, {{30, 5, 1}, {40, 5, 1}}, kCut);
}

} // namespace

TEST(DcrvFrPts, AppendTable) {
    const double tol = 0.01;
    Dcrvs a;
    double one[1][3] = {{1, 2, 3}};
    EXPECT_EQ(SetDcrvFrPts(tol, 1, one, &a.cap, &a.count, &a.d), 0);
    EXPECT_EQ(a.d, nullptr) << "a single point appends nothing";
    // A closed chain of 4 points closes; one of 3 stays open.
    double four[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0.001, 0, 0}};
    double three[3][3] = {{0, 0, 0}, {10, 0, 0}, {0.001, 0, 0}};
    ASSERT_EQ(SetDcrvFrPts(tol, 4, four, &a.cap, &a.count, &a.d), 0);
    EXPECT_EQ(a.cap, 10);
    ASSERT_EQ(SetDcrvFrPts(tol, 3, three, &a.cap, &a.count, &a.d), 0);
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(a.d[0].pts[3].pt[0], 0) << "closed: the last point is the first";
    EXPECT_EQ(a.d[0].pts[3].tangent[0], a.d[0].pts[0].tangent[0]);
    EXPECT_EQ(a.d[1].pts[2].pt[0], 0.001) << "three points stay open";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a.d[i].side, 2);
        EXPECT_EQ(a.d[i].ownAxis, 0);
        EXPECT_EQ(a.d[i].offset, 0);
    }
    EXPECT_NEAR(a.d[0].length, 20 + std::sqrt(200.0), 1e-12);
    // Full: grown by 10, the new records clear, the record at the count
    // given fresh points.
    for (int i = 2; i < 10; ++i) ASSERT_EQ(SetDcrvFrPts(tol, 3, three, &a.cap, &a.count, &a.d), 0);
    ASSERT_EQ(a.count, 10);
    ASSERT_EQ(SetDcrvFrPts(tol, 4, four, &a.cap, &a.count, &a.d), 0);
    EXPECT_EQ(a.cap, 20);
    EXPECT_EQ(a.count, 11);
    const Dcrv zero{};
    for (int i = a.count; i < a.cap; ++i) EXPECT_EQ(std::memcmp(&a.d[i], &zero, sizeof zero), 0) << "slot " << i;
}

// The plane cut's tool path: its cutting and link points in order, the
// approach, retract and clearance moves skipped, the link (type 21) kept
// for operation type 4 and skipped for type 3, where the gap splits.
TEST(DcrvFrReOp, CutsAndLinksOfAPlaneCut) {
    for (int type : {4, 3}) {
        SCOPED_TRACE("operation type " + std::to_string(type));
        RefOp r("plane", type, 1);
        writePlaneCut(r);
        DcrvParams p = refParams("plane");
        Dcrvs a;
        hy::clearLogRecords();
        ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d), 0);
        EXPECT_TRUE(m5test::moduleRecords().empty());
        const Pts first = {{0, 0, 1}, {5, 0, 1.5}, {10, 0, 1}};
        const Pts second = {{10, 5, 1}, {5, 5, 1.5}, {0, 5, 1}};
        if (type == 4) {
            ASSERT_EQ(a.count, 2);
            Pts joined = first;
            joined.insert(joined.end(), second.begin(), second.end());
            expectPts(a.pts(0), joined, "cuts and link");
        } else {
            ASSERT_EQ(a.count, 3);
            expectPts(a.pts(0), first, "first cut");
            expectPts(a.pts(1), second, "second cut");
        }
        expectPts(a.pts(a.count - 1), {{30, 5, 1}, {40, 5, 1}}, "after the clearance move");
        for (int i = 0; i < a.count; ++i) EXPECT_EQ(a.d[i].side, 2);
        EXPECT_EQ(p.axisText[0], 0) << "a tool path without translation writes no axis";
    }
}

// m moves the points; the axis text: written from the first tool path's
// translation when empty, kept when given.
TEST(DcrvFrReOp, TransformAndAxisText) {
    RefOp r("ref", 4, 2);
    r.cut(0, {{0, 0, 0}, {1, 0, 0}}, kCut);
    r.cut(1, {{1, 0, 0}, {2, 0, 0}}, kCut);
    const double xf[16] = {1, 0, 0, 3, 0, 1, 0, -4, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(CmDbSetToolPathXform(r.tpaths[0], xf), 0);
    const double m[16] = {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1};
    DcrvParams p = refParams("ref");
    Dcrvs a;
    ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, m, &a.cap, &a.count, &a.d), 0);
    ASSERT_EQ(a.count, 1) << "the second tool path goes on from the first";
    expectPts(a.pts(0), {{10, 0, 5}, {10, 1, 5}, {10, 2, 5}}, "transformed");
    EXPECT_STREQ(p.axisText, "-0.600000,0.800000,0.000000");
    std::strcpy(p.axisText, "0,0,1");
    a.release();
    ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, m, &a.cap, &a.count, &a.d), 0);
    EXPECT_STREQ(p.axisText, "0,0,1");
}

// The three refusals: logged, 0, the axis text left empty; a non-cut
// entry keeps the curves appended before it.
TEST(DcrvFrReOp, RefusalsTable) {
    {
        RefOp r("ref", 4, 1);
        r.cut(0, {{0, 0, 0}, {1, 0, 0}}, kCut);
        DcrvParams p = refParams("other");
        Dcrvs a;
        hy::clearLogRecords();
        ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d), 0);
        EXPECT_EQ(a.count, 0);
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_FALSE(recs[0].alertForm);
        EXPECT_EQ(recs[0].func, "GetDcrvFrReOp");
        EXPECT_EQ(recs[0].path, "src/dcrv/GetDcrvInTac");
        EXPECT_NE(recs[0].text.find(RkMsg(RkCamDbMsgID(), 1091)), std::string::npos) << recs[0].text;
        EXPECT_EQ(p.axisText[0], 0);
    }
    for (int n : {0, 3}) {
        RefOp r("ref", 4, n);
        for (int tp = 0; tp < n; ++tp) r.cut(tp, {{0, 0, 0}, {1, 0, 0}}, kCut);
        DcrvParams p = refParams("ref");
        Dcrvs a;
        hy::clearLogRecords();
        ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d), 0);
        EXPECT_EQ(a.count, 0) << n << " tool paths";
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_TRUE(recs[0].alertForm);
        EXPECT_EQ(p.axisText[0], 0);
    }
    {
        RefOp r("ref", 4, 1);
        r.cut(0, {{0, 0, 0}, {1, 0, 0}}, kCut);
        r.cut(0, {{5, 0, 0}, {6, 0, 0}}, kCut);
        OmSetObjClass(RgOm, 9999, 300);
        ASSERT_EQ(CmDbAddToolPathEntry(r.tpaths[0], 9999), 0);
        r.cut(0, {{10, 0, 0}, {11, 0, 0}}, kCut);
        DcrvParams p = refParams("ref");
        Dcrvs a;
        hy::clearLogRecords();
        ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d), 0);
        EXPECT_EQ(a.count, 1) << "the chain before the gap stays, the one in the buffer goes";
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_TRUE(recs[0].alertForm);
        EXPECT_EQ(p.axisText[0], 0);
    }
}

// Every refused allocation and every failing host query: the status, the
// curves appended before it kept and freed with the array, nothing held.
TEST(DcrvFrReOpSweep, RefusedAllocationsAndQueries) {
    RefOp r("plane", 4, 1);
    writePlaneCut(r);
    for (int i = 0; i < 60; ++i) r.cut(0, {{50.0 + i, 0, 0}, {50.5 + i, 0, 0}}, kCut);
    DcrvParams p = refParams("plane");
    Dcrvs a;
    m5test::FaultSweep s;
    s.call = [&] { return GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d); };
    s.cleanup = [&] { a.release(); };
    s.prepare = [&] { p.axisText[0] = 0; };
    s.nomemLogs = {{RkMill5ErrID(), 11}};
    s.nomemLogOptional = true;
    const auto counts = m5test::runSweep(s);
    EXPECT_GE(counts.calls, 10);
    m5test::reportSweep("GetDcrvFrReOp", counts);
    for (const char *q : {"tpaths", "tpath", "cutdata"}) {
        SCOPED_TRACE(q);
        CmDbFailQuery(q, 1, 777);
        EXPECT_EQ(s.call(), 777);
        CmDbFailQuery(q, 0, 0);
        a.release();
    }
}

// ---- the entry --------------------------------------------------------------

namespace {

// face2.brep's face as one kind-217 entry.
struct Plate {
    kelq::ShapeStore store;
    bool ok = false;
    Plate() {
        std::string msg;
        ok = store.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/face2.brep", {}, &msg) == 0 && store.nFaces() == 1;
    }
};

DcrvParams plateParams(int linkMode, int side, const char *start) {
    DcrvParams p{};
    p.tol = 0.01;
    p.linkMode = linkMode;
    p.sideCode = side;
    std::snprintf(p.startText, sizeof p.startText, "%s", start);
    return p;
}

double dist3(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

} // namespace

// face2 with link mode 1 and a start text: 7 curves, each begun where the
// last one ended nearest, offset by the tool radius (side 2: not offset);
// link mode 0 keeps the profile's order and starts.
TEST(DcrvInTac, Face2OrderedFromTheStart) {
    Plate plate;
    if (!plate.ok) GTEST_SKIP() << "face2.brep is not there";
    DcrvGeomEntry e{};
    ASSERT_TRUE(kelq::M2SetProfileEntry(&e, "stock", &plate.store, M2_ITEM_FACE, 0, 0));
    const double toolData[2] = {0, 10};
    Result plain, ordered, offset;
    DcrvParams p0 = plateParams(0, 2, "0,0,0");
    ASSERT_EQ(GetDcrvInTac(&p0, toolData, 1, &e, kIdentity, &plain.n, &plain.d), 0);
    EXPECT_STREQ(e.name, "part") << "\"stock\" is renamed";
    ASSERT_EQ(plain.n, 7);
    DcrvParams p1 = plateParams(1, 2, "0,0,0");
    ASSERT_EQ(GetDcrvInTac(&p1, toolData, 1, &e, kIdentity, &ordered.n, &ordered.d), 0);
    ASSERT_EQ(ordered.n, 7);
    // Greedy: from the start, each curve's first point is the nearest of
    // the curves left to where the previous one ended.
    double Q[3] = {0, 0, 0};
    std::vector<bool> used(7, false);
    for (int i = 0; i < 7; ++i) {
        for (int j = i + 1; j < 7; ++j)
            EXPECT_LE(dist3(ordered.d[i].pts[0].pt, Q), dist3(ordered.d[j].pts[0].pt, Q) + 1e-9) << "place " << i;
        std::memcpy(Q, ordered.d[i].pts[ordered.d[i].n - 1].pt, sizeof Q);
    }
    // Link mode 0 neither starts nor reorders: a curve begins where its
    // profile's first edge begins, and the order differs from the greedy.
    bool differs = false;
    for (int i = 0; i < 7; ++i) differs = differs || std::fabs(plain.d[i].length - ordered.d[i].length) > 1e-9;
    EXPECT_TRUE(differs || dist3(plain.d[0].pts[0].pt, ordered.d[0].pts[0].pt) > 1e-9);
    // Side 3 with a 10 mm tool: every curve offset by 5 (holes smaller
    // than the tool drop out).
    DcrvParams p3 = plateParams(1, 3, "0,0,0");
    ASSERT_EQ(GetDcrvInTac(&p3, toolData, 1, &e, kIdentity, &offset.n, &offset.d), 0);
    ASSERT_GE(offset.n, 2);
    for (int i = 0; i < offset.n; ++i) {
        const Dcrv &c = offset.d[i];
        for (int k = 0; k < c.n; k += 7) {
            // At 5 from some wire (within tol), and no nearer than 5 to
            // its own: the one it is nearest to at 5.
            bool atFive = false;
            for (int s = 0; s < ordered.n && !atFive; ++s) {
                double best = 1e300;
                for (int q = 0; q + 1 < ordered.d[s].n; ++q) {
                    const double *a = ordered.d[s].pts[q].pt, *b = ordered.d[s].pts[q + 1].pt;
                    const double ex = b[0] - a[0], ey = b[1] - a[1], l2 = ex * ex + ey * ey;
                    double t = l2 > 0 ? ((c.pts[k].pt[0] - a[0]) * ex + (c.pts[k].pt[1] - a[1]) * ey) / l2 : 0;
                    t = std::fmin(1, std::fmax(0, t));
                    best = std::fmin(best, std::hypot(c.pts[k].pt[0] - a[0] - t * ex, c.pts[k].pt[1] - a[1] - t * ey));
                }
                atFive = std::fabs(best - 5) < 0.01;
            }
            EXPECT_TRUE(atFive) << "curve " << i << " point " << k;
        }
    }
}

// A cone's side face has a degenerated edge at its apex (a point, without
// a curve in space): its wire still gives a closed curve, and every face of
// the cone gives one.
TEST(DcrvInTac, AFaceWithADegeneratedEdgeGivesItsCurve) {
    const std::string file = m5test::tempPath("cone_apex.brep");
    ASSERT_TRUE(BRepTools::Write(BRepPrimAPI_MakeCone(10, 0, 20).Shape(), file.c_str()));
    kelq::ShapeStore store;
    std::string msg;
    ASSERT_EQ(store.read(file, {}, &msg), 0) << msg;
    std::remove(file.c_str());
    ASSERT_EQ(store.nFaces(), 2);
    std::vector<DcrvGeomEntry> e(2);
    for (int f = 0; f < 2; ++f) ASSERT_TRUE(kelq::M2SetProfileEntry(&e[size_t(f)], "part", &store, M2_ITEM_FACE, f, 0));
    const double toolData[2] = {0, 4};
    DcrvParams p = plateParams(0, 2, "0,0,0");
    Result r;
    ASSERT_EQ(GetDcrvInTac(&p, toolData, 2, e.data(), kIdentity, &r.n, &r.d), 0);
    ASSERT_EQ(r.n, 2);
    for (int i = 0; i < r.n; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(r.d[i].n, 3);
        EXPECT_LT(dist3(r.d[i].pts[0].pt, r.d[i].pts[r.d[i].n - 1].pt), 1e-9) << "closed";
        for (int k = 0; k < r.d[i].n; ++k) EXPECT_LE(r.d[i].pts[k].pt[2], 20 + 1e-9);
    }
}

// A non-identity m moves the curves and the start point; an entry named
// "contain" or of another kind gives nothing.
TEST(DcrvInTac, TransformAndEntriesPassedOver) {
    Plate plate;
    if (!plate.ok) GTEST_SKIP() << "face2.brep is not there";
    DcrvGeomEntry e[3];
    ASSERT_TRUE(kelq::M2SetProfileEntry(&e[0], "contain", &plate.store, M2_ITEM_FACE, 0, 0));
    ASSERT_TRUE(kelq::M2SetProfileEntry(&e[1], "other", &plate.store, M2_ITEM_FACE, 0, 0));
    e[1].kind = 5;
    ASSERT_TRUE(kelq::M2SetProfileEntry(&e[2], "part", &plate.store, M2_ITEM_WIRE, 0, 0));
    const double toolData[2] = {0, 10};
    Result a, b;
    DcrvParams p = plateParams(1, 2, "1,2,0");
    ASSERT_EQ(GetDcrvInTac(&p, toolData, 3, e, kIdentity, &a.n, &a.d), 0);
    ASSERT_EQ(a.n, 1) << "only the wire entry";
    const double m[16] = {0, -1, 0, 100, 1, 0, 0, -20, 0, 0, 1, 3, 0, 0, 0, 1};
    ASSERT_EQ(GetDcrvInTac(&p, toolData, 3, e, m, &b.n, &b.d), 0);
    ASSERT_EQ(b.n, 1);
    ASSERT_EQ(a.d[0].n, b.d[0].n) << "the start point moves with the curves";
    for (int k = 0; k < a.d[0].n; k += 5) {
        double q[3];
        M5XformPt(m, a.d[0].pts[k].pt, q);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.d[0].pts[k].pt[i], q[i], 1e-6) << "point " << k;
    }
    Result none;
    ASSERT_EQ(GetDcrvInTac(&p, toolData, 2, e, kIdentity, &none.n, &none.d), 0);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(none.d, nullptr);
}

// Link mode 1 turns an open curve to start at its nearer end, exchanging
// side codes 1 and 3, so the offset stays on the same side of the path.
TEST(DcrvInTac, ReversedOpenCurveKeepsItsOffsetSide) {
    RefOp r("ref", 4, 1);
    r.cut(0, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, kCut);
    const double toolData[2] = {0, 4};
    for (const char *start : {"-5,0,0", "25,0,0"}) {
        SCOPED_TRACE(start);
        DcrvParams p = plateParams(1, 3, start);
        std::strcpy(p.refOpName, "ref");
        Result out;
        ASSERT_EQ(GetDcrvInTac(&p, toolData, 0, nullptr, kIdentity, &out.n, &out.d), 0);
        ASSERT_EQ(out.n, 1);
        // Reference curves carry side 2 and are followed as they are.
        EXPECT_EQ(out.d[0].side, 2);
        EXPECT_EQ(out.d[0].pts[0].pt[0], start[0] == '-' ? 0 : 20);
    }
    // Curves built from geometry: side 3 offsets to the right; turned
    // round, the curve offsets to the right of its new travel with side 1,
    // i.e. on the same side (y below 0) as before.
    Plate plate;
    if (!plate.ok) GTEST_SKIP() << "face2.brep is not there";
    DcrvGeomEntry e{};
    const int edges[1] = {plate.store.wireEdge(0, 0, 0)};
    ASSERT_TRUE(kelq::M2SetProfileEntry(&e, "part", &plate.store, M2_ITEM_EDGES, 0, 0, 1, edges));
    Result fwd, back;
    DcrvParams p0 = plateParams(0, 3, "");
    ASSERT_EQ(GetDcrvInTac(&p0, toolData, 1, &e, kIdentity, &fwd.n, &fwd.d), 0);
    ASSERT_EQ(fwd.n, 1);
    Dcrv &f = fwd.d[0];
    char end[128];
    std::snprintf(end, sizeof end, "%.9f,%.9f,%.9f", f.pts[f.n - 1].pt[0], f.pts[f.n - 1].pt[1], f.pts[f.n - 1].pt[2]);
    // The reversal happens in the conversion's start (which swaps too) or
    // in the ordering: either way the side of the material is kept.
    DcrvParams p1 = plateParams(1, 3, end);
    ASSERT_EQ(GetDcrvInTac(&p1, toolData, 1, &e, kIdentity, &back.n, &back.d), 0);
    ASSERT_EQ(back.n, 1);
    EXPECT_EQ(back.d[0].side, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(back.d[0].pts[0].pt[i], f.pts[f.n - 1].pt[i], 1e-5) << "the same side";
        EXPECT_NEAR(back.d[0].pts[back.d[0].n - 1].pt[i], f.pts[0].pt[i], 1e-5) << "the same side";
    }
}

TEST(DcrvInTac, BadInputGivesOne) {
    const double toolData[2] = {0, 4};
    const double nanM[16] = {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    DcrvGeomEntry e{};
    struct Case {
        const char *what;
        bool params, outs;
        int nGeom;
        DcrvGeomEntry *geom;
        double tol;
        const double *m;
    } cases[] = {
        {"null block", false, true, 0, nullptr, 0.01, kIdentity},
        {"null outputs", true, false, 0, nullptr, 0.01, kIdentity},
        {"negative count", true, true, -1, &e, 0.01, kIdentity},
        {"null entries", true, true, 1, nullptr, 0.01, kIdentity},
        {"zero tol", true, true, 0, nullptr, 0, kIdentity},
        {"NaN tol", true, true, 0, nullptr, NAN, kIdentity},
        {"infinite tol", true, true, 0, nullptr, INFINITY, kIdentity},
        {"NaN in m", true, true, 0, nullptr, 0.01, nanM},
        {"null m", true, true, 0, nullptr, 0.01, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DcrvParams p{};
        p.tol = c.tol;
        int n = 5;
        Dcrv *d = reinterpret_cast<Dcrv *>(&n);
        EXPECT_EQ(GetDcrvInTac(c.params ? &p : nullptr, toolData, c.nGeom, c.geom, c.m, c.outs ? &n : nullptr,
                               c.outs ? &d : nullptr),
                  1);
        if (c.outs) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(d, nullptr);
        }
    }
    // Nothing to do: 0, no curves.
    DcrvParams p{};
    p.tol = 0.01;
    Result none;
    EXPECT_EQ(GetDcrvInTac(&p, toolData, 0, nullptr, kIdentity, &none.n, &none.d), 0);
    EXPECT_EQ(none.d, nullptr);
}

// Every refused allocation, the host's profile and query failures: the
// status, no curve handed back, nothing live.
TEST(DcrvInTacSweep, EveryFailureHandsBackNothing) {
    Plate plate;
    if (!plate.ok) GTEST_SKIP() << "face2.brep is not there";
    RefOp r("ref", 4, 1);
    r.cut(0, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, kCut);
    DcrvGeomEntry e{};
    ASSERT_TRUE(kelq::M2SetProfileEntry(&e, "part", &plate.store, M2_ITEM_WIRE, 0, 1));
    const double toolData[2] = {0, 2};
    DcrvParams p = plateParams(2, 3, "0,0,0");
    std::strcpy(p.refOpName, "ref");
    Result out;
    m5test::FaultSweep s;
    s.call = [&] {
        const int st = GetDcrvInTac(&p, toolData, 1, &e, kIdentity, &out.n, &out.d);
        if (st) {
            EXPECT_EQ(out.n, 0);
            EXPECT_EQ(out.d, nullptr);
        } else {
            EXPECT_GE(out.n, 1);
        }
        return st;
    };
    s.cleanup = [&] { out.release(); };
    s.prepare = [&] { p.axisText[0] = 0; };
    s.inputs = {m5test::bytesOf(&e), m5test::bytesOf(toolData, 2)};
    s.nomemLogs = {{RkMill5ErrID(), 11}};
    s.nomemLogOptional = true;
    const auto counts = m5test::runSweep(s);
    EXPECT_GE(counts.calls, 20);
    m5test::reportSweep("GetDcrvInTac", counts);
    for (const char *q : {"idxop", "tpaths", "tpath", "cutdata"}) {
        SCOPED_TRACE(q);
        CmDbFailQuery(q, 1, 777);
        const int st = s.call();
        CmDbFailQuery(q, 0, 0);
        s.cleanup();
        // A missing reference operation is a logged refusal, not a failure.
        EXPECT_EQ(st, std::strcmp(q, "idxop") == 0 ? 0 : 777);
    }
    M2FailProfileAt(1, 888);
    EXPECT_EQ(s.call(), 888);
    M2FailProfileAt(0, 0);
    s.cleanup();
}

namespace {

// A straight host curve record from a to b (a degree-1 B-spline).
GeomCrv *segment(const P3 &a, const P3 &b) {
    GeomCrv *c = nullptr;
    EXPECT_EQ(RkMemAllocZero(int(sizeof(GeomCrv)), &c), 0);
    double *d = nullptr, *k = nullptr;
    EXPECT_EQ(RkMemAlloc(int(sizeof(double)) * 10, &d), 0);
    EXPECT_EQ(RkMemAlloc(int(sizeof(double)) * 5, &k), 0);
    d[0] = 1, d[1] = 2;
    for (int e = 0; e < 3; ++e) d[2 + e] = a[e], d[6 + e] = b[e];
    d[5] = d[9] = 1;
    k[0] = 2, k[1] = 0, k[2] = 1, k[3] = 2, k[4] = 2;
    c->kind = GEOM_CRV_BSPLINE;
    c->flags = M5GCRV_SECOND_DATA;
    c->t0 = 0, c->t1 = 1;
    c->data = d, c->data2 = k;
    return c;
}

} // namespace

// The ordering turns an open curve whose end lies nearer the last curve's
// end, and exchanges its side code, so that its offset stays on the side
// of the material the block asks for.
TEST(DcrvInTac, OrderingReversalKeepsTheOffsetSide) {
    GeomCrv *crvs[2] = {segment({0, 0, 0}, {10, 0, 0}), segment({5, 6, 0}, {11, 1, 0})};
    DcrvGeomEntry e;
    ASSERT_EQ(M2SetCurveEntry(&e, "part", 2, crvs), 0);
    const double toolData[2] = {0, 2};
    DcrvParams p = plateParams(1, 3, "0,0,0");
    Result out;
    ASSERT_EQ(GetDcrvInTac(&p, toolData, 1, &e, kIdentity, &out.n, &out.d), 0);
    ASSERT_EQ(out.n, 2);
    EXPECT_EQ(out.d[0].side, 3);
    EXPECT_EQ(out.d[1].side, 1) << "turned round by the ordering";
    // The offset of the turned curve still lies to the right of (5, 6) ->
    // (11, 1): towards (-5, -6).
    const Dcrv &b = out.d[1];
    const double l = std::sqrt(61.0), nx = -5 / l, ny = -6 / l;
    EXPECT_NEAR(b.pts[0].pt[0], 11 + nx, 1e-5);
    EXPECT_NEAR(b.pts[0].pt[1], 1 + ny, 1e-5);
    EXPECT_NEAR(b.pts[b.n - 1].pt[0], 5 + nx, 1e-5);
    EXPECT_NEAR(b.pts[b.n - 1].pt[1], 6 + ny, 1e-5);
    for (GeomCrv *&c : crvs) GeomCrvFree(&c);
}

// ---- the landed plane cut as the reference operation -----------------------

namespace {

// The CAM database emptied before and after.
struct FreshDb {
    FreshDb() { CmDbReset(), OmClearObjects(RgOm); }
    ~FreshDb() { CmDbReset(), OmClearObjects(RgOm); }
};

// The landed plane-cut sequence over the sample sphere on a plate (ball of
// diameter 10, planes 10 apart, zigzag, the driver's leads and links),
// written into the one tool path of operation "plane" of `type`: the
// passes and their links by the cut output, then the approaches, retracts
// and lifted links of RkM5AppRet. `beforeLeads` runs between the two.
struct PlaneCutRef {
    FreshDb db;
    kelq::Mesh mesh = kelq::makeSample(kelq::Sample::SphereOnPlate);
    m5test::SurfaceSet part{{&mesh}};
    m5test::CutTool tool{10, 5};
    int op = -1, tpath = 0, status = -1;
    static constexpr double kTol = 0.01;

    PlaneCutRef(int type, bool oneWay, const std::function<void(PlaneCutRef &)> &beforeLeads = nullptr) {
        op = CmDbAddOperation("plane", type);
        tpath = CmDbAddToolPath(op);
        void *ctx = CmDbToolPathContext(tpath);
        m5test::PlaneCutOp cut(part.n, part.srfs, kTol, 10, oneWay);
        const M5AppRetData ar = m5test::DriverLeadsAndLinks(0);
        int nPass = 0, cap = 0, count = 0, nIds = 0, *ids = nullptr;
        M5Pass *passes = nullptr;
        M5CutLocList *list = nullptr;
        status = cut.run(tool, &nPass, &passes);
        if (status == 0)
            status = RkM5PlncutLink(&tool.prof, &tool.rec, &cut.params, &cut.cut, &ar, &nPass, &passes);
        for (int i = 0; status == 0 && i < nPass; ++i) {
            double box[6];
            status = RkAddM5Plncut(cut.cut.kind, &passes[i], ctx, kTol, cut.params.arcFit, 0, &cap, &count, &list,
                                   box);
        }
        if (status == 0 && beforeLeads) beforeLeads(*this);
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        if (status == 0)
            status = RkM5AppRet(&tool.prof, &tool.rec, &cut.params, &cut.cut, &ar, nullptr, 0.0, ctx, nullptr, nullptr,
                                count, list, &nIds, &ids, box);
        for (int i = 0; passes && i < nPass; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        for (int r = 0; list && r < count; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        RkMemFree(&ids);
    }

    // The tool path's cuts in the order written.
    std::vector<int> cutIds() const {
        int n = 0, *ids = nullptr;
        EXPECT_EQ(CmTpathGetData(tpath, nullptr, nullptr, nullptr, nullptr, nullptr, &n, &ids, nullptr, nullptr), 0);
        std::vector<int> v(ids, ids + n);
        RkMemFree(&ids);
        return v;
    }
};

Pts cutPts(int id) {
    CmDbCutInfo info{};
    EXPECT_EQ(CmDbGetCut(id, &info), 0);
    std::vector<M5CutLoc> locs(size_t(info.n));
    EXPECT_EQ(CmDbGetCutPoints(id, locs.data(), info.n), info.n);
    Pts v;
    for (const M5CutLoc &l : locs) v.push_back({l.tip[0], l.tip[1], l.tip[2]});
    return v;
}

int cutType(int id) {
    CmDbCutInfo info{};
    EXPECT_EQ(CmDbGetCut(id, &info), 0);
    return info.type;
}

// Number of the cuts of `ids` of each type.
std::map<int, int> typeCounts(const std::vector<int> &ids) {
    std::map<int, int> n;
    for (int id : ids) ++n[cutType(id)];
    return n;
}

// What reading the cuts of `ids` in order should give: the points of the
// cuts not skipped (types 2, 3, 5, 18, 20, 30, and 21 when `skip21`), a cut
// whose first point lies within tol of the chain's last going on from it
// without that point, any other ending a chain of two or more points and
// starting the next. `open` is the chain being read after the last cut.
struct Chains {
    std::vector<Pts> done;
    Pts open;
    std::vector<Pts> all() const {
        std::vector<Pts> v = done;
        if (open.size() >= 2) v.push_back(open);
        return v;
    }
};

Chains expectedChains(const std::vector<int> &ids, bool skip21, double tol) {
    Chains c;
    for (int id : ids) {
        const int t = cutType(id);
        if (t == 2 || t == 3 || t == 5 || t == 18 || t == 20 || t == 30 || (skip21 && t == 21)) continue;
        const Pts p = cutPts(id);
        if (c.open.size() >= 2) {
            const P3 &a = c.open.back(), &b = p.front();
            if (std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) > tol) {
                c.done.push_back(c.open);
                c.open.clear();
            }
        }
        c.open.insert(c.open.end(), p.begin() + (c.open.empty() ? 0 : 1), p.end());
    }
    return c;
}

// Each curve a reference curve: side 2, no axes of its own, no offset, arc
// lengths from 0 along the points, unit tangents.
void expectReferenceCurve(const Dcrv &c, int i) {
    SCOPED_TRACE("curve " + std::to_string(i));
    EXPECT_EQ(c.side, 2);
    EXPECT_EQ(c.ownAxis, 0);
    EXPECT_EQ(c.offset, 0);
    double s = 0;
    for (int k = 0; k < c.n; ++k) {
        const DcrvPt &q = c.pts[k];
        if (k > 0) s += dist3(q.pt, c.pts[k - 1].pt);
        EXPECT_NEAR(q.s, s, 1e-9) << k;
        EXPECT_NEAR(M5Dot(q.tangent, q.tangent), 1, 1e-9) << k;
        EXPECT_EQ(q.axis[0] == 0 && q.axis[1] == 0 && q.axis[2] == 0, true) << k;
    }
    EXPECT_NEAR(c.length, s, 1e-9);
}

} // namespace

// The landed plane cut over the sample sphere on a plate as the reference
// operation, zigzag (every pass joined to the next by its link) and one way
// (each pass apart, lifted in between), read by the entry with block side
// 2 and link mode 0: the curves run through the points the cutting moves
// and links were written with, in the order written; the lead arcs (type
// 21) are kept for operation type 4 and left out for type 3; approaches,
// retracts and lifted links (types 2, 3, 5, 18) are never read; a gap over
// tol starts a new curve.
TEST(DcrvInTac, TheLandedPlaneCutAsTheReference) {
    for (bool oneWay : {false, true})
        for (int type : {4, 3}) {
            SCOPED_TRACE(std::string(oneWay ? "one way" : "zigzag") + ", operation type " + std::to_string(type));
            PlaneCutRef r(type, oneWay);
            ASSERT_EQ(r.status, 0);
            const std::vector<int> ids = r.cutIds();
            std::map<int, int> n = typeCounts(ids);
            // The run holds every kind of move the reading tells apart.
            ASSERT_GT(n[1], 10);
            ASSERT_GT(n[21], 0);
            ASSERT_GT(n[2] * n[3] * n[5], 0);
            if (oneWay) {
                ASSERT_GT(n[18], 0);
            }
            const std::vector<Pts> want = expectedChains(ids, type == 3, PlaneCutRef::kTol).all();
            // The figures of the pass structure: one curve through all the
            // zigzag, one per one-way pass, and for type 4 one more per lead
            // arc (each written apart from the pass it leads to).
            const int passes = oneWay ? n[1] : 1;
            EXPECT_EQ(int(want.size()), type == 4 ? passes + n[21] : passes);

            DcrvParams p = refParams("plane", PlaneCutRef::kTol);
            const double toolData[2] = {0, 10};
            Result out;
            hy::clearLogRecords();
            ASSERT_EQ(GetDcrvInTac(&p, toolData, 0, nullptr, kIdentity, &out.n, &out.d), 0);
            EXPECT_TRUE(m5test::moduleRecords().empty());
            ASSERT_EQ(out.n, int(want.size()));
            long long points = 0;
            for (int i = 0; i < out.n; ++i) {
                Pts got;
                for (int k = 0; k < out.d[i].n; ++k)
                    got.push_back({out.d[i].pts[k].pt[0], out.d[i].pts[k].pt[1], out.d[i].pts[k].pt[2]});
                expectPts(got, want[size_t(i)], ("curve " + std::to_string(i)).c_str());
                expectReferenceCurve(out.d[i], i);
                points += out.d[i].n;
            }
            // Every point of a cutting move is on a curve: the passes' points
            // less the one each joined cut shares with the cut before it.
            // Each lead arc, a curve of its own, brings all its points.
            long long cutting = 0, leads = 0;
            for (int id : ids) {
                if (cutType(id) == 1) cutting += (long long)cutPts(id).size();
                if (cutType(id) == 21 && type == 4) leads += (long long)cutPts(id).size();
            }
            EXPECT_EQ(points - leads, cutting - (n[1] - passes));
            EXPECT_EQ(p.axisText[0], 0) << "an untranslated tool path writes no axis";
        }
}

// m maps the reference points, and the tool path's translation gives the
// default axis text (minus the translation, made unit).
TEST(DcrvFrReOp, TheLandedPlaneCutUnderATransform) {
    PlaneCutRef r(3, true);
    ASSERT_EQ(r.status, 0);
    const double xf[16] = {1, 0, 0, 3, 0, 1, 0, -4, 0, 0, 1, 12, 0, 0, 0, 1};
    ASSERT_EQ(CmDbSetToolPathXform(r.tpath, xf), 0);
    DcrvParams p = refParams("plane", PlaneCutRef::kTol);
    Dcrvs plain, moved;
    ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &plain.cap, &plain.count, &plain.d), 0);
    char axis[64];
    std::snprintf(axis, sizeof axis, "%.6f,%.6f,%.6f", -3 / 13.0, 4 / 13.0, -12 / 13.0);
    EXPECT_STREQ(p.axisText, axis);
    ASSERT_GT(plain.count, 1);
    const double c = std::cos(0.3), s = std::sin(0.3);
    const double m[16] = {c, -s, 0, 100, s, c, 0, -20, 0, 0, 1, 7, 0, 0, 0, 1};
    ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, m, &moved.cap, &moved.count, &moved.d), 0);
    ASSERT_EQ(moved.count, plain.count);
    for (int i = 0; i < plain.count; ++i) {
        ASSERT_EQ(moved.d[i].n, plain.d[i].n) << i;
        for (int k = 0; k < plain.d[i].n; ++k) {
            double q[3];
            M5XformPt(m, plain.d[i].pts[k].pt, q);
            for (int e = 0; e < 3; ++e) EXPECT_NEAR(moved.d[i].pts[k].pt[e], q[e], 1e-9) << i << " point " << k;
        }
        EXPECT_NEAR(moved.d[i].length, plain.d[i].length, 1e-9) << i;
    }
}

// A reference operation of three tool paths (the plane cut's and two
// more) is refused with code 27: no curve, the axis text left empty. A
// non-cut object in the tool path after the passes ends the reading there
// with code 16: the curves ended before it stay, the one being read goes.
TEST(DcrvFrReOp, TheLandedPlaneCutWithThreeToolPathsOrANonCut) {
    {
        PlaneCutRef r(4, false, [](PlaneCutRef &ref) { CmDbAddToolPath(ref.op), CmDbAddToolPath(ref.op); });
        ASSERT_EQ(r.status, 0);
        ASSERT_GT(r.cutIds().size(), 10u);
        DcrvParams p = refParams("plane", PlaneCutRef::kTol);
        Dcrvs a;
        hy::clearLogRecords();
        ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d), 0);
        EXPECT_EQ(a.count, 0);
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_TRUE(recs[0].alertForm);
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkTlprjErrID(), 27), 0), 0u) << recs[0].text;
        EXPECT_EQ(p.axisText[0], 0);
    }
    for (bool oneWay : {false, true}) {
        SCOPED_TRACE(oneWay ? "one way" : "zigzag");
        std::vector<int> before;
        PlaneCutRef r(3, oneWay, [&](PlaneCutRef &ref) {
            before = ref.cutIds();
            OmSetObjClass(RgOm, 9999, 300);
            EXPECT_EQ(CmDbAddToolPathEntry(ref.tpath, 9999), 0);
        });
        ASSERT_EQ(r.status, 0);
        ASSERT_GT(r.cutIds().size(), before.size() + 1) << "leads written after the object";
        const Chains want = expectedChains(before, true, PlaneCutRef::kTol);
        ASSERT_GE(want.open.size(), 2u);
        EXPECT_EQ(want.done.size(), oneWay ? size_t(typeCounts(before)[1] - 1) : 0u);
        DcrvParams p = refParams("plane", PlaneCutRef::kTol);
        Dcrvs a;
        hy::clearLogRecords();
        ASSERT_EQ(GetDcrvFrReOp(&p, nullptr, kIdentity, &a.cap, &a.count, &a.d), 0);
        ASSERT_EQ(a.count, int(want.done.size()));
        for (int i = 0; i < a.count; ++i) expectPts(a.pts(i), want.done[size_t(i)], "before the object");
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_TRUE(recs[0].alertForm);
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(RkMill5ErrID(), M5ERR_NOT_A_CUT), 0), 0u) << recs[0].text;
        EXPECT_EQ(p.axisText[0], 0);
    }
}

