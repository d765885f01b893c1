// User tool axes on drive curves: each axis of the user's text is attached
// to the nearest curve point (a new point where it falls inside a segment),
// and the axes of the points between are interpolated.
#include "dcrv/M5Dcrv.h"

#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/CamDb.h"
#include "kelq/tlprj.h"

#include <cstring>

M5_SOURCE("src/dcrv/RkDcrvUserAxis");

namespace {

// Parameters this close to a segment's ends set the end point's axis.
constexpr double kEndParam = 1e-6;

// Where a user axis goes: a curve, the segment's first point, the foot,
// the direction and the foot's parameter.
struct Attach {
    int crv;
    int seg;
    double foot[3];
    double dir[3];
    double t;
};

bool hasAxis(const DcrvPt &p) { return M5Dot(p.axis, p.axis) >= 1e-12; }

bool inWidenedBox(const M5Box &b, const double p[3], double tol) {
    return p[0] >= b.xmin - tol && p[0] <= b.xmax + tol && p[1] >= b.ymin - tol && p[1] <= b.ymax + tol &&
           p[2] >= b.zmin - tol && p[2] <= b.zmax + tol;
}

// Gives the g vectors turning from a to b to the points from, from + 1, ...;
// when the host cannot make them the points stay without axes.
void fillBetween(const double a[3], const double b[3], int g, DcrvPt *pts, int from) {
    double *v = nullptr;
    if (RkVecNumInsrt(a, b, 0, g, &v) != 0) return;
    RkArrayGuard<double> guard(&v, nullptr);
    for (int q = 0; q < g; ++q) M5Copy3(v + 3 * q, pts[from + q].axis);
}

// Interpolates the axes of the points that have none.
void fillAxes(Dcrv &c, double tol) {
    DcrvPt *p = c.pts;
    const int n = c.n;
    int F = -1, L = -1;
    for (int k = 0; k < n; ++k)
        if (hasAxis(p[k])) {
            if (F < 0) F = k;
            L = k;
        }
    if (F < 0) return;
    for (int k = F, j = F + 1; j <= L; ++j) {
        if (!hasAxis(p[j])) continue;
        const int g = j - k - 1;
        if (g >= 1) fillBetween(p[k].axis, p[j].axis, g, p, k + 1);
        k = j;
    }
    if (F == 0 && L == n - 1) return;
    if (M5Dist2(p[n - 1].pt, p[0].pt) > tol * tol) {
        for (int k = 0; k < F; ++k) M5Copy3(p[F].axis, p[k].axis);
        for (int k = L + 1; k < n; ++k) M5Copy3(p[L].axis, p[k].axis);
        return;
    }
    // Closed: the stretch from L to F across the joint.
    const int g = (n - 1 - L) + F - 1;
    if (g < 1) return;
    double *v = nullptr;
    if (RkVecNumInsrt(p[L].axis, p[F].axis, 0, g, &v) != 0) return;
    RkArrayGuard<double> guard(&v, nullptr);
    int q = 0;
    if (F != 0) {
        for (int k = L + 1; k < n; ++k) M5Copy3(v + 3 * q++, p[k].axis);
        for (int k = 1; k < F; ++k) M5Copy3(v + 3 * q++, p[k].axis);
        M5Copy3(p[n - 1].axis, p[0].axis);
    } else {
        for (int k = L + 1; k < n - 1; ++k) M5Copy3(v + 3 * q++, p[k].axis);
        M5Copy3(p[0].axis, p[n - 1].axis);
    }
}

} // namespace

int RkDcrvUserAxis(const DcrvParams *params, const double * /*toolData*/, const double m[16], int count,
                   Dcrv *dcrvs) {
    if (!params || count <= 0 || !dcrvs) return M5_OK;
    // The text as the block holds it, ended within its room.
    char text[M5DCRV_AXES_TEXT + 1];
    std::memcpy(text, params->userAxesText, M5DCRV_AXES_TEXT);
    text[M5DCRV_AXES_TEXT] = 0;
    int nAx = 0;
    double(*ax)[6] = nullptr;
    if (CmStrEvalAxes(text, &nAx, &ax) != 0) return M5_OK;
    RkArrayGuard<double[6]> axGuard(&ax, nullptr);
    if (nAx <= 0 || !ax) return M5_OK;
    if (m && !M5XformIsIdentity(m))
        for (int a = 0; a < nAx; ++a) {
            M5XformPt(m, ax[a], ax[a]);
            M5XformDir(m, ax[a] + 3, ax[a] + 3);
        }

    const double tol = params->tol;
    Attach *att = nullptr;
    if (int st = M5Alloc(&att, nAx)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    RkArrayGuard<Attach> attGuard(&att, nullptr);
    int nAtt = 0;
    for (int a = 0; a < nAx; ++a) {
        const double *P = ax[a], *dir = ax[a] + 3;
        bool taken = false;
        for (int i = 0; i < count && !taken; ++i) {
            Dcrv &c = dcrvs[i];
            if (!c.pts || c.n < 2 || !inWidenedBox(c.box, P, tol)) continue;
            for (int k = 1; k < c.n && !taken; ++k) {
                double seg[6], foot[3], t = 0;
                M5Copy3(c.pts[k - 1].pt, seg);
                M5Copy3(c.pts[k].pt, seg + 3);
                if (!(RkDistPtSeg(P, seg, foot, &t) < tol * tol)) continue;
                taken = true;
                c.ownAxis = 1;
                if (t < kEndParam) {
                    M5Copy3(dir, c.pts[k - 1].axis);
                } else if (t > 1 - kEndParam) {
                    M5Copy3(dir, c.pts[k].axis);
                } else {
                    Attach &r = att[nAtt++];
                    r.crv = i, r.seg = k - 1, r.t = t;
                    M5Copy3(foot, r.foot);
                    M5Copy3(dir, r.dir);
                }
            }
        }
    }

    for (int i = 0; i < count; ++i) {
        Dcrv &c = dcrvs[i];
        if (!c.ownAxis || !c.pts || c.n < 2) continue;
        int mine = 0;
        for (int r = 0; r < nAtt; ++r) mine += att[r].crv == i;
        if (mine > 0) {
            DcrvPt *np = nullptr;
            if (int st = M5Alloc(&np, (long long)c.n + mine)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            int q = 0;
            for (int k = 0; k + 1 < c.n; ++k) {
                np[q++] = c.pts[k];
                for (int r = 0; r < nAtt; ++r) {
                    const Attach &a = att[r];
                    if (a.crv != i || a.seg != k) continue;
                    DcrvPt &p = np[q++];
                    p = c.pts[k];
                    p.s = c.pts[k].s + a.t * (c.pts[k + 1].s - c.pts[k].s);
                    M5Copy3(a.foot, p.pt);
                    M5Copy3(a.dir, p.axis);
                }
            }
            np[q++] = c.pts[c.n - 1];
            M5Free(&c.pts);
            c.pts = np;
            c.n = q;
        }
        fillAxes(c, tol);
    }
    return M5_OK;
}
