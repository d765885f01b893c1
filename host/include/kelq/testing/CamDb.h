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
 * ("type", "stype", "holder" or "shape"); n <= 0 clears it. */
void CmDbFailQuery(const char *query, int nth, int code);
/* Empties the database. */
void CmDbReset(void);

/* Adds an operation of type `type`; returns its index (>= 0). */
int CmDbAddOperation(const char *name, int type);
/* Makes `opIdx` the current operation of the current document's CAM
 * variables (-1: none). */
void CmDbSetCurrentOperation(int opIdx);

#ifdef __cplusplus
}
#endif

#endif
