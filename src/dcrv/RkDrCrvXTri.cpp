// The runs of a drive curve on one triangle: every curve point is moved
// into the triangle's plane (along the sweep direction, or along the
// triangle's normal without one), placed against the triangle, and the
// points on it, with the crossings where the curve enters, leaves or passes
// over the triangle, become pieces.
#include "dcrv/M5Dcrv.h"

#include "kelq/tlprj.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/RkDrCrvXTri");

namespace {

// Codes of points that cannot be placed and of points lifting off.
constexpr int kNoPlace = -100;
constexpr int kLiftOff = -7;

// Code of an edge region or vertex region within tol, or beyond it.
int within(bool near, int code) { return near ? code : -code; }

// Two beyond-tol regions between which the segment may cross the whole
// triangle: two different edge regions, or an edge region and the vertex
// region opposite its edge.
bool mayPassOver(int a, int b) {
    if (a == b || a < -6 || a > -1 || b < -6 || b > -1) return false;
    if (a >= -3 && b >= -3) return true;
    const int e = a >= -3 ? a : b, v = a >= -3 ? b : a;
    return (e == -1 && v == -6) || (e == -2 && v == -4) || (e == -3 && v == -5);
}

// A triangle's frame for placing points: the edges from V0 and the
// determinant of their projection along z, or, for a vertical triangle, the
// normal of its plane. Made once per triangle, used for every curve point.
struct TriFrame {
    M5Vec v0, v1, v2, e1, e2, nt;
    double invDz = 0, invN2 = 0;
    bool alongZ = true;

    // False for a degenerate triangle.
    bool init(const double V[9]) {
        v0 = load(V), v1 = load(V + 3), v2 = load(V + 6);
        e1 = v1 - v0, e2 = v2 - v0;
        const double dz = e1.x * e2.y - e1.y * e2.x;
        alongZ = std::fabs(dz) > 1e-12;
        if (alongZ) return invDz = 1 / dz, true;
        nt = cross(e1, e2);
        if (std::fabs(nt.x) < 1e-12 && std::fabs(nt.y) < 1e-12 && std::fabs(nt.z) < 1e-12) return false;
        invN2 = 1 / len2(nt);
        return true;
    }

    // The point code of p, with the barycentric coordinates a of V1 and b
    // of V2 (of p's projection along z, or within a vertical triangle's
    // plane); tol2 is the squared tolerance.
    int classify(double tol2, const M5Vec &p, double *a, double *b) const {
        const M5Vec d = p - v0;
        double A, B;
        if (alongZ) {
            A = (d.x * e2.y - d.y * e2.x) * invDz;
            B = (d.y * e1.x - d.x * e1.y) * invDz;
        } else {
            A = dot(cross(d, e2), nt) * invN2;
            B = dot(cross(e1, d), nt) * invN2;
        }
        const double C = 1 - A - B;
        *a = A, *b = B;
        const double e = 1e-6;
        if (A > e && B > e && C > e) return 0;
        // On an edge.
        if (A > -e) {
            if (A < 1.000001 && std::fabs(B) < e) return 1;
            if (B > -e && std::fabs(C) < e) return 2;
        }
        if (B > -e && B < 1.000001 && std::fabs(A) < e) return 3;
        // Vertex regions.
        if (A < -e && B < -e) return within(dist2(p, v0) < tol2, 4);
        if (A < -e && C < -e) return within(dist2(p, v2) < tol2, 6);
        if (B < -e && C < -e) return within(dist2(p, v1) < tol2, 5);
        // Edge regions, each edge from its first vertex A to its second B.
        int c;
        M5Vec pa, pb;
        if (B < -e)
            c = 1, pa = v0, pb = v1;
        else if (C < -e)
            c = 2, pa = v1, pb = v2;
        else
            c = 3, pa = v2, pb = v0;
        const M5Vec ab = pb - pa, ap = p - pa;
        const double ab2 = len2(ab), f = dot(ap, ab);
        bool near = dist2(p, pb) < tol2 || dist2(p, pa) < tol2;
        if (!near && ab2 >= tol2 && f > -1e-12 && f * f / ab2 < ab2 + 1e-12) near = len2(ap) - f * f / ab2 < tol2;
        return within(near, c);
    }
};

// One triangle walked by one curve into the caller's piece array.
struct TriWalk {
    const M5PrjTri *tri;
    const Dcrv *crv;
    const double *D;
    double tol;
    int *cap, *count;
    M5MapList **pieces;
    M5Vec V[3], N;
    bool own;

    M5MapList &cur() { return (*pieces)[*count]; }

    // Room for `extra` more points in the open piece (at index count).
    int pointRoom(int extra, int line) {
        M5MapList &p = cur();
        if (p.pts && p.n + extra < p.cap) return M5_OK;
        const int want = p.pts ? p.n + 10 : 10;
        if (int st = M5Resize(&p.pts, want)) {
            M5LogPlain(m5SourcePath, line, "RkDrCrvXTri", 4, M5CAT_MILL5, M5ERR_NO_MEMORY);
            return st;
        }
        p.cap = want;
        return M5_OK;
    }

    // Room in the array for the open piece at index count (new records
    // cleared).
    int arrayRoom(int line) {
        if (*pieces && *count < *cap) return M5_OK;
        const int old = *pieces ? *cap : 0;
        if (int st = M5Resize(pieces, (long long)old + 10)) {
            M5LogPlain(m5SourcePath, line, "RkDrCrvXTri", 4, M5CAT_MILL5, M5ERR_NO_MEMORY);
            return st;
        }
        std::memset(*pieces + old, 0, sizeof(M5MapList) * 10);
        *cap = old + 10;
        return M5_OK;
    }

    // The open piece becomes a kept one with m points; the array makes
    // room for the next open piece.
    int keep(int m, int line) {
        cur().n = m;
        ++*count;
        return arrayRoom(line);
    }

    // Closes the open piece: cleaned (unless the curve leaves the triangle
    // with fewer than 2 points on it) and kept with more than one point
    // left, or one without a direction; else emptied for reuse.
    int close(bool leaving, int line) {
        M5MapList &p = cur();
        if (leaving && p.n < 2) {
            p.n = 0;
            return M5_OK;
        }
        int m = p.n;
        M5CrvPieceClean(0.01 * tol, crv, D, &m, p.pts);
        if (m > 1 || (m == 1 && !D)) return keep(m, line);
        p.n = 0;
        return M5_OK;
    }

    // The projection direction of a point between curve points k0 and k1
    // at fraction t.
    void prjDirAt(int k0, int k1, double t, double out[3]) const {
        if (!own) {
            if (D)
                M5Copy3(D, out);
            else
                out[0] = out[1] = out[2] = 0;
            return;
        }
        const DcrvPt &a = crv->pts[k0], &b = crv->pts[k1];
        double ax[3];
        if (k0 == k1) {
            M5Copy3(a.axis, ax);
        } else if (RkVecAngInsrt(a.axis, b.axis, 0, t, ax) != 0) {
            M5Lerp3(a.axis, b.axis, t, ax);
        }
        M5UnitIfLong(ax);  // own axes are taken as given: a long one must not become a location's axis
        M5Neg3(ax, out);
    }

    // A piece point of curve point k mapped to Q with the barycentric
    // coordinates a (of V1) and b (of V2).
    void pointAt(int k, const M5Vec &Q, double h, double a, double b, M5MapPt &out) const {
        const DcrvPt &c = crv->pts[k];
        const M5SrfPt &v0 = *tri->verts[0], &v1 = *tri->verts[1], &v2 = *tri->verts[2];
        const double w0 = 1 - a - b;
        out = M5MapPt{};
        out.axisSrc = own ? 3 : 0;
        out.crvIndex = k;
        out.station = c.s;
        out.height = h;
        M5Copy3(c.tangent, out.tangent);
        prjDirAt(k, k, 0, out.prjDir);
        store(Q, out.loc.pt);
        out.loc.u = w0 * v0.u + a * v1.u + b * v2.u;
        out.loc.v = w0 * v0.v + a * v1.v + b * v2.v;
        store(w0 * load(v0.normal) + a * load(v1.normal) + b * load(v2.normal), out.loc.normal);
        M5UnitIfLong(out.loc.normal);
    }

    // A piece point where the segment from curve point k - 1 to k crosses
    // the triangle's boundary at fraction t.
    void crossingAt(int k, const M5SrfPt &x, double t, double h0, double h1, M5MapPt &out) const {
        const DcrvPt &c0 = crv->pts[k - 1], &c1 = crv->pts[k];
        out = M5MapPt{};
        out.axisSrc = own ? 3 : 0;
        out.crvIndex = k - 1;
        out.station = c0.s + t * (c1.s - c0.s);
        out.height = h0 + t * (h1 - h0);
        M5Copy3(c0.tangent, out.tangent);
        prjDirAt(k - 1, k, t, out.prjDir);
        out.loc = x;
    }

    void append(const M5MapPt &p) {
        M5MapList &c = cur();
        c.pts[c.n++] = p;
    }
};

} // namespace

int M5TriBaryClass(double tol, const double V[9], const double P[3], double *a, double *b, int *code) {
    TriFrame f;
    if (!f.init(V)) return 1;
    *code = f.classify(tol * tol, load(P), a, b);
    return 0;
}

int M5CrvPieceClean(double mtol, const Dcrv *crv, const double *D, int *count, M5MapPt *pts) {
    const int n = *count;
    if (n <= 0 || !pts) return 0;
    if (crv && crv->ownAxis && !D) {
        double lo = std::fabs(pts[0].height), hi = lo;
        for (int i = 1; i < n; ++i) {
            const double h = std::fabs(pts[i].height);
            lo = h < lo ? h : lo, hi = h > hi ? h : hi;
        }
        if (hi - lo > 2 * mtol) return *count = 0, 0;
    }
    // Neighbours closer than mtol merge into the one nearer the surface (an
    // equal one replaces the retained point).
    const double m2 = mtol * mtol;
    int r = 1;
    for (int i = 1; i < n; ++i) {
        M5MapPt &last = pts[r - 1];
        if (M5Dist2(pts[i].loc.pt, last.loc.pt) >= m2)
            pts[r++] = pts[i];
        else if (std::fabs(last.height) + 1e-12 > std::fabs(pts[i].height))
            last = pts[i];
    }
    // A closed piece keeps the end nearer the surface.
    if (r > 2 && M5Dist2(pts[r - 1].loc.pt, pts[0].loc.pt) < m2) {
        if (std::fabs(pts[0].height) > std::fabs(pts[r - 1].height) + 1e-12)
            std::memmove(pts, pts + 1, sizeof(M5MapPt) * (size_t)(r - 1));
        --r;
    }
    *count = r;
    return 0;
}

int RkDrCrvXTri(const void *, const M5PrjTri *tri, const Dcrv *crv, const double *D, double tol, int *cap,
                int *count, M5MapList **pieces) {
    if (!tri || !crv || !cap || !count || !pieces || !crv->pts || crv->n <= 0) return M5_OK;
    for (const M5SrfPt *v : tri->verts)
        if (!v) return M5_OK;
    TriWalk w{tri, crv, D, tol, cap, count, pieces, {}, load(tri->normal), crv->ownAxis != 0};
    for (int i = 0; i < 3; ++i) w.V[i] = load(tri->verts[i]->pt);
    const double Vs[9] = {w.V[0].x, w.V[0].y, w.V[0].z, w.V[1].x, w.V[1].y,
                          w.V[1].z, w.V[2].x, w.V[2].y, w.V[2].z};
    TriFrame frame;
    const bool proper = frame.init(Vs);
    const double tol2 = tol * tol;

    // The array and the open piece at index count, empty, with its points.
    if (!*pieces) {
        if (int st = M5AllocZero(pieces, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10;
    } else if (int st = w.arrayRoom(__LINE__)) {
        return st;
    }
    w.cur().n = 0;
    if (!w.cur().pts) {
        if (int st = M5Alloc(&w.cur().pts, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        w.cur().cap = 10;
    }

    int prevFinal = kNoPlace, prevRaw = kNoPlace;
    double prevH = 0;
    M5Vec prevQ{};
    // The crossings of the step from the previous placement to Q with the
    // triangle's boundary; none across a step shorter than 1e-3.
    auto stepCrossings = [&](const M5Vec &Q, int *nx, M5SrfPt xs[2], double ts[2]) -> int {
        *nx = 0;
        const M5Vec seg = Q - prevQ;
        if (len2(seg) < 1e-6) return M5_OK;
        const double L = len(seg);
        const double start[3] = {prevQ.x, prevQ.y, prevQ.z};
        double dir[3];
        store(seg / L, dir);
        return RkLineXTriangle(tri, start, dir, &L, nx, xs, ts, nullptr, nullptr);
    };
    for (int k = 0; k < crv->n; ++k) {
        if (int st = M5EscFlag()) return st;
        const M5Vec P = load(crv->pts[k].pt);
        const double h = dot(P - w.V[0], w.N);
        M5Vec Q;
        bool placed = true;
        if (!D) {
            Q = P - h * w.N;
        } else {
            const M5Vec d = load(D);
            const double g = -dot(d, w.N);
            if (std::fabs(g) < 1e-12) {
                Q = P;
                placed = std::fabs(h) <= 1e-6;
            } else {
                Q = P + (h / g) * d;
            }
        }
        double a = 0, b = 0;
        int raw = kNoPlace;
        if (placed && proper) raw = frame.classify(tol2, Q, &a, &b);
        int fin = !D && h < -tol ? kNoPlace : raw;

        M5MapList &p = w.cur();
        if (!D && p.n >= 2 && prevFinal > 0 && fin > 0 && std::fabs(p.pts[p.n - 1].height) < tol &&
            std::fabs(h) > tol)
            fin = kLiftOff;

        if (int st = w.pointRoom(2, __LINE__)) return st;

        M5MapPt pt;
        if (k == 0 && fin < 0) {
            // Nothing before the first point to cross from.
        } else if (fin >= 0 && (prevFinal >= 0 || prevFinal == kNoPlace)) {
            w.pointAt(k, Q, h, a, b, pt);
            w.append(pt);
        } else if ((prevRaw < 0 && fin >= 0) || (prevFinal >= 0 && raw < 0)) {
            const bool leaving = prevFinal >= 0 && raw < 0;
            int nx;
            M5SrfPt xs[2];
            double ts[2];
            if (int st = stepCrossings(Q, &nx, xs, ts)) return st;
            if (nx == 2 || (nx == 1 && ts[0] > -1e-6 && ts[0] < 0.999999)) {
                const int use = leaving && nx == 2 ? 1 : 0;
                w.crossingAt(k, xs[use], ts[use], prevH, h, pt);
                w.append(pt);
            }
            if (fin >= 0) {
                w.pointAt(k, Q, h, a, b, pt);
                w.append(pt);
            } else if (int st = w.close(true, __LINE__)) {
                return st;
            }
        } else if (fin != prevFinal && mayPassOver(prevFinal, fin)) {
            int nx;
            M5SrfPt xs[2];
            double ts[2];
            if (int st = stepCrossings(Q, &nx, xs, ts)) return st;
            if (nx == 2) {
                if (int st = w.close(false, __LINE__)) return st;
                // The two crossings make a piece of their own.
                if (int st = w.pointRoom(2, __LINE__)) return st;
                for (int x = 0; x < 2; ++x) {
                    w.crossingAt(k, xs[x], ts[x], prevH, h, pt);
                    w.append(pt);
                }
                M5MapList &c = w.cur();
                int m = c.n;
                M5CrvPieceClean(0.01 * tol, crv, D, &m, c.pts);
                if (m >= 2 || (m >= 1 && !D)) {
                    if (int st = w.keep(m, __LINE__)) return st;
                } else {
                    c.n = 0;
                }
            }
        }
        prevFinal = fin, prevRaw = raw, prevH = h, prevQ = Q;
    }
    return w.close(false, __LINE__);
}
