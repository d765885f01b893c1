// Approach and retract of a swarf level: a one-level chain round
// solid.brep's slab written as approach, run and retract with leads that
// clear the part, the level clip at absolute heights, a two-point run,
// lead axes copied along a closed chain's overlap, unknown lead types and
// failures.
#include "swfcut/SwfLeadFixture.h"
#include "swfcut/Auto/SwfOutput.h"
#include "support/sweep.h"

#include "kelq/CamDb.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"

using namespace swflead;

namespace {

constexpr double kY = kYLo - kR;

double M5TestDist2(const double a[3], const double b[3]) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}
int g_context = 3;

M5AppRetData appRet(int appType, int retType) {
    M5AppRetData a;
    std::memset(&a, 0, sizeof a);
    auto lead = [](M5AppRetLead &l, int type) {
        l.type = type;
        l.len1 = 8;               // arc radius
        l.len2 = 5;               // line
        l.angles[1] = M_PI / 2;   // sweep
    };
    lead(a.approach, appType);
    lead(a.retract, retType);
    a.linkKind = -1;
    return a;
}

SwfLevelCtl levels(int kind) {
    SwfLevelCtl l;
    std::memset(&l, 0, sizeof l);
    l.kind = kind;
    return l;
}

struct Out {
    M5CutLocList list{0, 0, nullptr};
    double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    ~Out() { RkMemFree(&list.recs); }
};

int run(Slab &s, Pts &path, Out &out, int leadMask, const M5AppRetData &ar, const SwfLevelCtl &lvl, double level = 0,
        const M5SwfParams *prm = nullptr) {
    return RkSwfAppRet(&s.tool.profA, &s.tool, nullptr, prm ? prm : &s.prm, 0, nullptr, &g_context, 7, level, &lvl,
                       leadMask, &ar, 4, s.ctx, nullptr, &path.p, &out.list, out.box);
}

std::vector<SwfCutPt> cutPoints(int id) {
    CmDbCutInfo info;
    EXPECT_EQ(CmDbGetCut(id, &info), 0);
    std::vector<M5CutLoc> locs(static_cast<size_t>(info.n));
    CmDbGetCutPoints(id, locs.data(), info.n);
    std::vector<SwfCutPt> v;
    for (const M5CutLoc &l : locs) {
        SwfCutPt p;
        std::memset(&p, 0, sizeof p);
        p.kind = l.kind;
        std::memcpy(p.tip, l.tip, sizeof p.tip);
        std::memcpy(p.axis, l.axis, sizeof p.axis);
        v.push_back(p);
    }
    return v;
}

double code(int id) {
    CmDbCutInfo info;
    EXPECT_EQ(CmDbGetCut(id, &info), 0);
    return info.codeA;
}

} // namespace

TEST(SwfLevelAppRet, AChainRoundTheSlabGetsLeadsThatClearThePart) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    for (int type = 0; type <= 4; ++type) {
        SCOPED_TRACE("lead type " + std::to_string(type));
        CmDbResetCuts();
        Pts path(stadiumPath(100, 3, 0));
        Out out;
        M5AppRetData ar = appRet(type, type);
        if (type == 3 || type == 4) ar.approach.angles[2] = ar.retract.angles[2] = 0.3;
        ASSERT_EQ(run(s, path, out, 3, ar, levels(1)), 0);
        ASSERT_EQ(out.list.n, 3);
        const M5CutLocData &a = out.list.recs[0], &r = out.list.recs[1], &t = out.list.recs[2];
        EXPECT_EQ(code(a.id), -2);
        EXPECT_EQ(code(r.id), -3);
        EXPECT_EQ(code(t.id), -4);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(out.list.recs[k].level, 7);
        const std::vector<SwfCutPt> app = cutPoints(a.id), cut = cutPoints(r.id), ret = cutPoints(t.id);
        ASSERT_GE(app.size(), 2u);
        ASSERT_GE(ret.size(), 2u);
        EXPECT_EQ(int(cut.size()), path.p.n);
        for (const SwfCutPt &p : app) EXPECT_EQ(p.kind, 10);
        for (const SwfCutPt &p : ret) EXPECT_EQ(p.kind, 9);
        // The leads join the run at its ends and leave the wall.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(app.back().tip[k], cut.front().tip[k], 1e-12);
            EXPECT_NEAR(ret.front().tip[k], cut.back().tip[k], 1e-12);
        }
        EXPECT_GT(std::sqrt(M5TestDist2(app.front().tip, cut.front().tip)), 5);
        EXPECT_GT(std::sqrt(M5TestDist2(ret.back().tip, cut.back().tip)), 5);
        // Both leads' ends carry their axial lengths and ruling directions,
        // the run's none: both its ends have leads.
        EXPECT_EQ(a.startOffset, 20 - kTipZ);
        EXPECT_EQ(a.startLeadDir[2], -1);
        EXPECT_EQ(t.endOffset, 20 - kTipZ);
        EXPECT_EQ(r.startOffset, 0);
        EXPECT_EQ(r.endOffset, 0);
        // No lead cuts into the slab or the floor.
        EXPECT_LE(s.gouge(app), kTol);
        EXPECT_LE(s.gouge(ret), kTol);
    }
    CmDbResetCuts();
}

TEST(SwfLevelAppRet, AbsoluteLevelsSplitAndClipTheRuns) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    CmDbResetCuts();
    const double zs[9] = {1, 1, 1, 5, 5, 5, 1, 1, 1};
    std::vector<SwfCutPt> v;
    for (int i = 0; i < 9; ++i) {
        SwfCutPt p = wallPoint(60 + 10 * i, kY, 0, 1);
        p.tip[2] = zs[i];
        v.push_back(p);
    }
    Pts path(v);
    Out out;
    const double level = 1.5, top = level + kTol;
    ASSERT_EQ(run(s, path, out, 0, appRet(-1, -1), levels(0), level), 0);
    ASSERT_EQ(out.list.n, 2);
    const double t = (top - 5) / (1 - 5);
    const std::vector<SwfCutPt> a = cutPoints(out.list.recs[0].id), b = cutPoints(out.list.recs[1].id);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_NEAR(a.back().tip[0], 90 - 10 * t, 1e-9);
    EXPECT_NEAR(a.back().tip[2], top, 1e-9);
    EXPECT_NEAR(b.front().tip[0], 110 + 10 * t, 1e-9);
    EXPECT_NEAR(b.front().tip[2], top, 1e-9);
    EXPECT_EQ(a.front().tip[0], 60);
    EXPECT_EQ(b.back().tip[0], 140);
    // The path carries the marks and the clipped ends.
    EXPECT_EQ(path.p.pts[4].kind, -1);
    EXPECT_NEAR(path.p.pts[3].tip[2], top, 1e-9);
    EXPECT_NEAR(path.p.pts[5].tip[2], top, 1e-9);
    // No lead asked for and approach type -1: the end mask is the lead
    // mask, 0, and the records keep offsets 0.
    EXPECT_EQ(out.list.recs[0].startOffset, 0);
    EXPECT_EQ(out.list.recs[1].endOffset, 0);
    CmDbResetCuts();
}

// A run of two points: the retract leaves along the run, also when no
// approach is asked for.
TEST(SwfLevelAppRet, ATwoPointRunRetractsAlongTheRun) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    for (int mask : {2, 3}) {
        SCOPED_TRACE("lead mask " + std::to_string(mask));
        CmDbResetCuts();
        Pts path({wallPoint(100, kY, 0, 1), wallPoint(110, kY, 0, 1)});
        Out out;
        ASSERT_EQ(run(s, path, out, mask, appRet(0, 0), levels(1)), 0);
        ASSERT_EQ(out.list.n, mask == 3 ? 3 : 2);
        const M5CutLocData &ret = out.list.recs[out.list.n - 1];
        EXPECT_EQ(code(ret.id), -4);
        const std::vector<SwfCutPt> r = cutPoints(ret.id);
        ASSERT_GE(r.size(), 2u);
        const double dx = r[1].tip[0] - r[0].tip[0], dy = r[1].tip[1] - r[0].tip[1];
        EXPECT_GT(dx / std::hypot(dx, dy), 0.9);
        EXPECT_LE(s.gouge(r), kTol);
        // A retract lead made: the run's end mask is 0 (for mask 2 as well,
        // whose start has no lead of its own).
        const M5CutLocData &cut = out.list.recs[mask == 3 ? 1 : 0];
        EXPECT_EQ(cut.startOffset, 0);
        EXPECT_EQ(cut.endOffset, 0);
        EXPECT_EQ(ret.endOffset, 20 - kTipZ);
    }
    CmDbResetCuts();
}

TEST(SwfLevelAppRet, UnknownLeadTypesWriteNothing) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    struct Case {
        int mask, app, ret;
    } cases[] = {{3, 5, 0}, {3, 0, 5}, {1, -2, 0}, {2, 0, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " types " + std::to_string(c.app) + " " + std::to_string(c.ret));
        CmDbResetCuts();
        const std::vector<SwfCutPt> v = stadiumPath(100, 6, 0);
        Pts path(v);
        Out out;
        EXPECT_EQ(run(s, path, out, c.mask, appRet(c.app, c.ret), levels(1)), 1);
        EXPECT_EQ(CmDbCutCount(), 0);
        EXPECT_EQ(out.list.recs, nullptr);
        EXPECT_EQ(std::memcmp(path.p.pts, v.data(), v.size() * sizeof(SwfCutPt)), 0);
    }
    // An unknown type of a lead the mask does not ask for is not read.
    CmDbResetCuts();
    Pts path(stadiumPath(100, 6, 0));
    Out out;
    EXPECT_EQ(run(s, path, out, 1, appRet(0, 5), levels(1)), 0);
    EXPECT_EQ(out.list.n, 2);
    CmDbResetCuts();
}

// The lead points that lie along the path take its axes: a straight path
// from x = 20 to 30 whose axes lean more with x, an approach lead ending at
// x = 25.5 on it (as the overlap of a closed chain passes its start).
TEST(SwfLevelAppRet, LeadAxesFollowTheOverlap) {
    M5SwfParams prm;
    std::memset(&prm, 0, sizeof prm);
    prm.tol = kTol;
    prm.closedChain = 1;
    prm.overlap = 10;
    auto axisAt = [](double x, double out[3]) {
        const double a[3] = {0.05 * x, 0, 1}, l = std::hypot(a[0], a[2]);
        out[0] = a[0] / l, out[1] = 0, out[2] = a[2] / l;
    };
    std::vector<SwfCutPt> pv;
    for (int x = 20; x <= 30; ++x) {
        SwfCutPt p = wallPoint(x, 0, 0, 1);
        axisAt(x, p.axis);
        p.toSurf[0] = 0.01 * x;
        pv.push_back(p);
    }
    const double xs[6] = {18.0, 22.0, 23.1, 24.3, 25.0, 25.5};
    std::vector<SwfCutPt> lv;
    for (double x : xs) lv.push_back(wallPoint(x, 0, 0, 1, 10));
    Pts path(pv), lead(lv);
    ASSERT_EQ(RkSwfLeadAxisCopy(&prm, 0, &path.p, &lead.p), 0);
    // Point 4 (x 25) at the end of the segment from 26 to 25: the axis of 25;
    // 24.3 and 23.1 interpolated; 22 the axis of 22; 18, beyond the walk,
    // the axis before it; the reference point keeps its own.
    auto expectAxis = [&](int j, double x) {
        double a0[3], a1[3];
        const double x0 = std::ceil(x), x1 = std::floor(x), t = x0 - x;
        axisAt(x0, a0), axisAt(x1, a1);
        double want[3];
        for (int k = 0; k < 3; ++k) want[k] = a0[k] + t * (a1[k] - a0[k]);
        const double l = std::hypot(want[0], want[2]);
        EXPECT_NEAR(lead.p.pts[j].axis[0], want[0] / l, 1e-12) << "lead point " << j;
        EXPECT_NEAR(lead.p.pts[j].axis[2], want[2] / l, 1e-12) << "lead point " << j;
        EXPECT_NEAR(lead.p.pts[j].toSurf[0] / std::hypot(lead.p.pts[j].toSurf[0], lead.p.pts[j].toSurf[1]),
                    0.01 * x / std::hypot(0.01 * x, 1), 1e-3)
            << "lead point " << j;
    };
    expectAxis(4, 25);
    expectAxis(3, 24.3);
    expectAxis(2, 23.1);
    expectAxis(1, 22);
    expectAxis(0, 22);
    EXPECT_EQ(lead.p.pts[5].axis[0], 0);
    // An open chain: nothing changes.
    prm.closedChain = 0;
    Pts again(lv);
    ASSERT_EQ(RkSwfLeadAxisCopy(&prm, 0, &path.p, &again.p), 0);
    EXPECT_EQ(std::memcmp(again.p.pts, lv.data(), lv.size() * sizeof(SwfCutPt)), 0);
    // A reference point off the path: nothing changes.
    prm.closedChain = 1;
    lv.back().tip[1] = 1;
    Pts off(lv);
    ASSERT_EQ(RkSwfLeadAxisCopy(&prm, 0, &path.p, &off.p), 0);
    EXPECT_EQ(std::memcmp(off.p.pts, lv.data(), lv.size() * sizeof(SwfCutPt)), 0);
}

// Every refused allocation and every abort: the status, nothing leaked, the
// tool's profile restored.
TEST(SwfLevelAppRet, FailedAllocationsAndAborts) {
    Slab s;
    ASSERT_EQ(s.st, 0) << s.msg;
    const M5ToolProfile keep = s.tool.profA;
    // Offset A: the leads use the shape in place of profile A for the call.
    s.tool.offA = 0.05;
    m5test::Profile shape(10, 0, 0);
    const std::vector<SwfCutPt> v = stadiumPath(100, 6, 0);
    const M5AppRetData ar = appRet(0, 1);
    const SwfLevelCtl lvl = levels(1);
    auto call = [&](Pts &path, Out &out) {
        const int st = RkSwfAppRet(shape, &s.tool, nullptr, &s.prm, 0, nullptr, &g_context, 1, 0, &lvl, 3, &ar, 4,
                                   s.ctx, nullptr, &path.p, &out.list, out.box);
        EXPECT_EQ(std::memcmp(&s.tool.profA, &keep, sizeof keep), 0);
        return st;
    };
    int failed = 0;
    for (long long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        CmDbResetCuts();
        KelqMemStats start, before, after, end;
        KelqMemGetStats(&start);
        bool done = false;
        {
            Pts path(v);
            Out out;
            KelqMemGetStats(&before);
            KelqMemFailAt(k, 0);
            const int st = call(path, out);
            KelqMemGetStats(&after);
            KelqMemClearFault();
            if (after.failures == before.failures) {
                EXPECT_EQ(st, 0);
                EXPECT_EQ(out.list.n, 3);
                done = true;
            } else {
                ++failed;
                // The allocator's status, or -1 from the cut writer's own
                // writer; a refused allocation inside a projection counts as
                // no contact.
                EXPECT_TRUE(st == 2 || st == -1 || st == 0) << st;
            }
        }
        KelqMemGetStats(&end);
        EXPECT_EQ(end.liveBlocks, start.liveBlocks) << "leak";
        if (done) break;
    }
    EXPECT_GT(failed, 0);
    const int aborted = m5test::abortSweep(
        [&] {
            CmDbResetCuts();
            Pts path(v);
            Out out;
            return call(path, out);
        },
        [] {});
    EXPECT_GT(aborted, 0);
    s.tool.offA = 0;
    CmDbResetCuts();
}
