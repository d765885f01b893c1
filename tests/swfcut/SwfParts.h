// Ruled B-rep parts for the swarf surface tests: a part in a store, mapped
// face by face, every record with its sample grid; freed at scope end.
#ifndef MILL5_TESTS_SWFCUT_SWFPARTS_H
#define MILL5_TESTS_SWFCUT_SWFPARTS_H

#include "kelq/GeomCore.h"
#include "kelq/mesh.h"

#include <functional>
#include <string>

namespace m5swf {

// A maker fills a store, from a data file or a generated twisted square, and RuledPart runs it,
// maps the faces into surface records and attaches their grids, keeping the first nonzero status
// in st. Check st before using face() or head(), which index the set without looking at it.
constexpr double kTol = 0.01;

using Maker = std::function<int(kelq::ShapeStore &, std::string *)>;

inline Maker occFile(const std::string &name, bool sew = false) {
    return [name, sew](kelq::ShapeStore &s, std::string *msg) {
        kelq::ReadOptions ro;
        ro.sew = sew;
        return s.read(std::string(MILL5_OCCT_DATA_DIR) + "/occ/" + name, ro, msg);
    };
}

inline Maker twistedSquare(double deg) {
    return [deg](kelq::ShapeStore &s, std::string *msg) {
        kelq::TwistOptions o;
        o.turnDeg = deg;
        return kelq::makeTwistedSquare(o, s, msg);
    };
}

struct RuledPart {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    std::string msg;
    int st = -1;
    explicit RuledPart(const Maker &make, double deflection = 0.05) {
        st = make(store, &msg);
        if (st) return;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        st = kelq::mapFaces(store, fo, &set, &n, nullptr, nullptr, &msg);
        if (!st) st = kelq::attachSrfGrids(set, n, kTol);
        // The condition tests st too, because a failed grid attachment still leaves n at the
        // number of mapped faces.
        for (int i = 0; !st && i < n; ++i) set[i].ruleDir = -1, set[i].index = i, set[i].infoIdx = i;
    }
    // Also runs after a failed build: if the maker failed, set is still null and n is 0. Grids go
    // first, as they are reached through the set.
    ~RuledPart() {
        kelq::freeSrfGrids(set, n);
        kelq::freeSurfaceSet(&set, n);
    }
    // A copy would free the same set a second time.
    RuledPart(const RuledPart &) = delete;
    RuledPart &operator=(const RuledPart &) = delete;
    const M5PrjFace &face(int i) const { return set[i].map->faces[0]; }
    const M5SrfObjHead &head(int i) const { return *static_cast<const M5SrfObjHead *>(set[i].info->srfObj); }
};

} // namespace m5swf

#endif
