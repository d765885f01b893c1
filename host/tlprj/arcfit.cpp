// Arc-fitted cut output: runs of points on one line or one circular arc
// within the tolerance become one cut each.
#include "kelq/tlprj.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kAxisTol = 1e-3;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub(const double a[3], const double b[3], double r[3]) { r[0] = a[0] - b[0], r[1] = a[1] - b[1], r[2] = a[2] - b[2]; }
void cross(const double a[3], const double b[3], double r[3]) {
    r[0] = a[1] * b[2] - a[2] * b[1], r[1] = a[2] * b[0] - a[0] * b[2], r[2] = a[0] * b[1] - a[1] * b[0];
}
double unit(double v[3]) {
    const double l = std::sqrt(dot(v, v));
    if (l > 1e-12) v[0] /= l, v[1] /= l, v[2] /= l;
    return l;
}

// The geometry of one run.
struct Fit {
    int shape = CMDB_CUT_LINE;
    double centre[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, radius = 0;
    double startDir[3] = {0, 0, 0}, endDir[3] = {0, 0, 0};
};

struct Fitter {
    const M5CutLoc *p;
    double tol;

    // The axes of s..e turn evenly: axis k within kAxisTol of the
    // normalised blend of the end axes at its fraction f[k - s].
    bool axesEven(int s, int e, const std::vector<double> &f) const {
        for (int k = s + 1; k < e; ++k) {
            const double t = f[static_cast<std::size_t>(k - s)];
            double a[3];
            for (int j = 0; j < 3; ++j) a[j] = (1 - t) * p[s].axis[j] + t * p[e].axis[j];
            if (unit(a) <= 1e-12) return false;
            for (int j = 0; j < 3; ++j)
                if (std::fabs(a[j] - p[k].axis[j]) > kAxisTol) return false;
        }
        return true;
    }

    bool line(int s, int e, Fit *fit) const {
        double d[3];
        sub(p[e].tip, p[s].tip, d);
        const double L = unit(d);
        std::vector<double> f(static_cast<std::size_t>(e - s + 1), 0.0);
        double last = 0;
        for (int k = s + 1; k < e; ++k) {
            double w[3];
            sub(p[k].tip, p[s].tip, w);
            const double t = L > 1e-12 ? dot(w, d) : 0.0;
            const double q[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
            if (dot(q, q) > tol * tol || t < last - tol || t < -tol || t > L + tol) return false;
            last = t > last ? t : last;
            f[static_cast<std::size_t>(k - s)] = L > 1e-12 ? t / L : 0.0;
        }
        if (!axesEven(s, e, f)) return false;
        fit->shape = CMDB_CUT_LINE;
        for (int j = 0; j < 3; ++j) fit->startDir[j] = -d[j], fit->endDir[j] = d[j];
        return true;
    }

    bool arc(int s, int e, Fit *fit) const {
        if (e - s < 2) return false;
        const int m = (s + e) / 2;
        const double *A = p[s].tip;
        double a[3], b[3], n[3];
        sub(p[m].tip, A, a);
        sub(p[e].tip, A, b);
        cross(a, b, n);
        const double nn = dot(n, n);
        if (nn <= 1e-24 * dot(a, a) * dot(b, b) || nn <= 0) return false;
        double v[3], w[3];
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
            sub(p[k].tip, c, q);
            const double h = dot(q, n), qx = dot(q, x), qy = dot(q, y);
            const double r = std::sqrt(qx * qx + qy * qy);
            if (h * h + (r - R) * (r - R) > tol * tol) return false;
            const double raw = std::atan2(qy, qx);
            double step = raw - prevRaw;
            while (step > kPi) step -= kTwoPi;
            while (step < -kPi) step += kTwoPi;
            prevRaw = raw;
            // Points run forward round the arc; each chord stays within tol.
            if (step < -tol / R) return false;
            if (step > 0 && R * (1 - std::cos(step / 2)) > tol) return false;
            theta += step;
            th[static_cast<std::size_t>(k - s)] = theta;
        }
        if (theta >= kTwoPi || theta <= 0) return false;
        for (double &t : th) t /= theta;
        if (!axesEven(s, e, th)) return false;

        fit->shape = CMDB_CUT_ARC;
        for (int j = 0; j < 3; ++j) fit->centre[j] = c[j], fit->normal[j] = n[j];
        fit->radius = R;
        double t0[3], t1[3], qe[3];
        cross(n, x, t0);
        sub(p[e].tip, c, qe);
        unit(qe);
        cross(n, qe, t1);
        unit(t0), unit(t1);
        for (int j = 0; j < 3; ++j) fit->startDir[j] = -t0[j], fit->endDir[j] = t1[j];
        return true;
    }

    bool fits(int s, int e, Fit *fit) const { return line(s, e, fit) || arc(s, e, fit); }
};

bool finiteLoc(const M5CutLoc &q) {
    for (int j = 0; j < 3; ++j)
        if (!std::isfinite(q.tip[j]) || !std::isfinite(q.axis[j])) return false;
    return true;
}

} // namespace

extern "C" int CmAddMill5ArcFitCut(int n, const M5CutLoc *points, double tol, int mode, void *context, int codeB,
                                   int codeA, int *nCuts, int **ids, int **startIdx, double **startDirs,
                                   double **endDirs) {
    (void)mode;
    if (!nCuts || !ids || !startIdx || !startDirs || !endDirs) return KELQ_TLPRJ_BAD_INPUT;
    *nCuts = 0;
    *ids = nullptr, *startIdx = nullptr, *startDirs = nullptr, *endDirs = nullptr;
    if (n < 2 || !points || !std::isfinite(tol)) return KELQ_TLPRJ_BAD_INPUT;
    for (int i = 0; i < n; ++i)
        if (!finiteLoc(points[i])) return KELQ_TLPRJ_BAD_INPUT;
    if (tol < 0) tol = 0;

    // Runs: from each start the longest end that fits, found by doubling the
    // run and then halving the interval between the last fit and the first miss.
    const Fitter F{points, tol};
    std::vector<int> starts;
    std::vector<Fit> fits;
    for (int s = 0; s < n - 1;) {
        Fit best, f;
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
        while (hi > lo + 1) {
            const int mid = lo + (hi - lo) / 2;
            if (F.fits(s, mid, &f)) lo = mid, best = f;
            else hi = mid;
        }
        starts.push_back(s);
        fits.push_back(best);
        s = lo;
    }

    const int k = static_cast<int>(starts.size());
    int *id = nullptr, *st = nullptr;
    double *sd = nullptr, *ed = nullptr;
    auto release = [&] {
        RkMemFree(&id), RkMemFree(&st), RkMemFree(&sd), RkMemFree(&ed);
    };
    if (RkMemAlloc(k * static_cast<int>(sizeof(int)), &id) || RkMemAlloc(k * static_cast<int>(sizeof(int)), &st) ||
        RkMemAlloc(3 * k * static_cast<int>(sizeof(double)), &sd) ||
        RkMemAlloc(3 * k * static_cast<int>(sizeof(double)), &ed)) {
        release();
        return KELQ_MEM_NOMEM;
    }
    for (int c = 0; c < k; ++c) {
        const int s = starts[static_cast<std::size_t>(c)];
        const int e = c + 1 < k ? starts[static_cast<std::size_t>(c) + 1] : n - 1;
        const Fit &f = fits[static_cast<std::size_t>(c)];
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        for (int i = s; i <= e; ++i)
            for (int j = 0; j < 3; ++j) {
                box[2 * j] = std::fmin(box[2 * j], points[i].tip[j]);
                box[2 * j + 1] = std::fmax(box[2 * j + 1], points[i].tip[j]);
            }
        int rc = AddMill3Cut(5, e - s + 1, points + s, 0.0, context, codeA, codeB, box, &id[c]);
        if (!rc) rc = CmCutSetGeom(id[c], f.shape, f.centre, f.normal, f.radius);
        if (rc) {
            release();
            return rc;
        }
        st[c] = s;
        for (int j = 0; j < 3; ++j) sd[3 * c + j] = f.startDir[j], ed[3 * c + j] = f.endDir[j];
    }
    *nCuts = k;
    *ids = id, *startIdx = st, *startDirs = sd, *endDirs = ed;
    return 0;
}
