// Linking of the guide-surface cut's passes along the trim loops: every
// pass is cut into segments between its crossings and breaks, and the
// segments are chained into a new pass list, each chain going forward from
// pass to pass, with a boundary link between consecutive segments where
// the join test allows one.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include <climits>
#include <cmath>

M5_SOURCE("src/gsrf/RkM5IsoCutLink");

namespace {

constexpr int kOnLoop = 3;  // crossing flag of a location on a trim loop

// Walks the pass's segments, handing each (first, last) to emit; returns
// their number. A run between breaks is one segment, split at every
// crossing inside it; a location left alone between or after breaks is a
// segment of its own.
template <class Emit> int walkSegments(const M5Pass *pass, Emit emit) {
    const int n = pass->n;
    const M5ToolLoc *L = pass->locs;
    if (n < 1 || !L) return 0;
    int count = 0, first = 0;
    bool open = false;
    auto close = [&](int a, int b) {
        emit(a, b);
        ++count;
        open = false;
    };
    for (int j = 0; j < n; ++j) {
        const M5ToolLoc &l = L[j];
        const bool looked = j == 0 || j == n - 1 || l.xing.flag != 0 || l.kind == 0 || L[j - 1].kind == 0;
        if (!looked) continue;
        if (j == 0 || (l.kind != 0 && j < n - 1)) {
            // A crossing inside a run ends the open segment there.
            if (open && j > first) close(first, j);
            open = true;
            first = j;
            if (l.kind == 0 || j == n - 1) close(first, j);
        } else {
            close(open ? first : j, j);
        }
    }
    return count;
}

bool onLoop(const M5LoopXing *x, int loop) { return x && x->flag == kOnLoop && x->loop == loop; }

// Frees the segment lists and each list's segments.
struct SegLists {
    M5XsegList *lists = nullptr;
    int n = 0;
    ~SegLists() {
        for (int i = 0; lists && i < n; ++i) M5Free(&lists[i].segs);
        M5Free(&lists);
    }
};

// The linked output, freed with its passes unless handed over.
struct Output {
    M5Pass *p = nullptr;
    int cap = 0, n = 0;
    ~Output() {
        if (p) M5PassesFree(&p, cap);
    }
};

bool badPass(const M5Pass &p) { return p.n < 0 || (p.n > 0 && !p.locs); }

}  // namespace

int M5XsegCount(const M5Pass *pass) {
    return walkSegments(pass, [](int, int) {});
}

int M5XsegFill(const M5Pass *pass, M5Xseg *segs) {
    int k = 0;
    return walkSegments(pass, [&](int a, int b) {
        M5Xseg &s = segs[k++];
        s.used = 0;
        s.first = a;
        s.last = b;
        s.startX = &pass->locs[a].xing;
        s.endX = &pass->locs[b].xing;
    });
}

int RkM5XsegLinkChk(int nPass, const M5XsegList *lists, int iA, int kA, int iB, int kB) {
    const M5Xseg &A = lists[iA].segs[kA], &B = lists[iB].segs[kB];
    const M5LoopXing *X = A.endX, *Y = B.startX;
    if (!X || !Y) return 0;
    // An end off the loops may always be joined; its zeroed crossing says
    // nothing about a loop.
    if (X->flag != kOnLoop || Y->flag != kOnLoop) return 1;
    if (X->loop != Y->loop) return 0;
    const int loop = X->loop;
    // Two segments of one run share the location between them.
    if (iA == iB && A.last == B.first) return 1;

    if (iA != iB) {
        const int s = RkM5TrimLoopSense(X, Y, loop);
        for (int i : {iA, iB})
            for (int k = 0; k < lists[i].n; ++k) {
                if ((i == iA && k == kA) || (i == iB && k == kB)) continue;
                const M5Xseg &o = lists[i].segs[k];
                for (const M5LoopXing *c : {o.startX, o.endX}) {
                    if (c == X || c == Y || !onLoop(c, loop)) continue;
                    if (RkM5TrimLoopBetween(X, Y, c) == s) return 0;
                }
            }
        return 1;
    }

    // Within one pass: the neighbouring passes must cross the loop on one
    // side of the way between the two ends.
    if (iA == 0) return 1;
    const M5XsegList &prev = lists[iA - 1];
    const M5LoopXing *ref = nullptr;
    for (int k = 0; k < prev.n && !ref; ++k) {
        if (onLoop(prev.segs[k].startX, loop)) ref = prev.segs[k].startX;
        else if (onLoop(prev.segs[k].endX, loop)) ref = prev.segs[k].endX;
    }
    if (!ref) return 1;
    const int r = RkM5TrimLoopBetween(X, Y, ref);
    if (iA == nPass - 1 || lists[iA + 1].n == 0) return 1;
    const M5XsegList &next = lists[iA + 1];
    for (int k = 0; k < next.n; ++k)
        for (const M5LoopXing *c : {next.segs[k].startX, next.segs[k].endX})
            if (onLoop(c, loop) && RkM5TrimLoopBetween(X, Y, c) != r) return 0;
    return 1;
}

extern "C" MILL5_API int RkM5IsoCutLink(const M5ToolProfile *profile, const M5MillTool *tool,
                                        const M5OpParams *params, const M5CutCtl *cut, const M5AppRetData *links,
                                        int *nPass, M5Pass **passes) {
    if (!nPass || *nPass < 1) return M5_REFUSED;
    if (!profile || profile->nSeg < 1 || !profile->segs || !tool || !params || !cut || !links || !passes ||
        !*passes)
        return M5_REFUSED;
    if (!(params->tol > 0) || !std::isfinite(params->tol)) return M5_REFUSED;
    const int nIn = *nPass;
    const M5Pass *in = *passes;
    for (int i = 0; i < nIn; ++i)
        if (badPass(in[i])) return M5_REFUSED;

    SegLists sl;
    if (int st = M5AllocZero(&sl.lists, nIn)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    sl.n = nIn;
    const double linkDist = 0.02 * links->linkDistFactor * M5ToolRadius(profile);

    // Segments sized by the runs each pass holds.
    long long total = 0;
    for (int i = 0; i < nIn; ++i) {
        const int c = M5XsegCount(&in[i]);
        if (c < 1) continue;
        if (int st = M5AllocZero(&sl.lists[i].segs, c)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        sl.lists[i].n = M5XsegFill(&in[i], sl.lists[i].segs);
        total += c;
    }
    if (total == 0) return RkM5PlncutLink(profile, tool, params, cut, links, nPass, passes);

    // Every segment and at most one link before each.
    Output o;
    const long long want = 2 * total + 100;
    if (want > INT_MAX) {
        M5_LOG(M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    if (int st = M5AllocZero(&o.p, want)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    o.cap = int(want);

    M5XsegList *lists = sl.lists;
    auto locAt = [&](int i, int k, bool last) { return &in[i].locs[last ? lists[i].segs[k].last : lists[i].segs[k].first]; };
    long long remaining = total;
    while (remaining > 0) {
        int i = 0, k = -1;
        for (; i < nIn && k < 0; ++i)
            for (int s = 0; s < lists[i].n; ++s)
                if (!lists[i].segs[s].used) {
                    k = s;
                    break;
                }
        if (k < 0) break;
        --i;
        if (int st = RkM5XsegOutput(nIn, in, lists, i, k, &o.cap, &o.n, &o.p)) return st;
        --remaining;
        for (;;) {
            // On along the same pass.
            while (k + 1 < lists[i].n && !lists[i].segs[k + 1].used &&
                   RkM5XsegLinkChk(nIn, lists, i, k, i, k + 1) == 1) {
                // Segments of one run need no link.
                if (lists[i].segs[k].last != lists[i].segs[k + 1].first)
                    if (int st = RkM5BndTrace(profile, tool, params, cut, linkDist, locAt(i, k, true),
                                              locAt(i, k + 1, false), &o.cap, &o.n, &o.p))
                        return st;
                if (int st = RkM5XsegOutput(nIn, in, lists, i, k + 1, &o.cap, &o.n, &o.p)) return st;
                ++k;
                --remaining;
            }
            // Over to the next pass.
            if (i == nIn - 1) break;
            int s = 0;
            for (; s < lists[i + 1].n; ++s)
                if (!lists[i + 1].segs[s].used && RkM5XsegLinkChk(nIn, lists, i, k, i + 1, s) == 1) break;
            if (s >= lists[i + 1].n) break;
            if (int st = RkM5BndTrace(profile, tool, params, cut, linkDist, locAt(i, k, true), locAt(i + 1, s, false),
                                      &o.cap, &o.n, &o.p))
                return st;
            if (int st = RkM5XsegOutput(nIn, in, lists, i + 1, s, &o.cap, &o.n, &o.p)) return st;
            ++i;
            k = s;
            --remaining;
        }
    }

    // Hand the linked passes over in place of the input.
    M5Pass *old = *passes;
    M5PassesFree(&old, nIn);
    *passes = o.p;
    *nPass = o.n;
    o.p = nullptr;
    return M5_OK;
}
