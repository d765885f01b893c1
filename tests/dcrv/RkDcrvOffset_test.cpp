// Sideways offset of drive curves against a brute-force oracle (distance,
// side, height and axis at the foot) on generated curves and on the wires
// of real parts; loops that split, curves that go, the finish on an open
// source, and every refused allocation.
#include "dcrv/M5Dcrv.h"
#include "utils/M5Records.h"

#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mill2.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// A source curve: points with optional axes.
struct Src {
    std::vector<P3> pts;
    std::vector<P3> axes;  // empty: no own axes
    int side = 3;
    double offset = 0;
};

// Drive curves in a host-allocated array (cap records), as the builders
// leave them; freed with every curve's points.
struct Curves {
    int cap = 0, count = 0;
    Dcrv *d = nullptr;
    explicit Curves(const std::vector<Src> &src, int extra = 0) : cap(int(src.size()) + extra), count(int(src.size())) {
        EXPECT_EQ(RkMemAllocZero(int(sizeof(Dcrv)) * cap, &d), 0);
        for (int i = 0; i < count; ++i) {
            Dcrv &c = d[i];
            c.n = int(src[i].pts.size());
            c.side = src[i].side, c.offset = src[i].offset, c.reserved = 0;
            c.ownAxis = src[i].axes.empty() ? 0 : 1;
            if (c.n == 0) continue;
            EXPECT_EQ(RkMemAllocZero(int(sizeof(DcrvPt)) * c.n, &c.pts), 0);
            for (int k = 0; k < c.n; ++k) {
                std::memcpy(c.pts[k].pt, src[i].pts[k].data(), sizeof(P3));
                if (c.ownAxis) std::memcpy(c.pts[k].axis, src[i].axes[k].data(), sizeof(P3));
            }
            const P3 &a = src[i].pts.front(), &b = src[i].pts.back();
            M5DcrvFinish(&c, a == b);
        }
    }
    ~Curves() {
        for (int i = 0; i < cap; ++i) RkMemFree(&d[i].pts);
        RkMemFree(&d);
    }
    Curves(const Curves &) = delete;
};

double xyDist(const double *p, const double *a, const double *b, double *t) {
    const double ex = b[0] - a[0], ey = b[1] - a[1], l2 = ex * ex + ey * ey;
    *t = l2 > 0 ? std::fmin(1, std::fmax(0, ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / l2)) : 0;
    return std::hypot(p[0] - a[0] - *t * ex, p[1] - a[1] - *t * ey);
}

// Checks an offset curve C of the source S at distance d: every point at d
// within tol in XY, on the side S's code asks (right for 3, left for 1)
// where its nearest foot lies inside a segment, with z and axis those of
// S at the foot of a segment lying at d (as near to d as any); closed
// sources give closed curves; the curve runs the way S does; arc lengths,
// tangents, box and length follow the drive-curve rules.
void checkOffset(const Dcrv &S, const Dcrv &C, double d, double tol) {
    const bool closedS = std::hypot(S.pts[S.n - 1].pt[0] - S.pts[0].pt[0], S.pts[S.n - 1].pt[1] - S.pts[0].pt[1]) < tol;
    ASSERT_GE(C.n, 2);
    double firstU = 0, lastU = 0;
    for (int i = 0; i < C.n; ++i) {
        const DcrvPt &P = C.pts[i];
        SCOPED_TRACE("point " + std::to_string(i));
        std::vector<double> dist(S.n - 1), t(S.n - 1);
        int near = 0;
        double u = 0, su = 0, nearU = 0;
        for (int k = 0; k + 1 < S.n; ++k) {
            dist[k] = xyDist(P.pt, S.pts[k].pt, S.pts[k + 1].pt, &t[k]);
            const double l = std::hypot(S.pts[k + 1].pt[0] - S.pts[k].pt[0], S.pts[k + 1].pt[1] - S.pts[k].pt[1]);
            if (dist[k] < dist[near] || k == 0) near = k, nearU = su + t[k] * l;
            su += l;
        }
        u = nearU;
        if (i == 0) firstU = u;
        lastU = u;
        ASSERT_NEAR(dist[near], d, tol) << "distance";
        if (t[near] > 1e-6 && t[near] < 1 - 1e-6) {
            const double *a = S.pts[near].pt, *b = S.pts[near + 1].pt;
            const double c = (b[0] - a[0]) * (P.pt[1] - a[1]) - (b[1] - a[1]) * (P.pt[0] - a[0]);
            if (S.side == 1)
                ASSERT_GT(c, 0) << "on the right of a side-1 curve";
            else
                ASSERT_LT(c, 0) << "on the left of a side-3 curve";
        }
        double bestErr = 1e300;
        for (int k = 0; k + 1 < S.n; ++k) bestErr = std::fmin(bestErr, std::fabs(dist[k] - d));
        bool matched = false;
        for (int k = 0; k + 1 < S.n && !matched; ++k) {
            if (std::fabs(dist[k] - d) > std::fmax(0.01 * tol, bestErr + 1e-9)) continue;
            const DcrvPt &A = S.pts[k], &B = S.pts[k + 1];
            const double z = A.pt[2] + t[k] * (B.pt[2] - A.pt[2]);
            double ax[3], l = 0;
            for (int e = 0; e < 3; ++e) ax[e] = A.axis[e] + t[k] * (B.axis[e] - A.axis[e]), l += ax[e] * ax[e];
            l = std::sqrt(l);
            bool ok = std::fabs(z - P.pt[2]) < 1e-9;
            for (int e = 0; e < 3; ++e) ok = ok && std::fabs((l > 1e-12 ? ax[e] / l : 0) - P.axis[e]) < 1e-9;
            matched = ok;
        }
        ASSERT_TRUE(matched) << "z " << P.pt[2] << " and axis are not those of the source at a foot";
    }
    if (closedS) {
        EXPECT_EQ(std::memcmp(C.pts[0].pt, C.pts[C.n - 1].pt, sizeof(double) * 3), 0) << "closed";
    } else {
        EXPECT_LT(firstU, lastU) << "runs against the source";
    }
    EXPECT_EQ(C.side, S.side);
    EXPECT_EQ(C.ownAxis, S.ownAxis);
    EXPECT_EQ(C.offset, S.offset);
    double s = 0;
    for (int i = 0; i < C.n; ++i) {
        EXPECT_NEAR(C.pts[i].s, s, 1e-9);
        if (i + 1 < C.n) {
            double l = 0;
            for (int e = 0; e < 3; ++e) l += std::pow(C.pts[i + 1].pt[e] - C.pts[i].pt[e], 2);
            s += std::sqrt(l);
        }
        EXPECT_GE(C.pts[i].pt[0], C.box.xmin);
        EXPECT_LE(C.pts[i].pt[1], C.box.ymax);
    }
    EXPECT_NEAR(C.length, s, 1e-9);
    EXPECT_LE(C.box.zmin, S.box.zmin) << "the source's heights stay in the box";
    EXPECT_GE(C.box.zmax, S.box.zmax);
}

// Offsets each source on its own with a tool of diameter dia and checks
// every resulting curve; returns the number of curves.
int offsetAndCheck(const std::vector<Src> &srcs, double dia, double extra, double tol, int minCurves = 1) {
    int total = 0;
    for (size_t i = 0; i < srcs.size(); ++i) {
        SCOPED_TRACE("source " + std::to_string(i) + " side " + std::to_string(srcs[i].side));
        Curves source({srcs[i]});
        Curves cv({srcs[i]});
        DcrvParams params{};
        params.tol = tol;
        params.extraOffset = extra;
        params.sideCode = 3;
        const double toolData[2] = {0, dia};
        EXPECT_EQ(RkDcrvOffset(&params, toolData, nullptr, &cv.count, &cv.d), 0);
        cv.cap = cv.count;
        EXPECT_GE(cv.count, minCurves);
        const double d = 0.5 * dia + srcs[i].offset + extra;
        for (int k = 0; k < cv.count; ++k) {
            SCOPED_TRACE("curve " + std::to_string(k));
            checkOffset(source.d[0], cv.d[k], d, tol);
            if (testing::Test::HasFatalFailure()) return total;
        }
        total += cv.count;
    }
    return total;
}

std::vector<Src> bothSides(std::vector<Src> s) {
    std::vector<Src> out;
    for (Src &c : s) {
        c.side = 1;
        out.push_back(c);
        c.side = 3;
        out.push_back(c);
    }
    return out;
}

// An open wavy line whose height varies, with tilted axes.
Src wavy() {
    Src s;
    for (int k = 0; k <= 160; ++k) {
        const double x = 0.25 * k;
        s.pts.push_back({x, 3 * std::sin(x / 4), 0.1 * x + std::sin(x / 3)});
        const double a = std::sin(x / 10), l = std::sqrt(1 + a * a);
        s.axes.push_back({a / l, 0, 1 / l});
    }
    return s;
}

// A closed ring, either way round, its height rising and falling.
Src ring(bool ccw) {
    Src s;
    for (int k = 0; k <= 90; ++k) {
        const double a = (ccw ? 1 : -1) * 2 * 3.14159265358979323846 * (k % 90) / 90;
        s.pts.push_back({20 * std::cos(a), 12 * std::sin(a), 2 + std::cos(a)});
    }
    return s;
}

// The polylines of a B-rep file's wires (the whole wire, or its first
// half as an open chain), sampled at tol.
std::vector<Src> wires(const char *file, double tol, bool halfOpen, double minZRange) {
    std::vector<Src> out;
    kelq::ShapeStore store;
    std::string msg;
    if (store.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + file, {}, &msg) != 0) return out;
    for (int f = 0; f < store.nFaces(); ++f)
        for (int w = 0; w < store.nWires(f); ++w) {
            const int ne = halfOpen ? store.nWireEdges(f, w) / 2 : store.nWireEdges(f, w);
            if (ne < 1) continue;
            std::vector<GeomCrv *> crvs;
            for (int k = 0; k < ne; ++k) {
                GeomCrv *c = nullptr;
                if (kelq::wireEdgeCurve(store, f, w, k, {}, &c, &msg) == 0) crvs.push_back(c);
            }
            int n = 0, *nPts = nullptr;
            double(**pts)[3] = nullptr;
            if (CmSampleCrvs(0.5 * tol, 0, 1, 2, int(crvs.size()), crvs.data(), &n, &nPts, &pts) == 0 && n == 1 &&
                nPts[0] >= 3) {
                Src s;
                double zlo = 1e300, zhi = -1e300;
                for (int k = 0; k < nPts[0]; ++k) {
                    s.pts.push_back({pts[0][k][0], pts[0][k][1], pts[0][k][2]});
                    zlo = std::fmin(zlo, pts[0][k][2]), zhi = std::fmax(zhi, pts[0][k][2]);
                }
                const bool closed = std::hypot(s.pts.back()[0] - s.pts[0][0], s.pts.back()[1] - s.pts[0][1]) < tol;
                if (closed) s.pts.back() = s.pts.front();
                if (zhi - zlo >= minZRange && closed != halfOpen) out.push_back(s);
            }
            if (pts)
                for (int i = 0; i < n; ++i) RkMemFree(&pts[i]);
            RkMemFree(&pts);
            RkMemFree(&nPts);
            for (GeomCrv *&c : crvs) GeomCrvFree(&c);
        }
    return out;
}

} // namespace

TEST(DcrvOffset, GeneratedCurvesAgainstTheOracle) {
    std::vector<Src> srcs = bothSides({wavy(), ring(true), ring(false)});
    srcs[2].offset = 0.5;  // the curve's own offset adds to the radius
    EXPECT_EQ(offsetAndCheck(srcs, 4, 0.25, 0.01), 6);
}

// face2.brep's 7 closed wires for a 10 mm tool, either side.
TEST(DcrvOffset, Face2WiresForATenMillimetreTool) {
    const std::vector<Src> w = wires("face2.brep", 0.01, false, 0);
    if (w.empty()) GTEST_SKIP() << "face2.brep is not there";
    ASSERT_EQ(w.size(), 7u);
    EXPECT_GE(offsetAndCheck(bothSides(w), 10, 0, 0.01, 0), 7);
}

// Open edge chains of CrankArm.brep whose height varies.
TEST(DcrvOffset, CrankArmOpenChainsWhoseHeightVaries) {
    std::vector<Src> w = wires("CrankArm.brep", 0.01, true, 1);
    if (w.empty()) GTEST_SKIP() << "CrankArm.brep is not there";
    if (w.size() > 6) w.resize(6);
    EXPECT_GE(offsetAndCheck(bothSides(w), 4, 0, 0.01), int(w.size()) * 2);
}

// A dumbbell whose neck is narrower than 2 d: the inward offset is two
// curves, in loop order, both kept.
TEST(DcrvOffset, DumbbellGivesTwoCurves) {
    Src s;
    s.pts = {{0, 0, 1},   {10, 0, 1},   {10, 4.25, 1}, {20, 4.25, 1}, {20, 0, 1}, {30, 0, 1}, {30, 10, 1},
             {20, 10, 1}, {20, 5.75, 1}, {10, 5.75, 1}, {10, 10, 1}, {0, 10, 1}, {0, 0, 1}};
    s.side = 1;  // counter-clockwise: the left is the inside
    Curves source({s});
    Curves cv({s});
    DcrvParams params{};
    params.tol = 0.01;
    const double toolData[2] = {0, 4};
    ASSERT_EQ(RkDcrvOffset(&params, toolData, nullptr, &cv.count, &cv.d), 0);
    cv.cap = cv.count;
    ASSERT_EQ(cv.count, 2);
    EXPECT_LT(cv.d[0].pts[0].pt[0], 15) << "the loop nearer the source's start first";
    EXPECT_GT(cv.d[1].pts[0].pt[0], 15);
    for (int k = 0; k < 2; ++k) checkOffset(source.d[0], cv.d[k], 2, 0.01);
    // The array grew by the loops plus 10: the records past the count are clear.
    const Dcrv zero{};
    for (int i = cv.count; i < 12; ++i) EXPECT_EQ(std::memcmp(&cv.d[i], &zero, sizeof zero), 0) << "slot " << i;
}

// Side codes 2 and 6 leave every curve as it is; curves of fewer than two
// points are dropped; with none of two points the array stays; a loop
// narrower than 2 d drops its curve.
TEST(DcrvOffset, CurvesThatStayAndCurvesThatGo) {
    const Src line{{{0, 0, 0}, {10, 0, 0}}, {}, 3, 0};
    const Src dot{{{5, 5, 0}}, {}, 3, 0};
    Src small = ring(true);
    for (P3 &p : small.pts) p[0] *= 0.05, p[1] *= 0.05;
    small.side = 1;  // inward
    const double toolData[2] = {0, 4};
    for (int side : {2, 6}) {
        Curves cv({line, dot});
        const Dcrv *before = cv.d;
        const Dcrv copy0 = cv.d[0];
        DcrvParams params{};
        params.tol = 0.01;
        params.sideCode = side;
        ASSERT_EQ(RkDcrvOffset(&params, toolData, nullptr, &cv.count, &cv.d), 0);
        EXPECT_EQ(cv.d, before);
        EXPECT_EQ(cv.count, 2);
        EXPECT_EQ(std::memcmp(&cv.d[0], &copy0, sizeof copy0), 0);
    }
    DcrvParams params{};
    params.tol = 0.01;
    params.sideCode = 3;
    {
        Curves cv({dot, line, small, dot});
        ASSERT_EQ(RkDcrvOffset(&params, toolData, nullptr, &cv.count, &cv.d), 0);
        cv.cap = cv.count;
        ASSERT_EQ(cv.count, 1);
        EXPECT_NEAR(cv.d[0].pts[0].pt[1], -2, 1e-6);
        EXPECT_NEAR(cv.d[0].length, 10, 1e-6);
    }
    {
        Curves cv({dot, {}});
        const Dcrv *before = cv.d;
        ASSERT_EQ(RkDcrvOffset(&params, toolData, nullptr, &cv.count, &cv.d), 0);
        EXPECT_EQ(cv.d, before);
        EXPECT_EQ(cv.count, 2);
        EXPECT_EQ(cv.d[0].n, 1);
    }
}

// The finish of an open source never takes height or axis from the chord
// that joins its last point to its first: a point at d from that chord
// only takes the nearest real segment's.
TEST(DcrvOffset, FinishOfAnOpenSourceSkipsTheClosingChord) {
    Src s{{{0, 0, 0}, {10, 0, 4}, {10, 10, 8}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3, 0};
    Curves src({s});
    const double r = 1 / std::sqrt(2.0);
    Src c{{{5 + r, 5 - r, 0}, {6, 3, 0}}, {}, 3, 0};
    Curves off({c});
    off.d[0].ownAxis = 1;
    M5BoxEmpty(M5BoxArr(&off.d[0].box));
    ASSERT_EQ(RkDcrvOffsetFinish(0.01, 1, &src.d[0], &off.d[0]), 0);
    // Segment (0, 1) is the first of the two equally near real segments.
    const double t = 5 + r;
    EXPECT_NEAR(off.d[0].pts[0].pt[2], 0.1 * 4 * t, 1e-12);
    EXPECT_NEAR(off.d[0].pts[0].axis[0], (1 - 0.1 * t) / std::hypot(1 - 0.1 * t, 0.1 * t), 1e-12);
    EXPECT_NEAR(off.d[0].pts[0].axis[2], 0, 1e-12);
    // Closed, the same source walks its closing segment.
    Src closed = s;
    closed.pts.push_back(s.pts[0]);
    closed.axes.push_back(s.axes[0]);
    Curves srcC({closed});
    Curves offC({c});
    ASSERT_EQ(RkDcrvOffsetFinish(0.01, 1, &srcC.d[0], &offC.d[0]), 0);
    EXPECT_NEAR(offC.d[0].pts[0].pt[2], 4, 1e-12) << "the middle of the closing segment";
    EXPECT_NEAR(offC.d[0].pts[0].axis[0], r, 1e-12);
    EXPECT_NEAR(offC.d[0].pts[0].axis[2], r, 1e-12);
}

// Every refused allocation, the module's and the host's: the status, the
// input curves byte for byte, nothing held; 11 logged by RkDcrvOffset
// where its own allocation was refused.
TEST(DcrvOffsetSweep, RefusedAllocationsKeepTheInput) {
    const std::set<int> lines = m5test::sourceLines("dcrv/RkDcrvOffset.cpp", "M5ERR_NO_MEMORY");
    Src s = ring(true);
    Src dumbbell{{{0, 0, 1},   {10, 0, 1},   {10, 4.25, 1}, {20, 4.25, 1}, {20, 0, 1}, {30, 0, 1}, {30, 10, 1},
                  {20, 10, 1}, {20, 5.75, 1}, {10, 5.75, 1}, {10, 10, 1}, {0, 10, 1}, {0, 0, 1}},
                 {}, 1, 0};
    DcrvParams params{};
    params.tol = 0.01;
    params.sideCode = 3;
    const double toolData[2] = {0, 4};
    Curves *cv = nullptr;
    std::vector<std::vector<unsigned char>> snapshot;
    m5test::FaultSweep sw;
    sw.prepare = [&] {
        // One source per loop at least, so that the new array grows.
        std::vector<Src> in = {wavy(), dumbbell, s};
        cv = new Curves(in, 0);
        snapshot.clear();
        snapshot.emplace_back(reinterpret_cast<unsigned char *>(cv->d),
                              reinterpret_cast<unsigned char *>(cv->d + cv->count));
        for (int i = 0; i < cv->count; ++i)
            snapshot.emplace_back(reinterpret_cast<unsigned char *>(cv->d[i].pts),
                                  reinterpret_cast<unsigned char *>(cv->d[i].pts + cv->d[i].n));
    };
    sw.cleanup = [&] {
        delete cv;
        cv = nullptr;
    };
    sw.call = [&] {
        Dcrv *const before = cv->d;
        const int st = RkDcrvOffset(&params, toolData, nullptr, &cv->count, &cv->d);
        if (st == 0) {
            EXPECT_EQ(cv->count, 4);
            const Dcrv zero{};
            EXPECT_EQ(std::memcmp(&cv->d[cv->count], &zero, sizeof zero), 0) << "the grown array's spare record";
            cv->cap = cv->count;
            return st;
        }
        EXPECT_EQ(cv->d, before);
        EXPECT_EQ(cv->count, 3);
        EXPECT_EQ(std::memcmp(cv->d, snapshot[0].data(), snapshot[0].size()), 0) << "records changed";
        for (int i = 0; i < cv->count; ++i)
            EXPECT_EQ(std::memcmp(cv->d[i].pts, snapshot[i + 1].data(), snapshot[i + 1].size()), 0)
                << "points of curve " << i << " changed";
        return st;
    };
    sw.inputs = {m5test::bytesOf(&params), m5test::bytesOf(toolData, 2)};
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    sw.nomemLogOptional = true;
    const auto counts = m5test::runSweep(sw);
    EXPECT_GE(counts.calls, 8);
    m5test::reportSweep("RkDcrvOffset", counts);

    // The first refusal is the new array's own: logged at its line.
    hy::clearLogRecords();
    sw.prepare();
    KelqMemFailAt(1, 0);
    EXPECT_EQ(sw.call(), KELQ_MEM_NOMEM);
    KelqMemClearFault();
    sw.cleanup();
    const auto recs = m5test::moduleRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, "src/dcrv/RkDcrvOffset");
    EXPECT_EQ(recs[0].func, "RkDcrvOffset");
    EXPECT_FALSE(recs[0].alertForm);
    EXPECT_TRUE(lines.count(recs[0].line));
}

// A host refusal (a curve whose points are not finite) ends the call with
// the host's status and the curves as they were.
TEST(DcrvOffset, HostRefusalKeepsTheCurves) {
    Src bad{{{0, 0, 0}, {NAN, 0, 0}, {10, 0, 0}}, {}, 3, 0};
    Curves cv({{{{0, 0, 0}, {10, 0, 0}}, {}, 3, 0}, bad});
    const Dcrv *before = cv.d;
    DcrvParams params{};
    params.tol = 0.01;
    const double toolData[2] = {0, 4};
    EXPECT_EQ(RkDcrvOffset(&params, toolData, nullptr, &cv.count, &cv.d), MILL2_ERR_INPUT);
    EXPECT_EQ(cv.d, before);
    EXPECT_EQ(cv.count, 2);
    EXPECT_EQ(cv.d[0].pts[0].pt[1], 0);
}
