// The rails of a drive surface re-sampled to one common parameter
// sequence, so that their points pair by index into rulings.
#include "swfcut/Sample/SwfSample.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

// Two point lists with rising parameters are merged so that points with the same index pair up.
// M5RuleLineUpd does one merge in a single forward walk and writes a fresh array. M5RuleLineTrim2
// fetches both rails of a surface and merges each with the other's parameters, while
// M5RuleLineEdgeInsert runs two merges per rail to bring in two further point lists. A merge of
// ranges that do not overlap counts as success and leaves its output alone, which
// M5RuleLineEdgeInsert detects by an output that is still null.
M5_SOURCE("src/swfcut/Sample/M5RuleLineTrim2");

namespace {

void params(int flag, int n, const M5SrfPt *p, double *par) {
    for (int i = 0; i < n; ++i) par[i] = flag == 0 ? p[i].u : p[i].v;
}

} // namespace

// Gives na + nb - 1 points whatever the values are, because a parameter present in both lists
// yields two points instead of one. With par1 {0, 0.5, 1} and par2 {0, 0.25, 1} the points lie at
// 0, 0.25, 0.5, 1, 1, and swapping the two lists gives the same sequence, so two rails merged both
// ways pair by index.
int M5RuleLineUpd(int parFlag, int copy, int na, const double *par1, const M5SrfPt *rail1, int nb,
                  const double *par2, const M5SrfPt *rail2, int *n, M5SrfPt **out) {
    (void)parFlag;
    if (na + nb < 2 || na < 1 || nb < 1 || !par1 || !rail1 || !par2 || (copy && !rail2) || !n || !out) return 0;
    // Ranges that only touch, within 1e-9, still merge. This exit leaves *n and *out as they were,
    // so a caller must preset them to recognise it.
    if (par1[0] > par2[nb - 1] + 1e-9 || par2[0] - 1e-9 > par1[na - 1]) return 0;
    M5SrfPt *m = nullptr;
    if (int st = M5Alloc(&m, (long long)na + nb)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    int c = 0, k = 1;
    m[c++] = rail1[0];
    // par2[0] pairs with rail 1's first point; values below it repeat it.
    for (; k < nb && par2[k] < par1[0] + 1e-12; ++k) m[c++] = rail1[0];
    for (int i = 1; i < na; ++i) {
        // A value within 1e-9 of par1[i] is not placed before rail1[i] but follows it in the next
        // round or in the tail.
        for (; k < nb && par2[k] < par1[i] - 1e-9; ++k) {
            if (copy) {
                m[c++] = rail2[k];
            } else {
                const double span = par1[i] - par1[i - 1];
                // A par2 value of 0.25 between 0 and 0.5 gives t = 0.5. A zero span takes the
                // earlier point instead of dividing by zero.
                const double t = span > 1e-300 || span < -1e-300 ? (par2[k] - par1[i - 1]) / span : 0.0;
                M5SrfPtInterp(&rail1[i - 1], &rail1[i], t, &m[c++]);
            }
        }
        m[c++] = rail1[i];
    }
    // Values at or past the end of rail 1 repeat its last point, with copy as well, which keeps
    // the count at na + nb - 1.
    for (; k < nb; ++k) m[c++] = rail1[na - 1];
    *n = c;
    // The old array is released only here, so a failed allocation leaves it in place.
    M5Free(out);
    *out = m;
    return 0;
}

int M5RuleLineTrim2(double tol, const SwfPassCtx *ctx, int nEdge, const M5TrimPolyline *edges, int nGrid,
                    const M5SrfPt *gridA, const M5SrfPt *gridB, int parFlag, int *side, int *n, M5SrfPt **first,
                    M5SrfPt **second) {
    (void)tol, (void)nGrid, (void)gridA, (void)gridB, (void)side;
    if (!n || !first || !second) return 1;
    int status = 0;
    int nA = 0, nB = 0, n1 = 0, n2 = 0;
    M5SrfPt *a = nullptr, *b = nullptr;
    double *parA = nullptr, *parB = nullptr;
    {
        RkArrayGuard<M5SrfPt> guardA(&a, nullptr), guardB(&b, nullptr);
        RkArrayGuard<double> guardPa(&parA, nullptr), guardPb(&parB, nullptr);
        if (nEdge < 0) {
            status = 1;
        } else if ((status = M5TrimSrfTopBtm(ctx, parFlag, nEdge, edges, &nA, &a, &nB, &b)) != 0) {
        } else if (M5Alloc(&parA, nA)) {
            M5_LOG(M5ERR_NO_MEMORY);
            status = M5_NOMEM;
        } else if (M5Alloc(&parB, nB)) {
            M5_LOG(M5ERR_NO_MEMORY);
            status = M5_NOMEM;
        } else {
            params(parFlag, nA, a, parA);
            params(parFlag, nB, b, parB);
            // With the roles swapped both results have nA + nB - 1 points. Without overlap n1 and
            // n2 both stay 0, which passes as success with *n 0.
            if ((status = M5RuleLineUpd(parFlag, 0, nA, parA, a, nB, parB, b, &n1, first)) == 0 &&
                (status = M5RuleLineUpd(parFlag, 0, nB, parB, b, nA, parA, a, &n2, second)) == 0) {
                if (n1 != n2)
                    status = 1;
                else
                    *n = n1;
            }
        }
    }
    // The first merge may already have filled *first when the second one fails, so both outputs
    // are dropped together.
    if (status) {
        *n = 0;
        M5Free(first);
        M5Free(second);
    }
    return status;
}

int M5RuleLineEdgeInsert(int parFlag, int nE1, const M5SrfPt *e1, int nE2, const M5SrfPt *e2, int *n,
                         M5SrfPt **first, M5SrfPt **second) {
    if (!n || !first || !second || nE1 < 1 || nE2 < 1 || *n < 1 || !e1 || !e2 || !*first || !*second) return 0;
    int status = 0;
    double *par1 = nullptr, *par2 = nullptr, *work = nullptr;
    M5SrfPt *r1 = nullptr, *r2 = nullptr, *t = nullptr;
    int c1 = 0, c2 = 0;
    {
        RkArrayGuard<double> g1(&par1, nullptr), g2(&par2, nullptr), gw(&work, nullptr);
        RkArrayGuard<M5SrfPt> gr1(&r1, nullptr), gr2(&r2, nullptr), gt(&t, nullptr);
        if ((status = M5Alloc(&par1, nE1)) != 0) {
            M5_LOG(M5ERR_NO_MEMORY);
        } else if ((status = M5Alloc(&par2, nE2)) != 0) {
            M5_LOG(M5ERR_NO_MEMORY);
        } else if ((status = M5Alloc(&work, (long long)*n + nE1 + nE2)) != 0) {
            M5_LOG(M5ERR_NO_MEMORY);
        } else {
            params(parFlag, nE1, e1, par1);
            params(parFlag, nE2, e2, par2);
            // Two merges of one rail; a merge whose ranges do not overlap
            // keeps the rail as it came in.
            auto merge2 = [&](const M5SrfPt *rail, int copyFirst, M5SrfPt **res, int *cnt) -> int {
                int c = 0;
                params(parFlag, *n, rail, work);
                // t is null on entry, so a t that is still null afterwards means that E1 did not
                // overlap and the rail itself goes into the second merge.
                if (int st = M5RuleLineUpd(parFlag, copyFirst, *n, work, rail, nE1, par1, e1, &c, &t)) return st;
                const M5SrfPt *mid = t ? t : rail;
                const int cm = t ? c : *n;
                params(parFlag, cm, mid, work);
                int c2m = 0;
                if (int st = M5RuleLineUpd(parFlag, !copyFirst, cm, work, mid, nE2, par2, e2, &c2m, res)) return st;
                if (!*res) {
                    // No second merge: hand on the first one (or a copy of the rail).
                    if (t) {
                        *res = t, t = nullptr;
                    } else {
                        if (int st = M5Alloc(res, cm)) {
                            M5_LOG_AS("M5RuleLineEdgeInsert", M5ERR_NO_MEMORY);
                            return st;
                        }
                        for (int i = 0; i < cm; ++i) (*res)[i] = mid[i];
                    }
                    c2m = cm;
                }
                // Must be null again before the next rail, or the test of t would take this rail's
                // points for a new merge.
                M5Free(&t);
                *cnt = c2m;
                return 0;
            };
            if ((status = merge2(*first, 1, &r1, &c1)) == 0 && (status = merge2(*second, 0, &r2, &c2)) == 0) {
                // The counts differ when a list overlaps one rail only: with rails over 0 to 0.4
                // and 0.3 to 1, a list over 0.8 to 1 lengthens just the second.
                if (c1 != c2) {
                    status = 1;
                } else {
                    // The old rails were the input of both merges, so they are freed only once
                    // both results exist. Clearing r1 and r2 then keeps the guards from freeing
                    // what the caller now owns.
                    M5Free(first);
                    M5Free(second);
                    *first = r1, *second = r2, *n = c1;
                    r1 = r2 = nullptr;
                }
            }
        }
    }
    if (status) {
        *n = 0;
        M5Free(first);
        M5Free(second);
    }
    return status;
}
