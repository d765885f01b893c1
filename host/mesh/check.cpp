// The map checker: every invariant the module relies on in a projection
// map, each failure named with where it was found.
#include "kelq/mesh.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kelq {

namespace {

// Radius from which a ball counts as unbounded: ballHolds then accepts every point without
// measuring a distance, and ball() no longer asks for a finite centre.
constexpr double kNoBall = 1e20;

double dist(const double *a, const double *b) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(d);
}

bool finite(const double *p, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i])) return false;
    return true;
}

// Slack for rounding when testing that a box or ball encloses a point.
double slack(double scale) { return 1e-9 * (1 + std::fabs(scale)); }

// The box is laid out as low, high pairs per axis: box[0], box[1] for x, then y, then z. A NaN
// coordinate would pass both comparisons, so a point has to be tested for finiteness before it
// comes here, as cell() does through srfPt.
bool boxHolds(const double *box, const double *p) {
    for (int k = 0; k < 3; ++k) {
        // The slack grows with the larger bound of the axis. Bounds of 0 and 1000 give 1e-9 *
        // 1001, about 1e-6, while a box around the origin with tiny bounds gets about 1e-9.
        double s = slack(std::fmax(std::fabs(box[2 * k]), std::fabs(box[2 * k + 1])));
        if (p[k] < box[2 * k] - s || p[k] > box[2 * k + 1] + s) return false;
    }
    return true;
}

bool ballHolds(double rad, const double *ctr, const double *p) {
    // The slack is scaled by the radius plus the centre's coordinates, since a ball far from the
    // origin loses digits in the subtraction however small it is. A NaN radius fails both tests,
    // so such a ball holds nothing.
    return rad >= kNoBall || dist(ctr, p) <= rad + slack(rad + std::fabs(ctr[0]) + std::fabs(ctr[1]) + std::fabs(ctr[2]));
}

// Carries the outcome and the current place through the checks. Each check returns true to go on
// or the false that fail() hands back, so the first failure unwinds to map() and is the one
// reported.
struct Checker {
    MapCheck res;
    // Prefix for the next failure message, set by at(). It stays in force until the next at()
    // call, so a helper such as srfPt or ball reports the place its caller last set. While empty,
    // the message stands alone.
    std::string where;

    static std::string vformat(const char *fmt, va_list ap) {
        // Messages longer than 511 characters are cut; vsnprintf still ends them with a zero. The
        // caller owns the va_list and must pair va_start with va_end around this call.
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        return buf;
    }
    // Records the failure and returns false, so that a check can end with "return fail(...)". The
    // format attribute counts the hidden this pointer as argument 1, which makes the format string
    // number 2.
    bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        std::string msg = vformat(fmt, ap);
        va_end(ap);
        res.ok = false;
        res.failure = where.empty() ? msg : where + ": " + msg;
        return false;
    }
    void at(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        where = vformat(fmt, ap);
        va_end(ap);
    }

    // Equal bounds pass, so a flat or single-point box is valid. Finiteness comes first because a
    // NaN bound would slip through the comparison of low and high.
    bool box(const double *b, const char *what) {
        if (!finite(b, 6)) return fail("%s box is not finite", what);
        for (int k = 0; k < 3; ++k)
            if (b[2 * k] > b[2 * k + 1]) return fail("%s box is inverted on axis %d", what, k);
        return true;
    }
    bool ball(double rad, const double *ctr, const char *what) {
        // NaN is tested by name because it compares false with 0 and would otherwise get through.
        // An infinite radius passes and is treated as unbounded.
        if (std::isnan(rad) || rad < 0) return fail("%s ball radius %g is invalid", what, rad);
        if (rad < kNoBall && !finite(ctr, 3)) return fail("%s ball centre is not finite", what);
        return true;
    }
    bool srfPt(const M5SrfPt &p, const char *what, int i) {
        // Reads eight doubles in a row starting at u, so this relies on the order and packing of
        // the members of M5SrfPt. Changing that struct means changing this count.
        if (!finite(&p.u, 8)) return fail("%s %d is not finite", what, i);
        double len = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] + p.normal[2] * p.normal[2]);
        // A normal of exactly zero length is accepted as "no normal"; anything else must have
        // length 1 to within 1e-9.
        if (len != 0.0 && std::fabs(len - 1) > 1e-9) return fail("%s %d normal is neither unit nor zero (length %.12g)", what, i, len);
        return true;
    }

    bool map(const M5PrjMap *m);
    bool loops(const M5PrjFace &fc, bool guide);
    bool grid(const M5PrjFace &fc);
    bool cell(const M5PrjMap *m, int f, int j);
    bool regions(const M5PrjPatch &pa, const M5PrjTriCell &ce);
    bool tree(const M5PrjTriCell &ce);
};

// Every region's edges must close: each end point, matched by its (u, v),
// is shared by an even number of the region's edge ends.
bool Checker::regions(const M5PrjPatch &pa, const M5PrjTriCell &ce) {
    // Indexed by side id, which shares the range 0..nTri-1 with loopId. The indexing below is
    // unchecked: cell() has already tested the side and vertex indices of the edges, and must keep
    // doing so before it calls this.
    std::vector<std::vector<int>> byRegion(ce.nTri);
    for (int e = 0; e < pa.nEdges; ++e) {
        const M5PrjEdge &ed = pa.edges[e];
        if (ed.sideA >= 0) byRegion[ed.sideA].push_back(e);
        // An edge with the same region on both sides is listed once, not twice. Side id -1 means
        // no region there and is left out.
        if (ed.sideB >= 0 && ed.sideB != ed.sideA) byRegion[ed.sideB].push_back(e);
    }
    for (int t = 0; t < ce.nTri; ++t) {
        const M5PrjTri &tr = ce.tris[t];
        // Triangles with state -1 are not live: their loopId is not read, and tree() does not
        // require them to be in a leaf.
        if (tr.state == -1) continue;
        if (tr.loopId < 0 || tr.loopId >= ce.nTri)
            return fail("triangle %d has loopId %d outside 0..%d", t, tr.loopId, ce.nTri - 1);
        const std::vector<int> &es = byRegion[tr.loopId];
        if (es.size() < 3) return fail("region %d of triangle %d has %zu edges, fewer than 3", tr.loopId, t, es.size());
        std::vector<const M5SrfPt *> ends;
        for (int e : es) ends.push_back(&pa.verts[pa.edges[e].vertA]), ends.push_back(&pa.verts[pa.edges[e].vertB]);
        for (const M5SrfPt *p : ends) {
            // The count includes the end itself. Edges AB, BC, CA put each corner in the list
            // twice, so each count is 2; with CA missing, C and A count 1 and the region is
            // reported as open.
            int same = 0;
            for (const M5SrfPt *q : ends)
                if (std::fabs(p->u - q->u) < 1e-9 && std::fabs(p->v - q->v) < 1e-9) ++same;
            if (same % 2) return fail("edges of region %d (triangle %d) do not close at (u, v) = (%g, %g)", tr.loopId, t, p->u, p->v);
        }
    }
    return true;
}

// Walks the ball tree depth first with its own stack, checking that each live triangle sits in
// exactly one leaf and that every ball from the root down to that leaf encloses it. It follows the
// triangles' vertex pointers, so cell() must have checked those first.
bool Checker::tree(const M5PrjTriCell &ce) {
    std::vector<int> seen(ce.nTri, 0);
    struct Item {
        const M5PrjBallNode *node;
        int depth;
    };
    std::vector<const M5PrjBallNode *> path;
    std::vector<Item> stack{{ce.bins, 0}};
    // Bounds the walk so that a cycle of nodes ends in a failure, not an endless loop. A binary
    // tree with one triangle per leaf has 2n - 1 nodes: 4 triangles need 7, and the limit here is
    // 10.
    long long visited = 0, limit = 2LL * ce.nTri + 2;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        // Cuts the path back to the ancestors of this node. After a left subtree has been walked,
        // the path still holds its nodes, and the right sibling must not be tested against them.
        path.resize(it.depth);
        const M5PrjBallNode *nd = it.node;
        if (++visited > limit) return fail("ball tree has more nodes than its triangles allow (a cycle?)");
        if (!ball(nd->radius, nd->centre, "ball-tree node")) return false;
        path.push_back(nd);
        // Only a node with neither child is a leaf; a node with a single child is followed through
        // that child. An empty leaf is valid and may have no id array.
        if (!nd->left && !nd->right) {
            if (nd->count < 0 || (nd->count > 0 && !nd->ids)) return fail("ball-tree leaf with count %d and ids %p", nd->count, (const void *)nd->ids);
            for (int i = 0; i < nd->count; ++i) {
                int t = nd->ids[i];
                if (t < 0 || t >= ce.nTri) return fail("ball-tree leaf holds triangle index %d outside 0..%d", t, ce.nTri - 1);
                // The count is raised in the same test, so the second meeting of a triangle fails,
                // whether it is in another leaf or repeated in the same one.
                if (seen[t]++) return fail("triangle %d appears in two ball-tree leaves", t);
                const M5PrjTri &tr = ce.tris[t];
                for (const M5PrjBallNode *a : path)
                    for (int k = 0; k < 3; ++k)
                        if (!ballHolds(a->radius, a->centre, tr.verts[k]->pt))
                            return fail("ball of a ball-tree node does not enclose vertex %d of triangle %d", k, t);
            }
        } else {
            // Right goes on first so that left is popped first. Both get the depth that puts them
            // directly after the current node in the path.
            if (nd->right) stack.push_back({nd->right, it.depth + 1});
            if (nd->left) stack.push_back({nd->left, it.depth + 1});
        }
    }
    for (int t = 0; t < ce.nTri; ++t)
        if (ce.tris[t].state != -1 && !seen[t]) return fail("live triangle %d is in no ball-tree leaf", t);
    // A recorded node count of 0 or less is taken as not recorded, and the comparison is skipped.
    if (ce.nNodes > 0 && visited != ce.nNodes) return fail("ball tree has %lld nodes, the cell records %d", visited, ce.nNodes);
    return true;
}

// Checks one patch with its cell. The order matters: counts and arrays first, then vertices, then
// edge indices, then the triangles that refer to both. The region and tree checks come last
// because they use these indices and pointers without testing them again.
bool Checker::cell(const M5PrjMap *m, int f, int j) {
    const M5PrjFace &fc = m->faces[f];
    const M5PrjPatch &pa = fc.patches[j];
    const M5PrjTriCell &ce = m->cells[f][j];
    at("face %d patch %d", f, j);
    if (pa.nVerts < 0 || pa.nEdges < 0) return fail("negative count (verts %d, edges %d)", pa.nVerts, pa.nEdges);
    if (pa.nVerts > 0 && !pa.verts) return fail("%d verts but no array", pa.nVerts);
    if (pa.nEdges > 0 && !pa.edges) return fail("%d edges but no array", pa.nEdges);
    if (!box(pa.box, "patch")) return false;
    for (int v = 0; v < pa.nVerts; ++v) {
        if (!srfPt(pa.verts[v], "vertex", v)) return false;
        if (!boxHolds(pa.box, pa.verts[v].pt)) return fail("patch box does not enclose vertex %d", v);
        if (!boxHolds(m->box, pa.verts[v].pt)) return fail("map box does not enclose vertex %d", v);
        if (!ballHolds(m->ballRad, m->ballCtr, pa.verts[v].pt)) return fail("map ball does not enclose vertex %d", v);
    }
    at("face %d cell %d", f, j);
    // A cell stores its own face and patch numbers, and they must agree with its position in the
    // map's cell table.
    if (ce.face != f || ce.patch != j) return fail("cell records face %d patch %d", ce.face, ce.patch);
    if (ce.nTri < 0) return fail("negative triangle count %d", ce.nTri);
    if (ce.nTri > 0 && !ce.tris) return fail("%d triangles but no array", ce.nTri);
    if (!ball(ce.ballRad, ce.ballCtr, "cell")) return false;
    for (int e = 0; e < pa.nEdges; ++e) {
        const M5PrjEdge &ed = pa.edges[e];
        if (ed.vertA < 0 || ed.vertA >= pa.nVerts || ed.vertB < 0 || ed.vertB >= pa.nVerts)
            return fail("edge %d has vertex indices %d, %d outside 0..%d", e, ed.vertA, ed.vertB, pa.nVerts - 1);
        if (ed.sideA < -1 || ed.sideA >= ce.nTri || ed.sideB < -1 || ed.sideB >= ce.nTri)
            return fail("edge %d has side ids %d, %d outside -1..%d", e, ed.sideA, ed.sideB, ce.nTri - 1);
    }
    for (int t = 0; t < ce.nTri; ++t) {
        const M5PrjTri &tr = ce.tris[t];
        for (int k = 0; k < 3; ++k) {
            // Triangle corners are pointers, not indices, and must lie within this patch's own
            // vertex array. The edge test below compares these pointers.
            if (!tr.verts[k] || tr.verts[k] < pa.verts || tr.verts[k] >= pa.verts + pa.nVerts)
                return fail("triangle %d vertex %d does not point into the patch's verts", t, k);
            const M5PrjTriEdge *te = tr.edges[k];
            if (!te || !te->mark) return fail("triangle %d edge %d has no edge reference or mark", t, k);
            if (te->edge < -1 || te->edge >= pa.nEdges)
                return fail("triangle %d edge %d refers to patch edge %d outside -1..%d", t, k, te->edge, pa.nEdges - 1);
            // An edge reference of -1 means the triangle's side lies on no patch edge, so there
            // are no end points to compare.
            if (te->edge >= 0) {
                const M5PrjEdge &ed = pa.edges[te->edge];
                const M5SrfPt *a = &pa.verts[ed.vertA], *b = &pa.verts[ed.vertB];
                // Side k runs from corner k to the next one, so side 2 joins corners 2 and 0. The
                // patch edge may run either way, but it must use the very same vertex entries;
                // another vertex at an equal position does not count.
                const M5SrfPt *p = tr.verts[k], *q = tr.verts[(k + 1) % 3];
                if (!((a == p && b == q) || (a == q && b == p)))
                    return fail("triangle %d edge %d refers to patch edge %d with other end points", t, k, te->edge);
            }
            if (!ballHolds(ce.ballRad, ce.ballCtr, tr.verts[k]->pt)) return fail("cell ball does not enclose vertex %d of triangle %d", k, t);
            if (!ballHolds(tr.ballRad, tr.ballCtr, tr.verts[k]->pt)) return fail("ball of triangle %d does not enclose its vertex %d", t, k);
        }
        if (!ball(tr.ballRad, tr.ballCtr, "triangle")) return false;
        const double *n = tr.normal;
        if (!finite(n, 3)) return fail("triangle %d normal is not finite", t);
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (std::fabs(len - 1) > 1e-9) return fail("triangle %d normal is not unit (length %.12g)", t, len);
        const double *a = tr.verts[0]->pt, *b = tr.verts[1]->pt, *c = tr.verts[2]->pt;
        double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // Cross product of the two sides from corner 0: its length is twice the area and its
        // direction follows the turn of the corners.
        double w[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (!(wl > 0)) return fail("triangle %d has zero area", t);
        // Dividing by the length gives the cosine between the two normals. 1 - 1e-6 allows about
        // 0.0014 radians, or 0.08 degrees; a flipped normal gives -1 and fails.
        if ((w[0] * n[0] + w[1] * n[1] + w[2] * n[2]) / wl < 1 - 1e-6)
            return fail("triangle %d normal disagrees with the turn of its vertices", t);
    }
    // With no triangles the edge test above has already forced every side id to -1, so there are
    // no regions to close.
    if (ce.nTri > 0 && !regions(pa, ce)) return false;
    if (ce.bins && !tree(ce)) return false;
    return true;
}

// Loop ids run 0..k-1 in order (the polylines of one loop together); a
// loop of several polylines runs on from each one's end and closes on its
// start, and on a guide face every loop closes so.
bool Checker::loops(const M5PrjFace &fc, bool guide) {
    // Each round takes one group of neighbouring polylines with the same id and then jumps past
    // it. Ids 0, 0, 1 make two groups; 0, 1, 0 fails at the third, where 2 is due.
    for (int l = 0; l < fc.nLoops;) {
        const int id = fc.loops[l].loopId;
        const int want = l == 0 ? 0 : fc.loops[l - 1].loopId + 1;
        if (id != want) return fail("loop %d has id %d where %d is due", l, id, want);
        int end = l + 1;
        while (end < fc.nLoops && fc.loops[end].loopId == id) ++end;
        // A single polyline on a face without a guide grid may stay open, or have fewer than 2
        // points; its ends are not compared.
        if (end - l > 1 || guide) {
            for (int k = l; k < end; ++k)
                if (fc.loops[k].nPts < 2) return fail("loop %d (id %d) has %d points", k, id, fc.loops[k].nPts);
            for (int k = l + 1; k < end; ++k) {
                const M5PrjLoop &a = fc.loops[k - 1], &b = fc.loops[k];
                // The joint is measured in space, not in (u, v), with a fixed tolerance of 1e-12
                // that does not grow with the coordinates.
                if (dist(a.pts[a.nPts - 1].pt, b.pts[0].pt) > 1e-12)
                    return fail("loop %d (id %d) does not start where loop %d ends", k, id, k - 1);
            }
            const M5PrjLoop &first = fc.loops[l], &last = fc.loops[end - 1];
            const double gap = dist(last.pts[last.nPts - 1].pt, first.pts[0].pt);
            if (gap > 1e-12) return fail("trim loop id %d is open: its end lies %.3g from its start", id, gap);
        }
        l = end;
    }
    return true;
}

// A node grid only in the first patch, at least 2 x 2 points on rows of one
// v with u rising and v rising over the rows, covering every vertex of the
// face in (u, v).
bool Checker::grid(const M5PrjFace &fc) {
    for (int j = 1; j < fc.nPatches; ++j)
        if (fc.patches[j].grid || fc.patches[j].gridCols || fc.patches[j].gridRows)
            return fail("patch %d has a node grid (%d x %d), only the first may", j, fc.patches[j].gridRows, fc.patches[j].gridCols);
    if (fc.nPatches < 1) return true;
    const M5PrjPatch &pa = fc.patches[0];
    if (!pa.grid) {
        if (pa.gridCols || pa.gridRows) return fail("no node grid but a count of %d x %d", pa.gridRows, pa.gridCols);
        return true;
    }
    // The smallest grid spans one cell: two columns and two rows are needed for a range in both u
    // and v.
    if (pa.gridRows < 2 || pa.gridCols < 2) return fail("node grid count %d x %d, fewer than 2 x 2", pa.gridRows, pa.gridCols);
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (int r = 0; r < pa.gridRows; ++r) {
        const M5SrfPt *row = pa.grid[r];
        if (!row) return fail("node grid row %d is null", r);
        for (int c = 0; c < pa.gridCols; ++c) {
            // The node number in a message counts along the rows: row 2, point 3 of a grid with 5
            // columns is node 13.
            if (!srfPt(row[c], "node", r * pa.gridCols + c)) return false;
            // The comparisons with the row's first v and the first row's u are exact, with no
            // slack: nodes must carry identical values, so that column c has one u and row r one
            // v.
            if (row[c].v != row[0].v) return fail("node grid row %d changes v at point %d", r, c);
            if (c > 0 && !(row[c].u > row[c - 1].u)) return fail("node grid row %d does not rise in u at point %d", r, c);
            if (row[c].u != pa.grid[0][c].u) return fail("node grid row %d point %d is off the first row's u", r, c);
        }
        if (r > 0 && !(row[0].v > pa.grid[r - 1][0].v)) return fail("node grid row %d does not rise in v", r);
    }
    // Since u rises along the first row and v rises over the rows, the opposite corners give the
    // whole range.
    lo[0] = pa.grid[0][0].u, hi[0] = pa.grid[0][pa.gridCols - 1].u;
    lo[1] = pa.grid[0][0].v, hi[1] = pa.grid[pa.gridRows - 1][0].v;
    // The slack follows the width of the range: for a width of 100 it is 1e-9 * 101 + 1e-7, about
    // 2e-7.
    const double su = slack(hi[0] - lo[0]) + 1e-9 * (hi[0] - lo[0]), sv = slack(hi[1] - lo[1]) + 1e-9 * (hi[1] - lo[1]);
    for (int j = 0; j < fc.nPatches; ++j)
        for (int v = 0; v < fc.patches[j].nVerts; ++v) {
            const M5SrfPt &p = fc.patches[j].verts[v];
            if (p.u < lo[0] - su || p.u > hi[0] + su || p.v < lo[1] - sv || p.v > hi[1] + sv)
                return fail("node grid [%g, %g] x [%g, %g] does not cover vertex %d of patch %d at (%g, %g)", lo[0], hi[0],
                            lo[1], hi[1], v, j, p.u, p.v);
        }
    return true;
}

// Works from the outside in: the map's own arrays, box and ball, then each face with its loops and
// grid, then each patch with its cell. A map with no faces passes once its box and ball do.
bool Checker::map(const M5PrjMap *m) {
    if (!m) return fail("map is null");
    if (m->nFaces < 0) return fail("negative face count %d", m->nFaces);
    if (m->nFaces > 0 && (!m->faces || !m->cells)) return fail("%d faces but no face or cell array", m->nFaces);
    if (!box(m->box, "map") || !ball(m->ballRad, m->ballCtr, "map")) return false;
    for (int f = 0; f < m->nFaces; ++f) {
        const M5PrjFace &fc = m->faces[f];
        at("face %d", f);
        if (fc.nPatches < 0 || fc.nLoops < 0) return fail("negative count (patches %d, loops %d)", fc.nPatches, fc.nLoops);
        if (fc.nPatches > 0 && (!fc.patches || !m->cells[f])) return fail("%d patches but no patch or cell array", fc.nPatches);
        if (fc.nLoops > 0 && !fc.loops) return fail("%d loops but no array", fc.nLoops);
        // Loop points are tested before loops() runs, which reads the first and last point of a
        // polyline without looking at the array pointer.
        for (int l = 0; l < fc.nLoops; ++l) {
            const M5PrjLoop &lp = fc.loops[l];
            if (lp.nPts < 0 || (lp.nPts > 0 && !lp.pts)) return fail("loop %d has %d points and array %p", l, lp.nPts, (const void *)lp.pts);
            for (int i = 0; i < lp.nPts; ++i)
                if (!srfPt(lp.pts[i], "loop point", i)) return false;
        }
        if (fc.nPatches > 0 && fc.patches && !grid(fc)) return false;
        // A face counts as a guide face when its first patch has a node grid.
        if (!loops(fc, fc.nPatches > 0 && fc.patches && fc.patches[0].grid)) return false;
        for (int j = 0; j < fc.nPatches; ++j)
            if (!cell(m, f, j)) return false;
    }
    where.clear();
    return true;
}

}  // namespace

MapCheck checkMap(const M5PrjMap *map) {
    Checker c;
    // The returned flag is not needed here, since fail() has already written the outcome into
    // c.res.
    c.map(map);
    return c.res;
}

// Stops at the first surface that fails and puts its number in front of the message, as in
// "surface 2: face 0 patch 1: ...". Records without a map are skipped, so a set with no maps
// passes.
MapCheck checkSurfaceSet(const M5SrfRec *set, int n) {
    MapCheck r;
    if (n < 0 || (n > 0 && !set)) {
        r.ok = false;
        r.failure = "surface set with count " + std::to_string(n) + " and no records";
        return r;
    }
    for (int i = 0; i < n; ++i) {
        if (!set[i].map) continue;
        // A map without info is refused before the map itself is looked at.
        if (!set[i].info) {
            r.ok = false;
            r.failure = "surface " + std::to_string(i) + ": has a map but no info";
            return r;
        }
        r = checkMap(set[i].map);
        if (!r.ok) {
            r.failure = "surface " + std::to_string(i) + ": " + r.failure;
            return r;
        }
    }
    return r;
}

}  // namespace kelq
