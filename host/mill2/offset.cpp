// Offsets of 2-D point lines on the Clipper library's integer offsetter.
//
// Coordinates are scaled to integers at 1e4 units per tol (less when the
// line's extent would leave the offsetter's exact range), so rounding stays
// far below tol. A closed line is offset as a polygon with round joins: to
// its outside when it runs counter-clockwise, to its inside when it runs
// clockwise, which is the right of travel in both cases. An open line is
// outlined on both sides with square ends; the outline's points on the
// right of the line are kept, in runs along the outline, each run turned to
// the line's direction of travel.
#include "kelq/mill2.h"

#include "kelq/Core.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

namespace cl = ClipperLib;

struct P2 {
    double x, y;
};

// The start point of the next calls, unset until SetStartPoint.
bool gStartSet = false;
P2 gStart{0, 0};

double dist2(P2 a, P2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }
double cross(P2 a, P2 b) { return a.x * b.y - a.y * b.x; }

// A loop handed back: its points and the key it is ordered by.
struct Loop {
    std::vector<P2> pts;
    double key = 0;
};

// The line with repeated points dropped.
std::vector<P2> cleanLine(int n, const double *xy) {
    std::vector<P2> line;
    line.reserve(n);
    for (int i = 0; i < n; ++i) {
        const P2 p{xy[2 * i], xy[2 * i + 1]};
        if (line.empty() || dist2(line.back(), p) > 1e-24) line.push_back(p);
    }
    return line;
}

// The nearest foot of p on the line: squared distance, segment, parameter
// and arc length at the foot.
struct Foot {
    double d2 = 1e300;
    int seg = 0;
    double t = 0;
    double u = 0;
};

// The line's segments in a uniform grid, for the nearest foot of points
// that lie near the line (cells of about the offset distance).
class SegGrid {
public:
    SegGrid(const std::vector<P2> &line, const std::vector<double> &arc, double cell) : line_(line), arc_(arc) {
        double x1 = -1e300, y1 = -1e300;
        x0_ = y0_ = 1e300;
        for (P2 p : line) x0_ = std::min(x0_, p.x), y0_ = std::min(y0_, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        // At most 1024 cells a side and about four a segment.
        const double most = 4.0 * double(std::max<size_t>(line.size(), 16));
        cell_ = std::max({cell, (x1 - x0_) / 1024, (y1 - y0_) / 1024, std::sqrt((x1 - x0_) * (y1 - y0_) / most), 1e-9});
        nx_ = int((x1 - x0_) / cell_) + 1, ny_ = int((y1 - y0_) / cell_) + 1;
        std::vector<int> count(size_t(nx_) * ny_ + 1, 0);
        auto cells = [&](size_t k, auto &&visit) {
            const P2 a = line[k], b = line[k + 1];
            const int i0 = ix(std::min(a.x, b.x)), i1 = ix(std::max(a.x, b.x));
            const int j0 = iy(std::min(a.y, b.y)), j1 = iy(std::max(a.y, b.y));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) visit(size_t(j) * nx_ + i);
        };
        for (size_t k = 0; k + 1 < line.size(); ++k) cells(k, [&](size_t c) { ++count[c + 1]; });
        for (size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
        start_ = count;
        items_.resize(size_t(count.back()));
        for (size_t k = 0; k + 1 < line.size(); ++k) cells(k, [&](size_t c) { items_[size_t(count[c]++)] = int(k); });
    }

    Foot nearest(P2 p) const {
        Foot best;
        const int ci = ix(p.x), cj = iy(p.y);
        const int most = std::max(nx_, ny_);
        for (int r = 0; r <= most; ++r) {
            for (int j = cj - r; j <= cj + r; ++j) {
                if (j < 0 || j >= ny_) continue;
                const bool edgeRow = j == cj - r || j == cj + r;
                for (int i = ci - r; i <= ci + r; i += edgeRow ? 1 : 2 * r) {
                    if (i >= 0 && i < nx_) {
                        const size_t c = size_t(j) * nx_ + i;
                        for (int q = start_[c]; q < start_[c + 1]; ++q) footOf(items_[size_t(q)], p, best);
                    }
                    if (r == 0) break;
                }
            }
            // Every cell not yet seen lies at least r cells away.
            if (best.d2 < 1e300 && best.d2 <= (r * cell_) * (r * cell_)) break;
        }
        return best;
    }

private:
    int ix(double x) const { return std::clamp(int((x - x0_) / cell_), 0, nx_ - 1); }
    int iy(double y) const { return std::clamp(int((y - y0_) / cell_), 0, ny_ - 1); }
    void footOf(int k, P2 p, Foot &best) const {
        const P2 a = line_[k], b = line_[k + 1];
        const P2 ab{b.x - a.x, b.y - a.y};
        const double l2 = ab.x * ab.x + ab.y * ab.y;
        double t = l2 > 0 ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / l2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double d2 = dist2(p, P2{a.x + t * ab.x, a.y + t * ab.y});
        if (d2 < best.d2 || (d2 == best.d2 && k < best.seg)) {
            best.d2 = d2, best.seg = k, best.t = t;
            best.u = arc_[k] + t * (arc_[k + 1] - arc_[k]);
        }
    }

    const std::vector<P2> &line_;
    const std::vector<double> &arc_;
    double x0_, y0_, cell_;
    int nx_, ny_;
    std::vector<int> start_, items_;
};

P2 unitDir(P2 a, P2 b) {
    const double l = std::sqrt(dist2(a, b));
    return l > 0 ? P2{(b.x - a.x) / l, (b.y - a.y) / l} : P2{0, 0};
}

// True when p, whose nearest foot is f, lies on the right of the line. At
// an inner point of the line the side is taken against the bisector of the
// two segments' directions.
bool onRight(const std::vector<P2> &line, const Foot &f, P2 p) {
    const int nSeg = int(line.size()) - 1;
    int k = f.seg;
    const P2 foot{line[k].x + f.t * (line[k + 1].x - line[k].x), line[k].y + f.t * (line[k + 1].y - line[k].y)};
    const P2 w{p.x - foot.x, p.y - foot.y};
    P2 dir = unitDir(line[k], line[k + 1]);
    int vertex = -1;
    if (f.t <= 0 && k > 0) vertex = k;
    if (f.t >= 1 && k + 1 < nSeg) vertex = k + 1;
    if (vertex > 0) {
        const P2 d0 = unitDir(line[vertex - 1], line[vertex]), d1 = unitDir(line[vertex], line[vertex + 1]);
        const P2 b{d0.x + d1.x, d0.y + d1.y};
        dir = b.x * b.x + b.y * b.y > 1e-18 ? b : d0;
    }
    return cross(dir, w) < 0;
}

// Clipper's integer coordinates of a point.
cl::IntPoint toInt(P2 p, double scale) {
    return cl::IntPoint(cl::cInt(std::llround(p.x * scale)), cl::cInt(std::llround(p.y * scale)));
}

P2 toP2(const cl::IntPoint &q, double scale) { return P2{double(q.X) / scale, double(q.Y) / scale}; }

// Closed line: the offset polygons, each run in the line's direction and
// closed, begun at its point nearest the start point and keyed by that
// squared distance.
std::vector<Loop> offsetClosed(const std::vector<P2> &line, double d, double tol, double scale, P2 start) {
    cl::Path path;
    for (P2 p : line) path.push_back(toInt(p, scale));
    const bool ccw = cl::Orientation(path);
    cl::ClipperOffset off(2.0, 0.1 * tol * scale);
    off.AddPath(path, cl::jtRound, cl::etClosedPolygon);
    cl::Paths sol;
    off.Execute(sol, (ccw ? d : -d) * scale);
    std::vector<Loop> loops;
    for (cl::Path &q : sol) {
        if (q.size() < 2) continue;
        if (!ccw) std::reverse(q.begin(), q.end());
        Loop l;
        size_t first = 0;
        double best = 1e300;
        for (size_t i = 0; i < q.size(); ++i) {
            const double e = dist2(toP2(q[i], scale), start);
            if (e < best) best = e, first = i;
        }
        for (size_t i = 0; i <= q.size(); ++i) l.pts.push_back(toP2(q[(first + i) % q.size()], scale));
        l.key = best;
        loops.push_back(std::move(l));
    }
    return loops;
}

// Open line: the outline's runs of points on the right of the line, each
// turned to the direction of travel, keyed by the arc length at its first
// point and joined where one ends within tol of the next one's start.
std::vector<Loop> offsetOpen(const std::vector<P2> &line, double d, double tol, double scale) {
    std::vector<double> arc(line.size(), 0.0);
    for (size_t k = 1; k < line.size(); ++k) arc[k] = arc[k - 1] + std::sqrt(dist2(line[k - 1], line[k]));
    cl::Path path;
    for (P2 p : line) path.push_back(toInt(p, scale));
    cl::ClipperOffset off(2.0, 0.1 * tol * scale);
    off.AddPath(path, cl::jtRound, cl::etOpenButt);
    cl::Paths sol;
    off.Execute(sol, d * scale);

    const SegGrid grid(line, arc, d);
    // Points of the square end caps lie nearer than d.
    const double near2 = (d - 0.5 * tol) * (d - 0.5 * tol);
    std::vector<Loop> runs;
    for (const cl::Path &q : sol) {
        const size_t m = q.size();
        if (m < 2) continue;
        std::vector<P2> pts(m);
        std::vector<double> u(m);
        std::vector<char> keep(m);
        for (size_t i = 0; i < m; ++i) {
            pts[i] = toP2(q[i], scale);
            const Foot f = grid.nearest(pts[i]);
            u[i] = f.u;
            keep[i] = f.d2 >= near2 && onRight(line, f, pts[i]);
        }
        size_t from = 0;
        while (from < m && keep[from]) ++from;
        std::vector<std::vector<size_t>> idx;
        if (from == m) {
            // The whole loop lies on the right: it comes back to its start.
            idx.emplace_back();
            for (size_t i = 0; i <= m; ++i) idx.back().push_back(i % m);
        } else {
            bool open = false;
            for (size_t s = 1; s <= m; ++s) {
                const size_t i = (from + s) % m;
                if (!keep[i]) {
                    open = false;
                    continue;
                }
                if (!open) idx.emplace_back();
                open = true;
                idx.back().push_back(i);
            }
        }
        // Where an edge leaves a run, the run goes on along it as far as
        // the edge keeps at d on the right: the cap of a short end segment
        // may cut a neighbour's offset, and where the line crosses itself
        // the offset meets the other side's. Steps along an end cap itself
        // are a thousandth of tol long and are not taken.
        const double onLine2 = (d - 1e-3 * tol) * (d - 1e-3 * tol);
        auto reach = [&](size_t from, size_t to, double *uAt) {
            const P2 a = pts[from], b = pts[to];
            double lo = 0, hi = 1;
            for (int it = 0; it < 40; ++it) {
                const double mid = 0.5 * (lo + hi);
                const P2 p{a.x + mid * (b.x - a.x), a.y + mid * (b.y - a.y)};
                const Foot f = grid.nearest(p);
                if (f.d2 >= onLine2 && onRight(line, f, p))
                    lo = mid, *uAt = f.u;
                else
                    hi = mid;
            }
            return P2{a.x + lo * (b.x - a.x), a.y + lo * (b.y - a.y)};
        };
        for (auto &r : idx) {
            Loop l;
            std::vector<double> ul;
            const bool whole = r.size() > m;
            const size_t before = (r.front() + m - 1) % m, after = (r.back() + 1) % m;
            const double step2 = 1e-4 * tol * tol;
            if (!whole) {
                double ue = u[r.front()];
                const P2 e = reach(r.front(), before, &ue);
                if (dist2(e, pts[r.front()]) > step2) l.pts.push_back(e), ul.push_back(ue);
            }
            for (size_t i : r) l.pts.push_back(pts[i]), ul.push_back(u[i]);
            if (!whole) {
                double ue = u[r.back()];
                const P2 e = reach(r.back(), after, &ue);
                if (dist2(e, pts[r.back()]) > step2) l.pts.push_back(e), ul.push_back(ue);
            }
            if (l.pts.size() < 2) continue;
            if (ul.back() < ul.front()) std::reverse(l.pts.begin(), l.pts.end()), std::reverse(ul.begin(), ul.end());
            l.key = ul.front();
            runs.push_back(std::move(l));
        }
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Loop &a, const Loop &b) { return a.key < b.key; });
    std::vector<Loop> joined;
    for (Loop &r : runs) {
        if (!joined.empty() && dist2(joined.back().pts.back(), r.pts.front()) < tol * tol) {
            std::vector<P2> &to = joined.back().pts;
            to.insert(to.end(), r.pts.begin() + (dist2(to.back(), r.pts.front()) > 1e-24 ? 0 : 1), r.pts.end());
            continue;
        }
        joined.push_back(std::move(r));
    }
    return joined;
}

// Hands the loops over in host memory.
int handOver(const std::vector<Loop> &loops, int *nLoops, int **loopN, double ***out) {
    const int n = int(loops.size());
    if (n == 0) return 0;
    int *counts = nullptr;
    double **arrays = nullptr;
    if (RkMemAlloc(int(sizeof(int)) * n, &counts) != 0) return KELQ_MEM_NOMEM;
    if (RkMemAllocZero(int(sizeof(double *)) * n, &arrays) != 0) {
        RkMemFree(&counts);
        return KELQ_MEM_NOMEM;
    }
    for (int i = 0; i < n; ++i) {
        const std::vector<P2> &p = loops[i].pts;
        counts[i] = int(p.size());
        if (p.size() > size_t(INT32_MAX / 16) || RkMemAlloc(int(sizeof(double)) * 2 * counts[i], &arrays[i]) != 0) {
            for (int k = 0; k < i; ++k) RkMemFree(&arrays[k]);
            RkMemFree(&arrays);
            RkMemFree(&counts);
            return KELQ_MEM_NOMEM;
        }
        for (size_t k = 0; k < p.size(); ++k) arrays[i][2 * k] = p[k].x, arrays[i][2 * k + 1] = p[k].y;
    }
    *nLoops = n, *loopN = counts, *out = arrays;
    return 0;
}

} // namespace

extern "C" int SetStartPoint(const double *x, const double *y, const double * /*z*/) {
    if (!x || !y) return 0;
    gStart = P2{*x, *y};
    gStartSet = true;
    return 0;
}

extern "C" int OffsetPtLoop(int nLines, const int *nPts, double *const *pts, int pointSize, int side, double d,
                            double tol, int *nLoops, int **loopN, double ***loops) {
    if (nLoops) *nLoops = 0;
    if (loopN) *loopN = nullptr;
    if (loops) *loops = nullptr;
    if (nLines != 1 || !nPts || !pts || !*pts || pointSize != 2 || side != -1 || !nLoops || !loopN || !loops)
        return MILL2_ERR_INPUT;
    const int n = *nPts;
    const double *xy = *pts;
    if (n < 2 || !std::isfinite(d) || !std::isfinite(tol) || !(tol > 0) || d < -1e-12) return MILL2_ERR_INPUT;
    double extent = std::fabs(d);
    for (int i = 0; i < 2 * n; ++i) {
        if (!std::isfinite(xy[i])) return MILL2_ERR_INPUT;
        extent = std::max(extent, std::fabs(xy[i]));
    }
    std::vector<P2> line = cleanLine(n, xy);
    std::vector<Loop> result;
    const bool closed = dist2(P2{xy[0], xy[1]}, P2{xy[2 * n - 2], xy[2 * n - 1]}) < tol * tol;
    if (d <= 1e-12) {
        Loop l;
        for (int i = 0; i < n; ++i) l.pts.push_back(P2{xy[2 * i], xy[2 * i + 1]});
        result.push_back(std::move(l));
        return handOver(result, nLoops, loopN, loops);
    }
    // Offsetter units: 1e4 per tol, within its exact range.
    const double scale = std::min(1e4 / tol, 1e15 / (extent + d));
    try {
        if (closed) {
            if (line.size() > 1 && dist2(line.front(), line.back()) < tol * tol) line.pop_back();
            if (line.size() < 2) return 0;
            result = offsetClosed(line, d, tol, scale, gStartSet ? gStart : line.front());
            std::stable_sort(result.begin(), result.end(),
                             [](const Loop &a, const Loop &b) { return a.key < b.key; });
        } else {
            if (line.size() < 2) return 0;
            result = offsetOpen(line, d, tol, scale);
        }
    } catch (...) {
        return MILL2_ERR_OFFSET;
    }
    return handOver(result, nLoops, loopN, loops);
}
