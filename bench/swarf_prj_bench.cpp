// Tool projection onto a drive surface: a flat 10 mm tool pushed sideways
// onto solid.brep's fourth face (index 3, the stadium's right half-cylinder
// wall, R30 about x 208.74, y 27.47) at points across it,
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

constexpr int kFace = 3;
// Chordal deflections of the part's triangulation.
const double kDeflections[] = {0.05, 0.01, 0.005, 0.001};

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

// Tips in front of the wall (x 260, y from 0 to 55), pushed along -x.
void tipAt(long long i, double tip[3]) {
    tip[0] = 260;
    tip[1] = double(i % 56);
    tip[2] = 2 + double(i % 7) * 2.5;
}

void BM_SwfPrjDriveSrf(benchmark::State &state) {
    Setup s(kDeflections[state.range(0)]);
    if (!s.ok()) return state.SkipWithError(s.msg.c_str());
    const double axis[3] = {0, 0, 1}, dir[3] = {-1, 0, 0};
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
BENCHMARK(BM_SwfPrjDriveSrf)->DenseRange(0, 3);

void BM_AreaPrjSrf(benchmark::State &state) {
    Setup s(kDeflections[state.range(0)]);
    if (!s.ok()) return state.SkipWithError(s.msg.c_str());
    const double axis[3] = {0, 0, 1}, dir[3] = {-1, 0, 0};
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
BENCHMARK(BM_AreaPrjSrf)->DenseRange(0, 3);

} // namespace
