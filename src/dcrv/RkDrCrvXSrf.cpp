// The pieces of a drive curve on one surface: the runs of every triangle of
// a cell joined into the cell's pieces, the pieces of all cells sorted and
// chained, and, without a direction, overlapping pieces of different
// surfaces settled in favour of the one nearer the curve.
#include "dcrv/M5Dcrv.h"

#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkDrCrvXSrf");

namespace {

double firstS(const M5MapList &p) { return p.pts[0].station; }
double lastS(const M5MapList &p) { return p.pts[p.n - 1].station; }

// Stable insertion sort of pieces [from, to) by the station of their first
// point (every piece has points).
void sortByFirstStation(M5MapList *p, int from, int to) {
    for (int i = from + 1; i < to; ++i) {
        const M5MapList x = p[i];
        int j = i;
        for (; j > from && firstS(p[j - 1]) > firstS(x); --j) p[j] = p[j - 1];
        p[j] = x;
    }
}

// Appends src's points from `from` on to dst, its point array grown to the
// needed count + 50 when short; dst's height range widened.
int appendPoints(M5MapList &dst, const M5MapList &src, int from) {
    const int add = src.n - from;
    if (add <= 0) return M5_OK;
    const long long need = (long long)dst.n + add;
    if (!dst.pts || need > dst.cap) {
        if (need + 50 > 0x7fffffff) return M5_NOMEM;
        if (int st = M5Resize(&dst.pts, need + 50)) return st;
        dst.cap = static_cast<int>(need + 50);
    }
    std::memcpy(dst.pts + dst.n, src.pts + from, sizeof(M5MapPt) * (size_t)add);
    for (int k = from; k < src.n; ++k) {
        const double h = src.pts[k].height;
        if (h < dst.sLo) dst.sLo = h;
        if (h > dst.sHi) dst.sHi = h;
    }
    dst.n = static_cast<int>(need);
    return M5_OK;
}

// The absolute heights of a piece's range, low first.
void absRange(const M5MapList &p, double *lo, double *hi) {
    const double a = std::fabs(p.sLo), b = std::fabs(p.sHi);
    *lo = a < b ? a : b, *hi = a < b ? b : a;
}

// True when the x, y box of the patch misses the curve's by more than tol.
bool missesInPlan(const double box[6], const M5Box &c, double tol) {
    return box[0] > c.xmax + tol || c.xmin - tol > box[1] || box[2] > c.ymax + tol || c.ymin - tol > box[3];
}

} // namespace

void M5DcrvPiecesFree(M5MapList **pieces, int cap) { M5MapListsFree(pieces, cap); }

int RkDrCrvXTriList(const M5ToolProfile *profile, const M5PrjTriCell *cell, const Dcrv *crv, const double *D,
                    double tol, int *cap, int *count, M5MapList **pieces) {
    if (!cell || cell->nTri <= 0 || !cell->tris) return M5_OK;
    int lcap = 0, lcount = 0;
    M5MapList *lp = nullptr;
    RkArrayGuard<M5MapList> lpGuard(&lp, &lcap, M5MapListRelease);  // every record up to the capacity

    for (int t = 0; t < cell->nTri; ++t) {
        const M5PrjTri &tri = cell->tris[t];
        if (tri.state < 0) continue;
        if (int st = RkDrCrvXTri(profile, &tri, crv, D, tol, &lcap, &lcount, &lp)) return st;
    }
    if (lcount == 0) return M5_OK;
    sortByFirstStation(lp, 0, lcount);

    if (!*pieces) {
        if (int st = M5AllocZero(pieces, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10;
    } else if (*count >= *cap) {
        if (int st = M5MapListsRoom(cap, pieces, (long long)*cap + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    }

    for (;;) {
        if (int st = M5EscFlag()) return st;
        // The piece not yet taken that starts first.
        int best = -1;
        for (int i = 0; i < lcount; ++i)
            if (lp[i].n > 0 && (best < 0 || firstS(lp[i]) < firstS(lp[best]) - 1e-12)) best = i;
        if (best < 0) break;
        M5MapList &rec = (*pieces)[*count];
        rec.n = 0;
        rec.sLo = 1e10, rec.sHi = -1e10;
        if (int st = appendPoints(rec, lp[best], 0)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        lp[best].n = -lp[best].n;
        // The pieces after it that start where the record ends.
        for (int i = best + 1; i < lcount; ++i) {
            if (lp[i].n <= 0) continue;
            if (M5Dist2(lp[i].pts[0].loc.pt, rec.pts[rec.n - 1].loc.pt) > tol * tol) break;
            if (int st = appendPoints(rec, lp[i], 1)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            lp[i].n = -lp[i].n;
        }
        rec.flag = 1;
        ++*count;
        if (*count >= *cap) {
            if (int st = M5MapListsRoom(cap, pieces, (long long)*cap + 10)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
        }
    }
    return M5_OK;
}

int RkDrCrvXSrf(const M5ToolProfile *profile, int srfIndex, const M5SrfRec *srf, const Dcrv *crv, const double *D,
                double tol, int *cap, int *count, M5MapList **pieces) {
    if (!srf || !srf->map || !crv || !cap || !count || !pieces) return M5_OK;
    const M5PrjMap *map = srf->map;
    const int c0 = *count;
    const bool vertical = D && (D[2] < -0.999999999999 || D[2] > 0.999999999999);
    for (int f = 0; f < map->nFaces && map->faces && map->cells; ++f) {
        const M5PrjFace &face = map->faces[f];
        for (int p = 0; p < face.nPatches && map->cells[f]; ++p) {
            if (vertical && face.patches && missesInPlan(face.patches[p].box, crv->box, tol)) continue;
            if (int st = RkDrCrvXTriList(profile, &map->cells[f][p], crv, D, tol, cap, count, pieces)) return st;
        }
    }
    if (*count == c0) return M5_OK;
    M5MapList *pc = *pieces;
    sortByFirstStation(pc, c0, *count);

    // Chains: a piece that starts where the growing one ends joins it.
    for (int i = c0; i < *count; ++i) {
        M5MapList &a = (*pieces)[i];
        a.flag = 1;
        if (a.n <= 0) continue;
        for (int j = i + 1; j < *count; ++j) {
            M5MapList &b = (*pieces)[j];
            if (b.n < 2) continue;
            const M5MapPt &end = a.pts[a.n - 1], &start = b.pts[0];
            if (std::fabs(end.station - start.station) > tol || M5Dist2(end.loc.pt, start.loc.pt) > tol * tol)
                continue;
            if (int st = appendPoints(a, b, 1)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            b.n = -b.n;
        }
    }

    // Without a direction, of two overlapping runs on different surfaces the
    // one clearly farther from the curve gives way.
    if (!D) {
        for (int i = c0; i < *count; ++i) {
            M5MapList &a = (*pieces)[i];
            for (int k = 0; k < c0 && a.n > 0; ++k) {
                M5MapList &o = (*pieces)[k];
                if (o.n <= 0) continue;
                double loI, hiI, loK, hiK;
                absRange(a, &loI, &hiI);
                absRange(o, &loK, &hiK);
                const double fa = firstS(a), la = lastS(a), fo = firstS(o), lo = lastS(o);
                if (std::fabs(fa - fo) < 1e-6 && std::fabs(la - lo) < 1e-6) {
                    if (loK > hiI + tol)
                        o.n = -o.n;
                    else if (loI > hiK + tol)
                        a.n = -a.n;
                } else if (fa < fo + 1e-12 && la > lo - 1e-12) {
                    if (loK > hiI + tol) o.n = -o.n;
                } else if (fa > fo - 1e-12 && lo + 1e-12 > la) {
                    if (loI > hiK + tol) a.n = -a.n;
                }
            }
        }
    }

    for (int i = c0; i < *count; ++i) {
        M5MapList &a = (*pieces)[i];
        for (int k = 0; k < a.n; ++k) a.pts[k].srfIndex = srfIndex;
    }
    return M5_OK;
}
