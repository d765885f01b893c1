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

// The drive curves of the entries under the transform m (by rows), summed
// up into `out`; the library's status.
int build(DcrvParams params, const double toolData[2], std::vector<DcrvGeomEntry> &entries, const double m[16],
          DriveCurves &out) {
    int n = 0;
    Dcrv *d = nullptr;
    const int st = GetDcrvInTac(&params, toolData, int(entries.size()), entries.data(), m, &n, &d);
    if (st != 0) return st;
    out = DriveCurves{};
    out.count = n;
    for (int i = 0; i < n; ++i) {
        out.points += d[i].n;
        out.length += d[i].length;
        for (int k = 0; k < d[i].n; ++k)
            for (int e = 0; e < 3; ++e) {
                out.box[2 * e] = std::min(out.box[2 * e], d[i].pts[k].pt[e]);
                out.box[2 * e + 1] = std::max(out.box[2 * e + 1], d[i].pts[k].pt[e]);
            }
        RkMemFree(&d[i].pts);
    }
    RkMemFree(&d);
    return 0;
}

} // namespace

const char *defaultDriveCurvesFile() { return MILL5RUN_OCCT_DATA_DIR "/occ/face2.brep"; }

bool buildDriveCurves(const std::string &file, double tol, double diameter, const double *partBox, DriveCurves &out,
                      std::string &error) {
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
    int st = build(params, toolData, entries, m, out);
    if (st == 0 && partBox && out.count > 0) {
        // The start point moves with the faces, so the curves built under
        // the translation are those above, moved.
        const double *b = out.box;
        m[3] = 0.5 * (partBox[0] + partBox[1]) - 0.5 * (b[0] + b[1]);
        m[7] = 0.5 * (partBox[2] + partBox[3]) - 0.5 * (b[2] + b[3]);
        m[11] = partBox[5] - b[4];
        st = build(params, toolData, entries, m, out);
    }
    if (st != 0) {
        error = "drive curves from " + file + " failed with status " + std::to_string(st);
        return false;
    }
    return true;
}

} // namespace mill5run
