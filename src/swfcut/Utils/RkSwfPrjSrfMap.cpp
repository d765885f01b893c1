// Signed tool projection onto the neighbour surfaces at a pass end: the
// corner neighbours and the others kept apart, the nearer class chosen.
#include "swfcut/Utils/SwfPrj.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <cmath>

namespace {

// Measures how far the tool must move along D to meet the neighbours at a pass end, keeping the
// best corner contact and the best of the others apart. The first neighbour is tried by map and
// mesh, the rest by map. The class the first one does not belong to is measured along -D, and its
// distance is negated at the end if chosen. A first neighbour of relation M5NBR_OTHER without a
// map contact leaves a placeholder of distance 0, which competes with a corner but alone is no
// hit.
enum { kNone = 0, kFound = 1, kPlaceholder = 2 };

struct Result {
    double dist = 1e20;
    int index = -1;
    int state = kNone;
};

} // namespace

int RkSwfPrjSrfMap(double tol, const M5ToolProfile *profile, int mode, int n, const M5SrfRec *nbrs,
                   const SwfNbrPatch *mesh, const double A[3], const double tip[3], const double D[3],
                   int *srfIndex, double *dist) {
    if (!dist) return M5_REFUSED;
    *dist = 0;
    if (n < 1 || !nbrs || !profile || !A || !tip || !D || !srfIndex) return M5_REFUSED;
    Result corner, other;
    const bool firstCorner = nbrs[0].relation == M5NBR_CORNER;
    const double back[3] = {-D[0], -D[1], -D[2]};
    double c[8];

    // The first neighbour, with its mesh.
    bool lastFound = false;
    {
        double d = 1e20;
        lastFound = nbrs[0].map && RkPrjSrfMap(tol, profile, mode == 1 ? 3 : mode, A, tip, nbrs[0].map, D, &d, c) == 0;
        if (lastFound) {
            Result &r = firstCorner ? corner : other;
            r.dist = d, r.index = nbrs[0].index, r.state = kFound;
        } else if (nbrs[0].relation == M5NBR_OTHER) {
            other.dist = 0, other.index = nbrs[0].index, other.state = kPlaceholder;
        }
    }
    if (mesh) {
        double d = 1e20;
        lastFound = RkSwfPrjMeshTris(tol, mesh, profile, D, A, tip, &d) == 0;
        if (lastFound) {
            Result &r = firstCorner ? corner : other;
            if (d < r.dist) r.dist = d, r.index = nbrs[0].index, r.state = kFound;
        }
    }
    // When a mesh is given, lastFound holds the mesh's outcome, so a hit on the map alone does not
    // clear this flag.
    const bool flag4 = !lastFound && nbrs[0].relation == M5NBR_SMOOTH;
    const double Rp = 2 * M5ToolRadius(profile);

    for (int k = 1; k < n; ++k) {
        const M5SrfRec &s = nbrs[k];
        if (!s.map) continue;
        const bool isCorner = s.relation == M5NBR_CORNER;
        double d = 1e20;
        if (RkPrjSrfMap(tol, profile, mode, A, tip, s.map, isCorner != firstCorner ? back : D, &d, c) != 0) continue;
        if (isCorner) {
            if (corner.state == kNone || d < corner.dist - 1e-6) corner.dist = d, corner.index = s.index, corner.state = kFound;
            continue;
        }
        if (flag4 && d < -Rp) continue;
        bool take;
        // A placeholder yields to a contact no farther than Rp, even a positive one: with radius
        // 5, a distance of 8 replaces the 0 but 12 does not.
        if (other.state == kPlaceholder)
            take = d <= Rp + 1e-12;
        else if (other.state == kNone)
            take = true;
        else
            take = d < other.dist - 1e-6;
        if (take) other.dist = d, other.index = s.index, other.state = kFound;
    }

    double chosen;
    int index;
    bool chosenCorner;
    if (corner.state == kNone) {
        if (other.state != kFound) return 1;
        chosen = other.dist, index = other.index, chosenCorner = false;
    } else {
        const double v = std::fmax(-Rp, corner.dist);
        // The two classes are measured in opposite directions, so the other distance is negated
        // and the larger value wins. With Rp 10, corner -14 and other 4, v is -10, below -4, and
        // the other surface is taken.
        if (other.state != kNone && v <= -other.dist)
            chosen = other.dist, index = other.index, chosenCorner = false;
        else
            chosen = v, index = corner.index, chosenCorner = true;
    }
    *dist = chosenCorner != firstCorner ? -chosen : chosen;
    *srfIndex = index;
    return 0;
}
