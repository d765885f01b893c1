/* KELQ_CamDb: the host's CAM database (tools, holders, plans, operations,
 * tool paths and cuts), held in memory. */
#ifndef KELQ_CAMDB_H
#define KELQ_CAMDB_H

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

/* Id of the database's message catalogue ("CamDb.MSG"), -1 when it cannot
 * be loaded. */
int RkCamDbMsgID(void);

#ifdef __cplusplus
}
#endif

#endif
