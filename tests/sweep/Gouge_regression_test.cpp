// Gouge regression of the plane cut over the real meshes: every STL of the
// shared data cut with each standard tool (ball, flat, bull-nose and their
// tapered forms), and no tool location may cut into the part by more than
// the tolerance. The meshes are absent on some machines: the cases skip.
#include "mill5/mill5.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "utils/M5Records.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr double kTol = 0.01;

// The STL files of the shared data, by name; one empty name when absent.
std::vector<std::string> stlNames() {
    std::vector<std::string> names;
    const std::string dir = m5test::sharedDataDir();
    if (DIR *d = dir.empty() ? nullptr : opendir((dir + "/stl").c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".stl") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("");
    return names;
}

// The standard tools; their diameter is set by the part.
struct ToolKind {
    const char *name;
    double corner;  // corner radius per diameter
    double taper;   // flank angle, radians
};
const ToolKind kTools[] = {
    {"Ball", 0.5, 0},          {"Flat", 0, 0},         {"BullNose", 0.2, 0},
    {"TaperedBall", 0.5, 0.1}, {"TaperedFlat", 0, 0.1}, {"TaperedBullNose", 0.2, 0.1},
};

// Triangles of a mesh binned on an xy grid, so that the checker meets only
// those that can lie under a tool standing at a location.
class NearTriangles {
public:
    NearTriangles(const kelq::Mesh &m, double cell) : mesh_(m), cell_(cell) {
        for (int i = 0; i < 2; ++i) lo_[i] = 1e300, hi_[i] = -1e300;
        for (int v = 0; v < m.nVerts(); ++v)
            for (int i = 0; i < 2; ++i) {
                lo_[i] = std::min(lo_[i], m.xyz[3 * v + i]);
                hi_[i] = std::max(hi_[i], m.xyz[3 * v + i]);
            }
        for (int i = 0; i < 2; ++i) n_[i] = int((hi_[i] - lo_[i]) / cell_) + 1;
        bins_.resize(std::size_t(n_[0]) * std::size_t(n_[1]));
        for (int t = 0; t < m.nTris(); ++t) {
            double a[2] = {1e300, 1e300}, b[2] = {-1e300, -1e300};
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 2; ++i) {
                    const double x = m.xyz[3 * m.tri[3 * t + c] + i];
                    a[i] = std::min(a[i], x), b[i] = std::max(b[i], x);
                }
            for (int i = key(a[0], 0); i <= key(b[0], 0); ++i)
                for (int j = key(a[1], 1); j <= key(b[1], 1); ++j) bins_[bin(i, j)].push_back(t);
        }
    }
    // The triangles the tool standing at tip along axis may meet: from the
    // bins under its reach in xy (its largest radius about the axis from
    // tip to top), those within its height and radius.
    kelq::Mesh around(const M5ToolProfile &p, const double tip[3], const double axis[3]) const {
        double r = 0;  // the tool's largest radius
        for (int i = 0; i < p.nSeg; ++i) r = std::max(r, p.segs[i].radius);
        double a[2], b[2];
        for (int i = 0; i < 2; ++i) {
            const double e0 = tip[i] + p.bottom * axis[i], e1 = tip[i] + p.top * axis[i];
            a[i] = std::min(e0, e1) - r, b[i] = std::max(e0, e1) + r;
        }
        std::vector<int> tris;
        for (int i = key(a[0], 0); i <= key(b[0], 0); ++i)
            for (int j = key(a[1], 1); j <= key(b[1], 1); ++j)
                for (int t : bins_[bin(i, j)]) tris.push_back(t);
        std::sort(tris.begin(), tris.end());
        tris.erase(std::unique(tris.begin(), tris.end()), tris.end());
        kelq::Mesh out;
        for (int t : tris) {
            // Heights along the axis above the tip: a triangle wholly below
            // the tool's bottom or above its top cannot meet it.
            double h0 = 1e300, h1 = -1e300;
            for (int c = 0; c < 3; ++c) {
                const double *v = &mesh_.xyz[3 * mesh_.tri[3 * t + c]];
                const double h = (v[0] - tip[0]) * axis[0] + (v[1] - tip[1]) * axis[1] + (v[2] - tip[2]) * axis[2];
                h0 = std::min(h0, h), h1 = std::max(h1, h);
            }
            if (h1 < p.bottom - 1e-9 || h0 > p.top + 1e-9) continue;
            // Nor one whose bounding ball keeps off the axis by more than
            // the tool's radius.
            double g[3] = {0, 0, 0}, gr = 0;
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) g[k] += mesh_.xyz[3 * mesh_.tri[3 * t + c] + k] / 3;
            for (int c = 0; c < 3; ++c) {
                const double *v = &mesh_.xyz[3 * mesh_.tri[3 * t + c]];
                gr = std::max(gr, std::hypot(v[0] - g[0], v[1] - g[1], v[2] - g[2]));
            }
            double d[3] = {g[0] - tip[0], g[1] - tip[1], g[2] - tip[2]};
            const double along = std::clamp(d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2], p.bottom, p.top);
            for (int k = 0; k < 3; ++k) d[k] -= along * axis[k];
            if (std::hypot(d[0], d[1], d[2]) > r + gr + 1e-9) continue;
            int id[3];
            for (int c = 0; c < 3; ++c) {
                const int v = mesh_.tri[3 * t + c];
                id[c] = out.addVert(mesh_.xyz[3 * v], mesh_.xyz[3 * v + 1], mesh_.xyz[3 * v + 2], mesh_.uv[2 * v],
                                    mesh_.uv[2 * v + 1]);
            }
            out.addTri(id[0], id[1], id[2]);
        }
        return out;
    }

private:
    int key(double x, int i) const { return std::clamp(int(std::floor((x - lo_[i]) / cell_)), 0, n_[i] - 1); }
    std::size_t bin(int i, int j) const { return std::size_t(j) * std::size_t(n_[0]) + std::size_t(i); }
    const kelq::Mesh &mesh_;
    double cell_;
    double lo_[2], hi_[2];
    int n_[2];
    std::vector<std::vector<int>> bins_;
};

class PlaneCutGouge : public testing::TestWithParam<std::tuple<std::string, int>> {};

} // namespace

TEST_P(PlaneCutGouge, NoLocationCutsIn) {
    const std::string file = std::get<0>(GetParam());
    const ToolKind &kind = kTools[std::get<1>(GetParam())];
    if (file.empty()) GTEST_SKIP() << "real meshes absent";
    kelq::Mesh mesh;
    std::string err;
    ASSERT_TRUE(kelq::readStl(m5test::sharedDataDir() + "/stl/" + file, mesh, nullptr, &err)) << err;
    // Facets wound both ways give the part no outside: its map must not
    // cull the facets that face away from the tool.
    kelq::MapOptions opt;
    const bool wound = kelq::consistentlyWound(mesh);
    opt.noCull = wound ? 0 : 1;
    m5test::SurfaceSet part({&mesh}, opt);
    const double *box = part.srfs[0].map->box;
    const double width = std::max(box[1] - box[0], box[3] - box[2]);

    // A tool an eighth of the part wide, 40 long, on a shank of its width.
    const double dia = width / 8;
    const double data[16] = {0, dia, kind.taper, kind.corner * dia, 20, kind.taper > 0 ? 15.0 : 0.0, 40, dia, 30};
    const int id = CmDbAddTool("mill", "endmill", "", data, nullptr, 0);
    M5MillTool tool{};
    M5ToolProfile prof{};
    ASSERT_EQ(RkM5MillTool(0.0, id, data, &tool, &prof), 0);

    // Zigzag planes along y with the axis upright, a twelfth of the part
    // apart (a sixth over the bigger meshes).
    const int steps = mesh.nTris() > 5000 ? 6 : 12;
    M5OpParams params{};
    params.startSideU = params.startSideV = 1;
    params.tol = kTol;
    params.nPartSrf = part.n, params.partSrfs = part.srfs;
    M5CutCtl cut{};
    cut.kind = 1;
    cut.oneWay = 0;
    cut.stepType = 1;
    cut.step = width / steps;
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;
    int n = 0;
    M5Pass *passes = nullptr;
    ASSERT_EQ(RkM5PlaneCut(&prof, &tool, &params, &cut, &n, &passes), 0);
    EXPECT_GT(n, steps / 2);

    NearTriangles near(mesh, std::max(dia, width / 64));
    double worst = 0;
    long long locs = 0;
    std::string at;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < passes[i].n; ++k, ++locs) {
            const M5ToolLoc &l = passes[i].locs[k];
            const kelq::Mesh local = near.around(prof, l.tip, l.axis);
            const double g = m5test::gougeDepth(&prof, l.tip, l.axis, local);
            if (g > worst) {
                worst = g;
                char buf[160];
                std::snprintf(buf, sizeof buf, "pass %d location %d of %d, kind %d, tip (%.6g, %.6g, %.6g)", i, k,
                              passes[i].n, l.kind, l.tip[0], l.tip[1], l.tip[2]);
                at = buf;
            }
        }
    EXPECT_LE(worst, kTol) << locs << " locations; deepest at " << at;
    std::printf("[ gouge    ] %s%s, %s: %d passes, %lld locations, largest gouge %.3g\n", file.c_str(),
                wound ? "" : " (wound both ways, not culled)", kind.name, n, locs, worst);
    M5PassesFree(&passes, n);
    RkMemFree(&prof.segs);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, PlaneCutGouge,
                         testing::Combine(testing::ValuesIn(stlNames()), testing::Range(0, int(std::size(kTools)))),
                         [](const testing::TestParamInfo<PlaneCutGouge::ParamType> &i) {
                             std::string n = std::get<0>(i.param);
                             n = n.empty() ? "absent" : n.substr(0, n.size() - 4);
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + kTools[std::get<1>(i.param)].name;
                         });
