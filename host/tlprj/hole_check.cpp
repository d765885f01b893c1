// Move checks of the tool-projection library: the box of the surfaces in
// use, clearance points above it, and the hole check of a move polyline
// (the tool swept along it against the surfaces' triangles, a lifted
// polyline in place of one that cuts in).
#include "kelq/Core.h"
#include "kelq/testing/tlprj.h"
#include "kelq/tlprj.h"

#include "tlprj_geom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace kelq_tlprj;

namespace {

struct MoveState {
    bool haveBox = false;
    double box[6] = {0, 0, 0, 0, 0, 0};
    int clearMode = KELQ_CLEAR_ABOVE_BOX;
    double clearValue = 10.0;
    long long clearCalls = 0;
    long long holeChecks = 0;
    long long holeFailNth = 0;
} g;

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One triangle of a patch region, with its box.
struct Tri {
    const double *v[3];
    double lo[3], hi[3];
};

// The triangles of the regions of every patch of the faces given: each
// region is bounded by the edges that carry its id on a side; its boundary
// is chained and fanned from its first vertex (a triangle stays itself).
void collectTris(int nMaps, const int *faceCounts, M5PrjFace *const *faceArrays, std::vector<Tri> &out) {
    for (int m = 0; m < nMaps; ++m) {
        const M5PrjFace *faces = faceArrays ? faceArrays[m] : nullptr;
        if (!faces || !faceCounts) continue;
        for (int f = 0; f < faceCounts[m]; ++f)
            for (int p = 0; p < faces[f].nPatches; ++p) {
                const M5PrjPatch &pa = faces[f].patches[p];
                if (!pa.edges || !pa.verts) continue;
                int maxId = -1;
                for (int e = 0; e < pa.nEdges; ++e) maxId = std::max({maxId, pa.edges[e].sideA, pa.edges[e].sideB});
                std::vector<std::vector<int>> reg((size_t)maxId + 1);
                for (int e = 0; e < pa.nEdges; ++e) {
                    const M5PrjEdge &ed = pa.edges[e];
                    if (ed.sideA >= 0) reg[(size_t)ed.sideA].push_back(e);
                    if (ed.sideB >= 0 && ed.sideB != ed.sideA) reg[(size_t)ed.sideB].push_back(e);
                }
                for (const std::vector<int> &es : reg) {
                    if (es.size() < 3) continue;
                    // Chain the boundary: vertex after vertex along unused edges.
                    std::vector<int> ring;
                    std::vector<char> used(es.size(), 0);
                    int cur = pa.edges[es[0]].vertA, next = pa.edges[es[0]].vertB;
                    used[0] = 1;
                    ring.push_back(cur);
                    while (next != ring[0] && ring.size() <= es.size()) {
                        ring.push_back(next);
                        bool found = false;
                        for (size_t k = 0; k < es.size() && !found; ++k) {
                            if (used[k]) continue;
                            const M5PrjEdge &ed = pa.edges[es[k]];
                            if (ed.vertA == next || ed.vertB == next) {
                                used[k] = 1;
                                next = ed.vertA == next ? ed.vertB : ed.vertA;
                                found = true;
                            }
                        }
                        if (!found) break;
                    }
                    for (size_t k = 1; k + 1 < ring.size(); ++k) {
                        const int ids[3] = {ring[0], ring[k], ring[k + 1]};
                        bool ok = true;
                        for (int id : ids) ok = ok && id >= 0 && id < pa.nVerts;
                        if (!ok) continue;
                        Tri t;
                        for (int c = 0; c < 3; ++c) t.v[c] = pa.verts[ids[c]].pt;
                        for (int c = 0; c < 3; ++c) {
                            t.lo[c] = std::min({t.v[0][c], t.v[1][c], t.v[2][c]});
                            t.hi[c] = std::max({t.v[0][c], t.v[1][c], t.v[2][c]});
                        }
                        out.push_back(t);
                    }
                }
            }
    }
}

// What one hole check works with.
struct Sweep {
    Tool tool;
    double reach = 0;   // radius of a ball about the tip that holds the tool
    double allow = 0;   // overlap accepted (contact tolerance of the cuts' ends)
    double step = 0;    // longest step between tested positions
    double angStep = 0; // largest axis turn between tested positions, 0 none
    std::vector<Tri> tris;

    // Depth by which the tool standing at tip on axis overlaps triangle t:
    // the smaller of the lift along the axis and the push back along the
    // triangle's normal that frees it; 0 without overlap.
    double overlap(const double tip[3], const double axis[3], const Tri &t) const {
        const double down[3] = {-axis[0], -axis[1], -axis[2]};
        Contact c;
        if (!contactTri(tool, tip, axis, down, t.v[0], t.v[1], t.v[2], 1e20, c) || !(c.s < 0)) return 0;
        const double sDown = c.s;
        if (!contactTri(tool, tip, axis, axis, t.v[0], t.v[1], t.v[2], 1e20, c) || !(c.s < 0)) return 0;
        double e1[3], e2[3], n[3];
        for (int k = 0; k < 3; ++k) e1[k] = t.v[1][k] - t.v[0][k], e2[k] = t.v[2][k] - t.v[0][k];
        n[0] = e1[1] * e2[2] - e1[2] * e2[1], n[1] = e1[2] * e2[0] - e1[0] * e2[2], n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        const double len = std::sqrt(dot3(n, n));
        double depth = -sDown;
        if (len > 1e-15) {
            // Either side of the triangle: the shorter push frees the tool.
            for (double sgn : {1.0, -1.0}) {
                const double into[3] = {-sgn * n[0] / len, -sgn * n[1] / len, -sgn * n[2] / len};
                if (contactTri(tool, tip, axis, into, t.v[0], t.v[1], t.v[2], 1e20, c))
                    depth = std::min(depth, c.s < 0 ? -c.s : 0.0);
            }
        }
        return depth;
    }

    // True when the tool at tip on axis overlaps a triangle by more than allow.
    bool hits(const double tip[3], const double axis[3]) const {
        // The tool's box: its axis segment widened by its largest radius.
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            const double a = tip[k] + tool.zMin * axis[k], b = tip[k] + tool.zMax * axis[k];
            lo[k] = std::min(a, b) - tool.rMax, hi[k] = std::max(a, b) + tool.rMax;
        }
        for (const Tri &t : tris) {
            bool apart = false;
            for (int k = 0; k < 3 && !apart; ++k) apart = t.hi[k] < lo[k] || t.lo[k] > hi[k];
            if (!apart && overlap(tip, axis, t) > allow) return true;
        }
        return false;
    }

    // True when the tool moving along the polyline overlaps the surfaces
    // between its first and its last point (both ends themselves excluded).
    bool blocked(const std::vector<M5CutLoc> &pl) const {
        const int n = (int)pl.size();
        for (int i = 0; i + 1 < n; ++i) {
            const M5CutLoc &a = pl[(size_t)i], &b = pl[(size_t)i + 1];
            const double len = std::sqrt((b.tip[0] - a.tip[0]) * (b.tip[0] - a.tip[0]) +
                                         (b.tip[1] - a.tip[1]) * (b.tip[1] - a.tip[1]) +
                                         (b.tip[2] - a.tip[2]) * (b.tip[2] - a.tip[2]));
            long long k = (long long)std::ceil(len / step);
            if (angStep > 1e-12) {
                const double c = std::clamp(dot3(a.axis, b.axis), -1.0, 1.0);
                k = std::max(k, (long long)std::ceil(std::acos(c) / angStep));
            }
            k = std::clamp(k, 1LL, 100000LL);
            for (long long j = 0; j <= k; ++j) {
                if ((i == 0 && j == 0) || (i + 2 == n && j == k)) continue;
                if (j == 0 && i > 0) continue;  // tested as the end of the previous segment
                const double t = (double)j / (double)k;
                double tip[3], ax[3];
                for (int q = 0; q < 3; ++q)
                    tip[q] = a.tip[q] + t * (b.tip[q] - a.tip[q]), ax[q] = a.axis[q] + t * (b.axis[q] - a.axis[q]);
                double al = std::sqrt(dot3(ax, ax));
                if (al < 1e-12) std::memcpy(ax, a.axis, sizeof ax), al = std::sqrt(dot3(ax, ax));
                if (!(al > 1e-12)) return true;
                for (double &v : ax) v /= al;
                if (hits(tip, ax)) return true;
            }
        }
        return false;
    }
};

} // namespace

extern "C" int CmDrillSetBndSrf(const double box[6]) {
    if (!box) return KELQ_TLPRJ_BAD_INPUT;
    std::memcpy(g.box, box, sizeof g.box);
    g.haveBox = true;
    return 0;
}

extern "C" int CmMov2SetupClr(void *context, const double p[3], int a, double c[3], int b, double *h) {
    (void)context, (void)a, (void)b;
    ++g.clearCalls;
    if (!p || !c || !h) return 0;
    double z;
    if (g.clearMode == KELQ_CLEAR_ABSOLUTE) {
        z = g.clearValue;
    } else if (g.clearMode == KELQ_CLEAR_ABOVE_BOX && g.haveBox && g.box[4] <= g.box[5] && std::fabs(g.box[5]) < 1e19) {
        z = g.box[5] + g.clearValue;
    } else {
        return 0;
    }
    c[0] = p[0], c[1] = p[1], c[2] = std::max(z, p[2]);
    *h = z - p[2];
    return 1;
}

extern "C" int M5HoleMakeCheck(int reserved, int *n, M5CutLoc **pts, const M5ToolProfile *profile,
                               const M5HoleChkSet *set, int nMaps, const int *faceCounts,
                               M5PrjFace *const *faceArrays) {
    (void)reserved;
    ++g.holeChecks;
    if (g.holeFailNth > 0 && g.holeChecks == g.holeFailNth) return KELQ_HOLE_BLOCKED;
    if (!n || !pts || !profile || !set || (*n > 0 && !*pts) || nMaps < 0) return KELQ_TLPRJ_BAD_INPUT;
    if (*n < 2 || nMaps == 0) return 0;

    Sweep s;
    if (!buildTool(profile->segs, profile->nSeg, s.tool)) return KELQ_TLPRJ_BAD_INPUT;
    const double r = s.tool.rMax;
    s.reach = std::sqrt(r * r + std::max(std::fabs(s.tool.zMax), std::fabs(s.tool.zMin)) *
                                    std::max(std::fabs(s.tool.zMax), std::fabs(s.tool.zMin))) + r;
    s.allow = KELQ_HOLE_ALLOWANCE * r;
    s.step = std::max(0.25 * r, 1e-3);
    s.angStep = set->angStep;
    collectTris(nMaps, faceCounts, faceArrays, s.tris);

    std::vector<M5CutLoc> pl(*pts, *pts + *n);
    for (const M5CutLoc &q : pl)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(q.tip[k]) || !std::isfinite(q.axis[k])) return KELQ_TLPRJ_BAD_INPUT;
    if (!s.blocked(pl)) return 0;

    // Lifted: straight up from the first point to a safe height over the
    // surfaces under the move, across, and straight down to the last point.
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300}, top = -1e300;
    for (const M5CutLoc &q : pl)
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], q.tip[k] - s.reach), hi[k] = std::max(hi[k], q.tip[k] + s.reach);
    for (const Tri &t : s.tris)
        if (!(t.hi[0] < lo[0] || t.lo[0] > hi[0] || t.hi[1] < lo[1] || t.lo[1] > hi[1])) top = std::max(top, t.hi[2]);
    const M5CutLoc &first = pl.front(), &last = pl.back();
    const double clear = set->clear > 1e-12 ? set->clear : r;
    const double H = std::max({top + clear, first.tip[2], last.tip[2]});
    std::vector<M5CutLoc> up;
    up.push_back(first);
    M5CutLoc q = first;
    q.tip[2] = H;
    if (H - first.tip[2] > 1e-9) up.push_back(q);
    q = last;
    q.tip[2] = H;
    if (H - last.tip[2] > 1e-9) up.push_back(q);
    up.push_back(last);
    if (s.blocked(up)) return KELQ_HOLE_BLOCKED;

    // The new array first, then the old one freed: a replaced polyline
    // never comes back at its old address.
    M5CutLoc *fresh = nullptr;
    if (RkMemAlloc((int)(up.size() * sizeof(M5CutLoc)), &fresh) != 0) return KELQ_MEM_NOMEM;
    std::memcpy(fresh, up.data(), up.size() * sizeof(M5CutLoc));
    RkMemFree(pts);
    *pts = fresh;
    *n = (int)up.size();
    return 0;
}

extern "C" void KelqSetClearance(int mode, double value) {
    g.clearMode = mode;
    g.clearValue = value;
}

extern "C" void KelqMoveChecksReset(void) {
    g = MoveState{};
}

extern "C" void KelqMoveBox(int *set, double box[6]) {
    if (set) *set = g.haveBox ? 1 : 0;
    if (box) std::memcpy(box, g.box, sizeof g.box);
}

extern "C" long long KelqClearanceCalls(void) { return g.clearCalls; }
extern "C" long long KelqHoleChecks(void) { return g.holeChecks; }
extern "C" void KelqHoleCheckFailAt(long long nth) {
    g.holeFailNth = nth > 0 ? g.holeChecks + nth : 0;
}
