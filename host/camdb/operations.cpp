// Operations of the in-memory CAM database: their names and types, and the
// document's current operation.
#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"

#include <string>
#include <vector>

// Stores operations in a vector and hands out zero-based positions, which hold until
// CmDbResetOperations. An operation starts without a plan and gets one later through
// CmDbSetOperationPlan, which ignores an unknown index. The current operation is kept outside the
// vector, in HyCamPubVars, so the reset has to set it to -1 as well or it would still name a
// removed operation.
int CmDbInjectedFault(const char *query);

namespace {

struct Operation {
    std::string name;
    int type;
    int plan = -1;  // the machining plan it belongs to
};

std::vector<Operation> &operations() {
    static std::vector<Operation> ops;
    return ops;
}

} // namespace

void CmDbResetOperations() {
    operations().clear();
    HyCamPubVars::get(RgOm).curOpIdx = -1;
}

extern "C" {

int CmDbAddOperation(const char *name, int type) {
    operations().push_back(Operation{name ? name : "", type});
    return static_cast<int>(operations().size()) - 1;
}

void CmDbSetCurrentOperation(int opIdx) { HyCamPubVars::get(RgOm).curOpIdx = opIdx; }

int CmOpdefInqType(int opIdx, int *type) {
    if (!type) return CMDB_ERR_NO_OPERATION;
    if (opIdx < 0 || static_cast<std::size_t>(opIdx) >= operations().size()) return CMDB_ERR_NO_OPERATION;
    *type = operations()[static_cast<std::size_t>(opIdx)].type;
    return 0;
}

void CmDbSetOperationPlan(int opIdx, int planIdx) {
    if (opIdx >= 0 && static_cast<std::size_t>(opIdx) < operations().size())
        operations()[static_cast<std::size_t>(opIdx)].plan = planIdx;
}

// Name and plan must both match, and the lowest index wins among duplicates. A planIdx of -1 finds
// operations that were given no plan. Without a match *opIdx keeps its old value.
int CmOpdefInqIdxOp(const char *name, int planIdx, int *opIdx) {
    if (!name || !opIdx) return CMDB_ERR_BAD_QUERY;
    if (int st = CmDbInjectedFault("idxop")) return st;
    for (std::size_t i = 0; i < operations().size(); ++i)
        if (operations()[i].plan == planIdx && operations()[i].name == name) {
            *opIdx = static_cast<int>(i);
            return 0;
        }
    return CMDB_ERR_NO_OPERATION;
}

} // extern "C"
