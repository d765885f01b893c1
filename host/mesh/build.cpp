// From a triangle mesh to a surface record with its projection map.
//
// Each face of the mesh is cut into cells of at most maxCellTris nearby
// triangles (more on a face too large for cellsPerFace such cells) by
// splitting at the median centre along the axis where the halves overlap
// least, in units of a triangle and an edge neighbour. A cell's patch holds copies of the cell's vertices and
// the edges of its triangles: every triangle is a region whose id is its
// index in the cell, and an edge carries the regions on its two sides, -1
// where the other side lies outside the patch (the border of the cell or of
// the mesh, or outside the trimmed face). On a trimmed face a triangle that
// crosses a trim loop keeps only the part of its edges inside the trimmed
// region and gets the pieces of the loop inside it as edges with side -1,
// so the edges of its region bound exactly its trimmed part; its loopId is
// that region. Triangles wholly outside are kept with state -1 and have no
// edges. Each cell gets a binary tree of bounding balls over its live
// triangles; every node also carries the slab across its triangles' mean
// normal that holds them, stored beside it. Everything is gathered in host vectors and then copied into a
// few large RkMemAlloc blocks, so the map costs a fixed number of blocks.
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/tlprj.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace kelq {

namespace {

// The blocks of one map, freed together.
struct MapStore {
    // Number of used entries of blocks. Blocks::take advances it after a successful copy, so
    // freeStore never meets an unused slot.
    int32_t n;
    int32_t reserved;
    // Sum of the copied array sizes, without this record or any overhead of the allocator.
    long long bytes;
    // buildSurface takes at most 15 blocks, and take fails rather than write past the sixteenth
    // slot. A further kind of array needs a look at this bound.
    void *blocks[16];
};

using V3 = std::array<double, 3>;

// A ball-tree node and its slab, stored side by side.
struct NodeAndSlab {
    M5PrjBallNode node;
    KelqNodeSlab slab;
};

inline double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const double *a, const double *b, double *r) {
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}

// Widens a radius so that rounding never leaves an enclosed point outside.
double padRadius(double r) { return r * (1 + 1e-12) + 1e-12; }

// Ball about the centre of the points' box.
struct BallAcc {
    // The bounds start inverted so that the first point sets both of them. With no point added the
    // centre comes out as 0.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    void add(const double *p) {
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    // The box centre is generally not the centre of the smallest ball, so the callers go over the
    // points a second time to get the radius from it.
    void centre(double c[3]) const {
        for (int k = 0; k < 3; ++k) c[k] = 0.5 * (lo[k] + hi[k]);
    }
};

double dist2(const double *a, const double *b) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

// The smallest ball around a triangle.
void triBall(const double *a, const double *b, const double *c, double ctr[3], double *rad) {
    const double *p[3] = {a, b, c};
    // l[k] is the squared length of the side opposite corner k, so the k chosen next is the corner
    // facing the longest side.
    double l[3] = {dist2(b, c), dist2(c, a), dist2(a, b)};
    int k = (l[0] >= l[1] && l[0] >= l[2]) ? 0 : (l[1] >= l[2] ? 1 : 2);
    const double *e0 = p[(k + 1) % 3], *e1 = p[(k + 2) % 3], *o = p[k];
    double mid[3];
    for (int j = 0; j < 3; ++j) mid[j] = 0.5 * (e0[j] + e1[j]);
    // When the angle at o is right or obtuse, the ball with the longest side as its diameter
    // already holds o. For (0,0), (4,0), (2,1) the middle is (2,0) and 1 <= 0.25 * 16, so the
    // radius is 2. With the third corner at (2,3) the test reads 9 <= 4 and fails, and the
    // circumcircle is needed: centre (2, 5/6), radius 13/6.
    if (dist2(mid, o) <= 0.25 * l[k]) {
        std::memcpy(ctr, mid, sizeof mid);
    } else {
        double ab[3], ac[3], n[3], t1[3], t2[3];
        for (int j = 0; j < 3; ++j) ab[j] = b[j] - a[j], ac[j] = c[j] - a[j];
        cross3(ab, ac, n);
        cross3(n, ab, t1);
        cross3(ac, n, t2);
        // Circumcentre relative to a: (|ac|^2 (n x ab) + |ab|^2 (ac x n)) / (2 |n|^2). The
        // division relies on n having length, which holds because prepare has left out the
        // triangles without area before a cell is built.
        double nn = 2 * dot3(n, n), sab = dot3(ab, ab), sac = dot3(ac, ac);
        for (int j = 0; j < 3; ++j) ctr[j] = a[j] + (sac * t1[j] + sab * t2[j]) / nn;
    }
    // The radius is measured from the computed centre to all three corners, so rounding in the
    // centre makes the ball slightly larger instead of leaving a corner outside.
    double r2 = std::max({dist2(ctr, a), dist2(ctr, b), dist2(ctr, c)});
    *rad = padRadius(std::sqrt(r2));
}

// ---- trim geometry in (u, v) -------------------------------------------------

struct Seg {
    double a[2], b[2];
};

struct FaceTrim {
    std::vector<Seg> segs;
    // Gathered from the segments' start points alone. That is enough because the loops are closed:
    // the end of one segment is the start of another.
    double box[4] = {1e300, -1e300, 1e300, -1e300};  // umin, umax, vmin, vmax
    bool any() const { return !segs.empty(); }
};

// Even-odd rule: a ray from (u, v) towards larger u flips the answer at each segment it crosses.
// The direction of a loop therefore does not matter, and a loop inside another cuts a hole. In a
// square from 0 to 4, the point (1, 1) crosses only the side u = 4 and is inside. Without any
// segment the answer is false, so callers first make sure that the face is trimmed.
bool insideTrim(const FaceTrim &ft, double u, double v) {
    bool in = false;
    for (const Seg &s : ft.segs) {
        // One end counts as above only when strictly above v, so a loop passing through a corner
        // at exactly this height is counted once there. The test also leaves out horizontal
        // segments, for which the division below would be by zero.
        if ((s.a[1] > v) != (s.b[1] > v)) {
            double x = s.a[0] + (v - s.a[1]) * (s.b[0] - s.a[0]) / (s.b[1] - s.a[1]);
            if (u < x) in = !in;
        }
    }
    return in;
}

// Twice the signed area of a, b, c: positive when they run counter-clockwise, zero when they lie
// on one line.
double orient2(const double *a, const double *b, const double *c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Parameter t along p->q where it meets segment a-b, or false.
bool segHit(const double *p, const double *q, const double *a, const double *b, double *t) {
    double r[2] = {q[0] - p[0], q[1] - p[1]}, s[2] = {b[0] - a[0], b[1] - a[1]};
    // Solves p + tt * r = a + uu * s by cross products. Parallel segments give false even when
    // they overlap, since no single parameter describes the meeting.
    double den = r[0] * s[1] - r[1] * s[0];
    if (std::fabs(den) < 1e-300) return false;
    double w[2] = {a[0] - p[0], a[1] - p[1]};
    double tt = (w[0] * s[1] - w[1] * s[0]) / den, uu = (w[0] * r[1] - w[1] * r[0]) / den;
    // Both ends of both segments are included, so a hit on a corner shared by two loop segments
    // can be reported for each of them. The caller has to cope with repeated parameters.
    if (tt < 0 || tt > 1 || uu < 0 || uu > 1) return false;
    *t = tt;
    return true;
}

// Clips segment a-b to the triangle (u, v corners, counter-clockwise or not).
bool clipToTri(const double *tri[3], const Seg &s, double *t0, double *t1) {
    double area = orient2(tri[0], tri[1], tri[2]);
    if (std::fabs(area) < 1e-300) return false;
    // The sign makes the inner side of each edge positive for either winding, so the loop below
    // needs no second case.
    double sg = area > 0 ? 1 : -1;
    double lo = 0, hi = 1;
    for (int k = 0; k < 3; ++k) {
        const double *e0 = tri[k], *e1 = tri[(k + 1) % 3];
        double fa = sg * orient2(e0, e1, s.a), fb = sg * orient2(e0, e1, s.b);
        // Only a segment with both ends strictly outside one edge is refused here. One lying along
        // an edge has fa and fb 0 and passes, so the triangles on both sides of that edge can
        // count as crossed.
        if (fa < 0 && fb < 0) return false;
        // The values vary linearly along the segment, which gives the entry or exit fraction
        // directly: fa = -1 and fb = 3 enter at -1 / (-1 - 3) = 0.25. lo can only grow and hi only
        // shrink over the three edges.
        if (fa < 0) lo = std::max(lo, fa / (fa - fb));
        else if (fb < 0) hi = std::min(hi, fa / (fa - fb));
    }
    // Mere contact at a point leaves an interval without length and is no crossing. lo may also
    // have passed hi, when the segment runs by outside a corner.
    if (hi - lo < 1e-12) return false;
    *t0 = lo, *t1 = hi;
    return true;
}

// ---- the builder ----------------------------------------------------------------

struct Builder {
    // The mesh and the options are held by reference and must outlive the builder.
    const Mesh &m;
    const MapOptions &opt;
    BuildStats st;
    std::string err;
    int nv = 0, nt = 0;

    std::vector<int> faceOf;      // compact face per triangle
    std::vector<int> faceIds;     // mesh face id of each compact face
    std::vector<FaceTrim> trims;  // per compact face
    std::vector<char> bad;        // degenerate triangle
    std::vector<double> tn;       // unit normals
    std::vector<int> nbr;         // neighbour across edge k (corners k, k+1), -1 none
    // 0 for a triangle kept whole, 1 for one that a trim loop crosses, -1 for one wholly outside
    // the trimmed region; set by classify.
    std::vector<signed char> state;
    // cellOf and localOf give a triangle's cell and its index there. vStamp holds the cell id plus
    // one of the cell that last copied a vertex and vLocal its index in that patch, so nothing has
    // to be cleared between cells.
    std::vector<int> cellOf, localOf, vStamp, vLocal;
    std::vector<double> acc;      // vertex normal sums of the current face

    std::vector<M5PrjFace> faces;
    // Links between the arrays are kept as indices while they are built, because a growing vector
    // moves its elements. buildSurface turns them into pointers once the arrays lie in their final
    // blocks.
    std::vector<long long> faceCell0, faceLoop0;
    std::vector<M5PrjTriCell> cells;
    std::vector<M5PrjPatch> patches;
    std::vector<long long> cellVert0, cellEdge0, cellTri0, cellRoot;
    std::vector<M5SrfPt> verts;
    std::vector<M5PrjEdge> edges;
    std::vector<M5PrjTri> tris;
    // Three entries per triangle of tris: triVert indexes verts, and triEdgeOf indexes triEdges.
    std::vector<long long> triVert, triEdgeOf;
    std::vector<M5PrjTriEdge> triEdges;
    std::vector<M5PrjBallNode> nodes;
    std::vector<KelqNodeSlab> slabs;  // per node; n all zero: none
    // Children and first id of a node as indices, -1 for none. A leaf has an entry in nodeIds and
    // no children, an inner node the reverse.
    std::vector<long long> nodeL, nodeR, nodeIds;
    std::vector<int32_t> ids;
    std::vector<M5PrjLoop> loops;
    std::vector<long long> loopPt0;
    std::vector<M5SrfPt> loopPts;
    int trimLoopCount = 0;        // loops from trims or boundary pieces
    // Node grids of guide faces: the points, each row's first point, and
    // per patch its first row (-1: no grid).
    std::vector<M5SrfPt> gridPts;
    std::vector<long long> gridRowPt0, patchRow0;

    Builder(const Mesh &mesh, const MapOptions &o) : m(mesh), opt(o) {}

    const double *P(int v) const { return &m.xyz[3 * (size_t)v]; }
    // A mesh without (u, v) uses x and y as its parameters, here and in Vp.
    double U(int v) const { return m.uv.empty() ? m.xyz[3 * (size_t)v] : m.uv[2 * (size_t)v]; }
    double Vp(int v) const { return m.uv.empty() ? m.xyz[3 * (size_t)v + 1] : m.uv[2 * (size_t)v + 1]; }
    int corner(int t, int k) const { return m.tri[3 * (size_t)t + k]; }

    bool validate();
    void prepare();
    void adjacency();
    void classify();
    void buildFace(int f, std::vector<int> &list);
    // One or two triangles that go into the same cell, with their common box and the mean c of
    // their corners. t[1] is -1 for a single one.
    struct Unit {
        int t[2], n;
        double lo[3], hi[3], c[3];
    };
    std::vector<int> mate;  // pair partner while a face is cut into cells
    void makeUnits(const std::vector<int> &list, std::vector<Unit> &units);
    void split(std::vector<Unit> &units, size_t lo, size_t hi, size_t cap, int f, int *nCells);
    void buildCell(const int *list, size_t n, int f, int j);
    long long buildTree(std::vector<int> &perm, size_t lo, size_t hi, long long cellTri0);
    void faceLoops(int f, const std::vector<int> &list);
    void faceGrid(const std::vector<int> &list, int firstCell);
    M5SrfPt vertexPt(int v) const;
    M5SrfPt pointInTri(int t, double u, double v) const;
    // Returns the index in the whole array. Edges need it relative to the patch's first vertex,
    // which emit in buildCell subtracts.
    long long addVert(const M5SrfPt &p) {
        verts.push_back(p);
        return (long long)verts.size() - 1;
    }
    void normalFor(int v, double n[3]) const;
};

// Checks the array sizes first, then the values and indices, because the later steps index the
// mesh without testing again. The returns use the comma operator: they store the message in err
// and yield false. Empty uv and face arrays are accepted and stand for defaults.
bool Builder::validate() {
    nv = m.nVerts();
    nt = m.nTris();
    if (m.xyz.size() % 3 || m.tri.size() % 3) return err = "mesh arrays are not whole triples", false;
    if (!m.uv.empty() && m.uv.size() != 2 * (size_t)nv) return err = "mesh has a (u, v) count unlike its vertices", false;
    if (!m.face.empty() && m.face.size() != (size_t)nt) return err = "mesh has a face count unlike its triangles", false;
    if (nt == 0) return err = "mesh has no triangles", false;
    for (size_t i = 0; i < m.xyz.size(); ++i)
        if (!std::isfinite(m.xyz[i])) return err = "vertex " + std::to_string(i / 3) + " has a non-finite coordinate", false;
    for (size_t i = 0; i < m.uv.size(); ++i)
        if (!std::isfinite(m.uv[i])) return err = "vertex " + std::to_string(i / 2) + " has a non-finite (u, v)", false;
    for (size_t i = 0; i < m.tri.size(); ++i)
        if (m.tri[i] < 0 || m.tri[i] >= nv)
            return err = "triangle " + std::to_string(i / 3) + " has vertex index " + std::to_string(m.tri[i]) +
                         " outside 0.." + std::to_string(nv - 1),
                   false;
    for (const TrimLoop &tl : m.trims) {
        if (tl.uv.size() % 2) return err = "trim loop with an odd number of values", false;
        for (double x : tl.uv)
            if (!std::isfinite(x)) return err = "trim loop with a non-finite (u, v)", false;
    }
    for (const BoundaryPiece &bp : m.pieces)
        for (int v : bp.verts)
            if (v < 0 || v >= nv)
                return err = "boundary piece with vertex index " + std::to_string(v) + " outside 0.." + std::to_string(nv - 1),
                       false;
    return true;
}

void Builder::prepare() {
    // Faces, renumbered in the order of their ids.
    faceIds.clear();
    // Without face ids the whole mesh is one face with id 0.
    if (m.face.empty()) faceIds.push_back(0);
    else {
        // Sorted and freed of repeats, so that the position of an id is its compact face number.
        // Mesh ids 7, 3, 7 give faceIds 3, 7 and faceOf 1, 0, 1.
        faceIds = m.face;
        std::sort(faceIds.begin(), faceIds.end());
        faceIds.erase(std::unique(faceIds.begin(), faceIds.end()), faceIds.end());
    }
    faceOf.assign(nt, 0);
    if (!m.face.empty())
        for (int t = 0; t < nt; ++t)
            faceOf[t] = int(std::lower_bound(faceIds.begin(), faceIds.end(), m.face[t]) - faceIds.begin());
    trims.assign(faceIds.size(), FaceTrim());
    for (const TrimLoop &tl : m.trims) {
        auto it = std::lower_bound(faceIds.begin(), faceIds.end(), tl.face);
        int np = int(tl.uv.size() / 2);
        // A loop for a face the mesh does not have, or with fewer than three points, encloses
        // nothing here and is passed over without an error.
        if (it == faceIds.end() || *it != tl.face || np < 3) continue;
        FaceTrim &ft = trims[it - faceIds.begin()];
        for (int i = 0; i < np; ++i) {
            // The last point is joined to the first, so the input need not repeat it.
            int j = (i + 1) % np;
            Seg s{{tl.uv[2 * i], tl.uv[2 * i + 1]}, {tl.uv[2 * j], tl.uv[2 * j + 1]}};
            ft.segs.push_back(s);
            ft.box[0] = std::min(ft.box[0], s.a[0]), ft.box[1] = std::max(ft.box[1], s.a[0]);
            ft.box[2] = std::min(ft.box[2], s.a[1]), ft.box[3] = std::max(ft.box[3], s.a[1]);
        }
    }
    // Normals and degenerate triangles.
    bad.assign(nt, 0);
    tn.assign(3 * (size_t)nt, 0.0);
    for (int t = 0; t < nt; ++t) {
        int a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
        double e1[3], e2[3], n[3];
        for (int k = 0; k < 3; ++k) e1[k] = P(b)[k] - P(a)[k], e2[k] = P(c)[k] - P(a)[k];
        cross3(e1, e2, n);
        double len = std::sqrt(dot3(n, n));
        // The cross product and the squared sides both grow with the square of the size, so the
        // test does not depend on the unit of length. A base of 1 with a height of 1e-13 gives
        // 1e-13 against 1e-12 and is dropped. The negated comparison also catches a result that is
        // not a number.
        double scale = std::max(dot3(e1, e1), dot3(e2, e2));
        if (a == b || b == c || a == c || !(len > 1e-12 * scale)) {
            bad[t] = 1;
            ++st.dropped;
            continue;
        }
        for (int k = 0; k < 3; ++k) tn[3 * (size_t)t + k] = n[k] / len;
    }
    // A triangle on the same three vertices as an earlier one adds nothing
    // and would give one patch edge two triangles on one side: left out.
    std::vector<std::array<int, 4>> keys;
    keys.reserve((size_t)nt);
    for (int t = 0; t < nt; ++t) {
        if (bad[t]) continue;
        // Only the three corners are sorted, so the winding makes no difference, and the triangle
        // number comes last to decide which copy stays. Triangles 2 on (5, 1, 3) and 9 on (3, 5,
        // 1) both give 1, 3, 5, and 9 is dropped. Faces are not compared: a copy on another face
        // goes too.
        std::array<int, 4> k{corner(t, 0), corner(t, 1), corner(t, 2), t};
        std::sort(k.begin(), k.begin() + 3);
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    for (size_t i = 1; i < keys.size(); ++i)
        if (keys[i][0] == keys[i - 1][0] && keys[i][1] == keys[i - 1][1] && keys[i][2] == keys[i - 1][2]) {
            // Comparing with the previous key, dropped or not, leaves just the first of a longer
            // run of copies.
            bad[keys[i][3]] = 1;
            ++st.dropped;
        }
}

// Finds neighbours by sorting instead of a lookup table: each triangle side becomes a key of its
// two vertices, and equal keys end up side by side.
void Builder::adjacency() {
    std::vector<std::pair<uint64_t, int>> keys;
    keys.reserve(3 * (size_t)nt);
    for (int t = 0; t < nt; ++t) {
        if (bad[t]) continue;
        for (int k = 0; k < 3; ++k) {
            uint32_t a = corner(t, k), b = corner(t, (k + 1) % 3);
            if (a > b) std::swap(a, b);
            // The smaller vertex goes into the upper half, so both directions of an edge give one
            // key. The value 3 * t + k names the side; dividing by 3 gives the triangle back.
            keys.emplace_back(((uint64_t)a << 32) | b, 3 * t + k);
        }
    }
    std::sort(keys.begin(), keys.end());
    nbr.assign(3 * (size_t)nt, -1);
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[j].first == keys[i].first) ++j;
        // Just an edge with exactly two triangles on one face links them. One with three or more
        // gets no neighbours and is treated like a border, since a patch edge has room for two
        // sides.
        if (j - i == 2) {
            int s0 = keys[i].second, s1 = keys[i + 1].second;
            if (faceOf[s0 / 3] == faceOf[s1 / 3]) nbr[s0] = s1 / 3, nbr[s1] = s0 / 3;
        }
        i = j;
    }
}

void Builder::classify() {
    state.assign(nt, 0);
    for (int t = 0; t < nt; ++t) {
        if (bad[t]) continue;
        const FaceTrim &ft = trims[faceOf[t]];
        // On a face without trim loops the triangles keep state 0.
        if (!ft.any()) continue;
        double uv[3][2];
        const double *c[3] = {uv[0], uv[1], uv[2]};
        double box[4] = {1e300, -1e300, 1e300, -1e300};
        for (int k = 0; k < 3; ++k) {
            uv[k][0] = U(corner(t, k)), uv[k][1] = Vp(corner(t, k));
            box[0] = std::min(box[0], uv[k][0]), box[1] = std::max(box[1], uv[k][0]);
            box[2] = std::min(box[2], uv[k][1]), box[3] = std::max(box[3], uv[k][1]);
        }
        bool crosses = false;
        // A comparison of boxes saves the walk over the loop segments for triangles far from them.
        if (box[1] >= ft.box[0] && box[0] <= ft.box[1] && box[3] >= ft.box[2] && box[2] <= ft.box[3]) {
            for (const Seg &s : ft.segs) {
                double t0, t1;
                if (clipToTri(c, s, &t0, &t1)) {
                    crosses = true;
                    break;
                }
            }
        }
        if (crosses) {
            state[t] = 1;
            ++st.crossing;
        } else {
            // No loop passes through this triangle, so it lies entirely on one side and a single
            // point decides. The centroid is used because it stays clear of the edges, where the
            // inside test is least certain.
            double cu = (uv[0][0] + uv[1][0] + uv[2][0]) / 3, cv = (uv[0][1] + uv[1][1] + uv[2][1]) / 3;
            if (!insideTrim(ft, cu, cv)) {
                state[t] = -1;
                ++st.removed;
            }
        }
    }
}

void Builder::normalFor(int v, double n[3]) const {
    // Reads the sums of the face now being built. They are filled at the start of buildFace and
    // zeroed at its end, so this, vertexPt and pointInTri give usable normals only in between.
    // Normals that cancel give a zero vector.
    const double *a = &acc[3 * (size_t)v];
    double len = std::sqrt(dot3(a, a));
    for (int k = 0; k < 3; ++k) n[k] = len > 1e-300 ? a[k] / len : 0.0;
}

M5SrfPt Builder::vertexPt(int v) const {
    M5SrfPt p;
    p.u = U(v), p.v = Vp(v);
    std::memcpy(p.pt, P(v), sizeof p.pt);
    normalFor(v, p.normal);
    return p;
}

// The point of triangle t at (u, v), by the barycentric weights in (u, v).
M5SrfPt Builder::pointInTri(int t, double u, double v) const {
    int c[3] = {corner(t, 0), corner(t, 1), corner(t, 2)};
    double a[2] = {U(c[0]), Vp(c[0])}, b[2] = {U(c[1]), Vp(c[1])}, d[2] = {U(c[2]), Vp(c[2])}, q[2] = {u, v};
    // The weights are ratios of signed areas, so either winding works. For corners (0,0), (4,0),
    // (0,4) and the point (1,1) the area value is 16 and the weights are 8/16, 4/16 and the
    // remaining 0.25. Outside the triangle some weights are negative and the point is extrapolated
    // in its plane. Without an area in (u, v) the equal weights stay and give the centroid.
    double area = orient2(a, b, d);
    double w[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    if (std::fabs(area) > 1e-300) {
        w[0] = orient2(b, d, q) / area;
        w[1] = orient2(d, a, q) / area;
        w[2] = 1 - w[0] - w[1];
    }
    M5SrfPt p;
    p.u = u, p.v = v;
    double n[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) p.pt[k] = 0;
    for (int i = 0; i < 3; ++i) {
        double vn[3];
        normalFor(c[i], vn);
        for (int k = 0; k < 3; ++k) p.pt[k] += w[i] * P(c[i])[k], n[k] += w[i] * vn[k];
    }
    double len = std::sqrt(dot3(n, n));
    // Where the vertex normals cancel out, the triangle's own normal takes over, so that the
    // result keeps unit length.
    for (int k = 0; k < 3; ++k) p.normal[k] = len > 1e-12 ? n[k] / len : tn[3 * (size_t)t + k];
    return p;
}

// Builds the node over perm[lo, hi) and, above the leaf size, its two halves. perm holds triangle
// indices local to the cell, and cellTri0 leads from them to the whole array. A node is added
// before its children, so the root is the first node of its cell. The nodes are named by index
// because the recursion can move the vector.
long long Builder::buildTree(std::vector<int> &perm, size_t lo, size_t hi, long long cellTri0) {
    long long id = (long long)nodes.size();
    nodes.emplace_back();
    nodeL.push_back(-1), nodeR.push_back(-1), nodeIds.push_back(-1);
    BallAcc box;
    for (size_t i = lo; i < hi; ++i) {
        for (int k = 0; k < 3; ++k) box.add(verts[triVert[3 * (cellTri0 + perm[i]) + k]].pt);
    }
    double c[3], r2 = 0;
    box.centre(c);
    for (size_t i = lo; i < hi; ++i)
        for (int k = 0; k < 3; ++k) r2 = std::max(r2, dist2(c, verts[triVert[3 * (cellTri0 + perm[i]) + k]].pt));
    // This reference is valid only up to the recursive calls, which add nodes; the code after them
    // goes through id again.
    M5PrjBallNode &nd = nodes[id];
    std::memset(&nd, 0, sizeof nd);
    nd.radius = padRadius(std::sqrt(r2));
    std::memcpy(nd.centre, c, sizeof c);
    // The slab across the triangles' mean normal (area weighted).
    KelqNodeSlab sl{};
    double nn[3] = {0, 0, 0};
    for (size_t i = lo; i < hi; ++i) {
        const long long t = cellTri0 + perm[i];
        const double *a = verts[triVert[3 * t]].pt, *b = verts[triVert[3 * t + 1]].pt, *d = verts[triVert[3 * t + 2]].pt;
        double e1[3], e2[3], cr[3];
        for (int k = 0; k < 3; ++k) e1[k] = b[k] - a[k], e2[k] = d[k] - a[k];
        cross3(e1, e2, cr);
        // Triangles wound either way add up alike.
        const double sg = i > lo && dot3(cr, nn) < 0 ? -1 : 1;
        // The sum decides the sense of each later triangle: cross products (0,0,2) and (0,0,-2)
        // add up to (0,0,4), where a plain sum would be zero and give no direction. A cross
        // product is twice the area long, which makes the mean area weighted.
        for (int k = 0; k < 3; ++k) nn[k] += sg * cr[k];
    }
    const double nl = std::sqrt(dot3(nn, nn));
    // If no usable direction comes out, the slab keeps its zero normal, which buildSurface reads
    // as no slab.
    if (nl > 0 && std::isfinite(nl)) {
        for (int k = 0; k < 3; ++k) sl.n[k] = nn[k] / nl;
        sl.t0 = 1e300, sl.t1 = -1e300;
        for (size_t i = lo; i < hi; ++i)
            for (int k = 0; k < 3; ++k) {
                const double *p = verts[triVert[3 * (cellTri0 + perm[i]) + k]].pt;
                const double t = sl.n[0] * (p[0] - c[0]) + sl.n[1] * (p[1] - c[1]) + sl.n[2] * (p[2] - c[2]);
                sl.t0 = std::min(sl.t0, t), sl.t1 = std::max(sl.t1, t);
            }
        // Rounding allowance of the points' offsets.
        const double pad = 1e-12 * (1 + nd.radius + std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]));
        sl.t0 -= pad, sl.t1 += pad;
    }
    // Pushed before any recursion, so a slab has the same index as its node; the joining of the
    // two arrays in buildSurface depends on that.
    slabs.push_back(sl);
    if (hi - lo <= (size_t)std::max(1, opt.maxLeafTris)) {
        // Inner nodes keep the count 0 from the memset. The ids of a leaf lie next to each other,
        // so the first position and the count describe them.
        nodes[id].count = int(hi - lo);
        nodeIds[id] = (long long)ids.size();
        for (size_t i = lo; i < hi; ++i) ids.push_back(perm[i]);
        return id;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis]) axis = k;
    auto cen = [&](int li) {
        // The sum of three coordinates orders the triangles like their mean, so the division is
        // left out.
        double s = 0;
        for (int k = 0; k < 3; ++k) s += verts[triVert[3 * (cellTri0 + li) + k]].pt[axis];
        return s;
    };
    // At least two triangles are left here, so both halves hold one or more and the recursion ends
    // even if all centres coincide. Five triangles split into 2 and 3.
    size_t mid = (lo + hi) / 2;
    std::nth_element(perm.begin() + lo, perm.begin() + mid, perm.begin() + hi,
                     [&](int a, int b) { return cen(a) < cen(b); });
    long long l = buildTree(perm, lo, mid, cellTri0);
    long long r = buildTree(perm, mid, hi, cellTri0);
    nodeL[id] = l, nodeR[id] = r;
    return id;
}

// Turns n triangles of face f into one cell and its patch, numbered j within the face. It appends
// to the shared arrays and remembers where its part begins. The vertices must come first, then the
// edges, which look up vertices and neighbours, then the boxes and the tree.
void Builder::buildCell(const int *list, size_t n, int f, int j) {
    const int cellId = (int)cells.size();
    const long long v0 = (long long)verts.size(), e0 = (long long)edges.size(), t0 = (long long)tris.size();
    const FaceTrim &ft = trims[f];
    // Done for the whole list before any edge is made, because the edge loop asks whether a
    // neighbour belongs to this same cell.
    for (size_t i = 0; i < n; ++i) cellOf[list[i]] = cellId, localOf[list[i]] = (int)i;
    // Vertices and triangles.
    for (size_t i = 0; i < n; ++i) {
        int t = list[i];
        M5PrjTri tr;
        std::memset(&tr, 0, sizeof tr);
        for (int k = 0; k < 3; ++k) {
            int v = corner(t, k);
            // The stamp is the cell id plus one, so the initial 0 matches no cell. A vertex is
            // copied once per patch, and again for other cells that use it.
            if (vStamp[v] != cellId + 1) {
                vStamp[v] = cellId + 1;
                vLocal[v] = int(addVert(vertexPt(v)) - v0);
            }
            triVert.push_back(v0 + vLocal[v]);
        }
        std::memcpy(tr.normal, &tn[3 * (size_t)t], sizeof tr.normal);
        tr.srcIndex = t;
        tr.state = state[t];
        tr.loopId = state[t] == -1 ? -1 : (int)i;
        triBall(P(corner(t, 0)), P(corner(t, 1)), P(corner(t, 2)), tr.ballCtr, &tr.ballRad);
        tris.push_back(tr);
        // Placeholders; the edge loop below fills in one entry per side.
        triEdgeOf.insert(triEdgeOf.end(), {-1, -1, -1});
    }
    // Edges of the triangles and the patch.
    auto emit = [&](long long a, long long b, int sa, int sb) {
        // Stores the vertices relative to the patch, as its edges count them. The region of the
        // triangle that runs from a to b goes first, that of its neighbour second.
        edges.push_back(M5PrjEdge{int(a - v0), int(b - v0), sa, sb});
        return (long long)edges.size() - 1;
    };
    for (size_t i = 0; i < n; ++i) {
        int t = list[i];
        for (int k = 0; k < 3; ++k) {
            int nb = nbr[3 * (size_t)t + k];
            bool same = nb >= 0 && cellOf[nb] == cellId;
            // The neighbour with the lower index has already made the shared edge, so this side
            // refers to the same record. Between triangles 0 and 1 the edge is made at 0 with the
            // sides 0 and 1, and triangle 1 just points to it.
            if (same && localOf[nb] < (int)i) {
                for (int kk = 0; kk < 3; ++kk)
                    if (nbr[3 * (size_t)nb + kk] == t) triEdgeOf[3 * (t0 + i) + k] = triEdgeOf[3 * (t0 + localOf[nb]) + kk];
                continue;
            }
            // The record starts with edge -1 and keeps it where there is no single patch edge:
            // between removed triangles and along edges that a trim loop cuts.
            triEdges.push_back(M5PrjTriEdge{nullptr, -1, 0});
            long long te = (long long)triEdges.size() - 1;
            triEdgeOf[3 * (t0 + i) + k] = te;
            int rT = state[t] == -1 ? -1 : (int)i;
            // A removed neighbour, or one in another cell, gives -1, so this edge bounds the
            // patch's material here.
            int rN = same && state[nb] != -1 ? localOf[nb] : -1;
            if (rT == -1 && rN == -1) continue;
            long long va = triVert[3 * (t0 + i) + k], vb = triVert[3 * (t0 + i) + (k + 1) % 3];
            bool crossing = state[t] == 1 || (same && state[nb] == 1);
            if (!crossing) {
                triEdges[te].edge = int(emit(va, vb, rT, rN) - e0);
                continue;
            }
            // Split at the trim loops; keep the pieces inside the trimmed region.
            const M5SrfPt A = verts[va], B = verts[vb];
            // A and B are copies, not references, because addVert below can move the vertex array.
            double pa[2] = {A.u, A.v}, pb[2] = {B.u, B.v};
            // Cut positions along the edge with both ends included. Hits at 0.3 and 0.8 give the
            // pieces 0 to 0.3, 0.3 to 0.8 and 0.8 to 1.
            std::vector<double> ts = {0.0, 1.0};
            for (const Seg &s : ft.segs) {
                double tt;
                // Hits at the very ends are left out; they would add a vertex on top of an
                // existing one and a piece without length.
                if (segHit(pa, pb, s.a, s.b, &tt) && tt > 1e-12 && tt < 1 - 1e-12) ts.push_back(tt);
            }
            std::sort(ts.begin(), ts.end());
            long long prev = va;
            for (size_t q = 0; q + 1 < ts.size(); ++q) {
                long long next = vb;
                // Each piece but the last ends at a new vertex. The last one ends at vb itself, so
                // the edge keeps its original corners.
                if (q + 2 < ts.size()) {
                    M5SrfPt p;
                    double tt = ts[q + 1];
                    p.u = A.u + tt * (B.u - A.u), p.v = A.v + tt * (B.v - A.v);
                    double nn[3];
                    for (int c = 0; c < 3; ++c)
                        p.pt[c] = A.pt[c] + tt * (B.pt[c] - A.pt[c]), nn[c] = A.normal[c] + tt * (B.normal[c] - A.normal[c]);
                    double len = std::sqrt(dot3(nn, nn));
                    for (int c = 0; c < 3; ++c) p.normal[c] = len > 1e-12 ? nn[c] / len : tn[3 * (size_t)t + c];
                    next = addVert(p);
                }
                double tm = 0.5 * (ts[q] + ts[q + 1]);
                // The state cannot change within a piece, so its midpoint decides for all of it.
                // The length test skips the empty piece between two equal cuts, which arise where
                // the edge goes through a corner of the loop.
                if (ts[q + 1] - ts[q] > 1e-12 && insideTrim(ft, A.u + tm * (B.u - A.u), A.v + tm * (B.v - A.v))) {
                    long long e = emit(prev, next, rT, rN);
                    // Two entries mean that the edge was not cut, so one patch edge stands for the
                    // whole side and can be referred to.
                    if (ts.size() == 2) triEdges[te].edge = int(e - e0);
                }
                prev = next;
            }
        }
        // Pieces of the trim loops inside a crossing triangle.
        if (state[t] == 1) {
            double uv[3][2];
            const double *c[3] = {uv[0], uv[1], uv[2]};
            for (int k = 0; k < 3; ++k) uv[k][0] = U(corner(t, k)), uv[k][1] = Vp(corner(t, k));
            for (const Seg &s : ft.segs) {
                double ta, tb;
                if (!clipToTri(c, s, &ta, &tb)) continue;
                // The ends become vertices of their own even where an edge cut lies at the same
                // place, so loop pieces and edge pieces meet by position and not by a shared
                // index.
                long long a = addVert(pointInTri(t, s.a[0] + ta * (s.b[0] - s.a[0]), s.a[1] + ta * (s.b[1] - s.a[1])));
                long long b = addVert(pointInTri(t, s.a[0] + tb * (s.b[0] - s.a[0]), s.a[1] + tb * (s.b[1] - s.a[1])));
                emit(a, b, (int)i, -1);
            }
        }
    }
    // Patch and cell.
    M5PrjPatch pa;
    std::memset(&pa, 0, sizeof pa);
    pa.nVerts = int((long long)verts.size() - v0);
    pa.nEdges = int((long long)edges.size() - e0);
    double *bx = pa.box;
    bx[0] = bx[2] = bx[4] = 1e20, bx[1] = bx[3] = bx[5] = -1e20;
    BallAcc ball;
    for (long long v = v0; v < (long long)verts.size(); ++v)
        for (int k = 0; k < 3; ++k) {
            bx[2 * k] = std::min(bx[2 * k], verts[v].pt[k]), bx[2 * k + 1] = std::max(bx[2 * k + 1], verts[v].pt[k]);
        }
    // Taken over all patch vertices, including those added at trim loops and those of removed
    // triangles. Ball and box therefore cover the whole patch, while the tree covers live
    // triangles only.
    for (long long v = v0; v < (long long)verts.size(); ++v) ball.add(verts[v].pt);
    M5PrjTriCell ce;
    std::memset(&ce, 0, sizeof ce);
    ce.face = f, ce.patch = j, ce.nTri = (int)n;
    double c[3], r2 = 0;
    ball.centre(c);
    for (long long v = v0; v < (long long)verts.size(); ++v) r2 = std::max(r2, dist2(c, verts[v].pt));
    ce.ballRad = padRadius(std::sqrt(r2));
    std::memcpy(ce.ballCtr, c, sizeof c);
    // Ball tree over the live triangles.
    std::vector<int> perm;
    // If all triangles of the cell are removed, no tree is built, the root stays -1 and the cell's
    // bins pointer becomes null.
    for (size_t i = 0; i < n; ++i)
        if (state[list[i]] != -1) perm.push_back((int)i);
    long long n0 = (long long)nodes.size(), root = -1;
    if (!perm.empty()) root = buildTree(perm, 0, perm.size(), t0);
    ce.nNodes = int((long long)nodes.size() - n0);
    // Cell and patch are appended together with their start offsets, so one index serves all of
    // these arrays.
    cells.push_back(ce);
    patches.push_back(pa);
    cellVert0.push_back(v0), cellEdge0.push_back(e0), cellTri0.push_back(t0), cellRoot.push_back(root);
    st.triangles += (long long)n;
}

// Triangles go into cells in units of one or two: a triangle and an edge
// neighbour (the other half of a quad first: the neighbour across its
// longest edge whose own longest edge that is), so that a split never
// parts them and a section through a strip of long slivers stays in one
// piece per cell.
void Builder::makeUnits(const std::vector<int> &list, std::vector<Unit> &units) {
    // Pairs in two passes: first triangles whose longest edge is the same one, then the remaining
    // ones with any free neighbour. It works in mate, which it leaves at -1 again.
    units.clear();
    units.reserve(list.size());
    auto longest = [&](int t) {
        int best = 0;
        double bl = -1;
        for (int k = 0; k < 3; ++k) {
            double l = dist2(P(corner(t, k)), P(corner(t, (k + 1) % 3)));
            // The strict comparison keeps the first of equally long sides, so the choice is the
            // same each time it is made.
            if (l > bl) bl = l, best = k;
        }
        return best;
    };
    auto pair = [&](int t, int u) {
        mate[t] = u, mate[u] = t;
    };
    // -2 marks the triangles of this face that are still free. Others have -1 and cannot be picked
    // as partners.
    for (int t : list) mate[t] = -2;
    for (int t : list) {
        if (mate[t] != -2) continue;
        int nb = nbr[3 * (size_t)t + longest(t)];
        // The longest edge must be mutual. For a rectangle cut along its diagonal both halves name
        // the diagonal, so they find each other before a side neighbour can take one of them.
        if (nb >= 0 && mate[nb] == -2 && nbr[3 * (size_t)nb + longest(nb)] == t) pair(t, nb);
    }
    for (int t : list) {
        if (mate[t] != -2) continue;
        int order[3] = {0, 1, 2};
        double l[3];
        for (int k = 0; k < 3; ++k) l[k] = dist2(P(corner(t, k)), P(corner(t, (k + 1) % 3)));
        // Longest edge first, so that a leftover sliver joins along its long side if possible. A
        // triangle without a free neighbour stays alone.
        std::sort(order, order + 3, [&](int x, int y) { return l[x] > l[y]; });
        for (int k : order) {
            int nb = nbr[3 * (size_t)t + k];
            if (nb >= 0 && nb != t && mate[nb] == -2) {
                pair(t, nb);
                break;
            }
        }
    }
    for (int t : list) {
        // The triangle with the lower number makes the unit for both, so a pair is not listed
        // twice. A lone one still holds -2 and passes.
        if (mate[t] >= 0 && mate[t] < t) continue;
        Unit u;
        u.t[0] = t, u.t[1] = mate[t] >= 0 ? mate[t] : -1;
        u.n = u.t[1] >= 0 ? 2 : 1;
        for (int k = 0; k < 3; ++k) u.lo[k] = 1e300, u.hi[k] = -1e300, u.c[k] = 0;
        for (int i = 0; i < u.n; ++i)
            for (int j = 0; j < 3; ++j) {
                const double *q = P(corner(u.t[i], j));
                // The mean runs over 3 corners for a single triangle and 6 for a pair, where the
                // corners of the common edge count twice.
                for (int k = 0; k < 3; ++k) u.lo[k] = std::min(u.lo[k], q[k]), u.hi[k] = std::max(u.hi[k], q[k]), u.c[k] += q[k] / (3 * u.n);
            }
        units.push_back(u);
    }
    for (int t : list) mate[t] = -1;
}

// Splits the units at the median centre along the axis where the two halves'
// boxes overlap least for the extent (long slivers that span the whole part
// along one axis are split across it), until a cell holds at most cap
// triangles.
void Builder::split(std::vector<Unit> &units, size_t lo, size_t hi, size_t cap, int f, int *nCells) {
    size_t count = 0;
    for (size_t i = lo; i < hi; ++i) count += (size_t)units[i].n;
    // The limit counts triangles, not units. A single unit cannot be divided here and ends the
    // recursion whatever its size.
    if (count <= cap || hi - lo == 1) {
        std::vector<int> list;
        list.reserve(count);
        for (size_t i = lo; i < hi; ++i)
            for (int j = 0; j < units[i].n; ++j) list.push_back(units[i].t[j]);
        // A pair alone above a cap of one: a cell each.
        for (size_t i = 0; i < list.size(); i += cap) buildCell(list.data() + i, std::min(cap, list.size() - i), f, (*nCells)++);
        return;
    }
    double blo[3] = {1e300, 1e300, 1e300}, bhi[3] = {-1e300, -1e300, -1e300};
    double clo[3] = {1e300, 1e300, 1e300}, chi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = lo; i < hi; ++i)
        for (int k = 0; k < 3; ++k) {
            blo[k] = std::min(blo[k], units[i].lo[k]), bhi[k] = std::max(bhi[k], units[i].hi[k]);
            clo[k] = std::min(clo[k], units[i].c[k]), chi[k] = std::max(chi[k], units[i].c[k]);
        }
    const size_t mid = (lo + hi) / 2;
    double maxExt = 0;
    for (int k = 0; k < 3; ++k) maxExt = std::max(maxExt, bhi[k] - blo[k]);
    int axis = -1;
    double bestOverlap = 0;
    for (int k = 0; k < 3; ++k) {
        const double ext = bhi[k] - blo[k];
        // Along an axis where the centres hardly differ, a median split would separate the units
        // arbitrarily, so that axis is not considered. The limit is relative to the largest extent
        // of the group.
        if (!(chi[k] - clo[k] > 1e-12 * maxExt)) continue;
        std::nth_element(units.begin() + lo, units.begin() + mid, units.begin() + hi,
                         [&](const Unit &a, const Unit &b) { return a.c[k] < b.c[k]; });
        double leftHi = -1e300, rightLo = 1e300;
        for (size_t i = lo; i < mid; ++i) leftHi = std::max(leftHi, units[i].hi[k]);
        for (size_t i = mid; i < hi; ++i) rightLo = std::min(rightLo, units[i].lo[k]);
        // The overlap is the share of the extent that both halves cover. If the left half reaches
        // up to 6, the right one begins at 5 and the extent is 10, the value is 0.1; halves with a
        // gap between them give 0.
        const double overlap = std::max(leftHi - rightLo, 0.0) / ext;
        // The smallest overlap wins, and within 1e-9 the axis on which the centres spread further.
        // Many clean splits give 0 on more than one axis, so this second rule often matters.
        if (axis < 0 || overlap < bestOverlap - 1e-9 ||
            (overlap <= bestOverlap + 1e-9 && chi[k] - clo[k] > chi[axis] - clo[axis])) {
            axis = k, bestOverlap = overlap;
        }
    }
    // All centres coincide, so no axis separates the units. Halving the count along x still
    // reduces the group and lets the recursion end.
    if (axis < 0) axis = 0;
    // The trial splits have left the units ordered by the last axis tried, so the order for the
    // chosen one has to be made again.
    std::nth_element(units.begin() + lo, units.begin() + mid, units.begin() + hi,
                     [&](const Unit &a, const Unit &b) { return a.c[axis] < b.c[axis]; });
    split(units, lo, mid, cap, f, nCells);
    split(units, mid, hi, cap, f, nCells);
}

// The face's boundary pieces, or else its trim loops, or else the boundary
// loops of its triangles; each loop's id is its index among the face's
// loops, a piece's id its wire.
void Builder::faceLoops(int f, const std::vector<int> &list) {
    // The three sources exclude each other, in the order boundary pieces, trim loops, triangle
    // borders. The points need the face's normal sums, so this runs before buildFace clears them.
    int nextId = 0;
    auto addLoop = [&](std::vector<M5SrfPt> pts, int id = -1) {
        // A guide face's loop of one polyline ends on its first point, as
        // the loops of several pieces do.
        if (opt.guide && id < 0 && pts.size() >= 2 && dist2(pts.front().pt, pts.back().pt) > 0) pts.push_back(pts.front());
        M5PrjLoop lp;
        std::memset(&lp, 0, sizeof lp);
        lp.nPts = (int)pts.size();
        lp.loopId = id >= 0 ? id : nextId++;
        loops.push_back(lp);
        loopPt0.push_back((long long)loopPts.size());
        loopPts.insert(loopPts.end(), pts.begin(), pts.end());
    };
    int wires = 0;
    for (const BoundaryPiece &bp : m.pieces) {
        if (bp.face != faceIds[f]) continue;
        std::vector<M5SrfPt> pts;
        for (int v : bp.verts) pts.push_back(vertexPt(v));
        // Pieces of one wire share its id and stay separate loops in the array. A negative wire
        // number counts as 0.
        addLoop(pts, std::max(0, bp.loop));
        // Counts wires by their highest number: pieces of the wires 0, 0 and 2 make 3.
        wires = std::max(wires, std::max(0, bp.loop) + 1);
    }
    if (wires) {
        trimLoopCount += wires;
        return;
    }
    for (const TrimLoop &tl : m.trims) {
        if (tl.face != faceIds[f] || tl.uv.size() < 6) continue;
        std::vector<M5SrfPt> pts;
        for (size_t i = 0; i + 1 < tl.uv.size(); i += 2) {
            double u = tl.uv[i], v = tl.uv[i + 1];
            int best = -1;
            double bestD = 1e300;
            for (int t : list) {
                double a[2] = {U(corner(t, 0)), Vp(corner(t, 0))}, b[2] = {U(corner(t, 1)), Vp(corner(t, 1))},
                       c[2] = {U(corner(t, 2)), Vp(corner(t, 2))}, q[2] = {u, v};
                double s = orient2(a, b, c);
                if (std::fabs(s) < 1e-300) continue;
                double w0 = orient2(b, c, q) / s, w1 = orient2(c, a, q) / s, w2 = 1 - w0 - w1;
                // How far the point lies outside the triangle, as its most negative weight; 0 when
                // the triangle holds it. The smallest value picks the triangle, so a corner
                // slightly off the mesh still gets a point, extrapolated from the nearest one by
                // this measure.
                double out = std::max({-w0, -w1, -w2, 0.0});
                if (out < bestD) bestD = out, best = t;
                if (out == 0.0) break;
            }
            if (best >= 0) pts.push_back(pointInTri(best, u, v));
        }
        addLoop(pts);
        ++trimLoopCount;
    }
    if (!trims[f].any()) {
        // Directed boundary edges, chained from end to start.
        std::vector<std::pair<int, int>> out;  // (start vertex, end vertex)
        for (int t : list)
            for (int k = 0; k < 3; ++k)
                if (nbr[3 * (size_t)t + k] < 0) out.emplace_back(corner(t, k), corner(t, (k + 1) % 3));
        // Sorted by start vertex, so the edges leaving a vertex lie together and can be found by
        // binary search.
        std::sort(out.begin(), out.end());
        std::vector<char> used(out.size(), 0);
        for (size_t s = 0; s < out.size(); ++s) {
            if (used[s]) continue;
            std::vector<M5SrfPt> pts;
            size_t e = s;
            while (true) {
                used[e] = 1;
                pts.push_back(vertexPt(out[e].first));
                int to = out[e].second;
                // Vertex numbers start at 0, so the pair (to, -1) sorts before all edges that
                // leave to, and the search lands on the first of them. Several can leave one
                // vertex where loops touch; the first unused one is taken.
                auto it = std::lower_bound(out.begin(), out.end(), std::make_pair(to, -1));
                size_t nx = out.size();
                for (; it != out.end() && it->first == to; ++it)
                    if (!used[it - out.begin()]) {
                        nx = size_t(it - out.begin());
                        break;
                    }
                // No unused edge goes on from here, which is normally the case when the loop is
                // back at its start. Edges (0,1), (1,2), (2,0) give the points 0, 1, 2 without
                // repeating the first.
                if (nx == out.size()) break;
                e = nx;
            }
            addLoop(pts);
        }
    }
}

// The node grid of a guide face over its parameter domain, kept with the
// face's first patch. Without a surface evaluator a node is the point of
// the face's triangle that holds it in (u, v), or of the nearest one, found
// through bins over the triangles' (u, v) boxes.
void Builder::faceGrid(const std::vector<int> &list, int firstCell) {
    if (list.empty()) return;
    // Two is the least in either direction, because the spacing divides by one less than the
    // count.
    const int cols = std::max(2, opt.gridCols), rows = std::max(2, opt.gridRows);
    double dom[4] = {1e300, -1e300, 1e300, -1e300};
    if (opt.gridDomain) {
        std::memcpy(dom, opt.gridDomain, sizeof dom);
    } else {
        for (int t : list)
            for (int k = 0; k < 3; ++k) {
                const int v = corner(t, k);
                dom[0] = std::min(dom[0], U(v)), dom[1] = std::max(dom[1], U(v));
                dom[2] = std::min(dom[2], Vp(v)), dom[3] = std::max(dom[3], Vp(v));
            }
    }
    constexpr int kBins = 32;
    std::vector<std::vector<int>> bins;
    auto binOf = [&](double x, double lo, double hi) {
        if (!(hi > lo)) return 0;
        // Values outside the domain go to the first or last bin, so an index is never out of
        // range. A domain without width uses bin 0 for everything.
        return std::clamp(int((x - lo) / (hi - lo) * kBins), 0, kBins - 1);
    };
    // If trimming has removed all triangles of the face, the removed ones are used after all,
    // since the grid still needs points.
    bool live = false;
    for (int t : list) live = live || state[t] != -1;
    auto locate = [&](double u, double v) {
        // The bins are filled at the first lookup. An evaluator that answers at all nodes saves
        // the whole step.
        if (bins.empty()) {
            bins.resize(kBins * kBins);
            for (int t : list) {
                double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
                for (int k = 0; k < 3; ++k) {
                    const int c = corner(t, k);
                    lo[0] = std::min(lo[0], U(c)), hi[0] = std::max(hi[0], U(c));
                    lo[1] = std::min(lo[1], Vp(c)), hi[1] = std::max(hi[1], Vp(c));
                }
                // A triangle is entered in all bins its (u, v) box touches, so the bin of a point
                // lists the triangles that can hold it.
                for (int i = binOf(lo[0], dom[0], dom[1]); i <= binOf(hi[0], dom[0], dom[1]); ++i)
                    for (int j = binOf(lo[1], dom[2], dom[3]); j <= binOf(hi[1], dom[2], dom[3]); ++j)
                        bins[size_t(i) * kBins + size_t(j)].push_back(t);
            }
        }
        auto outside = [&](int t) {
            if (state[t] == -1 && live) return 1e300;
            double a[2] = {U(corner(t, 0)), Vp(corner(t, 0))}, b[2] = {U(corner(t, 1)), Vp(corner(t, 1))},
                   c[2] = {U(corner(t, 2)), Vp(corner(t, 2))}, q[2] = {u, v};
            const double s = orient2(a, b, c);
            if (std::fabs(s) < 1e-300) return 1e300;
            const double w0 = orient2(b, c, q) / s, w1 = orient2(c, a, q) / s;
            // The third weight is 1 - w0 - w1, so its negative is w0 + w1 - 1. The largest of the
            // negated weights, at least 0, tells how far the point is outside.
            return std::max({-w0, -w1, w0 + w1 - 1, 0.0});
        };
        // Triangles trimmed away (state -1) are passed over where others
        // are left, as the surface evaluator passes them over.
        int best = -1;
        double bestOut = 1e300;
        for (int t : bins[size_t(binOf(u, dom[0], dom[1])) * kBins + size_t(binOf(v, dom[2], dom[3]))]) {
            const double o = outside(t);
            if (o < bestOut) bestOut = o, best = t;
            if (o == 0.0) return best;
        }
        // No triangle of the bin holds the point. The nearest one may lie in another bin, so the
        // whole face is searched, starting from the best value so far.
        for (int t : list) {
            const double o = outside(t);
            if (o < bestOut) bestOut = o, best = t;
            if (o == 0.0) break;
        }
        // No triangle with an area in (u, v) (or coordinates that are not
        // finite): the face's first one stands for all.
        return best >= 0 ? best : list.front();
    };
    // Cells added since the last grid get -1. The array can end up shorter than the cells, and
    // buildSurface goes by its own length.
    patchRow0.resize(cells.size(), -1);
    patchRow0[(size_t)firstCell] = (long long)gridRowPt0.size();
    for (int r = 0; r < rows; ++r) {
        // The last row and column take the end of the domain itself, so that rounding cannot leave
        // the grid short of it. Three rows over 0 to 10 lie at 0, 5 and 10.
        const double v = r == rows - 1 ? dom[3] : dom[2] + (dom[3] - dom[2]) * r / (rows - 1);
        gridRowPt0.push_back((long long)gridPts.size());
        for (int c = 0; c < cols; ++c) {
            const double u = c == cols - 1 ? dom[1] : dom[0] + (dom[1] - dom[0]) * c / (cols - 1);
            M5SrfPt p;
            // The evaluator may be absent or decline a point by returning false; the mesh then
            // supplies it.
            if (!opt.gridEval || !opt.gridEval(opt.gridCtx, u, v, &p)) p = pointInTri(locate(u, v), u, v);
            // The node's own parameters are stored whatever the evaluator wrote there.
            p.u = u, p.v = v;
            gridPts.push_back(p);
        }
    }
    patches[(size_t)firstCell].gridCols = cols;
    patches[(size_t)firstCell].gridRows = rows;
}

// Works in a fixed order: sum the vertex normals, cut into cells, make the grid and the loops,
// clear the sums. All steps between the first and the last read the sums. A face with no usable
// triangle still gets a record, so that face numbers stay in step with faceIds.
void Builder::buildFace(int f, std::vector<int> &list) {
    // Area-weighted vertex normals within the face.
    for (int t : list) {
        int a = corner(t, 0), b = corner(t, 1), d = corner(t, 2);
        double e1[3], e2[3], n[3];
        for (int q = 0; q < 3; ++q) e1[q] = P(b)[q] - P(a)[q], e2[q] = P(d)[q] - P(a)[q];
        cross3(e1, e2, n);
        // The cross product is twice the triangle's area long, so adding it unscaled weights the
        // normal by area.
        for (int k = 0; k < 3; ++k)
            for (int q = 0; q < 3; ++q) acc[3 * (size_t)corner(t, k) + q] += n[q];
    }
    M5PrjFace fc;
    std::memset(&fc, 0, sizeof fc);
    faceCell0.push_back((long long)cells.size());
    faceLoop0.push_back((long long)loops.size());
    int nCells = 0;
    if (!list.empty()) {
        // Cells grow with the face past maxCellTris, to about cellsPerFace
        // of them, so that the walk over a face's cells stays short and the
        // cells' ball trees take up the growth.
        size_t cap = opt.guide ? 1 : (size_t)std::max(1, opt.maxCellTris);
        // Division rounded up, so the average stays within the wanted number of cells: 10000
        // triangles at 64 cells per face give 157. A guide face keeps a cap of 1, one triangle per
        // cell.
        if (!opt.guide && opt.cellsPerFace > 0) cap = std::max(cap, (list.size() + (size_t)opt.cellsPerFace - 1) / (size_t)opt.cellsPerFace);
        std::vector<Unit> units;
        if (cap >= 2) {
            makeUnits(list, units);
        } else {
            // With one triangle per cell there is nothing to pair, so each makes its own unit. The
            // centre starts at 0 from the empty braces and is summed up below.
            for (int t : list) units.push_back(Unit{{t, -1}, 1, {}, {}, {}});
            for (Unit &u : units)
                for (int k = 0; k < 3; ++k) {
                    u.lo[k] = 1e300, u.hi[k] = -1e300;
                    for (int j = 0; j < 3; ++j) {
                        const double *q = P(corner(u.t[0], j));
                        u.lo[k] = std::min(u.lo[k], q[k]), u.hi[k] = std::max(u.hi[k], q[k]), u.c[k] += q[k] / 3;
                    }
                }
        }
        const int firstCell = (int)cells.size();
        split(units, 0, units.size(), cap, f, &nCells);
        // The grid belongs to the first cell of this face, whose number was taken before the
        // split.
        if (opt.guide && nCells > 0) faceGrid(list, firstCell);
    }
    fc.nPatches = nCells;
    faceLoops(f, list);
    fc.nLoops = int((long long)loops.size() - faceLoop0.back());
    faces.push_back(fc);
    // Clears just the vertices of this face. The cost follows the face, not the mesh, and a vertex
    // shared with the next face starts from zero there.
    for (int t : list)
        for (int k = 0; k < 3; ++k) std::memset(&acc[3 * (size_t)corner(t, k)], 0, 3 * sizeof(double));
}

// ---- copying into host blocks ------------------------------------------------

struct Blocks {
    MapStore *store = nullptr;
    bool failed = false;
    template <class T> T *take(const std::vector<T> &v) {
        // An empty array gives null without being a failure. After a failure all further calls
        // return null at once, so the caller can take its blocks in a row and test failed once at
        // the end.
        if (failed || v.empty()) return nullptr;
        long long bytes = (long long)v.size() * (long long)sizeof(T);
        void *p = nullptr;
        // The allocator is given the size as an int, so anything above 2^31 - 1 bytes is refused
        // before the cast.
        if (bytes > 0x7fffffffLL || store->n >= 16 || RkMemAlloc(int(bytes), &p) != 0) {
            failed = true;
            return nullptr;
        }
        std::memcpy(p, v.data(), (size_t)bytes);
        store->blocks[store->n++] = p;
        store->bytes += bytes;
        return static_cast<T *>(p);
    }
};

void freeStore(MapStore *store) {
    if (!store) return;
    // The blocks go first, because the list of them lies in the store that is freed last.
    for (int i = 0; i < store->n; ++i) RkMemFree(&store->blocks[i]);
    RkMemFree(&store);
}

}  // namespace

bool buildSurface(const Mesh &mesh, const MapOptions &opt, M5SrfRec *rec, BuildStats *stats, std::string *error) {
    if (!rec) {
        if (error) *error = "no surface record given";
        return false;
    }
    // The record is overwritten, not released: one that still holds a surface has to go through
    // freeSurface first. From here on it has no map and no info until the very end, so a failed
    // build leaves nothing in it to free.
    std::memset(rec, 0, sizeof *rec);
    rec->side = -1;
    rec->id = opt.id;
    Builder b(mesh, opt);
    auto fail = [&](const std::string &msg) {
        if (error) *error = msg;
        if (stats) *stats = b.st;
        return false;
    };
    if (!b.validate()) return fail(b.err);
    b.prepare();
    // Without this stop a map with faces but no cells would be built. The count includes repeated
    // triangles, but the first of a set of copies is kept, so they alone cannot reach this limit.
    if (b.st.dropped == b.nt) return fail("mesh has no usable triangle (all " + std::to_string(b.nt) + " degenerate)");
    b.adjacency();
    // The order of these calls matters: prepare numbers the faces and marks the dropped triangles,
    // which adjacency and classify both need, and the cells need the results of all three.
    b.classify();
    b.cellOf.assign(b.nt, -1);
    b.localOf.assign(b.nt, -1);
    b.mate.assign(b.nt, -1);
    b.vStamp.assign(b.nv, 0);
    b.vLocal.assign(b.nv, -1);
    b.acc.assign(3 * (size_t)b.nv, 0.0);
    b.verts.reserve((size_t)b.nv + b.nv / 4);
    b.tris.reserve((size_t)b.nt - b.st.dropped);
    b.triVert.reserve(3 * ((size_t)b.nt - b.st.dropped));
    b.triEdgeOf.reserve(3 * ((size_t)b.nt - b.st.dropped));
    b.edges.reserve(2 * (size_t)b.nt);
    b.triEdges.reserve(2 * (size_t)b.nt);
    {
        std::vector<std::vector<int>> perFace(b.faceIds.size());
        for (int t = 0; t < b.nt; ++t)
            if (!b.bad[t]) perFace[b.faceOf[t]].push_back(t);
        for (int f = 0; f < (int)perFace.size(); ++f) {
            b.buildFace(f, perFace[f]);
            std::vector<int>().swap(perFace[f]);
        }
    }
    // Map box and ball over every patch vertex.
    M5PrjMap hm;
    std::memset(&hm, 0, sizeof hm);
    hm.nFaces = (int)b.faces.size();
    hm.noCull = opt.noCull;
    hm.box[0] = hm.box[2] = hm.box[4] = 1e20, hm.box[1] = hm.box[3] = hm.box[5] = -1e20;
    BallAcc ball;
    // Runs over the patch copies, so triangles that were trimmed away still count towards the box
    // and ball of the map.
    for (const M5SrfPt &p : b.verts) {
        ball.add(p.pt);
        for (int k = 0; k < 3; ++k) hm.box[2 * k] = std::min(hm.box[2 * k], p.pt[k]), hm.box[2 * k + 1] = std::max(hm.box[2 * k + 1], p.pt[k]);
    }
    double r2 = 0;
    ball.centre(hm.ballCtr);
    for (const M5SrfPt &p : b.verts) r2 = std::max(r2, dist2(hm.ballCtr, p.pt));
    hm.ballRad = padRadius(std::sqrt(r2));

    // Host blocks.
    Blocks bl;
    M5PrjMap *map = nullptr;
    M5SrfInfo *info = nullptr;
    MeshSurface *obj = nullptr;
    // The store comes first, since take records each block in it.
    if (RkMemAllocZero(sizeof(MapStore), &bl.store) != 0) return fail("out of host memory");
    auto undo = [&]() {
        freeStore(bl.store);
        RkMemFree(&map);
        RkMemFree(&info);
        RkMemFree(&obj);
        return fail("out of host memory (or a block above 2 GB) building the projection map");
    };
    std::vector<M5PrjTriCell *> cellPtrs(b.faces.size(), nullptr);
    // One zero byte per triangle edge, in one block instead of many small ones.
    std::vector<uint8_t> marks(b.triEdges.size(), 0);
    M5PrjFace *faces = bl.take(b.faces);
    M5PrjTriCell **cellArr = bl.take(cellPtrs);
    M5PrjTriCell *cells = bl.take(b.cells);
    M5PrjPatch *patches = bl.take(b.patches);
    M5PrjTri *tris = bl.take(b.tris);
    // Each large vector is released as soon as it has been copied, which keeps the peak memory
    // down. The sizes needed later therefore come from arrays that are still held.
    std::vector<M5PrjTri>().swap(b.tris);
    M5SrfPt *verts = bl.take(b.verts);
    M5PrjEdge *edges = bl.take(b.edges);
    std::vector<M5PrjEdge>().swap(b.edges);
    M5PrjTriEdge *triEdges = bl.take(b.triEdges);
    uint8_t *markPool = bl.take(marks);
    // Each node with its slab beside it: the search reads both together.
    std::vector<NodeAndSlab> nodeSlabs(b.nodes.size());
    for (size_t nd = 0; nd < b.nodes.size(); ++nd) nodeSlabs[nd] = {b.nodes[nd], b.slabs[nd]};
    std::vector<M5PrjBallNode>().swap(b.nodes);
    std::vector<KelqNodeSlab>().swap(b.slabs);
    NodeAndSlab *nodeBlock = bl.take(nodeSlabs);
    // Neighbouring nodes are a whole NodeAndSlab apart, so a node has to be reached through this
    // block and not by stepping an M5PrjBallNode pointer.
    auto node = [&](long long i) { return &nodeBlock[i].node; };
    int32_t *ids = bl.take(b.ids);
    M5PrjLoop *loops = bl.take(b.loops);
    M5SrfPt *loopPts = bl.take(b.loopPts);
    M5SrfPt *gridPts = bl.take(b.gridPts);
    std::vector<M5SrfPt *> rowPtrs(b.gridRowPt0.size(), nullptr);
    M5SrfPt **gridRows = bl.take(rowPtrs);
    // Checks all copies at once before any pointer is used. Nothing from the blocks may be read
    // before this line, because a failed take has returned null.
    if (bl.failed || RkMemAllocZero(sizeof(M5PrjMap), &map) != 0 || RkMemAllocZero(sizeof(M5SrfInfo), &info) != 0 ||
        RkMemAllocZero(sizeof(MeshSurface), &obj) != 0)
        return undo();
    // Pointers between the blocks.
    for (size_t f = 0; f < b.faces.size(); ++f) {
        faces[f].patches = faces[f].nPatches ? patches + b.faceCell0[f] : nullptr;
        faces[f].loops = faces[f].nLoops ? loops + b.faceLoop0[f] : nullptr;
        cellArr[f] = faces[f].nPatches ? cells + b.faceCell0[f] : nullptr;
    }
    // Cells and patches run in parallel, one patch per cell. Empty parts get null instead of an
    // address that belongs to the next cell.
    for (size_t c = 0; c < b.cells.size(); ++c) {
        patches[c].verts = patches[c].nVerts ? verts + b.cellVert0[c] : nullptr;
        patches[c].edges = patches[c].nEdges ? edges + b.cellEdge0[c] : nullptr;
        cells[c].tris = cells[c].nTri ? tris + b.cellTri0[c] : nullptr;
        cells[c].bins = b.cellRoot[c] >= 0 ? node(b.cellRoot[c]) : nullptr;
    }
    // The triangle count comes from triVert, since the triangles' own vector has been emptied by
    // now.
    size_t nTris = b.triVert.size() / 3;
    for (size_t t = 0; t < nTris; ++t)
        for (int k = 0; k < 3; ++k) {
            tris[t].verts[k] = verts + b.triVert[3 * t + k];
            tris[t].edges[k] = triEdges + b.triEdgeOf[3 * t + k];
        }
    for (size_t e = 0; e < b.triEdges.size(); ++e) triEdges[e].mark = markPool + e;
    for (size_t nd = 0; nd < nodeSlabs.size(); ++nd) {
        M5PrjBallNode &n = nodeBlock[nd].node;
        n.ids = b.nodeIds[nd] >= 0 ? ids + b.nodeIds[nd] : nullptr;
        n.left = b.nodeL[nd] >= 0 ? node(b.nodeL[nd]) : nullptr;
        n.right = b.nodeR[nd] >= 0 ? node(b.nodeR[nd]) : nullptr;
        const KelqNodeSlab &sl = nodeBlock[nd].slab;
        // Hands the slab over as an address in the node's spare field. It stays valid as long as
        // the block does, and 0 from the memset means no slab.
        if (sl.n[0] != 0 || sl.n[1] != 0 || sl.n[2] != 0) n.reserved = (int64_t)reinterpret_cast<intptr_t>(&sl);
    }
    for (size_t l = 0; l < b.loops.size(); ++l) loops[l].pts = loops[l].nPts ? loopPts + b.loopPt0[l] : nullptr;
    for (size_t r = 0; r < b.gridRowPt0.size(); ++r) gridRows[r] = gridPts + b.gridRowPt0[r];
    for (size_t c = 0; c < b.patchRow0.size(); ++c)
        if (b.patchRow0[c] >= 0) patches[c].grid = gridRows + b.patchRow0[c];

    *map = hm;
    // The pointers follow the copy of hm, whose own pointers are null and would overwrite them.
    map->faces = faces;
    map->cells = cellArr;
    // Lets freeSurface find all blocks from the map alone, so no other pointer into them is to be
    // freed.
    map->hostStore = bl.store;
    obj->head.kind = M5SRF_OBJ_MESH;
    obj->head.orient = 1;
    obj->head.trimLoops = b.trimLoopCount;
    // The parameter range starts inverted and is taken from the patch vertices, so it also covers
    // triangles that were trimmed away.
    obj->head.domain[0] = obj->head.domain[2] = 1e300, obj->head.domain[1] = obj->head.domain[3] = -1e300;
    for (const M5SrfPt &p : b.verts) {
        obj->head.domain[0] = std::min(obj->head.domain[0], p.u), obj->head.domain[1] = std::max(obj->head.domain[1], p.u);
        obj->head.domain[2] = std::min(obj->head.domain[2], p.v), obj->head.domain[3] = std::max(obj->head.domain[3], p.v);
    }
    obj->nFaces = hm.nFaces;
    obj->nTris = (int)nTris;
    // This is the vertex count of the mesh, while nTris leaves out the dropped triangles. The
    // patch copies of the vertices are not counted.
    obj->nVerts = b.nv;
    // A second reference to the map, which belongs to the record; freeSurface releases it through
    // rec->map alone.
    obj->map = map;
    info->srfObj = obj;
    info->stock = opt.stock;
    info->orient = 1;
    info->srfType = opt.srfType;
    // The record receives its pointers only now, when nothing can fail any more.
    rec->info = info;
    rec->map = map;
    b.st.cells = (int)b.cells.size();
    b.st.bytes = bl.store->bytes + (long long)(sizeof(MapStore) + sizeof(M5PrjMap) + sizeof(M5SrfInfo) + sizeof(MeshSurface));
    if (stats) *stats = b.st;
    return true;
}

void freeSurface(M5SrfRec *rec) {
    if (!rec) return;
    // The store is reached through the map and the surface object through the info, so both have
    // to be freed before the record that leads to them. The record itself stays with the caller.
    if (rec->map) {
        freeStore(static_cast<MapStore *>(rec->map->hostStore));
        RkMemFree(&rec->map);
    }
    if (rec->info) {
        RkMemFree(&rec->info->srfObj);
        RkMemFree(&rec->info);
    }
}

bool buildSurfaceSet(const std::vector<const Mesh *> &meshes, const MapOptions &opt, M5SrfRec **set, int *n,
                     std::string *error) {
    *set = nullptr;
    *n = 0;
    if (meshes.empty()) {
        if (error) *error = "no meshes given";
        return false;
    }
    M5SrfRec *arr = nullptr;
    if (RkMemAllocZero(int(meshes.size() * sizeof(M5SrfRec)), &arr) != 0) {
        if (error) *error = "out of host memory";
        return false;
    }
    for (size_t i = 0; i < meshes.size(); ++i) {
        MapOptions o = opt;
        // The surfaces get consecutive ids: three meshes from id 100 on become 100, 101 and 102.
        // The other options are the same for all.
        o.id = opt.id + (int)i;
        std::string e;
        if (!meshes[i] || !buildSurface(*meshes[i], o, &arr[i], nullptr, &e)) {
            if (error) *error = "surface " + std::to_string(i) + ": " + (meshes[i] ? e : "no mesh");
            // Frees the i surfaces finished before this one and the array. The record that failed
            // holds no blocks, so it is not counted.
            freeSurfaceSet(&arr, (int)i);
            return false;
        }
        arr[i].index = (int)i;
    }
    *set = arr;
    *n = (int)meshes.size();
    return true;
}

void freeSurfaceSet(M5SrfRec **set, int n) {
    // n has to be the number of built records in the array. A null set is accepted, so a set that
    // failed to build can be passed here as well.
    if (!set || !*set) return;
    for (int i = 0; i < n; ++i) freeSurface(&(*set)[i]);
    RkMemFree(set);
}

}  // namespace kelq
