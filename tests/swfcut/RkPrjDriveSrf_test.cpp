// Tool projection onto drive surfaces: distances against the exact support
// of the tool and against the module's general projection, the trim test
// on an untrimmed mesh, the rejection behind the start, the boundary-edge
// fallback, the tie rule over a list of surfaces, the signed projection
// onto neighbours and the corner check.
#include "swfcut/Utils/SwfPrj.h"
#include "support/fixtures.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "kelq/tlprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kTol = 0.01;

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) { return (1 / std::sqrt(dot(a, a))) * a; }

// The lowest value of f(r, z) = a z - b r over the tool's outline (b >= 0):
// the tool's extent against a plane whose normal makes n . A = a with the
// part of n across the axis of length b.
double profileMin(const M5ToolProfile *p, double a, double b) {
    double best = 1e300;
    auto at = [&](double r, double z) { best = std::fmin(best, a * z - b * r); };
    for (int i = 0; i < p->nSeg; ++i) {
        const M5ToolSeg &s = p->segs[i];
        if (s.kind == M5SEG_LINE) {
            at(s.rLo, s.zLo), at(s.rHi, s.zHi);
        } else if (s.kind == M5SEG_TIP) {
            at(s.radius, s.zLo), at(0, s.zLo);
        } else {
            auto rAt = [&](double z) {
                const double h = z - s.arcCtrZ;
                return s.arcCtrR + std::sqrt(std::fmax(0.0, s.arcRad * s.arcRad - h * h));
            };
            at(rAt(s.zLo), s.zLo), at(rAt(s.zHi), s.zHi);
            const double l = std::hypot(a, b);
            const double z = s.arcCtrZ - s.arcRad * a / l;
            if (z >= s.zLo && z <= s.zHi) at(s.arcCtrR + s.arcRad * b / l, z);
        }
    }
    return best;
}

// The profile's radius at the height z (the widest segment there).
double radiusAt(const M5ToolProfile *p, double z) {
    double r = 0;
    for (int i = 0; i < p->nSeg; ++i) {
        const M5ToolSeg &s = p->segs[i];
        if (z < s.zLo || z > s.zHi) continue;
        if (s.kind == M5SEG_LINE) {
            const double h = s.zHi - s.zLo;
            r = std::fmax(r, h > 0 ? s.rLo + (s.rHi - s.rLo) * (z - s.zLo) / h : std::fmax(s.rLo, s.rHi));
        } else if (s.kind == M5SEG_ARC) {
            const double h = z - s.arcCtrZ;
            r = std::fmax(r, s.arcCtrR + std::sqrt(std::fmax(0.0, s.arcRad * s.arcRad - h * h)));
        } else {
            r = std::fmax(r, s.radius);
        }
    }
    return r;
}

// Distance along D at which the tool on tip along A meets the plane through
// O with the unit normal n (out of the material, D . n < 0).
double planeDistance(const M5ToolProfile *p, V3 A, V3 tip, V3 D, V3 O, V3 n) {
    const double a = dot(n, A);
    const V3 perp = n - a * A;
    const double fmin = profileMin(p, a, std::sqrt(dot(perp, perp)));
    return (dot(n, O) - dot(n, tip) - fmin) / dot(n, D);
}

// A square plane mesh of side 2 h about O with the normal n, (u, v) its
// own coordinates, k divisions a side.
kelq::Mesh planeMesh(V3 O, V3 n, double h, int k) {
    const V3 e1 = unit(std::fabs(n.z) < 0.9 ? cross(n, {0, 0, 1}) : cross(n, {1, 0, 0}));
    const V3 e2 = cross(n, e1);
    kelq::Mesh m;
    for (int r = 0; r <= k; ++r)
        for (int c = 0; c <= k; ++c) {
            const double u = -h + 2 * h * c / k, v = -h + 2 * h * r / k;
            const V3 p = O + u * e1 + v * e2;
            m.addVert(p.x, p.y, p.z, u, v);
        }
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c) {
            const int a = r * (k + 1) + c, b = a + 1, d = a + k + 1, e = d + 1;
            m.addTri(a, b, e), m.addTri(a, e, d);
        }
    return m;
}

M5SrfPt contactAt(V3 p) {
    M5SrfPt c;
    std::memset(&c, 0, sizeof c);
    c.pt[0] = p.x, c.pt[1] = p.y, c.pt[2] = p.z;
    return c;
}

struct Tool {
    const char *what;
    double dia, taper, corner;
};
const Tool kTools[] = {{"flat", 10, 0, 0}, {"bull-nose", 10, 0, 2}, {"tapered flat", 10, 0.2, 0},
                       {"tapered bull-nose", 10, 0.2, 1.5}};

// The general projection onto one surface, as the reference.
int areaPrj(const M5ToolProfile *p, int mode, const M5SrfRec *srf, const double A[3], const double tip[3],
            const double D[3], double *d, M5PrjHit *hit) {
    std::memset(hit, 0, sizeof *hit);
    hit->srf = hit->face = hit->cell = hit->tri = -1;
    return RkM5AreaPrjSrf(0.001, p, mode, nullptr, 1, srf, A, tip, D, -1, d, hit);
}

// A CAD part mapped face by face; freed at scope end.
struct CadPart {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    int st = -1;
    std::string msg;
    CadPart(const std::string &file, const kelq::FaceMapOptions &fo) {
        st = store.read(std::string(MILL5_OCCT_DATA_DIR) + "/" + file, kelq::ReadOptions(), &msg);
        if (!st) st = kelq::mapFaces(store, fo, &set, &n, nullptr, nullptr, &msg);
    }
    explicit CadPart(const kelq::CutCylinderOptions &o, const kelq::FaceMapOptions &fo) {
        st = kelq::makeCutCylinder(o, store, &msg);
        if (!st) st = kelq::mapFaces(store, fo, &set, &n, nullptr, nullptr, &msg);
    }
    ~CadPart() { kelq::freeSurfaceSet(&set, n); }
    // The cylinder face.
    int wall() const {
        for (int i = 0; i < n; ++i)
            if (set[i].map && static_cast<const M5SrfObjHead *>(set[i].info->srfObj)->srfType == kelq::GEOM_SRF_CYLINDER)
                return i;
        return -1;
    }
};

} // namespace

TEST(PrjDriveSrf, TiltedToolsOntoPlanesMeetTheExactSupportAndTheGeneralProjection) {
    struct Plane {
        V3 O, n;
    } planes[] = {
        {{0, 0, 0}, {0, 0, 1}},
        {{5, -3, 2}, unit({0.3, -0.2, 1})},
        {{0, 0, 0}, unit({1, 0.2, 0.1})},  // a wall
    };
    const V3 axes[] = {unit({0.3, -0.4, 1}), unit({-0.5, 0.1, 1}), {0, 0, 1}};
    for (const Plane &pl : planes) {
        kelq::Mesh m = planeMesh(pl.O, pl.n, 150, 30);
        m5test::SurfaceSet set({&m});
        ASSERT_EQ(set.n, 1);
        for (const Tool &t : kTools) {
            m5test::Profile prof(t.dia, t.taper, t.corner);
            for (V3 A : axes)
                for (int dk = 0; dk < 2; ++dk) {
                    SCOPED_TRACE(testing::Message() << t.what << ", normal (" << pl.n.x << " " << pl.n.y << " "
                                                    << pl.n.z << "), axis (" << A.x << " " << A.y << " " << A.z
                                                    << "), direction " << dk);
                    // Along -n, and slanting.
                    const V3 D = dk == 0 ? -1 * pl.n : unit(-1 * pl.n + V3{0.3, 0.2, -0.1});
                    const V3 tip = pl.O + 30 * pl.n + V3{2, -1, 0.5};
                    const double want = planeDistance(prof, A, tip, D, pl.O, pl.n);
                    const double a[3] = {A.x, A.y, A.z}, p[3] = {tip.x, tip.y, tip.z}, d[3] = {D.x, D.y, D.z};
                    M5SrfPt c = contactAt(tip);
                    double got = 0;
                    ASSERT_EQ(RkPrjDriveSrf(kTol, prof, 1, a, p, &set.srfs[0], d, &got, &c), 0);
                    EXPECT_NEAR(got, want, 1e-6);
                    // The contact lies on the plane.
                    EXPECT_NEAR(dot(V3{c.pt[0], c.pt[1], c.pt[2]} - pl.O, pl.n), 0, 1e-6);
                    double ref = 0;
                    M5PrjHit hit;
                    ASSERT_EQ(areaPrj(prof, 1, &set.srfs[0], a, p, d, &ref, &hit), 0);
                    EXPECT_NEAR(got, ref, 1e-6);
                }
        }
    }
}

TEST(PrjDriveSrf, ToolsOntoTheStadiumWallStopWithinTheFacetSagitta) {
    kelq::FaceMapOptions fo;
    fo.deflection = 0.05;
    CadPart s("occ/solid.brep", fo);
    ASSERT_EQ(s.st, 0) << s.msg;
    const int kLeftWall = 5;
    const double cx = 28.7353019714, cy = 27.470603942871101, R = 30;
    const M5SrfRec &wall = s.set[kLeftWall];
    const double wallTop = wall.map->box[5];
    const double A[3] = {0, 0, 1}, D[3] = {1, 0, 0};
    for (const Tool &t : kTools) {
        m5test::Profile prof(t.dia, t.taper, t.corner);
        for (double dy : {0.0, 8.0, -15.0}) {
            SCOPED_TRACE(testing::Message() << t.what << ", dy " << dy);
            const double tip[3] = {-40, cy + dy, wallTop - 12};
            // The flank's widest point below the wall's top edge.
            const double r = radiusAt(prof, 12);
            const double want = cx - std::sqrt((R + r) * (R + r) - dy * dy) - tip[0];
            M5SrfPt c = contactAt({tip[0], tip[1], tip[2]});
            double got = 0;
            ASSERT_EQ(RkPrjDriveSrf(kTol, prof, 1, A, tip, &wall, D, &got, &c), 0);
            const double slope = std::sqrt(1 - (dy / (R + r)) * (dy / (R + r)));
            EXPECT_GE(got, want - 1e-9);
            EXPECT_LE(got, want + fo.deflection / slope + 1e-9);
            double ref = 0;
            M5PrjHit hit;
            ASSERT_EQ(areaPrj(prof, 1, &wall, A, tip, D, &ref, &hit), 0);
            EXPECT_NEAR(got, ref, 1e-6);
        }
    }
}

TEST(PrjDriveSrf, TrimTestOnTheCutCylinderMeshedUntrimmed) {
    kelq::FaceMapOptions fo;
    fo.untrimmedUv = 64;
    kelq::CutCylinderOptions co;
    CadPart cyl(co, fo);
    ASSERT_EQ(cyl.st, 0) << cyl.msg;
    const int wall = cyl.wall();
    ASSERT_GE(wall, 0);
    const M5SrfRec &w = cyl.set[wall];
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1};
    // Height of the cut plane over (x, y): z = 30 - x tan(30 deg).
    const double tn = std::tan(co.tiltDeg * M_PI / 180);
    auto cutZ = [&](double x) { return co.cutZ - x * tn; };
    const double sag = co.radius * (1 - std::cos(M_PI / 64));
    const double wallHit = 40 - co.radius - 5;  // the wall met face on
    enum Want { kFace, kNothing, kBoundary };
    struct Shot {
        const char *what;
        double x, y, z;  // tip
        double dir[3];
        Want want;
    } shots[] = {
        {"below the cut, from -x", -40, 0, 20, {1, 0, 0}, kFace},
        {"above the cut, from +x", 40, 0, 36, {-1, 0, 0}, kNothing},
        {"above the cut, from +y", 0, 40, 40, {0, -1, 0}, kNothing},
        // The tool's bottom at z 30.5 faces the wall where the cut runs at
        // z 30: the facet contact there is trimmed away, and the tool goes
        // on to where the cut climbs to 30.5.
        {"just above the cut, from -y", 0, -40, 30.5, {0, 1, 0}, kBoundary},
    };
    for (const Shot &sh : shots) {
        SCOPED_TRACE(sh.what);
        const double tip[3] = {sh.x, sh.y, sh.z};
        M5SrfPt c = contactAt({sh.x, sh.y, sh.z});
        double got = 0;
        const int st = RkPrjDriveSrf(kTol, flat, 1, A, tip, &w, sh.dir, &got, &c);
        if (sh.want == kNothing) {
            EXPECT_EQ(st, 1);
            EXPECT_EQ(got, 1e10);
            continue;
        }
        ASSERT_EQ(st, 0);
        EXPECT_NEAR(std::hypot(c.pt[0], c.pt[1]), co.radius, sag + 1e-9);
        if (sh.want == kFace) {
            EXPECT_NEAR(got, wallHit, sag + 1e-9);
            EXPECT_LT(c.pt[2], cutZ(c.pt[0]) - 1);
        } else {
            EXPECT_GT(got, wallHit + sag) << "not the trimmed-away facet";
            EXPECT_NEAR(c.pt[2], cutZ(c.pt[0]), kTol) << "on the cut";
        }
    }
}

TEST(PrjDriveSrf, AContactOnAConstantUTrimEdgeIsTaken) {
    kelq::FaceMapOptions fo;
    fo.untrimmedUv = 64;
    kelq::CutCylinderOptions co;
    CadPart cyl(co, fo);
    ASSERT_EQ(cyl.st, 0) << cyl.msg;
    const int wall = cyl.wall();
    ASSERT_GE(wall, 0);
    const M5SrfRec &w = cyl.set[wall];
    // The seam (constant u) lies where the wall crosses one axis: push a flat
    // tool straight at every quarter and take the one whose contact has u on
    // the seam.
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1};
    const double *dom = static_cast<const M5SrfObjHead *>(w.info->srfObj)->domain;
    int onSeam = 0;
    for (int q = 0; q < 4; ++q) {
        const double ang = q * M_PI / 2;
        const double tip[3] = {40 * std::cos(ang), 40 * std::sin(ang), 10};
        const double D[3] = {-std::cos(ang), -std::sin(ang), 0};
        M5SrfPt c = contactAt({tip[0], tip[1], tip[2]});
        double got = 0;
        ASSERT_EQ(RkPrjDriveSrf(kTol, flat, 1, A, tip, &w, D, &got, &c), 0) << "quarter " << q;
        // The grid's vertices lie on the wall: a vertical grid line faces
        // the tool, so the tool stops on it exactly.
        EXPECT_NEAR(got, 40 - co.radius - 5, 1e-9) << "quarter " << q;
        if (std::fabs(c.u - dom[0]) < 1e-9 || std::fabs(c.u - dom[1]) < 1e-9) ++onSeam;
    }
    EXPECT_EQ(onSeam, 1);
}

TEST(PrjDriveSrf, ContactsFarBehindTheStartAndTheReferenceAreRejected) {
    // A floor; the tool starts 20 below it and is pushed down onto it.
    kelq::Mesh m = planeMesh({0, 0, 0}, {0, 0, 1}, 100, 10);
    m5test::SurfaceSet set({&m});
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, tip[3] = {1, 2, -20}, D[3] = {0, 0, -1};
    // Search radius 11: the contact at -20 lies 20 behind a reference at the tip.
    M5SrfPt c = contactAt({1, 2, -20});
    double d = 0;
    EXPECT_EQ(RkPrjDriveSrf(kTol, flat, 1, A, tip, &set.srfs[0], D, &d, &c), 1);
    EXPECT_EQ(d, 1e10);
    // A reference on the floor keeps it; so does a search radius beyond 20.
    c = contactAt({1, 2, 0});
    ASSERT_EQ(RkPrjDriveSrf(kTol, flat, 1, A, tip, &set.srfs[0], D, &d, &c), 0);
    EXPECT_NEAR(d, -20, 1e-9);
    c = contactAt({1, 2, -20});
    ASSERT_EQ(RkPrjDriveSrf2(kTol, flat, 1, A, tip, &set.srfs[0], D, 21, &d, &c), 0);
    EXPECT_NEAR(d, -20, 1e-9);
    // Within the search radius behind the start it is kept as it is.
    const double near[3] = {1, 2, -8};
    c = contactAt({1, 2, -8});
    ASSERT_EQ(RkPrjDriveSrf(kTol, flat, 1, A, near, &set.srfs[0], D, &d, &c), 0);
    EXPECT_NEAR(d, -8, 1e-9);
}

TEST(PrjDriveSrf, ModeThreeTriesTheBoundaryEdgesOfACellFacingAway) {
    // A square plate facing +z, approached from below along +z: every
    // triangle faces away. The cells are searched without their trees.
    kelq::Mesh m = planeMesh({0, 0, 0}, {0, 0, 1}, 10, 4);
    m5test::SurfaceSet set({&m});
    struct Detached {
        M5PrjMap &map;
        std::vector<M5PrjBallNode *> saved;
        explicit Detached(M5PrjMap &m) : map(m) {
            for (int f = 0; f < map.nFaces; ++f)
                for (int j = 0; j < map.faces[f].nPatches; ++j)
                    saved.push_back(map.cells[f][j].bins), map.cells[f][j].bins = nullptr;
        }
        ~Detached() {
            size_t k = 0;
            for (int f = 0; f < map.nFaces; ++f)
                for (int j = 0; j < map.faces[f].nPatches; ++j) map.cells[f][j].bins = saved[k++];
        }
    } detached(*set.srfs[0].map);
    m5test::Profile ball(10, 0, 5);
    // The tool hangs tip up under the plate's edge at x = 10 and rises.
    const double A[3] = {0, 0, -1}, D[3] = {0, 0, 1};
    const double tip[3] = {10, 0, -30};
    M5SrfPt c = contactAt({10, 0, -30});
    double d = 0;
    EXPECT_EQ(RkPrjDriveSrf(kTol, ball, 1, A, tip, &set.srfs[0], D, &d, &c), 1);
    c = contactAt({10, 0, -30});
    ASSERT_EQ(RkPrjDriveSrf(kTol, ball, 3, A, tip, &set.srfs[0], D, &d, &c), 0);
    // The ball's nose meets the edge.
    EXPECT_NEAR(d, 30, 1e-9);
    EXPECT_NEAR(c.pt[0], 10, 1e-9);
    EXPECT_NEAR(c.pt[1], 0, 1e-9);
    EXPECT_NEAR(c.pt[2], 0, 1e-9);
}

TEST(PrjDriveSrf, ZeroDirectionAndPlungeFrame) {
    kelq::Mesh m = planeMesh({0, 0, 0}, {0, 0, 1}, 50, 10);
    m5test::SurfaceSet set({&m});
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, tip[3] = {0, 0, 7};
    const double zero[3] = {0, 0, 0}, plunge[3] = {0, 0, -1};
    M5SrfPt c = contactAt({0, 0, 7});
    double d = 0;
    EXPECT_EQ(RkPrjDriveSrf(kTol, flat, 1, A, tip, &set.srfs[0], zero, &d, &c), 1);
    // Along the axis: the fallback frame still finds the floor.
    ASSERT_EQ(RkPrjDriveSrf(kTol, flat, 1, A, tip, &set.srfs[0], plunge, &d, &c), 0);
    EXPECT_NEAR(d, 7, 1e-9);
}

TEST(SwfPrjDriveSrfs, NearlyEqualContactsKeepTheFirstSurface) {
    // Two floors 0.4 tol apart, then 2 tol apart.
    for (double gap : {0.4 * 0.01 * kTol, 2 * 0.01 * kTol, 0.5})
        for (int upperFirst = 0; upperFirst < 2; ++upperFirst) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << ", upper first " << upperFirst);
            kelq::Mesh lo = planeMesh({0, 0, 0}, {0, 0, 1}, 50, 5), hi = planeMesh({0, 0, gap}, {0, 0, 1}, 50, 5);
            m5test::SurfaceSet set(upperFirst ? std::vector<const kelq::Mesh *>{&hi, &lo}
                                              : std::vector<const kelq::Mesh *>{&lo, &hi});
            set.srfs[0].index = 7, set.srfs[1].index = 9;
            m5test::Profile flat(10, 0, 0);
            const double A[3] = {0, 0, 1}, tip[3] = {1, 1, 10}, D[3] = {0, 0, -1};
            M5SrfPt c = contactAt({1, 1, 10});
            int idx = -1;
            double d = 0;
            ASSERT_EQ(RkSwfPrjDriveSrfs(kTol, flat, 1, 2, set.srfs, A, tip, D, &idx, &d, &c), 0);
            // The upper floor is nearer; it wins only when more than 0.01 tol nearer
            // and listed second.
            const bool second = !upperFirst && gap > 0.01 * kTol;
            EXPECT_EQ(idx, second ? 9 : 7);
            EXPECT_NEAR(d, (second || upperFirst) ? 10 - gap : 10, 1e-9);
            EXPECT_NEAR(c.pt[2], (second || upperFirst) ? gap : 0, 1e-9);
        }
    // No surface: nothing written.
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, tip[3] = {0, 0, 1}, D[3] = {0, 0, -1};
    M5SrfPt c = contactAt({0, 0, 1});
    int idx = -5;
    double d = -5;
    EXPECT_EQ(RkSwfPrjDriveSrfs(kTol, flat, 1, 0, nullptr, A, tip, D, &idx, &d, &c), 1);
    EXPECT_EQ(idx, -5);
    EXPECT_EQ(d, -5);
}

TEST(SwfPrjDriveSrfs, AnAbortIsReturnedAtOnce) {
    kelq::Mesh lo = planeMesh({0, 0, 0}, {0, 0, 1}, 50, 5);
    m5test::SurfaceSet set({&lo, &lo});
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, tip[3] = {1, 1, 10}, D[3] = {0, 0, -1};
    // Count the polls of one run, then abort at each.
    KelqAbortAtPoll(1000000, 3);
    const long long p0 = KelqAbortPolls();
    {
        M5SrfPt c = contactAt({1, 1, 10});
        int idx = -1;
        double d = 0;
        ASSERT_EQ(RkSwfPrjDriveSrfs(kTol, flat, 1, 2, set.srfs, A, tip, D, &idx, &d, &c), 0);
    }
    const long long polls = KelqAbortPolls() - p0;
    KelqAbortAtPoll(0, 0);
    ASSERT_GE(polls, 2);
    for (long long k = 1; k <= polls; ++k) {
        KelqAbortAtPoll(k, 3);
        M5SrfPt c = contactAt({1, 1, 10});
        int idx = -1;
        double d = 0;
        EXPECT_EQ(RkSwfPrjDriveSrfs(kTol, flat, 1, 2, set.srfs, A, tip, D, &idx, &d, &c), 3) << k;
        KelqAbortAtPoll(0, 0);
    }
}

TEST(SwfPrjMeshTris, LowestSegmentsOnlyAndTheProfileUnchanged) {
    // A plate at z = 0 as a neighbour's extension mesh, the tool above it.
    kelq::Mesh m = planeMesh({0, 0, 0}, {0, 0, 1}, 20, 4);
    m5test::SurfaceSet set({&m});
    const M5PrjTriCell &cell = set.srfs[0].map->cells[0][0];
    SwfNbrPatch mesh;
    std::memset(&mesh, 0, sizeof mesh);
    mesh.nTri = cell.nTri;
    mesh.tris = cell.tris;
    for (const Tool &t : kTools) {
        SCOPED_TRACE(t.what);
        m5test::Profile prof(t.dia, t.taper, t.corner);
        const M5ToolProfile before = *prof;
        const double A[3] = {0, 0, 1}, tip[3] = {1, 1, 6}, D[3] = {0, 0, -1};
        double d = 0;
        ASSERT_EQ(RkSwfPrjMeshTris(kTol, &mesh, prof, D, A, tip, &d), 0);
        EXPECT_NEAR(d, 6, 1e-9);
        EXPECT_EQ(std::memcmp(&before, &*prof, sizeof before), 0);
    }
    // Tools lying on their side, with a collar wider than their lowest
    // segments: only the lowest three (two for a ball end) meet the plate.
    auto line = [](double r0, double z0, double r1, double z1) {
        M5ToolSeg g;
        std::memset(&g, 0, sizeof g);
        g.kind = M5SEG_LINE, g.rLo = r0, g.zLo = z0, g.rHi = r1, g.zHi = z1, g.radius = std::fmax(r0, r1);
        return g;
    };
    M5ToolSeg nose;
    std::memset(&nose, 0, sizeof nose);
    nose.kind = M5SEG_ARC, nose.zLo = 0, nose.zHi = 5, nose.arcRad = 5, nose.arcCtrZ = 5, nose.radius = 5, nose.rHi = 5;
    M5ToolSeg flatSegs[5] = {line(0, 0, 5, 0), line(5, 0, 5, 10), line(5, 10, 5, 20), line(5, 20, 12, 20),
                             line(12, 20, 12, 30)};
    M5ToolSeg ballSegs[4] = {nose, line(5, 5, 5, 10), line(5, 10, 9, 10), line(9, 10, 9, 20)};
    struct Lying {
        const char *what;
        M5ToolProfile p;
        double want;
    } lying[] = {
        {"flat with a collar of 12 on its fourth segment", {30, 0, 5, flatSegs}, 20 - 5},
        {"ball with a collar of 9 on its third segment", {20, 0, 4, ballSegs}, 20 - 5},
    };
    for (Lying &l : lying) {
        SCOPED_TRACE(l.what);
        const double A[3] = {1, 0, 0}, tip[3] = {0, 0, 20}, D[3] = {0, 0, -1};
        double d = 0;
        ASSERT_EQ(RkSwfPrjMeshTris(kTol, &mesh, &l.p, D, A, tip, &d), 0);
        EXPECT_NEAR(d, l.want, 1e-9);
        EXPECT_EQ(l.p.nSeg, l.p.segs == flatSegs ? 5 : 4);
    }
    // No triangles.
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, tip[3] = {1, 1, 6}, D[3] = {0, 0, -1};
    double d = 0;
    SwfNbrPatch empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(RkSwfPrjMeshTris(kTol, &empty, flat, D, A, tip, &d), 1);
    // A profile of two line segments is read within them.
    std::vector<M5ToolSeg> two(flat->segs, flat->segs + 2);
    const M5ToolProfile p2{flat->segs[1].zHi, 0, 2, two.data()};
    ASSERT_EQ(RkSwfPrjMeshTris(kTol, &mesh, &p2, D, A, tip, &d), 0);
    EXPECT_NEAR(d, 6, 1e-9);
}

TEST(SwfPrjSrfMap, ACornerFirstNeighbourProjectsTheOtherAgainstTheDirection) {
    // Corner neighbour: a wall facing -x at x = 30; other neighbour: a wall
    // facing +x at x = -30. The tool between them, pushed along +x.
    kelq::Mesh right = planeMesh({30, 0, 0}, {-1, 0, 0}, 40, 4), left = planeMesh({-30, 0, 0}, {1, 0, 0}, 40, 4);
    m5test::SurfaceSet set({&right, &left});
    set.srfs[0].relation = M5NBR_CORNER, set.srfs[0].index = 11;
    set.srfs[1].relation = M5NBR_OTHER, set.srfs[1].index = 12;
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, D[3] = {1, 0, 0};
    struct Case {
        double x;
        int index;
        double dist;
    } cases[] = {
        // Far from the corner wall: its distance 19 is capped by nothing;
        // the other, 15 back along -D, is chosen when v <= -its distance.
        {6, 11, 19},
        // Inside the corner wall by 3: v = -3.
        {28, 11, -3},
        // Sunk into the other wall by 2: its distance along -D is -2, and
        // v = 52 > 2: the corner stays.
        {-27, 11, 52},
        // Deep in the corner wall (by 25): capped at -Rp, twice the radius.
        {50, 11, -10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        const double tip[3] = {c.x, 0, 0};
        int idx = -1;
        double d = 99;
        ASSERT_EQ(RkSwfPrjSrfMap(kTol, flat, 1, 2, set.srfs, nullptr, A, tip, D, &idx, &d), 0);
        EXPECT_EQ(idx, c.index);
        EXPECT_NEAR(d, c.dist, 1e-9);
    }
    // The other wall chosen: a wall facing +x at x = 21, 2 behind the tool
    // at x = 28 (found along -D at 2), the corner wall overlapped by 3
    // (v = -3 <= -2): the other's distance, negated for its class.
    kelq::Mesh near = planeMesh({21, 0, 0}, {1, 0, 0}, 40, 4);
    m5test::SurfaceSet set2({&right, &near});
    set2.srfs[0].relation = M5NBR_CORNER, set2.srfs[0].index = 21;
    set2.srfs[1].relation = M5NBR_OTHER, set2.srfs[1].index = 22;
    const double tip[3] = {28, 0, 0};
    int idx = -1;
    double d = 99;
    ASSERT_EQ(RkSwfPrjSrfMap(kTol, flat, 1, 2, set2.srfs, nullptr, A, tip, D, &idx, &d), 0);
    EXPECT_EQ(idx, 22);
    EXPECT_NEAR(d, -2, 1e-9);
    // Along D the other wall faces away and gives nothing: the corner stays.
    set2.srfs[0].relation = M5NBR_OTHER, set2.srfs[1].relation = M5NBR_OTHER;
    ASSERT_EQ(RkSwfPrjSrfMap(kTol, flat, 1, 2, set2.srfs, nullptr, A, tip, D, &idx, &d), 0);
    EXPECT_EQ(idx, 21);
    EXPECT_NEAR(d, -3, 1e-9);
}

TEST(SwfPrjSrfMap, NoNeighboursOrNothingFound) {
    m5test::Profile flat(10, 0, 0);
    const double A[3] = {0, 0, 1}, tip[3] = {0, 0, 0}, D[3] = {1, 0, 0};
    int idx = -1;
    double d = 5;
    EXPECT_EQ(RkSwfPrjSrfMap(kTol, flat, 1, 0, nullptr, nullptr, A, tip, D, &idx, &d), 1);
    EXPECT_EQ(d, 0);
    // A wall behind the tool facing away from it: nothing in mode 1.
    kelq::Mesh w = planeMesh({-30, 0, 0}, {1, 0, 0}, 40, 4);
    m5test::SurfaceSet set({&w});
    set.srfs[0].relation = M5NBR_CORNER;
    d = 5;
    EXPECT_EQ(RkSwfPrjSrfMap(kTol, flat, 1, 1, set.srfs, nullptr, A, tip, D, &idx, &d), 1);
    EXPECT_EQ(d, 0);
    // An "other" first neighbour with nothing found is a placeholder of
    // distance 0, which is chosen.
    set.srfs[0].relation = M5NBR_OTHER, set.srfs[0].index = 4;
    EXPECT_EQ(RkSwfPrjSrfMap(kTol, flat, 1, 1, set.srfs, nullptr, A, tip, D, &idx, &d), 1);
}

TEST(SwfClearChk, ContactsBelowTheCornerZoneAreDiscarded) {
    SwfTool swf;
    std::memset(&swf, 0, sizeof swf);
    swf.tool.effCornerRad = 2;
    const double A[3] = {0, 0, 1}, P[3] = {0, 0, 0}, D[3] = {1, 0, 0};
    struct Case {
        const char *what;
        double dist, axialLen, contactZ;
        int result;
        double after;
    } cases[] = {
        {"contact low on the corner", 5, 1, 0.5, 1, 0},
        {"contact above the corner zone", 5, 1, 1.995, 0, 5},
        {"distance below tol", 0.005, 1, 0.5, 0, 0.005},
        {"engaged above the corner zone", 5, 1.995, 0.5, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5SrfPt k = contactAt({5, 0, c.contactZ});
        double d = c.dist;
        EXPECT_EQ(RkSwfClearChk(kTol, &swf, A, P, D, c.axialLen, &k, &d), c.result);
        EXPECT_EQ(d, c.after);
    }
}
