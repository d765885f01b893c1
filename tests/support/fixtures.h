// Shared test helpers.
#ifndef MILL5_TESTS_SUPPORT_FIXTURES_H
#define MILL5_TESTS_SUPPORT_FIXTURES_H

#include "kelq/testing/logging.h"

#include <string>
#include <vector>

namespace m5test {

// Log records of the module's category.
std::vector<hy::LogRecord> moduleRecords();

// Folder of the real meshes shipped beside the project, empty when absent.
std::string sharedDataDir();

} // namespace m5test

#endif

#include "kelq/mesh.h"
#include "mill5/records.h"

namespace m5test {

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

// Distance from p to the nearest triangle of a mesh (brute force).
double meshDistance(const kelq::Mesh &mesh, const double p[3]);

// Moves every vertex of a mesh by (dx, dy, dz).
void translate(kelq::Mesh &mesh, double dx, double dy, double dz);
// Reverses the orientation of every triangle.
void flip(kelq::Mesh &mesh);

} // namespace m5test
