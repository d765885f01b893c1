/* KELQ_CamDb: the host's CAM database (tools, holders, plans, operations,
 * tool paths and cuts), held in memory. */
#ifndef KELQ_CAMDB_H
#define KELQ_CAMDB_H

#include "kelq/Db.h"
#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a query on a tool id the database does not hold. */
#define CMDB_ERR_NO_TOOL 101
/* Status of CmToolGetShape for a tool that has no shape. */
#define CMDB_ERR_NO_SHAPE 102
/* Status of a query on an operation index the database does not hold. */
#define CMDB_ERR_NO_OPERATION 103

/* Type, subtype and holder names of a tool, copied into a 32-byte buffer. */
int CmToolInqType(int toolId, char name[32]);
int CmToolInqStype(int toolId, char name[32]);
int CmGetHolderName(int toolId, char name[32]);

/* Builds into `profile` the tool's own shape (segments from the tip
 * upward, array allocated with RkMemAlloc and owned by the caller). The
 * three trailing arguments are reserved and must be 0. */
int CmToolGetShape(int toolId, M5ToolProfile *profile, int a, int b, int c);

/* Type of the operation `opIdx` into *type; CMDB_ERR_NO_OPERATION for an
 * index the database does not hold. */
int CmOpdefInqType(int opIdx, int *type);

/* ---- plans and holders ---------------------------------------------------
 * Plan entries (machining plans, holders, ...) live in a tree: every entry
 * has a kind, a name and the index of the entry it sits under; index 0
 * (CMDB_ROOT_DOCUMENT) is the document's root. Entry indices start at 1.
 * No query here returns 1 as a failure: their codes are the CMDB_ERR_*
 * values, so a caller can tell a failure from its own small codes. */

#define CMDB_ROOT_DOCUMENT 0
/* Plan-entry kind of a tool holder. */
#define CMDB_KIND_HOLDER 244

/* Status of a plan query with a null argument. */
#define CMDB_ERR_BAD_ARG 104
/* Status of a plan query under a root index the database does not hold. */
#define CMDB_ERR_NO_ROOT 105
/* Status of a holder query on an index that is not a holder. */
#define CMDB_ERR_NO_HOLDER 106
/* Status of a holder query on a layer the holder does not have. */
#define CMDB_ERR_NO_LAYER 107

/* Index of the entry of `kind` named `name` directly under `rootIdx` into
 * *idx: 0 with *idx >= 1 when found, 0 with *idx = 0 when there is none.
 * Names compare exactly. */
int CmPlanIdxFromName(int rootIdx, int kind, const char *name, int *idx);

/* Layer `layer` (0 the one nearest the tool) of the holder `holderIdx` into
 * three doubles: [0] height of the layer's lower end above the holder's
 * gauge line (where the tool leaves the holder), [1] diameter, [2] length.
 * A holder is a stack of such cylinders about the tool axis. */
int CmHolderInqLayer(int holderIdx, int layer, double data[3]);

/* ---- cuts ---------------------------------------------------------------
 * Cuts are kept in creation order with ids from 1. */

/* Status of AddMill3Cut for an argument that describes no cut (a format
 * other than 2 or 5, fewer than one point, a null pointer, a coordinate
 * that is not finite), and of CmCutSetGeom for an unknown id. */
#define CMDB_ERR_BAD_CUT 108

/* Writes one cut of n points under the cut context `context`: format 5
 * takes n M5CutLoc, format 2 n tip points of three doubles. `codeA` and
 * `codeB` are the cut's move codes, `box` (six doubles, M5Box order) the
 * box of its tips; `zero` is reserved (0.0). 0 and the new cut's id in
 * *id; the fault "cut" of CmDbFailQuery makes a call fail with its code. */
int AddMill3Cut(int format, int n, const void *points, double zero, void *context, double codeA, double codeB,
                const double box[6], int *id);

/* Shapes of a cut's fitted geometry. */
#define CMDB_CUT_POINTS 0  /* a polyline through its points */
#define CMDB_CUT_LINE 1    /* one straight line from its first to its last point */
#define CMDB_CUT_ARC 2     /* one circular arc about `centre`, counter-clockwise about the unit `normal` */

/* Attaches fitted geometry to cut `id` (the arc writers): the shape, and
 * for an arc its centre, unit normal and radius (null and 0 otherwise). */
int CmCutSetGeom(int id, int shape, const double centre[3], const double normal[3], double radius);

/* The arc data (M5ArcData) of an arc cut: indices of its doubles. */
#define CMDB_ARC_CENTRE 0
#define CMDB_ARC_NORMAL 3  /* unit */
#define CMDB_ARC_START 6
#define CMDB_ARC_END 9
#define CMDB_ARC_RADIUS 12
#define CMDB_ARC_SWEEP 13  /* the angle swept from start to end, in (0, 2 pi) */

/* Writes one three-axis arc cut under `context`: the arc of `data` from
 * its start to its end, clockwise about its normal with sense 1 and
 * counter-clockwise with sense -1, stored as a format 2 cut of its two end
 * points with shape CMDB_CUT_ARC (its normal turned so that the arc runs
 * counter-clockwise about it), the move codes and the box handed in;
 * `zero` is reserved (0.0). 0 and the new cut's id in *id; CMDB_ERR_BAD_CUT
 * for a null argument, another sense, a value that is not finite or a
 * radius not above 0; the fault "cut" of CmDbFailQuery (shared with
 * AddMill3Cut). */
int AddArcCut(int sense, const M5ArcData *data, double zero, void *context, int codeA, int codeB,
              const double box[6], int *id);

/* ---- tool paths, cut data and operation variables -------------------------
 * An operation holds tool paths (ids from 1), a tool path the ids of its
 * cuts in the order they were written. Arrays handed out come from
 * RkMemAlloc and belong to the caller. Every query below can be made to
 * fail with CmDbFailQuery: "tpaths", "tpath", "cutdata", "vdata", "vnum". */
#define CMDB_ERR_NO_TPATH 109     /* a tool path id the database does not hold */
#define CMDB_ERR_BAD_QUERY 110    /* a null output or an unknown mode */
#define CMDB_ERR_NO_VARIABLE 111  /* a variable the operation does not hold */
#define CMDB_ERR_BAD_TEXT 112     /* a text that is no "x,y,z" point */
/* The tool paths of operation `opIdx`: their count and ids (null for
 * none). */
int CmOpdefInqTpaths(int opIdx, int *count, int **ids);
/* The cuts of tool path `tpathId`: their count and ids (null for none).
 * The other arguments are the database's and must be null. */
int CmTpathGetData(int tpathId, void *a, void *b, void *c, void *d, void *e, int *nCuts, int **cutIds, void *f,
                   void *g);
/* The points and the cut type of the cut `ref` names. Mode 3 gives 5
 * doubles a point (position, the point's kind, 0), mode 6 8 doubles
 * (position, tool axis, kind, 0); `one` must be 1. The type is the one the
 * cut's move code gave when it was written (-3 1, -1 2, -6 3, -4 5, -9 18,
 * -2 and -14 21, -5 30, any other 0), unless set since. */
int CmCutGetData(const OmObjRef *ref, int mode, int one, void *a, int *n, double **pts, void *b, int *cutType,
                 void *c);
/* The variable block of operation `opIdx` (`zero` must be 0, the other
 * arguments null); freed by the caller with RkMemFree. */
int CmOpdefInqVdata(int opIdx, int zero, void **vdata, void *a, void *b, void *c, void *d);
/* The number held by variable `index` of a variable block (`two` must be
 * 2 and `one` 1). */
int CmVdataGetNum(const void *vdata, int index, int two, int one, double *value);
/* The operation named `name` in machining plan `planIdx`: 0 and its index
 * in *opIdx, CMDB_ERR_NO_OPERATION when the plan holds none of that name.
 * Fails with CmDbFailQuery "idxop". */
int CmOpdefInqIdxOp(const char *name, int planIdx, int *opIdx);
/* The transform of tool path `tpathId` (4 x 4 by rows, the translation in
 * the fourth column; the identity unless set). Fails with CmDbFailQuery
 * "xform". */
int CmTpathInqXform(int tpathId, double m[16]);
/* Evaluates a point text "x,y,z" (blanks allowed around the numbers). */
int CmStrEvalPnt(const char *text, double p[3]);

/* Id of the database's message catalogue ("CamDb.MSG"), -1 when it cannot
 * be loaded. */
int RkCamDbMsgID(void);

/* ---- user tool-axis texts ------------------------------------------------------ */

/* Evaluates a user tool-axis text: records "x,y,z,i,j,k" separated by ';'
 * (blanks around the numbers and empty records allowed), each a point and
 * a direction; the directions are made unit. *n and *axes (six doubles per
 * record, from RkMemAlloc, the caller's to free; null for none) on
 * success. 0; CMDB_ERR_BAD_ARG for a null argument or a text with a
 * record of another shape, a value that is not a finite number or a zero
 * direction (nothing written then); the allocator's code. */
int CmStrEvalAxes(const char *text, int *n, double (**axes)[6]);

#ifdef __cplusplus
}
#endif

#endif
