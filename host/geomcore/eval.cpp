// Surface evaluation at (u, v): a kernel face on its surface, a mesh-only
// surface on the triangle of its map that holds (u, v).
#include "kernel.h"

#include "kelq/testing/GeomCore.h"

#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>

namespace kelq {

namespace {

// The result starts at index 1: point, normal, u derivative and v derivative, three slots each.
// r[0] is left alone, so the array needs 13 doubles.
void put(double *r, const gp_Pnt &p, const gp_Vec &n, const gp_Vec &du, const gp_Vec &dv) {
    r[1] = p.X(), r[2] = p.Y(), r[3] = p.Z();
    r[4] = n.X(), r[5] = n.Y(), r[6] = n.Z();
    r[7] = du.X(), r[8] = du.Y(), r[9] = du.Z();
    r[10] = dv.X(), r[11] = dv.Y(), r[12] = dv.Z();
}

// The tangent plane's normal, or a zero vector where it has none.
gp_Vec planeNormal(const gp_Vec &du, const gp_Vec &dv) {
    gp_Vec n = du.Crossed(dv);
    const double len = n.Magnitude(), scale = du.Magnitude() * dv.Magnitude();
    // The first test is relative, so it finds nearly parallel derivatives whatever their length;
    // the second keeps the division away from a vanishing length. Both are written so that NaN
    // also ends in the zero vector.
    if (!(len > 1e-10 * scale) || !(len > 1e-300)) return gp_Vec(0, 0, 0);
    return n / len;
}

// `own`: the surface's own normal (along du x dv) also on a reversed face.
int evalFace(const FaceSurface &obj, double u, double v, bool own, double *res) {
    const M5SrfObjHead &h = obj.head;
    if (!obj.store || obj.face < 0 || obj.face >= obj.store->nFaces()) return GEOM_ERR_ARG;
    const double su = 1e-9 * (1 + std::fabs(h.domain[1] - h.domain[0])), sv = 1e-9 * (1 + std::fabs(h.domain[3] - h.domain[2]));
    if (u < h.domain[0] - su || u > h.domain[1] + su || v < h.domain[2] - sv || v > h.domain[3] + sv) return GEOM_ERR_ARG;
    ShapeStore::Impl &im = *obj.store->impl();
    return guarded("evaluating a face", nullptr, [&]() -> int {
        const BRepAdaptor_Surface &s = im.adaptor(obj.face);
        gp_Pnt p;
        gp_Vec du, dv;
        s.D1(u, v, p, du, dv);
        gp_Vec n = planeNormal(du, dv);
        // Singular here (a pole, a degenerate side): the normal of a point
        // ever closer towards the middle of the domain.
        const double cu = 0.5 * (h.domain[0] + h.domain[1]), cv = 0.5 * (h.domain[2] + h.domain[3]);
        // f is the share of the way to the middle: it starts at 1e-7 and grows fourfold, twelve
        // tries up to about 0.42. Only n is taken from these points; p, du and dv stay those of
        // (u, v).
        for (double f = 1e-7; n.SquareMagnitude() == 0 && f < 0.6; f *= 4) {
            gp_Pnt q;
            gp_Vec qu, qv;
            s.D1(u + f * (cu - u), v + f * (cv - v), q, qu, qv);
            n = planeNormal(qu, qv);
        }
        if (n.SquareMagnitude() == 0) return GEOM_ERR_EVAL;
        if (h.orient == 0 && !own) n.Reverse();
        put(res, p, n, du, dv);
        return 0;
    });
}

// Twice the signed area of the triangle a, b, c, positive when it runs counter-clockwise.
double orient2(const double *a, const double *b, const double *c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Takes the first triangle found to hold (u, v). When none does, the one with the smallest out
// wins and its linear map is extended to the point.
int evalMesh(const M5PrjMap *map, double u, double v, double *res) {
    const M5PrjTri *best = nullptr;
    double bestOut = 1e300, w[3] = {0, 0, 0};
    const double q[2] = {u, v};
    for (int f = 0; f < map->nFaces && bestOut > 0; ++f)
        for (int c = 0; map->cells && map->cells[f] && c < map->faces[f].nPatches && bestOut > 0; ++c) {
            const M5PrjTriCell &ce = map->cells[f][c];
            for (int t = 0; t < ce.nTri; ++t) {
                const M5PrjTri &tr = ce.tris[t];
                if (tr.state == -1) continue;
                const double a[2] = {tr.verts[0]->u, tr.verts[0]->v}, b[2] = {tr.verts[1]->u, tr.verts[1]->v},
                             d[2] = {tr.verts[2]->u, tr.verts[2]->v};
                const double s = orient2(a, b, d);
                if (!(std::fabs(s) > 1e-300)) continue;
                // Weights of a, b and d; dividing by the signed s makes them independent of the
                // way the triangle turns. For (0,0), (1,0), (0,1) and q = (0.25,0.25) they are
                // 0.5, 0.25 and 0.25.
                const double w0 = orient2(b, d, q) / s, w1 = orient2(d, a, q) / s, w2 = 1 - w0 - w1;
                // 0 inside or on the border, else how far the lowest weight lies below 0: in that
                // same triangle q = (1,1) has weights -1, 1, 1, so out is 1.
                const double out = std::max({-w0, -w1, -w2, 0.0});
                if (out < bestOut) bestOut = out, best = &tr, w[0] = w0, w[1] = w1, w[2] = w2;
                // This leaves the triangle loop only; bestOut is now 0, which ends the two outer
                // loops through their conditions.
                if (out == 0) break;
            }
        }
    if (!best) return GEOM_ERR_EVAL;
    const M5SrfPt *A = best->verts[0], *B = best->verts[1], *C = best->verts[2];
    // Position by the weights; derivatives of the triangle's linear map
    // from (u, v) to space.
    const double j00 = B->u - A->u, j01 = C->u - A->u, j10 = B->v - A->v, j11 = C->v - A->v;
    // The same expression as s for this triangle, which passed the size test, so the divisions
    // below do not meet a zero.
    const double det = j00 * j11 - j01 * j10;
    gp_Pnt p(0, 0, 0);
    gp_Vec du, dv;
    for (int k = 0; k < 3; ++k) {
        const double x = w[0] * A->pt[k] + w[1] * B->pt[k] + w[2] * C->pt[k];
        p.SetCoord(k + 1, x);
        const double e1 = B->pt[k] - A->pt[k], e2 = C->pt[k] - A->pt[k];
        // d(s, t)/du = ( j11, -j10) / det, d(s, t)/dv = (-j01, j00) / det.
        du.SetCoord(k + 1, (e1 * j11 - e2 * j10) / det);
        dv.SetCoord(k + 1, (-e1 * j01 + e2 * j00) / det);
    }
    // The normal stored with the triangle is used, not the cross product of du and dv.
    const gp_Vec n(best->normal[0], best->normal[1], best->normal[2]);
    put(res, p, n, du, dv);
    return 0;
}

}  // namespace

}  // namespace kelq

// flag4 asks evalFace for the surface's own normal; it has no effect on a mesh surface.
extern "C" int RkSrfEvalGeom(void *srfObj, double u, double v, int flag1, int flag2, int flag3, int flag4,
                             double *res) {
    (void)flag1, (void)flag2, (void)flag3;
    if (!srfObj || !res || !std::isfinite(u) || !std::isfinite(v)) return GEOM_ERR_ARG;
    const auto *head = static_cast<const M5SrfObjHead *>(srfObj);
    // The kind is read through the common head before the cast to the full type, so the head must
    // stay at the very start of FaceSurface.
    if (head->kind == M5SRF_OBJ_FACE)
        return kelq::evalFace(*static_cast<const kelq::FaceSurface *>(srfObj), u, v, flag4 != 0, res);
    if (head->kind == M5SRF_OBJ_MESH) {
        const M5PrjMap *map = kelq::objectMap(srfObj);
        return map ? kelq::evalMesh(map, u, v, res) : GEOM_ERR_ARG;
    }
    return GEOM_ERR_ARG;
}

extern "C" int KelqGeomFacePoint(const void *srfObj, double u, double v, double p[3]) {
    const auto *obj = static_cast<const kelq::FaceSurface *>(srfObj);
    if (!obj || !p || obj->head.kind != M5SRF_OBJ_FACE || !obj->store || obj->face < 0 ||
        obj->face >= obj->store->nFaces())
        return GEOM_ERR_ARG;
    kelq::ShapeStore::Impl &im = *obj->store->impl();
    return kelq::guarded("evaluating a face", nullptr, [&]() -> int {
        // Position only, written from p[0] on, unlike put, which starts at index 1.
        const gp_Pnt q = im.adaptor(obj->face).Value(u, v);
        p[0] = q.X(), p[1] = q.Y(), p[2] = q.Z();
        return 0;
    });
}
