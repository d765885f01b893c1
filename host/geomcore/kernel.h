// Private parts of the geometry kernel: the store's data and the guard that
// turns every kernel failure into a status with a message.
#ifndef KELQ_GEOMCORE_KERNEL_H
#define KELQ_GEOMCORE_KERNEL_H

#include "kelq/Core.h"
#include "kelq/GeomCore.h"

#include <BRepAdaptor_Surface.hxx>
#include <Standard_Failure.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kelq {

struct ShapeStore::Impl {
    std::string path;
    TopoDS_Shape shape;
    TopTools_IndexedMapOfShape faces, edges;
    // Per face, per wire (outer first), its edges as they run along it.
    std::vector<std::vector<std::vector<TopoDS_Edge>>> wires;
    std::vector<std::vector<std::vector<int>>> wireIds;
    // Surfaces of the faces for evaluation, made on first use.
    std::vector<std::unique_ptr<BRepAdaptor_Surface>> adaptors;
    // Deflections of the triangulation the shape holds (negative: none).
    double meshDeflection = -1, meshAngle = -1;
    // Every edge run through once each way by the faces.
    bool closed = false;
    // The wire a generated shape was swept along (null for a part read from a file).
    TopoDS_Wire spine;

    const TopoDS_Face &face(int i) const;
    BRepAdaptor_Surface &adaptor(int i);
};

// Indexes the faces, wires and edges of im.shape and whether they close
// up. 0, or GEOM_ERR_KERNEL / KELQ_MEM_NOMEM with the reason in *why.
int indexShape(ShapeStore::Impl &im, std::string *why);

// Counts a guarded kernel step; throws when the test interface asks it to.
void kernelStep();

// Runs f, a step of kernel work; a kernel failure becomes GEOM_ERR_KERNEL
// with "what: the kernel's message" in *msg, an exhausted heap
// KELQ_MEM_NOMEM. f returns a status of its own.
template <class F> int guarded(const std::string &what, std::string *msg, F &&f) {
    try {
        kernelStep();
        return f();
    } catch (const Standard_Failure &e) {
        const char *text = e.GetMessageString();
        if (msg) *msg = what + ": " + e.DynamicType()->Name() + (text && *text ? std::string(": ") + text : "");
        return GEOM_ERR_KERNEL;
    } catch (const std::bad_alloc &) {
        if (msg) *msg = what + ": out of memory";
        return KELQ_MEM_NOMEM;
    } catch (...) {
        if (msg) *msg = what + ": unknown kernel failure";
        return GEOM_ERR_KERNEL;
    }
}

}  // namespace kelq

#endif
