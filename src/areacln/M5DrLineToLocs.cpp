// Drive line to tool locations: at every drive point the tool axis from the
// operation's tool-axis mode, the tip placed, the tool lowered onto the part
// and then the check surfaces; the locations gathered per surface piece,
// each piece refined and reduced before it joins the output.
#include "areacln/M5Holder.h"
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {


double len2(const double a[3]) { return M5Dot(a, a); }

struct DrLine {
    const M5ToolProfile *profile;
    const M5MillTool *tool;
    const M5OpParams *params;
    const M5CutCtl *cut;
    int *count, *cap;
    M5ToolLoc **locs;
    double negR[3];

    M5ToolProfile checkProf{};
    M5ToolLoc *W = nullptr;  // the piece being gathered
    int nW = 0;
    M5RunLists lists{};  // refinement and reduction outputs

    ~DrLine() {
        M5CheckProfileFree(&checkProf);
        M5Free(&W);
    }

    // The piece refined, reduced and appended in order.
    int refineAppend() {
        return M5RunRefineAppend(params->tol, profile, params, cut, negR, cut->kind, 2, nullptr, nW, W, lists, locs,
                                 cap, count, 100);
    }
    // Ends the piece at a point that is left out: a piece of one location is
    // discarded, and the output ends with a break.
    int closeEarly() {
        if (nW > 1)
            if (int st = refineAppend()) return st;
        nW = 0;
        if (*count > 1) (*locs)[*count - 1].kind = M5LOC_BREAK;
        return 0;
    }
    // Ends the piece: in axis mode 5 a piece that never touches its own
    // surface is dropped; one location is appended as it is.
    int close() {
        const int n = nW;
        nW = 0;
        if (n == 0) return 0;
        if (params->axisMode == 5) {
            bool own = false;
            for (int k = 0; k < n && !own; ++k) own = W[k].pieceId == W[k].hit.srf;
            if (!own) return 0;
        }
        if (n == 1) {
            if (int st = M5LocsGrow(locs, cap, *count, 1, 100)) return st;
            (*locs)[(*count)++] = W[0];
            return 0;
        }
        nW = n;
        int st = refineAppend();
        nW = 0;
        return st;
    }
    // Gathers L into pieces of one surface (`onPiece`: L lies on the piece's
    // surface `*s`, or is the first). A piece ends at a break or at the
    // line's last point; a location that cannot join opens the next piece.
    int gather(const M5ToolLoc &L, bool onPiece, bool lastPoint, int *s) {
        if (onPiece && (nW == 0 || W[nW - 1].kind == 1)) {
            W[nW++] = L;
            if (!lastPoint && L.kind != 0) return 0;
            return close();
        }
        if (int st = close()) return st;
        if (L.pieceId != *s || L.kind != 0) {
            W[0] = L;
            nW = 1;
            *s = L.pieceId;
        }
        return 0;
    }
};

// The fixed axis of mode 0: the reference axis R turned by lead (about F)
// and tilt (about G), brought into the cone. F and G are the plane's
// directions, or y and x without them. 1 when the axis runs along R and
// cannot lean into the cone.
int fixedAxis(const M5OpParams *params, const double R[3], const M5TiltCone &cone, const double *F0,
              const double *G0, double A0[3]) {
    static const double Fx[3] = {0, 1, 0}, Gx[3] = {1, 0, 0};
    const bool frame = F0 && G0;
    const double *F = frame ? F0 : Fx, *G = frame ? G0 : Gx;
    if (std::fabs(params->leadAngle) > 1e-6) MkV3FreeRot(A0, F, params->leadAngle, A0);
    if (std::fabs(params->tiltAngle) > 1e-6) MkV3FreeRot(A0, G, params->tiltAngle, A0);
    if (cone.cosL > std::fabs(M5Dot(A0, R)) && !M5LeanOntoCone(A0, R, cone)) return M5_REFUSED;
    return 0;
}

// Room for 2 n locations (at least 100) in the caller's output.
int reserveOutput(int n, int *cap, M5ToolLoc **locs) {
    const long long need = std::max(100LL, 2LL * n);
    if (need > INT_MAX) return M5_NOMEM;
    if (!*locs) {
        if (int st = M5Alloc(locs, need)) return st;
        *cap = static_cast<int>(need);
    } else if (*cap <= need) {
        if (int st = M5Resize(locs, need)) return st;
        *cap = static_cast<int>(need);
    }
    return 0;
}

// The frame at a drive point: F across, T the travel on the surface,
// S = Ns x T. With the plane's F0 and G0 they give F and G; frame mode 1
// (no plane) takes F across the tangent from the vertical.
void pointFrame(const M5MapPt &P, const double *F0, const double *G0, int frameMode, const double R0[3], double F[3],
                double G[3], double T[3], double S[3]) {
    const double *Ns = P.loc.normal;
    if (F0 && G0) {
        M5Copy3(F0, F), M5Copy3(G0, G);
    } else {
        M5Copy3(P.tangent, G);
        double q[3];
        if (frameMode == 1) {
            const double Z[3] = {0, 0, 1}, X[3] = {1, 0, 0};
            M5Cross(G, G[0] * G[0] + G[1] * G[1] < 1e-12 ? X : Z, q);
            M5Cross(q, G, F);
        } else {
            M5Cross(Ns, G, F);
        }
        if (len2(F) < 1e-12) M5Cross(R0, G, F);
        M5UnitIfLong(F);
    }
    M5Cross(F, Ns, T);
    if (len2(T) < 1e-12)
        M5Copy3(G, T);
    else
        M5UnitIfLong(T);
    M5Cross(Ns, T, S);
}

// The tool axis at a drive point under the tool-axis mode and the
// projection direction d, before the tilt cone. False when the point is
// passed over (in mode 5 an axis that points into the material).
bool modeAxis(const M5OpParams *params, const M5MapPt &P, const double A0[3], const double R[3],
              const double R0[3], const double F[3], const double T[3], const double S[3], double axis[3],
              double d[3]) {
    const int axisMode = params->axisMode;
    const double *Ns = P.loc.normal;
    if (axisMode == 0) {
        M5Copy3(A0, axis), M5Neg3(R, d);
    } else if (axisMode == 5) {
        double V[3];
        M5Sub(params->refPoint, P.loc.pt, V);
        if (len2(V) < params->tol * params->tol)
            M5Copy3(Ns, axis);
        else
            M5Copy3(V, axis), M5UnitIfLong(axis);
        M5Neg3(axis, d);
        if (-M5Dot(axis, Ns) > 1e-12) return false;  // the axis points into the material
    } else if (P.axisSrc == 1) {
        M5Neg3(P.prjDir, axis), M5Copy3(P.prjDir, d);
    } else if (P.axisSrc == 3) {
        M5Neg3(P.prjDir, axis);
        if (axisMode == 10)
            M5Copy3(P.prjDir, d);
        else
            M5Neg3(R, d);
    } else {
        M5Copy3(Ns, axis);
        if (std::fabs(params->leadAngle) > 1e-12) MkV3FreeRot(axis, S, params->leadAngle, axis);
        if (std::fabs(params->tiltAngle) > 1e-12) MkV3FreeRot(axis, T, params->tiltAngle, axis);
        M5Neg3(R, d);
    }
    if (axisMode == 3 || axisMode == 4)
        M5AxisIntoPlane(axis, len2(params->planeNormal) >= 1e-12 ? params->planeNormal : F, R0);
    return true;
}

// The tilt cone, then the projection direction that follows the axis: an
// own direction follows a turned axis, and without one frame mode 1 comes
// down along the axis (modes 3 and 4) or the normal, frame mode 2 along the
// axis. False when the axis must lean but runs along R.
bool coneAndDir(const M5OpParams *params, const M5MapPt &P, const double R[3], const M5TiltCone &cone,
                int frameMode, double axis[3], double d[3]) {
    const int axisMode = params->axisMode;
    const double slack = 0.0001 * params->tol;
    const double c0 = M5Dot(axis, R);
    if (!M5KeepInCone(axis, R, cone, slack)) return false;
    if (cone.cosL - slack > c0 && (P.axisSrc == 1 || (P.axisSrc == 3 && axisMode == 10))) M5Neg3(axis, d);

    if (P.axisSrc != 1 && P.axisSrc != 3) {
        if (frameMode == 1) {
            if (axisMode == 3 || axisMode == 4)
                M5Neg3(axis, d);
            else
                M5Neg3(P.loc.normal, d);
        } else if (frameMode == 2) {
            M5Neg3(axis, d);
        }
    }
    return true;
}

} // namespace

int M5DrLineToLocs(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                   const M5CutCtl *cut, const double *F0, const double *G0, M5MapList *line, int *count, int *cap,
                   M5ToolLoc **locs) {
    if (!count || !cap || !locs) return M5_REFUSED;
    *count = 0;
    if (!profile || !tool || !params || !cut) return M5_REFUSED;
    if (!line || line->n < 2 || !line->pts) return 0;
    if ((params->nPartSrf > 0 && !params->partSrfs) || (params->nCheckSrf > 0 && !params->checkSrfs))
        return M5_REFUSED;
    const int n = line->n;
    const int axisMode = params->axisMode;
    const double tol = params->tol;
    const double *R = cut->refAxis;

    DrLine w{profile, tool, params, cut, count, cap, locs, {-R[0], -R[1], -R[2]}};
    if (int st = M5CheckProfileMake(profile, params, &w.checkProf)) return st;
    double R0[3];
    M5Copy3(R, R0);
    if (params->holderCheck && axisMode >= 1 && axisMode <= 4)
        if (int st = RkM5HolderTilt(profile, tool, params, cut, R0, F0, line)) return st;

    if (int st = M5Alloc(&w.W, n)) return st;
    const int frameMode = !F0 && !G0 ? 1 : (cut->stepType == 3 || cut->stepType == 4) ? 2 : 0;
    const M5TiltCone cone = M5TiltConeOf(cut);
    double A0[3];
    M5Copy3(R0, A0);
    if (axisMode == 0)
        if (int st = fixedAxis(params, R, cone, F0, G0, A0)) return st;
    if (int st = reserveOutput(n, cap, locs)) return st;

    const M5PrjMap *map0 = params->nPartSrf > 0 ? params->partSrfs[0].map : nullptr;
    const bool culled = !map0 || !map0->noCull;
    const M5PrjTwoSet two{tol, 0.1 * tol, params, &w.checkProf, nullptr};
    M5PrjHit partCache, checkCache;
    M5HitFresh(&partCache);
    M5HitFresh(&checkCache);
    int s = line->pts[0].srfIndex;

    for (int i = 0; i < n; ++i) {
        if (int st = M5EscHook()) return st;
        M5MapPt &P = line->pts[i];
        if (P.axisSrc != 0 && len2(P.prjDir) < 1e-12) P.axisSrc = 0;

        // Points left out before any projection: faces looking down under a
        // tilt limit below a right angle, and points going back along the
        // line; a break point among them ends the piece.
        if (i < n - 1 && axisMode != 5 && frameMode != 1) {
            const bool down = cut->maxTilt < M5_RIGHT_ANGLE && P.axisSrc == 0 && P.loc.normal[2] < -1e-12 && culled;
            const bool back = !down && i > 0 && w.nW > 0 && P.axisSrc == 0 && P.srfIndex == s &&
                              w.W[w.nW - 1].param - 1e-12 > P.station;
            if (down || back) {
                if (P.kind == 0 && (back || P.srfIndex == s))
                    if (int st = w.closeEarly()) return st;
                continue;
            }
        }

        double F[3], G[3], T[3], S[3], axis[3], d[3];
        pointFrame(P, F0, G0, frameMode, R0, F, G, T, S);
        if (!modeAxis(params, P, A0, R, R0, F, T, S, axis, d)) continue;
        if (!coneAndDir(params, P, R, cone, frameMode, axis, d)) continue;

        double tip[3];
        if (axisMode == 0 || axisMode == 2 || axisMode == 4)
            M5Copy3(P.loc.pt, tip);
        else
            RkCutterTipPnt(tool, P.loc.pt, P.loc.normal, axis, T, tip);

        // The holder may turn the axis; the tool then comes down along it.
        const int hc = RkM5HolderChkSrfs(profile, tool, params, cut, tip, axis);
        if (hc == 1)
            M5Neg3(axis, d);
        else if (hc != 0)
            return hc;

        double dist;
        M5PrjHit hit;
        bool partFound;
        if (int st = M5LowerTwoSets(two, profile, M5PRJ_DRIVE, axis, tip, d, P.srfIndex, M5LowerMiss{}, true,
                                    &partCache, &checkCache, &dist, &hit, &partFound))
            return st;
        if (hit.srf > -1 && std::fabs(dist) > 0.01 * tol)
            for (int k = 0; k < 3; ++k) tip[k] += dist * d[k];

        M5ToolLoc L;
        std::memset(&L, 0, sizeof L);
        L.kind = P.kind;
        L.pieceId = P.srfIndex;
        L.param = P.station;
        M5Copy3(tip, L.tip), M5Copy3(axis, L.axis), M5Copy3(d, L.prjDir);
        L.hit = hit;
        L.prjCtl.mode = 2;
        if (int st = w.gather(L, i == 0 || P.srfIndex == s, i == n - 1, &s)) return st;
    }
    // A piece still open at the end of the line (its last point opened it,
    // or the last point was left out) is closed too.
    return w.close();
}
