// The projection entries of KELQ_tlprj: exact contacts with triangles and
// edges, the box, ball and acceptance tests, and the search of a cell's
// ball tree.
#include "kelq/tlprj.h"
#include "tlprj_geom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace kelq_tlprj;

namespace {

bool finite3(const double *p) { return p && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

bool unitish(const double *v) {
    return finite3(v) && v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1e-24;
}

// The tool of the last profile seen on this thread, rebuilt when the
// segments change.
const Tool *toolOf(const M5ToolProfile *profile) {
    struct Cache {
        std::vector<M5ToolSeg> segs;
        Tool tool;
        bool ok = false;
    };
    thread_local Cache cache;
    if (!profile || profile->nSeg < 1 || !profile->segs) return nullptr;
    size_t n = static_cast<size_t>(profile->nSeg);
    if (cache.segs.size() != n || std::memcmp(cache.segs.data(), profile->segs, n * sizeof(M5ToolSeg)) != 0) {
        cache.segs.assign(profile->segs, profile->segs + n);
        cache.ok = buildTool(cache.segs.data(), profile->nSeg, cache.tool);
    }
    return cache.ok ? &cache.tool : nullptr;
}

bool poseOk(const double *axis, const double *tip, const double *dir) {
    return unitish(axis) && finite3(tip) && unitish(dir);
}

bool modeOk(int mode) { return mode >= 0 && mode <= 9; }

// Contact written as eight doubles: u, v, point, normal.
void writeContact(const Contact &c, const M5SrfPt *const v[3], const double *faceNormal, double *out) {
    double u = 0, w = 0;
    for (int i = 0; i < 3; ++i)
        if (v[i]) u += c.w[i] * v[i]->u, w += c.w[i] * v[i]->v;
    out[0] = u, out[1] = w;
    out[2] = c.pt[0], out[3] = c.pt[1], out[4] = c.pt[2];
    const double *n = c.normal;
    double fn[3];
    if (c.kind == kOnFace && faceNormal && finite3(faceNormal)) {
        double l = std::sqrt(faceNormal[0] * faceNormal[0] + faceNormal[1] * faceNormal[1] + faceNormal[2] * faceNormal[2]);
        if (l > 1e-12) {
            fn[0] = faceNormal[0] / l, fn[1] = faceNormal[1] / l, fn[2] = faceNormal[2] / l;
            n = fn;
        }
    }
    out[5] = n[0], out[6] = n[1], out[7] = n[2];
}

int triContact(const Tool &tool, const M5PrjTri *tri, const double *axis, const double *tip, const double *dir,
               double bound, double &s, double *contact) {
    if (!tri || !tri->verts[0] || !tri->verts[1] || !tri->verts[2]) return KELQ_TLPRJ_BAD_INPUT;
    const M5SrfPt *v[3] = {tri->verts[0], tri->verts[1], tri->verts[2]};
    for (const M5SrfPt *p : v)
        if (!finite3(p->pt) || !std::isfinite(p->u) || !std::isfinite(p->v)) return KELQ_TLPRJ_BAD_INPUT;
    Contact c;
    if (!contactTri(tool, tip, axis, dir, v[0]->pt, v[1]->pt, v[2]->pt, bound, c)) return KELQ_TLPRJ_NO_CONTACT;
    s = c.s;
    writeContact(c, v, tri->normal, contact);
    return 0;
}

bool ballRange(const Tool &tool, double rad, const double *ctr, const double *tip, const double *axis,
               const double *dir, double &lo, double &hi) {
    return boundRange(tool, tip, axis, dir, ctr, rad + 1e-9 * tool.size, lo, hi);
}

} // namespace

extern "C" int TlPrjBndBoxChk(double tol, int nSeg, const double (*segBoxes)[6], const double box[6], int mode,
                              const M5PrjCtl *limit) {
    (void)tol, (void)nSeg, (void)segBoxes, (void)mode, (void)limit;
    if (!box) return KELQ_TLPRJ_BAD_INPUT;
    for (int i = 0; i < 6; ++i)
        if (std::isnan(box[i])) return KELQ_TLPRJ_BAD_INPUT;
    // An empty box holds nothing.
    if (box[0] > box[1] || box[2] > box[3] || box[4] > box[5]) return KELQ_TLPRJ_NO_CONTACT;
    return 0;
}

extern "C" int BallBndCheck(double tol, const M5ToolProfile *profile, double ballRad, const double ballCtr[3],
                            const double tip[3], const double axis[3], const double dir[3], double *bestDist,
                            int mode, const M5PrjCtl *limit) {
    (void)tol;
    if (ballRad >= 1e20) return 0;
    const Tool *tool = toolOf(profile);
    if (!tool || !poseOk(axis, tip, dir) || !finite3(ballCtr) || !std::isfinite(ballRad)) return KELQ_TLPRJ_BAD_INPUT;
    double lo, hi;
    if (!ballRange(*tool, std::max(ballRad, 0.0), ballCtr, tip, axis, dir, lo, hi)) return KELQ_TLPRJ_NO_CONTACT;
    double best = bestDist && !std::isnan(*bestDist) ? *bestDist : 1e20;
    if (lo >= best) return KELQ_TLPRJ_NO_CONTACT;
    if (mode == 8 && limit && hi < limit->lower) return KELQ_TLPRJ_NO_CONTACT;
    return 0;
}

extern "C" int RkCutterPrjTri(double tol, const M5ToolProfile *profile, int mode, const double axis[3],
                              const double tip[3], const M5PrjTri *tri, const double dir[3], double *dist,
                              double *contact) {
    (void)tol;
    const Tool *tool = toolOf(profile);
    if (!tool || !dist || !contact || !modeOk(mode) || !poseOk(axis, tip, dir) || std::isnan(*dist))
        return KELQ_TLPRJ_BAD_INPUT;
    double s;
    int st = triContact(*tool, tri, axis, tip, dir, *dist, s, contact);
    if (st == 0) *dist = s;
    return st;
}

extern "C" int RkCutterPrjLine(double tol, const M5ToolProfile *profile, int mode, const double axis[3],
                               const double tip[3], const M5SrfPt *a, const M5SrfPt *b, const double dir[3],
                               double *dist, double *contact) {
    (void)tol;
    const Tool *tool = toolOf(profile);
    if (!tool || !dist || !contact || !a || !b || !modeOk(mode) || !poseOk(axis, tip, dir) || std::isnan(*dist))
        return KELQ_TLPRJ_BAD_INPUT;
    if (!finite3(a->pt) || !finite3(b->pt) || !std::isfinite(a->u + a->v + b->u + b->v)) return KELQ_TLPRJ_BAD_INPUT;
    Contact c;
    if (!contactSeg(*tool, tip, axis, dir, a->pt, b->pt, *dist, c)) return KELQ_TLPRJ_NO_CONTACT;
    const M5SrfPt *v[3] = {a, b, nullptr};
    writeContact(c, v, nullptr, contact);
    *dist = c.s;
    return 0;
}

extern "C" int TlPrjAppChk(double tol, int mode, const M5PrjCtl *limit, const double dir[3], const double tip[3],
                           double dist, const double *contact) {
    (void)tol, (void)dir, (void)tip;
    if (!std::isfinite(dist) || !contact) return KELQ_TLPRJ_BAD_INPUT;
    for (int i = 0; i < 8; ++i)
        if (!std::isfinite(contact[i])) return KELQ_TLPRJ_BAD_INPUT;
    if (mode == 8 && limit && (dist < limit->lower || dist > limit->upper)) return KELQ_TLPRJ_NO_CONTACT;
    return 0;
}

extern "C" int M5PrjBins(double tol, const M5ToolProfile *profile, int nSeg, const double (*segBoxes)[6], int mode,
                         const M5PrjCtl *limit, double farLimit, int cull, const M5PrjTriCell *cell,
                         const M5PrjBallNode *bins, const double axis[3], const double tip[3], const double dir[3],
                         double *dist, double *contact, double *contact2, int *triIdx) {
    (void)nSeg, (void)segBoxes;
    const Tool *tool = toolOf(profile);
    if (!tool || !cell || !dist || !contact2 || !triIdx || !modeOk(mode) || !poseOk(axis, tip, dir) ||
        std::isnan(*dist))
        return KELQ_TLPRJ_BAD_INPUT;
    if (!bins || cell->nTri < 1 || !cell->tris) return KELQ_TLPRJ_NO_CONTACT;
    // The reference point of the rejection rule, read before anything is
    // written (the two contacts may be one block).
    double ref[3] = {0, 0, 0};
    if (contact && finite3(contact + 2)) ref[0] = contact[2], ref[1] = contact[3], ref[2] = contact[4];
    const double Rs = std::isnan(farLimit) ? 1e20 : farLimit;
    double dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    const double D[3] = {dir[0] / dl, dir[1] / dl, dir[2] / dl};
    const bool culls = cull && (mode < 5 || mode == 8);

    double best = *dist;
    int bestTri = -1;
    double bestC[8];
    struct Item {
        const M5PrjBallNode *node;
        double lo;
    };
    std::vector<Item> stack;
    auto lower = [&](const M5PrjBallNode *n, double &lo) {
        if (!(n->radius < 1e20)) {
            lo = -INFINITY;
            return true;
        }
        double hi;
        if (!finite3(n->centre) || !ballRange(*tool, std::max(n->radius, 0.0), n->centre, tip, axis, dir, lo, hi))
            return false;
        return !(mode == 8 && limit && hi < limit->lower);
    };
    double lo0;
    if (lower(bins, lo0)) stack.push_back({bins, lo0});
    size_t visits = 0;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (it.lo >= best) continue;
        if (++visits > 4u * static_cast<size_t>(cell->nTri) + 1024) break;  // a tree that loops
        const M5PrjBallNode *n = it.node;
        if (!n->left && !n->right) {
            for (int i = 0; i < n->count && n->ids; ++i) {
                int id = n->ids[i];
                if (id < 0 || id >= cell->nTri) continue;
                const M5PrjTri &t = cell->tris[id];
                if (t.state == -1) continue;
                if (culls && t.normal[0] * D[0] + t.normal[1] * D[1] + t.normal[2] * D[2] > -1e-12) continue;
                if (t.ballRad < 1e20) {
                    double tlo, thi;
                    if (!finite3(t.ballCtr) || !ballRange(*tool, std::max(t.ballRad, 0.0), t.ballCtr, tip, axis, dir, tlo, thi) ||
                        tlo >= best)
                        continue;
                }
                double s, c[8];
                if (triContact(*tool, &t, axis, tip, dir, best, s, c) != 0) continue;
                if (TlPrjAppChk(tol, mode, limit, dir, tip, s, c) != 0) continue;
                if (s < -Rs) {
                    double a = D[0] * (c[2] - ref[0]) + D[1] * (c[3] - ref[1]) + D[2] * (c[4] - ref[2]);
                    double dn = D[0] * c[5] + D[1] * c[6] + D[2] * c[7];
                    if (a < -Rs || (dn < -1e-12 && a > Rs)) continue;
                }
                if (bestTri >= 0 && !(s < best - 1e-12)) continue;
                best = s, bestTri = id;
                std::memcpy(bestC, c, sizeof bestC);
            }
            continue;
        }
        // The nearer child is searched first (it is pushed last).
        Item kids[2];
        int nk = 0;
        for (const M5PrjBallNode *ch : {n->left, n->right}) {
            double lo;
            if (ch && lower(ch, lo) && lo < best) kids[nk++] = {ch, lo};
        }
        if (nk == 2 && kids[0].lo < kids[1].lo) std::swap(kids[0], kids[1]);
        for (int i = 0; i < nk; ++i) stack.push_back(kids[i]);
    }
    if (bestTri < 0) return KELQ_TLPRJ_NO_CONTACT;
    *dist = best;
    std::memcpy(contact2, bestC, sizeof bestC);
    *triIdx = bestTri;
    return 0;
}
