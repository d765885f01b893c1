// Drive curves of the example driver, built from a CAD file's faces.
#ifndef MILL5RUN_DRIVE_CURVES_H
#define MILL5RUN_DRIVE_CURVES_H

#include "mill5/records.h"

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

// Drive curves as the library hands them back (host memory: the array and
// every curve's points), freed with the set.
struct CurveSet {
    int n = 0;
    Dcrv *d = nullptr;
    CurveSet() = default;
    CurveSet(const CurveSet &) = delete;
    CurveSet &operator=(const CurveSet &) = delete;
    ~CurveSet() { clear(); }
    void clear();
};

// As buildDriveCurves, keeping the curves: with `partBox` the faces are
// also scaled by `scale` (about the origin) before they are placed over
// the part.
bool makeDriveCurves(const std::string &file, double tol, double diameter, const double *partBox, double scale,
                     CurveSet &out, DriveCurves &summary, std::string &error);

} // namespace mill5run

#endif
