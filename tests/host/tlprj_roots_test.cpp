// Roots of the trigonometric polynomials of the torus contacts: a root of
// high order, where the polynomial stays within its rounding noise over a
// whole stretch, is one root, and does not crowd out the roots after it.
#include "../../host/tlprj/tlprj_geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(TrigRoots, RootsOfHighOrderCountOnce) {
    struct Root {
        double at, within;
    };
    struct Case {
        const char *what;
        double a[5], b[5];
        std::vector<Root> roots;
    } cases[] = {
        // (1 + cos phi)^3: a touching root of order six at pi, within the
        // noise over about 0.02 on either side.
        {"(1 + cos)^3", {2.5, 3.75, 1.5, 0.25, 0}, {0, 0, 0, 0, 0}, {{M_PI, 0.02}}},
        // A sine series whose first four derivatives vanish at pi, as met by
        // a torus along an edge (with the rounding noise of the cosine
        // terms), and simple roots at pi / 3 and 5 pi / 3.
        {"sine series flat at pi",
         {0, 6.315935428978668e-15, 7.5791225147744016e-14, 5.6843418860808015e-14, -1.2631870857957336e-14},
         {0, -71.719278596523139, 143.4385573453136, 215.15783578956976, 71.719278520389835},
         {{M_PI / 3, 1e-6}, {M_PI, 0.02}, {5 * M_PI / 3, 1e-6}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double out[16];
        const int n = kelq_tlprj::trigRoots(c.a, c.b, out, 16);
        // Degree four: eight roots at most on the circle.
        EXPECT_LE(n, 8);
        for (const Root &r : c.roots) {
            double nearest = 10;
            for (int i = 0; i < n; ++i) nearest = std::fmin(nearest, std::fabs(out[i] - r.at));
            EXPECT_LT(nearest, r.within) << "root at " << r.at;
        }
    }
}

// Products of two shifted cosines, cos(phi - p) - cos(q), each with roots
// p -+ q: simple roots, and double roots where the two factors agree. Each
// root is found, and nothing else is.
TEST(TrigRoots, ProductsOfCosinesGiveTheirRoots) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 2 * M_PI), w(0.05, 3.0);
    int doubles = 0;
    for (int it = 0; it < 400; ++it) {
        double p[2] = {u(rng), u(rng)}, q[2] = {w(rng), w(rng)};
        if (it % 2) p[1] = p[0], q[1] = q[0], ++doubles;
        auto f = [&](double x) { return (std::cos(x - p[0]) - std::cos(q[0])) * (std::cos(x - p[1]) - std::cos(q[1])); };
        double a[5] = {}, b[5] = {};
        for (int j = 0; j < 9; ++j) {
            double x = 2 * M_PI * j / 9, v = f(x);
            a[0] += v / 9;
            for (int k = 1; k <= 4; ++k) a[k] += 2 * v * std::cos(k * x) / 9, b[k] += 2 * v * std::sin(k * x) / 9;
        }
        std::vector<double> want;
        for (int i = 0; i < 2; ++i)
            for (double r : {p[i] - q[i], p[i] + q[i]}) want.push_back(std::remainder(r, 2 * M_PI));
        auto gap = [](double x, double y) { return std::fabs(std::remainder(x - y, 2 * M_PI)); };
        double out[16];
        const int n = kelq_tlprj::trigRoots(a, b, out, 16);
        SCOPED_TRACE(it);
        ASSERT_LE(n, 8);
        for (double r : want) {
            double nearest = 10;
            for (int i = 0; i < n; ++i) nearest = std::fmin(nearest, gap(out[i], r));
            EXPECT_LT(nearest, 1e-5) << "root at " << r;
        }
        for (int i = 0; i < n; ++i) {
            double nearest = 10;
            for (double r : want) nearest = std::fmin(nearest, gap(out[i], r));
            EXPECT_LT(nearest, 1e-5) << "no root at " << out[i];
        }
    }
    EXPECT_EQ(200, doubles);
}

} // namespace
