// Drive curves of an operation's geometry: an entry's curve list sampled
// into polylines, each started at the start point and appended to the
// operation's drive-curve array as a drive curve.
#include "dcrv/M5Dcrv.h"

#include "mill5/mill5.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/GeomCore.h"

#include <cstring>

M5_SOURCE("src/dcrv/GetDcrvInTac");

namespace {

// The operation type whose single open curve takes the curve's exact end
// derivatives as its end tangents.
constexpr int kExactEndsType = 75;

using Pt3 = double[3];

// The sampled polylines of one entry, freed on every exit.
struct Polylines {
    int n = 0;
    int *nPts = nullptr;
    Pt3 **pts = nullptr;
    ~Polylines() {
        if (pts)
            for (int i = 0; i < n; ++i) M5Free(&pts[i]);
        M5Free(&pts);
        M5Free(&nPts);
    }
};

// Replaces a tangent by the curve's unit derivative at parameter t (on the
// given side of it), turned to agree with the tangent. False when the
// curve cannot be evaluated there; a derivative that vanishes leaves the
// tangent as it is.
bool exactTangent(const GeomCrv *crv, double t, int side, double tangent[3]) {
    double out[7];
    if (RkCrvEvalGeom(crv, t, 1, side, out) != 0) return false;
    double *d = out + 4;
    if (!(M5UnitIfLong(d) > kDcrvShortSeg)) return true;
    if (M5Dot(d, tangent) > 1e-12)
        M5Copy3(d, tangent);
    else
        M5Neg3(d, tangent);
    return true;
}

} // namespace

int RkCvLstToDcrv(const DcrvParams *params, double t, int nCrv, GeomCrv **crvs, const double start[3], int *cap,
                  int *count, Dcrv **dcrvs) {
    if (!params || nCrv < 0 || (nCrv > 0 && !crvs) || !cap || !count || !dcrvs || *count < 0) return M5_REFUSED;
    if (nCrv == 0) return M5_OK;
    const double offset = crvs[0] && crvs[0]->attr ? crvs[0]->attr[1] : 0.0;

    Polylines poly;
    if (int st = CmSampleCrvs(t, 0.0, params->linkMode != 0 ? 1 : 0, 2, nCrv, crvs, &poly.n, &poly.nPts, &poly.pts))
        return st;
    if (poly.n == 0) return M5_REFUSED;

    // Room for every polyline, the records past the count clear.
    if (!*dcrvs) {
        const long long want = (long long)poly.n + 10;
        if (int st = M5AllocZero(dcrvs, want)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = static_cast<int>(want), *count = 0;
    } else if ((long long)*count + poly.n >= *cap) {
        const long long want = (long long)*count + poly.n + 10;
        if (want > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(dcrvs, want)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = static_cast<int>(want);
    }
    std::memset(*dcrvs + *count, 0, sizeof(Dcrv) * (*cap - *count));

    const int first = *count;
    bool closed = false, reversed = false;
    for (int i = 0; i < poly.n; ++i) {
        int n = poly.nPts[i];
        if (n < 2) continue;
        int side = params->sideCode;
        if (start) {
            const int r = RkStartPtsByPt(t, start, &poly.nPts[i], &poly.pts[i]);
            if (r < 0) return M5_REFUSED;
            reversed = r == 1;
            if (reversed) side = side == 1 ? 3 : side == 3 ? 1 : side;
            n = poly.nPts[i];
        }
        Dcrv &c = (*dcrvs)[*count];
        if (int st = M5Alloc(&c.pts, n)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        const Pt3 *p = poly.pts[i];
        closed = M5Dist2(p[n - 1], p[0]) < t * t;
        for (int k = 0; k < n; ++k) {
            c.pts[k] = DcrvPt{};
            M5Copy3(p[k], c.pts[k].pt);
        }
        c.n = n;
        c.ownAxis = 0;
        M5DcrvFinish(&c, closed);
        c.reserved = 0;
        c.side = side;
        c.offset = offset;
        ++*count;
    }

    // One open curve of more than 2 points built by this call, for the
    // type that asks for it: its end tangents become the curve's exact end
    // derivatives. After the start point reversed the polyline its first
    // point is the end of the last curve, its last point the start of the
    // first.
    int type = -1;
    if (CmOpdefInqType(HyCamPubVars::get(RgOm).curOpIdx, &type) != 0) type = -1;
    if (type == kExactEndsType && first == 0 && *count == 1 && (*dcrvs)[0].n > 2 && !closed) {
        Dcrv &c = (*dcrvs)[0];
        const GeomCrv *head = crvs[0], *tail = crvs[nCrv - 1];
        double *t0 = c.pts[0].tangent, *t1 = c.pts[c.n - 1].tangent;
        if (reversed) {
            exactTangent(tail, tail->t1, -1, t0);
            exactTangent(head, head->t0, 1, t1);
        } else {
            exactTangent(head, head->t0, 1, t0);
            exactTangent(tail, tail->t1, -1, t1);
        }
    }
    return M5_OK;
}
