// The run finder of the arc-fitting writers: points split into runs that
// each lie on one straight line or one circular arc within a tolerance,
// every chord between neighbours included. Shared by the five-axis cut
// writer of this library and the engraving fitter of KELQ_GeomCore.
#ifndef KELQ_HOST_TLPRJ_RUNFIT_H
#define KELQ_HOST_TLPRJ_RUNFIT_H

#include <cstddef>
#include <vector>

namespace kelq {

// Points read through a base address and a stride in bytes (the tip of an
// M5CutLoc array, or plain points of three doubles).
struct RunPoints {
    const void *base;
    std::size_t stride;
    const double *at(int k) const {
        return reinterpret_cast<const double *>(static_cast<const char *>(base) + stride * static_cast<std::size_t>(k));
    }
};

// The geometry of one run.
struct RunFit {
    enum Shape { Line = 1, Arc = 2 };
    int shape = Line;
    // Arc: centre, unit normal about which the points turn counter-clockwise,
    // radius and swept angle (0 < sweep < 2 pi).
    double centre[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, radius = 0, sweep = 0;
    // Unit directions pointing back out of the run at its first point and
    // on out of it at its last.
    double startDir[3] = {0, 0, 0}, endDir[3] = {0, 0, 0};
};

// A further condition a run s..e must meet besides its shape: f[k - s] is
// the fraction of point k along the run (0 at s, 1 at e). Null: none.
using RunRule = bool (*)(const void *data, int s, int e, const std::vector<double> &f);

// Splits points 0..n-1 (n >= 2, finite) into runs: from each run's first
// point the longest run that fits (a line tried before an arc), found by
// doubling its length and then halving the interval between the last fit
// and the first miss; the next run starts at the point where one ended.
// starts[c] is the first point of run c (run c ends at starts[c + 1], the
// last at n - 1). An arc's radius exceeds tol; two points always fit.
void FindRuns(int n, RunPoints pts, double tol, RunRule rule, const void *ruleData, std::vector<int> &starts,
              std::vector<RunFit> &fits);

} // namespace kelq

#endif
