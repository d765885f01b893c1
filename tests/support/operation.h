// The standard operation of the plane-cut tests: a cutter of the CAM
// database, and the parameters and cut control of a plane cut over a part
// along y with the axis upright.
#ifndef MILL5_TESTS_SUPPORT_OPERATION_H
#define MILL5_TESTS_SUPPORT_OPERATION_H

#include "mill5/records.h"

namespace m5test {

// An end mill of the CAM database, 40 long on a shank of its diameter
// (a taper flank 15 long when tapered): its record and profile, the profile
// freed with it. The cutter is expected to build; `status` is
// RkM5MillTool's.
struct CutTool {
    M5MillTool rec{};
    M5ToolProfile prof{};
    int status = -1;
    CutTool(double dia, double corner, double taper = 0);
    ~CutTool();
    CutTool(const CutTool &) = delete;
    CutTool &operator=(const CutTool &) = delete;
};

// A plane cut over the part surfaces srfs[0..nPart) with tolerance tol:
// planes `step` apart, the drive along y, the axis upright (tilt up to 3.2,
// angle steps of 0.2), every pass one way or zigzag.
struct PlaneCutOp {
    M5OpParams params{};
    M5CutCtl cut{};
    PlaneCutOp(int nPart, M5SrfRec *srfs, double tol, double step, bool oneWay);
    // Passes of the cut with `tool`, the status of RkM5PlaneCut.
    int run(const CutTool &tool, int *nPass, M5Pass **passes);
};

// The standard cutter forms of the gouge tests, their diameter set by the
// part: the untapered ones first, then the same tapered.
struct ToolKind {
    const char *name;
    double corner;  // corner radius per diameter
    double taper;   // flank angle, radians
};
inline constexpr ToolKind kToolKinds[] = {
    {"Ball", 0.5, 0},          {"Flat", 0, 0},         {"BullNose", 0.2, 0},
    {"TaperedBall", 0.5, 0.1}, {"TaperedFlat", 0, 0.1}, {"TaperedBullNose", 0.2, 0.1},
};
inline constexpr int kUntaperedKinds = 3;

// The approach, retract and links the example driver gives a plane cut
// with a tool of diameter 10: clearance 5, arc leads of 3 with 2 straight,
// turned a quarter turn, the retract like the approach; links along the
// part (kind 7), the near ones of `nearLinkType`, the far ones lifted,
// retract 2, angle steps of 0.2.
M5AppRetData DriverLeadsAndLinks(int nearLinkType);

} // namespace m5test

#endif
