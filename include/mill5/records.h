/* Records exchanged between KELQ_mill5 and its host.
 *
 * Every record with a fixed layout is pinned below by static_assert on its
 * size and field offsets: the host builds, fills or reads these blocks by
 * byte offset, so a change here breaks the host. */
#ifndef MILL5_RECORDS_H
#define MILL5_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- cutter record and tool profile ------------------------------------ */

/* Cutter type codes of M5MillTool.type. */
enum {
    M5TOOL_UNCLASSIFIED = -1,
    M5TOOL_BALL = 0,
    M5TOOL_FLAT = 1,
    M5TOOL_BULLNOSE = 2,
    M5TOOL_TAPER_BALL = 3,
    M5TOOL_TAPER_FLAT = 4,
    M5TOOL_TAPER_BULLNOSE = 5,
    M5TOOL_WHEEL = 6,
    M5TOOL_LOLLIPOP = 7,
    M5TOOL_TSLOT = 8,
    M5TOOL_CROUND = 9
};

/* The cutter record: the tool's dimensions enlarged by an offset, its
 * classification and the derived corner geometry. 136 bytes. */
typedef struct M5MillTool {
    int32_t type;         /* cutter type code, -1 until classified */
    double radius;        /* flank radius at the tip plane */
    double cornerRad;     /* corner radius, 0 for a flat cutter */
    double length;        /* tool length */
    double taperLen;      /* taper length */
    double taperAng;      /* flank angle from the axis, radians */
    double shankRad;      /* shank radius */
    double shankLen;      /* shank length */
    double radialOff;     /* axis to corner-arc centre */
    double effCornerRad;  /* height where the corner meets the flank */
    double effRadius;     /* tool radius at that height */
    double sinTaper;
    double cosTaper;
    char holderName[32];  /* holder name in the CAM database, may be empty */
} M5MillTool;

/* Profile segment kinds. */
enum { M5SEG_LINE = 1, M5SEG_ARC = 2, M5SEG_TIP = 3 };

/* One segment of a tool profile, heights above the tip, ordered upward.
 * A line runs from (rLo, zLo) to (rHi, zHi). An arc is the outer part
 * (r >= arcCtrR) of the circle about (arcCtrR, arcCtrZ) with radius arcRad,
 * between zLo and zHi. A tip element is a disc of `radius` at zLo. The host
 * fills `radius` with the segment's radial extent for every kind. 72 bytes. */
typedef struct M5ToolSeg {
    double zHi;
    double zLo;
    int32_t kind;
    double radius;
    double rHi;
    double rLo;
    double arcCtrR;
    double arcRad;
    double arcCtrZ;       /* host-side: height of the arc centre */
} M5ToolSeg;

/* The host-built tool profile. 32 bytes. */
typedef struct M5ToolProfile {
    double top;
    double bottom;
    int32_t nSeg;
    M5ToolSeg *segs;
} M5ToolProfile;

/* ---- layout pins ------------------------------------------------------- */

#ifdef __cplusplus
#define M5_STATIC_ASSERT static_assert
#else
#define M5_STATIC_ASSERT _Static_assert
#endif
#define M5_PIN(T, size) M5_STATIC_ASSERT(sizeof(T) == (size), #T " size")
#define M5_AT(T, f, off) M5_STATIC_ASSERT(offsetof(T, f) == (off), #T "." #f " offset")

M5_PIN(M5MillTool, 136);
M5_AT(M5MillTool, type, 0x00);
M5_AT(M5MillTool, radius, 0x08);
M5_AT(M5MillTool, cornerRad, 0x10);
M5_AT(M5MillTool, length, 0x18);
M5_AT(M5MillTool, taperLen, 0x20);
M5_AT(M5MillTool, taperAng, 0x28);
M5_AT(M5MillTool, shankRad, 0x30);
M5_AT(M5MillTool, shankLen, 0x38);
M5_AT(M5MillTool, radialOff, 0x40);
M5_AT(M5MillTool, effCornerRad, 0x48);
M5_AT(M5MillTool, effRadius, 0x50);
M5_AT(M5MillTool, sinTaper, 0x58);
M5_AT(M5MillTool, cosTaper, 0x60);
M5_AT(M5MillTool, holderName, 0x68);

M5_PIN(M5ToolSeg, 72);
M5_AT(M5ToolSeg, zHi, 0x00);
M5_AT(M5ToolSeg, zLo, 0x08);
M5_AT(M5ToolSeg, kind, 0x10);
M5_AT(M5ToolSeg, radius, 0x18);
M5_AT(M5ToolSeg, rHi, 0x20);
M5_AT(M5ToolSeg, rLo, 0x28);
M5_AT(M5ToolSeg, arcCtrR, 0x30);
M5_AT(M5ToolSeg, arcRad, 0x38);
M5_AT(M5ToolSeg, arcCtrZ, 0x40);

M5_PIN(M5ToolProfile, 32);
M5_AT(M5ToolProfile, top, 0x00);
M5_AT(M5ToolProfile, bottom, 0x08);
M5_AT(M5ToolProfile, nSeg, 0x10);
M5_AT(M5ToolProfile, segs, 0x18);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MILL5_RECORDS_H */
