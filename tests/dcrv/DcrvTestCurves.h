// Drive curves and piece arrays for the tests of laying curves on surfaces.
#ifndef MILL5_TESTS_DCRV_DCRVTESTCURVES_H
#define MILL5_TESTS_DCRV_DCRVTESTCURVES_H

#include "dcrv/M5Dcrv.h"
#include "mill5/records.h"

#include <array>
#include <cmath>
#include <vector>

namespace m5test {

using P3 = std::array<double, 3>;

// A drive curve over the given points (arc lengths, tangents and box by the
// module's own rule); with `axes` the points carry those tool axes.
struct Curve {
    std::vector<DcrvPt> pts;
    Dcrv c{};
    explicit Curve(const std::vector<P3> &p, const std::vector<P3> &axes = {}) {
        pts.resize(p.size());
        for (size_t k = 0; k < p.size(); ++k) {
            DcrvPt &q = pts[k];
            q = DcrvPt{};
            for (int i = 0; i < 3; ++i) q.pt[i] = p[k][i];
            if (!axes.empty())
                for (int i = 0; i < 3; ++i) q.axis[i] = axes[k][i];
        }
        c.n = int(p.size());
        c.ownAxis = axes.empty() ? 0 : 1;
        c.pts = pts.data();
        M5DcrvFinish(&c, false);
    }
    Curve(const Curve &) = delete;
};

// n + 1 points of the circle of radius r about (cx, cy) at height z, the
// last one equal to the first.
inline std::vector<P3> circle(double cx, double cy, double z, double r, int n) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) {
        const double a = 2 * 3.14159265358979323846 * (k % n) / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
    }
    return p;
}

// A growing piece array owned by the test; freed by capacity.
struct Pieces {
    int cap = 0, count = 0;
    M5MapList *p = nullptr;
    Pieces() = default;
    Pieces(const Pieces &) = delete;
    ~Pieces() { clear(); }
    void clear() {
        M5DcrvPiecesFree(&p, cap);
        cap = count = 0;
    }
    // The pieces still in play (n of 1 or more).
    std::vector<const M5MapList *> live() const {
        std::vector<const M5MapList *> v;
        for (int i = 0; i < count; ++i)
            if (p[i].n > 0) v.push_back(&p[i]);
        return v;
    }
};

} // namespace m5test

#endif
