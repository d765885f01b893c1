// Laying a drive curve on the part surfaces: the pieces of every surface,
// filtered and joined one after another along the curve's arc length into
// one drive line, with its breaks, the cut at its peak and the loops at a
// change of surface removed.
#include "dcrv/M5Dcrv.h"

#include "areacln/M5Slice.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kHalfPi = 1.5707963267958966;

double sFirst(const M5MapList &p) { return p.pts[0].station; }
double sLast(const M5MapList &p) { return p.pts[p.n - 1].station; }

// Station span of a piece, low end first; swapped only when the first
// station exceeds the last by more than the slack.
void span(const M5MapList &p, double slack, double *lo, double *hi) {
    *lo = sFirst(p), *hi = sLast(p);
    if (*lo > *hi + slack) {
        const double t = *lo;
        *lo = *hi, *hi = t;
    }
}

// The larger of a piece's absolute heights.
double farHeight(const M5MapList &p) { return std::fmax(std::fabs(p.sLo), std::fabs(p.sHi)); }

// Joins the pieces into the drive line.
struct Joiner {
    int nSrf;
    const M5SrfRec *srfs;
    const double *D;
    double tol, R;
    M5MapList *pieces;
    int count;
    M5MapList *line;
    double lowestSLo = 1e300;  // lowest sLo of the pieces appended so far

    const M5MapPt &L() const { return line->pts[line->n - 1]; }

    // The shared-edge test of L's surface (first) against a surface.
    bool sameEdge(int srfB) const {
        const int a = L().srfIndex;
        if (a < 0 || a >= nSrf || srfB < 0 || srfB >= nSrf) return false;
        return M5SrfSameEdge(tol, 0, &srfs[a], &srfs[srfB]) == 1;
    }

    bool isCandidate(const M5MapList &p) const {
        if (p.n < (D ? 2 : 1)) return false;
        const bool empty = line->n == 0;
        if (empty) return !(D && std::fabs(sFirst(p) - sLast(p)) < 0.01 * tol);
        const double hL = L().height, hF = p.pts[0].height;
        if ((hL > R && hF < -R) || (hL < -R && hF > R)) return false;
        if (sLast(p) < L().station + 1e-6 && p.sHi - p.sLo < R) return false;
        return true;
    }

    // Whether candidate c replaces the best b on a tie of first stations.
    bool winsTie(const M5MapList &c, const M5MapList &b) const {
        const M5MapPt &fc = c.pts[0], &fb = b.pts[0];
        if (line->n == 0 && !D) {
            const double mc = farHeight(c), mb = farHeight(b), thr = R + 0.01 * tol;
            if (mc < thr && mb > thr) return true;
            if (mc < thr && mb < thr && mc < mb - 1e-6) return true;
            if (mc > thr && mb < thr) return false;
            return fc.loc.normal[2] > fb.loc.normal[2] + 1e-12;
        }
        if (line->n == 0) return -M5Dot(D, fc.loc.normal) > -M5Dot(D, fb.loc.normal) + 1e-12;
        if (fc.loc.pt[2] > fb.loc.pt[2] + tol) return true;
        return M5Within3(fc.loc.pt, fb.loc.pt, tol) &&
               M5Dot(fc.loc.normal, L().loc.normal) > M5Dot(fb.loc.normal, L().loc.normal) + 1e-12;
    }

    // Appends a piece (from its second point for a same-surface
    // continuation) and marks it used.
    void append(M5MapList &p, bool fromSecond) {
        bool passed = false;
        for (int k = fromSecond ? 1 : 0; k < p.n; ++k) {
            const M5MapPt &q = p.pts[k];
            if (line->n > 0 && q.srfIndex == L().srfIndex && q.station < L().station + 1e-12) {
                passed = true;
                continue;
            }
            if (line->n >= line->cap) break;  // never grows: the room was made for every point
            if (passed && line->n > 0) line->pts[line->n - 1].kind = 1;
            line->pts[line->n] = q;
            line->pts[line->n].kind = 1;
            ++line->n;
        }
        if (line->n > 0) line->pts[line->n - 1].kind = 2;
        if (p.sLo < lowestSLo) lowestSLo = p.sLo;
        p.n = 0;
    }

    // One pass: picks the next piece and appends it. False when the
    // ordering ends.
    bool pass() {
        const bool empty = line->n == 0;
        int best = -1, nearest = -1, candidates = 0;
        double nearestGap = 0;
        bool continuation = false, sameSurface = false;
        for (int i = 0; i < count; ++i) {
            M5MapList &c = pieces[i];
            if (!isCandidate(c)) continue;
            ++candidates;
            const double s = sFirst(c);
            if (best < 0) {
                best = i;
            } else {
                const double S = sFirst(pieces[best]);
                if (s < S - 0.01 * tol) {
                    if (empty || S > L().station + 0.01 * tol || sameEdge(c.pts[0].srfIndex)) best = i;
                } else if (std::fabs(s - S) < 0.01 * tol) {
                    if (winsTie(c, pieces[best])) best = i;
                } else if (s > S + 0.01 * tol) {
                    if (!empty && s < L().station - 0.01 * tol && sameEdge(c.pts[0].srfIndex)) best = i;
                }
            }
            if (empty) continue;
            const double g = s - L().station;
            if (std::fabs(g) < R && (nearest < 0 || std::fabs(g) < std::fabs(nearestGap) - 1e-12))
                nearest = i, nearestGap = g;
            if (M5Within3(c.pts[0].loc.pt, L().loc.pt, 2 * tol) && std::fabs(s - L().station) < 2 * tol) {
                continuation = true;
                nearest = -1;
                best = i;
                if (c.pts[0].srfIndex == L().srfIndex) {
                    sameSurface = true;
                    line->pts[line->n - 1].kind = 1;
                } else {
                    double bestDot = std::fabs(M5Dot(c.pts[0].loc.normal, L().loc.normal));
                    for (int j = i + 1; j < count; ++j) {
                        const M5MapList &o = pieces[j];
                        if (o.n < 2 || !M5Within3(o.pts[0].loc.pt, L().loc.pt, 2 * tol)) continue;
                        const double d = std::fabs(M5Dot(o.pts[0].loc.normal, L().loc.normal));
                        if (d > bestDot) bestDot = d, best = j;
                    }
                }
                break;
            }
        }
        if (best < 0) return false;
        M5MapList *chosen = &pieces[best];
        if (!empty && !continuation && candidates == 1 && sLast(*chosen) < L().station - 1e-6) {
            chosen->n = 0;
            return false;
        }
        if (!empty) {
            if (sLast(*chosen) < L().station + 1e-6 && chosen->sHi < lowestSLo - tol) {
                chosen->n = 0;
                return false;
            }
            if (!continuation && nearest >= 0 && sFirst(*chosen) < L().station - R &&
                M5Dist2(pieces[nearest].pts[0].loc.pt, L().loc.pt) < R * R)
                chosen = &pieces[nearest];
        }
        const double endS = empty ? -1 : L().station;
        if (std::fmax(sFirst(*chosen), sLast(*chosen)) < endS + 1e-12) {
            if (empty || !sameEdge(chosen->pts[0].srfIndex)) {
                chosen->n = 0;
                return true;
            }
        }
        append(*chosen, continuation && sameSurface && chosen == &pieces[best]);
        return true;
    }
};

} // namespace

int M5DrLineCutLoops(double tol, M5MapList *line) {
    if (!line || !line->pts || line->n < 3) return 0;
    M5MapPt *p = line->pts;
    const int n = line->n;
    const double tol2 = tol * tol;
    int i = 0;
    while (i < n) {
        int j = i + 1;
        while (j < n && p[j].srfIndex == p[i].srfIndex) ++j;
        if (j >= n) break;
        if (!(p[j].station < p[j - 1].station - 1e-12)) {
            i = j;
            continue;
        }
        // The line steps back: the tail of i's run above the new run's start.
        const int srfOld = p[i].srfIndex, srfNew = p[j].srfIndex;
        int k0 = j - 1;
        while (k0 - 1 >= 0 && p[k0 - 1].kind != -1 && p[k0 - 1].srfIndex == srfOld &&
               p[k0 - 1].station > p[j].station - 1e-12)
            --k0;
        int next = j;
        int m = j;
        bool cut = false;
        for (int k = k0; k + 1 <= j - 1 && m + 1 < n && !cut; ++k) {
            for (;;) {
                const double s1[6] = {p[k].loc.pt[0],     p[k].loc.pt[1],     p[k].loc.pt[2],
                                      p[k + 1].loc.pt[0], p[k + 1].loc.pt[1], p[k + 1].loc.pt[2]};
                const double s2[6] = {p[m].loc.pt[0],     p[m].loc.pt[1],     p[m].loc.pt[2],
                                      p[m + 1].loc.pt[0], p[m + 1].loc.pt[1], p[m + 1].loc.pt[2]};
                double x1[3], x2[3], t1 = 0, t2 = 0;
                if (RkDistLnSegSeg(s1, s2, x1, &t1, x2, &t2) < tol2) {
                    // Old run: the points after the crossing go.
                    if (t1 < 1e-6) {
                        for (int r = k + 1; r <= j - 1; ++r) p[r].kind = -1;
                    } else {
                        for (int r = k + 2; r <= j - 1; ++r) p[r].kind = -1;
                        if (t1 < 0.999999) {
                            const M5SrfPt a = p[k].loc, b = p[k + 1].loc;
                            M5SrfPtInterp(&a, &b, t1, &p[k + 1].loc);
                            p[k + 1].station = p[k].station + t1 * (p[k + 1].station - p[k].station);
                        }
                    }
                    // New run: the points before the crossing go.
                    if (t2 > 0.999999) {
                        for (int r = j; r <= m; ++r) p[r].kind = -1;
                        next = m + 1;
                    } else {
                        for (int r = j; r <= m - 1; ++r) p[r].kind = -1;
                        if (t2 > 1e-6) {
                            const M5SrfPt a = p[m].loc, b = p[m + 1].loc;
                            M5SrfPtInterp(&a, &b, t2, &p[m].loc);
                            p[m].station = p[m].station + t2 * (p[m + 1].station - p[m].station);
                        }
                        next = m;
                    }
                    cut = true;
                    break;
                }
                if (p[m + 1].station > p[k + 1].station + 1e-12) break;
                if (m + 2 < n && p[m + 2].srfIndex == srfNew && p[k + 1].station - 1e-12 > p[m + 1].station) {
                    ++m;
                    continue;
                }
                break;
            }
        }
        i = next;
    }
    int w = 0;
    for (int r = 0; r < n; ++r)
        if (p[r].kind != -1) p[w++] = p[r];
    line->n = w;
    return 0;
}

int RkDrCrvOnSrfs(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const Dcrv *crv, const double *dir,
                  double tol, double maxTilt, M5MapList *line) {
    if (!line) return M5_OK;
    line->n = 0;
    line->flag = 0;
    if (!srfs || nSrf <= 0 || !crv || !crv->pts || crv->n <= 0) return M5_OK;
    const double R = std::fmax(tol, M5ToolRadius(profile));

    // The piece array, freed with every piece's points on every exit.
    int cap = 0, count = 0;
    M5MapList *pieces = nullptr;
    RkArrayGuard<M5MapList> piecesGuard(&pieces, &cap, M5MapListRelease);  // every record up to the capacity
    const long long want = 2LL * nSrf + 10;
    if (want > 0x7fffffff) return M5_NOMEM;
    if (int st = M5AllocZero(&pieces, want)) return st;
    cap = static_cast<int>(want);
    for (int i = 0; i < cap; ++i) pieces[i].sLo = 1e6, pieces[i].sHi = -1e6;

    const bool vertical = dir && (dir[2] < -0.999999999999 || dir[2] > 0.999999999999);
    for (int j = 0; j < nSrf; ++j) {
        const M5PrjMap *map = srfs[j].map;
        if (!map) continue;
        if (vertical) {
            const double *b = map->box;
            const M5Box &c = crv->box;
            if (b[0] > c.xmax + tol || c.xmin - tol > b[1] || b[2] > c.ymax + tol || c.ymin - tol > b[3]) continue;
        }
        if (int st = RkDrCrvXSrf(profile, j, &srfs[j], crv, dir, tol, &cap, &count, &pieces)) return st;
    }
    if (count == 0) return M5_OK;

    // Far pieces: without a direction, the pieces beyond the tool's reach
    // give way when pieces within it hold two points or more.
    if (!dir) {
        const double thr = R + 0.01 * tol;
        long long near = 0;
        for (int i = 0; i < count; ++i)
            if (pieces[i].n > 0 && std::fabs(pieces[i].sLo) < thr && std::fabs(pieces[i].sHi) < thr) near += pieces[i].n;
        if (near >= 2)
            for (int i = 0; i < count; ++i)
                if (pieces[i].n > 0 && std::fabs(pieces[i].sLo) > thr && std::fabs(pieces[i].sHi) > thr) pieces[i].n = 0;
    }

    // Duplicates: of two pieces of which one runs along the other within
    // the other's station span, the inner one goes.
    const double slack = 0.01 * tol;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].n <= 0) continue;
        double loI, hiI;
        span(pieces[i], slack, &loI, &hiI);
        if (hiI - loI < slack) continue;
        for (int j = i + 1; j < count && pieces[i].n > 0; ++j) {
            if (pieces[j].n <= 0) continue;
            double loJ, hiJ;
            span(pieces[j], slack, &loJ, &hiJ);
            if (hiJ - loJ < slack) continue;
            if (loJ > loI - slack && hiJ < hiI + slack) {
                if (M5DrLineOnLine(tol, dir, &pieces[i], &pieces[j])) pieces[j].n = 0;
            } else if (loI > loJ - slack && hiI < hiJ + slack) {
                if (M5DrLineOnLine(tol, dir, &pieces[j], &pieces[i])) pieces[i].n = 0;
            }
        }
    }
    long long left = 0;
    for (int i = 0; i < count; ++i)
        if (pieces[i].n > 0) left += pieces[i].n;
    if (left == 0) return M5_OK;
    if (2 * left > 0x7fffffff) return M5_NOMEM;
    if (int st = M5Resize(&line->pts, 2 * left)) return st;
    line->cap = static_cast<int>(2 * left);

    Joiner J{nSrf, srfs, dir, tol, R, pieces, count, line};
    while (J.pass()) {
    }

    // Kinds, and the peak: the point where the station last rose above
    // every station before it.
    M5MapPt *p = line->pts;
    const int n = line->n;
    if (n > 0) {
        int peak = 0;
        double high = p[0].station;
        for (int k = 1; k < n; ++k)
            if (p[k].station > high + 0.01 * tol) high = p[k].station, peak = k;
        for (int k = 0; k + 1 < n; ++k) {
            if (!dir)
                p[k].kind = 1;
            else if (p[k].kind == 2)
                p[k].kind = p[k + 1].station <= p[k].station + R + 0.01 * tol ? 1 : 0;
        }
        p[n - 1].kind = 2;
        if (maxTilt < kHalfPi) {
            line->n = peak + 1;
            p[peak].kind = 2;  // a non-empty line ends with kind 2
        }
    }
    line->flag = count;
    return M5DrLineCutLoops(tol, line);
}
