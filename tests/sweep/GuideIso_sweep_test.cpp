// Every refused allocation of the trim-loop store, the iso curves and the
// crossings, into fresh and into reused arrays: the allocator's status with
// its one record, no leak once the caller frees its arrays; the stop flag
// ends the iso curves with 3.
#include "gsrf/M5Gsrf.h"
#include "support/guideparts.h"
#include "support/sweep.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

// Drives the trim-loop store, the iso curves and the loop crossings of one CAD guide through a
// fault sweep each, then tries the iso curves with the stop flag raised. The store outlives the
// calls that fill it, so it is dropped before and after each test and also between the runs of its
// own sweep. The curve sweeps start from a freed or a small used array and check the count against
// the capacity inside the swept call. The crossing sweeps need a filled store, which a plain call
// builds just before them.
class GuideIsoSweep : public testing::Test {
protected:
    void SetUp() override { RkM5FreeTrimLoops(); }
    void TearDown() override { RkM5FreeTrimLoops(); }
};

// The (u, v) range of a map's patch vertices: umin, umax, vmin, vmax.
std::array<double, 4> uvRange(const M5PrjMap *map) {
    // The bounds start reversed so that the first vertex replaces both ends; a map without
    // vertices would come back with min above max.
    std::array<double, 4> r = {1e300, -1e300, 1e300, -1e300};
    for (int f = 0; f < map->nFaces; ++f)
        for (int p = 0; p < map->faces[f].nPatches; ++p)
            for (int v = 0; v < map->faces[f].patches[p].nVerts; ++v) {
                const M5SrfPt &q = map->faces[f].patches[p].verts[v];
                r[0] = std::min(r[0], q.u), r[1] = std::max(r[1], q.u);
                r[2] = std::min(r[2], q.v), r[3] = std::max(r[3], q.v);
            }
    return r;
}

struct CurveArray {
    int cap = 0, n = 0;
    M5MapList *c = nullptr;
    // Frees on scope exit as well, so the curves are released even when a failed ASSERT leaves the
    // test early.
    ~CurveArray() { M5IsoCurvesFree(&c, &cap, &n); }
};

TEST_F(GuideIsoSweep, TrimLoopsIsoCurvesAndCrossings) {
    m5test::GuideSet g;
    ASSERT_TRUE(g.cad(m5test::occPart("face2.brep"), 0.5)) << g.msg;
    const M5SrfRec &rec = g.set[0];
    M5OpParams params{};
    params.tol = 0.01;
    params.driveSrf = const_cast<M5SrfRec *>(&rec);
    const std::array<double, 4> uv = uvRange(rec.map);
    // With u from 0 to 10 this gives 4.321, strictly inside the range; the checks for at least one
    // curve and two crossings depend on that.
    const double value = uv[0] + 0.4321 * (uv[1] - uv[0]);

    {
        SCOPED_TRACE("RkM5TrimLoops");
        m5test::FaultSweep sw;
        sw.call = [&] { return RkM5TrimLoops(nullptr, &params, nullptr); };
        // The call hands back no array: its result sits in the store, so releasing the store is
        // the whole cleanup.
        sw.cleanup = [] { RkM5FreeTrimLoops(); };
        sw.inputs = {m5test::bytesOf(&params), m5test::bytesOf(&rec)};
        sw.nomemLogs = {{RkMill5ErrID(), 11}};
        const m5test::SweepCounts c = m5test::runSweep(sw);
        EXPECT_GE(c.allocRuns, 4 + 2 * 7);
        m5test::reportSweep("RkM5TrimLoops", c);
    }
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(std::string("RkM5IsoSrf") + (reuse ? ", reused array" : ", fresh array"));
        CurveArray cv;
        m5test::FaultSweep sw;
        sw.prepare = [&] {
            M5IsoCurvesFree(&cv.c, &cv.cap, &cv.n);
            // A small array that held another value's curves.
            if (reuse) {
                // Three zeroed slots, of which only the middle one gets a points block, so the
                // call meets slots with and without memory of their own.
                ASSERT_EQ(RkMemAllocZero(int(sizeof(M5MapList)) * 3, &cv.c), 0);
                cv.cap = 3;
                ASSERT_EQ(RkMemAllocZero(int(sizeof(M5MapPt)) * 2, &cv.c[1].pts), 0);
                cv.c[1].cap = cv.c[1].n = 2;
            }
        };
        sw.call = [&] {
            // The 1 before the value goes with a value from the u range; the stop-flag test passes
            // 0 with one from the v range.
            const int st = RkM5IsoSrf(0.01, rec.map->nFaces, rec.map->faces, 1, value, -1, &cv.cap, &cv.n, &cv.c);
            EXPECT_LE(cv.n, cv.cap);
            if (st == 0) {
                EXPECT_GE(cv.n, 1);
            }
            return st;
        };
        sw.cleanup = [&] { M5IsoCurvesFree(&cv.c, &cv.cap, &cv.n); };
        sw.nomemLogs = {{RkMill5ErrID(), 11}};
        const m5test::SweepCounts c = m5test::runSweep(sw);
        EXPECT_GT(c.allocRuns, 4);
        m5test::reportSweep("RkM5IsoSrf", c);
    }
    // The first sweep's cleanup emptied the store, so it is filled again here; the crossing sweeps
    // must not release it.
    ASSERT_EQ(RkM5TrimLoops(nullptr, &params, nullptr), 0);
    for (int start : {0, 3}) {
        SCOPED_TRACE("RkM5IsoXpt, array of " + std::to_string(start));
        int cap = 0, n = 0;
        M5LoopXing *xs = nullptr;
        m5test::FaultSweep sw;
        sw.prepare = [&] {
            RkMemFree(&xs);
            cap = n = 0;
            if (start) {
                ASSERT_EQ(RkMemAllocZero(int(sizeof(M5LoopXing)) * start, &xs), 0);
                cap = start;
            }
        };
        sw.call = [&] {
            const int st = RkM5IsoXpt(0.01, 0, nullptr, 1, value, &cap, &n, &xs);
            EXPECT_LE(n, cap);
            if (st == 0) {
                // A line that runs through the inside of a closed loop enters and leaves it, hence
                // two crossings at least.
                EXPECT_GE(n, 2);
            }
            return st;
        };
        sw.cleanup = [&] {
            RkMemFree(&xs);
            cap = n = 0;
        };
        sw.nomemLogs = {{RkMill5ErrID(), 11}};
        const m5test::SweepCounts c = m5test::runSweep(sw);
        EXPECT_GE(c.allocRuns, 2);
        m5test::reportSweep("RkM5IsoXpt", c);
    }
}

TEST_F(GuideIsoSweep, TheStopFlagEndsTheIsoCurves) {
    m5test::GuideSet g;
    ASSERT_TRUE(g.cad(m5test::occPart("face2.brep"), 0.5)) << g.msg;
    const M5SrfRec &rec = g.set[0];
    const std::array<double, 4> uv = uvRange(rec.map);
    const double value = 0.5 * (uv[2] + uv[3]);
    CurveArray cv;
    // Fills the array first, so the count of 0 expected after the flagged call shows a real reset.
    ASSERT_EQ(RkM5IsoSrf(0.01, rec.map->nFaces, rec.map->faces, 0, value, 1, &cv.cap, &cv.n, &cv.c), 0);
    ASSERT_GE(cv.n, 1);
    RgEscapeFlag = 1;
    EXPECT_EQ(RkM5IsoSrf(0.01, rec.map->nFaces, rec.map->faces, 0, value, 1, &cv.cap, &cv.n, &cv.c), 3);
    EXPECT_EQ(cv.n, 0);
    // The region call counts in a copy but shares the array and capacity with cv, whose destructor
    // then frees whatever was added.
    int n = cv.n;
    EXPECT_EQ(RkM5IsoRegion(0.01, &rec.map->faces[0].patches[0], 0, rec.map->faces[0].patches[0].verts[0].v, 1,
                            &cv.cap, &n, &cv.c),
              3);
    EXPECT_EQ(n, 0);
    // The flag is global and would end later calls too; the checks since it was raised are
    // EXPECTs, so this line is reached even when they fail.
    RgEscapeFlag = 0;
    EXPECT_EQ(RkM5IsoSrf(0.01, rec.map->nFaces, rec.map->faces, 0, value, 1, &cv.cap, &cv.n, &cv.c), 0);
    EXPECT_GE(cv.n, 1);
}

}  // namespace
