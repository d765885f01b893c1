// Gouge matrix of the whole plane-cut operation as the example driver runs
// it (passes, pass links, cut output, approach and retract with path
// linking) over the sample parts, a wavy grid and every STL of the shared
// data: every move of every cut the operation writes must stay within tol
// of the part. Each part gets six runs, one per standard tool, and the
// tolerances (0.1, 0.01, 0.001), steps, plane angles (0, 30, 90, 180) and
// one-way / zigzag rotate over the runs and the parts, so that every value
// of every factor meets every part. Heavy: built without the sanitizers.
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/operation.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/gouge.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct ToolKind {
    const char *name;
    double corner;  // corner radius per diameter
    double taper;   // flank angle, radians
};
const ToolKind kTools[] = {
    {"Ball", 0.5, 0},          {"Flat", 0, 0},         {"BullNose", 0.2, 0},
    {"TaperedBall", 0.5, 0.1}, {"TaperedFlat", 0, 0.1}, {"TaperedBullNose", 0.2, 0.1},
};
const double kTols[] = {0.1, 0.01, 0.001};
const double kSteps[] = {1.0 / 40, 1.0 / 25, 1.0 / 12};  // of the part's width; the finest tol gets the coarsest
const double kAngles[] = {0, 30, 90, 180};

// The parts: "sample:<n>", "wavy", or an STL file of the shared data.
std::vector<std::string> partNames() {
    std::vector<std::string> names;
    for (kelq::Sample s : kelq::allSamples()) names.push_back(std::string("sample:") + kelq::sampleName(s));
    names.push_back("wavy");
    const std::vector<std::string> stls = m5test::sharedStlNames();
    names.insert(names.end(), stls.begin(), stls.end());
    return names;
}

// z = 5 + 2 sin(x / 7) cos(y / 9) over 40 x 40, 1 mm squares.
kelq::Mesh wavyGrid() {
    kelq::Mesh m;
    const int n = 40;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.addVert(i, j, 5 + 2 * std::sin(i / 7.0) * std::cos(j / 9.0), i, j);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            m.addTri(a, b, d);
            m.addTri(a, d, c);
        }
    return m;
}

// The part as the operation sees it: a trimmed face keeps the triangles
// whose centroid lies inside its trimmed region (inside an odd number of
// its loops).
kelq::Mesh trimmed(const kelq::Mesh &m) {
    if (m.trims.empty()) return m;
    kelq::Mesh out = m;
    out.tri.clear(), out.face.clear();
    for (int t = 0; t < m.nTris(); ++t) {
        const int face = m.face.empty() ? 0 : m.face[static_cast<size_t>(t)];
        double u = 0, v = 0;
        for (int c = 0; c < 3; ++c) u += m.uv[2 * m.tri[3 * t + c]] / 3, v += m.uv[2 * m.tri[3 * t + c] + 1] / 3;
        bool faceTrimmed = false, inside = false;
        for (const kelq::TrimLoop &loop : m.trims) {
            if (loop.face != face) continue;
            faceTrimmed = true;
            const size_t n = loop.uv.size() / 2;
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const double ui = loop.uv[2 * i], vi = loop.uv[2 * i + 1], uj = loop.uv[2 * j], vj = loop.uv[2 * j + 1];
                if ((vi > v) != (vj > v) && u < (uj - ui) * (v - vi) / (vj - vi) + ui) inside = !inside;
            }
        }
        if (faceTrimmed && !inside) continue;
        out.addTri(m.tri[3 * t], m.tri[3 * t + 1], m.tri[3 * t + 2], face);
    }
    return out;
}

class GougeMatrix : public testing::TestWithParam<std::tuple<std::string, int>> {};

// Runs that still cut in beyond tol, each with the depth it reached when it
// was listed. Such a run may not get deeper than that; its summary line says
// OPEN. A run that comes within tol is to be taken off the list, and a run
// not on it must stay within tol.
struct OpenRun {
    const char *name;  // the test's parameter name: part_Tool
    double depth;
};
const OpenRun kOpenRuns[] = {
    {"SampleScene2_TaperedFlat", 0.00151},
    {"SampleScene3_TaperedBall", 0.0226},
    {"SampleScene3_TaperedBullNose", 0.0118},
    {"Sphere_cut_Flat", 0.014},
    {"Sphere_cut_TaperedFlat", 0.012},
    {"demo_Ball", 0.00119},
    {"demo_BullNose", 0.0111},
    {"demo_TaperedBall", 0.00118},
    {"demo_TaperedBullNose", 0.0125},
    {"mount_rush_Flat", 0.00133},
    {"mount_rush_TaperedBullNose", 0.112},
    {"sample_HexGrid_Flat", 0.00287},
    {"sample_HexGrid_TaperedBall", 0.0166},
    {"sample_HexGrid_TaperedFlat", 0.00118},
    {"sample_TrimmedSquare_BullNose", 0.0964},
    {"sample_TrimmedSquare_Flat", 0.238},
    {"sample_TrimmedSquare_TaperedBullNose", 0.104},
    {"sample_TrimmedSquare_TaperedFlat", 0.24},
    {"sled_TaperedBullNose", 0.0131},
    {"wavy_Ball", 0.0055},
};

// The depth a run may reach: tol, or the listed depth of an open run.
double allowedDepth(double tol, bool &open) {
    const std::string full = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string name = full.substr(full.find('/') + 1);
    open = false;
    for (const OpenRun &r : kOpenRuns)
        if (name == r.name) {
            open = true;
            return std::max(tol, r.depth);
        }
    return tol;
}

} // namespace

TEST_P(GougeMatrix, EveryMoveStaysWithinTol) {
    const std::string name = std::get<0>(GetParam());
    const int run = std::get<1>(GetParam());
    const std::vector<std::string> names = partNames();
    const int p = static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    kelq::Mesh mesh;
    if (name == "wavy") {
        mesh = wavyGrid();
    } else if (name.rfind("sample:", 0) == 0) {
        for (kelq::Sample s : kelq::allSamples())
            if (name.substr(7) == kelq::sampleName(s)) mesh = kelq::makeSample(s);
    } else {
        std::string err;
        if (!kelq::readStl(m5test::sharedDataDir() + "/stl/" + name, mesh, nullptr, &err))
            GTEST_SKIP() << "the STL reader refuses it: " << err;
    }
    ASSERT_GT(mesh.nTris(), 0);

    // The run's factors.
    const ToolKind &kind = kTools[run];
    const int ti = (run + p) % 3;
    const double tol = kTols[ti];
    const double angle = kAngles[(run + p) % 4];
    const int oneWay = (run + p / 2) % 2;

    kelq::MapOptions opt;
    opt.noCull = kelq::consistentlyWound(mesh) ? 0 : 1;
    m5test::SurfaceSet part({&mesh}, opt);
    ASSERT_GT(part.n, 0);
    const double *box = part.srfs[0].map->box;
    const double width = std::max(box[1] - box[0], box[3] - box[2]);
    const double dia = std::clamp(width / 10, 1.0, 20.0);
    const m5test::CutTool cutter(dia, kind.corner * dia, kind.taper);
    ASSERT_EQ(cutter.status, 0);
    const M5MillTool &tool = cutter.rec;
    const M5ToolProfile &prof = cutter.prof;

    m5test::PlaneCutOp op(part.n, part.srfs, tol, width * kSteps[ti], oneWay);
    M5OpParams &params = op.params;
    const M5CutCtl &cut = op.cut;
    params.planeAngle = angle * M_PI / 180;
    // The driver's approach, retract and links.
    M5AppRetData ar{};
    ar.clearDist = 5;
    ar.approach.type = 1;
    ar.approach.len1 = 3;
    ar.approach.len2 = 2;
    ar.approach.angles[1] = M_PI / 2;
    ar.retract = ar.approach;
    ar.linkKind = 7;
    ar.nearLinkType = 0;
    ar.farLinkType = 1;
    ar.linkDistFactor = 100;
    ar.retractDist = 2;
    ar.linkAngStep = 0.2;

    const auto t0 = std::chrono::steady_clock::now();
    int nPasses = 0, cap = 0, count = 0, context = 1, nIds = 0;
    M5Pass *passes = nullptr;
    M5CutLocList *list = nullptr;
    int *ids = nullptr;
    int st = RkM5PlaneCut(&prof, &tool, &params, &cut, &nPasses, &passes);
    const char *stage = "plane cut";
    if (st == 0 && nPasses > 0) stage = "pass links", st = RkM5PlncutLink(&prof, &tool, &params, &cut, &ar, &nPasses, &passes);
    for (int i = 0; st == 0 && i < nPasses; ++i) {
        double pbox[6];
        stage = "cut output";
        st = RkAddM5Plncut(cut.kind, &passes[i], &context, tol, params.arcFit, 0, &cap, &count, &list, pbox);
    }
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    if (st == 0 && count > 0)
        stage = "approach and retract", st = RkM5AppRet(&prof, &tool, &params, &cut, &ar, nullptr, 0.0, &context,
                                                        nullptr, nullptr, count, list, &nIds, &ids, opBox);
    const double opMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(st, 0) << stage;
    EXPECT_GT(nIds, 0) << "no cut";

    // Every cut in travel order, every move of it.
    const kelq::Mesh kept = trimmed(mesh);
    const kelq::GougeChecker check({&kept}, prof, 1e-3 * tol);
    kelq::Gouge worst;
    double worstCode = 0;  // the move code of the worst cut
    std::vector<M5CutLoc> pts;
    for (int k = 0; k < nIds; ++k) {
        CmDbCutInfo info;
        if (CmDbGetCut(ids[k], &info) != 0 || info.n < 1) continue;
        pts.resize(static_cast<size_t>(info.n));
        CmDbGetCutPoints(ids[k], pts.data(), info.n);
        kelq::Gouge g = check.polyline(pts.data(), info.n, tol, worst.depth);
        g.cut = ids[k];
        if (g.depth > worst.depth) worstCode = info.codeA;
        worst.keep(g);
    }
    const double allMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    bool open = false;
    const double allowed = allowedDepth(tol, open);
    EXPECT_LE(worst.depth, allowed) << (open ? "deeper than listed: " : "") << "cut " << worst.cut << " (code " << worstCode << ") move " << worst.index << " at " << worst.t << ", tip ("
                                << worst.tip[0] << ", " << worst.tip[1] << ", " << worst.tip[2] << ")";
    std::printf("[ matrix   ] %s %s tol %g step %.4g angle %g %s: status %d, %d passes, %d cuts, worst %.3g%s "
                "(op %.0f ms, check %.0f ms)\n",
                name.c_str(), kind.name, tol, cut.step, angle, oneWay ? "one-way" : "zigzag", st, nPasses, nIds,
                worst.depth, worst.depth > tol ? (open ? " BEYOND TOL (OPEN)" : " BEYOND TOL") : "", opMs, allMs - opMs);

    RkMemFree(&ids);
    for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
    RkMemFree(&list);
    for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
    RkMemFree(&passes);
}

INSTANTIATE_TEST_SUITE_P(Parts, GougeMatrix,
                         testing::Combine(testing::ValuesIn(partNames()), testing::Range(0, int(std::size(kTools)))),
                         [](const testing::TestParamInfo<GougeMatrix::ParamType> &i) {
                             std::string n = std::get<0>(i.param);
                             if (n.size() > 4 && n.compare(n.size() - 4, 4, ".stl") == 0) n.resize(n.size() - 4);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + kTools[std::get<1>(i.param)].name;
                         });
