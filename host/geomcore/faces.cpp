// The face mapper: every face of a shape store as a surface record. The
// part is triangulated once; each face's triangles, with their (u, v)
// nodes, go through the mesh builder, and its wires become trim polylines,
// one per edge, through the edge's nodes on the face's triangulation. The
// nodes of an edge are taken from the first face that maps it (its end
// nodes from its vertices), so every face that shares it carries the same
// points along it.
#include "kernel.h"

#include "kelq/Db.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Curve.hxx>
#include <GeomAbs_SurfaceType.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelq {

namespace {

// The kernel's type code and the degrees in u and v of a face's surface.
void surfaceKind(const BRepAdaptor_Surface &s, M5SrfObjHead &h) {
    auto curveDegree = [](const Adaptor3d_Curve &c) {
        switch (c.GetType()) {
        case GeomAbs_Line: return 1;
        case GeomAbs_BezierCurve:
        case GeomAbs_BSplineCurve: return c.Degree();
        case GeomAbs_Circle:
        case GeomAbs_Ellipse:
        case GeomAbs_Hyperbola:
        case GeomAbs_Parabola: return 2;
        default: return 3;
        }
    };
    h.srfType = GEOM_SRF_OTHER, h.degU = h.degV = 3;
    switch (s.GetType()) {
    case GeomAbs_Plane: h.srfType = GEOM_SRF_PLANE, h.degU = h.degV = 1; break;
    case GeomAbs_Cylinder: h.srfType = GEOM_SRF_CYLINDER, h.degU = 2, h.degV = 1; break;
    case GeomAbs_Cone: h.srfType = GEOM_SRF_CONE, h.degU = 2, h.degV = 1; break;
    case GeomAbs_Sphere: h.srfType = GEOM_SRF_SPHERE, h.degU = h.degV = 2; break;
    case GeomAbs_Torus: h.srfType = GEOM_SRF_TORUS, h.degU = h.degV = 2; break;
    case GeomAbs_BezierSurface:
    case GeomAbs_BSplineSurface: h.srfType = GEOM_SRF_SPLINE, h.degU = s.UDegree(), h.degV = s.VDegree(); break;
    case GeomAbs_SurfaceOfExtrusion:
        h.srfType = GEOM_SRF_SWEPT, h.degU = curveDegree(*s.BasisCurve()), h.degV = 1;
        break;
    case GeomAbs_SurfaceOfRevolution:
        h.srfType = GEOM_SRF_SWEPT, h.degU = 2, h.degV = curveDegree(*s.BasisCurve());
        break;
    case GeomAbs_OffsetSurface: h.srfType = GEOM_SRF_OFFSET; break;
    default: break;
    }
}

// A node of a guide face's grid, evaluated exactly on its surface.
bool faceGridPoint(const void *ctx, double u, double v, M5SrfPt *p) {
    double res[13];
    if (RkSrfEvalGeom(const_cast<void *>(ctx), u, v, 0, 0, 0, 0, res) != 0) return false;
    p->u = u, p->v = v;
    std::memcpy(p->pt, res + 1, sizeof p->pt);
    std::memcpy(p->normal, res + 4, sizeof p->normal);
    return true;
}

struct Mapper {
    ShapeStore::Impl &im;
    const FaceMapOptions &opt;
    std::vector<std::vector<gp_Pnt>> edgePts;  // nodes of each edge, once mapped

    // The face's triangles and its wires' pieces; false when it has no
    // triangulation.
    bool faceMesh(int i, Mesh &m, M5SrfObjHead &head) {
        const TopoDS_Face &f = im.face(i);
        const bool reversed = f.Orientation() == TopAbs_REVERSED;
        BRepAdaptor_Surface &s = im.adaptor(i);
        head.kind = M5SRF_OBJ_FACE;
        head.orient = reversed ? 0 : 1;
        surfaceKind(s, head);
        head.closedU = s.IsUClosed() ? 1 : 0;
        head.closedV = s.IsVClosed() ? 1 : 0;
        head.trimLoops = int(im.wires[size_t(i)].size());
        BRepTools::UVBounds(f, head.domain[0], head.domain[1], head.domain[2], head.domain[3]);

        if (opt.untrimmedUv > 0) return uvGridMesh(i, m, head);
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(f, loc);
        if (tri.IsNull() || tri->NbTriangles() == 0 || !tri->HasUVNodes()) return false;
        const gp_Trsf tr = loc.Transformation();
        const int nn = tri->NbNodes();
        m.xyz.reserve(3 * size_t(nn));
        m.uv.reserve(2 * size_t(nn));
        for (int k = 1; k <= nn; ++k) {
            const gp_Pnt p = tri->Node(k).Transformed(tr);
            const gp_Pnt2d q = tri->UVNode(k);
            m.xyz.insert(m.xyz.end(), {p.X(), p.Y(), p.Z()});
            m.uv.insert(m.uv.end(), {q.X(), q.Y()});
        }
        const int nt = tri->NbTriangles();
        m.tri.reserve(3 * size_t(nt));
        for (int k = 1; k <= nt; ++k) {
            int a, b, c;
            tri->Triangle(k).Get(a, b, c);
            if (reversed) std::swap(b, c);
            m.tri.insert(m.tri.end(), {a - 1, b - 1, c - 1});
        }
        // One piece per edge of each wire, in the wire's direction.
        const auto &wires = im.wires[size_t(i)];
        for (size_t w = 0; w < wires.size(); ++w)
            for (size_t k = 0; k < wires[w].size(); ++k) {
                const TopoDS_Edge &e = wires[w][k];
                const Handle(Poly_PolygonOnTriangulation) pol = BRep_Tool::PolygonOnTriangulation(e, tri, loc);
                if (pol.IsNull() || pol->NbNodes() < 2) continue;
                const int id = im.wireIds[size_t(i)][w][k];
                std::vector<int> nodes;
                for (int j = 1; j <= pol->NbNodes(); ++j) nodes.push_back(pol->Node(j) - 1);
                for (int v : nodes)
                    if (v < 0 || v >= nn) return false;
                sharePoints(id, e, nodes, m);
                BoundaryPiece bp;
                bp.loop = int(w);
                bp.verts = nodes;
                if (e.Orientation() == TopAbs_REVERSED) std::reverse(bp.verts.begin(), bp.verts.end());
                m.pieces.push_back(std::move(bp));
            }
        return true;
    }

    // The face's whole (u, v) box as a grid of triangles facing out of the
    // material, and one (u, v) trim loop per wire from its edges' curves
    // on the face, in the wire's direction.
    bool uvGridMesh(int i, Mesh &m, const M5SrfObjHead &head) {
        const TopoDS_Face &f = im.face(i);
        const bool reversed = f.Orientation() == TopAbs_REVERSED;
        BRepAdaptor_Surface &s = im.adaptor(i);
        const int n = opt.untrimmedUv;
        const double u0 = head.domain[0], u1 = head.domain[1], v0 = head.domain[2], v1 = head.domain[3];
        for (int r = 0; r <= n; ++r)
            for (int c = 0; c <= n; ++c) {
                const double u = u0 + (u1 - u0) * c / n, v = v0 + (v1 - v0) * r / n;
                const gp_Pnt p = s.Value(u, v);
                m.addVert(p.X(), p.Y(), p.Z(), u, v);
            }
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const int a = r * (n + 1) + c, b = a + 1, d = a + n + 1, e = d + 1;
                if (reversed) {
                    m.addTri(a, e, b), m.addTri(a, d, e);
                } else {
                    m.addTri(a, b, e), m.addTri(a, e, d);
                }
            }
        for (const auto &wire : im.wires[size_t(i)]) {
            TrimLoop tl;
            for (const TopoDS_Edge &e : wire) {
                double t0, t1;
                const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(e, f, t0, t1);
                if (pc.IsNull()) return false;
                const bool back = e.Orientation() == TopAbs_REVERSED;
                const int k = 64;
                // Each edge without its last point: the next edge starts there.
                for (int j = 0; j < k; ++j) {
                    const double t = back ? t1 - (t1 - t0) * j / k : t0 + (t1 - t0) * j / k;
                    const gp_Pnt2d q = pc->Value(t);
                    tl.uv.push_back(q.X());
                    tl.uv.push_back(q.Y());
                }
            }
            m.trims.push_back(std::move(tl));
        }
        return true;
    }

    // Puts the edge's points into the face's nodes on it: its vertices at
    // the ends, and the points of the first face that mapped it between.
    void sharePoints(int id, const TopoDS_Edge &e, const std::vector<int> &nodes, Mesh &m) {
        auto put = [&](int v, const gp_Pnt &p) {
            m.xyz[3 * size_t(v)] = p.X(), m.xyz[3 * size_t(v) + 1] = p.Y(), m.xyz[3 * size_t(v) + 2] = p.Z();
        };
        auto at = [&](int v) { return gp_Pnt(m.xyz[3 * size_t(v)], m.xyz[3 * size_t(v) + 1], m.xyz[3 * size_t(v) + 2]); };
        std::vector<gp_Pnt> &known = edgePts[size_t(id)];
        if (known.size() == nodes.size()) {
            // The same nodes, possibly run the other way on this face.
            const bool flip = at(nodes.front()).SquareDistance(known.back()) < at(nodes.front()).SquareDistance(known.front());
            for (size_t j = 0; j < nodes.size(); ++j) put(nodes[j], known[flip ? known.size() - 1 - j : j]);
            return;
        }
        TopoDS_Vertex v0, v1;
        TopExp::Vertices(e, v0, v1);
        if (BRep_Tool::Degenerated(e) && !v0.IsNull()) {
            for (int v : nodes) put(v, BRep_Tool::Pnt(v0));
        } else {
            // Each end goes to the nearer vertex.
            for (int end = 0; end < 2; ++end) {
                const int v = end ? nodes.back() : nodes.front();
                const gp_Pnt p = at(v);
                double best = 1e300;
                gp_Pnt to = p;
                for (const TopoDS_Vertex &vx : {v0, v1}) {
                    if (vx.IsNull()) continue;
                    const gp_Pnt q = BRep_Tool::Pnt(vx);
                    if (q.SquareDistance(p) < best) best = q.SquareDistance(p), to = q;
                }
                put(v, to);
            }
        }
        if (known.empty()) {
            known.reserve(nodes.size());
            for (int v : nodes) known.push_back(at(v));
        }
    }
};

}  // namespace

int mapFaces(const ShapeStore &store, const FaceMapOptions &opt, M5SrfRec **set, int *n, FaceMapStats *stats,
             Mesh *all, std::string *msg) {
    auto fail = [&](int st, const std::string &why) {
        if (msg) *msg = why;
        return st;
    };
    if (!set || !n) return fail(GEOM_ERR_ARG, "no output for the surface set");
    *set = nullptr;
    *n = 0;
    if (stats) *stats = FaceMapStats();
    if (all) *all = Mesh();
    ShapeStore::Impl &im = *store.impl();
    const int nf = store.nFaces();
    if (nf == 0) return fail(GEOM_ERR_ARG, "the shape store holds no faces");
    if (!(opt.tol > 0) || !std::isfinite(opt.tol)) return fail(GEOM_ERR_ARG, "the tolerance is not positive and finite");
    if (!(opt.deflection >= 0) || !std::isfinite(opt.deflection))
        return fail(GEOM_ERR_ARG, "the deflection is negative or not finite");
    if (!(opt.angle > 0) || !std::isfinite(opt.angle)) return fail(GEOM_ERR_ARG, "the angular deflection is not positive and finite");
    const double defl = opt.deflection > 0 ? opt.deflection : opt.tol;
    std::string why;
    int st = guarded("triangulating " + im.path, &why, [&]() -> int {
        if (im.meshDeflection != defl || im.meshAngle != opt.angle) {
            im.meshDeflection = im.meshAngle = -1;
            BRepTools::Clean(im.shape);
            BRepMesh_IncrementalMesh mesher(im.shape, defl, Standard_False, opt.angle, Standard_False);
            im.meshDeflection = defl, im.meshAngle = opt.angle;
        }
        return 0;
    });
    if (st) return fail(st, why);

    M5SrfRec *arr = nullptr;
    if (RkMemAllocZero(int(size_t(nf) * sizeof(M5SrfRec)), &arr) != 0) return fail(KELQ_MEM_NOMEM, "out of host memory");
    FaceMapStats fs;
    fs.bytes = (long long)(size_t(nf) * sizeof(M5SrfRec));
    Mapper mp{im, opt, std::vector<std::vector<gp_Pnt>>(size_t(store.nEdges()))};
    Mesh whole;
    int done = 0;
    auto undo = [&](int code, const std::string &why2) {
        freeSurfaceSet(&arr, done);
        return fail(code, why2);
    };
    for (int i = 0; i < nf; ++i) {
        Mesh m;
        M5SrfObjHead head;
        std::memset(&head, 0, sizeof head);
        bool meshed = false;
        st = guarded("face " + std::to_string(i) + " of " + im.path, &why, [&]() -> int {
            meshed = mp.faceMesh(i, m, head);
            return 0;
        });
        if (st) return undo(st, why);
        M5SrfRec &rec = arr[i];
        MapOptions mo = opt.map;
        mo.id = opt.map.id + i;
        BuildStats bs;
        std::string err;
        bool mapped = false;
        FaceSurface probe;
        std::memset(&probe, 0, sizeof probe);
        probe.head = head, probe.store = &store, probe.face = i;
        if (mo.guide) mo.gridDomain = head.domain, mo.gridEval = faceGridPoint, mo.gridCtx = &probe;
        if (meshed) {
            mapped = buildSurface(m, mo, &rec, &bs, &err);
            // A face whose every triangle is degenerate has no map; any
            // other failure is the host's.
            if (!mapped && bs.dropped != m.nTris())
                return undo(err.rfind("out of host memory", 0) == 0 ? KELQ_MEM_NOMEM : GEOM_ERR_KERNEL,
                            "face " + std::to_string(i) + ": " + err);
        }
        if (!mapped) {
            std::memset(&rec, 0, sizeof rec);
            rec.side = -1, rec.id = mo.id;
            if (RkMemAllocZero(sizeof(M5SrfInfo), &rec.info) != 0) return undo(KELQ_MEM_NOMEM, "out of host memory");
            rec.info->orient = 1;
            rec.info->stock = mo.stock;
            rec.info->srfType = mo.srfType;
            ++fs.unmapped;
            fs.bytes += (long long)sizeof(M5SrfInfo);
        } else {
            RkMemFree(&rec.info->srfObj);
            fs.triangles += bs.triangles;
            fs.bytes += bs.bytes - (long long)sizeof(MeshSurface);
        }
        FaceSurface *obj = nullptr;
        if (RkMemAllocZero(sizeof(FaceSurface), &obj) != 0) {
            done = i + 1;
            return undo(KELQ_MEM_NOMEM, "out of host memory");
        }
        obj->head = head;
        obj->map = rec.map;
        obj->store = &store;
        obj->face = i;
        rec.info->srfObj = obj;
        rec.info->objIdx = i;
        CdObjVarSet(i, CD_VAR_SURFACE, i);
        rec.index = i, rec.tableIdx = i;
        fs.bytes += (long long)sizeof(FaceSurface);
        done = i + 1;
        if (all && meshed) {
            const int base = whole.nVerts();
            whole.xyz.insert(whole.xyz.end(), m.xyz.begin(), m.xyz.end());
            whole.uv.insert(whole.uv.end(), m.uv.begin(), m.uv.end());
            for (int t = 0; t < m.nTris(); ++t) whole.addTri(base + m.tri[3 * size_t(t)], base + m.tri[3 * size_t(t) + 1],
                                                         base + m.tri[3 * size_t(t) + 2], i);
        }
    }
    fs.faces = nf;
    *set = arr;
    *n = nf;
    if (stats) *stats = fs;
    if (all) *all = std::move(whole);
    return 0;
}

}  // namespace kelq
