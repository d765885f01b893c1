// Holder and shank check of a tool position against the part and check
// surfaces: what is checked, the filters, the tree walk and the host
// look-up's failures.
#include "areacln/M5Holder.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"

#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A vertical rectangle at y = yWall, x in [0, 100], z in [z0, z1], facing -y
// (material at larger y).
kelq::Mesh wall(double yWall, double z0, double z1) {
    kelq::Mesh m;
    int a = m.addVert(0, yWall, z0, 0, 0), b = m.addVert(100, yWall, z0, 1, 0);
    int c = m.addVert(100, yWall, z1, 1, 1), d = m.addVert(0, yWall, z1, 0, 1);
    m.addTri(a, b, c), m.addTri(a, c, d);
    return m;
}

// A flat square at height z, x and y in [x0, x0 + size], facing +z.
kelq::Mesh plate(double x0, double y0, double size, double z) {
    kelq::Mesh m;
    int a = m.addVert(x0, y0, z, 0, 0), b = m.addVert(x0 + size, y0, z, 1, 0);
    int c = m.addVert(x0 + size, y0 + size, z, 1, 1), d = m.addVert(x0, y0 + size, z, 0, 1);
    m.addTri(a, b, c), m.addTri(a, c, d);
    return m;
}

// Smallest distance from the axis of wall points (x in [0, 100], z in
// [0, zTop] on y = yWall) that lie between heights z0 and z1 along it.
double wallReach(double yWall, double zTop, const double tip[3], const double axis[3], double z0, double z1) {
    double best = HUGE_VAL;
    for (int i = 0; i <= 400; ++i)
        for (int j = 0; j <= 200; ++j) {
            double p[3] = {100.0 * i / 400, yWall, zTop * j / 200}, w[3];
            M5Sub(p, tip, w);
            double h = M5Dot(w, axis);
            if (h < z0 || h > z1) continue;
            double r[3] = {w[0] - h * axis[0], w[1] - h * axis[1], w[2] - h * axis[2]};
            best = std::fmin(best, M5Len(r));
        }
    return best;
}

// A ball cutter of diameter 10 and length 10 on a shank of radius 4 over 2;
// holder "H" in the database, standing from the shank's top at z 12 above
// the tip.
class HolderChk : public testing::Test {
protected:
    m5test::Profile prof{10, 0, 5, 10};
    M5MillTool tool{};
    M5OpParams params{};

    void SetUp() override {
        CmDbReset();
        RgTargObj->rootIdx = CMDB_ROOT_DOCUMENT;
        tool.radius = 5, tool.length = 10, tool.shankRad = 4, tool.shankLen = 2;
        params.tol = 0.01;
        ASSERT_NEAR(prof->top, 10, 1e-9);
    }
    void TearDown() override { CmDbReset(); }

    void holder(const char *name, double offset, double dia, double length) {
        const double layer[1][3] = {{offset, dia, length}};
        ASSERT_GE(CmDbAddHolder(CMDB_ROOT_DOCUMENT, name, 1, layer), 1);
        std::strncpy(tool.holderName, name, sizeof tool.holderName - 1);
    }
    void parts(const m5test::SurfaceSet &s) { params.nPartSrf = s.n, params.partSrfs = s.srfs; }
    void checks(const m5test::SurfaceSet &s) { params.nCheckSrf = s.n, params.checkSrfs = s.srfs; }
    int run(const double tip[3], double axis[3]) { return RkM5HolderChkSrfs(prof, &tool, &params, nullptr, tip, axis); }
};

// The tool standing 10 before the Step's wall (y = 50, 20 high), slightly
// tilted along the wall: holders of several sizes.
TEST_F(HolderChk, BesideTallWallOnlyAHolderThatReachesIsReported) {
    kelq::Mesh step = kelq::makeSample(kelq::Sample::Step);
    m5test::SurfaceSet set({&step});
    parts(set);
    struct Case {
        const char *what;
        double offset, dia, length;
        bool turned;
    } cases[] = {
        {"holder reaching 2 into the wall", 0, 24, 20, true},
        {"narrower holder, 2 short of the wall", 0, 16, 20, false},
        {"the reaching holder standing above the wall's top", 10, 24, 20, false},
        {"holder without length", 0, 24, 0.0005, false},
    };
    const double tilt = 0.05;
    for (const Case &c : cases) {
        CmDbReset();
        holder("H", c.offset, c.dia, c.length);
        const double tip[3] = {50, 40, 0};
        double axis[3] = {std::sin(tilt), 0, std::cos(tilt)};
        const double before[3] = {axis[0], axis[1], axis[2]};
        EXPECT_EQ(run(tip, axis), c.turned ? 1 : 0) << c.what;
        if (c.turned) {
            EXPECT_LT(axis[1], -1e-3) << c.what << ": turned away from the wall";
            EXPECT_NEAR(M5Len(axis), 1, 1e-12);
            EXPECT_LT(wallReach(50, 20, tip, before, 12, 32), 12) << c.what << ": it did reach";
            EXPECT_GE(wallReach(50, 20, tip, axis, 12, 32), 12) << c.what << ": the turned holder clears";
        } else {
            EXPECT_EQ(std::memcmp(axis, before, sizeof axis), 0) << c.what << ": axis untouched";
        }
    }
}

// A vertical axis compares boxes in x and y as well: with the wall and the
// floor in one cell the wall is reached; the tree walk and the plain cell
// walk agree.
TEST_F(HolderChk, VerticalAxisAndTreeWalkAgreeWithCellWalk) {
    kelq::Mesh step = kelq::makeSample(kelq::Sample::Step, 8);
    kelq::MapOptions one;
    one.maxCellTris = 100000;
    m5test::SurfaceSet set({&step}, one);
    parts(set);
    holder("H", 0, 24, 20);
    const double tip[3] = {50, 40, 0};
    double treeAxis[3] = {0, 0, 1};
    ASSERT_EQ(run(tip, treeAxis), 1);
    EXPECT_LT(treeAxis[1], -1e-3);

    // The same without ball trees.
    const M5PrjMap *map = set.srfs[0].map;
    std::vector<M5PrjBallNode *> saved;
    for (int f = 0; f < map->nFaces; ++f)
        for (int p = 0; p < map->faces[f].nPatches; ++p) {
            saved.push_back(map->cells[f][p].bins);
            map->cells[f][p].bins = nullptr;
        }
    ASSERT_FALSE(saved.empty());
    ASSERT_NE(saved[0], nullptr) << "the builder made a tree";
    double cellAxis[3] = {0, 0, 1};
    EXPECT_EQ(run(tip, cellAxis), 1);
    size_t k = 0;
    for (int f = 0; f < map->nFaces; ++f)
        for (int p = 0; p < map->faces[f].nPatches; ++p) map->cells[f][p].bins = saved[k++];
    EXPECT_LT(cellAxis[1], -1e-3);
    // The walks visit the triangles in other orders, so the turns may
    // differ; both clear the wall.
    EXPECT_GE(wallReach(50, 20, tip, treeAxis, 12, 32), 12);
    EXPECT_GE(wallReach(50, 20, tip, cellAxis, 12, 32), 12);
}

// Removed triangles are never tested; a surface without a map is skipped;
// check surfaces are checked like part surfaces.
TEST_F(HolderChk, RemovedTrianglesMaplessSurfacesAndCheckSurfaces) {
    kelq::Mesh w = wall(50, 0, 40);
    m5test::SurfaceSet set({&w});
    holder("H", 0, 40, 20);
    const double tip[3] = {50, 40, 0};
    const double tilt[3] = {0.05, 0, std::sqrt(1 - 0.0025)};

    checks(set);
    double a1[3] = {tilt[0], tilt[1], tilt[2]};
    EXPECT_EQ(run(tip, a1), 1) << "check surface";
    params.nCheckSrf = 0, params.checkSrfs = nullptr;

    parts(set);
    M5PrjMap *map = set.srfs[0].map;
    std::vector<int> states;
    for (int f = 0; f < map->nFaces; ++f)
        for (int p = 0; p < map->faces[f].nPatches; ++p)
            for (int t = 0; t < map->cells[f][p].nTri; ++t) {
                states.push_back(map->cells[f][p].tris[t].state);
                map->cells[f][p].tris[t].state = -1;
            }
    double a2[3] = {tilt[0], tilt[1], tilt[2]};
    EXPECT_EQ(run(tip, a2), 0) << "removed triangles";
    size_t k = 0;
    for (int f = 0; f < map->nFaces; ++f)
        for (int p = 0; p < map->faces[f].nPatches; ++p)
            for (int t = 0; t < map->cells[f][p].nTri; ++t) map->cells[f][p].tris[t].state = states[k++];

    set.srfs[0].map = nullptr;
    double a3[3] = {tilt[0], tilt[1], tilt[2]};
    EXPECT_EQ(run(tip, a3), 0) << "surface without map";
    set.srfs[0].map = map;
}

// What decides that nothing needs checking: an empty name with a shank no
// wider than the cutter, a name the database does not know (the shank
// then), a holder or shank without length.
TEST_F(HolderChk, WhatNeedsChecking) {
    // A ceiling straight over the cutter at 11 along the axis: any check
    // that runs turns the axis.
    kelq::Mesh ceiling = plate(20, 20, 60, 11);
    m5test::flip(ceiling);
    m5test::SurfaceSet set({&ceiling});
    parts(set);
    const double tip[3] = {50, 50, 0};
    struct Case {
        const char *what;
        const char *name;
        bool addHolder;
        double shankRad, shankLen;
        int result;
        long long queries;
    } cases[] = {
        {"empty name, shank as wide as the cutter", "", false, 5.0, 2, 0, 0},
        {"blank name, shank within 0.1 tol of the cutter", "   ", false, 5.0009, 2, 0, 0},
        {"empty name, wider shank", "", false, 6, 2, 1, 0},
        {"unknown holder: the shank, as wide as the cutter", "nope", false, 5, 2, 0, 1},
        {"unknown holder: the wider shank", "nope", false, 6, 2, 1, -1},
        {"empty name, shank without length", "", false, 6, 0.0005, 0, 0},
    };
    for (const Case &c : cases) {
        CmDbReset();
        std::memset(tool.holderName, 0, sizeof tool.holderName);
        std::strncpy(tool.holderName, c.name, sizeof tool.holderName - 1);
        tool.shankRad = c.shankRad, tool.shankLen = c.shankLen;
        double axis[3] = {0, 0, 1};
        EXPECT_EQ(run(tip, axis), c.result) << c.what;
        if (c.queries >= 0) {
            EXPECT_EQ(CmDbHolderQueries(), c.queries) << c.what;
        }
        if (c.result == 0) {
            EXPECT_EQ(axis[2], 1.0) << c.what;
        }
    }
}

// With a horizontal axis no box filter applies; an axis pointing up skips a
// surface wholly below the tool box even where the holder would reach it.
TEST_F(HolderChk, BoxFilterFollowsTheAxisDirection) {
    // A floor 5 below the axis, under the holder (radius 20 from 12 on).
    kelq::Mesh floor = plate(-50, -50, 100, 5);
    m5test::SurfaceSet set({&floor});
    parts(set);
    holder("H", 0, 40, 20);
    const double tip[3] = {0, 0, 10};
    double horizontal[3] = {1, 0, 0};
    EXPECT_EQ(run(tip, horizontal), 1);
    EXPECT_GT(horizontal[2], 1e-3) << "lifted off the floor";

    // Pointing up by 1e-6, a floor whose top (-0.5) + maxR (5) lies below
    // the tool box's lower z (10.6 - 5) is skipped, although the holder
    // reaches down to -9.4.
    kelq::Mesh low = plate(-50, -50, 100, -0.5);
    m5test::SurfaceSet lowSet({&low});
    parts(lowSet);
    double tipHigh[3] = {0, 0, 10.6};
    double up[3] = {std::sqrt(1 - 1e-12), 0, 1e-6};
    EXPECT_EQ(run(tipHigh, up), 0);
    double flat[3] = {1, 0, 0};
    EXPECT_EQ(run(tipHigh, flat), 1) << "horizontal: the same floor is checked";
}

// Host look-up failures end the call before any test, unlogged, with the
// axis unchanged; a host code of 1 comes back as M5_HOLDER_HOST_ONE so that
// it never reads as "axis turned".
TEST_F(HolderChk, HolderLookupFailureIsPassedUp) {
    kelq::Mesh step = kelq::makeSample(kelq::Sample::Step);
    m5test::SurfaceSet set({&step});
    parts(set);
    struct Case {
        const char *query;
        int code, result;
    } cases[] = {
        {"planidx", 150, 150},
        {"layer", 151, 151},
        {"planidx", 1, M5_HOLDER_HOST_ONE},
        {"layer", 1, M5_HOLDER_HOST_ONE},
        {"planidx", 2, 2},
    };
    for (const Case &c : cases) {
        CmDbReset();
        holder("H", 0, 40, 20);
        CmDbFailQuery(c.query, 1, c.code);
        hy::clearLogRecords();
        const double tip[3] = {50, 40, 0};
        double axis[3] = {0.05, 0, std::sqrt(1 - 0.0025)};
        const double before[3] = {axis[0], axis[1], axis[2]};
        EXPECT_EQ(run(tip, axis), c.result) << c.query << " " << c.code;
        EXPECT_EQ(std::memcmp(axis, before, sizeof axis), 0) << "axis untouched";
        EXPECT_TRUE(m5test::moduleRecords().empty());
        EXPECT_EQ(run(tip, axis), 1) << "the fault is spent: the check runs";
    }
    // The host's own failure codes are never 1 either: a root index that
    // the database does not hold.
    CmDbReset();
    holder("H", 0, 40, 20);
    RgTargObj->rootIdx = 4711;
    const double tip[3] = {50, 40, 0};
    double axis[3] = {0, 0, 1};
    EXPECT_EQ(run(tip, axis), CMDB_ERR_NO_ROOT);
    EXPECT_EQ(axis[2], 1.0);
    RgTargObj->rootIdx = 0;
}

// The check allocates nothing: with every allocation failing it answers the
// same; bad input never crashes; an axis moved by less than 1e-6 is 0.
TEST_F(HolderChk, NoAllocationBadInputAndTinyTurns) {
    kelq::Mesh step = kelq::makeSample(kelq::Sample::Step);
    m5test::SurfaceSet set({&step});
    parts(set);
    holder("H", 0, 40, 20);
    const double tip[3] = {50, 40, 0};
    KelqMemStats st0, st1;
    KelqMemGetStats(&st0);
    KelqMemFailAt(1, 1);
    double axis[3] = {0.05, 0, std::sqrt(1 - 0.0025)};
    EXPECT_EQ(run(tip, axis), 1);
    KelqMemClearFault();
    KelqMemGetStats(&st1);
    EXPECT_EQ(st1.calls, st0.calls) << "no allocating call";
    EXPECT_EQ(st1.liveBlocks, st0.liveBlocks);

    double a[3] = {0, 0, 1};
    EXPECT_EQ(RkM5HolderChkSrfs(nullptr, &tool, &params, nullptr, tip, a), 0);
    EXPECT_EQ(RkM5HolderChkSrfs(prof, nullptr, &params, nullptr, tip, a), 0);
    EXPECT_EQ(RkM5HolderChkSrfs(prof, &tool, nullptr, nullptr, tip, a), 0);
    EXPECT_EQ(RkM5HolderChkSrfs(prof, &tool, &params, nullptr, nullptr, a), 0);
    EXPECT_EQ(RkM5HolderChkSrfs(prof, &tool, &params, nullptr, tip, nullptr), 0);
    double nanAxis[3] = {NAN, 0, 1};
    EXPECT_EQ(run(tip, nanAxis), 0);
    const double nanTip[3] = {50, NAN, 0};
    EXPECT_EQ(run(nanTip, a), 0);
    params.nPartSrf = -3;
    EXPECT_EQ(run(tip, a), 0);
    params.nPartSrf = set.n;

    // A wall that the holder reaches by 1e-9: the host turns the axis by
    // a hair (its margin is max(tol, 1e-9)).
    kelq::Mesh w = wall(40 + 20 - 1e-9, 0, 40);
    m5test::SurfaceSet wallSet({&w});
    parts(wallSet);
    params.tol = 1e-9;
    double hair[3] = {0.05, 0, std::sqrt(1 - 0.0025)};
    const double before[3] = {hair[0], hair[1], hair[2]};
    EXPECT_EQ(run(tip, hair), 0);
    double moved = std::fabs(hair[0] - before[0]) + std::fabs(hair[1] - before[1]) + std::fabs(hair[2] - before[2]);
    EXPECT_GT(moved, 0) << "the host did turn it";
    EXPECT_LT(moved, 1e-6);
}

} // namespace
