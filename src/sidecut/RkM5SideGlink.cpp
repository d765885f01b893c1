// The linking of the strand of a guide loop: contact locations kept, holes
// bridged by projected links, breaks where the tool runs onto a check
// surface, and a strand with a hole at either end closed from its end back
// to its start.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cstring>

M5_SOURCE("src/sidecut/RkM5SideGlink");

// A failed allocation: error 11 logged at the line of the step.
#define GLINK_NOMEM(st) (M5_LOG_AS("RkM5SideGlink", M5ERR_NO_MEMORY), (st))

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Glink {
    M5LinkMoveFn link;
    const M5ToolProfile *profile;
    const M5OpParams *params;
    const M5CutCtl *cut;
    const M5PrjCtl *band;
    const M5ToolLoc *in;
    int n;
    M5ToolLoc **out;
    int cap = 0, c = 0, mode = 1;
    // The output slot of the last leave boundary (-1: none open).
    int leaveSlot = -1;
    M5ToolLoc *linkLocs = nullptr;
    int nLink = 0;

    ~Glink() { M5Free(&linkLocs); }

    bool check(const M5ToolLoc &l) const { return l.hit.srf >= params->nPartSrf; }
    static bool gap(const M5ToolLoc &l) { return l.kind == M5LOC_KEEP4 || l.hit.srf < 0; }
    // The kind a contact location stands with: 0 on a check surface.
    int kindOf(int k) const { return check(in[k]) ? M5LOC_BREAK : in[k].kind; }

    // Room for `need` more outputs: when c + need reaches the capacity it
    // becomes c + need + extra. 0 or the allocator's status.
    int room(int need, int extra) {
        if (c + need < cap) return 0;
        const int newCap = c + need + extra;
        if (int st = M5Resize(out, newCap)) return st;
        cap = newCap;
        return 0;
    }

    int linkMove(const M5ToolLoc &a, const M5ToolLoc &b) {
        return link(params->tol, profile, params->nPartSrf, params->partSrfs, params->nCheckSrf, params->checkSrfs,
                    M5LOC_KEEP4, mode, band, cut->maxAngStep, cut->refAxis, &a, &b, &nLink, &linkLocs);
    }

    // Appends contact location k and settles the boundary with location
    // k - 1 when that is a contact location of another kind: the leave
    // boundary (kind 0) replaces the check location's copy; the return
    // boundary (kind 1) replaces the copy before it, or follows it in a slot
    // of its own when that copy is the leave boundary of this excursion.
    int contact(int k, bool afterHole) {
        // Past the first check contact of an excursion nothing is output:
        // a lone check location would start the next piece, the move from
        // it down to the return point cutting the check surface's edge.
        if (c > 0 && !afterHole && check(in[k]) && !gap(in[k - 1]) && check(in[k - 1]) && leaveSlot == c - 1)
            return 0;
        if (int st = room(1, n - k + 10)) return GLINK_NOMEM(st);
        M5ToolLoc copy = in[k];
        copy.kind = kindOf(k);
        (*out)[c++] = copy;
        if (afterHole) {
            // A check contact after a hole is a break the return point
            // follows.
            if (copy.kind == M5LOC_BREAK) leaveSlot = c - 1;
            return 0;
        }
        // Only a change between part and check contacts has a boundary to
        // refine; a break the strand itself carries stays.
        if (c < 2 || gap(in[k - 1]) || kindOf(k) == kindOf(k - 1) || check(in[k]) == check(in[k - 1])) return 0;
        if (kindOf(k - 1) != M5LOC_BREAK && kindOf(k) == M5LOC_BREAK) {
            if (int st = RkM5RefineLocPair(profile, params, &in[k - 1], &in[k], &(*out)[c - 1])) return st;
            (*out)[c - 1].kind = check(in[k]) ? M5LOC_BREAK : M5LOC_CUT;
            leaveSlot = c - 1;
            return 0;
        }
        int target = c - 2;
        if (target == leaveSlot) {
            if (int st = room(1, n - k + 10)) return GLINK_NOMEM(st);
            (*out)[c] = (*out)[c - 1];
            ++c;
            target = c - 2;
        }
        leaveSlot = -1;
        if (int st = RkM5RefineLocPair(profile, params, &in[k], &in[k - 1], &(*out)[target])) return st;
        (*out)[target].kind = check(in[k]) ? M5LOC_BREAK : M5LOC_CUT;
        return 0;
    }

    int walk(int spiral) {
        int k = 0, f = -1, holeAt = -1;
        while (k < n) {
            if (!gap(in[k])) {
                if (f < 0) f = k;
                if (int st = contact(k, false)) return st;
                ++k;
                continue;
            }
            if (c == 0) {
                ++k;
                continue;
            }
            int kk = k + 1;
            while (kk < n && gap(in[kk])) ++kk;
            if (kk == n) {
                holeAt = k;
                break;
            }
            leaveSlot = -1;
            M5ToolLoc &a = (*out)[c - 1];
            const int st = linkMove(a, in[kk]);
            if (st == 0) {
                a.kind = M5LOC_CUT;
                if (int g = room(nLink, n - kk + 10)) return GLINK_NOMEM(g);
                for (int j = 1; j + 1 < nLink; ++j) {
                    (*out)[c] = linkLocs[j];
                    (*out)[c++].kind = M5LOC_CUT;
                }
            } else if (st == M5_REFUSED) {
                // No path across the hole: the path breaks before it.
                a.kind = M5LOC_BREAK;
            } else {
                return st;
            }
            if (int g = contact(kk, true)) return g;
            k = kk + 1;
        }

        const bool holeAtStart = f > 0, holeAtEnd = holeAt >= 0 && holeAt < n - 1;
        if (c <= 2 || !(holeAtStart || holeAtEnd) || spiral != 0) return 0;
        // The start's parameter is raised for the link and given back as it
        // was (not lowered again, which could round it off).
        const double start = (*out)[0].param;
        (*out)[0].param = start + kTwoPi;
        const int st = linkMove((*out)[c - 1], (*out)[0]);
        (*out)[0].param = start;
        if (st != 0 && st != M5_REFUSED) return st;
        (*out)[c - 1].kind = st == 0 ? M5LOC_CUT : M5LOC_BREAK;
        if (st != 0) return 0;
        if (int g = room(nLink, 10)) return GLINK_NOMEM(g);
        for (int j = 1; j < nLink; ++j) {
            (*out)[c] = linkLocs[j];
            (*out)[c++].kind = M5LOC_CUT;
        }
        return 0;
    }
};

} // namespace

int RkM5SideGlinkVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool * /*tool*/,
                     const M5OpParams *params, const M5CutCtl *cut, int spiral, int /*linkMode*/,
                     const void * /*unused1*/, const void * /*unused2*/, const M5PrjCtl *band,
                     const M5MapList * /*loop*/, int n, const M5ToolLoc *strand, M5Pass *pass, M5ToolLoc **points) {
    if (!pass || !points || !link || !profile || !params || !cut || n < 0 || (n > 0 && !strand)) return M5_REFUSED;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;
    for (int i = 0; i < n; ++i)
        if (!M5Finite3(strand[i].tip) || !M5Finite3(strand[i].axis)) return M5_REFUSED;

    Glink g{link, profile, params, cut, band, strand, n, points};
    g.mode = params->guideType == 5 ? 4 : 1;
    const int size = n + 10;
    if (*points) {
        if (int st = M5Resize(points, size)) {
            return GLINK_NOMEM(st);
        }
    } else if (int st = M5Alloc(points, size)) {
        return GLINK_NOMEM(st);
    }
    g.cap = size;
    pass->cap = size;
    if (n == 0) {
        pass->n = 0;
        return 0;
    }
    if (int st = g.walk(spiral)) return st;
    pass->n = g.c;
    pass->cap = g.cap;
    return 0;
}

int RkM5SideGlink(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                  const M5CutCtl *cut, int spiral, int linkMode, const void *unused1, const void *unused2,
                  const M5PrjCtl *band, const M5MapList *loop, int n, const M5ToolLoc *strand, M5Pass *pass,
                  M5ToolLoc **points) {
    return RkM5SideGlinkVia(RkM5PrjLinkMove, profile, tool, params, cut, spiral, linkMode, unused1, unused2, band,
                            loop, n, strand, pass, points);
}
