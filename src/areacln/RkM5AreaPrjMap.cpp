// Tool projection onto one surface map: the walk over faces and cells, the
// triangle search, the trim-region inside test and the boundary-edge
// fallbacks. The contact geometry itself is the host's.
#include "areacln/M5Projection.h"
#include "utils/M5Log.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include <cmath>

#include "kelq/tlprj.h"

namespace {

constexpr double kNear = 1e-6;  // a contact must be this much nearer to replace the one held

// One projection onto a map; the fixed inputs of every host test.
struct MapWalk {
    double tol;
    const M5ToolProfile *profile;
    int nSeg;
    const double (*segBoxes)[6];
    int mode;  // as passed in: selects the boundary-edge fallback
    int m;     // as handed to the host
    const M5PrjCtl *limit;
    const double *axis, *tip, *dir;
    double *dist;
    M5PrjHit *hit;
    bool cull;
    bool found = false;

    // The acceptance rule: the first contact is taken, a later one only when
    // it is more than 1e-6 nearer than the one held.
    void accept(double d, const double *c, int face, int cell, int tri) {
        if (found && !(d < *dist - kNear)) return;
        *dist = d;
        hit->face = face, hit->cell = cell, hit->tri = tri;
        hit->u = c[0], hit->v = c[1];
        for (int k = 0; k < 3; ++k) hit->pt[k] = c[2 + k], hit->normal[k] = c[5 + k];
        found = true;
    }

    bool boxPasses(const double box[6]) const {
        return TlPrjBndBoxChk(tol, nSeg, segBoxes, box, m, limit) == 0;
    }
    bool ballPasses(double rad, const double ctr[3], double *best) const {
        return rad >= 1e20 || BallBndCheck(tol, profile, rad, ctr, tip, axis, dir, best, m, limit) == 0;
    }
    bool edgeBoxPasses(const M5SrfPt &a, const M5SrfPt &b) const {
        double box[6] = {std::fmin(a.pt[0], b.pt[0]), std::fmax(a.pt[0], b.pt[0]), std::fmin(a.pt[1], b.pt[1]),
                         std::fmax(a.pt[1], b.pt[1]), std::fmin(a.pt[2], b.pt[2]), std::fmax(a.pt[2], b.pt[2])};
        return boxPasses(box);
    }
    // An edge projection from distance `from`; true with an accepted contact.
    bool edgeContact(const M5SrfPt &a, const M5SrfPt &b, double from, double *d, double *c) const {
        *d = from;
        return RkCutterPrjLine(tol, profile, m, axis, tip, &a, &b, dir, d, c) == 0 &&
               TlPrjAppChk(tol, m, limit, dir, tip, *d, c) == 0;
    }

    int triangleWalk(const M5PrjTriCell &cell, double *b, double *c, int *t) const;
    bool inside(const M5PrjPatch &patch, const M5PrjTri &tri, const double *c) const;
    void boundaryCandidates(const M5PrjPatch &patch, double b, const double *c, int face, int cell, int tri);
    void directEdges(const M5PrjPatch &patch, int face, int cell);
};

// Triangle search of a cell without a ball tree: -1 no live triangle, 0 a
// contact (b, c, t written), 1 none.
int MapWalk::triangleWalk(const M5PrjTriCell &cell, double *b, double *c, int *t) const {
    if (cell.nTri < 1 || !cell.tris) return -1;
    bool live = false, taken = false;
    double cc[8] = {};
    for (int i = 0; i < cell.nTri; ++i) {
        const M5PrjTri &tri = cell.tris[i];
        if (tri.state == -1) continue;
        if (cull && M5Dot(tri.normal, dir) > -1e-12 && M5PrjRule(m).cull) continue;
        live = true;
        const double *p0 = tri.verts[0]->pt, *p1 = tri.verts[1]->pt, *p2 = tri.verts[2]->pt;
        double box[6] = {std::fmin(p0[0], std::fmin(p1[0], p2[0])), std::fmax(p0[0], std::fmax(p1[0], p2[0])),
                         std::fmin(p0[1], std::fmin(p1[1], p2[1])), std::fmax(p0[1], std::fmax(p1[1], p2[1])),
                         std::fmin(p0[2], std::fmin(p1[2], p2[2])), std::fmax(p0[2], std::fmax(p1[2], p2[2]))};
        if (!boxPasses(box)) continue;
        if (!ballPasses(tri.ballRad, tri.ballCtr, b)) continue;
        double d = *b;
        if (RkCutterPrjTri(tol, profile, m, axis, tip, &tri, dir, &d, cc) != 0) continue;
        if (TlPrjAppChk(tol, m, limit, dir, tip, d, cc) != 0) continue;
        if (taken && !(d < *b - 1e-12)) continue;
        taken = true;
        *b = d, *t = i;
        for (int k = 0; k < 8; ++k) c[k] = cc[k];
    }
    if (!live) return -1;
    return taken ? 0 : 1;
}

// Whether a contact on a triangle that crosses the trim boundary lies in
// the trimmed region: a ray from (u, v) towards larger v against the edges
// of the triangle's region. An edge is crossed when exactly one of its end
// points lies beyond u (the half-open rule), so a ray through a vertex
// counts the two edges there correctly whichever sides they run to, and a
// point inside is never reported outside. A contact on an edge (within
// 1e-12) is decided by the tool's reach in modes 0 and 5.
bool MapWalk::inside(const M5PrjPatch &patch, const M5PrjTri &tri, const double *c) const {
    const double u = c[0], v = c[1];
    int count = 0;
    for (int e = 0; e < patch.nEdges; ++e) {
        const M5PrjEdge &edge = patch.edges[e];
        if (edge.sideA != tri.loopId && edge.sideB != tri.loopId) continue;
        const M5SrfPt &A = patch.verts[edge.vertA], &B = patch.verts[edge.vertB];
        double umin = std::fmin(A.u, B.u), umax = std::fmax(A.u, B.u);
        if (!(umin - 1e-12 < u && u < umax + 1e-12)) continue;
        bool onEdge;
        double vi = 0;
        if (umax - umin < 1e-12) {
            onEdge = v >= std::fmin(A.v, B.v) - 1e-12 && v <= std::fmax(A.v, B.v) + 1e-12;
        } else {
            vi = A.v + (B.v - A.v) * (u - A.u) / (B.u - A.u);
            onEdge = std::fabs(vi - v) < 1e-12;
        }
        if (onEdge) {
            if (m != M5PRJ_EXTENT && m != M5PRJ_EXTENT_NOCULL) return true;
            double w[6] = {std::fmin(A.pt[0], B.pt[0]) - tol, std::fmax(A.pt[0], B.pt[0]) + tol,
                           std::fmin(A.pt[1], B.pt[1]) - tol, std::fmax(A.pt[1], B.pt[1]) + tol};
            for (int s = 0; s < nSeg; ++s) {
                const double *sb = segBoxes[s];
                if (sb[0] <= w[1] && sb[1] >= w[0] && sb[2] <= w[3] && sb[3] >= w[2]) return true;
            }
            return false;
        }
        if (umax - umin < 1e-12 || vi <= v) continue;
        if ((A.u > u) != (B.u > u)) ++count;
    }
    return (count & 1) != 0;
}

// A triangle contact outside the trimmed region: the nearest of the
// boundary edges' candidates (the contact itself when it lies within 5 tol
// of an edge, else the edge's own contact) goes through the acceptance rule.
void MapWalk::boundaryCandidates(const M5PrjPatch &patch, double b, const double *c, int face, int cell,
                                 int tri) {
    const double tol2 = tol * tol;
    bool held = false;
    double best = 0, bc[8] = {}, ec[8] = {};
    for (int e = 0; e < patch.nEdges; ++e) {
        const M5PrjEdge &edge = patch.edges[e];
        if (edge.sideA != -1 && edge.sideB != -1) continue;
        const M5SrfPt &A = patch.verts[edge.vertA], &B = patch.verts[edge.vertB];
        if (!edgeBoxPasses(A, B)) continue;
        double ab[3], ap[3];
        M5Sub(B.pt, A.pt, ab);
        M5Sub(c + 2, A.pt, ap);
        double l2 = M5Dot(ab, ab), t = M5Dot(ap, ab);
        double d2 = 25 * tol2 + 1e-12;
        if (l2 > tol2 && t > -tol2 && t * t / l2 < l2 + tol2) d2 = M5Dot(ap, ap) - t * t / l2;
        double d;
        const double *cand;
        if (d2 < 25 * tol2) {
            d = b, cand = c;
        } else {
            if (!edgeContact(A, B, *dist, &d, ec)) continue;
            cand = ec;
        }
        if (held && !(d < best - kNear)) continue;
        held = true;
        best = d;
        for (int k = 0; k < 8; ++k) bc[k] = cand[k];
    }
    if (held) accept(best, bc, face, cell, tri);
}

// Projection straight onto the cell's trim-boundary edges (one side -1).
void MapWalk::directEdges(const M5PrjPatch &patch, int face, int cell) {
    double ec[8] = {};
    for (int e = 0; e < patch.nEdges; ++e) {
        const M5PrjEdge &edge = patch.edges[e];
        if ((edge.sideA == -1) == (edge.sideB == -1)) continue;
        const M5SrfPt &A = patch.verts[edge.vertA], &B = patch.verts[edge.vertB];
        if (!edgeBoxPasses(A, B)) continue;
        double d;
        if (!edgeContact(A, B, *dist, &d, ec)) continue;
        if (m == M5PRJ_SIDE && d < -tol && M5Dot(ec + 5, dir) > 1e-12) continue;
        accept(d, ec, face, cell, -1);
    }
}

} // namespace

extern "C" MILL5_API int RkM5AreaPrjMap(double tol, const M5ToolProfile *profile, int nSeg, const double (*segBoxes)[6],
                                        int mode, const M5PrjCtl *limit, int prefFlag, const M5SrfRec *srf,
                                        const double axis[3], const double tip[3], const double dir[3], double *dist,
                                        M5PrjHit *hit) {
    if (!srf || !srf->map || !profile || !axis || !tip || !dir || !dist || !hit) return 1;
    if (nSeg > 0 && !segBoxes) return 1;
    // A tolerance below zero (or NaN) would shrink the tests past real
    // contacts: refused like a missing argument.
    if (!(tol >= 0)) return 1;
    const M5PrjMap &map = *srf->map;
    MapWalk w{tol, profile, nSeg, segBoxes, mode, M5PrjRule(mode).host, limit, axis, tip, dir, dist, hit, true};
    w.cull = !(map.noCull == 1 || !srf->info || srf->info->srfType == 1 || srf->info->srfType == 2);

    double c[8] = {};
    for (int f = 0; f < map.nFaces; ++f) {
        const M5PrjFace &face = map.faces[f];
        const M5PrjTriCell *cells = map.cells[f];
        for (int j = 0; j < face.nPatches; ++j) {
            if (int st = M5EscHook()) return st;
            const M5PrjPatch &patch = face.patches[j];
            const M5PrjTriCell &cell = cells[j];
            if (!w.boxPasses(patch.box)) continue;
            if (!w.ballPasses(cell.ballRad, cell.ballCtr, dist)) continue;

            double b = *dist;
            int t = -1;
            bool noLive = false;
            if (cell.bins) {
                M5PrjBins(tol, profile, nSeg, segBoxes, w.m, limit, 1e20, w.cull ? 1 : 0, &cell, cell.bins, axis,
                          tip, dir, &b, c, c, &t);
                // The tree's contact is checked against the trim region below
                // like any other triangle contact.
                if (t >= cell.nTri) t = -1;
            } else {
                noLive = w.triangleWalk(cell, &b, c, &t) == -1;
            }

            if (t >= 0) {
                if (w.found && b > *dist) continue;
                const M5PrjTri &tri = cell.tris[t];
                if (tri.state == 0 || w.inside(patch, tri, c))
                    w.accept(b, c, f, j, t);
                else
                    w.boundaryCandidates(patch, b, c, f, j, t);
                continue;
            }
            if ((prefFlag == 1 && (noLive || mode == M5PRJ_PREF_EDGES)) || (prefFlag == -1 && noLive)) w.directEdges(patch, f, j);
        }
    }
    return w.found ? 0 : 1;
}
