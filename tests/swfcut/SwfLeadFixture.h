// The swarf lead and lift fixture: solid.brep's stadium slab (z 0 .. 20)
// standing on a floor, a flat Ø10 swarf tool standing upright against its
// walls with the tip 1 above the floor, the pass contexts of the four walls
// with the floor as their check surface, and the exact gouge checker over
// the slab and the floor.
#ifndef MILL5_TESTS_SWFCUT_SWFLEADFIXTURE_H
#define MILL5_TESTS_SWFCUT_SWFLEADFIXTURE_H

#include "support/fixtures.h"
#include "swfcut/Utils/SwfUtils.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/gouge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace swflead {

constexpr double kTol = 0.01;
constexpr double kR = 5;        // tool radius
constexpr double kTipZ = 1;     // tips above the floor
// The slab's outline: straight walls at y = kYLo and y = kYHi between the
// half circles of radius kRad about (kXL, kYC) and (kXR, kYC).
constexpr double kXL = 28.7353019714, kXR = 208.7353019714, kYC = 27.470603942871101, kRad = 30;
constexpr double kYLo = kYC - kRad, kYHi = kYC + kRad;
// solid.brep's faces: the two straight walls and the two half cylinders.
constexpr int kWallLo = 6, kWallHi = 4, kEndR = 3, kEndL = 5;

inline M5MillTool flatTool() {
    M5MillTool t;
    std::memset(&t, 0, sizeof t);
    t.type = M5TOOL_FLAT;
    t.radius = kR, t.length = 40, t.taperLen = 30;
    t.shankRad = kR, t.shankLen = 30;
    t.effRadius = kR;
    t.cosTaper = 1;
    return t;
}

// A point of the tool standing upright with its flank on the outline at
// plan position (x, y), toSurf the unit plan direction onto the wall.
inline SwfCutPt wallPoint(double x, double y, double nx, double ny, int kind = 1) {
    SwfCutPt p;
    std::memset(&p, 0, sizeof p);
    p.kind = kind;
    p.tip[0] = x, p.tip[1] = y, p.tip[2] = kTipZ;
    p.top[0] = x, p.top[1] = y, p.top[2] = 20;
    p.axis[2] = 1;
    p.toSurf[0] = nx, p.toSurf[1] = ny;
    p.down[2] = -1;
    p.axialLen = 20 - kTipZ;
    p.contact.pt[0] = x + kR * nx, p.contact.pt[1] = y + kR * ny, p.contact.pt[2] = kTipZ;
    p.contact.normal[0] = nx, p.contact.normal[1] = ny;
    return p;
}

// The tool's path around the slab, counter-clockwise from (x0, kYLo - kR)
// on the lower wall, points about `step` apart, once round and `overlap`
// further.
inline std::vector<SwfCutPt> stadiumPath(double x0, double step, double overlap) {
    const double ro = kRad + kR, straight = kXR - kXL, arc = M_PI * ro;
    const double total = 2 * (straight + arc);
    std::vector<SwfCutPt> pts;
    const int n = int(std::ceil((total + overlap) / step));
    for (int i = 0; i <= n; ++i) {
        double s = std::fmod((x0 - kXL) + std::fmin(i * step, total + overlap), total);
        if (s < straight) {
            pts.push_back(wallPoint(kXL + s, kYLo - kR, 0, 1));
        } else if ((s -= straight) < arc) {
            const double a = -M_PI / 2 + s / ro;
            pts.push_back(wallPoint(kXR + ro * std::cos(a), kYC + ro * std::sin(a), -std::cos(a), -std::sin(a)));
        } else if ((s -= arc) < straight) {
            pts.push_back(wallPoint(kXR - s, kYHi + kR, 0, -1));
        } else {
            s -= straight;
            const double a = M_PI / 2 + s / ro;
            pts.push_back(wallPoint(kXL + ro * std::cos(a), kYC + ro * std::sin(a), -std::cos(a), -std::sin(a)));
        }
        pts.back().contact.u = i;
    }
    return pts;
}

// A point list in a host block, freed at the end.
struct Pts {
    SwfPassPts p{0, 0, -1, -1, nullptr};
    explicit Pts(const std::vector<SwfCutPt> &v) {
        p.n = p.cap = int(v.size());
        if (p.n) {
            EXPECT_EQ(RkMemAlloc(p.n * int(sizeof(SwfCutPt)), &p.pts), 0);
            std::memcpy(p.pts, v.data(), v.size() * sizeof(SwfCutPt));
        }
    }
    ~Pts() { RkMemFree(&p.pts); }
    Pts(const Pts &) = delete;
    Pts &operator=(const Pts &) = delete;
    std::vector<SwfCutPt> vec() const { return std::vector<SwfCutPt>(p.pts, p.pts + p.n); }
};

struct Slab {
    kelq::ShapeStore store;
    M5SrfRec *faces = nullptr;
    int nFaces = 0;
    kelq::Mesh slabMesh, floorMesh;
    std::unique_ptr<m5test::SurfaceSet> checks;  // the floor
    M5SwfParams prm;
    SwfTool tool;
    SwfPassCtx ctx[4];
    std::string msg;
    int st = -1;

    Slab() {
        std::memset(&prm, 0, sizeof prm);
        std::memset(&tool, 0, sizeof tool);
        std::memset(ctx, 0, sizeof ctx);
        st = store.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/solid.brep", kelq::ReadOptions(), &msg);
        kelq::FaceMapOptions fo;
        fo.deflection = 0.05;
        if (!st) st = kelq::mapFaces(store, fo, &faces, &nFaces, nullptr, &slabMesh, &msg);
        if (st) return;
        floorMesh = m5test::boxMesh(-80, -80, -5, 320, 140, 0);
        checks = std::make_unique<m5test::SurfaceSet>(std::vector<const kelq::Mesh *>{&floorMesh});
        prm.tol = kTol;
        prm.sideTilt = 4;  // none
        prm.refDir[2] = -1;
        const M5MillTool t = flatTool();
        st = RkMakeSwfTool(nullptr, &t, &prm, &tool);
        const int walls[4] = {kWallLo, kEndR, kWallHi, kEndL};
        for (int c = 0; c < 4; ++c) {
            SwfPassCtx &x = ctx[c];
            x.tol = kTol;
            x.valid = 1;
            x.drive = &faces[walls[c]];
            x.nNear = checks->n;
            x.near = checks->srfs;
            x.sideTilt = 4;
            x.freeTilt = 1;
        }
    }
    ~Slab() {
        RkMemFree(&tool.profA.segs);
        RkMemFree(&tool.profB.segs);
        RkMemFree(&tool.profC.segs);
        kelq::freeSurfaceSet(&faces, nFaces);
    }
    Slab(const Slab &) = delete;
    Slab &operator=(const Slab &) = delete;

    // Deepest cut of the tool at the points and along the moves between them.
    double gouge(const std::vector<SwfCutPt> &pts, bool moves = true) const {
        kelq::GougeChecker g({&slabMesh, &floorMesh}, tool.profA);
        double worst = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            worst = std::fmax(worst, g.location(pts[i].tip, pts[i].axis).depth);
            if (moves && i + 1 < pts.size())
                worst = std::fmax(worst,
                                  g.move(pts[i].tip, pts[i].axis, pts[i + 1].tip, pts[i + 1].axis, kTol).depth);
        }
        return worst;
    }
};

} // namespace swflead

#endif
