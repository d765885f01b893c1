// Shared test helpers.
#ifndef MILL5_TESTS_SUPPORT_FIXTURES_H
#define MILL5_TESTS_SUPPORT_FIXTURES_H

#include "kelq/mesh.h"
#include "kelq/testing/logging.h"
#include "mill5/records.h"

#include <set>
#include <string>
#include <vector>

namespace m5test {

// Log records of the module's category.
std::vector<hy::LogRecord> moduleRecords();

// Folder of the real meshes shipped beside the project, empty when absent.
std::string sharedDataDir();

// A path in the temporary folder under a name of this process's own: tests
// run as parallel processes (and test builds side by side), so a fixed name
// would be written by one while another reads it.
std::string tempPath(const std::string &name);
// The STL files of the shared data, by name and sorted; none when absent.
std::vector<std::string> sharedStlNames();
// A closed axis-aligned box of 12 triangles, wound outwards, with (x, y) as
// the (u, v) of its vertices.
kelq::Mesh boxMesh(double x0, double y0, double z0, double x1, double y1, double z1);

// Lines of the module source file `file` (relative to src/, with its
// ending) that contain `needle`: a log record's line must be one of them.
std::set<int> sourceLines(const std::string &file, const std::string &needle);

// One host cut read back from the CAM database: its id, the two move codes
// it was written with and its points.
struct Move {
    int id;
    int code, code2;
    std::vector<M5CutLoc> pts;
};
// The host cuts ids[0..n) in order; the cuts listed in `noPoints` are read
// without their points.
std::vector<Move> readMoves(int n, const int *ids, const std::vector<int> &noPoints = {});

// A tool profile built by the host's standard cutter; frees its segments.
struct Profile {
    M5ToolProfile p{};
    // dia, taper angle, corner radius, length; offset of the profile.
    Profile(double dia, double taper, double corner, double length = 40, double offset = 0);
    ~Profile();
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
    const M5ToolProfile *operator->() const { return &p; }
    operator const M5ToolProfile *() const { return &p; }
};

// A surface set built from meshes; freed with the set.
struct SurfaceSet {
    M5SrfRec *srfs = nullptr;
    int n = 0;
    explicit SurfaceSet(const std::vector<const kelq::Mesh *> &meshes, const kelq::MapOptions &opt = {});
    ~SurfaceSet();
    SurfaceSet(const SurfaceSet &) = delete;
    SurfaceSet &operator=(const SurfaceSet &) = delete;
};

// A tool location with its tip at (x, y, z), the axis up and projected
// along -z, its hit fresh, of kind `kind` on piece `pieceId` at parameter
// `param`; every other field zero.
M5ToolLoc uprightLoc(double x, double y, double z, int kind = 1, int pieceId = 0, double param = 0);

// Distance from p to the nearest triangle of a mesh (brute force).
double meshDistance(const kelq::Mesh &mesh, const double p[3]);

// Moves every vertex of a mesh by (dx, dy, dz).
void translate(kelq::Mesh &mesh, double dx, double dy, double dz);
// Reverses the orientation of every triangle.
void flip(kelq::Mesh &mesh);

} // namespace m5test

#endif
