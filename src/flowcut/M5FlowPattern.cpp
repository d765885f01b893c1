// Pieces shared by the across, along and spiral flow patterns.
#include "flowcut/M5FlowPattern.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

// Finite and of a size whose differences and blends stay finite.
constexpr double kFlowHuge = 1e100;
bool finite(const double *p, int n) {
    // The negated comparison also rejects NaN, for which every ordered comparison is false.
    for (int k = 0; k < n; ++k)
        if (!(std::fabs(p[k]) <= kFlowHuge)) return false;
    return true;
}

bool finiteRung(const M5FlowRung &r) {
    // Reads three consecutive doubles from sA and eight from u, so the field order and packing of
    // M5FlowRung and CamPt must stay as these counts assume.
    return finite(&r.sA, 3) && finite(&r.ptA.u, 8) && finite(&r.ptB.u, 8);
}

const CamPt &rungPt(const M5FlowLine *rec, int rung, int side) {
    return side == 0 ? rec->rungs[rung].ptA : rec->rungs[rung].ptB;
}

}  // namespace

int M5FlowStart(const M5OpParams *params, M5CutCtl *cut, const M5FlowLine *rec, const int *cap, int *count,
                M5Pass *const *passes, bool *more) {
    *more = false;
    if (!params || !cut || !rec || !cap || !count || !passes) return M5_REFUSED;
    if (!(params->tol > 0) || !std::isfinite(params->tol)) return M5_REFUSED;
    if (!(cut->step > 0) || !std::isfinite(cut->step)) return M5_REFUSED;
    if (rec->n > 0 && !rec->rungs) return M5_REFUSED;
    if (!finite(&rec->maxLen, 1)) return M5_REFUSED;
    for (int i = 0; i < rec->n; ++i)
        if (!finiteRung(rec->rungs[i])) return M5_REFUSED;
    // Written back to the caller's block: a tolerance of 0.05 turns a step of 0.02 into 0.1.
    if (cut->step < 2 * params->tol) cut->step = 2 * params->tol;
    *count = 0;
    *more = rec->n >= 2;
    return 0;
}

long long M5FlowCount(double L, double step) {
    // Adding 0.99 rounds up unless the excess is below about 0.01: L = 10 with step 4 gives 3.49,
    // so 3 positions.
    const double q = L / step + 0.99;
    if (!(q >= 2)) return 2;
    // Capped before the cast, since converting a double beyond the range of long long is
    // undefined; the cap also leaves callers room to double the count.
    if (q >= 9007199254740992.0) return 9007199254740992LL;
    return (long long)q;
}

int M5FlowPassArray(long long need, int *cap, int *count, M5Pass **passes) {
    *count = 0;
    // Without an array the incoming capacity means nothing, and the loop below must not run on it.
    if (!*passes) *cap = 0;
    for (int i = 0; i < *cap; ++i) {
        M5Free(&(*passes)[i].locs);
        std::memset(&(*passes)[i], 0, sizeof(M5Pass));
    }
    if (*passes && *cap > need) return 0;
    // The capacity is handed back as an int.
    if (need > INT_MAX) return M5_NOMEM;
    if (int st = *passes ? M5Resize(passes, need) : M5AllocZero(passes, need)) return st;
    // Entries above the old capacity must hold null point arrays, because the next call frees the
    // one in each entry.
    std::memset(*passes + *cap, 0, sizeof(M5Pass) * size_t(need - *cap));
    *cap = int(need);
    return 0;
}

int M5FlowGuideKind(const M5FlowLine *rec) { return rec->flag == -1 ? 6 : 1; }

M5ToolLoc M5FlowLoc(int kind, double param, const double tip[3], const double axis[3]) {
    M5ToolLoc l;
    std::memset(&l, 0, sizeof l);
    l.kind = kind;
    l.pieceId = -1;
    l.param = param;
    for (int k = 0; k < 3; ++k) l.tip[k] = tip[k], l.axis[k] = axis[k], l.prjDir[k] = -axis[k];
    l.hit.srf = -1;
    return l;
}

M5ToolLoc M5FlowBlend(const M5ToolLoc &a, const M5ToolLoc &b, double t, int kind, double param) {
    double tip[3], axis[3];
    store(lerp(load(a.tip), load(b.tip), t), tip);
    store(unit(lerp(load(a.axis), load(b.axis), t)), axis);
    return M5FlowLoc(kind, param, tip, axis);
}

M5ToolLoc M5FlowRungLoc(const M5FlowLine *rec, int rung, int side, int kind, double param) {
    const CamPt &p = rungPt(rec, rung, side);
    return M5FlowLoc(kind, param, p.pt, p.normal);
}

double M5FlowArc(const M5FlowLine *rec, int rung, int side) {
    return side == 0 ? rec->rungs[rung].sA : rec->rungs[rung].sB;
}

double M5FlowLength(const M5FlowLine *rec, int side) { return M5FlowArc(rec, rec->n - 1, side); }

double M5FlowFrac(const M5FlowLine *rec, int rung, int side) {
    const double L = M5FlowLength(rec, side);
    // The value 1 avoids a division by zero and ends a forward search at once for t up to 1.
    return L > 0 ? M5FlowArc(rec, rung, side) / L : 1.0;
}

// With fractions 0, 0.4, 1 on a line of length 10, t = 0.5 forward from rung 0 stops at rung 2;
// the span is rungs 1 to 2 and the blend (5 - 4) / 6. Passing the returned *idx back in lets a
// sweep of rising t continue without rescanning.
M5ToolLoc M5FlowLineAt(const M5FlowLine *rec, int side, double t, bool forward, int *idx, int kind) {
    const int last = rec->n - 1;
    int i = *idx < 0 ? 0 : *idx > last ? last : *idx;
    int lo, hi;  // the span the point lies in
    if (forward) {
        while (i < last && !(M5FlowFrac(rec, i, side) > t - kFlowEps)) ++i;
        lo = i > 0 ? i - 1 : i, hi = i;
    } else {
        while (i > 0 && !(M5FlowFrac(rec, i, side) < t + kFlowEps)) --i;
        lo = i, hi = i < last ? i + 1 : i;
    }
    *idx = i;
    if (std::fabs(M5FlowFrac(rec, i, side) - t) <= kFlowEps)
        return M5FlowRungLoc(rec, i, side, kind, M5FlowArc(rec, i, side));
    const double L = M5FlowLength(rec, side), s0 = M5FlowArc(rec, lo, side), ds = M5FlowArc(rec, hi, side) - s0;
    // A span without length, as when lo equals hi at either end of the line, yields the point of
    // rung hi.
    const double f = std::fabs(ds) < kFlowEps ? 1.0 : (t * L - s0) / ds;
    const M5ToolLoc a = M5FlowRungLoc(rec, lo, side, kind, 0), b = M5FlowRungLoc(rec, hi, side, kind, 0);
    return M5FlowBlend(a, b, f, kind, t * L);
}

int M5FlowAppend(M5Pass *passes, int cap, int *count, M5ToolLoc **locs, int n, int role) {
    // The array never grows here, so M5FlowPassArray must have made room first; even on failure
    // the caller's locations are gone.
    if (*count >= cap) {
        M5Free(locs);
        return M5_NOMEM;
    }
    M5Pass &p = passes[(*count)++];
    std::memset(&p, 0, sizeof p);
    p.n = n, p.cap = n, p.inUse = 1, p.dirCode = role;
    // Ownership moves to the pass, and the caller's pointer is nulled so that its guard does not
    // free the array too.
    p.locs = *locs;
    *locs = nullptr;
    return 0;
}
