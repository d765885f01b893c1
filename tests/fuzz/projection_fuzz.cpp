// libFuzzer target: a small mesh, a tool and a projection made from the
// fuzzer's bytes. The mesh goes through the host's map builder; the tool
// through the host's standard cutter profile; then the set projection (with
// and without the type filter), the one-map projection and the drilling
// projection run on them, a plane cut over the mesh with that tool whose
// passes the pass linker splits and links, the boundary-edge test on fuzzed
// trim polylines, and the side-cut frame, tube curve check and closed-path
// finishers against the mesh, and a fuzzed curve list (B-spline records
// with bad knots, weights and NaN poles among them) sampled into polylines
// that are then started at a fuzzed point, fuzzed passes written by the
// two engraving entries, fuzzed drive curves over the mesh by the
// drive-curve strategy, and the guide-surface cut with the mesh as guide
// and part. Every call must end with
// one of its statuses, sound outputs and no live host block; anything else
// aborts the run.
#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
#include "kelq/mill2.h"
#include "kelq/mill3.h"
#include "kelq/tlprj.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/Core.h"
#include "kelq/testing/logging.h"
#include "mill5/mill5.h"
#include "dcrv/M5Dcrv.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char *what, int st) {
    std::fprintf(stderr, "projection_fuzz: %s (status %d)\n", what, st);
    std::abort();
}

long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// A coordinate: mostly a grid value in [-50, 50], now and then any double
// (NaN and infinities included).
double coord(FuzzedDataProvider &in) {
    const uint8_t sel = in.ConsumeIntegral<uint8_t>();
    if (sel < 240) return (static_cast<int>(sel) - 120) * (50.0 / 120) + in.ConsumeIntegralInRange<int>(0, 9) * 0.01;
    double v;
    const std::string raw = in.ConsumeBytesAsString(sizeof v);
    if (raw.size() < sizeof v) return 0;
    std::memcpy(&v, raw.data(), sizeof v);
    return v;
}

// A vector, mostly a unit one; sometimes degenerate or not finite.
void vec(FuzzedDataProvider &in, double v[3]) {
    for (int k = 0; k < 3; ++k) v[k] = coord(in);
    if (in.ConsumeBool()) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 1e-9 && std::isfinite(l))
            for (int k = 0; k < 3; ++k) v[k] /= l;
    }
}

void fresh(M5PrjHit *h) {
    std::memset(h, 0, sizeof *h);
    h->srf = h->face = h->cell = h->tri = -1;
}

void checkOutputs(const char *entry, int st, double dist, const M5PrjHit &hit, int nSrf, bool srfSet) {
    if (st != 0 && st != 1) fail(entry, st);
    if (st != 0) return;
    if (!std::isfinite(dist)) fail("contact at a distance that is not finite", st);
    if (srfSet && (hit.srf < 0 || hit.srf >= nSrf)) fail("contact on no surface of the set", hit.srf);
    const double nl = std::sqrt(hit.normal[0] * hit.normal[0] + hit.normal[1] * hit.normal[1] +
                                hit.normal[2] * hit.normal[2]);
    if (!(std::fabs(nl - 1) < 1e-6)) fail("contact normal not of unit length", st);
    for (double p : hit.pt)
        if (!std::isfinite(p)) fail("contact point not finite", st);
}

// Passes handed back as sound: each with `least` locations or more within
// its array (a link pass has no capacity of its own), finite tips and unit
// axes. A plane whose locations end in a gap may leave a pass of one
// location; the linker drops such pieces.
void checkPasses(const char *entry, const M5Pass *p, int n, int least) {
    const std::string e = std::string(entry) + ": ";
    if (n < 0 || (n > 0 && !p)) fail((e + "pass count without passes").c_str(), n);
    for (int i = 0; i < n; ++i) {
        if (p[i].n < least || !p[i].locs) fail((e + "pass of too few locations").c_str(), p[i].n);
        if (p[i].n > p[i].cap && !(p[i].dirCode == -1 && p[i].cap == 0))
            fail((e + "pass beyond its array").c_str(), p[i].n);
        for (int k = 0; k < p[i].n; ++k) {
            const M5ToolLoc &l = p[i].locs[k];
            for (int c = 0; c < 3; ++c)
                if (!std::isfinite(l.tip[c]) || !std::isfinite(l.axis[c])) fail((e + "location not finite").c_str(), i);
            const double al = std::sqrt(l.axis[0] * l.axis[0] + l.axis[1] * l.axis[1] + l.axis[2] * l.axis[2]);
            if (!(std::fabs(al - 1) < 1e-6)) fail((e + "location axis not of unit length").c_str(), i);
        }
    }
}

void freePasses(M5Pass **p, int n) {
    for (int i = 0; *p && i < n; ++i) RkMemFree(&(*p)[i].locs);
    RkMemFree(p);
}

// A plane cut over the surface with the tool, its settings from the
// fuzzer's bytes (all-zero bytes give a plain one-way cut), then the pass
// linker over its passes.
void planeCut(FuzzedDataProvider &in, const M5ToolProfile &prof, double dia, double corner, double taper,
              M5SrfRec *srf) {
    M5MillTool tool{};
    tool.type = -1;
    tool.radius = dia / 2, tool.cornerRad = corner, tool.length = 40;
    tool.taperLen = 15, tool.taperAng = taper, tool.shankRad = dia / 2;
    RkM5CutterType(&tool);

    // Few planes and a coarse tolerance keep each input fast.
    static const double tols[] = {0.2, 0.5, 0.05, 2, 0.02, 0, -0.1, NAN};
    M5OpParams params{};
    params.tol = tols[in.ConsumeIntegralInRange<int>(0, 7)];
    params.startSideU = in.ConsumeBool() ? -1 : 1;
    params.startSideV = in.ConsumeBool() ? -1 : 1;
    params.dirSelect = in.ConsumeIntegralInRange<int>(0, 2) == 2 ? -1 : 0;
    params.planeAngle = in.ConsumeFloatingPointInRange<double>(0, 3.3);
    static const int axisModes[] = {0, 1, 3, 5, 10};
    params.axisMode = axisModes[in.ConsumeIntegralInRange<int>(0, 4)];
    if (in.ConsumeBool()) {
        params.leadAngle = in.ConsumeFloatingPointInRange<double>(-0.5, 0.5);
        params.tiltAngle = in.ConsumeFloatingPointInRange<double>(-0.5, 0.5);
    }
    params.refPoint[2] = 100;
    params.nPartSrf = 1, params.partSrfs = srf;
    if (in.ConsumeBool()) params.driveSrf = srf;

    M5CutCtl cut{};
    cut.kind = 1;
    cut.oneWay = in.ConsumeBool() ? 0 : 1;
    static const int stepTypes[] = {1, 3, 4};
    cut.stepType = stepTypes[in.ConsumeIntegralInRange<int>(0, 2)];
    const double *box = srf->map->box;
    const double width = std::fmax(box[1] - box[0], box[3] - box[2]);
    cut.step = std::fmax(width, 1.0) / in.ConsumeIntegralInRange<int>(1, 4);
    if (cut.stepType == 4) {
        // A scallop height, unless the step the cut derives from it (that of
        // a small tool) would lay many planes over the part.
        const double h = in.ConsumeFloatingPointInRange<double>(0.1, 5), rc = tool.cornerRad;
        const double w = h + 1e-12 >= rc ? rc : std::sqrt(rc * rc - (rc - h) * (rc - h));
        if (2 * (w + tool.radialOff) - params.tol >= cut.step / 2)
            cut.step = h;
        else
            cut.stepType = 1;
    }
    static const double tilts[] = {3.2, 0.5, 1.2};
    cut.maxTilt = tilts[in.ConsumeIntegralInRange<int>(0, 2)];
    cut.maxAngStep = 0.2;
    cut.refAxis[2] = 1;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 1: cut.refAxis[2] = -1; break;
    case 2: vec(in, cut.refAxis); break;
    case 3: cut.refAxis[2] = NAN; break;
    default: break;
    }

    const double lead = params.leadAngle, tilt = params.tiltAngle;
    int n = -1;
    M5Pass *passes = nullptr;
    int st = RkM5PlaneCut(&prof, &tool, &params, &cut, &n, &passes);
    if (st == 3) fail("RkM5PlaneCut aborted unasked", st);
    if (params.leadAngle != lead || params.tiltAngle != tilt) fail("RkM5PlaneCut left lead or tilt changed", st);
    if (st != 0) {
        if (n != 0 || passes) fail("RkM5PlaneCut failed with passes handed back", st);
        return;
    }
    if (!passes) fail("RkM5PlaneCut succeeded without a pass array", st);
    checkPasses("RkM5PlaneCut", passes, n, 1);

    static const int linkKinds[] = {7, 8, -1, 0};
    M5AppRetData links{};
    links.linkKind = linkKinds[in.ConsumeIntegralInRange<int>(0, 3)];
    links.linkDistFactor = 50;
    M5Pass *old = passes;
    const int nOld = n;
    st = RkM5PlncutLink(&prof, &tool, &params, &cut, &links, &n, &passes);
    if (st == 3) fail("RkM5PlncutLink aborted unasked", st);
    if (st != 0) {
        if (passes != old || n != nOld) fail("RkM5PlncutLink failed with its input replaced", st);
    } else {
        checkPasses("RkM5PlncutLink", passes, n, 2);
    }
    freePasses(&passes, n);
}

// ---- drive-curve levels -------------------------------------------------------
// The strategy's passes written at the levels of a fuzzed frame (type,
// count, step, top, bottom, arc fitting): one of the entry's statuses, a
// cut list only on success and every record in it. Frames whose slices
// would number more than 10,000 are not run (the work grows with them).
void dcrvLevels(FuzzedDataProvider &in, M5SrfRec *srf, M5Pass *passes, int n) {
    M5OpParams params{};
    params.tol = in.ConsumeBool() ? 0.01 : coord(in) * 0.01;
    params.arcFit = in.ConsumeBool();
    params.topAllowance = in.ConsumeBool() ? 0 : coord(in) * 0.1;
    if (in.ConsumeBool()) params.nPartSrf = 1, params.partSrfs = srf;
    M5CutCtl cut{};
    cut.kind = in.ConsumeBool() ? 1 : 8;
    M5LevelFrame frame{};
    frame.type = in.ConsumeIntegralInRange<int>(0, 2);
    frame.count = in.ConsumeIntegralInRange<int>(-2, 4);
    frame.step = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 40) * 0.25 : coord(in);
    frame.top = in.ConsumeBool() ? 1e20 : coord(in);
    frame.bottom = in.ConsumeBool() ? 1e20 : coord(in);
    const double span = (frame.top > 1e6 ? 200 : frame.top) - (frame.bottom > 1e10 ? -200 : frame.bottom);
    if (span / frame.step > 1e4) return;
    int count = -7, context = 1;
    M5CutLocList *list = nullptr;
    double box[6];
    const int st = RkM5DcrvLevels(nullptr, nullptr, &params, &cut, nullptr, &frame, &context, n, passes, &count,
                                  &list, box);
    if (st != 0 && st != 1 && st != 2 && st != -1) fail("RkM5DcrvLevels status", st);
    if (st != 0 && (count != 0 || list)) fail("RkM5DcrvLevels handed back a list with a failure", st);
    if (st == 0 && (count < 1 || !list)) fail("RkM5DcrvLevels outputs", count);
    for (int r = 0; st == 0 && r < count; ++r) {
        if (list[r].n < 1 || !list[r].recs) fail("RkM5DcrvLevels run without records", r);
        RkMemFree(&list[r].recs);
    }
    RkMemFree(&list);
    CmDbResetCuts();
}
// ---- end of drive-curve levels -------------------------------------------------

// ---- drive-curve strategy ---------------------------------------------------

// Fuzzed drive curves (up to three of up to 24 points, own axes or none)
// over the fuzzed mesh by every road of the strategy, with a fuzzed axis
// mode, tolerance, cone and direction: a failure hands back nothing, a
// success sound passes (each within its array, finite tips, unit axes);
// the tilt angle comes back as it went in.
void dcrvCut(FuzzedDataProvider &in, const M5ToolProfile &prof, double dia, double corner, double taper,
             M5SrfRec *srf) {
    M5MillTool tool{};
    tool.type = -1;
    tool.radius = dia / 2, tool.cornerRad = corner, tool.length = 40;
    tool.taperLen = 15, tool.taperAng = taper, tool.shankRad = dia / 2;
    RkM5CutterType(&tool);

    static const double tols[] = {0.2, 0.05, 0.5, 0, NAN};
    M5OpParams params{};
    params.tol = tols[in.ConsumeIntegralInRange<int>(0, 4)];
    static const int axisModes[] = {0, 1, 10, 3, 2, 4};
    params.axisMode = axisModes[in.ConsumeIntegralInRange<int>(0, 5)];
    if (in.ConsumeBool()) {
        params.leadAngle = in.ConsumeFloatingPointInRange<double>(-0.5, 0.5);
        params.tiltAngle = in.ConsumeFloatingPointInRange<double>(-0.5, 0.5);
    }
    if (in.ConsumeBool()) vec(in, params.planeNormal);
    if (in.ConsumeBool()) params.nPartSrf = 1, params.partSrfs = srf;
    if (in.ConsumeBool()) params.nCheckSrf = 1, params.checkSrfs = srf;
    M5CutCtl cut{};
    cut.kind = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? 1 : 3;
    static const double tilts[] = {3.2, 0.5, 1.2, 3.141592653588793};
    cut.maxTilt = tilts[in.ConsumeIntegralInRange<int>(0, 3)];
    cut.maxAngStep = 0.2;
    cut.refAxis[2] = 1;
    if (in.ConsumeBool()) vec(in, cut.refAxis);
    double dirV[3];
    vec(in, dirV);
    const double *dir = in.ConsumeBool() ? dirV : nullptr;

    const int nCrv = in.ConsumeIntegralInRange<int>(0, 3);
    DcrvPt pts[3][24];
    Dcrv crvs[3] = {};
    for (int c = 0; c < nCrv; ++c) {
        const int n = in.ConsumeIntegralInRange<int>(0, 24);
        crvs[c].n = n;
        crvs[c].pts = pts[c];
        crvs[c].ownAxis = in.ConsumeBool() ? 1 : 0;
        for (int i = 0; i < n; ++i) {
            DcrvPt &q = pts[c][i];
            q = DcrvPt{};
            for (double &v : q.pt) v = coord(in);
            if (crvs[c].ownAxis) vec(in, q.axis);
        }
        M5DcrvFinish(&crvs[c], in.ConsumeBool());
        if (in.ConsumeBool() && n > 0) vec(in, pts[c][in.ConsumeIntegralInRange<int>(0, n - 1)].tangent);
    }

    const double tilt = params.tiltAngle;
    int n = -1;
    M5Pass *passes = nullptr;
    const int st = RkM5DcrvCut(&prof, &tool, &params, &cut, nCrv, crvs, dir, &n, &passes);
    if (st == 3) fail("RkM5DcrvCut aborted unasked", st);
    if (params.tiltAngle != tilt && !(std::isnan(tilt) && std::isnan(params.tiltAngle)))
        fail("RkM5DcrvCut left the tilt angle changed", st);
    if (st != 0) {
        if (n != 0 || passes) fail("RkM5DcrvCut failed with passes handed back", st);
        return;
    }
    if (!passes || n < 0 || n > nCrv) fail("RkM5DcrvCut outputs", n);
    for (int i = 0; i < n; ++i) {
        if (passes[i].n > 0 && !passes[i].locs) fail("RkM5DcrvCut pass without locations", i);
        if (passes[i].dirCode != -1) fail("RkM5DcrvCut direction code", passes[i].dirCode);
    }
    int nonEmpty = 0;
    M5Pass kept[3];
    for (int i = 0; i < n; ++i)
        if (passes[i].n > 0) kept[nonEmpty++] = passes[i];
    checkPasses("RkM5DcrvCut", kept, nonEmpty, 1);
    dcrvLevels(in, srf, passes, n);
    freePasses(&passes, n);
}
// ---- end of drive-curve strategy --------------------------------------------

// A surface of one face whose trim polylines (up to three, each of up to
// four points in a block of exactly its size, or none) come from the
// fuzzer's bytes.
struct FuzzedFace {
    M5PrjLoop loops[3] = {};
    M5PrjFace face = {};
    M5PrjMap map = {};
    M5SrfRec rec = {};
    explicit FuzzedFace(FuzzedDataProvider &in) {
        face.nLoops = in.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < face.nLoops; ++i) {
            const int n = in.ConsumeIntegralInRange<int>(0, 4);
            loops[i].nPts = in.ConsumeBool() ? n : in.ConsumeIntegralInRange<int>(-2, n);
            if (n == 0 || RkMemAllocZero(int(sizeof(M5SrfPt)) * n, &loops[i].pts) != 0) continue;
            for (int k = 0; k < n; ++k)
                for (double &c : loops[i].pts[k].pt) c = coord(in) * 0.1;
        }
        face.loops = loops;
        for (int k = 0; k < 6; ++k) map.box[k] = coord(in);
        map.nFaces = in.ConsumeIntegralInRange<int>(0, 2);
        map.faces = &face;
        rec.map = &map;
    }
    ~FuzzedFace() {
        for (M5PrjLoop &l : loops) RkMemFree(&l.pts);
    }
};

// Both modes both ways round; a match of both ends is also one of one end.
// ---- flow lines ------------------------------------------------------------

// The cone limit of fuzzed flow passes over the fuzzed mesh (a fuzzed
// cone, reference axis and pass roles), then their output: statuses of the
// entries, finite points, a cut list of the runs written.
void flowCut(FuzzedDataProvider &in, M5Pass *passes, int count, const M5ToolProfile *prof, M5SrfRec *srf) {
    long long pts = 0;
    for (int i = 0; i < count; ++i) pts += passes[i].n;
    if (pts > 300) return;
    M5OpParams params{};
    params.tol = in.ConsumeBool() ? 0.01 : 0.1;
    params.nPartSrf = 1, params.partSrfs = srf;
    if (in.ConsumeBool()) params.nCheckSrf = 1, params.checkSrfs = srf;
    M5CutCtl cut{};
    cut.kind = 1;
    cut.refAxis[2] = 1;
    if (in.ConsumeBool()) vec(in, cut.refAxis);
    cut.maxTilt = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-1, 4) : coord(in);
    cut.maxAngStep = 0.2;
    for (int i = 0; i < count; ++i)
        if (in.ConsumeBool()) passes[i].dirCode = in.ConsumeIntegralInRange<int>(-1, 2);
    int st = RkM5FlowCut(prof, nullptr, &params, &cut, nullptr, count, passes);
    if (st != 0 && st != 1 && st != 2 && st != 3) fail("RkM5FlowCut status", st);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < passes[i].n; ++k)
            for (int j = 0; j < 3; ++j)
                if (!std::isfinite(passes[i].locs[k].tip[j]) || !std::isfinite(passes[i].locs[k].axis[j]))
                    fail("RkM5FlowCut point", k);
    if (st != 0) return;
    int context = 1, nRuns = -1;
    M5CutLocList *list = nullptr;
    double box[6];
    st = RkM5FlowLevels(nullptr, nullptr, &params, &cut, nullptr, nullptr, &context, count, passes, &nRuns, &list,
                        box);
    if (st != 0 && st != 1 && st != 2 && st != -1) fail("RkM5FlowLevels status", st);
    if ((st == 0) != (nRuns > 0 && list != nullptr)) fail("RkM5FlowLevels cut list", nRuns);
    for (int r = 0; list && r < nRuns; ++r) RkMemFree(&list[r].recs);
    RkMemFree(&list);
    CmDbResetCuts();
}

// The three flow patterns over a flow-line record, one rung value now and
// then replaced by a fuzzed one, with a fuzzed tolerance, step, direction
// control and code, into a fresh pass array or a stale one: a status of
// the entries, passes of finite points within the array, nothing left
// once the array is freed.
void flowPatterns(FuzzedDataProvider &in, M5FlowLine &rec, const M5ToolProfile *prof, M5SrfRec *srf) {
    // An empty record now and then gets a few rungs of fuzzed points.
    if (rec.n < 2 && !rec.rungs && in.ConsumeBool()) {
        const int n = in.ConsumeIntegralInRange<int>(2, 6);
        if (RkMemAllocZero(static_cast<int>(sizeof(M5FlowRung)) * n, &rec.rungs) != 0) return;
        rec.n = rec.cap = n;
        rec.maxLen = 0;
        for (int i = 0; i < n; ++i) {
            M5FlowRung &r = rec.rungs[i];
            for (CamPt *p : {&r.ptA, &r.ptB}) {
                for (int k = 0; k < 3; ++k) p->pt[k] = coord(in);
                vec(in, p->normal);
            }
            const M5FlowRung *q = i ? &rec.rungs[i - 1] : nullptr;
            r.sA = q ? q->sA + std::hypot(r.ptA.pt[0] - q->ptA.pt[0], r.ptA.pt[1] - q->ptA.pt[1]) : 0;
            r.sB = q ? q->sB + std::hypot(r.ptB.pt[0] - q->ptB.pt[0], r.ptB.pt[1] - q->ptB.pt[1]) : 0;
            r.len = std::hypot(r.ptA.pt[0] - r.ptB.pt[0], r.ptA.pt[1] - r.ptB.pt[1]);
            rec.maxLen = std::fmax(rec.maxLen, r.len);
        }
    }
    if (rec.n > 0 && in.ConsumeBool()) {
        M5FlowRung &r = rec.rungs[in.ConsumeIntegralInRange<int>(0, rec.n - 1)];
        (&r.sA)[in.ConsumeIntegralInRange<int>(0, 18)] = coord(in);
    }
    M5OpParams params{};
    params.tol = in.ConsumeBool() ? 0.01 : coord(in) * 0.01;
    M5CutCtl cut{};
    cut.step = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0.01, 20) : coord(in);
    cut.dirCtl = in.ConsumeIntegralInRange<int>(0, 2);
    cut.oneWay = in.ConsumeIntegralInRange<int>(0, 3);
    // Counts the caller's memory could not hold are refused by the entries
    // themselves; those in between would only take long.
    if (rec.n > 0) {
        const M5FlowRung &last = rec.rungs[rec.n - 1];
        const double L = std::fmax(std::fmax(std::fabs(last.sA), std::fabs(last.sB)), std::fabs(rec.maxLen));
        const double step = std::fmax(std::fabs(cut.step), 2 * std::fabs(params.tol));
        const double q = L / step;
        if (q > 400 && q < 1e8) return;
    }
    using Pattern = int (*)(void *, void *, const M5OpParams *, M5CutCtl *, const M5FlowLine *, int *, int *, M5Pass **);
    const Pattern pats[] = {RkM5FlowAcross, RkM5FlowAlong, RkM5FlowSpiral};
    for (Pattern pat : pats) {
        int cap = 0, count = 0;
        M5Pass *passes = nullptr;
        if (in.ConsumeBool()) {
            cap = in.ConsumeIntegralInRange<int>(1, 8);
            if (RkMemAllocZero(static_cast<int>(sizeof(M5Pass)) * cap, &passes) != 0) return;
            if (RkMemAllocZero(static_cast<int>(sizeof(M5ToolLoc)) * 3, &passes[0].locs) == 0) passes[0].n = 3;
        }
        M5CutCtl c = cut;
        const int st = pat(nullptr, nullptr, &params, &c, &rec, &cap, &count, &passes);
        if (st != 0 && st != 1 && st != 2) fail("flow pattern status", st);
        if (count < 0 || count > cap) fail("flow pattern pass count", count);
        for (int i = 0; i < count; ++i) {
            if (passes[i].n < 1 || !passes[i].locs) fail("flow pattern pass", i);
            for (int k = 0; k < passes[i].n; ++k) {
                const M5ToolLoc &l = passes[i].locs[k];
                for (int j = 0; j < 3; ++j)
                    if (!std::isfinite(l.tip[j]) || !std::isfinite(l.axis[j])) fail("flow pattern point", k);
            }
        }
        if (st == 0 && prof) flowCut(in, passes, count, prof, srf);
        for (int i = 0; passes && i < cap; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
    }
}

// A reference operation of one to three tool paths of fuzzed cuts (points,
// cut types) read into a flow-line record with a fuzzed source length and
// start point: a status of the entry, finite rungs in order on success.
void flowLine(FuzzedDataProvider &in, const M5ToolProfile *prof, M5SrfRec *srf) {
    CmDbReset();
    const int type = in.ConsumeBool() ? 13 : (in.ConsumeBool() ? 72 : in.ConsumeIntegralInRange<int>(0, 80));
    const int op = CmDbAddOperation("reference", type);
    const int nTp = in.ConsumeIntegralInRange<int>(0, 3);
    for (int t = 0; t < nTp; ++t) {
        const int tp = CmDbAddToolPath(op);
        const int nCuts = in.ConsumeIntegralInRange<int>(0, 5);
        for (int c = 0; c < nCuts; ++c) {
            M5CutLoc locs[8];
            const int n = in.ConsumeIntegralInRange<int>(1, 8);
            for (int i = 0; i < n; ++i) {
                locs[i].kind = 1;
                for (int k = 0; k < 3; ++k) locs[i].tip[k] = coord(in);
                vec(in, locs[i].axis);
            }
            const double box[6] = {-1e9, 1e9, -1e9, 1e9, -1e9, 1e9};
            int id = 0;
            if (AddMill3Cut(5, n, locs, 0.0, CmDbToolPathContext(tp), -3, -3, box, &id) == 0 && in.ConsumeBool())
                CmDbSetCutType(id, in.ConsumeIntegralInRange<int>(0, 31));
        }
    }
    if (in.ConsumeBool()) CmDbSetOpVariable(op, 1, coord(in));
    M5FlowSrc src{};
    src.length = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0.001, 20) : coord(in);
    if (in.ConsumeBool()) std::snprintf(src.startText, sizeof src.startText, "%g,%g,%g", coord(in), coord(in), coord(in));
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (in.ConsumeBool()) m[in.ConsumeIntegralInRange<int>(0, 11)] = coord(in);
    M5FlowLine rec{};
    const int st = M5GetFlowLine(nullptr, &src, m, op, type, in.ConsumeIntegralInRange<int>(-1, 2), &rec);
    if (st != 0 && st != 1 && st != 2) fail("M5GetFlowLine status", st);
    if (rec.n < 0 || rec.n > rec.cap || (rec.n > 0 && !rec.rungs)) fail("M5GetFlowLine rung count", rec.n);
    for (int k = 0; k < rec.n; ++k)
        for (const double *p : {rec.rungs[k].ptA.pt, rec.rungs[k].ptB.pt})
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) fail("M5GetFlowLine rung point", k);
    if (st == 0) flowPatterns(in, rec, prof, srf);
    RkMemFree(&rec.rungs);
    CmDbReset();
}

void sameEdge(FuzzedDataProvider &in, const M5SrfRec *srf) {
    FuzzedFace a(in), b(in);
    const double tol = in.ConsumeBool() ? 0.5 : coord(in) * 0.01;
    const M5SrfRec *recs[] = {&a.rec, &b.rec, srf};
    for (const M5SrfRec *x : recs)
        for (const M5SrfRec *y : recs) {
            const int one = M5SrfSameEdge(tol, 0, x, y), both = M5SrfSameEdge(tol, 1, x, y);
            if ((one != 0 && one != 1) || (both != 0 && both != 1)) fail("M5SrfSameEdge result", one * 2 + both);
            if (both && !one) fail("M5SrfSameEdge matched both ends but not one", both);
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The catalogues of the records the plane cut writes.
    if (RkMill5Init(0, nullptr) != 0) fail("module start-up", 0);
    return 0;
}

// ---- drive curves of an operation -------------------------------------------

// The fuzzed curve records as a geometry entry of GetDcrvInTac (beside one
// named "contain"), with fuzzed texts, link mode, side, tool, tolerance
// and transform: a failure hands back nothing, a success an array of
// curves with points.
void dcrvEntry(FuzzedDataProvider &in, int nCrv, GeomCrv *const *crvs) {
    DcrvGeomEntry e[2];
    M2SetCurveEntry(&e[0], in.ConsumeBool() ? "stock" : "part", nCrv, crvs);
    M2SetCurveEntry(&e[1], "contain", nCrv, crvs);
    static const double tols[] = {0.01, 0.1, 0, -1, NAN};
    DcrvParams p{};
    p.tol = tols[in.ConsumeIntegralInRange<int>(0, 4)];
    p.extraOffset = in.ConsumeBool() ? 0 : coord(in) * 0.01;
    p.linkMode = in.ConsumeIntegralInRange<int>(0, 3);
    p.sideCode = in.ConsumeIntegralInRange<int>(0, 6);
    auto text = [&](char *dst, size_t size, int values) {
        if (in.ConsumeBool()) {
            const std::string raw = in.ConsumeRandomLengthString(size - 1);
            std::memcpy(dst, raw.c_str(), raw.size() + 1);
            return;
        }
        std::string t;
        for (int v = 0; v < values; ++v) t += (v ? (v % 6 ? "," : ";") : "") + std::to_string(coord(in));
        std::snprintf(dst, size, "%s", t.c_str());
    };
    if (in.ConsumeBool()) text(p.startText, sizeof p.startText, 3);
    if (in.ConsumeBool()) text(p.userAxesText, sizeof p.userAxesText, 6 * in.ConsumeIntegralInRange<int>(1, 3));
    if (in.ConsumeBool()) std::strcpy(p.refOpName, "reference");
    const double toolData[2] = {0, in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0, 20) : coord(in)};
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (in.ConsumeBool()) m[in.ConsumeIntegralInRange<int>(0, 11)] = coord(in);
    int n = 0;
    Dcrv *d = nullptr;
    const int st = GetDcrvInTac(&p, toolData, 2, e, m, &n, &d);
    if (st != 0 && (n != 0 || d)) fail("GetDcrvInTac handed back curves with a failure", st);
    if (st == 0 && (n < 0 || (n > 0) != (d != nullptr))) fail("GetDcrvInTac outputs", n);
    for (int i = 0; i < n; ++i)
        if (d[i].n < 1 || !d[i].pts) fail("GetDcrvInTac curve without points", i);
    for (int i = 0; i < n; ++i) RkMemFree(&d[i].pts);
    RkMemFree(&d);
}

// A fuzzed list of B-spline curve records sampled into polylines; every
// status is one of the sampler's or the module's, every polyline has at
// least 2 points, and each is then started at a fuzzed point.
void sampleCurves(FuzzedDataProvider &in) {
    static const double tols[] = {0.01, 0.1, 1e-4, 0, -1, NAN};
    const double tol = tols[in.ConsumeIntegralInRange<int>(0, 5)];
    const int nCrv = in.ConsumeIntegralInRange<int>(0, 3);
    GeomCrv *crvs[3] = {};
    for (int c = 0; c < nCrv; ++c) {
        const int degree = in.ConsumeIntegralInRange<int>(1, 4);
        const int nPoles = degree + 1 + in.ConsumeIntegralInRange<int>(0, 4);
        const int nKnots = nPoles - degree + 1;
        GeomCrv *g = nullptr;
        if (RkMemAllocZero(static_cast<int>(sizeof(GeomCrv)), &g)) break;
        crvs[c] = g;
        double *d = nullptr, *k = nullptr;
        if (RkMemAlloc(static_cast<int>(sizeof(double)) * (2 + 4 * nPoles), &d) ||
            RkMemAlloc(static_cast<int>(sizeof(double)) * (1 + 2 * nKnots), &k)) {
            RkMemFree(&d);
            break;
        }
        g->kind = GEOM_CRV_BSPLINE;
        g->flags = M5GCRV_SECOND_DATA;
        g->data = d, g->data2 = k;
        // Counts that fit their blocks (the host's records always do);
        // their values and everything else may be anything.
        d[0] = in.ConsumeBool() ? degree : coord(in);
        d[1] = nPoles;
        for (int i = 0; i < nPoles; ++i) {
            for (int e = 0; e < 3; ++e) d[2 + 4 * i + e] = coord(in);
            d[5 + 4 * i] = in.ConsumeBool() ? 1 : coord(in);
        }
        k[0] = nKnots;
        for (int i = 0; i < nKnots; ++i) {
            k[1 + i] = in.ConsumeBool() ? i : coord(in);
            k[1 + nKnots + i] = in.ConsumeBool() ? ((i == 0 || i == nKnots - 1) ? degree + 1 : 1) : coord(in);
        }
        g->t0 = in.ConsumeBool() ? 0 : coord(in);
        g->t1 = in.ConsumeBool() ? nKnots - 1 : coord(in);
        if (in.ConsumeBool() && RkMemAlloc(static_cast<int>(sizeof(double)) * 2, &g->attr) == 0) {
            g->attr[0] = in.ConsumeBool() ? 1 : coord(in);
            g->attr[1] = coord(in);
        }
    }
    int nPoly = 0, *nPts = nullptr;
    double(**polys)[3] = nullptr;
    const int st = CmSampleCrvs(tol, 0, in.ConsumeBool(), 2, nCrv, crvs, &nPoly, &nPts, &polys);
    if (st != 0 && st != 1 && st != 2 && st != CAMGEOM_ERR_INPUT && st != CAMGEOM_ERR_CURVE &&
        st != CAMGEOM_ERR_SAMPLES)
        fail("CmSampleCrvs", st);
    if (nPoly < 0 || (nPoly > 0 && (!nPts || !polys))) fail("CmSampleCrvs outputs", nPoly);
    double P[3];
    vec(in, P);
    int sampled = 0;
    for (int i = 0; i < nPoly; ++i) {
        if (nPts[i] < 2 || !polys[i]) fail("CmSampleCrvs polyline of under 2 points", nPts[i]);
        sampled += nPts[i];
        const int before = nPts[i];
        const int r = RkStartPtsByPt(std::fabs(tol), P, &nPts[i], &polys[i]);
        if (r < -1 || r > 1 || nPts[i] < before - 1 || nPts[i] > before + 1) fail("RkStartPtsByPt", r);
        RkMemFree(&polys[i]);
    }
    RkMemFree(&polys);
    RkMemFree(&nPts);
    // The offsets' work grows with the points: only short lists go on.
    if (sampled <= 300) dcrvEntry(in, nCrv, crvs);
    for (GeomCrv *&g : crvs) GeomCrvFree(&g);
}

// The side-cut frame, the tube curve check and the closed-path finishers on
// a fuzzed frame, box, curve and pass. The curve and the pass must stay
// within their arrays; a closed path that is shifted stays closed.
void sideFrame(FuzzedDataProvider &in, const M5ToolProfile &prof, M5SrfRec *srf) {
    static const double tols[] = {0.01, 0.1, 0, -0.1, NAN};
    const double tol = tols[in.ConsumeIntegralInRange<int>(0, 4)];
    M5LevelFrame frame{};
    frame.topValue = in.ConsumeBool() ? 2e6 : coord(in);
    frame.bottomValue = in.ConsumeBool() ? 2e6 : coord(in);
    vec(in, frame.topPt);
    vec(in, frame.bottomPt);
    vec(in, frame.axis);
    if (in.ConsumeBool()) {
        for (double &a : frame.axis) a = 0;
        frame.axis[in.ConsumeIntegralInRange<int>(0, 2)] = in.ConsumeBool() ? 1 : -1;
    }
    double box[6];
    for (double &b : box) b = coord(in);
    int st = M5SideCutDepMod(tol, &frame, box);
    if (st != 0 && st != 1) fail("M5SideCutDepMod", st);

    Dcrv crv{};
    const int n = in.ConsumeIntegralInRange<int>(-1, 8);
    if (n > 0 && RkMemAllocZero(static_cast<int>(sizeof(DcrvPt)) * n, &crv.pts) != 0) return;
    crv.n = n;
    double s = 0;
    for (int i = 0; i < n; ++i) {
        DcrvPt &p = crv.pts[i];
        vec(in, p.pt);
        if (i > 0) s += std::sqrt((p.pt[0] - crv.pts[i - 1].pt[0]) * (p.pt[0] - crv.pts[i - 1].pt[0]) +
                                  (p.pt[1] - crv.pts[i - 1].pt[1]) * (p.pt[1] - crv.pts[i - 1].pt[1]) +
                                  (p.pt[2] - crv.pts[i - 1].pt[2]) * (p.pt[2] - crv.pts[i - 1].pt[2]));
        p.s = in.ConsumeBool() ? s : coord(in);
        vec(in, p.tangent);
    }
    crv.length = s;
    M5OpParams params{};
    params.tol = tol;
    params.guideSense = in.ConsumeIntegralInRange<int>(0, 1);
    vec(in, params.guidePoint);
    vec(in, params.guideDir);
    params.nPartSrf = 1;
    params.partSrfs = srf;
    st = M5SideDcrvCheck(&prof, &params, nullptr, &frame, in.ConsumeBool() ? &crv : nullptr);
    if (st != 0 && st != 1) fail("M5SideDcrvCheck", st);
    if (crv.n > (n < 0 ? 0 : n) || (n >= 0 && crv.n < 0)) fail("tube curve beyond its array", crv.n);
    RkMemFree(&crv.pts);

    M5Pass pass{};
    const int m = in.ConsumeIntegralInRange<int>(0, 12);
    if (m > 0 && RkMemAllocZero(static_cast<int>(sizeof(M5ToolLoc)) * m, &pass.locs) != 0) return;
    pass.n = pass.cap = m;
    for (int i = 0; i < m; ++i) {
        vec(in, pass.locs[i].tip);
        vec(in, pass.locs[i].axis);
    }
    if (m > 3 && in.ConsumeBool()) std::memcpy(pass.locs[m - 1].tip, pass.locs[0].tip, sizeof(double[3]));
    const double len = coord(in);
    double pt[3], dir[3], added = 0;
    vec(in, pt);
    vec(in, dir);
    const bool closed = m >= 4 && std::isfinite(tol) && tol >= 0 &&
                        std::memcmp(pass.locs[m - 1].tip, pass.locs[0].tip, sizeof(double[3])) == 0 &&
                        std::isfinite(pass.locs[0].tip[0]) && std::isfinite(pass.locs[0].tip[1]) &&
                        std::isfinite(pass.locs[0].tip[2]);
    if (in.ConsumeBool()) {
        st = SideAddOverlap(tol, len, &pass, &added);
        if (st != 0 && st != 1 && st != 2) fail("SideAddOverlap", st);
    } else {
        st = SideShiftStartPt(tol, len, in.ConsumeBool() ? pt : nullptr, in.ConsumeBool() ? dir : nullptr, &pass);
        if (st != 0 && st != 1 && st != 2) fail("SideShiftStartPt", st);
        if (st == 0 && closed && pass.n > 0) {
            const double *a = pass.locs[0].tip, *b = pass.locs[pass.n - 1].tip;
            const double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
            if (!(d2 <= tol * tol * 1.0000001 + 1e-18)) fail("shifted path no longer closed", pass.n);
        }
    }
    if (pass.n > pass.cap || pass.n < 0) fail("path beyond its array", pass.n);
    RkMemFree(&pass.locs);
}

// ---- surface engraving ----------------------------------------------------
// Both engraving entries over fuzzed passes (fuzzed tips, NaN among them,
// kinds, counts), a fuzzed level kind, frame and arc fitting: one of their
// statuses, end records and start indices only where they belong, nothing
// left once they are freed. Frames whose slices would number more than
// 10,000 are not run (the work grows with the count).
void engraving(FuzzedDataProvider &in) {
    const int nPass = in.ConsumeIntegralInRange<int>(0, 4);
    M5Pass passes[4] = {};
    bool ok = true;
    for (int i = 0; i < nPass && ok; ++i) {
        M5Pass &p = passes[i];
        p.n = p.cap = in.ConsumeIntegralInRange<int>(0, 12);
        p.inUse = 1;
        if (RkMemAllocZero(static_cast<int>(sizeof(M5ToolLoc)) * (p.n + 1), &p.locs) != 0) ok = false;
        for (int k = 0; ok && k < p.n; ++k) {
            M5ToolLoc &l = p.locs[k];
            l.kind = in.ConsumeIntegralInRange<int>(-3, 2);
            l.param = k;
            for (int j = 0; j < 3; ++j) l.tip[j] = coord(in);
            l.axis[2] = 1, l.hit.normal[2] = 1;
        }
        p.box = M5Box{1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        for (int k = 0; ok && k < p.n; ++k) {
            const double *t = p.locs[k].tip;
            p.box.xmin = std::fmin(p.box.xmin, t[0]), p.box.xmax = std::fmax(p.box.xmax, t[0]);
            p.box.ymin = std::fmin(p.box.ymin, t[1]), p.box.ymax = std::fmax(p.box.ymax, t[1]);
            p.box.zmin = std::fmin(p.box.zmin, t[2]), p.box.zmax = std::fmax(p.box.zmax, t[2]);
        }
    }
    M5OpParams params{};
    params.tol = in.ConsumeBool() ? 0.01 : coord(in) * 0.01;
    params.arcFit = in.ConsumeBool();
    M5CutCtl cut{};
    const int kinds[3] = {1, 3, 8};
    cut.kind = kinds[in.ConsumeIntegralInRange<int>(0, 2)];
    M5LevelFrame frame{};
    frame.count = in.ConsumeIntegralInRange<int>(-2, 4);
    frame.step = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 40) * 0.25 : coord(in);
    frame.top = in.ConsumeBool() ? 1e20 : coord(in);
    frame.bottom = in.ConsumeBool() ? 1e20 : coord(in);
    const double zLo = -60, zHi = 60;
    const double span = (frame.top > 1e6 ? zHi : frame.top) - (frame.bottom > 1e10 ? zLo : frame.bottom);
    const bool levels = !(span / frame.step > 1e4);
    int regionLevels = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, 4) : INT_MAX;
    for (int e = 0; ok && e < 2; ++e) {
        if (e == 0 && !levels) continue;
        int nLevels = e ? regionLevels : -7, nEnds = -7, *starts = nullptr;
        EngrCutEnds *ends = nullptr;
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        auto entry = e ? RkSrfEngrRegions : RkSrfEngrLevels;
        int context = 1;
        const int st = entry(nullptr, nullptr, &params, &cut, &frame, &context, nPass, passes, params.tol, &nLevels,
                             &starts, &nEnds, &ends, box);
        if (st != 0 && st != 1 && st != 2 && st != -1 && st != KELQ_MEM_NOMEM && st != CMDB_ERR_BAD_CUT &&
            st != CAMGEOM_ERR_INPUT && st != KELQ_TLPRJ_BAD_INPUT)
            fail(e ? "RkSrfEngrRegions status" : "RkSrfEngrLevels status", st);
        if (st == 0 && nEnds > 0 && !ends) fail("engraving end records", nEnds);
        if (st != 0 && ends) fail("engraving end records after a failure", st);
        for (int r = 0; st == 0 && r < nEnds; ++r)
            for (int j = 0; j < 3; ++j)
                if (!std::isfinite(ends[r].startPt[j]) || !std::isfinite(ends[r].endDirXY[j])) fail("engraving end", r);
        RkMemFree(&starts);
        RkMemFree(&ends);
        CmDbResetCuts();
    }
    for (int i = 0; i < nPass; ++i) RkMemFree(&passes[i].locs);
}
// ---- end of surface engraving ------------------------------------------------


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    hy::clearLogRecords();  // the records of the last input
    const long long blocks = liveBlocks();

    // The mesh: a few vertices with (u, v) = (x, y), triangles over them,
    // perhaps two faces and a trim loop.
    kelq::Mesh mesh;
    const int nv = in.ConsumeIntegralInRange<int>(3, 10);
    for (int i = 0; i < nv; ++i) {
        const double x = coord(in), y = coord(in), z = coord(in);
        mesh.addVert(x, y, z, x, y);
    }
    const int nt = in.ConsumeIntegralInRange<int>(1, 14);
    const bool twoFaces = in.ConsumeBool();
    for (int t = 0; t < nt; ++t) {
        const int a = in.ConsumeIntegralInRange<int>(0, nv - 1), b = in.ConsumeIntegralInRange<int>(0, nv - 1),
                  c = in.ConsumeIntegralInRange<int>(0, nv - 1);
        mesh.addTri(a, b, c, twoFaces ? in.ConsumeIntegralInRange<int>(0, 1) : 0);
    }
    if (in.ConsumeBool()) {
        kelq::TrimLoop loop;
        loop.face = 0;
        const int np = in.ConsumeIntegralInRange<int>(3, 6);
        for (int i = 0; i < 2 * np; ++i) loop.uv.push_back(coord(in));
        mesh.trims.push_back(loop);
    }
    kelq::MapOptions opt;
    opt.maxCellTris = in.ConsumeIntegralInRange<int>(1, 8);
    opt.maxLeafTris = in.ConsumeIntegralInRange<int>(1, 4);
    opt.srfType = in.ConsumeIntegralInRange<int>(0, 3);
    opt.noCull = in.ConsumeBool() ? 1 : 0;

    M5SrfRec srf{};
    std::string err;
    if (!kelq::buildSurface(mesh, opt, &srf, nullptr, &err)) {
        if (liveBlocks() != blocks) fail("refused mesh left blocks", 0);
        return 0;
    }

    // The tool: the host's standard cutter of a fuzzed diameter, corner
    // radius and taper.
    M5ToolProfile prof{};
    const double dia = in.ConsumeFloatingPointInRange<double>(0.2, 20);
    const double corner = in.ConsumeFloatingPointInRange<double>(0, dia / 2);
    const double taper = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-0.6, 0.6) : 0;
    if (MillToolOffset(0.0, 0, 5, dia, taper, corner, 20, 15, 40, dia, 0, nullptr, &prof) != 0) {
        kelq::freeSurface(&srf);
        if (liveBlocks() != blocks) fail("refused tool left blocks", 0);
        return 0;
    }

    double tip[3], axis[3], dir[3];
    vec(in, tip);
    vec(in, axis);
    vec(in, dir);
    const int mode = in.ConsumeIntegralInRange<int>(-1, 10);
    const double tol = in.ConsumeBool() ? 0.001 : coord(in) * 0.01;
    const int pref = in.ConsumeIntegralInRange<int>(-2, 1);
    const double hole = in.ConsumeFloatingPointInRange<double>(0, 10), depth = coord(in);
    M5PrjCtl band{};
    band.upper = in.ConsumeBool() ? 1e20 : coord(in);
    band.lower = -1e20;
    band.mode = mode;

    // Set projection, then again with its contact as the cache.
    double dist;
    M5PrjHit hit;
    fresh(&hit);
    int st = RkM5AreaPrjSrf(tol, &prof, mode, &band, 1, &srf, axis, tip, dir, pref, &dist, &hit);
    checkOutputs("RkM5AreaPrjSrf", st, dist, hit, 1, true);
    double dist2;
    st = RkM5AreaPrjSrf(tol, &prof, mode, &band, 1, &srf, axis, tip, dir, pref, &dist2, &hit);
    checkOutputs("RkM5AreaPrjSrf with a cache", st, dist2, hit, 1, true);

    fresh(&hit);
    st = RkM5AreaPrjSrf2(tol, &prof, mode, in.ConsumeIntegralInRange<int>(-1, 2), &band, 1, &srf, axis, tip, dir,
                         pref, &dist, &hit);
    checkOutputs("RkM5AreaPrjSrf2", st, dist, hit, 1, true);

    // One map with boxes that hold everything.
    double(*boxes)[6] = nullptr;
    if (RkMemAlloc(static_cast<int>(sizeof(double[6]) * prof.nSeg), &boxes) == 0) {
        for (int i = 0; i < prof.nSeg; ++i)
            for (int k = 0; k < 6; ++k) boxes[i][k] = (k % 2 ? 1 : -1) * 1e30;
        dist = 1e20;
        fresh(&hit);
        st = RkM5AreaPrjMap(tol, &prof, prof.nSeg, boxes, mode, &band, pref, &srf, axis, tip, dir, &dist, &hit);
        checkOutputs("RkM5AreaPrjMap", st, dist, hit, 1, false);
        RkMemFree(&boxes);
    }

    fresh(&hit);
    st = RkM5DrillPrjSrf(tol, &prof, hole, depth, mode, 1, &srf, axis, tip, dir, pref, &dist, &hit);
    checkOutputs("RkM5DrillPrjSrf", st, dist, hit, 1, true);

    // The plane cut's work grows with the part's size over the tolerance:
    // only parts within the grid of the coordinates are cut.
    bool small = true;
    for (int k = 0; k < 6; ++k) small = small && std::fabs(srf.map->box[k]) <= 100;
    if (small) planeCut(in, prof, dia, corner, taper, &srf);
    if (small) dcrvCut(in, prof, dia, corner, taper, &srf);
    sideFrame(in, prof, &srf);

    sameEdge(in, &srf);
    flowLine(in, small ? &prof : nullptr, &srf);
    sampleCurves(in);
    engraving(in);

    RkMemFree(&prof.segs);
    kelq::freeSurface(&srf);
    if (liveBlocks() != blocks) fail("live host blocks left", 0);
    return 0;
}
