// Geometry profiles: the curve records of the wire, face or edge list a
// kind-217 geometry entry names in a shape store.
#include "kelq/mill2.h"

#include "kelq/Core.h"
#include "kelq/GeomCore.h"

#include <cstring>
#include <vector>

namespace {

// What an entry names, kept in the host part of the entry.
struct Item {
    const kelq::ShapeStore *store;
    int32_t what, face, index, nEdges;
    int32_t edges[M2_ITEM_MAX_EDGES];
};
static_assert(sizeof(Item) <= sizeof(DcrvGeomEntry::host), "the item fits the entry's host part");

int gFailAt = 0, gFailCode = 0;

Item itemOf(const DcrvGeomEntry *e) {
    Item it;
    std::memcpy(&it, e->host, sizeof it);
    return it;
}

} // namespace

namespace kelq {

bool M2SetProfileEntry(DcrvGeomEntry *entry, const char *name, const ShapeStore *store, int what, int face, int index,
                       int n, const int *edges) {
    if (!entry || !store || what < M2_ITEM_WIRE || what > M2_ITEM_EDGES) return false;
    if (what == M2_ITEM_EDGES && (n < 1 || n > M2_ITEM_MAX_EDGES || !edges)) return false;
    std::memset(entry, 0, sizeof *entry);
    if (name) std::strncpy(entry->name, name, sizeof entry->name - 1);
    entry->kind = M5GEOM_KIND_PROFILE;
    Item it{};
    it.store = store, it.what = what, it.face = face, it.index = index;
    if (what == M2_ITEM_EDGES) {
        it.nEdges = n;
        std::memcpy(it.edges, edges, sizeof(int32_t) * n);
    }
    std::memcpy(entry->host, &it, sizeof it);
    return true;
}

} // namespace kelq

extern "C" void HyLoopGenFreeLoopAndCurves(M2LoopRec *loop) {
    if (!loop) return;
    RkMemFree(&loop->edges);
    std::memset(loop, 0, sizeof *loop);
}

extern "C" void M2FailProfileAt(int n, int code) { gFailAt = n, gFailCode = code; }

extern "C" int M2GeomProfile(M2DirBlock *dir, const DcrvGeomEntry *entry, int mode, const double *t, int *flag,
                             int *nCrv, GeomCrv ***crvs, void *a, void *b, void *c, void *d) {
    if (nCrv) *nCrv = 0;
    if (flag) *flag = 0;
    if (!dir || !entry || mode != 5 || !t || !nCrv || !crvs || a || b || c || d) return MILL2_ERR_INPUT;
    HyLoopGenFreeLoopAndCurves(&dir->loop);
    if (gFailAt > 0 && --gFailAt == 0) return gFailCode;
    if (entry->kind != M5GEOM_KIND_PROFILE) return MILL2_ERR_INPUT;
    const Item it = itemOf(entry);
    if (!it.store) return MILL2_ERR_INPUT;
    const kelq::ShapeStore &store = *it.store;
    // The edges to read: (face, wire, k) of a wire, or part-wide indices.
    struct Ref {
        int face, wire, k, edge;
    };
    std::vector<Ref> refs;
    if (it.what == M2_ITEM_WIRE || it.what == M2_ITEM_FACE) {
        if (it.face < 0 || it.face >= store.nFaces()) return MILL2_ERR_INPUT;
        const int w0 = it.what == M2_ITEM_WIRE ? it.index : 0;
        const int w1 = it.what == M2_ITEM_WIRE ? it.index + 1 : store.nWires(it.face);
        if (w0 < 0 || w1 > store.nWires(it.face)) return MILL2_ERR_INPUT;
        for (int w = w0; w < w1; ++w)
            for (int k = 0; k < store.nWireEdges(it.face, w); ++k)
                refs.push_back({it.face, w, k, store.wireEdge(it.face, w, k)});
    } else if (it.what == M2_ITEM_EDGES) {
        if (it.nEdges < 1 || it.nEdges > M2_ITEM_MAX_EDGES) return MILL2_ERR_INPUT;
        for (int k = 0; k < it.nEdges; ++k) refs.push_back({-1, -1, -1, it.edges[k]});
    } else {
        return MILL2_ERR_INPUT;
    }
    const int n = static_cast<int>(refs.size());
    if (n == 0) return 0;

    int32_t *edges = nullptr;
    if (RkMemAlloc(static_cast<int>(sizeof(int32_t)) * n, &edges) != 0) return KELQ_MEM_NOMEM;
    std::vector<GeomCrv *> made;
    auto fail = [&](int st) {
        for (GeomCrv *&r : made) GeomCrvFree(&r);
        RkMemFree(&edges);
        return st;
    };
    kelq::EdgeCurveOptions opt;
    opt.ownTol = *t, opt.offset = 0;
    for (const Ref &r : refs) {
        GeomCrv *crv = nullptr;
        const int st = r.face >= 0 ? kelq::wireEdgeCurve(store, r.face, r.wire, r.k, opt, &crv, nullptr)
                                   : kelq::edgeCurve(store, r.edge, opt, &crv, nullptr);
        if (st) return fail(st);
        made.push_back(crv);
    }
    if (RkMemResize(static_cast<int>(sizeof(GeomCrv *)) * n, crvs) != 0) return fail(KELQ_MEM_NOMEM);
    for (int k = 0; k < n; ++k) (*crvs)[k] = made[k], edges[k] = refs[k].edge;
    *nCrv = n;
    dir->loop.n = n, dir->loop.what = it.what, dir->loop.edges = edges;
    return 0;
}
