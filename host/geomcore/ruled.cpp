// Generated parts with ruled faces: a twisted square, a fan from a circle
// to a point and a cylinder cut by an inclined half-space.
#include "kernel.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeHalfSpace.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>

#include <cmath>

namespace kelq {

namespace {

const double kPi = 3.14159265358979323846;

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// Runs the kernel's construction into the store; on failure the store is
// empty and *msg says why.
template <class F> int build(ShapeStore &store, const char *name, std::string *msg, F &&make) {
    *store.impl() = ShapeStore::Impl{};
    ShapeStore::Impl im;
    std::string why;
    int st = guarded(std::string("building the ") + name, &why, [&]() -> int { return make(im); });
    if (st == 0) st = indexShape(im, &why);
    if (st) {
        if (msg) *msg = why.empty() ? std::string(name) + ": the kernel could not build it" : why;
        return st;
    }
    im.path = std::string("(") + name + ")";
    *store.impl() = std::move(im);
    return 0;
}

int refuse(ShapeStore &store, std::string *msg, const char *why) {
    *store.impl() = ShapeStore::Impl{};
    if (msg) *msg = why;
    return GEOM_ERR_ARG;
}

}  // namespace

int makeTwistedSquare(const TwistOptions &opt, ShapeStore &store, std::string *msg) {
    if (!finitePositive(opt.side) || !finitePositive(opt.height) || !std::isfinite(opt.turnDeg) ||
        std::fabs(opt.turnDeg) >= 90)
        return refuse(store, msg, "twisted square: side and height above 0, a finite turn below 90 degrees");
    return build(store, "twisted square", msg, [&](ShapeStore::Impl &im) -> int {
        auto square = [&](double z, double turn) {
            const double h = 0.5 * opt.side, c = std::cos(turn), s = std::sin(turn);
            BRepBuilderAPI_MakePolygon poly;
            const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
            for (const auto &q : corners) poly.Add(gp_Pnt(c * q[0] - s * q[1], s * q[0] + c * q[1], z));
            poly.Close();
            return poly.Wire();
        };
        BRepOffsetAPI_ThruSections ts(Standard_False, Standard_True);
        ts.AddWire(square(0, 0));
        ts.AddWire(square(opt.height, opt.turnDeg * kPi / 180));
        ts.Build();
        if (!ts.IsDone()) return GEOM_ERR_KERNEL;
        im.shape = ts.Shape();
        return 0;
    });
}

int makeFan(const FanOptions &opt, ShapeStore &store, std::string *msg) {
    if (!finitePositive(opt.radius) || !std::isfinite(opt.apex[0]) || !std::isfinite(opt.apex[1]) ||
        !std::isfinite(opt.apex[2]) || std::fabs(opt.apex[2]) < 1e-9 * opt.radius)
        return refuse(store, msg, "fan: a radius above 0 and a finite apex off the circle's plane");
    return build(store, "fan", msg, [&](ShapeStore::Impl &im) -> int {
        const gp_Circ circle(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), opt.radius);
        BRepOffsetAPI_ThruSections ts(Standard_False, Standard_True);
        ts.AddWire(BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(circle).Edge()).Wire());
        ts.AddVertex(BRepBuilderAPI_MakeVertex(gp_Pnt(opt.apex[0], opt.apex[1], opt.apex[2])).Vertex());
        ts.Build();
        if (!ts.IsDone()) return GEOM_ERR_KERNEL;
        im.shape = ts.Shape();
        return 0;
    });
}

int makeCutCylinder(const CutCylinderOptions &opt, ShapeStore &store, std::string *msg) {
    if (!finitePositive(opt.radius) || !finitePositive(opt.height) || !std::isfinite(opt.cutZ) ||
        !std::isfinite(opt.tiltDeg) || std::fabs(opt.tiltDeg) >= 90)
        return refuse(store, msg, "cut cylinder: radius and height above 0, a finite cut and a tilt below 90 degrees");
    // The cut must cross the wall everywhere: its plane stays between the
    // floor and the top at both sides.
    const double rise = opt.radius * std::tan(std::fabs(opt.tiltDeg) * kPi / 180);
    if (!(opt.cutZ - rise > 0) || !(opt.cutZ + rise < opt.height))
        return refuse(store, msg, "cut cylinder: the cut plane must cross the wall between its floor and its top");
    return build(store, "cut cylinder", msg, [&](ShapeStore::Impl &im) -> int {
        const TopoDS_Shape cyl = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), opt.radius,
                                                          opt.height)
                                     .Shape();
        const double a = opt.tiltDeg * kPi / 180;
        const gp_Pln plane(gp_Pnt(0, 0, opt.cutZ), gp_Dir(std::sin(a), 0, std::cos(a)));
        const TopoDS_Face big = BRepBuilderAPI_MakeFace(plane, -10 * opt.height - 10 * opt.radius,
                                                        10 * opt.height + 10 * opt.radius,
                                                        -10 * opt.height - 10 * opt.radius,
                                                        10 * opt.height + 10 * opt.radius)
                                    .Face();
        const gp_Pnt above(0, 0, opt.height + 10 * opt.radius);
        const TopoDS_Shape half = BRepPrimAPI_MakeHalfSpace(big, above).Solid();
        BRepAlgoAPI_Cut cut(cyl, half);
        if (!cut.IsDone() || cut.HasErrors()) return GEOM_ERR_KERNEL;
        im.shape = cut.Shape();
        return 0;
    });
}

}  // namespace kelq
