// The drive-curve operation: drive curves from a CAD file's faces, the
// drive-curve strategy by one of its roads, the passes written in depth
// levels, then approach and retract with path linking, as the host runs
// them.
//
// Curves: face2.brep of the OpenCASCADE samples scaled and placed over the
// part (centred in plan, bottom on the part's top), a CAD part's own faces
// as they lie, or the faces of --curves as they lie. Roads: axis-map (the
// curves carry their own axes, leaning 10 degrees in over the part's
// middle, mapped onto the part), on-part (the curves laid on the part from
// above), on-curve (the tool on the curve, lowered onto the part).
#include "drive_curves.h"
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

// The cone about z the axes keep, and the lean of the curves' own axes.
constexpr double kMaxTilt = 0.6;
constexpr double kOwnAxisLean = 10 * M_PI / 180;

struct Road {
    const char *name;
    int axisMode;
    bool ownAxes;
    bool down;  // laid on the part along -z
};
constexpr Road kRoads[] = {
    {"axis-map", 10, true, false},
    {"on-part", 1, false, true},
    {"on-curve", 0, false, false},
};

// Frees the passes and the cut list however the run ends.
struct DcrvBlocks {
    int nPasses = 0;
    M5Pass *passes = nullptr;
    int count = 0;
    M5CutLocList *list = nullptr;
    ~DcrvBlocks() {
        for (int r = 0; list && r < count; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
    }
};

// Every point's own axis leaning in over the part's middle in plan. (Axes
// leaning out reach under an overhang, such as the sample sphere's bulge,
// where the depth levels, which raise the tool in z, would drive the tool
// into it.)
void leanAxes(CurveSet &curves, const double *box) {
    const double cx = 0.5 * (box[0] + box[1]), cy = 0.5 * (box[2] + box[3]);
    for (int i = 0; i < curves.n; ++i) {
        Dcrv &c = curves.d[i];
        c.ownAxis = 1;
        for (int k = 0; k < c.n; ++k) {
            DcrvPt &p = c.pts[k];
            const double dx = p.pt[0] - cx, dy = p.pt[1] - cy, r = std::hypot(dx, dy);
            const double s = r > 1e-9 ? -std::sin(kOwnAxisLean) / r : 0;
            p.axis[0] = s * dx, p.axis[1] = s * dy;
            p.axis[2] = r > 1e-9 ? std::cos(kOwnAxisLean) : 1;
        }
    }
}

} // namespace

bool operationCurves(const Options &opt, const Part &part, const Tool &tool, CurveSet &curves, std::string &what,
                     std::string &error) {
    // A CAD part gives its own faces' curves; other parts the default
    // curves placed over them.
    const bool ownFaces = opt.curvesFile.empty() && !opt.part.empty() && part.loaded.format != "STL";
    const bool placed = opt.curvesFile.empty() && !ownFaces;
    const std::string file = !opt.curvesFile.empty() ? opt.curvesFile : ownFaces ? opt.part : defaultDriveCurvesFile();
    const double scale = std::isnan(opt.curveScale) ? 0.5 : opt.curveScale;
    what = file + (placed ? " scaled " + fmt(scale) + " over the part" : std::string());
    DriveCurves summary;
    return makeDriveCurves(file, opt.tol, tool.diameter(), placed ? part.box : nullptr, scale, curves, summary, error);
}

bool runDcrv(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error) {
    const Road *road = nullptr;
    for (const Road &r : kRoads)
        if (opt.dcrvRoad == r.name) road = &r;
    if (!road) {
        error = "dcrv: unknown road \"" + opt.dcrvRoad + "\" (axis-map, on-part, on-curve)";
        return false;
    }
    const int levels = std::isnan(opt.levels) ? 3 : int(opt.levels);

    M5OpParams params{};
    params.tol = opt.tol;
    params.axisMode = road->axisMode;
    params.nPartSrf = part.nSrfs;
    params.partSrfs = part.srfs;
    M5CutCtl cut{};
    cut.kind = 3;
    cut.refAxis[2] = 1;
    cut.maxTilt = kMaxTilt;
    cut.maxAngStep = 0.2;
    M5AppRetData ar = leadsAndLinks(opt, tool);

    const auto t0 = std::chrono::steady_clock::now();
    CurveSet curves;
    std::string file;
    res.stage = "the drive curves";
    if (!operationCurves(opt, part, tool, curves, file, error)) return false;
    res.nCurves = curves.n;
    res.settings = "road " + std::string(road->name) + ", tolerance " + fmt(opt.tol) + ", curves " + file + ", " +
                   std::to_string(levels) + (levels == 1 ? " level" : " levels");
    if (road->ownAxes) leanAxes(curves, part.box);

    DcrvBlocks b;
    res.stage = "the drive-curve strategy";
    const double down[3] = {0, 0, -1};
    int st = RkM5DcrvCut(&tool.prof, &tool.rec, &params, &cut, curves.n, curves.d, road->down ? down : nullptr,
                         &b.nPasses, &b.passes);
    for (int i = 0; st == 0 && i < b.nPasses; ++i) {
        res.nLocs += b.passes[i].n;
        if (b.passes[i].n >= 2) ++res.nPasses;
    }

    // Depth levels from the passes' lowest point to the part's top, about
    // a third of that range apart by default.
    int context = 1;
    if (st == 0 && res.nPasses > 0) {
        double zLow = 1e10, zHigh = -1e10;
        for (int i = 0; i < b.nPasses; ++i)
            if (b.passes[i].n > 0) {
                zLow = std::fmin(zLow, b.passes[i].box.zmin);
                zHigh = std::fmax(zHigh, b.passes[i].box.zmax);
            }
        for (int j = 0; j < part.nSrfs; ++j)
            if (part.srfs[j].map) zHigh = std::fmax(zHigh, part.srfs[j].map->box[5]);
        M5LevelFrame frame{};
        frame.type = 1;
        frame.count = levels == 1 ? 1 : 0;
        frame.step = levels == 1 ? 1e10 : (zHigh + 1e-9 - zLow) / levels;
        frame.top = 2e6;
        frame.bottom = 2e10;
        double box[6];
        res.stage = "the depth levels";
        st = RkM5DcrvLevels(nullptr, nullptr, &params, &cut, nullptr, &frame, &context, b.nPasses, b.passes, &b.count,
                            &b.list, box);
    }
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    if (st == 0 && b.count > 0) {
        res.stage = "approach and retract";
        st = RkM5AppRet(&tool.prof, &tool.rec, &params, &cut, &ar, nullptr, 0.0, &context, nullptr, nullptr, b.count,
                        b.list, &res.nIds, &res.ids, opBox);
    }
    res.libMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    res.status = st;
    res.nPassCuts = b.count;
    if (res.nPasses == 0 && st == 0) {
        if (curves.n == 0)
            res.noPassWhy = "no drive curve came from " + file;
        else
            res.noPassWhy = "none of the " + std::to_string(curves.n) + " drive curves gave tool locations on the "
                            "part by the road " + road->name;
    }
    return true;
}

} // namespace mill5run
