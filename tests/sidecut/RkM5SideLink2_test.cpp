// Linking of side strands for the special axis modes: the strand cut into
// paths per drive surface (each sized to its run, ids and kinds set, check
// boundaries refined), consecutive paths trimmed where they cross (marked
// ends dropped with or without a crossing), the paths joined by the default
// linker's departure, arrival and link; the Pocket's concave corners; bad
// input and faults.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Refine.h"
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "sidecut/CadPart.h"
#include "sidecut/Faces.h"
#include "support/fixtures.h"
#include "support/passlocs.h"
#include "support/gouge.h"
#include "support/operation.h"
#include "support/sheet.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr double kTol = 0.01, kR = 5;
const double kUp[3] = {0, 0, 1}, kAlong[3] = {1, 0, 0};

using m5test::stretchedSheet;

const M5LinkMoveFn noPath = m5test::noPathLink, noMemory = m5test::noMemoryLink;
const auto same = m5test::sameLoc;

// The paths of M5StrandPaths, freed with the object.
struct Paths {
    int count = -1;
    M5Pass *paths = nullptr;
    int *ids = nullptr;
    ~Paths() { clear(); }
    void clear() {
        if (paths) M5PassesFree(&paths, count);
        M5Free(&ids);
        count = -1;
    }
};

// Part: three flat sheets side by side along x (0 to 44, 44 to 56, 56 to
// 100); the floor under all of them; check: a plate 1 high over x 20 to 30.
// Strands of an upright ball of radius 5 along y = 50; the loop a straight
// line along x (open).
struct SideLink2 : testing::Test {
    kelq::Mesh sheet0 = stretchedSheet(0, 44);
    kelq::Mesh sheet1 = stretchedSheet(44, 56);
    kelq::Mesh sheet2 = stretchedSheet(56, 100);
    kelq::Mesh floorMesh = stretchedSheet(0, 100);
    kelq::Mesh plate = stretchedSheet(20, 30, 1.0);
    m5test::SurfaceSet sheets{{&sheet0, &sheet1, &sheet2}};
    m5test::SurfaceSet floorSet{{&floorMesh}};
    m5test::SurfaceSet plateSet{{&plate}};
    m5test::Profile ball{10, 0, 5};
    M5MillTool tool{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5Pass pass{};
    std::vector<M5MapPt> loopPts;
    M5MapList loop{};

    void SetUp() override {
        tool.type = M5TOOL_BALL, tool.radius = kR, tool.cornerRad = kR, tool.radialOff = 0;
        params.tol = kTol;
        parts(sheets);
        cut.kind = 8;
        std::memcpy(cut.refAxis, kUp, sizeof kUp);
        cut.maxAngStep = 0.2;
        loopPts.resize(3);
        for (int i = 0; i < 3; ++i) {
            std::memset(&loopPts[i], 0, sizeof loopPts[i]);
            loopPts[i].loc.pt[0] = 50.0 * i;
            std::memcpy(loopPts[i].tangent, kAlong, sizeof kAlong);
        }
        loop.n = 3;
        loop.pts = loopPts.data();
    }
    void TearDown() override { RkMemFree(&pass.locs); }
    void parts(const m5test::SurfaceSet &s) { params.nPartSrf = s.n, params.partSrfs = s.srfs; }
    void checks(const m5test::SurfaceSet &s) { params.nCheckSrf = s.n, params.checkSrfs = s.srfs; }

    // The ball lowered at (x, 50) onto the part, then the check surfaces,
    // made for drive surface `own`.
    M5ToolLoc at(double x, int own) {
        M5ToolLoc l = m5test::uprightLoc(x, 50, 20, 1, own, x);
        l.prjCtl.mode = 2;
        double d = 0;
        EXPECT_EQ(RkM5AreaPrjSrf(0.1 * kTol, ball, 2, nullptr, params.nPartSrf, params.partSrfs, l.axis, l.tip,
                                 l.prjDir, own, &d, &l.hit),
                  0);
        if (params.nCheckSrf > 0) {
            M5PrjHit h;
            M5HitFresh(&h);
            double dc = 0;
            if (RkM5AreaPrjSrf(0.1 * kTol, ball, 2, nullptr, params.nCheckSrf, params.checkSrfs, l.axis, l.tip,
                               l.prjDir, -1, &dc, &h) == 0 &&
                dc < d - kTol)
                l.hit = h, l.hit.srf += params.nPartSrf, d = dc;
        }
        for (int k = 0; k < 3; ++k) l.tip[k] += d * l.prjDir[k];
        return l;
    }
    // Stations x0, x0 + 4, ... up to x1 made for `own`.
    void span(std::vector<M5ToolLoc> &in, double x0, double x1, int own) {
        for (double x = x0; x <= x1 + 1e-9; x += 4) in.push_back(at(x, own));
    }
    int run(const std::vector<M5ToolLoc> &in, M5LinkMoveFn link = RkM5PrjLinkMove, int linkMode = 0) {
        return RkM5SideLink2Via(link, ball, &tool, &params, &cut, linkMode, nullptr, nullptr, nullptr, &loop,
                                int(in.size()), in.data(), &pass, &pass.locs);
    }
    int paths(const std::vector<M5ToolLoc> &in, Paths &p) {
        return M5StrandPaths(ball, &params, &cut, 0, int(in.size()), in.data(), &p.count, &p.paths, &p.ids);
    }
    double gouge(const std::vector<const kelq::Mesh *> &meshes) const {
        return m5test::passMoveGouge(ball, pass.locs, pass.n, meshes, kTol);
    }
    // Index of the output location equal to `l`, -1 when none is.
    int find(const M5ToolLoc &l) const {
        for (int i = 0; i < pass.n; ++i)
            if (same(pass.locs[i], l)) return i;
        return -1;
    }
};

} // namespace

// One path per run of one own surface, each sized to its own run (not to
// the strand), with its id, in-use flag and kinds; a run that keeps no
// location gives an empty path with its own id and kinds 0.
TEST_F(SideLink2, PathsPerRunSizedToTheirRuns) {
    std::vector<M5ToolLoc> in;
    span(in, 2, 42, 0);
    span(in, 46, 54, 1);
    span(in, 58, 98, 2);
    Paths p;
    ASSERT_EQ(paths(in, p), 0);
    ASSERT_EQ(p.count, 3);
    const int runs[3] = {11, 3, 11};
    int at0 = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(p.ids[k], k);
        EXPECT_EQ(p.paths[k].inUse, 1);
        EXPECT_EQ(p.paths[k].cap, runs[k]);
        ASSERT_EQ(p.paths[k].n, runs[k]);
        for (int i = 0; i < runs[k]; ++i) EXPECT_TRUE(same(p.paths[k].locs[i], in[at0 + i])) << i;
        EXPECT_EQ(p.paths[k].startKind, 1);
        EXPECT_EQ(p.paths[k].endKind, 1);
        at0 += runs[k];
    }

    // Over the floor past the plate: own 0 at 10, 15; own 1 at 22, 25, both
    // on the plate between check contacts; own 2 at 28 (plate), 35.
    parts(floorSet), checks(plateSet);
    in.clear();
    for (auto [x, own] : {std::pair{10.0, 0}, {15.0, 0}, {22.0, 1}, {25.0, 1}, {28.0, 2}, {35.0, 2}})
        in.push_back(at(x, own));
    ASSERT_EQ(in[2].hit.srf, 1);
    ASSERT_EQ(in[4].hit.srf, 1);
    p.clear();
    ASSERT_EQ(paths(in, p), 0);
    ASSERT_EQ(p.count, 3);
    EXPECT_EQ(p.paths[1].n, 0);
    EXPECT_EQ(p.ids[1], 1);
    EXPECT_EQ(p.paths[1].startKind, 0);
    EXPECT_EQ(p.paths[1].endKind, 0);
    EXPECT_EQ(p.ids[2], 2);
    EXPECT_EQ(p.paths[2].n, 2);
}

// The tool running onto the check plate and back inside one path, over one
// or two check locations: the leave boundary (kind 0, about 17) ends the
// piece, the location before it keeps its kind; the return boundary (kind
// 1, about 33) starts the next, in a slot of its own when both fall on one
// check location.
TEST_F(SideLink2, CheckBoundariesInsideAPath) {
    parts(floorSet), checks(plateSet);
    for (const std::vector<double> &xs : {std::vector<double>{10, 15, 25, 35, 40}, {10, 15, 22, 27, 35, 40}}) {
        SCOPED_TRACE(xs.size());
        std::vector<M5ToolLoc> in;
        for (double x : xs) in.push_back(at(x, 0));
        Paths p;
        ASSERT_EQ(paths(in, p), 0);
        ASSERT_EQ(p.count, 1);
        const M5Pass &P = p.paths[0];
        ASSERT_EQ(P.n, 6);
        EXPECT_TRUE(same(P.locs[0], in[0]));
        EXPECT_TRUE(same(P.locs[1], in[1]));
        EXPECT_EQ(P.locs[2].kind, 0);
        EXPECT_EQ(P.locs[2].hit.srf, 0);
        EXPECT_NEAR(P.locs[2].tip[0], 17, 2 * kTol);
        EXPECT_EQ(P.locs[3].kind, 1);
        EXPECT_EQ(P.locs[3].hit.srf, 0);
        EXPECT_NEAR(P.locs[3].tip[0], 33, 2 * kTol);
        EXPECT_TRUE(same(P.locs[4], in[in.size() - 2]));
        EXPECT_TRUE(same(P.locs[5], in[in.size() - 1]));

        // The linker's output is that path.
        ASSERT_EQ(run(in), 0);
        ASSERT_EQ(pass.n, 6);
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(same(pass.locs[i], P.locs[i])) << i;
        EXPECT_LE(gouge({&floorMesh, &plate}), kTol);
    }
}

// Two crossing paths: A ends and B starts at the crossing point of their
// closest segments. Locations at A's end and B's start touching another
// path's surface are dropped also when no crossing is found; a path of such
// locations only is emptied.
TEST_F(SideLink2, TrimmingAtTheCrossingAndOfForeignEnds) {
    auto loc = [](double x, double y, int own, int srf) {
        M5ToolLoc l = m5test::uprightLoc(x, y, 0, 1, own, x);
        l.hit.srf = srf;
        l.hit.pt[0] = x, l.hit.pt[1] = y;
        return l;
    };
    const int ids[2] = {0, 1};
    std::vector<M5ToolLoc> a = {loc(0, 0, 0, 0), loc(4, 0, 0, 0), loc(8, 0, 0, 0), loc(12, 0, 0, 0)};
    std::vector<M5ToolLoc> b = {loc(10, -3, 1, 1), loc(10, 3, 1, 1), loc(10, 7, 1, 1)};
    M5Pass A{}, B{};
    A.n = 4, A.locs = a.data(), B.n = 3, B.locs = b.data();
    EXPECT_EQ(M5StrandPathsTrim(nullptr, nullptr, nullptr, 2, ids, &A, &B), 0);
    ASSERT_EQ(A.n, 4);
    EXPECT_NEAR(A.locs[3].tip[0], 10, 1e-12);
    EXPECT_NEAR(A.locs[3].tip[1], 0, 1e-12);
    EXPECT_NEAR(A.locs[3].hit.pt[0], 10, 1e-12);
    ASSERT_EQ(B.n, 3);
    EXPECT_NEAR(B.locs[0].tip[0], 10, 1e-12);
    EXPECT_NEAR(B.locs[0].tip[1], 0, 1e-12);
    EXPECT_EQ(B.locs[1].tip[1], 3);

    // A's last two touch B's surface, B touches only A's: B is emptied, no
    // crossing is found, and A still loses its marked end.
    a = {loc(0, 0, 0, 0), loc(4, 0, 0, 0), loc(8, 0, 0, 1), loc(12, 0, 0, 1)};
    b = {loc(20, 0, 1, 0), loc(24, 0, 1, 0), loc(28, 0, 1, 0)};
    A.n = 4, A.locs = a.data(), B.n = 3, B.locs = b.data();
    EXPECT_EQ(M5StrandPathsTrim(nullptr, nullptr, nullptr, 2, ids, &A, &B), 0);
    EXPECT_EQ(B.n, 0);
    ASSERT_EQ(A.n, 2);
    for (int i = 0; i < A.n; ++i) EXPECT_EQ(A.locs[i].kind, 1) << i;
    EXPECT_EQ(A.locs[1].tip[0], 4);

    // Fewer than two locations on either side: nothing changes.
    a = {loc(0, 0, 0, 1), loc(4, 0, 0, 1)};
    A.n = 2, A.locs = a.data(), B.n = 1, B.locs = b.data();
    EXPECT_EQ(M5StrandPathsTrim(nullptr, nullptr, nullptr, 2, ids, &A, &B), 0);
    EXPECT_EQ(A.n, 2);
    EXPECT_EQ(A.locs[1].kind, 1);
}

// Joining the paths: a strand on one surface is copied; a next path 2 d or
// more away is linked from the unmoved end to the arrival 0.1 R into it; a
// path of foreign locations only is dropped; after a break the next path
// follows unlinked without its first location; a link that finds no path
// breaks, another failure is passed up with the count 0.
TEST_F(SideLink2, PathsAreJoinedByLinksOrBreaks) {
    std::vector<M5ToolLoc> one;
    span(one, 2, 42, 0);
    ASSERT_EQ(M5Alloc(&pass.locs, 3), 0);  // a caller's array of another size
    ASSERT_EQ(run(one), 0);
    ASSERT_EQ(pass.n, int(one.size()));
    for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same(pass.locs[i], one[i])) << i;

    // 2 .. 54 for sheet 0 (46 .. 54 riding on sheet 1), 58 .. 98 for sheet 2.
    std::vector<M5ToolLoc> in;
    span(in, 2, 54, 0);
    span(in, 58, 98, 2);
    ASSERT_EQ(run(in), 0);
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(same(pass.locs[i], in[i])) << i;  // the end unmoved
    const int aAt = pass.n - 10 - 1;
    ASSERT_GE(aAt, 14);
    EXPECT_NEAR(pass.locs[aAt].tip[0], 58.5, 1e-9);
    EXPECT_EQ(pass.locs[aAt].pieceId, 2);
    for (int i = 14; i < aAt; ++i) EXPECT_EQ(pass.locs[i].pieceId, -1) << i;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(same(pass.locs[aAt + 1 + i], in[15 + i])) << i;
    EXPECT_LE(gouge({&sheet0, &sheet1, &sheet2}), kTol);

    // No path: 54 becomes a break, the arrival follows. Out of memory: the
    // code, count 0.
    ASSERT_EQ(run(in, noPath), 0);
    ASSERT_EQ(pass.n, 14 + 1 + 10);
    EXPECT_EQ(pass.locs[13].kind, 0);
    EXPECT_NEAR(pass.locs[14].tip[0], 58.5, 1e-9);
    EXPECT_EQ(run(in, noMemory), M5_NOMEM);
    EXPECT_EQ(pass.n, 0);

    // A path for sheet 1 whose locations all touch sheet 0 is dropped.
    std::vector<M5ToolLoc> foreign;
    span(foreign, 2, 42, 0);
    for (double x : {46.0, 50.0, 54.0}) {
        M5ToolLoc l = at(x, 1);
        l.hit.srf = 0;
        foreign.push_back(l);
    }
    span(foreign, 58, 98, 2);
    ASSERT_EQ(run(foreign), 0);
    for (int i = 0; i < pass.n; ++i) EXPECT_NE(pass.locs[i].pieceId, 1) << i;
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(same(pass.locs[i], foreign[i])) << i;
    EXPECT_TRUE(same(pass.locs[pass.n - 1], foreign.back()));

    // A break at the end of the first path: the second follows without a
    // link and without its first location.
    std::vector<M5ToolLoc> broken = in;
    broken[13].kind = 0;
    ASSERT_EQ(run(broken), 0);
    ASSERT_EQ(pass.n, 14 + 10);
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(same(pass.locs[i], broken[i])) << i;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(same(pass.locs[14 + i], broken[15 + i])) << i;
}

// A next path starting within 2 d of the end: the departure moves 0.1 R
// back toward the location before the end (as the default linker's), the
// arrival 0.1 R into the next path.
TEST_F(SideLink2, ANearNextPathDepartsFromAPointMovedBack) {
    std::vector<M5ToolLoc> in;
    span(in, 2, 42, 0);
    in.push_back(at(43.5, 0));
    for (double x : {44.3, 48.3, 52.3}) in.push_back(at(x, 1));
    ASSERT_EQ(in[12].hit.srf, 1);
    ASSERT_EQ(run(in), 0);
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(same(pass.locs[i], in[i])) << i;
    EXPECT_NEAR(pass.locs[11].tip[0], 43.0, 1e-9);
    EXPECT_EQ(pass.locs[11].pieceId, 0);
    ASSERT_GE(pass.n, 15);
    EXPECT_NEAR(pass.locs[pass.n - 3].tip[0], 44.8, 1e-9);
    EXPECT_EQ(pass.locs[pass.n - 3].pieceId, 1);
    EXPECT_TRUE(same(pass.locs[pass.n - 2], in[13]));
    EXPECT_TRUE(same(pass.locs[pass.n - 1], in[14]));
    EXPECT_LE(gouge({&sheet0, &sheet1, &sheet2}), kTol);
}

// Bad input: 1 with the count 0, the caller's array untouched.
TEST_F(SideLink2, BadInputIsRefused) {
    std::vector<M5ToolLoc> in;
    span(in, 2, 98, 0);
    const int n = int(in.size());
    std::vector<M5ToolLoc> bad = in;
    bad[5].axis[0] = std::numeric_limits<double>::quiet_NaN();
    M5MapList one = loop;
    one.n = 1;
    struct Case {
        const char *name;
        int n;
        const M5ToolLoc *strand;
        const M5MapList *loop;
        M5Pass *pass;
        M5ToolLoc **points;
    } cases[] = {
        {"one location", 1, in.data(), &loop, &pass, &pass.locs},
        {"one loop point", n, in.data(), &one, &pass, &pass.locs},
        {"no loop", n, in.data(), nullptr, &pass, &pass.locs},
        {"no strand", n, nullptr, &loop, &pass, &pass.locs},
        {"no pass", n, in.data(), &loop, nullptr, &pass.locs},
        {"no points", n, in.data(), &loop, &pass, nullptr},
        {"NaN axis", n, bad.data(), &loop, &pass, &pass.locs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pass.n = 4;
        EXPECT_EQ(RkM5SideLink2(ball, &tool, &params, &cut, 0, nullptr, nullptr, nullptr, c.loop, c.n, c.strand, c.pass,
                                c.points),
                  1);
        if (c.pass && c.points) {
            EXPECT_EQ(pass.n, 0);
        }
        EXPECT_EQ(pass.locs, nullptr);
    }
    Paths p;
    EXPECT_EQ(M5StrandPaths(ball, &params, &cut, 0, 0, in.data(), &p.count, &p.paths, &p.ids), 1);
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.paths, nullptr);
}

// Every allocation refused in turn and the abort answered at every poll,
// over a change of surface and over a check plate: the allocator's code
// (error 11 from the paths or the linker, or none from a callee) or 3, the
// count 0, nothing leaked, the strand untouched. The paths' and the
// linker's records name their functions.
TEST_F(SideLink2, AllocationFailuresAndAbortsArePassedUp) {
    for (int scenario = 0; scenario < 2; ++scenario) {
        SCOPED_TRACE(scenario);
        std::vector<M5ToolLoc> in;
        if (scenario == 0) {
            span(in, 2, 54, 0);
            span(in, 58, 98, 2);
        } else {
            parts(floorSet), checks(plateSet);
            for (double x : {10.0, 15.0, 25.0, 35.0, 40.0}) in.push_back(at(x, 0));
        }
        m5test::FaultSweep sw;
        sw.call = [&] {
            const int st = run(in);
            if (st != 0) {
                EXPECT_EQ(pass.n, 0);
            }
            return st;
        };
        sw.cleanup = [&] {
            RkMemFree(&pass.locs);
            pass = M5Pass{};
        };
        sw.inputs = {m5test::bytesOf(in.data(), in.size())};
        sw.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
        sw.nomemLogOptional = true;
        const m5test::SweepCounts c = m5test::runSweep(sw);
        EXPECT_GT(c.allocRuns, 0);
        EXPECT_GT(c.abortRuns, 0);
        m5test::reportSweep(scenario == 0 ? "RkM5SideLink2 surface change" : "RkM5SideLink2 check plate", c);
    }
    // The id array, the path array, the first and a later path's points:
    // error 11 of M5StrandPaths at the line of each.
    std::vector<M5ToolLoc> in;
    parts(sheets);
    params.nCheckSrf = 0, params.checkSrfs = nullptr;
    span(in, 2, 54, 0);
    span(in, 58, 98, 2);
    std::set<int> lines;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        hy::clearLogRecords();
        KelqMemFailAt(k, 0);
        EXPECT_EQ(run(in), M5_NOMEM);
        KelqMemClearFault();
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].path, "src/sidecut/M5StrandPaths");
        EXPECT_EQ(recs[0].func, "M5StrandPaths");
        EXPECT_EQ(recs[0].level, 4);
        lines.insert(recs[0].line);
    }
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines, m5test::sourceLines("sidecut/M5StrandPaths.cpp", "M5_LOG_AS(\"M5StrandPaths\""));
    hy::clearLogRecords();
}

namespace {

using sidetest::byFace;

// Strands of one level of the Pocket split by face, mode 8, the level band
// of the entries.
struct PocketRig {
    std::vector<kelq::Mesh> faces = byFace(kelq::makeSample(kelq::Sample::Pocket, 16));
    std::vector<const kelq::Mesh *> ptrs;
    m5test::SurfaceSet *set = nullptr;
    m5test::CutTool tool{6, 3};
    M5OpParams params{};
    M5CutCtl cut{};
    M5LevelFrame frame{};
    M5PrjCtl band{};
    const double axis[3] = {0, 0, 1};
    int cap = 0, count = 0, strandCap = 0, strandCount = 0;
    M5MapList *loops = nullptr;
    M5ToolLoc *strand = nullptr;
    M5Pass pass{};
    PocketRig() {
        for (const kelq::Mesh &f : faces) ptrs.push_back(&f);
        set = new m5test::SurfaceSet(ptrs);
        params.tol = kTol;
        params.nPartSrf = set->n, params.partSrfs = set->srfs;
        params.refPoint[0] = params.refPoint[1] = params.refPoint[2] = -1e7;
        params.axisMode = 8;
        cut.kind = 8;
        cut.refAxis[2] = 1;
        cut.maxTilt = 3.2;
        cut.maxAngStep = 0.2;
        const double w = tool.rec.radialOff + tool.rec.cornerRad - 2 * kTol;
        band.upper = 0.5 * w, band.lower = -0.5 * w;
    }
    ~PocketRig() {
        M5MapListsFree(&loops, cap);
        M5Free(&strand);
        M5Free(&pass.locs);
        delete set;
    }
    PocketRig(const PocketRig &) = delete;
    PocketRig &operator=(const PocketRig &) = delete;
    // The wall loop at height z and its strand.
    M5MapList *wall(double z) {
        const double P[3] = {0, 0, z};
        band.point[2] = z;
        if (RkM5MapLoops(kTol, &tool.prof, &params, &cut, axis, P, nullptr, &cap, &count, &loops) != 0) return nullptr;
        for (int k = 0; k < count; ++k) {
            std::set<int> s;
            for (int i = 0; i < loops[k].n; ++i) s.insert(loops[k].pts[i].srfIndex);
            if (loops[k].loopInfo->side == 1 && s.size() >= 4) {
                if (RkSideStrandCut(&tool.prof, &tool.rec, &params, &cut, &frame, axis, nullptr, &band, nullptr,
                                    &loops[k], &strandCount, &strandCap, &strand) != 0)
                    return nullptr;
                return &loops[k];
            }
        }
        return nullptr;
    }
    int link(const M5MapList *loop, M5LinkMoveFn fn = RkM5PrjLinkMove) {
        return RkM5SideLink2Via(fn, &tool.prof, &tool.rec, &params, &cut, 0, nullptr, nullptr, &band, loop,
                                strandCount, strand, &pass, &pass.locs);
    }
    int changes() const {
        int c = 0;
        for (int i = 1; i < strandCount; ++i) c += strand[i].pieceId != strand[i - 1].pieceId;
        return c;
    }
};

} // namespace

// The Pocket split by face at z = -10: the strand's own locations overshoot
// every concave corner into the wall ahead (by up to R). Each pair of
// consecutive paths is cut where they cross, the closed ring's last path
// against its first as well: the path runs round the corners without
// cutting a wall, the links between the walls short (no inner locations),
// and it ends where it starts. With the loop open the start is not
// trimmed; with links that find no path every change of wall is a break.
TEST(SideLink2Parts, PocketCornersAreCutWhereThePathsCross) {
    PocketRig rig;
    M5MapList *loop = rig.wall(-10);
    ASSERT_NE(loop, nullptr);
    ASSERT_GE(rig.changes(), 3);
    const double strandGouge = m5test::passMoveGouge(&rig.tool.prof, rig.strand, rig.strandCount, rig.ptrs, kTol);
    ASSERT_GT(strandGouge, 1.0);

    ASSERT_EQ(rig.link(loop), 0);
    EXPECT_LE(m5test::passMoveGouge(&rig.tool.prof, rig.pass.locs, rig.pass.n, rig.ptrs, kTol), kTol);
    EXPECT_LE(rig.pass.n, rig.strandCount + rig.changes());
    int walls = 0;
    for (int i = 0; i < rig.pass.n; ++i) {
        const M5ToolLoc &L = rig.pass.locs[i];
        EXPECT_GT(L.kind, 0) << i;
        EXPECT_GE(L.pieceId, 0) << i;  // no inner link locations
        walls += i > 0 && L.pieceId != rig.pass.locs[i - 1].pieceId;
    }
    EXPECT_EQ(walls, rig.changes() - 1);  // the closing copy's path is gone
    const M5ToolLoc &first = rig.pass.locs[0], &end = rig.pass.locs[rig.pass.n - 1];
    EXPECT_LE(M5Dist2(first.tip, end.tip), kTol * kTol);
    EXPECT_FALSE(same(first, rig.strand[0]));

    // The same strand on an open loop: its start stays.
    std::vector<M5MapPt> pts(loop->pts, loop->pts + loop->n);
    pts.back().loc.pt[0] += 1;
    M5MapList open = *loop;
    open.pts = pts.data();
    ASSERT_EQ(rig.link(&open), 0);
    EXPECT_TRUE(same(rig.pass.locs[0], rig.strand[0]));

    ASSERT_EQ(rig.link(loop, noPath), 0);
    int breaks = 0;
    for (int i = 0; i + 1 < rig.pass.n; ++i) {
        if (rig.pass.locs[i].kind != 0) continue;
        ++breaks;
        EXPECT_NE(rig.pass.locs[i + 1].pieceId, rig.pass.locs[i].pieceId) << i;
    }
    EXPECT_EQ(breaks, walls);
    EXPECT_EQ(rig.link(loop, noMemory), M5_NOMEM);
    EXPECT_EQ(rig.pass.n, 0);
}
