// The part of an operation: read from a file (STL, STEP, IGES or BREP,
// through the host's part loader) or the built-in sample, with its surface
// set for the library.
#ifndef MILL5RUN_PART_H
#define MILL5RUN_PART_H

#include "kelq/GeomCore.h"
#include "mill5/records.h"

#include <string>

namespace mill5run {

struct Part {
    std::string name;
    kelq::Part loaded;  // surface set, every triangle in one mesh, CAD store
    kelq::Mesh &mesh = loaded.mesh;
    M5SrfRec *&srfs = loaded.srfs;
    int &nSrfs = loaded.n;
    double box[6] = {0, 0, 0, 0, 0, 0};  // xmin, xmax, ymin, ymax, zmin, zmax over the mapped surfaces

    Part() = default;
    Part(const Part &) = delete;
    Part &operator=(const Part &) = delete;
    ~Part();
};

// Reads the part (an empty path: the sample part `sample`) and builds its surface
// set; a CAD part's faces are tessellated within `tol`. false and a plain
// message when the file cannot be used.
bool loadPart(const std::string &path, double tol, Part &part, std::string &error,
              kelq::Sample sample = kelq::Sample::SphereOnPlate);

} // namespace mill5run

#endif
