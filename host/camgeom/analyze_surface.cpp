// Surface analysis: planar surfaces recognised within the tolerance and
// described by the four corners of their rectangle.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mesh.h"

#include <cmath>
#include <cstddef>

namespace {

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double a[3], const double b[3], double r[3]) {
    r[0] = a[1] * b[2] - a[2] * b[1], r[1] = a[2] * b[0] - a[0] * b[2], r[2] = a[0] * b[1] - a[1] * b[0];
}
double unit(double v[3]) {
    const double l = std::sqrt(dot(v, v));
    if (l > 1e-12) v[0] /= l, v[1] /= l, v[2] /= l;
    return l;
}

// Calls f on every live triangle of the map.
template <class F> void eachTri(const M5PrjMap *map, F f) {
    for (int fc = 0; fc < map->nFaces; ++fc) {
        const M5PrjTriCell *cells = map->cells ? map->cells[fc] : nullptr;
        for (int c = 0; cells && c < map->faces[fc].nPatches; ++c)
            for (int t = 0; t < cells[c].nTri; ++t)
                if (cells[c].tris[t].state != -1) f(cells[c].tris[t]);
    }
}

// The in-plane direction in which u grows on triangle t (zero when u does
// not change on it).
void uGradient(const M5PrjTri &t, double g[3]) {
    double a[3], b[3];
    for (int j = 0; j < 3; ++j) a[j] = t.verts[1]->pt[j] - t.verts[0]->pt[j], b[j] = t.verts[2]->pt[j] - t.verts[0]->pt[j];
    const double du1 = t.verts[1]->u - t.verts[0]->u, du2 = t.verts[2]->u - t.verts[0]->u;
    const double aa = dot(a, a), ab = dot(a, b), bb = dot(b, b), det = aa * bb - ab * ab;
    g[0] = g[1] = g[2] = 0;
    if (!(std::fabs(det) > 1e-24)) return;
    const double al = (du1 * bb - du2 * ab) / det, be = (du2 * aa - du1 * ab) / det;
    for (int j = 0; j < 3; ++j) g[j] = al * a[j] + be * b[j];
}

} // namespace

extern "C" int AnalyzeSurface(void *srfObj, const M5ToolProfile *profile, double tol, double stock, double param,
                              int orient, int *kind, SrfNodeNet **net) {
    (void)profile, (void)param;
    if (!kind || !net) return CAMGEOM_ERR_SURFACE;
    *kind = CAMGEOM_SRF_OTHER;
    *net = nullptr;
    const M5PrjMap *map = kelq::objectMap(srfObj);
    if (!map) return CAMGEOM_ERR_SURFACE;
    // The map's triangles face out of the material; a kernel face reversed
    // against its surface (orientation 0 in the head) has them turned from
    // the surface's own normal, which is the one described here.
    const bool reversed = static_cast<const M5SrfObjHead *>(srfObj)->orient == 0;

    // The plane: the area-weighted normal through the mean vertex.
    double n[3] = {0, 0, 0}, c[3] = {0, 0, 0}, g[3] = {0, 0, 0};
    long long nv = 0;
    eachTri(map, [&](const M5PrjTri &t) {
        double a[3], b[3], x[3];
        for (int j = 0; j < 3; ++j)
            a[j] = t.verts[1]->pt[j] - t.verts[0]->pt[j], b[j] = t.verts[2]->pt[j] - t.verts[0]->pt[j];
        cross(a, b, x);
        const double s = dot(x, t.normal) < 0 ? -1 : 1;
        for (int j = 0; j < 3; ++j) n[j] += s * x[j];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) c[j] += t.verts[k]->pt[j];
        nv += 3;
        if (dot(g, g) == 0) uGradient(t, g);
    });
    if (nv == 0 || unit(n) <= 1e-12) return 0;
    for (double &v : c) v /= static_cast<double>(nv);
    bool flat = true;
    eachTri(map, [&](const M5PrjTri &t) {
        for (int k = 0; k < 3; ++k) {
            const double d[3] = {t.verts[k]->pt[0] - c[0], t.verts[k]->pt[1] - c[1], t.verts[k]->pt[2] - c[2]};
            if (std::fabs(dot(d, n)) > tol) flat = false;
        }
    });
    if (!flat) return 0;

    // Sides along the u direction and across it.
    double e1[3] = {g[0] - dot(g, n) * n[0], g[1] - dot(g, n) * n[1], g[2] - dot(g, n) * n[2]};
    if (unit(e1) <= 1e-12) {
        const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
        const double *r = std::fabs(n[0]) < 0.9 ? x : y;
        for (int j = 0; j < 3; ++j) e1[j] = r[j] - dot(r, n) * n[j];
        unit(e1);
    }
    double e2[3];
    cross(n, e1, e2);
    double lo1 = 1e300, hi1 = -1e300, lo2 = 1e300, hi2 = -1e300;
    eachTri(map, [&](const M5PrjTri &t) {
        for (int k = 0; k < 3; ++k) {
            const double d[3] = {t.verts[k]->pt[0] - c[0], t.verts[k]->pt[1] - c[1], t.verts[k]->pt[2] - c[2]};
            const double s1 = dot(d, e1), s2 = dot(d, e2);
            lo1 = std::fmin(lo1, s1), hi1 = std::fmax(hi1, s1), lo2 = std::fmin(lo2, s2), hi2 = std::fmax(hi2, s2);
        }
    });

    // One block: head, one patch, two row pointers, four nodes.
    struct Block {
        SrfNodeNet net;
        SrfNodePatch patch;
        M5SrfPt *rows[2];
        M5SrfPt nodes[4];
    };
    Block *b = nullptr;
    if (int st = RkMemAllocZero(static_cast<int>(sizeof(Block)), &b)) return st;
    const double sgn = (orient < 0) != reversed ? -1.0 : 1.0;
    b->net.nPatches = 1;
    b->net.patches = &b->patch;
    b->patch.nU = 2, b->patch.nV = 2;
    b->patch.rows = b->rows;
    for (int j = 0; j < 2; ++j) {
        b->rows[j] = &b->nodes[2 * j];
        for (int i = 0; i < 2; ++i) {
            M5SrfPt &p = b->rows[j][i];
            p.u = i ? hi1 : lo1;
            p.v = j ? hi2 : lo2;
            for (int k = 0; k < 3; ++k) {
                p.pt[k] = c[k] + p.u * e1[k] + p.v * e2[k] + stock * n[k];
                p.normal[k] = sgn * n[k];
            }
        }
    }
    *kind = CAMGEOM_SRF_PLANE;
    *net = &b->net;
    return 0;
}
