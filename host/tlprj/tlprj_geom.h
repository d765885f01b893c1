// Exact first contacts of a tool of revolution with triangles and segments.
//
// Internal interface of KELQ_tlprj (C++, plain doubles). The C entries in
// kelq/tlprj.h wrap it with the record types.
//
// The tool is the solid {r <= R(z), zBottom <= z <= zTop} about its unit axis
// A through the tip T, where R is the profile: line segments (discs,
// cylinders, cone frustums), arcs (the outer part r >= arcCtrR of the circle
// about (arcCtrR, arcCtrZ) between zLo and zHi: sphere or torus zones) and a
// tip element (a disc of `radius` at zLo). The profile is closed where it
// ends off the axis: by a disc at the top, a disc at the bottom when it
// starts off the axis, and an annulus wherever consecutive segments meet at
// one height with different radii.
//
// A contact is the smallest signed s such that the tool moved by s along the
// unit direction D touches the triangle (segment); negative s means the tool
// overlaps it already.
#ifndef KELQ_TLPRJ_GEOM_H
#define KELQ_TLPRJ_GEOM_H

#include "mill5/records.h"

#include <cmath>
#include <vector>

namespace kelq_tlprj {

enum PieceKind { kDisc = 0, kCone = 1, kTorus = 2 };

// One revolved surface of the tool in its own frame (axis = z, tip = 0).
struct Piece {
    int kind;
    double z0, z1;   // height range; a disc has z0 == z1
    double r0, r1;   // disc: inner and outer radius; cone: radius at z0, z1
    double k;        // cone: dr/dz
    double up;       // disc: +1 faces up (top face), -1 faces down
    double c, zc, a; // torus: centre radius, centre height, tube radius (c 0: sphere)
};

// A circle where two surfaces meet (radius 0: a point on the axis), with the
// outward normals (nr, nz) of the surfaces below and above it.
struct Circle {
    double z, r;
    double n1r, n1z, n2r, n2z;
};

// Bounding shapes of one piece for the distance bounds: its cylinder
// (rMax, z0, z1), for a sphere zone also its ball (centre height zc, radius
// a), and a stack of thinner cylinders `cyls[first .. first + count)` that
// together hold the piece and follow its profile far closer than the one
// cylinder does (or just its cylinder, count 1).
struct BoundPiece {
    double r, z0, z1;
    bool ball;
    bool within;  // wholly inside another piece's single cylinder: left out
    double zc, a;
    int first, count;
};
struct BoundCyl {
    double r, z0, z1;
};

// One piece of the tool's underside h(rho), the height at which the tool
// first reaches the radius rho (moving tip first): flat (h = z0), a line of
// slope dh/drho = `slope` from (r0, z0), or the lower quarter of the circle
// about (c, zc) of radius a, for r0 <= rho <= r1.
struct LowerSeg {
    enum Kind { kFlat, kLine, kArc } kind;
    double r0, r1, z0, slope, c, zc, a;
    double s0, s1;  // dh/drho at r0 and at r1 (infinite at a vertical end)
};

struct Tool {
    std::vector<Piece> pieces;
    std::vector<Circle> circles;
    std::vector<BoundPiece> bounds;
    std::vector<BoundCyl> cyls;
    // The underside from the axis out to rMax when it is convex (then every
    // tangent of h lies below it), else empty.
    std::vector<LowerSeg> lower;
    double rMax = 0, zMin = 0, zMax = 0, size = 0;
};

// The tool's frame for one pose (origin at the tip, e3 along the unit
// axis) and the unit direction of motion in it, made once for a search.
struct Pose {
    double o[3], e1[3], e2[3], e3[3];
    double D[3];
};

// False for a non-finite or zero axis or direction, or a non-finite tip.
bool makePose(const double tip[3], const double axis[3], const double dir[3], Pose &pose);

// Builds the tool from profile segments (tip upward). False for a profile
// without segments or with a segment that describes no surface (non-finite
// values, zHi below zLo, negative radii, an arc without radius or one whose
// heights leave the circle, heights that do not follow on).
bool buildTool(const M5ToolSeg *segs, int nSeg, Tool &tool);

// Where a contact lies on the triangle.
enum ContactKind { kOnFace = 0, kOnEdge = 1, kOnVertex = 2 };

struct Contact {
    double s = 0;         // signed distance along D
    double pt[3] = {};    // contact point (on the triangle or segment)
    double normal[3] = {};// unit normal: the face's, facing the tool, for a face
                          // contact; else the tool's, pointing into the tool
    double w[3] = {};     // barycentric weights of pt (segment: 1 - t, t, 0)
    int kind = kOnFace;
};

// First contact nearer than `bound` of the tool standing at `tip` on the
// unit `axis`, moving along the unit `dir`, with the triangle (v0, v1, v2) or
// the segment (a, b). False when there is none (also for a triangle of zero
// area, a segment of zero length, or non-finite input).
bool contactTri(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double v0[3], const double v1[3], const double v2[3], double bound, Contact &out);
// The edge and vertex contacts of one search (one tool pose and
// direction), kept by the identities of the edge's end points and of the
// vertex: a triangle that shares an edge or a vertex with one tested before
// takes its result instead of solving it again. Valid while the bound only
// shrinks, as it does in a nearest-contact search.
struct EdgeMemo {
    struct Entry {
        const void *a = nullptr, *b = nullptr;  // a < b
        unsigned gen = 0;
        bool found = false;
        double bound = 0, s = 0, f = 0;  // f: fraction from a to b
        double p[3] = {}, n[3] = {};
    };
    struct VertexEntry {
        const void *a = nullptr;
        unsigned gen = 0;
        bool found = false;
        double bound = 0, s = 0;
        double n[3] = {};
    };
    static constexpr int kSize = 256;
    Entry e[kSize];
    VertexEntry v[kSize];
    unsigned gen = 1;
    void reset() { ++gen; }
};

// contactTri with the vertices' identities `ids` for the memo.
bool contactTri(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double v0[3], const double v1[3], const double v2[3], double bound, Contact &out,
                EdgeMemo *memo, const void *const ids[3]);
// The same for a pose made by makePose.
bool contactTri(const Tool &tool, const Pose &pose, const double v0[3], const double v1[3], const double v2[3],
                double bound, Contact &out, EdgeMemo *memo, const void *const ids[3]);
bool contactSeg(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double a[3], const double b[3], double bound, Contact &out);

// Entry and exit distances of the tool's bounding shape (per surface a
// stack of cylinders that follows its profile, a sphere zone also within its
// ball) enlarged by `grow`, for the point `p` moving along -dir:
// every contact of a point within `grow` of p lies in [lo, hi]. False when
// the moving point never meets it.
bool boundRange(const Tool &tool, const double tip[3], const double axis[3], const double dir[3],
                const double p[3], double grow, double &lo, double &hi);
bool boundRange(const Tool &tool, const Pose &pose, const double p[3], double grow, double &lo, double &hi);
// Whether boundRange gives a range that starts below `best`, found with as
// few pieces as it takes.
bool boundBelow(const Tool &tool, const Pose &pose, const double p[3], double grow, double best);

// With the motion against the axis (the tool moving tip first), a lower
// bound of the triangle's contact distance from its nearest point to the
// axis and its highest vertex: the tool first reaches radius rho at the
// height h(rho), which never falls as rho grows. False when the motion is
// not along the axis or the triangle lies beyond the tool's reach (then it
// is never touched).
// With a convex underside the bound also takes the tangents of h below the
// triangle's centre and along its plane (unless the first bound reaches
// `enough` already).
bool axialBound(const Tool &tool, const Pose &pose, const double v0[3], const double v1[3], const double v2[3],
                double &lo, double enough = INFINITY);

// With the motion against the axis, a lower bound of the contact distance
// of every point of the set {|p - c| <= rad, t0 <= n.(p - c) <= t1} (n a
// unit vector): a ball cut to a slab, which holds a nearly flat patch of
// triangles far closer than its ball does. From a tangent of the convex
// underside below the set's centre, the bound falls short of the set's own
// contact by about the underside's curvature times rad squared. False when
// the motion is not along the axis, the underside is not convex, or the
// set is empty. A bound that reaches `enough` may be returned before the
// tighter one is sought.
bool slabBound(const Tool &tool, const Pose &pose, const double c[3], double rad, const double n[3], double t0,
               double t1, double &lo, double enough = INFINITY);

// For any motion, a lower bound of the contact distance of every point of
// the same set from the plane across n that touches the tool's convex hull
// (exact on a flat patch when the tool rests inside it). False when n runs
// across the motion or the set is empty.
bool planeBound(const Tool &tool, const Pose &pose, const double c[3], double rad, const double n[3], double t0,
                double t1, double &lo);

// Real roots of c[0] + c[1] x + ... + c[deg] x^deg (deg <= 4) in [lo, hi],
// ascending; a double root counts once. Returns their number.
int polyRoots(const double *c, int deg, double lo, double hi, double *out);

// Roots in [0, 2 pi) of a0 + sum_{k=1..4} (a[k] cos k phi + b[k] sin k phi),
// to about 1e-8 (callers polish them on their own equations). With
// `nearHit`, it tells whether the polynomial may come within nearRel of its
// size (the sum of its coefficients' magnitudes) of zero away from the roots
// returned; false proves it keeps further away.
int trigRoots(const double a[5], const double b[5], double *out, int maxOut, double nearRel = 0,
              bool *nearHit = nullptr);

} // namespace kelq_tlprj

#endif
