// Tool projection onto a neighbour's extension mesh with the lowest
// segments of the tool.
#include "swfcut/Utils/SwfPrj.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

int RkSwfPrjMeshTris(double tol, const SwfNbrPatch *mesh, const M5ToolProfile *profile, const double D[3],
                     const double A[3], const double tip[3], double *dist) {
    if (!mesh || !profile || profile->nSeg < 1 || !profile->segs || !D || !A || !tip || !dist) return M5_REFUSED;
    // Only the lowest two segments of a ball-ended tool, three of any
    // other, and never more than the profile has.
    M5ToolProfile low = *profile;
    const int want = profile->segs[0].kind == M5SEG_ARC ? 2 : 3;
    if (want < low.nSeg) low.nSeg = want;
    if (mesh->nTri < 1 || !mesh->tris) return 1;
    bool found = false;
    double best = 1e20, c[8];
    for (int i = 0; i < mesh->nTri; ++i) {
        const M5PrjTri &tri = mesh->tris[i];
        if (M5Dot(tri.normal, D) > 1e-6) continue;
        double d = best;
        if (RkCutterPrjTri(tol, &low, 1, A, tip, &tri, D, &d, c) != 0) continue;
        if (found && !(d < best)) continue;
        found = true;
        best = d;
    }
    if (!found) return 1;
    *dist = best;
    return 0;
}
