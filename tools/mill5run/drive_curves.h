// Drive curves of the example driver, built from a CAD file's faces.
#ifndef MILL5RUN_DRIVE_CURVES_H
#define MILL5RUN_DRIVE_CURVES_H

#include <string>

namespace mill5run {

struct DriveCurves {
    int count = 0;
    long long points = 0;
    double length = 0;
};

// Builds the drive curves of every face's wires of `file` (STEP, IGES or
// BREP) with GetDcrvInTac at tol for a tool of the diameter: ordered from
// the origin and offset by the tool radius. False with a message when the
// file cannot be read or the library refuses.
bool buildDriveCurves(const std::string &file, double tol, double diameter, DriveCurves &out, std::string &error);

} // namespace mill5run

#endif
