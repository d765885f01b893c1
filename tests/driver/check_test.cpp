// The driver's check of an operation's cuts: an arc cut is followed along
// its arc, not along the chord between its ends.
#include "check.h"

#include "kelq/CamDb.h"
#include "kelq/testing/CamDb.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// An arc in the vertical plane y = y0 from x0 - 5 to x0 + 5 at height z,
// radius 10, the short way round below its chord.
int arcBelow(double x0, double y0, double z) {
    const double c = 10 * std::cos(M_PI / 6);
    EngrArcSeg s{};
    s.type = 1;  // clockwise about +y: the short way from -x to +x below
    const double start[3] = {x0 - 5, y0, z}, end[3] = {x0 + 5, y0, z}, centre[3] = {x0, y0, z + c};
    for (int j = 0; j < 3; ++j) s.start[j] = start[j], s.end[j] = end[j], s.centre[j] = centre[j];
    s.normal[1] = 1;
    M5ArcData d{};
    EXPECT_EQ(CmBiarcToArcData(&s, 1e-6, &d), 0);
    double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    EXPECT_EQ(CmArcGetBndBox(&d, 3, box), 0);
    EXPECT_NEAR(box[4], z + c - 10, 1e-12) << "the arc dips below its ends";
    int id = 0;
    EXPECT_EQ(AddArcCut(1, &d, 0.0, nullptr, -3, -3, box, &id), 0);
    return id;
}

} // namespace

TEST(DriverCheck, ArcCutsAreCheckedAlongTheirArcs) {
    CmDbResetCuts();
    mill5run::Part part;
    std::string err;
    ASSERT_TRUE(mill5run::loadPart("", 0.01, part, err, kelq::Sample::FlatPlane)) << err;
    mill5run::Options opt;
    mill5run::Tool tool;
    ASSERT_TRUE(mill5run::makeTool(opt, tool, err)) << err;
    // Ends 1 above the plane z = 0; the arc's lowest point 10 cos 30 - 9
    // below it.
    const double depth = 10 - 10 * std::cos(M_PI / 6) - 1;
    int ids[3];
    ids[0] = arcBelow(50, 50, 1);
    const double pts[2][3] = {{55, 50, 1}, {60, 50, 1}};
    const double box[6] = {55, 60, 50, 50, 1, 1};
    ASSERT_EQ(AddMill3Cut(2, 2, pts, 0.0, nullptr, -3, -3, box, &ids[1]), 0);
    ids[2] = arcBelow(30, 50, 1);
    const mill5run::CheckResult r = mill5run::checkCuts(part, tool, ids, 3, 0.01);
    EXPECT_NEAR(r.gouge, depth, 0.01);
    EXPECT_GT(r.gouge, depth - 0.01);
    EXPECT_TRUE(r.gougeCut == ids[0] || r.gougeCut == ids[2]);
    // The second cut starts where the arc ends; the third 35 away.
    EXPECT_NEAR(r.gap, 35, 1e-9);
    EXPECT_EQ(r.gapCut, ids[2]);
    CmDbResetCuts();
}
