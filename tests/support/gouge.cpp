#include "support/gouge.h"

#include "kelq/tlprj.h"

#include <cmath>

namespace m5test {

namespace {

// First touch of the tool moved along dir, over the whole line of motion
// (negative when it touches behind the start); 1e20 when it never touches.
double firstTouch(const M5ToolProfile *profile, const double tip[3], const double axis[3], const M5PrjTri &tri,
                  const double dir[3]) {
    double s = 1e20, contact[8];
    if (RkCutterPrjTri(0, profile, 5, axis, tip, &tri, dir, &s, contact) != 0) return 1e20;
    return s;
}

} // namespace

double gougeDepth(const M5ToolProfile *profile, const double tip[3], const double axis[3], const kelq::Mesh &mesh) {
    double worst = 0;
    const double down[3] = {-axis[0], -axis[1], -axis[2]};
    // A ball about the tool: triangles wholly outside it cannot overlap.
    double rMax = 0;
    for (int i = 0; i < profile->nSeg; ++i) rMax = std::fmax(rMax, profile->segs[i].radius);
    const double half = 0.5 * (profile->top - profile->bottom);
    const double mid = profile->bottom + half;
    const double ctr[3] = {tip[0] + mid * axis[0], tip[1] + mid * axis[1], tip[2] + mid * axis[2]};
    const double reach = std::sqrt(half * half + rMax * rMax) + 1e-9;
    for (int t = 0; t < mesh.nTris(); ++t) {
        bool far = true;
        double g[3] = {0, 0, 0}, gr = 0;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) g[k] += mesh.xyz[3 * mesh.tri[3 * t + c] + k] / 3;
        for (int c = 0; c < 3; ++c) {
            const double *p = &mesh.xyz[3 * mesh.tri[3 * t + c]];
            gr = std::fmax(gr, std::sqrt((p[0] - g[0]) * (p[0] - g[0]) + (p[1] - g[1]) * (p[1] - g[1]) +
                                         (p[2] - g[2]) * (p[2] - g[2])));
        }
        const double dg = std::sqrt((ctr[0] - g[0]) * (ctr[0] - g[0]) + (ctr[1] - g[1]) * (ctr[1] - g[1]) +
                                    (ctr[2] - g[2]) * (ctr[2] - g[2]));
        far = dg > reach + gr;
        if (far) continue;
        M5SrfPt v[3]{};
        for (int c = 0; c < 3; ++c) {
            const int id = mesh.tri[3 * t + c];
            for (int k = 0; k < 3; ++k) v[c].pt[k] = mesh.xyz[3 * id + k];
            v[c].u = mesh.uv[2 * id], v[c].v = mesh.uv[2 * id + 1];
        }
        M5PrjTri tri{};
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) e1[k] = v[1].pt[k] - v[0].pt[k], e2[k] = v[2].pt[k] - v[0].pt[k];
        tri.normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
        tri.normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
        tri.normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double len = std::sqrt(tri.normal[0] * tri.normal[0] + tri.normal[1] * tri.normal[1] +
                                     tri.normal[2] * tri.normal[2]);
        if (len < 1e-15) continue;
        for (double &c : tri.normal) c /= len;
        for (int c = 0; c < 3; ++c) tri.verts[c] = &v[c];
        tri.ballRad = 1e20;

        // The tool overlaps the triangle when it touches it both moving
        // back along its axis and moving on along it.
        const double sDown = firstTouch(profile, tip, axis, tri, down);
        const double sUp = firstTouch(profile, tip, axis, tri, axis);
        if (!(sDown < 0 && sUp < 0)) continue;
        const double into[3] = {-tri.normal[0], -tri.normal[1], -tri.normal[2]};
        const double sNormal = firstTouch(profile, tip, axis, tri, into);
        const double depth = std::fmin(-sDown, sNormal < 0 ? -sNormal : 0.0);
        worst = std::fmax(worst, depth);
    }
    return worst;
}

double passGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                 const std::vector<const kelq::Mesh *> &meshes, int *where) {
    double worst = 0;
    if (where) *where = -1;
    for (int i = 0; i < n; ++i)
        for (const kelq::Mesh *m : meshes) {
            const double g = gougeDepth(profile, locs[i].tip, locs[i].axis, *m);
            if (g > worst) {
                worst = g;
                if (where) *where = i;
            }
        }
    return worst;
}

double moveGouge(const M5ToolProfile *profile, const M5CutLoc *pts, int n,
                 const std::vector<const kelq::Mesh *> &meshes, double step) {
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        const M5CutLoc &a = pts[i];
        const M5CutLoc &b = pts[i + 1 < n ? i + 1 : i];
        double len2 = 0;
        for (int k = 0; k < 3; ++k) len2 += (b.tip[k] - a.tip[k]) * (b.tip[k] - a.tip[k]);
        const int m = i + 1 < n && step > 0 ? (int)std::ceil(std::sqrt(len2) / step) : 0;
        for (int j = 0; j <= m; ++j) {
            if (j == m && i + 1 < n) continue;  // the next point starts the next step
            const double t = m ? (double)j / m : 0.0;
            double tip[3], ax[3];
            for (int k = 0; k < 3; ++k) tip[k] = a.tip[k] + t * (b.tip[k] - a.tip[k]), ax[k] = a.axis[k] + t * (b.axis[k] - a.axis[k]);
            const double al = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
            if (al < 1e-12) continue;
            for (double &c : ax) c /= al;
            for (const kelq::Mesh *mesh : meshes) worst = std::fmax(worst, gougeDepth(profile, tip, ax, *mesh));
        }
    }
    return worst;
}

double passMoveGouge(const M5ToolProfile *profile, const M5ToolLoc *locs, int n,
                     const std::vector<const kelq::Mesh *> &meshes, double step) {
    double worst = 0;
    std::vector<M5CutLoc> pts;
    for (int k = 0; k < n; ++k) {
        M5CutLoc c{};
        for (int i = 0; i < 3; ++i) c.tip[i] = locs[k].tip[i], c.axis[i] = locs[k].axis[i];
        pts.push_back(c);
        if (k != n - 1 && !(locs[k].kind < 1 && pts.size() >= 2)) continue;
        worst = std::fmax(worst, moveGouge(profile, pts.data(), static_cast<int>(pts.size()), meshes, step));
        pts.clear();
    }
    return worst;
}

} // namespace m5test
