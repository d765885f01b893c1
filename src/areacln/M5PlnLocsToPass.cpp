// One plane-cut pass from the tool locations of a plane: the stretches where
// the tool touches the surface of its own section are kept, the locations in
// between give way to projected links, and check surfaces break the pass.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

int M5PlnLocsToPassVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                       const M5OpParams *params, const M5CutCtl *cut, const double *unused, const double *D,
                       const M5MapList *line, int n, const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    (void)unused;
    if (!pass || !passLocs) return M5_REFUSED;
    pass->n = 0;
    if (n < 2 || !locs || !link || !profile || !tool || !params || !cut) return M5_REFUSED;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;

    double dir[3] = {0, 0, 0};
    if (D) {
        for (int k = 0; k < 3; ++k) dir[k] = D[k];
    } else if (line && line->pts && line->n > 0) {
        for (int k = 0; k < 3; ++k) dir[k] = line->pts[line->n - 1].tangent[k];
    }

    M5GapFrame f;
    f.rules = M5GapRules::Plane;
    f.profile = profile, f.params = params, f.cut = cut, f.link = link;
    f.in = locs, f.n = n;
    f.pass = pass, f.out = passLocs;
    if (int st = f.begin(tool)) return st;

    return f.walk(dir);
}

int M5PlnLocsToPass(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                    const M5CutCtl *cut, const double *unused, const double *D, const M5MapList *line, int n,
                    const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    return M5PlnLocsToPassVia(RkM5PrjLinkMove, profile, tool, params, cut, unused, D, line, n, locs, pass, passLocs);
}
