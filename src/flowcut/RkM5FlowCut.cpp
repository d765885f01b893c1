// Flow cone limit: every tool axis of the flow passes that leans out of the
// cone about the reference axis is tilted back onto it, the tool is lowered
// onto the part and check surfaces where the axis was tilted or the point
// is not yet on the part (blends, kind 6), and each pass that moved, and
// every pass that does not run along a guide line, is refined and reduced
// afresh.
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

constexpr int kPrjMode = 1;
// Kinds up to this one stand on the part already; a kind above it (a
// blend, a guide-line point of kind 6) is always lowered.
constexpr int kOnPartKind = 3;

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool refused(const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cut, int nPass,
             const M5Pass *passes) {
    if (!profile || !params || !cut || nPass < 0 || (nPass > 0 && !passes)) return true;
    if (!(params->tol > 0) || !std::isfinite(params->tol)) return true;
    if (!(std::fabs(M5Len(cut->refAxis) - 1) <= 1e-9)) return true;
    for (int i = 0; i < nPass; ++i) {
        const M5Pass &p = passes[i];
        if (p.n < 0 || (p.n > 0 && !p.locs)) return true;
        for (int k = 0; k < p.n; ++k)
            if (!finite3(p.locs[k].tip) || !finite3(p.locs[k].axis)) return true;
    }
    return false;
}

struct FlowCut {
    const M5ToolProfile *profile;
    const M5OpParams *params;
    const M5CutCtl *cut;
    M5ToolProfile checkProf{};
    M5ToolLoc *refined = nullptr, *reduced = nullptr;
    int refCap = 0, nRef = 0, redCap = 0, nRed = 0;
    M5PrjHit partCache{}, checkCache{};

    ~FlowCut() {
        M5CheckProfileFree(&checkProf);
        M5Free(&refined);
        M5Free(&reduced);
    }

    // Lowers the tool at l along its projection direction onto the part,
    // then the check surfaces: the tip moved by the nearer distance (when
    // more than 0.01 tol: *moved), the contact stored. 0, 3 on the abort,
    // or the code of a projection that failed.
    int lower(M5ToolLoc &l, bool *moved) {
        const double tol = params->tol;
        l.kind = M5LOC_CUT;
        std::memset(&l.prjCtl, 0, sizeof l.prjCtl);
        double d = M5_NOT_FOUND;
        M5PrjHit hit = partCache;
        const int st = RkM5AreaPrjSrf(0.1 * tol, profile, kPrjMode, nullptr, params->nPartSrf, params->partSrfs,
                                      l.axis, l.tip, l.prjDir, -1, &d, &hit);
        if (st != 0 && st != M5_REFUSED) return st;
        const bool found = st == 0;
        if (found) {
            partCache = hit;
        } else {
            hit = l.hit;  // the cleared contact: none
            d = 0;
        }
        const M5PrjTwoSet two{tol, 0.1 * tol, params, &checkProf, nullptr};
        if (int cst = M5PrjCheckSet(two, kPrjMode, l.axis, l.tip, l.prjDir, found, &d, &hit, &checkCache)) return cst;
        if (std::fabs(d) > 0.01 * tol) {
            store(load(l.tip) + d * load(l.prjDir), l.tip);
            *moved = true;
        }
        l.hit = hit;
        l.prjCtl.mode = kPrjMode;
        return 0;
    }

    // The pass refined and then reduced (the refinement writes it backwards,
    // the reduction restores the order); the pass takes the reduced list.
    int remake(M5Pass &p) {
        const double negR[3] = {-cut->refAxis[0], -cut->refAxis[1], -cut->refAxis[2]};
        nRef = nRed = 0;
        if (int st = RkM5CutRefine(params->tol, profile, params, cut, negR, cut->kind, kPrjMode, nullptr, 0, p.n,
                                   p.locs, &refCap, &nRef, &refined))
            return st;
        if (int st = RkM5MapCutMod(params->tol, profile, params, cut, 0, kPrjMode, nullptr, &refCap, &nRef, &refined,
                                   &redCap, &nRed, &reduced))
            return st;
        M5Free(&p.locs);
        p.locs = reduced, p.n = nRed, p.cap = redCap;
        reduced = nullptr, redCap = nRed = 0;
        return 0;
    }

    int run(int nPass, M5Pass *passes) {
        if (int st = M5CheckProfileMake(profile, params, &checkProf)) return st;
        // A half-angle below 0 is no cone, like one above pi.
        const M5TiltCone cone =
            cut->maxTilt < 0 ? M5TiltCone{M5_TILT_NO_LIMIT_COS, M5_TILT_NO_LIMIT_COS} : M5TiltConeOf(cut);
        const double slack = 0.0001 * params->tol;
        for (int i = 0; i < nPass; ++i) {
            M5Pass &p = passes[i];
            bool changed = false;
            M5HitFresh(&partCache);
            M5HitFresh(&checkCache);
            for (int k = 0; k < p.n; ++k) {
                M5ToolLoc &l = p.locs[k];
                l.hit.u = l.hit.v = 0;
                std::memcpy(l.hit.pt, l.tip, sizeof l.tip);
                std::memcpy(l.hit.normal, l.axis, sizeof l.axis);
                l.hit.srf = -1;
                if (cone.cosL - slack > M5Dot(l.axis, cut->refAxis)) {
                    // Outside the cone: tilted back onto it, then lowered;
                    // an axis against the reference axis stays as it is.
                    if (!M5LeanOntoCone(l.axis, cut->refAxis, cone)) continue;
                    store(-load(l.axis), l.prjDir);
                } else if (l.kind <= kOnPartKind) {
                    continue;
                }
                if (int st = lower(l, &changed)) return st;
            }
            if (p.n > 0 && (changed || p.dirCode == 0))
                if (int st = remake(p)) return st;
        }
        return 0;
    }
};

}  // namespace

extern "C" MILL5_API int RkM5FlowCut(const M5ToolProfile *profile, void *unused1, const M5OpParams *params,
                                     const M5CutCtl *cut, void *unused2, int nPass, M5Pass *passes) {
    (void)unused1, (void)unused2;
    if (refused(profile, params, cut, nPass, passes)) return M5_REFUSED;
    if (nPass == 0) return 0;
    FlowCut fc{profile, params, cut};
    return fc.run(nPass, passes);
}
