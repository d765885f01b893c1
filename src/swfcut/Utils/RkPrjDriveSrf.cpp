// Tool projection onto one drive surface's map: the search slab about the
// line the tool travels, the trim test of boundary triangles by crossing
// counts in (u, v), boundary candidates and the boundary-edge fallback.
// The contact geometry itself is the host's.
#include "swfcut/Utils/SwfPrj.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <cmath>

// Moves a tool along D onto the triangle map of one drive surface and reports the nearest contact
// it accepts. RkPrjDriveSrf2 works out the search frame, the radii and the segment boxes once,
// then walks the cells and takes at most one triangle from each, through M5PrjBins or
// RkPrjCellTris. A contact on a triangle of state 0 is offered to Held directly, any other only
// after crossingTriangle has settled it. The caller's contact is also an input: its entry value is
// the reference for rejected, and it is overwritten only on success.
M5_SOURCE("src/swfcut/Utils/RkPrjDriveSrf");

namespace {

constexpr double kNear = 1e-6;   // a later contact must be this much nearer
constexpr double kUv = 1e-9;     // parameter slack of the trim test

double *raw(M5SrfPt *p) { return reinterpret_cast<double *>(p); }

// A contact far behind the start that lies behind the reference contact,
// or ahead of it on a back face, is none of this projection's business.
bool rejected(double d, const M5SrfPt &c, const double D[3], const M5SrfPt &ref, double Rs) {
    // Up to Rs behind the start nothing is rejected. With Rs = 10 and d = -12, a contact 11 behind
    // the reference along D is dropped, one 5 behind it is kept.
    if (!(d < -Rs)) return false;
    double w[3];
    M5Sub(c.pt, ref.pt, w);
    const double along = M5Dot(D, w);
    return along < -Rs || (M5Dot(D, c.normal) < -1e-12 && along > Rs);
}

// The contacts of one call and the rule by which one replaces another.
struct Held {
    bool found = false;
    double dist = 1e10;
    M5SrfPt contact{};
    void offer(double d, const M5SrfPt &c) {
        // The first contact is taken at any distance; after that a near tie keeps the earlier one,
        // so the order of the walk decides it.
        if (found && !(d < dist - kNear)) return;
        found = true, dist = d, contact = c;
    }
};

struct DriveWalk {
    double tol;  // tol'
    const M5ToolProfile *profile;
    int mode;    // as given: 3 adds the boundary-edge fallback
    int m;       // mode'
    const double *A, *tip, *D;
    double R0, Rs;
    double line[6];  // the search segment
    const M5SrfPt *ref;
    Held held;

    // Starts the host's search from the distance held so far, 1e10 at first, and passes only a
    // contact that rejected lets through.
    bool edgeContact(const M5SrfPt &a, const M5SrfPt &b, double *d, M5SrfPt *c) const {
        *d = held.dist;
        return RkCutterPrjLine(tol, profile, m, A, tip, &a, &b, D, d, raw(c)) == 0 && !rejected(*d, *c, D, *ref, Rs);
    }
    void crossingTriangle(const M5PrjPatch &patch, const M5PrjTri &tri, double d, const M5SrfPt &c);
    void boundaryFallback(const M5PrjPatch &patch);
};

// A contact on a triangle that crosses the trim boundary: kept when (u, v)
// lies in the trimmed region or on its boundary, else replaced by the best
// candidate on a boundary edge.
void DriveWalk::crossingTriangle(const M5PrjPatch &patch, const M5PrjTri &tri, double d, const M5SrfPt &c) {
    const double u = c.u, v = c.v, t2 = tol * tol;
    int total = 0, vertices = 0;
    bool pending = false, minFlag = false, maxFlag = false;
    bool cand = false;
    double candD = 0;
    M5SrfPt candC{}, ec{};
    for (int e = 0; e < patch.nEdges; ++e) {
        const M5PrjEdge &edge = patch.edges[e];
        const M5SrfPt &a = patch.verts[edge.vertA], &b = patch.verts[edge.vertB];
        if (edge.sideA == tri.loopId || edge.sideB == tri.loopId) {
            const double umin = std::fmin(a.u, b.u), umax = std::fmax(a.u, b.u);
            if (umin - kUv < u && u < umax + kUv) {
                bool onBoundary = false, crossing = false;
                double vl = 0;
                if (std::fabs(b.u - a.u) < kUv) {
                    onBoundary = std::fmin(a.v, b.v) - kUv < v && v < std::fmax(a.v, b.v) + kUv;
                } else {
                    // For an edge from (0, 0) to (2, 4) and u = 0.5, vl is 1: a point with v = 0.3
                    // counts a crossing, v = 1 lies on the boundary, v = 2 counts nothing.
                    vl = a.v + (b.v - a.v) * (u - a.u) / (b.u - a.u);
                    if (std::fabs(vl - v) < kUv)
                        onBoundary = true;
                    else
                        crossing = vl > v;
                }
                if (onBoundary) {
                    held.offer(d, c);
                    return;
                }
                if (crossing) {
                    const bool atA = std::fabs(vl - a.v) < kUv && std::fabs(u - a.u) < kUv;
                    const bool atB = std::fabs(vl - b.v) < kUv && std::fabs(u - b.u) < kUv;
                    if (atA || atB) {
                        // The ray passes a vertex: the two edges there count once.
                        if (std::fabs(u - umin) < kUv)
                            minFlag = true;
                        else if (std::fabs(u - umax) < kUv)
                            maxFlag = true;
                        if (!pending)
                            ++total, ++vertices, pending = true;
                        else
                            pending = false;
                    } else {
                        ++total;
                    }
                }
            }
        }
        if (edge.sideA != -1 && edge.sideB != -1) continue;
        // A boundary edge: a candidate for a contact outside the region.
        double q[3], w[3];
        M5Sub(b.pt, a.pt, q);
        M5Sub(c.pt, a.pt, w);
        const double l2 = M5Dot(q, q), s = M5Dot(w, q);
        // The contact itself is the candidate when it lies within tol' of the edge. For an edge 10
        // long and a contact 4 along and 0.0005 off it, s = 40, s * s / l2 = 16 and the remainder
        // 2.5e-7 is below t2 = 1e-6. The l2 test comes first so that a vanishing edge is never
        // divided by.
        if (l2 > t2 && s > -t2 && s * s / l2 < l2 + t2 && M5Dot(w, w) - s * s / l2 < t2) {
            if (!cand || d < candD - kNear) cand = true, candD = d, candC = c;
            continue;
        }
        // When an end normal leans along D, the edge is first measured against the search segment,
        // which spares the host call for one too far off; the limit is a square because the
        // distance is squared.
        if (M5Dot(D, a.normal) > 1e-12 || M5Dot(D, b.normal) > 1e-12) {
            double seg[6];
            M5Copy3(a.pt, seg);
            M5Copy3(b.pt, seg + 3);
            if (RkDistLnSegSeg(line, seg, nullptr, nullptr, nullptr, nullptr) > R0 * R0 + t2) continue;
        }
        double ed;
        if (!edgeContact(a, b, &ed, &ec)) continue;
        if (!cand || ed < candD) cand = true, candD = ed, candC = ec;
    }
    // With plain crossings an odd total means inside. When only vertices were met, edges must
    // reach u from both sides: straight below an apex one edge ends at u and the other starts
    // there, so total = vertices = 1 with both flags set, which is inside.
    const bool inside = (total > vertices && (total & 1)) || (total == vertices && minFlag && maxFlag);
    if (inside)
        held.offer(d, c);
    else if (cand)
        held.offer(candD, candC);
}

// A cell without a live triangle facing the tool: its boundary edges.
void DriveWalk::boundaryFallback(const M5PrjPatch &patch) {
    M5SrfPt ec{};
    for (int e = 0; e < patch.nEdges; ++e) {
        const M5PrjEdge &edge = patch.edges[e];
        // Exactly one side must be -1; an edge with -1 on both is passed over here, unlike in
        // crossingTriangle.
        if ((edge.sideA == -1) == (edge.sideB == -1)) continue;
        double ed;
        if (edgeContact(patch.verts[edge.vertA], patch.verts[edge.vertB], &ed, &ec)) held.offer(ed, ec);
    }
}

// Width of a segment for its box.
double segWidth(const M5ToolSeg &s) { return M5SegExtent(s); }

} // namespace

// Returns -1 when no triangle is live, 1 when some are but none gives a contact, and 0 with dist,
// contact and triIdx set; otherwise these three stay as they came. On entry contact holds the
// reference and dist the distance the search starts from.
int RkPrjCellTris(double tol, const M5ToolProfile *profile, const double frame[8], int mode, const double A[3],
                  const double tip[3], const M5PrjTriCell *cell, const double D[3], double searchR, double *dist,
                  M5SrfPt *contact, int *triIdx) {
    if (!cell || cell->nTri < 1 || !cell->tris) return -1;
    const double Rmax = frame[0], L = frame[1];
    const double *C = frame + 2, *E = frame + 5;
    const M5SrfPt ref = *contact;
    bool live = false, taken = false;
    double best = *dist;
    M5SrfPt c{};
    for (int i = 0; i < cell->nTri; ++i) {
        const M5PrjTri &tri = cell->tris[i];
        if (tri.state == -1 || M5Dot(tri.normal, D) > -1e-12) continue;
        // Set before the slab test, so a facing triangle outside the slab makes the result 1, not
        // -1, and holds back the boundary fallback.
        live = true;
        int sHi = 0, sLo = 0, tLo = 0, tHi = 0;
        for (int k = 0; k < 3; ++k) {
            double w[3];
            M5Sub(tri.verts[k]->pt, tip, w);
            const double s = M5Dot(C, w), t = M5Dot(E, w);
            sHi += s > Rmax, sLo += s < -Rmax, tLo += t < -L, tHi += t > L;
        }
        // Dropped only when all three vertices lie beyond the same side: with Rmax = 5, s of 6, 7
        // and 8 drops it, 6, 7 and 4 does not.
        if (sHi == 3 || sLo == 3 || tLo == 3 || tHi == 3) continue;
        double d = best;
        if (RkCutterPrjTri(tol, profile, mode, A, tip, &tri, D, &d, raw(&c)) != 0) continue;
        if (rejected(d, c, D, ref, searchR)) continue;
        if (taken && !(d < best - 1e-12)) continue;
        taken = true;
        best = d;
        *dist = d, *contact = c, *triIdx = i;
    }
    if (!live) return -1;
    return taken ? 0 : 1;
}

int RkPrjDriveSrf2(double tol, const M5ToolProfile *profile, int mode, const double A[3], const double tip[3],
                   const M5SrfRec *srf, const double D[3], double searchR, double *dist, M5SrfPt *contact) {
    if (!profile || profile->nSeg < 1 || !profile->segs || !A || !tip || !srf || !srf->map || !D || !dist ||
        !contact)
        return M5_REFUSED;
    *dist = 1e10;
    const double tolp = std::fmin(tol, 0.001);
    const int m = mode == 3 ? 1 : mode;

    // Frame: C across the projection, E in the plane of A and D.
    M5Vec a = load(A), d = load(D);
    M5Vec C = cross(a, d);
    // With the axis along D the cross product vanishes, so C becomes a vector across D, found by
    // solving dot(C, d) = 0 for one component; d = (0, 0, 1) gives (1, 1, 0) before scaling.
    if (len2(C) < 1e-12) {
        if (std::fabs(d.x) > 1e-12)
            C = {-(d.y + d.z) / d.x, 1, 1};
        else if (std::fabs(d.y) > 1e-12)
            C = {1, -(d.x + d.z) / d.y, 1};
        else if (std::fabs(d.z) > 1e-12)
            C = {1, 1, -(d.x + d.y) / d.z};
        else
            return M5_REFUSED;  // no direction
    }
    C = unit(C);
    const M5Vec E = cross(d, C);

    // Radii of the profile.
    const M5ToolSeg *segs = profile->segs;
    const int nSeg = profile->nSeg;
    double R0;
    if (segs[0].kind == M5SEG_LINE) {
        R0 = std::fmax(segs[0].rHi, segs[0].rLo);
        // Only a segment that exists is read.
        if (nSeg > 1 && segs[1].kind == M5SEG_ARC) R0 += segs[1].arcCtrR;
    } else if (segs[0].kind == M5SEG_ARC) {
        R0 = segs[0].arcCtrR + segs[0].arcRad;
    } else {
        R0 = segs[0].radius;
    }
    // Starting from R0 keeps R0 <= Rmax <= Rs: R0 limits the edge distance test, Rmax the slab, Rs
    // how far behind a contact may lie.
    double Rmax = R0;
    for (int i = 1; i < nSeg; ++i) {
        const M5ToolSeg &s = segs[i];
        if (s.kind == M5SEG_LINE) {
            if (s.rHi > Rmax)
                Rmax = s.rHi;
            else if (s.rLo > Rmax)
                Rmax = s.rLo;
        } else if (s.kind == M5SEG_ARC && s.arcCtrR + s.arcRad > Rmax) {
            Rmax = s.arcCtrR + s.arcRad;
        }
    }
    const double ad = std::fabs(dot(a, d));
    // L is both the slab's half extent along E and the length of the search segment. For unit A
    // and D at right angles, Rmax = 5 and a top zHi of 50, it is 45 when m is not 0.
    const double L = m == 0 ? Rmax * ad : 0.9 * dot(E, a) * segs[nSeg - 1].zHi + Rmax * ad;
    const double Rs = std::fmax(Rmax, searchR);
    double frame[8] = {Rmax, L, C.x, C.y, C.z, E.x, E.y, E.z};

    // Segment boxes, walking up the axis from the tip.
    double(*boxes)[6] = nullptr;
    if (int st = M5Alloc(&boxes, nSeg)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    RkArrayGuard<double[6]> guard(&boxes, nullptr);
    const bool vertical = std::fabs(d.z - 1) < 1e-9 || std::fabs(d.z + 1) < 1e-9;
    M5Vec S = load(tip);
    // Each box starts where the last one ended, so the segments must run from the tip upwards:
    // heights 2 and 10 on a vertical axis from z = 0 give z ranges 0 to 2 and 2 to 12.
    for (int i = 0; i < nSeg; ++i) {
        const M5Vec T = S + (segs[i].zHi - segs[i].zLo) * a;
        const double w = segWidth(segs[i]);
        // This margin widens x and y only; the z range stays exact.
        const double g = vertical || m == 0 || m == 5 ? w : (m == 2 || m == 6) ? 2 * w : tolp;
        double *b = boxes[i];
        b[0] = std::fmin(S.x, T.x) - g, b[1] = std::fmax(S.x, T.x) + g;
        b[2] = std::fmin(S.y, T.y) - g, b[3] = std::fmax(S.y, T.y) + g;
        b[4] = std::fmin(S.z, T.z), b[5] = std::fmax(S.z, T.z);
        S = T;
    }

    const M5SrfPt ref = *contact;
    DriveWalk w{tolp, profile, mode, m, A, tip, D, R0, Rs, {}, &ref, {}};
    M5Copy3(tip, w.line);
    store(load(tip) + L * d, w.line + 3);

    const M5PrjMap &map = *srf->map;
    for (int f = 0; f < map.nFaces; ++f) {
        const M5PrjFace &face = map.faces[f];
        const M5PrjTriCell *cells = map.cells[f];
        for (int j = 0; j < face.nPatches; ++j) {
            if (int st = M5EscHook()) return st;
            const M5PrjTriCell &cell = cells[j];
            const M5PrjPatch &patch = face.patches[j];
            // Set back to the reference for each cell, because RkPrjCellTris reads its reference
            // from this argument.
            M5SrfPt wc = ref;
            double wd = w.held.dist;
            int t = -1, r = 0;
            if (cell.bins)
                M5PrjBins(tolp, profile, nSeg, boxes, m, nullptr, Rs, 1, &cell, cell.bins, A, tip, D, &wd, raw(&wc),
                          raw(&wc), &t);
            else
                r = RkPrjCellTris(tolp, profile, frame, m, A, tip, &cell, D, Rs, &wd, &wc, &t);
            // With bins r stays 0, so the fallback needs mode 3 and a cell without bins that has
            // no live triangle.
            if (t < 0 || t >= cell.nTri) {
                if (r == -1 && mode == 3) w.boundaryFallback(patch);
                continue;
            }
            if (w.held.found && wd > w.held.dist) continue;
            const M5PrjTri &tri = cell.tris[t];
            if (tri.state == 0) {
                if (!rejected(wd, wc, D, ref, Rs)) w.held.offer(wd, wc);
                continue;
            }
            w.crossingTriangle(patch, tri, wd, wc);
        }
    }
    if (!w.held.found) return 1;
    *dist = w.held.dist;
    *contact = w.held.contact;
    return 0;
}

int RkPrjDriveSrf(double tol, const M5ToolProfile *profile, int mode, const double A[3], const double tip[3],
                  const M5SrfRec *srf, const double D[3], double *dist, M5SrfPt *contact) {
    // A tool radius of 5 gives a search radius of 11; RkPrjDriveSrf2 raises it to Rmax when the
    // profile is wider.
    return RkPrjDriveSrf2(tol, profile, mode, A, tip, srf, D, 2.2 * M5ToolRadius(profile), dist, contact);
}
