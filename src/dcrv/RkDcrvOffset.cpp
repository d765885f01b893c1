// Sideways offset of drive curves: every curve offset in XY by the tool
// radius plus its own and the block's extra offset through the host's 2-D
// loop offset, each offset point then lifted to the height and tool axis of
// the source curve where it lies at the offset distance.
#include "dcrv/M5Dcrv.h"

#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Vec.h"
#include "kelq/mill2.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkDcrvOffset");

namespace {

// Block side codes whose curves are followed as they are.
constexpr int kSideOn = 2, kSideOnToo = 6;
// The curve side whose offset distance is negated.
constexpr int kSideNegated = 1;

double xyDist2(const double a[3], const double b[3]) {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

// XY distance from p to the segment (a, b) and the foot's parameter.
double xyDistSeg(const double p[3], const double a[3], const double b[3], double *t) {
    const double q[3] = {p[0], p[1], 0};
    const double seg[6] = {a[0], a[1], 0, b[0], b[1], 0};
    return std::sqrt(RkDistPtSeg(q, seg, nullptr, t));
}

// The offset loops of one host call, released when the scope ends.
struct Loops {
    int n = 0;
    int *counts = nullptr;
    double **xy = nullptr;
    ~Loops() {
        if (xy)
            for (int i = 0; i < n; ++i) M5Free(&xy[i]);
        M5Free(&xy);
        M5Free(&counts);
    }
};

// The new array until it is handed over: every curve's points, then the
// array, freed on a failed exit.
struct NewCurves {
    int cap = 0, count = 0;
    Dcrv *d = nullptr;
    ~NewCurves() {
        if (d)
            for (int i = 0; i < cap; ++i) M5Free(&d[i].pts);
        M5Free(&d);
    }
};

} // namespace

int RkDcrvOffsetFinish(double tol, double d, const Dcrv *S, Dcrv *C) {
    if (!S || !C || !S->pts || S->n < 2 || !C->pts || C->n < 1) return M5_OK;
    const int nS = S->n;
    // The closing segment (n_S - 1, 0) is part of a closed source only.
    const bool closedS = xyDist2(S->pts[nS - 1].pt, S->pts[0].pt) < tol * tol;
    const int nSeg = closedS ? nS : nS - 1;
    const double etol = 0.01 * tol;
    int seg = 0;
    for (int i = 0; i < C->n; ++i) {
        DcrvPt &P = C->pts[i];
        double t = 0;
        double err = std::fabs(xyDistSeg(P.pt, S->pts[seg].pt, S->pts[(seg + 1) % nS].pt, &t) - d);
        if (err > etol) {
            int bestSeg = seg;
            double best = err, bestT = t;
            for (int step = 1; step < nSeg && best > etol; ++step) {
                const int k = (seg + step) % nSeg;
                double tk = 0;
                const double e = std::fabs(xyDistSeg(P.pt, S->pts[k].pt, S->pts[(k + 1) % nS].pt, &tk) - d);
                if (e < etol) {
                    best = e, bestSeg = k, bestT = tk;
                    break;
                }
                if (e < best - 1e-12) best = e, bestSeg = k, bestT = tk;
            }
            seg = bestSeg, t = bestT;
        }
        const DcrvPt &A = S->pts[seg], &B = S->pts[(seg + 1) % nS];
        const double zA = A.pt[2], zB = B.pt[2];
        P.pt[2] = std::fabs(zB - zA) < 1e-12 ? zA : zA + t * (zB - zA);
        M5Lerp3(A.axis, B.axis, t, P.axis);
        M5UnitIfLong(P.axis);
    }
    const bool closed = C->n > 1 && xyDist2(C->pts[C->n - 1].pt, C->pts[0].pt) < tol * tol;
    // The box keeps what it was given (the source's heights) and grows by
    // every point.
    const M5Box given = C->box;
    // Axes stay as the source's have them: zero when it has none.
    const int own = C->ownAxis;
    C->ownAxis = S->ownAxis ? 1 : 0;
    M5DcrvFinish(C, closed);
    C->ownAxis = own;
    M5BoxAddBox(M5BoxArr(&C->box), M5BoxArr(&given));
    return M5_OK;
}

int RkDcrvOffset(const DcrvParams *params, const double *toolData, const double * /*m*/, int *count, Dcrv **dcrvs) {
    if (!params || !count || !dcrvs || *count <= 0 || !*dcrvs) return M5_OK;
    if (params->sideCode == kSideOn || params->sideCode == kSideOnToo) return M5_OK;
    if (!toolData) return M5_REFUSED;
    const int nOld = *count;
    Dcrv *old = *dcrvs;
    const double tol = params->tol, r = 0.5 * toolData[1];

    NewCurves nw;
    if (int st = M5AllocZero(&nw.d, nOld)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    nw.cap = nOld;
    int longest = 0;
    for (int i = 0; i < nOld; ++i)
        if (old[i].pts && old[i].n >= 2 && old[i].n > longest) longest = old[i].n;
    if (longest == 0) return M5_OK;
    double *buf = nullptr;
    if (int st = M5Alloc(&buf, 2LL * longest)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    RkArrayGuard<double> bufGuard(&buf, nullptr);

    for (int i = 0; i < nOld; ++i) {
        const Dcrv &S = old[i];
        if (!S.pts || S.n < 2) continue;
        const int n = S.n;
        for (int k = 0; k < n; ++k) buf[2 * k] = S.pts[k].pt[0], buf[2 * k + 1] = S.pts[k].pt[1];
        double d = r + S.offset + params->extraOffset;
        if (S.side == kSideNegated) d = -d;
        // The host offsets to the right of travel: the other side is the
        // right of the reversed line.
        const bool reversed = d < -1e-12;
        if (reversed) {
            d = -d;
            for (int a = 0, b = n - 1; a < b; ++a, --b) {
                std::swap(buf[2 * a], buf[2 * b]);
                std::swap(buf[2 * a + 1], buf[2 * b + 1]);
            }
        }
        SetStartPoint(&S.pts[0].pt[0], &S.pts[0].pt[1], &S.pts[0].pt[2]);
        int nb = n;
        double *bp = buf;
        Loops loops;
        if (int st = OffsetPtLoop(1, &nb, &bp, 2, -1, d, tol, &loops.n, &loops.counts, &loops.xy)) return st;
        if (loops.n <= 0) continue;
        if ((long long)nw.count + loops.n >= nw.cap) {
            const long long want = (long long)nw.count + loops.n + 10;
            if (want > INT_MAX) return M5_NOMEM;
            if (int st = M5Resize(&nw.d, want)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            std::memset(nw.d + nw.cap, 0, sizeof(Dcrv) * (want - nw.cap));
            nw.cap = static_cast<int>(want);
        }
        for (int l = 0; l < loops.n; ++l) {
            const int m = loops.counts[l];
            if (m < 1) continue;
            Dcrv &C = nw.d[nw.count];
            if (int st = M5AllocZero(&C.pts, m)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            ++nw.count;
            C.reserved = S.reserved, C.side = S.side, C.length = S.length;
            C.ownAxis = S.ownAxis, C.offset = S.offset;
            C.n = m;
            M5BoxEmpty(M5BoxArr(&C.box));
            const double *xy = loops.xy[l];
            for (int k = 0; k < m; ++k) {
                const int q = reversed ? m - 1 - k : k;
                C.pts[k].pt[0] = xy[2 * q], C.pts[k].pt[1] = xy[2 * q + 1];
                double p[3] = {xy[2 * q], xy[2 * q + 1], 0};
                M5BoxAddPt(M5BoxArr(&C.box), p);
            }
            C.box.zmin = S.box.zmin, C.box.zmax = S.box.zmax;
            RkDcrvOffsetFinish(tol, d, &S, &C);
        }
    }

    for (int i = 0; i < nOld; ++i) M5Free(&old[i].pts);
    M5Free(dcrvs);
    *dcrvs = nw.d;
    *count = nw.count;
    nw.d = nullptr;
    return M5_OK;
}
