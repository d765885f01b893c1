// The plane-cut operation: passes, pass links, cut output, then approach
// and retract with path linking, as the host runs them.
#include "progress.h"
#include "runner.h"

#include "kelq/Core.h"
#include "mill5/mill5.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace mill5run {

namespace {

// Six significant digits for messages: 0.01 stays "0.01", 12.3456789 becomes "12.3457".
std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Frees the passes and the cut list however the run ends.
struct PlaneCutBlocks {
    int nPasses = 0;
    M5Pass *passes = nullptr;
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    // The list is walked to its capacity, not its count, so recs held by slots beyond the count
    // are freed as well. Inner blocks go before the arrays that hold their pointers, and the null
    // tests cover a run that ended before an array existed.
    ~PlaneCutBlocks() {
        for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
    }
};

// Whether some facet leans towards the tool's axis rather than standing
// upright (a facet that faces down also counts: its winding may be off).
bool facesTheTool(const kelq::Mesh &m) {
    for (int t = 0; t < m.nTris(); ++t) {
        const double *p[3];
        for (int c = 0; c < 3; ++c) p[c] = &m.xyz[3 * static_cast<size_t>(m.tri[3 * static_cast<size_t>(t) + c])];
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The normal's z is compared with its length, so the size of a facet does not matter.
        // Facets without area are passed over.
        if (len > 0 && std::fabs(n[2]) > 1e-6 * len) return true;
    }
    return false;
}

} // namespace

// Gives false only for settings refused before the library is called. Once it has been called the
// result is true, and a failure is told by res.status with res.stage naming the step. Each step
// runs only if the one before it gave 0.
bool runPlaneCut(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error) {
    const double *box = part.box;
    const double dx = box[1] - box[0], dy = box[3] - box[2];
    M5OpParams params{};
    params.startSideU = params.startSideV = 1;
    params.tol = opt.tol;
    params.nPartSrf = part.nSrfs;
    params.partSrfs = part.srfs;
    M5CutCtl cut{};
    cut.kind = 1;
    cut.oneWay = opt.oneWay ? 1 : 0;
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;

    // The step between planes, and the width the planes step across.
    double step = 0;
    // A scallop height takes precedence: when it is given, opt.step is not looked at.
    if (!std::isnan(opt.scallop)) {
        if (!(tool.rec.cornerRad > 0)) {
            error = "--scallop: a tool without a corner radius leaves no scallop to set (use --step)";
            return false;
        }
        cut.stepType = 4;
        cut.step = opt.scallop;
        const double h = opt.scallop, rc = tool.rec.cornerRad;
        // Half the width of the corner circle at height h. With rc 5 and h 0.1 it is sqrt(25 -
        // 24.01) = 0.995, so without a radial offset and at tolerance 0.01 the step is 1.98. From
        // h = rc on the width stays at rc, as the formula would shrink again. This step serves the
        // checks and messages here; the library is given the scallop itself.
        const double w = h + 1e-12 >= rc ? rc : std::sqrt(rc * rc - (rc - h) * (rc - h));
        step = 2 * (w + tool.rec.radialOff) - opt.tol;
    } else {
        cut.stepType = 1;
        // The default is a fortieth of the longer side but at least 0.5: a part of 100 x 60 gets
        // 2.5, one of 10 x 10 gets 0.5.
        cut.step = std::isnan(opt.step) ? std::fmax(0.5, std::fmax(dx, dy) / 40) : opt.step;
        step = cut.step;
    }
    // Written as a negation so that a NaN step is refused too.
    if (!(step > opt.tol)) {
        error = (std::isnan(opt.scallop) ? "--step: " : "--scallop: ") + std::string("the step between planes (") +
                fmt(step) + ") must exceed the tolerance (--tol " + fmt(opt.tol) + ")";
        return false;
    }
    double across = dx;  // default: drive along y, planes step along x
    if (!std::isnan(opt.angleDeg)) {
        const double a = opt.angleDeg * M_PI / 180;
        // Angle 0 is asked for by dirSelect alone, without a plane angle; the planes then step
        // along y.
        if (opt.angleDeg == 0) {
            params.dirSelect = 1;
            across = dy;
        } else {
            params.dirSelect = -1;
            params.planeAngle = a;
            // Width of the plan box measured square to the drive direction: 100 x 50 at 30 degrees
            // gives 50 + 43.3 = 93.3.
            across = std::fabs(dx * std::sin(a)) + std::fabs(dy * std::cos(a));
        }
    }

    M5AppRetData ar = leadsAndLinks(opt, tool);

    res.settings = "tolerance " + fmt(opt.tol) + ", " +
                   (cut.stepType == 4 ? "scallop " + fmt(opt.scallop) + " (step " + fmt(step) + ")"
                                      : "step " + fmt(step)) +
                   ", " + (opt.oneWay ? "one-way" : "zigzag") +
                   (std::isnan(opt.angleDeg) ? std::string() : ", angle " + fmt(opt.angleDeg));

    const auto t0 = std::chrono::steady_clock::now();
    PlaneCutBlocks b;
    res.stage = "the plane cut";
    // The number of planes is an estimate for the progress line only: 100 across at step 2.5 gives
    // 41.
    progressBegin("plane", static_cast<long long>(std::ceil(across / step)) + 1, opt.progress);
    int st = RkM5PlaneCut(&tool.prof, &tool.rec, &params, &cut, &b.nPasses, &b.passes);
    progressEnd();
    if (st == 0 && b.nPasses > 0) {
        res.stage = "the pass linker";
        st = RkM5PlncutLink(&tool.prof, &tool.rec, &params, &cut, &ar, &b.nPasses, &b.passes);
    }
    // One context goes by address through every output call and on to approach and retract, so it
    // must not be reset between passes.
    int context = 1;
    for (int i = 0; st == 0 && i < b.nPasses; ++i) {
        double pbox[6];
        res.stage = "the cut output";
        // cap, count and list also go by address, so the cut list carries over from pass to pass.
        st = RkAddM5Plncut(cut.kind, &b.passes[i], &context, params.tol, params.arcFit, 0, &b.cap, &b.count, &b.list,
                           pbox);
        res.nLocs += b.passes[i].n;
    }
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    if (st == 0 && b.count > 0) {
        res.stage = "approach and retract";
        // The ids go to `res`, not to the blocks freed at the end of this function, so the caller
        // can still use them.
        st = RkM5AppRet(&tool.prof, &tool.rec, &params, &cut, &ar, nullptr, 0.0, &context, nullptr, nullptr, b.count,
                        b.list, &res.nIds, &res.ids, opBox);
    }
    res.libMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    res.status = st;
    res.nPasses = b.nPasses;
    res.nPassCuts = b.count;
    // Status 1 from the plane cut itself is explained here along with a plain empty result. Other
    // failures leave noPassWhy alone and speak through status and stage.
    if (b.nPasses == 0 && (st == 0 || (st == 1 && res.stage == "the plane cut"))) {
        const double width = !std::isnan(opt.angleDeg) && opt.angleDeg != 0 ? across : std::fmin(dx, dy);
        // Causes found in the part's shape are tried first, as they explain either status; only
        // then does the status choose the message. At tolerance 0.01 a part 0.015 wide has no
        // room, since 0.015 is not above 0.02.
        if (!(width > 2 * opt.tol))
            res.noPassWhy = "no room for a plane between the sides of the part (" + fmt(dx) + " x " + fmt(dy) +
                            " in plan) at the tolerance (--tol " + fmt(opt.tol) + ")";
        else if (!facesTheTool(part.mesh))
            res.noPassWhy = "no facet of the part faces the vertical tool (every one stands upright): the part is "
                            "out of the tool's reach";
        else if (st == 0)
            res.noPassWhy = "no plane across the part (" + fmt(dx) + " x " + fmt(dy) +
                            " in plan) met a surface the tool reaches within the tolerance";
        else
            res.noPassWhy = "the plane cut refused the settings (tolerance " + fmt(opt.tol) + ", step " + fmt(step) +
                            (std::isnan(opt.angleDeg) ? std::string() : ", angle " + fmt(opt.angleDeg)) +
                            ") for this part and tool";
    }
    return true;
}

} // namespace mill5run
