// A drive line derived from the previous one: the link regions of every
// patch of the part surfaces at the step distance, cleaned of duplicates and
// joined nearest end to nearest end, with breaks where pieces lie apart.
#include "areacln/M5Slice.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

// Stations as arc length, unit tangents to the next point (zero where the
// two lie closer than 0.01 tol and at the end), and the box.
void prepareTube(M5MapList *prev, double tol) {
    M5MapPt *p = prev->pts;
    const int n = prev->n;
    M5BoxEmpty(M5BoxArr(&prev->box));
    p[0].station = 0;
    for (int i = 0; i < n; ++i) {
        M5BoxAddPt(M5BoxArr(&prev->box), p[i].loc.pt);
        if (i + 1 == n) {
            p[i].tangent[0] = p[i].tangent[1] = p[i].tangent[2] = 0;
            break;
        }
        double d[3];
        M5Sub(p[i + 1].loc.pt, p[i].loc.pt, d);
        const double len = M5Len(d);
        // The station advances by the true length even where the tangent is zeroed, so stations
        // never decrease along the line.
        p[i + 1].station = p[i].station + len;
        if (len < 0.01 * tol) d[0] = d[1] = d[2] = 0;
        else d[0] /= len, d[1] /= len, d[2] /= len;
        std::memcpy(p[i].tangent, d, sizeof d);
    }
}

} // namespace

// Collects the link pieces of all patches into `pcs`, drops duplicates, then chains the rest into
// `out` and sets the kinds. `prev` is modified: reversed on request, with its stations, tangents
// and box rewritten. A `prev` of fewer than two points returns M5_OK with `out` untouched, while
// finding no pieces empties it.
int RkTbDrLine(double tol, const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, double step,
               M5MapList *prev, int side, int reverse, const double *stepDir, const double dir[3], M5MapList *out) {
    if (!prev || prev->n < 2 || !prev->pts) return M5_OK;
    if (!out || !dir || nSrf < 0 || (nSrf > 0 && !srfs)) return M5_REFUSED;
    const double R = M5ToolRadius(profile);
    // With R = 5 and tol = 0.01 the break distance is max(0.5, 0.02) = 0.5; an empty profile has R
    // = 0 and leaves 2 tol.
    const double brk = std::fmax(0.1 * R, 2 * tol), brk2 = brk * brk, e = 0.01 * tol;
    if (reverse) M5MapListReverse(prev);
    prepareTube(prev, tol);

    int cap = 2 * nSrf + 10, count = 0;
    M5MapList *pcs = nullptr;
    // The guard takes addresses because both the array and its count change after this point; it
    // covers the early returns too.
    RkArrayGuard<M5MapList> pcsGuard(&pcs, &count, M5MapListRelease);
    if (int st = M5AllocZero(&pcs, cap)) return st;

    for (int j = 0; j < nSrf; ++j) {
        const M5PrjMap *map = srfs[j].map;
        if (!map) continue;
        const int first = count;
        for (int f = 0; f < map->nFaces && map->faces; ++f) {
            const M5PrjFace &face = map->faces[f];
            for (int k = 0; k < face.nPatches && face.patches; ++k)
                if (int st = RkTbLinkRegion(tol, step, prev, side, stepDir, &face.patches[k], &cap, &count, &pcs))
                    return st;
        }
        // Pieces from `first` on came from surface j. The index stored in their points later
        // decides how joints and breaks are treated.
        for (int i = first; i < count; ++i) {
            pcs[i].flag = 1;
            for (int k = 0; k < pcs[i].n; ++k) pcs[i].pts[k].srfIndex = j;
        }
    }
    out->n = 0;
    out->flag = 0;
    if (count == 0) return M5_OK;
    const int found = count;

    // `count` goes in by value, so the array keeps its length and the loops below have to pass
    // over emptied pieces.
    M5DropDupLines(tol, dir, pcs, count);
    long long left = 0;
    for (int i = 0; i < count; ++i) left += pcs[i].n;
    if (left == 0) return M5_OK;
    if (2 * left > INT_MAX) return M5_NOMEM;
    if (int st = M5Resize(&out->pts, 2 * left)) return st;
    out->cap = static_cast<int>(2 * left);

    // Join in rounds: the nearest end when it touches the line, else the
    // piece of lowest start.
    M5MapPt *o = out->pts;
    int n = 0;
    for (;;) {
        int S = -1, N = -1, nCand = 0;
        bool atLast = false;
        double best2 = 0;
        for (int i = 0; i < count; ++i) {
            const M5MapList &c = pcs[i];
            if (c.n < 2) continue;
            ++nCand;
            if (S < 0) {
                S = i;
            } else {
                const M5MapList &s = pcs[S];
                const double d = c.pts[0].station - s.pts[0].station;
                // Starts closer than e in station count as level: at tol = 0.1, e is 0.001, so
                // 2.0005 and 2.0 tie. If the start points also coincide, a piece with real extent
                // beats one shorter than tol, then the one whose second point is higher in z wins.
                if (d < -e) S = i;
                else if (std::fabs(d) < e && M5Near3(c.pts[0].loc.pt, s.pts[0].loc.pt, tol)) {
                    if (M5LineRange(s) < tol && M5LineRange(c) > tol) S = i;
                    else if (c.pts[1].loc.pt[2] > s.pts[1].loc.pt[2] + tol) S = i;
                }
            }
            if (n > 0) {
                const double d0 = M5Dist2(o[n - 1].loc.pt, c.pts[0].loc.pt);
                const double d1 = M5Dist2(o[n - 1].loc.pt, c.pts[c.n - 1].loc.pt);
                // The margin keeps the earlier find on a tie, so a piece's start is preferred to
                // its end.
                if (N < 0 || d0 < best2 - 1e-12) N = i, best2 = d0, atLast = false;
                if (d1 < best2 - 1e-12) N = i, best2 = d1, atLast = true;
            }
        }
        if (nCand == 0) break;
        int use = S, from = 0, stepK = 1;
        // Touching means within 2 tol, compared as squares. A piece met at its last point is then
        // copied backwards.
        if (n > 0 && best2 < 4 * tol * tol) {
            use = N;
            const M5MapList &c = pcs[N];
            from = atLast ? c.n - 1 : 0;
            stepK = atLast ? -1 : 1;
            // On one surface the shared point is not repeated, and kind 1 stops the joint from
            // counting as a crossing of kind 2 below. Between surfaces both points stay, so the
            // change of srfIndex remains visible.
            if (c.pts[from].srfIndex == o[n - 1].srfIndex) {
                o[n - 1].kind = 1;
                from += stepK;
            }
        } else if (nCand == 1 && n > 0 && o[n - 1].station > pcs[S].pts[pcs[S].n - 1].station + 1e-6) {
            pcs[S].n = 0;
            break;
        }
        M5MapList &c = pcs[use];
        for (int k = from; k >= 0 && k < c.n; k += stepK) {
            o[n] = c.pts[k];
            o[n].axisSrc = 0;
            std::memcpy(o[n].prjDir, dir, sizeof o[n].prjDir);
            ++n;
        }
        // Emptying the used piece removes it from the candidates, so every round consumes one and
        // the loop ends.
        c.n = 0;
    }

    // Kinds: a break between two trim-boundary crossings that end one stretch
    // and start the next farther apart than the break distance.
    if (n > 0) o[0].kind = 1;
    for (int i = 1; i + 1 < n; ++i) {
        // The previous kind is already the rewritten one, so two breaks cannot follow each other.
        // The n - 2 test also keeps the read of o[i + 2] inside the array.
        bool goesOn = o[i - 1].kind == 0 || i == n - 2 || o[i].station - o[i + 1].station > 1e-12 ||
                      o[i].kind != 2 || o[i + 1].kind != 2;
        // Two crossings on the same surface still go on if the point before or after them lies on
        // another surface.
        if (!goesOn && o[i].srfIndex == o[i + 1].srfIndex &&
            (o[i - 1].srfIndex != o[i].srfIndex || o[i + 2].srfIndex != o[i].srfIndex))
            goesOn = true;
        // With a break distance of 0.5, a gap of 0.4 stays joined (1) and one of 0.6 becomes a
        // break (0).
        o[i].kind = goesOn || M5Dist2(o[i].loc.pt, o[i + 1].loc.pt) <= brk2 ? 1 : 0;
    }
    out->n = n;
    // The flag reports the pieces found before duplicates were dropped, not the number joined.
    out->flag = found;
    return M5_OK;
}
