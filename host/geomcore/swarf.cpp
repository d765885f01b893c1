// What swarf cutting asks of a surface: its sample grid over the parameter
// box, the control nodes of its B-spline form and its boundary as one
// polyline per wire edge, sampled on the edge's own curve so that faces
// sharing an edge carry the same points.
#include "kernel.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <GeomConvert.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_Surface.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp.hxx>
#include <TopoDS_Vertex.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelq {

namespace {

// Reads the kind through the common head, so a pointer that is not null must lead to a readable
// M5SrfObjHead. An unknown kind gives null, which callers treat as a bad argument.
const M5SrfObjHead *headOf(const void *srfObj) {
    const auto *h = static_cast<const M5SrfObjHead *>(srfObj);
    if (!h || (h->kind != M5SRF_OBJ_MESH && h->kind != M5SRF_OBJ_FACE)) return nullptr;
    return h;
}

// A kernel face object whose store still holds its face, else null.
const FaceSurface *faceOf(const void *srfObj) {
    const auto *obj = static_cast<const FaceSurface *>(srfObj);
    // The kind is tested first, so that the fields behind the head are read only from a face
    // object.
    if (!obj || obj->head.kind != M5SRF_OBJ_FACE || !obj->store || obj->face < 0 || obj->face >= obj->store->nFaces())
        return nullptr;
    return obj;
}

int evalPoint(void *srfObj, double u, double v, M5SrfPt *p) {
    double res[13];
    const int st = RkSrfEvalGeom(srfObj, u, v, 0, 0, 0, 0, res);
    if (st) return st;
    p->u = u, p->v = v;
    std::memcpy(p->pt, res + 1, sizeof p->pt);
    std::memcpy(p->normal, res + 4, sizeof p->normal);
    return 0;
}

double chordGap(const M5SrfPt &a, const M5SrfPt &m, const M5SrfPt &b) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = m.pt[k] - 0.5 * (a.pt[k] + b.pt[k]);
        d2 += d * d;
    }
    return std::sqrt(d2);
}

// Segments along one parameter direction: doubled from `start` until the
// chords of every probe line stay within tol of the surface at their
// middles. `at(s, t)` evaluates at fraction s along the direction and t
// across it.
template <class At> int segmentsAlong(int start, double tol, At &&at, int *out) {
    const double probes[] = {0, 0.25, 0.5, 0.75, 1};
    int n = start;
    for (;;) {
        bool fits = true;
        for (double t : probes) {
            for (int i = 0; i < n && fits; ++i) {
                M5SrfPt a, m, b;
                int st = at(double(i) / n, t, &a);
                if (!st) st = at((i + 0.5) / n, t, &m);
                if (!st) st = at(double(i + 1) / n, t, &b);
                // An evaluation error ends the search with the evaluator's own code and leaves
                // *out unset.
                if (st) return st;
                if (chordGap(a, m, b) > tol) fits = false;
            }
            if (!fits) break;
        }
        // Doubling n would need 2n + 1 points along this direction. When that exceeds
        // GEOM_GRID_MAX the present n is kept and counts as success, even if a chord still misses
        // tol.
        if (fits || 2 * n + 1 > GEOM_GRID_MAX) break;
        n *= 2;
    }
    *out = n;
    return 0;
}

}  // namespace

// Works as all or nothing: when record i fails, the grids of records 0 to i - 1 are freed again.
// Old grid pointers are overwritten without being freed, so the records must not own grids on
// entry.
int attachSrfGrids(M5SrfRec *set, int n, double tol) {
    if (!set || n < 0) return GEOM_ERR_ARG;
    for (int i = 0; i < n; ++i) {
        set[i].grid = nullptr;
        const int st = set[i].info ? M5SrfGridMake(set[i].info->srfObj, tol, &set[i].grid) : GEOM_ERR_ARG;
        if (st) {
            freeSrfGrids(set, i);
            return st;
        }
    }
    return 0;
}

void freeSrfGrids(M5SrfRec *set, int n) {
    for (int i = 0; set && i < n; ++i) M5SrfGridFree(&set[i].grid);
}

}  // namespace kelq

extern "C" int M5SrfGridMake(void *srfObj, double tol, M5SrfGrid **grid) {
    if (!grid) return GEOM_ERR_ARG;
    *grid = nullptr;
    const M5SrfObjHead *h = kelq::headOf(srfObj);
    // Written as a negated comparison so that a NaN tolerance is refused as well; the domain test
    // below does the same.
    if (!h || !(tol > 0) || !std::isfinite(tol)) return GEOM_ERR_ARG;
    const double u0 = h->domain[0], u1 = h->domain[1], v0 = h->domain[2], v1 = h->domain[3];
    if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(v0) || !std::isfinite(v1) || !(u1 > u0) ||
        !(v1 > v0))
        return GEOM_ERR_ARG;
    // One segment each way gives a plane its four corners, which describe it exactly. Other
    // surfaces start from one segment along u and two along v, so they get at least 2 columns and
    // 3 rows.
    int nc = 1, nr = 1;
    if (h->srfType != M5SRF_OBJ_PLANE) {
        auto alongU = [&](double s, double t, M5SrfPt *p) {
            return kelq::evalPoint(srfObj, u0 + s * (u1 - u0), v0 + t * (v1 - v0), p);
        };
        auto alongV = [&](double s, double t, M5SrfPt *p) {
            return kelq::evalPoint(srfObj, u0 + t * (u1 - u0), v0 + s * (v1 - v0), p);
        };
        int st = kelq::segmentsAlong(1, tol, alongU, &nc);
        if (!st) st = kelq::segmentsAlong(2, tol, alongV, &nr);
        if (st) return st;
    }
    const int cols = nc + 1, rows = nr + 1;
    // Header, row pointers and points share one block, so a single free releases the grid. With nc
    // = 4 and nr = 2 it holds 3 row pointers and 15 points. The size is worked out in 64 bits
    // because the allocator takes an int.
    const long long bytes = (long long)sizeof(M5SrfGrid) + (long long)rows * (long long)sizeof(M5SrfPt *) +
                            (long long)rows * cols * (long long)sizeof(M5SrfPt);
    if (bytes > 0x7fffffffLL) return KELQ_MEM_NOMEM;
    unsigned char *block = nullptr;
    int st = RkMemAllocZero(int(bytes), &block);
    if (st) return st;
    auto *g = reinterpret_cast<M5SrfGrid *>(block);
    g->rows = reinterpret_cast<M5SrfPt **>(block + sizeof(M5SrfGrid));
    auto *pts = reinterpret_cast<M5SrfPt *>(block + sizeof(M5SrfGrid) + size_t(rows) * sizeof(M5SrfPt *));
    g->nCols = cols, g->nRows = rows;
    for (int r = 0; r < rows && !st; ++r) {
        g->rows[r] = pts + size_t(r) * size_t(cols);
        // The last row and column sit exactly on the box's far sides.
        const double v = r == nr ? v1 : v0 + (v1 - v0) * r / nr;
        for (int c = 0; c < cols && !st; ++c) {
            const double u = c == nc ? u1 : u0 + (u1 - u0) * c / nc;
            st = kelq::evalPoint(srfObj, u, v, &g->rows[r][c]);
        }
    }
    if (st) {
        RkMemFree(&block);
        return st;
    }
    *grid = g;
    return 0;
}

extern "C" void M5SrfGridFree(M5SrfGrid **grid) {
    if (grid && *grid) RkMemFree(grid);
}

extern "C" int GetSrfNodes(void *srfObj, M5SrfNodes *nodes) {
    if (!nodes) return GEOM_ERR_ARG;
    // Clearing the record first means that a failure leaves null pointers and zero counts. Arrays
    // it held before are not freed here.
    std::memset(nodes, 0, sizeof *nodes);
    const kelq::FaceSurface *obj = kelq::faceOf(srfObj);
    if (!obj) return GEOM_ERR_ARG;
    kelq::ShapeStore::Impl &im = *obj->store->impl();
    std::vector<double> pts, wts;
    int nu = 0, nv = 0;
    // The poles are gathered in vectors and copied to allocator blocks only after the kernel work
    // is over, so a kernel exception cannot leak a block.
    int st = kelq::guarded("control nodes of a face", nullptr, [&]() -> int {
        const TopoDS_Face &f = im.face(obj->face);
        TopLoc_Location loc;
        const Handle(Geom_Surface) s = BRep_Tool::Surface(f, loc);
        if (s.IsNull()) return GEOM_ERR_KERNEL;
        double u0, u1, v0, v1;
        // The underlying surface may be unbounded, as a plane is, so it is trimmed to the face's
        // parameter box before conversion.
        BRepTools::UVBounds(f, u0, u1, v0, v1);
        // A closed face's box may pass its period by a rounding; the
        // kernel converts no more than one period.
        if (s->IsUPeriodic() && u1 - u0 > s->UPeriod()) u1 = u0 + s->UPeriod();
        if (s->IsVPeriodic() && v1 - v0 > s->VPeriod()) v1 = v0 + s->VPeriod();
        const Handle(Geom_Surface) trimmed = new Geom_RectangularTrimmedSurface(s, u0, u1, v0, v1);
        const Handle(Geom_BSplineSurface) b = GeomConvert::SurfaceToBSplineSurface(trimmed);
        if (b.IsNull()) return GEOM_ERR_KERNEL;
        // BRep_Tool::Surface with a location argument returns the surface without the face's
        // placement applied. The poles must be moved by it to land in the part's coordinates; the
        // weights stay as they are.
        const gp_Trsf tr = loc.Transformation();
        nu = b->NbUPoles(), nv = b->NbVPoles();
        pts.reserve(3 * size_t(nu) * size_t(nv));
        wts.reserve(size_t(nu) * size_t(nv));
        // The u index runs fastest: pole (i, j), counted from 1, is node (j - 1) * nu + (i - 1).
        // With nu = 4, pole (2, 3) is node 9 and its coordinates are pts[27] to pts[29].
        for (int j = 1; j <= nv; ++j)
            for (int i = 1; i <= nu; ++i) {
                const gp_Pnt p = b->Pole(i, j).Transformed(tr);
                pts.insert(pts.end(), {p.X(), p.Y(), p.Z()});
                wts.push_back(b->Weight(i, j));
            }
        return 0;
    });
    if (st) return st;
    if (nu < 1 || nv < 1) return GEOM_ERR_KERNEL;
    const long long n = (long long)nu * nv;
    if (3 * n * (long long)sizeof(double) > 0x7fffffffLL) return KELQ_MEM_NOMEM;
    double *p = nullptr, *w = nullptr;
    st = RkMemAlloc(int(3 * n * (long long)sizeof(double)), &p);
    if (!st) st = RkMemAlloc(int(n * (long long)sizeof(double)), &w);
    if (st) {
        RkMemFree(&p);
        return st;
    }
    std::memcpy(p, pts.data(), pts.size() * sizeof(double));
    std::memcpy(w, wts.data(), wts.size() * sizeof(double));
    nodes->nU = nu, nodes->nV = nv, nodes->pts = p, nodes->weights = w;
    return 0;
}

extern "C" int SampleSrfLoops(void *srfObj, const M5SrfNodes *nodes, double tol, const double dir[3], void *scratch,
                              double clearance, int orient, int flag, int *nLoops, M5TrimPolyline **loops) {
    (void)dir, (void)scratch, (void)clearance, (void)flag;
    // Cleared before the arguments are checked, so that each failure leaves a count of 0 and a
    // null array.
    if (nLoops) *nLoops = 0;
    if (loops) *loops = nullptr;
    const kelq::FaceSurface *obj = kelq::faceOf(srfObj);
    if (!obj || !nodes || !nodes->pts || !nodes->weights || nodes->nU < 1 || nodes->nV < 1 || !nLoops || !loops ||
        !(tol > 0) || !std::isfinite(tol) || orient == 0)
        return GEOM_ERR_ARG;
    const double sign = orient > 0 ? 1 : -1;
    // The surface evaluator turns the normal of a reversed face; undo that
    // to give the surface's own normal times the sign.
    const double own = obj->head.orient == 0 ? -1 : 1;
    kelq::ShapeStore::Impl &im = *obj->store->impl();
    struct Piece {
        int loop;
        std::vector<M5SrfPt> pts;
    };
    std::vector<Piece> pieces;
    int st = kelq::guarded("boundary of a face", nullptr, [&]() -> int {
        const TopoDS_Face &f = im.face(obj->face);
        const auto &wires = im.wires[size_t(obj->face)];
        for (size_t w = 0; w < wires.size(); ++w)
            for (const TopoDS_Edge &e : wires[w]) {
                double t0, t1;
                // A seam edge has two parameter curves on its face, and the edge's orientation
                // selects which one is returned. The edges must therefore keep the orientation
                // they had in the wire.
                const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, f, t0, t1);
                if (pc.IsNull()) return GEOM_ERR_KERNEL;
                std::vector<double> ts;
                std::vector<gp_Pnt> xyz;
                // A degenerated edge, such as the pole of a sphere, has no space curve. It becomes
                // two points at the same vertex whose parameters differ, so the polyline still
                // spans the edge in (u, v).
                if (BRep_Tool::Degenerated(e)) {
                    TopoDS_Vertex a, b;
                    TopExp::Vertices(e, a, b);
                    if (a.IsNull()) return GEOM_ERR_KERNEL;
                    ts = {t0, t1};
                    xyz = {BRep_Tool::Pnt(a), BRep_Tool::Pnt(a)};
                } else {
                    const BRepAdaptor_Curve c(e);
                    // The spacing depends on the edge's space curve and tol alone, not on this
                    // face. The parameters found here are used again on the parameter curve below,
                    // which relies on both curves sharing one parametrisation.
                    GCPnts_QuasiUniformDeflection qd(c, tol);
                    if (!qd.IsDone() || qd.NbPoints() < 2) return GEOM_ERR_KERNEL;
                    for (int i = 1; i <= qd.NbPoints(); ++i) ts.push_back(qd.Parameter(i)), xyz.push_back(qd.Value(i));
                }
                Piece pc3;
                pc3.loop = int(w);
                for (size_t i = 0; i < ts.size(); ++i) {
                    const gp_Pnt2d q = pc->Value(ts[i]);
                    M5SrfPt p;
                    const int es = kelq::evalPoint(srfObj, q.X(), q.Y(), &p);
                    if (es) return es;
                    // The edge's own position replaces the one evaluated on the surface, which may
                    // differ from it within the model's tolerance. The normal and (u, v) remain
                    // those of the surface.
                    p.pt[0] = xyz[i].X(), p.pt[1] = xyz[i].Y(), p.pt[2] = xyz[i].Z();
                    // On a face whose head orientation is 0, own is -1 and cancels the evaluator's
                    // turn; with orient -1 the product is then 1 and the normal stays as
                    // evaluated.
                    for (double &nk : p.normal) nk *= own * sign;
                    pc3.pts.push_back(p);
                }
                // The samples follow the curve's parameter, so a reversed edge is turned round to
                // run in the direction of its wire.
                if (e.Orientation() == TopAbs_REVERSED) std::reverse(pc3.pts.begin(), pc3.pts.end());
                pieces.push_back(std::move(pc3));
            }
        return 0;
    });
    if (st) return st;
    if (pieces.empty()) return GEOM_ERR_KERNEL;
    M5TrimPolyline *out = nullptr;
    // One entry per edge, not per wire: a rectangular face with one wire of four edges gives four
    // polylines, all with loopId 0. The zeroed block lets the clean-up below find null in entries
    // that were not filled.
    st = RkMemAllocZero(int(pieces.size() * sizeof(M5TrimPolyline)), &out);
    if (st) return st;
    for (size_t i = 0; i < pieces.size() && !st; ++i) {
        const long long bytes = (long long)pieces[i].pts.size() * (long long)sizeof(M5SrfPt);
        st = bytes > 0x7fffffffLL ? KELQ_MEM_NOMEM : RkMemAlloc(int(bytes), &out[i].pts);
        if (st) break;
        std::memcpy(out[i].pts, pieces[i].pts.data(), size_t(bytes));
        out[i].nPts = int(pieces[i].pts.size());
        out[i].loopId = pieces[i].loop;
    }
    if (st) {
        for (size_t i = 0; i < pieces.size(); ++i) RkMemFree(&out[i].pts);
        RkMemFree(&out);
        return st;
    }
    *loops = out;
    *nLoops = int(pieces.size());
    return 0;
}
