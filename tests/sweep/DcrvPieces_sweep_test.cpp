// Fault sweep of the drive-curve pieces on one surface: every refused
// allocation comes back as the allocator's status with one record 11 of the
// failing function, and the caller's array, freed by its capacity, leaves
// no block behind.
#include "dcrv/DcrvTestCurves.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include "dcrv/M5Dcrv.h"
#include "kelq/mesh.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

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
