// The drive-curve strategy as the tests run it: an operation, one run with
// its passes copied out, test curves, and the gouge matrix of its roads.
#ifndef MILL5_TESTS_DCRV_DCRVCUTMATRIX_H
#define MILL5_TESTS_DCRV_DCRVCUTMATRIX_H

#include "dcrv/DcrvTestCurves.h"
#include "support/fixtures.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace m5test::dcrv {

constexpr double kTol = 0.01;
constexpr double kPi = 3.14159265358979323846;

// A drive-curve operation: tolerance, axis mode, the reference axis up,
// the cone half-angle and angle steps of 0.2.
struct Op {
    M5OpParams params{};
    M5CutCtl cut{};
    Op(int axisMode, double maxTilt = 3.2) {
        params.tol = kTol;
        params.axisMode = axisMode;
        cut.kind = 3;
        cut.refAxis[2] = 1;
        cut.maxTilt = maxTilt;
        cut.maxAngStep = 0.2;
    }
    void parts(const m5test::SurfaceSet &s) { params.nPartSrf = s.n, params.partSrfs = s.srfs; }
    void checks(const m5test::SurfaceSet &s) { params.nCheckSrf = s.n, params.checkSrfs = s.srfs; }
};

// The passes of one run, copied out; the host's array freed.
struct CutRun {
    int status = -1;
    std::vector<std::vector<M5ToolLoc>> passes;
    std::vector<int> dirCodes;
};

inline CutRun runCut(const m5test::CutTool &tool, Op &op, std::vector<Dcrv> curves, const double *dir = nullptr) {
    CutRun r;
    int n = -5;
    M5Pass *ps = nullptr;
    r.status = RkM5DcrvCut(&tool.prof, &tool.rec, &op.params, &op.cut, int(curves.size()), curves.data(), dir, &n,
                           &ps);
    if (r.status != 0) {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(ps, nullptr);
        return r;
    }
    EXPECT_NE(ps, nullptr);
    for (int i = 0; i < n; ++i) {
        r.passes.emplace_back(ps[i].locs, ps[i].locs + ps[i].n);
        r.dirCodes.push_back(ps[i].dirCode);
        RkMemFree(&ps[i].locs);
    }
    RkMemFree(&ps);
    return r;
}

inline std::vector<P3> line(P3 a, P3 b, int n) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) {
        const double t = double(k) / n;
        p.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
    }
    return p;
}

inline double len3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Every location: unit axis, finite tip; with a cone, the axis within it.
inline void expectSoundLocations(const std::vector<M5ToolLoc> &p, double maxTilt) {
    for (size_t k = 0; k < p.size(); ++k) {
        SCOPED_TRACE(k);
        const M5ToolLoc &l = p[k];
        EXPECT_NEAR(len3(l.axis), 1, 1e-9);
        EXPECT_TRUE(std::isfinite(l.tip[0]) && std::isfinite(l.tip[1]) && std::isfinite(l.tip[2]));
        if (maxTilt < 3.141592653588793) {
            EXPECT_GE(l.axis[2], std::cos(maxTilt) - 1e-9);
        }
    }
}

// A closed curve of n + 1 points on an ellipse about (cx, cy) at height z.
inline std::vector<P3> ellipse(double cx, double cy, double rx, double ry, double z, int n) {
    std::vector<P3> p;
    for (int k = 0; k <= n; ++k) {
        const double a = 2 * kPi * (k % n) / n;
        p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a), z});
    }
    return p;
}

struct Road {
    const char *name;
    int axisMode;
    bool ownAxes;
    bool dir;
};
inline const Road kRoads[] = {
    {"axis map", 10, true, false},
    {"curve on the part", 1, false, true},
    {"tool on the curve", 0, false, false},
};

// Over `mesh`: every road with a ball, a bull-nose and a tapered ball tool
// of diameter `dia` along the curves; no location and no move cuts deeper
// than tol; axes unit, tips finite, inside the cone.
inline void gougeMatrix(const kelq::Mesh &mesh, const kelq::MapOptions &opt, const std::vector<std::vector<P3>> &paths,
                 double dia, double normalLift) {
    m5test::SurfaceSet part({&mesh}, opt);
    struct Form {
        const char *name;
        double corner, taper;
    } forms[] = {{"ball", 0.5, 0}, {"bull-nose", 0.2, 0}, {"tapered ball", 0.5, 0.1}};
    const double maxTilt = 0.6, down[3] = {0, 0, -1};
    for (const Road &road : kRoads)
        for (const Form &f : forms) {
            SCOPED_TRACE(std::string(road.name) + ", " + f.name);
            m5test::CutTool tool(dia, f.corner * dia, f.taper);
            ASSERT_EQ(tool.status, 0);
            Op op(road.axisMode, maxTilt);
            op.parts(part);
            std::vector<std::unique_ptr<Curve>> curves;
            std::vector<Dcrv> recs;
            for (const auto &path : paths) {
                std::vector<P3> pts = path, axes;
                if (road.ownAxes) {
                    // Axes leaning outward from the part's middle, the points
                    // raised along them: several lie outside the cone.
                    for (P3 &q : pts) {
                        const double r = std::hypot(q[0], q[1]);
                        const P3 a = {0.9 * q[0] / r, 0.9 * q[1] / r, 0.6};
                        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                        axes.push_back({a[0] / la, a[1] / la, a[2] / la});
                        for (int k = 0; k < 3; ++k) q[k] += normalLift * axes.back()[k];
                    }
                }
                curves.push_back(std::make_unique<Curve>(pts, axes));
                recs.push_back(curves.back()->c);
            }
            const CutRun r = runCut(tool, op, recs, road.dir ? down : nullptr);
            ASSERT_EQ(r.status, 0);
            ASSERT_FALSE(r.passes.empty());
            size_t total = 0;
            for (size_t i = 0; i < r.passes.size(); ++i) {
                SCOPED_TRACE(i);
                const auto &p = r.passes[i];
                total += p.size();
                expectSoundLocations(p, road.axisMode == 10 || road.axisMode == 0 ? maxTilt : 3.2);
                int where = -1;
                EXPECT_LE(m5test::passGouge(&tool.prof, p.data(), int(p.size()), {&mesh}, &where), kTol) << where;
                EXPECT_LE(m5test::passMoveGouge(&tool.prof, p.data(), int(p.size()), {&mesh}, kTol), kTol);
            }
            EXPECT_GT(total, 20u);
        }
}

} // namespace m5test::dcrv

#endif
