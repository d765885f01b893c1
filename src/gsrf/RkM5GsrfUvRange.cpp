// The parameter range of the guide surface's trim polylines, the sides in
// which u and v are walked, and the automatic iso direction.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Modes.h"
#include "utils/M5Vec.h"

#include "kelq/GeomCore.h"

#include <cmath>
#include <cstring>

namespace {

// Positions in the host's evaluation block.
constexpr int kEvalSize = 49, kPos = 1, kNormal = 4, kDu = 7, kDv = 10;

// Each accessor reads three consecutive entries, so normal() takes res[4] to res[6]. A new
// evaluation into the same block replaces them all, so values needed later must be taken first.
struct Eval {
    double res[kEvalSize];
    Eval() { std::memset(res, 0, sizeof res); }
    M5Vec pos() const { return M5Vec{res[kPos], res[kPos + 1], res[kPos + 2]}; }
    M5Vec normal() const { return M5Vec{res[kNormal], res[kNormal + 1], res[kNormal + 2]}; }
    M5Vec du() const { return M5Vec{res[kDu], res[kDu + 1], res[kDu + 2]}; }
    M5Vec dv() const { return M5Vec{res[kDv], res[kDv + 1], res[kDv + 2]}; }
};

void *srfObjOf(const M5SrfRec *guide) { return guide && guide->info ? guide->info->srfObj : nullptr; }

// +1 or -1: the host object's orientation (0 reads as -1), negated when the
// surface record's orientation factor is negative.
double orientSign(const M5SrfRec *guide) {
    double s = 1;
    if (void *obj = srfObjOf(guide)) {
        const int o = static_cast<const M5SrfObjHead *>(obj)->orient;
        s = o == 0 ? -1 : (o < 0 ? -1 : 1);
    }
    // The two orientations multiply: a host value of 0 gives -1, and a negative record factor
    // turns that back to +1.
    if (guide && guide->info && guide->info->orient < 0) s = -s;
    return s;
}

}  // namespace

// Settles dirSelect only when it is not already 0 or 1, by comparing stepDir with the surface's
// two tangents at the trim point nearest ref. Without any trim point it falls back to 0.
int RkM5IsoDirAuto(void *unused, const M5SrfRec *guide, const double ref[3], const double stepDir[3],
                   M5OpParams *params) {
    (void)unused;
    if (params->dirSelect == 0 || params->dirSelect == 1) return 0;
    // The trim point of the first face nearest the reference point.
    const M5SrfPt *best = nullptr;
    double bestD2 = M5_NOT_FOUND;
    if (guide && guide->map && guide->map->nFaces > 0 && guide->map->faces) {
        const M5PrjFace &f = guide->map->faces[0];
        for (int l = 0; f.loops && l < f.nLoops; ++l)
            for (int k = 0; f.loops[l].pts && k < f.loops[l].nPts; ++k) {
                const double d2 = M5Dist2(f.loops[l].pts[k].pt, ref);
                // Requiring a real improvement keeps the first of several equally near points,
                // such as the repeated end of a closed loop.
                if (d2 < bestD2 - M5_ZERO) bestD2 = d2, best = &f.loops[l].pts[k];
            }
    }
    if (!best) {
        params->dirSelect = 0;
        return 0;
    }
    Eval e;
    if (int st = RkSrfEvalGeom(srfObjOf(guide), best->u, best->v, 1, 0, 0, 1, e.res)) return st;
    M5Vec du = e.du(), dv = e.dv();
    // A vanishing derivative is left as it is, which avoids dividing by zero and lets the other
    // direction dominate the comparison.
    if (len(du) > M5_ZERO) du = unit(du);
    if (len(dv) > M5_ZERO) dv = unit(dv);
    const M5Vec d = load(stepDir);
    const double a = std::fabs(dot(d, du)), b = std::fabs(dot(d, dv));
    // Alignments of 0.3 with du and 0.9 with dv give 1; a tie also gives 1.
    params->dirSelect = a <= b + M5_ZERO ? 1 : 0;
    return 0;
}

int RkM5GsrfUvRange(void *unused, const double *start, const M5CutCtl *cut, M5OpParams *params, double uv[4]) {
    const M5SrfRec *guide = params->driveSrf;
    // Must come first, because the one-way branch below reads the dirSelect settled here.
    if (int st = RkM5IsoDirAuto(unused, guide, params->refPoint, params->stepDir, params)) return st;

    // Starting inverted makes the first point set all four limits. If no point is found the range
    // stays inverted, which RkM5GuideSrfCut takes as nothing to walk.
    uv[0] = 1e10, uv[1] = -1e10, uv[2] = 1e10, uv[3] = -1e10;
    double us = 0, vs = 0, bestD2 = M5_NOT_FOUND;
    bool nearest = false;
    const double tol2 = params->tol * params->tol;
    const M5PrjMap *map = guide ? guide->map : nullptr;
    for (int f = 0; map && map->faces && f < map->nFaces; ++f) {
        const M5PrjFace &fc = map->faces[f];
        for (int l = 0; fc.loops && l < fc.nLoops; ++l) {
            const M5PrjLoop &pl = fc.loops[l];
            for (int k = 0; pl.pts && k < pl.nPts; ++k) {
                const M5SrfPt &p = pl.pts[k];
                if (p.u < uv[0]) uv[0] = p.u;
                if (p.u > uv[1]) uv[1] = p.u;
                if (p.v < uv[2]) uv[2] = p.v;
                if (p.v > uv[3]) uv[3] = p.v;
                // The limits above take in every point, but the last one of a loop begins no
                // segment.
                if (!start || k + 1 >= pl.nPts) continue;
                // The foot of the start point on this segment.
                const M5SrfPt &q = pl.pts[k + 1];
                const M5Vec w = load(start) - load(p.pt), d = load(q.pt) - load(p.pt);
                const double wd = dot(w, d), dd = dot(d, d);
                double cu, cv, cd2;
                if (wd < M5_ZERO) {
                    cu = p.u, cv = p.v, cd2 = M5Dist2(start, p.pt);
                } else if (dd < tol2) {
                    continue;
                } else {
                    // For a segment from (0,0,0) to (10,0,0) and a start at (4,3,0), wd is 40 and
                    // dd is 100, so t is 0.4, the foot is (4,0,0) and the squared distance is 9.
                    // The same t interpolates u and v.
                    const double t = wd / dd;
                    if (t > 1) {
                        cu = q.u, cv = q.v, cd2 = M5Dist2(start, q.pt);
                    } else {
                        cu = p.u + t * (q.u - p.u), cv = p.v + t * (q.v - p.v);
                        const M5Vec x = load(p.pt) + t * d;
                        cd2 = dot(load(start) - x, load(start) - x);
                    }
                }
                if (cd2 < bestD2 - M5_ZERO) bestD2 = cd2, us = cu, vs = cv, nearest = true;
            }
        }
    }

    if (cut->dirCtl == 0 || cut->oneWay == 0) {
        params->startSideU = params->startSideV = 1;
        if (start && nearest) {
            // Side 1 goes up from the low limit, -1 down from the high one. In a range of 0 to 10,
            // us = 2 gives 1 and us = 8 gives -1; the exact middle also gives -1 because of the
            // margin.
            params->startSideU = std::fabs(us - uv[0]) < std::fabs(us - uv[1]) - 1e-9 ? 1 : -1;
            params->startSideV = std::fabs(vs - uv[2]) < std::fabs(vs - uv[3]) - 1e-9 ? 1 : -1;
        }
    } else {
        const double s = orientSign(guide), k = double(cut->dirSign) * double(cut->dirCtl);
        void *obj = srfObjOf(guide);
        const bool isoU = params->dirSelect != 0;
        // The sign tells on which side of the curve direction the other parameter grows. With s
        // and k at 1, du = (1,0,0), dv = (0,1,0) and normal (0,0,1), it is +1 for isoU and -1
        // otherwise.
        auto triple = [&](const Eval &e) {
            const M5Vec n = s * e.normal();
            return isoU ? k * dot(e.dv(), cross(n, e.du())) : k * dot(e.du(), cross(n, e.dv()));
        };
        Eval e;
        if (int st = RkSrfEvalGeom(obj, uv[0], uv[2], 1, 0, 0, 1, e.res)) return st;
        const double t1 = triple(e);
        // The parameter stepped from curve to curve starts at side 1; the sign picks only the side
        // walked along the curve.
        if (isoU) {
            params->startSideU = 1;
            params->startSideV = t1 > M5_ZERO ? 1 : -1;
        } else {
            params->startSideV = 1;
            params->startSideU = t1 > M5_ZERO ? 1 : -1;
        }
        // This overwrites e, so d1 below is measured from this corner whenever t1 is not positive.
        if (!(t1 > M5_ZERO))
            if (int st = RkSrfEvalGeom(obj, uv[1], uv[2], isoU ? 0 : 1, 0, 0, 1, e.res)) return st;
        if (start) {
            const double d1 = dot(e.pos() - load(start), e.pos() - load(start));
            if (int st = RkSrfEvalGeom(obj, uv[0], uv[3], 1, 0, -1, 1, e.res)) return st;
            // Has to be read before the next evaluation replaces the derivatives in e.
            const double t2 = triple(e);
            // A failed evaluation at (umax, vmax) keeps the sides as they are.
            bool evaluated = true;
            if (t2 < M5_ZERO) evaluated = RkSrfEvalGeom(obj, uv[1], uv[3], 0, 0, 0, 1, e.res) == 0;
            const double d2 = dot(e.pos() - load(start), e.pos() - load(start));
            // Only a clearly nearer corner changes the sides; on a tie those chosen from t1 stand.
            if (evaluated && d2 < d1 - M5_ZERO) {
                // In each of these cases the stepped parameter's side becomes -1, so stepping
                // begins at its high limit. A t2 close to zero falls into the last case.
                if (t2 > M5_ZERO && !isoU) {
                    params->startSideU = 1, params->startSideV = -1;
                } else if (t2 > M5_ZERO) {
                    params->startSideU = -1, params->startSideV = 1;
                } else {
                    params->startSideU = params->startSideV = -1;
                }
            }
        }
    }
    // The inset keeps iso values off the exact limits of the trim polylines. A range narrower than
    // 2e-8 comes out inverted, and the cut then makes no pass.
    uv[0] += 1e-8, uv[2] += 1e-8;
    uv[1] -= 1e-8, uv[3] -= 1e-8;
    return 0;
}
