// Refinement of tool-location lists: locations inserted where a move enters
// surface cells between its ends and where the tool axis turns too far in
// one step; the output runs from the last input location back to the first.
#include "areacln/M5Refine.h"
#include "utils/M5Records.h"
#include "mill5/mill5.h"
#include "support/fixtures.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kTol = 0.01, kR = 5, kDeg = M_PI / 180;
const double kDown[3] = {0, 0, -1};

M5ToolLoc loc(double y, double tiltDeg = 0, int pieceId = 0) {
    M5ToolLoc l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1, l.pieceId = pieceId, l.param = y;
    l.axis[1] = std::sin(tiltDeg * kDeg), l.axis[2] = std::cos(tiltDeg * kDeg);
    // The ball of radius 5 resting on the floor z = 0.
    l.tip[0] = 50, l.tip[1] = y - kR * l.axis[1], l.tip[2] = kR - kR * l.axis[2];
    l.prjDir[2] = -1;
    M5HitFresh(&l.hit);
    l.hit.srf = 0;
    l.hit.pt[0] = 50, l.hit.pt[1] = y;
    l.hit.normal[2] = 1;
    return l;
}

// A roof ridge across the floor: slopes from y = 45 and y = 55 up to a crest
// 8 high at y = 50, for x from 0 to 100.
kelq::Mesh ridge() {
    kelq::Mesh m;
    const double ys[3] = {45, 50, 55}, zs[3] = {0, 8, 0};
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j < 3; ++j) m.addVert(25.0 * i, ys[j], zs[j], 25.0 * i, ys[j]);
    auto id = [](int i, int j) { return 3 * i + j; };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            m.addTri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m.addTri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return m;
}

struct Refine : testing::Test {
    kelq::Mesh floorMesh = kelq::makeSample(kelq::Sample::FlatPlane);
    kelq::Mesh ridgeMesh = ridge();
    m5test::SurfaceSet part{{&floorMesh}};
    m5test::SurfaceSet check{{&ridgeMesh}};
    m5test::Profile ball{10, 0, 5};
    M5OpParams params{};
    M5CutCtl cutCtl{};
    M5ToolLoc *out = nullptr;
    int cap = 0, nOut = -1;

    void SetUp() override {
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        params.nPartSrf = part.n, params.partSrfs = part.srfs;
        std::memset(&cutCtl, 0, sizeof cutCtl);
        cutCtl.kind = 1;
        cutCtl.maxAngStep = 10 * kDeg;
    }
    void TearDown() override { RkMemFree(&out); }
    void withRidge() { params.nCheckSrf = check.n, params.checkSrfs = check.srfs; }

    int refine(int n, const M5ToolLoc *in) {
        return RkM5CutRefine(kTol, ball, &params, &cutCtl, kDown, 1, 2, nullptr, 0, n, in, &cap, &nOut, &out);
    }
};

// Centre of the ball at a location.
void centre(const M5ToolLoc &l, double c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = l.tip[k] + kR * l.axis[k];
}

} // namespace

TEST_F(Refine, ShortListsAndShortMoves) {
    const M5ToolLoc one = loc(20);
    ASSERT_EQ(refine(1, &one), 0);
    EXPECT_EQ(nOut, 0);
    EXPECT_EQ(out, nullptr);

    // One radius apart with equal axes: the two locations, reversed.
    const M5ToolLoc in[2] = {loc(20), loc(25)};
    ASSERT_EQ(refine(2, in), 0);
    ASSERT_EQ(nOut, 2);
    EXPECT_GE(cap, 102);
    EXPECT_EQ(std::memcmp(&out[0], &in[1], sizeof(M5ToolLoc)), 0);
    EXPECT_EQ(std::memcmp(&out[1], &in[0], sizeof(M5ToolLoc)), 0);
}

TEST_F(Refine, AxisStepsWhereTheAxisTurnsTooFar) {
    struct Case {
        double apartDeg;
        int inserted;
    } cases[] = {
        {40, 2},  // 4 steps of 10 degrees: 2 locations between
        {25, 0},  // 3 steps: none
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.apartDeg << " degrees apart");
        const M5ToolLoc in[2] = {loc(20), loc(25, c.apartDeg)};
        ASSERT_EQ(refine(2, in), 0);
        ASSERT_EQ(nOut, 2 + c.inserted);
        EXPECT_EQ(std::memcmp(&out[0], &in[1], sizeof(M5ToolLoc)), 0);
        EXPECT_EQ(std::memcmp(&out[nOut - 1], &in[0], sizeof(M5ToolLoc)), 0);
        for (int j = 1; j <= c.inserted; ++j) {
            SCOPED_TRACE(testing::Message() << "inserted location " << j);
            const M5ToolLoc &q = out[j];
            // The axis turns evenly from the last input location's towards
            // the first's.
            const double want = c.apartDeg * (c.inserted + 1 - j) / (c.inserted + 1);
            EXPECT_NEAR(std::atan2(q.axis[1], q.axis[2]) / kDeg, want, 1e-9);
            EXPECT_NEAR(q.axis[0], 0, 1e-12);
            // Lowered onto the floor: the ball rests on it.
            double cq[3];
            centre(q, cq);
            EXPECT_NEAR(cq[2], kR, 0.1 * kTol);
            EXPECT_EQ(q.hit.srf, 0);
            EXPECT_EQ(q.kind, 1);
            EXPECT_EQ(q.prjCtl.mode, 2);
            // Between its neighbours along the move.
            EXPECT_LT(q.tip[1], out[j - 1].tip[1]);
            EXPECT_GT(q.tip[1], out[j + 1].tip[1]);
        }
        RkMemFree(&out);
    }
}

TEST_F(Refine, MoveOverACheckRidgeGetsLocationsWhereItMeetsTheRidge) {
    withRidge();
    const M5ToolLoc in[2] = {loc(20), loc(80)};
    ASSERT_EQ(refine(2, in), 0);
    // The move enters the ridge's slopes once from each side.
    ASSERT_EQ(nOut, 4);
    EXPECT_EQ(std::memcmp(&out[0], &in[1], sizeof(M5ToolLoc)), 0);
    EXPECT_EQ(std::memcmp(&out[3], &in[0], sizeof(M5ToolLoc)), 0);
    for (int j = 1; j <= 2; ++j) {
        SCOPED_TRACE(testing::Message() << "inserted location " << j);
        const M5ToolLoc &q = out[j];
        EXPECT_LT(q.tip[1], out[j - 1].tip[1]);
        EXPECT_GT(q.tip[1], out[j + 1].tip[1]);
        // Where the straight move first touches the slope: the ball touches
        // the ridge there without cutting into it, and rests on the floor.
        double c[3];
        centre(q, c);
        EXPECT_NEAR(m5test::meshDistance(ridgeMesh, c), kR, kTol);
        EXPECT_NEAR(m5test::meshDistance(floorMesh, c), kR, kTol);
        EXPECT_EQ(q.pieceId, 0);
        EXPECT_EQ(q.kind, 1);
    }
    // Outward from the crest on each side: first the slope facing the last
    // location, then the one facing the first.
    EXPECT_GT(out[1].tip[1], 55);
    EXPECT_LT(out[2].tip[1], 45);
}

TEST_F(Refine, CrossingSearchOnPartAndCheckSurfaces) {
    // The ridge as a second part surface and as the only check surface.
    m5test::SurfaceSet parts{{&floorMesh, &ridgeMesh}};
    const M5ToolLoc a = loc(20), b = loc(80);
    struct Case {
        const char *what;
        int nPart;
        const M5SrfRec *partSrfs;
        int nCheck;
        const M5SrfRec *checkSrfs;
        int pieceId;
        int entries;
        int srfId;
    } cases[] = {
        {"ridge as part surface 1", 2, parts.srfs, 0, nullptr, 0, 2, 1},
        {"part surface 1 is the locations' own", 2, parts.srfs, 0, nullptr, 1, 0, -1},
        // A check surface numbered after the part set is searched whatever
        // the locations' piece.
        {"ridge as check surface 0", 1, part.srfs, 1, check.srfs, 1, 2, 1},
        {"no surfaces", 0, nullptr, 0, nullptr, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5ToolLoc ca = a, cb = b;
        ca.pieceId = cb.pieceId = c.pieceId;
        int n = -1;
        double *dists = nullptr;
        int *ids = nullptr;
        ASSERT_EQ(RkM5MoveCrossDist(kTol, ball, c.nPart, c.partSrfs, c.nCheck, c.checkSrfs, &ca, &cb, &n, &dists,
                                    &ids),
                  0);
        ASSERT_EQ(n, c.entries);
        for (int e = 0; e < n; ++e) EXPECT_EQ(ids[e], c.srfId);
        if (n == 2) {
            EXPECT_LT(dists[0], dists[1]);
            // Where the swept ball first touches each slope.
            for (int e = 0; e < 2; ++e) {
                double cen[3] = {50, 20 + dists[e] + 0.1 * kTol, kR + 0.1 * kTol};
                EXPECT_NEAR(m5test::meshDistance(ridgeMesh, cen), kR, 0.2 * kTol);
            }
        } else {
            EXPECT_EQ(dists, nullptr);
            EXPECT_EQ(ids, nullptr);
        }
        RkMemFree(&dists);
        RkMemFree(&ids);
    }
    // A move shorter than the square root of the tolerance has no entries.
    M5ToolLoc near = a;
    near.tip[1] += 0.05;
    int n = -1;
    double *dists = nullptr;
    ASSERT_EQ(RkM5MoveCrossDist(kTol, ball, 1, part.srfs, 1, check.srfs, &a, &near, &n, &dists, nullptr), 0);
    EXPECT_EQ(n, 0);
}

TEST_F(Refine, FailuresAndAbortsArePassedUpWithoutLeaks) {
    withRidge();
    const M5ToolLoc in[3] = {loc(20), loc(80, 40), loc(90, 40)};
    // Every allocation in turn, also those of the host's offset copy, axis
    // interpolation and projection.
    bool reachedEnd = false;
    for (int k = 1; k < 100000 && !reachedEnd; ++k) {
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        KelqMemFailAt(k, 0);
        int st = refine(3, in);
        KelqMemGetStats(&after);
        KelqMemClearFault();
        RkMemFree(&out);
        KelqMemStats freed;
        KelqMemGetStats(&freed);
        EXPECT_EQ(freed.liveBlocks, before.liveBlocks) << "failing allocation " << k;
        if (after.failures > before.failures) {
            ASSERT_EQ(st, M5_NOMEM) << "failing allocation " << k;
        } else {
            ASSERT_EQ(st, 0);
            reachedEnd = true;
        }
    }
    EXPECT_TRUE(reachedEnd);
    // The abort at every poll in turn.
    reachedEnd = false;
    for (int k = 1; k < 100000 && !reachedEnd; ++k) {
        KelqAbortAtPoll(k, 3);
        int st = refine(3, in);
        if (KelqAbortPolls() >= k) {
            ASSERT_EQ(st, 3) << "abort at poll " << k;
            EXPECT_GE(nOut, 1);
            EXPECT_LE(nOut, cap);
        } else {
            ASSERT_EQ(st, 0);
            reachedEnd = true;
        }
        RkMemFree(&out);
    }
    KelqAbortAtPoll(0, 0);
    EXPECT_TRUE(reachedEnd);
}
