// Drive curves of the example driver, built from a CAD file's faces.
#ifndef MILL5RUN_DRIVE_CURVES_H
#define MILL5RUN_DRIVE_CURVES_H

#include <string>

namespace mill5run {

struct DriveCurves {
    int count = 0;
    long long points = 0;
    double length = 0;
    double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};  // of every point
};

// The file --drive-curves builds from when given none: face2.brep of the
// OpenCASCADE sample parts.
const char *defaultDriveCurvesFile();

// Builds the drive curves of every face's wires of `file` (STEP, IGES or
// BREP) with GetDcrvInTac at tol for a tool of the diameter: ordered from
// the origin and offset by the tool radius. With `partBox` (xmin, xmax,
// ymin, ymax, zmin, zmax) the faces are placed over the part: moved so
// that the curves' box is centred over the part's in plan and its bottom
// lies on the part's top. False with a message when the file cannot be
// read or the library refuses.
bool buildDriveCurves(const std::string &file, double tol, double diameter, const double *partBox, DriveCurves &out,
                      std::string &error);

} // namespace mill5run

#endif
