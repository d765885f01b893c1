// Pass linking: every pass is cut into sub-passes at its break locations,
// and where the end of one pass lies near the start of the next a link pass
// is put between them, a projected straight move or a half-circle turn.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/areacln/RkM5PlncutLink");

namespace {

constexpr const char *kFn = "RkM5PlncutLink";

// Link kinds of the link settings.
constexpr int kNoLinks = -1, kStraight = 7, kHalfCircle = 8;

struct Linker {
    const M5ToolProfile *profile;
    const M5MillTool *tool;
    const M5OpParams *params;
    const M5CutCtl *cut;
    const M5AppRetData *links;
    M5Pass *out = nullptr;
    int cap = 0, c = 0;

    ~Linker() {
        if (out) M5PassesFree(&out, cap);
    }

    // Room for record c.
    int room() {
        if (c < cap) return M5_OK;
        if (int st = M5PassesGrow(&out, &cap, c, 1, 100)) {
            M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
            return st;
        }
        return M5_OK;
    }
    // Record c with a location array of at least `need` locations.
    int ready(int need, int dirCode) {
        M5Pass &S = out[c];
        if (!S.locs) {
            if (int st = M5Alloc(&S.locs, need)) {
                M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
                return st;
            }
        } else if (S.cap < need) {
            if (int st = M5Resize(&S.locs, need)) {
                M5_LOG_AS(kFn, M5ERR_NO_MEMORY);
                return st;
            }
        }
        S.cap = need;
        S.inUse = 1;
        S.dirCode = dirCode;
        return M5_OK;
    }

    int link(const M5Pass &Q, double linkDist, int linkKind);
};

// The link from the sub-pass just closed (record c - 1) to the first
// cutting location of Q, into record c.
int Linker::link(const M5Pass &Q, double linkDist, int linkKind) {
    if (Q.n < 1 || !Q.locs) return M5_OK;
    int w = 0;
    while (w < Q.n && Q.locs[w].kind <= 0) ++w;
    // A pass without any cutting location gets no link.
    if (w == Q.n) return M5_OK;
    // Too few locations after the first cutting one to link onto: that pass
    // gets no link (refusing here failed the whole operation).
    if (w > 0 && w >= Q.n - 2) return M5_OK;
    const M5Pass &prev = out[c - 1];
    M5ToolLoc E = prev.locs[prev.n - 1], F = Q.locs[w];
    const double dx = F.tip[0] - E.tip[0], dy = F.tip[1] - E.tip[1];
    if (dx * dx + dy * dy > linkDist * linkDist) return M5_OK;
    const double dist = std::sqrt(M5Dist2(E.tip, F.tip));
    const double tol = params->tol;
    if (cut->kind == 1) {
        E.param = 0;
        F.param = dist;
    }
    M5Pass &L = out[c];
    auto straight = [&]() {
        return RkM5PrjLinkMove(tol, profile, params->nPartSrf, params->partSrfs, params->nCheckSrf, params->checkSrfs,
                               3, 2, nullptr, cut->maxAngStep, cut->refAxis, &E, &F, &L.n, &L.locs);
    };
    if (linkKind == kStraight || dist < tol) {
        if (int st = straight()) return st;
    } else if (linkKind == kHalfCircle) {
        double d[3] = {E.tip[0] - prev.locs[0].tip[0], E.tip[1] - prev.locs[0].tip[1], 0};
        M5UnitIfLong(d);
        // The side of the turn: across the step direction, in the
        // horizontal plane, along the pass.
        double side[3] = {-params->stepDir[1], params->stepDir[0], 0};
        M5UnitIfLong(side);
        if (M5Dot(side, d) < 0) side[0] = -side[0], side[1] = -side[1];
        M5Free(&L.locs);
        L.n = 0;
        if (int st = RkM5PlnRlink(profile, tool, params, cut, links, &E, &F, side, side, &L.n, &L.locs)) return st;
        if (L.n < 2)
            if (int st = straight()) return st;
    } else {
        return M5_OK;
    }
    if (L.n < 2) return M5_OK;
    L.inUse = 1;
    L.dirCode = -1;
    L.startKind = L.endKind = 1;
    L.cap = 0;
    std::memset(&L.box, 0, sizeof L.box);
    ++c;
    return M5_OK;
}

} // namespace

extern "C" MILL5_API int RkM5PlncutLink(const M5ToolProfile *profile, const M5MillTool *tool,
                                        const M5OpParams *params, const M5CutCtl *cutCtl, const M5AppRetData *links,
                                        int *nPass, M5Pass **passes) {
    if (!nPass || *nPass < 1) return M5_REFUSED;
    // A profile without segments has no radius and touches nothing: no link
    // made with it would keep out of the part.
    if (!profile || profile->nSeg < 1 || !profile->segs || !params || !cutCtl || !links || !passes || !*passes)
        return M5_REFUSED;
    const M5Pass *in = *passes;
    const int nIn = *nPass;
    const double r = M5ToolRadius(profile);
    const double a = 0.02 * links->linkDistFactor * r, b = 1.5 * cutCtl->step;
    const double linkDist = a > b ? a : b;
    const int linkKind = links->linkKind;
    long long want = 100;
    for (int k = 0; k < nIn; ++k) want += in[k].inUse > 0 ? in[k].inUse : 0;

    Linker lk{profile, tool, params, cutCtl, links};
    if (want > INT_MAX || M5AllocZero(&lk.out, want) != 0) {
        M5_LOG(M5ERR_NO_MEMORY);
        return M5_NOMEM;
    }
    lk.cap = (int)want;

    for (int k = 0; k < nIn; ++k) {
        const M5Pass &P = in[k];
        if (P.n < 1 || !P.locs) continue;
        if (int st = lk.room()) return st;
        if (int st = lk.ready(P.n, P.dirCode)) return st;
        int u = 0;
        for (int j = 0; j < P.n; ++j) {
            M5Pass &S = lk.out[lk.c];
            const M5ToolLoc &l = P.locs[j];
            S.locs[u++] = l;
            if (u == 1) {
                M5BoxEmpty(M5BoxArr(&S.box));
                S.startKind = (j > 0 && P.locs[j - 1].kind == -1) ? -1 : 1;
            }
            M5BoxAddPt(M5BoxArr(&S.box), l.tip);
            if (l.kind != 1 && j < P.n - 1) {
                // A break ends the sub-pass; a one-location piece is dropped.
                S.n = u;
                S.endKind = l.kind;
                if (u > 1) {
                    ++lk.c;
                    if (int st = lk.room()) return st;
                    if (int st = lk.ready(P.n - j, P.dirCode)) return st;
                }
                u = 0;
            }
        }
        M5Pass &S = lk.out[lk.c];
        S.n = u;
        if (u > 0) S.endKind = S.locs[u - 1].kind;
        if (u <= 1) continue;
        ++lk.c;
        if (int st = lk.room()) return st;
        lk.out[lk.c].inUse = 1;
        lk.out[lk.c].dirCode = -1;
        if (k < nIn - 1 && linkKind != kNoLinks)
            if (int st = lk.link(in[k + 1], linkDist, linkKind)) return st;
    }

    // The new array replaces the input; records past the last are freed.
    for (int i = lk.c; i < lk.cap; ++i) {
        M5Free(&lk.out[i].locs);
        std::memset(&lk.out[i], 0, sizeof lk.out[i]);
    }
    M5Pass *old = *passes;
    M5PassesFree(&old, nIn);
    *passes = lk.out;
    *nPass = lk.c;
    lk.out = nullptr;
    return M5_OK;
}
