// The plane-cut strategy: parallel planes through the part at the step
// distance, each plane's drive line (or, for step types 3 and up, the line
// derived from the previous one) turned into tool locations and one pass
// with its gaps bridged.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Slice.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamGeom.h"
#include "kelq/camdisp.h"

#include <cmath>
#include <cstring>
#include <utility>

M5_SOURCE("src/areacln/RkM5PlaneCut");

namespace {


constexpr double kSecondRangeStart = 1.5707963267948966;
constexpr double kSecondRangeEnd = 3.141592653590793;
constexpr double kFarSide = 0.999999999999;
constexpr int kPassStep = 100;

void set3(double r[3], double x, double y, double z) { r[0] = x, r[1] = y, r[2] = z; }

void lineClear(M5MapList *l) {
    M5MapListRelease(l);
    std::memset(l, 0, sizeof *l);
}

// Foot of x on the line through p along the unit u (z kept 0).
void foot(const double p[3], const double u[3], const double x[3], double r[3]) {
    double d[3];
    M5Sub(x, p, d);
    store(load(p) + M5Dot(d, u) * load(u), r);
}

// Which step failed, for the record the entry writes.
enum class Failed { None, Section, Locations, Pass };

struct PlaneCut {
    const M5ToolProfile *profile;
    const M5MillTool *tool;
    M5OpParams *params;
    const M5CutCtl *cut;

    double tol = 0, step = 0, lead0 = 0, tilt0 = 0;
    double P0[3], P1[3], P2[3], P3[3], N[3], A[3], D[3], C[3], u[3];
    int side = 1;

    M5MapList cur{}, prev{};
    M5ToolLoc *locs = nullptr;
    int nLocs = 0, capLocs = 0;
    SrfNodeNet *net = nullptr;
    M5Pass *passes = nullptr;
    int nPass = 0, capPass = 0;

    bool found = false;    // a drive line of at least 2 points
    bool aborted = false;  // the user stopped the cut: nothing is logged
    Failed failed = Failed::None;

    PlaneCut(const M5ToolProfile *p, const M5MillTool *t, M5OpParams *o, const M5CutCtl *c)
        : profile(p), tool(t), params(o), cut(c) {}
    PlaneCut(const PlaneCut &) = delete;
    PlaneCut &operator=(const PlaneCut &) = delete;
    ~PlaneCut() {
        lineClear(&cur);
        lineClear(&prev);
        M5Free(&locs);
        M5Free(&net);
        M5PassesFree(&passes, nPass);
    }

    int escape() {
        const int st = CmEscCheck();
        if (st) aborted = true;
        return st;
    }
    // A callee's status; its user abort is noted.
    int callee(int st) {
        if (st == M5_ABORT) aborted = true;
        return st;
    }

    int corners(double c[2][2][3]);
    int frame();
    void extendPieceEnds();
    int planes();
};

// The four corners c[i][j] (i along the first frame direction, j the
// second) and the up direction N.
int PlaneCut::corners(double c[2][2][3]) {
    const M5SrfRec *drive = params->driveSrf;
    if (drive && drive->info) {
        if (int st = escape()) return st;
        const M5SrfInfo *info = drive->info;
        int orient = info->orient;
        if (info->srfObj) {
            int32_t flag;
            std::memcpy(&flag, static_cast<const char *>(info->srfObj) + 8, sizeof flag);
            if (flag == 0) orient = -orient;
        }
        int kind = 0;
        if (int st = AnalyzeSurface(info->srfObj, profile, tol, info->stock, params->analyzeParam, orient, &kind,
                                    &net))
            return st;
        if (kind != CAMGEOM_SRF_PLANE || !net || net->nPatches != 1 || !net->patches) return M5_REFUSED;
        const SrfNodePatch &p = net->patches[0];
        if (p.nU != 2 || p.nV != 2 || !p.rows || !p.rows[0] || !p.rows[1]) return M5_REFUSED;
        for (int k = 0; k < 4; ++k) M5Copy3(p.rows[k / 2][k % 2].pt, c[k % 2][k / 2]);
        M5Copy3(p.rows[0][0].normal, N);
        return 0;
    }

    // The part box in x and y over the surfaces that have a map.
    double x0 = 1e6, x1 = -1e6, y0 = 1e6, y1 = -1e6;
    for (int s = 0; s < params->nPartSrf; ++s) {
        const M5PrjMap *map = params->partSrfs[s].map;
        if (!map) continue;
        x0 = std::fmin(x0, map->box[0] - 1e-12), x1 = std::fmax(x1, map->box[1] + 1e-12);
        y0 = std::fmin(y0, map->box[2] - 1e-12), y1 = std::fmax(y1, map->box[3] + 1e-12);
    }
    // No map (or only empty ones): nothing to cut; nor across a box without
    // bounds, whose planes would never end.
    if (!(x0 <= x1 && y0 <= y1) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) return M5_REFUSED;
    set3(c[0][0], x0, y0, 0), set3(c[1][0], x1, y0, 0), set3(c[0][1], x0, y1, 0), set3(c[1][1], x1, y1, 0);
    if (params->dirSelect == -1) {
        const double a = params->planeAngle;
        const double lo[3] = {x0, y0, 0}, hiX[3] = {x1, y0, 0}, hiY[3] = {x0, y1, 0}, hi[3] = {x1, y1, 0};
        if (a > 0 && a < M5_RIGHT_ANGLE) {
            foot(hiX, u, lo, c[0][0]), foot(hiX, u, hi, c[1][0]);
            foot(hiY, u, lo, c[0][1]), foot(hiY, u, hi, c[1][1]);
        } else if (a > kSecondRangeStart && a < kSecondRangeEnd) {
            foot(lo, u, hiY, c[0][0]), foot(lo, u, hiX, c[1][0]);
            foot(hi, u, hiY, c[0][1]), foot(hi, u, hiX, c[1][1]);
        } else {
            return M5_REFUSED;
        }
    }
    set3(N, 0, 0, cut->refAxis[2] < 0 ? -1 : 1);
    return 0;
}

// Corners, drive and step directions, and the step.
int PlaneCut::frame() {
    tol = params->tol;
    // The planes end when the remaining width falls below tol: a tolerance
    // that is not positive and finite would never end them.
    if (!(tol > 0) || !std::isfinite(tol)) return M5_REFUSED;
    // The reference axis becomes the tool axis and the projection direction
    // of the locations as it stands: it must be a unit vector.
    if (!(std::fabs(M5Len(cut->refAxis) - 1) < 1e-6)) return M5_REFUSED;
    int sx = 1, ox = 0, sy = 1, oy = 0;
    const int su = params->startSideU, sv = params->startSideV;
    if (su == 1 && sv == 1) sx = 0, ox = 1, sy = 0, oy = 1;
    else if (su == 1 && sv == -1) sx = 0, ox = 1, sy = 1, oy = 0;
    else if (su == -1 && sv == 1) sx = 1, ox = 0, sy = 0, oy = 1;
    set3(u, std::cos(params->planeAngle), std::sin(params->planeAngle), 0);

    double c[2][2][3];
    if (int st = corners(c)) return st;
    set3(A, -N[0], -N[1], -N[2]);
    M5Copy3(c[sx][sy], P0);
    M5Copy3(c[ox][oy], P3);
    if (params->dirSelect == 0) {
        M5Copy3(c[ox][sy], P1);
        M5Copy3(c[sx][oy], P2);
    } else {
        M5Copy3(c[sx][oy], P1);
        M5Copy3(c[ox][sy], P2);
    }

    M5Sub(P2, P0, D);
    if (M5Dot(D, D) < tol * tol) return M5_REFUSED;
    M5UnitIfLong(D, 0);
    if (M5Dot(D, u) < -1e-12) {
        M5Neg3(D, D);
        std::swap(P0, P2);
        std::swap(P1, P3);
    }
    M5Cross(N, D, C);
    if (M5Dot(C, C) < 1e-12) return M5_REFUSED;
    M5UnitIfLong(C, 0);
    double E[3];
    M5Sub(P1, P0, E);
    const double ec = M5Dot(E, C);
    if (ec > 1e-12) side = 1;
    else if (ec < -1e-12) side = -1;
    else return M5_REFUSED;
    for (int k = 0; k < 3; ++k) params->stepDir[k] = side * C[k];

    if (cut->stepType == 4) {
        const double h = cut->step, rc = tool->cornerRad;
        const double w = h + 1e-12 >= rc ? rc : std::sqrt(rc * rc - (rc - h) * (rc - h));
        step = 2 * (w + tool->radialOff) - tol;
    } else {
        step = cut->step;
    }
    step = std::fmax(tol, step);
    return 0;
}

// Moves the ends of the line's pieces on by the corner's radial offset, so
// that a tool whose axis follows the normal reaches the edges.
void PlaneCut::extendPieceEnds() {
    if (!(tool->radialOff > tol) || (params->axisMode != 1 && params->axisMode != 3)) return;
    const double w = tool->radialOff - 0.5 * tol;
    for (int i = 0; i < cur.n; ++i) {
        M5MapPt &p = cur.pts[i];
        if (p.kind != 0 && i != cur.n - 1) continue;
        const double s = p.loc.normal[2] < -1e-12 ? -w : w;
        store(load(p.loc.pt) + s * load(D), p.loc.pt);
        p.station += s;
    }
}

int PlaneCut::planes() {
    if (int st = M5PassesGrow(&passes, &capPass, 0, 0, kPassStep)) return st;
    const double *sd = params->stepDir;
    double point[3], q[3];
    store(load(P0) + tol * load(sd), point);
    store(load(P2) + tol * load(sd), q);
    const bool zigzag = cut->oneWay == 0;

    for (;;) {
        if (int st = escape()) return st;
        const double tiltLimit = params->axisMode == 5 ? M5_PI : cut->maxTilt;
        if (nPass > 0 && cut->stepType >= 3) {
            lineClear(&prev);
            prev = cur;
            std::memset(&cur, 0, sizeof cur);
            // Lead and tilt alternate with the direction, which only zigzag
            // cutting reverses.
            if (zigzag) {
                params->leadAngle = -params->leadAngle;
                params->tiltAngle = -params->tiltAngle;
                side = -side;
            }
            if (int st = RkTbDrLine(tol, profile, params->nPartSrf, params->partSrfs, step, &prev, side, zigzag ? 1 : 0,
                                    sd, A, &cur))
                return callee(st);
        } else if (int st = M5PlaneDrLine(profile, params->nPartSrf, params->partSrfs, C, point, q, A, tol, tiltLimit,
                                          &cur)) {
            if (callee(st) != M5_ABORT) failed = Failed::Section;
            return st;
        }

        bool added = false;
        if (cur.n >= 2) {
            found = true;
            extendPieceEnds();
            if (int st = M5DrLineToLocs(profile, tool, params, cut, C, D, &cur, &nLocs, &capLocs, &locs)) {
                if (callee(st) != M5_ABORT) failed = Failed::Locations;
                return st;
            }
        }
        // A plane whose line gives fewer than two tool locations makes no
        // pass: it is passed over like an empty plane, not the end of the cut.
        if (cur.n >= 2 && nLocs >= 2) {
            if (nPass == capPass)
                if (int st = M5PassesGrow(&passes, &capPass, nPass, 0, kPassStep)) return st;
            M5Pass *ps = &passes[nPass];
            if (int st = M5PlnLocsToPass(profile, tool, params, cut, C, D, &cur, nLocs, locs, ps, &ps->locs)) {
                M5PassRelease(ps);
                std::memset(ps, 0, sizeof *ps);
                if (callee(st) != M5_ABORT) failed = Failed::Pass;
                return st;
            }
            ps->inUse = 1;
            ps->dirCode = cut->oneWay == 1 ? -1 : nPass % 2;
            M5PassBoxUpdate(ps);
            ++nPass;
            added = true;
        }

        if (nPass > 0 && cut->stepType >= 3) {
            if (cur.n < 2) break;
            // Zigzag derives each line from the previous one reversed: the
            // drive direction turns with it.
            if (zigzag) M5Neg3(D, D), M5Neg3(C, C);
            continue;
        }

        double E[3];
        M5Sub(P1, P0, E);
        const double len2 = M5Dot(E, E);
        if (len2 < tol * tol) break;
        const double len = std::sqrt(len2), r = step / len;
        // A plane closer to the far side than tol would lie on the part's
        // edge (on a wall the plane contains): the last plane stands tol
        // inside, as the first does.
        const bool far = r > kFarSide || step > len - tol;
        if (far) {
            M5Copy3(P1, P0);
            M5Copy3(P3, P2);
        } else {
            double e2[3];
            M5Sub(P3, P2, e2);
            store(load(P0) + r * load(E), P0);
            store(load(P2) + r * load(e2), P2);
        }
        if (zigzag && nPass > 0) {
            // The drive direction turns with each pass made, not with each
            // plane, so an empty plane keeps it along the next line.
            if (added) M5Neg3(D, D), M5Neg3(C, C);
            const bool odd = nPass % 2 == 1;
            params->leadAngle = odd ? -lead0 : lead0;
            params->tiltAngle = odd ? -tilt0 : tilt0;
            M5Copy3(odd ? P2 : P0, point);
            M5Copy3(odd ? P0 : P2, q);
        } else {
            M5Copy3(P0, point);
            M5Copy3(P2, q);
        }
        if (far) {
            const double ce = M5Dot(C, E);
            const double s = ce > 1e-12 ? -tol : ce < -1e-12 ? tol : 0.0;
            store(load(point) + s * load(C), point);
            store(load(q) + s * load(C), q);
        }
    }
    return 0;
}

} // namespace

extern "C" MILL5_API int RkM5PlaneCut(const M5ToolProfile *profile, const M5MillTool *tool, M5OpParams *params,
                                      const M5CutCtl *cut, int *nPasses, M5Pass **passes) {
    if (!nPasses || !passes) return M5_REFUSED;
    *nPasses = 0;
    *passes = nullptr;
    // A profile without segments touches nothing: its locations would stand
    // in the part.
    if (!profile || profile->nSeg < 1 || !profile->segs || !tool || !params || !cut || cut->kind != 1 ||
        params->nPartSrf <= 0 || !params->partSrfs) {
        M5_LOG(M5ERR_NO_PASS);
        return M5_REFUSED;
    }

    PlaneCut pc(profile, tool, params, cut);
    pc.lead0 = params->leadAngle;
    pc.tilt0 = params->tiltAngle;
    int st = pc.frame();
    if (!st) st = pc.planes();
    params->leadAngle = pc.lead0;
    params->tiltAngle = pc.tilt0;

    switch (pc.failed) {
    case Failed::Section: M5_LOG(M5ERR_DRIVE_SECTION); break;
    case Failed::Locations: M5_LOG(M5ERR_TOOL_LOCATIONS); break;
    case Failed::Pass: M5_LOG(M5ERR_PASS_LINK); break;
    case Failed::None: break;
    }
    if (!pc.aborted && !pc.found && pc.nPass == 0) M5_LOG(M5ERR_NO_PASS);
    if (st == 0) {
        *nPasses = pc.nPass;
        *passes = pc.passes;
        pc.passes = nullptr;
        pc.nPass = 0;
    }
    return st;
}
