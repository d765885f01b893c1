// Exact gouge checker: the inside distance of a convex tool of revolution,
// maximised over each triangle near the tool (and along a move).
#include "kelq/testing/gouge.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kelq {

namespace {

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len(const double *a) { return std::sqrt(dot(a, a)); }

// The maximum of a concave function over [0, 1] (Brent's search, golden
// steps where the parabola fails), endpoints included; *x its place.
double maxConcave(const std::function<double(double)> &f, double xtol, double *x) {
    // The search below only evaluates points inside the interval, so the ends are taken first and
    // compared with its result at the end. On a tie, 0 wins.
    const double f0 = f(0), f1 = f(1);
    double bestX = f0 >= f1 ? 0 : 1, bestF = std::max(f0, f1);
    constexpr double kGold = 0.3819660112501051;
    // The bracket is [a, b]; xx is the best point so far, w the second best and v the one before
    // that. Values are negated throughout, since the search itself minimises. It leans on
    // concavity: with several peaks it may settle on a lower one.
    double a = 0, b = 1, v = a + kGold * (b - a), w = v, u = v;
    double fv = -f(v), fw = fv, fu = fv;
    double xx = v, fx = fv, d = 0, e = 0;
    for (int it = 0; it < 200; ++it) {
        const double m = 0.5 * (a + b), tol1 = xtol, tol2 = 2 * tol1;
        // Equivalent to asking that both ends of the bracket lie within 2 * xtol of xx. For xtol =
        // 1e-10 that means a bracket of at most 4e-10, some 45 golden steps from a width of 1.
        if (std::fabs(xx - m) <= tol2 - 0.5 * (b - a)) break;
        bool golden = true;
        // A parabola through xx, w and v is tried only when the step before last was longer than
        // the tolerance. At the start e is 0, so the first step is a golden one.
        if (std::fabs(e) > tol1) {
            double r = (xx - w) * (fx - fv), q = (xx - v) * (fx - fw), p = (xx - v) * q - (xx - w) * r;
            q = 2 * (q - r);
            if (q > 0) p = -p;
            q = std::fabs(q);
            const double etemp = e;
            e = d;
            // The parabola's step is taken only if it is shorter than half the step before last
            // and lands inside the bracket. With q = 0 the first comparison holds, so the division
            // below is not reached.
            if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - xx) || p >= q * (b - xx))) {
                d = p / q;
                u = xx + d;
                // A step ending too near either end is replaced by a minimal one towards the
                // middle.
                if (u - a < tol2 || b - u < tol2) d = m >= xx ? tol1 : -tol1;
                golden = false;
            }
        }
        if (golden) {
            // Steps into the larger part of the bracket. From the start at 0.382 with middle 0.5,
            // e is 0.618 and d is 0.236, so the next point is 0.618.
            e = xx >= m ? a - xx : b - xx;
            d = kGold * e;
        }
        // Never evaluates closer than tol1 to xx, where the difference of two values would be
        // mostly rounding.
        u = std::fabs(d) >= tol1 ? xx + d : xx + (d > 0 ? tol1 : -tol1);
        fu = -f(u);
        // The new point is at least as good: the old best becomes an end of the bracket, on the
        // side facing away from u, and the three remembered points shift down by one.
        if (fu <= fx) {
            if (u >= xx) a = xx;
            else b = xx;
            v = w, fv = fw, w = xx, fw = fx, xx = u, fx = fu;
        } else {
            // The new point is worse, so the maximum lies on the other side of it and u itself
            // becomes an end of the bracket.
            if (u < xx) a = u;
            else b = u;
            if (fu <= fw || w == xx) {
                v = w, fv = fw, w = u, fw = fu;
            } else if (fu <= fv || v == xx || v == w) {
                v = u, fv = fu;
            }
        }
    }
    if (-fx > bestF) bestF = -fx, bestX = xx;
    if (x) *x = bestX;
    return bestF;
}

// Nearest point of the segment (r0, z0)-(r1, z1) to (r, z); its distance.
double segNear(double r, double z, double r0, double z0, double r1, double z1, double *nr, double *nz) {
    const double dr = r1 - r0, dz = z1 - z0, l2 = dr * dr + dz * dz;
    // Position along the segment as a fraction; a segment of zero length yields its first end.
    double t = l2 > 0 ? ((r - r0) * dr + (z - z0) * dz) / l2 : 0;
    // For the segment (0, 0)-(4, 0) and the point (6, 3) the fraction is 24 / 16 = 1.5, cut to 1:
    // the nearest point is the end (4, 0).
    t = std::clamp(t, 0.0, 1.0);
    *nr = r0 + t * dr, *nz = z0 + t * dz;
    return std::sqrt((r - *nr) * (r - *nr) + (z - *nz) * (z - *nz));
}

// Nearest point of triangle abc to p (regions of vertices, edges, face).
void closestOnTri(const double p[3], const double *a, const double *b, const double *c, double q[3]) {
    double ab[3], ac[3], ap[3];
    for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ac[k] = c[k] - a[k], ap[k] = p[k] - a[k];
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // Writes the point a + v * ab + w * ac into q: v and w are the shares of b and c, the rest
    // belongs to a. The tests below run from corners to sides to the inside, each relying on the
    // earlier ones having failed.
    auto at = [&](double v, double w) {
        for (int k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k] + w * ac[k];
    };
    if (d1 <= 0 && d2 <= 0) return at(0, 0);
    double bp[3], cp[3];
    for (int k = 0; k < 3; ++k) bp[k] = p[k] - b[k], cp[k] = p[k] - c[k];
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return at(1, 0);
    const double vc = d1 * d4 - d3 * d2;
    // vc is c's unscaled share of the projected point. Not positive means beyond the side ab, and
    // since d1 - d3 is the squared length of ab, the quotient is the fraction along that side.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return at(0, 1);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        // The two terms are the projections on bc measured from b and from c. Their sum is the
        // squared length of bc, so w is the fraction from b towards c.
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(1 - w, w);
    }
    // The projection falls inside. For corners (0,0,0), (1,0,0), (0,1,0) and p = (0.25, 0.25, 5),
    // va = 0.5 and vb = vc = 0.25, which gives shares 0.25 and 0.25 and the point (0.25, 0.25, 0).
    const double den = 1 / (va + vb + vc);
    return at(vb * den, vc * den);
}

double pointSegDist(const double p[3], const double a[3], const double b[3]) {
    double ab[3], ap[3];
    for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ap[k] = p[k] - a[k];
    const double l2 = dot(ab, ab);
    const double t = l2 > 0 ? std::clamp(dot(ap, ab) / l2, 0.0, 1.0) : 0.0;
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = ap[k] - t * ab[k];
    return len(d);
}

} // namespace

// ---- the tool's inside distance --------------------------------------------

namespace {

// One placement of the tool. It holds a reference and bare pointers only, so the pieces, tip and
// axis must outlive it. The axis must have unit length, or heights and radii measured from it come
// out scaled.
struct Tool {
    const std::vector<GougeChecker::Piece> &pieces;
    double bottom, top;
    const double *tip, *axis;

    // Largest radius of the outline at height z, or -1 where no piece reaches. As a distance from
    // the axis is never negative, -1 makes the inside test in eval fail.
    double rOuter(double z) const {
        double r = -1;
        for (const auto &p : pieces) {
            const double zl = std::min(p.z0, p.z1), zh = std::max(p.z0, p.z1);
            if (z < zl || z > zh) continue;
            if (p.arc) {
                // Radius on the outer half of the arc. With centre radius 2, centre height 1 and
                // arc radius 1, height 1 gives 3 and height 0 gives 2. The max with 0 keeps
                // rounding at the arc's ends from reaching the square root.
                const double s = (z - p.cz) / p.a;
                r = std::max(r, p.cr + p.a * std::sqrt(std::max(0.0, 1 - s * s)));
            } else if (zh - zl < 1e-15) {
                r = std::max(r, std::max(p.r0, p.r1));
            } else {
                r = std::max(r, p.r0 + (z - p.z0) / (p.z1 - p.z0) * (p.r1 - p.r0));
            }
        }
        return r;
    }

    // Inside distance of q (negative outside); g its gradient when asked.
    double eval(const double q[3], double *g = nullptr) const {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = q[k] - tip[k];
        // The tool is a body of revolution, so the point reduces to its height h along the axis
        // and its distance rho from it. The rest happens in that half plane.
        const double h = dot(d, axis);
        double w[3];
        for (int k = 0; k < 3; ++k) w[k] = d[k] - h * axis[k];
        const double rho = len(w);
        double best = 1e300, br = 0, bz = 0;
        for (const auto &p : pieces) {
            double nr, nz, dist;
            if (p.arc) {
                // Within the arc's angles (all on the outer side) when the
                // direction from the centre has its height share between
                // the ends' sines.
                const double dr = rho - p.cr, dz = h - p.cz, c = std::sqrt(dr * dr + dz * dz);
                // The end sines are multiplied by c rather than the height divided by it, which
                // needs no special case near the centre. Outside these angles the nearest point of
                // the piece is one of its two ends.
                if (c > 0 && dr >= 0 && dz >= p.s0 * c && dz <= p.s1 * c) {
                    dist = std::fabs(c - p.a);
                    nr = p.cr + p.a * dr / c, nz = p.cz + p.a * dz / c;
                } else {
                    const double d0 = std::sqrt((rho - p.r0) * (rho - p.r0) + (h - p.z0) * (h - p.z0));
                    const double d1 = std::sqrt((rho - p.r1) * (rho - p.r1) + (h - p.z1) * (h - p.z1));
                    dist = d0 <= d1 ? d0 : d1;
                    nr = d0 <= d1 ? p.r0 : p.r1, nz = d0 <= d1 ? p.z0 : p.z1;
                }
            } else {
                dist = segNear(rho, h, p.r0, p.z0, p.r1, p.z1, &nr, &nz);
            }
            if (dist < best) best = dist, br = nr, bz = nz;
        }
        const bool inside = h >= bottom && h <= top && rho <= rOuter(h);
        // For a plain cylinder of radius 5, a point halfway up at distance 4 from the axis gives
        // +1 and one at distance 6 gives -1.
        const double f = inside ? best : -best;
        if (g) {
            // Away from the nearest point of the outline inside, towards it outside.
            double er[3] = {0, 0, 0};
            // On the axis itself there is no radial direction; it stays zero and only the height
            // part of the gradient remains.
            if (rho > 1e-300)
                for (int k = 0; k < 3; ++k) er[k] = w[k] / rho;
            const double s = inside ? 1 : -1, dr = rho - br, dz = h - bz, l = std::sqrt(dr * dr + dz * dz);
            for (int k = 0; k < 3; ++k) g[k] = l > 0 ? s * (dr * er[k] + dz * axis[k]) / l : 0;
        }
        return f;
    }
};

// Upper bound of the inside distance over a triangle: by concavity the
// tangent plane at any point bounds it everywhere. Probes at the corners,
// then at the triangle's points nearest the centres of the tool's arcs and
// nearest its axis (where a ball, a corner or a flank touches), then from
// the centroid towards the contact; done once the bound is no more than
// `enough`.
double upperBound(const Tool &tool, const std::vector<GougeChecker::Piece> &pieces, const GougeChecker::Tri &tri,
                  double enough) {
    double ub = 1e300;
    // Takes one probe: f plus the greatest rise that the gradient predicts towards a corner. A
    // linear function over a triangle peaks at a corner, so the three corners suffice. Returns
    // true once the caller can stop.
    auto bound = [&](const double *p, double b[3]) {
        double g[3];
        const double f = tool.eval(p, g);
        double most = -1e300;
        for (const auto &v : tri.v) {
            const double dv[3] = {v[0] - p[0], v[1] - p[1], v[2] - p[2]};
            most = std::max(most, dot(g, dv));
        }
        ub = std::min(ub, f + most);
        // One formula serves both signs. Inside, g points away from the outline and f is positive;
        // outside, g points towards it and f is negative. Either way p - f * g moves by the
        // distance onto the outline.
        if (b)
            for (int k = 0; k < 3; ++k) b[k] = p[k] - f * g[k];  // the tool's nearest point
        return ub <= enough;
    };
    for (const auto &v : tri.v)
        if (bound(v, nullptr)) return ub;
    // The centroid's radial direction and height about the axis.
    double d[3], e[3];
    for (int k = 0; k < 3; ++k) d[k] = tri.ctr[k] - tool.tip[k];
    const double h = dot(d, tool.axis);
    for (int k = 0; k < 3; ++k) e[k] = d[k] - h * tool.axis[k];
    const double l = len(e);
    // A centroid on the axis has no radial direction; e is then zero and the arc centres below
    // fall on the axis.
    for (int k = 0; k < 3; ++k) e[k] = l > 1e-300 ? e[k] / l : 0;
    double c[3], p[3], b[3];
    for (const auto &pc : pieces) {
        if (!pc.arc) continue;
        // An arc's centre sweeps a ring about the axis; this is the ring's point on the centroid's
        // side. For a ball end the ring shrinks to the ball's centre.
        for (int k = 0; k < 3; ++k) c[k] = tool.tip[k] + pc.cz * tool.axis[k] + pc.cr * e[k];
        closestOnTri(c, tri.v[0], tri.v[1], tri.v[2], p);
        if (bound(p, nullptr)) return ub;
    }
    const double hc = std::clamp(h, tool.bottom, tool.top);
    for (int k = 0; k < 3; ++k) c[k] = tool.tip[k] + hc * tool.axis[k];
    closestOnTri(c, tri.v[0], tri.v[1], tri.v[2], p);
    if (bound(p, nullptr)) return ub;
    for (int k = 0; k < 3; ++k) p[k] = tri.ctr[k];
    // Alternates between the two bodies: from p to the nearest point on the tool, then back to the
    // triangle's point nearest to that. Three rounds at most, since ub may still exceed enough and
    // triMax then decides.
    for (int it = 0; it < 3; ++it) {
        if (bound(p, b)) return ub;
        closestOnTri(b, tri.v[0], tri.v[1], tri.v[2], p);
    }
    return ub;
}

// The largest inside distance over the triangle; *at its point.
double triMax(const Tool &tool, const GougeChecker::Tri &tri, double at[3]) {
    const double *A = tri.v[0], *B = tri.v[1], *C = tri.v[2];
    // Maps the unit square onto the triangle: s = 0 is corner A, s = 1 the side BC, and t runs
    // along the cut parallel to BC. The weights of A, B, C are 1 - s, s(1 - t) and s * t: s = t =
    // 0.5 gives 0.5, 0.25, 0.25.
    auto point = [&](double s, double t, double q[3]) {
        for (int k = 0; k < 3; ++k) q[k] = A[k] + s * (B[k] - A[k]) + s * t * (C[k] - B[k]);
    };
    constexpr double kXtol = 1e-10;
    double bestS = 0, bestT = 0;
    // Nested searches: for each s the inner one finds the best t on that cut. For a convex tool
    // the inside distance is concave, and its maxima over parallel cuts are concave in s too, so
    // the outer search has a single peak to find.
    const double m = maxConcave(
        [&](double s) {
            return maxConcave(
                [&](double t) {
                    double q[3];
                    point(s, t, q);
                    return tool.eval(q);
                },
                kXtol, nullptr);
        },
        kXtol, &bestS);
    // The inner search does not hand out its t, so it is run once more at the best s to get the
    // point.
    maxConcave(
        [&](double t) {
            double q[3];
            point(bestS, t, q);
            return tool.eval(q);
        },
        kXtol, &bestT);
    if (at) point(bestS, bestT, at);
    return m;
}

} // namespace

// ---- the checker ---------------------------------------------------------------

GougeChecker::GougeChecker(const std::vector<const Mesh *> &meshes, const M5ToolProfile &profile, double floor)
    : prof_(profile), floor_(floor) {
    // The tool's outline from the axis at the bottom, up its side, back to
    // the axis at the top; gaps between segments joined by lines.
    double r = 0, z = profile.bottom;
    auto lineTo = [&](double r1, double z1) {
        // Skips a line of no length, but the current end still moves to the new point. A cylinder
        // of radius 5 with a side from 0 to 20 and top 50 yields (0,0)-(5,0), (5,0)-(5,20),
        // (5,20)-(5,50) and (5,50)-(0,50).
        if (std::hypot(r1 - r, z1 - z) > 1e-12) pieces_.push_back({r, z, r1, z1, false, 0, 0, 0, 0, 0});
        r = r1, z = z1;
    };
    for (int i = 0; i < profile.nSeg; ++i) {
        const M5ToolSeg &s = profile.segs[i];
        rMax_ = std::max(rMax_, s.radius);
        if (s.kind == M5SEG_TIP) {
            lineTo(s.radius, s.zLo);
        } else if (s.kind == M5SEG_ARC) {
            lineTo(s.rLo, s.zLo);
            Piece p{s.rLo, s.zLo, s.rHi, s.zHi, true, s.arcCtrR, s.arcCtrZ, s.arcRad, 0, 0};
            // Sines of the angles at the arc's ends, as eval compares them. They are widened by
            // 1e-12 so that rounding does not push a point opposite an end out of the arc.
            p.s0 = std::clamp((s.zLo - s.arcCtrZ) / s.arcRad, -1.0, 1.0) - 1e-12;
            p.s1 = std::clamp((s.zHi - s.arcCtrZ) / s.arcRad, -1.0, 1.0) + 1e-12;
            pieces_.push_back(p);
            r = s.rHi, z = s.zHi;
        } else {
            lineTo(s.rLo, s.zLo);
            lineTo(s.rHi, s.zHi);
        }
    }
    lineTo(r, profile.top);
    lineTo(0, profile.top);

    // Triangles with their bounding balls, binned on a grid.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t mi = 0; mi < meshes.size(); ++mi) {
        const Mesh &m = *meshes[mi];
        // Index in tris_ of the mesh's first triangle. With meshes of 100 and 50 triangles,
        // triangle 7 of mesh 1 is tris_[107]; move() uses this to get back from a result to its
        // triangle.
        meshStart_.push_back(static_cast<int>(tris_.size()));
        for (int t = 0; t < m.nTris(); ++t) {
            Tri tr{};
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) {
                    tr.v[c][k] = m.xyz[3 * static_cast<size_t>(m.tri[3 * static_cast<size_t>(t) + c]) + k];
                    lo[k] = std::min(lo[k], tr.v[c][k]), hi[k] = std::max(hi[k], tr.v[c][k]);
                }
            for (int k = 0; k < 3; ++k) tr.ctr[k] = (tr.v[0][k] + tr.v[1][k] + tr.v[2][k]) / 3;
            for (const auto &v : tr.v) {
                double d[3] = {v[0] - tr.ctr[0], v[1] - tr.ctr[1], v[2] - tr.ctr[2]};
                // The ball is centred on the centroid and reaches to the farthest corner, so it
                // encloses the triangle without being the smallest ball that does.
                tr.rad = std::max(tr.rad, len(d));
            }
            tr.mesh = static_cast<int>(mi), tr.index = t;
            tris_.push_back(tr);
        }
    }
    // With no triangles the grid is left unbuilt; candidates() makes the same test before touching
    // it.
    if (tris_.empty()) return;
    double diag[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    // Extents of 300 x 400 x 0 have a diagonal of 500, so with a tool radius of 5 the cell is 500
    // / 64 = 7.8125 and the grid 39 x 52 x 1. The 1e-6 keeps the size above zero when all
    // triangles fall in one point.
    cell_ = std::max({len(diag) / 64, rMax_ / 2, 1e-6});
    for (int k = 0; k < 3; ++k) lo_[k] = lo[k], dim_[k] = std::min(256, static_cast<int>(diag[k] / cell_) + 1);
    auto key = [&](double x, int k) { return std::clamp(static_cast<int>(std::floor((x - lo_[k]) / cell_)), 0, dim_[k] - 1); };
    // One entry more than there are cells: counts are stored one place up, so that their running
    // sum gives each cell's start.
    std::vector<int> count(static_cast<size_t>(dim_[0]) * dim_[1] * dim_[2] + 1, 0);
    // Two passes over the same cells: the first counts the entries per cell, the second writes
    // them. Both must visit the same cells, or the slots laid out between them would not fit.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t t = 0; t < tris_.size(); ++t) {
            int a[3], b[3];
            for (int k = 0; k < 3; ++k) {
                const double mn = std::min({tris_[t].v[0][k], tris_[t].v[1][k], tris_[t].v[2][k]});
                const double mx = std::max({tris_[t].v[0][k], tris_[t].v[1][k], tris_[t].v[2][k]});
                a[k] = key(mn, k), b[k] = key(mx, k);
            }
            // A triangle goes into every cell that its box touches, so it can be listed many
            // times; candidates() removes the repeats.
            for (int i = a[0]; i <= b[0]; ++i)
                for (int j = a[1]; j <= b[1]; ++j)
                    for (int l = a[2]; l <= b[2]; ++l) {
                        const size_t c = (static_cast<size_t>(i) * dim_[1] + j) * dim_[2] + l;
                        if (pass == 0) ++count[c + 1];
                        else items_[static_cast<size_t>(start_[c] + count[c]++)] = static_cast<int>(t);
                    }
        }
        if (pass == 0) {
            start_.assign(count.size(), 0);
            // Counts of 2, 0 and 3 give starts 0, 2, 2, 5: cell c owns the items from start_[c] up
            // to but not including start_[c + 1], and an empty cell owns none.
            for (size_t c = 1; c < count.size(); ++c) start_[c] = start_[c - 1] + count[c];
            items_.assign(static_cast<size_t>(start_.back()), 0);
            // From here on count is the number of items already written per cell, so it has to
            // start again from zero.
            std::fill(count.begin(), count.end(), 0);
        }
    }
}

// Collects, in rising order and without repeats, the triangles listed in the cells that the box
// touches. The set may include triangles outside the box, so callers still have to measure.
void GougeChecker::candidates(const double lo[3], const double hi[3], std::vector<int> &out) const {
    out.clear();
    if (tris_.empty()) return;
    int a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        // The cell numbers stay doubles until they have been limited to the grid: a box far away
        // could give a value that does not fit an int.
        const double fa = std::floor((lo[k] - lo_[k]) / cell_), fb = std::floor((hi[k] - lo_[k]) / cell_);
        if (fb < 0 || fa > dim_[k] - 1) return;
        a[k] = static_cast<int>(std::max(fa, 0.0)), b[k] = static_cast<int>(std::min(fb, dim_[k] - 1.0));
    }
    for (int i = a[0]; i <= b[0]; ++i)
        for (int j = a[1]; j <= b[1]; ++j)
            for (int l = a[2]; l <= b[2]; ++l) {
                const size_t c = (static_cast<size_t>(i) * dim_[1] + j) * dim_[2] + l;
                out.insert(out.end(), items_.begin() + start_[c], items_.begin() + start_[c + 1]);
            }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

double GougeChecker::spacing(double tol) const {
    // Chord of a circle with the tool's radius whose arc rises e = tol / 4 above it. Radius 5 and
    // tol 0.01 give e = 0.0025 and a spacing of about 0.316. When the radius is smaller than e,
    // the result falls back to 2e, which keeps it above zero.
    const double e = std::max(tol, 1e-9) / 4, r = std::max(rMax_, 1e-6);
    return 2 * std::sqrt(std::max(2 * r * e - e * e, e * e));
}

// Deepest gouge at one placement. A triangle whose bound is over the threshold may still turn out
// shallower, so the depth returned can lie at or below floor_ or above; callers who care must
// compare it, as move() does.
Gouge GougeChecker::location(const double tip[3], const double axis[3], double above) const {
    Gouge g;
    for (int k = 0; k < 3; ++k) g.tip[k] = tip[k], g.axis[k] = axis[k];
    double lo[3], hi[3], ends[2][3];
    for (int k = 0; k < 3; ++k) {
        // The ends of the tool's axis. Widening their box by the largest radius on every side
        // encloses the tool in any direction of the axis.
        ends[0][k] = tip[k] + prof_.bottom * axis[k], ends[1][k] = tip[k] + prof_.top * axis[k];
        lo[k] = std::min(ends[0][k], ends[1][k]) - rMax_, hi[k] = std::max(ends[0][k], ends[1][k]) + rMax_;
    }
    std::vector<int> cand;
    candidates(lo, hi, cand);
    // Triangles in the order of their distance to the axis, so that deep
    // ones are met first and prune the rest.
    std::vector<std::pair<double, int>> near;
    for (int t : cand) {
        const Tri &tri = tris_[static_cast<size_t>(t)];
        // Least distance the triangle can have from the axis: a centroid 12 away with a ball of
        // radius 3 gives 9, too far for a tool of radius 5. The value may be negative, which only
        // puts the triangle first.
        const double d = pointSegDist(tri.ctr, ends[0], ends[1]) - tri.rad;
        if (d <= rMax_ + 1e-9) near.push_back({d, t});
    }
    std::sort(near.begin(), near.end());
    const Tool tool{pieces_, prof_.bottom, prof_.top, tip, axis};
    for (const auto &[d, t] : near) {
        const Tri &tri = tris_[static_cast<size_t>(t)];
        // Recomputed for each triangle, because every deeper find raises the bar and lets more of
        // the rest be skipped by the bound alone.
        const double enough = std::max({floor_, above, g.depth});
        if (upperBound(tool, pieces_, tri, enough) <= enough) continue;
        double at[3];
        const double m = triMax(tool, tri, at);
        if (m > g.depth) {
            g.depth = m, g.mesh = tri.mesh, g.tri = tri.index;
            for (int k = 0; k < 3; ++k) g.point[k] = at[k];
        }
    }
    return g;
}

Gouge GougeChecker::move(const double tipA[3], const double axisA[3], const double tipB[3], const double axisB[3],
                         double tol, double above) const {
    // Samples at the spacing for tol (a turn of the axis moves a point at
    // height h by h times the angle), then the deepest one refined along
    // the move against its triangle.
    double dt[3], da[3];
    for (int k = 0; k < 3; ++k) dt[k] = tipB[k] - tipA[k], da[k] = axisB[k] - axisA[k];
    // Angle between two unit axes from the length of their difference: for perpendicular ones that
    // is 1.414, and twice the arcsine of 0.707 gives 90 degrees. The min guards the arcsine
    // against rounding for opposite axes.
    const double ang = 2 * std::asin(std::min(1.0, 0.5 * len(da)));
    const double arm = std::max(std::fabs(prof_.top), std::fabs(prof_.bottom)) + rMax_;
    // The longer of the tip's path and the swing at the farthest reach sets the number of steps. A
    // straight move of 10 with a spacing of 0.316 takes 32 steps, and a move without motion takes
    // one.
    const int n = std::max(1, static_cast<int>(std::ceil(std::max(len(dt), ang * arm) / spacing(tol))));
    auto at = [&](double t, double tip[3], double ax[3]) {
        // Tip and axis are both interpolated linearly, and the axis is brought back to unit
        // length, as Tool needs. Halfway between opposite axes the length vanishes and the start
        // axis is used.
        for (int k = 0; k < 3; ++k) tip[k] = tipA[k] + t * dt[k], ax[k] = axisA[k] + t * da[k];
        const double l = len(ax);
        for (int k = 0; k < 3; ++k) ax[k] = l > 1e-12 ? ax[k] / l : axisA[k];
    };
    Gouge g;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        double tip[3], ax[3];
        at(t, tip, ax);
        // Passing the depth found so far as the threshold lets later samples skip whatever cannot
        // be deeper.
        Gouge s = location(tip, ax, std::max(above, g.depth));
        s.t = t;
        g.keep(s);
    }
    // Nothing is refined when the depth does not exceed the threshold, or when only the two ends
    // were sampled. The lookup below needs the mesh and triangle numbers of a recorded gouge.
    if (g.depth <= std::max(floor_, above) || n < 2) return g;
    const Tri *tri = &tris_[static_cast<size_t>(meshStart_[static_cast<size_t>(g.mesh)] + g.tri)];
    // One sample step to either side of the deepest sample, cut at the ends of the move: with n =
    // 4 and t = 0.5 the search covers 0.25 to 0.75.
    const double t0 = std::max(0.0, g.t - 1.0 / n), t1 = std::min(1.0, g.t + 1.0 / n);
    double x = 0;
    const double m = maxConcave(
        [&](double u) {
            double tip[3], ax[3];
            at(t0 + u * (t1 - t0), tip, ax);
            return triMax(Tool{pieces_, prof_.bottom, prof_.top, tip, ax}, *tri, nullptr);
        },
        1e-9, &x);
    if (m > g.depth) {
        g.depth = m, g.t = t0 + x * (t1 - t0);
        // Tip and axis must be updated before the next line, as the Tool there points at g.tip and
        // g.axis. Its return value is dropped; the call is made for the contact point.
        at(g.t, g.tip, g.axis);
        triMax(Tool{pieces_, prof_.bottom, prof_.top, g.tip, g.axis}, *tri, g.point);
    }
    return g;
}

// Treats the points as one unbroken path and checks each move between neighbours; index is the
// move's first point. A single point is checked as a placement, and n = 0 returns the default
// result.
Gouge GougeChecker::polyline(const M5CutLoc *pts, int n, double tol, double above) const {
    Gouge g;
    if (n == 1) {
        g = location(pts[0].tip, pts[0].axis, above);
        g.index = 0;
    }
    for (int i = 0; i + 1 < n; ++i) {
        Gouge m = move(pts[i].tip, pts[i].axis, pts[i + 1].tip, pts[i + 1].axis, tol, std::max(above, g.depth));
        m.index = i;
        g.keep(m);
    }
    return g;
}

// Checks the placements one by one, with nothing in between; moves are covered by polyline() and
// pass().
Gouge GougeChecker::locations(const M5ToolLoc *locs, int n, double above) const {
    Gouge g;
    for (int i = 0; i < n; ++i) {
        Gouge m = location(locs[i].tip, locs[i].axis, std::max(above, g.depth));
        m.index = i;
        g.keep(m);
    }
    return g;
}

Gouge GougeChecker::pass(const M5ToolLoc *locs, int n, double tol, double above) const {
    Gouge g;
    int first = 0;
    for (int k = 0; k < n; ++k) {
        // A run ends at the last entry, or at an entry with kind below 1 that is not the first of
        // its run. Kinds 0, 1, 1, 0, 0, 1, 0 give the runs 0..3 and 4..6.
        if (k != n - 1 && !(locs[k].kind < 1 && k > first)) continue;
        // Only a last entry left on its own gets here; it has no move and is checked as a
        // placement.
        if (k == first) {
            Gouge m = location(locs[k].tip, locs[k].axis, std::max(above, g.depth));
            m.index = k;
            g.keep(m);
        }
        for (int i = first; i < k; ++i) {
            Gouge m = move(locs[i].tip, locs[i].axis, locs[i + 1].tip, locs[i + 1].axis, tol, std::max(above, g.depth));
            m.index = i;
            g.keep(m);
        }
        // The next run starts after the entry that closed this one, so the stretch between the two
        // is not checked as a move.
        first = k + 1;
    }
    return g;
}

// Distance from p to the nearest triangle, capped at reach: if nothing is nearer, reach itself is
// returned. The box of half width reach contains the nearest point of any triangle closer than
// that, so none is missed.
double GougeChecker::distance(const double p[3], double reach) const {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = p[k] - reach, hi[k] = p[k] + reach;
    std::vector<int> cand;
    candidates(lo, hi, cand);
    double best = reach;
    for (int t : cand) {
        const Tri &tri = tris_[static_cast<size_t>(t)];
        double q[3], d[3];
        closestOnTri(p, tri.v[0], tri.v[1], tri.v[2], q);
        for (int k = 0; k < 3; ++k) d[k] = p[k] - q[k];
        best = std::min(best, len(d));
    }
    return best;
}

}  // namespace kelq
