// A neighbour surface continued past its end rulings, across them, as a
// small triangle patch that stops the tool's flank beyond the shared edge.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

namespace {

// True when every row (rows set) or every column ends where it began, within lim. One open line is
// enough for false, and so is a grid with no lines.
bool closedLines(const M5SrfGrid &g, bool rows, double lim) {
    const int n = rows ? g.nRows : g.nCols;
    for (int k = 0; k < n; ++k) {
        const M5SrfPt &a = rows ? g.rows[k][0] : g.rows[0][k];
        const M5SrfPt &b = rows ? g.rows[k][g.nCols - 1] : g.rows[g.nRows - 1][k];
        if (!near(load(a.pt), load(b.pt), lim)) return false;
    }
    return n > 0;
}

// The reach of a profile from the segment below its top one (the only
// one when there is a single segment).
double reachRadius(const M5ToolProfile *prof) {
    // A missing or empty profile reaches 0. With three segments the one at index 1 is read, with a
    // single one index 0. Kinds other than 1 and 3 reach as far as their arc does from the tool
    // axis: centre radius plus arc radius.
    if (!prof || prof->nSeg < 1 || !prof->segs) return 0;
    const M5ToolSeg &s = prof->segs[prof->nSeg >= 2 ? prof->nSeg - 2 : 0];
    if (s.kind == 1) return s.rHi;
    if (s.kind == 3) return s.radius;
    return s.arcCtrR + s.arcRad;
}

// Smallest squared distance from e to the pieces of a grid line.
double lineDist2(const M5SrfGrid &g, int ruleDir, int k, const double e[3]) {
    // For ruleDir 1 line k is column k and the walk goes down the rows; otherwise it is row k.
    // RkDistPtSeg gives squared distances, so the result must be compared with squared tolerances.
    const int n = ruleDir == 1 ? g.nRows : g.nCols;
    double best = 1e300;
    for (int j = 0; j + 1 < n; ++j) {
        const M5SrfPt &a = ruleDir == 1 ? g.rows[j][k] : g.rows[k][j];
        const M5SrfPt &b = ruleDir == 1 ? g.rows[j + 1][k] : g.rows[k][j + 1];
        double seg[6];
        std::memcpy(seg, a.pt, sizeof a.pt);
        std::memcpy(seg + 3, b.pt, sizeof b.pt);
        const double d = RkDistPtSeg(e, seg, nullptr, nullptr);
        if (d < best) best = d;
    }
    if (n == 1) {
        const M5SrfPt &a = g.rows[0][0];
        best = dist2(load(a.pt), load(e));
    }
    return best;
}

// The triangle keeps pointers to its vertices, not copies, so the points must outlive it. A
// squared cross product below 1e-12 marks it degenerate: state 1, with the normal left at its raw
// tiny length instead of unit length.
void makeTri(M5PrjTri *t, M5SrfPt *A, M5SrfPt *B, M5SrfPt *C) {
    t->verts[0] = A, t->verts[1] = B, t->verts[2] = C;
    t->edges[0] = t->edges[1] = t->edges[2] = nullptr;
    M5Vec n = cross(load(B->pt) - load(A->pt), load(C->pt) - load(A->pt));
    if (len2(n) >= 1e-12) {
        n = unit(n);
        t->state = 0;
    } else {
        t->state = 1;
    }
    // The normal is turned to B's side of the surface; the vertex order stays as given, so the
    // winding need not agree with the normal.
    if (dot(n, load(B->normal)) < 0) n = -n;
    store(n, t->normal);
    t->srcIndex = -1, t->reserved0 = -1;
    int32_t minus1 = -1;
    // The three 32-bit fields after the normal; loopId stays 0 as allocated.
    std::memcpy(&t->reserved1, &minus1, sizeof minus1);
    double c[3], r = 0;
    if (RkTriCirCen(A->pt, B->pt, C->pt, c, &r) == 0) {
        t->ballRad = r;
        M5Copy3(c, t->ballCtr);
    } else {
        t->ballRad = 1e20;
        t->ballCtr[0] = t->ballCtr[1] = t->ballCtr[2] = 0;
    }
}

} // namespace

int M5ExtendNbrSrf(double tol, M5SrfRec *nbr, const SwfPassCtx *ctx, const M5ToolProfile *prof, const double dir[3],
                   SwfNbrPatch *out) {
    if (!out) return 1;
    // Cleared before any other check, so each later return, refusal or "nothing to extend", leaves
    // null arrays. A status of 0 therefore doesn't promise a patch.
    out->extFirst = out->extLast = nullptr;
    out->tris = nullptr;
    if (!nbr || !ctx || !dir) return 1;
    // A host limit record may come without a grid: nothing to continue.
    if (!nbr->grid || !nbr->grid->rows) return 0;
    if (int st = M5SrfRuleDir(tol, nbr->info, dir, nbr)) return st;
    const M5SrfGrid *gp = nbr->grid;
    // M5SrfRuleDir can succeed on a plane and still leave ruleDir at -1; without rulings there is
    // no end to continue.
    if (nbr->ruleDir != 0 && nbr->ruleDir != 1) return 0;
    // Two lines each way are the minimum: push takes its direction from the second ruling, and a
    // strip of triangles needs two points along the ruling.
    if (!gp || !gp->rows || gp->nRows < 2 || gp->nCols < 2) return 0;
    const M5SrfGrid &g = *gp;
    const int rd = nbr->ruleDir;
    const M5SrfObjHead *head =
        nbr->info && nbr->info->srfObj ? static_cast<const M5SrfObjHead *>(nbr->info->srfObj) : nullptr;
    const double lim = 0.01 * tol;
    // Both the surface's own closed flag and the sampled points have to agree, since a grid may
    // cover only part of a closed surface.
    const bool rowsClosed = head && head->closedU == 1 && closedLines(g, true, lim);
    const bool colsClosed = head && head->closedV == 1 && closedLines(g, false, lim);
    // With column rulings and closed rows the first and last ruling coincide, so there is no free
    // end. The next test is the same for row rulings.
    if (rd == 1 && rowsClosed) return 0;
    if (rd == 0 && colsClosed) return 0;
    const int n = rd == 1 ? g.nRows : g.nCols;

    M5SrfPt *extFirst = nullptr, *extLast = nullptr;
    M5PrjTri *tris = nullptr;
    // The guards watch these pointer variables and free the arrays on any early return below.
    RkArrayGuard<M5SrfPt> gf(&extFirst, nullptr), gl(&extLast, nullptr);
    RkArrayGuard<M5PrjTri> gt(&tris, nullptr);
    if (int st = M5Alloc(&extFirst, n)) return st;
    if (int st = M5Alloc(&extLast, n)) return st;

    // Which side meets the pass surface.
    M5CutCtl cut;
    std::memset(&cut, 0, sizeof cut);
    cut.refAxis[2] = 1;
    // M_PI lies just above the limit that hasMaxTilt accepts in M5SrfCommonEdgeAxis2, so this sets
    // no tilt limit and the edge direction is never replaced by refAxis.
    cut.maxTilt = M_PI;
    SwfPassCtx other;
    std::memset(&other, 0, sizeof other);
    other.tol = ctx->tol;
    M5Copy3(ctx->refDir, other.refDir);
    other.valid = 1;
    other.drive = nbr;
    M5SrfPt edgePt;
    double axis[3];
    bool first = true, last = true;
    if (M5SrfCommonEdgeAxis(&cut, ctx, &other, &edgePt, axis)) {
        // Squared distances from the start of the shared edge to both end rulings. The nearer side
        // alone is extended; a difference within tol * tol, or no shared edge, keeps both.
        const double dF = lineDist2(g, rd, 0, edgePt.pt);
        const double dL = lineDist2(g, rd, rd == 1 ? g.nCols - 1 : g.nRows - 1, edgePt.pt);
        if (dF < dL - tol * tol)
            last = false;
        else if (dF > dL + tol * tol)
            first = false;
    }

    const double stock = nbr->info ? nbr->info->stock : 0;
    // With a reach of 5 and a stock of 0.5 the patch is 1.2 * (10 + 0.5) = 12.6 long.
    const double L = 1.2 * (2 * reachRadius(prof) + stock);
    // The whole point is copied first, so the new one keeps the normal of the end ruling, and only
    // its position moves outward. Where the two rulings are closer than tol the direction means
    // nothing and the point stays put.
    auto push = [&](const M5SrfPt &from, const M5SrfPt &inner, M5SrfPt *to) {
        *to = from;
        const M5Vec d = load(from.pt) - load(inner.pt);
        if (len2(d) >= tol * tol) store(load(from.pt) + L * unit(d), to->pt);
    };
    for (int j = 0; j < n; ++j) {
        if (rd == 1) {
            push(g.rows[j][0], g.rows[j][1], &extFirst[j]);
            push(g.rows[j][g.nCols - 1], g.rows[j][g.nCols - 2], &extLast[j]);
        } else {
            push(g.rows[0][j], g.rows[1][j], &extFirst[j]);
            push(g.rows[g.nRows - 1][j], g.rows[g.nRows - 2][j], &extLast[j]);
        }
    }

    const int nTri = 2 * (n - 1) * ((first ? 1 : 0) + (last ? 1 : 0));
    // Zeroed: every field the triangle record has beyond those set below
    // reads as nothing.
    if (int st = M5AllocZero(&tris, 4LL * (n - 1))) return st;
    // G and H hand out addresses inside the neighbour's own grid, so the finished triangles stay
    // valid only as long as that grid does.
    auto G = [&](int j) { return rd == 1 ? &g.rows[j][0] : &g.rows[0][j]; };
    auto H = [&](int j) { return rd == 1 ? &g.rows[j][g.nCols - 1] : &g.rows[g.nRows - 1][j]; };
    int t = 0;
    if (first)
        for (int j = 1; j < n; ++j) {
            // Each step makes a four-sided cell of two triangles. The vertex orders differ between
            // the branches so that the cross product comes out the same way on either side and for
            // either ruleDir: a step along a row crossed with a step along a column.
            M5SrfPt *F0 = &extFirst[j - 1], *F1 = &extFirst[j], *G0 = G(j - 1), *G1 = G(j);
            if (rd == 1) {
                makeTri(&tris[t++], F0, G0, G1);
                makeTri(&tris[t++], F0, G1, F1);
            } else {
                makeTri(&tris[t++], G0, F0, F1);
                makeTri(&tris[t++], G0, F1, G1);
            }
        }
    if (last)
        for (int j = 1; j < n; ++j) {
            M5SrfPt *K0 = &extLast[j - 1], *K1 = &extLast[j], *H0 = H(j - 1), *H1 = H(j);
            if (rd == 1) {
                makeTri(&tris[t++], H0, K0, K1);
                makeTri(&tris[t++], H0, K1, H1);
            } else {
                makeTri(&tris[t++], K0, H0, H1);
                makeTri(&tris[t++], K0, H1, K1);
            }
        }
    out->nPts = n;
    out->nTri = nTri;
    out->stock = stock;
    out->extFirst = extFirst, out->extLast = extLast, out->tris = tris;
    // Ownership has passed to out; nulling the locals keeps the guards from freeing the arrays.
    extFirst = extLast = nullptr;
    tris = nullptr;
    return 0;
}
