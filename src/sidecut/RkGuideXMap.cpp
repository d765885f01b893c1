// Guide level loops: the circle of an analytic guide at a level, or the
// polyline through the level's guide points.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Slice.h"
#include "dcrv/M5Dcrv.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "kelq/Core.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <cmath>
#include <cstring>

M5_SOURCE("src/sidecut/RkGuideXMap");

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
// More circle points or step pieces than this are refused.
constexpr double kMaxPoints = 1e6;

bool isFinite(double v) { return std::isfinite(v); }

// The guide settings that every guide loop reads.
bool guideUsable(const M5OpParams *params) {
    return M5Finite3(params->guidePoint) && M5Finite3(params->guideDir) && isFinite(params->guideRadius) &&
           isFinite(params->guideAngle);
}

// Record 0 of the caller's loop list, allocated when the list is null.
int firstRecord(const char *func, int *cap, M5MapList **loops) {
    if (*loops) return M5_OK;
    if (int st = M5AllocZero(loops, 1)) {
        M5_LOG_AS(func, M5ERR_NO_MEMORY);
        return st;
    }
    *cap = 1;
    return M5_OK;
}

// The loop's information, allocated when absent and cleared in any case.
int clearedInfo(const char *func, M5MapList &l) {
    if (!l.loopInfo) {
        if (int st = M5AllocZero(&l.loopInfo, 1)) {
            M5_LOG_AS(func, M5ERR_NO_MEMORY);
            return st;
        }
    }
    std::memset(l.loopInfo, 0, sizeof *l.loopInfo);
    return M5_OK;
}

} // namespace

int RkGuideConvexHull(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                      const M5LevelFrame *frame, const double P[3], const double *S, double *guidePts, int nGuide,
                      int *cap, int *count, M5MapList **loops) {
    (void)ctl;
    // The guide points are handed over and freed on every exit.
    double(*owned)[3] = reinterpret_cast<double(*)[3]>(guidePts);
    RkArrayGuard<double[3]> ownedGuard(&owned, nullptr);
    if (count) *count = 0;
    if (!profile || !params || !frame || !P || !cap || !count || !loops || !(t > 0) || !isFinite(t) || nGuide < 0 ||
        !M5IsUnit3(frame->axis) || !M5Finite3(P) || (S && !M5Finite3(S)) || !M5Finite3(params->guideDir) ||
        (nGuide > 0 && !guidePts))
        return M5_REFUSED;
    for (int k = 0; k < nGuide; ++k)
        if (!M5Finite3(owned[k])) return M5_REFUSED;
    if (nGuide < 2) return M5_OK;

    int n = nGuide;
    (void)RkStartPtsByPt(t, S, &n, &owned);
    const double(*g)[3] = owned;
    const bool closed = n > 2 && len(load(g[0]) - load(g[n - 1])) < t;

    if (int st = firstRecord("RkGuideConvexHull", cap, loops)) return st;
    M5MapList &l = (*loops)[0];
    // A reused record's points and information go before it is cleared.
    M5MapListRelease(&l);
    std::memset(&l, 0, sizeof l);
    l.flag = 1;
    if (int st = M5AllocZero(&l.pts, 2LL * n + 500)) {
        M5_LOG_AS("RkGuideConvexHull", M5ERR_NO_MEMORY);
        return st;
    }
    l.cap = 2 * n + 500;

    const double r = M5ToolRadius(profile);
    int m = 0;  // points made; each point's station field holds its own step length
    auto room = [&](long long need) -> int {
        if (need <= l.cap) return M5_OK;
        if (int st = M5Grow(&l.pts, &l.cap, need, 100)) {
            M5_LOG_AS("RkGuideConvexHull", M5ERR_NO_MEMORY);
            return st;
        }
        return M5_OK;
    };
    for (int k = 0; k < n; ++k) {
        M5MapPt p{};
        store(load(g[k]), p.loc.pt);
        p.kind = 1;
        p.srfIndex = -1;
        p.loc.u = double(k) / double(n);
        if (k < n - 1) {
            const M5Vec step = load(g[k + 1]) - load(g[k]);
            if (len2(step) < 1e-12) continue;
            const double L = len(step);
            const M5Vec tan = step / L;
            store(tan, p.tangent);
            p.station = L;
            long long pieces = 1;
            if (r > 1e-12 && L > 2 * r) {
                const double mm = L / (2 * r) + 0.5;
                if (!(mm < kMaxPoints)) return M5_REFUSED;
                pieces = (long long)mm;
                p.station = L / double(pieces);
            }
            if (int st = room(m + pieces)) return st;
            l.pts[m++] = p;
            for (long long q = 1; q < pieces; ++q) {
                M5MapPt o = p;
                store(load(g[k]) + (p.station * double(q)) * tan, o.loc.pt);
                l.pts[m++] = o;
            }
        } else {
            if (m == 0) continue;  // no point before it to take a tangent from
            std::memcpy(p.tangent, closed ? l.pts[0].tangent : l.pts[m - 1].tangent, sizeof p.tangent);
            p.station = 0;
            if (int st = room(m + 1)) return st;
            l.pts[m++] = p;
        }
    }
    if (m < 2) return M5_OK;

    const M5Vec dir = load(params->guideDir);
    for (int j = 0; j < m; ++j) {
        M5MapPt &p = l.pts[j];
        if (j > 0) p.station += l.pts[j - 1].station;
        M5Vec nrm{};
        if (j > 0)
            nrm = load(p.tangent) - load(l.pts[j - 1].tangent);
        else if (closed && m > 3)
            nrm = load(p.tangent) - load(l.pts[m - 2].tangent);
        nrm = len2(nrm) >= 1e-12 ? unit(nrm) : cross(dir, load(p.tangent));
        store(nrm, p.prjDir);
        store(-nrm, p.loc.normal);
    }
    l.n = m;
    l.sLo = l.sHi = 0;
    if (int st = clearedInfo("RkGuideConvexHull", l)) return st;
    l.loopInfo->area = CmFindArea3D(3, m, l.pts, frame->axis);
    std::memcpy(l.loopInfo->refPt, P, sizeof l.loopInfo->refPt);
    std::memcpy(l.loopInfo->axis, frame->axis, sizeof l.loopInfo->axis);
    l.loopInfo->side = 0;
    *count = 1;
    return M5_OK;
}

int RkGuideXMap(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                const M5LevelFrame *frame, const double P[3], const double *S, double *guidePts, int nGuide, int *cap,
                int *count, M5MapList **loops) {
    if (count) *count = 0;
    // The guide points of the hull are taken over, whatever happens.
    if (params && params->guidePoints == 3)
        return params->guideType == 0 ? (M5Free(&guidePts), M5_REFUSED)
                                       : RkGuideConvexHull(t, profile, params, ctl, frame, P, S, guidePts, nGuide,
                                                           cap, count, loops);
    if (!params || !ctl || !frame || !P || !cap || !count || !loops || !(t > 0) || !isFinite(t) ||
        !M5IsUnit3(frame->axis) || !M5Finite3(P) || (S && !M5Finite3(S)) || !guideUsable(params) ||
        !(params->guideRadius > 0) || nGuide < 0)
        return M5_REFUSED;
    const int type = params->guideType;
    if (type != 1 && type != 2 && type != 3 && type != 5) return M5_REFUSED;

    const M5Vec a = load(frame->axis), g = load(params->guidePoint), p = load(P);
    const double R = params->guideRadius, h = dot(a, p - g);
    // Section radius r (sets the angular step only) and centre C.
    double r = R;
    bool haveR = true;
    M5Vec C = g + h * a;
    if (type == 5) {
        C = p;
    } else if (type == 1) {
        haveR = h * h <= R * R;  // beyond the sphere: no section radius
        r = haveR ? std::sqrt(R * R - h * h) : 0;
    } else if (type == 3) {
        const double k = std::tan(std::fabs(params->guideAngle)) * std::fabs(h);
        r = params->guideAngle > 0 ? R - k : R + k;
    }
    double step = ctl->maxAngStep;
    if (!isFinite(step) || std::fabs(step) < 1e-9 || step > kHalfPi)
        step = haveR && r >= 1e-12 ? std::acos(std::clamp(1 - t / r, -1.0, 1.0)) : kTwoPi;
    const double nd = kTwoPi / step + 0.5;
    if (!(nd < kMaxPoints) || !(nd >= 2)) return M5_REFUSED;
    const int n = (int)nd;

    // Turning sense: the milling direction, against it for a guide the tool
    // works inside (side/sense flag 0) or a fixed axis.
    double sgn = double(ctl->dirCtl) * double(ctl->dirSign);
    if (sgn == 0) sgn = 1;
    sgn = sgn > 0 ? 1 : -1;
    if (params->guideSense == 0 || std::fabs(ctl->maxTilt) < 1e-6) sgn = -sgn;
    const double d = sgn * kTwoPi / n;

    if (int st = firstRecord("RkGuideXMap", cap, loops)) return st;
    M5MapList &l = (*loops)[0];
    l.n = 0;
    l.flag = 0;
    if (!l.pts || l.cap < n + 1) {
        if (int st = M5Resize(&l.pts, (long long)n + 1)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        l.cap = n + 1;
    }

    double M[3][3];
    double ax[3];
    store(a, ax);
    RkMatMkRot(ax, d, M);

    // Start direction: towards the start point, else along x (along y for
    // a guide direction along x); its part in the level plane. Along the
    // level axis, the world axis least aligned with it.
    M5Vec v = S ? load(S) - C : (std::fabs(params->guideDir[0] - 1) <= 1e-12 ? M5Vec{0, 1, 0} : M5Vec{1, 0, 0});
    M5Vec e = cross(cross(a, v), a);
    if (len2(e) <= 1e-24) {
        int k = 0;
        for (int c = 1; c < 3; ++c)
            if (std::fabs(a[c]) < std::fabs(a[k])) k = c;
        v = M5Vec{};
        v[k] = 1;
        e = cross(cross(a, v), a);
    }
    e = unit(e);

    M5Vec radial = R * e;
    const bool inside = params->guideSense == 0;
    for (int k = 0; k < n; ++k) {
        M5MapPt &q = l.pts[k];
        std::memset(&q, 0, sizeof q);
        if (k > 0) {
            const M5Vec prev = radial;
            for (int i = 0; i < 3; ++i) radial[i] = M[i][0] * prev.x + M[i][1] * prev.y + M[i][2] * prev.z;
        }
        const M5Vec ek = radial / R;
        q.kind = 1;
        q.srfIndex = -1;
        store(C + radial, q.loc.pt);
        store(inside ? ek : -ek, q.prjDir);
        store(inside ? -ek : ek, q.loc.normal);
        q.station = k > 0 ? l.pts[k - 1].station + std::fabs(d) : 0;
        q.loc.u = k * std::fabs(d);
    }
    l.pts[n] = l.pts[0];
    l.pts[n].station = l.pts[n - 1].station + std::fabs(d);
    l.flag = 1;
    l.n = n + 1;
    l.sLo = l.sHi = 0;
    if (int st = clearedInfo("RkGuideXMap", l)) return st;
    l.loopInfo->area = CmFindArea3D(3, n + 1, l.pts, frame->axis);
    store(C, l.loopInfo->refPt);
    store(a, l.loopInfo->axis);
    l.loopInfo->side = inside ? 1 : 0;
    *count = 1;
    return M5_OK;
}
