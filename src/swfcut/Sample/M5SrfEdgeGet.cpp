// One rail collected from the selected boundary edges of a drive surface.
#include "swfcut/Sample/SwfSample.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"

M5_SOURCE("src/swfcut/Sample/M5SrfEdgeGet");

int M5SrfEdgeGet(int nEdge, const M5TrimPolyline *edges, int *marks, int mode, int *nPts, M5SrfPt **rail) {
    if (nPts) *nPts = 0;
    if (nEdge <= 0 || !edges || !marks || !nPts || !rail) return 0;
    auto selected = [&](int i) { return mode == 1 ? marks[i] == 0 : marks[i] >= 1; };
    auto count = [&](int i) { return edges[i].pts && edges[i].nPts > 0 ? edges[i].nPts : 0; };
    long long total = 0;
    for (int i = 0; i < nEdge; ++i)
        if (selected(i)) total += count(i);
    if (total < 2) return 0;
    if (*rail) {
        if (int st = M5Resize(rail, total)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    } else if (int st = M5Alloc(rail, total)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }

    int n = 0;
    auto take = [&](int i) {
        const int c = count(i);
        // Every edge after the first repeats its predecessor's last point.
        for (int k = n > 0 ? 1 : 0; k < c; ++k) (*rail)[n++] = edges[i].pts[k];
        marks[i] = 0;
    };
    // A run of selected edges that ends with the last edge and goes on with
    // the first one is collected from its part at the end of the array.
    int wrapFrom = nEdge;
    if (selected(0)) {
        wrapFrom = nEdge - 1;
        while (wrapFrom > 0 && selected(wrapFrom)) --wrapFrom;
        ++wrapFrom;
        if (wrapFrom == 1 && selected(0)) wrapFrom = nEdge; // every edge selected: array order
        for (int i = wrapFrom; i < nEdge; ++i) take(i);
    }
    for (int i = 0; i < wrapFrom; ++i) {
        if (selected(i)) {
            take(i);
        } else if (mode == 0 && n >= 2) {
            break;
        }
    }
    *nPts = n;
    return 0;
}
