// Projected linking move: the corner and straight cases, the angle wrap,
// links over a ridge, a step and a narrow rib checked with the exact gouge
// checker, and failures.
#include "areacln/M5Refine.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/gouge.h"
#include "support/fixtures.h"
#include "support/gouge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

const double kDown[3] = {0, 0, -1};
const double kTol = 0.01;

// An upright location on piece `srf` whose contact names that surface.
M5ToolLoc loc(double x, double y, double z, double param, int srf = 0) {
    M5ToolLoc l = m5test::uprightLoc(x, y, z, 1, srf, param);
    l.hit.srf = srf;
    return l;
}

struct Link {
    int st = 0;
    int n = 0;
    M5ToolLoc *out = nullptr;
    ~Link() { M5Free(&out); }
};

long long allocCalls() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.calls;
}

void run(Link &l, const M5ToolProfile *prof, const SurfaceSet *set, const M5ToolLoc &a, const M5ToolLoc &b,
         int kind = 3, double maxAng = 0.2, const M5SrfRec *check = nullptr, int nCheck = 0) {
    l.st = RkM5PrjLinkMove(kTol, prof, set ? set->n : 0, set ? set->srfs : nullptr, nCheck, check, kind, 0, nullptr,
                           maxAng, kDown, &a, &b, &l.n, &l.out);
}

// Signed distance at which the tool standing at `tip` touches the part
// along -z (negative: it sinks in).
double clearance(const SurfaceSet &set, const M5ToolProfile *prof, const double tip[3]) {
    double up[3] = {0, 0, 1}, start[3] = {tip[0], tip[1], tip[2] + 100};
    M5PrjHit h;
    M5HitFresh(&h);
    double d;
    if (RkM5AreaPrjSrf(1e-4, prof, 0, nullptr, set.n, set.srfs, up, start, kDown, -1, &d, &h) != 0) return 1e20;
    return d - 100;
}

// Every location of a link and every move between two of them keeps the
// tool within tol of the part.
void expectClear(const Link &l, const kelq::Mesh &mesh, const M5ToolProfile *prof) {
    const kelq::GougeChecker check({&mesh}, *prof);
    const kelq::Gouge g = check.pass(l.out, l.n, kTol);
    EXPECT_LE(g.depth, kTol) << "move " << g.index << " at " << g.t << ", tip (" << g.tip[0] << ", " << g.tip[1]
                             << ", " << g.tip[2] << ")";
}

// A floor z = 0 over 100 x 100 with a rib across it: a ridge along y at
// x = `at`, `h` high, with flanks of slope 1.
kelq::Mesh ribbedFloor(double at, double h) {
    kelq::Mesh m;
    const double xs[5] = {0, at - h, at, at + h, 100}, zs[5] = {0, 0, h, 0, 0};
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i < 5; ++i) m.addVert(xs[i], 100.0 * j, zs[i], xs[i], 100.0 * j);
    for (int i = 0; i < 4; ++i) {
        m.addTri(i, i + 1, i + 6);
        m.addTri(i, i + 6, i + 5);
    }
    return m;
}

// A ledge z = h over x < 50 with a vertical edge down to a floor z = 0,
// over 0 <= y <= 100.
kelq::Mesh ledge(double h) {
    kelq::Mesh m;
    const double xs[4] = {0, 50, 50, 100}, zs[4] = {h, h, 0, 0};
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i < 4; ++i) m.addVert(xs[i], 100.0 * j, zs[i], xs[i] + zs[i], 100.0 * j);
    for (int i = 0; i < 3; ++i) {
        m.addTri(i, i + 1, i + 5);
        m.addTri(i, i + 5, i + 4);
    }
    return m;
}

} // namespace

TEST(PrjLinkMove, EndsThatAgreeNeedNoProjection) {
    Profile ball(4, 0, 2);
    kelq::Mesh p = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&p});
    M5ToolLoc a = loc(10, 10, 0, 1), b = loc(10.005, 10, 0, 1);
    long long before = allocCalls();
    Link l;
    run(l, ball, &set, a, b);
    ASSERT_EQ(l.st, 0);
    ASSERT_EQ(l.n, 2);
    EXPECT_EQ(l.out[0].tip[0], a.tip[0]);
    EXPECT_EQ(l.out[1].tip[0], b.tip[0]);
    EXPECT_EQ(allocCalls() - before, 2);  // the stack and the output: no projection
}

TEST(PrjLinkMove, StraightLinkOnTheSurfaceStaysOneMove) {
    Profile ball(4, 0, 2);
    kelq::Mesh p = kelq::makeSample(kelq::Sample::FlatPlane, 10);
    SurfaceSet set({&p});
    M5ToolLoc a = loc(10, 10, 0, 1), b = loc(40, 10, 0, 2);
    Link l;
    run(l, ball, &set, a, b);
    ASSERT_EQ(l.st, 0);
    ASSERT_EQ(l.n, 2);
    EXPECT_EQ(l.out[1].param, 2);
    expectClear(l, p, ball);
}

TEST(PrjLinkMove, StepAlongTheProjectionDirectionGoesThroughACorner) {
    Profile ball(4, 0, 2);
    // No surface under the corner: it stays where it was built, on the
    // projection line of the deeper end at the level of the other.
    M5ToolLoc a = loc(0, 0, 5, 1, -1), b = loc(10, 0, 0, 1, -1);
    Link l;
    run(l, ball, nullptr, a, b);
    ASSERT_EQ(l.st, 0);
    ASSERT_EQ(l.n, 3);
    EXPECT_NEAR(l.out[1].tip[0], 10, 1e-12);
    EXPECT_NEAR(l.out[1].tip[2], 5, 1e-12);
    // And the other way round: the corner stands above the deeper start.
    Link r;
    run(r, ball, nullptr, b, a);
    ASSERT_EQ(r.st, 0);
    ASSERT_EQ(r.n, 3);
    EXPECT_NEAR(r.out[1].tip[0], 10, 1e-12);
    EXPECT_NEAR(r.out[1].tip[2], 5, 1e-12);
}

TEST(PrjLinkMove, AnglesMoreThanHalfATurnApartWrap) {
    Profile ball(4, 0, 2);
    const double s = std::sin(0.35), c = std::cos(0.35);
    M5ToolLoc a = loc(0, 0, 0, 0.1, -1), b = loc(10, 0, 0, 6.2, -1);
    a.axis[0] = s, a.axis[2] = c, b.axis[0] = -s, b.axis[2] = c;
    for (int kind : {4, 3}) {
        Link l;
        run(l, ball, nullptr, a, b, kind);
        ASSERT_EQ(l.st, 0);
        const M5ToolLoc *mid = nullptr;
        for (int i = 0; i < l.n; ++i)
            if (l.out[i].param == 3.15) mid = &l.out[i];
        ASSERT_NE(mid, nullptr) << kind;
        EXPECT_NEAR(mid->axis[2], kind == 4 ? -1 : 1, 1e-12) << kind;
        EXPECT_NEAR(mid->prjDir[2], kind == 4 ? 1 : -1, 1e-12) << kind;
        EXPECT_EQ(l.out[l.n - 1].param, 6.2);
    }
}

TEST(PrjLinkMove, LinksOverARidgeAndAStepStayAboveThePart) {
    Profile ball(4, 0, 2);
    // A ridge: the dome of the hemisphere between two points on its foot.
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 24);
    SurfaceSet ridge({&dome});
    {
        const double p0[3] = {-30, 0, 0}, p1[3] = {30, 0, 0};
        double z0 = -clearance(ridge, ball, p0), z1 = -clearance(ridge, ball, p1);
        M5ToolLoc a = loc(-30, 0, z0, 0), b = loc(30, 0, z1, 1);
        Link l;
        run(l, ball, &ridge, a, b);
        ASSERT_EQ(l.st, 0);
        EXPECT_GT(l.n, 10);
        EXPECT_EQ(l.out[l.n - 1].param, 1);
        expectClear(l, dome, ball);
        // It climbs over the top.
        double top = -1e9;
        for (int i = 0; i < l.n; ++i) top = std::fmax(top, l.out[i].tip[2]);
        EXPECT_NEAR(top, 40, 0.5);
    }
    // A step: floor z = 0 up a wall at y = 50 to z = 20, both ways.
    kelq::Mesh stepMesh = kelq::makeSample(kelq::Sample::Step, 40);
    SurfaceSet step({&stepMesh});
    // With equal parameters the step goes through a corner.
    for (int k = 0; k < 4; ++k) {
        const bool up = k % 2 == 0, corner = k >= 2;
        SCOPED_TRACE(std::string(up ? "up" : "down") + (corner ? " through a corner" : ""));
        M5ToolLoc lo = loc(50, 30, 0, corner ? 0 : up ? 0 : 1), hi = loc(50, 70, 20, corner ? 0 : up ? 1 : 0);
        Link l;
        run(l, ball, &step, up ? lo : hi, up ? hi : lo);
        ASSERT_EQ(l.st, 0);
        expectClear(l, stepMesh, ball);
        if (corner) {
            ASSERT_EQ(l.n, 3);
            EXPECT_NEAR(l.out[1].tip[1], 30, 1e-9);  // above the deeper end
            EXPECT_NEAR(l.out[1].tip[2], 20, 1e-9);            // at the upper end's level
        }
    }
}

TEST(PrjLinkMove, LongStepsAreSampledBetweenTheirEnds) {
    // A rib a quarter of the way along a link over a floor: every middle
    // location the halving makes lies on the floor, and a step accepted on
    // its middle alone runs straight through the rib.
    Profile ball(4, 0, 2);
    struct Case {
        double at, h;
    };
    for (const Case &k : {Case{30, 1}, Case{30, 0.05}, Case{62, 0.2}}) {
        SCOPED_TRACE("rib at x = " + std::to_string(k.at) + ", " + std::to_string(k.h) + " high");
        kelq::Mesh floor = ribbedFloor(k.at, k.h);
        SurfaceSet set({&floor});
        M5ToolLoc a = loc(10, 50, 0, 0), b = loc(90, 50, 0, 80);
        for (int way = 0; way < 2; ++way) {
            Link l;
            run(l, ball, &set, way ? b : a, way ? a : b);
            ASSERT_EQ(l.st, 0);
            ASSERT_GE(l.n, 2);
            EXPECT_EQ(l.out[l.n - 1].param, way ? 0 : 80);
            expectClear(l, floor, ball);
        }
    }
}

TEST(PrjLinkMove, StepsOffTheEdgeOfALedgeGoRoundTheEdge) {
    // A flat tool of radius 5 rests on a ledge until its rim leaves the
    // edge at x = 55. The link starts on the ledge just inside that; its
    // halving ends in a step 0.013 across whose middle still stands on the
    // ledge, within tol of the upper end, and whose samples, lifted, fall
    // back within tol of it too. Taken straight, that step sinks into the
    // edge close to its upper end by 0.012.
    Profile flat(10, 0, 0);
    struct Case {
        double h, inside, reach;  // ledge height; the start inside the edge; the link's length across
    };
    for (const Case &c : {Case{0.643, 0.0122, 0.832}, Case{0.9, 0.0122, 0.832}}) {
        kelq::Mesh m = ledge(c.h);
        SurfaceSet set({&m});
        const M5ToolLoc a = loc(55 - c.inside, 50, c.h, 0), b = loc(55 - c.inside + c.reach, 50, 0, 1);
        ASSERT_LE(m5test::gougeDepth(flat, a.tip, a.axis, m), 1e-12);
        ASSERT_LE(m5test::gougeDepth(flat, b.tip, b.axis, m), 1e-12);
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(testing::Message() << "ledge " << c.h << " high, " << c.inside << " inside its edge"
                                            << (way ? ", up onto it" : ", down off it"));
            Link l;
            run(l, flat, &set, way ? b : a, way ? a : b);
            ASSERT_EQ(l.st, 0);
            ASSERT_GE(l.n, 2);
            EXPECT_EQ(l.out[l.n - 1].param, way ? 0 : 1);
            expectClear(l, m, flat);
        }
    }
}

TEST(PrjLinkMove, FailuresFreeTheOutput) {
    Profile ball(4, 0, 2);
    kelq::Mesh dome = kelq::makeSample(kelq::Sample::Hemisphere, 12);
    SurfaceSet set({&dome});
    M5ToolLoc a = loc(-30, 0, 0, 0), b = loc(30, 0, 0, 1);
    // The abort met inside a projection (3), and the hook's own value met
    // by the link's own poll.
    for (int answer : {3, 9}) {
        KelqAbortAtPoll(answer == 3 ? 2 : 1, answer);
        Link l;
        run(l, ball, &set, a, b);
        KelqAbortAtPoll(0, 0);
        EXPECT_EQ(l.st, answer);
        EXPECT_EQ(l.n, 0);
        EXPECT_EQ(l.out, nullptr);
    }
    // Every allocation in turn, with a caller's array handed in.
    Link ok;
    run(ok, ball, &set, a, b);
    ASSERT_EQ(ok.st, 0);
    for (long long k = 1;; ++k) {
        Link l;
        ASSERT_EQ(M5Alloc(&l.out, 200), 0);
        KelqMemFailAt(k, 0);
        run(l, ball, &set, a, b);
        KelqMemClearFault();
        if (l.st == 0) {
            EXPECT_EQ(l.n, ok.n);
            break;
        }
        // Inside a projection too the failure ends the link: a link not laid
        // onto the surfaces is never handed back.
        EXPECT_EQ(l.st, KELQ_MEM_NOMEM);
        EXPECT_EQ(l.n, 0);
        EXPECT_EQ(l.out, nullptr);
        ASSERT_LT(k, 10000);
    }
    for (auto &r : m5test::moduleRecords()) EXPECT_EQ(r.path, "src/areacln/RkM5AreaPrjSrf");
}
