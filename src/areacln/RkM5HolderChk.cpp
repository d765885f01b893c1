// Holder and shank clearance of one tool position against the part and
// check surfaces: the module decides whether anything needs checking and
// cuts the triangles down by boxes and bounding balls; the host's checks
// test the rest and turn the axis.
#include "areacln/M5Holder.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/records.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

int M5HolderSize(const M5MillTool *tool, double shankExtra, double *hr, double *hl) {
    char name[sizeof tool->holderName + 1];
    std::memcpy(name, tool->holderName, sizeof tool->holderName);
    name[sizeof tool->holderName] = '\0';
    int idx = -1;
    if (!RkStrIsBlank(name))
        if (int st = CmPlanIdxFromName(RgTargObj ? RgTargObj->rootIdx : 0, CMDB_KIND_HOLDER, name, &idx)) return st;
    if (idx < 1) {
        *hr = tool->shankRad;
        *hl = tool->shankLen + shankExtra;
        return 0;
    }
    double layer[3] = {0, 0, 0};
    if (int st = CmHolderInqLayer(idx, 0, layer)) return st;
    *hr = layer[1] * 0.5;
    *hl = layer[2];
    return 0;
}

namespace {

// Deepest level of the ball-tree walk (children and right-hand chain
// together); far beyond any tree the host builds, it only bounds a broken one.
constexpr int kMaxTreeDepth = 512;

// What every host check of one call receives.
struct HolderChk {
    double tol;
    double topAllowance;
    const M5ToolProfile *profile;
    const M5MillTool *tool;
    const double *tip;
    double *axis;
    // Filters.
    double tol10;
    double maxR;
    double box[6];
    bool vertical;
    double axisZ;
};

bool holderBoxPasses(const HolderChk &c, const double b[6]) {
    if (c.vertical) {
        if (b[0] - c.tol10 > c.box[1] || b[1] + c.tol10 < c.box[0]) return false;
        if (b[2] - c.tol10 > c.box[3] || b[3] + c.tol10 < c.box[2]) return false;
    }
    if (c.axisZ > 1e-12 && c.box[4] > c.maxR + b[5]) return false;
    if (c.axisZ < -1e-12 && b[4] - c.maxR > c.box[5]) return false;
    return true;
}

void holderChkTri(const HolderChk &c, const M5PrjTri *t) {
    if (t->state == -1) return;
    if (t->ballRad < 1e20 &&
        BallAxisBndChk(c.tol, c.topAllowance, c.profile, c.tool, 0, t->ballRad, t->ballCtr, c.tip, c.axis))
        return;
    M5AxisTriChk(c.tol, c.topAllowance, c.profile, c.tool, t, 0, c.tip, c.axis);
}

// Walks one cell's ball tree from `node`: a subtree whose ball the host
// finds clear is skipped, leaves test their triangles, the left subtree
// goes first and the right one follows in the loop.
void RkM5HolderChkTree(const HolderChk &c, const M5PrjTriCell *cell, const M5PrjBallNode *node, int depth) {
    for (; node && depth < kMaxTreeDepth; node = node->right, ++depth) {
        if (node->radius < 1e20 &&
            BallAxisBndChk(c.tol, c.topAllowance, c.profile, c.tool, 0, node->radius, node->centre, c.tip, c.axis))
            return;
        if (!node->left && !node->right) {
            for (int k = 0; node->ids && k < node->count; ++k) {
                int id = node->ids[k];
                if (id >= 0 && id < cell->nTri) holderChkTri(c, &cell->tris[id]);
            }
            return;
        }
        if (node->left) RkM5HolderChkTree(c, cell, node->left, depth + 1);
    }
}

// Tests every triangle of a cell that has no tree.
void RkM5HolderChkCell(const HolderChk &c, const M5PrjTriCell *cell) {
    for (int k = 0; k < cell->nTri; ++k) holderChkTri(c, &cell->tris[k]);
}

void holderChkSet(const HolderChk &c, int n, const M5SrfRec *srfs) {
    for (int s = 0; srfs && s < n; ++s) {
        const M5PrjMap *map = srfs[s].map;
        if (!map || !holderBoxPasses(c, map->box)) continue;
        for (int f = 0; map->faces && f < map->nFaces; ++f) {
            const M5PrjFace &face = map->faces[f];
            const M5PrjTriCell *cells = map->cells ? map->cells[f] : nullptr;
            for (int p = 0; face.patches && cells && p < face.nPatches; ++p) {
                if (!holderBoxPasses(c, face.patches[p].box)) continue;
                const M5PrjTriCell *cell = &cells[p];
                if (!cell->tris) continue;
                if (cell->bins) RkM5HolderChkTree(c, cell, cell->bins, 0);
                else RkM5HolderChkCell(c, cell);
            }
        }
    }
}


} // namespace

int RkM5HolderChkSrfs(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                      const M5CutCtl *cut, const double tip[3], double axis[3]) {
    (void)cut;
    if (!profile || !tool || !params || !tip || !axis) return 0;
    const double axis0[3] = {axis[0], axis[1], axis[2]};

    // The holder, or the shank without one. A host code of 1 would read as
    // "axis turned" and is returned as M5_HOLDER_HOST_ONE instead.
    double hr = 0, hl = 0;
    if (int st = M5HolderSize(tool, 0.0, &hr, &hl)) return st == 1 ? M5_HOLDER_HOST_ONE : st;

    HolderChk c{};
    c.tol = params->tol;
    c.topAllowance = params->topAllowance;
    c.profile = profile;
    c.tool = tool;
    c.tip = tip;
    c.axis = axis;
    c.tol10 = 0.1 * params->tol;
    if (hl < c.tol10 || hr < c.tol10 + tool->radius) return 0;
    if (!M5Finite3(tip) || !M5Finite3(axis0)) return 0;

    c.maxR = 0;
    for (int i = 0; profile->segs && i < profile->nSeg; ++i) c.maxR = std::fmax(c.maxR, M5SegExtent(profile->segs[i]));
    const double h = profile->top - profile->bottom;
    const double top[3] = {tip[0] + h * axis0[0], tip[1] + h * axis0[1], tip[2] + h * axis0[2]};
    M5BoxEmpty(c.box);
    M5BoxAddPt(c.box, tip);
    M5BoxAddPt(c.box, top);
    for (int k = 0; k < 3; ++k) c.box[2 * k] -= c.maxR, c.box[2 * k + 1] += c.maxR;
    c.vertical = std::fabs(axis0[2] - 1) < 1e-9 || std::fabs(axis0[2] + 1) < 1e-9;
    c.axisZ = axis0[2];

    holderChkSet(c, params->nPartSrf, params->partSrfs);
    holderChkSet(c, params->nCheckSrf, params->checkSrfs);

    for (int k = 0; k < 3; ++k)
        if (std::fabs(axis[k] - axis0[k]) >= 1e-6) return 1;
    return 0;
}
