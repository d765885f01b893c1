// Host curve records of B-rep edges: the edge's curve as an exact B-spline
// in the record's data blocks, the kernel curve rebuilt from a record, and
// evaluation of a record with its first derivative.
#include "curve.h"
#include "kernel.h"

#include <BRep_Tool.hxx>
#include <GeomConvert.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <cstring>

namespace kelq {

namespace {

// Whether v holds a whole number in [lo, hi].
bool wholeIn(double v, double lo, double hi) { return std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi; }

// The checked counts of a record: degree, poles, knots and the blocks.
struct Layout {
    int degree = 0, nPoles = 0, nKnots = 0;
    const double *poles = nullptr;  // x, y, z, weight per pole
    const double *knots = nullptr;  // the knots, then their multiplicities
};

// Turns the leading counts of both blocks into a Layout, whose pointers lead into the record and
// hold only as long as its blocks do. The counts must pass before anything is indexed by them; on
// refusal *l is not touched.
bool layoutOf(const GeomCrv *crv, Layout *l) {
    if (!crv || crv->kind != GEOM_CRV_BSPLINE || !crv->data || !crv->data2 || !(crv->flags & M5GCRV_SECOND_DATA))
        return false;
    const double *d = static_cast<const double *>(crv->data), *k = static_cast<const double *>(crv->data2);
    if (!wholeIn(d[0], 1, Geom_BSplineCurve::MaxDegree()) || !wholeIn(d[1], 2, GEOM_CRV_MAX_POLES) ||
        !wholeIn(k[0], 2, GEOM_CRV_MAX_POLES + 26))
        return false;
    l->degree = int(d[0]), l->nPoles = int(d[1]), l->nKnots = int(k[0]);
    l->poles = d + 2, l->knots = k + 1;
    return true;
}

bool validLayout(const Layout &l) {
    for (int i = 0; i < l.nPoles; ++i) {
        const double *p = l.poles + 4 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(p[3]) ||
            !(p[3] > 1e-300))
            return false;
    }
    long long sum = 0;
    for (int i = 0; i < l.nKnots; ++i) {
        const double u = l.knots[i], m = l.knots[l.nKnots + i];
        if (!std::isfinite(u)) return false;
        // The gap must exceed the rounding of the knot before it, so knots that differ only by
        // noise are refused; a repeated knot has to be written as a multiplicity.
        if (i > 0 && !(u - l.knots[i - 1] > std::fabs(l.knots[i - 1]) * 1e-15 + 1e-300)) return false;
        // Only an end knot may reach degree + 1; an inner knot with that multiplicity would let
        // the curve break in two.
        const bool end = i == 0 || i == l.nKnots - 1;
        if (!wholeIn(m, 1, end ? l.degree + 1 : l.degree)) return false;
        sum += (long long)m;
    }
    // The B-spline identity: a single cubic span has 4 poles and two knots of multiplicity 4, and
    // 8 = 4 + 3 + 1.
    return sum == (long long)l.nPoles + l.degree + 1;
}

// The record's blocks from a kernel B-spline (not periodic).
int recordOf(const Handle(Geom_BSplineCurve) & bs, double ownTol, double offset, bool attr, GeomCrv **out) {
    const int degree = bs->Degree(), nPoles = bs->NbPoles(), nKnots = bs->NbKnots();
    GeomCrv *c = nullptr;
    if (int st = RkMemAllocZero(int(sizeof(GeomCrv)), &c)) return st;
    double *d = nullptr, *k = nullptr, *a = nullptr;
    int st = RkMemAlloc(int(sizeof(double)) * (2 + 4 * nPoles), &d);
    if (!st) st = RkMemAlloc(int(sizeof(double)) * (1 + 2 * nKnots), &k);
    if (!st && attr) st = RkMemAlloc(int(sizeof(double)) * 2, &a);
    // One exit for a failure of any block: pointers not reached are still null, which RkMemFree
    // accepts. *out is set only at the end, so no half-built record gets out.
    if (st) {
        RkMemFree(&d), RkMemFree(&k), RkMemFree(&c);
        return st;
    }
    d[0] = degree, d[1] = nPoles;
    for (int i = 1; i <= nPoles; ++i) {
        const gp_Pnt p = bs->Pole(i);
        double *q = d + 2 + 4 * (i - 1);
        q[0] = p.X(), q[1] = p.Y(), q[2] = p.Z(), q[3] = bs->Weight(i);
    }
    k[0] = nKnots;
    // Knots first, multiplicities behind them: knots 0 and 1 of multiplicity 4 give k = 2, 0, 1,
    // 4, 4.
    for (int i = 1; i <= nKnots; ++i) k[i] = bs->Knot(i), k[nKnots + i] = bs->Multiplicity(i);
    if (a) a[0] = ownTol, a[1] = offset;
    c->kind = GEOM_CRV_BSPLINE;
    // layoutOf refuses a record without this flag. M5GCRV_SHARED_DATA stays clear, so the record
    // owns its blocks and GeomCrvFree releases them.
    c->flags = M5GCRV_SECOND_DATA;
    c->t0 = bs->FirstParameter();
    c->t1 = bs->LastParameter();
    c->attr = a;
    c->data = d;
    c->data2 = k;
    *out = c;
    return 0;
}

int curveOfEdge(const TopoDS_Edge &edge, const EdgeCurveOptions &opt, GeomCrv **crv, std::string *msg) {
    return guarded("converting an edge to a B-spline", msg, [&]() -> int {
        double first = 0, last = 0;
        Handle(Geom_Curve) c = BRep_Tool::Degenerated(edge) ? Handle(Geom_Curve)() : BRep_Tool::Curve(edge, first, last);
        if (c.IsNull()) {
            if (msg) *msg = "the edge has no 3-D curve";
            return GEOM_ERR_ARG;
        }
        // The curve under an edge may run past it, a full circle under an arc for instance, so it
        // is trimmed to the edge's range before conversion.
        Handle(Geom_BSplineCurve) bs = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(c, first, last));
        // The multiplicities of a periodic curve do not add up to poles + degree + 1, so
        // validLayout would refuse the record.
        if (bs->IsPeriodic()) bs->SetNotPeriodic();
        // The kernel's curve takes no account of the edge's orientation; reversing it makes the
        // parameter rise in the direction the edge runs.
        if (edge.Orientation() == TopAbs_REVERSED) bs->Reverse();
        return recordOf(bs, opt.ownTol, opt.offset, opt.attributes, crv);
    });
}

}  // namespace

Handle(Geom_BSplineCurve) curveOf(const GeomCrv *crv) {
    Layout l;
    if (!layoutOf(crv, &l) || !validLayout(l)) return nullptr;
    TColgp_Array1OfPnt poles(1, l.nPoles);
    TColStd_Array1OfReal weights(1, l.nPoles), knots(1, l.nKnots);
    TColStd_Array1OfInteger mults(1, l.nKnots);
    for (int i = 0; i < l.nPoles; ++i) {
        const double *p = l.poles + 4 * i;
        poles.SetValue(i + 1, gp_Pnt(p[0], p[1], p[2]));
        weights.SetValue(i + 1, p[3]);
    }
    for (int i = 0; i < l.nKnots; ++i) knots.SetValue(i + 1, l.knots[i]), mults.SetValue(i + 1, int(l.knots[l.nKnots + i]));
    return new Geom_BSplineCurve(poles, weights, knots, mults, l.degree);
}

bool knotRange(const GeomCrv *crv, double *lo, double *hi) {
    Layout l;
    if (!layoutOf(crv, &l) || !validLayout(l)) return false;
    *lo = l.knots[0], *hi = l.knots[l.nKnots - 1];
    return true;
}

// Edges count from 0 here and from 1 in the kernel's map. Once the arguments pass, *crv is null
// until a record is complete; the caller then releases it with GeomCrvFree.
int edgeCurve(const ShapeStore &store, int edge, const EdgeCurveOptions &opt, GeomCrv **crv, std::string *msg) {
    if (!crv || edge < 0 || edge >= store.nEdges()) return GEOM_ERR_ARG;
    *crv = nullptr;
    return curveOfEdge(TopoDS::Edge(store.impl()->edges(edge + 1)), opt, crv, msg);
}

int wireEdgeCurve(const ShapeStore &store, int face, int wire, int k, const EdgeCurveOptions &opt, GeomCrv **crv,
                  std::string *msg) {
    if (!crv || k < 0 || k >= store.nWireEdges(face, wire)) return GEOM_ERR_ARG;
    *crv = nullptr;
    return curveOfEdge(store.impl()->wires[face][wire][k], opt, crv, msg);
}

// False also for an index out of range. The tests go from face to wire to edge, so each count is
// asked with indices already checked.
bool wireEdgeDegenerated(const ShapeStore &store, int face, int wire, int k) {
    if (face < 0 || face >= store.nFaces() || wire < 0 || wire >= store.nWires(face) || k < 0 ||
        k >= store.nWireEdges(face, wire))
        return false;
    return BRep_Tool::Degenerated(store.impl()->wires[face][wire][k]);
}

}  // namespace kelq

// Fills out[1..3] with the point and, for nDeriv 1, out[4..6] with the derivative; out[0] is not
// written.
extern "C" int RkCrvEvalGeom(const GeomCrv *crv, double t, int nDeriv, int side, double *out) {
    if (!out || !std::isfinite(t) || nDeriv < 0 || nDeriv > 1) return GEOM_ERR_ARG;
    double lo = 0, hi = 0;
    if (!kelq::knotRange(crv, &lo, &hi)) return GEOM_ERR_ARG;
    // A range of 0 to 1 gives a slack of 2e-9 at both ends. t is not clamped: within the slack the
    // end span is extended past its knot.
    const double slack = 1e-9 * (1 + std::fabs(hi - lo));
    if (t < lo - slack || t > hi + slack) return GEOM_ERR_ARG;
    return kelq::guarded("evaluating a curve", nullptr, [&]() -> int {
        Handle(Geom_BSplineCurve) bs = kelq::curveOf(crv);
        if (bs.IsNull()) return GEOM_ERR_ARG;
        // The knot span on the asked side of t: at a knot, the span that
        // begins there (side >= 0) or the one that ends there.
        int i1 = 0, i2 = 0;
        bs->LocateU(t, 0, i1, i2, false);
        const int nk = bs->NbKnots();
        // With knots 0, 1, 2 and t = 1 both indices are 2: side -1 takes span 1..2, side 0 or 1
        // takes span 2..3.
        if (i1 == i2) {
            if (side < 0)
                i1 = i1 - 1;
            else
                i2 = i2 + 1;
        }
        // Beyond an end knot there is no span. With the same knots, t = 0 and side -1 give i1 = 0,
        // t = 2 and side 1 give i2 = 4; the end spans 1..2 and 2..3 are used instead.
        if (i1 < 1) i1 = 1, i2 = 2;
        if (i2 > nk) i1 = nk - 1, i2 = nk;
        gp_Pnt p;
        gp_Vec d1;
        bs->LocalD1(t, i1, i2, p, d1);
        out[1] = p.X(), out[2] = p.Y(), out[3] = p.Z();
        if (nDeriv >= 1) out[4] = d1.X(), out[5] = d1.Y(), out[6] = d1.Z();
        return 0;
    });
}

extern "C" void GeomCrvFree(GeomCrv **crv) {
    if (!crv || !*crv) return;
    GeomCrv *c = *crv;
    // Shared blocks stay, while attr and the record go in either case. The record goes last
    // because its fields are read up to then, and the caller's pointer becomes null.
    if (!(c->flags & M5GCRV_SHARED_DATA)) RkMemFree(&c->data), RkMemFree(&c->data2);
    RkMemFree(&c->attr);
    RkMemFree(crv);
}

// m is row-major with the shift in m[3], m[7] and m[11]; the last row is neither checked nor used.
// The poles change in place, so another record on the same data block moves too.
extern "C" int RkCrvXform(GeomCrv *crv, const double m[16]) {
    if (!crv || !m || crv->kind != GEOM_CRV_BSPLINE || !crv->data) return GEOM_ERR_ARG;
    for (int k = 0; k < 12; ++k)
        if (!std::isfinite(m[k])) return GEOM_ERR_ARG;
    double *d = static_cast<double *>(crv->data);
    const double nPoles = d[1];
    if (!(nPoles >= 1 && nPoles <= GEOM_CRV_MAX_POLES)) return GEOM_ERR_ARG;
    // The poles are Cartesian with a weight beside them: an affine map
    // moves the curve exactly.
    for (int i = 0; i < int(nPoles); ++i) {
        double *p = d + 2 + 4 * i;
        const double x = p[0], y = p[1], z = p[2];
        for (int r = 0; r < 3; ++r) p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
    }
    return 0;
}
