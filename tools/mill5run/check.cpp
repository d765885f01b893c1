#include "check.h"

#include "progress.h"

#include "kelq/testing/CamDb.h"
#include "kelq/tlprj.h"

#include <chrono>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace mill5run {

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
    // at most `step` between them (tip and axis linear, axis renormalised);
    // `at` gets the tip where it occurs.
    double moveDepth(const std::vector<M5CutLoc> &pts, double step, double at[3]) const {
        double worst = 0;
        auto take = [&](const double tip[3], const double axis[3]) {
            const double d = depth(tip, axis);
            if (d > worst) {
                worst = d;
                for (int c = 0; c < 3; ++c) at[c] = tip[c];
            }
        };
        for (size_t i = 0; i < pts.size(); ++i) {
            take(pts[i].tip, pts[i].axis);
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
                take(tip, axis);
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

CheckResult checkCuts(const Part &part, const Tool &tool, const int *ids, int n) {
    const auto t0 = std::chrono::steady_clock::now();
    CheckResult r;
    GougeChecker check(part.mesh, tool.prof);
    const double step = 0.25 * tool.rec.radius;
    std::vector<M5CutLoc> pts;
    double last[3] = {0, 0, 0};
    for (int k = 0; k < n && !stopRequested(); ++k) {
        progressStep();
        CmDbCutInfo info;
        if (CmDbGetCut(ids[k], &info) != 0 || info.n < 1) continue;
        pts.resize(static_cast<size_t>(info.n));
        CmDbGetCutPoints(ids[k], pts.data(), info.n);
        if (k > 0) {
            const double gap = std::sqrt(dist2(last, pts[0].tip));
            if (gap > r.gap) r.gap = gap, r.gapCut = ids[k];
        }
        for (int c = 0; c < 3; ++c) last[c] = pts.back().tip[c];
        double at[3];
        const double d = check.moveDepth(pts, step, at);
        if (d > r.gouge) {
            r.gouge = d, r.gougeCut = ids[k];
            for (int c = 0; c < 3; ++c) r.gougeAt[c] = at[c];
        }
    }
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

} // namespace mill5run
