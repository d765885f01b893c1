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

// The triangle of a map on which p lies (within 1e-9 of its plane, its
// barycentric coordinates within [-1e-9, 1 + 1e-9]), with the coordinates
// of V1 and V2; null when none.
inline const M5PrjTri *triangleUnder(const M5PrjMap *map, const double p[3], double *wa, double *wb) {
    for (int f = 0; f < map->nFaces; ++f)
        for (int c = 0; c < map->faces[f].nPatches; ++c) {
            const M5PrjTriCell &cell = map->cells[f][c];
            for (int t = 0; t < cell.nTri; ++t) {
                const M5PrjTri &tri = cell.tris[t];
                const double *v0 = tri.verts[0]->pt, *v1 = tri.verts[1]->pt, *v2 = tri.verts[2]->pt;
                double e1[3], e2[3], d[3], n[3];
                for (int k = 0; k < 3; ++k) e1[k] = v1[k] - v0[k], e2[k] = v2[k] - v0[k], d[k] = p[k] - v0[k];
                n[0] = e1[1] * e2[2] - e1[2] * e2[1];
                n[1] = e1[2] * e2[0] - e1[0] * e2[2];
                n[2] = e1[0] * e2[1] - e1[1] * e2[0];
                const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                if (n2 < 1e-30) continue;
                const double off = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / std::sqrt(n2);
                if (std::fabs(off) > 1e-9) continue;
                auto crossDot = [&](const double *x, const double *y) {
                    const double c3[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                          x[0] * y[1] - x[1] * y[0]};
                    return (c3[0] * n[0] + c3[1] * n[1] + c3[2] * n[2]) / n2;
                };
                const double a = crossDot(d, e2), b = crossDot(e1, d);
                if (a < -1e-9 || b < -1e-9 || a + b > 1 + 1e-9) continue;
                *wa = a, *wb = b;
                return &tri;
            }
        }
    return nullptr;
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
