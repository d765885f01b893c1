// Command line of the example driver: what to cut, with which tool and
// settings, and where the results go.
#ifndef MILL5RUN_OPTIONS_H
#define MILL5RUN_OPTIONS_H

#include <cmath>
#include <string>

namespace mill5run {

enum class ToolKind { Ball, Flat, BullNose, TaperedBall, TaperedFlat, TaperedBullNose };
enum class ClFormat { Host, Apt };

const char *toolKindName(ToolKind k);

// Every value as given; NaN where the option was not given and a default
// follows from the tool or the part (see resolveDefaults in the runners).
struct Options {
    std::string part;  // empty: the built-in sample part
    std::string strategy = "plane-cut";
    std::string flowPattern;  // flow: across, along or spiral
    std::string dcrvRoad;     // dcrv: axis-map, on-part or on-curve
    std::string curvesFile;   // dcrv: CAD file of the drive curves; empty: the default
    double curveScale = NAN;  // dcrv: scale of the default curves placed over the part (0.5)
    double levels = NAN;      // dcrv: depth levels between the passes' bottom and the top (3);
                              // engrave: levels (1)
    double stackStep = NAN;   // engrave: the levels are copies of the passes this far apart

    ToolKind tool = ToolKind::Ball;
    double diameter = 10;
    double cornerRadius = NAN;   // bull-nose forms
    double taperAngleDeg = NAN;  // tapered forms
    double length = 40;
    double taperLength = 0;      // 0: tapered up to the top
    double shankDiameter = NAN;  // default: the diameter
    double shankLength = 30;

    double tol = 0.01;
    double step = NAN;     // distance between planes
    double scallop = NAN;  // or the scallop height between them
    double angleDeg = NAN; // drive direction from x in the plan; default along y
    bool oneWay = false;

    // Leads and links, by default in proportion to the tool diameter.
    double leadRadius = NAN;
    double leadLength = NAN;
    double clearance = NAN;
    double retract = NAN;
    double linkDistance = NAN;

    std::string output;  // CL file; empty: none written
    ClFormat format = ClFormat::Host;
    double feed = 1000;  // feed rate written in the APT form, mm/min
    std::string svg;
    std::string driveCurves;  // CAD file whose faces give drive curves; empty: none
    bool driveCurvesOverPart = false;  // the default file, placed over the part
    bool check = true;
    bool progress = true;

    // ---- guide-surface operation ----
    double guideFace = 0;  // the CAD part's face that is the guide surface
    // ---- end of guide-surface operation ----
};

enum class Parsed { Run, Help, Error };

// Reads the command line into `opt`. Help: `message` holds the usage text;
// Error: `message` names the option (or argument) and what is wrong.
Parsed parseOptions(int argc, const char *const *argv, Options &opt, std::string &message);

std::string usageText();

} // namespace mill5run

#endif
