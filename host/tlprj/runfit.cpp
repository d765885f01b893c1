// The run finder of the arc-fitting writers.
#include "runfit.h"

#include <cmath>

namespace kelq {

namespace {

// Cuts a point sequence into runs greedily. FindRuns proposes index ranges and Fitter judges each
// one, trying a line and then an arc, and asking the caller's rule only once the shape holds. A
// fit record is written only on success, so FindRuns can reuse one scratch record and keep the
// last range that passed. Neighbouring runs share their joint point.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub(const double a[3], const double b[3], double r[3]) { r[0] = a[0] - b[0], r[1] = a[1] - b[1], r[2] = a[2] - b[2]; }
void cross(const double a[3], const double b[3], double r[3]) {
    r[0] = a[1] * b[2] - a[2] * b[1], r[1] = a[2] * b[0] - a[0] * b[2], r[2] = a[0] * b[1] - a[1] * b[0];
}
// Returns the length before scaling; a vector of 1e-12 or shorter is left as it is, so callers
// test the result before relying on the direction.
double unit(double v[3]) {
    const double l = std::sqrt(dot(v, v));
    if (l > 1e-12) v[0] /= l, v[1] /= l, v[2] /= l;
    return l;
}

struct Fitter {
    RunPoints p;
    double tol;
    RunRule rule;
    const void *ruleData;

    bool ruled(int s, int e, const std::vector<double> &f) const { return !rule || rule(ruleData, s, e, f); }

    bool line(int s, int e, RunFit *fit) const {
        double d[3];
        sub(p.at(e), p.at(s), d);
        const double L = unit(d);
        std::vector<double> f(static_cast<std::size_t>(e - s + 1), 0.0);
        f.back() = 1.0;
        double last = 0;
        for (int k = s + 1; k < e; ++k) {
            double w[3];
            sub(p.at(k), p.at(s), w);
            // When both ends coincide there is no direction: t stays 0 and q is the whole offset,
            // so a closed loop wider than tol fails here.
            const double t = L > 1e-12 ? dot(w, d) : 0.0;
            const double q[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
            // Besides the distance from the line, this limits doubling back to tol behind the
            // furthest point reached, and overshoot to tol past either end. Fractions may
            // therefore fall slightly outside 0..1.
            if (dot(q, q) > tol * tol || t < last - tol || t < -tol || t > L + tol) return false;
            last = t > last ? t : last;
            f[static_cast<std::size_t>(k - s)] = L > 1e-12 ? t / L : 0.0;
        }
        if (!ruled(s, e, f)) return false;
        *fit = RunFit{};
        fit->shape = RunFit::Line;
        for (int j = 0; j < 3; ++j) fit->startDir[j] = -d[j], fit->endDir[j] = d[j];
        return true;
    }

    bool arc(int s, int e, RunFit *fit) const {
        if (e - s < 2) return false;
        const int m = (s + e) / 2;
        const double *A = p.at(s);
        double a[3], b[3], n[3];
        sub(p.at(m), A, a);
        sub(p.at(e), A, b);
        cross(a, b, n);
        const double nn = dot(n, n);
        // Rejects three points whose directions from A differ by a sine of 1e-12 or less, before
        // nn is used as a divisor.
        if (nn <= 1e-24 * dot(a, a) * dot(b, b) || nn <= 0) return false;
        double v[3], w[3];
        // Circumcentre of A, the middle point and the end: for (0,0,0), (1,1,0), (2,0,0), v =
        // (0,-4,0), n = (0,0,-2), w = (8,0,0), nn = 4, giving centre (1,0,0).
        for (int j = 0; j < 3; ++j) v[j] = dot(a, a) * b[j] - dot(b, b) * a[j];
        cross(v, n, w);
        double c[3];
        for (int j = 0; j < 3; ++j) c[j] = A[j] + w[j] / (2 * nn);
        unit(n);
        double x[3], y[3];
        sub(A, c, x);
        const double R = unit(x);
        if (R <= tol) return false;
        cross(n, x, y);

        std::vector<double> th(static_cast<std::size_t>(e - s + 1), 0.0);
        double prevRaw = 0, theta = 0;
        for (int k = s + 1; k <= e; ++k) {
            double q[3];
            sub(p.at(k), c, q);
            const double h = dot(q, n), qx = dot(q, x), qy = dot(q, y);
            const double r = std::sqrt(qx * qx + qy * qy);
            if (h * h + (r - R) * (r - R) > tol * tol) return false;
            const double raw = std::atan2(qy, qx);
            // Unwraps the jump of atan2 at pi: from 3.0 to -3.0 the raw step of -6.0 becomes about
            // 0.283.
            double step = raw - prevRaw;
            while (step > kPi) step -= kTwoPi;
            while (step < -kPi) step += kTwoPi;
            prevRaw = raw;
            // Points run forward round the arc; each chord stays within tol.
            if (step < -tol / R) return false;
            // The middle of a chord lies R (1 - cos(step / 2)) inside the arc: about 0.05 for R =
            // 10 and a step of 0.2.
            if (step > 0 && R * (1 - std::cos(step / 2)) > tol) return false;
            theta += step;
            th[static_cast<std::size_t>(k - s)] = theta;
        }
        // Also keeps the division below from meeting a zero sweep.
        if (theta >= kTwoPi || theta <= 0) return false;
        for (double &t : th) t /= theta;
        if (!ruled(s, e, th)) return false;

        *fit = RunFit{};
        fit->shape = RunFit::Arc;
        for (int j = 0; j < 3; ++j) fit->centre[j] = c[j], fit->normal[j] = n[j];
        fit->radius = R;
        fit->sweep = theta;
        double t0[3], t1[3], qe[3];
        cross(n, x, t0);
        sub(p.at(e), c, qe);
        unit(qe);
        cross(n, qe, t1);
        unit(t0), unit(t1);
        for (int j = 0; j < 3; ++j) fit->startDir[j] = -t0[j], fit->endDir[j] = t1[j];
        return true;
    }

    bool fits(int s, int e, RunFit *fit) const { return line(s, e, fit) || arc(s, e, fit); }
};

} // namespace

void FindRuns(int n, RunPoints pts, double tol, RunRule rule, const void *ruleData, std::vector<int> &starts,
              std::vector<RunFit> &fits) {
    starts.clear();
    fits.clear();
    const Fitter F{pts, tol, rule, ruleData};
    for (int s = 0; s < n - 1;) {
        RunFit best, f;
        // The result is not consulted: lo starts at s + 1 either way, so every run advances and
        // the outer loop ends.
        F.fits(s, s + 1, &best);
        int lo = s + 1, hi = -1;
        for (int len = 2;; len *= 2) {
            const int e = s + len < n - 1 ? s + len : n - 1;
            if (e == lo) break;
            if (F.fits(s, e, &f)) {
                lo = e, best = f;
                if (e == n - 1) break;
            } else {
                hi = e;
                break;
            }
        }
        // If the longest fit is 13 steps, 2, 4 and 8 pass and 16 misses; then 12 passes, 14 misses
        // and 13 passes. With no miss, hi is -1 and this is skipped.
        while (hi > lo + 1) {
            const int mid = lo + (hi - lo) / 2;
            if (F.fits(s, mid, &f)) lo = mid, best = f;
            else hi = mid;
        }
        starts.push_back(s);
        fits.push_back(best);
        s = lo;
    }
}

} // namespace kelq
