// Chaining of drive curves: an open curve whose start meets an end of
// another curve takes that curve in front of it, and the emptied records
// leave the array.
#include "dcrv/M5Dcrv.h"

#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include <cstring>

M5_SOURCE("src/dcrv/RkDcrvsLinkChk");

namespace {

// Chains touching curves, then orders them.
constexpr int kChainMode = 2;

bool isOpen(const Dcrv &c, double t2) { return M5Dist2(c.pts[c.n - 1].pt, c.pts[0].pt) >= t2; }

// Keeps the records with points, in order; the slots vacated at the end
// are cleared, so no record past the count refers to a live point array.
void compact(int *count, Dcrv *d) {
    int m = 0;
    for (int i = 0; i < *count; ++i) {
        if (d[i].n < 1) continue;
        if (m != i) d[m] = d[i];
        ++m;
    }
    std::memset(d + m, 0, sizeof(Dcrv) * (*count - m));
    *count = m;
}

} // namespace

int RkDcrvsLinkChk(const DcrvParams *params, double t, int *count, Dcrv *dcrvs) {
    if (!params || params->linkMode != kChainMode || !count || *count <= 0 || !dcrvs) return M5_OK;
    const double t2 = t * t;
    const int n = *count;
    for (int i = 0; i < n; ++i) {
        Dcrv &a = dcrvs[i];
        if (a.n < 2 || !a.pts || !isOpen(a, t2)) continue;
        // The first other curve that starts or ends where this one starts.
        int j = -1;
        bool reverse = false;
        for (int k = 0; k < n && j < 0; ++k) {
            const Dcrv &b = dcrvs[k];
            if (k == i || b.n < 2 || !b.pts) continue;
            if (M5Dist2(b.pts[0].pt, a.pts[0].pt) < t2)
                j = k, reverse = true;
            else if (M5Dist2(b.pts[b.n - 1].pt, a.pts[0].pt) < t2)
                j = k;
        }
        if (j < 0) continue;
        Dcrv &b = dcrvs[j];
        if (int st = M5Resize(&b.pts, (long long)b.n + a.n)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        if (reverse) M5DcrvReverse(&b);
        for (int k = 1; k < a.n; ++k) {
            DcrvPt &p = b.pts[b.n + k - 1];
            p = a.pts[k];
            p.s += b.length;
        }
        M5Free(&a.pts);
        a.pts = b.pts;
        a.n = b.n + a.n - 1;
        a.length = b.length + a.length;
        M5BoxAddBox(M5BoxArr(&a.box), M5BoxArr(&b.box));
        b.pts = nullptr;
        b.n = 0;
    }
    compact(count, dcrvs);
    return M5_OK;
}
