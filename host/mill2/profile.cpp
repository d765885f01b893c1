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
    // Both pointers are borrowed: the entry copies neither the store nor the curve array, so they
    // must outlive its use.
    const kelq::ShapeStore *store;
    const GeomCrv *const *crvs;
    // what decides which fields count. nEdges is the number of curves for M2_ITEM_CURVES and of
    // edges for M2_ITEM_EDGES; index is the wire within face for M2_ITEM_WIRE.
    int32_t what, face, index, nEdges;
    int32_t edges[M2_ITEM_MAX_EDGES];
};
static_assert(sizeof(Item) <= sizeof(DcrvGeomEntry::host), "the item fits the entry's host part");

// Calls left until the forced failure, with 0 for none, and the code it returns.
int gFailAt = 0, gFailCode = 0;

// Copies the bytes out instead of casting, so host need not be aligned for an Item.
Item itemOf(const DcrvGeomEntry *e) {
    Item it;
    std::memcpy(&it, e->host, sizeof it);
    return it;
}

// A copy of a B-spline record in blocks of its own.
int copyCurve(const GeomCrv *in, double ownTol, GeomCrv **out) {
    *out = nullptr;
    if (!in || in->kind != GEOM_CRV_BSPLINE || !in->data || !in->data2) return MILL2_ERR_INPUT;
    const double *d = static_cast<const double *>(in->data), *k = static_cast<const double *>(in->data2);
    // The counts are stored as doubles and checked before the casts to int; the negated form also
    // refuses NaN.
    if (!(d[1] >= 1 && d[1] <= GEOM_CRV_MAX_POLES) || !(k[0] >= 1 && k[0] <= GEOM_CRV_MAX_POLES + 64))
        return MILL2_ERR_INPUT;
    // Block lengths follow from the counts: 5 poles give 2 + 20 = 22 doubles, and a count of 3 in
    // the second block gives 7.
    const int nd = 2 + 4 * static_cast<int>(d[1]), nk = 1 + 2 * static_cast<int>(k[0]);
    GeomCrv *c = nullptr;
    if (RkMemAllocZero(static_cast<int>(sizeof(GeomCrv)), &c) != 0) return KELQ_MEM_NOMEM;
    *c = GeomCrv{};
    c->kind = in->kind, c->flags = M5GCRV_SECOND_DATA, c->t0 = in->t0, c->t1 = in->t1;
    if (RkMemAlloc(static_cast<int>(sizeof(double)) * nd, &c->data) != 0 ||
        RkMemAlloc(static_cast<int>(sizeof(double)) * nk, &c->data2) != 0 ||
        RkMemAlloc(static_cast<int>(sizeof(double)) * 2, &c->attr) != 0) {
        // The out pointer is still null here, so the caller receives a complete copy or none.
        GeomCrvFree(&c);
        return KELQ_MEM_NOMEM;
    }
    std::memcpy(c->data, d, sizeof(double) * nd);
    std::memcpy(c->data2, k, sizeof(double) * nk);
    c->attr[0] = ownTol, c->attr[1] = in->attr ? in->attr[1] : 0;
    *out = c;
    return 0;
}

} // namespace

// Stores only the array pointer; the curves are read and copied when M2GeomProfile runs. An n of 0
// is accepted and later yields no curves.
extern "C" int M2SetCurveEntry(DcrvGeomEntry *entry, const char *name, int n, const GeomCrv *const *crvs) {
    if (!entry || n < 0 || (n > 0 && !crvs)) return MILL2_ERR_INPUT;
    std::memset(entry, 0, sizeof *entry);
    // A long name is cut; the last byte stays zero from the memset and terminates it.
    if (name) std::strncpy(entry->name, name, sizeof entry->name - 1);
    entry->kind = M5GEOM_KIND_PROFILE;
    Item it{};
    it.crvs = crvs, it.what = M2_ITEM_CURVES, it.nEdges = n;
    std::memcpy(entry->host, &it, sizeof it);
    return 0;
}

namespace kelq {

// A refused call leaves the entry untouched, as the checks precede the memset. Face and wire
// indices are tested against the store only in M2GeomProfile.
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
        // Edge indices are copied into the entry, so the caller's array may go afterwards.
        std::memcpy(it.edges, edges, sizeof(int32_t) * n);
    }
    std::memcpy(entry->host, &it, sizeof it);
    return true;
}

} // namespace kelq

// Frees the edge list and zeroes the record; curves already handed out are not touched. The record
// must be zeroed or filled by M2GeomProfile beforehand, since edges is freed as found.
extern "C" void HyLoopGenFreeLoopAndCurves(M2LoopRec *loop) {
    if (!loop) return;
    RkMemFree(&loop->edges);
    std::memset(loop, 0, sizeof *loop);
}

// Arms a single failure: with n = 3, two calls that pass the argument check proceed and the third
// returns code. An n of 0 or less disarms it.
extern "C" void M2FailProfileAt(int n, int code) { gFailAt = n, gFailCode = code; }

// Turns the entry into curve records in the caller's array, carrying *t as their own tolerance,
// and notes their origin in dir->loop. Either all curves are handed over or those made so far are
// freed.
extern "C" int M2GeomProfile(M2DirBlock *dir, const DcrvGeomEntry *entry, int mode, const double *t, int *flag,
                             int *nCrv, GeomCrv ***crvs, void *a, void *b, void *c, void *d) {
    if (nCrv) *nCrv = 0;
    if (flag) *flag = 0;
    if (!dir || !entry || mode != 5 || !t || !nCrv || !crvs || a || b || c || d) return MILL2_ERR_INPUT;
    // Drops the previous call's edge list first, so a failure from here on leaves an empty loop.
    HyLoopGenFreeLoopAndCurves(&dir->loop);
    if (gFailAt > 0 && --gFailAt == 0) return gFailCode;
    if (entry->kind != M5GEOM_KIND_PROFILE) return MILL2_ERR_INPUT;
    const Item it = itemOf(entry);
    if (it.what == M2_ITEM_CURVES) {
        std::vector<GeomCrv *> made;
        auto fail = [&](int st) {
            for (GeomCrv *&r : made) GeomCrvFree(&r);
            return st;
        };
        for (int k = 0; k < it.nEdges; ++k) {
            // Null curves are skipped, so the count returned can be below nEdges.
            if (!it.crvs[k]) continue;
            GeomCrv *crv = nullptr;
            if (int st = copyCurve(it.crvs[k], *t, &crv)) return fail(st);
            made.push_back(crv);
        }
        const int n = static_cast<int>(made.size());
        if (n == 0) return 0;
        // The last step that can fail; after it the copies belong to the caller's array.
        if (RkMemResize(static_cast<int>(sizeof(GeomCrv *)) * n, crvs) != 0) return fail(KELQ_MEM_NOMEM);
        for (int k = 0; k < n; ++k) (*crvs)[k] = made[k];
        *nCrv = n;
        // The edge list stays null, as given curves have no edge indices.
        dir->loop.n = n, dir->loop.what = it.what;
        return 0;
    }
    if (!it.store) return MILL2_ERR_INPUT;
    const kelq::ShapeStore &store = *it.store;
    // The edges to read: (face, wire, k) of a wire, or part-wide indices.
    struct Ref {
        // A face of -1 marks an edge named by its part-wide index alone.
        int face, wire, k, edge;
    };
    std::vector<Ref> refs;
    if (it.what == M2_ITEM_WIRE || it.what == M2_ITEM_FACE) {
        if (it.face < 0 || it.face >= store.nFaces()) return MILL2_ERR_INPUT;
        // Half-open wire range: wire 2 gives [2, 3), a face with three wires gives [0, 3). The
        // check below thus refuses both -1 and an index equal to the wire count.
        const int w0 = it.what == M2_ITEM_WIRE ? it.index : 0;
        const int w1 = it.what == M2_ITEM_WIRE ? it.index + 1 : store.nWires(it.face);
        if (w0 < 0 || w1 > store.nWires(it.face)) return MILL2_ERR_INPUT;
        // A degenerated edge (a point at a pole or an apex) adds nothing to
        // the wire's path in space.
        for (int w = w0; w < w1; ++w)
            for (int k = 0; k < store.nWireEdges(it.face, w); ++k)
                if (!kelq::wireEdgeDegenerated(store, it.face, w, k))
                    refs.push_back({it.face, w, k, store.wireEdge(it.face, w, k)});
    } else if (it.what == M2_ITEM_EDGES) {
        if (it.nEdges < 1 || it.nEdges > M2_ITEM_MAX_EDGES) return MILL2_ERR_INPUT;
        for (int k = 0; k < it.nEdges; ++k) refs.push_back({-1, -1, -1, it.edges[k]});
    } else {
        return MILL2_ERR_INPUT;
    }
    const int n = static_cast<int>(refs.size());
    // Reached when a wire or face has no edges or only degenerated ones; this counts as success
    // with no curves.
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
    // Both arrays share one order, so edges[k] names the edge behind curve k.
    for (int k = 0; k < n; ++k) (*crvs)[k] = made[k], edges[k] = refs[k].edge;
    *nCrv = n;
    // The loop now owns edges, which the next call on this dir or HyLoopGenFreeLoopAndCurves
    // frees.
    dir->loop.n = n, dir->loop.what = it.what, dir->loop.edges = edges;
    return 0;
}
