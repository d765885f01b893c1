/* Driver and test interface of the in-memory CAM database. */
#ifndef KELQ_TESTING_CAMDB_H
#define KELQ_TESTING_CAMDB_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds a tool; returns its id (>= 1). `shape` (may be null) is copied and
 * becomes what CmToolGetShape builds; null with type "lollipop" makes the
 * standard lollipop shape of the tool data. `toolData` (16 doubles, may be
 * null) is kept for that. */
int CmDbAddTool(const char *type, const char *stype, const char *holder, const double *toolData,
                const M5ToolSeg *shape, int nShape);
/* Makes the next n-th call of the named tool query fail with `code`
 * ("type", "stype", "holder" or "shape"; "planidx" and "layer" for the
 * plan and holder queries); n <= 0 clears it. */
void CmDbFailQuery(const char *query, int nth, int code);
/* Empties the database (tools, operations, plans and holders; no
 * operation current). */
void CmDbReset(void);

/* Adds an operation of type `type`; returns its index (>= 0). */
int CmDbAddOperation(const char *name, int type);
/* Makes `opIdx` the current operation of the current document's CAM
 * variables (-1: none). */
void CmDbSetCurrentOperation(int opIdx);

/* Adds a plan entry of `kind` named `name` under `rootIdx` (0 the
 * document's root, else an entry's index); returns its index (>= 1), or 0
 * for an unknown root. Holders are added with CmDbAddHolder. */
int CmDbAddPlan(int rootIdx, int kind, const char *name);
/* Adds a holder (kind 244) named `name` under `rootIdx` with `nLayers`
 * layers of three doubles each (lower height above the gauge line,
 * diameter, length; see CmHolderInqLayer); returns its index, 0 for an
 * unknown root. */
int CmDbAddHolder(int rootIdx, const char *name, int nLayers, const double (*layers)[3]);
/* Number of CmPlanIdxFromName and CmHolderInqLayer calls since the last
 * reset. Their faults are set with CmDbFailQuery ("planidx", "layer"). */
long long CmDbHolderQueries(void);

/* ---- cuts ---------------------------------------------------------------- */

/* One stored cut. */
typedef struct CmDbCutInfo {
    int id;
    int format;         /* 5 five-axis points, 2 tip points */
    int n;              /* points */
    void *context;      /* the cut context it was written under */
    double codeA, codeB;
    double box[6];      /* the box handed in */
    int shape;          /* CMDB_CUT_POINTS, CMDB_CUT_LINE or CMDB_CUT_ARC */
    double centre[3], normal[3], radius;
    int type;           /* cut type (from codeA, or CmDbSetCutType) */
    int tpath;          /* tool path it was written into, 0 none */
} CmDbCutInfo;

/* Number of cuts written since the last reset. */
int CmDbCutCount(void);
/* The cut of id `id`: 0, or CMDB_ERR_BAD_CUT for an unknown id. */
int CmDbGetCut(int id, CmDbCutInfo *info);
/* Copies up to `max` points of cut `id` (format 2 points get kind 1 and
 * axis (0, 0, 1)); returns the number copied, -1 for an unknown id. */
int CmDbGetCutPoints(int id, M5CutLoc *pts, int max);
/* The points a tool travels through along cut `id`: an arc cut of
 * AddArcCut sampled from its start to its end so that no chord strays more
 * than maxDev (> 0) from the arc (axis (0, 0, 1), kind 1), any other cut
 * its stored points. Copies up to `max` of them into pts (may be null) and
 * returns their number, -1 for an unknown id or a maxDev not above 0. */
int CmDbCutSamples(int id, double maxDev, M5CutLoc *pts, int max);
/* Removes every cut; the next id is 1 again. CmDbReset does it too. */
void CmDbResetCuts(void);
/* Writes every cut as CL text: per cut a line "CUT id format codeA codeB n
 * shape" (an arc adds its centre, normal and radius), then one line
 * "x y z i j k" per point. 0, or 1 when the file cannot be written. */
int CmDbWriteCl(const char *path);
/* The same for the cuts of `ids` in that order (the order the tool
 * travels): 0, or 1 when the file cannot be written or an id is unknown. */
int CmDbWriteClOrdered(const char *path, int n, const int *ids);

/* ---- tool paths ------------------------------------------------------------ */

/* Adds a tool path to operation `opIdx`; its id (>= 1), 0 for an unknown
 * operation. */
int CmDbAddToolPath(int opIdx);
/* A cut context that names tool path `tpathId`: every cut written under it
 * joins that tool path. Null for an unknown id. */
void *CmDbToolPathContext(int tpathId);
/* Appends the id of any object (a cut or not) to a tool path's entries:
 * 0, or CMDB_ERR_NO_TPATH. */
int CmDbAddToolPathEntry(int tpathId, int objId);
/* Sets the type of cut `id`: 0, or CMDB_ERR_BAD_CUT. */
int CmDbSetCutType(int id, int type);
/* The cut type a move code gives. */
int CmDbCutTypeOfCode(double code);
/* Puts operation `opIdx` into machining plan `planIdx` (operations start
 * in plan -1, the plan index of a document without a current plan). */
void CmDbSetOperationPlan(int opIdx, int planIdx);
/* Sets the transform of tool path `tpathId` (16 doubles by rows): 0, or
 * CMDB_ERR_NO_TPATH. */
int CmDbSetToolPathXform(int tpathId, const double m[16]);
/* Sets variable `index` of operation `opIdx` to `value`: 0, or
 * CMDB_ERR_NO_OPERATION. */
int CmDbSetOpVariable(int opIdx, int index, double value);

#ifdef __cplusplus
}
#endif

#endif
