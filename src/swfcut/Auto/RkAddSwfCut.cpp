// Swarf cut output: a swarf point list split into runs of one kind, each
// run written as one five-axis host cut or as arc-fitted host cuts with its
// kind's move code, one cut-location record per host cut appended to the
// operation's single swarf cut run.
#include "swfcut/Auto/SwfOutput.h"
#include "areacln/M5CutOutput.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include "kelq/CamDb.h"
#include "kelq/tlprj.h"

#include <climits>
#include <cmath>
#include <cstring>

// RkAddSwfCut walks the path once, gathers neighbouring points of equal kind in a work buffer and
// hands each finished run to Loc_AddSwfArcFitCut, which has the host write the cuts and then
// appends their records. The record count and the bounds travel in local copies, so list->n and
// the caller's box take the new values together at the very end, and a failed call adds nothing to
// either, though the record array may already have grown. The ends of the whole path are patched
// last, because a run does not know whether it opens or closes the path.
M5_SOURCE("src/swfcut/Auto/RkAddSwfCut");

namespace {

constexpr int kArcFitMode = 14;
constexpr int kRunStep = 10;

// Writes the n points of one run as host cuts and appends their records at
// *count (advanced). 0, 2 a failed allocation, -1 a null argument, a failed
// host write or an arc fitter's answer that does not describe its cuts.
int Loc_AddSwfArcFitCut(int n, const M5CutLoc *points, void *context, int startCode, int endCode, int arcFit,
                        double tol, const SwfCutPt *first, const SwfCutPt *last, int tag, double box[6],
                        M5CutLocList *run, int *count) {
    int status = 0;
    int *ids = nullptr, *starts = nullptr;
    double *sDirs = nullptr, *eDirs = nullptr;
    RkArrayGuard<int> idGuard(&ids, nullptr), startGuard(&starts, nullptr);
    RkArrayGuard<double> sDirGuard(&sDirs, nullptr), eDirGuard(&eDirs, nullptr);
    try {
        if (!points || !context || !first || !last || !box || !run || !count || n < 2) M5_THROW();
        double own[6];
        M5BoxEmpty(own);
        for (int k = 0; k < n; ++k) M5BoxAddPt(own, points[k].tip);

        int nCuts = 0;
        if (arcFit) {
            if (CmAddMill5ArcFitCut(n, points, tol, kArcFitMode, context, endCode, startCode, &nCuts, &ids, &starts,
                                    &sDirs, &eDirs))
                M5_THROW();
            // The starts serve below as indices into points, and the ids and directions are read
            // by cut number, so the answer is checked before anything is indexed with it.
            if (!M5ArcFitStartsValid(nCuts, ids, starts, sDirs, eDirs, n)) M5_THROW();
        } else {
            // A plain cut spans the whole run: its one start stays at the zeroed 0. sDirs and
            // eDirs stay null and are not read, since a single cut is both first and last in the
            // record loop.
            if (M5AllocZero(&ids, 1) || M5AllocZero(&starts, 1)) {
                status = M5_NOMEM;
                M5_THROW();
            }
            if (AddMill3Cut(5, n, points, 0.0, context, startCode, endCode, own, &ids[0])) M5_THROW();
            nCuts = 1;
        }
        // Merged only after the host has taken the run. Even slots hold minima and odd slots
        // maxima, so 0..5 merged with 2..9 along one axis gives 0..9.
        for (int k = 0; k < 3; ++k) {
            box[2 * k] = std::fmin(box[2 * k], own[2 * k]);
            box[2 * k + 1] = std::fmax(box[2 * k + 1], own[2 * k + 1]);
        }

        if (*count < 0 || run->cap < *count) M5_THROW();
        // Grows also when the new records would just fill the array. The new capacity is never
        // below the old one: with cap 10, count 9 and one cut it becomes 19, with 12 cuts 21.
        // Growth may move the array, so record pointers are taken only after it.
        if ((long long)run->cap <= (long long)*count + nCuts) {
            const long long newCap = (long long)*count + (nCuts > kRunStep ? nCuts : kRunStep);
            if (newCap > INT_MAX || M5Resize(&run->recs, newCap)) {
                status = M5_NOMEM;
                M5_ALERT(M5ERR_NO_MEMORY);
                M5_THROW();
            }
            run->cap = static_cast<int>(newCap);
        }
        for (int c = 0; c < nCuts; ++c) {
            M5CutLocData *rec = &run->recs[*count];
            std::memset(rec, 0, sizeof *rec);
            // Neighbouring cuts share their joining point. With n = 10 and starts 0 and 4, the
            // first cut runs from point 0 to 4 and the second from 4 to 9.
            const int si = starts[c], ei = c + 1 < nCuts ? starts[c + 1] : n - 1;
            rec->id = ids[c];
            rec->level = tag;
            rec->startKind = startCode;
            rec->endKind = endCode;
            M5Copy3(points[si].tip, rec->startPt);
            M5Copy3(points[si].axis, rec->startAxis);
            M5Copy3(points[ei].tip, rec->endPt);
            M5Copy3(points[ei].axis, rec->endAxis);
            // The outer ends of the run take the swarf points' own surface direction; only the
            // joints between arc-fitted cuts use the fitter's directions, three doubles per cut.
            M5Copy3(c == 0 ? first->toSurf : sDirs + 3 * c, rec->startOutDir);
            M5Copy3(c == nCuts - 1 ? last->toSurf : eDirs + 3 * c, rec->endOutDir);
            // The default lead runs against the tool axis; RkAddSwfCut replaces it at the path's
            // ends when endMask asks for that.
            M5Neg3(rec->startAxis, rec->startLeadDir);
            M5Neg3(rec->endAxis, rec->endLeadDir);
            ++*count;
        }
    } catch (...) {
        M5CatchAll(status);
    }
    return status;
}

double axialOffset(double len, double tol) { return std::fabs(len) < tol ? tol + 1e-12 : len; }

} // namespace

// Kinds without a case of their own, among them the fan kinds 7 and 8, share the default code.
// Different kinds can give the same code, yet the path is still split between them, because runs
// are compared by kind.
int M5SwfMoveCode(int kind) {
    switch (kind) {
    case 1: return M5MOVE_CUT;
    case 6:
    case 10: return M5MOVE_APPROACH_LEAD;
    case 3:
    case 9: return M5MOVE_RETRACT;
    default: return M5MOVE_SWARF_OTHER;
    }
}

int RkAddSwfCut(const void * /*shape*/, const SwfPassPts *path, double tol, int arcFit, const void * /*z*/,
                void *context, const void * /*level*/, const void * /*appRet*/, int endMask, int tag,
                M5CutLocList *list, double box[6]) {
    int status = 0;
    M5CutLoc *work = nullptr;
    RkArrayGuard<M5CutLoc> workGuard(&work, nullptr);
    try {
        if (!path) M5_THROW();
        const int n = path->n;
        // A path too short to cut counts as success and is answered before the other arguments are
        // checked.
        if (n < 2) return 0;
        if (!path->pts || n > path->cap || !context || !list || !box || list->n < 0 || list->cap < list->n ||
            (list->recs && list->cap < 1))
            M5_THROW();
        const SwfCutPt *pts = path->pts;
        if (M5AllocZero(&work, n > 5 ? n : 5)) {
            status = M5_NOMEM;
            M5_ALERT(M5ERR_NO_MEMORY);
            M5_THROW();
        }
        if (!list->recs) {
            M5CutLocData *recs = nullptr;
            if (M5AllocZero(&recs, kRunStep)) {
                status = M5_NOMEM;
                M5_ALERT(M5ERR_NO_MEMORY);
                M5_THROW();
            }
            list->recs = recs;
            list->cap = kRunStep;
            list->n = 0;
        } else {
            // The sum is formed in long long so that the limit is tested before the value is
            // narrowed to int.
            const long long newCap = (long long)list->cap + kRunStep;
            if (newCap > INT_MAX || M5Resize(&list->recs, newCap)) {
                status = M5_NOMEM;
                M5_ALERT(M5ERR_NO_MEMORY);
                M5_THROW();
            }
            list->cap = static_cast<int>(newCap);
        }
        // Records before this index belong to earlier calls and stay untouched; it also marks the
        // record that receives the path's start values.
        const int startCount = list->n;
        int count = startCount;
        // The box is the caller's only once every run is written.
        double runBox[6];
        std::memcpy(runBox, box, sizeof runBox);

        int kind = pts[0].kind, m = 0;
        const SwfCutPt *first = nullptr, *last = nullptr;
        // Captures by reference, so it writes whatever kind, m, first and last hold at the moment
        // of the call. A run of one point has no length and writes nothing.
        auto flush = [&]() {
            if (m < 2) return 0;
            const int code = M5SwfMoveCode(kind);
            return Loc_AddSwfArcFitCut(m, work, context, code, code, arcFit, tol, first, last, tag, runBox, list,
                                       &count);
        };
        for (int j = 0; j < n; ++j) {
            // The finished run must be flushed before kind and m change, as its move code and
            // point count come from them. Kinds 1, 1, 1, 6, 6 give a run of three points and one
            // of two.
            if (pts[j].kind != kind) {
                if (flush()) M5_THROW();
                m = 0;
                kind = pts[j].kind;
            }
            work[m].kind = pts[j].kind;
            M5Copy3(pts[j].tip, work[m].tip);
            M5Copy3(pts[j].axis, work[m].axis);
            // These point into the path rather than into work, because the work points are given
            // no surface direction and the records need it.
            if (m == 0) first = &pts[j];
            last = &pts[j];
            ++m;
        }
        if (flush()) M5_THROW();

        if (count > startCount) {
            // A mask of 1 patches the start, 2 the end and 3 both. When only one record was added,
            // both patches land on it.
            if (endMask == 1 || endMask == 3) {
                M5CutLocData &r = list->recs[startCount];
                r.startOffset = axialOffset(pts[0].axialLen, tol);
                M5Copy3(pts[0].down, r.startLeadDir);
            }
            if (endMask >= 2) {
                M5CutLocData &r = list->recs[count - 1];
                r.endOffset = axialOffset(pts[n - 1].axialLen, tol);
                M5Copy3(pts[n - 1].down, r.endLeadDir);
            }
        }
        list->n = count;
        std::memcpy(box, runBox, sizeof runBox);
    } catch (...) {
        M5CatchAll(status);
    }
    return status;
}
