// Example host driver: runs a plane-cut operation the way the host does
// (start-up, tool, strategy, pass links, cut output, approach and retract
// with path linking) on the built-in sample part or a part file (STL, STEP,
// IGES or BREP; every face of a CAD part is a part surface), writes the
// operation's cuts in travel order as a CL text file, checks that they join
// and stay out of the part, and prints a summary. Exit 0 ok, 1 a failed
// step, 2 a gouge or a gap between cuts.
//
//   mill5run [part | -] [out.cl]     (- : the built-in sample part)
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/logging.h"
#include "kelq/tlprj.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

double dist2(const double a[3], const double b[3]) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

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
                    // The tool overlaps a triangle when it touches it both
                    // moving back along its axis and moving on along it (a
                    // contact only above, under an overhang, is clear); the
                    // depth is the smaller of the lift and the push back
                    // along the triangle's normal.
                    const M5PrjTri &tri = tris_[static_cast<size_t>(t)];
                    const double sDown = touch(tip, axis, tri, down);
                    if (!(sDown < 0)) continue;
                    if (!(touch(tip, axis, tri, axis) < 0)) continue;
                    const double into[3] = {-tri.normal[0], -tri.normal[1], -tri.normal[2]};
                    const double sNormal = touch(tip, axis, tri, into);
                    worst = std::fmax(worst, std::fmin(-sDown, sNormal < 0 ? -sNormal : 0.0));
                }
            }
        return worst;
    }

    // The deepest overlap along a polyline: at every point and at steps of
    // at most `step` between them (tip and axis linear, axis renormalised).
    double moveDepth(const std::vector<M5CutLoc> &pts, double step) const {
        double worst = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            worst = std::fmax(worst, depth(pts[i].tip, pts[i].axis));
            if (i + 1 == pts.size()) break;
            const M5CutLoc &a = pts[i], &b = pts[i + 1];
            const int n = static_cast<int>(std::ceil(std::sqrt(dist2(a.tip, b.tip)) / step));
            for (int k = 1; k < n; ++k) {
                const double t = double(k) / n;
                double tip[3], axis[3];
                for (int c = 0; c < 3; ++c)
                    tip[c] = a.tip[c] + t * (b.tip[c] - a.tip[c]), axis[c] = a.axis[c] + t * (b.axis[c] - a.axis[c]);
                const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
                if (l < 1e-12) continue;
                for (double &c : axis) c /= l;
                worst = std::fmax(worst, depth(tip, axis));
            }
        }
        return worst;
    }

private:
    // First touch of the tool moved along dir (negative behind the start).
    double touch(const double tip[3], const double axis[3], const M5PrjTri &tri, const double dir[3]) const {
        double s = 1e20, contact[8];
        if (RkCutterPrjTri(0, &prof_, 5, axis, tip, &tri, dir, &s, contact) != 0) return 1e20;
        return s;
    }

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
    const char *partPath = argc > 1 && std::strcmp(argv[1], "-") != 0 ? argv[1] : nullptr;
    const char *clPath = argc > 2 ? argv[2] : "mill5run.cl";
    hy::setLogEcho(true);
    if (RkMill5Init(0, nullptr) != 0) {
        std::fprintf(stderr, "mill5run: the module's catalogues could not be loaded\n");
        return 1;
    }

    // The part: an STL mesh or a CAD part (every face a part surface), or
    // the sample.
    kelq::Part loaded;
    std::string partName = "sample part SphereOnPlate";
    std::string err;
    if (partPath) {
        kelq::PartOptions partOpt;
        partOpt.faces.tol = 0.01;
        if (kelq::loadPart(partPath, partOpt, loaded, &err) != 0) {
            std::fprintf(stderr, "mill5run: %s\n", err.c_str());
            return 1;
        }
        partName = std::string(partPath) + " (" + loaded.format + ", " + std::to_string(loaded.n) + " surfaces)";
    } else {
        loaded.mesh = kelq::makeSample(kelq::Sample::SphereOnPlate);
        if (!kelq::buildSurfaceSet({&loaded.mesh}, kelq::MapOptions(), &loaded.srfs, &loaded.n, &err)) {
            std::fprintf(stderr, "mill5run: the part's projection map: %s\n", err.c_str());
            return 1;
        }
    }
    const kelq::Mesh &mesh = loaded.mesh;
    M5SrfRec *part = loaded.srfs;
    const int nPart = loaded.n;
    // The box over every surface that has a map.
    double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    for (int i = 0; i < nPart; ++i)
        for (int k = 0; part[i].map && k < 3; ++k)
            box[2 * k] = std::fmin(box[2 * k], part[i].map->box[2 * k]),
                    box[2 * k + 1] = std::fmax(box[2 * k + 1], part[i].map->box[2 * k + 1]);
    const double width = std::fmax(box[1] - box[0], box[3] - box[2]);

    // A 10 mm ball tool, 40 mm long, on a 10 mm shank.
    double data[16] = {0, 10.0, 0.0, 5.0, 25.0, 0.0, 40.0, 10.0, 30.0};
    const int toolId = CmDbAddTool("mill", "ball", "", data, nullptr, 0);
    M5MillTool tool{};
    M5ToolProfile prof{};
    int st = RkM5MillTool(0.0, toolId, data, &tool, &prof);
    if (st != 0) {
        std::fprintf(stderr, "mill5run: RkM5MillTool failed with status %d\n", st);
        kelq::freePart(loaded);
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

    // Approach and retract: quarter arcs of 3 mm in the plane of the cut
    // and 2 mm on, 2 mm retract, 5 mm clearance; passes closer than 10 mm
    // are linked over the surface, others by a lifted link.
    M5AppRetData ar{};
    ar.clearDist = 5;
    ar.approach.type = 1;
    ar.approach.len1 = 3;
    ar.approach.len2 = 2;
    ar.approach.angles[1] = 1.5707963267948966;
    ar.retract = ar.approach;
    ar.linkKind = 7;
    ar.nearLinkType = 0;
    ar.farLinkType = 1;
    ar.linkDistFactor = 100;
    ar.retractDist = 2;
    ar.linkAngStep = 0.2;

    // The host's sequence: passes, pass links, cut output, approach and
    // retract with path linking.
    const auto t0 = std::chrono::steady_clock::now();
    int nPasses = 0;
    M5Pass *passes = nullptr;
    const char *stage = "the plane cut";
    st = RkM5PlaneCut(&prof, &tool, &params, &cut, &nPasses, &passes);
    if (st == 0 && nPasses > 0) {
        stage = "the pass linker";
        st = RkM5PlncutLink(&prof, &tool, &params, &cut, &ar, &nPasses, &passes);
    }
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    int context = 1;
    long long nLocs = 0;
    for (int i = 0; st == 0 && i < nPasses; ++i) {
        double pbox[6];
        stage = "the cut output";
        st = RkAddM5Plncut(cut.kind, &passes[i], &context, params.tol, params.arcFit, 0, &cap, &count, &list, pbox);
        nLocs += passes[i].n;
    }
    int nIds = 0;
    int *ids = nullptr;
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    if (st == 0 && count > 0) {
        stage = "approach and retract";
        st = RkM5AppRet(&prof, &tool, &params, &cut, &ar, nullptr, 0.0, &context, nullptr, nullptr, count, list,
                        &nIds, &ids, opBox);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    int rc = 0;
    if (st != 0) {
        std::fprintf(stderr, "mill5run: %s failed with status %d\n", stage, st);
        rc = 1;
    } else if (CmDbWriteClOrdered(clPath, nIds, ids) != 0) {
        std::fprintf(stderr, "mill5run: %s cannot be written\n", clPath);
        rc = 1;
    } else {
        // Every cut in travel order: it must start where the one before
        // ended, and no point of it, nor of the moves between its points,
        // may cut into the part beyond the tolerance.
        GougeChecker check(mesh, prof);
        const double step = 0.25 * tool.radius;
        double worst = 0, worstGap = 0;
        int worstId = -1, gapId = -1;
        std::vector<M5CutLoc> pts;
        double last[3] = {0, 0, 0};
        for (int k = 0; k < nIds; ++k) {
            CmDbCutInfo info;
            if (CmDbGetCut(ids[k], &info) != 0 || info.n < 1) continue;
            pts.resize(static_cast<size_t>(info.n));
            CmDbGetCutPoints(ids[k], pts.data(), info.n);
            if (k > 0) {
                const double gap = std::sqrt(dist2(last, pts[0].tip));
                if (gap > worstGap) worstGap = gap, gapId = ids[k];
            }
            for (int k2 = 0; k2 < 3; ++k2) last[k2] = pts.back().tip[k2];
            const double d = check.moveDepth(pts, step);
            if (d > worst) worst = d, worstId = ids[k];
        }
        std::printf("part: %s, %d triangles\n", partName.c_str(), mesh.nTris());
        std::printf("tool: ball, diameter %.6g; tolerance %.6g, step %.6g, zigzag\n", 2 * tool.radius, params.tol,
                    cut.step);
        std::printf("passes: %d\nlocations: %lld\ncuts: %d (%d of the passes, ids 1 to %d; %d in the operation)\n"
                    "time: %.1f ms\n",
                    nPasses, nLocs, CmDbCutCount(), count, count, nIds, ms);
        std::printf("largest gouge: %.6g\nlargest gap between cuts: %.6g\ncl: %s\n", worst, worstGap, clPath);
        if (worst > params.tol) {
            std::fprintf(stderr, "mill5run: cut %d gouges the part by %.6g\n", worstId, worst);
            rc = 2;
        }
        if (worstGap > params.tol) {
            std::fprintf(stderr, "mill5run: cut %d does not start where the cut before it ended (%.6g)\n", gapId,
                         worstGap);
            rc = 2;
        }
        if (nIds != CmDbCutCount()) {
            std::fprintf(stderr, "mill5run: %d cuts written, %d in the operation\n", CmDbCutCount(), nIds);
            rc = 2;
        }
    }

    RkMemFree(&ids);
    for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
    RkMemFree(&list);
    for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
    RkMemFree(&passes);
    RkMemFree(&prof.segs);
    kelq::freePart(loaded);
    RkMill5Exit();
    return rc;
}
