// Drive curves of the example driver: every face of a CAD file as one
// geometry entry of the host's drive-curve operation, built into drive
// curves by GetDcrvInTac for the run's tool.
#include "drive_curves.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mill2.h"
#include "mill5/mill5.h"

#include <cstdio>
#include <vector>

namespace mill5run {

bool buildDriveCurves(const std::string &file, double tol, double diameter, DriveCurves &out, std::string &error) {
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
    const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int n = 0;
    Dcrv *d = nullptr;
    const int st = GetDcrvInTac(&params, toolData, int(entries.size()), entries.data(), m, &n, &d);
    if (st != 0) {
        error = "drive curves from " + file + " failed with status " + std::to_string(st);
        return false;
    }
    out.count = n;
    out.points = 0;
    out.length = 0;
    for (int i = 0; i < n; ++i) {
        out.points += d[i].n;
        out.length += d[i].length;
        RkMemFree(&d[i].pts);
    }
    RkMemFree(&d);
    return true;
}

} // namespace mill5run
