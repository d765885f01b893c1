// The drive line of one cutting plane: the part surfaces' slice lines, with
// duplicates dropped, joined along the station direction into one line with
// its breaks marked.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Slice.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

// A line faces the tool when its middle normal (or, on a surface that is
// never culled, the projection direction itself) points against the
// projection direction.
bool facesTool(const M5MapList &l, const M5SrfRec *srfs, const double dir[3]) {
    if (srfs[0].map && srfs[0].map->noCull) return dir[2] <= -1e-12;
    return M5Dot(l.pts[l.n / 2].loc.normal, dir) <= -1e-12;
}

// True when candidate c should replace the best start b.
bool betterStart(const M5MapList &c, const M5MapList &b, double e, double tol) {
    const M5MapPt &c0 = c.pts[0], &b0 = b.pts[0];
    if (c0.station < b0.station - e) return true;
    if (std::fabs(c0.station - b0.station) >= e) return false;
    if (c0.loc.pt[2] > b0.loc.pt[2] + tol) return true;
    if (!M5Near3(c0.loc.pt, b0.loc.pt, tol)) return false;
    if (M5LineRange(b) < tol && M5LineRange(c) > tol) return true;
    return c.pts[1].loc.pt[2] > b.pts[1].loc.pt[2] + tol;
}

// Height (against the projection direction) of a run of points of rising
// station at station s, by linear interpolation; the nearest end outside.
double heightAt(const M5MapPt *p, int n, double s, const double dir[3]) {
    auto h = [&](int k) { return -M5Dot(p[k].loc.pt, dir); };
    if (s <= p[0].station) return h(0);
    for (int k = 1; k < n; ++k)
        if (s <= p[k].station) {
            const double ds = p[k].station - p[k - 1].station;
            const double t = ds > 1e-12 ? (s - p[k - 1].station) / ds : 1.0;
            return h(k - 1) + t * (h(k) - h(k - 1));
        }
    return h(n - 1);
}

} // namespace

int M5PlaneDrLine(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const double normal[3],
                  const double P[3], const double Q[3], const double dir[3], double tol, double tiltLimit,
                  M5MapList *line) {
    if (!line || !normal || !P || !dir || nSrf < 0 || (nSrf > 0 && !srfs)) return M5_REFUSED;
    line->n = 0;
    line->flag = 0;
    if (nSrf == 0) return M5_OK;
    const double R = M5ToolRadius(profile), e = 0.01 * tol;

    int cap = 2 * nSrf + 10, count = 0;
    M5MapList *sl = nullptr;
    RkArrayGuard<M5MapList> slicesGuard(&sl, &count, M5MapListRelease);
    if (int st = M5AllocZero(&sl, cap)) return st;

    for (int j = 0; j < nSrf; ++j)
        if (int st = M5SrfPlaneXLines(j, srfs[j].map, normal, P, Q, dir, tol, &cap, &count, &sl)) return st;
    if (count == 0) return M5_OK;
    const int found = count;

    M5DropDupLines(tol, dir, sl, count);
    long long left = 0;
    for (int i = 0; i < count; ++i) left += sl[i].n;
    if (left == 0) return M5_OK;
    if (2 * left > INT_MAX) return M5_NOMEM;
    if (int st = M5Resize(&line->pts, 2 * left)) return st;
    line->cap = static_cast<int>(2 * left);

    // Join line by line along the station. The line runs one way: a piece
    // reaching back over stations the line already holds is not appended
    // with its stations running back; where two pieces overlap, the one the
    // tool meets first along the projection direction holds the overlap.
    M5MapPt *out = line->pts;
    int n = 0;
    const long long maxSteps = 4LL * count + 100;
    for (long long stepNo = 0; stepNo < maxSteps; ++stepNo) {
        int best = -1, nearest = -1, nCand = 0, joined = -1;
        double nearGap = 0;
        for (int i = 0; i < count; ++i) {
            const M5MapList &c = sl[i];
            if (c.n < 2) continue;
            if (n == 0) {
                if (M5LineRange(c) < tol || !facesTool(c, srfs, dir)) continue;
            } else if (c.pts[c.n - 1].station < out[n - 1].station + e) {
                // Nothing of it lies ahead of the line's end: it is kept only
                // where it lies above the line.
                const double m = 0.5 * (c.pts[0].station + c.pts[c.n - 1].station);
                if (!(heightAt(c.pts, c.n, m, dir) > heightAt(out, n, m, dir) + tol)) {
                    sl[i].n = 0;
                    continue;
                }
            }
            ++nCand;
            if (best < 0 || betterStart(c, sl[best], e, tol)) best = i;
            if (n > 0) {
                const M5MapPt &E = out[n - 1];
                const double g = std::fabs(c.pts[0].station - E.station);
                if (g < R && (nearest < 0 || g < nearGap - 1e-12)) nearest = i, nearGap = g;
                if (joined < 0 && M5Near3(c.pts[0].loc.pt, E.loc.pt, 2 * tol)) joined = i;
            }
        }
        if (nCand == 0) break;
        int use = joined >= 0 ? joined : best;
        if (joined < 0 && nearest >= 0 && n > 0) {
            const M5MapPt &E = out[n - 1];
            double r[3];
            M5Sub(sl[nearest].pts[0].loc.pt, E.loc.pt, r);
            if (sl[best].pts[0].station < E.station - R && M5Dot(r, r) < R * R) use = nearest;
        }
        M5MapList &c = sl[use];
        int from = 0;
        if (n > 0 && joined < 0 && c.pts[0].station < out[n - 1].station - e) {
            // Overlap: compare the two over its middle.
            const double s0 = c.pts[0].station, s1 = std::fmin(c.pts[c.n - 1].station, out[n - 1].station);
            const double m = 0.5 * (s0 + s1);
            if (heightAt(c.pts, c.n, m, dir) > heightAt(out, n, m, dir) + tol) {
                // The piece lies above: the line is cut back to its start,
                // and what the line held beyond it becomes a piece again.
                int k = n;
                while (k > 1 && out[k - 1].station > s0 + e) --k;
                if (k < n) {
                    if (count >= cap)
                        if (int st = M5MapListsRoom(&cap, &sl, (long long)count + 10)) return st;
                    M5MapList &tail = sl[count];
                    if (int st = M5AllocZero(&tail.pts, n - k)) return st;
                    std::memcpy(tail.pts, out + k, sizeof(M5MapPt) * (size_t)(n - k));
                    tail.n = tail.cap = n - k;
                    tail.flag = 1;
                    ++count;
                    n = k;
                }
            } else {
                // The piece lies below: only its stretch ahead of the line.
                while (from < c.n && c.pts[from].station <= out[n - 1].station + e) ++from;
            }
        }
        M5MapList &cc = sl[use];
        if (joined >= 0 && cc.pts[from].srfIndex == out[n - 1].srfIndex) {
            out[n - 1].kind = 1;
            ++from;
        }
        for (int k = from; k < cc.n; ++k) {
            out[n] = cc.pts[k];
            out[n].kind = 1;
            out[n].axisSrc = 0;
            std::memcpy(out[n].prjDir, dir, sizeof out[n].prjDir);
            ++n;
        }
        if (n > 0) out[n - 1].kind = 2;
        cc.n = 0;
    }

    // Breaks where joined pieces lie farther apart than the tool radius, and
    // the highest station reached before the line comes back.
    if (n > 0) {
        double lo = out[0].station, hi = out[0].station;
        int hiIdx = 0;
        for (int i = 0; i + 1 < n; ++i) {
            const double s = out[i].station;
            if (s < lo - e) lo = s;
            else if (s > hi + e) hi = s, hiIdx = i;
            if (out[i].kind == 2) out[i].kind = std::fabs(s - out[i + 1].station) <= R + e ? 1 : 0;
        }
        const double s = out[n - 1].station;
        if (!(s < lo - e) && s > hi + e) hiIdx = n - 1;
        if (tiltLimit < M5_RIGHT_ANGLE) n = hiIdx + 1;
    }
    line->n = n;
    line->flag = found;
    return M5_OK;
}
