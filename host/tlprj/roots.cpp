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
    double m2, m4;  // bounds on the second and fourth derivatives
    // Value and first three derivatives.
    void eval3(double phi, double v[4]) const {
        double c1 = std::cos(phi), s1 = std::sin(phi);
        double ck = c1, sk = s1;
        v[0] = a[0], v[1] = v[2] = v[3] = 0;
        for (int k = 1; k <= 4; ++k) {
            double p = a[k] * ck + b[k] * sk, q = b[k] * ck - a[k] * sk;
            v[0] += p, v[1] += k * q, v[2] -= k * k * p, v[3] -= k * k * k * q;
            double cn = ck * c1 - sk * s1, sn = sk * c1 + ck * s1;
            ck = cn, sk = sn;
        }
    }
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
    // Set when some stretch was cleared without showing that the function
    // keeps further than `near` from zero.
    double near = 0;
    bool nearHit = false;
    void closeCall(double lower) {
        if (!(lower > near)) nearHit = true;
    }
    // Whether out[n - 1] is a touching root, and its value's size.
    bool lastTouch = false;
    double lastValue = 0;
    // Whether x and the last root found lie in one stretch where the
    // polynomial stays within its rounding noise: after a touching root,
    // one root of high order (whose rounding may also cross zero here and
    // there), counted once. Simple roots are all kept, however close: the
    // callers' contact distances depend on them sharply.
    bool sameStretch(double x) const {
        if (n == 0) return false;
        const double noise = 1e-12 * scale;
        double v, dv;
        t.eval(out[n - 1], v, dv);
        if (std::fabs(v) > noise) return false;
        t.eval(0.5 * (out[n - 1] + x), v, dv);
        return std::fabs(v) <= noise;
    }
    void add(double x) {
        double v, dv;
        t.eval(x, v, dv);
        if (lastTouch && std::fabs(v) <= 1e-12 * scale && sameStretch(x)) return;
        if (n < maxOut) out[n++] = x;
        lastTouch = false;
    }
    // A touching root at x of value size fx; within one noise stretch the
    // one of the smallest value stands for the root.
    void touch(double x, double fx) {
        if (lastTouch && sameStretch(x)) {
            if (fx < lastValue) out[n - 1] = x, lastValue = fx;
            return;
        }
        if (n >= maxOut) return;
        out[n++] = x;
        lastTouch = true, lastValue = fx;
    }
    // The interval [pa, pb] with ends of one sign (normalised positive by
    // sg) that the end tests could not clear, seen from its middle pm (value,
    // first, second and third derivatives there), r its half width: the
    // Taylor bound with the fourth derivative's bound clears it when the
    // function keeps away from zero, and takes it as part of one touching
    // root when it stays within the noise; where the second derivative keeps its
    // sign, the interval holds one extremum at most, found by Newton on the
    // derivative, which tells a touching root, two simple roots or none at
    // once. Halving alone would have to close in on a double or higher root
    // down to rounding. True when the interval is settled.
    bool settle(double pa, double va, double da, double pb, double db, double sg, double fa, double fb, double pm,
                const double m[4]) {
        const double r = 0.5 * (pb - pa), noise = 1e-12 * scale;
        const double reach = std::fabs(m[1]) * r + 0.5 * std::fabs(m[2]) * r * r +
                             std::fabs(m[3]) * r * r * r / 6 + t.m4 * r * r * r * r / 24;
        if (sg * m[0] - reach > noise) {
            closeCall(sg * m[0] - reach);
            return true;
        }
        // Wholly within the noise: part of one touching root of high order.
        if (std::fabs(m[0]) + reach <= noise) {
            touch(pm, std::fabs(m[0]));
            return true;
        }
        if (!(std::fabs(m[2]) > std::fabs(m[3]) * r + 0.5 * t.m4 * r * r)) return false;
        // A maximum inside, or no extremum, leaves the function above its
        // smaller end.
        if (sg * m[2] < 0 || (da < 0) == (db < 0)) {
            if (std::min(fa, fb) <= noise) touch(fa < fb ? pa : pb, std::min(fa, fb));
            else closeCall(std::min(fa, fb));
            return true;
        }
        auto g = [&](double x, double &fx, double &dfx) {
            double v[4];
            t.eval3(x, v);
            fx = v[1], dfx = v[2];
        };
        double xm = bracketRoot(g, pa, pb, da, 1e-15), vx, dx;
        t.eval(xm, vx, dx);
        double fx = sg * vx;
        if (fx < 0) {
            auto f = [&](double x, double &fv, double &dfv) { t.eval(x, fv, dfv); };
            add(bracketRoot(f, pa, xm, va, 1e-8));
            add(bracketRoot(f, xm, pb, vx, 1e-8));
        } else if (fx <= noise) {
            touch(xm, fx);
        } else {
            closeCall(fx);
        }
        return true;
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
        if (std::min(fa, fb) > 0.125 * t.m2 * w * w) {
            closeCall(std::min(fa, fb) - 0.125 * t.m2 * w * w);
            return;
        }
        double rl = (ga + std::sqrt(std::max(ga * ga + 2 * t.m2 * fa, 0.0))) / t.m2;
        double rr = (gb + std::sqrt(std::max(gb * gb + 2 * t.m2 * fb, 0.0))) / t.m2;
        if (rl + rr >= w) {
            // The same reach to the level `near`.
            double ea = fa - near, eb = fb - near;
            if (!(ea > 0 && eb > 0 && (ga + std::sqrt(std::max(ga * ga + 2 * t.m2 * ea, 0.0))) / t.m2 +
                                                  (gb + std::sqrt(std::max(gb * gb + 2 * t.m2 * eb, 0.0))) / t.m2 >= w))
                nearHit = true;
            return;
        }
        double pm = 0.5 * (pa + pb), m[4];
        t.eval3(pm, m);
        if (settle(pa, va, da, pb, db, sg, fa, fb, pm, m)) return;
        if (depth > 48 || w < 1e-13 || --budget < 0) {
            // A touching (double) root: kept when the value is negligible.
            if (std::min(fa, fb) <= 1e-12 * scale) touch(fa < fb ? pa : pb, std::min(fa, fb));
            nearHit = true;
            return;
        }
        interval(pa, va, da, pm, m[0], m[1], depth + 1);
        if (m[0] == 0) return;
        interval(pm, m[0], m[1], pb, vb, db, depth + 1);
    }
};

} // namespace

int trigRoots(const double a[5], const double b[5], double *out, int maxOut, double nearRel, bool *nearHit) {
    Trig t;
    double scale = std::fabs(a[0]);
    t.m2 = t.m4 = 0;
    for (int k = 0; k <= 4; ++k) t.a[k] = a[k], t.b[k] = b[k];
    t.b[0] = 0;
    for (int k = 1; k <= 4; ++k) {
        double h = std::hypot(a[k], b[k]);
        scale += h;
        t.m2 += k * k * h;
        t.m4 += k * k * k * k * h;
    }
    if (!(scale > 1e-300) || !std::isfinite(scale)) return 0;
    TrigSolver s{t, out, maxOut, 0, scale};
    s.near = nearRel * scale;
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
    if (nearHit) *nearHit = s.nearHit;
    // Roots found at 2 pi belong to 0.
    for (int i = 0; i < s.n; ++i)
        if (out[i] >= 2 * M_PI) out[i] -= 2 * M_PI;
    return s.n;
}

} // namespace kelq_tlprj
