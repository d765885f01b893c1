// Engraving cut output: point cuts and arc cuts with their end records, the
// total box, arcs within tol of the points they replace with their tangents
// as end directions, refused allocations, failing writers and bad input.
#include "dcrv/M5Dcrv.h"

#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/GeomCore.h"
#include "kelq/testing/logging.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kThird = 2.0943951023931953;

// The caller's side of one or more calls: the record array and total box.
struct Out {
    int cap = 0, count = 0;
    EngrCutEnds *ends = nullptr;
    double total[6] = {0, 0, 0, 0, 0, 0};
    ~Out() { RkMemFree(&ends); }
};

std::array<double, 6> boxOf(const std::vector<P3> &p) {
    std::array<double, 6> b = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    for (const P3 &q : p)
        for (int j = 0; j < 3; ++j) b[2 * j] = std::fmin(b[2 * j], q[j]), b[2 * j + 1] = std::fmax(b[2 * j + 1], q[j]);
    return b;
}

int write(const std::vector<P3> &p, int arcFit, double tol, Out &o) {
    const auto box = boxOf(p);
    return AddSrfEngrCut(int(p.size()), reinterpret_cast<const double(*)[3]>(p.data()), nullptr, box.data(), 10,
                         arcFit, tol, &o.cap, &o.count, &o.ends, o.total);
}

// Points on the circle about c of radius r in the z = c plane, from angle a0
// to a1 in n steps.
std::vector<P3> arcPts(P3 c, double r, double a0, double a1, int n) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) {
        const double a = a0 + (a1 - a0) * k / n;
        p.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a), c[2]});
    }
    return p;
}
std::vector<P3> linePts(P3 a, P3 b, int n) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) {
        const double t = double(k) / n;
        p.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
    }
    return p;
}
// a followed by b without b's first point (equal to a's last).
std::vector<P3> join(std::vector<P3> a, const std::vector<P3> &b) {
    a.insert(a.end(), b.begin() + 1, b.end());
    return a;
}
// Lines along x, a quarter arc up, lines along y.
std::vector<P3> linesArcLines() {
    return join(join(linePts({0, 0, 2}, {10, 0, 2}, 5), arcPts({10, 10, 2}, 10, -kPi / 2, 0, 24)),
                linePts({20, 10, 2}, {20, 30, 2}, 5));
}

CmDbCutInfo cut(int id) {
    CmDbCutInfo c{};
    EXPECT_EQ(CmDbGetCut(id, &c), 0);
    return c;
}
std::vector<M5CutLoc> cutPts(int id) {
    const CmDbCutInfo c = cut(id);
    std::vector<M5CutLoc> v(size_t(c.n > 0 ? c.n : 0));
    CmDbGetCutPoints(id, v.data(), c.n);
    return v;
}

double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

class EngrCut : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        CmDbResetCuts();
        CmDbFailQuery("cut", 0, 0);
        KelqArcFitFailAt(0, 0);
        KelqMemFailAt(0, 0);
        hy::clearLogRecords();
    }
};

// The arc of an arc cut: the distance of q from it (from its circle when q
// lies within its angular span, else from the nearer end), and the unit
// tangent of travel at an angle t from its start.
struct Arc {
    double C[3], N[3], R, a[3], b[3], sweep;
    explicit Arc(const CmDbCutInfo &c, const std::vector<M5CutLoc> &p) : R(c.radius) {
        for (int j = 0; j < 3; ++j) C[j] = c.centre[j], N[j] = c.normal[j];
        for (int j = 0; j < 3; ++j) a[j] = p[0].tip[j] - C[j], b[j] = p[1].tip[j] - C[j];
        sweep = angleTo(b);
    }
    double angleTo(const double v[3]) const {
        const double x[3] = {a[1] * v[2] - a[2] * v[1], a[2] * v[0] - a[0] * v[2], a[0] * v[1] - a[1] * v[0]};
        double t = std::atan2(x[0] * N[0] + x[1] * N[1] + x[2] * N[2], a[0] * v[0] + a[1] * v[1] + a[2] * v[2]);
        return t < 0 ? t + 2 * kPi : t;
    }
    double off(const P3 &q) const {
        const double v[3] = {q[0] - C[0], q[1] - C[1], q[2] - C[2]};
        const double t = angleTo(v);
        if (t > sweep + 1e-12) return std::fmin(dist(v, a), dist(v, b));
        const double h = v[0] * N[0] + v[1] * N[1] + v[2] * N[2];
        const double r = std::sqrt(std::fmax(0.0, v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - h * h));
        return std::hypot(h, r - R);
    }
    // The tangent of travel where the arc passes through C + v.
    void tangent(const double v[3], double t[3]) const {
        t[0] = N[1] * v[2] - N[2] * v[1], t[1] = N[2] * v[0] - N[0] * v[2], t[2] = N[0] * v[1] - N[1] * v[0];
        const double l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        for (int j = 0; j < 3; ++j) t[j] /= l;
    }
};

// Distance from q to the segment ab.
double segDist(const P3 &q, const P3 &a, const P3 &b) {
    double d[3], w[3];
    for (int j = 0; j < 3; ++j) d[j] = b[j] - a[j], w[j] = q[j] - a[j];
    const double L2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t = L2 > 0 ? (d[0] * w[0] + d[1] * w[1] + d[2] * w[2]) / L2 : 0;
    t = std::fmin(1, std::fmax(0, t));
    return std::hypot(w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]);
}

// Checks the cuts one polyline of `p` made (records from `first` on):
// every cut starts where the one before ended, the first at p's start and
// the last at its end; the arcs that replace a stretch of points (three
// pieces of a split arc together) lie within tol of those points and they
// within tol of the arcs; every record's directions are its cut's
// tangents. Returns the number of arc cuts.
int checkCuts(const std::vector<P3> &p, double tol, const Out &o, int first) {
    int arcs = 0;
    size_t at = 0;  // index in p of the current stretch's first point
    std::vector<Arc> group;
    const double *last = p[0].data();
    for (int r = first; r < o.count; ++r) {
        const EngrCutEnds &e = o.ends[r];
        const CmDbCutInfo c = cut(e.id);
        const std::vector<M5CutLoc> q = cutPts(e.id);
        EXPECT_LE(dist(e.startPt, last), 1e-12) << "record " << r << " starts where the last ended";
        EXPECT_LE(dist(q.front().tip, e.startPt), 1e-12);
        EXPECT_LE(dist(q.back().tip, e.endPt), 1e-12);
        last = e.endPt;
        // The point of p where this cut ends, if any.
        size_t end = at + 1;
        while (end < p.size() && dist(p[end].data(), e.endPt) > 1e-12) ++end;
        if (c.shape == CMDB_CUT_ARC) {
            ++arcs;
            const Arc arc(c, q);
            group.push_back(arc);
            double t0[3], t1[3];
            arc.tangent(arc.a, t0);
            arc.tangent(arc.b, t1);
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(e.startDir[j], t0[j], 1e-9) << "start tangent of record " << r;
                EXPECT_NEAR(e.endDir[j], -t1[j], 1e-9) << "end tangent of record " << r;
            }
            if (end >= p.size()) continue;  // a piece of a split arc
            for (size_t k = at; k <= end; ++k) {
                double best = 1e300;
                for (const Arc &g : group) best = std::fmin(best, g.off(p[k]));
                EXPECT_LE(best, tol * (1 + 1e-9)) << "point " << k << " strays from its arcs";
            }
            for (const Arc &g : group)
                for (int k = 0; k <= 200; ++k) {
                    const double t = g.sweep * k / 200, co = std::cos(t), si = std::sin(t);
                    P3 m;
                    double nxa[3];
                    g.tangent(g.a, nxa);
                    for (int j = 0; j < 3; ++j) m[j] = g.C[j] + g.a[j] * co + nxa[j] * g.R * si;
                    double best = 1e300;
                    for (size_t i = at; i < end; ++i) best = std::fmin(best, segDist(m, p[i], p[i + 1]));
                    EXPECT_LE(best, tol * (1 + 1e-9)) << "an arc up to record " << r << " strays from the points";
                }
            group.clear();
        } else {
            EXPECT_TRUE(group.empty()) << "a split arc is followed by its pieces";
            EXPECT_LT(end, p.size()) << "record " << r << " ends at a point of the polyline";
            // A point cut: its directions are its end chords.
            double d[3], f[3];
            for (int j = 0; j < 3; ++j) d[j] = q[1].tip[j] - q[0].tip[j], f[j] = q[q.size() - 2].tip[j] - q.back().tip[j];
            const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double lf = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(e.startDir[j], d[j] / l, 1e-12);
                EXPECT_NEAR(e.endDir[j], f[j] / lf, 1e-12);
            }
            for (const M5CutLoc &m : q) {
                double best = 1e300;
                for (size_t i = at; i <= end && i < p.size(); ++i) best = std::fmin(best, dist(m.tip, p[i].data()));
                EXPECT_EQ(best, 0) << "a point cut's points are points of the polyline";
            }
        }
        if (end >= p.size()) return arcs;
        at = end;
    }
    EXPECT_TRUE(group.empty());
    EXPECT_EQ(at, p.size() - 1) << "the cuts reach the polyline's end";
    return arcs;
}

} // namespace

TEST_F(EngrCut, Table) {
    struct Case {
        const char *what;
        std::vector<P3> pts;
        int arcFit;
        int fitFault;  // the fitter refuses its first call with this code
        std::vector<int> shapes;  // of the cuts written, in order
    };
    const std::vector<Case> cases = {
        {"straight with fitting: one point cut", linePts({1, 2, 3}, {11, 2, 3}, 8), 1, 0, {CMDB_CUT_POINTS}},
        {"lines, arc, lines", linesArcLines(), 1, 0, {CMDB_CUT_POINTS, CMDB_CUT_ARC, CMDB_CUT_POINTS}},
        {"an arc of exactly 2 pi / 3 in three", arcPts({0, 0, 0}, 10, 0, kThird, 30), 1, 0,
         {CMDB_CUT_ARC, CMDB_CUT_ARC, CMDB_CUT_ARC}},
        {"an arc 1e-9 short of 2 pi / 3 as one", arcPts({0, 0, 0}, 10, 0, kThird - 1e-9, 30), 1, 0, {CMDB_CUT_ARC}},
        {"a refused fit: one unfitted cut", linesArcLines(), 1, 77, {CMDB_CUT_POINTS}},
        {"no fitting: one point cut", linesArcLines(), 0, 0, {CMDB_CUT_POINTS}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CmDbResetCuts();
        KelqArcFitFailAt(c.fitFault ? 1 : 0, c.fitFault);
        Out o;
        ASSERT_EQ(write(c.pts, c.arcFit, 0.01, o), 0);
        ASSERT_EQ(o.count, int(c.shapes.size()));
        ASSERT_EQ(CmDbCutCount(), int(c.shapes.size()));
        for (int r = 0; r < o.count; ++r) {
            const CmDbCutInfo ci = cut(o.ends[r].id);
            EXPECT_EQ(o.ends[r].id, r + 1) << "records in writing order";
            EXPECT_EQ(ci.shape, c.shapes[size_t(r)]) << "cut " << r;
            EXPECT_EQ(ci.format, 2);
            EXPECT_EQ(ci.codeA, -3);
            EXPECT_EQ(ci.codeB, -3);
        }
        checkCuts(c.pts, 0.01, o, 0);
        if (!c.arcFit || c.fitFault) {
            // Unfitted: every point as it was.
            const auto q = cutPts(1);
            ASSERT_EQ(q.size(), c.pts.size());
            for (size_t k = 0; k < q.size(); ++k) EXPECT_EQ(dist(q[k].tip, c.pts[k].data()), 0) << k;
        }
    }
    // The straight polyline's point cut goes through the lines' start
    // points and the last end: here one line.
    CmDbResetCuts();
    Out o;
    const auto straight = linePts({1, 2, 3}, {11, 2, 3}, 8);
    ASSERT_EQ(write(straight, 1, 0.01, o), 0);
    const auto q = cutPts(o.ends[0].id);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(dist(q[0].tip, straight.front().data()), 0);
    EXPECT_EQ(dist(q[1].tip, straight.back().data()), 0);
    // Along +x: the end direction points back, its XY form along the travel.
    const EngrCutEnds &e = o.ends[0];
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(e.startDir[j], j == 0 ? 1 : 0);
        EXPECT_DOUBLE_EQ(e.startDirXY[j], j == 0 ? 1 : 0);
        EXPECT_DOUBLE_EQ(e.endDir[j], j == 0 ? -1 : 0);
        EXPECT_DOUBLE_EQ(e.endDirXY[j], j == 0 ? 1 : 0);
    }
}

// The first record written sets the total box, also when the first
// polyline makes several cuts; later polylines widen it.
TEST_F(EngrCut, TotalBoxSetByTheFirstPolylineAndWidenedByLaterOnes) {
    for (int arcFit = 0; arcFit <= 1; ++arcFit) {
        SCOPED_TRACE(arcFit ? "fitted: three cuts" : "unfitted: one cut");
        Out o;
        // What the caller's box held before: a point far from the polylines.
        for (int k = 0; k < 6; ++k) o.total[k] = k % 2 ? -50 : -40;
        const auto p = linesArcLines();
        ASSERT_EQ(write(p, arcFit, 0.01, o), 0);
        ASSERT_EQ(o.count, arcFit ? 3 : 1);
        const auto b = boxOf(p);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(o.total[k], b[k]) << k;
        const auto p2 = linePts({-5, 40, 7}, {3, 40, 9}, 4);
        ASSERT_EQ(write(p2, arcFit, 0.01, o), 0);
        const double want[6] = {-5, 20, 0, 40, 2, 9};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(o.total[k], want[k]) << k;
    }
}

// Fewer than two points write nothing; null or non-finite points give 1
// with nothing written.
TEST_F(EngrCut, ShortAndBadInput) {
    Out o;
    for (int k = 0; k < 6; ++k) o.total[k] = 5;
    const std::vector<P3> one = {{1, 2, 3}};
    EXPECT_EQ(write(one, 1, 0.01, o), 0);
    EXPECT_EQ(write(one, 0, 0.01, o), 0);
    const std::vector<P3> none;
    EXPECT_EQ(AddSrfEngrCut(0, nullptr, nullptr, nullptr, 10, 1, 0.01, &o.cap, &o.count, &o.ends, o.total), 0);
    const double box[6] = {0, 1, 0, 1, 0, 1};
    EXPECT_EQ(AddSrfEngrCut(3, nullptr, nullptr, box, 10, 1, 0.01, &o.cap, &o.count, &o.ends, o.total), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf})
        for (int arcFit = 0; arcFit <= 1; ++arcFit) {
            auto p = linesArcLines();
            p[7][1] = bad;
            EXPECT_EQ(write(p, arcFit, 0.01, o), 1);
        }
    auto p = linePts({0, 0, 0}, {1, 0, 0}, 2);
    const auto b = boxOf(p);
    const auto *pts = reinterpret_cast<const double(*)[3]>(p.data());
    EXPECT_EQ(AddSrfEngrCut(3, pts, nullptr, b.data(), 10, 1, 0.01, nullptr, &o.count, &o.ends, o.total), 1);
    EXPECT_EQ(AddSrfEngrCut(3, pts, nullptr, b.data(), 10, 1, 0.01, &o.cap, nullptr, &o.ends, o.total), 1);
    EXPECT_EQ(AddSrfEngrCut(3, pts, nullptr, b.data(), 10, 1, 0.01, &o.cap, &o.count, nullptr, o.total), 1);
    EXPECT_EQ(AddSrfEngrCut(3, pts, nullptr, b.data(), 10, 1, 0.01, &o.cap, &o.count, &o.ends, nullptr), 1);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.ends, nullptr);
    EXPECT_EQ(CmDbCutCount(), 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(o.total[k], 5);
}

// Arcs of both senses, in several planes, and the arcs and lines of real
// plates: every arc within tol of the points it replaces, its end records'
// directions its tangents.
TEST_F(EngrCut, ArcsStayWithinTolAndTheirEndsFollowTheTangents) {
    struct Poly {
        std::string what;
        std::vector<P3> pts;
    };
    std::vector<Poly> polys;
    polys.push_back({"counter-clockwise", arcPts({3, 4, 1}, 7, 0.3, 2.9, 200)});
    polys.push_back({"clockwise", arcPts({3, 4, 1}, 7, 2.9, 0.3, 200)});
    polys.push_back({"nearly a full turn clockwise", arcPts({0, 0, 5}, 4, 6.0, 0.1, 400)});
    {
        // A tilted plane: the arc's normal is no axis.
        auto p = arcPts({0, 0, 0}, 6, 0, 4, 300);
        for (P3 &q : p) q = {q[0], q[1] * 0.8, q[1] * 0.6};
        polys.push_back({"tilted", p});
    }
    polys.push_back({"lines, arc, lines", linesArcLines()});
    // face2.brep's wires and face.brep's circles, sampled as the curve
    // sampling of the drive curves samples them.
    for (const char *file : {"face2.brep", "face.brep"}) {
        kelq::ShapeStore store;
        std::string msg;
        if (store.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + file, {}, &msg) != 0) continue;
        for (int f = 0; f < store.nFaces(); ++f)
            for (int w = 0; w < store.nWires(f); ++w) {
                std::vector<GeomCrv *> crvs;
                for (int k = 0; k < store.nWireEdges(f, w); ++k) {
                    GeomCrv *c = nullptr;
                    if (kelq::wireEdgeCurve(store, f, w, k, {}, &c, &msg) == 0) crvs.push_back(c);
                }
                int n = 0, *nPts = nullptr;
                double(**pts)[3] = nullptr;
                if (CmSampleCrvs(0.002, 0, 1, 2, int(crvs.size()), crvs.data(), &n, &nPts, &pts) == 0)
                    for (int i = 0; i < n; ++i) {
                        Poly q{std::string(file) + " wire " + std::to_string(w), {}};
                        for (int k = 0; k < nPts[i]; ++k) q.pts.push_back({pts[i][k][0], pts[i][k][1], pts[i][k][2]});
                        polys.push_back(q);
                    }
                if (pts)
                    for (int i = 0; i < n; ++i) RkMemFree(&pts[i]);
                RkMemFree(&pts);
                RkMemFree(&nPts);
                for (GeomCrv *&c : crvs) GeomCrvFree(&c);
            }
    }
    int arcs = 0, realArcs = 0;
    for (const double tol : {0.01, 0.001})
        for (const Poly &p : polys) {
            SCOPED_TRACE(p.what + " at tol " + std::to_string(tol));
            CmDbResetCuts();
            Out o;
            ASSERT_EQ(write(p.pts, 1, tol, o), 0);
            const int a = checkCuts(p.pts, tol, o, 0);
            arcs += a;
            if (p.what.find(".brep") != std::string::npos) realArcs += a;
            if (p.what == "counter-clockwise" || p.what == "clockwise") {
                ASSERT_EQ(o.count, 3) << "an arc beyond 2 pi / 3 in three";
                // The two senses: stored counter-clockwise about the normal.
                const double nz = cut(o.ends[0].id).normal[2];
                EXPECT_NEAR(nz, p.what == "clockwise" ? -1 : 1, 1e-12);
            }
        }
    EXPECT_GE(arcs, 20);
    if (polys.size() > 5) {
        EXPECT_GT(realArcs, 0) << "the plates' round edges give arcs";
    }
}

// A failing writer ends the call with its status; the cuts before it and
// their records stay, counted.
TEST_F(EngrCut, AFailingWriterKeepsTheRecordsBeforeIt) {
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE("writer fails at cut " + std::to_string(nth));
        CmDbResetCuts();
        CmDbFailQuery("cut", nth, 55);
        Out o;
        EXPECT_EQ(write(linesArcLines(), 1, 0.01, o), 55);
        EXPECT_EQ(o.count, nth - 1);
        EXPECT_EQ(CmDbCutCount(), nth - 1);
        for (int r = 0; r < o.count; ++r) EXPECT_EQ(o.ends[r].id, r + 1);
        CmDbFailQuery("cut", 0, 0);
    }
}

// Every refused allocation returns the allocator's status (or, for the
// host's fitting, falls back to the unfitted cut); a refused record array
// is logged with 11 at the function that grows it, nothing leaks, and the
// records already written stay.
TEST_F(EngrCut, EveryRefusedAllocationIsReportedAtItsFunction) {
    struct Case {
        const char *what;
        std::vector<P3> pts;
        int arcFit;
        std::set<std::string> funcs;  // that must log 11
    };
    const std::vector<Case> cases = {
        {"unfitted", linesArcLines(), 0, {"AddSrfEngrCut"}},
        {"lines", linePts({0, 0, 0}, {5, 1, 0}, 6), 1, {"Loc_OutputLinEndCut", "AddSrfEngrCut"}},
        {"arc", arcPts({0, 0, 0}, 5, 0, 1, 10), 1, {"Loc_OutputArcEndCut", "AddSrfEngrCut"}},
        {"lines, arc, lines", linesArcLines(), 1, {"Loc_OutputLinEndCut", "AddSrfEngrCut"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelqMemStats s0, s1;
        KelqMemGetStats(&s0);
        long long calls = 0;
        {
            Out o;
            ASSERT_EQ(write(c.pts, c.arcFit, 0.01, o), 0);
            KelqMemGetStats(&s1);
            calls = s1.calls - s0.calls;
        }
        ASSERT_GT(calls, 0);
        std::set<std::string> logged;
        for (long long k = 1; k <= calls; ++k)
            for (int fromOn = 0; fromOn <= 1; ++fromOn) {
                CmDbResetCuts();
                hy::clearLogRecords();
                KelqMemStats before, after;
                KelqMemGetStats(&before);
                int st, count;
                {
                    Out o;
                    KelqMemFailAt(k, fromOn);
                    st = write(c.pts, c.arcFit, 0.01, o);
                    KelqMemFailAt(0, 0);
                    count = o.count;
                    for (int r = 0; r < o.count; ++r) EXPECT_EQ(o.ends[r].id, r + 1);
                }
                KelqMemGetStats(&after);
                EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "leak at call " << k;
                const auto recs = hy::logRecords();
                if (st == 0) {
                    EXPECT_TRUE(recs.empty()) << "a fallback after a refused fitting logs nothing";
                    EXPECT_GE(count, 1);
                    continue;
                }
                EXPECT_EQ(st, KELQ_MEM_NOMEM) << "call " << k;
                EXPECT_LE(recs.size(), 1u);
                for (const auto &r : recs) {
                    EXPECT_EQ(r.path, "src/dcrv/AddSrfEngrCut");
                    EXPECT_EQ(r.level, 4);
                    EXPECT_EQ(r.text.rfind(RkErrMsg(RkMill5ErrID(), 11), 0), 0u) << r.text;
                    logged.insert(r.func);
                }
                // A refused record array leaves a host cut without a record;
                // the cuts with records are all counted.
                EXPECT_GE(CmDbCutCount(), count);
            }
        std::set<std::string> want = c.funcs;
        // The fallback's own growth logs only when the fitting itself was
        // refused before a record array existed.
        if (c.arcFit) {
            logged.erase("AddSrfEngrCut");
            want.erase("AddSrfEngrCut");
        }
        EXPECT_EQ(logged, want);
    }
}
