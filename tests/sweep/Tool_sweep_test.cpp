// Fault sweeps and hostile input of the cutter record and the cutter-tip
// geometry: RkM5MillTool, RkM5CutterType, RkCutterTipPnt, RkCutterTipAxis,
// RkVecAngInsrt.
#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using m5test::bytesOf;

namespace {

// Runs the cutter functions first under m5test::runSweep, to see what refused allocations and
// aborts do, and then directly on bad numbers, null pointers and degenerate vectors. The tests of
// RkM5MillTool need a tool in the database: they register a ToolData with CmDbAddTool and pass the
// returned id together with the same numbers. The other functions work on an M5MillTool or on
// plain vectors and need no database. The hostile tests check the status, and with it that outputs
// are finite, that a refused record is unchanged, or that the expected log record was written.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Tool data as the host keeps it: entries 1 to 8 are read, 15 handed on.
struct ToolData {
    // The array is indexed from 1, so v[0] stays unused and zero, as do entries 9 to 15.
    // ToolData(10, 0, 2) therefore gives diameter 10, no taper, corner 2 and the default length of
    // 40 in v[6].
    double v[16] = {};
    ToolData(double dia, double taper, double corner, double len = 40) {
        v[1] = dia, v[2] = taper, v[3] = corner, v[4] = 20, v[5] = 15, v[6] = len, v[7] = 10, v[8] = 30;
    }
};

// Emptying the database on both sides of a test keeps tools from leaking into the next one, so an
// id is valid just within the test that registered it.
struct ToolDb : testing::Test {
    void SetUp() override { CmDbReset(); }
    void TearDown() override { CmDbReset(); }
};

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

} // namespace

// ---- fault sweeps ------------------------------------------------------------

TEST_F(ToolDb, MillToolSweep) {
    // A standard cutter (the host's standard profile), a shape tool offset
    // by stock (the host's shape, then its offset copy) and a lollipop with
    // the host's default shape.
    M5ToolSeg tslot[2] = {};
    // A tip segment out to radius 6 and an upright line at that radius up to z = 4, which agrees
    // with the diameter of 12 in the T-slot's tool data. Fields not set here stay zero.
    tslot[0].kind = M5SEG_TIP, tslot[0].radius = tslot[0].rHi = 6;
    tslot[1].kind = M5SEG_LINE, tslot[1].rLo = tslot[1].rHi = tslot[1].radius = 6, tslot[1].zHi = 4;
    struct Case {
        const char *what, *type;
        ToolData data;
        const M5ToolSeg *shape;
        int nShape;
        double offset;
        // Records a refused allocation may leave, by the profile step that failed. The T-slot
        // lists two because its shape and the offset copy of it are separate steps, and either can
        // run out of memory.
        std::vector<m5test::Logged> logs;
    } cases[] = {
        {"bull-nose", "mill", ToolData(10, 0, 2), nullptr, 0, 0.2, {{RkTlprjErrID(), 9}}},
        {"tapered ball", "mill", ToolData(8, 0.1, 4), nullptr, 0, 0, {{RkTlprjErrID(), 9}}},
        {"T-slot with stock", "tslot", ToolData(12, 0, 0), tslot, 2, 0.5, {{RkTlprjErrID(), 29}, {RkTlprjErrID(), 28}}},
        {"lollipop", "lollipop", ToolData(10, 0, 5), nullptr, 0, 0, {{RkTlprjErrID(), 29}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Registered once, outside the sweep's call, so the database's own work is not part of
        // what is swept and the runs share one id.
        const int id = CmDbAddTool(c.type, "", "H1", c.data.v, c.shape, c.nShape);
        M5MillTool tool{};
        M5ToolProfile prof{};
        m5test::FaultSweep s;
        // Starting from an empty profile makes the null check on segs below speak for this run and
        // not for segments left by an earlier one.
        s.prepare = [&] { prof = M5ToolProfile{}; };
        s.call = [&] {
            const int st = RkM5MillTool(c.offset, id, c.data.v, &tool, &prof);
            // A failed profile leaves no segments behind.
            if (st != 0) {
                EXPECT_EQ(prof.segs, nullptr);
            } else {
                EXPECT_GE(prof.nSeg, 1);
            }
            return st;
        };
        // After a success the segments belong to the caller and have to be freed here; after a
        // failure segs is null and there is nothing to free.
        s.cleanup = [&] { RkMemFree(&prof.segs); };
        s.inputs = {bytesOf(c.data.v, 16)};
        // The host's allocator code comes back with the projection
        // library's record of the profile step that failed.
        s.nomemLogs = c.logs;
        const auto counts = m5test::runSweep(s);
        EXPECT_GT(counts.allocRuns, 0);
        EXPECT_EQ(counts.polls, 0);
        m5test::reportSweep("RkM5MillTool", counts);
    }
}

TEST(ToolSweep, GeometryFunctionsAllocateNothingAndNeverPoll) {
    M5MillTool bull{};
    bull.type = -1, bull.radius = 5, bull.cornerRad = 1, bull.length = 40;
    // Has to run before the table is used, because it replaces the type of -1, and the tip
    // functions read this same record.
    ASSERT_EQ(RkM5CutterType(&bull), 0);
    const double P[3] = {1, 2, 3}, n[3] = {0.6, 0, 0.8}, a[3] = {0, 0, 1}, f[3] = {1, 0, 0}, A[3] = {30, 2, 60};
    double tip[3], axis[3], out[3];
    M5OpParams params{};
    const double b[3] = {0.8, 0.6, 0};
    struct Case {
        const char *entry;
        std::function<int()> call;
    } cases[] = {
        {"RkM5CutterType",
         [&] {
             // Works on a copy because bull is listed among the inputs and serves the other
             // entries. The type is set back to -1, since bull has already been classified above.
             M5MillTool t = bull;
             t.type = -1;
             return RkM5CutterType(&t);
         }},
        {"RkCutterTipPnt", [&] { return RkCutterTipPnt(&bull, P, n, a, f, tip); }},
        {"RkCutterTipAxis", [&] { return RkCutterTipAxis(&bull, &params, A, P, n, axis, tip); }},
        {"RkVecAngInsrt", [&] { return RkVecAngInsrt(a, b, 0, 0.3, out); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        m5test::FaultSweep s;
        s.call = c.call;
        s.inputs = {bytesOf(&bull), bytesOf(P, 3), bytesOf(n, 3), bytesOf(a, 3), bytesOf(f, 3), bytesOf(A, 3),
                    bytesOf(b, 3), bytesOf(&params)};
        const auto counts = m5test::runSweep(s);
        EXPECT_EQ(counts.calls, 0);
        EXPECT_EQ(counts.polls, 0);
        m5test::reportSweep(c.entry, counts);
    }
}

// ---- hostile input -------------------------------------------------------------

TEST_F(ToolDb, MillToolHostileDimensions) {
    // Entries the cutter record cannot be built from: refused with error 23,
    // or refused by the host's profile builder with its code and record.
    struct Case {
        const char *what;
        std::function<void(ToolData &)> spoil;
        double offset;
        int status;             // 1, or the host's code
        int catalogue, code;    // the one record expected
    } cases[] = {
        {"NaN diameter", [](ToolData &d) { d.v[1] = kNaN; }, 0, 1, RkMill5ErrID(), 23},
        {"infinite diameter", [](ToolData &d) { d.v[1] = kInf; }, 0, 1, RkMill5ErrID(), 23},
        {"NaN corner radius", [](ToolData &d) { d.v[3] = kNaN; }, 0, 1, RkMill5ErrID(), 23},
        {"NaN taper", [](ToolData &d) { d.v[2] = kNaN; }, 0, 1, RkMill5ErrID(), 23},
        {"zero length", [](ToolData &d) { d.v[6] = 0; }, 0, 1, RkMill5ErrID(), 23},
        {"negative length", [](ToolData &d) { d.v[6] = -40; }, 0, 1, RkMill5ErrID(), 23},
        {"infinite length", [](ToolData &d) { d.v[6] = kInf; }, 0, 1, RkMill5ErrID(), 23},
        {"NaN offset", [](ToolData &) {}, kNaN, 1, RkMill5ErrID(), 23},
        {"zero diameter", [](ToolData &d) { d.v[1] = 0, d.v[3] = 0; }, 0, MILL3_ERR_TOOL, RkTlprjErrID(), 9},
        {"NaN shank", [](ToolData &d) { d.v[7] = kNaN; }, 0, 1, RkMill5ErrID(), 23},
        {"infinite shank length", [](ToolData &d) { d.v[8] = kInf; }, 0, 1, RkMill5ErrID(), 23},
        {"NaN taper length", [](ToolData &d) { d.v[5] = kNaN; }, 0, 1, RkMill5ErrID(), 23},
        {"taper of a right angle", [](ToolData &d) { d.v[2] = M_PI / 2; }, 0, MILL3_ERR_TOOL, RkTlprjErrID(), 9},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the records of earlier cases, so that the count of one below belongs to this call
        // alone.
        hy::clearLogRecords();
        ToolData d(10, 0, 2);
        c.spoil(d);
        const int id = CmDbAddTool("mill", "", "H", d.v, nullptr, 0);
        M5MillTool tool{};
        M5ToolProfile prof{};
        // Non-finite entries, a non-finite offset and a length of zero or less stop at the cutter
        // record with status 1. A zero diameter and a taper of a right angle are finite, pass that
        // stage and are refused by the profile builder with its own code.
        EXPECT_EQ(RkM5MillTool(c.offset, id, d.v, &tool, &prof), c.status);
        EXPECT_EQ(prof.segs, nullptr);
        // Has nothing to do when the check above holds; if the call did leave segments, this keeps
        // them from adding a leak to the failure.
        RkMemFree(&prof.segs);
        const auto recs = m5test::moduleRecords();
        ASSERT_EQ(recs.size(), 1u);
        // rfind with position 0 can match just at the start of the text, so this is a prefix test:
        // the record may go on after the catalogue message.
        EXPECT_EQ(recs[0].text.rfind(RkErrMsg(c.catalogue, c.code), 0), 0u) << recs[0].text;
    }
}

TEST_F(ToolDb, MillToolHostileArguments) {
    ToolData d(10, 0, 2);
    // The one tool in the database, which SetUp has emptied, so id + 100 in the table is sure to
    // be unknown.
    const int id = CmDbAddTool("mill", "", "H", d.v, nullptr, 0);
    M5MillTool tool{};
    M5ToolProfile prof{};
    struct Case {
        const char *what;
        int toolId;
        const double *data;
        M5MillTool *tool;
        M5ToolProfile *prof;
        int status;
    } cases[] = {
        {"null tool data", id, nullptr, &tool, &prof, 1},
        {"null record", id, d.v, nullptr, &prof, 1},
        {"null profile", id, d.v, &tool, nullptr, 1},
        {"unknown tool", id + 100, d.v, &tool, &prof, CMDB_ERR_NO_TOOL},
        {"negative tool id", -1, d.v, &tool, &prof, CMDB_ERR_NO_TOOL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share tool and prof without a reset between them. That works because none of
        // them is meant to succeed, so prof stays empty throughout.
        EXPECT_EQ(RkM5MillTool(0, c.toolId, c.data, c.tool, c.prof), c.status);
        EXPECT_EQ(prof.segs, nullptr);
    }
    // Host failures of the queries are passed up without a record.
    EXPECT_TRUE(m5test::moduleRecords().empty());
}

TEST(ToolHostile, CutterTypeRefusesWithoutWriting) {
    struct Case {
        const char *what;
        double R, rc, L, a;
    } cases[] = {
        {"NaN radius", kNaN, 1, 40, 0},     {"infinite radius", kInf, 1, 40, 0}, {"NaN corner", 5, kNaN, 40, 0},
        {"NaN length", 5, 1, kNaN, 0},      {"infinite length", 5, 1, kInf, 0},  {"NaN taper", 5, 1, 40, kNaN},
        {"infinite taper", 5, 1, 40, kInf}, {"negative radius", -1, 0, 40, 0},   {"negative corner", 5, -1, 40, 0},
        {"zero length", 5, 1, 0, 0},        {"negative length", 5, 1, -3, 0},
    };
    for (const Case &c : cases)
        for (int type : {-1, 0, 2, 5}) {
            SCOPED_TRACE(testing::Message() << c.what << ", type " << type);
            M5MillTool t;
            // Gives the fields not set below a known non-zero pattern, so that even a stray write
            // of zero shows up in the comparison of the whole record.
            std::memset(&t, 0x5a, sizeof t);
            t.type = type, t.radius = c.R, t.cornerRad = c.rc, t.length = c.L, t.taperAng = c.a;
            const M5MillTool before = t;
            // The types 0, 2 and 5 check that a record already carrying a type has its dimensions
            // examined just like an unclassified one.
            EXPECT_EQ(RkM5CutterType(&t), 1);
            EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
        }
    EXPECT_EQ(RkM5CutterType(nullptr), 1);
}

TEST(ToolHostile, CutterTipOnDegenerateGeometry) {
    // Finite but degenerate vectors (zero axis, zero normal, normal along
    // the axis with a fallback along it too, unclassified or unknown types)
    // still give a finite tip, and the tip functions refuse null arguments.
    const double z[3] = {0, 0, 0}, up[3] = {0, 0, 1}, x[3] = {1, 0, 0}, P[3] = {3, 4, 5};
    struct Geo {
        const char *what;
        const double *n, *a, *f;
    } geos[] = {
        {"zero axis", x, z, x},
        {"zero normal", z, up, x},
        {"normal along the axis, fallback along it", up, up, up},
        {"normal along the axis, zero fallback", up, up, z},
        {"everything zero", z, z, z},
    };
    for (int type : {-1, 0, 1, 2, 3, 4, 5, 6, 9, 42}) {
        M5MillTool t{};
        t.type = type, t.radius = 5, t.cornerRad = 1, t.radialOff = 4, t.length = 40;
        M5OpParams params{};
        for (const Geo &g : geos) {
            SCOPED_TRACE(testing::Message() << g.what << ", type " << type);
            // NaN as the starting value makes a first call that reports success without writing
            // its result fail the finite check.
            double tip[3] = {kNaN, kNaN, kNaN}, axis[3] = {kNaN, kNaN, kNaN};
            EXPECT_EQ(RkCutterTipPnt(&t, P, g.n, g.a, g.f, tip), 0);
            EXPECT_TRUE(finite3(tip));
            // The axis through A = P + a keeps touching P with normal n.
            double A[3] = {P[0] + g.a[0], P[1] + g.a[1], P[2] + g.a[2]};
            // With the axis up, A is (3, 4, 6) above P = (3, 4, 5). For a zero axis A falls on P,
            // so those rows give no direction between the two points.
            EXPECT_EQ(RkCutterTipAxis(&t, &params, A, P, g.n, axis, tip), 0);
            EXPECT_TRUE(finite3(tip));
            EXPECT_TRUE(finite3(axis));
            EXPECT_EQ(RkCutterTipAxis(&t, nullptr, P, P, g.n, axis, tip), 0);  // A on B
            EXPECT_TRUE(finite3(tip));
            EXPECT_TRUE(finite3(axis));
        }
    }
    M5MillTool t{};
    M5OpParams params{};
    double out[3], out2[3];
    // Every pointer but the parameter block is required.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // Replaces argument number k by null and leaves the rest valid, so each round tests one
        // pointer. Number 0 is the tool in both calls; the vectors are 1 to 4 in RkCutterTipPnt,
        // with output 5, and 1 to 3 in RkCutterTipAxis, with outputs 4 and 5. Even the fallback
        // direction, number 4, may not be null.
        auto pick = [k](int j, const double *v) { return j == k ? nullptr : v; };
        EXPECT_EQ(RkCutterTipPnt(k == 0 ? nullptr : &t, pick(1, P), pick(2, up), pick(3, up), pick(4, x),
                                 k == 5 ? nullptr : out),
                  1);
        EXPECT_EQ(RkCutterTipAxis(k == 0 ? nullptr : &t, &params, pick(1, P), pick(2, up), pick(3, up),
                                  k == 4 ? nullptr : out, k == 5 ? nullptr : out2),
                  1);
    }
    // Non-finite input never crashes; its status is still one of the two.
    const double nan3[3] = {kNaN, 0, 0}, inf3[3] = {0, kInf, 0};
    for (const double *bad : {nan3, inf3}) {
        double tip[3], axis[3];
        const int s1 = RkCutterTipPnt(&t, bad, up, up, x, tip), s2 = RkCutterTipPnt(&t, P, bad, up, x, tip),
                  s3 = RkCutterTipAxis(&t, nullptr, bad, P, up, axis, tip),
                  s4 = RkCutterTipAxis(&t, nullptr, P, P, bad, axis, tip);
        // The status alone is checked: with NaN or infinity going in, nothing is asked of the tip
        // and axis, even on success.
        for (int s : {s1, s2, s3, s4}) EXPECT_TRUE(s == 0 || s == 1);
    }
}

TEST(ToolHostile, AxisInterpolationOfBadVectors) {
    // Vectors that give no turn: 1 (out untouched when refused before the
    // turn), or 0 with a finite unit vector; never a non-finite success.
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 0}, nx[3] = {-1, 0, 0};
    // big is finite, but its squared length of 2e200 squared over 2 is beyond the range of a
    // double, so a plain normalisation would overflow to infinity.
    const double nan3[3] = {kNaN, 1, 0}, inf3[3] = {kInf, 0, 0}, big[3] = {1e200, 1e200, 0};
    struct Case {
        const char *what;
        const double *a, *b;
        double t;
        int status;  // expected, or -1: 0 with a unit vector or 1
    } cases[] = {
        {"opposite", x, nx, 0.5, 1},         {"NaN first", nan3, y, 0.5, 1},     {"NaN second", x, nan3, 0.5, 1},
        {"infinite", inf3, y, 0.5, 1},       {"NaN fraction", x, y, kNaN, 1},    {"infinite fraction", x, y, kInf, 1},
        {"zero first", z, y, 0.5, -1},       {"zero second", x, z, 0.5, -1},     {"both zero", z, z, 0.5, 0},
        {"not unit", big, y, 0.5, -1},       {"fraction beyond", x, y, 7.5, -1}, {"negative fraction", x, y, -2, -1},
    };
    for (const Case &c : cases)
        for (int longWay : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << (longWay ? ", long way" : ""));
            // A result left unwritten keeps the length of (-9, -9, -9), about 15.6, and so fails
            // the unit length check after a reported success.
            double out[3] = {-9, -9, -9};
            const int st = RkVecAngInsrt(c.a, c.b, longWay, c.t, out);
            if (c.status >= 0) {
                EXPECT_EQ(st, c.status);
            } else {
                EXPECT_TRUE(st == 0 || st == 1) << st;
            }
            if (st == 0) {
                EXPECT_TRUE(finite3(out));
                // Compares addresses, not values: the row that passes z for both vectors is the
                // one skipped, as two zero vectors give no direction to normalise. With a single
                // zero vector, a success must still return a unit vector.
                if (c.a != z || c.b != z) {
                    EXPECT_NEAR(std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]), 1, 1e-9);
                }
            }
        }
    double out[3];
    EXPECT_EQ(RkVecAngInsrt(nullptr, y, 0, 0.5, out), 1);
    EXPECT_EQ(RkVecAngInsrt(x, nullptr, 0, 0.5, out), 1);
    EXPECT_EQ(RkVecAngInsrt(x, y, 0, 0.5, nullptr), 1);
}
