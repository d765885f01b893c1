// libFuzzer target: a small mesh, a tool and a projection made from the
// fuzzer's bytes. The mesh goes through the host's map builder; the tool
// through the host's standard cutter profile; then the set projection (with
// and without the type filter), the one-map projection and the drilling
// projection run on them. Every call must end with one of its statuses,
// sound outputs and no live host block; anything else aborts the run.
#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/mill3.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char *what, int st) {
    std::fprintf(stderr, "projection_fuzz: %s (status %d)\n", what, st);
    std::abort();
}

long long liveBlocks() {
    KelqMemStats s;
    KelqMemGetStats(&s);
    return s.liveBlocks;
}

// A coordinate: mostly a grid value in [-50, 50], now and then any double
// (NaN and infinities included).
double coord(FuzzedDataProvider &in) {
    const uint8_t sel = in.ConsumeIntegral<uint8_t>();
    if (sel < 240) return (static_cast<int>(sel) - 120) * (50.0 / 120) + in.ConsumeIntegralInRange<int>(0, 9) * 0.01;
    double v;
    const std::string raw = in.ConsumeBytesAsString(sizeof v);
    if (raw.size() < sizeof v) return 0;
    std::memcpy(&v, raw.data(), sizeof v);
    return v;
}

// A vector, mostly a unit one; sometimes degenerate or not finite.
void vec(FuzzedDataProvider &in, double v[3]) {
    for (int k = 0; k < 3; ++k) v[k] = coord(in);
    if (in.ConsumeBool()) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 1e-9 && std::isfinite(l))
            for (int k = 0; k < 3; ++k) v[k] /= l;
    }
}

void fresh(M5PrjHit *h) {
    std::memset(h, 0, sizeof *h);
    h->srf = h->face = h->cell = h->tri = -1;
}

void checkOutputs(const char *entry, int st, double dist, const M5PrjHit &hit, int nSrf, bool srfSet) {
    if (st != 0 && st != 1) fail(entry, st);
    if (st != 0) return;
    if (!std::isfinite(dist)) fail("contact at a distance that is not finite", st);
    if (srfSet && (hit.srf < 0 || hit.srf >= nSrf)) fail("contact on no surface of the set", hit.srf);
    const double nl = std::sqrt(hit.normal[0] * hit.normal[0] + hit.normal[1] * hit.normal[1] +
                                hit.normal[2] * hit.normal[2]);
    if (!(std::fabs(nl - 1) < 1e-6)) fail("contact normal not of unit length", st);
    for (double p : hit.pt)
        if (!std::isfinite(p)) fail("contact point not finite", st);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const long long blocks = liveBlocks();

    // The mesh: a few vertices with (u, v) = (x, y), triangles over them,
    // perhaps two faces and a trim loop.
    kelq::Mesh mesh;
    const int nv = in.ConsumeIntegralInRange<int>(3, 10);
    for (int i = 0; i < nv; ++i) {
        const double x = coord(in), y = coord(in), z = coord(in);
        mesh.addVert(x, y, z, x, y);
    }
    const int nt = in.ConsumeIntegralInRange<int>(1, 14);
    const bool twoFaces = in.ConsumeBool();
    for (int t = 0; t < nt; ++t) {
        const int a = in.ConsumeIntegralInRange<int>(0, nv - 1), b = in.ConsumeIntegralInRange<int>(0, nv - 1),
                  c = in.ConsumeIntegralInRange<int>(0, nv - 1);
        mesh.addTri(a, b, c, twoFaces ? in.ConsumeIntegralInRange<int>(0, 1) : 0);
    }
    if (in.ConsumeBool()) {
        kelq::TrimLoop loop;
        loop.face = 0;
        const int np = in.ConsumeIntegralInRange<int>(3, 6);
        for (int i = 0; i < 2 * np; ++i) loop.uv.push_back(coord(in));
        mesh.trims.push_back(loop);
    }
    kelq::MapOptions opt;
    opt.maxCellTris = in.ConsumeIntegralInRange<int>(1, 8);
    opt.maxLeafTris = in.ConsumeIntegralInRange<int>(1, 4);
    opt.srfType = in.ConsumeIntegralInRange<int>(0, 3);
    opt.noCull = in.ConsumeBool() ? 1 : 0;

    M5SrfRec srf{};
    std::string err;
    if (!kelq::buildSurface(mesh, opt, &srf, nullptr, &err)) {
        if (liveBlocks() != blocks) fail("refused mesh left blocks", 0);
        return 0;
    }

    // The tool: the host's standard cutter of a fuzzed diameter, corner
    // radius and taper.
    M5ToolProfile prof{};
    const double dia = in.ConsumeFloatingPointInRange<double>(0.2, 20);
    const double corner = in.ConsumeFloatingPointInRange<double>(0, dia / 2);
    const double taper = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-0.6, 0.6) : 0;
    if (MillToolOffset(0.0, 0, 5, dia, taper, corner, 20, 15, 40, dia, 0, nullptr, &prof) != 0) {
        kelq::freeSurface(&srf);
        if (liveBlocks() != blocks) fail("refused tool left blocks", 0);
        return 0;
    }

    double tip[3], axis[3], dir[3];
    vec(in, tip);
    vec(in, axis);
    vec(in, dir);
    const int mode = in.ConsumeIntegralInRange<int>(-1, 10);
    const double tol = in.ConsumeBool() ? 0.001 : coord(in) * 0.01;
    const int pref = in.ConsumeIntegralInRange<int>(-2, 1);
    const double hole = in.ConsumeFloatingPointInRange<double>(0, 10), depth = coord(in);
    M5PrjCtl band{};
    band.upper = in.ConsumeBool() ? 1e20 : coord(in);
    band.lower = -1e20;
    band.mode = mode;

    // Set projection, then again with its contact as the cache.
    double dist;
    M5PrjHit hit;
    fresh(&hit);
    int st = RkM5AreaPrjSrf(tol, &prof, mode, &band, 1, &srf, axis, tip, dir, pref, &dist, &hit);
    checkOutputs("RkM5AreaPrjSrf", st, dist, hit, 1, true);
    double dist2;
    st = RkM5AreaPrjSrf(tol, &prof, mode, &band, 1, &srf, axis, tip, dir, pref, &dist2, &hit);
    checkOutputs("RkM5AreaPrjSrf with a cache", st, dist2, hit, 1, true);

    fresh(&hit);
    st = RkM5AreaPrjSrf2(tol, &prof, mode, in.ConsumeIntegralInRange<int>(-1, 2), &band, 1, &srf, axis, tip, dir,
                         pref, &dist, &hit);
    checkOutputs("RkM5AreaPrjSrf2", st, dist, hit, 1, true);

    // One map with boxes that hold everything.
    double(*boxes)[6] = nullptr;
    if (RkMemAlloc(static_cast<int>(sizeof(double[6]) * prof.nSeg), &boxes) == 0) {
        for (int i = 0; i < prof.nSeg; ++i)
            for (int k = 0; k < 6; ++k) boxes[i][k] = (k % 2 ? 1 : -1) * 1e30;
        dist = 1e20;
        fresh(&hit);
        st = RkM5AreaPrjMap(tol, &prof, prof.nSeg, boxes, mode, &band, pref, &srf, axis, tip, dir, &dist, &hit);
        checkOutputs("RkM5AreaPrjMap", st, dist, hit, 1, false);
        RkMemFree(&boxes);
    }

    fresh(&hit);
    st = RkM5DrillPrjSrf(tol, &prof, hole, depth, mode, 1, &srf, axis, tip, dir, pref, &dist, &hit);
    checkOutputs("RkM5DrillPrjSrf", st, dist, hit, 1, true);

    RkMemFree(&prof.segs);
    kelq::freeSurface(&srf);
    if (liveBlocks() != blocks) fail("live host blocks left", 0);
    return 0;
}
