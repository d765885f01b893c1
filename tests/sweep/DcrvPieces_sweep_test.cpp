// Fault sweep of the drive-curve pieces on one surface: every refused
// allocation comes back as the allocator's status with one record 11 of the
// failing function, and the caller's array, freed by its capacity, leaves
// no block behind.
#include "dcrv/DcrvTestCurves.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include "dcrv/M5Dcrv.h"
#include "kelq/mesh.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using m5test::Curve;

TEST(DcrvPiecesSweep, RefusedAllocationsThroughRkDrCrvXSrf) {
    // Two stacked planes under a curve that runs over many triangles, with a
    // long segment passing over some of them: every allocation site and the
    // chaining and overlap steps are met.
    kelq::Mesh low = kelq::makeSample(kelq::Sample::FlatPlane, 6), high = low;
    m5test::translate(high, 0, 0, 5);
    m5test::SurfaceSet set({&low, &high});
    std::vector<m5test::P3> pts = m5test::circle(50, 50, 6, 30, 60);
    pts.push_back({-20, 50, 6});
    pts.push_back({120, 55, 6});
    for (const bool down : {false, true}) {
        Curve cv(pts);
        const double D[3] = {0, 0, -1};
        m5test::Pieces out;
        m5test::FaultSweep s;
        s.call = [&] {
            for (int i = 0; i < set.n; ++i)
                if (int st = RkDrCrvXSrf(nullptr, i, &set.srfs[i], &cv.c, down ? D : nullptr, 0.01, &out.cap,
                                         &out.count, &out.p))
                    return st;
            return out.live().empty() ? 1 : 0;
        };
        s.cleanup = [&] { out.clear(); };
        s.inputs = {m5test::bytesOf(&cv.c), m5test::bytesOf(cv.pts.data(), cv.pts.size())};
        s.nomemLogs = {{RkMill5ErrID(), 11}};
        const auto counts = m5test::runSweep(s);
        EXPECT_GT(counts.allocRuns, 20);
        // Every record names one of the two source files and its function.
        for (long long k = 1; k <= counts.calls; k += 7) {
            KelqMemFailAt(k, 0);
            const size_t before = m5test::moduleRecords().size();
            s.call();
            KelqMemClearFault();
            s.cleanup();
            const auto recs = m5test::moduleRecords();
            for (size_t r = before; r < recs.size(); ++r) {
                const std::string path = recs[r].path, fn = recs[r].func;
                EXPECT_TRUE((path == "src/dcrv/RkDrCrvXTri" && fn == "RkDrCrvXTri") ||
                            (path == "src/dcrv/RkDrCrvXSrf" && (fn == "RkDrCrvXSrf" || fn == "RkDrCrvXTriList")))
                    << path << " " << fn;
                EXPECT_EQ(recs[r].level, 4);
                EXPECT_FALSE(recs[r].alertForm);
            }
        }
        m5test::reportSweep(down ? "RkDrCrvXSrf along -z" : "RkDrCrvXSrf", counts);
    }
}

// Hostile input: missing records give nothing, and curves with points that
// are not finite are laid without a crash or a leak.
TEST(DcrvPiecesHostile, MissingRecordsAndNonFinitePoints) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 2);
    m5test::SurfaceSet set({&plane});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double D[3] = {0, 0, -1};
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    {
        m5test::Pieces out;
        Curve cv({{10, 10, 1}, {20, 15, 1}});
        M5SrfRec noMap = set.srfs[0];
        noMap.map = nullptr;
        EXPECT_EQ(RkDrCrvXSrf(nullptr, 0, nullptr, &cv.c, nullptr, 0.01, &out.cap, &out.count, &out.p), 0);
        EXPECT_EQ(RkDrCrvXSrf(nullptr, 0, &noMap, &cv.c, nullptr, 0.01, &out.cap, &out.count, &out.p), 0);
        EXPECT_EQ(RkDrCrvXSrf(nullptr, 0, &set.srfs[0], nullptr, nullptr, 0.01, &out.cap, &out.count, &out.p), 0);
        EXPECT_EQ(out.count, 0);
        M5MapList line{};
        EXPECT_EQ(RkDrCrvOnSrfs(nullptr, 1, nullptr, &cv.c, nullptr, 0.01, 2, &line), 0);
        EXPECT_EQ(RkDrCrvOnSrfs(nullptr, -1, set.srfs, &cv.c, nullptr, 0.01, 2, &line), 0);
        EXPECT_EQ(RkDrCrvOnSrfs(nullptr, 1, set.srfs, nullptr, nullptr, 0.01, 2, &line), 0);
        EXPECT_EQ(RkDrCrvOnSrfs(nullptr, 1, set.srfs, &cv.c, nullptr, 0.01, 2, nullptr), 0);
        EXPECT_EQ(line.n, 0);
        EXPECT_EQ(line.pts, nullptr);
    }
    for (const double bad : {nan, inf, -inf})
        for (const double *dir : {static_cast<const double *>(nullptr), D}) {
            Curve cv({{10, 10, 1}, {20, bad, 1}, {30, 12, bad}, {35, 20, 1}, {40, 30, 1}});
            m5test::Pieces out;
            const int st = RkDrCrvXSrf(nullptr, 0, &set.srfs[0], &cv.c, dir, 0.01, &out.cap, &out.count, &out.p);
            EXPECT_TRUE(st == 0 || st == KELQ_TLPRJ_BAD_INPUT) << st;
            M5MapList line{};
            const int st2 = RkDrCrvOnSrfs(nullptr, set.n, set.srfs, &cv.c, dir, 0.01, 2, &line);
            EXPECT_TRUE(st2 == 0 || st2 == KELQ_TLPRJ_BAD_INPUT) << st2;
            if (line.n > 0) {
                EXPECT_EQ(line.pts[line.n - 1].kind, 2);
            }
            RkMemFree(&line.pts);
        }
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}
