// Drive-curve depth levels: the passes of a drive-curve operation written
// as cuts once, as copies shifted up level by level, or sliced between the
// level frame's bottom and top, and the cut list handed back last level
// first.
#include "areacln/M5PlaneCut.h"
#include "dcrv/M5Dcrv.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <cmath>

// Checks the input, measures the heights of the passes and part surfaces, and picks from these and
// the frame one way of levelling for the whole call. The cuts gather in an M5LevelRuns, level by
// level and pass by pass within a level, and reach the caller only at the end; until then the
// outputs stay zero and null. The frame is input and output at once, since its count, bottom and
// top may be rewritten. Slicing also eats into the caller's passes, while shifting works on a
// scratch buffer.
M5_SOURCE("src/dcrv/RkM5DcrvLevels");

namespace {

// Level types of the frame.
constexpr int kTypeClearCount = 0;
constexpr int kTypeAlongAxis = 2;

bool isNum(double v) { return std::isfinite(v); }

// Every pass's tool axes finite (the copies of type 2 move along them).
bool axesFinite(int nPass, const M5Pass *passes) {
    // Passes with fewer than two locations are left out, as the level loop writes nothing for them
    // either.
    for (int i = 0; i < nPass; ++i)
        for (int k = 0; k < passes[i].n && passes[i].n >= 2; ++k)
            for (int j = 0; j < 3; ++j)
                if (!isNum(passes[i].locs[k].axis[j])) return false;
    return true;
}

} // namespace

int RkM5DcrvLevels(const void *, const void *, const M5OpParams *params, const M5CutCtl *cut, const void *,
                   M5LevelFrame *frame, void *context, int nPass, M5Pass *passes, int *outCount, M5CutLocList **out,
                   double box[6]) {
    if (!outCount || !out) return M5_REFUSED;
    *outCount = 0;
    *out = nullptr;
    if (!params || !cut || !frame || !box || !M5PassesReadable(nPass, passes)) return M5_REFUSED;
    if (!isNum(frame->step) || !isNum(frame->top) || !isNum(frame->bottom) || !isNum(params->tol) ||
        !isNum(params->topAllowance))
        return M5_REFUSED;
    if (nPass == 0) return M5_REFUSED;
    if (frame->type == kTypeAlongAxis && !axesFinite(nPass, passes)) return M5_REFUSED;
    const double tol = params->tol;

    // A zero count rules out the shifted copies of this type, which need a count above 1.
    if (frame->type == kTypeClearCount) frame->count = 0;
    double zLow = 1e10, zHigh = -1e10;
    int longest = 0;
    for (int i = 0; i < nPass; ++i) {
        if (passes[i].box.zmin < zLow) zLow = passes[i].box.zmin;
        if (passes[i].box.zmax > zHigh) zHigh = passes[i].box.zmax;
        if (passes[i].n > longest) longest = passes[i].n;
    }
    for (int j = 0; j < params->nPartSrf && params->partSrfs; ++j)
        if (const M5PrjMap *map = params->partSrfs[j].map)
            if (map->box[5] > zHigh) zHigh = map->box[5];
    // A step under m counts as no step: tol 0.05 gives m = 0.0005, while tol 0.2 is held at 0.001.
    const double m = std::fmin(0.001, 0.01 * tol);
    const double zTop = zHigh + params->topAllowance + 1e-9;

    enum { Unlevelled, Shifted, Sliced } way = Sliced;
    long long L = 1;
    double h = 0;
    // Type 2 is settled here whatever its count, so it is never sliced. Count 3 with step 0.5
    // gives three copies; count 1 or a step under m writes the passes once.
    if (frame->type == kTypeAlongAxis || (frame->count > 1 && frame->step > m - 1e-12)) {
        L = frame->count > 1 ? frame->count : 1;
        if (frame->step < m || L == 1) {
            way = Unlevelled;
            L = 1;
        } else {
            way = Shifted;
        }
    } else if (frame->bottom > frame->top && frame->step < m && frame->top > zTop) {
        way = Unlevelled;
    } else {
        // Values beyond these limits are taken as not given, and the measured heights replace them
        // in the caller's frame.
        if (frame->bottom > 1e10) frame->bottom = zLow;
        if (frame->top > 1e6) frame->top = zTop;
        if (frame->count == 1 || frame->step < m || frame->step == 1e10) {
            h = frame->top - frame->bottom;
        } else {
            int levels = 1;
            if (int st = M5LevelCount(frame->top, frame->bottom, frame->step, &levels)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            L = levels;
            // The range is shared out evenly, so h can differ from the step: bottom 0, top 10 and
            // 4 levels give h = 2.5 and splits at 2.5, 5, 7.5 and 10.
            h = (frame->top - frame->bottom) / levels;
        }
        // What lies below the bottom is not machined.
        for (int i = 0; i < nPass; ++i) {
            M5Pass under{};
            RkArrayGuard<M5ToolLoc> underGuard(&under.locs, nullptr);
            if (int st = RkM5PlnZsplit(tol, frame->bottom, L >= 2, &passes[i], &under)) return st;
        }
    }

    M5LevelRuns work;
    if (int st = work.openIndex(L)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = work.openRuns(nPass)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    M5ToolLoc *shift = nullptr;
    RkArrayGuard<M5ToolLoc> shiftGuard(&shift, nullptr);
    const int shiftCap = longest + 10;
    if (int st = M5Alloc(&shift, shiftCap)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }

    const int keepBelow = L >= 2;
    for (int l = 0; l < L; ++l) {
        work.startLevel(l);
        for (int i = 0; i < nPass; ++i) {
            M5Pass &p = passes[i];
            if (p.n < 2) continue;
            if (way == Sliced) {
                M5Pass slice{};
                RkArrayGuard<M5ToolLoc> sliceGuard(&slice.locs, nullptr);
                // Each split takes its slice out of what the lower levels left in p, so the levels
                // must run upward.
                if (int st = RkM5PlnZsplit(tol, frame->bottom + (l + 1) * h, keepBelow, &p, &slice)) return st;
                if (int st = work.write(cut->kind, &slice, context, tol, params->arcFit, l + 1, box)) return st;
                continue;
            }
            if (way == Unlevelled || l == 0) {
                if (int st = work.write(cut->kind, &p, context, tol, params->arcFit, l + 1, box)) return st;
                continue;
            }
            // The copy keeps the pass's box: the writer boxes the tips itself.
            M5Pass piece = p;
            // Only the struct was copied, so its locations must point to the scratch buffer, or
            // the shift would overwrite the pass that later levels start from.
            piece.cap = shiftCap;
            piece.locs = shift;
            // Measured from the unshifted pass, so shifts do not add up: with step 0.5, l = 2
            // moves the copy by 1.0.
            const double d = l * frame->step;
            for (int k = 0; k < p.n; ++k) {
                shift[k] = p.locs[k];
                for (int j = 0; j < 3; ++j)
                    shift[k].tip[j] += frame->type == kTypeAlongAxis ? d * p.locs[k].axis[j] : (j == 2 ? d : 0);
            }
            if (int st = work.write(cut->kind, &piece, context, tol, params->arcFit, l + 1, box)) return st;
        }
    }
    // Passes that yield no cut at all end in a refusal, not in an empty success.
    if (work.count() == 0) return M5_REFUSED;
    if (int st = work.handOver(outCount, out)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    return M5_OK;
}
