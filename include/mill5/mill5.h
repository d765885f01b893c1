/* KELQ_mill5: five-axis milling module. The entries the host calls. */
#ifndef MILL5_MILL5_H
#define MILL5_MILL5_H

#include "mill5/records.h"

#if defined(__GNUC__)
#define MILL5_API __attribute__((visibility("default")))
#else
#define MILL5_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of every entry. Other values are host or callee codes passed up. */
#define M5_OK 0
#define M5_REFUSED 1   /* the module's own refusal, or no contact found */
#define M5_NOMEM 2     /* allocation failure */
#define M5_ABORT 3     /* user abort */
#define M5_CAUGHT (-1) /* a failure caught by a catch-all */

/* ---- start-up and catalogue ids ---------------------------------------- */

/* Loads "Mill5.ALERT" and "Mill5.MSG" and runs the global set-up hook.
 * 0 ok, 1 when a catalogue fails to load. */
MILL5_API int RkMill5Init(int arg, void *data);
/* Global set-up hook: does nothing, returns 0. */
MILL5_API int RkMill5Global(int arg, void *data);
/* Exit hook: does nothing, returns 0. */
MILL5_API int RkMill5Exit(void);
/* Catalogue ids, -1 before start-up. */
MILL5_API int RkMill5ErrID(void);
MILL5_API int RkMill5MsgID(void);

/* ---- cutter record ----------------------------------------------------- */

/* Fills `tool` from the host's tool `toolId` and its dimension array
 * `toolData` enlarged by `offset`, and has the host build `profile`.
 * 0 ok, 1 invalid dimensions, else a host code. The profile's segment
 * array belongs to the caller. */
MILL5_API int RkM5MillTool(double offset, int toolId, const double *toolData, M5MillTool *tool,
                           M5ToolProfile *profile);
/* Classifies `tool` and fills its derived fields. 0 ok, 1 invalid. */
MILL5_API int RkM5CutterType(M5MillTool *tool);

/* ---- cutter-tip geometry ------------------------------------------------ */

/* Tip of a tool standing on unit axis `a` that touches contact point `P`
 * with unit surface normal `n`, by cutter type; when `n` runs along the axis
 * the radial direction comes from the fallback `f`. 0 (1 for a null
 * argument). */
MILL5_API int RkCutterTipPnt(const M5MillTool *tool, const double P[3], const double n[3], const double a[3],
                             const double f[3], double tip[3]);
/* Tool axis whose line through `A` keeps the tool touching contact `B` with
 * unit normal `N`, and the tip that goes with it; reads `axisMode` of
 * `params` (null: 0). 0 (1 for a null argument other than `params`). */
MILL5_API int RkCutterTipAxis(const M5MillTool *tool, const M5OpParams *params, const double A[3],
                              const double B[3], const double N[3], double axis[3], double tip[3]);
/* Unit vector at fraction `t` of the turn from unit `a` to unit `b` (the
 * long way round when `longWay` is set). 0 ok; 1 for parallel or opposite
 * vectors or a degenerate result. */
MILL5_API int RkVecAngInsrt(const double a[3], const double b[3], int longWay, double t, double out[3]);

/* ---- drive lines ---------------------------------------------------------- */

/* Surface location at `station` on `line`, interpolated between the two
 * points that bracket it: the srfIndex of the upper point, or -1 when the
 * station is not on the line. The first argument is not read. */
MILL5_API int RkDrLineXpt(void *unused, const M5MapList *line, double station, M5SrfPt *loc);

#ifdef __cplusplus
}
#endif

#endif
