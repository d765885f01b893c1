// Offsets of 2-D point lines against a brute-force oracle: random open and
// closed lines, a dumbbell whose neck splits the inward offset, the start
// of closed loops, refused input and refused memory.
#include "kelq/Core.h"
#include "kelq/mill2.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct P2 {
    double x, y;
};

constexpr double kPi = 3.14159265358979323846;

// The loops of one call, freed with the record.
struct Result {
    int n = 0;
    int *counts = nullptr;
    double **xy = nullptr;
    ~Result() { release(); }
    void release() {
        if (xy)
            for (int i = 0; i < n; ++i) RkMemFree(&xy[i]);
        RkMemFree(&xy);
        RkMemFree(&counts);
        n = 0;
    }
    std::vector<P2> loop(int i) const {
        std::vector<P2> v;
        for (int k = 0; k < counts[i]; ++k) v.push_back({xy[i][2 * k], xy[i][2 * k + 1]});
        return v;
    }
};

int offset(const std::vector<P2> &line, double d, double tol, Result &r) {
    std::vector<double> xy;
    for (P2 p : line) xy.push_back(p.x), xy.push_back(p.y);
    int n = int(line.size());
    double *bp = xy.data();
    return OffsetPtLoop(1, &n, &bp, 2, -1, d, tol, &r.n, &r.counts, &r.xy);
}

// Nearest foot of p on the line, by brute force.
struct Foot {
    double dist = 1e300;
    int seg = -1;
    double t = 0, u = 0;
};
Foot foot(const std::vector<P2> &line, P2 p) {
    Foot f;
    double s = 0;
    for (size_t k = 0; k + 1 < line.size(); ++k) {
        const P2 a = line[k], b = line[k + 1];
        const double ex = b.x - a.x, ey = b.y - a.y, l2 = ex * ex + ey * ey;
        const double t = l2 > 0 ? std::fmin(1, std::fmax(0, ((p.x - a.x) * ex + (p.y - a.y) * ey) / l2)) : 0;
        const double dd = std::hypot(p.x - a.x - t * ex, p.y - a.y - t * ey);
        if (dd < f.dist) f.dist = dd, f.seg = int(k), f.t = t, f.u = s + t * std::sqrt(l2);
        s += std::sqrt(l2);
    }
    return f;
}

double signedArea(const std::vector<P2> &p) {
    double a = 0;
    for (size_t k = 0; k + 1 < p.size(); ++k) a += p[k].x * p[k + 1].y - p[k + 1].x * p[k].y;
    return 0.5 * a;
}

// Distance from p to the nearest point or chord of the loops.
double toLoops(const Result &r, P2 p) {
    double best = 1e300;
    for (int i = 0; i < r.n; ++i) {
        const auto v = r.loop(i);
        if (v.size() == 1) best = std::fmin(best, std::hypot(p.x - v[0].x, p.y - v[0].y));
        best = std::fmin(best, foot(v, p).dist);
    }
    return best;
}

// Checks the loops of `line` at d: every point at d within tol; a point
// whose nearest foot lies inside a segment lies on its right; every point
// of the exact right offset of a segment's middle that nothing nearer
// swallows is met within tol; closed lines give closed loops with the
// line's turning sense, begun at their point nearest `start`; open lines'
// pieces run with the line.
void checkOffset(const std::vector<P2> &line, bool closed, double d, double tol, const Result &r, P2 start) {
    for (int i = 0; i < r.n; ++i) {
        SCOPED_TRACE("loop " + std::to_string(i));
        const auto v = r.loop(i);
        ASSERT_GE(v.size(), 2u);
        for (size_t k = 0; k < v.size(); ++k) {
            const Foot f = foot(line, v[k]);
            ASSERT_NEAR(f.dist, d, tol) << "point " << k;
            if (f.t > 1e-6 && f.t < 1 - 1e-6) {
                const P2 a = line[f.seg], b = line[f.seg + 1];
                const double c = (b.x - a.x) * (v[k].y - a.y) - (b.y - a.y) * (v[k].x - a.x);
                ASSERT_LT(c, 0) << "point " << k << " lies on the left";
            }
        }
        if (closed) {
            EXPECT_EQ(v.front().x, v.back().x);
            EXPECT_EQ(v.front().y, v.back().y);
            EXPECT_GT(signedArea(v) * signedArea(line), 0) << "the loop turns against the line";
            double nearest = 1e300;
            for (P2 p : v) nearest = std::fmin(nearest, std::hypot(p.x - start.x, p.y - start.y));
            EXPECT_NEAR(std::hypot(v[0].x - start.x, v[0].y - start.y), nearest, 1e-9) << "start";
        } else {
            EXPECT_LE(foot(line, v.front()).u, foot(line, v.back()).u) << "piece runs against the line";
        }
    }
    for (size_t k = 0; k + 1 < line.size(); ++k) {
        const P2 a = line[k], b = line[k + 1];
        const double l = std::hypot(b.x - a.x, b.y - a.y);
        if (l < 1e-9) continue;
        const P2 q{0.5 * (a.x + b.x) + d * (b.y - a.y) / l, 0.5 * (a.y + b.y) - d * (b.x - a.x) / l};
        if (foot(line, q).dist < d - 1e-9) continue;
        EXPECT_LT(toLoops(r, q), tol) << "the offset of segment " << k << " is missing";
    }
}

// A random open line: a walk with bounded turns.
std::vector<P2> randomOpen(std::mt19937 &rng, int n) {
    std::uniform_real_distribution<double> turn(-1.2, 1.2), step(0.5, 4);
    std::vector<P2> p{{0, 0}};
    double h = turn(rng) * 3;
    for (int k = 1; k < n; ++k) {
        h += turn(rng);
        const double s = step(rng);
        p.push_back({p.back().x + s * std::cos(h), p.back().y + s * std::sin(h)});
    }
    return p;
}

// A random closed star-shaped line, either way round, last point = first.
std::vector<P2> randomClosed(std::mt19937 &rng, int n, bool ccw) {
    std::uniform_real_distribution<double> rad(6, 14);
    std::vector<P2> p;
    for (int k = 0; k < n; ++k) {
        const double a = (ccw ? 1 : -1) * 2 * kPi * k / n, r = rad(rng);
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    p.push_back(p.front());
    return p;
}

} // namespace

TEST(Mill2Offset, ThousandRandomLinesAgainstTheOracle) {
    std::mt19937 rng(20261228);
    std::uniform_real_distribution<double> dist(0.2, 3);
    std::uniform_int_distribution<int> count(3, 40);
    const double tol = 0.01;
    int loops = 0;
    for (int i = 0; i < 1000; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const bool closed = i % 2 == 1;
        const std::vector<P2> line = closed ? randomClosed(rng, count(rng), i % 4 == 1) : randomOpen(rng, count(rng));
        const double d = dist(rng);
        SetStartPoint(&line[0].x, &line[0].y, nullptr);
        Result r;
        ASSERT_EQ(offset(line, d, tol, r), 0);
        if (!closed) {
            ASSERT_GE(r.n, 1);
        }
        loops += r.n;
        checkOffset(line, closed, d, tol, r, line[0]);
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(loops, 1000);
}

TEST(Mill2Offset, SquaresEitherWayAndTheStartPoint) {
    const double tol = 0.001;
    const std::vector<P2> ccw = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const std::vector<P2> cw = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const P2 start{12, 5};
    SetStartPoint(&start.x, &start.y, nullptr);
    {
        Result r;
        ASSERT_EQ(offset(ccw, 1, tol, r), 0);
        ASSERT_EQ(r.n, 1);
        checkOffset(ccw, true, 1, tol, r, start);
        EXPECT_GT(signedArea(r.loop(0)), 100) << "counter-clockwise: outside";
        // The side x = 11 has points at its ends only.
        EXPECT_NEAR(r.loop(0)[0].x, 11, 1e-6);
        EXPECT_NEAR(std::fabs(r.loop(0)[0].y - 5), 5, 1e-6);
    }
    {
        Result r;
        ASSERT_EQ(offset(cw, 1, tol, r), 0);
        ASSERT_EQ(r.n, 1);
        checkOffset(cw, true, 1, tol, r, start);
        EXPECT_NEAR(signedArea(r.loop(0)), -64, 1e-6) << "clockwise: inside";
        EXPECT_NEAR(r.loop(0)[0].x, 9, 1e-6);
    }
    {
        // Inward by more than half the width: nothing.
        Result r;
        ASSERT_EQ(offset(cw, 5.5, tol, r), 0);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(r.counts, nullptr);
        EXPECT_EQ(r.xy, nullptr);
    }
}

// Two 10 x 10 squares joined by a neck 1.5 wide: the inward offset at 2
// splits into two loops, ordered by their distance from the start point.
TEST(Mill2Offset, DumbbellNeckGivesTwoLoops) {
    const std::vector<P2> cw = {{0, 0},    {0, 10},   {10, 10}, {10, 5.75}, {20, 5.75}, {20, 10}, {30, 10},
                                {30, 0},   {20, 0},   {20, 4.25}, {10, 4.25}, {10, 0},  {0, 0}};
    const double tol = 0.001;
    for (const P2 start : {P2{29, 1}, P2{1, 1}}) {
        SetStartPoint(&start.x, &start.y, nullptr);
        Result r;
        ASSERT_EQ(offset(cw, 2, tol, r), 0);
        ASSERT_EQ(r.n, 2);
        checkOffset(cw, true, 2, tol, r, start);
        EXPECT_EQ(r.loop(0)[0].x > 15, start.x > 15) << "the nearer loop first";
    }
}

// An open line that turns back on its right side narrower than 2 d: no
// point of the pieces lies nearer than d to any part of the line.
TEST(Mill2Offset, OpenHairpinAndZigzag) {
    const double tol = 0.001;
    const std::vector<std::vector<P2>> lines = {
        {{0, 0}, {20, 0}, {20, -1}, {0, -1}},
        {{0, 0}, {2, 3}, {4, 0}, {6, 3}, {8, 0}, {10, 3}, {12, 0}},
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 2}},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        for (double d : {0.3, 2.0}) {
            Result r;
            ASSERT_EQ(offset(lines[i], d, tol, r), 0);
            checkOffset(lines[i], false, d, tol, r, lines[i][0]);
        }
    }
}

TEST(Mill2Offset, RefusedInputAndMemory) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    double xy[] = {0, 0, 10, 0, 10, 5};
    int n = 3;
    double *bp = xy;
    struct Case {
        const char *what;
        int lines, size, side;
        double d, tol;
        int px;
        double bad;
    } cases[] = {
        {"two lines", 2, 2, -1, 1, 0.01, -1, 0}, {"three values a point", 1, 3, -1, 1, 0.01, -1, 0},
        {"left side", 1, 2, 1, 1, 0.01, -1, 0},  {"NaN distance", 1, 2, -1, nan, 0.01, -1, 0},
        {"negative distance", 1, 2, -1, -1, 0.01, -1, 0}, {"zero tol", 1, 2, -1, 1, 0, -1, 0},
        {"NaN tol", 1, 2, -1, 1, nan, -1, 0},   {"NaN x", 1, 2, -1, 1, 0.01, 2, nan},
        {"infinite y", 1, 2, -1, 1, 0.01, 5, inf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double pts[6];
        std::copy(xy, xy + 6, pts);
        if (c.px >= 0) pts[c.px] = c.bad;
        double *p = pts;
        Result r;
        r.n = 7;
        EXPECT_EQ(OffsetPtLoop(c.lines, &n, &p, c.size, c.side, c.d, c.tol, &r.n, &r.counts, &r.xy),
                  MILL2_ERR_INPUT);
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(r.xy, nullptr);
    }
    Result r;
    int one = 1;
    EXPECT_EQ(OffsetPtLoop(1, &one, &bp, 2, -1, 1, 0.01, &r.n, &r.counts, &r.xy), MILL2_ERR_INPUT);
    EXPECT_EQ(OffsetPtLoop(1, &n, nullptr, 2, -1, 1, 0.01, &r.n, &r.counts, &r.xy), MILL2_ERR_INPUT);
    EXPECT_EQ(OffsetPtLoop(1, &n, &bp, 2, -1, 1, 0.01, nullptr, &r.counts, &r.xy), MILL2_ERR_INPUT);

    // Every refused host block: the status, nothing handed back or held.
    for (long long k = 1;; ++k) {
        KelqMemStats before, after;
        KelqMemFailAt(k, 0);
        KelqMemGetStats(&before);
        Result q;
        const int st = OffsetPtLoop(1, &n, &bp, 2, -1, 1, 0.01, &q.n, &q.counts, &q.xy);
        KelqMemGetStats(&after);
        const bool hit = after.failures > before.failures;
        KelqMemClearFault();
        if (!hit) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(q.n, 1);
            break;
        }
        EXPECT_EQ(st, KELQ_MEM_NOMEM);
        EXPECT_EQ(q.n, 0);
        EXPECT_EQ(q.xy, nullptr);
        KelqMemGetStats(&after);
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    }
}
