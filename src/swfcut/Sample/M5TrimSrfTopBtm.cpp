// The two rails of a drive surface on its trimmed boundary.
#include "swfcut/Sample/SwfSample.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include <cmath>
#include <utility>

M5_SOURCE("src/swfcut/Sample/M5TrimSrfTopBtm");

namespace {

void reverse(M5SrfPt *p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
}

// Marks the side edges by the reference direction d: an edge whose first
// segment longer than tol runs along d is a side; on a four-edge boundary
// its opposite edge is the other side, else the edge whose chord runs
// closest to d. False when nothing can be decided (a zero d).
bool sidesByDirection(double tol, const M5Vec &d, int nEdge, const M5TrimPolyline *edges, int *marks) {
    if (len2(d) < 1e-12) return false;
    for (int i = 0; i < nEdge; ++i) {
        const M5TrimPolyline &e = edges[i];
        if (marks[i] < 0 || !e.pts || e.nPts < 2) continue;
        for (int k = 0; k + 1 < e.nPts; ++k) {
            const M5Vec s = load(e.pts[k + 1].pt) - load(e.pts[k].pt);
            const double l2 = len2(s);
            if (l2 <= tol * tol) continue;
            const double c = dot(s, d);
            if (c * c / l2 > 0.999999) {
                marks[i] = -1;
                if (nEdge == 4) {
                    marks[(i + 2) % 4] = -2;
                    return true;
                }
            }
            break; // only the first long segment of an edge is tested
        }
    }
    if (nEdge != 4) return true;
    for (int i = 0; i < 4; ++i)
        if (marks[i] < 0) return true;
    int best = -1;
    double bestVal = -1;
    for (int i = 0; i < 4; ++i) {
        const M5TrimPolyline &e = edges[i];
        if (!e.pts || e.nPts < 2) continue;
        const M5Vec c = load(e.pts[e.nPts - 1].pt) - load(e.pts[0].pt);
        const double l2 = len2(c);
        if (l2 <= tol * tol) continue;
        const double v = dot(c, d) * dot(c, d) / l2;
        if (v > bestVal) bestVal = v, best = i;
    }
    if (best >= 0) {
        marks[best] = -1;
        marks[(best + 2) % 4] = -2;
    }
    return true;
}

double param(const M5SrfPt &p, int flag) { return flag == 0 ? p.u : p.v; }

} // namespace

int M5TrimSrfTopBtm(const SwfPassCtx *ctx, int parFlag, int nEdge, const M5TrimPolyline *edges, int *nA,
                    M5SrfPt **railA, int *nB, M5SrfPt **railB) {
    if (!ctx || nEdge < 0 || (nEdge > 0 && !edges) || !nA || !railA || !nB || !railB) return 1;
    if (nEdge == 0) return 1;
    const double tol = ctx->tol;
    const M5Vec d = load(ctx->refDir);
    int *marks = nullptr;
    if (int st = M5Alloc(&marks, nEdge)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    RkArrayGuard<int> markGuard(&marks, nullptr);
    for (int i = 0; i < nEdge; ++i) marks[i] = edges[i].pts && edges[i].nPts > 0 ? edges[i].nPts : 0;

    if (ctx->nStartNbr > 0) M5SrfEdgeMatch(tol, 4, 1, ctx->startNbr, nEdge, edges, marks);
    if (ctx->nEndNbr > 0) M5SrfEdgeMatch(tol, 5, 1, ctx->endNbr, nEdge, edges, marks);

    int modeA = 0, modeB = 0;
    if (ctx->nStartNbr != 0 && ctx->nEndNbr != 0) {
        // Both ends lie at neighbours: one open run each.
    } else if (ctx->nNear > 0) {
        M5SrfEdgeMatch(tol, 3, ctx->nNear, ctx->near, nEdge, edges, marks);
        modeA = 1, modeB = 2;
    } else if (nEdge == 4 && (ctx->nStartNbr != 0 || ctx->nEndNbr != 0)) {
        for (int i = 0; i < 4; ++i)
            if (marks[i] < 0) {
                marks[(i + 2) % 4] = ctx->nStartNbr <= 0 ? -1 : -2;
                break;
            }
    } else if (!sidesByDirection(tol, d, nEdge, edges, marks)) {
        return 1;
    }

    int na = 0, nb = 0;
    M5SrfPt *a = nullptr, *b = nullptr;
    RkArrayGuard<M5SrfPt> guardA(&a, nullptr), guardB(&b, nullptr);
    if (int st = M5SrfEdgeGet(nEdge, edges, marks, modeA, &na, &a)) return st;
    if (int st = M5SrfEdgeGet(nEdge, edges, marks, modeB, &nb, &b)) return st;
    if (na < 2 || nb < 2) return 1;

    // Both runs follow the boundary, so they run opposite ways.
    if (parFlag != -1 && param(a[0], parFlag) > param(a[na - 1], parFlag) + 1e-9)
        reverse(a, na);
    else
        reverse(b, nb);

    bool swap;
    if (len2(d) >= 1e-12) {
        const M5Vec e1 = unit(load(b[0].pt) - load(a[0].pt)), e2 = unit(load(b[nb - 1].pt) - load(a[na - 1].pt));
        const double t1 = dot(d, e1), t2 = dot(d, e2);
        const double t = std::fabs(t2) > std::fabs(t1) + 1e-12 ? t2 : t1;
        swap = t > 1e-12;
    } else if (ctx->nNear > 0) {
        swap = true;
    } else {
        swap = b[0].pt[2] - a[0].pt[2] > 1e-12;
    }
    if (swap) std::swap(a, b), std::swap(na, nb);
    *nA = na, *railA = a, *nB = nb, *railB = b;
    a = b = nullptr;
    return 0;
}
