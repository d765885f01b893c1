// The signed nearest contact of a tool with every live triangle of a map.
#include "kelq/tlprj.h"

#include <cmath>

// Visits the map's patches cell by cell and keeps the smallest signed distance at which the tool
// meets a triangle along dir. A bounding-ball test against the best distance so far drops whole
// cells before the exact triangle test runs. Outputs are written only when a contact exists.
extern "C" int RkPrjSrfMap(double tol, const M5ToolProfile *profile, int mode, const double axis[3],
                           const double tip[3], const M5PrjMap *map, const double dir[3], double *dist,
                           double *contact) {
    if (!profile || !axis || !tip || !map || !dir || !dist || !contact) return KELQ_TLPRJ_BAD_INPUT;
    // Back faces are left out in the culling modes, unless the map is never culled.
    const bool cull = map->noCull != 1 && ((mode >= 0 && mode <= 4) || mode == 8);
    bool found = false;
    double best = 1e20, c[8];
    for (int f = 0; f < map->nFaces; ++f) {
        const M5PrjTriCell *cells = map->cells ? map->cells[f] : nullptr;
        if (!cells || !map->faces) continue;
        for (int j = 0; j < map->faces[f].nPatches; ++j) {
            const M5PrjTriCell &cell = cells[j];
            // The calls get copies of best, so it changes only when a contact is accepted.
            double b = best;
            if (BallBndCheck(tol, profile, cell.ballRad, cell.ballCtr, tip, axis, dir, &b, mode, nullptr) != 0)
                continue;
            for (int i = 0; i < cell.nTri; ++i) {
                const M5PrjTri &tri = cell.tris[i];
                if (tri.state == -1) continue;
                // With dir (0,0,-1), an upward normal gives -1 and stays; a vertical wall gives 0
                // and is skipped.
                if (cull && tri.normal[0] * dir[0] + tri.normal[1] * dir[1] + tri.normal[2] * dir[2] > -1e-12)
                    continue;
                double d = best;
                if (RkCutterPrjTri(tol, profile, mode, axis, tip, &tri, dir, &d, c) != 0) continue;
                // On equal distances the earlier triangle keeps its contact.
                if (found && !(d < best)) continue;
                found = true;
                best = d;
                for (int k = 0; k < 8; ++k) contact[k] = c[k];
            }
        }
    }
    if (!found) return KELQ_TLPRJ_NO_CONTACT;
    *dist = best;
    return 0;
}
