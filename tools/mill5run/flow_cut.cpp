// The flow-line operation: two guide curves written as the cuts of a
// reference operation (type 13) in the CAM database, read back into a
// flow-line record, one of the three flow patterns over it, the cone limit
// with the tool lowered onto the part, the flow output, then approach and
// retract with path linking, as the host runs them.
//
// Guide curves: on the built-in hemisphere two meridian arcs (across,
// along) or two latitude circles (spiral), axes the sphere's normals; on a
// CAD part two opposite edges of the outer wire of its first face with at
// least three edges, axes the face's normals on its upper side (read as
// flagged flow lines, so that every guide point is lowered onto the part);
// on an STL part the two passes of a one-way plane cut across it.
#include "progress.h"
#include "runner.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/testing/CamDb.h"
#include "mill5/mill5.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mill5run {

namespace {

std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A guide curve: points with their tool axes.
struct Curve {
    std::vector<M5CutLoc> pts;
    void add(const double p[3], const double a[3]) {
        M5CutLoc l{};
        l.kind = 1;
        for (int k = 0; k < 3; ++k) l.tip[k] = p[k], l.axis[k] = a[k];
        pts.push_back(l);
    }
};

// Meridian arcs at azimuths -40 and 40 degrees from 15 to 70 degrees off
// the pole, or latitude circles 25 and 60 degrees off it, on the sphere of
// radius r about the origin.
void hemisphereCurves(bool circles, double r, Curve &a, Curve &b) {
    const double deg = M_PI / 180;
    for (int c = 0; c < 2; ++c) {
        Curve &out = c ? b : a;
        const int n = circles ? 180 : 56;
        for (int i = 0; i <= n; ++i) {
            const double th = circles ? (c ? 60 : 25) * deg : (15 + 55.0 * i / n) * deg;
            const double ph = circles ? 2 * M_PI * (i % n) / n : (c ? 40 : -40) * deg;
            const double nrm[3] = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
            const double p[3] = {r * nrm[0], r * nrm[1], r * nrm[2]};
            out.add(p, nrm);
        }
    }
}

// Two opposite edges of the outer wire of the first face with three or
// more edges: the face map's trim polylines of that wire, one per edge,
// with the face's normals.
bool faceEdgeCurves(const Part &part, Curve &a, Curve &b) {
    for (int s = 0; s < part.nSrfs; ++s) {
        const M5PrjMap *map = part.srfs[s].map;
        if (!map || map->nFaces < 1) continue;
        const M5PrjFace &f = map->faces[0];
        std::vector<const M5PrjLoop *> outer;
        for (int l = 0; l < f.nLoops; ++l)
            if (f.loops[l].loopId == 0 && f.loops[l].nPts >= 2) outer.push_back(&f.loops[l]);
        if (outer.size() < 3) continue;
        const M5PrjLoop *e[2] = {outer[0], outer[outer.size() / 2]};
        // The face's exact normals at the points' (u, v), on the side the
        // tool comes from (up).
        void *obj = part.srfs[s].info ? part.srfs[s].info->srfObj : nullptr;
        double sign = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < e[c]->nPts; ++i) {
                const M5SrfPt &q = e[c]->pts[i];
                double res[13];
                if (!obj || RkSrfEvalGeom(obj, q.u, q.v, 0, 0, 0, 0, res) != 0) return false;
                if (sign == 0) sign = res[6] < 0 ? -1 : 1;
                const double axis[3] = {sign * res[4], sign * res[5], sign * res[6]};
                (c ? b : a).add(q.pt, axis);
            }
        return true;
    }
    return false;
}

// Frees the blocks of the run however it ends.
struct FlowBlocks {
    M5FlowLine rec{};
    int cap = 0, nPasses = 0;
    M5Pass *passes = nullptr;
    int nRuns = 0;
    M5CutLocList *list = nullptr;
    int nRef = 0;
    M5Pass *refPasses = nullptr;
    ~FlowBlocks() {
        RkMemFree(&rec.rungs);
        for (int i = 0; passes && i < cap; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        for (int r = 0; list && r < nRuns; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        for (int i = 0; refPasses && i < nRef; ++i) RkMemFree(&refPasses[i].locs);
        RkMemFree(&refPasses);
    }
};

// Two passes of a one-way plane cut across an STL part written as the
// reference operation's cuts.
int planeCutReference(const Part &part, const Tool &tool, double tol, void *ctx, FlowBlocks &b) {
    const double *box = part.box;
    M5OpParams params{};
    params.startSideU = params.startSideV = 1;
    params.tol = tol;
    params.nPartSrf = part.nSrfs;
    params.partSrfs = part.srfs;
    M5CutCtl cut{};
    cut.kind = 1, cut.oneWay = 1, cut.stepType = 1;
    cut.step = 0.35 * (box[1] - box[0]);
    cut.refAxis[2] = 1, cut.maxTilt = 3.2, cut.maxAngStep = 0.2;
    if (int st = RkM5PlaneCut(&tool.prof, &tool.rec, &params, &cut, &b.nRef, &b.refPasses)) return st;
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    // The first two passes without a break inside: each becomes one cut.
    int st = 0, written = 0;
    for (int i = 0; st == 0 && written < 2 && i < b.nRef; ++i) {
        const M5Pass &p = b.refPasses[i];
        bool whole = p.n >= 2;
        for (int k = 0; whole && k + 1 < p.n; ++k) whole = p.locs[k].kind >= 1;
        if (!whole) continue;
        double pbox[6];
        st = RkAddM5Plncut(cut.kind, &p, ctx, tol, 0, 0, &cap, &count, &list, pbox);
        ++written;
    }
    for (int r = 0; list && r < count; ++r) RkMemFree(&list[r].recs);
    RkMemFree(&list);
    return st;
}

} // namespace

bool runFlow(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error) {
    const std::string &pattern = opt.flowPattern;
    if (pattern != "across" && pattern != "along" && pattern != "spiral") {
        error = "flow: the pattern must be across, along or spiral (got \"" + pattern + "\")";
        return false;
    }
    const double D = tool.diameter();
    const double step = std::isnan(opt.step) ? 0.5 * D : opt.step;
    if (!(step > 2 * opt.tol)) {
        error = "--step: the step (" + fmt(step) + ") must exceed twice the tolerance (--tol " + fmt(opt.tol) + ")";
        return false;
    }
    M5OpParams params{};
    params.tol = opt.tol;
    params.nPartSrf = part.nSrfs;
    params.partSrfs = part.srfs;
    // Kind 1, as the plane cut: the flow points are plain five-axis
    // locations whose projection directions are minus their axes, which is
    // what the refinement, reduction and cut output take for that kind.
    M5CutCtl cut{};
    cut.kind = 1;
    cut.step = step;
    cut.dirCtl = opt.oneWay ? 0 : 1;
    cut.refAxis[2] = 1;
    cut.maxTilt = M_PI / 3;
    cut.maxAngStep = 0.2;

    M5AppRetData ar = leadsAndLinks(opt, tool);

    const auto t0 = std::chrono::steady_clock::now();
    FlowBlocks b;
    // The reference operation and its guide curves.
    // A face's edges are points of the surface, not tool locations: they
    // are read from a reference operation of type 72 whose variable exceeds
    // the source length, so that the flow lines are flagged and the cone
    // limit lowers the tool onto the part at every guide point too.
    const bool surfacePoints = !part.loaded.format.empty();
    const int refType = surfacePoints ? 72 : 13, refVar = surfacePoints ? 1 : 0;
    CmDbReset();
    const int refOp = CmDbAddOperation("flow reference", refType), tpath = CmDbAddToolPath(refOp);
    if (surfacePoints) CmDbSetOpVariable(refOp, refVar, 1.0);
    void *refCtx = CmDbToolPathContext(tpath);
    int st = 0;
    std::string guides;
    if (part.loaded.format == "STL") {
        res.stage = "the reference plane cut";
        st = planeCutReference(part, tool, opt.tol, refCtx, b);
        guides = "the passes of a plane cut";
    } else {
        Curve ca, cb;
        if (part.loaded.format.empty()) {
            hemisphereCurves(pattern == "spiral", 40, ca, cb);
            guides = pattern == "spiral" ? "two latitude circles" : "two meridian arcs";
        } else if (!faceEdgeCurves(part, ca, cb)) {
            error = part.name + ": no face with an outer wire of three or more edges to take two guide curves from";
            return false;
        } else {
            guides = "two opposite edges of a face";
        }
        res.stage = "the reference operation";
        for (Curve *c : {&ca, &cb}) {
            double box[6] = {-1e9, 1e9, -1e9, 1e9, -1e9, 1e9};
            int id = 0;
            if (st == 0) st = AddMill3Cut(5, int(c->pts.size()), c->pts.data(), 0.0, refCtx, -3, -3, box, &id);
        }
    }
    if (st == 0) {
        res.stage = "the flow lines";
        M5FlowSrc src{};
        src.length = 0.01;
        const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        b.rec.flag = 0;
        st = M5GetFlowLine(nullptr, &src, m, refOp, refType, refVar, &b.rec);
        if (st == 0 && b.rec.n < 2) st = 1;
    }
    // Only the flow operation's cuts stay in the database.
    CmDbResetCuts();
    if (st == 0) {
        res.stage = "the flow pattern";
        using Pattern = int (*)(void *, void *, const M5OpParams *, M5CutCtl *, const M5FlowLine *, int *, int *,
                                M5Pass **);
        const Pattern fn = pattern == "across" ? RkM5FlowAcross : pattern == "along" ? RkM5FlowAlong : RkM5FlowSpiral;
        st = fn(nullptr, nullptr, &params, &cut, &b.rec, &b.cap, &b.nPasses, &b.passes);
    }
    if (st == 0) {
        res.stage = "the flow cone limit";
        progressBegin("flow pass", b.nPasses, opt.progress);
        st = RkM5FlowCut(&tool.prof, nullptr, &params, &cut, nullptr, b.nPasses, b.passes);
        progressEnd();
        res.coneExcess = 0;
        const double cosA = std::cos(cut.maxTilt);
        for (int i = 0; i < b.nPasses; ++i)
            for (int k = 0; k < b.passes[i].n; ++k) {
                const double *a = b.passes[i].locs[k].axis;
                res.coneExcess = std::fmax(res.coneExcess, cosA - (a[0] * cut.refAxis[0] + a[1] * cut.refAxis[1] +
                                                                   a[2] * cut.refAxis[2]));
            }
    }
    int context = 1;
    double box[6];
    if (st == 0) {
        res.stage = "the flow output";
        st = RkM5FlowLevels(nullptr, nullptr, &params, &cut, nullptr, nullptr, &context, b.nPasses, b.passes,
                            &b.nRuns, &b.list, box);
    }
    for (int i = 0; i < b.nPasses; ++i) res.nLocs += b.passes[i].n;
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    if (st == 0) {
        res.stage = "approach and retract";
        st = RkM5AppRet(&tool.prof, &tool.rec, &params, &cut, &ar, nullptr, 0.0, &context, nullptr, nullptr, b.nRuns,
                        b.list, &res.nIds, &res.ids, opBox);
    }
    res.libMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    res.status = st;
    res.nPasses = b.nPasses;
    res.nPassCuts = b.nRuns;
    res.settings = pattern + " over " + guides + ", tolerance " + fmt(opt.tol) + ", step " + fmt(cut.step) + ", " +
                   (opt.oneWay ? "one-way" : "zigzag") + ", cone 60 deg about z";
    if (b.nPasses == 0 && st == 0) res.noPassWhy = "the flow lines gave no pass";
    return true;
}

} // namespace mill5run
