// Path linking on the recording CAM database: the order of the ids and the
// move codes of every written cut, the entry and exit cases, the retract
// point, the classification of links between consecutive cuts, lifted
// links, the id array, and failures. Every written move is checked against
// the part by the brute-force gouge checker.
#include "mill5/mill5.h"
#include "swfcut/Appret/M5Appret.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "kelq/testing/tlprj.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kTol = 0.01;
const double kR = 2;  // radius of the ball tool

struct Pt {
    double x, y, z;
};

void unit(double v[3]) {
    const double l = M5Len(v);
    if (l > 0)
        for (int k = 0; k < 3; ++k) v[k] /= l;
}

// A tilted unit axis in the xz plane, `deg` degrees off vertical.
Pt tiltX(double deg) {
    const double a = deg * 3.14159265358979323846 / 180;
    return {std::sin(a), 0, std::cos(a)};
}

using m5test::Move;

struct Rig {
    Profile ball{4, 0, 2};
    kelq::Mesh mesh;
    SurfaceSet *part = nullptr;
    M5OpParams params{};
    M5CutCtl cut{};
    M5AppRetData ar{};
    int token = 0;
    void *ctx = &token;
    std::vector<M5CutLocData> recs;
    std::vector<std::vector<int>> runShape;  // record indices per run
    std::vector<int> cutIds;                 // ids of the machining cuts

    int status = 0, count = 0;
    int *ids = nullptr;
    double box[6];

    explicit Rig(kelq::Sample s = kelq::Sample::FlatPlane, int n = 10) : mesh(kelq::makeSample(s, n)) {
        part = new SurfaceSet({&mesh});
        params.tol = kTol;
        params.nPartSrf = part->n;
        params.partSrfs = part->srfs;
        params.guideDir[2] = 1;
        cut.kind = 1;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        ar.clearDist = 5;
        ar.nearLinkType = 0;
        ar.farLinkType = 1;
        ar.linkDistFactor = 100;  // link distance 0.02 x 100 x 2 = 4
        ar.retractDist = 1;
        ar.linkAngStep = 0.2;
        CmDbResetCuts();
        KelqMoveChecksReset();
        M5BoxEmpty(box);
    }
    ~Rig() {
        M5Free(&ids);
        delete part;
        KelqMoveChecksReset();
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // A machining cut from a to b (tip resting on the part for the given
    // axes), written to the database, and its record.
    M5CutLocData &addCut(Pt a, Pt b, Pt axA = {0, 0, 1}, Pt axB = {0, 0, 1}, bool newRun = true) {
        M5CutLoc pts[2]{};
        const double ta[3] = {a.x, a.y, a.z}, tb[3] = {b.x, b.y, b.z};
        double aa[3] = {axA.x, axA.y, axA.z}, ab[3] = {axB.x, axB.y, axB.z};
        unit(aa), unit(ab);
        pts[0].kind = pts[1].kind = 1;
        std::memcpy(pts[0].tip, ta, sizeof ta), std::memcpy(pts[1].tip, tb, sizeof tb);
        std::memcpy(pts[0].axis, aa, sizeof aa), std::memcpy(pts[1].axis, ab, sizeof ab);
        double bx[6];
        M5BoxEmpty(bx);
        M5BoxAddPt(bx, ta), M5BoxAddPt(bx, tb);
        M5CutLocData r;
        std::memset(&r, 0, sizeof r);
        EXPECT_EQ(AddMill3Cut(5, 2, pts, 0.0, ctx, -3.0, -3.0, bx, &r.id), 0);
        std::memcpy(r.startPt, ta, sizeof ta), std::memcpy(r.endPt, tb, sizeof tb);
        std::memcpy(r.startAxis, aa, sizeof aa), std::memcpy(r.endAxis, ab, sizeof ab);
        for (int k = 0; k < 3; ++k) {
            r.startLeadDir[k] = -aa[k], r.endLeadDir[k] = -ab[k];
            r.startOutDir[k] = ta[k] - tb[k], r.endOutDir[k] = tb[k] - ta[k];
        }
        unit(r.startOutDir), unit(r.endOutDir);
        r.startKind = 1, r.endKind = 1;
        cutIds.push_back(r.id);
        if (newRun || runShape.empty()) runShape.emplace_back();
        runShape.back().push_back((int)recs.size());
        recs.push_back(r);
        return recs.back();
    }

    int run(const double *opStart = nullptr, const double *opEnd = nullptr) {
        std::vector<M5CutLocList> runs;
        for (const auto &rs : runShape) runs.push_back({(int)rs.size(), (int)rs.size(), &recs[(size_t)rs[0]]});
        M5Free(&ids);
        count = 0;
        status = RkM5PathLink(kTol, ball, &params, &cut, &ar, nullptr, ctx, opStart, opEnd, (int)runs.size(),
                              runs.data(), &count, &ids, box);
        return status;
    }

    bool isCut(int id) const {
        for (int c : cutIds)
            if (c == id) return true;
        return false;
    }
    // The moves written, in travel order, with the machining cuts as code -3
    // entries without points.
    std::vector<Move> moves() const {
        const std::vector<Move> out = m5test::readMoves(count, ids, cutIds);
        for (const Move &m : out) EXPECT_EQ(m.code, m.code2);
        return out;
    }
    std::vector<int> codes() const {
        std::vector<int> c;
        for (const Move &m : moves()) c.push_back(isCut(m.id) ? 0 : m.code);
        return c;
    }
    // Every written move keeps the tool out of the part within tol.
    void expectNoGouge() const {
        for (const Move &m : moves()) {
            if (isCut(m.id)) continue;
            EXPECT_LE(m5test::moveGouge(ball, m.pts.data(), (int)m.pts.size(), {&mesh}, kTol), kTol)
                << "move " << m.id << " of code " << m.code;
        }
    }
};

bool same(const double *a, Pt b, double eps = 1e-9) {
    return std::fabs(a[0] - b.x) <= eps && std::fabs(a[1] - b.y) <= eps && std::fabs(a[2] - b.z) <= eps;
}

std::string str(const std::vector<int> &v) {
    std::string s;
    for (int x : v) s += std::to_string(x) + " ";
    return s;
}

} // namespace

// ---- the walk --------------------------------------------------------------

TEST(PathLink, ThreeCutsInTravelOrderWithTheirMoveCodes) {
    Rig g;
    g.addCut({10, 10, 0}, {40, 10, 0});
    g.addCut({40.005, 10, 0}, {40, 30, 0}, {0, 0, 1}, {0, 0, 1}, false);  // within tol of the end before
    g.addCut({80, 80, 0}, {60, 80, 0});                                    // far away: a lifted link
    ASSERT_EQ(g.run(), 0);
    const std::vector<Move> m = g.moves();
    // entry, cut, cut (no move between), lifted link, cut, exit.
    ASSERT_EQ(g.count, 6);
    EXPECT_EQ(m[1].id, g.cutIds[0]);
    EXPECT_EQ(m[2].id, g.cutIds[1]);
    EXPECT_EQ(m[4].id, g.cutIds[2]);
    EXPECT_EQ(str(g.codes()), str({-1, 0, 0, -9, 0, -1}));
    // The entry comes down from the clearance plane 10 above the part.
    ASSERT_EQ(m[0].pts.size(), 2u);
    EXPECT_TRUE(same(m[0].pts[0].tip, {10, 10, 10}));
    EXPECT_TRUE(same(m[0].pts[1].tip, {10, 10, 0}));
    // The lifted link runs at max(r, rd) + the part's top.
    const std::vector<M5CutLoc> &l = m[3].pts;
    ASSERT_GE(l.size(), 4u);
    EXPECT_TRUE(same(l.front().tip, {40, 30, 0}));
    EXPECT_TRUE(same(l[1].tip, {40, 30, 2}));
    EXPECT_TRUE(same(l[l.size() - 2].tip, {80, 80, 2}));
    EXPECT_TRUE(same(l.back().tip, {80, 80, 0}));
    for (size_t i = 1; i + 1 < l.size(); ++i) EXPECT_NEAR(l[i].tip[2], 2, 1e-9);
    for (const Move &mv : m)
        for (const M5CutLoc &q : mv.pts) EXPECT_EQ(q.kind, 1);
    // The exit goes up to the clearance plane.
    EXPECT_TRUE(same(m[5].pts.back().tip, {60, 80, 10}));
    g.expectNoGouge();
    // The box covers every move.
    EXPECT_LE(g.box[0], 10);
    EXPECT_GE(g.box[3], 80);
    EXPECT_GE(g.box[5], 10);
}

TEST(PathLink, EmptyRunsAreSkippedAndOneCutWithoutClearanceWritesNothing) {
    Rig g;
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    g.addCut({10, 10, 0}, {20, 10, 0});
    M5CutLocList runs[3] = {{0, 0, nullptr}, {1, 1, &g.recs[0]}, {0, 0, nullptr}};
    int count = 0, *ids = nullptr;
    double box[6];
    M5BoxEmpty(box);
    ASSERT_EQ(RkM5PathLink(kTol, g.ball, &g.params, &g.cut, &g.ar, nullptr, g.ctx, nullptr, nullptr, 3, runs, &count,
                           &ids, box),
              0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], g.recs[0].id);
    EXPECT_EQ(CmDbCutCount(), 1);
    EXPECT_GT(box[0], box[1]);  // nothing written, nothing widened
    M5Free(&ids);

    // No run with a record: -1 after the id array was made.
    runs[1].n = 0;
    EXPECT_EQ(RkM5PathLink(kTol, g.ball, &g.params, &g.cut, &g.ar, nullptr, g.ctx, nullptr, nullptr, 3, runs, &count,
                           &ids, box),
              -1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(ids, nullptr);
    M5Free(&ids);
    // No runs at all: -1 and no array.
    EXPECT_EQ(RkM5PathLink(kTol, g.ball, &g.params, &g.cut, &g.ar, nullptr, g.ctx, nullptr, nullptr, 0, runs, &count,
                           &ids, box),
              -1);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(CmDbCutCount(), 1);
}

// ---- the entry and the exit ------------------------------------------------

namespace {

struct EndCase {
    const char *name;
    int mode;        // projection mode of the cut's ends (4: case a)
    bool withPoint;  // opStartPt / opEndPt given
    Pt point;
    double tilt;     // degrees
    int clearMode;
    double clearValue;
    std::vector<Pt> expect;  // the move's tips, entry order (outermost first)
    std::vector<bool> vertical;
};

// The cut for the end cases: on the plane at x 50 to 60, the tool resting
// on the plane whatever its tilt.
double restZ(double tilt) { return kR * (1 - tiltX(tilt).z); }

} // namespace

TEST(PathLink, EntryCases) {
    const double z20 = restZ(20);
    const std::vector<EndCase> cases = {
        {"a, vertical", 4, true, {20, 50, 30}, 0, KELQ_CLEAR_NONE, 0, {{20, 50, 30}, {50, 50, 30}, {50, 50, 0}},
         {true, true, true}},
        {"a, tilted, with a clearance point", 4, true, {20, 50, 30}, 20, KELQ_CLEAR_ABSOLUTE, 50,
         {{20, 50, 50}, {20, 50, 30}, {50, 50, 30}, {50, 50, 30}, {50, 50, z20}}, {true, true, true, false, false}},
        {"b, vertical, with a clearance point", 0, true, {20, 50, 30}, 0, KELQ_CLEAR_ABSOLUTE, 50,
         {{20, 50, 50}, {20, 50, 30}, {50, 50, 0}}, {true, true, true}},
        {"b, tilted", 0, true, {20, 50, 30}, 20, KELQ_CLEAR_NONE, 0,
         {{20, 50, 30}, {20, 50, 30}, {50, 50, z20}}, {true, false, false}},
        {"c, vertical", 0, false, {0, 0, 0}, 0, KELQ_CLEAR_ABOVE_BOX, 10, {{50, 50, 10}, {50, 50, 0}}, {true, true}},
        {"c, tilted", 0, false, {0, 0, 0}, 20, KELQ_CLEAR_ABOVE_BOX, 10,
         {{50, 50, 10}, {50, 50, 10}, {50, 50, z20}}, {true, false, false}},
        {"c, tilted, clearance within tol", 0, false, {0, 0, 0}, 20, KELQ_CLEAR_ABSOLUTE, z20 + 0.5 * kTol,
         {{50, 50, z20 + 0.5 * kTol}, {50, 50, z20}}, {true, false}},
        {"c, no clearance point", 0, false, {0, 0, 0}, 20, KELQ_CLEAR_NONE, 0, {}, {}},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        KelqSetClearance(c.clearMode, c.clearValue);
        const Pt ax = tiltX(c.tilt);
        M5CutLocData &r = g.addCut({50, 50, restZ(c.tilt)}, {60, 50, restZ(c.tilt)}, ax, ax);
        r.startPrj.mode = c.mode;
        const double p[3] = {c.point.x, c.point.y, c.point.z};
        ASSERT_EQ(g.run(c.withPoint ? p : nullptr), 0);
        const std::vector<Move> m = g.moves();
        if (c.expect.empty()) {
            EXPECT_EQ(m[0].id, r.id) << "no entry written";
            continue;
        }
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m[0].code, -1);
        EXPECT_EQ(m[1].id, r.id);
        ASSERT_EQ(m[0].pts.size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_TRUE(same(m[0].pts[i].tip, c.expect[i])) << "point " << i;
            EXPECT_EQ(m[0].pts[i].axis[2] == 1.0, c.vertical[i]) << "axis of point " << i;
        }
        g.expectNoGouge();
    }
}

TEST(PathLink, ExitCases) {
    const double z20 = restZ(20);
    const std::vector<EndCase> cases = {
        {"a, vertical", 4, true, {90, 50, 30}, 0, KELQ_CLEAR_NONE, 0, {{60, 50, 0}, {60, 50, 30}, {90, 50, 30}},
         {true, true, true}},
        {"a, tilted, with a clearance point", 4, true, {90, 50, 30}, 20, KELQ_CLEAR_ABSOLUTE, 50,
         {{60, 50, z20}, {60, 50, 30}, {60, 50, 30}, {90, 50, 30}, {90, 50, 50}}, {false, false, true, true, true}},
        {"b, tilted", 0, true, {90, 50, 30}, 20, KELQ_CLEAR_NONE, 0, {{60, 50, z20}, {90, 50, 30}, {90, 50, 30}},
         {false, false, true}},
        {"c, vertical", 0, false, {0, 0, 0}, 0, KELQ_CLEAR_ABOVE_BOX, 10, {{60, 50, 0}, {60, 50, 10}}, {true, true}},
        {"c, tilted", 0, false, {0, 0, 0}, 20, KELQ_CLEAR_ABOVE_BOX, 10,
         {{60, 50, z20}, {60, 50, 10}, {60, 50, 10}}, {false, false, true}},
        {"c, no clearance point", 0, false, {0, 0, 0}, 0, KELQ_CLEAR_NONE, 0, {}, {}},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        KelqSetClearance(c.clearMode, c.clearValue);
        const Pt ax = tiltX(c.tilt);
        M5CutLocData &r = g.addCut({50, 50, restZ(c.tilt)}, {60, 50, restZ(c.tilt)}, ax, ax);
        r.startPrj.mode = c.mode;  // the exit reads the last cut's start block
        const double p[3] = {c.point.x, c.point.y, c.point.z};
        ASSERT_EQ(g.run(nullptr, c.withPoint ? p : nullptr), 0);
        const std::vector<Move> m = g.moves();
        const Move &last = m.back();
        if (c.expect.empty()) {
            EXPECT_EQ(last.id, r.id) << "no exit written";
            continue;
        }
        EXPECT_EQ(last.code, -1);
        ASSERT_EQ(last.pts.size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_TRUE(same(last.pts[i].tip, c.expect[i])) << "point " << i;
            EXPECT_EQ(last.pts[i].axis[2] == 1.0, c.vertical[i]) << "axis of point " << i;
        }
        g.expectNoGouge();
    }
}

TEST(PathLink, HoleCheckReplacesAMoveThroughTheWall) {
    // Floor z 0 for y < 50, a wall at y 50, top z 20 beyond it.
    Rig g(kelq::Sample::Step, 20);
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    g.addCut({50, 20, 0}, {50, 10, 0});
    const double start[3] = {50, 80, 25}, end[3] = {50, 90, 30};
    ASSERT_EQ(g.run(start, end), 0);
    const std::vector<Move> m = g.moves();
    ASSERT_EQ(m.size(), 3u);
    // Over the top at the higher end's height, then straight down.
    ASSERT_EQ(m[0].pts.size(), 3u);
    EXPECT_TRUE(same(m[0].pts[0].tip, {50, 80, 25}));
    EXPECT_TRUE(same(m[0].pts[1].tip, {50, 20, 25}));
    EXPECT_TRUE(same(m[0].pts[2].tip, {50, 20, 0}));
    // The exit is lifted as well: up from the cut's end, across, down.
    EXPECT_TRUE(same(m[2].pts.front().tip, {50, 10, 0}));
    EXPECT_TRUE(same(m[2].pts.back().tip, {50, 90, 30}));
    EXPECT_GT(m[2].pts.size(), 2u);
    g.expectNoGouge();
    EXPECT_GE(KelqHoleChecks(), 2);
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST(PathLink, ExitPointsReplacedByTheHoleCheckGetRoomInTheBuffer) {
    // The entry comes from under the top's edge and is replaced by a lifted
    // move of exactly 4 points, so the host's array (room for 4) becomes the
    // link buffer. The exit of case a then fills it and its checked part is
    // replaced by one point more.
    Rig g(kelq::Sample::Step, 20);
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    const Pt t = tiltX(20);
    g.addCut({50, 70, 20}, {50, 80, 20});
    M5CutLocData &x = g.addCut({50, 80, 20}, {40, 80, 20 + restZ(20)}, {0, 0, 1}, t, false);
    x.startPrj.mode = 4;
    const double start[3] = {50, 47, 0.5}, end[3] = {40, 47, 0.5};
    ASSERT_EQ(g.run(start, end), 0);
    const std::vector<Move> m = g.moves();
    ASSERT_EQ(m.size(), 4u);
    ASSERT_EQ(m[0].pts.size(), 4u);
    EXPECT_TRUE(same(m[0].pts[1].tip, {50, 47, 21}));
    EXPECT_TRUE(same(m[0].pts[2].tip, {50, 70, 21}));
    const std::vector<M5CutLoc> &e = m[3].pts;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_TRUE(same(e[0].tip, {40, 80, 20 + restZ(20)}));
    EXPECT_NEAR(e[1].tip[2], e[2].tip[2], 1e-12);
    EXPECT_NE(e[1].axis[2], 1.0);
    EXPECT_EQ(e[2].axis[2], 1.0);
    EXPECT_TRUE(same(e[3].tip, {40, 47, e[2].tip[2]}));
    EXPECT_TRUE(same(e[4].tip, {40, 47, 0.5}));
    g.expectNoGouge();
}

TEST(PathLink, FailedHoleChecksDropTheMoveExceptTheRetractPart) {
    struct Row {
        const char *name;
        int mode;
        double tilt;
        bool entryWritten;  // the part R -> E of case a stays
    } rows[] = {{"entry case b", 0, 0, false}, {"entry case a", 4, 20, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Rig g;
        KelqSetClearance(KELQ_CLEAR_NONE, 0);
        hy::clearLogRecords();
        const Pt ax = tiltX(r.tilt);
        M5CutLocData &c = g.addCut({50, 50, restZ(r.tilt)}, {60, 50, restZ(r.tilt)}, ax, ax);
        c.startPrj.mode = r.mode;
        c.endOffset = 0.5;
        const double below[3] = {20, 50, -10};  // under the plane: no lifted move gets out
        ASSERT_EQ(g.run(below, below), 0);
        const std::vector<Move> m = g.moves();
        // Entry: written only in case a, and then only from R down.
        if (r.entryWritten) {
            ASSERT_EQ(m[0].code, -1);
            ASSERT_EQ(m[0].pts.size(), 2u);
            EXPECT_GT(m[0].pts[0].tip[2], 100);
            EXPECT_TRUE(same(m[0].pts[1].tip, {50, 50, restZ(r.tilt)}));
        } else {
            EXPECT_EQ(m[0].id, c.id);
        }
        // Exit: the retract off the end stays, the move to the point below
        // the plane is dropped (case b), or only its part beyond R (case a).
        const size_t k = r.entryWritten ? 2 : 1;
        ASSERT_GT(m.size(), k);
        EXPECT_EQ(m[k].code, -4);
        EXPECT_EQ(m.size(), r.entryWritten ? 3u : 2u);
        int holeRecords = 0;
        for (const auto &rec : m5test::moduleRecords()) {
            EXPECT_EQ(rec.path, "src/swfcut/Appret/RkM5PathLink");
            EXPECT_EQ(rec.func, "RkM5PathLink");
            EXPECT_TRUE(rec.alertForm);
            holeRecords += rec.text.rfind(RkErrMsg(RkMill5ErrID(), 20), 0) == 0;
        }
        EXPECT_EQ(holeRecords, 2);
        g.expectNoGouge();
    }
}

TEST(PathLink, OffsetsGiveRetractsAndLeadIns) {
    Rig g;
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    M5CutLocData &c = g.addCut({50, 50, 0}, {60, 50, 0});
    c.startOffset = 0.5;  // k = 0.5 + c (rd 1) + r 2 + tol = 3.51
    c.endOffset = 0.5;
    ASSERT_EQ(g.run(), 0);
    EXPECT_EQ(str(g.codes()), str({-1, -6, 0, -4}));
    const std::vector<Move> m = g.moves();
    EXPECT_TRUE(same(m[0].pts[0].tip, {50, 50, 3.51}));
    EXPECT_TRUE(same(m[0].pts[1].tip, {50, 50, 1}));
    EXPECT_TRUE(same(m[1].pts[0].tip, {50, 50, 1}));
    EXPECT_TRUE(same(m[1].pts[1].tip, {50, 50, 0}));
    EXPECT_TRUE(same(m[3].pts[1].tip, {60, 50, 3.51}));
    g.expectNoGouge();
}

// ---- the retract point -----------------------------------------------------

TEST(PathLink, RetractPointClipsToTheExtendedBox) {
    struct Row {
        const char *name;
        kelq::Sample sample;
        double dir[3];
        double rd;
        Pt ref;
        Pt R;  // expected; z < -1 means: full length along the line
    } rows[] = {
        {"past the top by more than rd: on the face", kelq::Sample::FlatPlane, {0, 0, 1}, 1, {20, 50, 30}, {50, 50, 30}},
        {"a short guide direction is vertical", kelq::Sample::FlatPlane, {0, 0, 1e-7}, 1, {20, 50, 30}, {50, 50, 30}},
        {"a reference below the top: up to the top", kelq::Sample::Step, {0, 0, 1}, 1, {20, 20, 5}, {50, 20, 20}},
        {"sideways out of the box", kelq::Sample::FlatPlane, {1, 0, 0}, 1, {20, 50, 30}, {100, 50, 0}},
        {"overshoot within rd keeps its length", kelq::Sample::FlatPlane, {0, 0, 1}, 500, {20, 50, 30}, {50, 50, -2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Rig g(r.sample, 10);
        KelqSetClearance(KELQ_CLEAR_NONE, 0);
        std::memcpy(g.params.guideDir, r.dir, sizeof r.dir);
        g.ar.retractDist = r.rd;
        const double y = r.sample == kelq::Sample::Step ? 20 : 50;
        M5CutLocData &c = g.addCut({50, y, 0}, {60, y, 0});
        c.startPrj.mode = 4;
        const double ref[3] = {r.ref.x, r.ref.y, r.ref.z};
        ASSERT_EQ(g.run(ref), 0);
        const std::vector<Move> m = g.moves();
        ASSERT_GE(m[0].pts.size(), 2u);
        const double *R = m[0].pts[m[0].pts.size() - 2].tip;
        if (r.R.z < -1) {
            // The diagonal of the box extended by ref, plus tol, straight up.
            const double d = std::sqrt(100.0 * 100 + 100.0 * 100 + 30.0 * 30) + kTol;
            EXPECT_TRUE(same(R, {50, y, d}, 1e-6));
        } else {
            EXPECT_TRUE(same(R, r.R, 1e-6)) << R[0] << " " << R[1] << " " << R[2];
        }
    }
}

TEST(PathLink, SurfacesWithoutMapsBoundTheWorkByTheCutsThemselves) {
    Rig g;
    M5SrfRec bare = g.part->srfs[0];
    bare.map = nullptr;
    g.params.partSrfs = &bare;
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    M5CutLocData &c = g.addCut({50, 50, 0}, {60, 50, 0});
    c.startPrj.mode = 4;
    const double ref[3] = {20, 50, 30};
    ASSERT_EQ(g.run(ref), 0);
    int set = 0;
    double box[6];
    KelqMoveBox(&set, box);
    EXPECT_EQ(set, 1);
    const double expect[6] = {50, 60, 50, 50, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], expect[k]) << k;
    const std::vector<Move> m = g.moves();
    const double *R = m[0].pts[m[0].pts.size() - 2].tip;
    EXPECT_TRUE(same(R, {50, 50, 30}, 1e-6));

    // No surfaces at all: the box is zero.
    g.params.nPartSrf = 0;
    ASSERT_EQ(g.run(ref), 0);
    KelqMoveBox(&set, box);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], 0) << k;
}

// ---- links between consecutive cuts ----------------------------------------

TEST(PathLink, ClassificationOfLinksBetweenConsecutiveCuts) {
    struct Row {
        const char *name;
        int nearType, farType, kind;
        Pt xStart, xEnd;
        std::vector<int> codes;  // of the moves between the two cuts
    } rows[] = {
        {"near, type 0: surface link as a cut", 0, 1, 1, {30, 23, 0}, {20, 23, 0}, {-3}},
        {"far, type 0: surface link", 1, 0, 1, {30, 40, 0}, {20, 40, 0}, {-9}},
        {"near, type 3: surface link", 3, 1, 1, {30, 23, 0}, {20, 23, 0}, {-9}},
        {"near, type 3, kind 2, sideways: the cut's own kinds", 3, 1, 2, {30, 23, 0}, {20, 23, 0}, {7}},
        {"near, type 3, kind 2, ahead of the end: direct", 3, 1, 2, {33, 20, 0}, {43, 20, 0}, {-4, -9, -1, -6}},
        {"far, type 3: direct", 1, 3, 1, {30, 40, 0}, {20, 40, 0}, {-4, -9, -1, -6}},
        {"far, type 6: direct", 1, 6, 1, {30, 40, 0}, {20, 40, 0}, {-4, -9, -1, -6}},
        {"near, type 6: direct", 6, 1, 1, {30, 23, 0}, {20, 23, 0}, {-4, -9, -1, -6}},
        {"far, type 2: lifted", 1, 2, 1, {30, 40, 0}, {20, 40, 0}, {-4, -9, -1, -6}},
        {"near, type 5: lifted", 5, 1, 1, {30, 23, 0}, {20, 23, 0}, {-4, -9, -1, -6}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Rig g;
        KelqSetClearance(KELQ_CLEAR_NONE, 0);
        g.ar.nearLinkType = r.nearType;
        g.ar.farLinkType = r.farType;
        g.cut.kind = r.kind;
        M5CutLocData &a = g.addCut({20, 20, 0}, {30, 20, 0});
        a.endOffset = 0.5;
        M5CutLocData &x = g.addCut(r.xStart, r.xEnd);
        x.startOffset = 0.5;
        x.startKind = 7, x.endKind = 7;
        ASSERT_EQ(g.run(), 0);
        std::vector<int> between, all = g.codes();
        int cuts = 0;
        for (int c : all) {
            if (c == 0) {
                ++cuts;
                continue;
            }
            if (cuts == 1) between.push_back(c);
        }
        EXPECT_EQ(str(between), str(r.codes));
        g.expectNoGouge();
    }
}

TEST(PathLink, ClearanceChangedByALinkReachesOnlyLaterMoves) {
    Rig g;
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    g.ar.nearLinkType = 6;  // c starts as rd (1) and becomes clearDist (5) at the link
    g.ar.farLinkType = 1;
    M5CutLocData &a = g.addCut({20, 20, 0}, {30, 20, 0});
    a.endOffset = 0.5;
    M5CutLocData &x = g.addCut({30, 23, 0}, {20, 23, 0});
    x.startOffset = 0.5;
    ASSERT_EQ(g.run(), 0);
    const std::vector<Move> m = g.moves();
    ASSERT_EQ(str(g.codes()), str({0, -4, -9, -1, -6, 0}));
    // Retract and the link's end with the old c: 0.5 + 1 + 2 + 0.01.
    EXPECT_TRUE(same(m[1].pts[1].tip, {30, 20, 3.51}));
    EXPECT_TRUE(same(m[2].pts[0].tip, {30, 20, 3.51}));
    EXPECT_TRUE(same(m[2].pts[1].tip, {30, 23, 3.51}));
    // The re-approach with the new c: 0.5 + 5 + 2 + 0.01.
    EXPECT_TRUE(same(m[3].pts[0].tip, {30, 23, 7.51}));
    EXPECT_TRUE(same(m[3].pts[1].tip, {30, 23, 1}));
    EXPECT_TRUE(same(m[4].pts[1].tip, {30, 23, 0}));
    g.expectNoGouge();
}

TEST(PathLink, LiftedLinksAboveAndBelowTheSafeHeight) {
    struct Row {
        const char *name;
        double zA, zX;  // heights of the first cut's end and the second's start
        Pt axA, axX;
        std::vector<Pt> expect;
    } rows[] = {
        {"both ends below h", 0, 0, {0, 0, 1}, {0, 0, 1}, {{30, 20, 0}, {30, 20, 2}, {60, 60, 2}, {60, 60, 0}}},
        {"from above h", 5, 0, {0, 0, 1}, {0, 0, 1}, {{30, 20, 5}, {60, 60, 2}, {60, 60, 0}}},
        {"onto a start above h", 0, 4, {0, 0, 1}, {0, 0, 1}, {{30, 20, 0}, {30, 20, 2}, {60, 60, 4}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Rig g;
        KelqSetClearance(KELQ_CLEAR_NONE, 0);
        g.addCut({20, 20, r.zA}, {30, 20, r.zA}, r.axA, r.axA);
        g.addCut({60, 60, r.zX}, {50, 60, r.zX}, r.axX, r.axX);
        ASSERT_EQ(g.run(), 0);
        const std::vector<Move> m = g.moves();
        ASSERT_EQ(str(g.codes()), str({0, -9, 0}));
        ASSERT_EQ(m[1].pts.size(), r.expect.size());
        for (size_t i = 0; i < r.expect.size(); ++i) EXPECT_TRUE(same(m[1].pts[i].tip, r.expect[i])) << "point " << i;
        g.expectNoGouge();
    }
}

TEST(PathLink, LiftedLinkTurnsATiltedAxisOverVerticalPoints) {
    Rig g;
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    const Pt a = tiltX(20), b = tiltX(-20);
    g.addCut({20, 20, restZ(20)}, {30, 20, restZ(20)}, a, a);
    g.addCut({60, 60, restZ(20)}, {50, 60, restZ(20)}, b, b);
    ASSERT_EQ(g.run(), 0);
    const std::vector<Move> m = g.moves();
    ASSERT_EQ(str(g.codes()), str({0, -9, 0}));
    bool aboveP = false, aboveS = false;
    for (const M5CutLoc &q : m[1].pts) {
        if (q.axis[2] != 1.0) continue;
        aboveP = aboveP || same(q.tip, {30, 20, 2});
        aboveS = aboveS || same(q.tip, {60, 60, 2});
    }
    EXPECT_TRUE(aboveP);
    EXPECT_TRUE(aboveS);
    // Tilted ends keep their own axes, turning over the vertical ones.
    EXPECT_TRUE(same(m[1].pts.front().axis, a));
    EXPECT_TRUE(same(m[1].pts.back().axis, b));
    EXPECT_TRUE(same(m[1].pts.back().tip, {60, 60, restZ(20)}));
    g.expectNoGouge();
}

TEST(PathLink, SurfaceLinkFollowsThePart) {
    Rig g(kelq::Sample::Hemisphere, 24);
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    g.ar.nearLinkType = 0;
    g.ar.farLinkType = 0;
    // Two cuts on the dome: the straight line between them dips into it.
    const double z = std::sqrt(40.0 * 40 - 20.0 * 20);
    g.addCut({-20, 0, z - 0}, {-20, 0.1, z});
    g.addCut({20, 0, z}, {20, 0.1, z});
    for (auto &r : g.recs) {
        // The ball's tip on the dome: centre on the normal at radius 42.
        for (double *p : {r.startPt, r.endPt}) {
            double n[3] = {p[0], p[1], p[2]};
            unit(n);
            for (int k = 0; k < 3; ++k) p[k] = 42 * n[k];
            p[2] -= kR;
        }
    }
    ASSERT_EQ(g.run(), 0);
    const std::vector<Move> m = g.moves();
    ASSERT_EQ(str(g.codes()), str({0, -9, 0}));
    EXPECT_GT(m[1].pts.size(), 2u);
    EXPECT_TRUE(same(m[1].pts.front().tip, {g.recs[0].endPt[0], g.recs[0].endPt[1], g.recs[0].endPt[2]}));
    EXPECT_TRUE(same(m[1].pts.back().tip, {g.recs[1].startPt[0], g.recs[1].startPt[1], g.recs[1].startPt[2]}));
    for (const M5CutLoc &q : m[1].pts)
        EXPECT_LE(m5test::gougeDepth(g.ball, q.tip, q.axis, g.mesh), kTol);
}

TEST(PathLink, ManyCutsInOneRunGrowTheIdArray) {
    Rig g;
    KelqSetClearance(KELQ_CLEAR_NONE, 0);
    g.ar.farLinkType = 3;
    const int n = 16;
    for (int i = 0; i < n; ++i) {
        const double y = 5 + 6 * i;  // 6 apart: far gaps
        M5CutLocData &r = g.addCut({10.0 + (i % 2) * 60, y, 0}, {70.0 - (i % 2) * 60, y, 0}, {0, 0, 1}, {0, 0, 1},
                                   i == 0);
        r.startOffset = r.endOffset = 0.5;
    }
    ASSERT_EQ(g.runShape.size(), 1u);
    ASSERT_EQ(g.run(), 0);
    // Lead-in (rapid, approach), the cuts, per link a retract, the link and
    // a lead-in, and the final retract: more than the array holds after it
    // grows before the run (2 n + 10 beyond the count), so it grows as the
    // link writer appends and before each cut's own id.
    ASSERT_EQ(g.count, 2 + n + (n - 1) * 4 + 1);
    const std::vector<int> c = g.codes();
    EXPECT_EQ(str(std::vector<int>(c.begin(), c.begin() + 7)), str({-1, -6, 0, -4, -9, -1, -6}));
    EXPECT_EQ(c.back(), -4);
    for (int i = 0, seen = 0; i < g.count; ++i)
        if (c[(size_t)i] == 0) {
            EXPECT_EQ(g.ids[i], g.cutIds[(size_t)seen++]);
        }
    g.expectNoGouge();
}

// ---- the link-cut writer ---------------------------------------------------

TEST(PathLink, LinkCutWriterGrowsTheIdArray) {
    M5OpParams params{};
    params.tol = kTol;
    int token = 0;
    CmDbResetCuts();
    M5CutLoc pts[2]{};
    pts[0].kind = pts[1].kind = 1;
    pts[1].tip[0] = 5;
    pts[0].axis[2] = pts[1].axis[2] = 1;
    struct Row {
        int cap, count, newCap;
    } rows[] = {{12, 11, 12}, {11, 11, 21}, {12, 12, 22}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cap);
        int cap = r.cap, count = r.count, *ids = nullptr;
        ASSERT_EQ(M5AllocZero(&ids, cap), 0);
        double box[6];
        M5BoxEmpty(box);
        ASSERT_EQ(M5PathAddLinkCut(&params, 2, pts, &token, -4, -4, box, &cap, &count, &ids), 0);
        EXPECT_EQ(cap, r.newCap);
        EXPECT_EQ(count, r.count + 1);
        EXPECT_EQ(ids[r.count], CmDbCutCount());
        EXPECT_EQ(box[0], 0);
        EXPECT_EQ(box[1], 5);
        M5Free(&ids);
    }
}

TEST(PathLink, LinkCutWriterAppendsEveryArcFittedCut) {
    M5OpParams params{};
    params.tol = kTol;
    params.arcFit = 1;
    int token = 0;
    CmDbResetCuts();
    // A line, a quarter arc of radius 5, a line.
    std::vector<M5CutLoc> pts;
    auto add = [&](double x, double y) {
        M5CutLoc q{};
        q.kind = 1;
        q.tip[0] = x, q.tip[1] = y;
        q.axis[2] = 1;
        pts.push_back(q);
    };
    for (int i = 0; i <= 2; ++i) add(5.0 * i, 0);
    for (int i = 1; i <= 20; ++i) {
        const double t = 3.14159265358979323846 / 2 * i / 20;
        add(10 + 5 * std::sin(t), 5 - 5 * std::cos(t));
    }
    for (int i = 1; i <= 2; ++i) add(15, 5 + 5.0 * i);
    int cap = 12, count = 11, *ids = nullptr;
    ASSERT_EQ(M5AllocZero(&ids, cap), 0);
    double box[6];
    M5BoxEmpty(box);
    ASSERT_EQ(M5PathAddLinkCut(&params, (int)pts.size(), pts.data(), &token, -9, -9, box, &cap, &count, &ids), 0);
    EXPECT_EQ(count, 14);
    EXPECT_EQ(cap, 21);  // 11 + max(3, 10)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ids[11 + i], i + 1);
    EXPECT_EQ(CmDbCutCount(), 3);
    // Two points with arc fitting on: one plain cut.
    ASSERT_EQ(M5PathAddLinkCut(&params, 2, pts.data(), &token, -9, -9, box, &cap, &count, &ids), 0);
    EXPECT_EQ(CmDbCutCount(), 4);
    M5Free(&ids);
}

TEST(PathLink, LinkCutWriterFailures) {
    M5OpParams params{};
    params.tol = kTol;
    int token = 0;
    M5CutLoc pts[1]{};
    pts[0].axis[2] = 1;
    int cap = 0, count = 0, *ids = nullptr;
    double box[6];
    M5BoxEmpty(box);
    EXPECT_EQ(M5PathAddLinkCut(&params, 0, pts, &token, -1, -1, box, &cap, &count, &ids), -1);
    EXPECT_EQ(M5PathAddLinkCut(&params, 1, pts, nullptr, -1, -1, box, &cap, &count, &ids), -1);
    EXPECT_EQ(M5PathAddLinkCut(nullptr, 1, pts, &token, -1, -1, box, &cap, &count, &ids), -1);
    CmDbFailQuery("cut", 1, 7);
    EXPECT_EQ(M5PathAddLinkCut(&params, 1, pts, &token, -1, -1, box, &cap, &count, &ids), -1);
    CmDbFailQuery("cut", 0, 0);
    EXPECT_EQ(count, 0);
    EXPECT_GT(box[0], box[1]);
    // n = 1 is one single-point cut.
    EXPECT_EQ(M5PathAddLinkCut(&params, 1, pts, &token, -1, -1, box, &cap, &count, &ids), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cap, 10);
    M5Free(&ids);
}

// ---- failures ----------------------------------------------------------------

TEST(PathLink, AFailingWriterIsPassedUpAndTheIdsSoFarStay) {
    Rig g;
    g.addCut({10, 10, 0}, {40, 10, 0});
    g.addCut({80, 80, 0}, {60, 80, 0});
    CmDbFailQuery("cut", 2, 7);  // the lifted link (the entry is the first)
    EXPECT_EQ(g.run(), -1);
    CmDbFailQuery("cut", 0, 0);
    ASSERT_EQ(g.count, 2);
    EXPECT_EQ(g.ids[1], g.cutIds[0]);
    EXPECT_EQ(g.params.nPartSrf, 1);
}

TEST(PathLink, AllocationFailuresAndAbortsArePassedUp) {
    Rig g;
    g.ar.nearLinkType = 0;
    g.ar.farLinkType = 1;
    g.addCut({10, 10, 0}, {40, 10, 0});
    g.addCut({40, 12, 0}, {10, 12, 0});  // near: a surface link
    g.addCut({80, 80, 0}, {60, 80, 0});  // far: a lifted link
    g.recs[1].startOffset = 0;
    std::vector<M5CutLocList> runs;
    for (const auto &rs : g.runShape) runs.push_back({(int)rs.size(), (int)rs.size(), &g.recs[(size_t)rs[0]]});
    const double start[3] = {0, 0, 30}, end[3] = {100, 100, 30};
    m5test::FaultSweep sw;
    sw.call = [&] {
        M5BoxEmpty(g.box);
        const int st = RkM5PathLink(kTol, g.ball, &g.params, &g.cut, &g.ar, nullptr, g.ctx, start, end,
                                    (int)runs.size(), runs.data(), &g.count, &g.ids, g.box);
        if (st == 0) {
            EXPECT_EQ(g.count, 7);
        }
        return st;
    };
    sw.cleanup = [&] { M5Free(&g.ids); };
    sw.inputs = {m5test::bytesOf(&g.params), m5test::bytesOf(&g.cut), m5test::bytesOf(&g.ar),
                 m5test::bytesOf(g.recs.data(), g.recs.size()), m5test::bytesOf(runs.data(), runs.size()),
                 m5test::bytesOf(start, 3), m5test::bytesOf(end, 3)};
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_GT(c.allocRuns, 10);
    EXPECT_GT(c.abortRuns, 0);
    m5test::reportSweep("RkM5PathLink", c);
}

TEST(PathLink, SurfaceCountsAreRestoredWhenALiftedCheckFails) {
    Rig g;
    g.addCut({10, 10, 0}, {40, 10, 0});
    g.addCut({80, 80, 0}, {60, 80, 0});
    // Every allocation from the link's own check on fails.
    for (long long k = 1; k < 60; ++k) {
        KelqMemFailAt(k, 1);
        const int st = g.run();
        KelqMemClearFault();
        EXPECT_EQ(g.params.nPartSrf, 1) << k;
        EXPECT_EQ(g.params.nCheckSrf, 0) << k;
        if (st == 0) break;
        EXPECT_EQ(st, 2) << k;
    }
}
