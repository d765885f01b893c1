// Start points on point lists: a closed list is rotated to begin at its
// point nearest to a start point (the foot on the nearest segment when that
// lies inside the segment), an open one reversed when its end lies nearer.
// One algorithm on three point layouts: plain points, guide-line points and
// the points of a surface loop.
#include "dcrv/M5Dcrv.h"

#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Vec.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkStartPtsByPt");

namespace {

// Foot parameters this close to a segment's ends count as the end itself.
constexpr double kEndParam = 1e-6;

enum class Layout { Plain, Cam, Map };

using Pt3 = double[3];

const double *posOf(const Pt3 &p) { return p; }
const double *posOf(const CamPt &p) { return p.pt; }
const double *posOf(const M5MapPt &p) { return p.loc.pt; }

template <class T> void copyPt(const T &from, T &to) { std::memcpy(&to, &from, sizeof(T)); }

// The interpolated point at t between a and b.
void footOf(const Pt3 &a, const Pt3 &b, double t, Pt3 &out) { M5Lerp3(a, b, t, out); }
// All eight values of a guide-line point or surface location; the vector
// in the place of the normal back to unit length.
template <class S> void footOfLoc(const S &a, const S &b, double t, S &out) {
    out.u = a.u + t * (b.u - a.u);
    out.v = a.v + t * (b.v - a.v);
    M5Lerp3(a.pt, b.pt, t, out.pt);
    M5Lerp3(a.normal, b.normal, t, out.normal);
    M5UnitIfLong(out.normal);
}
void footOf(const CamPt &a, const CamPt &b, double t, CamPt &out) { footOfLoc(a, b, t, out); }
// A copy of a whose surface location is interpolated the same way.
void footOf(const M5MapPt &a, const M5MapPt &b, double t, M5MapPt &out) {
    out = a;
    footOfLoc(a.loc, b.loc, t, out.loc);
}

bool surfaceChanges(const M5MapPt &a, const M5MapPt &b) { return a.srfIndex != b.srfIndex; }

// The nearest segment of a closed list: b the index of its first point, t
// its foot parameter, best the squared distance (the first strictly
// smallest wins). A surface loop's later segment as near, shorter than tol
// and crossing from one surface to another takes over with its second
// point as the start.
template <Layout L, class T> struct Nearest {
    int b = 0;
    double t = 0;
    double best = M5_NOT_FOUND;
};

template <Layout L, class T> Nearest<L, T> nearestSegment(double tol, const double P[3], const T *pts, int n) {
    Nearest<L, T> r;
    for (int k = 1; k < n; ++k) {
        double seg[6], foot[3], t = 0;
        M5Copy3(posOf(pts[k - 1]), seg);
        M5Copy3(posOf(pts[k]), seg + 3);
        const double d = RkDistPtSeg(P, seg, foot, &t);
        if (d < r.best) {
            r.best = d, r.b = k - 1, r.t = t;
        } else if constexpr (L == Layout::Map) {
            if (std::fabs(d - r.best) <= 1e-12 && M5Dist2(seg, seg + 3) < tol * tol &&
                surfaceChanges(pts[k - 1], pts[k]))
                r.b = k, r.t = 0;
        }
    }
    return r;
}

// What goes first: the foot inside the segment, point b, or (not with
// plain points) nothing, the list then beginning with point b + 1.
enum class Start { Foot, PointB, NextPoint };

// The closed-list step on n points of pts (the array holds at least n).
// Returns 0, or the allocator's status with everything unchanged. `grow`
// is the new capacity of the array, written to *cap (when given) once the
// array has it.
template <Layout L, class T>
int startClosed(const char *func, double tol, const double P[3], int *n, T **pts, long long grow, int *cap,
                double *best) {
    const int count = *n;
    Nearest<L, T> near = nearestSegment<L>(tol, P, *pts, count);
    if (best) *best = near.best;
    if (near.b == 0 && near.t < kEndParam) return M5_OK;

    int b = near.b;
    double t = near.t;
    Start start;
    T s{};
    if constexpr (L == Layout::Plain) {
        if (t > 1 - kEndParam) ++b, t = 0;
        start = t < kEndParam ? Start::PointB : Start::Foot;
    } else {
        start = t < kEndParam ? Start::PointB : t < 1 - kEndParam ? Start::Foot : Start::NextPoint;
    }
    if (start == Start::Foot)
        footOf((*pts)[b], (*pts)[b + 1], t, s);
    else if (start == Start::PointB)
        copyPt((*pts)[b], s);

    // Points 0 to b move behind the rest.
    T *saved = nullptr;
    if (int st = M5Alloc(&saved, (long long)b + 1)) {
        M5_LOG_AS(func, M5ERR_NO_MEMORY);
        return st;
    }
    RkArrayGuard<T> guard(&saved, nullptr);
    std::memcpy(saved, *pts, sizeof(T) * (b + 1));
    if (int st = M5Resize(pts, grow)) {
        M5_LOG_AS(func, M5ERR_NO_MEMORY);
        return st;
    }
    if (cap) *cap = static_cast<int>(grow);

    T *p = *pts;
    int m = 0;
    if (start != Start::NextPoint) copyPt(s, p[m++]);
    std::memmove(&p[m], &p[b + 1], sizeof(T) * (count - 1 - b));
    m += count - 1 - b;
    // The old first point repeats the old last one, except where a surface
    // loop's seam joins two surfaces: both of its points stay.
    const int from = L == Layout::Map ? 0 : 1;
    std::memcpy(&p[m], &saved[from], sizeof(T) * (b + 1 - from));
    m += b + 1 - from;

    const double d2 = M5Dist2(posOf(p[m - 1]), posOf(p[0]));
    bool close = d2 > tol * tol || (d2 > 1e-12 && start == Start::Foot);
    if constexpr (L == Layout::Map) close = close || (d2 < tol * tol && surfaceChanges(p[m - 1], p[0]));
    if (close) {
        copyPt(p[0], p[m]);
        ++m;
    }
    *n = m;
    return M5_OK;
}

template <class T> bool isClosed(double tol, const T *pts, int n) {
    return M5Dist2(posOf(pts[n - 1]), posOf(pts[0])) <= tol * tol;
}

// Reverses an open list when its end lies more than tol nearer to P than
// its beginning; returns whether it did. d is the distance from P to the
// list's first point afterwards.
template <class T> bool reverseOpen(double tol, const double P[3], T *pts, int n, double *d) {
    const double d0 = std::sqrt(M5Dist2(P, posOf(pts[0])));
    const double d1 = std::sqrt(M5Dist2(P, posOf(pts[n - 1])));
    const bool reverse = d0 - tol > d1;
    if (reverse)
        for (int i = 0; i < n / 2; ++i) {
            T tmp;
            copyPt(pts[i], tmp);
            copyPt(pts[n - 1 - i], pts[i]);
            copyPt(tmp, pts[n - 1 - i]);
        }
    if (d) *d = reverse ? d1 : d0;
    return reverse;
}

} // namespace

int RkStartPtsByPt(double tol, const double P[3], int *n, double (**pts)[3]) {
    if (!P || !n || !pts || !*pts || *n < 2) return M5_OK;
    if (!isClosed(tol, *pts, *n)) return reverseOpen(tol, P, *pts, *n, nullptr) ? 1 : 0;
    return startClosed<Layout::Plain>("RkStartPtsByPt", tol, P, n, pts, (long long)*n + 2, nullptr, nullptr) ? -1 : 0;
}

int StartCamPtByPt(double tol, const double P[3], int *n, CamPt **pts, double *dist) {
    if (dist) *dist = M5_NOT_FOUND;
    if (!P || !n || !pts || !*pts || *n < 2) return M5_OK;
    if (!isClosed(tol, *pts, *n)) {
        reverseOpen(tol, P, *pts, *n, dist);
        return M5_OK;
    }
    return startClosed<Layout::Cam>("StartCamPtByPt", tol, P, n, pts, (long long)*n + 2, nullptr, dist);
}

int StartMapPtByPt(double tol, const double P[3], M5MapList *loop, double *dist) {
    if (dist) *dist = M5_NOT_FOUND;
    if (!P || !loop || !loop->pts || loop->n < 2) return M5_OK;
    if (!isClosed(tol, loop->pts, loop->n)) return M5_OK;
    return startClosed<Layout::Map>("StartMapPtByPt", tol, P, &loop->n, &loop->pts, (long long)loop->n + 10,
                                    &loop->cap, dist);
}
