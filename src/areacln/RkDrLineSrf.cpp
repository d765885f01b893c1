// Operations on lines shared by the strategies: the duplicate test of two
// lines, reversing, appending, dropping duplicates, and the surface location
// at a station.
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

// Handles lines stored as arrays of points, each with a station and a surface location.
// M5DropDupLines compares station ranges and lets M5DrLineOnLine decide on the geometry, marking a
// duplicate by n = 0 while its storage stays until release. Points and loopInfo belong to their
// line, and merging takes them from the second line. The duplicate test and the station lookup
// both expect stations that rise along the line.
M5_SOURCE("src/areacln/RkDrLineSrf");

namespace {

// Station range of a line, low end first, swapped only when the first
// station exceeds the last by more than the slack.
void stationRange(const M5MapList &l, double slack, double *lo, double *hi) {
    *lo = l.pts[0].station, *hi = l.pts[l.n - 1].station;
    if (*lo > *hi + slack) {
        double t = *lo;
        *lo = *hi, *hi = t;
    }
}

} // namespace

// Asks whether b lies on a within half of tol, so a should be the line with the wider station
// range. If the stations of either line fall, the answer is 0.
int M5DrLineOnLine(double tol, const void *, const M5MapList *a, const M5MapList *b) {
    if (!a || !b || a->n < 1 || b->n < 1 || !a->pts || !b->pts) return 0;
    const double slack = 0.001 * tol, lim = 0.25 * tol * tol;
    const M5MapPt *A = a->pts, *B = b->pts;
    const int nA = a->n, nB = b->n;
    if (A[0].station > A[nA - 1].station + slack || B[0].station > B[nB - 1].station + slack) return 0;
    if (nA == 1) return 1;
    int j = 0;
    double s = B[0].station;
    for (int i = 1; i < nA; ++i) {
        double seg[3];
        M5Sub(A[i].loc.pt, A[i - 1].loc.pt, seg);
        const double seg2 = M5Dot(seg, seg);
        // j and s hold the first point of b not yet tested; a segment ending before it, or one
        // without length, has nothing to test.
        if (s - slack > A[i].station || seg2 < 1e-12) continue;
        int k = j;
        for (; k < nB; ++k) {
            if (B[k].station > A[i].station + slack) {
                j = k, s = B[k].station;
                break;
            }
            double w[3];
            M5Sub(B[k].loc.pt, A[i - 1].loc.pt, w);
            const double w2 = M5Dot(w, w), c = M5Dot(w, seg);
            if (nA == 2 && nB == 2 && (c < 0 || w2 > seg2 + lim)) return 0;
            // Squared distance from the segment's endless line, by Pythagoras. For tol = 0.1 the
            // limit is 0.0025: seg (10,0,0) and w (4,0.03,0) give 16.0009 - 1600/100 = 0.0009,
            // which passes.
            if (std::fabs(w2 - c * c / seg2) > lim) return 0;
        }
        if (k == nB) j = nB;
    }
    return 1;
}

// Stations move with their points, so a rising line becomes a falling one, which M5DrLineOnLine
// does not match.
void M5MapListReverse(M5MapList *line) {
    if (!line || line->n < 2 || !line->pts) return;
    for (int i = 0, k = line->n - 1; i < k; ++i, --k) {
        M5MapPt t = line->pts[i];
        line->pts[i] = line->pts[k];
        line->pts[k] = t;
    }
}

// Moves b's points from `start` on to the end of a and leaves b empty, even when nothing is
// appended. With a->n = 8, a->cap = 10, b->n = 5 and start = 1, need is 13, the capacity becomes
// 23 and a->n 12.
int M5MapListMerge(M5MapList *a, M5MapList *b, int start) {
    if (!a || !b || a == b) return M5_OK;
    if (start < 0) start = 0;
    const int nb = b->n > 0 && b->pts ? b->n : 0;
    if (start > nb) start = nb;
    const long long need = (long long)a->n + nb;
    if (need >= a->cap || !a->pts) {
        M5MapPt *pts = a->pts;
        if (int st = M5Resize(&pts, need + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        a->pts = pts;
        a->cap = static_cast<int>(need + 10);
    }
    if (nb > start) std::memcpy(a->pts + a->n, b->pts + start, sizeof(M5MapPt) * (size_t)(nb - start));
    a->n += nb - start;
    M5Free(&b->pts);
    M5Free(&b->loopInfo);
    std::memset(b, 0, sizeof *b);
    return M5_OK;
}

void M5DropDupLines(double tol, const double dir[3], M5MapList *lines, int count) {
    if (!lines) return;
    const double e = 0.01 * tol;
    for (int i = 0; i < count; ++i) {
        M5MapList &A = lines[i];
        if (A.n < 1 || !A.pts) continue;
        double aLo, aHi;
        stationRange(A, e, &aLo, &aHi);
        if (aHi - aLo < e) continue;
        for (int k = i + 1; k < count; ++k) {
            M5MapList &B = lines[k];
            if (B.n < 1 || !B.pts) continue;
            double bLo, bHi;
            stationRange(B, e, &bLo, &bHi);
            if (bHi - bLo < e) continue;
            // Equal ranges land here, so of two equal lines the later one is dropped.
            if (bLo > aLo - e && aHi + e > bHi) {
                if (M5DrLineOnLine(tol, dir, &A, &B)) B.n = 0;
            } else if (aLo > bLo - e && bHi + e > aHi) {
                if (M5DrLineOnLine(tol, dir, &B, &A)) {
                    A.n = 0;
                    break;
                }
            }
        }
    }
}

void M5MapListRelease(M5MapList *line) {
    M5Free(&line->pts);
    M5Free(&line->loopInfo);
}

void M5MapListsFree(M5MapList **lines, int count) {
    if (!lines || !*lines) return;
    for (int i = 0; i < count; ++i) M5MapListRelease(&(*lines)[i]);
    M5Free(lines);
}

// newCap is the total wanted, not an addition. New entries are zeroed so that M5MapListsFree can
// also release lines that were never filled.
int M5MapListsRoom(int *cap, M5MapList **lines, long long newCap) {
    const int old = *lines ? *cap : 0;
    if (newCap > INT_MAX) return M5_NOMEM;
    if (int st = M5Resize(lines, newCap)) return st;
    if (newCap > old) std::memset(*lines + old, 0, sizeof(M5MapList) * (size_t)(newCap - old));
    *cap = static_cast<int>(newCap);
    return M5_OK;
}

extern "C" MILL5_API int RkDrLineXpt(void *, const M5MapList *line, double station, M5SrfPt *loc) {
    const double slack = 1e-12;
    if (!line || !loc || line->n < 1 || !line->pts || std::isnan(station)) return -1;
    const M5MapPt *p = line->pts;
    const int n = line->n;
    if (station < p[0].station - slack || station > p[n - 1].station + slack) return -1;
    for (int k = 1; k < n; ++k) {
        const double s0 = p[k - 1].station, s1 = p[k].station;
        // The first segment holding the station wins, and its end point supplies the returned
        // surface index. Station 2.5 between 0 and 10 interpolates at 0.25; a segment without
        // station length cannot be interpolated, so its end with the greater z is taken.
        if (!(s0 - slack < station && station < s1 + slack)) continue;
        if (std::fabs(s1 - s0) >= 1e-12) {
            M5SrfPtInterp(&p[k - 1].loc, &p[k].loc, (station - s0) / (s1 - s0), loc);
        } else {
            *loc = p[k - 1].loc.pt[2] > p[k].loc.pt[2] ? p[k - 1].loc : p[k].loc;
        }
        return p[k].srfIndex;
    }
    return -1;
}
