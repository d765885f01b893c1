// Generated sample parts: every vertex carries the (u, v) of the face it
// was sampled from, and triangles run counter-clockwise seen from outside
// the material.
#include "kelq/mesh.h"

#include <cmath>
#include <functional>

namespace kelq {

namespace {

constexpr double kPi = 3.14159265358979323846;

using PosFn = std::function<void(double u, double v, double p[3])>;
using SkipFn = std::function<bool(int i, int j)>;

std::vector<double> steps(int n) {
    std::vector<double> s(n + 1);
    for (int i = 0; i <= n; ++i) s[i] = double(i) / n;
    return s;
}

double dist2(const Mesh &m, int a, int b) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (m.xyz[3 * a + k] - m.xyz[3 * b + k]) * (m.xyz[3 * a + k] - m.xyz[3 * b + k]);
    return d;
}

// Adds the triangle unless two of its corners coincide (grid rows that
// collapse into a pole).
void addIfProper(Mesh &m, int a, int b, int c, int face) {
    if (dist2(m, a, b) < 1e-18 || dist2(m, b, c) < 1e-18 || dist2(m, a, c) < 1e-18) return;
    m.addTri(a, b, c, face);
}

// A grid over the parameter samples us x vs; the triangles of cell (i, j)
// turn like dP/du x dP/dv. Cells for which `skip` holds are left out.
void grid(Mesh &m, const std::vector<double> &us, const std::vector<double> &vs, int face, const PosFn &pos,
          const SkipFn &skip = nullptr) {
    int nu = (int)us.size(), nv = (int)vs.size();
    int base = m.nVerts();
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            double p[3];
            pos(us[i], vs[j], p);
            m.addVert(p[0], p[1], p[2], us[i], vs[j]);
        }
    auto id = [&](int i, int j) { return base + j * nu + i; };
    for (int j = 0; j + 1 < nv; ++j)
        for (int i = 0; i + 1 < nu; ++i) {
            if (skip && skip(i, j)) continue;
            addIfProper(m, id(i, j), id(i + 1, j), id(i + 1, j + 1), face);
            addIfProper(m, id(i, j), id(i + 1, j + 1), id(i, j + 1), face);
        }
}

// Sphere zone of radius r about c between polar angles from the south
// (v = 0) to the north (v = 1) bounds; u runs east, so the normal points out.
void sphere(Mesh &m, int n, const double c[3], double r, double vFrom, int face) {
    std::vector<double> us = steps(4 * n), vs;
    int nv = (int)std::lround(2 * n * (1 - vFrom));
    if (nv < 2) nv = 2;
    for (int j = 0; j <= nv; ++j) vs.push_back(vFrom + (1 - vFrom) * j / nv);
    grid(m, us, vs, face, [&](double u, double v, double p[3]) {
        double phi = 2 * kPi * u, theta = kPi * (1 - v);
        p[0] = c[0] + r * std::cos(phi) * std::sin(theta);
        p[1] = c[1] + r * std::sin(phi) * std::sin(theta);
        p[2] = c[2] + r * std::cos(theta);
    });
}

Mesh flat(int n) {
    Mesh m;
    grid(m, steps(n), steps(n), 0, [](double u, double v, double p[3]) { p[0] = 100 * u, p[1] = 100 * v, p[2] = 0; });
    return m;
}

Mesh inclined(int n) {
    Mesh m;
    double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
    grid(m, steps(n), steps(n), 0,
         [&](double u, double v, double p[3]) { p[0] = 100 * u, p[1] = 100 * v * c, p[2] = 100 * v * s; });
    return m;
}

Mesh hemisphere(int n) {
    Mesh m;
    const double c[3] = {0, 0, 0};
    sphere(m, n, c, 40, 0.5, 0);
    return m;
}

Mesh sphereOnPlate(int n) {
    Mesh m;
    grid(m, steps(n), steps(n), 0,
         [](double u, double v, double p[3]) { p[0] = -60 + 120 * u, p[1] = -60 + 120 * v, p[2] = 0; });
    const double c[3] = {0, 0, 20};
    sphere(m, n, c, 20, 0.0, 1);
    return m;
}

// Floor, wall and top as one face: v is the arc length along the profile.
Mesh step(int n) {
    Mesh m;
    const double floorLen = 50, wallLen = 20, topLen = 50, total = floorLen + wallLen + topLen;
    std::vector<double> vs;
    int nf = n / 2 > 1 ? n / 2 : 2, nw = n / 5 > 1 ? n / 5 : 2;
    for (int j = 0; j < nf; ++j) vs.push_back(floorLen * j / nf / total);
    for (int j = 0; j < nw; ++j) vs.push_back((floorLen + wallLen * j / nw) / total);
    for (int j = 0; j <= nf; ++j) vs.push_back((floorLen + wallLen + topLen * j / nf) / total);
    grid(m, steps(n), vs, 0, [&](double u, double v, double p[3]) {
        double s = v * total;
        p[0] = 100 * u;
        if (s <= floorLen) p[1] = s, p[2] = 0;
        else if (s <= floorLen + wallLen) p[1] = floorLen, p[2] = s - floorLen;
        else p[1] = s - wallLen, p[2] = wallLen;
    });
    return m;
}

// Top frame around a 50 x 50 pocket 20 deep, four walls facing into the
// pocket and its floor: six faces.
Mesh pocket(int n) {
    Mesh m;
    int q = (n + 3) / 4 * 4;
    grid(m, steps(q), steps(q), 0,
         [](double u, double v, double p[3]) { p[0] = -50 + 100 * u, p[1] = -50 + 100 * v, p[2] = 0; },
         [q](int i, int j) { return i >= q / 4 && i < 3 * q / 4 && j >= q / 4 && j < 3 * q / 4; });
    int h = q / 2, d = q / 4 > 1 ? q / 4 : 2;
    grid(m, steps(h), steps(d), 1,
         [](double u, double v, double p[3]) { p[0] = -25, p[1] = -25 + 50 * u, p[2] = -20 + 20 * v; });
    grid(m, steps(h), steps(d), 2,
         [](double u, double v, double p[3]) { p[0] = 25, p[1] = 25 - 50 * u, p[2] = -20 + 20 * v; });
    grid(m, steps(h), steps(d), 3,
         [](double u, double v, double p[3]) { p[0] = 25 - 50 * u, p[1] = -25, p[2] = -20 + 20 * v; });
    grid(m, steps(h), steps(d), 4,
         [](double u, double v, double p[3]) { p[0] = -25 + 50 * u, p[1] = 25, p[2] = -20 + 20 * v; });
    grid(m, steps(h), steps(h), 5,
         [](double u, double v, double p[3]) { p[0] = -25 + 50 * u, p[1] = -25 + 50 * v, p[2] = -20; });
    return m;
}

// A gently bent square trimmed to an inset square with a round hole; the
// trim lines run off the grid lines so that triangles cross them.
Mesh trimmedSquare(int n) {
    Mesh m;
    grid(m, steps(n), steps(n), 0, [](double u, double v, double p[3]) {
        p[0] = 100 * u, p[1] = 100 * v, p[2] = 8 * std::sin(kPi * u);
    });
    TrimLoop outer, hole;
    outer.uv = {0.1037, 0.0963, 0.8981, 0.0963, 0.8981, 0.9019, 0.1037, 0.9019};
    const int k = 40;
    for (int i = 0; i < k; ++i) {
        double a = -2 * kPi * i / k;
        hole.uv.push_back(0.47 + 0.17 * std::cos(a));
        hole.uv.push_back(0.53 + 0.17 * std::sin(a));
    }
    m.trims = {outer, hole};
    return m;
}

// Offset rows of equilateral triangles: every inner vertex has six
// neighbours.
Mesh hexGrid(int n) {
    Mesh m;
    const double s = 100.0 / n, h = s * std::sqrt(3.0) / 2;
    int rows = (int)std::lround(100.0 / h);
    double lx = 100 + s / 2, ly = rows * h;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= n; ++i) {
            double x = i * s + (j % 2 ? s / 2 : 0), y = j * h;
            m.addVert(x, y, 4 * std::sin(x / 15) * std::cos(y / 15), x / lx, y / ly);
        }
    auto id = [n](int i, int j) { return j * (n + 1) + i; };
    auto add = [&](int a, int b, int c) {
        const double *p = &m.xyz[3 * a], *q = &m.xyz[3 * b], *r = &m.xyz[3 * c];
        double cz = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
        if (cz > 0) m.addTri(a, b, c);
        else m.addTri(a, c, b);
    };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < n; ++i) {
            if (j % 2 == 0) {
                add(id(i, j), id(i + 1, j), id(i, j + 1));
                add(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
            } else {
                add(id(i, j), id(i + 1, j + 1), id(i, j + 1));
                add(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            }
        }
    return m;
}

}  // namespace

std::vector<Sample> allSamples() {
    return {Sample::FlatPlane, Sample::InclinedPlane, Sample::Hemisphere, Sample::SphereOnPlate,
            Sample::Step,      Sample::Pocket,        Sample::TrimmedSquare, Sample::HexGrid};
}

const char *sampleName(Sample s) {
    switch (s) {
    case Sample::FlatPlane: return "FlatPlane";
    case Sample::InclinedPlane: return "InclinedPlane";
    case Sample::Hemisphere: return "Hemisphere";
    case Sample::SphereOnPlate: return "SphereOnPlate";
    case Sample::Step: return "Step";
    case Sample::Pocket: return "Pocket";
    case Sample::TrimmedSquare: return "TrimmedSquare";
    case Sample::HexGrid: return "HexGrid";
    }
    return "?";
}

Mesh makeSample(Sample s, int n) {
    if (n <= 0) n = 24;
    if (n < 2) n = 2;
    switch (s) {
    case Sample::FlatPlane: return flat(n);
    case Sample::InclinedPlane: return inclined(n);
    case Sample::Hemisphere: return hemisphere(n);
    case Sample::SphereOnPlate: return sphereOnPlate(n);
    case Sample::Step: return step(n);
    case Sample::Pocket: return pocket(n);
    case Sample::TrimmedSquare: return trimmedSquare(n);
    case Sample::HexGrid: return hexGrid(n);
    }
    return Mesh();
}

Mesh makeWavyGrid(long long minTris) {
    int n = 2;
    while (2LL * n * n < minTris) ++n;
    Mesh m;
    m.xyz.reserve(3 * (size_t)(n + 1) * (n + 1));
    m.uv.reserve(2 * (size_t)(n + 1) * (n + 1));
    m.tri.reserve(6 * (size_t)n * n);
    m.face.reserve(2 * (size_t)n * n);
    grid(m, steps(n), steps(n), 0, [](double u, double v, double p[3]) {
        p[0] = 200 * u, p[1] = 200 * v, p[2] = 5 * std::sin(20 * u) * std::cos(15 * v);
    });
    return m;
}

}  // namespace kelq
