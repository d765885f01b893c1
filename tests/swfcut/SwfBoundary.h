// Hand-made trim boundaries for the rail tests: edges of points with
// their (u, v), and a surface record whose map's one face carries given
// polylines (a neighbour or check surface lying along some edges).
#ifndef MILL5_TESTS_SWFCUT_SWFBOUNDARY_H
#define MILL5_TESTS_SWFCUT_SWFBOUNDARY_H

#include "mill5/records.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace m5swf {

// x, y, z, u, v.
using P5 = std::array<double, 5>;

inline M5SrfPt srfPt(const P5 &p) {
    M5SrfPt s;
    std::memset(&s, 0, sizeof s);
    s.u = p[3], s.v = p[4];
    s.pt[0] = p[0], s.pt[1] = p[1], s.pt[2] = p[2];
    s.normal[1] = -1;
    return s;
}

struct Boundary {
    std::vector<std::vector<M5SrfPt>> pts;
    std::vector<M5TrimPolyline> edges;
    Boundary() = default;
    Boundary(std::initializer_list<std::initializer_list<P5>> es) {
        for (const auto &e : es) add(e);
    }
    Boundary(const Boundary &) = delete;
    Boundary &operator=(const Boundary &) = delete;
    void add(std::initializer_list<P5> e) {
        std::vector<M5SrfPt> v;
        for (const P5 &p : e) v.push_back(srfPt(p));
        pts.push_back(v);
        relink();
    }
    void relink() {
        edges.assign(pts.size(), M5TrimPolyline{});
        for (size_t i = 0; i < pts.size(); ++i) {
            std::memset(&edges[i], 0, sizeof edges[i]);
            edges[i].pts = pts[i].empty() ? nullptr : pts[i].data();
            edges[i].nPts = int(pts[i].size());
        }
    }
    int n() const { return int(edges.size()); }
    M5TrimPolyline *data() { return edges.data(); }
};

// A surface whose map has one face with the given polylines and the box
// around them.
struct PolySurface {
    Boundary b;
    M5PrjFace face{};
    M5PrjMap map{};
    M5SrfRec rec{};
    explicit PolySurface(std::initializer_list<std::initializer_list<P5>> es) : b(es) {
        face.loops = b.data();
        face.nLoops = b.n();
        map.nFaces = 1;
        map.faces = &face;
        for (int k = 0; k < 3; ++k) map.box[2 * k] = 1e20, map.box[2 * k + 1] = -1e20;
        for (const auto &e : b.pts)
            for (const M5SrfPt &p : e)
                for (int k = 0; k < 3; ++k) {
                    if (p.pt[k] < map.box[2 * k]) map.box[2 * k] = p.pt[k];
                    if (p.pt[k] > map.box[2 * k + 1]) map.box[2 * k + 1] = p.pt[k];
                }
        rec.map = &map;
        rec.ruleDir = -1;
    }
    PolySurface(const PolySurface &) = delete;
    PolySurface &operator=(const PolySurface &) = delete;
};

} // namespace m5swf

#endif
