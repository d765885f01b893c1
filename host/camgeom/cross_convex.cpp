// The side to which a kernel face bends across a given direction.
#include "kelq/CamGeom.h"
#include "kelq/GeomCore.h"

#include "kernel.h"

#include <BRep_Tool.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_Surface.hxx>
#include <gp_Vec.hxx>

#include <cmath>

// Finds the sign of a kernel face's normal curvature at (u, v) along a direction. After the input
// checks, the direction is expressed in the surface's first derivatives, and the second
// fundamental form divided by the first gives the curvature. The direction need be neither tangent
// nor of unit length, as the projection drops its normal part and the quotient cancels its length.
// *side is written only on success.
extern "C" int RkCrossConvex(void *srfObj, double u, double v, const double dir[3], int *side) {
    if (!srfObj || !dir || !side || !std::isfinite(u) || !std::isfinite(v)) return CAMGEOM_ERR_INPUT;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(dir[k])) return CAMGEOM_ERR_INPUT;
    const auto *head = static_cast<const M5SrfObjHead *>(srfObj);
    if (head->kind == M5SRF_OBJ_MESH) return CAMGEOM_ERR_CURVATURE;
    if (head->kind != M5SRF_OBJ_FACE) return CAMGEOM_ERR_INPUT;
    const auto &obj = *static_cast<const kelq::FaceSurface *>(srfObj);
    if (!obj.store || obj.face < 0 || obj.face >= obj.store->nFaces()) return CAMGEOM_ERR_INPUT;
    // Slack for rounding at the domain's edges, growing with its width: a range from 0 to 1 gives
    // 2e-9.
    const double su = 1e-9 * (1 + std::fabs(head->domain[1] - head->domain[0]));
    const double sv = 1e-9 * (1 + std::fabs(head->domain[3] - head->domain[2]));
    if (u < head->domain[0] - su || u > head->domain[1] + su || v < head->domain[2] - sv || v > head->domain[3] + sv)
        return CAMGEOM_ERR_INPUT;
    int sign = 0;
    const int st = kelq::guarded("surface curvature", nullptr, [&]() -> int {
        const Handle(Geom_Surface) surf = BRep_Tool::Surface(obj.store->impl()->face(obj.face));
        if (surf.IsNull()) return CAMGEOM_ERR_CURVATURE;
        GeomLProp_SLProps props(surf, u, v, 2, 1e-9);
        if (!props.IsNormalDefined()) return CAMGEOM_ERR_CURVATURE;
        const gp_Vec du = props.D1U(), dv = props.D1V();
        const gp_Vec n(props.Normal().XYZ());
        // dir = a du + b dv in the tangent plane (least squares).
        const gp_Vec d(dir[0], dir[1], dir[2]);
        const double e = du.Dot(du), f = du.Dot(dv), g = dv.Dot(dv);
        const double det = e * g - f * f;
        // det is e * g times the squared sine of the angle between du and dv, so this rejects
        // vanishing or nearly parallel derivatives before the division. The negated comparisons
        // also reject NaN.
        if (!(det > 1e-24 * e * g) || !(det > 1e-300)) return CAMGEOM_ERR_CURVATURE;
        const double pu = d.Dot(du), pv = d.Dot(dv);
        const double a = (g * pu - f * pv) / det, b = (e * pv - f * pu) / det;
        const double first = a * a * e + 2 * a * b * f + b * b * g;
        // first is the squared length of the projected direction. Below 1e-12 of the original
        // length, the direction runs practically along the normal and names no way across the
        // surface.
        if (!(first > 1e-24 * d.SquareMagnitude()) || !(first > 1e-300)) return CAMGEOM_ERR_CURVATURE;
        const double l = props.D2U().Dot(n), m = props.DUV().Dot(n), nn = props.D2V().Dot(n);
        // Positive when the surface bends toward n. On a sphere of radius 5 with n pointing
        // outward, k is -1/5 in every direction, which gives side -1 on a face that is not
        // reversed.
        double k = (a * a * l + 2 * a * b * m + b * b * nn) / first;
        if (!std::isfinite(k)) return CAMGEOM_ERR_CURVATURE;
        // Against the normal out of the material: turned on a reversed face.
        if (head->orient == 0) k = -k;
        // Curvatures within 1e-9 of zero count as flat, so rounding noise on a plane does not pick
        // a side.
        sign = k > 1e-9 ? 1 : k < -1e-9 ? -1 : 0;
        return 0;
    });
    if (st) return st == CAMGEOM_ERR_CURVATURE ? st : CAMGEOM_ERR_CURVATURE;
    *side = sign;
    return 0;
}
