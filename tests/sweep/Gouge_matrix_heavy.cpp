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
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

using m5test::ToolKind;
constexpr const auto &kTools = m5test::kToolKinds;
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

// Whether (u, v) lies inside an odd number of the loops of `face`.
bool insideLoops(const kelq::Mesh &m, int face, double u, double v) {
    bool inside = false;
    for (const kelq::TrimLoop &loop : m.trims) {
        if (loop.face != face) continue;
        const size_t n = loop.uv.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double ui = loop.uv[2 * i], vi = loop.uv[2 * i + 1], uj = loop.uv[2 * j], vj = loop.uv[2 * j + 1];
            if ((vi > v) != (vj > v) && u < (uj - ui) * (v - vi) / (vj - vi) + ui) inside = !inside;
        }
    }
    return inside;
}

using Poly = std::vector<std::array<double, 2>>;

// The part of the convex polygon `p` on the side of the line through a and b
// where side(x) = orient(a, b, x) * sign >= 0.
Poly clipToSide(const Poly &p, const double *a, const double *b, double sign) {
    auto side = [&](const std::array<double, 2> &x) {
        return sign * ((b[0] - a[0]) * (x[1] - a[1]) - (b[1] - a[1]) * (x[0] - a[0]));
    };
    Poly out;
    for (size_t i = 0; i < p.size(); ++i) {
        const std::array<double, 2> &x = p[i], &y = p[(i + 1) % p.size()];
        const double sx = side(x), sy = side(y);
        if (sx >= 0) out.push_back(x);
        if ((sx > 0 && sy < 0) || (sx < 0 && sy > 0)) {
            const double t = sx / (sx - sy);
            out.push_back({x[0] + t * (y[0] - x[0]), x[1] + t * (y[1] - x[1])});
        }
    }
    return out;
}

double polyArea(const Poly &p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const std::array<double, 2> &x = p[i], &y = p[(i + 1) % p.size()];
        a += x[0] * y[1] - x[1] * y[0];
    }
    return 0.5 * a;
}

// The part as the operation sees it: on a trimmed face, exactly the part of
// each triangle inside the trimmed region (inside an odd number of the
// face's loops), as the map bounds it. A triangle that loops cross is cut
// along the lines of the loop segments that cross it into convex pieces,
// each wholly inside or wholly outside; the pieces inside are kept, laid
// back into the triangle's plane by its (u, v).
kelq::Mesh trimmed(const kelq::Mesh &m) {
    if (m.trims.empty()) return m;
    kelq::Mesh out;
    for (int t = 0; t < m.nTris(); ++t) {
        const int face = m.face.empty() ? 0 : m.face[static_cast<size_t>(t)];
        bool faceTrimmed = false;
        for (const kelq::TrimLoop &loop : m.trims) faceTrimmed = faceTrimmed || loop.face == face;
        const int *c = &m.tri[3 * static_cast<size_t>(t)];
        const double *P[3], *Q[3];
        for (int k = 0; k < 3; ++k) P[k] = &m.xyz[3 * static_cast<size_t>(c[k])], Q[k] = &m.uv[2 * static_cast<size_t>(c[k])];
        std::vector<Poly> pieces{Poly{{Q[0][0], Q[0][1]}, {Q[1][0], Q[1][1]}, {Q[2][0], Q[2][1]}}};
        const double area = polyArea(pieces[0]);
        if (!faceTrimmed) {
            int ids[3];
            for (int k = 0; k < 3; ++k) ids[k] = out.addVert(P[k][0], P[k][1], P[k][2], Q[k][0], Q[k][1]);
            out.addTri(ids[0], ids[1], ids[2], face);
            continue;
        }
        if (!(std::fabs(area) > 0)) continue;  // no region in (u, v)
        // Cut by every loop segment that crosses the triangle.
        for (const kelq::TrimLoop &loop : m.trims) {
            if (loop.face != face) continue;
            const size_t n = loop.uv.size() / 2;
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const double *a = &loop.uv[2 * j], *b = &loop.uv[2 * i];
                // The segment meets the triangle when some of it lies on
                // the inner side of all three edges.
                double t0 = 0, t1 = 1;
                for (int k = 0; k < 3 && t0 <= t1; ++k) {
                    const double *e0 = Q[k], *e1 = Q[(k + 1) % 3];
                    auto side = [&](const double *x) {
                        return (area > 0 ? 1 : -1) * ((e1[0] - e0[0]) * (x[1] - e0[1]) - (e1[1] - e0[1]) * (x[0] - e0[0]));
                    };
                    const double sa = side(a), sb = side(b);
                    if (sa < 0 && sb < 0) t1 = -1;
                    else if (sa < 0) t0 = std::max(t0, sa / (sa - sb));
                    else if (sb < 0) t1 = std::min(t1, sa / (sa - sb));
                }
                if (!(t1 - t0 > 1e-12)) continue;
                std::vector<Poly> next;
                for (const Poly &p : pieces)
                    for (double sign : {1.0, -1.0}) {
                        Poly h = clipToSide(p, a, b, sign);
                        if (h.size() >= 3 && std::fabs(polyArea(h)) > 1e-14 * std::fabs(area)) next.push_back(h);
                    }
                pieces.swap(next);
            }
        }
        // The pieces inside, through the triangle's barycentric coordinates.
        for (const Poly &p : pieces) {
            double cu = 0, cv = 0;
            for (const auto &x : p) cu += x[0] / p.size(), cv += x[1] / p.size();
            if (!insideLoops(m, face, cu, cv)) continue;
            std::vector<int> ids;
            for (const auto &x : p) {
                const double l1 = ((x[0] - Q[0][0]) * (Q[2][1] - Q[0][1]) - (x[1] - Q[0][1]) * (Q[2][0] - Q[0][0])) / (2 * area),
                             l2 = ((Q[1][0] - Q[0][0]) * (x[1] - Q[0][1]) - (Q[1][1] - Q[0][1]) * (x[0] - Q[0][0])) / (2 * area),
                             l0 = 1 - l1 - l2;
                double q[3];
                for (int k = 0; k < 3; ++k) q[k] = l0 * P[0][k] + l1 * P[1][k] + l2 * P[2][k];
                ids.push_back(out.addVert(q[0], q[1], q[2], x[0], x[1]));
            }
            for (size_t k = 1; k + 1 < ids.size(); ++k) out.addTri(ids[0], ids[k], ids[k + 1], face);
        }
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
const std::vector<OpenRun> kOpenRuns = {};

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
    const M5AppRetData ar = m5test::DriverLeadsAndLinks(0);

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
    if (worst.depth > tol)
        std::printf("[ matrix   ]   in cut %d (code %g), move %d at %.3g, tip (%.6g, %.6g, %.6g) axis (%.4g, %.4g, %.4g)\n",
                    worst.cut, worstCode, worst.index, worst.t, worst.tip[0], worst.tip[1], worst.tip[2],
                    worst.axis[0], worst.axis[1], worst.axis[2]);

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
