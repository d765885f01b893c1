// Closed paths of side and tube cutting: running on past the start by an
// overlap, and moving the start to a point and on along the path.
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

bool passUsable(const M5Pass *pass) {
    if (!pass || pass->n < 0 || (pass->n > 0 && !pass->locs)) return false;
    for (int i = 0; i < pass->n; ++i)
        if (!M5Finite3(pass->locs[i].tip)) return false;
    return true;
}

// At least 4 locations, the last one's tip within tol of the first's.
bool isClosed(double tol, const M5Pass *pass) {
    return pass->n >= 4 && M5Dist2(pass->locs[pass->n - 1].tip, pass->locs[0].tip) <= tol * tol;
}

// A unit vector interpolated at f and renormalised when it does not vanish.
void lerpUnit(const double a[3], const double b[3], double f, double out[3]) {
    store(unit(lerp(load(a), load(b), f)), out);
}

// A copy of a moved to fraction f towards b: tip, contact point, axis and
// projection direction interpolated; the drive parameter only when the two
// differ by more than tol.
void interpolate(const M5ToolLoc &a, const M5ToolLoc &b, double f, double tol, M5ToolLoc *out) {
    M5ToolLoc r = a;
    M5Lerp3(a.tip, b.tip, f, r.tip);
    M5Lerp3(a.hit.pt, b.hit.pt, f, r.hit.pt);
    lerpUnit(a.axis, b.axis, f, r.axis);
    lerpUnit(a.prjDir, b.prjDir, f, r.prjDir);
    if (std::fabs(b.param - a.param) > tol) r.param = a.param + f * (b.param - a.param);
    *out = r;
}

double stepLen(const M5ToolLoc *locs, int k) { return std::sqrt(M5Dist2(locs[k].tip, locs[k - 1].tip)); }

} // namespace

extern "C" MILL5_API int SideAddOverlap(double tol, double overlap, M5Pass *pass, double *added) {
    if (!std::isfinite(tol) || std::isnan(overlap) || !passUsable(pass)) return M5_REFUSED;
    if (pass->n <= 3 || !(overlap >= tol) || !isClosed(tol, pass)) return M5_OK;
    const int n = pass->n, m = n < 10 ? n : 10;
    const long long need = (long long)n + 1 + m;
    if (pass->cap < need) {
        if (need > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(&pass->locs, need)) return st;
        pass->cap = static_cast<int>(need);
    }
    M5ToolLoc *locs = pass->locs;
    locs[n - 1].kind = M5LOC_CUT;
    locs[n] = locs[n - 1];
    int count = n + 1;
    double L = 0;
    bool reached = false;
    for (int k = 1; k < m && !reached; ++k) {
        const double d = stepLen(locs, k);
        if (!std::isfinite(d)) break;  // coordinates too far apart to measure
        L += d;
        if (L >= overlap + 1e-6) {
            interpolate(locs[k - 1], locs[k], (overlap - (L - d)) / d, tol, &locs[count++]);
            reached = true;
        } else {
            locs[count++] = locs[k];
            reached = std::fabs(L - overlap) < 1e-6;
        }
    }
    pass->n = count;
    if (added) *added = reached ? overlap : L;
    return M5_OK;
}

extern "C" MILL5_API int SideShiftStartPt(double tol, double shift, const double pt[3], const double dir[3],
                                          M5Pass *pass) {
    if (!std::isfinite(tol) || !std::isfinite(shift) || !passUsable(pass) || (pt && !M5Finite3(pt)) ||
        (dir && !M5Finite3(dir)))
        return M5_REFUSED;
    if (!isClosed(tol, pass)) return M5_OK;
    const int n = pass->n;
    M5ToolLoc *work = nullptr;
    if (int st = M5Alloc(&work, (long long)n + 2)) return st;
    RkArrayGuard<M5ToolLoc> guard(&work, nullptr);
    M5ToolLoc *locs = pass->locs;

    // The start moves to the segment nearest the point on which the axis
    // agrees with the direction; the shift then counts from its first end.
    if (pt && dir) {
        double best = 1e12, bestT = 0;
        int bi = -1;
        for (int i = 0; i + 1 < n; ++i) {
            if (M5Dot(locs[i].axis, dir) <= 1e-6 || M5Dot(locs[i + 1].axis, dir) <= 1e-6) continue;
            double t = 0;
            const double d = RkDistPntLin(pt, locs[i].tip, locs[i + 1].tip, nullptr, &t);
            if (t >= -1e-6 && t <= 1.000001 && d < best) best = d, bestT = t, bi = i;
        }
        if (bi >= 0) {
            shift += std::sqrt(M5Dist2(locs[bi].tip, locs[bi + 1].tip)) * bestT;
            if (bi > 0) {
                // Locations bi .. n-2, then 0 .. bi: the path ends at its new
                // start again.
                std::memcpy(work, locs + bi, sizeof(M5ToolLoc) * (n - 1 - bi));
                std::memcpy(work + (n - 1 - bi), locs, sizeof(M5ToolLoc) * (bi + 1));
                std::memcpy(locs, work, sizeof(M5ToolLoc) * n);
            }
        }
    }

    double T = 0;
    for (int k = 1; k < n; ++k) T += stepLen(locs, k);
    // All tips together: no length to move along; an overflowing length
    // cannot be measured along.
    if (!(T >= tol) || !std::isfinite(T)) return M5_OK;
    double s = std::fmod(shift, T);
    if (s < 0) s += T;
    if (s >= T) s = 0;
    if (s < tol) return M5_OK;

    double L = 0;
    int k = 0;
    for (; k + 1 < n; ++k) {
        L += stepLen(locs, k + 1);
        if (L > s) break;
    }
    if (k + 1 >= n) return M5_OK;  // rounding: s reached the path's end
    int count = 0;
    if (L > s + tol) {
        const double d = stepLen(locs, k + 1);
        M5ToolLoc P;
        interpolate(locs[k], locs[k + 1], (s - (L - d)) / d, tol, &P);
        P.hit.srf = -1;
        work[count++] = P;
        std::memcpy(work + count, locs + k + 1, sizeof(M5ToolLoc) * (n - 2 - k));
        count += n - 2 - k;
        std::memcpy(work + count, locs, sizeof(M5ToolLoc) * (k + 1));
        count += k + 1;
        work[count++] = P;
    } else {
        std::memcpy(work, locs + k + 1, sizeof(M5ToolLoc) * (n - 2 - k));
        count = n - 2 - k;
        std::memcpy(work + count, locs, sizeof(M5ToolLoc) * (k + 2));
        count += k + 2;
    }
    M5Free(&pass->locs);
    pass->locs = work;
    work = nullptr;
    pass->n = pass->cap = count;
    return M5_OK;
}
