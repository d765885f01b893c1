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
    M5GapFrame f;
    double dir[3];
    if (int st = f.start(M5GapRules::Plane, link, profile, tool, params, cut, D, line, n, locs, pass, passLocs, dir))
        return st;

    return f.walk(dir);
}

int M5PlnLocsToPass(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                    const M5CutCtl *cut, const double *unused, const double *D, const M5MapList *line, int n,
                    const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs) {
    return M5PlnLocsToPassVia(RkM5PrjLinkMove, profile, tool, params, cut, unused, D, line, n, locs, pass, passLocs);
}
