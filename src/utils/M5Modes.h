// Named values of the operation records: tool-axis modes, step types, the
// links of plane-cut passes, pattern kinds, and the thresholds the module
// compares against, each with one name.
#ifndef MILL5_SRC_UTILS_M5MODES_H
#define MILL5_SRC_UTILS_M5MODES_H

// ---- thresholds --------------------------------------------------------------

// A length or a cosine below this counts as zero.
constexpr double M5_ZERO = 1e-12;
// Distance of a projection that found nothing.
constexpr double M5_NOT_FOUND = 1e20;
constexpr double M5_PI = 3.141592653589793;
// A right angle with the rounding slack of the angle comparisons: a tilt
// limit below it keeps the tool out of overhangs.
constexpr double M5_RIGHT_ANGLE = 1.5707963267958966;
// A cut control's maxTilt above this means no tilt limit.
constexpr double M5_TILT_NO_LIMIT = 3.141592653588793;
// The cosine and sine stored for a tilt cone without limit.
constexpr double M5_TILT_NO_LIMIT_COS = -2.0;

// ---- tool-axis modes (M5OpParams.axisMode) ---------------------------------

enum M5AxisMode : int {
    M5AXIS_FIXED = 0,               // the reference axis turned by lead and tilt
    M5AXIS_NORMAL = 1,              // the surface normal turned by lead and tilt
    M5AXIS_NORMAL_AT_CONTACT = 2,   // the same, the tip on the contact point
    M5AXIS_NORMAL_IN_PLANE = 3,     // the normal's axis made normal to planeNormal
    M5AXIS_IN_PLANE_AT_CONTACT = 4, // the same, the tip on the contact point
    M5AXIS_AT_POINT = 5,            // the axis aimed at refPoint
    M5AXIS_SIDE_SHIFT = 8,          // side cutting: the tip shifted by tipShift
    M5AXIS_SIDE_AT_CONTACT = 9,     // the same, the tip on the contact point
    M5AXIS_CURVE_MAP = 10,          // every drive-curve point carries its own axis
};

// True for the modes that turn the surface normal (the holder tilt runs
// before them when the holder check is on).
constexpr bool M5AxisFromNormal(int mode) { return mode >= M5AXIS_NORMAL && mode <= M5AXIS_IN_PLANE_AT_CONTACT; }
// True for the modes whose axis loses its component along planeNormal.
constexpr bool M5AxisInPlane(int mode) { return mode == M5AXIS_NORMAL_IN_PLANE || mode == M5AXIS_IN_PLANE_AT_CONTACT; }

// ---- pattern kinds and step types (M5CutCtl) ---------------------------------

enum M5PatternKind : int {
    M5PAT_GUIDE_SURFACE = 0,
    M5PAT_PLANE_CUT = 1,
    M5PAT_FOREIGN_2 = 2,  // kinds 2 and 4 come from other operations
    M5PAT_DRIVE_CURVE = 3,
    M5PAT_FOREIGN_4 = 4,
    M5PAT_SIDE_CUT = 8,
};

enum M5StepType : int {
    M5STEP_DERIVED = 3,  // from this type on, later drive lines derive from the previous one
    M5STEP_SCALLOP = 4,  // the step is a scallop height
    M5STEP_COUNT = 5,    // the step is a number of passes
};

// ---- links of plane-cut passes -----------------------------------------------

enum M5PlnLinkKind : int {
    M5PLNLINK_NONE = -1,
    M5PLNLINK_STRAIGHT = 7,
    M5PLNLINK_HALF_CIRCLE = 8,
};

#endif
