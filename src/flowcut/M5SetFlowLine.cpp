// Pairing of two guide lines into rungs: both lines are walked vertex by
// vertex by their normalised arc lengths; a vertex meets the other line's
// vertex when the two fractions agree within the tolerance, else the point
// of the other line at the same fraction.
#include "flowcut/M5Flow.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include <algorithm>
#include <cmath>

M5_SOURCE("src/flowcut/M5SetFlowLine");

namespace {

double dist(const double a[3], const double b[3]) { return std::sqrt(M5Dist2(a, b)); }

// All eight values interpolated, the axis made unit again.
CamPt lerp(const CamPt &a, const CamPt &b, double f) {
    CamPt r;
    const double *pa = &a.u, *pb = &b.u;
    double *pr = &r.u;
    for (int k = 0; k < 8; ++k) pr[k] = pa[k] + f * (pb[k] - pa[k]);
    M5UnitIfLong(r.normal);
    return r;
}

// Segment lengths of a line: len[0] = 0, len[i] = |P(i) - P(i-1)|; the
// total into *total.
void lengths(const CamPt *p, int n, double *len, double *total) {
    len[0] = 0;
    double s = 0;
    for (int i = 1; i < n; ++i) s += len[i] = dist(p[i].pt, p[i - 1].pt);
    *total = s;
}

// The point of the line that lags behind, e along its current segment
// from the last rung's point (at arc length s0) towards vertex v (at arc
// length s), with rem of the segment left: the vertex itself when that
// takes the segment to within tol of its end (a segment used up to below
// 1e-12 gives its vertex), else the point between, rem shortened by e.
// True when the vertex was taken.
bool atFraction(double e, const CamPt &p0, double s0, const CamPt &v, double s, double tol, double *rem, CamPt *pt,
                double *ptS) {
    const double f = *rem < 1e-12 ? 1.0 : e / *rem;
    if (std::fabs(f - 1) < tol) {
        *pt = v, *ptS = s;
        return true;
    }
    *pt = lerp(p0, v, f), *ptS = s0 + e;
    *rem -= e;
    return false;
}

}  // namespace

int M5SetFlowLine(double d, int nA, int nB, const CamPt *A, const CamPt *B, M5FlowLine *rec) {
    if (nA < 1 || nB < 1 || nA + nB < 3 || !A || !B || !rec) return 0;
    const long long need = (long long)rec->n + nA + nB;
    if (!rec->rungs) {
        if (int st = M5Alloc(&rec->rungs, (long long)nA + nB + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        rec->n = 0, rec->cap = nA + nB + 10;
    } else if (rec->cap <= need) {
        if (need + 10 > INT_MAX) {
            M5_LOG(M5ERR_NO_MEMORY);
            return M5_NOMEM;
        }
        if (int st = M5Resize(&rec->rungs, need + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        rec->cap = int(need + 10);
    }
    double *lenA = nullptr, *lenB = nullptr;
    RkArrayGuard<double> gA(&lenA, nullptr), gB(&lenB, nullptr);
    if (int st = M5Alloc(&lenA, nA)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = M5Alloc(&lenB, nB)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    double LA = 0, LB = 0;
    lengths(A, nA, lenA, &LA);
    lengths(B, nB, lenB, &LB);

    auto note = [rec](double len) {
        if (len < rec->minLen) rec->minLen = len;
        else if (len > rec->maxLen) rec->maxLen = len;
    };
    if (rec->n == 0) {
        M5FlowRung &r = rec->rungs[0];
        r.sA = r.sB = 0;
        r.ptA = A[0], r.ptB = B[0];
        r.len = dist(A[0].pt, B[0].pt);
        rec->minLen = rec->maxLen = r.len;
        rec->n = 1;
    }
    if (nA < 2 || nB < 2 || !(LA >= 1e-12) || !(LB >= 1e-12)) return 0;

    // Normalised arc lengths meet normalised arc lengths: the tolerance is
    // a fraction, never more than 1 %.
    const double tol = std::min(0.01 * d, 0.01);
    int i = 1, j = 1;
    bool advA = true, advB = true, stopA = false, stopB = false;
    double sA = 0, sB = 0, remA = 0, remB = 0;
    for (long long guard = 2LL * (nA + nB) + 4; guard > 0 && rec->n < rec->cap; --guard) {
        if (advA) sA += lenA[i], remA = lenA[i];
        if (advB) sB += lenB[j], remB = lenB[j];
        const double tA = sA / LA, tB = sB / LB;
        const M5FlowRung &prev = rec->rungs[rec->n - 1];
        M5FlowRung r;
        advA = advB = false;
        if (std::fabs(tA - tB) < tol) {
            r.ptA = A[i], r.sA = sA, r.ptB = B[j], r.sB = sB;
            advA = advB = true;
        } else if (tA > tB) {
            r.ptB = B[j], r.sB = sB, advB = true;
            advA = atFraction(tB * LA - prev.sA, prev.ptA, prev.sA, A[i], sA, tol, &remA, &r.ptA, &r.sA);
        } else {
            r.ptA = A[i], r.sA = sA, advA = true;
            advB = atFraction(tA * LB - prev.sB, prev.ptB, prev.sB, B[j], sB, tol, &remB, &r.ptB, &r.sB);
        }
        r.len = dist(r.ptA.pt, r.ptB.pt);
        note(r.len);
        const bool keep = r.sA > prev.sA + 1e-12 || r.sB > prev.sB + 1e-12;
        rec->rungs[rec->n] = r;
        if (keep) ++rec->n;
        if (stopA) advA = false;
        if (stopB) advB = false;
        if (advA) ++i;
        if (advB) ++j;
        const bool pastA = i >= nA, pastB = j >= nB;
        if (pastA && (pastB || stopB)) break;
        if (pastB && stopA) break;
        if (pastA) i = nA - 1, advA = false, stopA = true;
        if (pastB) j = nB - 1, advB = false, stopB = true;
    }
    return 0;
}
