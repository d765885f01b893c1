// Drive curves of the example driver: every face of a CAD file as one
// geometry entry of the host's drive-curve operation, built into drive
// curves by GetDcrvInTac for the run's tool.
#include "drive_curves.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mill2.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#ifndef MILL5RUN_OCCT_DATA_DIR
#define MILL5RUN_OCCT_DATA_DIR "/usr/share/opencascade/data"
#endif

namespace mill5run {

namespace {

// The drive curves of the entries under the transform m (by rows), into
// `set` and summed up into `out`; the library's status.
int build(DcrvParams params, const double toolData[2], std::vector<DcrvGeomEntry> &entries, const double m[16],
          CurveSet &set, DriveCurves &out) {
    set.clear();
    const int st = GetDcrvInTac(&params, toolData, int(entries.size()), entries.data(), m, &set.n, &set.d);
    if (st != 0) return st;
    out = DriveCurves{};
    out.count = set.n;
    for (int i = 0; i < set.n; ++i) {
        const Dcrv &c = set.d[i];
        out.points += c.n;
        out.length += c.length;
        for (int k = 0; k < c.n; ++k)
            for (int e = 0; e < 3; ++e) {
                out.box[2 * e] = std::min(out.box[2 * e], c.pts[k].pt[e]);
                out.box[2 * e + 1] = std::max(out.box[2 * e + 1], c.pts[k].pt[e]);
            }
    }
    return 0;
}

} // namespace

const char *defaultDriveCurvesFile() { return MILL5RUN_OCCT_DATA_DIR "/occ/face2.brep"; }

void CurveSet::clear() {
    for (int i = 0; d && i < n; ++i) RkMemFree(&d[i].pts);
    RkMemFree(&d);
    n = 0;
}

bool makeDriveCurves(const std::string &file, double tol, double diameter, const double *partBox, double scale,
                     CurveSet &curves, DriveCurves &out, std::string &error) {
    kelq::ShapeStore store;
    if (store.read(file, {}, &error) != 0) return false;
    std::vector<DcrvGeomEntry> entries(size_t(store.nFaces()));
    for (int f = 0; f < store.nFaces(); ++f)
        if (!kelq::M2SetProfileEntry(&entries[size_t(f)], "part", &store, M2_ITEM_FACE, f, 0)) {
            error = "drive curves: face " + std::to_string(f) + " of " + file + " gives no entry";
            return false;
        }
    // Ordered from the origin, the open curves turned to start at their
    // nearer end, offset by the tool radius to the right of travel.
    DcrvParams params{};
    params.tol = tol;
    params.linkMode = 1;
    params.sideCode = 3;
    std::snprintf(params.startText, sizeof params.startText, "0,0,0");
    const double toolData[2] = {0, diameter};
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int st = build(params, toolData, entries, m, curves, out);
    if (st == 0 && partBox && out.count > 0) {
        // The start point moves with the faces, so the curves built under
        // the transform are those above, scaled and moved (the offset by
        // the tool radius does not scale: the placement is that close).
        const double *b = out.box;
        m[0] = m[5] = m[10] = scale;
        m[3] = 0.5 * (partBox[0] + partBox[1]) - scale * 0.5 * (b[0] + b[1]);
        m[7] = 0.5 * (partBox[2] + partBox[3]) - scale * 0.5 * (b[2] + b[3]);
        m[11] = partBox[5] - scale * b[4];
        st = build(params, toolData, entries, m, curves, out);
    }
    if (st != 0) {
        error = "drive curves from " + file + " failed with status " + std::to_string(st);
        return false;
    }
    return true;
}

bool buildDriveCurves(const std::string &file, double tol, double diameter, const double *partBox, DriveCurves &out,
                      std::string &error) {
    CurveSet curves;
    return makeDriveCurves(file, tol, diameter, partBox, 1, curves, out, error);
}

} // namespace mill5run
