// The default linking of a side strand into one cut path: the runs where the
// tool touches its own drive surface kept, each change of drive surface
// bridged by a projected link from 0.1 R before the run's end to 0.1 R into
// the next run (a break where no link can be made), check surfaces breaking
// the path at the refined boundary and resuming it where the tool comes
// back. The walk is the plane pass's, on the shared gap frame, with the side
// rules: the strand's projection mode and level band on every projection.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5PlaneCut.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

int RkM5SideLinkVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                    const M5OpParams *params, const M5CutCtl *cut, int linkMode, const void * /*unused*/,
                    const double *dir, const M5PrjCtl *band, const M5MapList *loop, int n, const M5ToolLoc *strand,
                    M5Pass *pass, M5ToolLoc **points) {
    if (!pass || !points) return M5_REFUSED;
    pass->n = 0;
    if (n < 2 || !loop || loop->n < 2 || !loop->pts || !strand) return M5_REFUSED;
    if (!link || !profile || !tool || !params || !cut) return M5_REFUSED;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;
    for (int i = 0; i < n; ++i)
        if (!M5Finite3(strand[i].tip) || !M5Finite3(strand[i].axis)) return M5_REFUSED;

    // The travel direction at the strand's end: the argument, else the
    // loop's tangent at its second-to-last point.
    double v[3];
    M5Copy3(dir ? dir : loop->pts[loop->n - 2].tangent, v);
    if (!M5Finite3(v)) return M5_REFUSED;

    M5GapFrame f;
    f.rules = M5GapRules::Side;
    f.profile = profile, f.params = params, f.cut = cut, f.link = link;
    f.in = strand, f.n = n;
    f.pass = pass, f.out = points;
    f.prjMode = params->guideType == 5 ? 4 : linkMode == 8 ? 1 : 2;
    f.limit = band;
    f.linkMode = linkMode;
    if (int st = f.begin(tool)) return st;
    const int st = f.walk(v);
    if (st) pass->n = 0;
    return st;
}

int RkM5SideLink(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params, const M5CutCtl *cut,
                 int linkMode, const void *unused, const double *dir, const M5PrjCtl *band, const M5MapList *loop,
                 int n, const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points) {
    return RkM5SideLinkVia(RkM5PrjLinkMove, profile, tool, params, cut, linkMode, unused, dir, band, loop, n, strand,
                           pass, points);
}
