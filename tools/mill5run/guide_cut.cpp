// The guide-surface operation: one face of a CAD part as the trimmed guide
// surface over the whole part (the built-in trimmed square over itself
// without a part), iso-parametric passes from RkM5GuideSrfCut, each pass
// written as cuts at its breaks, then approach and retract with path
// linking as for the plane cut, and the trim-loop store released, as the
// host runs them.
//
// The guide face is meshed at five times the tolerance (at least 0.05): its
// triangles only place the iso curves; the tool is lowered onto the part's
// own map at the tolerance. The cone of tool axes is 60 degrees about the
// guide face's normal at its first trim point.
#include "progress.h"
#include "runner.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mesh.h"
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

// Frees the guide map, passes, cut list and trim-loop store however the
// run ends.
struct GuideBlocks {
    M5SrfRec *guides = nullptr;
    int nGuides = 0;
    kelq::Mesh sample;
    int nPasses = 0;
    M5Pass *passes = nullptr;
    int cap = 0, count = 0;
    M5CutLocList *list = nullptr;
    ~GuideBlocks() {
        for (int r = 0; list && r < cap; ++r) RkMemFree(&list[r].recs);
        RkMemFree(&list);
        for (int i = 0; passes && i < nPasses; ++i) RkMemFree(&passes[i].locs);
        RkMemFree(&passes);
        RkM5FreeTrimLoops();
        kelq::freeSurfaceSet(&guides, nGuides);
    }
};

} // namespace

bool runGuide(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error) {
    const bool cad = part.loaded.store != nullptr;
    const int face = static_cast<int>(opt.guideFace);
    GuideBlocks b;
    std::string guideName;
    if (cad) {
        if (face >= part.loaded.store->nFaces()) {
            error = "--guide-face: " + part.name + " has " + std::to_string(part.loaded.store->nFaces()) +
                    " faces (0 to " + std::to_string(part.loaded.store->nFaces() - 1) + ")";
            return false;
        }
        kelq::FaceMapOptions fo;
        fo.tol = opt.tol;
        fo.deflection = std::fmax(5 * opt.tol, 0.05);
        fo.map.guide = 1;
        std::string why;
        if (kelq::mapFaces(*part.loaded.store, fo, &b.guides, &b.nGuides, nullptr, nullptr, &why) != 0) {
            error = part.name + ": the guide face's map cannot be built: " + why;
            return false;
        }
        guideName = "face " + std::to_string(face);
    } else if (part.loaded.format.empty()) {
        if (face != 0) {
            error = "--guide-face: the built-in part has one face (0)";
            return false;
        }
        // The sample part is the trimmed square: its mesh is the guide too.
        kelq::MapOptions mo;
        mo.guide = 1;
        mo.noCull = 1;
        std::string why;
        if (RkMemAllocZero(static_cast<int>(sizeof(M5SrfRec)), &b.guides) != 0) {
            error = "the guide surface: out of memory";
            return false;
        }
        b.nGuides = 1;
        b.sample = kelq::makeSample(kelq::Sample::TrimmedSquare);
        if (!kelq::buildSurface(b.sample, mo, b.guides, nullptr, &why)) {
            error = "the guide surface of the sample part cannot be built: " + why;
            return false;
        }
        guideName = "the sample's trimmed square";
    } else {
        error = "guide: the guide surface is a face of a CAD part (STEP, IGES or BREP); " + part.name +
                " has no faces";
        return false;
    }
    M5SrfRec *guide = &b.guides[cad ? face : 0];
    if (!guide->map || guide->map->nFaces < 1 || guide->map->faces[0].nLoops < 1 ||
        guide->map->faces[0].loops[0].nPts < 1) {
        error = part.name + ": the guide face " + std::to_string(face) + " has no trimmed map";
        return false;
    }

    const double *box = guide->map->box;
    const double extent = std::fmax(box[1] - box[0], std::fmax(box[3] - box[2], box[5] - box[4]));
    M5OpParams params{};
    params.tol = opt.tol;
    params.dirSelect = 2;  // iso values of the parameter that runs less along x
    params.stepDir[0] = 1;
    for (int k = 0; k < 3; ++k) params.refPoint[k] = box[2 * k];
    params.nPartSrf = part.nSrfs;
    params.partSrfs = part.srfs;
    params.driveSrf = guide;
    M5CutCtl cut{};
    cut.kind = 0;
    cut.oneWay = opt.oneWay ? 1 : 0;
    cut.dirCtl = opt.oneWay ? 1 : 0;
    cut.dirSign = 1;
    if (!std::isnan(opt.scallop)) {
        if (!(tool.rec.cornerRad > 0)) {
            error = "--scallop: a tool without a corner radius leaves no scallop to set (use --step)";
            return false;
        }
        cut.stepType = 4;
        cut.step = opt.scallop;
    } else {
        cut.stepType = 1;
        cut.step = std::isnan(opt.step) ? std::fmax(0.5, extent / 40) : opt.step;
        if (!(cut.step > opt.tol)) {
            error = "--step: the step between passes (" + fmt(cut.step) + ") must exceed the tolerance (--tol " +
                    fmt(opt.tol) + ")";
            return false;
        }
    }
    const M5SrfPt &p0 = guide->map->faces[0].loops[0].pts[0];
    const double nl = std::sqrt(p0.normal[0] * p0.normal[0] + p0.normal[1] * p0.normal[1] + p0.normal[2] * p0.normal[2]);
    if (!(nl > 0.5)) {
        error = part.name + ": the guide face has no normal at its first trim point";
        return false;
    }
    for (int k = 0; k < 3; ++k) cut.refAxis[k] = p0.normal[k] / nl;
    cut.maxTilt = M_PI / 3;
    cut.maxAngStep = 0.2;
    M5AppRetData ar = leadsAndLinks(opt, tool);

    const auto t0 = std::chrono::steady_clock::now();
    res.stage = "the guide-surface cut";
    progressBegin("guide cut", 1, opt.progress);
    int st = RkM5GuideSrfCut(&tool.prof, &tool.rec, &params, &cut, nullptr, &b.nPasses, &b.passes);
    progressEnd();
    int context = 1;
    for (int i = 0; st == 0 && i < b.nPasses; ++i) {
        double pbox[6];
        res.stage = "the cut output";
        st = RkAddM5Plncut(cut.kind, &b.passes[i], &context, params.tol, params.arcFit, 0, &b.cap, &b.count, &b.list,
                           pbox);
        res.nLocs += b.passes[i].n;
    }
    double opBox[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    if (st == 0 && b.count > 0) {
        res.stage = "approach and retract";
        st = RkM5AppRet(&tool.prof, &tool.rec, &params, &cut, &ar, nullptr, 0.0, &context, nullptr, nullptr, b.count,
                        b.list, &res.nIds, &res.ids, opBox);
    }
    RkM5FreeTrimLoops();
    res.libMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    res.status = st;
    res.nPasses = b.nPasses;
    res.nPassCuts = b.count;
    res.settings = "guide " + guideName + ", iso values of " + (params.dirSelect == 1 ? "u" : "v") + ", tolerance " +
                   fmt(opt.tol) + ", " +
                   (cut.stepType == 4 ? "scallop " + fmt(opt.scallop) : "step " + fmt(cut.step)) + ", " +
                   (opt.oneWay ? "one-way" : "zigzag") + ", cone 60 deg about the face's normal (" +
                   fmt(cut.refAxis[0]) + ", " + fmt(cut.refAxis[1]) + ", " + fmt(cut.refAxis[2]) + ")";
    if (st == 0 && b.count == 0)
        res.noPassWhy = "no iso curve of the guide face met the part";
    if (st == 0 && b.count == 0) res.nPasses = 0;
    return true;
}

} // namespace mill5run
