// Laying drive curves on the part surfaces: the junction, filter, break,
// peak and loop rules on generated quads, and edge chains and swept
// circles on real B-rep parts.
#include "dcrv/DcrvTestCurves.h"
#include "support/fixtures.h"
#include "support/sweep.h"

#include "dcrv/M5Dcrv.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/tlprj.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using m5test::Curve;
using m5test::P3;

namespace {

// A quad p00, p10, p11, p01 (bilinear) in n x n cells, wound so that its
// normal leans towards `out`; its trim polylines are its four sides.
kelq::Mesh quad(const P3 &p00, const P3 &p10, const P3 &p11, const P3 &p01, int n, const P3 &out) {
    kelq::Mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double u = double(i) / n, v = double(j) / n;
            double p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = (1 - u) * (1 - v) * p00[k] + u * (1 - v) * p10[k] + u * v * p11[k] + (1 - u) * v * p01[k];
            m.addVert(p[0], p[1], p[2], u, v);
        }
    auto id = [&](int i, int j) { return j * (n + 1) + i; };
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = p10[k] - p00[k], e2[k] = p01[k] - p00[k];
    const double nz[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const bool flip = nz[0] * out[0] + nz[1] * out[1] + nz[2] * out[2] < 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            if (flip) {
                m.addTri(a, c, b);
                m.addTri(a, d, c);
            } else {
                m.addTri(a, b, c);
                m.addTri(a, c, d);
            }
        }
    kelq::BoundaryPiece s[4];
    for (int i = 0; i <= n; ++i) s[0].verts.push_back(id(i, 0)), s[2].verts.push_back(id(n - i, n));
    for (int j = 0; j <= n; ++j) s[1].verts.push_back(id(n, j)), s[3].verts.push_back(id(0, n - j));
    for (auto &p : s) m.pieces.push_back(p);
    return m;
}

const P3 kUp = {0, 0, 1};

// A horizontal square [x0, x1] x [y0, y1] at height z.
kelq::Mesh square(double x0, double x1, double y0, double y1, double z, int n = 4) {
    return quad({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, n, kUp);
}

// The points of a line y = 5 from x0 to x1 at height z in steps of dx.
std::vector<P3> lineAlongX(double x0, double x1, double z, double dx = 0.25, double y = 5) {
    std::vector<P3> p;
    const int n = int(std::lround((x1 - x0) / dx));
    for (int k = 0; k <= n; ++k) p.push_back({x0 + (x1 - x0) * k / n, y, z});
    return p;
}

// A drive line laid by the entry; its points freed with it.
struct Laid {
    M5MapList line{};
    int st = -99;
    Laid() = default;
    Laid(const Laid &) = delete;
    ~Laid() { RkMemFree(&line.pts); }
    std::vector<int> srfs() const {
        std::vector<int> v;
        for (int k = 0; k < line.n; ++k) v.push_back(line.pts[k].srfIndex);
        return v;
    }
    std::vector<int> kinds() const {
        std::vector<int> v;
        for (int k = 0; k < line.n; ++k) v.push_back(line.pts[k].kind);
        return v;
    }
};

void lay(const M5ToolProfile *prof, const M5SrfRec *srfs, int n, Curve &cv, const double *D, double tol,
         double maxTilt, Laid &out) {
    out.st = RkDrCrvOnSrfs(prof, n, srfs, &cv.c, D, tol, maxTilt, &out.line);
}

const double kDown[3] = {0, 0, -1};
const double kHalfPi = 1.5707963267958966;

// Checks that hold for every laid line: the last point has kind 2, the
// others 1 or 0, and the capacity holds the points.
void checkLine(const Laid &l, const char *what) {
    ASSERT_EQ(l.st, 0) << what;
    if (l.line.n == 0) return;
    EXPECT_LE(l.line.n, l.line.cap) << what;
    EXPECT_EQ(l.line.pts[l.line.n - 1].kind, 2) << what;
    for (int k = 0; k + 1 < l.line.n; ++k) EXPECT_TRUE(l.line.pts[k].kind == 0 || l.line.pts[k].kind == 1) << what;
}

} // namespace

TEST(DrCrvOnSrfs, GeneratedCases) {
    const double tol = 0.01;
    m5test::Profile ball2(2, 0, 1), ball4(4, 0, 2);  // R' 1 and 2

    // A curve that misses every surface: an empty line and 0.
    {
        kelq::Mesh a = square(0, 10, 0, 10, 0);
        m5test::SurfaceSet set({&a});
        Curve cv(lineAlongX(30, 40, 1));
        for (const double *D : {static_cast<const double *>(nullptr), kDown}) {
            Laid l;
            l.line.n = 7, l.line.flag = 7;  // a reused line is emptied
            lay(ball2, set.srfs, set.n, cv, D, tol, kHalfPi, l);
            EXPECT_EQ(l.st, 0);
            EXPECT_EQ(l.line.n, 0);
            EXPECT_EQ(l.line.flag, 0);
        }
    }

    // Junction: A and B share the edge x = 10; C touches A at its corner
    // (10, 0, 0) and lies under B, starting under A's end. The line goes from
    // A straight on to B along the shared edge and never visits C, in
    // either order of the surfaces.
    {
        kelq::Mesh a = square(0, 10, 0, 10, 0), b = square(10, 20, 0, 10, 0);
        kelq::Mesh c = quad({10, 0, 0}, {16, 0, -1}, {16, 9, -1}, {9, 9, -1}, 6, kUp);
        Curve cv(lineAlongX(2, 18, 0));
        for (const bool cFirst : {false, true}) {
            m5test::SurfaceSet set(cFirst ? std::vector<const kelq::Mesh *>{&a, &c, &b}
                                          : std::vector<const kelq::Mesh *>{&a, &b, &c});
            const int iA = 0, iB = cFirst ? 2 : 1, iC = cFirst ? 1 : 2;
            ASSERT_EQ(M5SrfSameEdge(tol, 0, &set.srfs[iA], &set.srfs[iB]), 1);
            Laid l;
            lay(ball4, set.srfs, set.n, cv, nullptr, tol, kHalfPi, l);
            checkLine(l, "junction");
            EXPECT_GE(l.line.flag, 3);
            int changes = 0;
            for (int k = 0; k < l.line.n; ++k) {
                EXPECT_NE(l.line.pts[k].srfIndex, iC) << "point " << k;
                if (k > 0) {
                    EXPECT_GE(l.line.pts[k].station, l.line.pts[k - 1].station);
                    changes += l.line.pts[k].srfIndex != l.line.pts[k - 1].srfIndex;
                }
            }
            EXPECT_EQ(changes, 1);
            EXPECT_EQ(l.line.pts[0].srfIndex, iA);
            EXPECT_EQ(l.line.pts[l.line.n - 1].srfIndex, iB);
            EXPECT_NEAR(l.line.pts[l.line.n - 1].station, cv.c.length, 1e-9);
        }
    }

    // Stacked: a square 5 above a larger one, the curve 0.5 above the upper.
    // Without a direction only the piece within reach stays; with one the
    // line goes on over the lower square.
    {
        kelq::Mesh up = square(0, 10, 0, 10, 5), low = square(5, 20, 0, 10, 0);
        m5test::SurfaceSet set({&low, &up});
        Curve cv(lineAlongX(0.5, 19.5, 5.5));
        Laid none, down;
        lay(ball4, set.srfs, set.n, cv, nullptr, tol, kHalfPi, none);
        lay(ball4, set.srfs, set.n, cv, kDown, tol, kHalfPi, down);
        checkLine(none, "stacked, no direction");
        checkLine(down, "stacked, along -z");
        ASSERT_GT(none.line.n, 0);
        for (int s : none.srfs()) EXPECT_EQ(s, 1);
        EXPECT_NEAR(none.line.pts[none.line.n - 1].loc.pt[0], 10, 1e-9);
        int onLow = 0;
        for (int s : down.srfs()) onLow += s == 0;
        EXPECT_GT(onLow, 10);
        EXPECT_NEAR(down.line.pts[down.line.n - 1].loc.pt[0], 19.5, 1e-9);
    }

    // Duplicates: the same square twice keeps one copy of every point.
    {
        kelq::Mesh a = square(0, 10, 0, 10, 0), b = a;
        m5test::SurfaceSet one({&a}), two({&a, &b});
        Curve cv(lineAlongX(1, 9, 0.3));
        for (const double *D : {static_cast<const double *>(nullptr), kDown}) {
            Laid l1, l2;
            lay(ball2, one.srfs, one.n, cv, D, tol, kHalfPi, l1);
            lay(ball2, two.srfs, two.n, cv, D, tol, kHalfPi, l2);
            checkLine(l2, "duplicates");
            ASSERT_GT(l1.line.n, 0);
            EXPECT_EQ(l2.line.n, l1.line.n);
            EXPECT_EQ(l2.line.flag, 2 * l1.line.flag);
            for (int k = 1; k < l2.line.n; ++k) EXPECT_GT(l2.line.pts[k].station, l2.line.pts[k - 1].station);
        }
    }

    // Breaks: a gap of 5 between two squares gives kind 0 at the end of the
    // first with a direction, none without; a gap of 0.5 (below R') none.
    for (const double gap : {5.0, 0.5}) {
        kelq::Mesh a = square(0, 10, 0, 10, 0), b = square(10 + gap, 25, 0, 10, 0);
        m5test::SurfaceSet set({&a, &b});
        Curve cv(lineAlongX(1, 24, 1, 0.3));
        for (const double *D : {static_cast<const double *>(nullptr), kDown}) {
            Laid l;
            lay(ball2, set.srfs, set.n, cv, D, tol, kHalfPi, l);
            checkLine(l, "breaks");
            int zeros = 0, at = -1;
            for (int k = 0; k < l.line.n; ++k)
                if (l.line.pts[k].kind == 0) ++zeros, at = k;
            if (D && gap > 1) {
                ASSERT_EQ(zeros, 1) << gap;
                EXPECT_NEAR(l.line.pts[at].loc.pt[0], 10, 1e-9);
                EXPECT_GT(l.line.pts[at + 1].station - l.line.pts[at].station, 1 + 0.01 * tol);
            } else {
                EXPECT_EQ(zeros, 0) << gap << (D ? " along -z" : " no direction");
            }
        }
    }

    // Step-back surfaces: a floor F joined to a high square H by a vertical
    // wall W, and under the end of F a twisted quad T touching F's corner
    // (10, 0, 0). The curve ends over F's far edge; along -z T's piece lies
    // wholly behind the line's end and is joined on since T and F share an
    // end point. Tx rises through F's level at x = 9 (the two runs cross),
    // Tn stays below it (they do not).
    {
        kelq::Mesh F = square(0, 10, 0, 10, 0), H = square(10, 20, 0, 10, 5);
        kelq::Mesh W = quad({10, 0, 0}, {10, 10, 0}, {10, 10, 5}, {10, 0, 5}, 4, {-1, 0, 0});
        kelq::Mesh Tx = quad({8, 0, 2}, {10, 0, 0}, {10, 10, -2}, {8, 10, 0}, 7, kUp);
        kelq::Mesh Tn = quad({8, 0, 0}, {10, 0, 0}, {10, 10, -4}, {8, 10, -1}, 7, kUp);
        Curve cv(lineAlongX(1.1, 10, 2));  // station = x - 1.1
        for (const bool crossing : {true, false}) {
            m5test::SurfaceSet set({&F, &W, &H, crossing ? &Tx : &Tn});
            ASSERT_EQ(M5SrfSameEdge(tol, 0, &set.srfs[0], &set.srfs[3]), 1);
            Laid all, cut;
            lay(ball2, set.srfs, set.n, cv, kDown, tol, kHalfPi, all);
            lay(ball2, set.srfs, set.n, cv, kDown, tol, 1.0, cut);
            checkLine(all, "step back, pi/2");
            checkLine(cut, "step back, peak cut");
            // Below pi/2 the line ends at its peak, the end of F, with kind 2.
            ASSERT_GT(cut.line.n, 0);
            for (int s : cut.srfs()) EXPECT_EQ(s, 0);
            EXPECT_NEAR(cut.line.pts[cut.line.n - 1].loc.pt[0], 10, 1e-9);
            // At pi/2 T's run follows.
            int onT = 0, onF = 0;
            for (int s : all.srfs()) onT += s == 3, onF += s == 0;
            if (!crossing) {
                // No crossing: every point of both runs is kept, the line
                // stepping back from x = 10 to x = 8.
                EXPECT_EQ(onF, cut.line.n);
                EXPECT_GE(onT, 5);
                EXPECT_NEAR(all.line.pts[onF].loc.pt[0], 8, 1e-9);
                EXPECT_LT(all.line.pts[onF].station, all.line.pts[onF - 1].station);
            } else {
                // Crossing at x = 9: F's points beyond it and T's before it go,
                // the two points next to the cut moved onto the crossing.
                ASSERT_GT(onF, 0);
                ASSERT_GT(onT, 0);
                const M5MapPt &f = all.line.pts[onF - 1], &t = all.line.pts[onF];
                const double x = f.loc.pt[0];
                EXPECT_NEAR(x, 9, 0.05);
                EXPECT_NEAR(t.loc.pt[0], x, 1e-6);
                EXPECT_NEAR(f.loc.pt[2], 0, 1e-12);
                EXPECT_NEAR(t.loc.pt[2], 0, tol);
                EXPECT_NEAR(f.station, x - 1.1, 1e-9);
                EXPECT_NEAR(t.station, x - 1.1, 1e-6);
                EXPECT_EQ(f.srfIndex, 0);
                EXPECT_EQ(t.srfIndex, 3);
                for (int k = 0; k < onF; ++k) EXPECT_LE(all.line.pts[k].loc.pt[0], x + 1e-9);
                for (int k = onF; k < all.line.n; ++k) EXPECT_GE(all.line.pts[k].loc.pt[0], x - 1e-6);
                EXPECT_LT(onF, cut.line.n);  // F's points beyond the crossing are gone
            }
        }
    }
}

TEST(DrCrvOnSrfs, FailuresComeBackWithEverythingFreed) {
    kelq::Mesh a = square(0, 10, 0, 10, 0), b = square(15, 25, 0, 10, 0), c = a;
    m5test::translate(c, 0, 0, 0.5);
    m5test::SurfaceSet set({&a, &b, &c});
    m5test::Profile ball(2, 0, 1);
    Curve cv(lineAlongX(1, 24, 1, 0.3));
    for (const double *D : {static_cast<const double *>(nullptr), kDown}) {
        Laid l;
        m5test::FaultSweep s;
        s.call = [&] { return RkDrCrvOnSrfs(ball, set.n, set.srfs, &cv.c, D, 0.01, kHalfPi, &l.line); };
        s.cleanup = [&] {
            RkMemFree(&l.line.pts);
            l.line = M5MapList{};
        };
        s.inputs = {m5test::bytesOf(&cv.c), m5test::bytesOf(cv.pts.data(), cv.pts.size())};
        s.nomemLogs = {{RkMill5ErrID(), 11}};
        s.nomemLogOptional = true;  // the line and the piece array are refused without a record
        const auto counts = m5test::runSweep(s);
        EXPECT_GT(counts.allocRuns, 10);
        m5test::reportSweep(D ? "RkDrCrvOnSrfs along -z" : "RkDrCrvOnSrfs", counts);
    }
    // The abort flag inside the pieces comes back as 3, nothing left.
    KelqMemStats before, after;
    KelqMemGetStats(&before);
    RgEscapeFlag = 1;
    Laid l;
    lay(ball, set.srfs, set.n, cv, nullptr, 0.01, kHalfPi, l);
    RgEscapeFlag = 0;
    EXPECT_EQ(l.st, 3);
    EXPECT_EQ(l.line.n, 0);
    KelqMemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

namespace {

struct Cad {
    kelq::Part part;
    bool ok = false;
    explicit Cad(const char *name) {
        kelq::PartOptions opt;
        opt.faces.tol = 0.01;
        std::string msg;
        ok = kelq::loadPart(std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + name, opt, part, &msg) == 0;
    }
    ~Cad() { kelq::freePart(part); }
};

// True when the two positions lie within lim of each other.
bool near3(const double *a, const double *b, double lim) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d < lim * lim;
}

// True when p lies in the plane of a triangle of the map (within 1e-9)
// and inside it or within lim of its edges.
bool onTriangle(const M5PrjMap *map, const double p[3], double lim) {
    for (int f = 0; f < map->nFaces; ++f)
        for (int c = 0; c < map->faces[f].nPatches; ++c) {
            const M5PrjTriCell &cell = map->cells[f][c];
            for (int t = 0; t < cell.nTri; ++t) {
                const M5PrjTri &tri = cell.tris[t];
                const double *v[3] = {tri.verts[0]->pt, tri.verts[1]->pt, tri.verts[2]->pt};
                double d = 0;
                for (int k = 0; k < 3; ++k) d += (p[k] - v[0][k]) * tri.normal[k];
                if (std::fabs(d) > 1e-9) continue;
                double wa, wb;
                if (m5test::triangleUnder(map, p, &wa, &wb)) return true;
                for (int e = 0; e < 3; ++e) {
                    const double seg[6] = {v[e][0], v[e][1], v[e][2], v[(e + 1) % 3][0], v[(e + 1) % 3][1],
                                           v[(e + 1) % 3][2]};
                    if (RkDistPtSeg(p, seg, nullptr, nullptr) < lim * lim) return true;
                }
            }
        }
    return false;
}

} // namespace

// Edge chains of CrankArm.brep laid back onto the part: the line keeps to
// the faces that carry the edge and changes surface only between faces
// that the shared-edge test joins.
TEST(DrCrvOnSrfs, CrankArmEdgeChainsStayBesideTheirEdges) {
    Cad cad("CrankArm.brep");
    if (!cad.ok) GTEST_SKIP() << "CrankArm.brep is not there";
    const kelq::Part &p = cad.part;
    const double tol = 0.01;
    int laid = 0;
    for (int f = 0; f < p.n && laid < 24; ++f) {
        const M5PrjMap *m = p.srfs[f].map;
        if (!m) continue;
        for (int e = 0; e < m->faces[0].nLoops && laid < 24; ++e) {
            const M5PrjLoop &lp = m->faces[0].loops[e];
            if (lp.nPts < 4) continue;
            // The faces carrying this edge: their polylines end where it ends.
            std::vector<int> beside;
            for (int g = 0; g < p.n; ++g) {
                const M5PrjMap *mg = p.srfs[g].map;
                if (!mg) continue;
                for (int k = 0; k < mg->faces[0].nLoops; ++k) {
                    const M5PrjLoop &q = mg->faces[0].loops[k];
                    if (q.nPts < 2) continue;
                    const double *a0 = lp.pts[0].pt, *a1 = lp.pts[lp.nPts - 1].pt;
                    const double *b0 = q.pts[0].pt, *b1 = q.pts[q.nPts - 1].pt;
                    if ((near3(a0, b0, tol) && near3(a1, b1, tol)) || (near3(a0, b1, tol) && near3(a1, b0, tol))) {
                        beside.push_back(g);
                        break;
                    }
                }
            }
            if (beside.size() < 2) continue;
            std::vector<P3> pts;
            for (int k = 0; k < lp.nPts; ++k) pts.push_back({lp.pts[k].pt[0], lp.pts[k].pt[1], lp.pts[k].pt[2]});
            Curve cv(pts);
            if (cv.c.length < 1) continue;
            Laid l;
            lay(nullptr, p.srfs, p.n, cv, nullptr, tol, kHalfPi, l);
            checkLine(l, "CrankArm edge");
            ASSERT_GT(l.line.n, 1) << "face " << f << " edge " << e;
            ++laid;
            for (int k = 0; k < l.line.n; ++k) {
                const int s = l.line.pts[k].srfIndex;
                // A face that only touches an end vertex may carry the point there.
                const bool atEnd = near3(l.line.pts[k].loc.pt, lp.pts[0].pt, tol) ||
                                   near3(l.line.pts[k].loc.pt, lp.pts[lp.nPts - 1].pt, tol);
                EXPECT_TRUE(atEnd || std::find(beside.begin(), beside.end(), s) != beside.end())
                    << "face " << f << " edge " << e << ": point " << k << " on face " << s;
                if (k > 0 && s != l.line.pts[k - 1].srfIndex) {
                    EXPECT_EQ(M5SrfSameEdge(tol, 0, &p.srfs[l.line.pts[k - 1].srfIndex], &p.srfs[s]), 1);
                }
                EXPECT_LT(std::fabs(l.line.pts[k].height), tol);
            }
        }
    }
    EXPECT_GE(laid, 10);
}

// A circle swept along -z across the faces of shell1.brep, with a stretch
// running beyond the part: every point lies on a face straight below the
// curve at its station, kind 1 throughout, 0 exactly where the line jumps
// by more than R' + 0.01 tol, 2 at the end.
TEST(DrCrvOnSrfs, Shell1SweptCircle) {
    Cad cad("shell1.brep");
    if (!cad.ok) GTEST_SKIP() << "shell1.brep is not there";
    const kelq::Part &p = cad.part;
    double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    for (int f = 0; f < p.n; ++f)
        if (p.srfs[f].map)
            for (int k = 0; k < 3; ++k)
                box[2 * k] = std::fmin(box[2 * k], p.srfs[f].map->box[2 * k]),
                        box[2 * k + 1] = std::fmax(box[2 * k + 1], p.srfs[f].map->box[2 * k + 1]);
    const double tol = 0.01, cx = 0.5 * (box[0] + box[1]), cy = 0.5 * (box[2] + box[3]);
    const double r = 0.45 * std::fmax(box[1] - box[0], box[3] - box[2]);
    // The circle, its centre moved so that part of it runs beyond the part.
    Curve cv(m5test::circle(cx + 0.3 * r, cy, box[5] + 10, r, 720));
    m5test::Profile ball(2, 0, 1);
    const double R = 1.0;
    Laid l;
    lay(ball, p.srfs, p.n, cv, kDown, tol, kHalfPi, l);
    checkLine(l, "shell1");
    ASSERT_GT(l.line.n, 100);
    int faces = 0, zeros = 0;
    std::vector<int> seen(p.n, 0);
    for (int k = 0; k < l.line.n; ++k) {
        const M5MapPt &q = l.line.pts[k];
        ASSERT_GE(q.srfIndex, 0);
        ASSERT_LT(q.srfIndex, p.n);
        faces += !seen[q.srfIndex]++;
        // Straight below the curve at the point's station.
        int i = 0;
        while (i + 2 < cv.c.n && cv.c.pts[i + 1].s < q.station) ++i;
        const DcrvPt &a = cv.c.pts[i], &b = cv.c.pts[i + 1];
        const double t = (q.station - a.s) / (b.s - a.s);
        EXPECT_NEAR(q.loc.pt[0], a.pt[0] + t * (b.pt[0] - a.pt[0]), 1e-6);
        EXPECT_NEAR(q.loc.pt[1], a.pt[1] + t * (b.pt[1] - a.pt[1]), 1e-6);
        // On a triangle of its face (a point counts as on a triangle within
        // tol of its edges).
        EXPECT_TRUE(onTriangle(p.srfs[q.srfIndex].map, q.loc.pt, tol)) << "point " << k;
        if (k + 1 < l.line.n) {
            const double jump = l.line.pts[k + 1].station - q.station;
            EXPECT_EQ(q.kind, jump > R + 0.01 * tol ? 0 : 1) << "point " << k << ", jump " << jump;
            zeros += q.kind == 0;
        }
    }
    EXPECT_GE(faces, 12);
    EXPECT_GE(zeros, 1);
}
