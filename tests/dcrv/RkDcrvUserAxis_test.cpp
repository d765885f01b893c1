// User tool axes on drive curves: a table of attachments and fills, the
// host's axis text, and the fault sweep.
#include "dcrv/M5Dcrv.h"

#include "support/fixtures.h"
#include "support/sweep.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using P3 = std::array<double, 3>;

// Squared distance, so a limit compared with it is squared too: 1e-12 here stands for 1e-6 in
// length.
double dist2(const double *a, const double *b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Owns a one-record curve array built with the host's allocator. The destructor frees whatever
// point array the record holds at the end, so a call that inserts points may swap in a larger one.
// Copying is deleted because two owners would free the same memory.
struct Curve {
    int cap = 1, count = 1;
    Dcrv *d = nullptr;
    explicit Curve(const std::vector<P3> &pts) {
        EXPECT_EQ(RkMemAllocZero(int(sizeof(Dcrv)), &d), 0);
        d->n = int(pts.size());
        EXPECT_EQ(RkMemAllocZero(int(sizeof(DcrvPt)) * d->n, &d->pts), 0);
        for (int k = 0; k < d->n; ++k) std::memcpy(d->pts[k].pt, pts[k].data(), sizeof(P3));
        // The finish is told whether the curve is closed: kSquare repeats its first point and
        // counts as closed, while the ends of kOpen lie 20 apart.
        M5DcrvFinish(d, dist2(d->pts[0].pt, d->pts[d->n - 1].pt) < 1e-12);
    }
    ~Curve() {
        RkMemFree(&d->pts);
        RkMemFree(&d);
    }
    Curve(const Curve &) = delete;
};

// The vector must not be zero, since its length is the divisor.
P3 unit3(P3 v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

// The vector a fraction f of the way from unit a to unit b, turning evenly.
P3 turn(P3 a, P3 b, double f) {
    // The clamp keeps acos in its domain when rounding pushes the dot product of two unit vectors
    // just past 1.
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2], w = std::acos(std::clamp(c, -1.0, 1.0));
    // Needs directions that are neither equal nor opposite, as s would vanish. From x to z with f
    // = 1/3, w is 90 degrees, so ka = sin 60 = 0.866 and kb = sin 30 = 0.5.
    const double s = std::sin(w), ka = std::sin((1 - f) * w) / s, kb = std::sin(f * w) / s;
    return {ka * a[0] + kb * b[0], ka * a[1] + kb * b[1], ka * a[2] + kb * b[2]};
}

const std::vector<P3> kOpen = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
const std::vector<P3> kSquare = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};

} // namespace

TEST(DcrvUserAxis, AttachmentsAndFills) {
    const P3 z{0, 0, 1}, x{1, 0, 0}, xz = unit3({1, 0, 1}), yz = unit3({0, 1, 1});
    // Row-major, with the translation in the fourth column: the axis point at x = 5 lands at 15,
    // on the second segment.
    const double shift[16] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char *what;
        const std::vector<P3> *curve;
        const char *text;
        const double *m;
        int ownAxis;
        std::vector<P3> pts;   // the points after the call
        // On a closed curve the fill continues past the seam. With z at s = 10 and x at s = 20 on
        // the square of perimeter 40, the way back to z is 30 long: the corner at s = 30 has
        // turned a third, and the last point, at s = 40, two thirds. The first point is the same
        // place and gets the same axis.
        std::vector<P3> axes;  // their axes
    } cases[] = {
        {"one axis fills an open curve", &kOpen, "5,0,0,0,0,1", nullptr, 1,
         {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {z, z, z, z}},
        {"two axes on one segment stand in the order of the text", &kOpen, "7,0,0,1,0,1; 3,0,0,0,1,1", nullptr, 1,
         {{0, 0, 0}, {7, 0, 0}, {3, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {xz, xz, yz, yz, yz}},
        {"an axis outside every widened box is ignored", &kOpen, "50,50,0,0,0,1", nullptr, 0, kOpen,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"near a segment's end: that point's axis, no new point", &kOpen, "10,0.001,0,1,0,0", nullptr, 1, kOpen,
         {x, x, x}},
        {"near a segment's start", &kOpen, "0.000001,0,0,1,0,0", nullptr, 1, kOpen, {x, x, x}},
        {"the transform moves the axis point", &kOpen, "5,0,0,0,0,1", shift, 1,
         {{0, 0, 0}, {10, 0, 0}, {15, 0, 0}, {20, 0, 0}}, {z, z, z, z}},
        {"closed, first axis not at the first point: the wrap runs to the last point and on", &kSquare,
         "10,0,0,0,0,1;10,10,0,1,0,0", nullptr, 1, kSquare,
         {turn(x, z, 2.0 / 3), z, x, turn(x, z, 1.0 / 3), turn(x, z, 2.0 / 3)}},
        {"closed, first axis at the first point", &kSquare, "0,0,0,0,0,1;10,10,0,1,0,0", nullptr, 1, kSquare,
         {z, turn(z, x, 0.5), x, turn(x, z, 0.5), z}},
        {"a text the host refuses attaches nothing", &kOpen, "5,0,0,0,0,0", nullptr, 0, kOpen,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Curve cv(*c.curve);
        DcrvParams params{};
        params.tol = 0.01;
        // The zeroed params keep the last byte 0, so the text stays terminated even if it is cut.
        std::strncpy(params.userAxesText, c.text, sizeof params.userAxesText - 1);
        // Status 0 is expected in every case, including the refused text, which shows only in
        // ownAxis and the zero axes.
        ASSERT_EQ(RkDcrvUserAxis(&params, nullptr, c.m, cv.count, cv.d), 0);
        EXPECT_EQ(cv.d->ownAxis, c.ownAxis);
        // Must stop the test on a mismatch, because the loop below indexes the expected lists by
        // the curve's own count.
        ASSERT_EQ(cv.d->n, int(c.pts.size()));
        for (int k = 0; k < cv.d->n; ++k)
            for (int e = 0; e < 3; ++e) {
                EXPECT_NEAR(cv.d->pts[k].pt[e], c.pts[k][e], 1e-12) << "point " << k;
                EXPECT_NEAR(cv.d->pts[k].axis[e], c.axes[k][e], 1e-9) << "axis of point " << k;
            }
        // Inserted points take their arc length along their segment (on
        // the open line it is the point's x).
        if (c.curve == &kOpen) {
            for (int k = 0; k < cv.d->n; ++k) EXPECT_NEAR(cv.d->pts[k].s, c.pts[k][0], 1e-9) << "s of point " << k;
        }
    }
}

TEST(DcrvUserAxis, AxisTextOfTheHost) {
    int n = -1;
    double(*ax)[6] = nullptr;
    // Blanks around numbers and a trailing semicolon are accepted, and the latter adds no third
    // axis.
    ASSERT_EQ(CmStrEvalAxes(" 1, 2,3,0,0,2 ;4,5,6,3,0,4;", &n, &ax), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ax[0][0], 1);
    EXPECT_EQ(ax[0][5], 1);  // directions made unit
    // The direction (3, 0, 4) has length 5, hence 3 / 5.
    EXPECT_NEAR(ax[1][3], 0.6, 1e-15);
    RkMemFree(&ax);
    ax = nullptr;
    // Too few numbers, too many, a non-number, a zero direction, a NaN, and a good axis followed
    // by an incomplete one: the last shows that one bad entry refuses the whole text.
    for (const char *bad : {"1,2,3", "1,2,3,0,0,1,7", "1,2,x,0,0,1", "1,2,3,0,0,0", "1,2,nan,0,0,1", "1,2,3,0,0,1;1"}) {
        EXPECT_NE(CmStrEvalAxes(bad, &n, &ax), 0) << bad;
        EXPECT_EQ(ax, nullptr);
    }
    // Blank text is no error, unlike the malformed ones: it yields zero axes.
    ASSERT_EQ(CmStrEvalAxes("  ", &n, &ax), 0);
    EXPECT_EQ(n, 0);
}

TEST(DcrvUserAxisSweep, RefusedMemory) {
    DcrvParams params{};
    params.tol = 0.01;
    // One axis inside each segment of kOpen, so a full run inserts two points and has to turn the
    // axis between them.
    std::strcpy(params.userAxesText, "5,0,0,0,0,1;15,0,0,1,0,0");
    Curve *cv = nullptr;
    m5test::FaultSweep s;
    // The call rewrites the curve, so each run needs a fresh one; for the same reason only params
    // is listed among the inputs.
    s.prepare = [&] { cv = new Curve(kOpen); };
    s.cleanup = [&] {
        delete cv;
        cv = nullptr;
    };
    s.call = [&] { return RkDcrvUserAxis(&params, nullptr, nullptr, cv->count, cv->d); };
    s.inputs = {m5test::bytesOf(&params)};
    s.nomemLogs = {{RkMill5ErrID(), 11}};
    s.nomemLogOptional = true;  // a refused text or vector list attaches or fills less, without a record
    s.absorbed = true;
    const auto counts = m5test::runSweep(s);
    m5test::reportSweep("RkDcrvUserAxis", counts);
}
