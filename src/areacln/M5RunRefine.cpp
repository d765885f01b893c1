// One run of tool locations refined, reduced and appended to a growing
// list: the step shared by the drive-line and the level-loop location
// builders.
#include "areacln/M5Refine.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "mill5/mill5.h"

#include <cstring>

M5RunLists::~M5RunLists() {
    M5Free(&ref);
    M5Free(&red);
}

int M5RunRefineAppend(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cut,
                      const double ref[3], int kind, int mode, const M5PrjCtl *limit, int n, const M5ToolLoc *run,
                      M5RunLists &lists, M5ToolLoc **locs, int *cap, int *count, int step) {
    if (int st = RkM5CutRefine(tol, profile, params, cut, ref, kind, mode, limit, 0, n, run, &lists.refCap,
                               &lists.nRef, &lists.ref))
        return st;
    if (int st = RkM5MapCutMod(tol, profile, params, cut, 0, mode, limit, &lists.refCap, &lists.nRef, &lists.ref,
                               &lists.redCap, &lists.nRed, &lists.red))
        return st;
    if (lists.nRed > 0) {
        if (int st = M5LocsGrow(locs, cap, *count, lists.nRed, step)) return st;
        std::memcpy(*locs + *count, lists.red, sizeof(M5ToolLoc) * (size_t)lists.nRed);
        *count += lists.nRed;
    }
    return 0;
}
