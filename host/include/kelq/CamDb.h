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

/* Id of the database's message catalogue ("CamDb.MSG"), -1 when it cannot
 * be loaded. */
int RkCamDbMsgID(void);

#ifdef __cplusplus
}
#endif

#endif
