// Tool paths of the CAM database's operations: the cuts written under a
// tool path's cut context join it in order, and a later operation reads
// them back as its reference; the operations' numbered variables; point
// texts.
#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

// Stores tool paths, addressed by position plus one, and the variables of each operation. The
// address of a path's context field serves as its handle: CmDbToolPathContext gives it out and
// CmDbTpathOfContext turns it back into the id that CmDbTpathAddCut takes. Paths and variables can
// only be added to an operation that CmOpdefInqType accepts, so operations come first. List and
// variable queries return copies in blocks of the host allocator, which later changes to the
// database do not touch.
int CmDbInjectedFault(const char *query);

namespace {

struct ToolPath {
    int op;
    std::vector<int> entries;
    int context;  // its address is the cut context
    double xform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Adding at the end of a deque leaves existing elements where they are, so context addresses
// already given out stay valid. A vector would move its elements as it grows and break them.
// CmDbResetToolPaths ends the life of all contexts.
std::deque<ToolPath> &tpaths() {
    static std::deque<ToolPath> t;
    return t;
}

std::map<int, std::map<int, double>> &variables() {
    static std::map<int, std::map<int, double>> v;
    return v;
}

ToolPath *findTpath(int id) {
    if (id < 1 || static_cast<std::size_t>(id) > tpaths().size()) return nullptr;
    return &tpaths()[static_cast<std::size_t>(id) - 1];
}

// A copy of `v` in a block of the host allocator (null for none).
int handOut(const std::vector<int> &v, int *count, int **ids) {
    *count = 0, *ids = nullptr;
    if (v.empty()) return 0;
    int *arr = nullptr;
    // The outputs were cleared above and are set only after the copy, so a failed allocation
    // leaves a count of 0 and a null pointer.
    if (int st = RkMemAlloc(static_cast<int>(v.size() * sizeof(int)), &arr)) return st;
    std::memcpy(arr, v.data(), v.size() * sizeof(int));
    *count = static_cast<int>(v.size()), *ids = arr;
    return 0;
}

// The variable block handed out: a count, then (index, value) pairs.
struct VarBlock {
    int n;
    int reserved;
    struct {
        // The index is held as a double, which represents a 32-bit int exactly, so the equality
        // test in CmVdataGetNum is reliable.
        double index, value;
    } vars[1];
};

} // namespace

// The tool path a cut context names, 0 for any other context.
int CmDbTpathOfContext(const void *context) {
    // Addresses are compared without reading through the pointer, so a null or foreign context
    // simply gives 0.
    for (std::size_t i = 0; i < tpaths().size(); ++i)
        if (context == &tpaths()[i].context) return static_cast<int>(i) + 1;
    return 0;
}

void CmDbTpathAddCut(int tpathId, int cutId) {
    if (ToolPath *t = findTpath(tpathId)) t->entries.push_back(cutId);
}

void CmDbResetToolPaths() {
    tpaths().clear();
    variables().clear();
}

extern "C" {

int CmDbAddToolPath(int opIdx) {
    int type = 0;
    // The call serves as an existence test; type is passed only because a null pointer would be
    // refused.
    if (CmOpdefInqType(opIdx, &type) != 0) return 0;
    tpaths().push_back(ToolPath{opIdx, {}, 0});
    return static_cast<int>(tpaths().size());
}

void *CmDbToolPathContext(int tpathId) {
    ToolPath *t = findTpath(tpathId);
    return t ? &t->context : nullptr;
}

int CmDbAddToolPathEntry(int tpathId, int objId) {
    ToolPath *t = findTpath(tpathId);
    if (!t) return CMDB_ERR_NO_TPATH;
    t->entries.push_back(objId);
    return 0;
}

int CmDbSetOpVariable(int opIdx, int index, double value) {
    int type = 0;
    if (CmOpdefInqType(opIdx, &type) != 0) return CMDB_ERR_NO_OPERATION;
    variables()[opIdx][index] = value;
    return 0;
}

int CmOpdefInqTpaths(int opIdx, int *count, int **ids) {
    if (!count || !ids) return CMDB_ERR_BAD_QUERY;
    *count = 0, *ids = nullptr;
    if (int st = CmDbInjectedFault("tpaths")) return st;
    int type = 0;
    if (CmOpdefInqType(opIdx, &type) != 0) return CMDB_ERR_NO_OPERATION;
    std::vector<int> v;
    // Ids come out in the order the paths were added, whatever operations were served in between.
    for (std::size_t i = 0; i < tpaths().size(); ++i)
        if (tpaths()[i].op == opIdx) v.push_back(static_cast<int>(i) + 1);
    return handOut(v, count, ids);
}

int CmTpathGetData(int tpathId, void *a, void *b, void *c, void *d, void *e, int *nCuts, int **cutIds, void *f,
                   void *g) {
    if (!nCuts || !cutIds || a || b || c || d || e || f || g) return CMDB_ERR_BAD_QUERY;
    *nCuts = 0, *cutIds = nullptr;
    if (int st = CmDbInjectedFault("tpath")) return st;
    const ToolPath *t = findTpath(tpathId);
    if (!t) return CMDB_ERR_NO_TPATH;
    return handOut(t->entries, nCuts, cutIds);
}

int CmDbSetToolPathXform(int tpathId, const double m[16]) {
    ToolPath *t = findTpath(tpathId);
    if (!t || !m) return CMDB_ERR_NO_TPATH;
    // The size is taken from the member array, 16 doubles; the parameter m is really a pointer,
    // and its sizeof would be far too small.
    std::memcpy(t->xform, m, sizeof t->xform);
    return 0;
}

int CmTpathInqXform(int tpathId, double m[16]) {
    if (!m) return CMDB_ERR_BAD_QUERY;
    if (int st = CmDbInjectedFault("xform")) return st;
    const ToolPath *t = findTpath(tpathId);
    if (!t) return CMDB_ERR_NO_TPATH;
    std::memcpy(m, t->xform, sizeof t->xform);
    return 0;
}

int CmOpdefInqVdata(int opIdx, int zero, void **vdata, void *a, void *b, void *c, void *d) {
    if (!vdata || zero || a || b || c || d) return CMDB_ERR_BAD_QUERY;
    *vdata = nullptr;
    if (int st = CmDbInjectedFault("vdata")) return st;
    int type = 0;
    if (CmOpdefInqType(opIdx, &type) != 0) return CMDB_ERR_NO_OPERATION;
    const std::map<int, double> &vars = variables()[opIdx];
    VarBlock *blk = nullptr;
    // VarBlock already has room for one pair, so three variables add two more. The empty case is
    // split off because size() - 1 would wrap around in unsigned arithmetic; it still yields a
    // block, with n 0.
    const std::size_t bytes = sizeof(VarBlock) + (vars.empty() ? 0 : vars.size() - 1) * sizeof(blk->vars[0]);
    if (int st = RkMemAllocZero(static_cast<int>(bytes), &blk)) return st;
    blk->n = static_cast<int>(vars.size());
    int k = 0;
    for (const auto &[index, value] : vars) blk->vars[k].index = index, blk->vars[k].value = value, ++k;
    *vdata = blk;
    return 0;
}

int CmVdataGetNum(const void *vdata, int index, int two, int one, double *value) {
    if (!vdata || !value || two != 2 || one != 1) return CMDB_ERR_BAD_QUERY;
    if (int st = CmDbInjectedFault("vnum")) return st;
    // The pointer must come from CmOpdefInqVdata, since its layout is taken on faith here.
    const auto *blk = static_cast<const VarBlock *>(vdata);
    for (int k = 0; k < blk->n; ++k)
        if (blk->vars[k].index == index) {
            *value = blk->vars[k].value;
            return 0;
        }
    return CMDB_ERR_NO_VARIABLE;
}

int CmStrEvalPnt(const char *text, double p[3]) {
    if (!text || !p) return CMDB_ERR_BAD_TEXT;
    double q[3];
    const char *s = text;
    // Reads three numbers with commas between them. In "1, 2.5 ,3" strtod skips the blank before
    // 2.5 and the inner loop the one after it. "1,2" fails because the text ends where the second
    // comma is due.
    for (int k = 0; k < 3; ++k) {
        char *end = nullptr;
        q[k] = std::strtod(s, &end);
        if (end == s) return CMDB_ERR_BAD_TEXT;
        s = end;
        while (*s == ' ' || *s == '\t') ++s;
        if (k < 2) {
            if (*s != ',') return CMDB_ERR_BAD_TEXT;
            ++s;
        }
    }
    if (*s != '\0') return CMDB_ERR_BAD_TEXT;
    // strtod also accepts "nan" and "inf" and turns overflow into infinity; x != x catches the
    // first and the bounds the others. Only then is p written, so a rejected text leaves the
    // caller's point alone.
    for (double x : q)
        if (x != x || x > 1e300 || x < -1e300) return CMDB_ERR_BAD_TEXT;
    p[0] = q[0], p[1] = q[1], p[2] = q[2];
    return 0;
}

} // extern "C"
