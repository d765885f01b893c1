// Cut output of one pass: the pass cut into pieces at its break locations,
// each piece written as five-axis cuts into the CAM database, one
// cut-location record per host cut appended to the operation's cut list.
#include "areacln/M5CutOutput.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/tlprj.h"

// One walk over the pass copies its locations into a scratch array and closes a piece at a
// location of kind below 1 or at the last one. Each piece goes to the arc fitter, which may split
// it into several cuts, or to AddMill3Cut, which makes it one. The ids, start indices and
// directions then become records, each a run of its own at the end of the caller's list. A failure
// leaves the records already appended in that list.
M5_SOURCE("src/areacln/RkAddM5Plncut");

namespace {

constexpr int kArcFitMode = 14;
constexpr int kListStep = 100;


// The record of cut c of a piece whose points start at location `first`.
void fillRecord(M5CutLocData *rec, int opKind, const M5Pass *pass, const M5CutLoc *pts, int first, int m, int c,
                int nCuts, const int *ids, const int *starts, const double *sDirs, const double *eDirs, int tag) {
    // Start indices count from the piece's first point, and neighbouring cuts share the point
    // where they meet. With first = 20, m = 10 and starts {0, 4}, cut 0 runs over locations 20 to
    // 24 and cut 1 over 24 to 29.
    const int si = starts[c], ei = c + 1 < nCuts ? starts[c + 1] : m - 1;
    const M5ToolLoc &S = pass->locs[first + si], &E = pass->locs[first + ei];
    rec->id = ids[c];
    rec->level = tag;
    rec->startKind = first == 0 && c == 0 ? pass->startKind : S.kind;
    rec->endKind = E.kind;
    rec->startOffset = rec->endOffset = 0;
    M5Copy3(pts[si].tip, rec->startPt);
    M5Copy3(pts[si].axis, rec->startAxis);
    M5Copy3(pts[ei].tip, rec->endPt);
    M5Copy3(pts[ei].axis, rec->endAxis);
    M5Copy3(sDirs + 3 * c, rec->startOutDir);
    M5Copy3(eDirs + 3 * c, rec->endOutDir);
    M5Copy3(S.hit.normal, rec->startNormal);
    M5Copy3(E.hit.normal, rec->endNormal);
    rec->startPrj = S.prjCtl;
    rec->endPrj = E.prjCtl;
    // For kind 8 the lead directions are the projection directions; otherwise they are the
    // reversed tool axes, read back from the record, so the axes must be copied first.
    if (opKind == 8) {
        M5Copy3(S.prjDir, rec->startLeadDir);
        M5Copy3(E.prjDir, rec->endLeadDir);
    } else {
        M5Neg3(rec->startAxis, rec->startLeadDir);
        M5Neg3(rec->endAxis, rec->endLeadDir);
    }
}

} // namespace

// Protects the indexing by starts in fillRecord and M5AddCutLocData: the starts must begin at 0,
// rise strictly and leave the last cut at least two points. For m = 5, {0, 3} passes and {0, 4}
// fails, as 4 is already the last point.
bool M5ArcFitStartsValid(int nCuts, const int *ids, const int *starts, const double *sDirs, const double *eDirs,
                         int m) {
    if (nCuts < 1 || !ids || !starts || !sDirs || !eDirs || starts[0] != 0) return false;
    for (int c = 1; c < nCuts; ++c)
        if (starts[c] <= starts[c - 1]) return false;
    return starts[nCuts - 1] < m - 1;
}

// Makes room for `extra` runs after `count`, growing by at least kListStep so that small appends
// seldom reallocate. With cap and count at 100, extra 3 gives 200 and extra 150 gives 250. On
// failure cap keeps its value.
int M5CutListRoom(int *cap, int count, M5CutLocList **list, int extra) {
    if ((long long)count + extra <= *cap) return 0;
    const long long newCap = (long long)count + (extra > kListStep ? extra : kListStep);
    if (newCap > INT_MAX || M5Resize(list, newCap)) return M5_NOMEM;
    // Unused entries are cleared so that releasing the whole capacity meets null records, not
    // stray pointers.
    for (long long r = count; r < newCap; ++r) (*list)[r] = M5CutLocList{0, 0, nullptr};
    *cap = static_cast<int>(newCap);
    return 0;
}

void M5CutRunRelease(M5CutLocList *run) { M5Free(&run->recs); }

extern "C" MILL5_API int RkAddM5Plncut(int opKind, const M5Pass *pass, void *context, double tol, int arcFit, int tag,
                                       int *cap, int *count, M5CutLocList **list, double *box) {
    int status = 0;
    M5CutLoc *work = nullptr;
    RkArrayGuard<M5CutLoc> workGuard(&work, nullptr);
    try {
        if (!pass || !context || !cap || !count || !list || !box) M5_THROW();
        const int n = pass->n;
        // A shorter pass is no error: the call returns 0 with list and box untouched.
        if (n >= 2) {
            if (!pass->locs || (*list && (*count < 0 || *cap < *count))) M5_THROW();
            if (!*list) {
                M5CutLocList *runs = nullptr;
                if (M5AllocZero(&runs, kListStep)) {
                    status = M5_NOMEM;
                    M5_ALERT(M5ERR_NO_MEMORY);
                    M5_THROW();
                }
                *list = runs;
                *count = 0;
                *cap = kListStep;
            }
            if (M5AllocZero(&work, n)) {
                status = M5_NOMEM;
                M5_ALERT(M5ERR_NO_MEMORY);
                M5_THROW();
            }

            const M5ToolLoc *locs = pass->locs;
            int first = 0;
            for (int i = 0; i < n; ++i) {
                work[i].kind = M5CUTPT_CUT;
                M5Copy3(locs[i].tip, work[i].tip);
                M5Copy3(locs[i].axis, work[i].axis);
                const int m = i - first + 1;
                // A break ends the piece unless it is the piece's first point.
                if (i != n - 1 && !(locs[i].kind < 1 && m >= 2)) continue;
                // Reached only when a break just before the last location leaves that one alone; a
                // cut needs two points, so it is dropped.
                if (m < 2) {
                    first = i + 1;
                    continue;
                }
                M5CutLoc *pts = work + first;
                // The piece's cut ids and their starts and lead directions.
                int *ids = nullptr, *starts = nullptr;
                double *sDirs = nullptr, *eDirs = nullptr;
                RkArrayGuard<int> idGuard(&ids, nullptr), startGuard(&starts, nullptr);
                RkArrayGuard<double> sDirGuard(&sDirs, nullptr), eDirGuard(&eDirs, nullptr);
                int nCuts = 0;
                if (arcFit) {
                    if (CmAddMill5ArcFitCut(m, pts, tol, kArcFitMode, context, M5MOVE_CUT, M5MOVE_CUT, &nCuts, &ids,
                                            &starts, &sDirs, &eDirs))
                        M5_THROW();
                    if (!M5ArcFitStartsValid(nCuts, ids, starts, sDirs, eDirs, m)) M5_THROW();
                } else {
                    if (M5AllocZero(&ids, 1) || M5AllocZero(&starts, 1) || M5AllocZero(&sDirs, 3) ||
                        M5AllocZero(&eDirs, 3)) {
                        status = M5_NOMEM;
                        M5_THROW();
                    }
                    double pieceBox[6];
                    M5BoxEmpty(pieceBox);
                    for (int k = 0; k < m; ++k) M5BoxAddPt(pieceBox, pts[k].tip);
                    if (AddMill3Cut(5, m, pts, 0.0, context, M5MOVE_CUT, M5MOVE_CUT, pieceBox, &ids[0])) M5_THROW();
                    nCuts = 1;
                    starts[0] = 0;
                    // Both directions point out of the cut: tips (0,0,0) and (10,0,0) give
                    // (-1,0,0) at the start and (1,0,0) at the end.
                    M5Sub(pts[0].tip, pts[1].tip, sDirs);
                    M5UnitIfLong(sDirs);
                    M5Sub(pts[m - 1].tip, pts[m - 2].tip, eDirs);
                    M5UnitIfLong(eDirs);
                }

                if (M5CutListRoom(cap, *count, list, nCuts)) {
                    status = M5_NOMEM;
                    M5_ALERT(M5ERR_NO_MEMORY);
                    M5_THROW();
                }
                for (int c = 0; c < nCuts; ++c) {
                    M5CutLocData *rec = nullptr;
                    if (M5AllocZero(&rec, 1)) {
                        status = M5_NOMEM;
                        M5_ALERT(M5ERR_NO_MEMORY);
                        M5_THROW();
                    }
                    fillRecord(rec, opKind, pass, pts, first, m, c, nCuts, ids, starts, sDirs, eDirs, tag);
                    (*list)[*count] = M5CutLocList{1, 1, rec};
                    ++*count;
                }
                // The break location belongs to the piece just ended. With n = 6 and a break at 2,
                // the pieces are 0 to 2 and 3 to 5.
                first = i + 1;
            }

            // The box is started anew, not extended, and covers every location of the pass, a
            // dropped single one included.
            M5BoxEmpty(box);
            for (int i = 0; i < n; ++i) M5BoxAddPt(box, locs[i].tip);
        }
    } catch (...) {
        M5CatchAll(status);
    }
    return status;
}
