// Region-id sets of edge crossings, with room for ids beyond the fixed
// array of a crossing record.
#include "utils/M5Memory.h"
#include "utils/M5Tube.h"

bool M5SpillHolds(const M5IdSpill *spill, int xing, int id) {
    if (!spill) return false;
    for (int e = 0; e < spill->n; ++e)
        if (spill->ent[e][0] == xing && spill->ent[e][1] == id) return true;
    return false;
}

int M5XingAddId(M5IdSpill *spill, int xing, int *nIds, int *ids, int maxIds, int id) {
    for (int a = 0; a < *nIds; ++a)
        if (ids[a] == id) return 0;
    if (*nIds < maxIds) {
        ids[(*nIds)++] = id;
        return 0;
    }
    if (!spill || M5SpillHolds(spill, xing, id)) return 0;
    if (spill->n >= spill->cap || !spill->ent) {
        if (int st = M5Grow(&spill->ent, &spill->cap, (long long)spill->n + 1, 16)) return st;
    }
    spill->ent[spill->n][0] = xing;
    spill->ent[spill->n][1] = id;
    ++spill->n;
    return 0;
}
