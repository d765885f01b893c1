// A list of host curves sampled into 3-D polylines: consecutive curves that
// meet are chained into one polyline, and each polyline is thinned.
#include "mill5/mill5.h"

#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Db.h"

M5_SOURCE("src/dcrv/CmSampleCrvs");

namespace {

// Operation types whose polylines are kept as sampled.
bool keepsAllPoints(int type) { return type == 53 || type == 72; }

// Room of the growing polyline lists and of the point buffer.
constexpr int kListStep = 10;
constexpr int kBufferStep = 100;

using Pt3 = double[3];

// The samples of one curve, freed when the curve is done.
struct Samples {
    int n = 0;
    int *counts = nullptr;
    CrvSample **pieces = nullptr;
    ~Samples() {
        if (pieces)
            for (int i = 0; i < n; ++i) M5Free(&pieces[i]);
        M5Free(&pieces);
        M5Free(&counts);
    }
    // The first sample of the first piece, or null when there is none.
    const CrvSample *first() const { return n > 0 && counts[0] > 0 ? &pieces[0][0] : nullptr; }
    long long total() const {
        long long s = 0;
        for (int i = 0; i < n; ++i) s += counts[i] > 0 ? counts[i] : 0;
        return s;
    }
};

// The call's state: the caller's lists and the polyline being built.
struct Sampler {
    int *nPoly;
    int **nPts;
    Pt3 ***polys;
    int listCap = 0;
    Pt3 *buf = nullptr;  // the polyline being built; the caller's once stored
    int bufN = 0, bufCap = 0;
    int type = -1;
    double w = 0;        // working tolerance
    RkArrayGuard<Pt3> bufGuard{&buf, nullptr};

    Sampler(int *nPoly, int **nPts, Pt3 ***polys) : nPoly(nPoly), nPts(nPts), polys(polys) {}

    int newBuffer() {
        bufN = 0, bufCap = 0;
        if (int st = M5Alloc(&buf, kBufferStep)) return st;
        bufCap = kBufferStep;
        return M5_OK;
    }

    // Grows both lists to `cap` slots (new pointers cleared).
    int growLists(int cap) {
        if (int st = M5Resize(nPts, cap)) {
            M5_ALERT_AS("CmSampleCrvs", M5ERR_NO_MEMORY);
            return st;
        }
        if (int st = M5Resize(polys, cap)) {
            M5_ALERT_AS("CmSampleCrvs", M5ERR_NO_MEMORY);
            return st;
        }
        for (int i = listCap; i < cap; ++i) (*polys)[i] = nullptr, (*nPts)[i] = 0;
        listCap = cap;
        return M5_OK;
    }

    // Thins the buffer (unless the operation keeps every point) and hands
    // it over as the next polyline; full lists grow by growBy slots.
    int store(int growBy) {
        if (*nPoly == listCap)
            if (int st = growLists(listCap + growBy)) return st;
        if (!keepsAllPoints(type))
            if (int st = RkFilt3DLoop(0.01 * w, 1, &bufN, buf)) return st;
        (*polys)[*nPoly] = buf;
        (*nPts)[*nPoly] = bufN;
        ++*nPoly;
        buf = nullptr, bufN = bufCap = 0;
        return M5_OK;
    }

    void append(const double p[3]) { M5Copy3(p, buf[bufN++]); }

    // Whether a curve starting at p continues the buffer's polyline.
    bool continues(const double p[3]) const {
        if (bufN < 2) return true;
        const double w2 = w * w;
        if (bufN > 3 && M5Dist2(buf[bufN - 1], buf[0]) < w2) return false;  // closed already
        return M5Dist2(p, buf[bufN - 1]) <= w2;
    }
};

} // namespace

extern "C" MILL5_API int CmSampleCrvs(double tol, double extra, int reorient, int mode, int nCrv, GeomCrv **crvs,
                                      int *nPoly, int **nPts, double (***polys)[3]) {
    if (nPoly) *nPoly = 0;
    if (nPts) *nPts = nullptr;
    if (polys) *polys = nullptr;
    if (!nPoly || !nPts || !polys || nCrv < 0 || (nCrv > 0 && !crvs)) return M5_REFUSED;
    for (int i = 0; i < nCrv; ++i)
        if (!crvs[i]) return M5_REFUSED;
    if (reorient)
        if (int st = CmCrvListReverse(tol, -1, nCrv, crvs, nullptr, nullptr)) return st;

    Sampler s(nPoly, nPts, polys);
    if (CmOpdefInqType(HyCamPubVars::get(RgOm).curOpIdx, &s.type) != 0) s.type = -1;
    if (int st = M5Alloc(nPts, kListStep)) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    if (int st = M5AllocZero(polys, kListStep)) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    s.listCap = kListStep;
    if (int st = s.newBuffer()) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }

    s.w = tol;
    const double dir[3] = {0, 0, 1};
    for (int i = 0; i < nCrv; ++i) {
        const GeomCrv *c = crvs[i];
        if (c->attr && c->attr[0] < s.w) s.w = c->attr[0];
        Samples smp;
        if (int st = SampleCrv3(c, s.w, dir, &extra, c->attr ? c->attr[1] : 0.0, 0.0, c->t0, c->t1, mode, &smp.n,
                                &smp.counts, &smp.pieces))
            return st;
        const CrvSample *first = smp.first();
        if (!first) continue;  // a curve without samples adds nothing

        if (i > 0 && !s.continues(first->pt)) {
            if (int st = s.store(kListStep)) return st;
            if (int st = s.newBuffer()) {
                M5_ALERT(M5ERR_NO_MEMORY);
                return st;
            }
        }
        const long long need = s.bufN + smp.total();
        if (need >= s.bufCap) {
            if (int st = M5Grow(&s.buf, &s.bufCap, need + kBufferStep, 0)) return st;
        }
        for (int p = 0; p < smp.n; ++p) {
            const CrvSample *piece = smp.pieces[p];
            if (smp.counts[p] <= 0) continue;
            if (p == 0 && s.bufN == 0) s.append(piece[0].pt);
            for (int k = 1; k < smp.counts[p]; ++k) s.append(piece[k].pt);
        }
    }
    // The last polyline; a single point makes none.
    if (s.bufN > 1)
        if (int st = s.store(1)) return st;
    return M5_OK;
}
