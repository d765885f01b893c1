// The iso curves of the trimmed guide surface at one iso value: one curve
// per patch, sorted along the iso line and merged where one continues the
// one before.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tube.h"

#include <cmath>
#include <cstring>
#include <utility>

M5_SOURCE("src/gsrf/RkM5IsoSrf");

namespace {

constexpr double kStationEps = 1e-12;

double dist2(const double a[3], const double b[3]) {
    double d2 = 0;
    for (int q = 0; q < 3; ++q) d2 += (a[q] - b[q]) * (a[q] - b[q]);
    return d2;
}

// Appends X to curve P: dropped within tol of the last but one point,
// replacing the last point when that lies on the line to X, else appended.
// P has room for one more point.
void appendMerged(double tol, M5MapList *P, const M5MapPt &X) {
    if (P->n >= 2) {
        const double *A = P->pts[P->n - 2].loc.pt, *B = P->pts[P->n - 1].loc.pt, *x = X.loc.pt;
        const double a2 = dist2(x, A);
        if (a2 < tol * tol) return;
        double ab = 0, b2 = 0;
        for (int q = 0; q < 3; ++q) ab += (x[q] - A[q]) * (B[q] - A[q]), b2 += (B[q] - A[q]) * (B[q] - A[q]);
        if (std::fabs(b2 - ab * ab / a2) < 1e-6 * tol * tol) {
            P->pts[P->n - 1] = X;
            return;
        }
    }
    P->pts[P->n++] = X;
}

}  // namespace

void M5IsoCurveFinish(M5MapList *c, int side) {
    c->flag = 1;
    const double first = c->pts[0].station, last = c->pts[c->n - 1].station;
    c->sLo = side == 1 ? first : last;
    c->sHi = side == 1 ? last : first;
    double *box = M5BoxArr(&c->box);
    M5BoxEmpty(box);
    for (int i = 0; i < c->n; ++i) M5BoxAddPt(box, c->pts[i].loc.pt);
    c->loopInfo = nullptr;
}

void M5IsoCurvesFree(M5MapList **curves, int *cap, int *count) {
    for (int i = 0; *curves && i < *cap; ++i) {
        M5Free(&(*curves)[i].pts);
        M5Free(&(*curves)[i].loopInfo);
    }
    M5Free(curves);
    *cap = *count = 0;
}

int RkM5IsoSrf(double tol, int nFaces, const M5PrjFace *faces, int isoDir, double value, int side, int *cap,
               int *count, M5MapList **curves) {
    *count = 0;
    long long patches = 0;
    for (int f = 0; faces && f < nFaces; ++f)
        if (faces[f].patches && faces[f].nPatches > 0) patches += faces[f].nPatches;
    if (patches == 0) return M5_OK;

    const long long need = patches + 10;
    if (!*curves || *cap < 1) {
        if (int st = M5Resize(curves, need)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        std::memset(*curves, 0, size_t(need) * sizeof(M5MapList));
        *cap = int(need);
    } else if (*cap < need) {
        const int old = *cap;
        if (int st = M5Resize(curves, need)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = int(need);
        std::memset(*curves + old, 0, size_t(*cap - old) * sizeof(M5MapList));
    }
    // Curves of an earlier value keep their point arrays, nothing else.
    for (int i = 0; i < *cap; ++i) (*curves)[i].n = (*curves)[i].flag = 0;

    for (int f = 0; faces && f < nFaces; ++f)
        for (int p = 0; faces[f].patches && p < faces[f].nPatches; ++p)
            if (int st = RkM5IsoRegion(tol, &faces[f].patches[p], isoDir, value, side, cap, count, curves))
                return st;

    M5MapList *cv = *curves;
    const int n = *count;
    if (side == 1) M5SortByStation(cv, n, [](const M5MapList &c) { return c.sLo; });
    else M5SortByStation(cv, n, [](const M5MapList &c) { return -c.sHi; });

    // The merged curves gather at the front; a curve that stays separate
    // is swapped into place, so that every record keeps its own array.
    int m = 0;
    for (int i = 1; i < n; ++i) {
        M5MapList *P = &cv[m];
        const M5MapList &C = cv[i];
        const bool separate = side == 1 ? C.sLo > P->sHi + kStationEps : C.sHi < P->sLo - kStationEps;
        if (separate) {
            ++m;
            if (m != i) std::swap(cv[m], cv[i]);
            continue;
        }
        const bool inside = side == 1 ? C.sHi < P->sHi + kStationEps : C.sLo > P->sLo - kStationEps;
        if (inside) continue;
        const double end = side == 1 ? P->sHi + kStationEps : P->sLo - kStationEps;
        int extra = 0;
        for (int k = 0; k < C.n; ++k) extra += side == 1 ? C.pts[k].station > end : C.pts[k].station < end;
        if (P->cap < P->n + extra) {
            if (int st = M5Resize(&P->pts, (long long)P->n + extra)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            P->cap = P->n + extra;
        }
        for (int k = 0; k < C.n; ++k)
            if (side == 1 ? C.pts[k].station > end : C.pts[k].station < end) appendMerged(tol, P, C.pts[k]);
        M5IsoCurveFinish(P, side);
    }
    *count = n > 0 ? m + 1 : 0;
    return M5_OK;
}
