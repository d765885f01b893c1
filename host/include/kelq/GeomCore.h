/* KELQ_GeomCore: the host's geometry kernel. CAD parts (STEP, IGES, BREP)
 * are read into a shape store whose faces, wires and edges are indexed;
 * the face mapper turns every face into a surface record with its
 * projection map and trim polylines; the surface evaluator gives position,
 * normal and first derivatives of a host surface object at (u, v). The
 * kernel underneath is never seen by callers: every failure of it comes
 * back as a status with a message. */
#ifndef KELQ_GEOMCORE_H
#define KELQ_GEOMCORE_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses (the allocator's KELQ_MEM_NOMEM passes through unchanged). */
#define GEOM_ERR_ARG 301     /* null object or output, non-finite or out-of-domain (u, v) */
#define GEOM_ERR_FILE 302    /* the file is missing or cannot be read */
#define GEOM_ERR_FORMAT 303  /* empty, truncated, not a CAD file, or no faces in it */
#define GEOM_ERR_KERNEL 304  /* the kernel failed on the shape */
#define GEOM_ERR_EVAL 305    /* no tangent plane at (u, v) or nearby */

/* Evaluates the host surface object `srfObj` at (u, v): res[1..3] the
 * position, res[4..6] the unit normal out of the material (turned on a face
 * reversed against its surface; where the surface is singular, the normal
 * of a point close by), res[7..9] and res[10..12] the first derivatives
 * along u and v. A kernel face is evaluated exactly anywhere within its
 * parameter domain box (slack 1e-9 of its size), trimmed away or not; a
 * mesh-only surface on its triangle that holds (u, v) in the parameter
 * plane, or the nearest one (its plane extended). A non-zero `flag4` asks
 * for the surface's own normal (along du x dv) instead, not turned on a
 * reversed face: the caller applies the face's orientation (the head's
 * orient 0) itself. The other three flags are the caller's hints; this host
 * evaluates the same way whatever they are. The other elements of res are
 * not written. 0; GEOM_ERR_ARG for a null object
 * or block, an unknown object, a non-finite (u, v) or one outside the
 * domain; GEOM_ERR_EVAL; GEOM_ERR_KERNEL. On failure res is untouched. */
int RkSrfEvalGeom(void *srfObj, double u, double v, int flag1, int flag2, int flag3, int flag4, double *res);

/* ---- swarf surfaces: sample grids, control nodes, boundary loops ----------- */

/* The sample grid of a host surface object over its parameter box (the
 * head's domain: BRepTools::UVBounds for a kernel face): row r at v_r,
 * column c at u_c, both evenly spaced, rows[r][c] the surface point there
 * (u, v, position, unit normal out of the material). A plane gets the 2 x 2
 * grid of the box's corners; any other surface at least 3 rows and 2
 * columns, both doubled until every chord between neighbours, on probe
 * lines across the box, stays within tol of the surface at its middle
 * (at most GEOM_GRID_MAX points a side). *grid is one host block with its
 * row pointers and points; free it with M5SrfGridFree. 0; GEOM_ERR_ARG for
 * a null object or output, an unknown object, a tol not positive and
 * finite, or an empty box; GEOM_ERR_EVAL / GEOM_ERR_KERNEL of the
 * evaluator; the allocator's status. On failure *grid is null. */
#define GEOM_GRID_MAX 1025
int M5SrfGridMake(void *srfObj, double tol, M5SrfGrid **grid);
void M5SrfGridFree(M5SrfGrid **grid);

/* The control nodes of a kernel face's surface: the poles and weights of
 * its B-spline form over the face's parameter box. 0; GEOM_ERR_ARG for a
 * null argument or an object that is not a kernel face; GEOM_ERR_KERNEL
 * when the surface has no B-spline form; the allocator's status. On
 * failure *nodes is zeroed. */
int GetSrfNodes(void *srfObj, M5SrfNodes *nodes);

/* The boundary of a kernel face as polylines, one per edge of each wire,
 * the outer wire first, each edge in the wire's order and direction, its
 * loop id the wire's index: the edge's 3-D curve sampled within tol
 * (GCPnts_QuasiUniformDeflection, at least its two ends), so that faces
 * sharing an edge get the same points; (u, v) from the edge's curve on the
 * face; the unit normal the surface's own (du x dv) times the sign of
 * `orient`. A degenerate edge gives its two ends on the face. `nodes` must
 * be the face's (GetSrfNodes); `dir`, `scratch`, `clearance` and `flag`
 * are not read by this host. *loops: *nLoops records and their point
 * arrays, host blocks the caller frees. 0; GEOM_ERR_ARG for a null or
 * foreign argument, an object that is not a kernel face, a tol not
 * positive and finite or orient 0; GEOM_ERR_KERNEL, GEOM_ERR_EVAL; the
 * allocator's status. On failure *nLoops is 0 and *loops null. */
int SampleSrfLoops(void *srfObj, const M5SrfNodes *nodes, double tol, const double dir[3], void *scratch,
                   double clearance, int orient, int flag, int *nLoops, M5TrimPolyline **loops);

/* ---- points to lines and arcs ------------------------------------------------ */

/* The kernel's point tolerance: two points closer than it are one. */
extern double RgTolPoint;

/* Segment types of RkCnvtPts3DLinArcs (EngrArcSeg.type). */
#define GEOM_SEG_LINE 0
#define GEOM_ARC_CW 1   /* an arc turning clockwise about its normal */
#define GEOM_ARC_CCW 2  /* an arc turning counter-clockwise about its normal */

/* Fits lines and circular arcs to the n points: from the first point of
 * each segment the longest run of points that lies on one line or one arc
 * within tol, every point and every chord between neighbours (its sagitta)
 * included; the next segment starts at the point where one ends. *segs:
 * the *nSeg segments in order along the points, from RkMemAlloc (the
 * caller's to free): start and end are the run's first and last points; an
 * arc has its centre, a unit normal pointing to the positive side of its
 * largest component (arcs of one plane share it) and its sense as the type.
 * An arc's radius exceeds tol and it sweeps less than a full turn. minTol
 * (at least 0) and mode are the caller's settings; this host fits by tol
 * alone. 0; GEOM_ERR_ARG for fewer than 2 points, a null argument, a tol
 * not positive and finite or a coordinate that is not finite; the
 * allocator's status; the code set by KelqArcFitFailAt. On failure *nSeg
 * is 0 and *segs null. */
int RkCnvtPts3DLinArcs(int n, const double (*pts)[3], double tol, double minTol, int mode, int *nSeg,
                       EngrArcSeg **segs);

/* ---- host curve records ---------------------------------------------------
 * A curve record (GeomCrv) of kind GEOM_CRV_BSPLINE holds a B-spline, not
 * periodic, in its two data blocks (doubles, from the host allocator):
 *   data:  degree, number of poles n, then per pole x, y, z, weight;
 *   data2: number of distinct knots k, the k knots, their k multiplicities
 *          (adding up to n + degree + 1);
 * flags has M5GCRV_SECOND_DATA. t0 and t1 are the first and last knots of
 * a record made from an edge; attr, when present, holds the curve's own
 * tolerance and its offset. */
#define GEOM_CRV_BSPLINE 1
/* Records with more poles than this are refused. */
#define GEOM_CRV_MAX_POLES 1000000

/* Evaluates the curve at t: out[1..3] the position and, when nDeriv is 1,
 * out[4..6] the first derivative, taken on the knot span that begins at t
 * (side >= 0) or that ends at t (side < 0) where t is a knot, so that at a
 * corner each side has its own derivative. 0; GEOM_ERR_ARG for a null
 * block, an nDeriv other than 0 and 1, a record that is not a well-formed
 * B-spline (non-finite or non-positive values, bad knots), or t outside its
 * knots (slack 1e-9 of their range); GEOM_ERR_KERNEL. On failure out is
 * untouched. */
int RkCrvEvalGeom(const GeomCrv *crv, double t, int nDeriv, int side, double *out);

/* Releases a curve record made by the host: its data blocks unless they
 * are shared (M5GCRV_SHARED_DATA), its attribute block, then the record;
 * *crv becomes null. */
void GeomCrvFree(GeomCrv **crv);

/* Moves a curve record in place by the 4 x 4 transform m (by rows, the
 * translation in the fourth column; the last row is not read): every pole
 * mapped, weights and knots kept, exact for an affine m. 0, or GEOM_ERR_ARG
 * for a null argument, a record that is no B-spline or a value of m that
 * is not finite (the record is then untouched). */
int RkCrvXform(GeomCrv *crv, const double m[16]);

#ifdef __cplusplus
}

#include "kelq/mesh.h"

#include <string>

namespace kelq {

/* ---- shape store --------------------------------------------------------- */

struct ReadOptions {
    bool sew = false;          /* sew the faces into shells (BRepBuilderAPI_Sewing) */
    double sewTolerance = 1e-6;
};

/* A CAD part read from a file: its faces, each face's wires (the outer one
 * first) and each wire's edges in the order they run along it; edges are
 * numbered once over the whole part, so two faces that share an edge give
 * the same edge index. */
class ShapeStore {
public:
    ShapeStore();
    ~ShapeStore();
    ShapeStore(const ShapeStore &) = delete;
    ShapeStore &operator=(const ShapeStore &) = delete;

    /* Reads a .step/.stp, .iges/.igs or .brep/.brp file (the extension
     * decides, in any case). 0, or GEOM_ERR_FILE, GEOM_ERR_FORMAT or
     * GEOM_ERR_KERNEL with a message naming the file and what is wrong;
     * the store is then empty. */
    int read(const std::string &path, const ReadOptions &opt, std::string *msg);

    int nFaces() const;
    int nEdges() const;
    /* Wires of a face (0 for a bad index). */
    int nWires(int face) const;
    /* Edges of a wire, and the part-wide index of its k-th edge (-1 for a
     * bad index). */
    int nWireEdges(int face, int wire) const;
    int wireEdge(int face, int wire, int k) const;
    /* True when the face is reversed against its surface. */
    bool faceReversed(int face) const;
    /* True when the faces close up and agree on an outside: every edge
     * (but a degenerate one) is run through once in each direction by the
     * faces' wires. */
    bool closed() const;

    struct Impl;
    Impl *impl() const { return impl_; }

private:
    Impl *impl_;
};

/* ---- faces to surface records --------------------------------------------- */

struct FaceMapOptions {
    double tol = 0.01;            /* the operation's tolerance */
    double deflection = 0;        /* chordal deflection of the triangulation; 0: tol */
    double angle = 0.5;           /* angular deflection, radians */
    MapOptions map;               /* cell and leaf sizes, type, culling, stock; map.id is the first face's id */
    /* Above 0: each face is meshed over its whole (u, v) box as a grid of
     * this many divisions a side, untrimmed, and its wires become (u, v)
     * trim loops (their edges' curves on the face, 64 points an edge), so
     * that triangles cross the trim boundary and those outside it are
     * removed. */
    int untrimmedUv = 0;
};

struct FaceMapStats {
    int faces = 0;                /* faces given a record */
    int unmapped = 0;             /* faces left without a map (no usable triangle) */
    long long triangles = 0;      /* triangles placed in cells over all faces */
    long long bytes = 0;          /* host blocks of the set: maps, infos, objects, records */
};

/* The host surface object of a kernel face: the head (kind M5SRF_OBJ_FACE,
 * the kernel's type code, orientation 0 when reversed, degrees, closed
 * flags, wire count, parameter domain), then the face's projection map and
 * the face in its store, which must outlive the object. */
struct FaceSurface {
    M5SrfObjHead head;
    M5PrjMap *map;
    const ShapeStore *store;
    int face;
    int reserved;
};

/* Surface type codes of kernel faces (M5SrfObjHead.srfType). */
enum {
    GEOM_SRF_OTHER = 0,
    GEOM_SRF_PLANE = M5SRF_OBJ_PLANE,
    GEOM_SRF_CYLINDER = 4,
    GEOM_SRF_CONE = 5,
    GEOM_SRF_SPHERE = 11,
    GEOM_SRF_TORUS = 13,
    GEOM_SRF_SPLINE = 29,         /* B-spline and Bezier */
    GEOM_SRF_SWEPT = 30,          /* revolution and extrusion */
    GEOM_SRF_OFFSET = 31
};

/* One surface record per face of the store, in face order: the part is
 * triangulated (BRepTools::Clean, then BRepMesh_IncrementalMesh with the
 * deflections; the last triangulation is kept while they do not change),
 * each face's triangles with their (u, v) nodes, turned on a reversed face
 * so that they face out of the material, go through buildSurface; its trim
 * polylines are one open polyline per edge of each wire, in wire order, the
 * outer wire first, with the wire index as loop id, taken from the edge's
 * nodes on the face's triangulation, so that two faces sharing an edge
 * carry the same points along it. Each face's object index is its face
 * index, and the object gets variable CD_VAR_SURFACE (KELQ_Db). A face
 * without a usable triangle gets a record without a map. `all`, when given, receives every face's
 * triangles (face id = face index) for checks. 0, or GEOM_ERR_ARG,
 * GEOM_ERR_KERNEL or KELQ_MEM_NOMEM with a message; nothing is then
 * allocated and *set is null. The set is freed with freeSurfaceSet. */
int mapFaces(const ShapeStore &store, const FaceMapOptions &opt, M5SrfRec **set, int *n, FaceMapStats *stats,
             Mesh *all, std::string *msg);

/* ---- generated parts: a bent pipe and its spine ------------------------------ */

/* A pipe of radius `radius` swept along a line-arc-line spine: up `lead`
 * along +z from the origin, an arc of radius `bendRadius` over `bendAngle`
 * radians turning from +z towards +x, then `tail` along the arc's end
 * tangent. Its faces face out of the pipe's material, away from the spine;
 * `bore` turns them to face the spine, as the wall of a bore does. */
struct PipeOptions {
    double radius = 15;
    double lead = 50;
    double bendRadius = 60;
    double bendAngle = 1.57079632679489661923;
    double tail = 50;
    bool bore = false;
};

/* Sweeps the pipe (BRepOffsetAPI_MakePipe of a circle along the spine)
 * into the store, replacing what it held: its faces, wires and edges are
 * indexed as for a part read from a file (one face per spine edge, no
 * caps), and the store keeps the spine for sampleSpine. 0, or GEOM_ERR_ARG
 * for non-finite or non-positive sizes (a lead or tail of 0 leaves that
 * line out; the bend radius must exceed the pipe radius), GEOM_ERR_KERNEL
 * or KELQ_MEM_NOMEM with a message; the store is then empty. */
int makeBentPipe(const PipeOptions &opt, ShapeStore &store, std::string *msg);

/* Samples the store's spine into a drive curve: each edge in wire order by
 * GCPnts_TangentialDeflection (chordal `deflection`, angular `angle`), the
 * joints once; arc lengths by chords from 0, the total in `length`; each
 * tangent the unit chord to the next point (the one before across a chord
 * of 1e-12 or less, the last point's the one before it; on a closed spine
 * the last point is an exact copy of the first and takes its tangent);
 * zero axes, the box, side, offset and flags 0. The points come from the
 * host allocator; the caller frees crv->pts with RkMemFree. 0, or
 * GEOM_ERR_ARG (null curve, no spine in the store, a deflection or angle
 * not positive), GEOM_ERR_KERNEL or the allocator's status with a message;
 * *crv is then untouched. */
int sampleSpine(const ShapeStore &store, double deflection, double angle, Dcrv *crv, std::string *msg);

/* ---- generated parts: ruled surfaces for swarf cutting ------------------------ */

/* A twisted square: the ruled surface (BRepOffsetAPI_ThruSections, ruled,
 * no caps) from the square of side `side` about the z axis at z 0 to the
 * same square turned by `turnDeg` degrees about z at z `height`; four
 * faces, one per side of the square. */
struct TwistOptions {
    double side = 40;
    double height = 20;
    double turnDeg = 5;
};
int makeTwistedSquare(const TwistOptions &opt, ShapeStore &store, std::string *msg);

/* A fan: the ruled surface from the circle of `radius` about the z axis at
 * z 0 to the point `apex`; one face whose rulings all meet at the apex. */
struct FanOptions {
    double radius = 15;
    double apex[3] = {0, 0, 20};
};
int makeFan(const FanOptions &opt, ShapeStore &store, std::string *msg);

/* A cylinder of `radius` about the z axis from z 0 to `height`, cut by the
 * half-space above the plane through (0, 0, cutZ) whose normal leans from
 * +z towards +x by `tiltDeg` degrees; its wall's boundary is the bottom
 * circle, the seam and the ellipse of the cut. */
struct CutCylinderOptions {
    double radius = 20;
    double height = 50;
    double cutZ = 30;
    double tiltDeg = 30;
};
int makeCutCylinder(const CutCylinderOptions &opt, ShapeStore &store, std::string *msg);

/* Every record of a set gets the sample grid of its surface object
 * (M5SrfGridMake with tol); freeSrfGrids releases them and clears the
 * pointers. 0, or the first failing status, with every grid made so far
 * released. */
int attachSrfGrids(M5SrfRec *set, int n, double tol);
void freeSrfGrids(M5SrfRec *set, int n);

/* ---- edges to curve records ---------------------------------------------------- */

struct EdgeCurveOptions {
    double ownTol = 0.01;         /* the record's own tolerance (attribute block) */
    double offset = 0;            /* the record's offset (attribute block) */
    bool attributes = true;       /* false: no attribute block */
};

/* The curve of an edge as a curve record (GEOM_CRV_BSPLINE): the edge's
 * 3-D curve over its range converted exactly to a B-spline (a periodic one
 * made non-periodic), t0 and t1 its first and last knots; the record and
 * its blocks come from the host allocator and are released with
 * GeomCrvFree. edgeCurve takes the part-wide edge index and runs the curve
 * the way the edge is stored; wireEdgeCurve takes the k-th edge of a wire
 * and runs it the way the wire travels. 0, or GEOM_ERR_ARG (bad index, an
 * edge without a 3-D curve), GEOM_ERR_KERNEL or KELQ_MEM_NOMEM with a
 * message; *crv is then null. */
int edgeCurve(const ShapeStore &store, int edge, const EdgeCurveOptions &opt, GeomCrv **crv, std::string *msg);
int wireEdgeCurve(const ShapeStore &store, int face, int wire, int k, const EdgeCurveOptions &opt, GeomCrv **crv,
                  std::string *msg);
/* Whether the k-th edge of a wire is degenerated (a point in space, as at
 * the pole of a sphere or the apex of a cone: it has no 3-D curve). False
 * for a bad index. */
bool wireEdgeDegenerated(const ShapeStore &store, int face, int wire, int k);

/* ---- parts ------------------------------------------------------------------- */

struct PartOptions {
    FaceMapOptions faces;         /* CAD parts */
    ReadOptions read;
};

/* A part ready for an operation: its surface set (one record per face of
 * a CAD part, one for an STL mesh), every triangle of it in one mesh for
 * checks, and the store the faces refer to. */
struct Part {
    M5SrfRec *srfs = nullptr;
    int n = 0;
    Mesh mesh;
    ShapeStore *store = nullptr;
    std::string format;           /* "STEP", "IGES", "BREP" or "STL" */
    long long triangles = 0;
    /* STL: Closed when the mesh is closed and now faces out (culled), Open
     * when it is mapped without culling; `turned` facets were turned. */
    Winding winding = Winding::Open;
    long long turned = 0;
};

/* Loads a part by the extension of its path (.stl, .step/.stp,
 * .iges/.igs, .brep/.brp). A closed STL mesh is turned to face out of its
 * material (orientOutward); any other STL mesh, and a CAD part whose faces
 * do not close up with one outside, have no side to cull by: they are
 * mapped without culling. 0, or a status of the reader or the mapper with
 * a message (GEOM_ERR_FORMAT for an unknown extension); the part is then
 * empty. */
int loadPart(const std::string &path, const PartOptions &opt, Part &part, std::string *msg);
void freePart(Part &part);

}  // namespace kelq

#endif

#endif
