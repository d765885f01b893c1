// Real roots of small polynomials and of trigonometric polynomials of
// degree four, isolated so that no root is missed: a polynomial through the
// roots of its derivative (monotone pieces), a trigonometric polynomial by
// sampling with a bound on its second derivative that proves an interval
// free of roots or splits it.
#include "tlprj_geom.h"

#include <algorithm>
#include <cmath>

namespace kelq_tlprj {
namespace {

double evalPoly(const double *c, int deg, double x) {
    double v = c[deg];
    for (int i = deg - 1; i >= 0; --i) v = v * x + c[i];
    return v;
}

double evalScale(const double *c, int deg, double x) {
    double v = 0, ax = std::fabs(x), p = 1;
    for (int i = 0; i <= deg; ++i, p *= ax) v += std::fabs(c[i]) * p;
    return v;
}

// Appends a root unless it repeats the last one; a polynomial of degree
// `cap` has at most `cap` roots, however near zero rounding leaves it at
// the ends of its monotone pieces, so the caller's `cap` slots never
// overflow.
void pushRoot(double *out, int &n, int cap, double x) {
    if (n > 0 && std::fabs(x - out[n - 1]) <= 1e-14 * (1 + std::fabs(x))) return;
    if (n < cap) out[n++] = x;
}

// Root of a function monotone on [x0, x1] with f(x0), f(x1) of opposite
// signs: Newton steps kept inside the shrinking bracket.
template <class F>
double bracketRoot(F &&f, double x0, double x1, double f0, double rel = 2e-16) {
    double x = 0.5 * (x0 + x1);
    for (int it = 0; it < 80; ++it) {
        double fx, dfx;
        f(x, fx, dfx);
        if (fx == 0) return x;
        if ((fx < 0) == (f0 < 0)) x0 = x, f0 = fx;
        else x1 = x;
        double nx = (dfx != 0) ? x - fx / dfx : 0.5 * (x0 + x1);
        if (!(nx > std::min(x0, x1) && nx < std::max(x0, x1))) nx = 0.5 * (x0 + x1);
        if (std::fabs(nx - x) <= rel * (1 + std::fabs(x)) || std::fabs(x1 - x0) <= 4e-16 * (1 + std::fabs(x)))
            return nx;
        x = nx;
    }
    return x;
}

} // namespace

int polyRoots(const double *c, int deg, double lo, double hi, double *out) {


    while (deg > 0 && c[deg] == 0) --deg;
    if (deg <= 0 || !(lo <= hi)) return 0;
    int n = 0;
    if (deg == 1) {
        double x = -c[0] / c[1];
        if (x >= lo && x <= hi) out[n++] = x;
        return n;
    }
    double d[4];
    for (int i = 1; i <= deg; ++i) d[i - 1] = i * c[i];
    double crit[4];
    int nc = polyRoots(d, deg - 1, lo, hi, crit);
    double pts[6];
    int np = 0;
    pts[np++] = lo;
    for (int i = 0; i < nc; ++i)
        if (crit[i] > lo && crit[i] < hi) pts[np++] = crit[i];
    pts[np++] = hi;
    auto f = [&](double x, double &fx, double &dfx) {
        fx = evalPoly(c, deg, x);
        dfx = evalPoly(d, deg - 1, x);
    };
    double fPrev = evalPoly(c, deg, pts[0]);
    for (int i = 0; i + 1 < np; ++i) {
        double a = pts[i], b = pts[i + 1];
        double fa = fPrev, fb = evalPoly(c, deg, b);
        fPrev = fb;
        bool atCrit = i > 0;
        if (fa == 0 || (atCrit && std::fabs(fa) <= 1e-13 * evalScale(c, deg, a))) pushRoot(out, n, deg, a);
        else if ((fa < 0) != (fb < 0) && fb != 0) pushRoot(out, n, deg, bracketRoot(f, a, b, fa));
    }
    double fh = evalPoly(c, deg, hi);
    if (fh == 0) pushRoot(out, n, deg, hi);
    return n;
}

namespace {

struct Trig {
    double a[5], b[5];
    double m2;  // bound on the second derivative
    void eval(double phi, double &v, double &dv) const {
        double c1 = std::cos(phi), s1 = std::sin(phi);
        double ck = c1, sk = s1;
        v = a[0];
        dv = 0;
        for (int k = 1; k <= 4; ++k) {
            v += a[k] * ck + b[k] * sk;
            dv += k * (b[k] * ck - a[k] * sk);
            double cn = ck * c1 - sk * s1, sn = sk * c1 + ck * s1;
            ck = cn, sk = sn;
        }
    }
};

// Halvings one sampled interval may take: a root of high order, where the
// polynomial stays within its rounding noise over a whole stretch, would
// otherwise be halved to the depth limit all along that stretch.
constexpr int kHalvings = 4096;

struct TrigSolver {
    const Trig &t;
    double *out;
    int maxOut;
    int n = 0;
    double scale;
    int budget = kHalvings;
    // Whether out[n - 1] is a touching root, and its value's size.
    bool lastTouch = false;
    double lastValue = 0;
    void add(double x) {
        if (n < maxOut) out[n++] = x;
        lastTouch = false;
    }
    // A touching root at x of value size fx: where the polynomial stays
    // within its noise from the last touching root to x, the two are one
    // root, the one of the smaller value.
    void touch(double x, double fx) {
        if (lastTouch) {
            double mid, dv;
            t.eval(0.5 * (out[n - 1] + x), mid, dv);
            if (std::fabs(mid) <= 1e-12 * scale) {
                if (fx < lastValue) out[n - 1] = x, lastValue = fx;
                return;
            }
        }
        if (n >= maxOut) return;
        out[n++] = x;
        lastTouch = true, lastValue = fx;
    }
    void interval(double pa, double va, double da, double pb, double vb, double db, int depth) {
        if (va == 0) {
            touch(pa, 0);
            return;
        }
        if ((va < 0) != (vb < 0) && vb != 0) {
            auto f = [&](double x, double &fx, double &dfx) { t.eval(x, fx, dfx); };
            add(bracketRoot(f, pa, pb, va, 1e-8));
            return;
        }
        double sg = va < 0 ? -1.0 : 1.0;
        double fa = sg * va, ga = sg * da, fb = sg * vb, gb = -sg * db;
        double w = pb - pa;
        if (t.m2 <= 0) return;
        // Below the chord by at most m2 w^2 / 8.
        if (std::min(fa, fb) > 0.125 * t.m2 * w * w) return;
        double rl = (ga + std::sqrt(std::max(ga * ga + 2 * t.m2 * fa, 0.0))) / t.m2;
        double rr = (gb + std::sqrt(std::max(gb * gb + 2 * t.m2 * fb, 0.0))) / t.m2;
        if (rl + rr >= w) return;
        if (depth > 48 || w < 1e-13 || --budget < 0) {
            // A touching (double) root: kept when the value is negligible.
            if (std::min(fa, fb) <= 1e-12 * scale) touch(fa < fb ? pa : pb, std::min(fa, fb));
            return;
        }
        double pm = 0.5 * (pa + pb), vm, dm;
        t.eval(pm, vm, dm);
        interval(pa, va, da, pm, vm, dm, depth + 1);
        if (vm == 0) return;
        interval(pm, vm, dm, pb, vb, db, depth + 1);
    }
};

} // namespace

int trigRoots(const double a[5], const double b[5], double *out, int maxOut) {
    Trig t;
    double scale = std::fabs(a[0]);
    t.m2 = 0;
    for (int k = 0; k <= 4; ++k) t.a[k] = a[k], t.b[k] = b[k];
    t.b[0] = 0;
    for (int k = 1; k <= 4; ++k) {
        double h = std::hypot(a[k], b[k]);
        scale += h;
        t.m2 += k * k * h;
    }
    if (!(scale > 1e-300) || !std::isfinite(scale)) return 0;
    TrigSolver s{t, out, maxOut, 0, scale};
    constexpr int kN = 32;
    const double step = 2 * M_PI / kN;
    struct Grid {
        double c[kN][5], s[kN][5];
        Grid() {
            for (int i = 0; i < kN; ++i)
                for (int k = 0; k <= 4; ++k) c[i][k] = std::cos(k * 2 * M_PI * i / kN), s[i][k] = std::sin(k * 2 * M_PI * i / kN);
        }
    };
    static const Grid grid;
    double vs[kN], ds[kN];
    for (int i = 0; i < kN; ++i) {
        double v = a[0], dv = 0;
        for (int k = 1; k <= 4; ++k) {
            v += a[k] * grid.c[i][k] + b[k] * grid.s[i][k];
            dv += k * (b[k] * grid.c[i][k] - a[k] * grid.s[i][k]);
        }
        vs[i] = v, ds[i] = dv;
    }
    double v0 = vs[0], d0 = ds[0];
    double pv = v0, pd = d0;
    for (int i = 0; i < kN; ++i) {
        double pb = (i + 1) * step, vb, db;
        if (i + 1 == kN) vb = v0, db = d0;
        else vb = vs[i + 1], db = ds[i + 1];
        s.budget = kHalvings;
        s.interval(i * step, pv, pd, pb, vb, db, 0);
        pv = vb, pd = db;
    }
    // Roots found at 2 pi belong to 0.
    for (int i = 0; i < s.n; ++i)
        if (out[i] >= 2 * M_PI) out[i] -= 2 * M_PI;
    return s.n;
}

} // namespace kelq_tlprj
