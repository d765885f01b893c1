/*
 * Supplies tests with geometry, tool data and readbacks, and with plain computations to hold
 * results against. A mesh from boxMesh can be shifted with translate, turned inside out with flip
 * and passed to SurfaceSet, while meshDistance measures points against its triangles. Profile and
 * SurfaceSet own host memory and release it in their destructors. Set-up checks use EXPECT, which
 * marks the test failed but lets it run on.
 */
#include "support/fixtures.h"

#include "kelq/testing/CamDb.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

namespace m5test {

std::vector<hy::LogRecord> moduleRecords() {
    std::vector<hy::LogRecord> out;
    for (auto &r : hy::logRecords())
        if (r.category == "hylog_mill5") out.push_back(r);
    return out;
}

std::string tempPath(const std::string &name) {
    return testing::TempDir() + std::to_string(static_cast<long>(::getpid())) + "_" + name;
}

std::string sharedDataDir() {
    struct stat st;
    // MILL5_SHARED_DATA_DIR in the environment points elsewhere.
    const char *env = std::getenv("MILL5_SHARED_DATA_DIR");
    // An empty variable counts as unset. A non-empty one replaces the built-in path outright: if
    // it has no stl folder the result is empty, with no second try at the built-in path.
    std::string dir = env && *env ? env : MILL5_SHARED_DATA_DIR;
    if (stat((dir + "/stl").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "";
}

std::vector<std::string> sharedStlNames() {
    std::vector<std::string> names;
    const std::string dir = sharedDataDir();
    if (DIR *d = dir.empty() ? nullptr : opendir((dir + "/stl").c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            // The length test drops a file called just ".stl"; the match is case-sensitive, so
            // "A.STL" is left out.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".stl") == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir gives no fixed order, so sorting keeps runs repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

kelq::Mesh boxMesh(double x0, double y0, double z0, double x1, double y1, double z1) {
    kelq::Mesh m;
    for (int k = 0; k < 8; ++k) {
        // The bits of k pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. So k = 5 is (x1,
        // y0, z1), and the quads below rely on this numbering.
        const double x = k & 1 ? x1 : x0, y = k & 2 ? y1 : y0, z = k & 4 ? z1 : z0;
        m.addVert(x, y, z, x, y);
    }
    // Each quad runs counter-clockwise seen from outside, provided x0 < x1, y0 < y1 and z0 < z1;
    // swapping one pair turns the box inside out.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto &q : quads) {
        m.addTri(q[0], q[1], q[2]);
        m.addTri(q[0], q[2], q[3]);
    }
    return m;
}

std::set<int> sourceLines(const std::string &file, const std::string &needle) {
    std::ifstream in(std::string(MILL5_SOURCE_DIR) + "/" + file);
    std::set<int> out;
    std::string l;
    // Lines count from 1. A file that cannot be opened yields an empty set, because the first
    // getline fails.
    for (int n = 1; std::getline(in, l); ++n)
        if (l.find(needle) != std::string::npos) out.insert(n);
    return out;
}

std::vector<Move> readMoves(int n, const int *ids, const std::vector<int> &noPoints) {
    std::vector<Move> out;
    for (int i = 0; i < n; ++i) {
        CmDbCutInfo info;
        EXPECT_EQ(CmDbGetCut(ids[i], &info), 0);
        Move m{ids[i], (int)info.codeA, (int)info.codeB, {}};
        if (std::find(noPoints.begin(), noPoints.end(), ids[i]) == noPoints.end()) {
            m.pts.resize((size_t)info.n);
            EXPECT_EQ(CmDbGetCutPoints(ids[i], m.pts.data(), info.n), info.n);
        }
        out.push_back(m);
    }
    return out;
}

} // namespace m5test

#include "kelq/Core.h"
#include "kelq/mill3.h"
#include "utils/M5Records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace m5test {

Profile::Profile(double dia, double taper, double corner, double length, double offset) {
    int st = MillToolOffset(0.0, offset, 5, dia, taper, corner, length / 2, length / 2, length, dia, 0, nullptr, &p);
    EXPECT_EQ(st, 0) << "tool profile";
}

Profile::~Profile() { RkMemFree(&p.segs); }

SurfaceSet::SurfaceSet(const std::vector<const kelq::Mesh *> &meshes, const kelq::MapOptions &opt) {
    std::string err;
    bool ok = kelq::buildSurfaceSet(meshes, opt, &srfs, &n, &err);
    EXPECT_TRUE(ok) << err;
}

SurfaceSet::~SurfaceSet() { kelq::freeSurfaceSet(&srfs, n); }

namespace {

// Finds the nearest point as q = a + v * ab + w * ac, testing the corners, then the edges, then
// the face. With a = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, 1, 3), va = 128 and vb =
// vc = 64, so v = w = 0.25, q = (1, 1, 0) and the distance is 3.
double pointTriangle(const double p[3], const double *a, const double *b, const double *c) {
    // Closest point on a triangle (regions of the vertices, edges and face).
    auto sub = [](const double *x, const double *y, double *r) { r[0] = x[0] - y[0], r[1] = x[1] - y[1], r[2] = x[2] - y[2]; };
    auto dot = [](const double *x, const double *y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double ab[3], ac[3], ap[3];
    sub(b, a, ab), sub(c, a, ac), sub(p, a, ap);
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    double q[3];
    auto at = [&](double v, double w) {
        for (int k = 0; k < 3; ++k) q[k] = a[k] + v * ab[k] + w * ac[k];
    };
    if (d1 <= 0 && d2 <= 0) {
        at(0, 0);
    } else {
        double bp[3];
        sub(p, b, bp);
        double d3 = dot(ab, bp), d4 = dot(ac, bp);
        double cp[3];
        sub(p, c, cp);
        double d5 = dot(ab, cp), d6 = dot(ac, cp);
        // Unscaled barycentric weights of p's projection; one that is zero or negative puts the
        // projection on or beyond the edge opposite that corner.
        double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) at(1, 0);
        else if (d6 >= 0 && d5 <= d6) at(0, 1);
        else if (vc <= 0 && d1 >= 0 && d3 <= 0) at(d1 / (d1 - d3), 0);
        else if (vb <= 0 && d2 >= 0 && d6 <= 0) at(0, d2 / (d2 - d6));
        else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            // On edge bc, w is the fraction of the way from b to c, hence v = 1 - w.
            double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            at(1 - w, w);
        } else {
            double den = 1 / (va + vb + vc);
            at(vb * den, vc * den);
        }
    }
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

} // namespace

double meshDistance(const kelq::Mesh &mesh, const double p[3]) {
    // Also the result for a mesh without triangles, so an upper-bound check on it fails instead of
    // passing by accident.
    double best = 1e300;
    for (int t = 0; t < mesh.nTris(); ++t) {
        const double *a = &mesh.xyz[3 * mesh.tri[3 * t]], *b = &mesh.xyz[3 * mesh.tri[3 * t + 1]],
                     *c = &mesh.xyz[3 * mesh.tri[3 * t + 2]];
        best = std::min(best, pointTriangle(p, a, b, c));
    }
    return best;
}

void translate(kelq::Mesh &mesh, double dx, double dy, double dz) {
    // Only xyz changes; the (u, v) that boxMesh gave its vertices is not recomputed from the new x
    // and y.
    for (std::size_t i = 0; i + 2 < mesh.xyz.size(); i += 3) mesh.xyz[i] += dx, mesh.xyz[i + 1] += dy, mesh.xyz[i + 2] += dz;
}

M5ToolLoc uprightLoc(double x, double y, double z, int kind, int pieceId, double param) {
    M5ToolLoc l;
    std::memset(&l, 0, sizeof l);
    l.kind = kind, l.pieceId = pieceId, l.param = param;
    l.tip[0] = x, l.tip[1] = y, l.tip[2] = z;
    l.axis[2] = 1;
    l.prjDir[2] = -1;
    // Must follow the memset, which would otherwise wipe the fresh state.
    M5HitFresh(&l.hit);
    return l;
}

void flip(kelq::Mesh &mesh) {
    // Swapping two corners reverses the winding: (0, 2, 3) becomes (0, 3, 2). A second flip
    // restores the mesh.
    for (std::size_t t = 0; t + 2 < mesh.tri.size(); t += 3) std::swap(mesh.tri[t + 1], mesh.tri[t + 2]);
}

} // namespace m5test
