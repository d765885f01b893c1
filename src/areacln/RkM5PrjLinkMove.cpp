// Projected linking move: a straight move from one tool location to
// another, subdivided at projected middle locations until every step keeps
// the tool on or above the part and check surfaces. A long step is sampled
// before it is taken: its middle alone misses what rises elsewhere under it.
#include "areacln/M5Projection.h"
#include "areacln/M5Refine.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamGeom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The most samples taken along one step.
constexpr double kMaxSamples = 1000;

struct LinkMove {
    double tol, tolA, tol10, tol2, R, short2, cosAng, deepLim, sag2, sampleTol;
    const M5ToolProfile *profile;
    M5ToolProfile offset{};
    int nPart, nCheck;
    const M5SrfRec *part, *check;
    int mode;
    const M5PrjCtl *limit;
    bool useDir;
    const double *dir;
    int linkKind;

    M5ToolLoc *stack = nullptr;
    int nStack = 0, capStack = 0;
    M5ToolLoc *out = nullptr;
    int nOut = 0, capOut = 0;
    M5PrjHit partHit{}, checkHit{}, thirdHit{};
    // Segment boxes of the samples' projections, for either profile.
    double (*boxes)[6] = nullptr;
    // Where the last sample that cut in stood.
    double lastCut[3] = {0, 0, 0};
    bool haveCut = false;

    int append(const M5ToolLoc &loc, int step) {
        if (nOut + 1 >= capOut) {
            if (int st = M5Resize(&out, (long long)nOut + step)) return st;
            capOut = nOut + step;
        }
        out[nOut++] = loc;
        return 0;
    }
    int push(const M5ToolLoc &loc) {
        if (nStack + 1 >= capStack) {
            if (int st = M5Resize(&stack, (long long)nStack + 50)) return st;
            capStack = nStack + 50;
        }
        stack[nStack++] = loc;
        return 0;
    }
    int project(M5ToolLoc &m, const M5ToolLoc &p, const M5ToolLoc &c, bool corner, double *dist, M5PrjHit *hit);
    int chordCutsIn(const M5ToolLoc &p, const M5ToolLoc &c, const M5ToolLoc &like, bool *cuts, M5ToolLoc *lifted);
    int run(const M5ToolLoc &a, const M5ToolLoc &b);
};

// Whether the tool moving straight from p to c sinks into the part or check
// surfaces by more than sampleTol between them. The move is sampled at
// spacings over which an arc of the tool radius bulges by a quarter of tol,
// each sample standing like `like` with the axis turning linearly. With
// `lifted` every sample is looked at and *lifted is the deepest one lifted
// out of the surfaces; without it the first sample that cuts in ends the
// look. The contact caches are left as they are.
//
// The answer does not depend on the order of the samples, so they are
// taken where a cut is likeliest first: next to where the last look found
// one (a step is mostly looked at again after its middle was pushed), then
// from coarse to fine over the step. Each projection looks only for a
// contact deeper than the deepest sample so far, which a deep sample found
// early makes cheap for all the others.
int LinkMove::chordCutsIn(const M5ToolLoc &p, const M5ToolLoc &c, const M5ToolLoc &like, bool *cuts,
                          M5ToolLoc *lifted) {
    *cuts = false;
    // At most kMaxSamples: a step that long is sampled more coarsely.
    const double len2 = M5Dist2(p.tip, c.tip);
    const int n = static_cast<int>(std::fmin(std::ceil(std::sqrt(len2 / sag2)), kMaxSamples));
    if (n < 2) return 0;
    // The sample nearest the last cut, when that lies beside this step.
    int near = 0;
    if (haveCut && len2 > 0) {
        double pc[3], pq[3];
        M5Sub(c.tip, p.tip, pc);
        M5Sub(lastCut, p.tip, pq);
        const double f = M5Dot(pq, pc) / len2;
        if (f > 0 && f < 1 && M5Dot(pq, pq) - f * f * len2 < sag2)
            near = std::min(n - 1, std::max(1, static_cast<int>(std::lround(f * n))));
    }
    int top = 1;
    while (2 * top < n) top *= 2;
    // One array of segment boxes serves every sample of the call.
    if (!boxes)
        if (int st = M5Alloc(&boxes, std::max(profile->nSeg, nCheck > 0 ? offset.nSeg : 0))) return st;

    M5PrjHit pc = partHit, cc = checkHit;
    double deepest = -sampleTol;
    // First the sample near the last cut, then the odd multiples of each
    // power of two from the largest down: every sample once.
    int s = near ? 0 : top, j = near ? near : top;
    while (!(*cuts && !lifted)) {
        if (s > 0 && j == near) {
            // Taken first already.
        } else {
            const double f = double(j) / n;
            M5ToolLoc S = like;
            for (int k = 0; k < 3; ++k) {
                S.tip[k] = p.tip[k] + f * (c.tip[k] - p.tip[k]);
                S.axis[k] = p.axis[k] + f * (c.axis[k] - p.axis[k]);
            }
            if (M5UnitIfLong(S.axis) <= 1e-12) std::memcpy(S.axis, like.axis, sizeof S.axis);
            S.param = p.param + f * (c.param - p.param);
            double d = M5_NOT_FOUND;
            int st = M5PrjSrfBelow(tol10, profile, mode, -1, limit, nPart, part, S.axis, S.tip, S.prjDir, S.pieceId,
                                   deepest, &d, &pc, boxes);
            if (st != 0 && st != 1) return st;
            double dist = st == 0 ? d : M5_NOT_FOUND;
            M5PrjHit contact = pc;
            if (nCheck > 0) {
                st = M5PrjSrfBelow(tol10, &offset, mode, -1, limit, nCheck, check, S.axis, S.tip, S.prjDir, -1,
                                   std::fmin(deepest, dist), &d, &cc, boxes);
                if (st != 0 && st != 1) return st;
                if (st == 0 && d < dist) {
                    dist = d;
                    contact = cc;
                    contact.srf += nPart;
                }
            }
            if (dist < deepest) {
                deepest = dist;
                *cuts = true;
                std::memcpy(lastCut, S.tip, sizeof lastCut);
                haveCut = true;
                if (lifted) {
                    for (int k = 0; k < 3; ++k) S.tip[k] += dist * S.prjDir[k];
                    S.hit = contact;
                    *lifted = S;
                }
            }
        }
        // The next sample.
        if (s == 0) {
            s = top, j = top;
        } else if (j + 2 * s < n) {
            j += 2 * s;
        } else if (s > 1) {
            s /= 2, j = s;
        } else {
            break;
        }
    }
    return 0;
}

// Projects M onto the part and check surfaces and moves it; the contact it
// rests on goes to *hit, its distance to *dist. 0, or the status of a failed
// projection.
int LinkMove::project(M5ToolLoc &m, const M5ToolLoc &p, const M5ToolLoc &c, bool corner, double *dist,
                      M5PrjHit *hit) {
    // A projection that finds nothing (1) leaves an interpolated contact; an
    // abort or a failure of the projection itself ends the link.
    int st = RkM5AreaPrjSrf(tol10, profile, mode, limit, nPart, part, m.axis, m.tip, m.prjDir, m.pieceId, dist,
                            &partHit);
    if (st != 0 && st != 1) return st;
    M5PrjHit contact = partHit;
    if (st != 0) {
        M5HitInterp(p.hit, c.hit, 0.5, &contact);
        *dist = 0;
    } else if (*dist < -deepLim && !useDir && !M5Within3(p.axis, c.axis, tolA)) {
        // A deep contact under the mean axis: try the endpoints' own axes,
        // the more upright one first.
        const M5ToolLoc &e1 = p.axis[2] - 1e-12 > c.axis[2] ? p : c;
        const M5ToolLoc &e2 = &e1 == &p ? c : p;
        std::memcpy(m.axis, e1.axis, sizeof m.axis);
        std::memcpy(m.prjDir, e1.prjDir, sizeof m.prjDir);
        st = RkM5AreaPrjSrf(tol10, profile, mode, limit, nPart, part, m.axis, m.tip, m.prjDir, m.pieceId, dist,
                            &partHit);
        if (st != 0 && st != 1) return st;
        if (st != 0) {
            M5HitInterp(p.hit, c.hit, 0.5, &contact);
            *dist = 0;
        } else {
            contact = partHit;
            if (*dist < -R) {
                double d2;
                st = RkM5AreaPrjSrf(tol10, profile, mode, limit, nPart, part, e2.axis, m.tip, e2.prjDir,
                                    m.pieceId, &d2, &thirdHit);
                if (st != 0 && st != 1) return st;
                if (st != 0 || std::fabs(d2) < std::fabs(*dist) - 1e-12) {
                    std::memcpy(m.axis, e2.axis, sizeof m.axis);
                    std::memcpy(m.prjDir, e2.prjDir, sizeof m.prjDir);
                    if (st == 0) {
                        contact = thirdHit;
                        *dist = d2;
                    } else {
                        M5HitInterp(p.hit, c.hit, 0.5, &contact);
                        *dist = 0;
                    }
                }
            }
        }
    }
    if (nCheck > 0) {
        double dc;
        st = RkM5AreaPrjSrf(tol10, &offset, mode, limit, nCheck, check, m.axis, m.tip, m.prjDir, -1, &dc,
                            &checkHit);
        if (st != 0 && st != 1) return st;
        // A check contact within tol10 of the part contact moves the tool
        // but leaves the part contact as the one it rests on.
        if (st == 0 && dc < *dist - 1e-12) {
            if (dc < *dist - tol10) {
                contact = checkHit;
                contact.srf += nPart;
            }
            *dist = dc;
        }
    }
    // A corner is only ever lifted: lowered onto what lies beneath it, it
    // would take the step back through the material it goes round.
    if (corner && *dist > 0) *dist = 0;
    if (*dist < -tolA) {
        for (int k = 0; k < 3; ++k) m.tip[k] += *dist * m.prjDir[k];
    } else if (*dist > tol10) {
        double e2 = M5Dist2(c.tip, p.tip);
        if (e2 >= short2 || *dist <= e2)
            for (int k = 0; k < 3; ++k) m.tip[k] += *dist * m.prjDir[k];
        else
            *dist = 0;
    }
    *hit = contact;
    return 0;
}

int LinkMove::run(const M5ToolLoc &a, const M5ToolLoc &b) {
    if (int st = M5Alloc(&stack, 50)) return st;
    capStack = 50;
    if (int st = M5Resize(&out, 50)) return st;
    capOut = 50;
    if (nCheck > 0) {
        const double stock = check[0].info ? check[0].info->stock : 0.0;
        if (int st = MkToolOffset(profile, stock, 0, &offset)) return st;
    }
    out[0] = a;
    nOut = 1;
    stack[0] = b;
    nStack = 1;

    M5ToolLoc m;
    std::memset(&m, 0, sizeof m);
    bool pushed = false;
    // The step from p to the stack top goes through a corner: it runs along
    // the projection direction, its middle fell onto an end, and its
    // straight move cuts into the part.
    bool cornerNext = false;
    while (nStack > 0) {
        if (int st = M5EscHook()) return st;
        M5ToolLoc p = out[nOut - 1];

        // Collinear pending locations are taken over without projecting.
        while (nStack > 2 && !cornerNext) {
            const M5ToolLoc &c = stack[nStack - 1], &d = stack[nStack - 2];
            if (!M5Within3(c.axis, p.axis, tolA) || !M5Within3(c.axis, d.axis, tolA)) break;
            if (M5Dist2(d.tip, p.tip) < tol2 || M5Dist2(c.tip, p.tip) < tol2) {
                --nStack;
                continue;
            }
            if (M5LineDist2(c.tip, p.tip, d.tip) > 0.01 * tol2) break;
            // Three locations in line tell nothing of what lies between
            // them: a long step that cuts in goes through the projection.
            if (M5Dist2(c.tip, p.tip) > sag2) {
                M5ToolLoc like = p;
                if (useDir) std::memcpy(like.prjDir, dir, sizeof like.prjDir);
                bool cuts;
                if (int st = chordCutsIn(p, c, like, &cuts, nullptr)) return st;
                if (cuts) break;
            }
            if (int st = append(c, 100)) return st;
            p = stack[--nStack];
        }

        const M5ToolLoc c = stack[nStack - 1];
        double depth = 0;
        const bool along = M5Within3(c.axis, p.axis, tolA) && M5Within3(c.prjDir, p.prjDir, tolA);
        const bool corner = along && (std::fabs(c.param - p.param) < tolA || cornerNext);
        cornerNext = false;
        if (corner) {
            // A step along the projection direction becomes an L through a
            // corner on the projection line of the deeper end.
            if (!M5StepCorner(p, c, tolA, &m, &depth)) {
                if (int st = append(c, 50)) return st;
                --nStack;
                if (pushed && nStack > 0) {
                    if (int st = append(stack[nStack - 1], 50)) return st;
                    --nStack;
                }
                continue;
            }
        } else {
            for (int k = 0; k < 3; ++k) m.axis[k] = p.axis[k] + c.axis[k];
            M5UnitIfLong(m.axis);
            if (useDir) {
                std::memcpy(m.prjDir, dir, sizeof m.prjDir);
            } else {
                for (int k = 0; k < 3; ++k) m.prjDir[k] = p.prjDir[k] + c.prjDir[k];
                double l2 = M5Dot(m.prjDir, m.prjDir);
                M5UnitIfLong(m.prjDir);
                if (l2 < tolA)
                    for (int k = 0; k < 3; ++k) m.prjDir[k] = -m.axis[k];
            }
            for (int k = 0; k < 3; ++k) m.tip[k] = p.tip[k] + 0.5 * (c.tip[k] - p.tip[k]);
            m.param = (p.param + c.param) * 0.5;
            m.pieceId = p.pieceId;
            // The mean of two angles more than half a turn apart lies on the
            // other side.
            if (linkKind == 4 && std::fabs(p.param - c.param) > 3.141592653588793)
                for (int k = 0; k < 3; ++k) m.axis[k] = -m.axis[k], m.prjDir[k] = -m.prjDir[k];
        }
        m.prjCtl = p.prjCtl;

        double dist = 0;
        M5PrjHit contact;
        if (int st = project(m, p, c, depth != 0, &dist, &contact)) return st;
        m.hit = contact;
        m.kind = (p.kind == 4 && c.kind == 4) ? 4 : 1;

        bool look = M5Dot(p.axis, c.axis) < cosAng || std::fabs(dist) > tol ||
                    (dist < -tol10 && contact.srf != m.pieceId) ||
                    (std::fabs(dist) < tol && contact.srf != p.hit.srf && contact.srf != c.hit.srf);
        if (look) {
            bool accept = M5Within3(m.axis, c.axis, tolA) &&
                          (M5Dist2(m.tip, c.tip) < tol2 || M5Dist2(m.tip, p.tip) < tol2 ||
                           std::fabs(M5LineDist2(p.tip, m.tip, c.tip)) < tol2);
            if (!accept) {
                if (int st = push(m)) return st;
                pushed = true;
                continue;
            }
        }
        // A long straight step (not a corner, whose legs are not that line)
        // is sampled: where it cuts in, M becomes the next candidate, or the
        // deepest sample lifted out of the part when M fell onto an end.
        if (depth == 0 && M5Dist2(p.tip, c.tip) > sag2) {
            const bool atEnd = M5Dist2(m.tip, p.tip) < tol2 || M5Dist2(m.tip, c.tip) < tol2;
            bool cuts;
            M5ToolLoc lifted;
            if (int st = chordCutsIn(p, c, m, &cuts, atEnd ? &lifted : nullptr)) return st;
            // A lifted sample that falls back onto an end divides nothing:
            // pushing it would take the same step again without end. The
            // surface jumps there: a step along the projection direction
            // that drops by more than tol goes round the edge of the jump
            // through its corner (taken straight, it cuts the edge close to
            // its higher end); any other is taken straight.
            if (cuts && atEnd && (M5Dist2(lifted.tip, p.tip) < tol2 || M5Dist2(lifted.tip, c.tip) < tol2)) {
                cuts = false;
                double e[3];
                M5Sub(c.tip, p.tip, e);
                if (along && std::fabs(M5Dot(p.prjDir, e)) > tol) {
                    cornerNext = true;
                    continue;
                }
            }
            if (cuts) {
                if (int st = push(atEnd ? lifted : m)) return st;
                pushed = true;
                continue;
            }
        }
        if (depth < -tol)
            if (int st = append(m, 50)) return st;
        if (int st = append(c, 50)) return st;
        --nStack;
    }
    return 0;
}

} // namespace

int RkM5PrjLinkMove(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *part, int nCheck,
                    const M5SrfRec *check, int linkKind, int mode, const M5PrjCtl *limit, double maxAng,
                    const double dir[3], const M5ToolLoc *a, const M5ToolLoc *b, int *nOut, M5ToolLoc **out) {
    if (!nOut || !out) return M5_REFUSED;
    *nOut = 0;
    // Steps are accepted within tol: without a positive, finite tolerance
    // (its square included) the halving would never end. A profile without
    // segments touches nothing and would link straight through the part.
    if (!profile || profile->nSeg < 1 || !profile->segs || !a || !b || !dir || (nPart > 0 && !part) ||
        (nCheck > 0 && !check) || !(tol > 0) || !(tol * tol > 0) || !std::isfinite(tol)) {
        M5Free(out);
        return M5_REFUSED;
    }
    LinkMove w{};
    RkArrayGuard<M5ToolLoc> stackGuard(&w.stack, nullptr);
    RkArrayGuard<M5ToolSeg> offsetGuard(&w.offset.segs, nullptr);
    RkArrayGuard<double[6]> boxesGuard(&w.boxes, nullptr);
    w.tol = tol, w.tolA = 0.01 * tol, w.tol10 = 0.1 * tol, w.tol2 = tol * tol;
    w.R = M5ToolRadius(profile);
    w.short2 = w.R * 0.25 * w.R;
    w.cosAng = std::cos(maxAng);
    w.deepLim = std::fmax(0.5 * std::sqrt(M5Dist2(b->tip, a->tip)), 6 * w.R);
    // Samples of a step lie a chord apart over which an arc of the tool
    // radius bulges by a quarter of tol, and a sample cuts in when the tool
    // must be lifted by more than the rest: what lies between samples stays
    // within tol too.
    const double quarter = 0.25 * tol;
    w.sag2 = 4 * (2 * w.R * quarter + quarter * quarter);
    w.sampleTol = tol - quarter;
    w.profile = profile;
    w.nPart = nPart, w.part = part, w.nCheck = nCheck, w.check = check;
    w.mode = mode, w.limit = limit, w.dir = dir, w.linkKind = linkKind;
    w.useDir = M5Within3(dir, a->prjDir, w.tol10) && M5Within3(dir, b->prjDir, w.tol10);
    M5HitFresh(&w.partHit);
    M5HitFresh(&w.checkHit);
    M5HitFresh(&w.thirdHit);
    w.out = *out;

    const int st = w.run(*a, *b);
    *out = w.out;
    if (st != 0) {
        M5Free(out);
        return st;
    }
    *nOut = w.nOut;
    return 0;
}
