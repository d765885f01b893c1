// Fault sweeps and hostile input of the tool projections: the set
// projection (with and without the type filter), the one-map projection and
// the drilling projection.
#include "support/fixtures.h"
#include "support/sweep.h"
#include "utils/M5Records.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using m5test::Bytes;
using m5test::bytesOf;
using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Gives a contact record reset by M5HitFresh. The projections read this record as a cache as well
// as writing it, so a case that wants no cache has to start from here.
M5PrjHit fresh() {
    M5PrjHit h;
    M5HitFresh(&h);
    return h;
}

// Segment boxes of a profile for a vertical drop in mode 0 (each segment's
// box widened by its radial extent), as the set projection builds them.
std::vector<double> segBoxes(const M5ToolProfile &p, const double tip[3], const double axis[3]) {
    // One flat run of six doubles per segment, so the box of segment i begins at index 6 * i.
    // Callers cast the data to rows of six and must pass a count that matches.
    std::vector<double> b;
    // s walks up the tool from the tip: it is the lower end of the current segment and e its upper
    // end.
    double s[3] = {tip[0], tip[1], tip[2]};
    for (int i = 0; i < p.nSeg; ++i) {
        const M5ToolSeg &g = p.segs[i];
        double e[3];
        for (int k = 0; k < 3; ++k) e[k] = s[k] + (g.zHi - g.zLo) * axis[k];
        // The radial reach of the segment: an arc with arcCtrR 2 and arcRad 3 reaches 5, a line
        // counts only its rHi, and the other kinds use their radius.
        const double w = g.kind == M5SEG_ARC ? g.arcCtrR + g.arcRad : g.kind == M5SEG_LINE ? g.rHi : g.radius;
        // Stored as min and max of x, then y, then z. Only x and y are widened by w, which is
        // enough because the axis is vertical here; a tilted axis would need z widened too.
        const double box[6] = {std::fmin(s[0], e[0]) - w, std::fmax(s[0], e[0]) + w, std::fmin(s[1], e[1]) - w,
                               std::fmax(s[1], e[1]) + w, std::fmin(s[2], e[2]),     std::fmax(s[2], e[2])};
        b.insert(b.end(), box, box + 6);
        // The next segment starts where this one ends, so the segments must come in order from the
        // tip. With the tip at z = 80 and a first segment 3 high, its box spans z 80 to 83 and the
        // second begins at 83.
        std::memcpy(s, e, sizeof s);
    }
    return b;
}

// A part of two surfaces: a dome on a plate below it, and a ball above it.
struct Part {
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 16);
    // Built and shifted inside the initialiser, so that the plate is already in its final place
    // when set is made from it.
    kelq::Mesh plate = [] {
        kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 8);
        m5test::translate(m, -50, -50, -1);
        return m;
    }();
    // Takes the addresses of both meshes and therefore has to be declared after them, as members
    // are initialised in declaration order. The dome is surface 0 and the plate surface 1, which
    // the preferred indices in the tests refer to.
    SurfaceSet set{{&dome, &plate}};
    Profile ball{6, 0, 3};
    double axis[3] = {0, 0, 1}, tip[3] = {12, 7, 80}, dir[3] = {0, 0, -1};
    M5PrjCtl limit{};
    double dist = 0;
    M5PrjHit hit = fresh();

    Part() {
        // The upper bound equals the start distance used without a band, so a failed call is
        // expected to leave 1e20 either way.
        limit.upper = 1e20, limit.lower = -1e20;
        limit.mode = 0;
    }
    // The memory the projections take as input, handed to the fault sweep. dist and hit are left
    // out because the calls write to them.
    std::vector<Bytes> inputs() const {
        return {bytesOf(&ball.p), bytesOf(ball.p.segs, ball.p.nSeg), bytesOf(set.srfs, set.n), bytesOf(axis, 3),
                bytesOf(tip, 3), bytesOf(dir, 3), bytesOf(&limit)};
    }
    // A cache from a drop next to the tip, so that the cached-triangle path
    // runs too.
    M5PrjHit nearbyCache() {
        // The tip moves 0.2 in x, so the cached contact is close to the later one but belongs to a
        // different drop.
        double t2[3] = {tip[0] + 0.2, tip[1], tip[2]}, d;
        M5PrjHit h = fresh();
        // The drop has to succeed, or the cached cases would start without a contact. EXPECT is
        // used because ASSERT cannot return from a function that has a result.
        EXPECT_EQ(RkM5AreaPrjSrf(0.001, ball, 0, nullptr, set.n, set.srfs, axis, t2, dir, 0, &d, &h), 0);
        return h;
    }
};

// Checks that a projection's outputs are sound for its status: a contact
// has a finite distance and a unit normal on a surface of the set; no
// contact leaves the start distance and no surface.
void expectSound(int st, double dist, const M5PrjHit &hit, int nSrf, double start = 1e20, bool srfSet = true) {
    // ASSERT leaves only this helper, not the test that called it; the checks below make sense for
    // statuses 0 and 1 alone.
    ASSERT_TRUE(st == 0 || st == 1) << "status " << st;
    if (st == 0) {
        EXPECT_TRUE(std::isfinite(dist));
        // The one-map projection gets a single surface and no index for it, so its caller turns
        // this check off.
        if (srfSet) {
            EXPECT_GE(hit.srf, 0);
            EXPECT_LT(hit.srf, nSrf);
        }
        for (double v : hit.pt) EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(std::sqrt(hit.normal[0] * hit.normal[0] + hit.normal[1] * hit.normal[1] +
                              hit.normal[2] * hit.normal[2]),
                    1.0, 1e-9);
    } else {
        // Exact equality, because the start value must come back untouched and not merely close. A
        // NaN start could never pass, so callers have to skip that case.
        EXPECT_EQ(dist, start);
    }
}

} // namespace

// ---- fault sweeps --------------------------------------------------------

TEST(ProjectionSweep, SetProjectionsWithAndWithoutTypeFilter) {
    Part p;
    // Made once before the sweeps begin, so that this drop is not itself part of a swept call.
    const M5PrjHit cache = p.nearbyCache();
    struct Case {
        const char *what;
        // A filter of -1 selects RkM5AreaPrjSrf, which takes no filter; other values go to
        // RkM5AreaPrjSrf2. pref is an index into the set, or -1 for none.
        int mode, filter, pref;
        bool cached, band;
    } cases[] = {
        {"RkM5AreaPrjSrf mode 2, preferred dome, cached", 2, -1, 0, true, false},
        {"RkM5AreaPrjSrf mode 1, no preference", 1, -1, -1, false, false},
        {"RkM5AreaPrjSrf mode 8 band", 8, -1, 1, false, true},
        {"RkM5AreaPrjSrf2 type 0 only", 2, 0, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m5test::FaultSweep s;
        // The call overwrites p.hit, so it is set back to the cache or to a fresh record here;
        // otherwise a run could start from the contact of the one before.
        s.prepare = [&] { p.hit = c.cached ? cache : fresh(); };
        s.call = [&] {
            const M5PrjCtl *lim = c.band ? &p.limit : nullptr;
            const int st = c.filter == -1
                               ? RkM5AreaPrjSrf(0.001, p.ball, c.mode, lim, p.set.n, p.set.srfs, p.axis, p.tip, p.dir,
                                                c.pref, &p.dist, &p.hit)
                               : RkM5AreaPrjSrf2(0.001, p.ball, c.mode, c.filter, lim, p.set.n, p.set.srfs, p.axis,
                                                 p.tip, p.dir, c.pref, &p.dist, &p.hit);
            // A failed allocation leaves the start distance.
            if (st == KELQ_MEM_NOMEM) {
                // With a band the search starts from its upper bound, without one from 1e20.
                EXPECT_EQ(p.dist, c.band ? p.limit.upper : 1e20);
            }
            if (st == 0) {
                // The expected drop onto the dome at (12, 7): 144 + 49 = 193, 193 / 1849 is about
                // 0.104, the root of the rest about 0.946, and 80 - 40 * 0.946 about 42.1. The
                // wide tolerance of 0.5 is there because this is an estimate for a faceted mesh.
                // Every case must meet it, whatever its mode, filter or preference.
                EXPECT_NEAR(p.dist, 80 - 40 * std::sqrt(1 - (12 * 12 + 7 * 7) / 43.0 / 43.0), 0.5);
            }
            return st;
        };
        s.inputs = p.inputs();
        s.nomemLogs = {{RkMill5ErrID(), 11}};
        const auto counts = m5test::runSweep(s);
        // Guards against an empty pass: a sweep in which no allocation failed or no abort happened
        // would have tested nothing.
        EXPECT_GT(counts.allocRuns, 0);
        EXPECT_GT(counts.abortRuns, 0);
        m5test::reportSweep(c.filter == -1 ? "RkM5AreaPrjSrf" : "RkM5AreaPrjSrf2", counts);
    }
}

TEST(ProjectionSweep, OneMapProjection) {
    Part p;
    // The boxes hold absolute positions, so they fit only this tip and axis. Neither changes
    // during the test, and one set of boxes serves all runs.
    const auto boxes = segBoxes(p.ball.p, p.tip, p.axis);
    for (int pref : {1, -1, 0}) {
        SCOPED_TRACE(pref);
        m5test::FaultSweep s;
        s.prepare = [&] {
            p.hit = fresh();
            // Unlike the set projections, this entry reads the distance on the way in as the bound
            // to beat. Without the reset, a contact found by one run would limit the next.
            p.dist = 1e20;
        };
        s.call = [&] {
            return RkM5AreaPrjMap(0.001, p.ball, p.ball.p.nSeg, reinterpret_cast<const double(*)[6]>(boxes.data()),
                                  0, nullptr, pref, &p.set.srfs[0], p.axis, p.tip, p.dir, &p.dist, &p.hit);
        };
        s.inputs = p.inputs();
        // The boxes are a further input of this entry alone and are not in the common list.
        s.inputs.push_back(bytesOf(boxes.data(), boxes.size()));
        // The hook's answer comes back as it is, whatever it is.
        s.abortAnswer = s.abortStatus = 7;
        const auto counts = m5test::runSweep(s);
        EXPECT_EQ(counts.calls, 0);
        // The abort hook must really have been reached, or the pass-through of its answer would go
        // unchecked.
        EXPECT_GT(counts.abortRuns, 0);
        m5test::reportSweep("RkM5AreaPrjMap", counts);
    }
}

TEST(ProjectionSweep, DrillingProjection) {
    Part p;
    for (double hole : {0.0, 3.0}) {
        SCOPED_TRACE(hole);
        m5test::FaultSweep s;
        // No prepare step is set, so p.hit keeps what the previous call left in it, also from one
        // hole radius to the next.
        s.call = [&] {
            const int st = RkM5DrillPrjSrf(0.01, p.ball, hole, 50, 2, p.set.n, p.set.srfs, p.axis, p.tip, p.dir, 0,
                                           &p.dist, &p.hit);
            if (st != 0) {
                // Any status but 0 has to leave the start distance, so this covers no contact, a
                // failed allocation and an abort alike.
                EXPECT_EQ(p.dist, 1e20);
            }
            return st;
        };
        s.inputs = p.inputs();
        // The drilling projection logs nothing of its own.
        s.nomemLogs = {};
        const auto counts = m5test::runSweep(s);
        EXPECT_GT(counts.allocRuns, 0);
        EXPECT_GT(counts.abortRuns, 0);
        m5test::reportSweep("RkM5DrillPrjSrf", counts);
    }
}

// ---- hostile input ---------------------------------------------------------

namespace {

// Every argument of a set projection, valid until a case spoils one.
struct PrjArgs {
    double tol = 0.001;
    M5ToolProfile prof{};
    // The pointers below refer to members of the same object, so that a case can spoil either the
    // value or the pointer. A copy would still point into the original, which is why PrjArgs is
    // passed by reference.
    const M5ToolProfile *profile = &prof;
    int mode = 2;
    const M5PrjCtl *limit = nullptr;
    int nSrf = 0;
    const M5SrfRec *srfs = nullptr;
    double axisV[3] = {0, 0, 1}, tipV[3] = {12, 7, 80}, dirV[3] = {0, 0, -1};
    const double *axis = axisV, *tip = tipV, *dir = dirV;
    int pref = 0;
    // Neither a start distance nor a likely result: if a call returns 1 without writing the
    // distance, the -5 left behind fails the comparison with the start.
    double distV = -5;
    double *dist = &distV;
    M5PrjHit hitV = fresh();
    M5PrjHit *hit = &hitV;
    double hole = 3, depth = 50;
};

struct Hostile {
    const char *what;
    std::function<void(PrjArgs &)> spoil;
    // Statuses a call may give: 1 only (-1: the sound outputs of 0 or 1).
    int expect;
    // 0 every entry, 1 only the set projections, 2 only the drilling one.
    int only = 0;
};

// Spoiled arguments that every set projection must meet with a clear
// status and sound outputs, never a crash.
std::vector<Hostile> hostileCases(std::vector<M5ToolSeg> &nanSegs, M5SrfRec *noMap, M5SrfRec *noInfo,
                                  const M5PrjCtl *band) {
    // Each entry changes just what its name says and leaves the other arguments valid. The lambdas
    // keep a reference or pointers to the caller's spoiled records, which must therefore outlive
    // the returned list.
    return {
        {"null profile", [](PrjArgs &a) { a.profile = nullptr; }, 1},
        {"profile without segments", [](PrjArgs &a) { a.prof.nSeg = 0; }, 1},
        {"negative segment count", [](PrjArgs &a) { a.prof.nSeg = -4; }, 1},
        {"null segment array", [](PrjArgs &a) { a.prof.segs = nullptr; }, 1},
        {"NaN segment heights and radii",
         [&nanSegs](PrjArgs &a) { a.prof.segs = nanSegs.data(), a.prof.nSeg = int(nanSegs.size()); }, -1},
        {"null surface array", [](PrjArgs &a) { a.srfs = nullptr; }, 1},
        {"no surfaces", [](PrjArgs &a) { a.nSrf = 0; }, 1},
        {"negative surface count", [](PrjArgs &a) { a.nSrf = -3; }, 1},
        {"surfaces without maps", [noMap](PrjArgs &a) { a.srfs = noMap, a.nSrf = 2; }, 1},
        {"a mapped surface without info", [noInfo](PrjArgs &a) { a.srfs = noInfo, a.nSrf = 1; }, -1},
        {"null axis", [](PrjArgs &a) { a.axis = nullptr; }, 1},
        {"null tip", [](PrjArgs &a) { a.tip = nullptr; }, 1},
        {"null direction", [](PrjArgs &a) { a.dir = nullptr; }, 1},
        {"null contact", [](PrjArgs &a) { a.hit = nullptr; }, 1},
        {"null distance", [](PrjArgs &a) { a.dist = nullptr; }, 1},
        {"NaN tip", [](PrjArgs &a) { a.tipV[0] = kNaN; }, 1},
        {"infinite tip", [](PrjArgs &a) { a.tipV[2] = kInf; }, 1},
        {"NaN direction", [](PrjArgs &a) { a.dirV[2] = kNaN; }, 1},
        {"zero-length direction", [](PrjArgs &a) { a.dirV[2] = 0; }, 1},
        {"NaN axis", [](PrjArgs &a) { a.axisV[1] = kNaN; }, 1},
        {"zero-length axis", [](PrjArgs &a) { a.axisV[2] = 0; }, 1},
        {"NaN tolerance", [](PrjArgs &a) { a.tol = kNaN; }, 1},
        {"zero tolerance", [](PrjArgs &a) { a.tol = 0; }, -1},
        {"negative tolerance", [](PrjArgs &a) { a.tol = -1; }, 1},
        {"band mode without its band", [](PrjArgs &a) { a.mode = 8, a.limit = nullptr; }, 1, 1},
        {"band with a NaN start", [band](PrjArgs &a) { a.mode = 8, a.limit = band; }, 1, 1},
        {"unknown mode", [](PrjArgs &a) { a.mode = 42; }, -1},
        {"negative mode", [](PrjArgs &a) { a.mode = -3; }, -1},
        {"preferred surface far outside the set", [](PrjArgs &a) { a.pref = 1 << 30; }, -1},
        {"negative preferred surface", [](PrjArgs &a) { a.pref = -9; }, -1},
        {"cache with indices outside the map",
         [](PrjArgs &a) { a.hitV.srf = 0, a.hitV.face = 99, a.hitV.cell = -7, a.hitV.tri = 1 << 28; }, -1},
        {"cache naming a surface outside the set", [](PrjArgs &a) { a.hitV.srf = 1 << 20; }, -1},
        {"NaN hole radius and depth", [](PrjArgs &a) { a.hole = kNaN, a.depth = kNaN; }, -1, 2},
    };
}

// Runs `call` on every spoiled case of a set projection.
void hostileSet(const char *entry, int kind, const std::function<int(PrjArgs &)> &call) {
    Part p;
    std::vector<M5ToolSeg> nanSegs(p.ball.p.segs, p.ball.p.segs + p.ball.p.nSeg);
    // Only three fields become NaN; the others and the segment count stay valid, so a check of the
    // count or the pointer alone does not catch this profile.
    for (M5ToolSeg &g : nanSegs) g.zHi = g.rHi = g.arcRad = kNaN;
    M5SrfRec noMap[2];
    // Copies both records of the set, dome and plate, so that clearing the maps leaves the shared
    // set intact. The size is fixed at two and must follow Part if its set changes.
    std::memcpy(noMap, p.set.srfs, sizeof noMap);
    noMap[0].map = noMap[1].map = nullptr;
    M5SrfRec noInfo = p.set.srfs[0];
    noInfo.info = nullptr;
    M5PrjCtl band = p.limit;
    // Only the start of the band is spoiled; its lower bound stays a valid number.
    band.upper = kNaN;
    for (const Hostile &h : hostileCases(nanSegs, noMap, &noInfo, &band)) {
        // kind is 1 for a set projection and 2 for the drilling one. The band cases, marked 1, are
        // thus skipped for drilling, which takes no band.
        if (h.only != 0 && h.only != kind) continue;
        SCOPED_TRACE(std::string(entry) + ": " + h.what);
        PrjArgs a;
        // A copy of the profile record, so that a case can change nSeg or segs without harming p
        // for the cases after it.
        a.prof = p.ball.p;
        a.nSrf = p.set.n, a.srfs = p.set.srfs;
        // Has to come after the valid values are filled in, or they would overwrite the damage.
        h.spoil(a);
        const long long blocks = [] {
            KelqMemStats s;
            KelqMemGetStats(&s);
            return s.liveBlocks;
        }();
        const int st = call(a);
        KelqMemStats s;
        KelqMemGetStats(&s);
        // As many live blocks after the call as before: whatever the projection allocated it has
        // also freed, on the refusing paths too.
        EXPECT_EQ(s.liveBlocks, blocks);
        if (h.expect == 1) {
            EXPECT_EQ(st, 1);
        }
        // With a null distance or contact there are no outputs to inspect, and refusal with status
        // 1 is the only right answer.
        if (a.dist && a.hit) {
            // The start a failed call should hand back. Mode 8 with a null band has no upper bound
            // to read, so 1e20 applies there as well.
            const double start = a.mode == 8 && a.limit ? a.limit->upper : 1e20;
            if (st == 1 && std::isnan(start)) continue;  // the band's own start is handed back
            // Uses the spoiled surface count, so a contact must lie within what the call was
            // given: with the single surface without info, only index 0 passes.
            expectSound(st, *a.dist, *a.hit, a.nSrf, start, true);
            if (st == 1 && a.hit->srf != a.hitV.srf) {
                EXPECT_EQ(a.hit->srf, -1);
            }
        } else {
            EXPECT_EQ(st, 1);
        }
    }
}

} // namespace

TEST(ProjectionHostile, SetProjection) {
    hostileSet("RkM5AreaPrjSrf", 1, [](PrjArgs &a) {
        return RkM5AreaPrjSrf(a.tol, a.profile, a.mode, a.limit, a.nSrf, a.srfs, a.axis, a.tip, a.dir, a.pref,
                              a.dist, a.hit);
    });
    // The whole table runs again under each filter. Where a case demands status 1 the filter must
    // not change that, not even a negative one such as -7.
    for (int filter : {0, 1, 2, -7}) {
        hostileSet("RkM5AreaPrjSrf2", 1, [filter](PrjArgs &a) {
            return RkM5AreaPrjSrf2(a.tol, a.profile, a.mode, filter, a.limit, a.nSrf, a.srfs, a.axis, a.tip, a.dir,
                                   a.pref, a.dist, a.hit);
        });
    }
}

TEST(ProjectionHostile, DrillingProjection) {
    hostileSet("RkM5DrillPrjSrf", 2, [](PrjArgs &a) {
        return RkM5DrillPrjSrf(a.tol, a.profile, a.hole, a.depth, a.mode, a.nSrf, a.srfs, a.axis, a.tip, a.dir,
                               a.pref, a.dist, a.hit);
    });
}

TEST(ProjectionHostile, OneMapProjection) {
    Part p;
    const auto boxes = segBoxes(p.ball.p, p.tip, p.axis);
    using Boxes = const double (*)[6];
    const Boxes bx = reinterpret_cast<Boxes>(boxes.data());
    M5SrfRec noMap = p.set.srfs[0], noInfo = p.set.srfs[0];
    noMap.map = nullptr;
    noInfo.info = nullptr;
    // A copy of the map record alone; the negative count goes into the copy, and the map that p
    // uses stays as it was.
    M5PrjMap noFaces = *p.set.srfs[0].map;
    noFaces.nFaces = -2;
    M5SrfRec faceless = p.set.srfs[0];
    faceless.map = &noFaces;
    struct Case {
        const char *what;
        // The box count, the boxes and the surface are no part of PrjArgs, so a case gets them as
        // references and can replace them.
        std::function<void(PrjArgs &, int &, Boxes &, const M5SrfRec *&)> spoil;
        int expect;  // 1, or -1 for the sound outputs of 0 or 1
    } cases[] = {
        {"null surface", [](PrjArgs &, int &, Boxes &, const M5SrfRec *&s) { s = nullptr; }, 1},
        {"surface without a map", [&](PrjArgs &, int &, Boxes &, const M5SrfRec *&s) { s = &noMap; }, 1},
        {"surface without info (nothing culled)",
         [&](PrjArgs &, int &, Boxes &, const M5SrfRec *&s) { s = &noInfo; }, 0},
        {"map with a negative face count",
         [&](PrjArgs &, int &, Boxes &, const M5SrfRec *&s) { s = &faceless; }, 1},
        {"boxes missing", [](PrjArgs &, int &, Boxes &b, const M5SrfRec *&) { b = nullptr; }, 1},
        {"no boxes at all",
         [](PrjArgs &, int &n, Boxes &b, const M5SrfRec *&) { n = 0, b = nullptr; }, -1},
        {"null profile", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.profile = nullptr; }, 1},
        {"profile without segments",
         [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.prof.nSeg = 0; }, 1},
        {"null axis", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.axis = nullptr; }, 1},
        {"null tip", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.tip = nullptr; }, 1},
        {"null direction", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.dir = nullptr; }, 1},
        {"null distance", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.dist = nullptr; }, 1},
        {"null contact", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.hit = nullptr; }, 1},
        {"NaN tip", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.tipV[1] = kNaN; }, 1},
        {"infinite tip", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.tipV[0] = -kInf; }, 1},
        {"zero-length direction",
         [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.dirV[2] = 0; }, 1},
        {"zero-length axis", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.axisV[2] = 0; }, 1},
        {"NaN tolerance", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.tol = kNaN; }, 1},
        {"negative tolerance", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.tol = -1; }, 1},
        {"NaN distance bound", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.distV = kNaN; }, 1},
        {"odd preference flag", [](PrjArgs &a, int &, Boxes &, const M5SrfRec *&) { a.pref = 17; }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrjArgs a;
        a.prof = p.ball.p;
        // Replaces the default of -5, because this entry takes the incoming distance as its bound.
        a.distV = 1e20;
        a.mode = 0;
        a.pref = 1;
        int nSeg = p.ball.p.nSeg;
        Boxes b = bx;
        const M5SrfRec *srf = &p.set.srfs[0];
        c.spoil(a, nSeg, b, srf);
        // Read after spoiling, so that it holds the bound really passed, and before the call,
        // which may overwrite it.
        const double start = a.distV;
        const int st = RkM5AreaPrjMap(a.tol, a.profile, nSeg, b, a.mode, nullptr, a.pref, srf, a.axis, a.tip, a.dir,
                                      a.dist, a.hit);
        if (c.expect == 1) {
            EXPECT_EQ(st, 1);
        } else if (c.expect == 0) {
            EXPECT_EQ(st, 0);
        }
        if (a.dist && a.hit && st == 0) expectSound(st, *a.dist, *a.hit, 1, start, false);
        // Does not ask for a contact pointer: a call refused for a null contact must leave the
        // distance alone too. NaN is left out because it never equals itself.
        if (a.dist && st == 1 && !std::isnan(start)) {
            EXPECT_EQ(*a.dist, start);
        }
    }
}

TEST(ProjectionHostile, DegenerateAndDuplicateTriangles) {
    // A plate whose triangles are each given twice, with zero-area slivers
    // and a triangle of three equal vertices among them: the builder drops
    // what has no area and every repeat, and the projection finds exactly
    // the plate.
    kelq::Mesh clean = kelq::makeSample(kelq::Sample::FlatPlane, 6);
    kelq::Mesh dirty = clean;
    const int nt = clean.nTris();
    // Repeats each triangle with the same vertex indices. The count comes from the clean mesh, so
    // the loop does not chase the triangles it adds.
    for (int t = 0; t < nt; ++t) dirty.addTri(clean.tri[3 * t], clean.tri[3 * t + 1], clean.tri[3 * t + 2]);
    // Three new vertices on the line y = x at z = 0, so the triangle they form has no area
    // although its corners differ.
    const int a = dirty.addVert(10, 10, 0, 10, 10), b = dirty.addVert(20, 20, 0, 20, 20),
              c = dirty.addVert(30, 30, 0, 30, 30);
    dirty.addTri(a, b, c);  // collinear
    dirty.addTri(a, a, a);  // one point
    dirty.addTri(0, 0, 1);  // repeated vertex
    kelq::BuildStats stats;
    M5SrfRec rec{};
    std::string err;
    // Nothing below can work without a built surface, so a failure ends the test here.
    ASSERT_TRUE(kelq::buildSurface(dirty, {}, &rec, &stats, &err)) << err;
    // Dropped are the nt repeats and the three degenerate triangles. If nt were 72, 147 would go
    // in, 75 be dropped and 72 remain.
    EXPECT_EQ(stats.dropped, 3 + nt);
    EXPECT_EQ(stats.triangles, nt);
    EXPECT_TRUE(kelq::checkMap(rec.map).ok);
    SurfaceSet ref({&clean});
    Profile bull(8, 0, 1);
    // The tip runs along y = x / 2, from (0, 0) to (100, 50). Any contact status will do, as long
    // as both surfaces give the same one.
    for (double x : {0.0, 10.0, 33.3, 50.0, 100.0}) {
        SCOPED_TRACE(x);
        const double axis[3] = {0, 0, 1}, tip[3] = {x, 0.5 * x, 10}, dir[3] = {0, 0, -1};
        double d1, d2;
        M5PrjHit h1 = fresh(), h2 = fresh();
        const int s1 = RkM5AreaPrjSrf(0.001, bull, 2, nullptr, 1, &rec, axis, tip, dir, 0, &d1, &h1);
        const int s2 = RkM5AreaPrjSrf(0.001, bull, 2, nullptr, 1, ref.srfs, axis, tip, dir, 0, &d2, &h2);
        ASSERT_EQ(s1, s2);
        // On a miss both distances are only start values, so they are compared on contact alone.
        if (s1 == 0) {
            EXPECT_NEAR(d1, d2, 1e-9);
        }
    }
    kelq::freeSurface(&rec);

    // A mesh of nothing but degenerate triangles is refused by the builder
    // and leaves nothing allocated.
    kelq::Mesh none;
    // All three points lie on the line x = y = z: the first triangle is collinear and the second
    // names one vertex twice.
    const int p0 = none.addVert(0, 0, 0, 0, 0), p1 = none.addVert(1, 1, 1, 1, 1), p2 = none.addVert(2, 2, 2, 2, 2);
    none.addTri(p0, p1, p2);
    none.addTri(p0, p0, p1);
    M5SrfRec empty{};
    EXPECT_FALSE(kelq::buildSurface(none, {}, &empty, nullptr, &err));
    EXPECT_EQ(empty.map, nullptr);
    EXPECT_EQ(empty.info, nullptr);
}
