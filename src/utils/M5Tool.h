// Tool geometry: the radius of a profile, the radial extent of its
// segments, the tool-axis control from the guide settings and the tilt cone.
#ifndef MILL5_SRC_UTILS_M5TOOL_H
#define MILL5_SRC_UTILS_M5TOOL_H

#include "mill5/records.h"

#include <cstddef>

// ---- tool profile --------------------------------------------------------

// Radial extent of a profile segment.
double M5SegExtent(const M5ToolSeg &s);
// The tool radius of a profile (0 for a profile without segments).
double M5ToolRadius(const M5ToolProfile *prof);

// ---- tool-axis control ---------------------------------------------------

// The guide settings of M5OpParams, from guideType on, in their own layout.
// The tool-axis control takes a pointer into the parameter block at
// guideType (see M5GuideOf) and copies the bytes out, so the block itself is
// only ever read as bytes.
struct M5GuideSet {
    int32_t guideType;
    int32_t guideSense;
    int32_t guideMapLoops;
    int32_t guidePoints;
    double guideRadius;
    double guideAngle;
    double guidePoint[3];
    double guideDir[3];
};
#define M5_GUIDE_AT(f)                                                                                         \
    static_assert(offsetof(M5GuideSet, f) == offsetof(M5OpParams, f) - offsetof(M5OpParams, guideType),       \
                  "M5GuideSet." #f " offset")
M5_GUIDE_AT(guideSense);
M5_GUIDE_AT(guideMapLoops);
M5_GUIDE_AT(guidePoints);
M5_GUIDE_AT(guideRadius);
M5_GUIDE_AT(guideAngle);
M5_GUIDE_AT(guidePoint);
M5_GUIDE_AT(guideDir);
#undef M5_GUIDE_AT
static_assert(offsetof(M5OpParams, guideType) + sizeof(M5GuideSet) <= sizeof(M5OpParams), "M5GuideSet size");

// The pointer into a parameter block at its guide settings.
inline const M5GuideSet *M5GuideOf(const M5OpParams *p) {
    return reinterpret_cast<const M5GuideSet *>(&p->guideType);
}

// Sets the unit tool axis at a level-loop point from the guide settings:
// radial from the guide point (1), from the guide line (2), tilted from it
// by the guide angle (3), the fixed guide direction (4), radial from the
// loop's axis (5); with loop information (and guideSense 0) the radial
// direction from the loop's axis line. `axis` is left untouched when no
// axis results (guideType 0, a point on the guide line).
void RkM5ToolAxisCtl(const M5GuideSet *guide, const M5LoopInfo *loop, const M5SrfPt *point, const double dir[3],
                     double axis[3]);

// ---- tilt cone -----------------------------------------------------------------

// The tilt cone of a cut control: half-angle maxTilt about refAxis, kept as
// its cosine and sine; both are M5_TILT_NO_LIMIT_COS when maxTilt says no
// limit (or is not a number).
struct M5TiltCone {
    double cosL, sinL;
};
M5TiltCone M5TiltConeOf(const M5CutCtl *cut);
// Leans `axis` onto the cone about the unit R: R cos + p sin, p the unit part
// of axis across R, then made unit. False, with axis untouched, when that
// part's squared length is below minAcross2.
bool M5LeanOntoCone(double axis[3], const double R[3], const M5TiltCone &cone, double minAcross2 = 1e-12);
// Keeps `axis` inside the cone: leans it onto the cone when it lies outside
// by more than `slack` (cos - slack > axis . R). False when it must lean but
// runs along R.
bool M5KeepInCone(double axis[3], const double R[3], const M5TiltCone &cone, double slack,
                  double minAcross2 = 1e-12);

// The plane rule of tool-axis modes 3 and 4: an axis whose dot product with
// the plane normal pn exceeds 1e-6 in size loses its component along pn and
// is made unit again; it becomes `fallback` when nothing is left of it.
void M5AxisIntoPlane(double axis[3], const double pn[3], const double fallback[3]);

#endif
