// One segment of a guide pass written to the linked output as a pass of
// its own: a copy of its locations with the pass's role, its start and end
// kinds and box.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include <cstring>

M5_SOURCE("src/gsrf/RkM5XsegOutput");

namespace {
constexpr int kGrowStep = 100;
}

int RkM5XsegOutput(int hint, const M5Pass *in, M5XsegList *lists, int i, int k, int *cap, int *count,
                   M5Pass **out) {
    M5Xseg &seg = lists[i].segs[k];
    if (seg.last < seg.first) return M5_OK;
    if (!*out) {
        const long long want = (long long)(hint > 0 ? hint : 0) + kGrowStep;
        if (int st = M5AllocZero(out, want)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = int(want);
    } else if (*count >= *cap) {
        const long long want = (long long)*cap + kGrowStep;
        if (want > INT_MAX) {
            M5_LOG(M5ERR_NO_MEMORY);
            return M5_NOMEM;
        }
        if (int st = M5Resize(out, want)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        std::memset(*out + *cap, 0, size_t(want - *cap) * sizeof(M5Pass));
        *cap = int(want);
    }
    const M5Pass &src = in[i];
    const int n = seg.last - seg.first + 1;
    M5Pass &P = (*out)[*count];
    if (int st = M5Alloc(&P.locs, n)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    std::memcpy(P.locs, src.locs + seg.first, size_t(n) * sizeof(M5ToolLoc));
    P.n = n;
    P.cap = 0;
    P.inUse = 1;
    P.dirCode = src.dirCode;
    P.startKind = seg.first > 0 && src.locs[seg.first].kind == -1 ? -1 : 1;
    P.endKind = src.locs[seg.last].kind;
    M5PassBoxUpdate(&P);
    seg.used = 1;
    ++*count;
    return M5_OK;
}
