// The host's line-and-arc fitting of points, its arc helpers (swept angle,
// split in three, normal snapping, arc data, exact box) and the arc cut of
// the CAM database with its samples and CL text.
#include "kelq/CamDb.h"
#include "support/fixtures.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/GeomCore.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

// Owns the segment block that a fit hands back and frees it at scope end, also when an ASSERT
// leaves the test early.
struct Segs {
    int n = 0;
    EngrArcSeg *s = nullptr;
    ~Segs() { RkMemFree(&s); }
};

// Ties the second tolerance to the first at one hundredth of it. The cast works because a P3 is
// three doubles in a row, so the vector reads as an array of double[3].
int fit(const std::vector<P3> &p, double tol, Segs &out) {
    return RkCnvtPts3DLinArcs(int(p.size()), reinterpret_cast<const double(*)[3]>(p.data()), tol, 0.01 * tol, 14,
                              &out.n, &out.s);
}

// Gives n + 1 points, both ends included, at constant z. The order of the angles sets the sense:
// a0 = 0, a1 = 2 runs counter-clockwise, the reverse clockwise.
std::vector<P3> arcPts(P3 c, double r, double a0, double a1, int n) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) {
        const double a = a0 + (a1 - a0) * k / n;
        p.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a), c[2]});
    }
    return p;
}

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// The normal is taken as given, without scaling, so a test can pass one that is not of unit
// length.
EngrArcSeg seg(int type, P3 c, P3 n, P3 a, P3 b) {
    EngrArcSeg s{};
    s.type = type;
    for (int j = 0; j < 3; ++j) s.centre[j] = c[j], s.normal[j] = n[j], s.start[j] = a[j], s.end[j] = b[j];
    return s;
}

// The point of the arc of `s` at the fraction f of its sweep.
P3 along(const EngrArcSeg &s, double sweep, double f) {
    const double *C = s.centre, *N = s.normal;
    const double a[3] = {s.start[0] - C[0], s.start[1] - C[1], s.start[2] - C[2]};
    // Turns the start about the normal by Rodrigues' formula, backwards for type 1; the normal
    // must have unit length. From (5, 0) about +z, type 2 with a sweep of 90 degrees reaches (0,
    // 5), and type 1 reaches the same point with 270. The term in d carries any part of the start
    // that lies along the normal.
    const double t = (s.type == 1 ? -1 : 1) * sweep * f, co = std::cos(t), si = std::sin(t), d = dot(a, N);
    const double x[3] = {N[1] * a[2] - N[2] * a[1], N[2] * a[0] - N[0] * a[2], N[0] * a[1] - N[1] * a[0]};
    P3 p;
    for (int j = 0; j < 3; ++j) p[j] = C[j] + a[j] * co + x[j] * si + N[j] * d * (1 - co);
    return p;
}

} // namespace

// Arcs of either sense in the XY plane share the normal +z and differ by
// type; every point lies within tol of its segment; segments follow each
// other from the first point to the last.
TEST(EngraveFit, SegmentsInOrderWithTheirSenses) {
    struct Case {
        const char *what;
        std::vector<P3> pts;
        std::vector<int> types;
    };
    // The two arcs do not touch their neighbours: the first starts at (0, -5) and ends at (5, 0),
    // the second starts at (5, 5). The gaps are what the fit must return as lines, the first from
    // (-10, -5) through (-5, -5) to (0, -5), the second as the single step from (5, 0) to (5, 5).
    std::vector<P3> mixed = {{-10, -5, 0}, {-5, -5, 0}};
    for (const P3 &q : arcPts({0, 0, 0}, 5, -kPi / 2, 0, 100)) mixed.push_back(q);
    for (const P3 &q : arcPts({10, 5, 0}, 5, kPi, kPi / 2, 100)) mixed.push_back(q);
    const std::vector<Case> cases = {
        {"counter-clockwise", arcPts({1, 2, 3}, 4, 0, 2, 100), {GEOM_ARC_CCW}},
        {"clockwise", arcPts({1, 2, 3}, 4, 2, 0, 100), {GEOM_ARC_CW}},
        {"straight", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {GEOM_SEG_LINE}},
        {"line, ccw arc, line, cw arc", mixed, {GEOM_SEG_LINE, GEOM_ARC_CCW, GEOM_SEG_LINE, GEOM_ARC_CW}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Segs s;
        ASSERT_EQ(fit(c.pts, 1e-3, s), 0);
        ASSERT_EQ(s.n, int(c.types.size()));
        // Index of the input point where the current segment starts. It moves on to the segment's
        // end after each pass, which ties the segments into one chain.
        size_t at = 0;
        for (int k = 0; k < s.n; ++k) {
            const EngrArcSeg &g = s.s[k];
            EXPECT_EQ(g.type, c.types[size_t(k)]) << k;
            EXPECT_EQ(dist(g.start, c.pts[at].data()), 0) << "segment " << k << " starts where the last ended";
            // Segments must end exactly on an input point, hence the comparison with 0. The search
            // begins one past the start, so a segment that makes no progress is not matched to its
            // own start.
            size_t end = at + 1;
            while (end < c.pts.size() && dist(c.pts[end].data(), g.end) != 0) ++end;
            ASSERT_LT(end, c.pts.size());
            for (size_t i = at; i <= end; ++i) {
                const double *q = c.pts[i].data();
                if (g.type == GEOM_SEG_LINE) {
                    double d[3], w[3];
                    for (int j = 0; j < 3; ++j) d[j] = g.end[j] - g.start[j], w[j] = q[j] - g.start[j];
                    // Foot of the point on the line through both ends; what is left after taking
                    // it away is the offset across the line.
                    const double t = dot(w, d) / dot(d, d);
                    double e[3];
                    for (int j = 0; j < 3; ++j) e[j] = w[j] - t * d[j];
                    EXPECT_LE(std::sqrt(dot(e, e)), 1e-3);
                } else {
                    EXPECT_NEAR(std::fabs(g.normal[2]), 1, 1e-12);
                    EXPECT_GT(g.normal[2], 0) << "arcs of the XY plane share +z";
                    double v[3];
                    for (int j = 0; j < 3; ++j) v[j] = q[j] - g.centre[j];
                    // The start and the point may each lie up to 1e-3 off the circle, so their
                    // distances from the centre may differ by twice that.
                    EXPECT_NEAR(std::hypot(v[0], v[1]), dist(g.start, g.centre), 2e-3);
                }
            }
            at = end;
        }
        // The last segment has to reach the last point, so no tail of the input is lost.
        EXPECT_EQ(at, c.pts.size() - 1);
    }
}

TEST(EngraveFit, RefusalsAndFaults) {
    const auto p = arcPts({0, 0, 0}, 3, 0, 1, 10);
    const auto *pts = reinterpret_cast<const double(*)[3]>(p.data());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Segs s;
    // One bad argument at a time: a single point, no points, a zero, NaN or negative tolerance,
    // and no place for the count.
    EXPECT_EQ(RkCnvtPts3DLinArcs(1, pts, 0.01, 1e-4, 14, &s.n, &s.s), GEOM_ERR_ARG);
    EXPECT_EQ(RkCnvtPts3DLinArcs(11, nullptr, 0.01, 1e-4, 14, &s.n, &s.s), GEOM_ERR_ARG);
    EXPECT_EQ(RkCnvtPts3DLinArcs(11, pts, 0, 1e-4, 14, &s.n, &s.s), GEOM_ERR_ARG);
    EXPECT_EQ(RkCnvtPts3DLinArcs(11, pts, nan, 1e-4, 14, &s.n, &s.s), GEOM_ERR_ARG);
    EXPECT_EQ(RkCnvtPts3DLinArcs(11, pts, 0.01, -1, 14, &s.n, &s.s), GEOM_ERR_ARG);
    EXPECT_EQ(RkCnvtPts3DLinArcs(11, pts, 0.01, 1e-4, 14, nullptr, &s.s), GEOM_ERR_ARG);
    auto bad = p;
    // A NaN in one coordinate of one point refuses the whole fit, and the outputs stay empty.
    bad[4][2] = nan;
    EXPECT_EQ(fit(bad, 0.01, s), GEOM_ERR_ARG);
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.s, nullptr);
    // The fault counts fits: the first succeeds, the second returns 91, the third succeeds again.
    KelqArcFitFailAt(2, 91);
    EXPECT_EQ(fit(p, 0.01, s), 0);
    // Released by hand because the next fit writes to the same pointer, and the check after it
    // expects null.
    RkMemFree(&s.s);
    EXPECT_EQ(fit(p, 0.01, s), 91);
    EXPECT_EQ(s.s, nullptr);
    EXPECT_EQ(fit(p, 0.01, s), 0) << "the fault fires once";
    RkMemFree(&s.s);
    // Makes the first allocation fail; the fit must report that and leave no count or block
    // behind. The fault is switched off right after, so that later tests allocate normally.
    KelqMemFailAt(1, 0);
    EXPECT_EQ(fit(p, 0.01, s), KELQ_MEM_NOMEM);
    KelqMemFailAt(0, 0);
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.s, nullptr);
}

// The swept angle in either sense, the split into three equal arcs that
// follow each other on the circle, and the normal snapped onto an axis.
TEST(EngraveArcs, AngleSplitAndNormal) {
    // A circle of radius 2 about (1, 1), from (3, 1) to (1, 3). With the same ends and normal,
    // type 2 takes the short way of 90 degrees and type 1 the long way of 270.
    const EngrArcSeg ccw = seg(2, {1, 1, 1}, {0, 0, 1}, {3, 1, 1}, {1, 3, 1});
    EngrArcSeg cw = ccw;
    cw.type = 1;
    double a = 0;
    ASSERT_EQ(CmGetBiarcAng(&ccw, &a), 0);
    EXPECT_NEAR(a, kPi / 2, 1e-15);
    ASSERT_EQ(CmGetBiarcAng(&cw, &a), 0);
    EXPECT_NEAR(a, 3 * kPi / 2, 1e-15);
    for (const EngrArcSeg *s : std::vector<const EngrArcSeg *>{&ccw, &cw}) {
        double sweep = 0;
        ASSERT_EQ(CmGetBiarcAng(s, &sweep), 0);
        EngrArcSeg pc[3];
        int n = 0;
        ASSERT_EQ(CmSplitBiarc3Seg(s, &n, pc), 0);
        ASSERT_EQ(n, 3);
        // The outer ends must be the original coordinates bit for bit, so the pieces still join
        // the neighbours of the arc they replace. Each piece sweeps 30 degrees for type 2 and 90
        // for type 1.
        EXPECT_EQ(dist(pc[0].start, s->start), 0);
        EXPECT_EQ(dist(pc[2].end, s->end), 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(pc[k].type, s->type);
            double ak = 0;
            ASSERT_EQ(CmGetBiarcAng(&pc[k], &ak), 0);
            EXPECT_NEAR(ak, sweep / 3, 1e-12) << k;
            if (k) {
                EXPECT_EQ(dist(pc[k].start, pc[k - 1].end), 0);
            }
            const P3 want = along(*s, sweep, (k + 1) / 3.0);
            EXPECT_LT(dist(pc[k].end, want.data()), 1e-12) << "piece " << k << " ends on the arc";
        }
    }
    // The normal leans by less than 1e-7 radians and has length 3. It comes back as exactly -z:
    // unit length, with the sign kept, since flipping it would reverse the sense of the arc.
    EngrArcSeg tilted = seg(1, {0, 0, 0}, {2e-7, -1e-7, -3}, {1, 0, 0}, {0, -1, 0});
    ASSERT_EQ(CmAdjustArcNormalToXYZ(&tilted), 0);
    EXPECT_EQ(tilted.normal[0], 0);
    EXPECT_EQ(tilted.normal[1], 0);
    EXPECT_EQ(tilted.normal[2], -1);
    // 0.01 / 2 is a lean of 0.005 radians, too much to snap, so the normal is scaled to unit
    // length and keeps its direction.
    EngrArcSeg off = seg(2, {0, 0, 0}, {0.01, 0, 2}, {1, 0, 0}, {0, 1, 0});
    ASSERT_EQ(CmAdjustArcNormalToXYZ(&off), 0);
    EXPECT_NEAR(std::sqrt(dot(off.normal, off.normal)), 1, 1e-15);
    EXPECT_GT(off.normal[0], 0.004) << "an angle of 0.005 is not snapped";
    EngrArcSeg bad = ccw;
    bad.type = 0;
    EXPECT_EQ(CmGetBiarcAng(&bad, &a), KELQ_TLPRJ_BAD_INPUT);
    bad = ccw;
    // A zero normal has no direction to scale or snap.
    bad.normal[0] = bad.normal[1] = bad.normal[2] = 0;
    EXPECT_EQ(CmAdjustArcNormalToXYZ(&bad), KELQ_TLPRJ_BAD_INPUT);
    M5ArcData d{};
    // The second argument is the tolerance: 5 exceeds the radius of 2, so the arc counts as a
    // point.
    EXPECT_EQ(CmBiarcToArcData(&ccw, 5, &d), KELQ_TLPRJ_BAD_INPUT) << "a radius within the point tolerance";
    ASSERT_EQ(CmBiarcToArcData(&cw, RgTolPoint, &d), 0);
    EXPECT_EQ(d.host[CMDB_ARC_RADIUS], 2);
    EXPECT_NEAR(d.host[CMDB_ARC_SWEEP], 3 * kPi / 2, 1e-15);
}

// The box of random arcs of both senses against dense sampling: it holds
// every sample and each of its sides is met by one.
TEST(EngraveArcs, BoxAgreesWithDenseSampling) {
    // A fixed seed gives the same arcs on each run, so a trial number in a failure can be found
    // again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 400; ++trial) {
        P3 n = {u(rng), u(rng), u(rng)};
        // Each fourth trial lies flat in an XY plane, where the box has no depth in z.
        if (trial % 4 == 0) n = {0, 0, u(rng) > 0 ? 1.0 : -1.0};
        const double ln = std::sqrt(dot(n.data(), n.data()));
        // Too short a vector would lose accuracy when scaled to unit length, so the trial is
        // dropped; the start direction below gets the same treatment.
        if (ln < 0.1) continue;
        for (double &v : n) v /= ln;
        const P3 c = {10 * u(rng), 10 * u(rng), 10 * u(rng)};
        // A start direction in the plane.
        P3 r = {u(rng), u(rng), u(rng)};
        const double h = dot(r.data(), n.data());
        // Taking away the part along the normal leaves a direction in the arc's plane.
        for (int j = 0; j < 3; ++j) r[j] -= h * n[j];
        const double lr = std::sqrt(dot(r.data(), r.data()));
        if (lr < 0.1) continue;
        const double R = 0.5 + 5 * (u(rng) + 1);
        P3 a;
        for (int j = 0; j < 3; ++j) a[j] = c[j] + R * r[j] / lr;
        const int type = trial % 2 ? 1 : 2;
        // Sweeps run from 0.05 to 2 pi - 0.05. Nearer to nothing or to a full turn the ends almost
        // meet, and rounding could swap one for the other.
        const double want = 0.05 + (2 * kPi - 0.1) * (u(rng) + 1) / 2;
        // The end is still unknown here and the start stands in for it; along does not read the
        // end, so it can work out the real one.
        EngrArcSeg s = seg(type, c, n, a, a);
        const P3 b = along(s, want, 1);
        for (int j = 0; j < 3; ++j) s.end[j] = b[j];
        M5ArcData d{};
        ASSERT_EQ(CmBiarcToArcData(&s, RgTolPoint, &d), 0);
        EXPECT_NEAR(d.host[CMDB_ARC_SWEEP], want, 1e-9);
        // Starts inside out, each minimum at 1e20 and each maximum at -1e20, so the first point
        // met replaces them all.
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        ASSERT_EQ(CmArcGetBndBox(&d, type == 1 ? 3 : 4, box), 0);
        double dense[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        const int m = 20000;
        for (int k = 0; k <= m; ++k) {
            const P3 q = along(s, want, double(k) / m);
            for (int j = 0; j < 3; ++j) dense[2 * j] = std::fmin(dense[2 * j], q[j]), dense[2 * j + 1] = std::fmax(dense[2 * j + 1], q[j]);
        }
        // Between samples an arc rises at most R (1 - cos(step / 2)).
        const double slack = R * (1 - std::cos(want / m / 2)) + 1e-12;
        // Even entries are minima, odd ones maxima. The box may not cut off a sample, and may
        // reach past the outermost one by no more than the arc can rise between samples, about
        // 1.3e-7 for the largest radius of 10.5.
        for (int k = 0; k < 6; ++k) {
            if (k % 2 == 0) {
                EXPECT_LE(box[k], dense[k] + 1e-12) << "trial " << trial << " side " << k;
                EXPECT_GE(box[k], dense[k] - slack - 1e-9) << "trial " << trial << " side " << k;
            } else {
                EXPECT_GE(box[k], dense[k] - 1e-12) << "trial " << trial << " side " << k;
                EXPECT_LE(box[k], dense[k] + slack + 1e-9) << "trial " << trial << " side " << k;
            }
        }
    }
    M5ArcData d{};
    double box[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CmArcGetBndBox(&d, 5, box), KELQ_TLPRJ_BAD_INPUT);
}

// An arc cut is stored with its two ends, turned counter-clockwise about
// its normal; its samples lie on the arc from start to end; the CL text
// carries its geometry.
TEST(EngraveArcs, ArcCutStoredSampledAndWritten) {
    // Empties the database so that the ids count from 1, which the CL text checked below relies
    // on.
    CmDbResetCuts();
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense == 1 ? "clockwise" : "counter-clockwise");
        const EngrArcSeg s = seg(sense == 1 ? 1 : 2, {0, 0, 4}, {0, 0, 1}, {5, 0, 4}, {0, 5, 4});
        M5ArcData d{};
        ASSERT_EQ(CmBiarcToArcData(&s, RgTolPoint, &d), 0);
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        ASSERT_EQ(CmArcGetBndBox(&d, sense == 1 ? 3 : 4, box), 0);
        int id = 0;
        ASSERT_EQ(AddArcCut(sense, &d, 0.0, nullptr, -3, -3, box, &id), 0);
        CmDbCutInfo c{};
        ASSERT_EQ(CmDbGetCut(id, &c), 0);
        EXPECT_EQ(c.shape, CMDB_CUT_ARC);
        EXPECT_EQ(c.format, 2);
        EXPECT_EQ(c.n, 2);
        EXPECT_EQ(c.radius, 5);
        // The clockwise arc is stored with its normal turned over, so seen along the new normal it
        // runs counter-clockwise; the other keeps +z.
        EXPECT_EQ(c.normal[2], -sense);
        EXPECT_EQ(c.codeA, -3);
        // The clockwise quarter from (5, 0) to (0, 5) goes round through -y.
        EXPECT_EQ(c.box[2], sense == 1 ? -5 : 0);
        EXPECT_EQ(c.box[0], sense == 1 ? -5 : 0);
        // Asked without a buffer, the call returns the number of samples; the second call fills a
        // buffer of that size. A sagitta of 1e-4 on radius 5 allows steps of about 0.0126 radians,
        // so the quarter turn needs at least 125 chords.
        const int m = CmDbCutSamples(id, 1e-4, nullptr, 0);
        ASSERT_GT(m, 10);
        std::vector<M5CutLoc> q(static_cast<size_t>(m));
        ASSERT_EQ(CmDbCutSamples(id, 1e-4, q.data(), m), m);
        EXPECT_EQ(dist(q.front().tip, s.start), 0);
        EXPECT_EQ(dist(q.back().tip, s.end), 0);
        double sweep = 0;
        ASSERT_EQ(CmGetBiarcAng(&s, &sweep), 0);
        for (int k = 0; k < m; ++k) {
            // Samples are evenly spaced in angle, so the k-th of m lies at the fraction k / (m -
            // 1) of the sweep.
            const P3 want = along(s, sweep, double(k) / (m - 1));
            EXPECT_LT(dist(q[size_t(k)].tip, want.data()), 1e-9) << k;
            // The tool axis stays at +z for both senses, although the stored arc normal flips.
            EXPECT_EQ(q[size_t(k)].axis[2], 1);
        }
        for (int k = 0; k + 1 < m; ++k) {
            double mid[3];
            for (int j = 0; j < 3; ++j) mid[j] = 0.5 * (q[size_t(k)].tip[j] + q[size_t(k) + 1].tip[j]) - s.centre[j];
            // The gap between the radius and the chord's midpoint is how far the chord strays from
            // the arc; the factor leaves room for rounding.
            EXPECT_LE(5 - std::hypot(mid[0], mid[1]), 1e-4 * (1 + 1e-9)) << "sagitta of chord " << k;
        }
    }
    // A point cut's samples are its points.
    {
        const double pts[3][3] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}};
        const double box[6] = {0, 1, 0, 2, 0, 0};
        int id = 0;
        ASSERT_EQ(AddMill3Cut(2, 3, pts, 0.0, nullptr, -3, -3, box, &id), 0);
        ASSERT_EQ(CmDbCutSamples(id, 1e-4, nullptr, 0), 3);
        M5CutLoc q[3] = {};
        ASSERT_EQ(CmDbCutSamples(id, 1e-4, q, 3), 3);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dist(q[k].tip, pts[k]), 0) << k;
        // A tolerance of zero is refused with -1, even for a point cut, and so is an id that was
        // not handed out.
        EXPECT_EQ(CmDbCutSamples(id, 0, q, 3), -1);
        EXPECT_EQ(CmDbCutSamples(id + 1, 1e-4, q, 3), -1);
    }
    const std::string path = m5test::tempPath("engrave_arcs.cl");
    ASSERT_EQ(CmDbWriteCl(path.c_str()), 0);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    // Turning the normal (0, 0, 1) over makes its zeros negative, hence the -0 -0 -1 in the text.
    // The two lines after it are the ends, each with the tool axis.
    EXPECT_NE(ss.str().find("CUT 1 2 -3 -3 2 ARC 0 0 4 -0 -0 -1 5\n5 0 4 0 0 1\n0 5 4 0 0 1\n"), std::string::npos)
        << ss.str();
    EXPECT_NE(ss.str().find("CUT 2 2 -3 -3 2 ARC 0 0 4 0 0 1 5\n"), std::string::npos) << ss.str();
    std::remove(path.c_str());

    // Refusals; the writer's fault "cut" is shared with the point cuts.
    M5ArcData d{};
    const EngrArcSeg s = seg(2, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    ASSERT_EQ(CmBiarcToArcData(&s, RgTolPoint, &d), 0);
    const double box[6] = {0, 1, 0, 1, 0, 0};
    int id = 0;
    // A sense of 0 is neither clockwise nor counter-clockwise. Each refusal here changes one
    // argument of a cut that is otherwise complete.
    EXPECT_EQ(AddArcCut(0, &d, 0.0, nullptr, -3, -3, box, &id), CMDB_ERR_BAD_CUT);
    EXPECT_EQ(AddArcCut(1, nullptr, 0.0, nullptr, -3, -3, box, &id), CMDB_ERR_BAD_CUT);
    M5ArcData nanData = d;
    // Spoils the y coordinate of the arc's end.
    nanData.host[CMDB_ARC_END + 1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(AddArcCut(1, &nanData, 0.0, nullptr, -3, -3, box, &id), CMDB_ERR_BAD_CUT);
    CmDbFailQuery("cut", 1, 66);
    EXPECT_EQ(AddArcCut(1, &d, 0.0, nullptr, -3, -3, box, &id), 66);
    CmDbFailQuery("cut", 0, 0);
    // The two arcs and the point cut are still the whole database: neither the refused cuts nor
    // the failed write added one.
    EXPECT_EQ(CmDbCutCount(), 3);
    CmDbResetCuts();
}
