// Part files of the side-cutting tests: whether a file is there, the path
// of an OpenCASCADE sample part, and a part loaded one surface per face.
#ifndef MILL5_TESTS_SIDECUT_CADPART_H
#define MILL5_TESTS_SIDECUT_CADPART_H

#include "kelq/GeomCore.h"

#include <cstdio>
#include <string>

namespace sidetest {

inline bool haveFile(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

inline std::string occ(const std::string &name) { return std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + name; }

// A part whose faces are mapped at tolerance `tol` (and `deflection`, 0 for
// the loader's own), one surface each; `st` is the loader's status, the
// part freed with the object.
struct CadPart {
    kelq::Part part;
    int st = -1;
    std::string msg;
    CadPart(const std::string &path, double tol, double deflection = 0) {
        kelq::PartOptions o;
        o.faces.tol = tol;
        o.faces.deflection = deflection;
        st = kelq::loadPart(path, o, part, &msg);
    }
    ~CadPart() { kelq::freePart(part); }
    CadPart(const CadPart &) = delete;
    CadPart &operator=(const CadPart &) = delete;
};

} // namespace sidetest

#endif
