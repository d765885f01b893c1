// Engraving cut output: one polyline of tool tips becomes three-axis point
// cuts and arc cuts in the host's database, each with its end record.
#include "dcrv/M5Dcrv.h"

#include "kelq/CamDb.h"
#include "kelq/GeomCore.h"
#include "kelq/tlprj.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include <cmath>

M5_SOURCE("src/dcrv/AddSrfEngrCut");

namespace {

// Arcs sweeping this much (2 pi / 3) or more are written as three.
constexpr double kSplitSweep = 2.0943951023931953;
// Mode of the host's line-and-arc fitting.
constexpr int kFitMode = 14;
// Move codes of an engraving cut.
constexpr int kEngrCode = -3;

using Pt3 = double[3];

// x and y of d times sign, normalised when longer than 1e-12; z = 0.
void dirXY(const double d[3], double sign, double out[3]) {
    out[0] = sign * d[0], out[1] = sign * d[1], out[2] = 0;
    const double l = std::sqrt(out[0] * out[0] + out[1] * out[1]);
    if (l > 1e-12) out[0] /= l, out[1] /= l;
}

int Loc_SetLinCutEnds(int id, int n, const Pt3 *pts, EngrCutEnds *rec) {
    if (!pts || !rec || n < 2) return M5_CAUGHT;
    rec->id = id;
    for (int j = 0; j < 3; ++j) {
        rec->startPt[j] = pts[0][j];
        rec->startDir[j] = pts[1][j] - pts[0][j];
        rec->endPt[j] = pts[n - 1][j];
        rec->endDir[j] = pts[n - 2][j] - pts[n - 1][j];
    }
    // A zero direction stays zero.
    (void)RkV3Normalize(rec->startDir);
    (void)RkV3Normalize(rec->endDir);
    dirXY(rec->startDir, 1, rec->startDirXY);
    dirXY(rec->endDir, -1, rec->endDirXY);
    return M5_OK;
}

int Loc_SetArcCutEnds(int id, const EngrArcSeg *seg, EngrCutEnds *rec) {
    if (!seg || !rec) return M5_CAUGHT;
    const double *A = seg->start, *B = seg->end, *C = seg->centre, *N = seg->normal;
    const bool cw = seg->type == 1;
    const double r[3] = {A[0] - C[0], A[1] - C[1], A[2] - C[2]}, q[3] = {B[0] - C[0], B[1] - C[1], B[2] - C[2]};
    const double rxN[3] = {r[1] * N[2] - r[2] * N[1], r[2] * N[0] - r[0] * N[2], r[0] * N[1] - r[1] * N[0]};
    const double qxN[3] = {q[1] * N[2] - q[2] * N[1], q[2] * N[0] - q[0] * N[2], q[0] * N[1] - q[1] * N[0]};
    rec->id = id;
    // The tangent of travel: r x N turning clockwise about N, N x r the
    // other way; at the end it points back into the arc.
    for (int j = 0; j < 3; ++j) {
        rec->startPt[j] = A[j];
        rec->startDir[j] = cw ? rxN[j] : -rxN[j];
        rec->endPt[j] = B[j];
        rec->endDir[j] = cw ? -qxN[j] : qxN[j];
    }
    if (int st = RkV3Normalize(rec->startDir)) return st;
    dirXY(rec->startDir, 1, rec->startDirXY);
    if (int st = RkV3Normalize(rec->endDir)) return st;
    dirXY(rec->endDir, -1, rec->endDirXY);
    return M5_OK;
}

int Loc_OutputLinEndCut(int n, const Pt3 *pts, void *context, int grow, int *cap, int *count, EngrCutEnds **ends) {
    double box[6];
    M5BoxEmpty(box);
    for (int i = 0; i < n; ++i) M5BoxAddPt(box, pts[i]);
    int id = 0;
    if (int st = AddMill3Cut(2, n, pts, 0.0, context, kEngrCode, kEngrCode, box, &id)) return st;
    if (int st = M5Grow(ends, cap, (long long)*count + 1, grow)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = Loc_SetLinCutEnds(id, n, pts, &(*ends)[*count])) return st;
    ++*count;
    return M5_OK;
}

// One arc cut of the piece, its record at the count; the box widened.
int writeArc(EngrArcSeg *piece, void *context, int sense, int boxMode, double box[6], int *count,
             EngrCutEnds *ends) {
    M5ArcData data{};
    if (int st = CmBiarcToArcData(piece, RgTolPoint, &data)) return st;
    if (int st = CmArcGetBndBox(&data, boxMode, box)) return st;
    int id = 0;
    if (int st = AddArcCut(sense, &data, 0.0, context, kEngrCode, kEngrCode, box, &id)) return st;
    if (int st = Loc_SetArcCutEnds(id, piece, &ends[*count])) return st;
    ++*count;
    return M5_OK;
}

int Loc_OutputArcEndCut(const EngrArcSeg *seg, void *context, int grow, int *cap, int *count, EngrCutEnds **ends) {
    if (!seg || !cap || !count || !ends || (seg->type != 1 && seg->type != 2)) return M5_CAUGHT;
    double sweep = 0;
    if (int st = CmGetBiarcAng(seg, &sweep)) return st;
    // Room for a split arc.
    if (*count >= *cap - 2 || !*ends) {
        if (int st = M5Grow(ends, cap, (long long)*cap + (grow > 3 ? grow : 3), grow > 3 ? grow : 3)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    }
    const int sense = seg->type == 1 ? 1 : -1, boxMode = seg->type == 1 ? 3 : 4;
    double box[6];
    M5BoxEmpty(box);
    if (sweep < kSplitSweep) {
        EngrArcSeg piece = *seg;
        if (int st = CmAdjustArcNormalToXYZ(&piece)) return st;
        return writeArc(&piece, context, sense, boxMode, box, count, *ends);
    }
    EngrArcSeg pieces[3];
    int np = 0;
    if (int st = CmSplitBiarc3Seg(seg, &np, pieces)) return st;
    if (np < 1 || np > 3) return M5_CAUGHT;
    for (int k = 0; k < np; ++k)
        if (int st = CmAdjustArcNormalToXYZ(&pieces[k])) return st;
    for (int k = 0; k < np; ++k)
        if (int st = writeArc(&pieces[k], context, sense, boxMode, box, count, *ends)) return st;
    return M5_OK;
}

bool finitePts(int n, const Pt3 *pts) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(pts[i][0]) || !std::isfinite(pts[i][1]) || !std::isfinite(pts[i][2])) return false;
    return true;
}

// The fitted segments written in order: runs of lines as point cuts, arcs
// as arc cuts.
int writeFitted(int nSeg, const EngrArcSeg *segs, void *context, int grow, int *cap, int *count,
                EngrCutEnds **ends) {
    // Points of the run of lines s..e: the start points, then the last end.
    auto writeRun = [&](int s, int e) {
        Pt3 *run = nullptr;
        RkArrayGuard<Pt3> runGuard(&run, nullptr);
        const int m = e - s + 2;
        if (int st = M5AllocZero(&run, m)) return st;
        for (int k = s; k <= e; ++k)
            for (int j = 0; j < 3; ++j) run[k - s][j] = segs[k].start[j];
        for (int j = 0; j < 3; ++j) run[m - 1][j] = segs[e].end[j];
        return Loc_OutputLinEndCut(m, run, context, grow, cap, count, ends);
    };
    int s = 0;
    for (int k = 0; k < nSeg; ++k) {
        if (segs[k].type == 0) {
            if (k < nSeg - 1) continue;
            if (int st = writeRun(s, k)) return st;
            continue;
        }
        if (k > s)
            if (int st = writeRun(s, k - 1)) return st;
        s = k + 1;
        if (segs[k].type == 1 || segs[k].type == 2)
            if (int st = Loc_OutputArcEndCut(&segs[k], context, grow, cap, count, ends)) return st;
    }
    return M5_OK;
}

} // namespace

int AddSrfEngrCut(int n, const double (*pts)[3], void *context, const double box[6], int grow, int arcFit,
                  double tol, int *cap, int *count, EngrCutEnds **ends, double totalBox[6]) {
    if (n < 2) return M5_OK;
    if (!pts || !box || !cap || !count || !ends || !totalBox || !finitePts(n, pts)) return M5_REFUSED;
    const int before = *count;
    EngrArcSeg *segs = nullptr;
    int nSeg = 0;
    RkArrayGuard<EngrArcSeg> segGuard(&segs, nullptr);
    bool fitted = false;
    if (arcFit && RkCnvtPts3DLinArcs(n, pts, tol, 0.01 * tol, kFitMode, &nSeg, &segs) == 0) {
        fitted = true;
        if (int st = writeFitted(nSeg, segs, context, grow, cap, count, ends)) return st;
    }
    if (!fitted) {
        // A refused fitting hands back nothing, or what it left is dropped.
        M5Free(&segs);
        int id = 0;
        if (int st = AddMill3Cut(2, n, pts, 0.0, context, kEngrCode, kEngrCode, box, &id)) return st;
        if (int st = M5Grow(ends, cap, (long long)*count + 1, grow)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        if (int st = Loc_SetLinCutEnds(id, n, pts, &(*ends)[*count])) return st;
        ++*count;
    }
    if (*count > before) {
        if (before == 0)
            for (int k = 0; k < 6; ++k) totalBox[k] = box[k];
        else
            M5BoxAddBox(totalBox, box);
    }
    return M5_OK;
}
