// The ruling direction and shape class of a swarf drive surface: from its
// common edge with a neighbour (quick test) or from its sample grid.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Vec.h"

#include "kelq/CamGeom.h"
#include "kelq/Db.h"

#include <cmath>
#include <cstring>

namespace {

const M5SrfObjHead *headOf(const M5SrfInfo *info) {
    return info && info->srfObj ? static_cast<const M5SrfObjHead *>(info->srfObj) : nullptr;
}

bool isPlane(const M5SrfInfo *info) {
    const M5SrfObjHead *h = headOf(info);
    return h && h->srfType == M5SRF_OBJ_PLANE;
}

M5Vec at(const M5SrfGrid &g, int r, int c) { return load(g.rows[r][c].pt); }

// Every grid normal within a squared distance of 1e-6 of the first one.
bool normalsAgree(const M5SrfGrid &g) {
    const M5Vec n0 = load(g.rows[0][0].normal);
    for (int r = 0; r < g.nRows; ++r)
        for (int c = 0; c < g.nCols; ++c)
            if (dist2(load(g.rows[r][c].normal), n0) >= 1e-6) return false;
    return true;
}

bool usableGrid(const M5SrfGrid *g) { return g && g->rows && g->nRows >= 1 && g->nCols >= 1; }

// The ruling direction from the corner at (r, c) whose grid sides run to
// (r, c2) along the row and to (r2, c) along the column: -1 undecided.
int cornerDir(const M5SrfGrid &g, const M5Vec &e, int r, int c, int r2, int c2) {
    const M5Vec p = at(g, r, c);
    const M5Vec d1 = unit(at(g, r, c2) - p), d2 = unit(at(g, r2, c) - p);
    const double c1 = std::fabs(dot(e, d1)), cc2 = std::fabs(dot(e, d2));
    if (c1 > 0.999) return 0;
    if (cc2 > 0.999) return 1;
    if (c1 > 0.984 && cc2 < 0.866) return 0;
    if (c1 < 0.866 && cc2 > 0.984) return 1;
    return -1;
}

// Whether every line of one family of the grid is straight within tol,
// with the direction of the last line measured. Columns count their
// degenerate lines (a second one makes the family not straight); rows
// skip theirs.
bool familyStraight(const M5SrfGrid &g, double tol, bool columns, M5Vec *last) {
    const int nLines = columns ? g.nCols : g.nRows, nAlong = columns ? g.nRows : g.nCols;
    auto pt = [&](int line, int k) { return columns ? at(g, k, line) : at(g, line, k); };
    int degenerate = 0;
    for (int l = 0; l < nLines; ++l) {
        M5Vec d = pt(l, nAlong - 1) - pt(l, 0);
        *last = d;
        if (len2(d) < tol * tol) {
            if (columns && ++degenerate >= 2) return false;
            continue;
        }
        d = unit(d);
        *last = d;
        const M5Vec p0 = pt(l, 0);
        for (int k = 1; k + 1 < nAlong; ++k) {
            const M5Vec e = pt(l, k) - p0;
            if (len2(e) - dot(e, d) * dot(e, d) > tol * tol) return false;
        }
    }
    return true;
}

} // namespace

int M5SrfFlatClass(const M5SrfRec *srf) {
    const M5SrfGrid *g = srf ? srf->grid : nullptr;
    if (!usableGrid(g)) return M5SRF_CURVED;
    if ((g->nRows == 2 && g->nCols == 2) || isPlane(srf->info)) return M5SRF_FLAT;
    return normalsAgree(*g) ? M5SRF_FLAT : M5SRF_CURVED;
}

int M5SrfRuleDirQuick(double tol, M5SrfRec *srf, M5SrfRec *other) {
    if (!srf || !other || !usableGrid(srf->grid)) return 1;
    M5CutCtl cut;
    std::memset(&cut, 0, sizeof cut);
    cut.refAxis[2] = 1;
    cut.maxTilt = M_PI;
    cut.minTilt = 0;
    SwfPassCtx a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    a.tol = b.tol = tol;
    a.valid = b.valid = 1;
    a.drive = srf;
    b.drive = other;
    double axis[3];
    if (!M5SrfCommonEdgeAxis(&cut, &a, &b, nullptr, axis)) return 1;
    const M5Vec e = load(axis);
    const M5SrfGrid &g = *srf->grid;
    if (srf->ruleDir == -1) srf->ruleDir = cornerDir(g, e, 0, 0, g.nRows - 1, g.nCols - 1);
    if (srf->ruleDir == -1) srf->ruleDir = cornerDir(g, e, g.nRows - 1, g.nCols - 1, 0, 0);
    if (srf->ruleDir == -1) return 1;
    srf->shapeClass = M5SrfFlatClass(srf);
    return 0;
}

int M5SrfRuleDir(double tol, const M5SrfInfo *info, const double dir[3], M5SrfRec *srf) {
    if (!srf) return 1;
    if (srf->ruleDir != -1) return 0;
    const M5SrfGrid *gp = srf->grid;
    // Without a grid (a host limit record may have none) nothing is decided.
    if (!usableGrid(gp) || (gp->nCols < 2 && gp->nRows < 2) || !dir) return 1;
    const M5SrfGrid &g = *gp;
    const M5SrfObjHead *head = headOf(info);
    const bool thin = g.nRows < 2 || g.nCols < 2;
    const bool plane = isPlane(info);
    const M5Vec d = load(dir);
    int ruleDir = -1;
    if (!thin && ((g.nRows == 2 && g.nCols == 2) || (head && head->degU == 1 && head->degV == 1))) {
        // Bilinear: the grid side that runs closer to dir carries the rulings.
        const M5Vec dC = at(g, 1, 0) - at(g, 0, 0), dR = at(g, 0, 1) - at(g, 0, 0);
        const double lc = len2(dC), lr = len2(dR);
        const double qc = lc > 0 ? dot(d, dC) * dot(d, dC) / lc : 0, qr = lr > 0 ? dot(d, dR) * dot(d, dR) / lr : 0;
        ruleDir = qc > qr ? 1 : 0;
    } else {
        M5Vec colDir, rowDir;
        const bool cols = familyStraight(g, tol, true, &colDir);
        const bool rows = familyStraight(g, tol, false, &rowDir);
        if (cols != rows) {
            ruleDir = cols ? 1 : 0;
        } else {
            const double cc = dot(colDir, d), cr = dot(rowDir, d);
            if (cc > 0.999999 && cr < 1e-6)
                ruleDir = 1;
            else if (cc < 1e-6 && cr > 0.999999)
                ruleDir = 0;
            else if (std::fabs(cc) > std::fabs(cr) + 1e-12 && g.nRows <= g.nCols)
                ruleDir = 1;
            else if (std::fabs(cr) > std::fabs(cc) + 1e-12 && g.nCols <= g.nRows)
                ruleDir = 0;
        }
        if (ruleDir == -1) {
            if (!plane) return 1;
            srf->shapeClass = M5SRF_FLAT;
            return 0;
        }
    }
    srf->ruleDir = ruleDir;

    // Shape class.
    if ((g.nRows == 2 && g.nCols == 2) || plane) {
        srf->shapeClass = M5SRF_FLAT;
        return 0;
    }
    // One row or one column: there is no step across the rulings to bend.
    int varIdx = 0;
    if (thin || !info || CdObjVarGetIdx(info->objIdx, CD_VAR_SURFACE, &varIdx) != 0) {
        srf->shapeClass = M5SRF_CURVED;
        return 0;
    }
    double across[3];
    store(ruleDir == 1 ? at(g, 0, 1) - at(g, 0, 0) : at(g, 1, 0) - at(g, 0, 0), across);
    int side = 0;
    if (RkCrossConvex(info->srfObj, g.rows[0][0].u, g.rows[0][0].v, across, &side) != 0)
        srf->shapeClass = M5SRF_FLAT;
    else
        srf->shapeClass = side == 1 ? M5SRF_SIDE_POS : side == -1 ? M5SRF_SIDE_NEG : M5SRF_FLAT;
    if ((side == 1 || side == -1) && normalsAgree(g)) srf->shapeClass = M5SRF_FLAT;
    return 0;
}
