// The bent pipe the kernel sweeps and the drive curve sampled from its
// spine, against the analytic pipe: up 50 along z, an arc of radius 60
// over 90 degrees towards +x, 50 along x; pipe radius 15.
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/GeomCore.h"
#include "support/pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Measures a swept bent pipe and the polyline sampled from its centre line against closed-form
// geometry. spineFoot is the common yardstick: it projects a point onto the two lines and the arc,
// so the distance to the foot should be the pipe radius for a mesh vertex and zero for a spine
// point. Two tests build good pipes and measure them; the other two use bad sizes or injected
// failures and look at status, message and outputs. An injected fault is armed by one call and has
// to be cleared by another before the test goes on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.14159265358979323846;

double len(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// The foot of p on the analytic spine and the piece it lies on (0 the
// first line, 1 the arc, 2 the last line).
void spineFoot(const double p[3], double foot[3], int *piece) {
    // Large enough that the first line is taken to begin with; a later piece replaces it on a
    // strictly smaller distance. A tie at a joint stays with the earlier piece: (0, 0, 50) is at
    // distance 0 from both line and arc and reports piece 0.
    double best = 1e300;
    // First line, (0, 0, 0) to (0, 0, 50).
    {
        const double z = std::clamp(p[2], 0.0, 50.0);
        const double f[3] = {0, 0, z};
        if (len(p, f) < best) best = len(p, f), std::copy(f, f + 3, foot), *piece = 0;
    }
    // The arc about (60, 0, 50) in the plane y = 0, angles 0 .. pi/2 from -x.
    {
        // The angle is 0 at (0, 0, 50) and pi/2 at (60, 0, 110). Leaving out y projects p into the
        // plane of the bend first, and the clamp sends points beyond the bend to its nearer joint.
        const double a = std::clamp(std::atan2(p[2] - 50, 60 - p[0]), 0.0, kPi / 2);
        const double f[3] = {60 - 60 * std::cos(a), 0, 50 + 60 * std::sin(a)};
        if (len(p, f) < best) best = len(p, f), std::copy(f, f + 3, foot), *piece = 1;
    }
    // Last line, (60, 0, 110) to (110, 0, 110).
    {
        const double x = std::clamp(p[0], 60.0, 110.0);
        const double f[3] = {x, 0, 110};
        if (len(p, f) < best) best = len(p, f), std::copy(f, f + 3, foot), *piece = 2;
    }
}

}  // namespace

TEST(BentPipe, ThreeFacesAtThePipeRadiusFacingOutOrIntoTheBore) {
    for (bool bore : {false, true}) {
        SCOPED_TRACE(bore ? "bore" : "pipe");
        kelq::PipeOptions opt;
        opt.bore = bore;
        m5test::BentPipe pipe(opt);
        ASSERT_EQ(pipe.st, 0) << pipe.msg;
        ASSERT_EQ(pipe.n, 3);
        EXPECT_EQ(pipe.stats.unmapped, 0);
        EXPECT_GT(pipe.stats.triangles, 1000);
        const kelq::MapCheck check = kelq::checkSurfaceSet(pipe.set, pipe.n);
        EXPECT_TRUE(check.ok) << check.failure;
        int onPiece[3] = {0, 0, 0};
        for (int f = 0; f < pipe.n; ++f) {
            const M5PrjMap *map = pipe.set[f].map;
            ASSERT_NE(map, nullptr);
            for (int c = 0; c < map->faces[0].nPatches; ++c)
                for (int t = 0; t < map->cells[0][c].nTri; ++t) {
                    const M5PrjTri &tri = map->cells[0][c].tris[t];
                    if (tri.state == -1) continue;
                    double mid[3] = {0, 0, 0};
                    for (int k = 0; k < 3; ++k) {
                        double foot[3];
                        int piece;
                        spineFoot(tri.verts[k]->pt, foot, &piece);
                        // Vertices are held to the radius itself, far tighter than a meshing
                        // tolerance, because they should lie on the surface. The facets between
                        // them cut inside it, so the middle is not tested this way.
                        ASSERT_NEAR(len(tri.verts[k]->pt, foot), 15, 1e-6) << "face " << f;
                        for (int j = 0; j < 3; ++j) mid[j] += tri.verts[k]->pt[j] / 3;
                    }
                    double foot[3];
                    int piece;
                    // The middle gets its own foot, since the three vertices may have theirs on
                    // different pieces; a triangle across a joint thus counts for one piece.
                    spineFoot(mid, foot, &piece);
                    ++onPiece[piece];
                    double out = 0;
                    for (int j = 0; j < 3; ++j) out += tri.normal[j] * (mid[j] - foot[j]);
                    // The dot product is the distance from the spine times the cosine between
                    // normal and radius. For a unit normal, 0.99 allows a lean of about 8 degrees.
                    // With bore set the normals point at the spine, hence the changed sign.
                    ASSERT_GT(bore ? -out : out, 0.99 * len(mid, foot)) << "face " << f;
                }
        }
        for (int piece = 0; piece < 3; ++piece) EXPECT_GT(onPiece[piece], 100) << piece;
    }
}

TEST(BentPipe, SpineSampledByChordsOnTheAnalyticSpine) {
    for (double deflection : {0.01, 0.1}) {
        SCOPED_TRACE(deflection);
        m5test::BentPipe pipe(kelq::PipeOptions(), 0.1, deflection);
        ASSERT_EQ(pipe.st, 0) << pipe.msg;
        const Dcrv &c = pipe.spine;
        ASSERT_GE(c.n, 5);
        EXPECT_EQ(c.offset, 0);
        EXPECT_EQ(c.ownAxis, 0);
        // Ends at the spine's ends, every point on it.
        EXPECT_LT(len(c.pts[0].pt, std::array<double, 3>{0, 0, 0}.data()), 1e-9);
        EXPECT_LT(len(c.pts[c.n - 1].pt, std::array<double, 3>{110, 0, 110}.data()), 1e-9);
        double arcDeficit = 0;
        for (int i = 0; i < c.n; ++i) {
            double foot[3];
            int piece;
            spineFoot(c.pts[i].pt, foot, &piece);
            EXPECT_LT(len(c.pts[i].pt, foot), 1e-9) << i;
            EXPECT_EQ(c.pts[i].axis[0] == 0 && c.pts[i].axis[1] == 0 && c.pts[i].axis[2] == 0, true);
            if (i == 0) {
                EXPECT_EQ(c.pts[0].s, 0);
                continue;
            }
            const double chord = len(c.pts[i].pt, c.pts[i - 1].pt);
            // The parameter s adds up chord lengths, not arc lengths, so c.length comes out
            // shorter than the true spine.
            EXPECT_NEAR(c.pts[i].s - c.pts[i - 1].s, chord, 1e-12) << i;
            // A point's tangent is the direction of the chord that leaves it. The last point has
            // no such chord and repeats the tangent before it, as checked after the loop.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.pts[i - 1].tangent[k], (c.pts[i].pt[k] - c.pts[i - 1].pt[k]) / chord, 1e-12) << i;
            // A chord of the bend: its sagitta within the deflection.
            const double *p = c.pts[i - 1].pt, *q = c.pts[i].pt;
            const double a0 = std::atan2(p[2] - 50, 60 - p[0]), a1 = std::atan2(q[2] - 50, 60 - q[0]);
            // Picks the chords lying on the bend: they start at z 50 or above, end at x 60 or
            // below, and turn by a positive angle. Chords of the first line start below z 50 and
            // those of the last line end past x 60.
            if (p[2] >= 50 - 1e-9 && q[0] <= 60 + 1e-9 && a1 > a0 + 1e-9) {
                const double da = a1 - a0;
                // At deflection 0.01 this allows da up to about 0.0365, so the quarter turn needs
                // at least 44 chords.
                EXPECT_LE(60 * (1 - std::cos(da / 2)), deflection + 1e-9) << i;
                EXPECT_NEAR(chord, 120 * std::sin(da / 2), 1e-9) << i;
                arcDeficit += 60 * da - chord;
            }
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.pts[c.n - 1].tangent[k], c.pts[c.n - 2].tangent[k]);
        // 100 + 30 pi less what the chords cut off the bend.
        EXPECT_NEAR(c.length, 100 + 30 * kPi - arcDeficit, 1e-9);
        // For a small angle da the arc exceeds its chord by about 60 da^3 / 24 while the sagitta
        // is about 60 da^2 / 8, which makes the excess da * sagitta / 3. Summed over pi/2 at
        // deflection 0.01 that is about 0.0052.
        EXPECT_LE(arcDeficit, kPi / 2 * deflection / 3 + 1e-9);
        // Also proves that the loop recognised chords on the bend; otherwise the sum would have
        // stayed 0.
        EXPECT_GT(arcDeficit, 0);
        EXPECT_EQ(c.length, c.pts[c.n - 1].s);
        EXPECT_NEAR(c.box.xmin, 0, 1e-9);
        EXPECT_NEAR(c.box.xmax, 110, 1e-9);
        EXPECT_NEAR(c.box.zmax, 110, 1e-9);
    }
}

TEST(BentPipe, BadSizesAndNoSpineAreRefused) {
    struct Case {
        const char *what;
        void (*spoil)(kelq::PipeOptions &);
    } cases[] = {
        {"radius 0", [](kelq::PipeOptions &o) { o.radius = 0; }},
        {"NaN radius", [](kelq::PipeOptions &o) { o.radius = kNaN; }},
        {"bend radius within the pipe", [](kelq::PipeOptions &o) { o.bendRadius = 15; }},
        {"negative lead", [](kelq::PipeOptions &o) { o.lead = -1; }},
        {"infinite tail", [](kelq::PipeOptions &o) { o.tail = INFINITY; }},
        {"bend 0", [](kelq::PipeOptions &o) { o.bendAngle = 0; }},
        {"bend beyond pi", [](kelq::PipeOptions &o) { o.bendAngle = 4; }},
    };
    // Each case spoils one field of otherwise default options. A bend radius of 15 equals the
    // default pipe radius, which would shrink the inside of the bend to a point.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kelq::ShapeStore store;
        kelq::PipeOptions o;
        // A good pipe goes into the store first, so finding no faces after the refusal shows that
        // a failed call empties the store instead of keeping the old part.
        ASSERT_EQ(kelq::makeBentPipe(o, store, nullptr), 0);
        c.spoil(o);
        std::string msg;
        EXPECT_EQ(kelq::makeBentPipe(o, store, &msg), GEOM_ERR_ARG);
        EXPECT_FALSE(msg.empty());
        EXPECT_EQ(store.nFaces(), 0);
        Dcrv crv{};
        // A marker value: a refused sampling must leave the caller's curve as it was.
        crv.n = 7;
        EXPECT_EQ(kelq::sampleSpine(store, 0.01, 0.5, &crv, &msg), GEOM_ERR_ARG);
        EXPECT_EQ(crv.n, 7);
    }
    kelq::ShapeStore store;
    ASSERT_EQ(kelq::makeBentPipe(kelq::PipeOptions(), store, nullptr), 0);
    Dcrv crv{};
    for (double d : {0.0, -1.0, kNaN}) EXPECT_EQ(kelq::sampleSpine(store, d, 0.5, &crv, nullptr), GEOM_ERR_ARG);
    EXPECT_EQ(kelq::sampleSpine(store, 0.01, 0.0, &crv, nullptr), GEOM_ERR_ARG);
    EXPECT_EQ(kelq::sampleSpine(store, 0.01, 0.5, nullptr, nullptr), GEOM_ERR_ARG);
    EXPECT_EQ(crv.pts, nullptr);
    // A part read from a file has no spine.
    kelq::ShapeStore part;
    ASSERT_EQ(part.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/solid.brep", kelq::ReadOptions(), nullptr), 0);
    EXPECT_EQ(kelq::sampleSpine(part, 0.01, 0.5, &crv, nullptr), GEOM_ERR_ARG);
}

TEST(BentPipe, FailuresLeaveNothingBehind) {
    // The allocator refusing the spine's points.
    kelq::ShapeStore store;
    ASSERT_EQ(kelq::makeBentPipe(kelq::PipeOptions(), store, nullptr), 0);
    KelqMemStats before;
    KelqMemGetStats(&before);
    Dcrv crv{};
    crv.n = 3;
    KelqMemFailAt(1, 1);
    std::string msg;
    const int st = kelq::sampleSpine(store, 0.01, 0.5, &crv, &msg);
    // Cleared before the assertions, with the status already kept in st, so that nothing after the
    // call meets the fault.
    KelqMemClearFault();
    EXPECT_EQ(st, KELQ_MEM_NOMEM);
    EXPECT_EQ(crv.n, 3);
    EXPECT_EQ(crv.pts, nullptr);
    KelqMemStats after;
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    // A kernel failure at every guarded step of the sweep and of the sampling.
    for (long long n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        kelq::ShapeStore s;
        KelqGeomFailAt(n);
        const int a = kelq::makeBentPipe(kelq::PipeOptions(), s, &msg);
        KelqGeomFailAt(0);
        if (a == 0) {
            KelqGeomFailAt(1);
            Dcrv c{};
            EXPECT_EQ(kelq::sampleSpine(s, 0.01, 0.5, &c, &msg), GEOM_ERR_KERNEL);
            KelqGeomFailAt(0);
            EXPECT_EQ(c.pts, nullptr);
            break;
        }
        EXPECT_EQ(a, GEOM_ERR_KERNEL);
        EXPECT_EQ(s.nFaces(), 0);
        EXPECT_NE(msg.find("kernel failure injected"), std::string::npos) << msg;
    }
}
