// Surface slices on a grid of vertical planes: plane counts and positions,
// the running direction of the section lines, refused arguments, the host's
// failure, and allocation failures and the abort.
#include "mill5/mill5.h"
#include "areacln/M5Slice.h"
#include "utils/M5Memory.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/tlprj.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using m5test::SurfaceSet;

namespace {

const double kTol = 0.01;

struct Slices {
    int nX = -1, nY = -1;
    M5SliceSet *xs = nullptr, *ys = nullptr;
    int st = -99;
    static void release(int n, M5SliceSet **sets) {
        for (int i = 0; i < n && *sets; ++i) M5MapListsFree(&(*sets)[i].lines, (*sets)[i].n);
        M5Free(sets);
    }
    void clear() {
        release(nX, &xs);
        release(nY, &ys);
    }
    ~Slices() { clear(); }
    void run(double tol, double dx, double dy, int nSrf) {
        clear();
        st = CmSrfSlices(tol, dx, dy, nSrf, nullptr, &nX, &xs, &nY, &ys);
    }
};

// The drilling set is the host's current set while the scope lasts.
struct DrillSet {
    explicit DrillSet(const SurfaceSet &s) { KelqSetDrillSurfaces(s.n, s.srfs); }
    ~DrillSet() { KelqSetDrillSurfaces(0, nullptr); }
};

// A vertical wall in the plane x = 5, y 0..10, z 0..10.
kelq::Mesh wall() {
    kelq::Mesh m;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) m.addVert(5, 2.5 * i, 2.5 * j, i / 4.0, j / 4.0);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            int a = j * 5 + i;
            m.addTri(a, a + 1, a + 6);
            m.addTri(a, a + 6, a + 5);
        }
    return m;
}

// Every section point of set i lies on its plane; the lines run along +dir.
void expectFamily(const Slices &s, int ax, const double box[6], const std::vector<double> &pos) {
    const int n = ax == 0 ? s.nX : s.nY;
    const M5SliceSet *sets = ax == 0 ? s.xs : s.ys;
    ASSERT_EQ(n, (int)pos.size());
    ASSERT_NE(sets, nullptr);
    const double lo = box[2 * ax];
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "axis " << ax << " plane " << i);
        const double at = lo + pos[i];
        ASSERT_GT(sets[i].n, 0);
        EXPECT_GE(sets[i].cap, sets[i].n);
        double along = 0;
        for (int l = 0; l < sets[i].n; ++l) {
            const M5MapList &line = sets[i].lines[l];
            for (int k = 0; k < line.n; ++k) {
                EXPECT_NEAR(line.pts[k].loc.pt[ax], at, 1e-6);
                if (k) along += line.pts[k].loc.pt[1 - ax] - line.pts[k - 1].loc.pt[1 - ax];
            }
        }
        // The planes at the ends of the dome's range touch only its rim.
        if (i > 0 && i + 1 < n) {
            EXPECT_GT(along, 0) << "lines run along +" << (ax == 0 ? "Y" : "X");
        }
    }
}

TEST(CmSrfSlices, PlaneCountsAndPositions) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    SurfaceSet set({&dome});
    DrillSet ds(set);
    const double *box = set.srfs[0].map->box;
    const double rx = box[1] - box[0], ry = box[3] - box[2];
    ASSERT_GT(rx, 10);
    struct Row {
        double perRange;           // spacing as a fraction of the range
        std::vector<double> at;    // plane positions as fractions of the range
    } rows[] = {
        {1 / 0.5, {0, 1}},                      // below 1.01 spacings: the two ends
        {1 / 1.005, {0, 1}},
        {1 / 3.2, {0, 0.25, 0.5, 0.75, 1}},     // k = 4: 0.8 spacings apart
        {1 / 2.0, {0, 0.5, 1}},                 // k = 2
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.perRange);
        Slices s;
        s.run(kTol, r.perRange * rx, r.perRange * ry, 1);
        ASSERT_EQ(s.st, 0);
        std::vector<double> px, py;
        for (double f : r.at) px.push_back(f * rx), py.push_back(f * ry);
        expectFamily(s, 0, box, px);
        expectFamily(s, 1, box, py);
    }
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST(CmSrfSlices, ZeroRangeGivesTwoPlanesAtOnePosition) {
    kelq::Mesh w = wall();
    SurfaceSet set({&w});
    DrillSet ds(set);
    Slices s;
    s.run(kTol, 2, 3, 1);
    // The planes normal to Y would run their lines along a zero X range:
    // the slicer refuses that direction and its code is passed up, with
    // the Y records allocated and left empty.
    EXPECT_EQ(s.st, M5_REFUSED);
    ASSERT_EQ(s.nX, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_GT(s.xs[i].n, 0);
        for (int l = 0; l < s.xs[i].n; ++l)
            for (int k = 0; k < s.xs[i].lines[l].n; ++k) EXPECT_NEAR(s.xs[i].lines[l].pts[k].loc.pt[0], 5, 1e-9);
    }
    // Range 10 in y with spacing 3: k = 4 (4.32 truncated), five planes.
    ASSERT_EQ(s.nY, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.ys[i].n, 0);
}

TEST(CmSrfSlices, RefusedArguments) {
    kelq::Mesh plane = kelq::makeSample(kelq::Sample::FlatPlane, 8);
    SurfaceSet set({&plane});
    DrillSet ds(set);
    struct Row {
        double tol, dx, dy;
        int nSrf;
    } rows[] = {{kTol, 0.005, 10, 1}, {kTol, 10, 0.005, 1}, {kTol, 10, 10, 0},
                {0, 0, 10, 1},        {0, 10, -1, 1},       {kTol, NAN, 10, 1}};
    for (const Row &r : rows) {
        Slices s;
        s.run(r.tol, r.dx, r.dy, r.nSrf);
        EXPECT_EQ(s.st, 0);
        EXPECT_EQ(s.nX, 0);
        EXPECT_EQ(s.nY, 0);
        EXPECT_EQ(s.xs, nullptr);
        EXPECT_EQ(s.ys, nullptr);
    }
}

TEST(CmSrfSlices, HostFailurePassedUp) {
    KelqSetDrillSurfaces(0, nullptr);
    Slices s;
    s.run(kTol, 10, 10, 1);
    EXPECT_EQ(s.st, KELQ_TLPRJ_NO_DRILL_SET);
    EXPECT_EQ(s.nX, 0);
    EXPECT_EQ(s.xs, nullptr);
}

TEST(CmSrfSlices, AllocationFailuresAndAbort) {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 12);
    SurfaceSet set({&dome});
    DrillSet ds(set);
    long long calls;
    {
        Slices s;
        KelqMemStats a, b;
        KelqMemGetStats(&a);
        s.run(kTol, 20, 25, 1);
        KelqMemGetStats(&b);
        ASSERT_EQ(s.st, 0);
        calls = b.calls - a.calls;
    }
    int logged = 0;
    for (int fromOn = 0; fromOn < 2; ++fromOn)
        for (long long k = 1; k <= calls; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k << (fromOn ? " on" : ""));
            hy::clearLogRecords();
            Slices s;
            KelqMemFailAt(k, fromOn);
            s.run(kTol, 20, 25, 1);
            KelqMemClearFault();
            EXPECT_EQ(s.st, KELQ_MEM_NOMEM);
            // A count always comes with its array.
            EXPECT_EQ(s.nX > 0, s.xs != nullptr);
            EXPECT_EQ(s.nY > 0, s.ys != nullptr);
            auto recs = m5test::moduleRecords();
            EXPECT_LE(recs.size(), 1u);
            for (auto &r : recs) {
                EXPECT_EQ(r.path, "src/utils/CmSrfSlices");
                EXPECT_EQ(r.func, "CmSrfSlices");
                EXPECT_EQ(r.text, RkErrMsg(RkMill5ErrID(), 11));
                // Only a record array fails with a record: its family is empty.
                EXPECT_TRUE(s.xs == nullptr || s.ys == nullptr);
                ++logged;
            }
        }
    EXPECT_GE(logged, 2);
    // The abort flag stops the slicer; what was built is still the caller's.
    RgEscapeFlag = 1;
    Slices s;
    s.run(kTol, 20, 25, 1);
    RgEscapeFlag = 0;
    EXPECT_EQ(s.st, 3);
    EXPECT_EQ(s.nX > 0, s.xs != nullptr);
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

} // namespace
