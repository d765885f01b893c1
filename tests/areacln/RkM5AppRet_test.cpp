// The approach/retract stage on the recording CAM database: what is written
// around each cut by the gap to its neighbours (moves, leads, links) in the
// order of the returned ids, that consecutive cuts join, that the records of
// the cut list are taken over and freed, lead types and end kinds, the
// lead writers, and faults.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "kelq/testing/tlprj.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kTol = 0.01;
const double kR = 2; // radius of the ball tool

struct Pt {
    double x, y, z;
};

using m5test::Move;

std::string str(const std::vector<int> &v) {
    std::string s;
    for (int x : v) s += std::to_string(x) + " ";
    return s;
}

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

struct Rig {
    Profile ball{4, 0, 2};
    M5MillTool tool{};
    kelq::Mesh mesh;
    SurfaceSet *part = nullptr;
    M5OpParams params{};
    M5CutCtl cut{};
    M5AppRetData ar{};
    M5AppRetGeom *geom = nullptr;
    int token = 0;
    void *ctx = &token;
    std::vector<M5CutLocList> runs; // the caller's list: one host record each
    std::vector<int> cutIds;

    int status = 0, count = 0;
    int *ids = nullptr;
    double box[6];

    explicit Rig(kelq::Sample s = kelq::Sample::FlatPlane) : mesh(kelq::makeSample(s, 10)) {
        part = new SurfaceSet({&mesh});
        tool.radius = kR;
        params.tol = kTol;
        params.nPartSrf = part->n;
        params.partSrfs = part->srfs;
        params.guideDir[2] = 1;
        params.stepDir[1] = 1;
        cut.kind = 1;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        ar.clearDist = 5;
        ar.approach.type = ar.retract.type = -1;
        ar.nearLinkType = 0;
        ar.farLinkType = 1;
        ar.linkDistFactor = 100; // link distance 0.02 x 100 x 2 = 4
        ar.retractDist = 1;
        ar.linkAngStep = 0.2;
        CmDbResetCuts();
        KelqMoveChecksReset();
        M5BoxEmpty(box);
    }
    ~Rig() {
        freeRuns();
        M5Free(&ids);
        delete part;
        KelqMoveChecksReset();
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    void freeRuns() {
        for (M5CutLocList &r : runs) M5Free(&r.recs);
    }

    // A machining cut from a to b on vertical axes, written to the database,
    // and its record (host-allocated, as the cut writers make them).
    M5CutLocData &addCut(Pt a, Pt b, int startKind = 1, int endKind = 1) {
        M5CutLoc pts[2]{};
        const double ta[3] = {a.x, a.y, a.z}, tb[3] = {b.x, b.y, b.z}, ax[3] = {0, 0, 1};
        for (int i = 0; i < 2; ++i) {
            pts[i].kind = 1;
            std::memcpy(pts[i].tip, i ? tb : ta, sizeof ta);
            std::memcpy(pts[i].axis, ax, sizeof ax);
        }
        double bx[6];
        M5BoxEmpty(bx);
        M5BoxAddPt(bx, ta), M5BoxAddPt(bx, tb);
        M5CutLocData *r = nullptr;
        EXPECT_EQ(M5AllocZero(&r, 1), 0);
        EXPECT_EQ(AddMill3Cut(5, 2, pts, 0.0, ctx, -3.0, -3.0, bx, &r->id), 0);
        std::memcpy(r->startPt, ta, sizeof ta), std::memcpy(r->endPt, tb, sizeof tb);
        std::memcpy(r->startAxis, ax, sizeof ax), std::memcpy(r->endAxis, ax, sizeof ax);
        for (int k = 0; k < 3; ++k) {
            r->startLeadDir[k] = r->endLeadDir[k] = -ax[k];
            r->startOutDir[k] = ta[k] - tb[k], r->endOutDir[k] = tb[k] - ta[k];
        }
        M5UnitIfLong(r->startOutDir), M5UnitIfLong(r->endOutDir);
        r->startNormal[2] = r->endNormal[2] = 1;
        r->startKind = startKind, r->endKind = endKind;
        cutIds.push_back(r->id);
        runs.push_back({1, 1, r});
        return *r;
    }

    int run(const double *opStart = nullptr, const double *opEnd = nullptr) {
        M5Free(&ids);
        status = RkM5AppRet(ball, &tool, &params, &cut, &ar, geom, 0.0, ctx, opStart, opEnd, (int)runs.size(),
                            runs.data(), &count, &ids, box);
        return status;
    }

    bool isCut(int id) const {
        for (int c : cutIds)
            if (c == id) return true;
        return false;
    }
    std::vector<Move> moves() const { return m5test::readMoves(count, ids); }
    // Move codes in travel order, the machining cuts as 0.
    std::vector<int> codes() const {
        std::vector<int> c;
        for (const Move &m : moves()) c.push_back(isCut(m.id) ? 0 : m.code);
        return c;
    }
    // Every cut starts where the one before ended, every point is finite
    // with a unit axis, and no move cuts into the part.
    void expectSound() const {
        const std::vector<Move> m = moves();
        for (size_t i = 0; i < m.size(); ++i) {
            ASSERT_GE(m[i].pts.size(), 2u) << "cut " << m[i].id;
            for (const M5CutLoc &q : m[i].pts) {
                ASSERT_TRUE(finite3(q.tip) && finite3(q.axis)) << "cut " << m[i].id;
                EXPECT_NEAR(M5Len(q.axis), 1, 1e-9) << "cut " << m[i].id;
            }
            if (i > 0) {
                const double *e = m[i - 1].pts.back().tip, *s = m[i].pts.front().tip;
                EXPECT_LE(std::sqrt(M5Dist2(e, s)), kTol) << "cut " << m[i].id << " does not join the one before";
            }
            if (!isCut(m[i].id)) {
                EXPECT_LE(m5test::moveGouge(ball, m[i].pts.data(), (int)m[i].pts.size(), {&mesh}, kTol),
                          kTol)
                    << "move " << m[i].id << " of code " << m[i].code;
            }
        }
    }
    void expectTakenOver() const {
        for (const M5CutLocList &r : runs) {
            EXPECT_EQ(r.recs, nullptr);
            EXPECT_EQ(r.n, 1);
        }
    }
};

const M5CutLoc *firstPt(const Move &m) { return &m.pts.front(); }
const M5CutLoc *lastPt(const Move &m) { return &m.pts.back(); }

} // namespace

// ---- the sequence around the cuts -------------------------------------------

TEST(AppRet, TwoFarCutsGetApproachRetractAndLinkInTravelOrder) {
    Rig g;
    g.addCut({10, 10, 0}, {40, 10, 0});
    g.addCut({40, 40, 0}, {10, 40, 0}); // 30 away: beyond the link distance
    ASSERT_EQ(g.run(), 0);
    g.expectTakenOver();
    // entry | drop, approach, cut A, retract | link | approach, cut B,
    // retract to the clearance | exit.
    EXPECT_EQ(str(g.codes()), str({-1, -1, -6, 0, -4, -9, -6, 0, -4, -1}));
    const std::vector<Move> m = g.moves();
    ASSERT_EQ(m.size(), 10u);
    EXPECT_EQ(m[3].id, g.cutIds[0]);
    EXPECT_EQ(m[7].id, g.cutIds[1]);
    // The first approach drops clearDist onto retractDist above the start
    // and feeds down; the retract between the cuts only rises retractDist.
    EXPECT_NEAR(firstPt(m[1])->tip[2], 6, 1e-9);
    EXPECT_NEAR(lastPt(m[1])->tip[2], 1, 1e-9);
    EXPECT_EQ(firstPt(m[2])->kind, M5CUTPT_APPROACH);
    EXPECT_EQ(m[4].pts.size(), 2u);
    EXPECT_NEAR(lastPt(m[4])->tip[2], 1, 1e-9);
    EXPECT_EQ(firstPt(m[4])->kind, M5CUTPT_RETRACT);
    // The last retract goes on by clearDist.
    EXPECT_EQ(m[8].pts.size(), 3u);
    EXPECT_NEAR(lastPt(m[8])->tip[2], 6, 1e-9);
    g.expectSound();
    EXPECT_LE(g.box[0], 10);
    EXPECT_GE(g.box[5], 6);
}

TEST(AppRet, LeadsStandBetweenTheMovesAndTheCut) {
    Rig g;
    g.ar.approach = {0, 0, 1, 3, {0, 1.5707963267948966, 0}, 0}; // quarter arc of 3, straight 1
    g.ar.retract = g.ar.approach;
    g.addCut({20, 20, 0}, {50, 20, 0});
    g.addCut({50, 60, 0}, {20, 60, 0});
    ASSERT_EQ(g.run(), 0);
    EXPECT_EQ(str(g.codes()), str({-1, -1, -6, -2, 0, -14, -4, -9, -6, -2, 0, -14, -4, -1}));
    const std::vector<Move> m = g.moves();
    // The approach lead runs onto the cut's start, the retract lead away
    // from its end; both lie in the plane of the part (arc axis vertical).
    EXPECT_LE(std::sqrt(M5Dist2(lastPt(m[3])->tip, g.moves()[4].pts.front().tip)), 1e-9);
    EXPECT_EQ(firstPt(m[3])->kind, M5CUTPT_APPROACH_LEAD);
    EXPECT_GT(std::sqrt(M5Dist2(firstPt(m[3])->tip, lastPt(m[3])->tip)), 3);
    for (const M5CutLoc &q : m[3].pts) EXPECT_NEAR(q.tip[2], 0, kTol);
    EXPECT_EQ(firstPt(m[5])->kind, M5CUTPT_CUT);
    EXPECT_GT(std::sqrt(M5Dist2(firstPt(m[5])->tip, lastPt(m[5])->tip)), 3);
    g.expectSound();
}

TEST(AppRet, NearAndCoincidentGapsGetNoLeadsOrMoves) {
    struct Case {
        const char *name;
        Pt secondStart;
        std::vector<int> codes;
    } cases[] = {
        // A short gap with the near link type 0: only the linker's surface link.
        {"short gap", {40, 12, 0}, {-1, -1, -6, 0, -3, 0, -4, -1}},
        // Within tol: the cuts simply follow each other.
        {"coincident", {40.005, 10, 0}, {-1, -1, -6, 0, 0, -4, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        g.ar.approach = {0, 0, 1, 3, {0, 1.5707963267948966, 0}, 0};
        g.ar.retract = g.ar.approach;
        g.addCut({10, 10, 0}, {40, 10, 0});
        g.addCut(c.secondStart, {10, 30, 0});
        ASSERT_EQ(g.run(), 0);
        std::vector<int> got = g.codes();
        // The outer leads are there; strip them to compare the middle.
        std::vector<int> noLeads;
        for (int x : got)
            if (x != -2 && x != -14) noLeads.push_back(x);
        EXPECT_EQ(str(noLeads), str(c.codes));
        g.expectSound();
        g.expectTakenOver();
    }
}

TEST(AppRet, OperationPointsAndApproachDistance) {
    {
        SCOPED_TRACE("op start and end points");
        Rig g;
        g.addCut({10, 10, 0}, {40, 10, 0});
        const double s[3] = {0, 0, 30}, e[3] = {90, 90, 30};
        ASSERT_EQ(g.run(s, e), 0);
        const std::vector<Move> m = g.moves();
        // No drop of clearDist before the first cut, no rise after the last.
        for (const Move &mv : m) {
            if (mv.code == -6) {
                EXPECT_NEAR(firstPt(mv)->tip[2], 1, 1e-9);
            }
            if (mv.code == -4) {
                EXPECT_EQ(mv.pts.size(), 2u);
            }
        }
        g.expectSound();
    }
    {
        SCOPED_TRACE("approach distance");
        Rig g;
        g.ar.approachDist = 3;
        g.addCut({10, 10, 0}, {40, 10, 0});
        ASSERT_EQ(g.run(), 0);
        // Drop of clearDist, drop of retractDist onto the approach point 3
        // above the start, feed onto the cut: joined.
        EXPECT_EQ(str(g.codes()), str({-1, -1, -1, -6, 0, -4, -1}));
        const std::vector<Move> m = g.moves();
        EXPECT_NEAR(firstPt(m[1])->tip[2], 9, 1e-9);
        EXPECT_NEAR(lastPt(m[2])->tip[2], 3, 1e-9);
        EXPECT_NEAR(firstPt(m[3])->tip[2], 3, 1e-9);
        g.expectSound();
    }
}

TEST(AppRet, EndKindsAndLeadTypes) {
    struct Case {
        int startKind, endKind;
        bool approachLead, retractLead;
    } cases[] = {{1, 1, true, true}, {-2, 1, false, true}, {1, -3, true, false}, {-1, -1, false, false},
                 {0, -2, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.startKind) + " " + std::to_string(c.endKind));
        Rig g;
        g.ar.approach = {2, 0, 1, 3, {0, 1.5707963267948966, 0}, 0};
        g.ar.retract = g.ar.approach;
        g.addCut({10, 10, 0}, {40, 10, 0}, c.startKind, c.endKind);
        ASSERT_EQ(g.run(), 0);
        const std::vector<int> codes = g.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), -2), c.approachLead ? 1 : 0);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), -14), c.retractLead ? 1 : 0);
        g.expectSound();
    }
}

TEST(AppRet, EveryLeadTypeKeepsTheToolOutOfThePart) {
    // Leads on the sphere: type 0 and 4 arcs in the horizontal, 1 to 3
    // about axes made from the cut's axis and directions.
    for (int type = 0; type <= 4; ++type) {
        SCOPED_TRACE(type);
        Rig g(kelq::Sample::SphereOnPlate);
        g.ar.approach = {type, 0, 2, 4, {0, 1.5707963267948966, 0.5}, 0};
        g.ar.retract = g.ar.approach;
        // Across the top of the sphere (radius 20 on the plate).
        g.addCut({-5, 0, 39.37}, {5, 0, 39.37});
        ASSERT_EQ(g.run(), 0);
        g.expectSound();
    }
}

TEST(AppRet, FarLinksAcrossThePartStayOutOfIt) {
    // Cuts on the plate on both sides of the sphere: the retract and the
    // approach rise only retractDist, and every far link type must still
    // take the tool over the sphere, not through it.
    for (int far : {1, 3, 6}) {
        SCOPED_TRACE(far);
        Rig g(kelq::Sample::SphereOnPlate);
        g.ar.farLinkType = far;
        g.addCut({-10, -30, 0}, {10, -30, 0});
        g.addCut({10, 30, 0}, {-10, 30, 0});
        ASSERT_EQ(g.run(), 0);
        g.expectSound();
    }
}

TEST(AppRet, DegenerateDirectionsWriteNoNaN) {
    // Zero out directions, a vertical out direction and zero normals give
    // no arc (or the fallback axes), never a NaN in a written cut.
    for (int type = 0; type <= 4; ++type)
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(variant));
            Rig g;
            g.cut.kind = variant == 2 ? 3 : 1;
            g.ar.approach = {type, 0, 1, 3, {0, 1.5707963267948966, 0.3}, 0};
            g.ar.retract = g.ar.approach;
            M5CutLocData &r = g.addCut({10, 10, 0}, {40, 10, 0});
            for (int k = 0; k < 3; ++k) {
                r.startOutDir[k] = variant == 1 ? (k == 2) : 0;
                r.endOutDir[k] = variant == 1 ? -(k == 2) : 0;
                r.startNormal[k] = r.endNormal[k] = 0;
            }
            ASSERT_EQ(g.run(), 0);
            g.expectSound();
        }
}

TEST(AppRet, TubeRetractFollowsTheTubeCurve) {
    // The tube's axis curve runs along x 20 above the plate; the last cut's
    // retract (near link type 3 with a clearance to go) leaves the cut to
    // the curve and follows it back to its first point.
    Rig g;
    g.params.nPartSrf = 0;
    g.params.refPoint[0] = 25, g.params.refPoint[1] = 10, g.params.refPoint[2] = 100;
    g.ar.nearLinkType = 3;
    DcrvPt p[3]{};
    const double xs[3] = {0, 20, 50};
    for (int i = 0; i < 3; ++i) {
        p[i].pt[0] = xs[i], p[i].pt[1] = 10, p[i].pt[2] = 20;
        p[i].s = xs[i];
        p[i].tangent[0] = 1;
    }
    Dcrv c{};
    c.n = 3, c.pts = p, c.length = 50;
    M5AppRetGeom geom{7, &c};
    g.geom = &geom;
    g.addCut({10, 10, 0}, {40, 10, 0});
    ASSERT_EQ(g.run(), 0);
    const std::vector<Move> m = g.moves();
    const Move *tube = nullptr;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].id == g.cutIds[0] && i + 1 < m.size()) tube = &m[i + 1];
    ASSERT_NE(tube, nullptr);
    EXPECT_EQ(tube->code, M5MOVE_RETRACT);
    // From the cut's end up to its foot on the curve, then along the curve
    // through P1 to P0.
    const auto at = [](const M5CutLoc &q, Pt t) {
        return std::fabs(q.tip[0] - t.x) < 1e-6 && std::fabs(q.tip[1] - t.y) < 1e-6 && std::fabs(q.tip[2] - t.z) < 1e-6;
    };
    ASSERT_GE(tube->pts.size(), 4u);
    EXPECT_TRUE(at(tube->pts.front(), {40, 10, 0}));
    EXPECT_TRUE(at(tube->pts.back(), {0, 10, 20}));
    bool foot = false, p1 = false;
    for (const M5CutLoc &q : tube->pts) {
        foot = foot || at(q, {40, 10, 20});
        p1 = p1 || (foot && at(q, {20, 10, 20}));
        EXPECT_EQ(q.kind, M5CUTPT_RETRACT);
    }
    EXPECT_TRUE(foot && p1);
    g.expectSound();
}

// ---- refusals, ownership and faults -----------------------------------------

TEST(AppRet, NoCutsAndBadLeadTypes) {
    {
        Rig g;
        g.count = 7;
        g.ids = nullptr;
        EXPECT_EQ(RkM5AppRet(g.ball, &g.tool, &g.params, &g.cut, &g.ar, nullptr, 0.0, g.ctx, nullptr, nullptr, 0,
                             nullptr, &g.count, &g.ids, g.box),
                  0);
        EXPECT_EQ(g.count, 0);
        EXPECT_EQ(g.ids, nullptr);
        EXPECT_EQ(CmDbCutCount(), 0);
    }
    for (int bad : {5, -2}) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::to_string(bad) + (which ? " retract" : " approach"));
            Rig g;
            (which ? g.ar.retract : g.ar.approach).type = bad;
            g.addCut({10, 10, 0}, {40, 10, 0});
            hy::clearLogRecords();
            EXPECT_EQ(g.run(), 1);
            EXPECT_EQ(g.count, 0);
            EXPECT_EQ(g.ids, nullptr);
            EXPECT_TRUE(hy::logRecords().empty());
            // Refused before the run was reached: the caller keeps it;
            // refused at its retract: it was taken over and freed.
            EXPECT_EQ(g.runs[0].recs != nullptr, which == 0);
        }
    }
}

TEST(AppRet, BadArgumentsAreRefusedAndTheRecordsKept) {
    Rig g;
    g.addCut({10, 10, 0}, {40, 10, 0});
    g.addCut({40, 40, 0}, {10, 40, 0});
    M5CutLocData *keep = g.runs[1].recs;
    g.runs[1].recs = nullptr; // a run without records
    EXPECT_EQ(g.run(), -1);
    EXPECT_NE(g.runs[0].recs, nullptr);
    g.runs[1].recs = keep;
    EXPECT_EQ(RkM5AppRet(nullptr, &g.tool, &g.params, &g.cut, &g.ar, nullptr, 0.0, g.ctx, nullptr, nullptr, 2,
                         g.runs.data(), &g.count, &g.ids, g.box),
              -1);
    EXPECT_EQ(RkM5AppRet(g.ball, &g.tool, &g.params, &g.cut, nullptr, nullptr, 0.0, g.ctx, nullptr, nullptr, 2,
                         g.runs.data(), &g.count, &g.ids, g.box),
              -1);
    EXPECT_NE(g.runs[0].recs, nullptr);
    EXPECT_NE(g.runs[1].recs, nullptr);
}

TEST(AppRet, HostileValuesNeverCrashOrLeak) {
    // NaN and infinite points, tolerances of zero and below, a NaN link
    // distance: a clear status, every record of the list freed (the leak
    // listener), and no cut with a non-finite point written.
    struct Case {
        const char *name;
        int what;
        int status; // -2: any clear status
    } cases[] = {{"NaN start point", 0, -1}, {"infinite end point", 1, -1}, {"zero tol", 2, 1},
                 {"negative tol", 3, 1},     {"NaN tol", 4, 1},            {"NaN link factor", 5, -2},
                 {"zero tool radius", 6, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig g;
        g.ar.approach = {0, 0, 1, 3, {0, 1.5707963267948966, 0}, 0};
        g.ar.retract = g.ar.approach;
        M5CutLocData &a = g.addCut({10, 10, 0}, {40, 10, 0});
        g.addCut({40, 40, 0}, {10, 40, 0});
        switch (c.what) {
        case 0: a.startPt[1] = std::nan(""); break;
        case 1: a.endPt[2] = INFINITY; break;
        case 2: g.params.tol = 0; break;
        case 3: g.params.tol = -1; break;
        case 4: g.params.tol = std::nan(""); break;
        case 5: g.ar.linkDistFactor = std::nan(""); break;
        default: g.tool.radius = 0; break;
        }
        const int st = g.run();
        if (c.status != -2) {
            EXPECT_EQ(st, c.status);
        }
        EXPECT_TRUE(st == 0 || st == 1 || st == -1) << st;
        // A tolerance that is refused takes nothing over.
        if (c.what >= 2 && c.what <= 4) {
            EXPECT_NE(g.runs[0].recs, nullptr);
        }
        const int n = CmDbCutCount();
        for (int id = 1; id <= n; ++id) {
            CmDbCutInfo info;
            ASSERT_EQ(CmDbGetCut(id, &info), 0);
            std::vector<M5CutLoc> pts((size_t)info.n);
            CmDbGetCutPoints(id, pts.data(), info.n);
            for (const M5CutLoc &q : pts) EXPECT_TRUE(finite3(q.tip) && finite3(q.axis)) << "cut " << id;
        }
    }
}

TEST(AppRet, AFailingProfileOffsetChecksWithTheCallersProfile) {
    // A profile the offset refuses (no usable segment): the caller's own
    // profile checks the leads and keeps its segments.
    Rig g;
    g.ar.approach = {0, 0, 1, 3, {0, 1.5707963267948966, 0}, 0};
    g.addCut({10, 10, 0}, {40, 10, 0});
    M5ToolProfile odd = g.ball.p;
    odd.nSeg = 0;
    M5ToolSeg *segs = odd.segs;
    const int st = RkM5AppRet(&odd, &g.tool, &g.params, &g.cut, &g.ar, nullptr, 0.0, g.ctx, nullptr, nullptr, 1,
                              g.runs.data(), &g.count, &g.ids, g.box);
    EXPECT_EQ(odd.segs, segs);
    EXPECT_NE(st, 2);
    // The caller's segments are still its own (the fixture frees them).
    EXPECT_EQ(g.ball.p.segs, segs);
}

namespace {

// Allocator and abort sweep of a whole call on the cuts a to b; every
// clean run takes over every run, every run frees every record.
m5test::SweepCounts sweepAppRet(Rig &g, const std::vector<std::pair<Pt, Pt>> &specs) {
    int clean = -1;
    m5test::FaultSweep s;
    s.prepare = [&] {
        g.freeRuns();
        g.runs.clear();
        g.cutIds.clear();
        CmDbResetCuts();
        for (const auto &p : specs) g.addCut(p.first, p.second);
    };
    s.call = [&] {
        const int st = g.run();
        if (st == 0) {
            g.expectTakenOver();
            if (clean < 0) clean = g.count;
            EXPECT_EQ(g.count, clean);
        }
        return st;
    };
    s.cleanup = [&] {
        g.freeRuns();
        M5Free(&g.ids);
        g.count = 0;
    };
    s.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    s.nomemLogOptional = true;
    s.absorbed = true; // the profile offset's failure is no error
    return m5test::runSweep(s);
}

} // namespace

TEST(AppRet, FaultSweepTakesOverAndFreesEveryRecord) {
    Rig g;
    g.ar.approach = {0, 0, 1, 3, {0, 1.5707963267948966, 0}, 0};
    g.ar.retract = g.ar.approach;
    const m5test::SweepCounts c =
        sweepAppRet(g, {{{10, 10, 0}, {40, 10, 0}}, {{40, 40, 0}, {10, 40, 0}}, {{10, 42, 0}, {40, 42, 0}}});
    EXPECT_GT(c.allocRuns, 20);
    EXPECT_GT(c.abortRuns, 0);
    m5test::reportSweep("RkM5AppRet", c);

    // Tube leads: the retract of the last cut along the curve.
    Rig t;
    t.params.refPoint[0] = -100, t.params.refPoint[1] = 10, t.params.refPoint[2] = 20;
    t.ar.nearLinkType = 3;
    t.ar.retract = g.ar.retract;
    DcrvPt p[2]{};
    for (int i = 0; i < 2; ++i) {
        p[i].pt[0] = 50.0 * i, p[i].pt[1] = 10, p[i].pt[2] = 20;
        p[i].s = 50.0 * i;
        p[i].tangent[0] = 1;
    }
    Dcrv crv{};
    crv.n = 2, crv.pts = p, crv.length = 50;
    M5AppRetGeom geom{7, &crv};
    t.geom = &geom;
    const m5test::SweepCounts ct = sweepAppRet(t, {{{10, 10, 0}, {40, 10, 0}}});
    EXPECT_GT(ct.allocRuns, 10);
    m5test::reportSweep("RkM5AppRet (tube)", ct);
}

// ---- the lead writers and the file-local geometry --------------------------

TEST(AppRetWriters, PointKindsDirectionsAndBlocks) {
    Rig g;
    M5ToolLoc locs[3]{};
    for (int i = 0; i < 3; ++i) {
        locs[i].tip[0] = i;
        locs[i].axis[0] = i == 2 ? 0.6 : 0, locs[i].axis[2] = i == 2 ? 0.8 : 1;
        locs[i].prjCtl.mode = 10 + i;
    }
    struct Case {
        int code, kind;
    } cases[] = {{-2, 6}, {-4, 3}, {-6, 2}, {-1, 1}, {-14, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        int cap = 0, count = 0;
        M5CutLocList *list = nullptr;
        double box[6] = {-5, 5, -5, 5, -5, 5};
        EXPECT_EQ(M5AddAppRetCut(1, locs, g.ctx, kTol, 0, c.code, c.code, &cap, &count, &list, box), 0);
        EXPECT_EQ(count, 0);
        ASSERT_EQ(M5AddAppRetCut(3, locs, g.ctx, kTol, 0, c.code, c.code, &cap, &count, &list, box), 0);
        ASSERT_EQ(count, 1);
        const M5CutLocData &r = *list[0].recs;
        M5CutLoc pts[3];
        ASSERT_EQ(CmDbGetCutPoints(r.id, pts, 3), 3);
        for (const M5CutLoc &q : pts) EXPECT_EQ(q.kind, c.kind);
        CmDbCutInfo info;
        ASSERT_EQ(CmDbGetCut(r.id, &info), 0);
        EXPECT_EQ(info.codeA, c.code);
        EXPECT_DOUBLE_EQ(r.startLeadDir[2], -1);
        EXPECT_DOUBLE_EQ(r.endLeadDir[0], -0.6);
        EXPECT_EQ(r.startPrj.mode, 10);
        EXPECT_EQ(r.endPrj.mode, 12);
        EXPECT_EQ(r.level | r.startKind | r.endKind, 0);
        EXPECT_EQ(M5Dot(r.startOutDir, r.startOutDir) + M5Dot(r.endNormal, r.endNormal), 0);
        // A box that already covers the cut stays as it was.
        EXPECT_EQ(box[0], -5);
        EXPECT_EQ(box[1], 5);
        for (int i = 0; i < cap; ++i) M5Free(&list[i].recs);
        M5Free(&list);
    }
}

TEST(AppRetWriters, ArcFittedListsSplitTheirDirectionsAndBlocks) {
    Rig g;
    // A quarter circle then a straight line: the fitter makes two cuts.
    std::vector<M5CutLoc> pts;
    for (int i = 0; i <= 16; ++i) {
        const double a = 1.5707963267948966 * i / 16;
        pts.push_back({1, {10 * std::cos(a), 10 * std::sin(a), 0}, {0, 0, 1}});
    }
    for (int i = 1; i <= 5; ++i) pts.push_back({1, {-2.0 * i, 10, 0}, {0, 0, 1}});
    const double sDir[3] = {1, 0, 0}, eDir[3] = {0, 1, 0};
    M5PrjCtl a{}, b{};
    a.mode = 1, b.mode = 2;
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    double box[6];
    M5BoxEmpty(box);
    ASSERT_EQ(M5AddCutLocData((int)pts.size(), pts.data(), g.ctx, sDir, eDir, &a, &b, kTol, 1, -6, -6, &cap,
                              &count, &list, box),
              0);
    ASSERT_GE(count, 2);
    const M5CutLocData &r0 = *list[0].recs, &rl = *list[count - 1].recs;
    EXPECT_EQ(r0.startLeadDir[0], 1);
    EXPECT_EQ(rl.endLeadDir[1], 1);
    EXPECT_EQ(r0.startPrj.mode, 1);
    EXPECT_EQ(r0.endPrj.mode, 1);
    EXPECT_EQ(rl.startPrj.mode, 1);
    EXPECT_EQ(rl.endPrj.mode, 2);
    for (int c = 1; c < count; ++c)
        EXPECT_LE(std::sqrt(M5Dist2(list[c - 1].recs->endPt, list[c].recs->startPt)), 1e-12);
    EXPECT_NEAR(box[0], -10, 1e-12);
    EXPECT_NEAR(box[3], 10, 1e-12);
    for (int i = 0; i < cap; ++i) M5Free(&list[i].recs);
    M5Free(&list);
}

TEST(AppRetWriters, FailuresKeepTheListAndTheBox) {
    Rig g;
    M5CutLoc pts[2] = {{1, {0, 0, 0}, {0, 0, 1}}, {1, {1, 0, 0}, {0, 0, 1}}};
    const double d[3] = {0, 0, -1};
    M5PrjCtl blk{};
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    double box[6];
    M5BoxEmpty(box);
    ASSERT_EQ(M5AddCutLocData(2, pts, g.ctx, d, d, &blk, &blk, kTol, 0, -1, -1, &cap, &count, &list, box), 0);
    ASSERT_EQ(count, 1);
    double before[6];
    std::memcpy(before, box, sizeof box);
    CmDbFailQuery("cut", 1, 77);
    pts[1].tip[0] = 5;
    EXPECT_EQ(M5AddCutLocData(2, pts, g.ctx, d, d, &blk, &blk, kTol, 0, -1, -1, &cap, &count, &list, box), -1);
    CmDbFailQuery("cut", 0, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::memcmp(before, box, sizeof box), 0);
    // The one-cut arrays could not be had: 2 without a record, the box kept.
    hy::clearLogRecords();
    KelqMemFailAt(1, 0);
    EXPECT_EQ(M5AddCutLocData(2, pts, g.ctx, d, d, &blk, &blk, kTol, 0, -1, -1, &cap, &count, &list, box), 2);
    KelqMemFailAt(0, 0);
    EXPECT_TRUE(hy::logRecords().empty());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::memcmp(before, box, sizeof box), 0);
    for (int i = 0; i < cap; ++i) M5Free(&list[i].recs);
    M5Free(&list);
}

TEST(AppRetGeometry, LeadEndAxisConeLimit) {
    Rig g;
    g.params.refPoint[0] = 100, g.params.refPoint[2] = 10; // far to the side
    g.params.guideDir[2] = 1;
    const double tip[3] = {0, 0, 0};
    double a[3];
    g.cut.maxTilt = 4; // no limit: straight at the lifted reference point
    Loc_LeadEndAxis(g.ball, &g.tool, &g.params, &g.cut, tip, a);
    EXPECT_NEAR(a[0], 100 / std::hypot(100.0, 10.0), 1e-12);
    EXPECT_NEAR(a[2], 10 / std::hypot(100.0, 10.0), 1e-12);
    g.cut.maxTilt = 0.5; // turned onto the cone's surface, towards itself
    Loc_LeadEndAxis(g.ball, &g.tool, &g.params, &g.cut, tip, a);
    EXPECT_NEAR(a[0], std::sin(0.5), 1e-12);
    EXPECT_NEAR(a[1], 0, 1e-12);
    EXPECT_NEAR(a[2], std::cos(0.5), 1e-12);
    // A reference point below the tip is lifted two radii over it.
    g.params.refPoint[0] = 0, g.params.refPoint[2] = -10;
    g.cut.maxTilt = 4;
    Loc_LeadEndAxis(g.ball, &g.tool, &g.params, &g.cut, tip, a);
    EXPECT_NEAR(a[2], 1, 1e-12);
    // The tip on the reference point: a unit axis all the same.
    g.params.guideDir[2] = 0;
    g.params.refPoint[2] = 0;
    Loc_LeadEndAxis(g.ball, &g.tool, &g.params, &g.cut, tip, a);
    EXPECT_NEAR(M5Len(a), 1, 1e-12);
}

TEST(AppRetGeometry, ClearLinePointTakesTheFirstSegmentThatHoldsTheFoot) {
    Rig g;
    // A curve that doubles back: (0,0,0) → (10,0,0) → (10,0,10) → (0,0,10).
    DcrvPt p[4]{};
    const double xyz[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(p[i].pt, xyz[i], sizeof xyz[i]);
        if (i) p[i].s = p[i - 1].s + 10;
        const int j = i < 3 ? i : 2;
        for (int k = 0; k < 3; ++k) p[i].tangent[k] = (xyz[j + 1][k] - xyz[j][k]) / 10;
    }
    Dcrv c{};
    c.n = 4, c.pts = p, c.length = 30;
    M5AppRetGeom geom{7, &c};
    g.params.guidePoint[0] = 50;
    g.params.guideDir[2] = 1;
    double out[3];
    // Nearer the last segment (z = 10) but inside the first one's span.
    const double q[3] = {4, 3, 9};
    Loc_ClearLinePoint(&g.params, &g.cut, &geom, q, out);
    EXPECT_NEAR(out[0], 4, 1e-12);
    EXPECT_NEAR(out[2], 0, 1e-12);
    // Beyond every span: the clearance line.
    const double q2[3] = {-5, 3, 15};
    Loc_ClearLinePoint(&g.params, &g.cut, &geom, q2, out);
    EXPECT_NEAR(out[0], 50, 1e-12);
    EXPECT_NEAR(out[2], 15, 1e-12);
    geom.kind = 3;
    Loc_ClearLinePoint(&g.params, &g.cut, &geom, q, out);
    EXPECT_NEAR(out[0], 50, 1e-12);
    EXPECT_NEAR(out[2], 9, 1e-12);
}
