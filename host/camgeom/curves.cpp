// Curve sampling within a tolerance, head-to-tail orientation of curve
// lists, and thinning of 3-D polylines.
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"

#include "curve.h"
#include "kernel.h"

#include <GCPnts_TangentialDeflection.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kChordChecks = 7;  // inner points at which a chord is measured

double dist2(const double a[3], const double b[3]) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// Squared distance from p to the segment a-b.
double segDist2(const double p[3], const double a[3], const double b[3]) {
    double d[3], w[3];
    for (int k = 0; k < 3; ++k) d[k] = b[k] - a[k], w[k] = p[k] - a[k];
    const double l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double t = l2 > 0 ? (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double f[3] = {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
    return dist2(p, f);
}

// The samples of one knot span [a, b] of the curve, evaluated on that span.
struct SpanSampler {
    const Handle(Geom_BSplineCurve) & bs;
    int k1, k2;  // knot indices of the span
    double tol;

    void eval(double t, CrvSample &s) const {
        gp_Pnt p;
        gp_Vec d;
        bs->LocalD1(t, k1, k2, p, d);
        s.t = t;
        s.pt[0] = p.X(), s.pt[1] = p.Y(), s.pt[2] = p.Z();
        const double l = d.Magnitude();
        if (l > 1e-300 && std::isfinite(l))
            s.tangent[0] = d.X() / l, s.tangent[1] = d.Y() / l, s.tangent[2] = d.Z() / l;
        else
            s.tangent[0] = s.tangent[1] = s.tangent[2] = 0;
    }

    // Whether the chord a-b keeps within tol of the curve between them.
    bool chordHolds(const CrvSample &a, const CrvSample &b) const {
        for (int i = 1; i <= kChordChecks; ++i) {
            CrvSample m;
            eval(a.t + (b.t - a.t) * i / (kChordChecks + 1), m);
            if (!(segDist2(m.pt, a.pt, b.pt) <= tol * tol)) return false;
        }
        return true;
    }

    // Appends the span's samples after the first (which `out` already
    // holds when it is not empty). False when the bound is passed.
    bool sample(double a, double b, std::vector<CrvSample> &out, size_t bound) const {
        GeomAdaptor_Curve ad(bs, a, b);
        GCPnts_TangentialDeflection td(ad, a, b, 0.5, tol, 2, 1e-12 * (1 + std::fabs(b - a)), 1e-3 * tol);
        std::vector<double> ts;
        for (int i = 1; i <= td.NbPoints(); ++i) ts.push_back(std::clamp(td.Parameter(i), a, b));
        std::sort(ts.begin(), ts.end());
        ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
        if (ts.empty() || ts.front() != a) ts.insert(ts.begin(), a);
        if (ts.back() != b) ts.push_back(b);
        CrvSample prev;
        eval(ts[0], prev);
        if (out.empty()) out.push_back(prev);
        for (size_t i = 1; i < ts.size(); ++i) {
            CrvSample next;
            eval(ts[i], next);
            // Halve the chord until it holds (or the parameters no longer split).
            std::vector<CrvSample> stack{next};
            while (!stack.empty()) {
                const CrvSample &top = stack.back();
                const double mid = 0.5 * (prev.t + top.t);
                if (!chordHolds(prev, top) && mid > prev.t && mid < top.t) {
                    CrvSample m;
                    eval(mid, m);
                    stack.push_back(m);
                    continue;
                }
                prev = top;
                stack.pop_back();
                out.push_back(prev);
                if (out.size() > bound) return false;
            }
        }
        return true;
    }
};

// Frees sampled pieces handed out so far.
void freePieces(int n, int **counts, CrvSample ***pieces) {
    if (*pieces)
        for (int i = 0; i < n; ++i) RkMemFree(&(*pieces)[i]);
    RkMemFree(pieces);
    RkMemFree(counts);
}

// Size of the box of the record's poles (0 for a record without them).
double poleSize(const GeomCrv *crv) {
    const double *d = static_cast<const double *>(crv->data);
    const int n = int(d[1]);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], d[2 + 4 * i + k]), hi[k] = std::max(hi[k], d[2 + 4 * i + k]);
    double s = 0;
    for (int k = 0; k < 3; ++k) s = std::max(s, hi[k] - lo[k]);
    return s;
}

// The end points of a record.
int ends(const GeomCrv *c, double a[3], double b[3]) {
    double out[7];
    if (RkCrvEvalGeom(c, c->t0, 0, 1, out)) return CAMGEOM_ERR_CURVE;
    std::memcpy(a, out + 1, sizeof(double) * 3);
    if (RkCrvEvalGeom(c, c->t1, 0, -1, out)) return CAMGEOM_ERR_CURVE;
    std::memcpy(b, out + 1, sizeof(double) * 3);
    return 0;
}

// Reverses a record in place: poles and knots in reverse order, knots
// mirrored in their range, t0 and t1 mirrored and swapped.
int reverseRecord(GeomCrv *c) {
    double lo = 0, hi = 0;
    if (!kelq::knotRange(c, &lo, &hi)) return CAMGEOM_ERR_CURVE;
    const double *d = static_cast<const double *>(c->data), *k = static_cast<const double *>(c->data2);
    const int nPoles = int(d[1]), nKnots = int(k[0]);
    if (c->flags & M5GCRV_SHARED_DATA) {
        double *own = nullptr, *own2 = nullptr;
        if (int st = RkMemAlloc(int(sizeof(double)) * (2 + 4 * nPoles), &own)) return st;
        if (int st = RkMemAlloc(int(sizeof(double)) * (1 + 2 * nKnots), &own2)) {
            RkMemFree(&own);
            return st;
        }
        std::memcpy(own, d, sizeof(double) * (2 + 4 * nPoles));
        std::memcpy(own2, k, sizeof(double) * (1 + 2 * nKnots));
        c->data = own, c->data2 = own2;
        c->flags &= ~M5GCRV_SHARED_DATA;
    }
    double *p = static_cast<double *>(c->data) + 2, *kn = static_cast<double *>(c->data2) + 1;
    for (int i = 0, j = nPoles - 1; i < j; ++i, --j)
        for (int e = 0; e < 4; ++e) std::swap(p[4 * i + e], p[4 * j + e]);
    for (int i = 0, j = nKnots - 1; i < j; ++i, --j) std::swap(kn[i], kn[j]), std::swap(kn[nKnots + i], kn[nKnots + j]);
    for (int i = 0; i < nKnots; ++i) kn[i] = lo + hi - kn[i];
    // The mirrored ends must stay at the ends exactly.
    kn[0] = lo, kn[nKnots - 1] = hi;
    const double t0 = c->t0;
    c->t0 = lo + hi - c->t1;
    c->t1 = lo + hi - t0;
    return 0;
}

}  // namespace

extern "C" int SampleCrv3(const GeomCrv *crv, double tol, const double * /*dir*/, const double * /*extra*/,
                          double /*offset*/, double /*reserved*/, double t0, double t1, int /*mode*/, int *nPieces,
                          int **counts, CrvSample ***pieces) {
    if (!nPieces || !counts || !pieces) return CAMGEOM_ERR_INPUT;
    *nPieces = 0, *counts = nullptr, *pieces = nullptr;
    double lo = 0, hi = 0;
    if (!kelq::knotRange(crv, &lo, &hi)) return CAMGEOM_ERR_CURVE;
    const double slack = 1e-9 * (1 + std::fabs(hi - lo));
    if (!std::isfinite(tol) || !(tol > 1e-9 * poleSize(crv)) || !(tol > 0)) return CAMGEOM_ERR_INPUT;
    if (!(t0 <= t1) || t0 < lo - slack || t1 > hi + slack) return CAMGEOM_ERR_INPUT;
    t0 = std::max(t0, lo), t1 = std::min(t1, hi);

    std::vector<std::vector<CrvSample>> out;
    const int st = kelq::guarded("sampling a curve", nullptr, [&]() -> int {
        Handle(Geom_BSplineCurve) bs = kelq::curveOf(crv);
        if (bs.IsNull()) return CAMGEOM_ERR_CURVE;
        const int deg = bs->Degree(), nk = bs->NbKnots();
        std::vector<CrvSample> piece;
        if (!(t0 < t1)) {
            // A range of one parameter: the curve's one point there.
            int i1 = 0, i2 = 0;
            bs->LocateU(t0, 0, i1, i2, false);
            i1 = std::clamp(i1, 1, nk - 1);
            CrvSample one;
            SpanSampler{bs, i1, i1 + 1, tol}.eval(t0, one);
            out.push_back({one});
            return 0;
        }
        size_t total = 0;
        for (int k = 1; k < nk; ++k) {
            const double a = std::max(bs->Knot(k), t0), b = std::min(bs->Knot(k + 1), t1);
            if (!(a < b)) continue;
            SpanSampler s{bs, k, k + 1, tol};
            if (!s.sample(a, b, piece, CAMGEOM_MAX_SAMPLES - total)) return CAMGEOM_ERR_SAMPLES;
            // A corner at the span's end closes the piece.
            if (b < t1 && bs->Multiplicity(k + 1) >= deg) {
                total += piece.size();
                out.push_back(std::move(piece));
                piece.clear();
            }
        }
        if (!piece.empty()) out.push_back(std::move(piece));
        return 0;
    });
    if (st) return st == GEOM_ERR_KERNEL ? CAMGEOM_ERR_CURVE : st;

    const int n = int(out.size());
    if (int e = RkMemAllocZero(int(sizeof(int)) * std::max(n, 1), counts)) return e;
    if (int e = RkMemAllocZero(int(sizeof(CrvSample *)) * std::max(n, 1), pieces)) {
        RkMemFree(counts);
        return e;
    }
    for (int i = 0; i < n; ++i) {
        if (int e = RkMemAlloc(int(sizeof(CrvSample) * out[i].size()), &(*pieces)[i])) {
            freePieces(i, counts, pieces);
            return e;
        }
        std::memcpy((*pieces)[i], out[i].data(), sizeof(CrvSample) * out[i].size());
        (*counts)[i] = int(out[i].size());
    }
    *nPieces = n;
    return 0;
}

extern "C" int CmCrvListReverse(double tol, int /*mode*/, int nCrv, GeomCrv **crvs, void * /*reserved1*/,
                                void * /*reserved2*/) {
    if (nCrv < 0 || (nCrv > 0 && !crvs) || !std::isfinite(tol) || tol < 0) return CAMGEOM_ERR_INPUT;
    for (int i = 0; i < nCrv; ++i)
        if (!crvs[i]) return CAMGEOM_ERR_INPUT;
    const double tol2 = tol * tol;
    int first = 0;           // the chain's first curve
    double chainStart[3] = {}, chainEnd[3] = {};
    for (int i = 0; i < nCrv; ++i) {
        double a[3], b[3];
        if (int st = ends(crvs[i], a, b)) return st;
        if (i > 0) {
            const bool single = i == first + 1;
            if (dist2(chainEnd, a) <= tol2) {
                std::memcpy(chainEnd, b, sizeof b);
                continue;
            }
            if (dist2(chainEnd, b) <= tol2) {
                if (int st = reverseRecord(crvs[i])) return st;
                std::memcpy(chainEnd, a, sizeof a);
                continue;
            }
            if (single && (dist2(chainStart, a) <= tol2 || dist2(chainStart, b) <= tol2)) {
                // The chain's first curve runs the other way.
                if (int st = reverseRecord(crvs[first])) return st;
                if (dist2(chainStart, a) <= tol2) {
                    std::memcpy(chainEnd, b, sizeof b);
                } else {
                    if (int st = reverseRecord(crvs[i])) return st;
                    std::memcpy(chainEnd, a, sizeof a);
                }
                continue;
            }
        }
        first = i;
        std::memcpy(chainStart, a, sizeof a);
        std::memcpy(chainEnd, b, sizeof b);
    }
    return 0;
}

extern "C" int RkFilt3DLoop(double tol, int /*mode*/, int *n, double (*pts)[3]) {
    if (!n || *n < 0 || (*n > 0 && !pts) || !std::isfinite(tol) || tol < 0) return CAMGEOM_ERR_INPUT;
    const int count = *n;
    if (count < 3) return 0;
    // A dropped run is measured against its chord point by point; a run
    // this long ends with a kept point, so thinning stays linear.
    constexpr int kMaxRun = 256;
    const double tol2 = tol * tol;
    int kept = 1;     // pts[0 .. kept) are the points kept so far
    int runFrom = 1;  // the dropped points since the last kept one: runFrom .. i
    for (int i = 1; i + 1 < count; ++i) {
        const double *anchor = pts[kept - 1], *next = pts[i + 1];
        bool drop = i - runFrom < kMaxRun;
        for (int j = runFrom; drop && j <= i; ++j) drop = segDist2(pts[j], anchor, next) <= tol2;
        if (drop) continue;
        std::memmove(pts[kept], pts[i], sizeof(double) * 3);
        ++kept;
        runFrom = i + 1;
    }
    std::memmove(pts[kept], pts[count - 1], sizeof(double) * 3);
    *n = kept + 1;
    return 0;
}
