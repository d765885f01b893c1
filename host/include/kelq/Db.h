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

/* ---- objects of a document -------------------------------------------------
 * Every object of a document has an id and a class; the CAM database
 * registers each cut it writes as class OM_CLASS_CUT under its cut id. */
#define OM_CLASS_CUT 211
/* Status of OmBinObjClassErr for an object of another class, and for an
 * id the document does not hold (or a null argument). */
#define OM_ERR_CLASS 401
#define OM_ERR_NO_OBJECT 402
/* A reference to an object of a document: its id, then fields the caller
 * zeroes. */
typedef struct OmObjRef {
    int id;
    int reserved0;
    void *obj;
    int field;
    int reserved1;
} OmObjRef;
/* 0 when the object `ref` names in `doc` is of class `cls`. */
int OmBinObjClassErr(OmDocument *doc, const OmObjRef *ref, int cls);
/* Registers object `id` of class `cls` in `doc` (a later call for the same
 * id replaces its class); OmClearObjects forgets every object. */
void OmSetObjClass(OmDocument *doc, int id, int cls);
void OmClearObjects(OmDocument *doc);

/* ---- variables of objects --------------------------------------------------
 * The object table of the documents: per object index, the variables the
 * host keeps for it (variable number -> variable index). The face mapper
 * gives every kernel face variable CD_VAR_SURFACE. */
#define CD_VAR_SURFACE 79
/* Status of CdObjVarGetIdx for an object without that variable. */
#define CD_ERR_NO_VAR 403
/* *varIdx = the index of variable `varNo` of object `objIdx`: 0; CD_ERR_NO_VAR
 * when the object has no such variable (or varIdx is null), *varIdx then
 * untouched. */
int CdObjVarGetIdx(int objIdx, int varNo, int *varIdx);
/* Gives object `objIdx` variable `varNo` with index `varIdx` (a later call
 * replaces it); CdObjVarClear forgets every variable of every object. */
void CdObjVarSet(int objIdx, int varNo, int varIdx);
void CdObjVarClear(void);

/* The length-unit factor of the current document: model units per
 * millimetre (1 for a document in millimetres). */
extern double RgCfLin;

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
