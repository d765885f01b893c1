// Splitting of XY segments by 2-D containment profiles.
//
// The segment is cut at every crossing with a profile edge; each stretch
// between two cuts is classified by its middle point (even-odd over all
// profiles, points near a boundary inside), and stretches of the wanted
// side are merged into pieces.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool isFinite(double v) { return std::isfinite(v); }

// Squared distance from p to the segment a-b.
double segDist2(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return qx * qx + qy * qy;
}

// Even-odd containment over all profiles; near a boundary counts as inside.
bool inside(const RkProf2d *profs, int nProf, double tol2, double x, double y) {
    bool odd = false;
    for (int p = 0; p < nProf; ++p) {
        const RkProf2d &pr = profs[p];
        bool in = false;
        for (int i = 0, j = pr.n - 1; i < pr.n; j = i++) {
            const double xi = pr.xy[2 * i], yi = pr.xy[2 * i + 1], xj = pr.xy[2 * j], yj = pr.xy[2 * j + 1];
            if (segDist2(x, y, xi, yi, xj, yj) <= tol2) return true;
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        if (in) odd = !odd;
    }
    return odd;
}

// Parameters along a-b where it meets the edge c-d (both ends of a
// collinear overlap).
void crossings(const double a[2], const double b[2], const double c[2], const double d[2], std::vector<double> &ts) {
    const double rx = b[0] - a[0], ry = b[1] - a[1], sx = d[0] - c[0], sy = d[1] - c[1];
    const double den = rx * sy - ry * sx;
    const double qx = c[0] - a[0], qy = c[1] - a[1];
    const double rr = rx * rx + ry * ry;
    if (std::fabs(den) <= 1e-14 * std::sqrt(rr * (sx * sx + sy * sy))) {
        // Parallel: collinear when c lies on the line of a-b.
        if (std::fabs(qx * ry - qy * rx) > 1e-12 * std::max(1.0, rr)) return;
        for (const double *e : {c, d}) {
            double t = ((e[0] - a[0]) * rx + (e[1] - a[1]) * ry) / rr;
            if (t > 0 && t < 1) ts.push_back(t);
        }
        return;
    }
    const double t = (qx * sy - qy * sx) / den, u = (qx * ry - qy * rx) / den;
    if (t > 0 && t < 1 && u >= -1e-12 && u <= 1 + 1e-12) ts.push_back(t);
}

} // namespace

extern "C" int RkProfSplitLine(double tol, const double seg[4], int nProf, const void *profiles, int mode,
                               int *nPieces, double **pieces) {
    if (!seg || !profiles || nProf < 1 || !nPieces || !pieces || (mode != 0 && mode != 1) || !isFinite(tol))
        return CAMGEOM_ERR_INPUT;
    for (int k = 0; k < 4; ++k)
        if (!isFinite(seg[k])) return CAMGEOM_ERR_INPUT;
    const RkProf2d *profs = static_cast<const RkProf2d *>(profiles);
    for (int p = 0; p < nProf; ++p) {
        if (profs[p].n < 3 || !profs[p].xy) return CAMGEOM_ERR_INPUT;
        for (int k = 0; k < 2 * profs[p].n; ++k)
            if (!isFinite(profs[p].xy[k])) return CAMGEOM_ERR_INPUT;
    }
    const double a[2] = {seg[0], seg[1]}, b[2] = {seg[2], seg[3]};
    const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
    const double tol2 = tol > 0 ? tol * tol : 0.0;

    std::vector<double> out;
    if (len < 1e-12) {
        if (inside(profs, nProf, tol2, a[0], a[1]) == (mode == 1)) out = {a[0], a[1], b[0], b[1]};
    } else {
        std::vector<double> ts{0.0, 1.0};
        for (int p = 0; p < nProf; ++p)
            for (int i = 0, j = profs[p].n - 1; i < profs[p].n; j = i++)
                crossings(a, b, &profs[p].xy[2 * j], &profs[p].xy[2 * i], ts);
        std::sort(ts.begin(), ts.end());
        const double minLen = 1e-9 / len;
        double start = -1;  // start parameter of the piece under way
        auto close = [&](double end) {
            if (start >= 0 && end - start >= minLen) {
                for (double t : {start, end}) {
                    out.push_back(a[0] + t * (b[0] - a[0]));
                    out.push_back(a[1] + t * (b[1] - a[1]));
                }
            }
            start = -1;
        };
        for (size_t i = 0; i + 1 < ts.size(); ++i) {
            const double t0 = ts[i], t1 = ts[i + 1];
            if (t1 - t0 <= 1e-15) continue;
            const double tm = 0.5 * (t0 + t1);
            const bool want = inside(profs, nProf, tol2, a[0] + tm * (b[0] - a[0]), a[1] + tm * (b[1] - a[1])) ==
                              (mode == 1);
            if (want && start < 0) start = t0;
            if (!want) close(t0);
        }
        close(1.0);
    }
    double *blk = nullptr;
    if (!out.empty()) {
        if (int st = RkMemAlloc(static_cast<int>(out.size() * sizeof(double)), &blk)) return st;
        std::copy(out.begin(), out.end(), blk);
    }
    *nPieces = static_cast<int>(out.size() / 4);
    *pieces = blk;
    return 0;
}
