// Fault sweeps of the side and tube frame entries and of the closed-path
// finishers: every refused allocation and every abort leaves the caller's
// frame, curve and path whole and no block behind.
#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A closed path of 17 locations round a 10 x 10 square, host-allocated
// with `cap` room.
void squarePath(M5Pass &p, int cap) {
    std::memset(&p, 0, sizeof p);
    ASSERT_EQ(RkMemAllocZero(static_cast<int>(sizeof(M5ToolLoc)) * cap, reinterpret_cast<void **>(&p.locs)), 0);
    p.n = 17, p.cap = cap;
    for (int i = 0; i < 17; ++i) {
        const double a = std::fmod(2.5 * i, 40.0), f = std::fmod(a, 10.0);
        const int side = static_cast<int>(a / 10);
        const double xy[4][2] = {{f, 0}, {10, f}, {10 - f, 10}, {0, 10 - f}};
        M5ToolLoc &L = p.locs[i];
        L.kind = 1;
        L.tip[0] = xy[side][0], L.tip[1] = xy[side][1];
        L.axis[2] = 1;
        L.prjDir[2] = -1;
    }
}

} // namespace

TEST(SideSweep, FrameAndClosedPaths) {
    // The box-based frame allocates nothing and polls nothing.
    {
        M5LevelFrame f{};
        f.axis[2] = 1, f.topValue = f.bottomValue = 2e6;
        const double box[6] = {0, 1, 0, 1, 0, 1};
        const M5LevelFrame given = f;
        m5test::FaultSweep s;
        s.prepare = [&] { f = given; };
        s.call = [&] { return M5SideCutDepMod(0.01, &f, box); };
        s.inputs = {m5test::bytesOf(box, 6)};
        const auto counts = m5test::runSweep(s);
        EXPECT_EQ(counts.calls, 0);
        m5test::reportSweep("M5SideCutDepMod", counts);
    }
    M5Pass p{};
    for (int entry = 0; entry < 2; ++entry) {
        m5test::FaultSweep s;
        s.prepare = [&] { squarePath(p, 17); };
        s.cleanup = [&] { RkMemFree(reinterpret_cast<void **>(&p.locs)); };
        s.call = [&] {
            const M5ToolLoc *given = p.locs;
            double added = -1;
            const int st = entry == 0 ? SideAddOverlap(0.01, 3, &p, &added) : SideShiftStartPt(0.01, 3, nullptr, nullptr, &p);
            if (st != 0) {
                // Refused: the path as it was.
                EXPECT_EQ(p.n, 17);
                EXPECT_EQ(p.cap, 17);
                EXPECT_EQ(p.locs, given);
                EXPECT_EQ(added, -1);
            } else {
                EXPECT_EQ(p.n, entry == 0 ? 20 : 18);
            }
            return st;
        };
        const auto counts = m5test::runSweep(s);
        EXPECT_EQ(counts.calls, 1);
        m5test::reportSweep(entry == 0 ? "SideAddOverlap" : "SideShiftStartPt", counts);
    }
}

TEST(SideSweep, TubeCurveCheck) {
    // A plate across a straight curve: the shot projects, and a refused
    // allocation or an abort in it leaves the curve as it stood.
    kelq::Mesh plate = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    for (std::size_t i = 0; i < plate.xyz.size(); i += 3) {
        const double x = plate.xyz[i], y = plate.xyz[i + 1], z = plate.xyz[i + 2];
        plate.xyz[i] = 13 - z, plate.xyz[i + 1] = y - 50, plate.xyz[i + 2] = x - 50;
    }
    m5test::SurfaceSet set({&plate});
    m5test::Profile ball(4, 0, 2);
    M5OpParams params{};
    params.tol = 0.01;
    params.guidePoint[0] = -10;
    params.guideDir[2] = 1;
    params.nPartSrf = set.n;
    params.partSrfs = set.srfs;
    M5LevelFrame frame{};
    frame.bottomPt[0] = 35;
    const M5LevelFrame givenFrame = frame;
    Dcrv crv{};
    m5test::FaultSweep s;
    s.prepare = [&] {
        frame = givenFrame;
        std::memset(&crv, 0, sizeof crv);
        ASSERT_EQ(RkMemAllocZero(static_cast<int>(sizeof(DcrvPt)) * 8, reinterpret_cast<void **>(&crv.pts)), 0);
        crv.n = 8;
        crv.length = 35;
        for (int i = 0; i < 8; ++i) crv.pts[i].s = crv.pts[i].pt[0] = 5.0 * i, crv.pts[i].tangent[0] = 1;
    };
    s.cleanup = [&] { RkMemFree(reinterpret_cast<void **>(&crv.pts)); };
    s.call = [&] {
        const int st = M5SideDcrvCheck(ball, &params, nullptr, &frame, &crv);
        // Either the shot ended the curve at the plate or it stood as it was.
        EXPECT_TRUE(crv.n == 8 || (crv.n == 4 && std::fabs(crv.length - 13) < 1e-3)) << crv.n;
        return st;
    };
    s.inputs = {m5test::bytesOf(&params)};
    s.absorbed = true;
    s.absorbedLogs = {{RkMill5ErrID(), 11}};  // the projection's own record
    s.abortStatus = 0;
    const auto counts = m5test::runSweep(s);
    m5test::reportSweep("M5SideDcrvCheck", counts);
}
