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

#ifdef __cplusplus
}
#endif

#endif
