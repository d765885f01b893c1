// Surface engraving: passes written as three-axis polylines level by level
// (sliced between a bottom and a top, or stacked copies) or region by
// region (each pass at all its levels), with the start index of every
// level's or piece's end records.
#include "areacln/M5PlaneCut.h"
#include "dcrv/M5Dcrv.h"

#include "kelq/CamGeom.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

// Feeds the locations of each pass through one Writer, which turns them into thinned polylines and
// gathers their end records. The two entry points differ in loop order: one runs through all
// passes within a level, the other through all levels of a pass, starting with the last pass. Both
// fill an index array in which an entry gives the first end record of a level or piece and one
// more entry closes the last range. The caller's passes are used up on the way, either cut down by
// slicing or left at their raised height. The index array goes to the caller before the writing
// starts, the end records only on success.
M5_SOURCE("src/dcrv/RkSrfEngrLevels");

namespace {

using Pt3 = double[3];

// Level kinds of the cut-control block.
constexpr int kKindOneLevel = 8;
constexpr int kKindStacked = 3;
// Growth step of the end records.
constexpr int kEndsGrow = 10;

// What the pieces of one call are written with.
struct Writer {
    // The Writer frees nothing itself: the entry points put guards on buf and ends, and these
    // follow the pointers when a call reallocates them.
    void *context;
    int arcFit;
    double arcTol;
    double e;        // closing test and thinning
    bool splitAtXings;
    // The point buffer.
    Pt3 *buf = nullptr;
    int bufCap = 0;
    // The end records.
    EngrCutEnds *ends = nullptr;
    int endsCap = 0, endsCount = 0;
    double *box = nullptr;

    // Thins the n points of the buffer and writes them as one polyline.
    int polyline(int n, const double pbox[6]) {
        // Thinning works in place and lowers n, so the buffer no longer holds the original points
        // afterwards.
        if (int st = RkFilt3DLoop(e, 0, &n, buf)) return st;
        return AddSrfEngrCut(n, buf, context, pbox, kEndsGrow, arcFit, arcTol, &endsCap, &endsCount, &ends, box);
    }

    // The n locations of a piece as polylines: a closed loop starts at its
    // last break; with splitAtXings a crossing location ends a polyline.
    int piece(int n, const M5ToolLoc *locs) {
        if (n < 1 || !locs) return M5_OK;
        // The buffer is sized before the loop for the longest pass, but a slice may hold more
        // locations than that allows, so it can still grow here.
        if (bufCap <= n) {
            if (int st = M5Resize(&buf, (long long)n + 10)) return st;
            bufCap = n + 10;
        }
        int r = 0;
        // Closed means more than three locations with the ends nearer than e. If the first
        // location is itself a break (kind below 1), the loop already starts at one and needs no
        // turning.
        if (n > 3 && locs[0].kind > 0 && M5Dist2(locs[0].tip, locs[n - 1].tip) < e * e) {
            r = n - 1;
            while (r >= 0 && !(locs[r].kind < 1)) --r;
        }
        int m = 0;
        double pbox[6];
        auto emit = [&](const M5ToolLoc &q) -> int {
            if (m == 0) {
                M5BoxEmpty(pbox);
            }
            for (int j = 0; j < 3; ++j) buf[m][j] = q.tip[j];
            M5BoxAddPt(pbox, q.tip);
            ++m;
            // The crossing location is the last point of its polyline and is not repeated in the
            // next. The test m > 1 keeps a crossing that comes first, as after turning a loop,
            // from being written as a single point.
            if (splitAtXings && q.kind < 0 && m > 1) {
                const int k = m;
                m = 0;
                return polyline(k, pbox);
            }
            return M5_OK;
        };
        if (r > 0) {
            // The last location repeats the first and is dropped, while the break is written at
            // both ends. With n = 6 and r = 3 the order is 3, 4, 0, 1, 2, 3, again six points.
            for (int i = r; i <= n - 2; ++i)
                if (int st = emit(locs[i])) return st;
            for (int i = 0; i <= r; ++i)
                if (int st = emit(locs[i])) return st;
        } else {
            for (int i = 0; i < n; ++i)
                if (int st = emit(locs[i])) return st;
        }
        // A single point left over after a crossing makes no polyline and is dropped.
        if (m > 1) return polyline(m, pbox);
        return M5_OK;
    }
};

// Moves every location of the pass, and its box, up by dz.
void liftPass(M5Pass &p, double dz) {
    // The pass itself is changed, so repeated lifts add up: after two lifts of 0.5 it lies 1.0
    // above its start.
    for (int i = 0; i < p.n; ++i) p.locs[i].tip[2] += dz;
    p.box.zmin += dz;
    p.box.zmax += dz;
}

bool isNum(double v) { return std::isfinite(v); }

// The end records handed over on success.
int handOver(Writer &w, int *nEnds, EngrCutEnds **ends) {
    // Without any record the call is refused, and the caller's guard frees the empty array.
    if (w.endsCount == 0) return M5_REFUSED;
    *nEnds = w.endsCount;
    *ends = w.ends;
    // Clearing the pointer keeps the guard from freeing what the caller now owns.
    w.ends = nullptr;
    return M5_OK;
}

} // namespace

int RkSrfEngrLevels(void *, void *, const M5OpParams *params, const M5CutCtl *cut, M5LevelFrame *frame, void *context,
                    int nPass, M5Pass *passes, double arcTol, int *nLevels, int **starts, int *nEnds,
                    EngrCutEnds **ends, double box[6]) {
    // Cleared before the checks, so that after a refusal the caller does not find an old pointer
    // here.
    if (starts) *starts = nullptr;
    if (!params || !cut || !frame || !nLevels || !starts || !nEnds || !ends || !box) return M5_REFUSED;
    if (!M5PassesReadable(nPass, passes) || !isNum(frame->step) || !isNum(frame->top) || !isNum(frame->bottom) ||
        !isNum(params->tol) || !isNum(params->topAllowance))
        return M5_REFUSED;
    const double tol = params->tol;
    // e grows with the tolerance but m stops at 0.001: tol 0.5 gives e = 0.005 and m = 0.001.
    const double e = 0.01 * tol, m = e < 0.001 ? e : 0.001;

    int longest = 0;
    bool any = false;
    double zLow = 1e10, zHigh = -1e10;
    for (int i = 0; i < nPass; ++i) {
        if (passes[i].n < 2) continue;
        any = true;
        if (passes[i].n > longest) longest = passes[i].n;
        if (passes[i].box.zmin < zLow) zLow = passes[i].box.zmin;
        if (passes[i].box.zmax > zHigh) zHigh = passes[i].box.zmax;
    }
    // Nothing to cut is a success with zero counts, and the start indices stay null.
    if (!any) {
        *nLevels = 0;
        *nEnds = 0;
        *ends = nullptr;
        return M5_OK;
    }
    for (int j = 0; j < params->nPartSrf && params->partSrfs; ++j)
        if (const M5PrjMap *map = params->partSrfs[j].map)
            if (map->box[5] > zHigh) zHigh = map->box[5];
    const double zTop = zHigh + params->topAllowance + 1e-9;

    enum { OneLevel, Stacked, Sliced } way = Sliced;
    int L = 1;
    double h = 0;
    if (cut->kind == kKindOneLevel || (frame->bottom > frame->top && frame->step < m && frame->top > zTop)) {
        way = OneLevel;
    } else if (cut->kind == kKindStacked && frame->count > 1 && frame->step > m) {
        way = Stacked;
        L = frame->count;
    } else {
        // A bottom under the lowest pass is raised to it, so no levels are spent on empty height.
        // The 1e-9 puts the last split just above a given top; zTop already contains it.
        if (frame->bottom > 1e10 || frame->bottom < zLow) frame->bottom = zLow;
        frame->top = frame->top > 1e6 ? zTop : frame->top + 1e-9;
        if (frame->count == 1 || frame->step < m || frame->step == 1e10) {
            h = frame->top - frame->bottom;
        } else {
            if (int st = M5LevelCount(frame->top, frame->bottom, frame->step, &L)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            // Even shares of the range: 6 high with L = 4 gives h = 1.5.
            h = (frame->top - frame->bottom) / L;
        }
        for (int i = 0; i < nPass; ++i) {
            if (passes[i].n < 2) continue;
            M5Pass under{};
            RkArrayGuard<M5ToolLoc> underGuard(&under.locs, nullptr);
            // What the split takes off below the bottom is dropped with its guard; the pass keeps
            // the rest for the levels.
            if (int st = RkM5PlnZsplit(tol, frame->bottom, L >= 2, &passes[i], &under)) return st;
        }
    }
    *nLevels = L;

    Writer w{context, params->arcFit, arcTol, e, true};
    w.box = box;
    RkArrayGuard<Pt3> bufGuard(&w.buf, nullptr);
    RkArrayGuard<EngrCutEnds> endsGuard(&w.ends, nullptr);
    if (int st = M5Alloc(&w.buf, (long long)longest + 2LL * L)) return st;
    w.bufCap = longest + 2 * L;
    int *index = nullptr;
    if (int st = M5Alloc(&index, (long long)L + 1)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    // The start indices are the caller's from here on.
    *starts = index;
    // Counted in 64 bits and checked against INT_MAX before the narrowing below. Four levels of
    // ten passes give 180 records to start with; AddSrfEngrCut gets the capacity by pointer.
    const long long nRec = (long long)L * nPass * 2 + 100;
    if (int st = (nRec > INT_MAX ? M5_NOMEM : M5AllocZero(&w.ends, nRec))) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    w.endsCap = (int)nRec;

    for (int l = 1; l <= L; ++l) {
        // Level l owns the records from index[l - 1] up to, but not including, index[l]. Levels
        // writing 4, 0 and 2 records give 0, 4, 4, 6, so an empty level keeps its entry.
        index[l - 1] = w.endsCount;
        for (int i = 0; i < nPass; ++i) {
            M5Pass &p = passes[i];
            if (p.n < 2) continue;
            if (way == Sliced) {
                M5Pass slice{};
                RkArrayGuard<M5ToolLoc> sliceGuard(&slice.locs, nullptr);
                // The planes must rise with l, since each split works on what the one before left
                // in the pass.
                if (int st = RkM5PlnZsplit(tol, frame->bottom + l * h, L >= 2, &p, &slice)) return st;
                if (int st = w.piece(slice.n, slice.locs)) return st;
                continue;
            }
            // One step per level is enough because the pass keeps its earlier lifts: level 3 lies
            // two steps up.
            if (way == Stacked && l >= 2) liftPass(p, frame->step);
            if (int st = w.piece(p.n, p.locs)) return st;
        }
    }
    index[L] = w.endsCount;
    return handOver(w, nEnds, ends);
}

int RkSrfEngrRegions(void *, void *, const M5OpParams *params, const M5CutCtl *cut, M5LevelFrame *frame,
                     void *context, int nPass, M5Pass *passes, double arcTol, int *nLevels, int **starts, int *nEnds,
                     EngrCutEnds **ends, double box[6]) {
    if (starts) *starts = nullptr;
    if (!params || !cut || !frame || !nLevels || !starts || !nEnds || !ends || !box) return M5_REFUSED;
    if (!M5PassesReadable(nPass, passes) || !isNum(frame->step) || !isNum(params->tol)) return M5_REFUSED;

    int longest = 0;
    for (int i = 0; i < nPass; ++i)
        if (passes[i].n >= 2 && passes[i].n > longest) longest = passes[i].n;
    if (longest == 0) {
        *nLevels = 0;
        *nEnds = 0;
        *ends = nullptr;
        return M5_OK;
    }
    const bool stacked = cut->kind == kKindStacked && frame->count >= 1;
    // In the other case *nLevels is an input, so the caller must set it before the call.
    if (stacked) *nLevels = frame->count;
    const int levels = *nLevels;
    if (levels < 1) return M5_REFUSED;

    Writer w{context, params->arcFit, arcTol, 0.01 * params->tol, false};
    w.box = box;
    RkArrayGuard<Pt3> bufGuard(&w.buf, nullptr);
    RkArrayGuard<EngrCutEnds> endsGuard(&w.ends, nullptr);
    if (int st = M5Alloc(&w.buf, (long long)longest + 2LL * nPass)) return st;
    w.bufCap = longest + 2 * nPass;
    int *index = nullptr;
    // One entry for each pass at each level, plus the closing one.
    if (int st = M5Alloc(&index, (long long)nPass * levels + 1)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    // The start indices are the caller's from here on.
    *starts = index;
    const long long nRec = (long long)levels * nPass * 2 + 100;
    if (int st = (nRec > INT_MAX ? M5_NOMEM : M5AllocZero(&w.ends, nRec))) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    w.endsCap = (int)nRec;

    int pieces = 0;
    for (int i = nPass - 1; i >= 0; --i) {
        M5Pass &p = passes[i];
        if (p.n < 2) continue;
        for (int l = 0; l < levels; ++l) {
            // The entry is provisional: if the piece writes no record, pieces stays put and the
            // next piece overwrites it. Pieces writing 2, 0 and 1 records give 0, 2, 3 and a count
            // of 2.
            index[pieces] = w.endsCount;
            // The first level is written at the pass's own height, and each later one a step above
            // the last.
            if (stacked && l >= 1) liftPass(p, frame->step);
            const int before = w.endsCount;
            if (int st = w.piece(p.n, p.locs)) return st;
            if (w.endsCount > before) ++pieces;
        }
    }
    *nLevels = pieces;
    // On return *nLevels holds the number of pieces that wrote records, not the levels per pass,
    // and this entry closes the last of them.
    index[pieces] = w.endsCount;
    return handOver(w, nEnds, ends);
}
