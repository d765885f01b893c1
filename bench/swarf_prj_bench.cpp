// Tool projection onto a drive surface: a flat 10 mm tool pushed sideways
// onto solid.brep's face 4 (the stadium's plane wall) at points along it,
// by the swarf projection and by the module's general projection on the
// same map. Projections per second, with the face's triangle count.
#include "swfcut/Utils/SwfPrj.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"
#include "kelq/mill3.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

constexpr int kFace = 4;
// Chordal deflections of the part's triangulation: the wall's triangle
// count grows with the curved walls it shares its edges with.
const double kDeflections[] = {0.05, 0.005};

struct Setup {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    M5ToolProfile prof{};
    long long tris = 0;
    std::string msg;
    explicit Setup(double deflection) {
        if (store.read("/usr/share/opencascade/data/occ/solid.brep", kelq::ReadOptions(), &msg) != 0) return;
        kelq::FaceMapOptions fo;
        fo.deflection = deflection;
        if (kelq::mapFaces(store, fo, &set, &n, nullptr, nullptr, &msg) != 0 || n <= kFace) return;
        const M5PrjMap &m = *set[kFace].map;
        for (int f = 0; f < m.nFaces; ++f)
            for (int j = 0; j < m.faces[f].nPatches; ++j) tris += m.cells[f][j].nTri;
        MillToolOffset(0.0, 0.0, 5, 10, 0, 0, 20, 20, 40, 10, 0, nullptr, &prof);
    }
    ~Setup() {
        RkMemFree(&prof.segs);
        kelq::freeSurfaceSet(&set, n);
    }
    bool ok() const { return set && prof.segs; }
};

// Tips along the wall (y = 57.47, x from 40 to 200), 12 in front of it.
void tipAt(long long i, double tip[3]) {
    tip[0] = 40 + double(i % 161);
    tip[1] = 70;
    tip[2] = 2 + double(i % 7) * 2.5;
}

void BM_SwfPrjDriveSrf(benchmark::State &state) {
    Setup s(kDeflections[state.range(0)]);
    if (!s.ok()) return state.SkipWithError(s.msg.c_str());
    const double axis[3] = {0, 0, 1}, dir[3] = {0, -1, 0};
    long long i = 0, hits = 0;
    for (auto _ : state) {
        double tip[3];
        tipAt(i++, tip);
        M5SrfPt c;
        std::memset(&c, 0, sizeof c);
        std::memcpy(c.pt, tip, sizeof tip);
        double d = 0;
        hits += RkPrjDriveSrf(0.01, &s.prof, 4, axis, tip, &s.set[kFace], dir, &d, &c) == 0;
    }
    state.counters["triangles"] = double(s.tris);
    state.counters["hit_fraction"] = double(hits) / double(i);
    state.counters["prj_per_s"] = benchmark::Counter(double(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwfPrjDriveSrf)->DenseRange(0, 1);

void BM_AreaPrjSrf(benchmark::State &state) {
    Setup s(kDeflections[state.range(0)]);
    if (!s.ok()) return state.SkipWithError(s.msg.c_str());
    const double axis[3] = {0, 0, 1}, dir[3] = {0, -1, 0};
    long long i = 0, hits = 0;
    for (auto _ : state) {
        double tip[3];
        tipAt(i++, tip);
        M5PrjHit hit;
        std::memset(&hit, 0, sizeof hit);
        hit.srf = hit.face = hit.cell = hit.tri = -1;
        double d = 0;
        hits += RkM5AreaPrjSrf(0.001, &s.prof, 4, nullptr, 1, &s.set[kFace], axis, tip, dir, -1, &d, &hit) == 0;
    }
    state.counters["triangles"] = double(s.tris);
    state.counters["hit_fraction"] = double(hits) / double(i);
    state.counters["prj_per_s"] = benchmark::Counter(double(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AreaPrjSrf)->DenseRange(0, 1);

} // namespace
