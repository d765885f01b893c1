// The linking of a side strand for the special tool-axis modes: the strand
// cut into one path per drive surface, neighbouring paths trimmed where they
// overlap (a closed loop's last path against its first), and the paths
// joined in order with the default linker's departure, arrival and projected
// link on the shared gap frame, or broken where no link can be made.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5PlaneCut.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cstring>

M5_SOURCE("src/sidecut/RkM5SideLink2");

namespace {

// The strand paths and their ids, freed on every exit.
struct StrandPaths {
    int count = 0;
    M5Pass *paths = nullptr;
    int *ids = nullptr;
    StrandPaths() = default;
    StrandPaths(const StrandPaths &) = delete;
    StrandPaths &operator=(const StrandPaths &) = delete;
    ~StrandPaths() {
        if (paths) M5PassesFree(&paths, count);
        M5Free(&ids);
    }
};

} // namespace

int RkM5SideLink2Via(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                     const M5OpParams *params, const M5CutCtl *cut, int linkMode, const void * /*unused*/,
                     const double * /*dir*/, const M5PrjCtl *band, const M5MapList *loop, int n,
                     const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points) {
    if (!pass || !points) return M5_REFUSED;
    pass->n = 0;
    if (n < 2 || !loop || loop->n < 2 || !loop->pts || !strand) return M5_REFUSED;
    if (!link || !profile || !tool || !params || !cut) return M5_REFUSED;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;
    for (int i = 0; i < n; ++i)
        if (!M5Finite3(strand[i].tip) || !M5Finite3(strand[i].axis)) return M5_REFUSED;
    const double t = params->tol;

    StrandPaths sp;
    if (int st = M5StrandPaths(profile, params, cut, linkMode, n, strand, &sp.count, &sp.paths, &sp.ids)) return st;
    if (sp.count == 0) return M5_REFUSED;
    for (int k = 1; k < sp.count; ++k)
        M5StrandPathsTrim(profile, params, cut, sp.count, sp.ids, &sp.paths[k - 1], &sp.paths[k]);
    const double *first = loop->pts[0].loc.pt, *lastPt = loop->pts[loop->n - 1].loc.pt;
    if (sp.count > 1 && M5Dist2(first, lastPt) < t * t) {
        // A closed strand ends with a copy of its first location: a path of
        // that one location on the first path's surface cannot be trimmed
        // and stands for the first path, so it goes and the ring is trimmed
        // from the path before it (else that path's overshoot at the last
        // corner is kept and linked back to the start).
        int last = sp.count - 1;
        if (last > 1 && sp.paths[last].n < 2 && sp.ids[last] == sp.ids[0]) sp.paths[last--].n = 0;
        M5StrandPathsTrim(profile, params, cut, sp.count, sp.ids, &sp.paths[last], &sp.paths[0]);
    }

    // The paths left empty by the trimming go, the order kept.
    int kept = 0;
    for (int k = 0; k < sp.count; ++k) {
        if (sp.paths[k].n == 0) {
            M5Free(&sp.paths[k].locs);
            continue;
        }
        if (kept != k) {
            sp.paths[kept] = sp.paths[k];
            sp.ids[kept] = sp.ids[k];
            sp.paths[k].locs = nullptr;
        }
        ++kept;
    }
    sp.count = kept;
    if (kept == 0) return 0;

    M5GapFrame f;
    f.rules = M5GapRules::Side;
    f.profile = profile, f.params = params, f.cut = cut, f.link = link;
    f.in = strand, f.n = n;
    f.pass = pass, f.out = points;
    f.prjMode = params->guideType == 5 ? 4 : linkMode == 8 ? 1 : 2;
    f.limit = band;
    f.linkMode = linkMode;
    if (int st = f.begin(tool)) return st;

    const double far2 = 4 * f.leadLen * f.leadLen;
    int st = 0;
    for (int k = 0; k < kept && st == 0; ++k) {
        const M5Pass &P = sp.paths[k];
        if (int g = M5LocsGrow(points, &pass->cap, f.m, P.n, 100)) {
            M5_LOG_AS("RkM5SideLink2", M5ERR_NO_MEMORY);
            st = g;
            break;
        }
        // A path goes on from the link's arrival (or the arrival after a
        // break), which stands for its first location.
        for (int i = f.m > 0 ? 1 : 0; i < P.n; ++i) (*points)[f.m++] = P.locs[i];
        if (k == kept - 1 || f.m == 0) continue;
        const M5ToolLoc &E = f.last();
        if (M5GapFrame::isBreak(E.kind)) continue;

        const M5Pass &next = sp.paths[k + 1];
        const M5ToolLoc &L = next.locs[0];
        M5ToolLoc D = E, A;
        M5Depart from = M5Depart::AtEnd;
        // A next path that starts far off is linked from the unmoved end.
        if (f.m >= 2 && M5Dist2(E.tip, L.tip) < far2)
            if ((st = f.departure(&D, &from))) break;
        if ((st = f.arrival(L, next.n >= 2 ? &next.locs[1] : nullptr, &A))) break;
        st = f.connect(D, from, A, L, true);
    }
    if (st) {
        pass->n = 0;
        return st;
    }
    pass->n = f.m;
    return 0;
}

int RkM5SideLink2(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, int linkMode, const void *unused, const double *dir, const M5PrjCtl *band,
                  const M5MapList *loop, int n, const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points) {
    return RkM5SideLink2Via(RkM5PrjLinkMove, profile, tool, params, cut, linkMode, unused, dir, band, loop, n, strand,
                            pass, points);
}
