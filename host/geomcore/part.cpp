// Parts for an operation: an STL mesh or a CAD file, chosen by extension,
// as a surface set with every triangle of it in one mesh.
#include "kernel.h"

#include <cctype>

namespace kelq {

int loadPart(const std::string &path, const PartOptions &opt, Part &part, std::string *msg) {
    freePart(part);
    std::string ext;
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "stl") {
        std::string err;
        if (!readStl(path, part.mesh, nullptr, &err)) {
            part = Part();
            if (msg) *msg = path + ": " + err;
            return GEOM_ERR_FORMAT;
        }
        // A closed mesh faces out of its material once turned; an open one
        // (or one wound so that it has no outside) may face the tool either
        // way: nothing of it may be culled.
        MapOptions mo = opt.faces.map;
        part.winding = orientOutward(part.mesh, &part.turned);
        if (part.winding == Winding::Open) mo.noCull = 1;
        if (!buildSurfaceSet({&part.mesh}, mo, &part.srfs, &part.n, &err)) {
            part = Part();
            if (msg) *msg = path + ": the projection map: " + err;
            return KELQ_MEM_NOMEM;
        }
        part.format = "STL";
        part.triangles = part.mesh.nTris();
        return 0;
    }
    part.store = new ShapeStore;
    int st = part.store->read(path, opt.read, msg);
    if (st == 0) {
        FaceMapStats fs;
        FaceMapOptions fo = opt.faces;
        if (!part.store->closed()) fo.map.noCull = 1;
        st = mapFaces(*part.store, fo, &part.srfs, &part.n, &fs, &part.mesh, msg);
        if (st && msg) *msg = path + ": " + *msg;
        part.triangles = fs.triangles;
    }
    if (st) {
        freePart(part);
        return st;
    }
    part.format = ext == "step" || ext == "stp" ? "STEP" : ext == "iges" || ext == "igs" ? "IGES" : "BREP";
    return 0;
}

void freePart(Part &part) {
    freeSurfaceSet(&part.srfs, part.n);
    delete part.store;
    part = Part();
}

}  // namespace kelq
