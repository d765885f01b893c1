// Plan entries of the in-memory CAM database (machining plans, holders and
// the like, in a tree under the document's root) and the layers of holders.
#include "kelq/CamDb.h"
#include "kelq/testing/CamDb.h"

#include <string>
#include <vector>

// Keeps plan entries in one vector that is only appended to or cleared, and uses the position plus
// one as the index, so an index holds until CmDbResetPlans. New entries pass through addEntry,
// which checks their root, and the name and layer queries read the same vector. Both queries count
// themselves before any check, so rejected calls are included in what CmDbHolderQueries returns.
int CmDbInjectedFault(const char *query);

namespace {

struct PlanEntry {
    int root;
    int kind;
    std::string name;
    std::vector<std::vector<double>> layers;  // holders: 3 doubles a layer
};

std::vector<PlanEntry> &plans() {
    static std::vector<PlanEntry> p;
    return p;
}

long long &queries() {
    static long long n = 0;
    return n;
}

bool knownRoot(int root) {
    return root == CMDB_ROOT_DOCUMENT || (root >= 1 && static_cast<std::size_t>(root) <= plans().size());
}

const PlanEntry *entry(int idx) {
    if (idx < 1 || static_cast<std::size_t>(idx) > plans().size()) return nullptr;
    return &plans()[static_cast<std::size_t>(idx) - 1];
}

// Returns the new index, or 0 when the root is unknown. A parent must already be stored, so a tree
// is built from the top down: with two entries present the next one gets index 3 and may hang
// under 1, 2 or the document root.
int addEntry(PlanEntry e) {
    if (!knownRoot(e.root)) return 0;
    plans().push_back(std::move(e));
    return static_cast<int>(plans().size());
}

} // namespace

void CmDbResetPlans() {
    plans().clear();
    queries() = 0;
}

extern "C" {

int CmDbAddPlan(int rootIdx, int kind, const char *name) {
    return addEntry(PlanEntry{rootIdx, kind, name ? name : "", {}});
}

int CmDbAddHolder(int rootIdx, const char *name, int nLayers, const double (*layers)[3]) {
    PlanEntry e{rootIdx, CMDB_KIND_HOLDER, name ? name : "", {}};
    for (int i = 0; layers && i < nLayers; ++i) e.layers.push_back({layers[i][0], layers[i][1], layers[i][2]});
    return addEntry(std::move(e));
}

long long CmDbHolderQueries(void) { return queries(); }

int CmPlanIdxFromName(int rootIdx, int kind, const char *name, int *idx) {
    ++queries();
    if (!name || !idx) return CMDB_ERR_BAD_ARG;
    if (int st = CmDbInjectedFault("planidx")) return st;
    if (!knownRoot(rootIdx)) return CMDB_ERR_NO_ROOT;
    *idx = 0;
    // The first match wins among duplicates. When nothing matches, the call still returns 0 and
    // leaves *idx at 0, so callers must test the index as well as the status.
    for (std::size_t i = 0; i < plans().size(); ++i) {
        const PlanEntry &e = plans()[i];
        if (e.root == rootIdx && e.kind == kind && e.name == name) {
            *idx = static_cast<int>(i) + 1;
            break;
        }
    }
    return 0;
}

int CmHolderInqLayer(int holderIdx, int layer, double data[3]) {
    ++queries();
    if (!data) return CMDB_ERR_BAD_ARG;
    if (int st = CmDbInjectedFault("layer")) return st;
    const PlanEntry *e = entry(holderIdx);
    if (!e || e->kind != CMDB_KIND_HOLDER) return CMDB_ERR_NO_HOLDER;
    // Layers count from 0, unlike the holder index, which starts at 1.
    if (layer < 0 || static_cast<std::size_t>(layer) >= e->layers.size()) return CMDB_ERR_NO_LAYER;
    for (int k = 0; k < 3; ++k) data[k] = e->layers[static_cast<std::size_t>(layer)][static_cast<std::size_t>(k)];
    return 0;
}

} // extern "C"
