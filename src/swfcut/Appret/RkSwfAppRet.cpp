// Approach and retract of one swarf level: the level's path split into
// runs of cutting points, the runs clipped at the level height, an arc and
// line lead at each end lifted out of the material, and approach, run and
// retract written as cuts.
#include "swfcut/Auto/SwfOutput.h"
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <cmath>

namespace {

constexpr int kGrowStep = 50;
constexpr int kApproachKind = 10;
constexpr int kRetractKind = 9;
const M5Vec kZ{0, 0, 1};

// Type -1 means no lead, and 0 to 4 are the frames built by leadFrame. Its default branch relies
// on this check to stand for type 4 alone.
bool typeOk(int type) { return type >= -1 && type <= 4; }

// The arc axis a and side s of a lead of `type` (0 .. 4) at end point E
// leaving along d.
void leadFrame(int type, const M5AppRetLead &lead, const SwfCutPt &E, const M5Vec &d, M5Vec *a, M5Vec *s) {
    const M5Vec ax = load(E.axis), ts = load(E.toSurf);
    switch (type) {
    case 0:
        *a = kZ, *s = ts;
        break;
    case 1:
    case 2: {
        // The arc axis is perpendicular to the leaving direction and is flipped to point away from
        // toSurf. For type 1 with d = (1,0,0) the cross product is (0,1,0); if toSurf is also
        // (0,1,0), it becomes (0,-1,0).
        M5Vec v = cross(type == 1 ? kZ : ax, d);
        if (dot(v, ts) > 1e-12) v = -v;
        *a = unit(v), *s = -ax;
        break;
    }
    case 3: {
        // The double cross product gives the part of the tool axis perpendicular to d, up to sign
        // and length. With ax = (0,0,1) and d = (1,0,0) it yields (0,0,-1), which the next test
        // turns back to the side of ax.
        M5Vec v = cross(cross(ax, d), d);
        if (dot(v, ax) < -1e-12) v = -v;
        v = unit(v);
        *s = ts;
        const double turn = lead.angles[2];
        if (std::fabs(turn) > 1e-12) {
            M5Vec r = d;
            // The rotation vector is d or its reverse, depending on which side toSurf lies, so the
            // sign of the turn angle keeps its meaning relative to the surface on either side of
            // the path.
            if (dot(cross(d, v), *s) < -1e-12) r = -r;
            double in[3], rot[3], out[3];
            store(v, in), store(r, rot);
            MkV3FreeRot(in, rot, turn, out);
            v = load(out);
        }
        *a = v;
        break;
    }
    default: {
        *s = ts;
        // The helper ap is horizontal and points away from toSurf, which makes b horizontal along
        // d or against it. The vertical is then turned about b by the third lead angle. A vertical
        // d would leave ap without a direction.
        M5Vec ap = cross(d, kZ);
        if (dot(ap, *s) > 1e-12) ap = -ap;
        const M5Vec b = unit(cross(ap, kZ));
        double in[3], rot[3], out[3];
        store(kZ, in), store(b, rot);
        MkV3FreeRot(in, rot, lead.angles[2], out);
        *a = load(out);
        break;
    }
    }
}

// p moved to the height zc along the segment towards q.
void clipTo(SwfCutPt &p, const SwfCutPt &q, double zc) {
    // The callers pass p above zc and q below it, so the divisor is not zero and t lies between 0
    // and 1. Moving from height 12 towards 8 with zc 10 gives t = 0.5. It is computed before the
    // tip changes, and all other values use the same t.
    const double t = (zc - p.tip[2]) / (q.tip[2] - p.tip[2]);
    auto lerpUnit = [t](double *a, const double *b) {
        M5Lerp3(a, b, t, a);
        M5UnitIfLong(a);
    };
    M5Lerp3(p.tip, q.tip, t, p.tip);
    M5Lerp3(p.contact.pt, q.contact.pt, t, p.contact.pt);
    p.axialLen += t * (q.axialLen - p.axialLen);
    lerpUnit(p.axis, q.axis);
    lerpUnit(p.toSurf, q.toSurf);
    lerpUnit(p.down, q.down);
}

// Holds what stays the same for all runs of one call, so that makeLead, write and doRun pass only
// what differs. The pointers are borrowed; poly is a scratch buffer reused by every lead and
// released by a guard in RkSwfAppRet.
struct Level {
    const M5ToolProfile *shape;
    SwfTool *tool;
    const M5SwfParams *prm;
    int nOpSrf;
    const M5SrfRec *opSrfs;
    void *context;
    int tag;
    const SwfLevelCtl *levelBlk;
    const M5AppRetData *appRet;
    int nPass;
    const SwfPassCtx *contexts;
    M5CutLocList *cutList;
    double *box;
    double tol;
    double *poly = nullptr;
    int polyCap = 0;

    // Builds the lead of one run end into `lead`: the arc and line from the
    // run's end point E, its points kind `kind`, ordered towards the cut for
    // an approach; lifted out of the material. `lead.n` 0 when there is none.
    int makeLead(const M5AppRetLead &desc, bool approach, const SwfPassPts &run, const M5Vec &d, SwfPassPts &lead) {
        // Cleared first, so each early return with status 0 leaves an empty lead, which doRun
        // reads as none.
        lead.n = 0;
        if (desc.type == -1) return 0;
        const SwfCutPt &E = approach ? run.pts[0] : run.pts[run.n - 1];
        M5Vec a, s;
        leadFrame(desc.type, desc, E, d, &a, &s);
        double p[3], dd[3], aa[3], ss[3];
        M5Copy3(E.tip, p);
        store(d, dd), store(a, aa), store(s, ss);
        int count = 0;
        const int st = RkM5ArcLinLead(tol, desc.len1, desc.angles[1], desc.len2, p, dd, aa, ss, &polyCap, &count, &poly);
        // Status 1 is treated as no lead here, not as a failure.
        if (st == 1) return 0;
        if (st) return st;
        if (int g = M5Grow(&lead.pts, &lead.cap, count, kGrowStep)) return g;
        for (int i = 0; i < count; ++i) {
            // The polyline begins at the run's end, so an approach is read backwards: with 5
            // points, lead point 0 is polyline point 4 and the last lead point meets the cut.
            const int q = approach ? count - 1 - i : i;
            // Axis, surface direction and lengths start as those of the end point; the two calls
            // below may then adjust them.
            SwfCutPt c = E;
            c.kind = approach ? kApproachKind : kRetractKind;
            M5Copy3(poly + 3 * q, c.tip);
            lead.pts[i] = c;
        }
        lead.n = count;
        RkSwfLeadAxisCopy(prm, approach ? 0 : 1, &run, &lead);
        // The end flag runs opposite ways in these two calls: the approach is 0 for the axis copy
        // and 1 here.
        return RkSwfLeadPts(tool, prm, nOpSrf, opSrfs, nPass, contexts, approach ? 1 : 0, &lead);
    }

    int write(const SwfPassPts &pts, int mask) {
        return RkAddSwfCut(shape, &pts, tol, prm->arcFit, &kZ, context, levelBlk, appRet, mask, tag, cutList, box);
    }

    // Needs a run of at least two points. The approach is written first, then the run, then the
    // retract, and both leads share one buffer, so the approach must be written before the retract
    // is built.
    int doRun(int leadMask, SwfPassPts &run, SwfPassPts &lead) {
        const SwfCutPt *r = run.pts;
        const int n = run.n;
        // The approach direction leaves the first point backwards along the
        // run; the retract direction of a two-point run is its negation.
        M5Vec dA = load(r[n - 2].tip) - load(r[n - 1].tip);
        for (int j = 0; j + 1 < n; ++j) {
            const M5Vec v = load(r[j].tip) - load(r[j + 1].tip);
            // Steps shorter than a tenth of tol are too short to give a reliable direction, so the
            // first longer one is used. If there is none, the reversed last step set above
            // remains.
            if (len2(v) > 0.01 * tol * tol) {
                dA = v;
                break;
            }
        }
        dA = unit(dA);
        M5Vec dR = -dA;
        if (n > 2) {
            dR = load(r[n - 1].tip) - load(r[n - 2].tip);
            for (int j = n - 1; j >= 1; --j) {
                const M5Vec v = load(r[j].tip) - load(r[j - 1].tip);
                // The retract asks for a step longer than the full tol, searching from the end
                // backwards, and otherwise keeps the last step.
                if (len2(v) > tol * tol) {
                    dR = v;
                    break;
                }
            }
            dR = unit(dR);
        }
        int nA = 0, nR = 0;
        if (leadMask & 1) {
            if (int st = makeLead(appRet->approach, true, run, dA, lead)) return st;
            nA = lead.n;
            if (int st = write(lead, 1)) return st;
        }
        lead.n = 0;
        if (leadMask & 2) {
            // Built before the run is written, because the run's mask depends on how many points
            // the retract got.
            if (int st = makeLead(appRet->retract, false, run, dR, lead)) return st;
            nR = lead.n;
        }
        // The run takes over the mask bit of an end whose lead has fewer than two points. For
        // leadMask 3 with 8 approach points and an empty retract, the run is written with mask 2.
        // With approach type -1 it gets leadMask unchanged.
        int mask = 0;
        if (appRet->approach.type == -1)
            mask = leadMask;
        else if (leadMask == 1)
            mask = nA <= 1 ? 1 : 0;
        else if (leadMask == 2)
            mask = nR <= 1 ? 2 : 0;
        else if (leadMask == 3)
            mask = (nA <= 1 ? 1 : 0) | (nR <= 1 ? 2 : 0);
        if (int st = write(run, mask)) return st;
        if (nR > 1)
            if (int st = write(lead, 2)) return st;
        return 0;
    }
};

// Spreads the negative kinds of the path to their neighbouring lead and fan
// points (kinds above 1).
void spreadMarks(SwfPassPts *path) {
    SwfCutPt *p = path->pts;
    const int n = path->n;
    for (int i = 0; i < n; ++i) {
        const int mark = p[i].kind;
        if (mark >= 0) continue;
        // The walk goes back until a point of kind 1 or lower. A point directly after a cutting
        // point keeps its kind, as does the first of the path: kinds 1 5 5 -1 5 5 1 become 1 5 -1
        // -1 -1 5 1.
        for (int j = i - 1; j >= 0 && p[j].kind > 1; --j)
            if (j > 0 && p[j - 1].kind != 1) p[j].kind = mark;
        for (int j = i + 1; j < n; ++j) {
            if (p[j].kind < 1) continue;
            if (p[j].kind == 1) break;
            if (j + 1 < n && p[j + 1].kind == 1) break;
            p[j].kind = mark;
        }
    }
}

} // namespace

// Works on the caller's data: kinds, end lengths and clipped points are changed in path, and the
// tool's profile is swapped during the call. A path of fewer than two points is a success with
// nothing written.
int RkSwfAppRet(const M5ToolProfile *shape, SwfTool *tool, const void * /*cutCtl*/, const M5SwfParams *prm,
                int nOpSrf, const M5SrfRec *opSrfs, void *context, int tag, double level, const SwfLevelCtl *levelBlk,
                int leadMask, const M5AppRetData *appRet, int nPass, const SwfPassCtx *contexts,
                const void * /*fullPasses*/, SwfPassPts *path, M5CutLocList *cutList, double box[6]) {
    if (!shape || !tool || !prm || !appRet || !path || !cutList || !box) return 1;
    if (path->n < 2) return 0;
    if (!path->pts || path->n > path->cap) return 1;
    // A lead type the table does not know ends the call before anything is
    // written.
    if (((leadMask & 1) && !typeOk(appRet->approach.type)) || ((leadMask & 2) && !typeOk(appRet->retract.type)))
        return 1;

    // The leads are made with the unoffset tool.
    const M5ToolProfile keep = tool->profA;
    // The destructor puts the profile back on every return, including the error returns inside the
    // run loop.
    struct Restore {
        SwfTool *t;
        M5ToolProfile p;
        ~Restore() { t->profA = p; }
    } restore{tool, keep};
    if (tool->offA > 1e-12) tool->profA = *shape;

    const double tol = prm->tol;
    const bool absolute = levelBlk && levelBlk->kind == 0;
    const double top = level + tol;
    SwfCutPt *p = path->pts;
    const int n = path->n;

    spreadMarks(path);
    // A point with both neighbours above the level gets a negative kind, which removes it from the
    // runs. With top 10.01, the middle of three points at height 12 goes, while one next to a
    // point at 9 stays so that the crossing can be clipped.
    if (absolute && n > 2)
        for (int i = 1; i + 1 < n; ++i)
            if (p[i].tip[2] >= top && p[i - 1].tip[2] > top && p[i + 1].tip[2] > top) p[i].kind = -1;
    if (n > 3) {
        const double rc = RkSwfToolProfRadius(shape, 0);
        auto lengthen = [&](SwfCutPt &e, const SwfCutPt &nb) {
            // An end point with almost no axial length takes over its neighbour's when the two lie
            // closer than the tool radius.
            if (std::fabs(e.axialLen) < tol && M5Dist2(e.tip, nb.tip) < rc * rc)
                e.axialLen = std::fmax(e.axialLen, nb.axialLen);
        };
        lengthen(p[0], p[1]);
        lengthen(p[n - 1], p[n - 2]);
    }

    Level L{shape, tool, prm, nOpSrf, opSrfs, context, tag, levelBlk, appRet, nPass, contexts, cutList, box, tol};
    RkArrayGuard<double> polyGuard(&L.poly, nullptr);
    SwfPassPts run{0, 0, -1, -1, nullptr}, lead{0, 0, -1, -1, nullptr};
    RkArrayGuard<SwfCutPt> runGuard(&run.pts, nullptr), leadGuard(&lead.pts, nullptr);
    if (int st = M5Alloc(&run.pts, n + 50LL)) return st;
    // A run never holds more than the n points of the path, so it needs no growth check; the lead
    // buffer can still grow in makeLead.
    run.cap = n + 50;
    if (int st = M5Alloc(&lead.pts, n + 50LL)) return st;
    lead.cap = n + 50;

    for (int i = 0; i < n;) {
        if (p[i].kind < 1) {
            ++i;
            continue;
        }
        const int first = i;
        run.n = 0;
        while (i < n && p[i].kind >= 1) {
            SwfCutPt c = p[i];
            // Negative lengths are zeroed in the copy; the path keeps its own value unless the
            // point is clipped and written back.
            if (c.axialLen < 0) c.axialLen = 0;
            run.pts[run.n++] = c;
            ++i;
            // A segment with both ends above top splits the path, and its second point opens the
            // next run. Heights 9, 12, 12, 9 at level 10 give the runs 9, 12 and 12, 9, each
            // clipped at its high end.
            if (absolute && i < n && p[i - 1].tip[2] > top && p[i].tip[2] > top) break;
        }
        if (run.n < 2) continue;
        if (absolute) {
            SwfCutPt *r = run.pts;
            const int m = run.n;
            // The inner neighbour must be below level, not just below top, which keeps the clip's
            // divisor larger than tol.
            if (r[0].tip[2] > top && r[1].tip[2] < level) {
                clipTo(r[0], r[1], top);
                // Run points are consecutive path points starting at first, so the clipped ends go
                // back to the path by plain index.
                p[first] = r[0];
            }
            if (r[m - 1].tip[2] > top && r[m - 2].tip[2] < level) {
                clipTo(r[m - 1], r[m - 2], top);
                p[first + m - 1] = r[m - 1];
            }
        }
        if (int st = L.doRun(leadMask, run, lead)) return st;
    }
    return 0;
}

// On a closed chain the material before the start was met at the end of the path and vice versa,
// so an approach takes its axes from the path's end walking backwards, and a retract from its
// start walking forwards. Inputs that do not fit return 0 and leave the lead alone.
int RkSwfLeadAxisCopy(const M5SwfParams *prm, int end, const SwfPassPts *path, SwfPassPts *lead) {
    if (!prm || !path || !lead || !prm->closedChain || lead->n < 2 || !lead->pts || path->n < 2 || !path->pts)
        return 0;
    const double tol = prm->tol, tol2 = tol * tol;
    const int n = path->n, m = lead->n;
    const bool back = end == 0;
    // Path segment k in walking order runs from point at(k) to at(k + 1).
    auto at = [&](int k) -> const SwfCutPt & { return path->pts[back ? n - 1 - k : k]; };
    // Lead point j in walking order.
    auto leadAt = [&](int j) -> SwfCutPt & { return lead->pts[back ? m - 1 - j : j]; };
    // The lead point that touches the cut is the reference; it keeps its own axis, as copying
    // starts at point 1.
    const double *ref = leadAt(0).tip;

    int seg = 0;
    // With an overlap the path runs on past the point where it closed, so the walk must begin at
    // the segment that holds the reference point instead of the path's end.
    if (prm->overlap > tol) {
        seg = -1;
        for (int k = 0; k + 1 < n; ++k) {
            double s[6], t = 0;
            M5Copy3(at(k).tip, s);
            M5Copy3(at(k + 1).tip, s + 3);
            if (RkDistPtSeg(ref, s, nullptr, &t) < tol2) {
                // A hit at the very end of a segment counts as the start of the next one.
                seg = t > 0.999999999999 ? k + 1 : k;
                break;
            }
        }
        if (seg < 0) return 0;
    }

    int j = 1, idle = 0;
    // Each lead point is projected on the current segment, and one falling outside moves the walk
    // to the next. Two segments in a row that take no point end it; segments shorter than tol are
    // skipped and not counted.
    for (int k = seg; k + 1 < n && j < m && idle < 2; ++k) {
        const SwfCutPt &L0 = at(k), &L1 = at(k + 1);
        const M5Vec a = load(L0.tip), w = load(L1.tip) - a;
        const double l2 = len2(w);
        if (l2 < tol2) continue;
        bool took = false;
        for (; j < m; ++j) {
            SwfCutPt &P = leadAt(j);
            const double t = dot(load(P.tip) - a, w) / l2;
            if (t < -1e-12 || t > 1.000000000001) break;
            took = true;
            // Equal axes, or a point at the segment start, copy both vectors from L0 without
            // blending. Otherwise a point projected 2.5 along a segment of length 10 has t = 0.25
            // and gets a normalised mix.
            if (M5Near3(L0.axis, L1.axis, 1e-12) || t < 1e-12) {
                M5Copy3(L0.axis, P.axis), M5Copy3(L0.toSurf, P.toSurf);
            } else if (t > 0.999999999999) {
                M5Copy3(L1.axis, P.axis), M5Copy3(L1.toSurf, P.toSurf);
            } else {
                store(unit(lerp(load(L0.axis), load(L1.axis), t)), P.axis);
                store(unit(lerp(load(L0.toSurf), load(L1.toSurf), t)), P.toSurf);
            }
        }
        idle = took ? 0 : idle + 1;
    }
    // Lead points beyond the walked segments repeat the last values assigned. Since j is at least
    // 1, the point before always exists.
    for (; j < m; ++j) {
        M5Copy3(leadAt(j - 1).axis, leadAt(j).axis);
        M5Copy3(leadAt(j - 1).toSurf, leadAt(j).toSurf);
    }
    return 0;
}
