// Conversion of 3-D points to lines and circular arcs, and the point
// tolerance of the kernel.
#include "kelq/GeomCore.h"

#include "kelq/Core.h"
#include "kelq/testing/GeomCore.h"
#include "runfit.h"

#include <cmath>
#include <vector>

extern "C" {
double RgTolPoint = 1e-6;
}

namespace {

struct FitFault {
    long long at = 0, calls = 0;
    int code = 0;
};
FitFault &fitFault() {
    static FitFault f;
    return f;
}

// Sense of an arc: its normal is turned to point along the positive side of
// its largest component, so that arcs in one plane share one normal and
// differ by their sense.
void orientArc(const kelq::RunFit &f, EngrArcSeg *seg) {
    int big = 0;
    for (int j = 1; j < 3; ++j)
        if (std::fabs(f.normal[j]) > std::fabs(f.normal[big])) big = j;
    const double s = f.normal[big] < 0 ? -1.0 : 1.0;
    for (int j = 0; j < 3; ++j) seg->centre[j] = f.centre[j], seg->normal[j] = s * f.normal[j];
    // The points turn counter-clockwise about the fitted normal.
    seg->type = s > 0 ? GEOM_ARC_CCW : GEOM_ARC_CW;
}

} // namespace

extern "C" void KelqArcFitFailAt(long long n, int code) {
    fitFault() = FitFault{n > 0 ? n : 0, 0, code};
}

extern "C" int RkCnvtPts3DLinArcs(int n, const double (*pts)[3], double tol, double minTol, int mode, int *nSeg,
                                  EngrArcSeg **segs) {
    (void)mode;
    if (!nSeg || !segs) return GEOM_ERR_ARG;
    *nSeg = 0;
    *segs = nullptr;
    FitFault &fault = fitFault();
    if (fault.at > 0 && ++fault.calls == fault.at) {
        fault.at = 0;
        return fault.code;
    }
    if (n < 2 || !pts || !(tol > 0) || !std::isfinite(tol) || !(minTol >= 0) || !std::isfinite(minTol))
        return GEOM_ERR_ARG;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(pts[i][j])) return GEOM_ERR_ARG;

    std::vector<int> starts;
    std::vector<kelq::RunFit> fits;
    kelq::FindRuns(n, kelq::RunPoints{pts, sizeof(pts[0])}, tol, nullptr, nullptr, starts, fits);
    const int m = static_cast<int>(starts.size());
    EngrArcSeg *out = nullptr;
    if ((long long)m * (long long)sizeof(EngrArcSeg) > 0x7fffffffLL) return KELQ_MEM_NOMEM;
    if (int st = RkMemAllocZero(m * static_cast<int>(sizeof(EngrArcSeg)), &out)) return st;
    for (int c = 0; c < m; ++c) {
        const int s = starts[static_cast<std::size_t>(c)];
        const int e = c + 1 < m ? starts[static_cast<std::size_t>(c) + 1] : n - 1;
        const kelq::RunFit &f = fits[static_cast<std::size_t>(c)];
        EngrArcSeg &g = out[c];
        for (int j = 0; j < 3; ++j) g.start[j] = pts[s][j], g.end[j] = pts[e][j];
        if (f.shape == kelq::RunFit::Arc) orientArc(f, &g);
        else g.type = GEOM_SEG_LINE;
    }
    *nSeg = m;
    *segs = out;
    return 0;
}
