// The drive-curve strategy: one pass per drive curve, by one of three roads
// chosen from the tool-axis mode and whether there are part surfaces (the
// curve's own axes mapped onto the part, the curve laid on the part as a
// drive line, or the tool on the curve itself).
#include "dcrv/M5Dcrv.h"
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/camdisp.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkM5DcrvCut");

namespace {

constexpr int kPassStep = 100;

// A point is sound when it is finite and its tangent unit (or zero: no
// direction); a tangent of any other length would scale the frames built
// across it.
bool soundPt(const DcrvPt &p) {
    return std::isfinite(p.s) && M5Finite3(p.pt) && M5Finite3(p.axis) &&
           (M5IsUnit3(p.tangent) || (M5Finite3(p.tangent) && M5Dot(p.tangent, p.tangent) < 1e-24));
}

// Whether the arguments can be worked on at all.
bool sound(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params, const M5CutCtl *cut,
           int count, const Dcrv *curves, const double *dir) {
    if (!profile || profile->nSeg < 1 || !profile->segs || !tool || !params) return false;
    if (!(params->tol > 0) || !std::isfinite(params->tol)) return false;
    if (!M5IsUnit3(cut->refAxis)) return false;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs)) return false;
    if (!std::isfinite(params->leadAngle) || !std::isfinite(params->tiltAngle) || !M5Finite3(params->planeNormal))
        return false;
    if (dir && (!M5Finite3(dir) || M5Dot(dir, dir) < 1e-12)) return false;
    if (count < 0 || (count > 0 && !curves)) return false;
    for (int c = 0; c < count; ++c) {
        const Dcrv &crv = curves[c];
        if (crv.n < 0 || (crv.n > 0 && !crv.pts)) return false;
        for (int i = 0; i < crv.n; ++i)
            if (!soundPt(crv.pts[i])) return false;
    }
    return true;
}

struct DcrvCut {
    const M5ToolProfile *profile;
    const M5MillTool *tool;
    M5OpParams *params;
    const M5CutCtl *cut;
    const double *dir;

    M5MapList line{};
    M5ToolLoc *locs = nullptr;
    int nLocs = 0, capLocs = 0;
    M5Pass *passes = nullptr;
    int nPass = 0, capPass = 0;

    DcrvCut(const M5ToolProfile *p, const M5MillTool *t, M5OpParams *o, const M5CutCtl *c, const double *d)
        : profile(p), tool(t), params(o), cut(c), dir(d) {}
    DcrvCut(const DcrvCut &) = delete;
    DcrvCut &operator=(const DcrvCut &) = delete;
    ~DcrvCut() {
        M5MapListRelease(&line);
        M5Free(&locs);
        // Every record up to the capacity: the unfinished pass included, the
        // others cleared.
        M5PassesFree(&passes, capPass);
    }

    int curve(Dcrv *crv, bool *added);
    int run(int count, Dcrv *curves);
};

// One curve by its road; *added tells whether it gave a pass.
int DcrvCut::curve(Dcrv *crv, bool *added) {
    *added = true;
    M5Pass *ps = &passes[nPass];
    const bool onPart = params->nPartSrf >= 1;
    if (onPart && params->axisMode == M5AXIS_CURVE_MAP) {
        const int st = RkDcrvAxisMap(profile, tool, params, cut, crv, ps, &ps->locs);
        if (st != 0 && st != M5_ABORT) M5_LOG(M5ERR_PASS_LINK);
        return st;
    }
    if (onPart && params->axisMode != M5AXIS_FIXED) {
        int st = RkDrCrvOnSrfs(profile, params->nPartSrf, params->partSrfs, crv, dir, params->tol, cut->maxTilt, &line);
        if (st) {
            if (st != M5_ABORT) M5_LOG(M5ERR_DRIVE_SECTION);
            return st;
        }
        // A line or a location list too short for a pass is passed over.
        if (line.n < 2) return *added = false, 0;
        if ((st = M5DrLineToLocs(profile, tool, params, cut, nullptr, nullptr, &line, &nLocs, &capLocs, &locs))) {
            if (st != M5_ABORT) M5_LOG(M5ERR_TOOL_LOCATIONS);
            return st;
        }
        if (nLocs < 2) return *added = false, 0;
        st = M5DcrvLocsToPass(profile, tool, params, cut, nullptr, nullptr, &line, nLocs, locs, ps, &ps->locs);
        if (st != 0 && st != M5_ABORT) M5_LOG(M5ERR_PASS_LINK);
        return st;
    }
    return RkM5DcrvOnCrv(profile, tool, params, cut, crv, dir, ps, &ps->locs);
}

int DcrvCut::run(int count, Dcrv *curves) {
    if (int st = M5PassesGrow(&passes, &capPass, 0, 0, kPassStep)) return st;
    for (int c = 0; c < count; ++c) {
        if (int st = CmEscCheck()) return st;
        if (nPass == capPass)
            if (int st = M5PassesGrow(&passes, &capPass, nPass, 0, kPassStep)) return st;
        bool added = false;
        if (int st = curve(&curves[c], &added)) return st;
        if (!added) continue;
        M5Pass *ps = &passes[nPass];
        ps->dirCode = -1;
        M5PassBoxUpdate(ps);
        ++nPass;
    }
    return 0;
}

} // namespace

extern "C" MILL5_API int RkM5DcrvCut(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                                     const M5CutCtl *cut, int count, Dcrv *curves, const double *dir, int *nPasses,
                                     M5Pass **passes) {
    if (!nPasses || !passes) return M5_REFUSED;
    *nPasses = 0;
    *passes = nullptr;
    if (!cut || cut->kind != M5PAT_DRIVE_CURVE) return M5_REFUSED;
    if (!sound(profile, tool, params, cut, count, curves, dir)) return M5_REFUSED;

    const double tilt0 = params->tiltAngle;
    DcrvCut dc(profile, tool, params, cut, dir);
    const int st = dc.run(count, curves);
    params->tiltAngle = tilt0;
    if (st == 0) {
        *nPasses = dc.nPass;
        *passes = dc.passes;
        dc.passes = nullptr;
    }
    return st;
}
