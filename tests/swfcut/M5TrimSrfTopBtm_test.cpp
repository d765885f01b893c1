// Rails of drive surfaces on their trim boundaries: which edges become the
// start and end sides, how the two rails run and which comes first; on
// hand-made boundaries and on the walls of real ruled parts.
#include "swfcut/Sample/SwfSample.h"
#include "swfcut/SwfBoundary.h"
#include "swfcut/SwfParts.h"

#include "kelq/Core.h"
#include "mill5/mill5.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using m5swf::Boundary;
using m5swf::PolySurface;

namespace {

SwfPassCtx passCtx(double dx, double dy, double dz) {
    SwfPassCtx c;
    std::memset(&c, 0, sizeof c);
    c.tol = m5swf::kTol;
    c.refDir[0] = dx, c.refDir[1] = dy, c.refDir[2] = dz;
    c.valid = 1;
    return c;
}

// The two rails of one call, freed at scope end.
struct Rails {
    int nA = -7, nB = -7;
    M5SrfPt *a = nullptr, *b = nullptr;
    int st = -1;
    Rails(const SwfPassCtx &ctx, int flag, int n, const M5TrimPolyline *e) {
        st = M5TrimSrfTopBtm(&ctx, flag, n, e, &nA, &a, &nB, &b);
    }
    ~Rails() {
        RkMemFree(&a);
        RkMemFree(&b);
    }
};

bool samePt(const M5SrfPt &p, const M5SrfPt &q) {
    return std::memcmp(p.pt, q.pt, sizeof p.pt) == 0 && p.u == q.u && p.v == q.v;
}

// Whether the rail is exactly the edge's points, forwards or backwards.
bool railIsEdge(const M5SrfPt *r, int n, const M5TrimPolyline &e) {
    if (n != e.nPts) return false;
    bool fwd = true, back = true;
    for (int i = 0; i < n; ++i) {
        fwd = fwd && samePt(r[i], e.pts[i]);
        back = back && samePt(r[i], e.pts[n - 1 - i]);
    }
    return fwd || back;
}

// A square wall in the xz plane: edge 0 the bottom, 1 the right side, 2
// the top, 3 the left side, around the boundary; u runs along x, v along z.
// `backwards` makes u run from 1 to 0 along x.
Boundary *squareWall(bool backwards = false) {
    const double u0 = backwards ? 1 : 0, u1 = backwards ? 0 : 1;
    return new Boundary{{{0, 0, 0, u0, 0}, {5, 0, 0, 0.5, 0}, {10, 0, 0, u1, 0}},
                        {{10, 0, 0, u1, 0}, {10, 0, 10, u1, 1}},
                        {{10, 0, 10, u1, 1}, {0, 0, 10, u0, 1}},
                        {{0, 0, 10, u0, 1}, {0, 0, 0, u0, 0}}};
}

} // namespace

TEST(TrimSrfTopBtm, SidesByTheReferenceDirectionOnAFourEdgeBoundary) {
    struct Case {
        const char *what;
        double d[3];
        // The far boundary: edge 2 leans so that its chord is closest to d.
        bool leanTop;
        int firstEdge, secondEdge;
    } cases[] = {
        // Edge 1 runs along d: it is the start side, 3 the end side.
        {"refDir along edge 1", {0, 0, 1}, false, 2, 0},
        {"refDir against edge 1", {0, 0, -1}, false, 0, 2},
        // No segment within the limit: the chords decide, the first of
        // equal values winning (edge 0), or edge 2 when it is closest.
        {"chord of edge 0 closest", {1, 0, 0.1}, false, 1, 3},
        {"chord of edge 2 closest", {1, 0, -0.1}, true, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Boundary b{{{0, 0, 0, 0, 0}, {10, 0, 0, 1, 0}},
                   {{10, 0, 0, 1, 0}, {10, 0, 10, 1, 1}},
                   {{10, 0, 10, 1, 1}, {0, 0, c.leanTop ? 10.5 : 10, 0, 1}},
                   {{0, 0, c.leanTop ? 10.5 : 10, 0, 1}, {0, 0, 0, 0, 0}}};
        const double l = std::sqrt(c.d[0] * c.d[0] + c.d[1] * c.d[1] + c.d[2] * c.d[2]);
        Rails r(passCtx(c.d[0] / l, c.d[1] / l, c.d[2] / l), -1, b.n(), b.data());
        ASSERT_EQ(r.st, 0);
        EXPECT_TRUE(railIsEdge(r.a, r.nA, b.edges[c.firstEdge]));
        EXPECT_TRUE(railIsEdge(r.b, r.nB, b.edges[c.secondEdge]));
        // Both rails run the same way: their first points face each other.
        const double dFirst = std::hypot(r.a[0].pt[0] - r.b[0].pt[0], r.a[0].pt[2] - r.b[0].pt[2]);
        const double dCross = std::hypot(r.a[0].pt[0] - r.b[r.nB - 1].pt[0], r.a[0].pt[2] - r.b[r.nB - 1].pt[2]);
        EXPECT_LT(dFirst, dCross);
        // The first rail lies further along refDir.
        double along = 0;
        for (int k = 0; k < 3; ++k) along += (r.a[0].pt[k] - r.b[0].pt[k]) * c.d[k];
        EXPECT_GT(along, 0);
    }
}

TEST(TrimSrfTopBtm, ParameterFlagMakesBothRailsRiseInU) {
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "u runs backwards along x" : "u runs along x");
        Boundary *b = squareWall(backwards);
        Rails r(passCtx(0, 0, 1), 0, b->n(), b->data());
        ASSERT_EQ(r.st, 0);
        ASSERT_EQ(r.nA, 2);
        ASSERT_EQ(r.nB, 3);
        EXPECT_LT(r.a[0].u, r.a[1].u);
        EXPECT_LT(r.b[0].u, r.b[1].u);
        EXPECT_LT(r.b[1].u, r.b[2].u);
        EXPECT_EQ(r.a[0].pt[2], 10);
        EXPECT_EQ(r.b[0].pt[2], 0);
        delete b;
    }
}

TEST(TrimSrfTopBtm, NoTwoRails) {
    Boundary *sq = squareWall();
    Boundary one{{{0, 0, 0, 0, 0}, {10, 0, 0, 1, 0}, {10, 0, 10, 1, 1}, {0, 0, 0, 0, 0}}};
    // Neighbours far from the boundary: the first run takes it all.
    PolySurface far{{{100, 0, 0, 0, 0}, {100, 0, 10, 0, 1}}};
    SwfPassCtx both = passCtx(0, 0, 1);
    both.nStartNbr = both.nEndNbr = 1;
    both.startNbr = both.endNbr = &far.rec;
    struct Case {
        const char *what;
        SwfPassCtx ctx;
        Boundary *b;
        int n;
    } cases[] = {
        {"zero refDir", passCtx(0, 0, 0), sq, sq->n()},
        {"negative edge count", passCtx(0, 0, 1), sq, -1},
        {"no edges", passCtx(0, 0, 1), sq, 0},
        {"one edge", passCtx(0, 0, 1), &one, 1},
        {"neighbours that touch nothing", both, sq, sq->n()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        Rails r(c.ctx, -1, c.n, c.b->data());
        EXPECT_EQ(r.st, 1);
        // Outputs untouched, nothing left allocated.
        EXPECT_EQ(r.nA, -7);
        EXPECT_EQ(r.a, nullptr);
        EXPECT_EQ(r.b, nullptr);
        KelqMemGetStats(&after);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    }
    EXPECT_EQ(M5TrimSrfTopBtm(nullptr, -1, sq->n(), sq->data(), nullptr, nullptr, nullptr, nullptr), 1);
    delete sq;
}

TEST(TrimSrfTopBtm, NeighboursMarkTheSidesOfTheBoundary) {
    Boundary *sq = squareWall();
    // A start neighbour along the left side and an end neighbour along the
    // right side; refDir zero is never asked.
    PolySurface left{{{0, 0, 10, 0, 0}, {0, 0, 0, 1, 0}}};
    PolySurface right{{{10, 0, 0, 0, 0}, {10, 0, 10, 1, 0}}};
    {
        SCOPED_TRACE("both neighbours");
        SwfPassCtx c = passCtx(0, 0, 1);
        c.nStartNbr = c.nEndNbr = 1;
        c.startNbr = &left.rec, c.endNbr = &right.rec;
        Rails r(c, -1, sq->n(), sq->data());
        ASSERT_EQ(r.st, 0);
        EXPECT_TRUE(railIsEdge(r.a, r.nA, sq->edges[2]));
        EXPECT_TRUE(railIsEdge(r.b, r.nB, sq->edges[0]));
    }
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "start neighbour only" : "end neighbour only");
        // One neighbour on a four-edge boundary: its opposite edge becomes
        // the other side.
        SwfPassCtx c = passCtx(0, 0, 1);
        if (start)
            c.nStartNbr = 1, c.startNbr = &left.rec;
        else
            c.nEndNbr = 1, c.endNbr = &right.rec;
        Rails r(c, -1, sq->n(), sq->data());
        ASSERT_EQ(r.st, 0);
        EXPECT_TRUE(railIsEdge(r.a, r.nA, sq->edges[2]));
        EXPECT_TRUE(railIsEdge(r.b, r.nB, sq->edges[0]));
    }
    delete sq;
}

TEST(TrimSrfTopBtm, ACheckStretchOverTheArraysEndIsOneRail) {
    // Five edges; the check surface lies along edges 4 and 0 (the left
    // side and the bottom), the rail from the others is edge 2.
    Boundary b{{{0, 0, 0, 0, 0}, {10, 0, 0, 1, 0}},
               {{10, 0, 0, 1, 0}, {10, 0, 10, 1, 1}},
               {{10, 0, 10, 1, 1}, {5, 0, 12, 0.5, 1}},
               {{5, 0, 12, 0.5, 1}, {0, 0, 10, 0, 1}},
               {{0, 0, 10, 0, 1}, {0, 0, 0, 0, 0}}};
    PolySurface check{{{0, 0, 10, 0, 0}, {0, 0, 0, 0, 1}, {10, 0, 0, 1, 1}}};
    SwfPassCtx c = passCtx(0, 0, 0);
    c.nNear = 1;
    c.near = &check.rec;
    Rails r(c, -1, b.n(), b.data());
    ASSERT_EQ(r.st, 0);
    // Without a direction the rail off the check surface comes first.
    EXPECT_TRUE(railIsEdge(r.a, r.nA, b.edges[2]));
    // The check stretch: edge 4 first, then edge 0 from its second point,
    // every point once.
    ASSERT_EQ(r.nB, 3);
    const double want[3][3] = {{0, 0, 10}, {0, 0, 0}, {10, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r.b[i].pt[k], want[i][k]) << i;
}

TEST(SrfEdgeGet, RunsAndSelections) {
    Boundary b{{{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
               {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}},
               {{2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}},
               {{3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}},
               {{4, 0, 0, 0, 0}, {5, 0, 0, 0, 0}}};
    struct Case {
        const char *what;
        int marks[5];
        int mode;
        int nPts;
        double firstX, lastX;
        int marksAfter[5];
    } cases[] = {
        {"mode 0 takes one run", {2, 2, -1, 2, 2}, 0, 5, 3, 2, {0, 0, -1, 0, 0}},
        {"mode 0, run from the start", {2, 2, -1, 2, -2}, 0, 3, 0, 2, {0, 0, -1, 2, -2}},
        {"mode 2 takes every open edge", {2, -1, 2, -2, 2}, 2, 4, 4, 3, {0, -1, 0, -2, 0}},
        {"mode 1 takes the edges marked 0", {0, 2, 2, 2, 0}, 1, 3, 4, 1, {0, 2, 2, 2, 0}},
        {"nothing selected", {-1, -1, -2, -2, -1}, 0, 0, 0, 0, {-1, -1, -2, -2, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int marks[5];
        std::memcpy(marks, c.marks, sizeof marks);
        int n = -1;
        M5SrfPt *rail = nullptr;
        ASSERT_EQ(M5SrfEdgeGet(5, b.data(), marks, c.mode, &n, &rail), 0);
        EXPECT_EQ(n, c.nPts);
        if (n > 0) {
            EXPECT_EQ(rail[0].pt[0], c.firstX);
            EXPECT_EQ(rail[n - 1].pt[0], c.lastX);
        } else {
            EXPECT_EQ(rail, nullptr);
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(marks[i], c.marksAfter[i]) << i;
        RkMemFree(&rail);
    }
}

TEST(SrfEdgeMatch, ModesMarkMatchesAndMode3TheirOpenNeighbours) {
    Boundary *sq = squareWall();
    PolySurface left{{{0, 0, 10, 0, 0}, {0, 0, 5, 0, 0}, {0, 0, 0, 1, 0}}};
    struct Case {
        int mode;
        int want[4];
    } cases[] = {{4, {3, 2, 2, -1}}, {5, {3, 2, 2, -2}}, {1, {3, 2, 2, 0}}, {3, {-2, 2, -1, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        int marks[4] = {3, 2, 2, 2};
        M5SrfEdgeMatch(m5swf::kTol, c.mode, 1, &left.rec, 4, sq->data(), marks);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(marks[i], c.want[i]) << i;
    }
    // An edge of one point or already marked is never matched.
    int marks[4] = {1, -1, 0, -2};
    M5SrfEdgeMatch(m5swf::kTol, 1, 1, &left.rec, 4, sq->data(), marks);
    EXPECT_EQ(marks[0], 1);
    EXPECT_EQ(marks[3], -2);
    delete sq;
}

TEST(TrimSrfTopBtm, RealWallsGiveTheirTwoHorizontalEdges) {
    struct Case {
        const char *name;
        m5swf::Maker make;
        int walls; // the stadium's four walls and its two holes
    } cases[] = {{"stadium", m5swf::occFile("solid.brep"), 6},
                 {"twisted square 30", m5swf::twistedSquare(30), 4},
                 {"twisted square 5", m5swf::twistedSquare(5), 4}};
    for (const Case &c : cases) {
        m5swf::RuledPart p(c.make);
        ASSERT_EQ(p.st, 0) << p.msg;
        int walls = 0;
        for (int f = 0; f < p.n; ++f) {
            const double *box = p.set[f].map->box;
            // A wall stands up: its box spans height and is not a floor.
            if (box[5] - box[4] < 1) continue;
            ++walls;
            for (double dz : {-1.0, 1.0}) {
                SCOPED_TRACE(std::string(c.name) + ", face " + std::to_string(f) + ", refDir z " +
                             std::to_string(dz));
                const M5PrjFace &fc = p.face(f);
                Rails r(passCtx(0, 0, dz), -1, fc.nLoops, fc.loops);
                ASSERT_EQ(r.st, 0);
                ASSERT_GE(r.nA, 2);
                ASSERT_GE(r.nB, 2);
                // Each rail stays at one height; the first lies further
                // along refDir.
                for (int i = 0; i < r.nA; ++i) EXPECT_NEAR(r.a[i].pt[2], r.a[0].pt[2], 1e-6);
                for (int i = 0; i < r.nB; ++i) EXPECT_NEAR(r.b[i].pt[2], r.b[0].pt[2], 1e-6);
                EXPECT_GT((r.a[0].pt[2] - r.b[0].pt[2]) * dz, 1);
                // The same way along: the first points are the nearest pair
                // (a hole's rails are closed circles).
                const double d00 = std::hypot(r.a[0].pt[0] - r.b[0].pt[0], r.a[0].pt[1] - r.b[0].pt[1]);
                const double d0n = std::hypot(r.a[0].pt[0] - r.b[r.nB - 1].pt[0], r.a[0].pt[1] - r.b[r.nB - 1].pt[1]);
                if (p.head(f).closedU == 0) {
                    EXPECT_LT(d00, d0n);
                }
            }
        }
        EXPECT_EQ(walls, c.walls) << c.name;
    }
}

TEST(TrimSrfTopBtm, FailedAllocationsFreeEverything) {
    m5swf::RuledPart p(m5swf::occFile("solid.brep"));
    ASSERT_EQ(p.st, 0) << p.msg;
    int wall = -1;
    for (int f = 0; f < p.n && wall < 0; ++f)
        if (p.set[f].map->box[5] - p.set[f].map->box[4] > 1 && p.head(f).srfType != M5SRF_OBJ_PLANE) wall = f;
    ASSERT_GE(wall, 0);
    const M5PrjFace &fc = p.face(wall);
    const SwfPassCtx ctx = passCtx(0, 0, 1);
    int nA = 0, nB = 0;
    M5SrfPt *a = nullptr, *b = nullptr;
    m5test::FaultSweep sw;
    sw.call = [&] {
        const int st = M5TrimSrfTopBtm(&ctx, 0, fc.nLoops, fc.loops, &nA, &a, &nB, &b);
        if (st) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(b, nullptr);
        }
        return st;
    };
    sw.cleanup = [&] {
        RkMemFree(&a);
        RkMemFree(&b);
    };
    sw.inputs = {m5test::bytesOf(&ctx), m5test::bytesOf(fc.loops, fc.nLoops)};
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    const m5test::SweepCounts c = m5test::runSweep(sw);
    EXPECT_EQ(c.allocRuns, 2 * 3);
    m5test::reportSweep("M5TrimSrfTopBtm", c);
}
