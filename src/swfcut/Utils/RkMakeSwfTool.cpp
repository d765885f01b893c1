// The swarf tool: the cutter record and its profile offset once for each of
// the operation's three stock offsets, so that no projection has to offset
// a profile of its own.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Log.h"
#include "mill5/mill5.h"

#include "kelq/CamGeom.h"
#include "kelq/mill3.h"

#include <cmath>

M5_SOURCE("src/swfcut/Utils/RkMakeSwfTool");

namespace {

// Stock of the first record of a limit-surface list, 0 when it has none.
double firstStock(int n, const M5SrfRec *srfs) {
    if (n < 1 || !srfs || !srfs[0].info) return 0.0;
    return srfs[0].info->stock;
}

} // namespace

int RkMakeSwfTool(const M5ToolProfile *shape, const M5MillTool *tool, const M5SwfParams *params, SwfTool *out) {
    if (!tool || !params || !out) return M5_REFUSED;
    out->tool = *tool;
    out->offA = params->offA;
    out->offB = params->offB;
    double offC = params->nStartLim >= 1 ? firstStock(params->nStartLim, params->startLim)
                                         : firstStock(params->nEndLim, params->endLim);
    if (std::fabs(out->offA) > std::fabs(offC)) offC = out->offA;
    out->offC = offC;

    const M5MillTool &t = out->tool;
    M5ToolProfile *profs[3] = {&out->profA, &out->profB, &out->profC};
    const double offs[3] = {out->offA, out->offB, out->offC};
    for (int x = 0; x < 3; ++x) {
        if (t.type >= M5TOOL_WHEEL) {
            // The general tool's own shape: a new array per profile, the
            // shape itself left as it is.
            if (int st = MkToolOffset(shape, offs[x], 1, profs[x])) {
                M5_LOG_CAT(M5CAT_TLPRJ, M5TLPRJ_PROFILE_OFFSET);
                return st;
            }
            continue;
        }
        const double dia = 2 * t.radius;
        const double topDia = dia + 2 * t.taperLen * std::tan(t.taperAng);
        if (int st = MillToolOffset(0.0, offs[x], 5, dia, t.taperAng, t.cornerRad, topDia, t.taperLen, t.length,
                                    2 * t.shankRad, t.shankLen, t.holderName, profs[x])) {
            M5_LOG_CAT(M5CAT_TLPRJ, M5TLPRJ_PROFILE_BUILD);
            return st;
        }
    }

    // A profile far taller than the tool only widens every search box.
    const double zTop = 10 * (t.length + t.shankLen);
    for (M5ToolProfile *p : profs) {
        if (!(p->top > zTop)) continue;
        p->top = zTop;
        if (p->nSeg > 0 && p->segs) p->segs[p->nSeg - 1].zHi = zTop;
    }
    return 0;
}
