// Example host driver: runs a plane-cut operation the way the host does
// (start-up, tool, strategy, cut output) on the built-in sample part or an
// STL file, writes the cuts as a CL text file and prints a summary.
//
//   mill5run [part.stl] [out.cl]
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/logging.h"
#include "kelq/tlprj.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Largest overlap of the tool with a mesh over tool locations: for each
// location, the lift along the tool axis that frees the tool from every
// triangle it overlaps. Triangles are binned on an xy grid; a location
// looks only at the cells within the tool's reach.
class GougeChecker {
public:
    GougeChecker(const kelq::Mesh &m, const M5ToolProfile &prof) : prof_(prof) {
        for (int i = 0; i < prof.nSeg; ++i) rMax_ = std::fmax(rMax_, prof.segs[i].radius);
        cell_ = std::fmax(2 * rMax_, 1e-3);
        verts_.resize(static_cast<size_t>(m.nVerts()));
        for (int v = 0; v < m.nVerts(); ++v)
            for (int k = 0; k < 3; ++k) verts_[static_cast<size_t>(v)].pt[k] = m.xyz[3 * static_cast<size_t>(v) + k];
        tris_.resize(static_cast<size_t>(m.nTris()));
        for (int t = 0; t < m.nTris(); ++t) {
            M5PrjTri &tr = tris_[static_cast<size_t>(t)];
            double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
            for (int c = 0; c < 3; ++c) {
                M5SrfPt *p = &verts_[static_cast<size_t>(m.tri[3 * static_cast<size_t>(t) + c])];
                tr.verts[c] = p;
                for (int k = 0; k < 2; ++k) lo[k] = std::fmin(lo[k], p->pt[k]), hi[k] = std::fmax(hi[k], p->pt[k]);
            }
            double e1[3], e2[3];
            for (int k = 0; k < 3; ++k)
                e1[k] = tr.verts[1]->pt[k] - tr.verts[0]->pt[k], e2[k] = tr.verts[2]->pt[k] - tr.verts[0]->pt[k];
            double *n = tr.normal;
            n[0] = e1[1] * e2[2] - e1[2] * e2[1], n[1] = e1[2] * e2[0] - e1[0] * e2[2], n[2] = e1[0] * e2[1] - e1[1] * e2[0];
            const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (l < 1e-15) continue;
            for (int k = 0; k < 3; ++k) n[k] /= l;
            for (long long i = key(lo[0]); i <= key(hi[0]); ++i)
                for (long long j = key(lo[1]); j <= key(hi[1]); ++j) grid_[pack(i, j)].push_back(t);
        }
    }

    double depth(const double tip[3], const double axis[3]) const {
        const double down[3] = {-axis[0], -axis[1], -axis[2]};
        double worst = 0;
        // The tool's extent in xy: its radius, and its length where it leans.
        const double reach = rMax_ + prof_.top * std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]) + 1e-9;
        for (long long i = key(tip[0] - reach); i <= key(tip[0] + reach); ++i)
            for (long long j = key(tip[1] - reach); j <= key(tip[1] + reach); ++j) {
                auto it = grid_.find(pack(i, j));
                if (it == grid_.end()) continue;
                for (int t : it->second) {
                    double s = 1e20, contact[8];
                    if (RkCutterPrjTri(0, &prof_, 5, axis, tip, &tris_[static_cast<size_t>(t)], down, &s, contact) != 0)
                        continue;
                    if (s < 0) worst = std::fmax(worst, -s);
                }
            }
        return worst;
    }

private:
    long long key(double x) const { return static_cast<long long>(std::floor(x / cell_)); }
    static long long pack(long long i, long long j) { return (i << 32) ^ (j & 0xffffffffLL); }

    const M5ToolProfile &prof_;
    double rMax_ = 0, cell_ = 1;
    std::vector<M5SrfPt> verts_;
    std::vector<M5PrjTri> tris_;
    std::unordered_map<long long, std::vector<int>> grid_;
};

} // namespace

int main(int argc, char **argv) {
    const char *stl = argc > 1 ? argv[1] : nullptr;
    const char *clPath = argc > 2 ? argv[2] : "mill5run.cl";
    hy::setLogEcho(true);
    if (RkMill5Init(0, nullptr) != 0) {
        std::fprintf(stderr, "mill5run: the module's catalogues could not be loaded\n");
        return 1;
    }

    // The part.
    kelq::Mesh mesh;
    std::string partName = "sample part SphereOnPlate";
    if (stl) {
        std::string err;
        kelq::StlStats stats;
        if (!kelq::readStl(stl, mesh, &stats, &err)) {
            std::fprintf(stderr, "mill5run: %s: %s\n", stl, err.c_str());
            return 1;
        }
        partName = stl;
    } else {
        mesh = kelq::makeSample(kelq::Sample::SphereOnPlate);
    }
    M5SrfRec *part = nullptr;
    int nPart = 0;
    std::string err;
    if (!kelq::buildSurfaceSet({&mesh}, kelq::MapOptions{}, &part, &nPart, &err)) {
        std::fprintf(stderr, "mill5run: the part's projection map: %s\n", err.c_str());
        return 1;
    }
    const double *box = part[0].map->box;
    const double width = std::fmax(box[1] - box[0], box[3] - box[2]);

    // A 10 mm ball tool, 40 mm long, on a 10 mm shank.
    double data[16] = {0, 10.0, 0.0, 5.0, 25.0, 0.0, 40.0, 10.0, 30.0};
    const int toolId = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
    M5MillTool tool{};
    M5ToolProfile prof{};
    int st = RkM5MillTool(0.0, toolId, data, &tool, &prof);
    if (st != 0) {
        std::fprintf(stderr, "mill5run: RkM5MillTool failed with status %d\n", st);
        kelq::freeSurfaceSet(&part, nPart);
        return 1;
    }

    // Zigzag planes along y with a fixed vertical axis.
    M5OpParams params{};
    params.startSideU = params.startSideV = 1;
    params.tol = 0.01;
    params.nPartSrf = nPart;
    params.partSrfs = part;
    M5CutCtl cut{};
    cut.kind = 1;
    cut.oneWay = 0;
    cut.stepType = 1;
    cut.step = std::fmax(0.5, width / 40);
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;

    const auto t0 = std::chrono::steady_clock::now();
    int nPasses = 0;
    M5Pass *passes = nullptr;
    st = RkM5PlaneCut(&prof, &tool, &params, &cut, &nPasses, &passes);
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    int context = 1;
    long long nLocs = 0;
    for (int i = 0; st == 0 && i < nPasses; ++i) {
        double pbox[6];
        st = RkAddM5Plncut(cut.kind, &passes[i], &context, params.tol, params.arcFit, 0, &cap, &count, &list, pbox);
        nLocs += passes[i].n;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    int rc = 0;
    if (st != 0) {
        std::fprintf(stderr, "mill5run: the plane cut failed with status %d\n", st);
        rc = 1;
    } else if (CmDbWriteCl(clPath) != 0) {
        std::fprintf(stderr, "mill5run: %s cannot be written\n", clPath);
        rc = 1;
    } else {
        GougeChecker check(mesh, prof);
        double worst = 0;
        for (int i = 0; i < nPasses; ++i)
            for (int k = 0; k < passes[i].n; ++k)
                worst = std::fmax(worst, check.depth(passes[i].locs[k].tip, passes[i].locs[k].axis));
        std::printf("part: %s, %d triangles\n", partName.c_str(), mesh.nTris());
        std::printf("tool: ball, diameter %.6g; tolerance %.6g, step %.6g, zigzag\n", 2 * tool.radius, params.tol,
                    cut.step);
        std::printf("passes: %d\nlocations: %lld\ncuts: %d\ntime: %.1f ms\nlargest gouge: %.6g\ncl: %s\n", nPasses,
                    nLocs, CmDbCutCount(), ms, worst, clPath);
    }

    for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
    RkMemFree(&list);
    for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
    RkMemFree(&passes);
    RkMemFree(&prof.segs);
    kelq::freeSurfaceSet(&part, nPart);
    RkMill5Exit();
    return rc;
}
