// Objects of the host's documents: their ids and classes, asked by the
// module before it reads an object as a cut; the variables of objects;
// and the length-unit factor.
#include "kelq/Db.h"

#include <map>

namespace {

std::map<const OmDocument *, std::map<int, int>> &classes() {
    static std::map<const OmDocument *, std::map<int, int>> c;
    return c;
}

// Object index -> (variable number -> variable index).
std::map<int, std::map<int, int>> &variables() {
    static std::map<int, std::map<int, int>> v;
    return v;
}

}  // namespace

extern "C" {

double RgCfLin = 1.0;

int OmBinObjClassErr(OmDocument *doc, const OmObjRef *ref, int cls) {
    if (!doc || !ref) return OM_ERR_NO_OBJECT;
    auto d = classes().find(doc);
    if (d == classes().end()) return OM_ERR_NO_OBJECT;
    auto o = d->second.find(ref->id);
    if (o == d->second.end()) return OM_ERR_NO_OBJECT;
    return o->second == cls ? 0 : OM_ERR_CLASS;
}

void OmSetObjClass(OmDocument *doc, int id, int cls) {
    if (doc) classes()[doc][id] = cls;
}

void OmClearObjects(OmDocument *doc) { classes().erase(doc); }

int CdObjVarGetIdx(int objIdx, int varNo, int *varIdx) {
    if (!varIdx) return CD_ERR_NO_VAR;
    auto o = variables().find(objIdx);
    if (o == variables().end()) return CD_ERR_NO_VAR;
    auto v = o->second.find(varNo);
    if (v == o->second.end()) return CD_ERR_NO_VAR;
    *varIdx = v->second;
    return 0;
}

void CdObjVarSet(int objIdx, int varNo, int varIdx) { variables()[objIdx][varNo] = varIdx; }

void CdObjVarClear(void) { variables().clear(); }

}  // extern "C"
