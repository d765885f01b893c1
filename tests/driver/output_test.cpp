// The driver's APT-style CL of hand-made cuts: rapid marks on free moves
// only, an arc with a constant axis as one MOVARC between the GOTOs of its
// ends, an arc whose axis turns point by point.
#include "output.h"

#include "kelq/CamDb.h"
#include "kelq/testing/CamDb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Stores the points as one cut with no tool path context (null) and returns its id. The check is
// EXPECT because ASSERT can't be used in a function that returns a value. The box is a constant,
// not the bounds of the points.
int addCut(double code, const std::vector<M5CutLoc> &pts) {
    const double box[6] = {-10, 10, -10, 10, -10, 10};
    int id = 0;
    EXPECT_EQ(AddMill3Cut(5, static_cast<int>(pts.size()), pts.data(), 0.0, nullptr, code, code, box, &id), 0);
    return id;
}

// The axis is stored as given, without normalising, so callers must pass a unit vector; fields not
// set here stay zero.
M5CutLoc loc(double x, double y, double z, double i = 0, double j = 0, double k = 1) {
    M5CutLoc p{};
    p.kind = M5CUTPT_CUT;
    p.tip[0] = x, p.tip[1] = y, p.tip[2] = z;
    p.axis[0] = i, p.axis[1] = j, p.axis[2] = k;
    return p;
}

// A file that can't be opened gives an empty vector, which the size check in the test then
// catches.
std::vector<std::string> lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(DriverOutput, AptFormOfFreeMovesArcsAndFiveAxisCuts) {
    CmDbResetCuts();
    // A quarter circle of radius 2 about (0, 0, 1), counter-clockwise about
    // z, in five points; the same with the axis leaning more at each point.
    std::vector<M5CutLoc> arc, turning;
    for (int k = 0; k <= 4; ++k) {
        const double a = k * M_PI / 8;
        arc.push_back(loc(2 * std::cos(a), 2 * std::sin(a), 1));
        // The axis tilts in the xz plane by 0.05 rad a point, from 0 to 0.2 rad, and stays of unit
        // length. The tips match those of `arc`, so only the axis tells the two cuts apart.
        const double t = 0.05 * k;
        turning.push_back(loc(2 * std::cos(a), 2 * std::sin(a), 1, std::sin(t), 0, std::cos(t)));
    }
    const double centre[3] = {0, 0, 1}, normal[3] = {0, 0, 1};
    // A braced list is evaluated left to right, so the cuts are added in the order of the expected
    // output.
    const int ids[] = {
        addCut(M5MOVE_FREE, {loc(2, 0, 20), loc(2, 0, 5)}),
        addCut(M5MOVE_CUT, arc),
        addCut(M5MOVE_CUT, turning),
    };
    ASSERT_EQ(CmCutSetGeom(ids[1], CMDB_CUT_ARC, centre, normal, 2), 0);
    ASSERT_EQ(CmCutSetGeom(ids[2], CMDB_CUT_ARC, centre, normal, 2), 0);

    mill5run::Options opt;
    opt.format = mill5run::ClFormat::Apt;
    opt.tol = 0.02;
    mill5run::Tool tool;
    tool.data[1] = 4;
    tool.rec.cornerRad = 2;
    tool.rec.length = 30;
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("driver_output_" + std::to_string(::getpid()) + ".apt")).string();
    std::string err;
    ASSERT_TRUE(mill5run::writeCl(path, opt, tool, "hand-made cuts", ids, 3, err)) << err;
    const std::vector<std::string> got = lines(path);
    std::filesystem::remove(path);

    // Each free point has its own RAPID. The constant-axis arc shrinks from five points to its two
    // ends, (2, 0, 1) and (0, 2, 1), around one MOVARC.
    const std::vector<std::string> head = {
        "$$ mill5run plane-cut, hand-made cuts",
        "PARTNO/MILL5RUN",
        "UNITS/MM",
        "$$ ball tool: d, r, e, f, alpha, beta, h",
        "CUTTER/4.0000,2.0000,0.0000,2.0000,0.0000,0.0000,30.0000",
        "TOLER/0.020000",
        "MULTAX/ON",
        "FEDRAT/1000.0000,MMPM",
        "$$ cut " + std::to_string(ids[0]) + " free",
        "RAPID",
        "GOTO/2.000000,0.000000,20.000000,0.000000000,0.000000000,1.000000000",
        "RAPID",
        "GOTO/2.000000,0.000000,5.000000,0.000000000,0.000000000,1.000000000",
        "$$ cut " + std::to_string(ids[1]) + " cut",
        "GOTO/2.000000,0.000000,1.000000,0.000000000,0.000000000,1.000000000",
        "MOVARC/0.000000,0.000000,1.000000,0.000000000,0.000000000,1.000000000,2.000000",
        "GOTO/0.000000,2.000000,1.000000,0.000000000,0.000000000,1.000000000",
        "$$ cut " + std::to_string(ids[2]) + " cut",
    };
    // Seven more lines are five GOTOs, END and FINI; stopping here keeps the indexing below in
    // range.
    ASSERT_GE(got.size(), head.size() + 7);
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(got[i], head[i]) << "line " << i + 1;
    // The turning arc: every point as a GOTO with its own axis, no MOVARC.
    for (size_t k = 0; k < 5; ++k) {
        const std::string &l = got[head.size() + k];
        double v[6];
        // A MOVARC line would match no field and fail here.
        ASSERT_EQ(std::sscanf(l.c_str(), "GOTO/%lf,%lf,%lf,%lf,%lf,%lf", v, v + 1, v + 2, v + 3, v + 4, v + 5), 6) << l;
        // Both tolerances exceed the rounding of the printed text: half of 1e-9 for the axis, half
        // of 1e-6 for the tip.
        EXPECT_NEAR(v[3], std::sin(0.05 * k), 1e-9);
        EXPECT_NEAR(v[0], turning[k].tip[0], 1e-6);
    }
    EXPECT_EQ(got[head.size() + 5], "END");
    EXPECT_EQ(got[head.size() + 6], "FINI");
    CmDbResetCuts();
}

} // namespace
