// The surface-engraving operation: the drive curves (as the drive-curve
// operation takes them), the tool on each curve lowered onto the part
// along -z with its axis on +z, then the passes written as three-axis
// engraving cuts, arc-fitted, at one level, in slices or as stacked
// copies, as the host runs it. The engraving cuts are not linked: each
// polyline is one or more cuts of its own.
#include "runner.h"

#include "kelq/Core.h"
#include "mill5/mill5.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace mill5run {

namespace {

std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Frees the passes and the engraving outputs however the run ends.
struct EngraveBlocks {
    int nPasses = 0;
    M5Pass *passes = nullptr;
    int *starts = nullptr;
    EngrCutEnds *ends = nullptr;
    ~EngraveBlocks() {
        RkMemFree(&starts);
        RkMemFree(&ends);
        for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
    }
};

} // namespace

bool runEngrave(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error) {
    const int levels = std::isnan(opt.levels) ? 1 : int(opt.levels);
    const bool stacked = !std::isnan(opt.stackStep);

    M5OpParams params{};
    params.tol = opt.tol;
    params.axisMode = 0;
    params.arcFit = 1;
    params.nPartSrf = part.nSrfs;
    params.partSrfs = part.srfs;
    M5CutCtl cut{};
    cut.kind = 3;
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;

    const auto t0 = std::chrono::steady_clock::now();
    CurveSet curves;
    std::string file;
    res.stage = "the drive curves";
    if (!operationCurves(opt, part, tool, curves, file, error)) return false;
    res.nCurves = curves.n;
    res.linked = false;
    res.settings = "tolerance " + fmt(opt.tol) + ", curves " + file + ", " +
                   (levels == 1 ? std::string("one level")
                                : std::to_string(levels) + (stacked ? " stacked levels " + fmt(opt.stackStep) + " apart"
                                                                    : " sliced levels")) +
                   ", arcs fitted";

    EngraveBlocks b;
    res.stage = "the drive-curve strategy";
    const double down[3] = {0, 0, -1};
    int st = RkM5DcrvCut(&tool.prof, &tool.rec, &params, &cut, curves.n, curves.d, down, &b.nPasses, &b.passes);
    for (int i = 0; st == 0 && i < b.nPasses; ++i) {
        res.nLocs += b.passes[i].n;
        if (b.passes[i].n >= 2) ++res.nPasses;
    }

    int nEnds = 0;
    if (st == 0 && res.nPasses > 0) {
        // One level as the passes are; stacked copies; or slices from the
        // passes' lowest point to their top, the range split evenly.
        M5CutCtl ecut{};
        M5LevelFrame frame{};
        frame.top = 2e6;
        frame.bottom = 2e10;
        if (levels == 1) {
            ecut.kind = 8;
        } else if (stacked) {
            ecut.kind = 3;
            frame.count = levels;
            frame.step = opt.stackStep;
        } else {
            ecut.kind = 1;
            double zLow = 1e10, zHigh = -1e10;
            for (int i = 0; i < b.nPasses; ++i)
                if (b.passes[i].n >= 2) {
                    zLow = std::fmin(zLow, b.passes[i].box.zmin);
                    zHigh = std::fmax(zHigh, b.passes[i].box.zmax);
                }
            frame.top = zHigh;
            frame.bottom = zLow;
            frame.step = (zHigh + 1e-9 - zLow) / levels;
        }
        // The arcs stay within half of tol of the polylines, whose moves
        // already come within tol of the part.
        const double arcTol = 0.5 * opt.tol;
        int context = 1, nLevels = 0;
        double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
        res.stage = "the engraving levels";
        st = RkSrfEngrLevels(nullptr, nullptr, &params, &ecut, &frame, &context, b.nPasses, b.passes, arcTol,
                             &nLevels, &b.starts, &nEnds, &b.ends, box);
    }
    if (st == 0 && nEnds > 0) {
        if (RkMemAlloc(int(sizeof(int)) * nEnds, &res.ids) != 0) {
            error = "no memory for the cut ids";
            return false;
        }
        for (int k = 0; k < nEnds; ++k) res.ids[k] = b.ends[k].id;
        res.nIds = nEnds;
    }
    res.libMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    res.status = st;
    res.nPassCuts = nEnds;
    if (res.nPasses == 0 && st == 0)
        res.noPassWhy = curves.n == 0 ? "no drive curve came from " + file
                                      : "none of the " + std::to_string(curves.n) +
                                            " drive curves gave tool locations on the part";
    return true;
}

} // namespace mill5run
