// Cuts of the CAM database: writing, fitted geometry, faults and the CL
// export.
#include "kelq/CamDb.h"
#include "support/fixtures.h"
#include "kelq/testing/CamDb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds n predictable locations that the tests can check by index: point i has its tip at (i, 2i,
// -i) and its axis along +Z, and kind runs 3, 1, 3, 1. Point 3, for example, is (3, 6, -3) with
// kind 1.
std::vector<M5CutLoc> locs(int n) {
    std::vector<M5CutLoc> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[static_cast<size_t>(i)].kind = i % 2 ? 1 : 3;
        v[static_cast<size_t>(i)].tip[0] = i, v[static_cast<size_t>(i)].tip[1] = 2 * i, v[static_cast<size_t>(i)].tip[2] = -i;
        v[static_cast<size_t>(i)].axis[2] = 1;
    }
    return v;
}

} // namespace

TEST(CamDbCuts, WriteReadAndIds) {
    // The cut list outlives a single test, so it is emptied first; the ids and counts below assume
    // that numbering starts at 1.
    CmDbResetCuts();
    const double box[6] = {0, 3, 0, 6, -3, 0};
    int ctx = 0, id = 0;
    auto a = locs(4);
    ASSERT_EQ(AddMill3Cut(5, 4, a.data(), 0.0, &ctx, -3.0, -4.0, box, &id), 0);
    EXPECT_EQ(id, 1);
    // Format 2 takes bare coordinates, three doubles a point, so these six make two points. They
    // carry no axis, yet reading them back below gives an axis with z = 1.
    const double pts[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(AddMill3Cut(2, 2, pts, 0.0, nullptr, -3.0, -3.0, box, &id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(CmDbCutCount(), 2);

    CmDbCutInfo i{};
    ASSERT_EQ(CmDbGetCut(1, &i), 0);
    EXPECT_EQ(i.format, 5);
    EXPECT_EQ(i.n, 4);
    // The context comes back as the same pointer, so it is compared by address.
    EXPECT_EQ(i.context, &ctx);
    EXPECT_EQ(i.codeA, -3.0);
    EXPECT_EQ(i.codeB, -4.0);
    EXPECT_EQ(i.box[3], 6.0);
    EXPECT_EQ(i.shape, CMDB_CUT_POINTS);
    M5CutLoc back[4];
    ASSERT_EQ(CmDbGetCutPoints(1, back, 4), 4);
    EXPECT_EQ(back[2].kind, 3);
    EXPECT_EQ(back[3].tip[1], 6.0);
    ASSERT_EQ(CmDbGetCutPoints(2, back, 1), 1);  // copies at most max
    EXPECT_EQ(back[0].tip[2], 3.0);
    EXPECT_EQ(back[0].axis[2], 1.0);
    // Only ids 1 and 2 exist here: 3 lies just past the end, and 0 is refused because ids start at
    // 1.
    EXPECT_EQ(CmDbGetCutPoints(3, back, 4), -1);
    EXPECT_EQ(CmDbGetCut(0, &i), CMDB_ERR_BAD_CUT);

    const double c[3] = {1, 1, 1}, n[3] = {0, 0, 1};
    ASSERT_EQ(CmCutSetGeom(2, CMDB_CUT_ARC, c, n, 2.5), 0);
    ASSERT_EQ(CmDbGetCut(2, &i), 0);
    EXPECT_EQ(i.shape, CMDB_CUT_ARC);
    EXPECT_EQ(i.radius, 2.5);
    EXPECT_EQ(CmCutSetGeom(9, CMDB_CUT_LINE, nullptr, nullptr, 0), CMDB_ERR_BAD_CUT);
    // Cut 1 exists, so it is the shape value 7 that gets this call refused.
    EXPECT_EQ(CmCutSetGeom(1, 7, nullptr, nullptr, 0), CMDB_ERR_BAD_CUT);

    // The full reset drops the cuts too and restarts the ids, so the next cut is 1 again.
    CmDbReset();
    EXPECT_EQ(CmDbCutCount(), 0);
    ASSERT_EQ(AddMill3Cut(5, 4, a.data(), 0.0, &ctx, -3.0, -3.0, box, &id), 0);
    EXPECT_EQ(id, 1);
    CmDbResetCuts();
}

TEST(CamDbCuts, RefusedCuts) {
    CmDbResetCuts();
    const double box[6] = {0, 1, 0, 1, 0, 1};
    auto a = locs(3);
    // A marker no successful call would return; finding it unchanged shows that a refused cut
    // leaves the caller's id alone.
    int id = -9;
    auto bad = a;
    // The NaN sits in the middle point, so checking just the first or last one would miss it.
    bad[1].tip[0] = std::nan("");
    struct Case {
        const char *name;
        int format, n;
        const void *pts;
        const double *box;
        int *id;
    };
    // Each row spoils one argument and keeps the others valid, so a refusal points to that
    // argument.
    const std::vector<Case> cases = {
        {"format", 3, 3, a.data(), box, &id}, {"no points", 5, 0, a.data(), box, &id},
        {"null points", 5, 3, nullptr, box, &id}, {"null box", 5, 3, a.data(), nullptr, &id},
        {"null id", 5, 3, a.data(), box, nullptr}, {"NaN tip", 5, 3, bad.data(), box, &id},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AddMill3Cut(c.format, c.n, c.pts, 0.0, nullptr, -3, -3, c.box, c.id), CMDB_ERR_BAD_CUT) << c.name;
        EXPECT_EQ(id, -9) << c.name;
    }
    // The second cut from here fails with 66, and the third succeeds again. The failed one is not
    // stored, which leaves a count of 2.
    CmDbFailQuery("cut", 2, 66);
    EXPECT_EQ(AddMill3Cut(5, 3, a.data(), 0.0, nullptr, -3, -3, box, &id), 0);
    EXPECT_EQ(AddMill3Cut(5, 3, a.data(), 0.0, nullptr, -3, -3, box, &id), 66);
    EXPECT_EQ(AddMill3Cut(5, 3, a.data(), 0.0, nullptr, -3, -3, box, &id), 0);
    CmDbFailQuery("cut", 0, 0);
    EXPECT_EQ(CmDbCutCount(), 2);
    CmDbResetCuts();
}

TEST(CamDbCuts, ClExport) {
    CmDbResetCuts();
    const double box[6] = {0, 1, 0, 1, 0, 1};
    auto a = locs(3);
    int id = 0;
    ASSERT_EQ(AddMill3Cut(5, 3, a.data(), 0.0, nullptr, -3, -3, box, &id), 0);
    // Passes just two of the three locations, so the export should hold 3 + 2 = 5 point rows.
    ASSERT_EQ(AddMill3Cut(5, 2, a.data(), 0.0, nullptr, -9, -9, box, &id), 0);
    const double c[3] = {0, 0, 0}, n[3] = {0, 0, 1};
    ASSERT_EQ(CmCutSetGeom(2, CMDB_CUT_ARC, c, n, 4), 0);
    const std::string path = m5test::tempPath("camdb_cuts.cl");
    ASSERT_EQ(CmDbWriteCl(path.c_str()), 0);
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> cuts;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("CUT", 0) == 0) {
            cuts.push_back(line);
            continue;
        }
        std::istringstream s(line);
        std::vector<double> v;
        double x;
        while (s >> x) v.push_back(x);
        // Rows of both cuts go into one flat list: 0 to 2 belong to the first cut, 3 and 4 to the
        // second.
        rows.push_back(v);
    }
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0], "CUT 1 5 -3 -3 3 POINTS");
    // Only the start is compared, leaving the text after ARC open.
    EXPECT_EQ(cuts[1].rfind("CUT 2 5 -9 -9 2 ARC ", 0), 0u) << cuts[1];
    ASSERT_EQ(rows.size(), 5u);
    for (const auto &r : rows) ASSERT_EQ(r.size(), 6u);
    // Row 2 is location i = 2, tip (2, 4, -2) followed by axis (0, 0, 1), so column 1 is 4 and
    // column 5 is 1.
    EXPECT_EQ(rows[2][1], 4.0);
    EXPECT_EQ(rows[2][5], 1.0);
    std::remove(path.c_str());
    EXPECT_EQ(CmDbWriteCl("/nonexistent-dir/x.cl"), 1);
    CmDbResetCuts();
}
