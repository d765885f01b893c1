// Cusp-height step across a pass: at sampled locations of a finished pass,
// the part surfaces are cut across the pass into a walk that leaves the
// contact sideways, and the tool is placed at points of that walk, nearer
// and nearer, until the host's cusp height between the two poses is within
// the tolerance. The smallest accepted step over all samples is the result.
#include "areacln/M5PlaneCut.h"
#include "areacln/M5Projection.h"
#include "areacln/M5Slice.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Testing.h"
#include "utils/M5Tool.h"
#include "utils/M5Tube.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamGeom.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

namespace {

// The pose frame from a tool axis: columns X, Y, the axis and zero.
void poseFrame(const double axis[3], double frame[3][4]) {
    double X[3], Y[3];
    // An axis along Y would make the cross product below vanish, so fixed vectors are used. For
    // axis (0, 1, 0), X is (0, 0, 1) and Y is (1, 0, 0), and swapping them for (0, -1, 0) keeps X
    // x Y pointing along the axis.
    if (std::fabs(axis[0]) <= 1e-12 && std::fabs(axis[2]) <= 1e-12) {
        const bool up = axis[1] > 0;
        const double a[3] = {0, 0, 1}, b[3] = {1, 0, 0};
        std::memcpy(X, up ? a : b, sizeof X);
        std::memcpy(Y, up ? b : a, sizeof Y);
    } else {
        const double ey[3] = {0, 1, 0};
        // For axis (0, 0, 1) this gives X = (1, 0, 0) and then Y = (0, 1, 0).
        M5Cross(ey, axis, X);
        M5UnitIfLong(X);
        M5Cross(axis, X, Y);
        M5UnitIfLong(Y);
    }
    // The fourth column stays zero because the frame holds orientation alone; makePose stores the
    // tip separately.
    for (int r = 0; r < 3; ++r) {
        frame[r][0] = X[r];
        frame[r][1] = Y[r];
        frame[r][2] = axis[r];
        frame[r][3] = 0;
    }
}

// Drops the surface, face, cell and triangle indices, so a caller that still needs the surface
// must read it from the hit.
M5SrfPt srfPtOf(const M5PrjHit &h) {
    M5SrfPt p;
    p.u = h.u, p.v = h.v;
    for (int k = 0; k < 3; ++k) p.pt[k] = h.pt[k], p.normal[k] = h.normal[k];
    return p;
}

void makePose(const M5SrfPt &loc, const double tip[3], const double feed[3], const double axis[3], M5CuspPose *p) {
    // Clearing first leaves zero in whatever field is not set below.
    std::memset(p, 0, sizeof *p);
    p->loc = loc;
    for (int k = 0; k < 3; ++k) p->tip[k] = tip[k], p->feedDir[k] = feed[k];
    p->flag = 0;
    poseFrame(axis, p->frame);
}

// unit(a x b), false when it has no length.
bool unitCross(const double a[3], const double b[3], double out[3]) {
    // The limit is on the squared length, so vectors shorter than 1e-6 count as parallel input. On
    // false, out already holds the raw product and must not be used as a direction.
    M5Cross(a, b, out);
    if (M5Dot(out, out) < 1e-12) return false;
    M5UnitIfLong(out, 0.0);
    return true;
}

} // namespace

// Cuts the patches with the plane through the contact whose normal is F, then strings the
// resulting lines together by station, from the contact out to step along S. *walk may come in
// null or holding an earlier block, which is resized. Finding no line is not an error: the result
// is M5_OK with a count of zero.
int M5CuspSectionWalk(int nSrf, const M5SrfRec *srfs, const double D[3], const double F[3], const double S[3],
                      const M5SrfPt *contact, double step, double tol, int *nUsed, int *count, M5MapPt **walk) {
    *nUsed = 0;
    *count = 0;
    // The box around P and E, the far end of the reach, lets patches out of reach be passed over
    // before they are cut.
    double P[3], E[3];
    for (int k = 0; k < 3; ++k) P[k] = contact->pt[k], E[k] = P[k] + step * S[k];
    double box[6];
    M5BoxEmpty(box);
    M5BoxAddPt(box, P);
    M5BoxAddPt(box, E);

    long long nPatch = 0;
    for (int j = 0; j < nSrf; ++j) {
        const M5PrjMap *m = srfs[j].map;
        if (!m) continue;
        for (int f = 0; f < m->nFaces && m->faces; ++f) nPatch += m->faces[f].nPatches;
    }
    M5MapList *lines = nullptr;
    // One line per patch is the starting guess; the cut receives the addresses of cap, n and
    // lines, so the list can change while patches are added.
    int cap = (int)(nPatch > 0 ? nPatch : 1), n = 0;
    RkArrayGuard<M5MapList> linesGuard(&lines, &n, M5MapListRelease);
    if (int st = M5AllocZero(&lines, cap)) {
        M5Free(walk);
        return st;
    }

    for (int j = 0; j < nSrf; ++j) {
        const M5PrjMap *m = srfs[j].map;
        if (!m) continue;
        for (int f = 0; f < m->nFaces && m->faces; ++f) {
            const M5PrjFace &face = m->faces[f];
            for (int q = 0; q < face.nPatches && face.patches; ++q) {
                const M5PrjPatch &pa = face.patches[q];
                if (M5BoxPlaneChk(F, P, pa.box, tol) != 1 || !M5BoxOverlap(pa.box, box, tol)) continue;
                const int first = n;
                if (M5PatchPlaneXLines(&pa, F, P, E, D, tol, &cap, &n, &lines) != 0) {
                    // A failing patch is skipped: its lines go.
                    for (int i = first; i < n; ++i) {
                        M5MapListRelease(&lines[i]);
                        std::memset(&lines[i], 0, sizeof lines[i]);
                    }
                    n = first;
                    continue;
                }
                // The cut is not told which surface it works on, so the index is stamped here. The
                // step search later compares it with the surface the tool touches.
                for (int i = first; i < n; ++i)
                    for (int k = 0; k < lines[i].n; ++k) lines[i].pts[k].srfIndex = j;
            }
        }
    }
    long long total = 0;
    for (int i = 0; i < n; ++i) total += lines[i].n;
    if (n == 0 || total == 0) {
        M5Free(walk);
        return M5_OK;
    }
    // One place more than all line points is enough: the extra one is for the contact, and a point
    // clipped at step takes the place of the point beyond it.
    if (int st = *walk ? M5Resize(walk, total + 1) : M5Alloc(walk, total + 1)) {
        M5Free(walk);
        return st;
    }
    M5MapPt *w = *walk;
    std::memset(&w[0], 0, sizeof w[0]);
    w[0].kind = 1;
    w[0].station = 0;
    w[0].srfIndex = -1;
    for (int k = 0; k < 3; ++k) w[0].prjDir[k] = D[k];
    w[0].loc = *contact;
    int c = 1;
    // Repeatedly takes the unused line that starts at the smallest station and appends it whole;
    // starts equal within 1e-12 go to the earlier line. It ends when no line is left or the next
    // one starts beyond step.
    for (;;) {
        int best = -1;
        for (int i = 0; i < n; ++i) {
            if (lines[i].n < 1) continue;
            if (best < 0 || lines[i].pts[0].station < lines[best].pts[0].station - 1e-12) best = i;
        }
        if (best < 0 || lines[best].pts[0].station > step + 1e-12) break;
        M5MapList &l = lines[best];
        const int before = c;
        for (int k = 0; k < l.n; ++k) {
            const M5MapPt &p = l.pts[k];
            // Points at or behind the contact are dropped because w[0] already stands for it. One
            // at station zero still tells w[0] which surface it lies on.
            if (p.station < 1e-12) {
                if (std::fabs(p.station) <= 1e-12 && w[0].srfIndex < 0) w[0].srfIndex = p.srfIndex;
                continue;
            }
            if (p.station > step + 1e-12) {
                // Clips the line at step: with step 5 and neighbours at stations 4 and 6, t is 0.5
                // and the new point gets station 5 exactly.
                if (k > 0) {
                    const M5MapPt &a = l.pts[k - 1];
                    const double t = (step - a.station) / (p.station - a.station);
                    M5MapPt x = p;
                    M5SrfPtInterp(&a.loc, &p.loc, t, &x.loc);
                    x.station = step;
                    w[c++] = x;
                }
                break;
            }
            w[c++] = p;
            // Without a point at station zero, the contact takes the surface of the first point
            // after it.
            if (c == 2 && w[0].srfIndex < 0) w[0].srfIndex = p.srfIndex;
        }
        // Marks the end of a line; the test on c keeps the contact's own kind of 1.
        if (c > 1) w[c - 1].kind = 2;
        // A count of zero takes the line out of the next selection, which is what lets the outer
        // loop end.
        l.n = 0;
        if (c > before) ++*nUsed;
    }
    // Shrink the walk to its count (a smaller block cannot fail to be had
    // by the host's resize; keep the larger one if it does).
    M5Resize(walk, c);
    *count = c;
    return M5_OK;
}

// Starts at the far end of the walk and moves inward until a pose is accepted. *step is both input
// and output: it stays as it came when the walk is too short or the far end is accepted at once,
// becomes the reduced station after shrinking, and becomes tol when nothing was accepted.
int M5CuspStepSearch(const M5ToolProfile *profile, const M5MillTool *cutter, const M5OpParams *params,
                     const M5CutCtl *cut, const double axis0[3], const M5CuspPose *ref, const double S[3], int count,
                     const M5MapPt *walk, double *step) {
    const double tol = params->tol;
    if (count < 2 || walk[count - 1].station < tol + 1e-12) return M5_OK;
    M5ToolProfile offset{};
    RkArrayGuard<M5ToolSeg> offsetGuard(&offset.segs, nullptr);
    if (int st = M5CheckProfileMake(profile, params, &offset)) return st;
    const double Rp = cutter->cornerRad + cutter->radialOff;
    const double cosLim = M5TiltConeOf(cut).cosL;
    int cur = count - 1;
    double s = walk[cur].station;
    int srf = walk[cur].srfIndex;
    M5SrfPt pt = walk[cur].loc;
    double bestH = 1e20;
    bool shrunk = false, accepted = false;
    for (;;) {
        double W[3];
        // W is square to both S and the normal, so it lies in the tangent plane and serves as the
        // feed direction of the candidate pose.
        if (!unitCross(S, pt.normal, W)) break;
        double axis[3];
        // In mode 1 the axis follows the normal at the walk point, with lead turned about normal x
        // W and then tilt about W. Other modes keep the caller's axis0 for every candidate.
        if (params->axisMode == 1) {
            std::memcpy(axis, pt.normal, sizeof axis);
            if (std::fabs(params->leadAngle) > 1e-12) {
                double ax[3];
                M5Cross(pt.normal, W, ax);
                MkV3FreeRot(axis, ax, params->leadAngle, axis);
            }
            if (std::fabs(params->tiltAngle) > 1e-12) MkV3FreeRot(axis, W, params->tiltAngle, axis);
        } else {
            std::memcpy(axis, axis0, sizeof axis);
        }
        if (std::fabs(M5Dot(axis, cut->refAxis)) < cosLim) break;
        double tip[3];
        RkCutterTipPnt(cutter, pt.pt, pt.normal, axis, W, tip);
        const double dir[3] = {-axis[0], -axis[1], -axis[2]};
        M5PrjHit hit;
        M5HitFresh(&hit);
        double d = 0;
        const int pst = RkM5AreaPrjSrf(0.1 * tol, profile, 1, nullptr, params->nPartSrf, params->partSrfs, axis, tip,
                                       dir, srf, &d, &hit);
        if (pst == M5_ABORT) return pst;
        // No contact gives surface -1, which cannot match a stamped walk index, so the test below
        // ends the search.
        if (pst != 0) d = 0, hit.srf = -1;
        if (offset.nSeg > 0) {
            M5PrjHit ch;
            M5HitFresh(&ch);
            double dc = 0;
            const int cst = RkM5AreaPrjSrf(0.1 * tol, &offset, 1, nullptr, params->nCheckSrf, params->checkSrfs, axis,
                                           tip, dir, -1, &dc, &ch);
            if (cst == M5_ABORT) return cst;
            // A nearer check surface shortens the distance, but replaces the contact only when it
            // is nearer by more than tol. Its index is shifted past the part surfaces: with 4
            // parts, check surface 1 becomes 5 and so fails the surface test below.
            if (cst == 0 && dc < d - 1e-12) {
                if (dc < d - tol) {
                    hit = ch;
                    hit.srf += params->nPartSrf;
                }
                d = dc;
            }
        }
        // The tool must touch the surface the walk point lies on, within tol of where it was
        // placed. A smaller remainder is taken out by moving the tip along dir.
        if (hit.srf != srf || std::fabs(d) > tol) break;
        if (std::fabs(d) > 1e-12)
            for (int k = 0; k < 3; ++k) tip[k] += d * dir[k];
        M5CuspPose cand;
        makePose(srfPtOf(hit), tip, W, axis, &cand);
        int i1 = 0, i2 = 0;
        double h = 0;
        if (GetCuspHgt(ref, &cand, 1, profile, tol, &i1, &i2, &h) != 0) break;
        // The cusp may not grow as the poses draw together; a rise ends the search without an
        // accepted step.
        if (h > bestH + 1e-12) break;
        bestH = h;
        if (M5Dist2(tip, ref->tip) < Rp * Rp && h > 2 * Rp) break;
        if (h <= tol + 1e-12) {
            accepted = true;
            break;
        }
        // Steps above Rp shrink faster than those at or below it. With Rp 5, a station of 10 goes
        // to 6.18, then 3.82, then 3.06.
        s *= s > Rp ? 0.61803399 : 0.8;
        shrunk = true;
        if (s < tol + 1e-12) {
            *step = tol;
            return M5_OK;
        }
        // The walk point at s, searching down from the current one.
        int k = cur;
        while (k >= 0 && walk[k].station > s + 1e-12) --k;
        if (k < 0) return M5_REFUSED;
        if (std::fabs(walk[k].station - s) <= 1e-12) {
            pt = walk[k].loc;
            srf = walk[k].srfIndex;
        } else {
            // Interpolation needs a following point and a span of some length. With s 3.5 between
            // stations 3 and 5, t is 0.25, and the surface is taken from the nearer-in point.
            if (k + 1 >= count || walk[k + 1].station - walk[k].station < 1e-12) return M5_REFUSED;
            const double t = (s - walk[k].station) / (walk[k + 1].station - walk[k].station);
            M5SrfPtInterp(&walk[k].loc, &walk[k + 1].loc, t, &pt);
            srf = walk[k].srfIndex;
        }
        // Since s only falls, the next search down can start here.
        cur = k;
    }
    // Only a step whose cusp was accepted is handed back; a search that
    // stopped without one makes the sample count for nothing.
    if (!accepted)
        *step = tol;
    else if (shrunk)
        *step = s;
    return M5_OK;
}

// *step comes in as the largest step to try. The running value r is also the reach of the next
// section walk, so samples can only lower it.
int RkM5CuspStep(const M5ToolProfile *profile, const M5MillTool *cutter, const M5OpParams *params,
                 const M5CutCtl *cut, const double F[3], const double S0[3], const double D[3], const M5Pass *pass,
                 int nSamples, double *step) {
    // Refusing a sample count below one here also protects the division that sets the stride.
    if (!step || nSamples < 1) return M5_OK;
    if (!profile || !cutter || !params || !cut || !F || !S0 || !D || !pass) return M5_REFUSED;
    double FxD[3];
    M5Cross(F, D, FxD);
    // The sign tells on which side of F x D the sideways direction lies, and S is flipped to the
    // positive side. With F (1, 0, 0) and D (0, 0, -1), F x D is (0, 1, 0), so S0 (0, -1, 0) is
    // reversed. Zero means no usable sideways part.
    const double trip = M5Dot(S0, FxD);
    if (std::fabs(trip) <= 1e-12) return M5_REFUSED;
    double S[3] = {S0[0], S0[1], S0[2]};
    if (trip < 0) S[0] = -S[0], S[1] = -S[1], S[2] = -S[2];

    double a0[3] = {-D[0], -D[1], -D[2]};
    if (params->axisMode != 1) {
        if (std::fabs(params->leadAngle) > 1e-12) MkV3FreeRot(a0, S, params->leadAngle, a0);
        if (params->axisMode == 0 && std::fabs(params->tiltAngle) > 1e-12) MkV3FreeRot(a0, F, params->tiltAngle, a0);
    }
    const double tol = params->tol;
    // Kept apart from *step until the end, so an early error return leaves the caller's value
    // untouched.
    double r = *step;
    const int n = pass->n;
    // 100 locations and 8 samples give a stride of 12; fewer locations than samples give 1.
    const int stride = n / nSamples > 1 ? n / nSamples : 1;
    M5MapPt *walk = nullptr;
    RkArrayGuard<M5MapPt> walkGuard(&walk, nullptr);
    bool done = false;
    for (int i = 0; i < n && !done && pass->locs;) {
        const M5ToolLoc &L = pass->locs[i];
        // Clamping makes the last location a sample too: 0, 12, up to 96, then 99. There next no
        // longer moves, so done has to end the loop.
        const int next = i + stride < n - 1 ? i + stride : n - 1;
        const bool last = i == n - 1;
        auto advance = [&] {
            if (last) done = true;
            i = next;
        };
        if (L.pieceId == -1 || L.pieceId != L.hit.srf) {
            advance();
            continue;
        }
        double W[3];
        if (!unitCross(S, L.hit.normal, W)) {
            advance();
            continue;
        }
        M5CuspPose ref;
        const M5SrfPt contact = srfPtOf(L.hit);
        makePose(contact, L.tip, W, L.axis, &ref);
        int used = 0, cnt = 0;
        if (M5CuspSectionWalk(params->nPartSrf, params->partSrfs, D, F, S, &contact, r, tol, &used, &cnt, &walk) !=
            0) {
            advance();
            continue;
        }
        int keep = 0;
        while (keep < cnt && walk[keep].srfIndex == L.hit.srf) ++keep;
        // Only the leading stretch on the contact's own surface is searched, and a lone start
        // point offers no place for a second pose.
        if (keep < 2) {
            advance();
            continue;
        }
        double found = r;
        if (int st = M5CuspStepSearch(profile, cutter, params, cut, a0, &ref, S, keep, walk, &found)) return st;
        // Exact comparison is sound because the search assigns tol itself to report that no step
        // was accepted. Such a sample leaves r alone.
        if (found == tol) {
            advance();
            continue;
        }
        // With few locations, the sample is also taken halfway to the next.
        if (n < nSamples && found > 2 * tol && !last) {
            const M5ToolLoc &N = pass->locs[i + 1];
            double am[3], m[3];
            // The halfway pose takes the mean tip and the normalised sum of both axes, then is
            // projected along D to find its contact.
            for (int k = 0; k < 3; ++k) am[k] = L.axis[k] + N.axis[k], m[k] = 0.5 * (L.tip[k] + N.tip[k]);
            M5UnitIfLong(am);
            M5PrjHit h;
            M5HitFresh(&h);
            double d = 0;
            const int pst = RkM5AreaPrjSrf(0.1 * tol, profile, 1, nullptr, params->nPartSrf, params->partSrfs, am, m, D,
                                           -1, &d, &h);
            if (pst == M5_ABORT) return pst;
            double Wm[3];
            if (pst == 0 && unitCross(S, h.normal, Wm)) {
                double tip[3];
                for (int k = 0; k < 3; ++k) tip[k] = std::fabs(d) > tol ? m[k] + d * D[k] : m[k];
                const M5SrfPt c2 = srfPtOf(h);
                if (M5CuspSectionWalk(params->nPartSrf, params->partSrfs, D, F, S, &c2, found, tol, &used, &cnt,
                                      &walk) == 0 &&
                    cnt > 0) {
                    M5CuspPose mid;
                    makePose(c2, tip, Wm, am, &mid);
                    double f2 = found;
                    if (int st = M5CuspStepSearch(profile, cutter, params, cut, a0, &mid, S, cnt, walk, &f2)) return st;
                    // A halfway search without an accepted step is ignored, and the result of the
                    // location itself stands.
                    if (f2 != tol) found = f2;
                }
            }
        }
        if (found < r) {
            if (found < tol + 1e-12) {
                r = tol;
                break;
            }
            r = found;
        }
        advance();
    }
    *step = r;
    return M5_OK;
}
