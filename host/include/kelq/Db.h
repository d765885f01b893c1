/* KELQ_Db / KELQ_Om: the host's documents. The current document `RgOm`
 * and the CAM public variables of a document (current plan and current
 * operation of the CAM database). */
#ifndef KELQ_DB_H
#define KELQ_DB_H

/* A document of the host: its object store and its CAM variables. */
struct OmDocument;

#ifdef __cplusplus
extern "C" {
#endif

/* The current document; never null while the host runs. */
extern OmDocument *RgOm;

/* The host's target object: where the current work of the document goes.
 * `rootIdx` is the CAM database index of the tree its plans and holders
 * are kept under (CMDB_ROOT_DOCUMENT, 0, unless the driver moves it). */
typedef struct OmTargObj {
    int rootIdx;
} OmTargObj;

/* The current target object; never null while the host runs. */
extern OmTargObj *RgTargObj;

#ifdef __cplusplus
}

/* The CAM public variables of a document. Indices are those of the CAM
 * database; -1 means none is current. */
class HyCamPubVars {
public:
    /* The variables of `doc`; a null document gives a block whose indices
     * are all -1 (writes to it are discarded on the next call). */
    static HyCamPubVars &get(OmDocument *doc);

    int curPlanIdx = -1;  /* current machining plan */
    int curOpIdx = -1;    /* current operation */
};
#endif

#endif
