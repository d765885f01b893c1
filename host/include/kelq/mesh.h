/* KELQ_mesh: triangle meshes for the host's surface sets: an STL reader,
 * generated sample parts with (u, v) on every vertex, the builder from a
 * mesh to a surface record with its projection map, and a checker of every
 * invariant the module relies on in such a map. */
#ifndef KELQ_MESH_H
#define KELQ_MESH_H

#include "mill5/records.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelq {

/* A closed trim polygon of one face in the surface parameters (u, v pairs,
 * the last point joined back to the first). A point of the face lies inside
 * the trimmed region when it lies inside an odd number of the face's loops
 * (an outer loop and its holes). */
struct TrimLoop {
    int face = 0;
    std::vector<double> uv;
};

/* An open piece of a face's boundary through mesh vertices, in order (one
 * edge of a trim wire of a kernel face); `loop` is the wire it belongs to.
 * A face with boundary pieces has them, as given, as its trim polylines in
 * the map, and its triangles are taken as trimmed already. */
struct BoundaryPiece {
    int face = 0;
    int loop = 0;
    std::vector<int> verts;
};

/* An indexed triangle mesh. Triangles run counter-clockwise seen from the
 * side out of the material. `face` (one id per triangle, or empty for a
 * single face 0) groups triangles into faces; `trims` trims faces. */
struct Mesh {
    std::vector<double> xyz;  /* 3 per vertex */
    std::vector<double> uv;   /* 2 per vertex */
    std::vector<int> tri;     /* 3 vertex indices per triangle */
    std::vector<int> face;    /* face id per triangle, or empty */
    std::vector<TrimLoop> trims;
    std::vector<BoundaryPiece> pieces;

    int nVerts() const { return static_cast<int>(xyz.size() / 3); }
    int nTris() const { return static_cast<int>(tri.size() / 3); }
    int addVert(double x, double y, double z, double u, double v);
    void addTri(int a, int b, int c, int faceId = 0);
};

/* ---- STL ------------------------------------------------------------------ */

struct StlStats {
    bool binary = false;
    long long facets = 0;     /* facets in the file */
    long long zeroArea = 0;   /* dropped: zero area (or a repeated vertex) */
    long long duplicate = 0;  /* dropped: same three vertices as an earlier one */
    int solids = 0;           /* ASCII solids (each becomes a face) */
};

/* Reads an ASCII or binary STL. A file is binary when its size is 84 + 50 n
 * for the count n in its header, even when the header begins with "solid";
 * otherwise a file beginning with "solid" is ASCII. Equal vertices are
 * welded; (u, v) of a vertex is its (x, y). Zero-area and duplicate facets
 * are dropped and counted. A truncated file, a non-finite coordinate or a
 * file left without triangles is refused: false and a message in `error`. */
bool readStl(const std::string &path, Mesh &mesh, StlStats *stats, std::string *error);
bool readStlMemory(const void *data, std::size_t size, Mesh &mesh, StlStats *stats, std::string *error);
/* True when every edge shared by two facets is run through in opposite
 * directions by them, so the facets agree on an outside. A mesh wound
 * both ways has no outside to cull by: map it with noCull set. */
bool consistentlyWound(const Mesh &mesh);
/* How a mesh can be cut from one side. */
enum class Winding {
    Closed, /* closed: now wound out of its material (cull the far side) */
    Open    /* open, or wound so that it has no outside: map with noCull */
};
/* Turns the facets of a closed mesh (every edge shared by exactly two
 * facets) so that they agree across every edge and face out of the
 * material (positive signed volume of each connected piece); `turned`
 * counts the facets turned. A mesh that is not closed, or cannot be wound
 * to agree, is left as it is and gives Open. */
Winding orientOutward(Mesh &mesh, long long *turned = nullptr);

/* ---- sample parts ----------------------------------------------------------- */

enum class Sample {
    FlatPlane,      /* 100 x 100 square at z = 0 */
    InclinedPlane,  /* the square tilted 30 degrees about x */
    Hemisphere,     /* dome of radius 40 on z = 0 */
    SphereOnPlate,  /* plate (face 0) with a sphere of radius 20 resting on it (face 1) */
    Step,           /* floor z = 0, vertical wall at y = 50, top z = 20: one face */
    Pocket,         /* top z = 0 around a 50 x 50 pocket 20 deep: top, four walls, floor */
    TrimmedSquare,  /* square trimmed to an inset square with a round hole */
    HexGrid         /* wavy sheet on a lattice whose inner vertices have six neighbours */
};

std::vector<Sample> allSamples();
const char *sampleName(Sample s);
/* A sample part; `n` sets the resolution (divisions along a side, 0 for the
 * default). */
Mesh makeSample(Sample s, int n = 0);
/* A wavy sheet of at least `minTris` triangles on a square grid. */
Mesh makeWavyGrid(long long minTris);

/* ---- surface sets ----------------------------------------------------------- */

struct MapOptions {
    int maxCellTris = 128;  /* triangles per cell at most, on faces of up to
                               maxCellTris * cellsPerFace triangles */
    int cellsPerFace = 64;  /* a larger face has cells of more triangles, about
                               this many of them (0: cells never grow) */
    int maxLeafTris = 4;    /* triangles per ball-tree leaf at most */
    int srfType = 0;        /* M5SrfInfo.srfType */
    int noCull = 0;         /* M5PrjMap.noCull */
    double stock = 0.0;     /* M5SrfInfo.stock */
    int id = 0;             /* M5SrfRec.id */

    /* Guide maps (the iso cuts' guide surfaces): one triangle per cell, so
     * that a patch meets an iso line in one interval, and each face's node
     * grid in its first patch: gridRows rows of gridCols points, row r at
     * v = v0 + r (v1 - v0) / (gridRows - 1), its points from u0 to u1. */
    int guide = 0;
    int gridCols = 33, gridRows = 33;
    /* The face's parameter domain u0 u1 v0 v1; null: the (u, v) box of the
     * face's vertices. */
    const double *gridDomain = nullptr;
    /* The surface point at (u, v); null, or false from it: the point on the
     * face's triangle holding (u, v), or the nearest one (its plane
     * extended), with interpolated vertex normals. */
    bool (*gridEval)(const void *ctx, double u, double v, M5SrfPt *p) = nullptr;
    const void *gridCtx = nullptr;
};

struct BuildStats {
    long long triangles = 0;  /* triangles placed in cells */
    long long dropped = 0;    /* degenerate and repeated triangles left out */
    long long removed = 0;    /* triangles outside the trimmed region (state -1) */
    long long crossing = 0;   /* triangles crossing the trim boundary */
    int cells = 0;
    long long bytes = 0;      /* host blocks of the map, the info and the surface object */
};

/* The host's surface object of a mesh-only surface (M5SrfInfo.srfObj).
 * Its head: kind M5SRF_OBJ_MESH, surface type 0 (not a plane of the
 * kernel), orientation 1 (the triangles face out of the material), degree 0
 * in both directions (no polynomial surface), not closed, the count of the
 * mesh's trim loops and the (u, v) box of its vertices. Every host surface
 * object keeps its projection map right after the head. */
struct MeshSurface {
    M5SrfObjHead head;
    M5PrjMap *map;  /* the surface's projection map */
    int nFaces;
    int nTris;
    int nVerts;
};

/* The projection map of a host surface object of either kind, or null for
 * a null or unknown object. */
inline M5PrjMap *objectMap(const void *srfObj) {
    const auto *obj = static_cast<const MeshSurface *>(srfObj);
    if (!obj || (obj->head.kind != M5SRF_OBJ_MESH && obj->head.kind != M5SRF_OBJ_FACE)) return nullptr;
    return obj->map;
}

/* Builds the surface record of a mesh: its M5SrfInfo and M5PrjMap with
 * faces, cells, patches, edges, trim states and ball trees, every block from
 * RkMemAlloc. false and a message for a mesh with out-of-range indices,
 * non-finite values or no usable triangle, and when memory runs out; the
 * record is then left without info and map and nothing stays allocated. */
bool buildSurface(const Mesh &mesh, const MapOptions &opt, M5SrfRec *rec, BuildStats *stats, std::string *error);
/* Frees the info, map and surface object of a record built above. */
void freeSurface(M5SrfRec *rec);

/* A surface set: one record per mesh, the array from RkMemAlloc. */
bool buildSurfaceSet(const std::vector<const Mesh *> &meshes, const MapOptions &opt, M5SrfRec **set, int *n,
                     std::string *error);
/* Frees a whole surface set and clears *set. */
void freeSurfaceSet(M5SrfRec **set, int n);

/* ---- checker ----------------------------------------------------------------- */

struct MapCheck {
    bool ok = true;
    std::string failure;  /* the first invariant that fails, with where */
    explicit operator bool() const { return ok; }
};

/* Verifies every invariant of a map: counts and pointers, indices in range,
 * cell j belonging to patch j, unit normals agreeing with the vertex order,
 * boxes and balls enclosing at every level (map, patch, cell, ball-tree
 * node, triangle), every live triangle in exactly one leaf, trim states and
 * closed region boundaries for crossing triangles; trim loops with ids
 * 0..k-1 in order, a loop of several polylines chained end to start and
 * closed (within 1e-12); a node grid only in a face's first patch, of at
 * least 2 x 2 finite points on rows of one v with u rising, covering every
 * vertex of the face in (u, v). */
MapCheck checkMap(const M5PrjMap *map);
MapCheck checkSurfaceSet(const M5SrfRec *set, int n);

}  // namespace kelq

#endif
