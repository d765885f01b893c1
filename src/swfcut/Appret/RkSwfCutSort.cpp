// Regrouping a swarf operation's cut list by level: one run per cut record,
// level 1 first, each level in the order its cuts were written.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include <climits>
#include <cmath>
#include <cstring>

M5_SOURCE("src/swfcut/Appret/RkSwfCutSort");

namespace {

// The one-record arrays made so far, and the new run array, freed.
void dropNew(M5CutLocList **runs, int made) {
    for (int i = 0; i < made; ++i) M5Free(&(*runs)[i].recs);
    M5Free(runs);
}

} // namespace

extern "C" MILL5_API int RkSwfCutSort(const M5SwfSortCtl *op, int *nRuns, M5CutLocList **list) {
    if (!op || !nRuns || !list || *nRuns < 0) return M5_REFUSED;
    const int n = *nRuns;
    if (n > 0 && !*list) return M5_REFUSED;
    const M5CutLocList *old = *list;
    for (int i = 0; i < n; ++i)
        if (old[i].n < 0 || old[i].n > old[i].cap || (old[i].n > 0 && !old[i].recs)) return M5_REFUSED;

    // At least two levels asked for; the quotient is compared as a double,
    // so no depth or step overflows the conversion.
    if (op->sortFlag != 1 || n == 0 || !(op->step >= 1e-12) || !(std::fabs(op->depth) >= 1e-12)) return M5_OK;
    if (!(op->depth / op->step + 0.99 >= 2)) return M5_OK;

    long long total = 0;
    int highest = 1;
    for (int i = 0; i < n; ++i) {
        total += old[i].n;
        if (old[i].n > 0 && old[i].recs[old[i].n - 1].level > highest) highest = old[i].recs[old[i].n - 1].level;
    }
    if (highest == 1 || total <= 2) return M5_OK;

    M5CutLocList *runs = nullptr;
    if (int st = M5AllocZero(&runs, total)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    int made = 0;
    auto place = [&](const M5CutLocData &rec) -> int {
        M5CutLocList &r = runs[made];
        if (int st = M5Alloc(&r.recs, 1)) return st;
        std::memcpy(r.recs, &rec, sizeof rec);
        r.cap = 1, r.n = 1;
        ++made;
        return 0;
    };
    // Levels from 1 up to the highest, each once, in rising order.
    for (long long level = 1; level <= highest;) {
        long long next = LLONG_MAX;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < old[i].n; ++j) {
                const int lv = old[i].recs[j].level;
                if (lv == level) {
                    if (int st = place(old[i].recs[j])) {
                        M5_LOG(M5ERR_NO_MEMORY);
                        dropNew(&runs, made);
                        return st;
                    }
                } else if (lv > level && lv <= highest && lv < next) {
                    next = lv;
                }
            }
        level = next;
    }
    // Records of levels outside 1 .. the highest follow, in their old order,
    // rather than being lost.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < old[i].n; ++j) {
            const int lv = old[i].recs[j].level;
            if (lv >= 1 && lv <= highest) continue;
            if (int st = place(old[i].recs[j])) {
                M5_LOG(M5ERR_NO_MEMORY);
                dropNew(&runs, made);
                return st;
            }
        }

    for (int i = 0; i < n; ++i) M5Free(&(*list)[i].recs);
    M5Free(list);
    *list = runs;
    *nRuns = made;
    return M5_OK;
}
