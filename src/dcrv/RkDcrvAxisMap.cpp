// The axis map of a drive curve with its own axes: one tool location per
// curve point, the axis the point's own (kept inside the tilt cone), the
// tool lowered along minus that axis onto the part and check surfaces, the
// list refined and reduced into the pass. Also the lowering of one location
// that both location builders of the drive-curve strategy share.
#include "dcrv/M5Dcrv.h"
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkDcrvAxisMap");

int M5DcrvLower(const M5DcrvLowering &w, int prefSrf, M5ToolLoc *l, M5PrjHit *partCache, M5PrjHit *checkCache) {
    const M5OpParams *p = w.params;
    double d = 0;
    M5PrjHit h = *partCache;
    int st = RkM5AreaPrjSrf(w.prjTol, w.profile, 2, nullptr, p->nPartSrf, p->partSrfs, l->axis, l->tip, l->prjDir,
                            prefSrf, &d, &h);
    // Only "no contact" is a miss: an abort or a refused allocation inside
    // the projection ends the builder.
    if (st != 0 && st != M5_REFUSED) return st;
    if (st == 0) {
        *partCache = h;
    } else {
        partCache->srf = -1;
        h = *partCache;
        M5Copy3(l->tip, h.pt);
        M5Copy3(l->axis, h.normal);
        d = 0;
    }
    const M5PrjTwoSet two{w.replace, w.prjTol, p, w.checkProf, nullptr};
    if ((st = M5PrjCheckSet(two, 2, l->axis, l->tip, l->prjDir, true, &d, &h, checkCache))) return st;
    if (std::fabs(d) > w.move)
        for (int k = 0; k < 3; ++k) l->tip[k] += d * l->prjDir[k];
    l->hit = h;
    l->prjCtl.mode = 2;
    return 0;
}

int RkDcrvAxisMap(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, const Dcrv *crv, M5Pass *pass, M5ToolLoc **passLocs) {
    (void)tool;
    if (!profile || !params || !cut || !crv || !pass || !passLocs) return M5_REFUSED;
    pass->n = 0;
    if (!crv->ownAxis || crv->n < 2 || !crv->pts) return 0;
    const double tol = params->tol, ptol = 0.1 * tol;
    const double *R = cut->refAxis;
    const M5TiltCone cone = M5TiltConeOf(cut);

    const int n = crv->n;
    M5ToolLoc *locs = nullptr, *ref = nullptr, *red = nullptr;
    int refCap = 0, nRef = 0, redCap = 0, nRed = 0;
    RkArrayGuard<M5ToolLoc> gLocs(&locs, nullptr), gRef(&ref, nullptr), gRed(&red, nullptr);
    // Every location starts cleared, without contact: one whose axis cannot
    // be brought into the cone keeps that.
    if (int st = M5AllocZero(&locs, n)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    M5ToolProfile checkProf{};
    RkArrayGuard<M5ToolSeg> gCheck(&checkProf.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;
    const M5DcrvLowering lower{profile, &checkProf, params, ptol, tol, ptol};

    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    for (int i = 0; i < n; ++i) {
        const DcrvPt &P = crv->pts[i];
        M5ToolLoc &l = locs[i];
        l.kind = 1;
        l.pieceId = -1;
        l.param = P.s;
        M5HitFresh(&l.hit);
        // The point's axis made unit; a zero one stands for the z axis.
        M5Copy3(P.axis, l.axis);
        if (M5Dot(l.axis, l.axis) < 1e-12) {
            l.axis[0] = 0, l.axis[1] = 0, l.axis[2] = 1;
        } else {
            M5UnitIfLong(l.axis);
        }
        M5Copy3(P.pt, l.tip);
        M5Copy3(P.pt, l.hit.pt);
        M5Copy3(l.axis, l.hit.normal);
        M5Neg3(l.axis, l.prjDir);
        // The tool is lowered along minus the point's own axis, also when
        // the cone tilts the axis itself.
        if (!M5KeepInCone(l.axis, R, cone, 1e-12)) continue;
        if (int st = M5DcrvLower(lower, -1, &l, &partCache, &checkCache)) return st;
    }

    double refDir[3];
    M5Neg3(R, refDir);
    if (int st = RkM5CutRefine(tol, profile, params, cut, refDir, cut->kind, 2, nullptr, 0, n, locs, &refCap, &nRef,
                               &ref))
        return st;
    if (int st = RkM5MapCutMod(tol, profile, params, cut, 0, 2, nullptr, &refCap, &nRef, &ref, &redCap, &nRed, &red))
        return st;
    M5Free(passLocs);
    *passLocs = red;
    red = nullptr;
    pass->n = nRed;
    pass->cap = redCap;
    return 0;
}
