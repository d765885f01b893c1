// Operations of the in-memory CAM database: their names and types, and the
// document's current operation.
#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"

#include <string>
#include <vector>

namespace {

struct Operation {
    std::string name;
    int type;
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

} // extern "C"
