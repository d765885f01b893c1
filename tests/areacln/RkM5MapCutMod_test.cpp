// Reduction of tool-location lists: smooth runs taken over, steps subdivided
// at projected middle locations, plane-cut corners, cell-entry locations,
// merging, the pair with the refinement, termination on adversarial lists,
// and failures.
#include "areacln/M5Areacln.h"
#include "support/fixtures.h"
#include "utils/M5Utils.h"

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using m5test::Profile;
using m5test::SurfaceSet;

namespace {

constexpr double kTol = 0.01, kR = 5, kDeg = M_PI / 180;
const double kDown[3] = {0, 0, -1};

M5ToolLoc blank(double param) {
    M5ToolLoc l;
    std::memset(&l, 0, sizeof l);
    l.kind = 1, l.pieceId = 0, l.param = param;
    l.axis[2] = 1;
    l.prjDir[2] = -1;
    M5HitFresh(&l.hit);
    return l;
}

// A location with its tip at (x, y, z) resting on a contact of surface 0
// with an upward normal.
M5ToolLoc at(double x, double y, double z, double param) {
    M5ToolLoc l = blank(param);
    l.tip[0] = x, l.tip[1] = y, l.tip[2] = z;
    l.hit.srf = 0;
    l.hit.pt[0] = x, l.hit.pt[1] = y, l.hit.pt[2] = z;
    l.hit.normal[2] = 1;
    return l;
}

long long allocCalls() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.calls;
}

// Signed distance at which the tool standing at `tip` (vertical axis)
// touches the set along -z from above (negative: it sinks in); 1e20 when it
// touches nothing.
double clearance(const SurfaceSet &set, const M5ToolProfile *prof, const double tip[3]) {
    const double up[3] = {0, 0, 1}, start[3] = {tip[0], tip[1], tip[2] + 100};
    M5PrjHit h;
    M5HitFresh(&h);
    double d;
    if (RkM5AreaPrjSrf(1e-4, prof, 0, nullptr, set.n, set.srfs, up, start, kDown, -1, &d, &h) != 0) return 1e20;
    return d - 100;
}

// The location of a ball dropped along -z at (x, y) onto the set, with its
// contact; param is x.
M5ToolLoc dropped(const SurfaceSet &set, const M5ToolProfile *prof, double x, double y, double param) {
    M5ToolLoc l = blank(param);
    l.tip[0] = x, l.tip[1] = y, l.tip[2] = 200;
    double d;
    EXPECT_EQ(RkM5AreaPrjSrf(1e-4, prof, 0, nullptr, set.n, set.srfs, l.axis, l.tip, l.prjDir, 0, &d, &l.hit), 0);
    l.tip[2] -= d;
    return l;
}

struct Reduce : testing::Test {
    kelq::Mesh floorMesh = kelq::makeSample(kelq::Sample::FlatPlane);
    SurfaceSet plane{{&floorMesh}};
    Profile ball{10, 0, 5};
    M5OpParams params{};
    M5CutCtl cutCtl{};
    int leadFlag = 0, mode = 2;
    std::vector<M5ToolLoc> out;
    int status = -99;

    void SetUp() override {
        std::memset(&params, 0, sizeof params);
        params.tol = kTol;
        use(plane);
        std::memset(&cutCtl, 0, sizeof cutCtl);
        cutCtl.kind = 1;
        cutCtl.maxAngStep = 10 * kDeg;
    }
    void use(const SurfaceSet &part) { params.nPartSrf = part.n, params.partSrfs = part.srfs; }

    // Runs the reduction on a host copy of `in` (the stack) into a fresh
    // output; both arrays are freed here, the output copied to `out`.
    void reduce(const std::vector<M5ToolLoc> &in, const M5ToolProfile *prof = nullptr) {
        int inCap = static_cast<int>(in.size()), nIn = inCap, outCap = 0, nOut = -1;
        M5ToolLoc *stack = nullptr, *o = nullptr;
        ASSERT_EQ(RkMemAlloc(sizeof(M5ToolLoc) * (in.empty() ? 1 : in.size()), (void **)&stack), 0);
        if (!in.empty()) std::memcpy(stack, in.data(), sizeof(M5ToolLoc) * in.size());
        status = RkM5MapCutMod(kTol, prof ? prof : ball, &params, &cutCtl, leadFlag, mode, nullptr, &inCap, &nIn,
                               &stack, &outCap, &nOut, &o);
        EXPECT_EQ(nIn, static_cast<int>(in.size()));
        EXPECT_LE(nOut, o ? outCap : 0);
        out.assign(o, o + (o ? nOut : 0));
        RkMemFree(&stack);
        RkMemFree(&o);
    }
};

bool sameLoc(const M5ToolLoc &a, const M5ToolLoc &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST_F(Reduce, ShortListsLeaveTheOutputUntouched) {
    for (int n : {0, 1}) {
        std::vector<M5ToolLoc> in(n, at(10, 10, 0, 0));
        int inCap = 1, nIn = n, outCap = 7, nOut = -1;
        M5ToolLoc stack = at(10, 10, 0, 0), *stackPtr = &stack, *o = nullptr;
        long long before = allocCalls();
        EXPECT_EQ(RkM5MapCutMod(kTol, ball, &params, &cutCtl, 0, 2, nullptr, &inCap, &nIn, &stackPtr, &outCap,
                                &nOut, &o),
                  0);
        EXPECT_EQ(nOut, 0);
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(outCap, 7);
        EXPECT_EQ(allocCalls(), before);
    }
}

TEST_F(Reduce, StraightRunsOverAPlane) {
    enum Shape { Whole, WholeButTail, Ends };
    struct Case {
        const char *what;
        double spacing;
        int n;
        Shape shape;
        int projections;  // each allocates its segment boxes once
    } cases[] = {
        // Within the end-of-list gap (3 tol): nothing is projected.
        {"spacing 0.006", 0.006, 200, Whole, 0},
        // Between 0.5 tol and 2 R (plane cut): the fast path takes the run
        // up to the last two steps, which are projected and merge onto the
        // chord from the first location.
        {"spacing 2", 2, 30, WholeButTail, 2},
        // Longer than 2 R: every step is projected and the middle locations
        // merge away.
        {"spacing 15", 15, 7, Ends, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<M5ToolLoc> in;
        for (int i = 0; i < c.n; ++i) in.push_back(at(5 + c.spacing * i, 50, 0, i));
        long long before = allocCalls();
        reduce(in);
        ASSERT_EQ(status, 0);
        // The test's stack copy, the output, and the projections.
        EXPECT_EQ(allocCalls() - before, 2 + c.projections);
        std::vector<M5ToolLoc> want;
        for (int i = c.n - 1; i >= 0; --i)
            if (c.shape == Whole || i == 0 || i == c.n - 1 || (c.shape == WholeButTail && i >= 3)) want.push_back(in[i]);
        ASSERT_EQ(out.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(sameLoc(out[i], want[i])) << i;
    }
}

TEST_F(Reduce, ChordsOverTheHemisphereStayWithinTol) {
    kelq::Mesh domeMesh = kelq::makeSample(kelq::Sample::Hemisphere, 48);
    SurfaceSet dome{{&domeMesh}};
    use(dome);
    for (double spacing : {4.0, 9.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << "spacing " << spacing);
        std::vector<M5ToolLoc> in;
        for (double x = -36; x <= 36 + 1e-9; x += spacing) in.push_back(dropped(dome, ball, x, 3, x));
        if (in.back().param < 36) in.push_back(dropped(dome, ball, 36, 3, 36));
        reduce(in);
        ASSERT_EQ(status, 0);
        ASSERT_GE(out.size(), 2u);
        EXPECT_TRUE(sameLoc(out.front(), in.back()));
        EXPECT_TRUE(sameLoc(out.back(), in.front()));
        double worst = 0;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            // In the order of the list: the parameter falls along the output.
            EXPECT_LT(out[i + 1].param, out[i].param) << i;
            double mid[3];
            for (int k = 0; k < 3; ++k) mid[k] = 0.5 * (out[i].tip[k] + out[i + 1].tip[k]);
            worst = std::fmax(worst, std::fabs(clearance(dome, ball, mid)));
            EXPECT_LE(std::fabs(clearance(dome, ball, out[i].tip)), 0.1 * kTol) << i;
        }
        EXPECT_LE(worst, kTol);
        std::printf("spacing %g: %zu -> %zu locations, worst chord %g\n", spacing, in.size(), out.size(), worst);
    }
}
