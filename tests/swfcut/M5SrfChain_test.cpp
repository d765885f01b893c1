// The drive-surface chain of a swarf operation on real ruled parts: the
// ruling direction and shape class of every surface, the junction of every
// pair, the neighbour lists of every pass and the extended neighbour patch.
#include "swfcut/Sample/SwfSample.h"
#include "swfcut/SwfBoundary.h"
#include "swfcut/SwfParts.h"
#include "swfcut/Utils/SwfUtils.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using m5swf::kTol;

// solid.brep, 0-based: the roof (0), two holes (1, 2), the stadium's
// walls: right half cylinder (3), plane at y 57.47 (4), left half
// cylinder (5), plane at y -2.53 (6), the floor (7).
enum { kHole1 = 1, kHole2 = 2, kRightCyl = 3, kBackPlane = 4, kLeftCyl = 5, kFrontPlane = 6 };
const std::vector<int> kStadium = {kBackPlane, kRightCyl, kFrontPlane, kLeftCyl};

// A flat end mill of diameter 10 from the host's standard cutter.
struct FlatTool {
    m5test::Profile prof{10, 0, 0, 40};
    SwfTool swf;
    FlatTool() {
        std::memset(&swf, 0, sizeof swf);
        swf.profA = swf.profB = swf.profC = prof.p;
    }
};

// The chain's own copies of the part's records, in chain order, and the
// parameter block around them.
struct Chain {
    std::vector<M5SrfRec> drive;
    std::vector<int> idx;
    M5SwfParams prm;
    Chain(const m5swf::RuledPart &p, const std::vector<int> &faces, bool closed, double rz) {
        for (int f : faces) drive.push_back(p.set[f]), idx.push_back(f);
        std::memset(&prm, 0, sizeof prm);
        prm.closedChain = closed ? 1 : 0;
        prm.tol = kTol;
        prm.refDir[2] = rz;
        prm.nDrive = int(drive.size());
        prm.drive = drive.data();
        prm.driveIdx = idx.data();
    }
    int n() const { return int(drive.size()); }
};

// Classifies the chain as the swarf entry does: ruling directions by the
// quick test with the neighbour, else from the grid; join types pair by
// pair. Returns the pair flags (-1 where a ruling direction failed).
std::vector<int> classify(Chain &c, const FlatTool &t, const M5CutCtl *ctl) {
    const int n = c.n();
    const double reach = 2 * (t.swf.offA + kTol + RkSwfToolProfRadius(&t.swf.profA, 0));
    std::vector<int> flags(c.prm.closedChain ? n : n - 1, -1);
    if (n == 1 || M5SrfRuleDirQuick(kTol, &c.drive[0], &c.drive[1]))
        if (M5SrfRuleDir(kTol, c.drive[0].info, c.prm.refDir, &c.drive[0])) return flags;
    for (int i = 0; i < int(flags.size()); ++i) {
        if (i == n - 1) {
            M5SrfJoinType(&t.swf, 0.1 * reach, ctl, &c.prm, 1, &c.drive[n - 1], &c.drive[0], &flags[i]);
            continue;
        }
        if (M5SrfRuleDirQuick(kTol, &c.drive[i + 1], &c.drive[i]) &&
            M5SrfRuleDir(kTol, c.drive[i + 1].info, c.prm.refDir, &c.drive[i + 1]))
            return flags;
        M5SrfJoinType(&t.swf, reach, ctl, &c.prm, 0, &c.drive[i], &c.drive[i + 1], &flags[i]);
    }
    return flags;
}

M5CutCtl cutCtl() {
    M5CutCtl c;
    std::memset(&c, 0, sizeof c);
    c.refAxis[2] = 1;
    c.maxTilt = M_PI;
    return c;
}

SwfPassCtx passCtx(M5SrfRec *drive, double rz) {
    SwfPassCtx c;
    std::memset(&c, 0, sizeof c);
    c.tol = kTol;
    c.refDir[2] = rz;
    c.valid = 1;
    c.drive = drive;
    return c;
}


// The side of b's normal on which a lies, worked out from a's middle: 1 in
// front of b, 3 behind it.
int handSide(const M5SrfRec &a, const M5SrfRec &b) {
    const M5SrfGrid &ga = *a.grid, &gb = *b.grid;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (int r = 0; r < ga.nRows; ++r)
        for (int c = 0; c < ga.nCols; ++c)
            for (int k = 0; k < 3; ++k) ca[k] += ga.rows[r][c].pt[k] / (ga.nRows * ga.nCols);
    for (int r = 0; r < gb.nRows; ++r)
        for (int c = 0; c < gb.nCols; ++c)
            for (int k = 0; k < 3; ++k) cb[k] += gb.rows[r][c].pt[k] / (gb.nRows * gb.nCols);
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (ca[k] - cb[k]) * gb.rows[0][0].normal[k];
    return s > 0 ? M5JOIN_CORNER_FRONT : M5JOIN_CORNER_BACK;
}

} // namespace

TEST(SwfChain, StadiumWallsAsAClosedChain) {
    m5swf::RuledPart p(m5swf::occFile("solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    ASSERT_EQ(p.n, 8);
    FlatTool t;
    const M5CutCtl ctl = cutCtl();
    Chain c(p, kStadium, true, -1);
    const std::vector<int> flags = classify(c, t, &ctl);
    for (int i = 0; i < c.n(); ++i) {
        SCOPED_TRACE("face " + std::to_string(c.idx[i]));
        EXPECT_EQ(c.drive[i].ruleDir, 1);
        const bool plane = p.head(c.idx[i]).srfType == M5SRF_OBJ_PLANE;
        // The quick test decides every wall after the first by its common
        // edge, and classes by flatness alone.
        EXPECT_EQ(c.drive[i].shapeClass, plane ? M5SRF_FLAT : M5SRF_CURVED);
    }
    ASSERT_EQ(flags.size(), 4u);
    for (int f : flags) EXPECT_EQ(f, M5JOIN_SMOOTH);

    // The full test alone decides the same direction and tells the side:
    // the outer walls bend away from their normals, the holes towards them.
    for (int f : {kRightCyl, kBackPlane, kLeftCyl, kFrontPlane, kHole1, kHole2}) {
        SCOPED_TRACE("full test, face " + std::to_string(f));
        M5SrfRec r = p.set[f];
        const double down[3] = {0, 0, -1};
        ASSERT_EQ(M5SrfRuleDir(kTol, r.info, down, &r), 0);
        EXPECT_EQ(r.ruleDir, 1);
        const int want = p.head(f).srfType == M5SRF_OBJ_PLANE ? M5SRF_FLAT
                         : f == kHole1 || f == kHole2          ? M5SRF_SIDE_POS
                                                               : M5SRF_SIDE_NEG;
        EXPECT_EQ(r.shapeClass, want);
        // Set already: nothing changes.
        r.shapeClass = 77;
        EXPECT_EQ(M5SrfRuleDir(kTol, r.info, down, &r), 0);
        EXPECT_EQ(r.shapeClass, 77);
    }
}

TEST(SwfChain, CrossConvexSignsOnTheStadium) {
    m5swf::RuledPart p(m5swf::occFile("solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    struct Case {
        int face;
        bool across;
        int want;
    } cases[] = {{kRightCyl, true, -1}, {kLeftCyl, true, -1}, {kHole1, true, 1},  {kHole2, true, 1},
                 {kRightCyl, false, 0}, {kHole1, false, 0},   {kBackPlane, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("face " + std::to_string(c.face) + (c.across ? " across" : " along"));
        const M5SrfGrid &g = *p.set[c.face].grid;
        const M5SrfPt &a = g.rows[0][0];
        const M5SrfPt &b = c.across ? g.rows[0][1] : g.rows[1][0];
        const double d[3] = {b.pt[0] - a.pt[0], b.pt[1] - a.pt[1], b.pt[2] - a.pt[2]};
        int side = 9;
        ASSERT_EQ(RkCrossConvex(p.set[c.face].info->srfObj, a.u, a.v, d, &side), 0);
        EXPECT_EQ(side, c.want);
    }
    // Refusals leave the side as it was.
    const M5SrfGrid &g = *p.set[kRightCyl].grid;
    const double up[3] = {0, 0, 1}, nan3[3] = {NAN, 0, 0};
    // A direction along the normal has no part in the tangent plane.
    const double *n = g.rows[0][0].normal;
    int side = 9;
    EXPECT_EQ(RkCrossConvex(nullptr, 0, 0, up, &side), CAMGEOM_ERR_INPUT);
    EXPECT_EQ(RkCrossConvex(p.set[kRightCyl].info->srfObj, g.rows[0][0].u, g.rows[0][0].v, nan3, &side),
              CAMGEOM_ERR_INPUT);
    EXPECT_EQ(RkCrossConvex(p.set[kRightCyl].info->srfObj, 1e9, 0, up, &side), CAMGEOM_ERR_INPUT);
    EXPECT_EQ(RkCrossConvex(p.set[kRightCyl].info->srfObj, g.rows[0][0].u, g.rows[0][0].v, n, &side),
              CAMGEOM_ERR_CURVATURE);
    EXPECT_EQ(side, 9);
    // A mesh-only surface has no curvature.
    kelq::Mesh box = m5test::boxMesh(0, 0, 0, 10, 10, 10);
    m5test::SurfaceSet mesh({&box});
    EXPECT_EQ(RkCrossConvex(mesh.srfs[0].info->srfObj, 1, 1, up, &side), CAMGEOM_ERR_CURVATURE);
    EXPECT_EQ(side, 9);
}

TEST(SwfChain, TwistedSquareAndWedgeCorners) {
    struct Case {
        const char *name;
        m5swf::Maker make;
        std::vector<int> faces;
    } cases[] = {{"twisted square 30", m5swf::twistedSquare(30), {0, 1, 2, 3}},
                 {"wedge_ok", m5swf::occFile("wedge_ok.brep"), {0, 5, 1, 4}}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        m5swf::RuledPart p(cs.make);
        ASSERT_EQ(p.st, 0) << p.msg;
        FlatTool t;
        const M5CutCtl ctl = cutCtl();
        Chain c(p, cs.faces, true, -1);
        // Bilinear faces: the full test decides by refDir.
        for (M5SrfRec &r : c.drive) {
            ASSERT_EQ(M5SrfRuleDir(kTol, r.info, c.prm.refDir, &r), 0);
            const M5SrfGrid &g = *r.grid;
            // The rulings run up the faces.
            const M5SrfPt &a = g.rows[0][0];
            const M5SrfPt &b = r.ruleDir == 1 ? g.rows[g.nRows - 1][0] : g.rows[0][g.nCols - 1];
            EXPECT_GT(std::fabs(b.pt[2] - a.pt[2]), 5);
        }
        const std::vector<int> flags = classify(c, t, &ctl);
        ASSERT_EQ(flags.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("pair " + std::to_string(i));
            const M5SrfRec &a = c.drive[i], &b = c.drive[(i + 1) % 4];
            EXPECT_EQ(flags[i], handSide(a, b));
        }
    }
}

TEST(SwfChain, JoinTypesApartAndUndecided) {
    m5swf::RuledPart p(m5swf::occFile("solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    FlatTool t;
    const M5CutCtl ctl = cutCtl();
    Chain c(p, {kBackPlane, kFrontPlane, kHole1}, false, -1);
    for (M5SrfRec &r : c.drive) ASSERT_EQ(M5SrfRuleDir(kTol, r.info, c.prm.refDir, &r), 0);
    int jt = -1;
    // The two planes lie 60 apart: beyond a reach of 22.
    M5SrfJoinType(&t.swf, 22, &ctl, &c.prm, 0, &c.drive[0], &c.drive[1], &jt);
    EXPECT_EQ(jt, M5JOIN_APART);
    // A closing pair without a shared edge: apart without a distance test.
    jt = -1;
    M5SrfJoinType(&t.swf, 1e6, &ctl, &c.prm, 1, &c.drive[0], &c.drive[1], &jt);
    EXPECT_EQ(jt, M5JOIN_APART);
    // Within reach but no grid, or no ruling direction: undecided, 1.
    M5SrfRec noGrid = c.drive[1], noDir = c.drive[1];
    noGrid.grid = nullptr;
    noGrid.map = nullptr;
    noDir.ruleDir = -1;
    noDir.map = nullptr;
    for (M5SrfRec *b : {&noGrid, &noDir}) {
        jt = -1;
        M5SrfJoinType(&t.swf, 1e6, &ctl, &c.prm, 0, &c.drive[0], b, &jt);
        EXPECT_EQ(jt, M5JOIN_CORNER_FRONT);
    }
}

TEST(SwfChain, RuleDirOfThinAndMissingGrids) {
    // One row of collinear points, one column, a single point, none.
    M5SrfPt row[4], col[4];
    for (int i = 0; i < 4; ++i) {
        row[i] = m5swf::srfPt({double(i), 0, 0, double(i), 0});
        col[i] = m5swf::srfPt({0, 0, double(i), 0, double(i)});
    }
    M5SrfPt *rowRows[1] = {row}, *colRows[4] = {&col[0], &col[1], &col[2], &col[3]};
    M5SrfGrid oneRow{rowRows, 4, 1}, oneCol{colRows, 1, 4}, onePt{rowRows, 1, 1}, empty{rowRows, 0, 0};
    // A surface of degree 1 both ways: the bilinear rule needs two rows
    // and two columns, so the grid's lines decide.
    M5SrfObjHead head;
    std::memset(&head, 0, sizeof head);
    head.kind = M5SRF_OBJ_FACE;
    head.srfType = 29;
    head.degU = head.degV = 1;
    M5SrfInfo info;
    std::memset(&info, 0, sizeof info);
    info.srfObj = &head;
    info.objIdx = -12345;
    struct Case {
        const char *what;
        M5SrfGrid *grid;
        int st, ruleDir, shapeClass;
    } cases[] = {
        {"one row", &oneRow, 0, 0, M5SRF_CURVED},
        {"one column", &oneCol, 0, 1, M5SRF_CURVED},
        {"one point", &onePt, 1, -1, 55},
        {"empty grid", &empty, 1, -1, 55},
        {"no grid", nullptr, 1, -1, 55},
    };
    // Along the one column: both families count as straight (the rows are
    // single points) and the direction decides.
    const double dir[3] = {0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5SrfRec r;
        std::memset(&r, 0, sizeof r);
        r.ruleDir = -1;
        r.shapeClass = 55;
        r.info = &info;
        r.grid = c.grid;
        EXPECT_EQ(M5SrfRuleDir(kTol, &info, dir, &r), c.st);
        EXPECT_EQ(r.ruleDir, c.ruleDir);
        EXPECT_EQ(r.shapeClass, c.shapeClass);
        // The quick test never reads past the grid either.
        M5SrfRec q = r;
        q.ruleDir = -1;
        EXPECT_EQ(M5SrfRuleDirQuick(kTol, &q, &r), 1);
    }
}

TEST(SwfChain, NeighbourListsOfTheStadium) {
    m5swf::RuledPart p(m5swf::occFile("solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    FlatTool t;
    const M5CutCtl ctl = cutCtl();
    M5SrfRec limits[2] = {p.set[0], p.set[7]};
    limits[0].relation = 17, limits[1].relation = 18;
    const M5SrfRec limitsBefore[2] = {limits[0], limits[1]};
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        Chain c(p, kStadium, closed, -1);
        c.prm.nStartLim = 2, c.prm.startLim = limits;
        c.prm.nEndLim = 1, c.prm.endLim = &limits[1];
        const std::vector<int> flags = classify(c, t, &ctl);
        const int n = c.n();
        SwfPassCtx ctx = passCtx(&c.drive[0], -1);
        // The entry's choice of prev for the first surface.
        const int prev = closed ? n - 1 : -1;
        ASSERT_EQ(RkSwfSetNbrs(t.prof, &c.prm, c.drive.data(), int(flags.size()), flags.data(), 0, prev, 1, &ctx), 0);
        if (!closed) {
            // Borrowed, unchanged, and not the call's to free.
            EXPECT_EQ(ctx.startNbr, limits);
            EXPECT_EQ(ctx.nStartNbr, 2);
        } else {
            ASSERT_GE(ctx.nStartNbr, 1);
            EXPECT_EQ(ctx.startNbr[0].index, c.drive[n - 1].index);
            EXPECT_EQ(ctx.startNbr[0].relation, M5NBR_SMOOTH);
        }
        ASSERT_GE(ctx.nEndNbr, 1);
        EXPECT_EQ(ctx.endNbr[0].index, c.drive[1].index);
        EXPECT_EQ(ctx.endNbr[0].relation, M5NBR_SMOOTH);
        // The copy keeps every other field of the record.
        M5SrfRec same = ctx.endNbr[0];
        same.relation = c.drive[1].relation;
        EXPECT_EQ(std::memcmp(&same, &c.drive[1], sizeof same), 0);
        if (ctx.startNbr != limits) RkMemFree(&ctx.startNbr);
        RkMemFree(&ctx.endNbr);
        EXPECT_EQ(std::memcmp(limits, limitsBefore, sizeof limits), 0);
    }
}

TEST(SwfChain, NeighbourListsByBoxes) {
    // Records with boxes only: pass surface 1 between 0 and 2; surface 3
    // reaches into both corners, surface 4 only the start corner, 5 is far.
    struct Box {
        double b[6];
    };
    const Box boxes[6] = {{{0, 10, 0, 1, 0, 10}},   {{10, 20, 0, 1, 0, 10}}, {{20, 30, 0, 1, 0, 10}},
                          {{9, 21, 1, 2, 0, 10}},   {{5, 9.995, 1, 2, 0, 10}}, {{500, 510, 0, 1, 0, 10}}};
    M5PrjMap maps[6];
    std::vector<M5SrfRec> drive(6);
    for (int i = 0; i < 6; ++i) {
        std::memset(&maps[i], 0, sizeof maps[i]);
        std::memcpy(maps[i].box, boxes[i].b, sizeof maps[i].box);
        std::memset(&drive[i], 0, sizeof drive[i]);
        drive[i].index = i;
        drive[i].map = &maps[i];
    }
    m5test::Profile prof(10, 0, 0, 40);
    M5SwfParams prm;
    std::memset(&prm, 0, sizeof prm);
    prm.tol = kTol;
    prm.nDrive = 6;
    prm.drive = drive.data();
    const int flags[5] = {M5JOIN_CORNER_BACK, M5JOIN_CORNER_FRONT, 0, 0, 0};
    struct Case {
        const char *what;
        int i, prev, next;
        bool noPrevMap;
        std::vector<int> start, end;
        std::vector<int> startRel, endRel;
    } cases[] = {
        // Surface 3 touches both boxes and comes later: the end list.
        {"pass 1", 1, 0, 2, false, {0, 4}, {2, 3}, {M5NBR_CORNER, 1}, {M5NBR_OTHER, 1}},
        // No map on prev: no start box, prev still heads its list.
        {"prev without a map", 1, 0, 2, true, {0}, {2, 3}, {M5NBR_CORNER}, {M5NBR_OTHER, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive[0].map = c.noPrevMap ? nullptr : &maps[0];
        SwfPassCtx ctx = passCtx(&drive[c.i], 0);
        ASSERT_EQ(RkSwfSetNbrs(prof, &prm, drive.data(), 5, flags, c.i, c.prev, c.next, &ctx), 0);
        ASSERT_EQ(ctx.nStartNbr, int(c.start.size()));
        for (int k = 0; k < ctx.nStartNbr; ++k) {
            EXPECT_EQ(ctx.startNbr[k].index, c.start[k]) << k;
            EXPECT_EQ(ctx.startNbr[k].relation, c.startRel[k]) << k;
        }
        ASSERT_EQ(ctx.nEndNbr, int(c.end.size()));
        for (int k = 0; k < ctx.nEndNbr; ++k) {
            EXPECT_EQ(ctx.endNbr[k].index, c.end[k]) << k;
            EXPECT_EQ(ctx.endNbr[k].relation, c.endRel[k]) << k;
        }
        RkMemFree(&ctx.startNbr);
        RkMemFree(&ctx.endNbr);
    }
    drive[0].map = &maps[0];

    // A profile whose last segment is of another kind: 1, both lists empty.
    M5ToolProfile bad = prof.p;
    M5ToolSeg segs[2] = {prof.p.segs[0], prof.p.segs[0]};
    segs[1].kind = 7;
    bad.nSeg = 2;
    bad.segs = segs;
    SwfPassCtx ctx = passCtx(&drive[1], 0);
    EXPECT_EQ(RkSwfSetNbrs(&bad, &prm, drive.data(), 5, flags, 1, 0, 2, &ctx), 1);
    EXPECT_EQ(ctx.nStartNbr, 0);
    EXPECT_EQ(ctx.startNbr, nullptr);
    EXPECT_EQ(ctx.endNbr, nullptr);

    // Failed allocations: both lists freed, counts 0, borrowed list cleared.
    M5SrfRec lim = drive[5];
    prm.nEndLim = 1;
    prm.endLim = &lim;
    const M5SrfRec limBefore = lim;
    for (int next : {2, -1}) {
        SCOPED_TRACE(next);
        m5test::FaultSweep sw;
        sw.prepare = [&] { ctx = passCtx(&drive[1], 0); };
        sw.call = [&] {
            const int st = RkSwfSetNbrs(prof, &prm, drive.data(), 5, flags, 1, 0, next, &ctx);
            if (st) {
                EXPECT_EQ(ctx.nStartNbr + ctx.nEndNbr, 0);
                EXPECT_EQ(ctx.startNbr, nullptr);
                EXPECT_EQ(ctx.endNbr, nullptr);
            }
            return st;
        };
        sw.cleanup = [&] {
            RkMemFree(&ctx.startNbr);
            if (ctx.endNbr != &lim) RkMemFree(&ctx.endNbr);
        };
        sw.inputs = {m5test::bytesOf(&prm), m5test::bytesOf(drive.data(), 6), m5test::bytesOf(&lim)};
        const m5test::SweepCounts sc = m5test::runSweep(sw);
        EXPECT_EQ(sc.allocRuns, next == 2 ? 4 : 2);
        EXPECT_EQ(std::memcmp(&lim, &limBefore, sizeof lim), 0);
    }
}

TEST(SwfChain, ExtendedNeighbourPatch) {
    m5swf::RuledPart p(m5swf::occFile("solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    // A profile whose segment below the top is a tip element of radius 5,
    // and one of a single segment: both reach 5.
    M5ToolSeg segs[2];
    std::memset(segs, 0, sizeof segs);
    segs[0].kind = 3, segs[0].radius = 5;
    segs[1].kind = 1, segs[1].zLo = 0, segs[1].zHi = 40, segs[1].rLo = segs[1].rHi = 5, segs[1].radius = 5;
    M5ToolProfile two{40, 0, 2, segs}, one{40, 0, 1, &segs[1]};
    const double stock = p.set[kRightCyl].info->stock;
    const double L = 1.2 * (2 * 5 + stock);
    const double down[3] = {0, 0, -1};
    struct Case {
        const char *what;
        int pass;
        const M5ToolProfile *prof;
        int sides;
    } cases[] = {
        // The back plane meets the right half cylinder on one of its end
        // rulings; the front plane too (the other one); the left half
        // cylinder shares none.
        {"corner with the back plane", kBackPlane, &two, 1},
        {"corner with the front plane", kFrontPlane, &two, 1},
        {"single-segment profile", kBackPlane, &one, 1},
        {"no common edge", kLeftCyl, &two, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5SrfRec nbr = p.set[kRightCyl];
        SwfPassCtx ctx = passCtx(&p.set[c.pass], -1);
        SwfNbrPatch out;
        std::memset(&out, 0x5A, sizeof out);
        ASSERT_EQ(M5ExtendNbrSrf(kTol, &nbr, &ctx, c.prof, down, &out), 0);
        ASSERT_NE(out.tris, nullptr);
        const M5SrfGrid &g = *nbr.grid;
        EXPECT_EQ(nbr.ruleDir, 1);
        const int n = g.nRows;
        EXPECT_EQ(out.nPts, n);
        EXPECT_EQ(out.nTri, 2 * (n - 1) * c.sides);
        EXPECT_EQ(out.stock, stock);
        // Every extension point leans out by L from its end of the ruling,
        // continuing the grid's last step.
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(std::sqrt(std::pow(out.extFirst[j].pt[0] - g.rows[j][0].pt[0], 2) +
                                  std::pow(out.extFirst[j].pt[1] - g.rows[j][0].pt[1], 2) +
                                  std::pow(out.extFirst[j].pt[2] - g.rows[j][0].pt[2], 2)),
                        L, 1e-9);
            EXPECT_EQ(out.extLast[j].u, g.rows[j][g.nCols - 1].u);
        }
        // Triangles: unit normals along the surface's, no loop, a ball.
        for (int k = 0; k < out.nTri; ++k) {
            const M5PrjTri &tr = out.tris[k];
            EXPECT_EQ(tr.loopId, 0);
            EXPECT_EQ(tr.state, 0);
            EXPECT_EQ(tr.edges[0], nullptr);
            double d = 0;
            for (int q = 0; q < 3; ++q) d += tr.normal[q] * tr.verts[1]->normal[q];
            EXPECT_GT(d, 0);
            EXPECT_LT(tr.ballRad, 1e20);
        }
        if (c.sides == 1) {
            // All beyond the shared edge: each triangle has a vertex off the grid.
            const M5SrfPt *lo = out.extFirst, *hi = out.extLast;
            const bool firstSide = out.tris[0].verts[0] >= lo && out.tris[0].verts[0] < lo + n;
            const M5SrfPt *ext = firstSide ? lo : hi;
            for (int k = 0; k < out.nTri; ++k) {
                bool off = false;
                for (const M5SrfPt *v : out.tris[k].verts) off = off || (v >= ext && v < ext + n);
                EXPECT_TRUE(off) << k;
            }
        }
        RkMemFree(&out.extFirst);
        RkMemFree(&out.extLast);
        RkMemFree(&out.tris);
    }

    // Nothing for a hole (closed across its rulings) or a neighbour
    // without a grid (a limit record): 0, null arrays.
    for (int hole : {kHole1, kHole2}) {
        M5SrfRec nbr = p.set[hole];
        SwfPassCtx ctx = passCtx(&p.set[0], -1);
        SwfNbrPatch out;
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(M5ExtendNbrSrf(kTol, &nbr, &ctx, &two, down, &out), 0);
        EXPECT_EQ(out.tris, nullptr);
        EXPECT_EQ(out.extFirst, nullptr);
    }
    M5SrfRec noGrid = p.set[kRightCyl];
    noGrid.grid = nullptr;
    SwfPassCtx ctx = passCtx(&p.set[kBackPlane], -1);
    SwfNbrPatch out;
    EXPECT_EQ(M5ExtendNbrSrf(kTol, &noGrid, &ctx, &two, down, &out), 0);
    EXPECT_EQ(out.tris, nullptr);

    // Failed allocations: the allocator's status, nothing handed out.
    m5test::FaultSweep sw;
    M5SrfRec nbr = p.set[kRightCyl];
    sw.call = [&] {
        const int st = M5ExtendNbrSrf(kTol, &nbr, &ctx, &two, down, &out);
        if (st) {
            EXPECT_EQ(out.tris, nullptr);
        }
        return st;
    };
    sw.cleanup = [&] {
        RkMemFree(&out.extFirst);
        RkMemFree(&out.extLast);
        RkMemFree(&out.tris);
    };
    const m5test::SweepCounts sc = m5test::runSweep(sw);
    EXPECT_EQ(sc.allocRuns, 2 * 3);
}

TEST(SwfChain, WingSkinsCloseOnEachOther) {
    m5swf::RuledPart p(m5swf::occFile("wing.brep", true));
    ASSERT_EQ(p.st, 0) << p.msg;
    ASSERT_EQ(p.n, 4);
    // Upper and lower skin of one section share both spanwise edges; skins
    // of the two sections share one chordwise edge.
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &p.set[0], &p.set[1]), 0);
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &p.set[1], &p.set[0]), 0);
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &p.set[2], &p.set[3]), 0);
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &p.set[0], &p.set[2]), 1);
    // Boxes apart by more than tol: 1, nothing allocated.
    M5PrjMap moved = *p.set[2].map;
    moved.box[4] += 1, moved.box[5] += 1;
    M5SrfRec apart = p.set[2];
    apart.map = &moved;
    moved.box[2] += 0.02, moved.box[3] += 0.02;
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &p.set[0], &apart), 1);
    KelqMemGetStats(&after);
    EXPECT_EQ(after.calls, before.calls);
    // A failed allocation never makes the pair closed.
    m5test::FaultSweep sw;
    sw.call = [&] { return M5IsSrfSrfOpen(kTol, &p.set[0], &p.set[1]); };
    sw.nomemStatus = 1;
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    const m5test::SweepCounts sc = m5test::runSweep(sw);
    EXPECT_EQ(sc.allocRuns, 2);
}

TEST(SwfChain, SharedRunsOverTheBoundarysEnd) {
    // a: a square; b lies along a's edges listed, as one polyline each.
    m5swf::PolySurface a{{{0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}},
                         {{10, 0, 0, 0, 0}, {10, 0, 10, 0, 0}},
                         {{10, 0, 10, 0, 0}, {0, 0, 10, 0, 0}},
                         {{0, 0, 10, 0, 0}, {0, 0, 0, 0, 0}}};
    m5swf::PolySurface lastAndFirst{{{0, 0, 10, 0, 0}, {0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}}};
    m5swf::PolySurface opposite{{{0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}}, {{10, 0, 10, 0, 0}, {0, 0, 10, 0, 0}}};
    m5swf::PolySurface all{{{0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}, {10, 0, 10, 0, 0}, {0, 0, 10, 0, 0}, {0, 0, 0, 0, 0}}};
    // A run from the last edge on to the first is one run.
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &a.rec, &lastAndFirst.rec), 1);
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &a.rec, &opposite.rec), 0);
    EXPECT_EQ(M5IsSrfSrfOpen(kTol, &a.rec, &all.rec), 1);
}
