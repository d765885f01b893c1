// The projection entries of KELQ_tlprj: exact contacts with triangles and
// edges, the box, ball and acceptance tests, and the search of a cell's
// ball tree.
#include "kelq/tlprj.h"
#include "tlprj_geom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelq_tlprj;

namespace {

bool finite3(const double *p) { return p && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

bool unitish(const double *v) {
    return finite3(v) && v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1e-24;
}

// A node waiting in the tree search: its lower bound and its place in the
// depth-first walk.
struct BinsItem {
    const M5PrjBallNode *node;
    double lo;
    uint64_t path;
    int depth;
};

// What this thread keeps between calls: the tool of the last profile seen
// (rebuilt when the segments change), the pose of the last ball test (the
// module tests every cell of a map with one pose) and the tree search's
// scratch. Fetched once per entry by a call the compiler keeps, so that
// the uses inside are plain memory accesses rather than thread-local
// lookups.
struct ThreadState {
    std::vector<M5ToolSeg> segs;
    Tool tool;
    bool toolOk = false;
    uint64_t poseKey[9] = {};
    Pose pose{};
    bool poseOk = false;
    EdgeMemo memo;
    std::vector<BinsItem> heap;
};
[[gnu::noinline]] ThreadState &threadState() {
    thread_local ThreadState state;
    return state;
}

const Tool *toolOf(ThreadState &ts, const M5ToolProfile *profile) {
    if (!profile || profile->nSeg < 1 || !profile->segs) return nullptr;
    size_t n = static_cast<size_t>(profile->nSeg);
    if (ts.segs.size() != n || std::memcmp(ts.segs.data(), profile->segs, n * sizeof(M5ToolSeg)) != 0) {
        ts.segs.assign(profile->segs, profile->segs + n);
        ts.toolOk = buildTool(ts.segs.data(), profile->nSeg, ts.tool);
    }
    return ts.toolOk ? &ts.tool : nullptr;
}
const Tool *toolOf(const M5ToolProfile *profile) { return toolOf(threadState(), profile); }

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
               double bound, double &s, double *contact, EdgeMemo *memo = nullptr, const Pose *pose = nullptr) {
    if (!tri || !tri->verts[0] || !tri->verts[1] || !tri->verts[2]) return KELQ_TLPRJ_BAD_INPUT;
    const M5SrfPt *v[3] = {tri->verts[0], tri->verts[1], tri->verts[2]};
    for (const M5SrfPt *p : v)
        if (!finite3(p->pt) || !std::isfinite(p->u) || !std::isfinite(p->v)) return KELQ_TLPRJ_BAD_INPUT;
    Contact c;
    const void *ids[3] = {v[0], v[1], v[2]};
    if (pose ? !contactTri(tool, *pose, v[0]->pt, v[1]->pt, v[2]->pt, bound, c, memo, ids)
             : !contactTri(tool, tip, axis, dir, v[0]->pt, v[1]->pt, v[2]->pt, bound, c, memo, ids))
        return KELQ_TLPRJ_NO_CONTACT;
    s = c.s;
    writeContact(c, v, tri->normal, contact);
    return 0;
}

// The tool's bounding cylinder swept along D, for ruling triangles out
// before their exact contact: seen along D it lies within the capsule of
// radius rMax about the shadow of its axis segment, and no point of it
// reaches further along D than `ahead`.
struct Sweep {
    double u[3], v[3];      // unit vectors across D
    double a0[2], a1[2];    // shadow of the axis segment
    double reach, ahead;
    bool ok = false;
    Sweep(const Tool &tool, const double *tip, const double *axis, const double *D) {
        double al = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (!(al > 0)) return;
        double A[3] = {axis[0] / al, axis[1] / al, axis[2] / al};
        double ref[3] = {1, 0, 0};
        if (std::fabs(D[0]) > 0.9) ref[0] = 0, ref[1] = 1;
        double r = ref[0] * D[0] + ref[1] * D[1] + ref[2] * D[2];
        for (int k = 0; k < 3; ++k) u[k] = ref[k] - r * D[k];
        double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double &x : u) x /= ul;
        v[0] = D[1] * u[2] - D[2] * u[1], v[1] = D[2] * u[0] - D[0] * u[2], v[2] = D[0] * u[1] - D[1] * u[0];
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) lo[k] = tip[k] + tool.zMin * A[k], hi[k] = tip[k] + tool.zMax * A[k];
        a0[0] = dot(lo, u), a0[1] = dot(lo, v), a1[0] = dot(hi, u), a1[1] = dot(hi, v);
        double ad = A[0] * D[0] + A[1] * D[1] + A[2] * D[2];
        // Rounding allowance: the exact tests below accept within 1e-12.
        const double pad = 1e-9 * tool.size;
        reach = tool.rMax + pad;
        ahead = std::max(dot(lo, D), dot(hi, D)) + tool.rMax * std::sqrt(std::max(0.0, 1 - ad * ad)) + pad;
        ok = std::isfinite(reach) && std::isfinite(ahead) && std::isfinite(a0[0] + a0[1] + a1[0] + a1[1]);
    }
    static double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    // Squared distance from q to the segment a-b in the plane.
    static double segDist2(const double q[2], const double a[2], const double b[2]) {
        double ex = b[0] - a[0], ey = b[1] - a[1], l2 = ex * ex + ey * ey;
        double t = l2 > 0 ? std::clamp(((q[0] - a[0]) * ex + (q[1] - a[1]) * ey) / l2, 0.0, 1.0) : 0.0;
        double dx = q[0] - a[0] - t * ex, dy = q[1] - a[1] - t * ey;
        return dx * dx + dy * dy;
    }
    // False when the triangle can be touched only at or beyond `best`, or
    // never.
    bool mayTouch(const M5PrjTri &t, const double *D, double best) const {
        if (!ok) return true;
        double p[3][2], along = INFINITY;
        for (int i = 0; i < 3; ++i) {
            const double *x = t.verts[i]->pt;
            p[i][0] = dot(x, u), p[i][1] = dot(x, v);
            along = std::min(along, dot(x, D));
        }
        if (along - ahead >= best) return false;
        // The axis shadow's ends inside the triangle's shadow, or any edge
        // pair within reach.
        const double r2 = reach * reach;
        double area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
        for (const double *q : {a0, a1}) {
            int in = 0;
            for (int i = 0; i < 3; ++i) {
                const double *e0 = p[i], *e1 = p[(i + 1) % 3];
                double o = (e1[0] - e0[0]) * (q[1] - e0[1]) - (e1[1] - e0[1]) * (q[0] - e0[0]);
                in += area >= 0 ? o >= 0 : o <= 0;
            }
            if (in == 3) return true;
        }
        for (int i = 0; i < 3; ++i) {
            const double *e0 = p[i], *e1 = p[(i + 1) % 3];
            if (segDist2(p[i], a0, a1) <= r2 || segDist2(a0, e0, e1) <= r2 || segDist2(a1, e0, e1) <= r2) return true;
            // The axis shadow crossing the edge.
            double d0 = (a1[0] - a0[0]) * (e0[1] - a0[1]) - (a1[1] - a0[1]) * (e0[0] - a0[0]);
            double d1 = (a1[0] - a0[0]) * (e1[1] - a0[1]) - (a1[1] - a0[1]) * (e1[0] - a0[0]);
            double d2 = (e1[0] - e0[0]) * (a0[1] - e0[1]) - (e1[1] - e0[1]) * (a0[0] - e0[0]);
            double d3 = (e1[0] - e0[0]) * (a1[1] - e0[1]) - (e1[1] - e0[1]) * (a1[0] - e0[0]);
            if ((d0 <= 0) != (d1 <= 0) && (d2 <= 0) != (d3 <= 0)) return true;
        }
        return false;
    }
};

// The pose for tip, axis and dir, kept while they stay the same bit for bit.
const Pose *poseOf(ThreadState &ts, const double *tip, const double *axis, const double *dir) {
    const double *src[3] = {tip, axis, dir};
    uint64_t key[9];
    for (int i = 0; i < 3; ++i) std::memcpy(key + 3 * i, src[i], 3 * sizeof(double));
    bool same = ts.poseOk;
    for (int i = 0; i < 9 && same; ++i) same = key[i] == ts.poseKey[i];
    if (!same) {
        ts.poseOk = makePose(tip, axis, dir, ts.pose);
        std::memcpy(ts.poseKey, key, sizeof key);
    }
    return ts.poseOk ? &ts.pose : nullptr;
}

bool ballRange(const Tool &tool, const Pose &pose, double rad, const double *ctr, double &lo, double &hi) {
    return boundRange(tool, pose, ctr, rad + 1e-9 * tool.size, lo, hi);
}
// Whether ballRange gives a range that starts below best.
bool ballBelow(const Tool &tool, const Pose &pose, double rad, const double *ctr, double best) {
    return boundBelow(tool, pose, ctr, rad + 1e-9 * tool.size, best);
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
    ThreadState &ts = threadState();
    const Tool *tool = toolOf(ts, profile);
    if (!tool || !poseOk(axis, tip, dir) || !finite3(ballCtr) || !std::isfinite(ballRad)) return KELQ_TLPRJ_BAD_INPUT;
    double lo, hi;
    const Pose *pose = poseOf(ts, tip, axis, dir);
    if (!pose) return KELQ_TLPRJ_NO_CONTACT;
    double best = bestDist && !std::isnan(*bestDist) ? *bestDist : 1e20;
    const M5PrjCtl *band = TlPrjBand(mode, limit);
    // Without a band only whether the range starts below the best counts.
    if (!band) return ballBelow(*tool, *pose, std::max(ballRad, 0.0), ballCtr, best) ? 0 : KELQ_TLPRJ_NO_CONTACT;
    if (!ballRange(*tool, *pose, std::max(ballRad, 0.0), ballCtr, lo, hi)) return KELQ_TLPRJ_NO_CONTACT;
    if (lo >= best) return KELQ_TLPRJ_NO_CONTACT;
    if (hi < band->lower) return KELQ_TLPRJ_NO_CONTACT;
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
    const M5PrjCtl *band = TlPrjBand(mode, limit);
    if (band && (dist < band->lower || dist > band->upper)) return KELQ_TLPRJ_NO_CONTACT;
    return 0;
}

extern "C" int M5PrjBins(double tol, const M5ToolProfile *profile, int nSeg, const double (*segBoxes)[6], int mode,
                         const M5PrjCtl *limit, double farLimit, int cull, const M5PrjTriCell *cell,
                         const M5PrjBallNode *bins, const double axis[3], const double tip[3], const double dir[3],
                         double *dist, double *contact, double *contact2, int *triIdx) {
    (void)nSeg, (void)segBoxes;
    ThreadState &ts = threadState();
    const Tool *tool = toolOf(ts, profile);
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
    const M5PrjCtl *band = TlPrjBand(mode, limit);
    const Sweep sweep(*tool, tip, axis, D);
    // The module's ball test of the cell has mostly made this pose already.
    const Pose *posePtr = poseOf(ts, tip, axis, dir);
    if (!posePtr) return KELQ_TLPRJ_BAD_INPUT;
    const Pose pose = *posePtr;
    // Tangents of the underside bound only a tool moving tip first with a
    // convex underside; planes bound any other motion.
    const bool tipFirst = std::fabs(pose.D[0]) <= 1e-12 && std::fabs(pose.D[1]) <= 1e-12 && pose.D[2] < 0;
    // On a cell of triangles small beside the tool (their size guessed from
    // the root's ball and their number) the tighter bounds pay, and the
    // nearest bound is opened first; on a coarser one the walk goes depth
    // first, nearer ball first, with the balls' bounds alone.
    const bool fine = bins->radius < 1e20 && cell->nTri > 0 &&
                      bins->radius * std::sqrt(2 * M_PI / cell->nTri) < 0.2 * tool->rMax;
    const bool slabs = fine && tipFirst && !tool->lower.empty();
    EdgeMemo &memo = ts.memo;
    memo.reset();

    double best = *dist;
    int bestTri = -1;
    double bestC[8];
    // Where a triangle comes in the depth-first walk that opens the nearer
    // child (by its ball) first: contacts within 1e-12 of each other go to
    // the one met first in that walk, whatever order the search takes.
    struct Rank {
        uint64_t path;  // the turns from the root, first turn highest
        int slot;       // place in its leaf
        bool before(const Rank &o) const { return path != o.path ? path < o.path : slot < o.slot; }
    };
    Rank bestRank{~0ull, 0};
    using Item = BinsItem;
    // Nodes wait in a heap on their lower bounds (on a fine cell: the
    // nearest is opened first, and the search ends when none can hold a
    // nearer contact), else on a stack.
    std::vector<Item> &heap = ts.heap;
    heap.clear();
    const auto later = [](const Item &a, const Item &b) { return a.lo > b.lo; };
    // The bound of a node's ball (its rank in the walk) and the tighter one
    // of its ball cut to its slab.
    auto lower = [&](const M5PrjBallNode *n, double &ballLo, double &lo) {
        if (!(n->radius < 1e20)) {
            ballLo = lo = -INFINITY;
            return true;
        }
        double hi;
        if (!finite3(n->centre) || !ballRange(*tool, pose, std::max(n->radius, 0.0), n->centre, ballLo, hi))
            return false;
        if (band && hi < band->lower) return false;
        lo = ballLo;
        // A node of the host's maps also carries its slab.
        double slo;
        if (fine && n->reserved && lo < best) {
            const auto *sl = reinterpret_cast<const KelqNodeSlab *>(static_cast<intptr_t>(n->reserved));
            const double r = std::max(n->radius, 0.0);
            // A node as large as the tool gains from its slab only when it
            // is nearly flat; so does any node in other motions.
            const bool flat = sl->t1 - sl->t0 < 0.25 * r;
            if (slabs ? (flat || r < 0.5 * tool->rMax) && slabBound(*tool, pose, n->centre, r, sl->n, sl->t0, sl->t1, slo, best)
                      : flat && planeBound(*tool, pose, n->centre, r, sl->n, sl->t0, sl->t1, slo))
                lo = std::max(lo, slo);
        }
        return true;
    };
    auto planeOf = [&](const M5PrjTri &t, double &lo) {
        const double *a = t.verts[0]->pt, *b = t.verts[1]->pt, *c = t.verts[2]->pt;
        const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double nt[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
        const double l = std::sqrt(nt[0] * nt[0] + nt[1] * nt[1] + nt[2] * nt[2]);
        if (!(l > 0) || !std::isfinite(l)) return false;
        for (double &x : nt) x /= l;
        return planeBound(*tool, pose, a, 0, nt, 0, 0, lo);
    };
    double lo0, ball0;
    if (lower(bins, ball0, lo0)) heap.push_back({bins, lo0, 0, 0});
    size_t visits = 0;
    while (!heap.empty()) {
        if (fine) std::pop_heap(heap.begin(), heap.end(), later);
        const Item it = heap.back();
        heap.pop_back();
        if (it.lo >= best) {
            if (fine) break;
            continue;
        }
        if (++visits > 4u * static_cast<size_t>(cell->nTri) + 1024) break;  // a tree that loops
        const M5PrjBallNode *n = it.node;
        if (!n->left && !n->right) {
            for (int i = 0; i < n->count && n->ids; ++i) {
                int id = n->ids[i];
                if (id < 0 || id >= cell->nTri) continue;
                const M5PrjTri &t = cell->tris[id];
                if (t.state == -1) continue;
                if (culls && t.normal[0] * D[0] + t.normal[1] * D[1] + t.normal[2] * D[2] > -1e-12) continue;
                const bool corners = t.verts[0] && t.verts[1] && t.verts[2];
                const auto ballFails = [&] {
                    if (!(t.ballRad < 1e20)) return false;
                    return !finite3(t.ballCtr) || !ballBelow(*tool, pose, std::max(t.ballRad, 0.0), t.ballCtr, best);
                };
                double alo;
                if (fine) {
                    // The tangent bounds first: on small triangles they prune
                    // most, and the ball is left for what they pass.
                    if (corners && axialBound(*tool, pose, t.verts[0]->pt, t.verts[1]->pt, t.verts[2]->pt, alo, best) &&
                        alo >= best)
                        continue;
                    // Any other motion: the bound from the triangle's plane.
                    if (corners && !tipFirst && planeOf(t, alo) && alo >= best) continue;
                    if (ballFails()) continue;
                } else {
                    // A triangle large beside the tool: its ball, then the
                    // bound from its nearest point to the axis alone.
                    if (ballFails()) continue;
                    if (corners && axialBound(*tool, pose, t.verts[0]->pt, t.verts[1]->pt, t.verts[2]->pt, alo, -INFINITY) &&
                        alo >= best)
                        continue;
                }
                if (corners && !sweep.mayTouch(t, D, best)) continue;
                // In other motions a large triangle's plane, touched by the
                // tool's hull, bounds its contact before the exact test.
                if (!fine && corners && !tipFirst && planeOf(t, alo) && alo >= best) continue;
                // A triangle met earlier in the walk takes a tie: look for
                // its contact up to the tie's reach.
                const Rank rank{it.path, i};
                const bool earlier = bestTri >= 0 && rank.before(bestRank);
                double s, c[8];
                if (triContact(*tool, &t, axis, tip, dir, earlier ? std::nextafter(best + 1e-12, INFINITY) : best, s, c,
                               &memo, &pose) != 0)
                    continue;
                if (TlPrjAppChk(tol, mode, limit, dir, tip, s, c) != 0) continue;
                if (s < -Rs) {
                    double a = D[0] * (c[2] - ref[0]) + D[1] * (c[3] - ref[1]) + D[2] * (c[4] - ref[2]);
                    double dn = D[0] * c[5] + D[1] * c[6] + D[2] * c[7];
                    if (a < -Rs || (dn < -1e-12 && a > Rs)) continue;
                }
                if (bestTri >= 0 && !(s < best - 1e-12) && !(earlier && s <= best + 1e-12)) continue;
                best = s, bestTri = id, bestRank = rank;
                std::memcpy(bestC, c, sizeof bestC);
            }
            continue;
        }
        const M5PrjBallNode *kids[2] = {n->left, n->right};
        double ballLo[2] = {0, 0}, lo[2] = {0, 0};
        bool keep[2] = {false, false};
        for (int k = 0; k < 2; ++k) keep[k] = kids[k] && lower(kids[k], ballLo[k], lo[k]) && lo[k] < best;
        // The walk's first turn: the child whose ball is nearer, the right
        // one on a tie.
        const int first = keep[0] && keep[1] && ballLo[0] < ballLo[1] ? 0 : 1;
        // Depth first, the first turn is pushed last.
        for (int k : {1 - first, first}) {
            if (!keep[k]) continue;
            const M5PrjBallNode *ch = kids[k];
            const uint64_t turn = k == first || it.depth >= 63 ? 0 : 1ull << (63 - it.depth);
            heap.push_back({ch, lo[k], it.path | turn, it.depth + 1});
            if (fine) std::push_heap(heap.begin(), heap.end(), later);
            // Its children (with the slabs beside them) are read when it is
            // opened: start fetching them now.
            for (const M5PrjBallNode *g : {ch->left, ch->right})
                if (g) __builtin_prefetch(g), __builtin_prefetch(reinterpret_cast<const char *>(g) + 64);
        }
    }
    if (bestTri < 0) return KELQ_TLPRJ_NO_CONTACT;
    *dist = best;
    std::memcpy(contact2, bestC, sizeof bestC);
    *triIdx = bestTri;
    return 0;
}
