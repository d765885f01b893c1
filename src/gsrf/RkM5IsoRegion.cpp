// The iso curve of one patch of the guide map: the crossings of the iso
// line with the patch's edges, ordered along the line and thinned to tol.
#include "gsrf/M5Gsrf.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"
#include "utils/M5Tube.h"

#include <cstring>

M5_SOURCE("src/gsrf/RkM5IsoRegion");

namespace {

constexpr double kIsoEps = 1e-9;

// A curve record reused for a new curve: its point array kept, everything
// it said about the last curve cleared.
void resetCurve(M5MapList *c) {
    c->n = 0;
    c->flag = 0;
    c->sLo = c->sHi = 0;
    M5BoxEmpty(M5BoxArr(&c->box));
    M5Free(&c->loopInfo);
}

}  // namespace

int RkM5IsoRegion(double tol, const M5PrjPatch *patch, int isoDir, double value, int side, int *cap, int *count,
                  M5MapList **curves) {
    if (!patch || patch->nEdges <= 0 || !patch->edges || !patch->verts) return M5_OK;
    if (!*curves || *cap < 1) {
        if (int st = M5Resize(curves, 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        std::memset(*curves, 0, 10 * sizeof(M5MapList));
        *cap = 10;
        *count = 0;
    } else if (*count >= *cap) {
        const int old = *cap;
        if (int st = M5Resize(curves, (long long)*count + 10)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = *count + 10;
        std::memset(*curves + old, 0, size_t(*cap - old) * sizeof(M5MapList));
    }
    M5MapList *c = *curves + *count;
    resetCurve(c);
    if (!c->pts) {
        if (int st = M5Alloc(&c->pts, patch->nEdges)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        c->cap = patch->nEdges;
    }

    auto key = [isoDir](const M5SrfPt &p) { return isoDir == 1 ? p.u : p.v; };
    auto station = [isoDir](const M5SrfPt &p) { return isoDir == 1 ? p.v : p.u; };
    auto add = [&](const M5SrfPt &loc) {
        M5MapPt &m = c->pts[c->n++];
        std::memset(&m, 0, sizeof m);
        m.srfIndex = -1;
        m.station = station(loc);
        m.loc = loc;
    };
    for (int e = 0; e < patch->nEdges; ++e) {
        if (int st = M5EscFlag()) return st;
        const M5PrjEdge &ed = patch->edges[e];
        if (ed.vertA < 0 || ed.vertA >= patch->nVerts || ed.vertB < 0 || ed.vertB >= patch->nVerts) continue;
        const M5SrfPt &a = patch->verts[ed.vertA], &b = patch->verts[ed.vertB];
        const double ka = key(a), kb = key(b);
        const double lo = ka < kb ? ka : kb, hi = ka < kb ? kb : ka;
        if (!(lo <= value + kIsoEps && hi >= value - kIsoEps)) continue;
        if (c->cap - c->n < 2) {
            if (int st = M5Resize(&c->pts, (long long)c->n + 50)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            c->cap = c->n + 50;
        }
        if (hi - lo >= kIsoEps) {
            M5SrfPt x;
            M5SrfPtInterp(&a, &b, (value - ka) / (kb - ka), &x);
            add(x);
        } else {
            add(a);
            add(b);
        }
    }
    if (c->n == 0) return M5_OK;

    // Stable order along the iso line, then points closer than tol to the
    // last one kept are left out.
    const double sgn = side == 1 ? 1.0 : -1.0;
    M5SortByStation(c->pts, c->n, [sgn](const M5MapPt &p) { return sgn * p.station; });
    const double tol2 = tol * tol;
    int kept = 1;
    for (int i = 1; i < c->n; ++i) {
        double d2 = 0;
        for (int q = 0; q < 3; ++q) {
            const double d = c->pts[i].loc.pt[q] - c->pts[kept - 1].loc.pt[q];
            d2 += d * d;
        }
        if (d2 < tol2) continue;
        if (kept != i) c->pts[kept] = c->pts[i];
        ++kept;
    }
    c->n = kept;
    M5IsoCurveFinish(c, side);
    ++*count;
    return M5_OK;
}
