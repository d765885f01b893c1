/* Exact gouge checker for tests, benchmarks and the example driver: how deep
 * a tool standing at a location, or moving between two locations, cuts into
 * the triangles of a part.
 *
 * The depth of a tool position is the largest distance from a point of the
 * part's surface lying inside the tool to the tool's own surface: the
 * smallest amount by which the tool's profile must shrink to clear the part.
 * For a ball it is the radius minus the distance from the centre to the
 * part; for a tool sunk into a plane it is the depth below the plane; a tool
 * only touching a wall gets the touch's depth, not the wall's height. The
 * depth is found per triangle by maximising the (concave) inside distance of
 * the convex tool over the triangle.
 *
 * A move is sampled at a spacing derived from the tolerance and the tool
 * radius (a ball of radius r stepping s past a vertex misses at most
 * s^2 / 8r: the spacing keeps that to a quarter of tol), the axis linear
 * between its ends and renormalised; the deepest sample is then refined
 * along the move against its triangle. */
#ifndef KELQ_TESTING_GOUGE_H
#define KELQ_TESTING_GOUGE_H

#include "kelq/mesh.h"
#include "mill5/records.h"

#include <vector>

namespace kelq {

/* The deepest cut found, and where. */
struct Gouge {
    double depth = 0;                      /* 0 when the tool clears the part */
    double point[3] = {0, 0, 0};           /* the part's point deepest in the tool */
    double tip[3] = {0, 0, 0};             /* the tool there */
    double axis[3] = {0, 0, 1};
    int mesh = -1, tri = -1;               /* the triangle of that point */
    int cut = -1;                          /* the cut (caller's numbering) */
    int index = -1;                        /* the location, or the move's first one */
    double t = 0;                          /* fraction of the move from that location */
    /* Keeps g when it is deeper. */
    void keep(const Gouge &g) {
        if (g.depth > depth) *this = g;
    }
};

class GougeChecker {
public:
    /* The tool (profile of a convex tool of revolution) and the part's
     * meshes; both must outlive the checker. Depths shallower than `floor`
     * need not be measured exactly (they are reported as found, at most
     * `floor`); 0 measures every overlap. */
    GougeChecker(const std::vector<const Mesh *> &meshes, const M5ToolProfile &profile, double floor = 0);

    /* Spacing of the samples of a move whose axis turns. */
    double spacing(double tol) const;

    /* The tool standing at tip along the unit axis. Every query may be
     * told the depth `above` which alone it matters (the deepest found so
     * far): a shallower cut is then not measured and the query reports 0
     * or what it found. */
    Gouge location(const double tip[3], const double axis[3], double above = 0) const;
    /* The tool moving straight from a to b (axis linear, renormalised). */
    Gouge move(const double tipA[3], const double axisA[3], const double tipB[3], const double axisB[3], double tol,
               double above = 0) const;
    /* Every point of a polyline and every move between consecutive points;
     * index is the move's first point. */
    Gouge polyline(const M5CutLoc *pts, int n, double tol, double above = 0) const;
    /* Every location on its own (no moves). */
    Gouge locations(const M5ToolLoc *locs, int n, double above = 0) const;
    /* The moves of a pass of tool locations as the cut output writes them:
     * a location of kind < 1 ends a piece unless it is the piece's first. */
    Gouge pass(const M5ToolLoc *locs, int n, double tol, double above = 0) const;

    /* Distance from p to the nearest triangle of the part (exact), looking
     * no further than reach; reach when nothing is nearer. */
    double distance(const double p[3], double reach) const;

    /* The tool's largest radius. */
    double radius() const { return rMax_; }

    struct Tri {
        double v[3][3];
        double ctr[3], rad;  // bounding ball
        int mesh, index;
    };
    struct Piece {
        double r0, z0, r1, z1;      // a line from (r0, z0) to (r1, z1)
        bool arc;                   // or an arc about (cr, cz) of radius a,
        double cr, cz, a, s0, s1;   // sines s0..s1 of its angles from the radial
    };

private:
    void candidates(const double lo[3], const double hi[3], std::vector<int> &out) const;

    std::vector<Tri> tris_;
    std::vector<int> meshStart_;  // index in tris_ of each mesh's first triangle
    std::vector<Piece> pieces_;
    const M5ToolProfile &prof_;
    double floor_ = 0, rMax_ = 0;
    double lo_[3] = {0, 0, 0}, cell_ = 1;
    int dim_[3] = {1, 1, 1};
    std::vector<int> start_, items_;  // triangles of each grid cell
};

}  // namespace kelq

#endif
