// Generated parts: a pipe swept along a line-arc-line spine, and the
// sampling of that spine into a drive curve.
#include "kernel.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepOffsetAPI_MakePipe.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <GC_MakeArcOfCircle.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>

#include <cmath>
#include <cstring>

namespace kelq {

namespace {

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }
bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

}  // namespace

int makeBentPipe(const PipeOptions &opt, ShapeStore &store, std::string *msg) {
    *store.impl() = ShapeStore::Impl{};
    if (!finitePositive(opt.radius) || !finitePositive(opt.bendRadius) || !finitePositive(opt.bendAngle) ||
        !finiteNonNegative(opt.lead) || !finiteNonNegative(opt.tail) || opt.bendRadius <= opt.radius ||
        opt.bendAngle > 3.14159265358979323846) {
        if (msg) *msg = "bent pipe: the sizes must be finite, the radii and the bend above 0 (a bend of at most pi), "
                        "the lines at least 0 and the bend radius above the pipe radius";
        return GEOM_ERR_ARG;
    }
    ShapeStore::Impl im;
    std::string why;
    int st = guarded("sweeping the bent pipe", &why, [&]() -> int {
        const double R = opt.bendRadius, a = opt.bendAngle;
        const gp_Pnt start(0, 0, 0), arcFrom(0, 0, opt.lead);
        const gp_Pnt arcTo(R - R * std::cos(a), 0, opt.lead + R * std::sin(a));
        const gp_Vec endTangent(std::sin(a), 0, std::cos(a));
        BRepBuilderAPI_MakeWire spine;
        if (opt.lead > 0) spine.Add(BRepBuilderAPI_MakeEdge(start, arcFrom).Edge());
        const Handle(Geom_TrimmedCurve) arc = GC_MakeArcOfCircle(arcFrom, gp_Vec(0, 0, 1), arcTo).Value();
        spine.Add(BRepBuilderAPI_MakeEdge(arc).Edge());
        if (opt.tail > 0) spine.Add(BRepBuilderAPI_MakeEdge(arcTo, arcTo.Translated(opt.tail * endTangent)).Edge());
        if (!spine.IsDone()) return GEOM_ERR_KERNEL;
        const gp_Pnt origin = opt.lead > 0 ? start : arcFrom;
        const TopoDS_Wire profile =
            BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(gp_Circ(gp_Ax2(origin, gp_Dir(0, 0, 1)), opt.radius)).Edge())
                .Wire();
        BRepOffsetAPI_MakePipe pipe(spine.Wire(), profile);
        pipe.Build();
        if (!pipe.IsDone()) return GEOM_ERR_KERNEL;
        im.shape = opt.bore ? pipe.Shape().Reversed() : pipe.Shape();
        im.spine = spine.Wire();
        return 0;
    });
    if (st == 0) st = indexShape(im, &why);
    if (st) {
        if (msg) *msg = why.empty() ? std::string("bent pipe: the kernel could not sweep it") : why;
        return st;
    }
    im.path = opt.bore ? "(bent bore)" : "(bent pipe)";
    *store.impl() = std::move(im);
    return 0;
}

int sampleSpine(const ShapeStore &store, double deflection, double angle, Dcrv *crv, std::string *msg) {
    const ShapeStore::Impl &im = *store.impl();
    if (!crv || im.spine.IsNull() || !finitePositive(deflection) || !finitePositive(angle)) {
        if (msg) *msg = "spine sampling: a curve to fill, a spine in the store and a deflection and angle above 0";
        return GEOM_ERR_ARG;
    }
    std::vector<gp_Pnt> pts;
    std::string why;
    int st = guarded("sampling the spine", &why, [&]() -> int {
        for (BRepTools_WireExplorer we(im.spine); we.More(); we.Next()) {
            const BRepAdaptor_Curve c(we.Current());
            GCPnts_TangentialDeflection sampler(c, angle, deflection);
            const int m = sampler.NbPoints();
            const bool back = we.Current().Orientation() == TopAbs_REVERSED;
            for (int i = 1; i <= m; ++i) {
                const gp_Pnt p = sampler.Value(back ? m + 1 - i : i);
                if (!pts.empty() && p.Distance(pts.back()) <= 1e-9) continue;
                pts.push_back(p);
            }
        }
        return 0;
    });
    if (!st && pts.size() < 2) st = GEOM_ERR_KERNEL, why = "sampling the spine: fewer than 2 points";
    if (st) {
        if (msg) *msg = why;
        return st;
    }
    const int n = int(pts.size());
    const bool closed = pts.front().Distance(pts.back()) <= 1e-9;
    DcrvPt *out = nullptr;
    st = RkMemAllocZero(int(sizeof(DcrvPt)) * n, &out);
    if (st) {
        if (msg) *msg = "spine sampling: out of memory";
        return st;
    }
    if (closed) pts.back() = pts.front();
    M5Box box = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    double s = 0;
    for (int i = 0; i < n; ++i) {
        DcrvPt &q = out[i];
        q.pt[0] = pts[size_t(i)].X(), q.pt[1] = pts[size_t(i)].Y(), q.pt[2] = pts[size_t(i)].Z();
        if (i > 0) s += pts[size_t(i)].Distance(pts[size_t(i - 1)]);
        q.s = s;
        double *b = &box.xmin;
        for (int k = 0; k < 3; ++k) b[2 * k] = std::fmin(b[2 * k], q.pt[k]), b[2 * k + 1] = std::fmax(b[2 * k + 1], q.pt[k]);
    }
    for (int i = 0; i + 1 < n; ++i) {
        const gp_Vec d(pts[size_t(i)], pts[size_t(i + 1)]);
        const double l = d.Magnitude();
        if (l > 1e-12)
            for (int k = 0; k < 3; ++k) out[i].tangent[k] = d.Coord(k + 1) / l;
        else if (i > 0)
            std::memcpy(out[i].tangent, out[i - 1].tangent, sizeof out[i].tangent);
    }
    std::memcpy(out[n - 1].tangent, out[closed ? 0 : n - 2].tangent, sizeof out[n - 1].tangent);
    std::memset(crv, 0, sizeof *crv);
    crv->n = n;
    crv->length = s;
    crv->box = box;
    crv->pts = out;
    return 0;
}

}  // namespace kelq
