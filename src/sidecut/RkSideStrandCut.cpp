// Strands of tool locations along a level loop: at every loop point the
// tool axis from the operation's tool-axis mode, the tip placed, the tool
// lowered onto the part and then the check surfaces inside the level band;
// the locations gathered in runs of one surface, each run refined and
// reduced before it joins the strand; a closed loop gives a closed strand.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Holder.h"
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/camdisp.h"
#include "kelq/tlprj.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

M5_SOURCE("src/sidecut/RkSideStrandCut");

namespace {

constexpr int kStrandStep = 32768;  // first size and growth step of the strand buffer

double len2(const double a[3]) { return M5Dot(a, a); }

// The through point lifted along the level axis until it stands at least
// 2R above p.
void raiseThrough(const double ref[3], const double axis[3], const double p[3], double R, double T[3]) {
    M5Copy3(ref, T);
    double rel[3];
    M5Sub(T, p, rel);
    const double h0 = M5Dot(axis, rel);
    if (h0 < 2 * R)
        for (int k = 0; k < 3; ++k) T[k] += (2 * R - h0) * axis[k];
}

// The axis loses its component along the plane normal pn (or the level
// axis when pn is short); pn itself when nothing is left.
void planeRule(const M5OpParams *params, const double levelAxis[3], double axis[3]) {
    const double *pn = len2(params->planeNormal) < 1e-12 ? levelAxis : params->planeNormal;
    M5AxisIntoPlane(axis, pn, pn);
}

bool finiteLoop(const M5MapList *loop) {
    for (int i = 0; i < loop->n; ++i) {
        const M5MapPt &P = loop->pts[i];
        if (!M5Finite3(P.loc.pt) || !M5Finite3(P.loc.normal) || !M5Finite3(P.tangent) || !M5Finite3(P.prjDir))
            return false;
    }
    return true;
}

struct Strand {
    const M5ToolProfile *profile;
    const M5OpParams *params;
    const M5CutCtl *cut;
    const double *levelAxis;
    const M5PrjCtl *limit;  // the level band, null when none was given
    int *count, *cap;
    M5ToolLoc **locs;

    M5ToolProfile checkProf{};
    M5ToolLoc *run = nullptr;
    int nRun = 0;
    M5RunLists lists{};

    ~Strand() {
        M5CheckProfileFree(&checkProf);
        M5Free(&run);
    }

    // The run appended to the strand: one location as it is, more refined
    // and reduced first (mode pm2). The run is left as it was.
    int finishRun(int pm2) {
        if (nRun == 1) {
            if (int st = M5LocsGrow(locs, cap, *count, 1, kStrandStep)) return st;
            (*locs)[(*count)++] = run[0];
        } else if (nRun > 1) {
            const double down[3] = {-levelAxis[0], -levelAxis[1], -levelAxis[2]};
            if (int st = M5RunRefineAppend(params->tol, profile, params, cut, down, cut->kind, pm2, limit, nRun, run,
                                           lists, locs, cap, count, kStrandStep))
                return st;
        }
        return 0;
    }
};

} // namespace

int RkSideStrandCut(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                    const M5CutCtl *cut, const M5LevelFrame *frame, const double levelAxis[3], const void * /*unused*/,
                    const M5PrjCtl *band, const M5ToolLoc *prevLast, M5MapList *loop, int *count, int *cap,
                    M5ToolLoc **strand) {
    if (!count) return M5_REFUSED;
    *count = 0;
    if (!profile || !tool || !params || !cut || !frame || !levelAxis || !loop || !cap || !strand) return M5_REFUSED;
    if (loop->n < 2) return 0;
    if (!loop->pts || !loop->loopInfo || !finiteLoop(loop)) return M5_REFUSED;
    if (!M5Finite3(levelAxis) || len2(levelAxis) < 1e-12) return M5_REFUSED;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;
    if (*strand && *cap < 0) return M5_REFUSED;

    // A maximum tilt below 0 is no limit: the services get the cut control
    // with one above pi, which they read alike.
    M5CutCtl cutOwn = *cut;
    if (cutOwn.maxTilt < 0) cutOwn.maxTilt = 2 * M5_TILT_NO_LIMIT;
    cut = &cutOwn;

    const M5LoopInfo &info = *loop->loopInfo;
    const int n = loop->n;
    const M5MapPt *pts = loop->pts;
    const double t = params->tol;
    const double R = tool->radius;
    const double *Rax = cut->refAxis;
    const int guideType = params->guideType, sense = params->guideSense;
    const bool guided = guideType != 0;
    const bool ownSide = guideType == 5 && sense == 1;  // keeps the operation's own axis mode
    int m = params->axisMode;

    M5PrjCtl B;
    std::memset(&B, 0, sizeof B);
    if (band) B = *band;
    const M5PrjCtl *limit = band ? &B : nullptr;
    double W[3];
    M5Copy3(levelAxis, W);

    Strand s{profile, params, cut, levelAxis, limit, count, cap, strand};
    if (int st = M5CheckProfileMake(profile, params, &s.checkProf)) return st;

    // The through point, and the axis mode it forces.
    double T[3];
    M5Copy3(params->refPoint, T);
    const bool refSet = T[0] > -1e6 && T[1] > -1e6 && T[2] > -1e6;
    if (info.side == 1 && guided && !ownSide) {
        m = 5;
        if (!(T[0] >= -1e6 && T[1] >= -1e6 && T[2] >= -1e6)) {
            M5_LOG(M5ERR_NO_AXIS_THROUGH);
            return 0;
        }
    } else if (refSet && !ownSide) {
        m = 5;
    }
    if (m == 5 && !frame->spiral) raiseThrough(params->refPoint, levelAxis, pts[0].loc.pt, R, T);

    if (params->holderCheck && m >= 1 && m <= 4)
        if (int st = RkM5HolderTilt(profile, tool, params, cut, W, levelAxis, loop)) return st;

    if (int st = M5Alloc(&s.run, n)) return st;
    const M5TiltCone cone = M5TiltConeOf(cut);

    // The fixed axis of mode 0: the level axis turned by lead about y and by
    // tilt about x, leaned onto the cone when it lies outside.
    double A0[3];
    M5Copy3(levelAxis, A0);
    if (m == 0) {
        static const double Y[3] = {0, 1, 0}, X[3] = {1, 0, 0};
        if (std::fabs(params->leadAngle) > 1e-6) MkV3FreeRot(A0, Y, params->leadAngle, A0);
        if (std::fabs(params->tiltAngle) > 1e-6) MkV3FreeRot(A0, X, params->tiltAngle, A0);
        if (!M5KeepInCone(A0, Rax, cone, 0.0)) return M5_REFUSED;
    }

    // The strand buffer: room for q locations, grown only when smaller.
    const long long q = std::max<long long>(kStrandStep, 2LL * n);
    if (q > INT_MAX) return M5_NOMEM;
    if (!*strand) {
        if (int st = M5Alloc(strand, q)) return st;
        *cap = static_cast<int>(q);
    } else if (*cap < q) {
        if (int st = M5Resize(strand, q)) return st;
        *cap = static_cast<int>(q);
    }

    const bool sideBand = info.side == 1 && sense == 0 && band;
    const int pm = (info.side == 1 || (guided && sense == 0)) ? 4 : (m == 8 || guided) ? 1 : 2;
    const int locMode = sideBand ? 4 : pm;
    const int pm2 = sideBand || pm == 4 ? 4 : 2;
    const bool closed = M5Dist2(pts[0].loc.pt, pts[n - 1].loc.pt) < t * t;
    const bool open = std::fabs(info.area) <= 0.01 * t;
    const M5PrjTwoSet two{t, 0.1 * t, params, &s.checkProf, limit};

    M5ToolLoc L;
    std::memset(&L, 0, sizeof L);
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    int runSrf = pts[0].srfIndex;
    int last = 0;

    int i = 0;
    while (i < n) {
        if (int st = CmEscCheck()) return st;
        const M5MapPt &P = pts[i];
        if (m == 5 && frame->spiral) raiseThrough(params->refPoint, levelAxis, P.loc.pt, R, T);

        // A point left out; at the loop's last point the run is finished.
        bool skip = i >= 1 && M5Dist2(P.loc.pt, pts[last].loc.pt) < (0.01 * t) * (0.01 * t);
        bool built = false;
        if (!skip) {
            L.kind = P.kind;
            L.pieceId = P.srfIndex;
            L.param = P.station;
            M5HitFresh(&L.hit);
            L.hit.u = P.loc.u, L.hit.v = P.loc.v;
            M5Copy3(P.loc.pt, L.hit.pt), M5Copy3(P.loc.normal, L.hit.normal);
            const double *Pp = P.loc.pt, *N = P.loc.normal;

            // The step direction.
            double d[3];
            if (i < n - 1 && pts[i + 1].srfIndex == P.srfIndex) {
                M5Sub(pts[i + 1].loc.pt, Pp, d);
                if (len2(d) < 1e-12) M5Copy3(pts[i + 1].tangent, d);
                if (i > 0 && len2(d) < 1e-12) M5Copy3(pts[i - 1].tangent, d);
            } else if (i == 0) {
                if (open)
                    M5Sub(pts[1].loc.pt, pts[0].loc.pt, d);
                else
                    M5Sub(pts[n - 1].loc.pt, pts[n - 2].loc.pt, d);
            } else {
                M5Sub(Pp, pts[last].loc.pt, d);
                if (len2(d) < 1e-12) M5Copy3(P.tangent, d);
                if (len2(d) < 1e-12) M5Copy3(i < n - 1 ? pts[i + 1].tangent : pts[i - 1].tangent, d);
            }

            // The local frame: s across, w along the wall, u = N x w.
            double sv[3], w[3], u[3];
            M5Cross(N, d, sv);
            if (len2(sv) < 1e-12) M5Cross(W, d, sv);
            M5UnitIfLong(sv);
            M5Cross(sv, N, w);
            skip = len2(w) < 1e-12;
            if (!skip) {
                M5UnitIfLong(w);
                M5Cross(N, w, u);

                // The tool axis by mode, with the direction the table gives.
                double axis[3], dir[3], tip[3];
                M5Copy3(N, axis);
                M5Neg3(levelAxis, dir);
                M5Copy3(Pp, tip);
                if (m == 0) {
                    M5Copy3(A0, axis);
                } else if (m == 5) {
                    RkCutterTipAxis(tool, params, T, Pp, N, axis, tip);
                } else if (m == 8 || m == 9) {
                    double v[3];
                    M5Cross(W, N, v);
                    if (len2(v) < 1e-12) {
                        M5Copy3(N, axis);
                    } else {
                        M5UnitIfLong(v);
                        M5Cross(N, v, axis);
                        if (std::fabs(params->thirdAngle) > 1e-12) MkV3FreeRot(axis, v, params->thirdAngle, axis);
                        M5UnitIfLong(axis);
                    }
                } else if (m >= 1 && m <= 4 && P.axisSrc == 1) {
                    M5Neg3(P.prjDir, axis);
                    M5Copy3(P.prjDir, dir);
                    if (m >= 3) planeRule(params, levelAxis, axis);
                } else {
                    if (std::fabs(params->leadAngle) > 1e-12) MkV3FreeRot(axis, u, params->leadAngle, axis);
                    if (std::fabs(params->tiltAngle) > 1e-12) MkV3FreeRot(axis, w, params->tiltAngle, axis);
                    if (m == 3 || m == 4) planeRule(params, levelAxis, axis);
                }

                // The projection direction from the guide, else from the mode.
                if (guided) {
                    RkM5ToolAxisCtl(M5GuideOf(params), &info, &P.loc, axis, dir);
                    if (guideType == 5 && sense == 0 && info.spiralMark == -1) M5Copy3(P.prjDir, dir);
                    skip = M5Dot(dir, N) > 1e-12;
                } else if (m == 3 || m == 4 || m == 5) {
                    M5Neg3(axis, dir);
                } else {
                    M5Neg3(N, dir);
                }
                // The cone about the reference axis.
                if (!skip) skip = !M5KeepInCone(axis, Rax, cone, 0.0001 * t);
                if (!skip) {
                    // The tool touching the loop point. A tip put on the
                    // point itself (the fixed axis, or the tip-on-contact
                    // modes) would sink a tool whose axis runs along the
                    // wall by its radius, deeper than the level band lets
                    // the projection see.
                    RkCutterTipPnt(tool, Pp, N, axis, w, tip);
                    if ((m == 8 || m == 9) && std::fabs(params->tipShift) > 1e-12)
                        for (int k = 0; k < 3; ++k) tip[k] -= params->tipShift * axis[k];
                    if (m == 5) {
                        double rel[3];
                        M5Sub(Pp, tip, rel);
                        if (M5Dot(rel, levelAxis) < -t) M5Copy3(Pp, tip);
                    }

                    // Lowered onto the part surfaces, then the check surfaces.
                    double dist = M5_NOT_FOUND;
                    M5PrjHit contact = partCache;
                    int st = RkM5AreaPrjSrf(0.1 * t, profile, locMode, limit, params->nPartSrf, params->partSrfs,
                                            axis, tip, dir, P.srfIndex, &dist, &contact);
                    const bool partFound = st == 0;
                    if (partFound) {
                        partCache = contact;
                    } else if (st == M5_REFUSED) {
                        dist = 0;
                        contact = L.hit;
                    } else {
                        return st;
                    }
                    if ((st = M5PrjCheckSet(two, locMode, axis, tip, dir, partFound, &dist, &contact, &checkCache)))
                        return st;
                    if (guided && params->guideMapLoops == 1 && sense == 1 && dist > t + params->guideRadius)
                        L.kind = M5LOC_KEEP4;
                    if (contact.srf >= 0 && std::fabs(dist) > 0.01 * t)
                        for (int k = 0; k < 3; ++k) tip[k] += dist * dir[k];

                    M5Copy3(tip, L.tip), M5Copy3(axis, L.axis), M5Copy3(dir, L.prjDir);
                    L.hit = contact;
                    L.prjCtl = B;
                    L.prjCtl.mode = locMode;
                    if (i == 0 && prevLast && M5Dist2(L.tip, prevLast->tip) < 0.25 * R * R) L = *prevLast;
                    built = true;
                }
            }
        }
        if (!built) {
            if (i == n - 1 && s.nRun > 0)
                if (int st = s.finishRun(pm2)) return st;
            ++i;
            continue;
        }

        // Collect the location into the run.
        if (m == 5) {
            s.run[s.nRun++] = L;
            if (i < n - 1) {
                last = i++;
                continue;
            }
        } else {
            const bool joins = i == 0 || i == n - 1 || P.srfIndex == runSrf || P.srfIndex == -1;
            if (joins && (s.nRun == 0 || s.run[s.nRun - 1].kind > 0)) {
                s.run[s.nRun++] = L;
                if (i < n - 1 && L.pieceId == runSrf && L.kind != 0) {
                    last = i++;
                    continue;
                }
            }
        }

        // The run is finished; the walk goes on after it.
        if (int st = s.finishRun(pm2)) return st;
        s.nRun = 0;
        if (i + 1 >= n) break;
        if (L.pieceId != runSrf) {
            s.run[s.nRun++] = L;
            runSrf = L.pieceId;
            last = i++;
        } else if (L.kind == 0) {
            last = i++;
        } else {
            int j = i + 1;
            while (j < n && pts[j].srfIndex == runSrf) ++j;
            if (j >= n) break;
            runSrf = pts[j].srfIndex;
            i = j;
        }
    }

    // A closed loop closes its strand with its first location.
    if (*count > 2 && closed && !open && (*strand)[*count - 1].kind != 0 &&
        M5Dist2((*strand)[*count - 1].tip, (*strand)[0].tip) > t * t) {
        if (int st = M5LocsGrow(strand, cap, *count, 1, 10)) return st;
        (*strand)[*count] = (*strand)[0];
        ++*count;
    }
    return 0;
}
