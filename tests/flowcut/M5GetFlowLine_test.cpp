// Flow lines from a reference operation: the cuts of its tool paths in the
// CAM database become two guide lines (skipped cut types, breaks at gaps
// above d/2, closing), oriented and ordered from the start point and
// paired into rungs at equal arc-length fractions.
#include "flowcut/M5Flow.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "kelq/tlprj.h"
#include "support/fixtures.h"
#include "support/flowparts.h"
#include "support/operation.h"
#include "support/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Pts = std::vector<std::array<double, 3>>;

constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A reference operation in the CAM database, its tool paths written cut by
// cut through the tool paths' cut contexts.
struct RefOp {
    int op = -1;
    std::vector<int> tpaths;
    explicit RefOp(int type = 13, int nTpaths = 1) {
        CmDbReset();
        op = CmDbAddOperation("reference", type);
        for (int i = 0; i < nTpaths; ++i) tpaths.push_back(CmDbAddToolPath(op));
    }
    ~RefOp() { CmDbReset(); }
    // A cut of the points with axis `axis` written with move code -3
    // (type 1), its type then set to `type` when not 1.
    int cut(int tp, const Pts &pts, int type = 1, std::array<double, 3> axis = {0, 0, 1}) {
        std::vector<M5CutLoc> locs(pts.size());
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        for (size_t i = 0; i < pts.size(); ++i) {
            locs[i].kind = 1;
            for (int k = 0; k < 3; ++k) {
                locs[i].tip[k] = pts[i][k], locs[i].axis[k] = axis[k];
                box[2 * k] = std::min(box[2 * k], pts[i][k]), box[2 * k + 1] = std::max(box[2 * k + 1], pts[i][k]);
            }
        }
        int id = 0;
        EXPECT_EQ(AddMill3Cut(5, (int)locs.size(), locs.data(), 0.0, CmDbToolPathContext(tpaths[size_t(tp)]), -3, -3, box,
                              &id),
                  0);
        if (type != 1) {
            EXPECT_EQ(CmDbSetCutType(id, type), 0);
        }
        return id;
    }
};

// A flow-line record freed at scope end.
struct Flow {
    M5FlowLine rec;
    Flow() { std::memset(&rec, 0, sizeof rec); }
    ~Flow() { RkMemFree(&rec.rungs); }
};

M5FlowSrc source(double d, const char *start = "") {
    M5FlowSrc s;
    std::memset(&s, 0, sizeof s);
    s.length = d;
    std::strncpy(s.startText, start, sizeof s.startText - 1);
    return s;
}

Pts line(double x0, double y0, double x1, double y1, int n, double z = 0) {
    Pts p;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / (n - 1);
        p.push_back({x0 + t * (x1 - x0), y0 + t * (y1 - y0), z});
    }
    return p;
}

Pts concat(Pts a, const Pts &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A square loop of side s about (cx, cy), counter-clockwise seen from +z
// unless cw, from its lower-left corner, `per` points a side, closed.
Pts square(double cx, double cy, double s, int per, bool cw = false) {
    const double h = s / 2;
    Pts c = {{cx - h, cy - h, 0}, {cx + h, cy - h, 0}, {cx + h, cy + h, 0}, {cx - h, cy + h, 0}};
    if (cw) std::swap(c[1], c[3]);
    Pts p;
    for (int k = 0; k < 4; ++k) {
        Pts side = line(c[k][0], c[k][1], c[(k + 1) % 4][0], c[(k + 1) % 4][1], per + 1);
        side.pop_back();
        p = concat(p, side);
    }
    p.push_back(p.front());
    return p;
}

// Codes of the module's records, in order (the catalogue's text first).
std::vector<std::pair<int, int>> loggedCodes() {
    std::vector<std::pair<int, int>> out;
    for (const hy::LogRecord &r : m5test::moduleRecords()) {
        int found = -1, cat = -1;
        for (int c : {1, 11, 16, 17, 24})
            if (r.text.rfind(RkErrMsg(RkMill5ErrID(), c), 0) == 0) found = c, cat = 0;
        if (found < 0 && r.text.rfind(RkErrMsg(RkTlprjErrID(), 27), 0) == 0) found = 27, cat = 1;
        out.emplace_back(cat, found);
    }
    return out;
}

double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// Distance from p to the polyline.
double toLine(const double *p, const Pts &l) {
    double best = 1e300;
    for (size_t i = 1; i < l.size(); ++i) {
        double seg[6] = {l[i - 1][0], l[i - 1][1], l[i - 1][2], l[i][0], l[i][1], l[i][2]}, foot[3], t;
        best = std::min(best, std::sqrt(RkDistPtSeg(p, seg, foot, &t)));
    }
    return best;
}

int run(const RefOp &r, M5FlowLine *rec, double d = 2, const char *start = "", int type = 13, int var = 0,
        const double *m = kIdentity) {
    const M5FlowSrc s = source(d, start);
    hy::clearLogRecords();
    return M5GetFlowLine(nullptr, &s, m, r.op, type, var, rec);
}

// ---- line building ------------------------------------------------------------

struct BuildRow {
    const char *name;
    int type, tpaths;
    std::function<void(RefOp &)> fill;
    int status;
    std::vector<std::pair<int, int>> logs;  // (catalogue 0 module / 1 tlprj, code)
    int rungs;                              // -1: the record as handed in
    double lenA, lenB;                      // lengths of lines A and B
};

TEST(FlowLineBuild, CutsBecomeTwoGuideLines) {
    const Pts a = line(0, 0, 10, 0, 11), b = line(0, 5, 10, 5, 11), far = {{50, 50, 0}, {60, 50, 0}};
    const std::vector<BuildRow> rows = {
        {"two lines", 13, 1, [&](RefOp &r) { r.cut(0, a), r.cut(0, b); }, 0, {}, 11, 10, 10},
        {"skipped types never count", 13, 1,
         [&](RefOp &r) {
             for (int t : {2, 3, 5, 18, 21, 30}) r.cut(0, far, t);
             r.cut(0, a);
             for (int t : {2, 3, 5, 18, 21, 30}) r.cut(0, far, t);
             r.cut(0, b);
             r.cut(0, far, 30);
         },
         0, {}, 11, 10, 10},
        {"a type-20 cut only breaks", 13, 1, [&](RefOp &r) { r.cut(0, a), r.cut(0, b), r.cut(0, far, 20); }, 0, {}, 11, 10, 10},
        {"a type-20 cut breaks a line in two", 13, 1,
         [&](RefOp &r) { r.cut(0, line(0, 0, 5, 0, 6)), r.cut(0, far, 20), r.cut(0, line(5, 0, 10, 0, 6)), r.cut(0, b); }, 1,
         {{0, 24}}, -1, 0, 0},
        {"a gap within d/2 joins", 13, 1,
         [&](RefOp &r) { r.cut(0, line(0, 0, 5, 0, 6)), r.cut(0, line(5.9, 0, 10, 0, 5)), r.cut(0, b); }, 0, {}, -2, 10, 10},
        {"a gap above d/2 breaks", 13, 1,
         [&](RefOp &r) { r.cut(0, line(0, 0, 5, 0, 6)), r.cut(0, line(6.1, 0, 10, 0, 5)), r.cut(0, b); }, 1, {{0, 24}}, -1, 0,
         0},
        {"joints repeat no point", 13, 1,
         [&](RefOp &r) { r.cut(0, line(0, 0, 5, 0, 6)), r.cut(0, line(5, 0, 10, 0, 6)), r.cut(0, b); }, 0, {}, 11, 10, 10},
        {"three lines", 13, 1, [&](RefOp &r) { r.cut(0, a), r.cut(0, b), r.cut(0, far); }, 1, {{0, 24}}, -1, 0, 0},
        {"one line", 13, 1, [&](RefOp &r) { r.cut(0, a); }, 1, {{0, 24}}, -1, 0, 0},
        {"two tool paths", 13, 2, [&](RefOp &r) { r.cut(0, a), r.cut(1, b); }, 0, {}, 11, 10, 10},
        {"a tool path without cuts", 13, 2, [&](RefOp &r) { r.cut(0, a), r.cut(0, b); }, 0, {{1, 27}}, 11, 10, 10},
        {"three tool paths", 13, 3, [&](RefOp &r) { r.cut(0, a), r.cut(1, b), r.cut(2, far); }, 0, {{1, 27}}, -1, 0, 0},
        {"no tool path", 13, 0, [](RefOp &) {}, 0, {{1, 27}}, -1, 0, 0},
        {"an entry that is no cut", 13, 1,
         [&](RefOp &r) {
             r.cut(0, a);
             OmSetObjClass(RgOm, 9999, 300);
             CmDbAddToolPathEntry(r.tpaths[0], 9999);
             r.cut(0, b);
         },
         1, {{0, 16}}, -1, 0, 0},
        {"another operation type", 12, 1, [&](RefOp &r) { r.cut(0, a), r.cut(0, b); }, 1, {{0, 17}}, -1, 0, 0},
        {"a line of no length", 13, 1, [&](RefOp &r) { r.cut(0, a), r.cut(0, {{0, 5, 0}, {0, 5, 0}}); }, 1, {{0, 24}}, -1, 0, 0},
    };
    for (const BuildRow &row : rows) {
        SCOPED_TRACE(row.name);
        RefOp r(row.type, row.tpaths);
        row.fill(r);
        Flow f;
        // A record handed in with rungs of its own.
        ASSERT_EQ(RkMemAllocZero(5 * sizeof(M5FlowRung), &f.rec.rungs), 0);
        f.rec.n = 3, f.rec.cap = 5;
        f.rec.rungs[2].sA = 99;
        EXPECT_EQ(run(r, &f.rec, 2, "", row.type), row.status);
        EXPECT_EQ(loggedCodes(), row.logs);
        if (row.rungs == -1) {
            EXPECT_EQ(f.rec.n, 3);
            EXPECT_EQ(f.rec.rungs[2].sA, 99);
            continue;
        }
        if (row.rungs >= 0) {
            EXPECT_EQ(f.rec.n, row.rungs);
        }
        ASSERT_GE(f.rec.n, 2);
        const M5FlowRung &last = f.rec.rungs[f.rec.n - 1];
        EXPECT_NEAR(last.sA, row.lenA, 1e-9);
        EXPECT_NEAR(last.sB, row.lenB, 1e-9);
        EXPECT_EQ(f.rec.rungs[0].sA, 0);
        for (int k = 1; k < f.rec.n; ++k) {
            EXPECT_GT(f.rec.rungs[k].sA + f.rec.rungs[k].sB, f.rec.rungs[k - 1].sA + f.rec.rungs[k - 1].sB);
            EXPECT_TRUE(std::isfinite(f.rec.rungs[k].ptA.pt[0]) && std::isfinite(f.rec.rungs[k].ptB.pt[0]));
        }
        EXPECT_LE(f.rec.minLen, f.rec.maxLen);
        EXPECT_NEAR(f.rec.minLen, 5, 1e-9);
    }
}

TEST(FlowLineBuild, ALineComingBackWithinHalfDClosesOnItsFirstPoint) {
    RefOp r;
    // Four points out, then one back within d/2 of the start; the rest of
    // that cut and a later cut starting near it add nothing.
    r.cut(0, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0.5, 0}, {0, 2, 0}});
    r.cut(0, {{0, 0.2, 0}, {1, 1, 0}});
    r.cut(0, square(2, 2, 12, 4));
    Flow f;
    ASSERT_EQ(run(r, &f.rec), 0);
    const M5FlowRung &first = f.rec.rungs[0], &last = f.rec.rungs[f.rec.n - 1];
    EXPECT_EQ(std::memcmp(first.ptA.pt, last.ptA.pt, sizeof first.ptA.pt), 0);
    EXPECT_NEAR(last.sA, 16, 1e-9);  // the square of side 4, closed exactly
    for (int k = 0; k < f.rec.n; ++k) EXPECT_LE(toLine(f.rec.rungs[k].ptA.pt, square(2, 2, 4, 1)), 1e-9);
}

TEST(FlowLineBuild, TypeSeventyTwoFlagsAVariableAboveTheSourceLength) {
    struct Row {
        const char *name;
        int var;         // variable index handed in
        double value;    // its value in the database (NaN: none)
        double unit;     // RgCfLin
        int flag;
    } rows[] = {{"above d", 4, 3, 1, -1},       {"at d", 4, 2, 1, 0},      {"scaled below d", 4, 3, 2, 0},
                {"no variable index", 0, 3, 1, 0}, {"missing variable", 5, NAN, 1, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RefOp r(72);
        r.cut(0, line(0, 0, 10, 0, 11)), r.cut(0, line(0, 5, 10, 5, 11));
        if (!std::isnan(row.value)) CmDbSetOpVariable(r.op, 4, row.value);
        RgCfLin = row.unit;
        Flow f;
        EXPECT_EQ(run(r, &f.rec, 2, "", 72, row.var), 0);
        RgCfLin = 1;
        EXPECT_EQ(f.rec.flag, row.flag);
    }
    // Type 13 never reads a variable.
    RefOp r(13);
    r.cut(0, line(0, 0, 10, 0, 11)), r.cut(0, line(0, 5, 10, 5, 11));
    CmDbSetOpVariable(r.op, 4, 100);
    Flow f;
    EXPECT_EQ(run(r, &f.rec, 2, "", 13, 4), 0);
    EXPECT_EQ(f.rec.flag, 0);
}

// ---- orientation and line A --------------------------------------------------------

TEST(FlowLineOrient, SecondLineRunsLikeTheFirstAndTheNearerIsLineA) {
    struct Row {
        const char *name;
        Pts first, second;
        const char *start;
        bool aIsSecond;      // line A holds the second line's points
        bool sameSense;      // check: the two lines' first segments agree
    };
    const std::vector<Row> rows = {
        {"opposite loops", square(0, 0, 10, 5), square(0, 0, 20, 5, true), "", false, false},
        {"opposite open lines", line(0, 0, 10, 0, 11), line(10, 5, 0, 5, 11), "", false, true},
        {"open with closed", line(-10, -10, 10, -10, 11), square(0, 0, 10, 5), "", false, false},
        {"equal distances keep the first", line(0, -5, 10, -5, 11), line(0, 5, 10, 5, 11), "0,0,0", false, true},
        {"start point nearer the second", line(0, 0, 10, 0, 11), line(0, 5, 10, 5, 11), "0,4,0", true, true},
        // An open line 3 from the start point, a closed one 2 from it: the
        // closed one is nearer, squared distances compared with squared.
        {"closed nearer than open", line(0, -3, 10, -3, 11), square(0, 9.5, 15, 5), "0,0,0", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RefOp r;
        r.cut(0, row.first), r.cut(0, row.second);
        Flow f;
        ASSERT_EQ(run(r, &f.rec, 2, row.start), 0);
        ASSERT_GE(f.rec.n, 3);
        const Pts &A = row.aIsSecond ? row.second : row.first, &B = row.aIsSecond ? row.first : row.second;
        for (int k = 0; k < f.rec.n; ++k) {
            EXPECT_LE(toLine(f.rec.rungs[k].ptA.pt, A), 1e-9) << "rung " << k;
            EXPECT_LE(toLine(f.rec.rungs[k].ptB.pt, B), 1e-9) << "rung " << k;
        }
        // Both run the same way round: the signed areas of the rung points
        // on A and on B agree.
        double areaA = 0, areaB = 0;
        for (int k = 1; k < f.rec.n; ++k) {
            const double *a0 = f.rec.rungs[k - 1].ptA.pt, *a1 = f.rec.rungs[k].ptA.pt;
            const double *b0 = f.rec.rungs[k - 1].ptB.pt, *b1 = f.rec.rungs[k].ptB.pt;
            areaA += a0[0] * a1[1] - a1[0] * a0[1], areaB += b0[0] * b1[1] - b1[0] * b0[1];
        }
        if (std::string(row.name) == "opposite loops") {
            EXPECT_GT(areaA * areaB, 0);
        }
        if (row.sameSense) {
            double dA[3], dB[3];
            for (int k = 0; k < 3; ++k)
                dA[k] = f.rec.rungs[1].ptA.pt[k] - f.rec.rungs[0].ptA.pt[k], dB[k] = f.rec.rungs[1].ptB.pt[k] - f.rec.rungs[0].ptB.pt[k];
            EXPECT_GT(dA[0] * dB[0] + dA[1] * dB[1] + dA[2] * dB[2], 0);
        }
    }
}

// ---- pairing --------------------------------------------------------------------------

std::vector<CamPt> camPts(const Pts &p) {
    std::vector<CamPt> out(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        std::memset(&out[i], 0, sizeof out[i]);
        out[i].u = 1;
        for (int k = 0; k < 3; ++k) out[i].pt[k] = p[i][k];
        out[i].normal[2] = 1;
    }
    return out;
}

Flow pair(double d, const Pts &a, const Pts &b) {
    Flow f;
    f.rec.minLen = 1e10, f.rec.maxLen = -1e10;
    const auto A = camPts(a), B = camPts(b);
    EXPECT_EQ(M5SetFlowLine(d, (int)A.size(), (int)B.size(), A.data(), B.data(), &f.rec), 0);
    return f;
}

TEST(FlowLinePair, EqualSpacingPairsVertexWithVertex) {
    const Pts a = line(0, 0, 10, 0, 11), b = line(0, 3, 10, 7, 11);
    Flow f = pair(2, a, b);
    ASSERT_EQ(f.rec.n, 11);
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(f.rec.rungs[k].ptA.pt[0], a[size_t(k)][0]);
        EXPECT_EQ(f.rec.rungs[k].ptB.pt[1], b[size_t(k)][1]);
    }
    EXPECT_NEAR(f.rec.minLen, 3, 1e-12);
    EXPECT_NEAR(f.rec.maxLen, 7, 1e-12);
}

// Lines of 11 and 7 points: every vertex of either line is in a rung, its
// partner at the same fraction of the other line within the tolerance.
void expectFractionsAgree(const M5FlowLine &rec, double LA, double LB, double tol) {
    for (int k = 0; k < rec.n; ++k) {
        EXPECT_NEAR(rec.rungs[k].sA / LA, rec.rungs[k].sB / LB, tol) << "rung " << k;
        EXPECT_NEAR(rec.rungs[k].len, dist(rec.rungs[k].ptA.pt, rec.rungs[k].ptB.pt), 1e-9);
    }
}

TEST(FlowLinePair, UnevenLinesMeetAtEqualFractions) {
    Pts a = line(0, 0, 10, 0, 11), b = line(0, 5, 4, 5, 3);
    b = concat(b, line(5, 5, 10, 5, 4));  // 7 points, spaced 2 then 5/3
    Flow f = pair(2, a, b);
    EXPECT_EQ(f.rec.rungs[f.rec.n - 1].sA, 10);
    EXPECT_NEAR(f.rec.rungs[f.rec.n - 1].sB, 10, 1e-12);
    expectFractionsAgree(f.rec, 10, 10, 0.01);
    for (const Pts *l : {&a, &b})
        for (const auto &v : *l) {
            bool met = false;
            for (int k = 0; k < f.rec.n; ++k)
                met = met || dist(l == &a ? f.rec.rungs[k].ptA.pt : f.rec.rungs[k].ptB.pt, v.data()) < 1e-12;
            EXPECT_TRUE(met) << v[0] << " " << v[1];
        }
}

// A copy scaled by 100 with d scaled too gives the scaled rungs: the
// fraction tolerance stays at 1 % and never pairs everything by index.
TEST(FlowLinePair, AScaledCopyGivesTheScaledRungs) {
    Pts a = line(0, 0, 10, 0, 11), b = concat(line(0, 5, 4, 5, 3), line(5, 5, 10, 5, 4));
    Pts a100 = a, b100 = b;
    for (auto &p : a100)
        for (double &x : p) x *= 100;
    for (auto &p : b100)
        for (double &x : p) x *= 100;
    Flow f = pair(2, a, b), g = pair(200, a100, b100);
    ASSERT_EQ(f.rec.n, g.rec.n);
    for (int k = 0; k < f.rec.n; ++k) {
        EXPECT_NEAR(g.rec.rungs[k].sA, 100 * f.rec.rungs[k].sA, 1e-9);
        EXPECT_NEAR(g.rec.rungs[k].sB, 100 * f.rec.rungs[k].sB, 1e-9);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.rec.rungs[k].ptB.pt[c], 100 * f.rec.rungs[k].ptB.pt[c], 1e-9);
    }
    expectFractionsAgree(g.rec, 1000, 1000, 0.01);
}

TEST(FlowLinePair, OnePointLinesPairNothingOrOnlyTheFirstRung) {
    EXPECT_EQ(pair(2, {{0, 0, 0}}, {{0, 1, 0}}).rec.n, 0);
    Flow f = pair(2, {{0, 0, 0}}, line(0, 1, 10, 1, 5));
    EXPECT_EQ(f.rec.n, 1);
}

// ---- bad input and host failures -----------------------------------------------------

TEST(FlowLineFaults, BadInputIsRefusedAndHostFailuresPassUp) {
    RefOp r;
    r.cut(0, line(0, 0, 10, 0, 11)), r.cut(0, line(0, 5, 10, 5, 11));
    Flow f;
    const M5FlowSrc good = source(2), nanD = source(NAN), zeroD = source(0);
    double nanM[16];
    std::memcpy(nanM, kIdentity, sizeof nanM);
    nanM[3] = NAN;
    struct Row {
        const char *name;
        const M5FlowSrc *src;
        const double *m;
        M5FlowLine *rec;
    } bad[] = {{"null source", nullptr, kIdentity, &f.rec},
               {"null transform", &good, nullptr, &f.rec},
               {"null record", &good, kIdentity, nullptr},
               {"NaN length", &nanD, kIdentity, &f.rec},
               {"zero length", &zeroD, kIdentity, &f.rec},
               {"NaN transform", &good, nanM, &f.rec}};
    for (const Row &row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(M5GetFlowLine(nullptr, row.src, row.m, r.op, 13, 0, row.rec), 1);
        EXPECT_EQ(f.rec.n, 0);
        EXPECT_EQ(f.rec.rungs, nullptr);
    }
    // A transform that takes the cut points beyond the doubles.
    {
        double huge[16];
        std::memcpy(huge, kIdentity, sizeof huge);
        huge[0] = 1e308;
        Flow g;
        EXPECT_EQ(run(r, &g.rec, 2, "", 13, 0, huge), 1);
        EXPECT_EQ(g.rec.rungs, nullptr);
    }
    // Failing host queries: their code, no record.
    for (const char *query : {"tpaths", "tpath", "cutdata"}) {
        SCOPED_TRACE(query);
        CmDbFailQuery(query, 1, 777);
        Flow g;
        EXPECT_EQ(run(r, &g.rec), 777);
        EXPECT_TRUE(loggedCodes().empty());
        EXPECT_EQ(g.rec.rungs, nullptr);
        CmDbFailQuery(query, 0, 0);
    }
    // The alert level off: the same results, no record.
    hy::setAlertEnabled("hylog_mill5", false);
    Flow g;
    EXPECT_EQ(run(r, &g.rec, 2, "", 12), 1);
    EXPECT_TRUE(m5test::moduleRecords().empty());
    hy::setAlertEnabled("hylog_mill5", true);
}

TEST(FlowLineFaults, EveryAllocationFailureIsRefusedWithoutLeak) {
    RefOp r(13, 2);
    r.cut(0, line(0, 0, 10, 0, 11)), r.cut(0, line(10.5, 0, 20, 0, 9));
    r.cut(1, square(10, 20, 8, 6));
    const M5FlowSrc s = source(2, "0,0,0");
    Flow f;
    m5test::FaultSweep sw;
    sw.call = [&] { return M5GetFlowLine(nullptr, &s, kIdentity, r.op, 13, 0, &f.rec); };
    sw.cleanup = [&] {
        RkMemFree(&f.rec.rungs);
        std::memset(&f.rec, 0, sizeof f.rec);
    };
    sw.nomemLogs = {{RkMill5ErrID(), 11}};
    // The host's own arrays refused come back without a record.
    sw.nomemLogOptional = true;
    sw.fromOn = true;
    const auto counts = m5test::runSweep(sw);
    EXPECT_GT(counts.allocRuns, 8);
}


// ---- real parts ---------------------------------------------------------------------------

// Every rung point lies on its own source line; the two lines end in the
// last rung.
void expectRungsOnLines(const M5FlowLine &rec, const Pts &l0, const Pts &l1) {
    ASSERT_GE(rec.n, 2);
    const bool aIs0 = toLine(rec.rungs[0].ptA.pt, l0) < 1e-9;
    const Pts &A = aIs0 ? l0 : l1, &B = aIs0 ? l1 : l0;
    for (int k = 0; k < rec.n; ++k) {
        ASSERT_LE(toLine(rec.rungs[k].ptA.pt, A), 1e-9) << "rung " << k;
        ASSERT_LE(toLine(rec.rungs[k].ptB.pt, B), 1e-9) << "rung " << k;
        const double la = std::hypot(rec.rungs[k].ptA.normal[0], rec.rungs[k].ptA.normal[1], rec.rungs[k].ptA.normal[2]);
        EXPECT_NEAR(la, 1, 1e-9);
    }
    double lenA = 0, lenB = 0;
    for (size_t i = 1; i < A.size(); ++i) lenA += dist(A[i].data(), A[i - 1].data());
    for (size_t i = 1; i < B.size(); ++i) lenB += dist(B[i].data(), B[i - 1].data());
    EXPECT_NEAR(rec.rungs[rec.n - 1].sA, lenA, 1e-9 * lenA);
    EXPECT_NEAR(rec.rungs[rec.n - 1].sB, lenB, 1e-9 * lenB);
}

TEST(FlowLineParts, MatBoundaryEdgesAndSectionsGiveRungsOnTheirLines) {
    m5test::MatFace mat;
    ASSERT_TRUE(mat.ok);
    Pts e0, a0, e2, a2;
    mat.edge(0, e0, a0);
    mat.edge(2, e2, a2);
    ASSERT_GE(e0.size(), 3u);
    ASSERT_GE(e2.size(), 3u);
    for (int nTp : {1, 2}) {
        SCOPED_TRACE(nTp == 1 ? "edges in one tool path" : "edges in two tool paths");
        RefOp r(13, nTp);
        m5test::writeAsCuts(r.tpaths[0], e0, a0, 7);
        m5test::writeAsCuts(r.tpaths[size_t(nTp - 1)], e2, a2, 5);
        Flow f;
        ASSERT_EQ(run(r, &f.rec, 0.01), 0);
        expectRungsOnLines(f.rec, e0, e2);
    }
    Pts s8, n8, s20, n20;
    mat.section(8, 82, s8, n8);
    mat.section(20, 158, s20, n20);
    ASSERT_EQ(s8.size(), 83u);
    ASSERT_EQ(s20.size(), 159u);
    RefOp r(13, 1);
    m5test::writeAsCuts(r.tpaths[0], s8, n8, 20);
    m5test::writeAsCuts(r.tpaths[0], s20, n20, 30);
    Flow f;
    ASSERT_EQ(run(r, &f.rec, 0.01, "860,830,0"), 0);
    // Line A is the larger loop (nearer the start point), turned to begin
    // there; both still lie on their sections.
    expectRungsOnLines(f.rec, s20, s8);
    EXPECT_LE(toLine(f.rec.rungs[0].ptA.pt, s20), 1e-9);
    EXPECT_NEAR(f.rec.rungs[0].ptA.pt[0], 865, 0.1);
}


// A two-pass one-way plane cut over mount_rush.stl written into a tool
// path with its approach, retract and link moves: only the cutting moves
// give guide points, and every rung point lies on its pass.
TEST(FlowLineParts, APlaneCutsToolPathGivesItsTwoPasses) {
    const std::string dir = m5test::sharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "shared data missing";
    kelq::Mesh mesh;
    std::string msg;
    ASSERT_TRUE(kelq::readStl(dir + "/stl/mount_rush.stl", mesh, nullptr, &msg)) << msg;
    kelq::orientOutward(mesh);
    m5test::SurfaceSet part({&mesh});
    const double *box = part.srfs[0].map->box;
    const double width = box[1] - box[0];
    const m5test::CutTool tool(10, 5);
    ASSERT_EQ(tool.status, 0);
    m5test::PlaneCutOp op(part.n, part.srfs, 0.1, 0.35 * width, true);
    const M5AppRetData ar = m5test::DriverLeadsAndLinks(1);

    RefOp r(13, 1);
    void *ctx = CmDbToolPathContext(r.tpaths[0]);
    int nPasses = 0, cap = 0, count = 0, nIds = 0;
    M5Pass *passes = nullptr;
    M5CutLocList *list = nullptr;
    int *ids = nullptr;
    ASSERT_EQ(op.run(tool, &nPasses, &passes), 0);
    ASSERT_EQ(nPasses, 2);
    for (int i = 0; i < nPasses; ++i) {
        double pbox[6];
        ASSERT_EQ(RkAddM5Plncut(op.cut.kind, &passes[i], ctx, 0.1, 0, 0, &cap, &count, &list, pbox), 0);
    }
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    ASSERT_EQ(RkM5AppRet(&tool.prof, &tool.rec, &op.params, &op.cut, &ar, nullptr, 0.0, ctx, nullptr, nullptr, count,
                         list, &nIds, &ids, opBox),
              0);
    // The passes as the cutting moves give them, and the other moves.
    std::vector<Pts> lines;
    int others = 0;
    for (int id = 1; id <= CmDbCutCount(); ++id) {
        CmDbCutInfo info;
        ASSERT_EQ(CmDbGetCut(id, &info), 0);
        ASSERT_EQ(info.tpath, r.tpaths[0]);
        if (info.type != 1) {
            ++others;
            continue;
        }
        std::vector<M5CutLoc> pts((size_t)info.n);
        CmDbGetCutPoints(id, pts.data(), info.n);
        if (lines.empty() || dist(lines.back().back().data(), pts[0].tip) > 0.005) lines.emplace_back();
        for (const M5CutLoc &q : pts) lines.back().push_back({q.tip[0], q.tip[1], q.tip[2]});
    }
    EXPECT_GT(others, 3);
    ASSERT_EQ(lines.size(), 2u);
    Flow f;
    // A source length below the points' spacing: no pass closes on itself.
    ASSERT_EQ(run(r, &f.rec, 0.01), 0);
    expectRungsOnLines(f.rec, lines[0], lines[1]);
    for (int i = 0; i < nPasses; ++i) RkMemFree(&passes[i].locs);
    RkMemFree(&passes);
    RkMemFree(&ids);
    for (int i = 0; i < count; ++i) RkMemFree(&list[i].recs);
    RkMemFree(&list);
}

}  // namespace
