// Lead checking: a lead, link or approach polyline of tool locations is
// lifted out of the part and check surfaces along its projection
// directions, refused when it would enter a check surface by more than a
// tenth of the tolerance, then refined and reduced like a cutting pass.
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

void shiftAlongAxis(M5ToolLoc *locs, int n, double f) {
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) locs[i].tip[k] += f * locs[i].axis[k];
}

} // namespace

extern "C" MILL5_API int RkCheckPlnLead(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                                        int prjMode, const M5PrjCtl *block, double axisOffset, int *cap, int *count,
                                        M5ToolLoc **locs) {
    if (!count || *count < 2) return 0;
    if (!profile || !params || !cutCtl || !cap || !locs || !*locs) return M5_REFUSED;
    const double tol = params->tol;
    const bool shifted = std::fabs(axisOffset) > 1e-12;
    const int nPart = params->partSrfs ? params->nPartSrf : 0;

    M5ToolProfile checkProf{};
    RkArrayGuard<M5ToolSeg> checkGuard(&checkProf.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;
    const bool haveCheck = checkProf.nSeg > 0;

    // The check block: the caller's, or a band about the clearance line.
    M5PrjCtl band;
    std::memset(&band, 0, sizeof band);
    const M5PrjCtl *limit = block;
    int defMode = block ? block->mode : 2;
    if (!block && params->guideType != 0 && params->guideSense == 0) {
        const double r = M5ToolRadius(profile);
        const double w = 0.5 * (params->guideRadius > tol ? std::fmin(params->guideRadius, r) : r);
        const M5ToolLoc &f = (*locs)[0];
        double rel[3];
        M5Sub(f.tip, params->guidePoint, rel);
        const double t = M5Dot(rel, params->guideDir);
        band.upper = w;
        band.lower = -w;
        for (int k = 0; k < 3; ++k) band.point[k] = params->guidePoint[k] + t * params->guideDir[k];
        band.mode = 4;
        limit = &band;
        defMode = 4;
    }
    const int mode = prjMode == -1 ? defMode : prjMode;

    M5ToolLoc *refined = nullptr;
    int refCap = 0, refN = 0;
    RkArrayGuard<M5ToolLoc> refinedGuard(&refined, nullptr);
    int status = 0;
    M5PrjHit hit, checkHit;
    M5HitFresh(&hit);
    M5HitFresh(&checkHit);
    const int n = *count;
    bool rejected = false;
    for (int i = 0; i < n && !status && !rejected; ++i) {
        M5ToolLoc &L = (*locs)[i];
        if (shifted)
            for (int k = 0; k < 3; ++k) L.tip[k] -= axisOffset * L.axis[k];
        double d = M5_NOT_FOUND;
        int st = RkM5AreaPrjSrf(0.1 * tol, profile, mode, &L.prjCtl, nPart, params->partSrfs, L.axis, L.tip,
                                L.prjDir, L.pieceId, &d, &hit);
        if (st == M5_REFUSED) {
            d = 0;
            hit.srf = -1;
            hit.u = hit.v = 0;
            std::memcpy(hit.pt, L.tip, sizeof hit.pt);
            std::memcpy(hit.normal, L.axis, sizeof hit.normal);
        } else if (st) {
            status = st;
            break;
        }
        // The part contact stays the cache of the next part projection.
        M5PrjHit res = hit;
        if (haveCheck) {
            double dc = M5_NOT_FOUND;
            st = RkM5AreaPrjSrf(0.1 * tol, &checkProf, mode, limit, params->nCheckSrf, params->checkSrfs, L.axis,
                                L.tip, L.prjDir, -1, &dc, &checkHit);
            if (st && st != M5_REFUSED) {
                status = st;
                break;
            }
            if (st == 0 && (dc < d - 1e-12 || checkHit.srf < 0)) {
                if (dc < -0.1 * tol) {
                    rejected = true;
                    break;
                }
                if (dc < d - tol || checkHit.srf < 0) {
                    res = checkHit;
                    res.srf += nPart;
                }
                d = dc;
            }
        }
        if (d < -1e-12)
            for (int k = 0; k < 3; ++k) L.tip[k] += d * L.prjDir[k];
        L.hit = res;
        L.prjCtl.mode = mode;
    }
    if (rejected) {
        *count = 0;
    } else if (!status) {
        // Distinct parameters along the list (its arc length from the first
        // location), so that no step is taken for one along the projection
        // direction only because the caller gave every location the same.
        double s = (*locs)[0].param;
        for (int i = 1; i < n; ++i) {
            s += std::sqrt(M5Dist2((*locs)[i - 1].tip, (*locs)[i].tip));
            (*locs)[i].param = s;
        }
        double ref[3];
        std::memcpy(ref, cutCtl->refAxis, sizeof ref);
        status = RkM5CutRefine(tol, profile, params, cutCtl, ref, 5, mode, limit, 1, n, *locs, &refCap, &refN,
                               &refined);
        if (!status)
            status = RkM5MapCutMod(tol, profile, params, cutCtl, 1, mode, limit, &refCap, &refN, &refined, cap,
                                   count, locs);
        if (!status && shifted) shiftAlongAxis(*locs, *count, axisOffset);
    }
    return status;
}
