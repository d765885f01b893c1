/* Records exchanged between KELQ_mill5 and its host.
 *
 * Every record with a fixed layout is pinned below by static_assert on its
 * size and field offsets: the host builds, fills or reads these blocks by
 * byte offset, so a change here breaks the host. */
#ifndef MILL5_RECORDS_H
#define MILL5_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- cutter record and tool profile ------------------------------------ */

/* Cutter type codes of M5MillTool.type. */
enum {
    M5TOOL_UNCLASSIFIED = -1,
    M5TOOL_BALL = 0,
    M5TOOL_FLAT = 1,
    M5TOOL_BULLNOSE = 2,
    M5TOOL_TAPER_BALL = 3,
    M5TOOL_TAPER_FLAT = 4,
    M5TOOL_TAPER_BULLNOSE = 5,
    M5TOOL_WHEEL = 6,
    M5TOOL_LOLLIPOP = 7,
    M5TOOL_TSLOT = 8,
    M5TOOL_CROUND = 9
};

/* The cutter record: the tool's dimensions enlarged by an offset, its
 * classification and the derived corner geometry. 136 bytes. */
typedef struct M5MillTool {
    int32_t type;         /* cutter type code, -1 until classified */
    double radius;        /* flank radius at the tip plane */
    double cornerRad;     /* corner radius, 0 for a flat cutter */
    double length;        /* tool length */
    double taperLen;      /* taper length */
    double taperAng;      /* flank angle from the axis, radians */
    double shankRad;      /* shank radius */
    double shankLen;      /* shank length */
    double radialOff;     /* axis to corner-arc centre */
    double effCornerRad;  /* height where the corner meets the flank */
    double effRadius;     /* tool radius at that height */
    double sinTaper;
    double cosTaper;
    char holderName[32];  /* holder name in the CAM database, may be empty */
} M5MillTool;

/* Profile segment kinds. */
enum { M5SEG_LINE = 1, M5SEG_ARC = 2, M5SEG_TIP = 3 };

/* One segment of a tool profile, heights above the tip, ordered upward.
 * A line runs from (rLo, zLo) to (rHi, zHi). An arc is the outer part
 * (r >= arcCtrR) of the circle about (arcCtrR, arcCtrZ) with radius arcRad,
 * between zLo and zHi. A tip element is a disc of `radius` at zLo. The host
 * fills `radius` with the segment's radial extent for every kind. 72 bytes. */
typedef struct M5ToolSeg {
    double zHi;
    double zLo;
    int32_t kind;
    double radius;
    double rHi;
    double rLo;
    double arcCtrR;
    double arcRad;
    double arcCtrZ;       /* host-side: height of the arc centre */
} M5ToolSeg;

/* The host-built tool profile. 32 bytes. */
typedef struct M5ToolProfile {
    double top;
    double bottom;
    int32_t nSeg;
    M5ToolSeg *segs;
} M5ToolProfile;

/* ---- boxes ---------------------------------------------------------------- */

/* An axis-aligned box: xmin, xmax, ymin, ymax, zmin, zmax. The empty box is
 * (+1e20, -1e20, +1e20, -1e20, +1e20, -1e20). 48 bytes. */
typedef struct M5Box {
    double xmin, xmax;
    double ymin, ymax;
    double zmin, zmax;
} M5Box;

/* ---- surface points and lines ------------------------------------------ */

/* A point on a surface: parameters, position and unit normal. The host's
 * surface samples and patch vertices share the layout. 64 bytes. */
typedef struct M5SrfPt {
    double u;
    double v;
    double pt[3];
    double normal[3];
} M5SrfPt;

/* One point of a line laid on the surfaces. 144 bytes. */
typedef struct M5MapPt {
    int32_t kind;      /* 1 goes on, 0 broken after this point, 2 end of a piece */
    int32_t axisSrc;   /* the point's "face" field: 0 none, 1 own projection direction,
                          2 working mark, 3 negated curve axis; the holder check sets 1 */
    int32_t srfIndex;  /* part surface the point lies on */
    int32_t crvIndex;  /* drive-curve point the point was made from */
    double station;    /* position along the line */
    double height;     /* signed distance of a curve point from its triangle's plane */
    double tangent[3]; /* unit tangent */
    double prjDir[3];  /* the point's "plane normal": projection direction */
    M5SrfPt loc;       /* the surface location */
} M5MapPt;

/* Per-loop information of side and tube cutting: one per level loop,
 * allocated zero-filled with the loop and released with it. Natural layout,
 * fixed once. 64 bytes. */
typedef struct M5LoopInfo {
    double area;         /* signed area of the closed loop about axis; 0 when open */
    int32_t side;        /* 1 the tool works inside the loop, 0 outside */
    int32_t spiralMark;  /* -1 on the loop a spiral join builds, else 0 */
    double refPt[3];     /* the level's reference point (the loop's centre) */
    double axis[3];      /* the level axis, unit */
} M5LoopInfo;

/* A line: a polyline of M5MapPt. A zero-filled record is a valid empty
 * line. The line owns `pts` and `loopInfo`. 96 bytes. */
typedef struct M5MapList {
    int32_t cap;           /* capacity of pts; 0 when allocated to its exact length */
    int32_t n;             /* number of points */
    int32_t flag;          /* the builder's mark */
    int32_t reserved;
    double sLo;            /* drive-curve piece: smallest point height */
    double sHi;            /* drive-curve piece: largest point height */
    M5MapPt *pts;
    M5Box box;             /* box of the points, where a builder keeps it */
    M5LoopInfo *loopInfo;  /* side and tube cutting only; null elsewhere */
} M5MapList;

/* ---- crossings of patch edges ------------------------------------------ */

/* A crossing of a plane with the edges of one patch (slicer working data).
 * `ids` holds the side ids of the edges it lies on, each once; -1 marks the
 * patch boundary. 96 bytes. */
typedef struct M5PlaneXing {
    int32_t nIds;
    int32_t ids[5];
    double station;     /* (loc.pt - plane point) . station direction */
    M5SrfPt loc;
} M5PlaneXing;

/* A crossing of a patch edge with the tube about a drive line. 104 bytes. */
typedef struct M5TubeXing {
    int32_t side;       /* +1 left of the line, -1 right, 0 on it */
    int32_t nIds;
    int32_t ids[4];     /* side ids of the edges it lies on, each once */
    int32_t seg;        /* tube segment whose cylinder or start sphere made it */
    double station;     /* station along the drive line */
    M5SrfPt loc;        /* the crossing on the edge */
} M5TubeXing;

/* ---- surface sets and projection maps ----------------------------------- */

/* Surface types of M5SrfInfo.srfType. */
enum { M5SRF_TYPE_NEVER = 3 };

/* Host-owned information of one surface. 56 bytes. */
typedef struct M5SrfInfo {
    void *srfObj;           /* the host's surface object */
    double stock;           /* stock allowance of the surface */
    uint8_t reserved0[16];
    int32_t orient;         /* orientation factor for the host's surface analysis */
    int32_t objIdx;         /* object index of the surface in the host document */
    uint8_t reserved1[12];
    int32_t srfType;        /* 3 never projected; 1 and 2 never culled (not the
                               object's type code, which its head carries) */
} M5SrfInfo;

/* A trim polyline of a face: its points in order along the boundary, and
 * the id of the trim loop it belongs to (a loop may be made of several
 * polylines, one per boundary edge, in order). 32 bytes. */
typedef struct M5PrjLoop {
    M5SrfPt *pts;
    int32_t nPts;
    int32_t reserved0;
    int32_t loopId;     /* trim loop of the face, 0 the outer one (unlike
                           M5PrjTri.loopId, which names a region) */
    uint8_t reserved1[12];
} M5PrjLoop;

/* The trim polyline of a face, by its other name. */
typedef M5PrjLoop M5TrimPolyline;

/* Kinds of host surface object (M5SrfObjHead.kind). */
enum { M5SRF_OBJ_MESH = 1, M5SRF_OBJ_FACE = 2 };

/* Surface type code of a plane (M5SrfObjHead.srfType); the other codes are
 * the host's. A guide surface's object is read for its type, orientation,
 * degrees, closed flags, trim-loop field and domain. */
enum { M5SRF_OBJ_PLANE = 3 };

/* The head every host surface object (M5SrfInfo.srfObj) starts with: the
 * module reads it, the rest of the object is the host's. 64 bytes. */
typedef struct M5SrfObjHead {
    int32_t kind;           /* M5SRF_OBJ_MESH or M5SRF_OBJ_FACE */
    int32_t srfType;        /* surface type code, M5SRF_OBJ_PLANE a plane */
    int32_t orient;         /* +1 or -1; 0, a face reversed against its
                               surface, reads as -1 */
    int32_t degU;           /* degree in u */
    int32_t degV;           /* degree in v */
    int32_t closedU;        /* 1: closed in u */
    int32_t closedV;        /* 1: closed in v */
    int32_t trimLoops;      /* trim loops of the surface, 0 none; the guide
                               circle maps set it for two host calls and
                               restore it */
    double domain[4];       /* u from, u to, v from, v to */
} M5SrfObjHead;

/* An edge of a patch between two regions; a side id of -1 is the outside
 * of the patch (the trim boundary or the border of the patch). 16 bytes. */
typedef struct M5PrjEdge {
    int32_t vertA;  /* index into the patch's verts */
    int32_t vertB;
    int32_t sideA;  /* region on the one side, -1 outside */
    int32_t sideB;  /* region on the other side, -1 outside */
} M5PrjEdge;

/* The edge description of one cell's region. 104 bytes. */
typedef struct M5PrjPatch {
    M5PrjEdge *edges;
    M5SrfPt *verts;
    int32_t nVerts;         /* host-side: number of verts */
    int32_t reserved0;
    int32_t nEdges;
    int32_t reserved1;
    M5SrfPt **grid;         /* node grid of a guide face: gridRows row
                               pointers of gridCols points over its uv
                               domain; in the face's first patch only, else null */
    int32_t gridCols;       /* points per row */
    int32_t gridRows;       /* number of rows */
    uint8_t reserved2[8];
    double box[6];          /* box of the patch's region (M5Box order) */
} M5PrjPatch;

/* A face of a projection map: its trim loops and its patches (one cell per
 * patch). 24 bytes. */
typedef struct M5PrjFace {
    M5PrjLoop *loops;
    M5PrjPatch *patches;
    int32_t nLoops;
    int32_t nPatches;
} M5PrjFace;

/* The host's reference to one triangle edge. The first field leads to the
 * edge's one-byte mark, which the host's binned search sets once it has
 * tested the edge and the module clears before a single-triangle test.
 * 16 bytes. */
typedef struct M5PrjTriEdge {
    uint8_t *mark;
    int32_t edge;       /* index of the edge in the patch's edges, -1 when none */
    int32_t reserved;
} M5PrjTriEdge;

/* A triangle of a projection map cell. 128 bytes. */
typedef struct M5PrjTri {
    M5SrfPt *verts[3];
    M5PrjTriEdge *edges[3];
    double normal[3];       /* unit normal, pointing out of the material */
    int32_t srcIndex;       /* host-side: index of the source triangle */
    int32_t reserved0;
    double reserved1;
    int32_t loopId;         /* region whose edges decide the inside test */
    int32_t state;          /* -1 removed, 0 wholly inside, else crosses the trim boundary */
    double ballRad;         /* bounding ball; 1e20 or more: none */
    double ballCtr[3];
} M5PrjTri;

/* A node of a cell's tree of bounding balls; at most two children, only
 * leaves carry triangles. 72 bytes. */
typedef struct M5PrjBallNode {
    int32_t count;                 /* number of triangle indices of a leaf */
    int32_t *ids;                  /* indices into the cell's tris */
    double radius;                 /* ball radius; 1e20 or more: none */
    double centre[3];
    int64_t reserved;
    struct M5PrjBallNode *left;
    struct M5PrjBallNode *right;
} M5PrjBallNode;

/* A cell of triangles, the triangles of one patch. 104 bytes. */
typedef struct M5PrjTriCell {
    int32_t face;           /* host-side: face of the cell */
    int32_t patch;          /* host-side: index of the cell within the face */
    int32_t nNodes;         /* host-side: nodes of the ball tree */
    int32_t reserved0;
    uint8_t reserved1[16];
    int32_t nTri;
    M5PrjTri *tris;
    uint8_t reserved2[16];
    double ballRad;         /* bounding ball of the cell; 1e20 or more: none */
    double ballCtr[3];
    M5PrjBallNode *bins;    /* root of the ball tree, or null */
} M5PrjTriCell;

/* The triangulated projection map of one surface. */
typedef struct M5PrjMap {
    int32_t nFaces;
    M5PrjFace *faces;
    M5PrjTriCell **cells;   /* per face, its nPatches cells */
    double box[6];          /* box of the whole map */
    double ballRad;         /* bounding ball; 1e20 or more: none */
    double ballCtr[3];
    int32_t noCull;         /* 1: never cull back-facing triangles */
    void *hostStore;        /* host-side bookkeeping of the map's blocks */
} M5PrjMap;

/* One surface of a surface set. 48 bytes. */
typedef struct M5SrfRec {
    union {
        int32_t id;
        int32_t shapeClass; /* swarf: M5SRF_SIDE_POS .. M5SRF_CURVED */
    };
    int32_t relation;       /* swarf neighbour lists: M5NBR_* */
    union {
        int32_t side;
        int32_t ruleDir;    /* swarf: -1 undecided, 0 rulings along grid rows,
                               1 along grid columns */
    };
    int32_t index;          /* position of the record in its list; reported back
                               as a contact's surface index */
    union {
        int32_t tableIdx;   /* index of the surface in the operation's surface table */
        int32_t infoIdx;    /* swarf: compared with M5SwfParams.driveIdx */
    };
    int32_t reserved;
    M5SrfInfo *info;
    struct M5SrfGrid *grid; /* sample grid of a swarf surface, null none */
    M5PrjMap *map;          /* null: never projected */
} M5SrfRec;

/* ---- tool locations and passes ---------------------------------------- */

/* The contact of a projection; doubles as the cache of the last triangle
 * (a fresh cache has srf, face, cell and tri at -1). 80 bytes. */
typedef struct M5PrjHit {
    int32_t srf;        /* surface index in the projected set, -1 no contact */
    int32_t face;
    int32_t cell;
    int32_t tri;        /* -1 for a trim-edge contact found without a triangle */
    double u;
    double v;
    double pt[3];
    double normal[3];
} M5PrjHit;

/* Crossing of a location with a trim loop of the guide surface. 88 bytes. */
typedef struct M5LoopXing {
    int32_t flag;
    int32_t loop;
    int32_t seg;
    int32_t reserved;
    double frac;
    M5SrfPt loc;
} M5LoopXing;

/* Projection control: the band of mode 8 and the mode used. 72 bytes. */
typedef struct M5PrjCtl {
    double upper;
    double lower;
    double point[3];
    double vec[3];
    int32_t mode;
} M5PrjCtl;

/* Tool-location kinds: below 1 a break. */
enum { M5LOC_BREAK = 0, M5LOC_CUT = 1, M5LOC_KEEP4 = 4, M5LOC_CELL_ENTRY = 5 };

/* One tool location. 328 bytes. */
typedef struct M5ToolLoc {
    int32_t kind;
    int32_t pieceId;    /* part surface the location belongs to, -1 none */
    double param;       /* drive parameter */
    double tip[3];
    double axis[3];     /* unit, from the tip towards the holder */
    double prjDir[3];   /* unit projection direction */
    M5PrjHit hit;
    M5LoopXing xing;
    M5PrjCtl prjCtl;
} M5ToolLoc;

/* A pass: a growable array of tool locations. 80 bytes. */
typedef struct M5Pass {
    int32_t n;
    int32_t cap;
    int32_t inUse;      /* 1 in use, 0 empty; on guide-surface passes the
                           number of mapped curves joined into the pass */
    int32_t dirCode;
    int32_t startKind;
    int32_t endKind;
    M5ToolLoc *locs;
    M5Box box;
} M5Pass;

/* ---- operation parameter and cut-control blocks ----------------------- */

/* The operation parameter block of every non-swarf strategy. 416 bytes. */
typedef struct M5OpParams {
    int32_t dirSelect;      /* iso direction of guide cutting: 0 iso values of v,
                               1 of u, else automatic (the choice written back) */
    int32_t startSideU;
    int32_t startSideV;
    int32_t axisMode;
    double refPoint[3];
    int32_t holderCheck;
    int32_t loopSide;
    double planeAngle;
    double stepDir[3];
    double planeNormal[3];
    double leadAngle;
    double tiltAngle;
    double thirdAngle;
    double analyzeParam;
    double topAllowance;
    double tol;
    M5SrfRec *driveSrf;
    int32_t nPartSrf;
    M5SrfRec *partSrfs;
    int32_t nCheckSrf;
    M5SrfRec *checkSrfs;
    int32_t guideType;
    int32_t guideSense;
    int32_t guideMapLoops;
    int32_t guidePoints;
    double guideRadius;
    double guideAngle;
    double guidePoint[3];
    double guideDir[3];
    double tipShift;
    uint8_t reserved[128];
    int32_t arcFit;
} M5OpParams;

/* The cut-control block. 96 bytes. */
typedef struct M5CutCtl {
    int32_t kind;       /* 0 guide surface, 1 plane cut, 3 drive curve, 8 side cut */
    int32_t oneWay;     /* 0 zigzag, 1 one-way; 3 reverses the spiral result */
    int32_t swarfFlag;
    int32_t stepType;
    double step;
    double reserved0;
    int32_t dirCtl;
    int32_t dirSign;
    double refAxis[3];
    double maxTilt;     /* also the half-angle of the flow and guide cone;
                           none below 0 or above 3.141592653588793 */
    double minTilt;
    double reserved1;
    double maxAngStep;
} M5CutCtl;

/* ---- cut output ------------------------------------------------------- */

/* Move codes handed to the host's cut writers with every cut (the same
 * value twice). */
enum {
    M5MOVE_FREE = -1,           /* clearance, entry and exit moves */
    M5MOVE_APPROACH_LEAD = -2,
    M5MOVE_CUT = -3,            /* cutting moves, near surface links */
    M5MOVE_RETRACT = -4,        /* retract moves, tube retract leads */
    M5MOVE_SWARF_OTHER = -5,
    M5MOVE_APPROACH = -6,       /* approach moves, tube approach leads */
    M5MOVE_LINK = -9,           /* every other link between cuts */
    M5MOVE_RETRACT_LEAD = -14
};

/* Point kinds of M5CutLoc.kind. */
enum {
    M5CUTPT_FREE = 0,
    M5CUTPT_CUT = 1,
    M5CUTPT_APPROACH = 2,
    M5CUTPT_RETRACT = 3,
    M5CUTPT_APPROACH_LEAD = 6
};

/* One point handed to the host's five-axis cut writers. 56 bytes. */
typedef struct M5CutLoc {
    int32_t kind;
    double tip[3];
    double axis[3];     /* unit */
} M5CutLoc;

/* The record of one host cut: a head and one block for each end.
 * Allocated zero-filled. 416 bytes. */
typedef struct M5CutLocData {
    int32_t id;             /* host cut id */
    int32_t level;          /* the writer's level tag */
    int32_t startKind;
    int32_t endKind;
    double startOffset;     /* kept clear before the start along startLeadDir */
    double endOffset;       /* kept clear after the end along endLeadDir */
    double startPt[3];
    double startAxis[3];
    double startLeadDir[3]; /* how the tool comes onto the first point */
    double startOutDir[3];  /* unit, second point to first */
    double startNormal[3];
    M5PrjCtl startPrj;
    double endPt[3];
    double endAxis[3];
    double endLeadDir[3];   /* how the tool leaves the last point */
    double endOutDir[3];    /* unit, point before the last to the last */
    double endNormal[3];
    M5PrjCtl endPrj;
} M5CutLocData;

/* One run of cut-location records; an operation's cut list is an array of
 * runs. 16 bytes. */
typedef struct M5CutLocList {
    int32_t cap;
    int32_t n;
    M5CutLocData *recs;
} M5CutLocList;

/* ---- drive curves ------------------------------------------------------- */

/* One point of a drive curve. 80 bytes. */
typedef struct DcrvPt {
    double s;           /* arc length from the first point */
    double pt[3];
    double tangent[3];  /* unit, direction of travel */
    double axis[3];     /* tool axis at the point; zero when it has none */
} DcrvPt;

/* One drive curve: a polyline with arc lengths and tangents. 96 bytes. */
typedef struct Dcrv {
    int32_t n;          /* points */
    int32_t reserved;   /* 0, not read */
    int32_t side;       /* side code */
    double length;      /* the last point's arc length */
    int32_t ownAxis;    /* non-zero when the points carry their own axes */
    M5Box box;          /* box of the points */
    DcrvPt *pts;        /* host-allocated, owned by the curve */
    double offset;      /* the curve's own extra sideways offset; side and
                           tube cutting read the same value as the arc
                           length at which their first level lies */
} Dcrv;

/* A guide-line point: the layout of M5SrfPt, with the host's cut type in
 * `u`, 0 in `v` and the cut's tool axis in the place of the normal.
 * 64 bytes. */
typedef struct CamPt {
    double u;
    double v;
    double pt[3];
    double normal[3];   /* tool axis */
} CamPt;

/* Capacities of the texts of the drive-curve parameter block. */
enum { M5DCRV_AXIS_TEXT = 32, M5DCRV_START_TEXT = 128, M5DCRV_AXES_TEXT = 256, M5DCRV_OPNAME_TEXT = 64 };

/* The drive-curve parameter block, host-owned: the module writes only
 * `axisText`. Natural layout. 504 bytes. */
typedef struct DcrvParams {
    double tol;                             /* drive-curve tolerance; half of it is the curve tolerance */
    double extraOffset;                     /* added to every sideways offset */
    char axisText[M5DCRV_AXIS_TEXT];        /* tool-axis text; a default is written when empty */
    char startText[M5DCRV_START_TEXT];      /* start point */
    char userAxesText[M5DCRV_AXES_TEXT];    /* user tool axes */
    char refOpName[M5DCRV_OPNAME_TEXT];     /* reference operation, empty for none */
    int32_t sideCode;                       /* side code of curves built from geometry; 2 and 6: no offset */
    int32_t linkMode;                       /* 0 none, 1 order and reverse, 2 chain then order, else order */
} DcrvParams;

/* Flags of GeomCrv. */
enum {
    M5GCRV_SHARED_DATA = 1, /* the data blocks are not the record's own */
    M5GCRV_SECOND_DATA = 2  /* the second data block is present */
};

/* A host curve record of a geometry profile. The attribute block (the
 * curve's own tolerance, then its offset) and the data blocks come from
 * the host allocator; whoever releases the record releases them (the data
 * blocks only when they are the record's own). Natural layout. 48 bytes. */
typedef struct GeomCrv {
    int32_t kind;
    int32_t flags;      /* M5GCRV_* */
    double t0;          /* start parameter */
    double t1;          /* end parameter */
    double *attr;       /* two doubles, or null */
    void *data;         /* the curve's data */
    void *data2;        /* second data block (M5GCRV_SECOND_DATA) */
} GeomCrv;

/* Geometry kind of an entry that yields profile curves. */
enum { M5GEOM_KIND_PROFILE = 217 };

/* A geometry entry of a drive-curve operation: the module reads `name` and
 * `kind`; the rest is the host's. 424 bytes. */
typedef struct DcrvGeomEntry {
    char name[32];
    int32_t kind;
    uint8_t host[388];
} DcrvGeomEntry;

/* The end record of one engraving cut. Natural layout. 152 bytes. */
typedef struct EngrCutEnds {
    double startPt[3];
    double startDir[3];     /* unit, into the cut */
    double startDirXY[3];   /* startDir in the XY plane, z = 0 */
    double endPt[3];
    double endDir[3];       /* unit, from the last point back into the cut */
    double endDirXY[3];     /* direction of travel at the end in the XY plane, z = 0 */
    int32_t id;             /* the host's id of the cut */
} EngrCutEnds;

/* One fitted segment of an engraving polyline. 104 bytes. */
typedef struct EngrArcSeg {
    int32_t type;           /* 0 a line, 1 and 2 an arc of either sense */
    double start[3];
    double end[3];
    double centre[3];
    double normal[3];
} EngrArcSeg;

/* The host's arc data of a fitted arc; the module hands it on unread.
 * 112 bytes. */
typedef struct M5ArcData {
    double host[14];
} M5ArcData;

/* ---- approach, retract and link settings ------------------------------ */

/* One lead description. 64 bytes. */
typedef struct M5AppRetLead {
    int32_t type;           /* -1 no lead, 0..4 plane of the lead's arc */
    double hostValue;       /* not read by the module */
    double len2;            /* length of the straight part */
    double len1;            /* radius of the arc */
    double angles[3];       /* [1] sweep, [2] arc-axis tilt of type 4, radians */
    int32_t zero;
} M5AppRetLead;

/* Approach/retract and link settings, host-filled. 280 bytes. */
typedef struct M5AppRetData {
    int32_t hostFlags[2];   /* approach flag, retract flag (both 1 from the
                               swarf settings) */
    double clearDist;
    union {
        double hostDir[3];
        double appStart[3]; /* approach start point; z above 99999.0 unset */
    };
    M5AppRetLead approach;
    M5AppRetLead retract;
    int32_t linkKind;       /* pass-linker link kind, -1 none */
    uint8_t reserved[60];
    int32_t nearLinkType;
    int32_t farLinkType;
    double linkDistFactor;  /* link distance = 0.02 x factor x tool radius */
    double hostValue;       /* copied by the swarf settings; not read */
    double retractDist;
    double approachDist;
    double linkAngStep;     /* radians */
} M5AppRetData;

/* Retract geometry: kind 7 makes approach and retract follow a tube curve.
 * 16 bytes. */
typedef struct M5AppRetGeom {
    int32_t kind;
    struct Dcrv *crv;
} M5AppRetGeom;

/* Settings of the host's hole check of a move polyline (M5HoleMakeCheck).
 * Natural layout, fixed once. 40 bytes. */
typedef struct M5HoleChkSet {
    int32_t flag;           /* 0 */
    double clear;           /* clearance of the moves at the start of the linking */
    double clear2;          /* the same value again */
    double clearDist;       /* clearance distance of the settings */
    double angStep;         /* link angle step, radians */
} M5HoleChkSet;

/* ---- depth levels, surface slices and cusp poses ----------------------- */

/* The host's level frame of an operation's depth levels (host-owned; the
 * level entries write computed values back into it). Natural layout, fixed
 * once. 120 bytes. The depth levels and the side and tube levels name four
 * fields each their own way; each reader keeps its own unset rule. */
typedef struct M5LevelFrame {
    union {
        int32_t type;   /* level type of the drive-curve levels */
        int32_t kind;   /* side and tube: 3 levels follow the tube curve */
    };
    int32_t spiral;     /* side and tube: non-zero spiral descent */
    int32_t flatEnds;   /* side and tube spiral: keep the first level's paths */
    union {
        int32_t levelFlag;
        int32_t rulingShift; /* swarf levels along the rulings: non-zero shifts
                                each level copy by the level height */
    };
    int32_t count;      /* number of levels; 0 or 1: derived from the step */
    union {
        double step;        /* distance between levels */
        double tolLimit;    /* side cut: a larger tolerance draws a warning */
    };
    union {
        double top;         /* top height; above 1e6 unset */
        double topValue;    /* side and tube: top along the axis; above 1e6 unset */
    };
    union {
        double bottom;      /* bottom height; above 1e10 unset */
        double bottomValue; /* side and tube: bottom along the axis; above 1e6 unset */
    };
    double topPt[3];    /* frame points and axis of swarf and side cutting */
    double bottomPt[3];
    double axis[3];     /* side and tube: unit, from the bottom towards the top */
} M5LevelFrame;

/* The swarf levels read the level frame as their level block. */
typedef M5LevelFrame SwfLevelCtl;

/* The section lines of one plane of a surface-slice grid; the set owns the
 * lines and their points. 16 bytes. */
typedef struct M5SliceSet {
    int32_t cap;
    int32_t n;
    M5MapList *lines;
} M5SliceSet;

/* A tool pose handed to the host's cusp-height function: the contact, the
 * tip, the unit feed direction, a flag and the pose frame, row by row, whose
 * columns are X, Y, the tool axis and zero. 216 bytes. */
typedef struct M5CuspPose {
    M5SrfPt loc;
    double tip[3];
    double feedDir[3];
    uint8_t flag;
    double frame[3][4];
} M5CuspPose;

/* ---- swarf records ---------------------------------------------------- */

/* Shape classes of a swarf surface (M5SrfRec.shapeClass). */
enum {
    M5SRF_SIDE_POS = 0,     /* curved, bent to side +1 across the rulings */
    M5SRF_SIDE_NEG = 1,     /* curved, bent to side -1 across the rulings */
    M5SRF_FLAT = 2,
    M5SRF_CURVED = 3        /* curved, side not determined */
};

/* Relations of a neighbour to its pass surface (M5SrfRec.relation). */
enum { M5NBR_OTHER = 1, M5NBR_CORNER = 3, M5NBR_SMOOTH = 4 };

/* How a drive surface a meets the next one b. */
enum {
    M5JOIN_APART = 0,       /* they do not meet within reach */
    M5JOIN_CORNER_FRONT = 1,/* corner, a on the side of b's normal */
    M5JOIN_SMOOTH = 2,      /* tangential */
    M5JOIN_CORNER_BACK = 3  /* corner, a on the side away from b's normal */
};

/* The sample grid of a surface, host-built: rows[r][c] is the point of row
 * r and column c. 16 bytes. */
typedef struct M5SrfGrid {
    M5SrfPt **rows;         /* nRows row pointers */
    int32_t nCols;          /* points per row */
    int32_t nRows;
} M5SrfGrid;

/* The control nodes of a host surface (GetSrfNodes): the poles of its
 * B-spline form over its parameter box, row by row along u; two host
 * blocks the caller frees. Natural layout, fixed once. 24 bytes. */
typedef struct M5SrfNodes {
    int32_t nU;             /* poles along u */
    int32_t nV;             /* poles along v */
    double *pts;            /* nU x nV poles, x y z each; pole (i, j) at 3 (j nU + i) */
    double *weights;        /* nU x nV weights, in the same order */
} M5SrfNodes;

/* One tool position of a swarf pass. 200 bytes. */
typedef struct SwfCutPt {
    int32_t kind;           /* 1 a pass point; the output's move code comes from it */
    double tip[3];          /* tool tip */
    double top[3];          /* axis point level with the ruling's upper end */
    double axis[3];         /* unit, tip towards holder */
    double toSurf[3];       /* unit, from the tool towards the drive surface */
    double down[3];         /* unit, along the ruling from its upper end to the tip end */
    double axialLen;        /* engaged length along the axis above the tip */
    M5SrfPt contact;        /* u: point number within its pass, v 0, the contact
                               point, normal = toSurf */
} SwfCutPt;

/* The points of one swarf pass; the record owns pts. 24 bytes. */
typedef struct SwfPassPts {
    int32_t n;              /* points in use, never above cap */
    int32_t cap;            /* points allocated */
    int32_t prevPass;       /* pass leading into this one, -1 none */
    int32_t nextPass;       /* pass that follows, -1 none */
    SwfCutPt *pts;
} SwfPassPts;

/* The working record of one ruling position of a pass under construction.
 * Natural layout, fixed once. 224 bytes. */
typedef struct SwfRulePos {
    int32_t degenerate;     /* 1: the ruling is shorter than 1e-6 */
    double axis[3];
    double tip[3];
    double down[3];         /* unit, the tip pushed past the contact end this way */
    double toSurf[3];
    double contact[3];
    double top[3];
    double axialLen;        /* first the ruling's length, then the engaged length */
    M5SrfPt srfContact;     /* drive-surface contact of the latest projection */
} SwfRulePos;

/* The swarf tool: the cutter record and the tool profile offset by each of
 * the operation's three stock offsets. The segment arrays of the profiles
 * are host blocks its owner frees. 256 bytes. */
typedef struct SwfTool {
    double offA;            /* drive surfaces */
    double offB;
    double offC;            /* neighbour and limit surfaces */
    M5ToolProfile profA;
    M5ToolProfile profB;
    M5ToolProfile profC;
    M5MillTool tool;
} SwfTool;

/* One ruling: its ends on the first and on the second rail. 128 bytes. */
typedef struct M5RuleLine {
    M5SrfPt first;
    M5SrfPt second;
} M5RuleLine;

/* The rulings of one drive surface; the set owns lines. 32 bytes. */
typedef struct M5RuleLineSet {
    int32_t flag;           /* -1 built from boundary rails, 0 or 1 from grid rows
                               or columns, 0 while nothing is built */
    int32_t n;
    M5RuleLine *lines;
    double shortest;
    double longest;
} M5RuleLineSet;

/* The host's swarf parameter block (host-owned; the module reads these
 * fields and writes closedChain and levelMode). Natural layout, fixed once.
 * 264 bytes. */
typedef struct M5SwfParams {
    int32_t closedChain;    /* 1: the last drive surface is followed by the first */
    int32_t levelMode;
    int32_t liftMode;
    int32_t uprightAxis;
    int32_t lowerEnd;
    double tol;
    double offA;            /* first stock offset */
    double offB;            /* second stock offset */
    double clearance;
    double endFanLen;
    double startFanLen;
    double extraDepth;
    double overlap;
    double holderGap;
    double fanStep;         /* radians */
    double sideTilt;        /* radians; above pi: none */
    double startPt[3];      /* squared length below 1e-12: not given */
    double refDir[3];
    double axisPlaneN[3];   /* zero: no plane for the axes */
    int32_t nCheck;
    M5PrjMap **checkMap;
    int32_t *checkIdx;
    int32_t nDrive;
    M5SrfRec *drive;        /* in chain order */
    int32_t *driveIdx;      /* compared with M5SrfRec.infoIdx */
    int32_t nStartLim;
    int32_t nEndLim;
    M5SrfRec *startLim;
    M5SrfRec *endLim;
    int32_t arcFit;
} M5SwfParams;

/* A neighbour surface continued past its first and last rulings, across
 * them. Triangle vertices point into the neighbour's grid and into
 * extFirst/extLast. The owner frees the three arrays. Natural layout, fixed
 * once. 40 bytes. */
typedef struct SwfNbrPatch {
    int32_t nPts;           /* grid points along one ruling */
    int32_t nTri;
    double stock;           /* the neighbour's stock offset */
    M5SrfPt *extFirst;      /* nPts points: the first ruling pushed outward */
    M5SrfPt *extLast;       /* nPts points: the last ruling pushed outward */
    M5PrjTri *tris;
} SwfNbrPatch;

/* One lead of the host's swarf approach/retract settings. 48 bytes. */
typedef struct M5SwfLeadSet {
    int32_t type;
    double angles[3];       /* degrees */
    double len1;            /* first length */
    double len2;            /* second length */
} M5SwfLeadSet;

/* The host's swarf operation settings as M5SetSwfAppRet reads them: they
 * begin with the approach/retract run; the rest is the host's. Natural
 * layout, fixed once. 144 bytes. */
typedef struct M5SwfAppRetSet {
    int32_t nearLinkType;
    int32_t farLinkType;
    double linkDistFactor;
    double hostValue;       /* copied unchanged */
    double linkAngle;       /* degrees */
    double retractDist;
    double approachDist;    /* first-approach height */
    M5SwfLeadSet approach;
    M5SwfLeadSet retract;
} M5SwfAppRetSet;

/* The host's operation block as the swarf level sort reads it: it begins
 * with these fields; the rest is the host's. Natural layout, fixed once.
 * 24 bytes. */
typedef struct M5SwfSortCtl {
    int32_t sortFlag;       /* 1: regroup the cut list by level */
    double depth;
    double step;            /* level step */
} M5SwfSortCtl;

/* What the workers of one drive surface's swarf pass need. 208 bytes. */
typedef struct SwfPassCtx {
    double tol;
    int32_t liftMode;
    int32_t levelMode;
    int32_t edgeFlag;
    int32_t uprightAxis;
    double clearance;
    double fanStep;         /* angular step of axis fans, radians */
    int32_t freeTilt;
    double sideTilt;
    int32_t lowerEnd;
    double extraDepth;
    double startPt[3];
    double refDir[3];
    double edgeDir[3];
    int32_t nNear;
    M5SrfRec *near;
    int32_t valid;
    M5SrfRec *drive;
    int32_t nStartNbr;
    M5SrfRec *startNbr;
    int32_t nEndNbr;
    M5SrfRec *endNbr;
} SwfPassCtx;

/* ---- flow lines --------------------------------------------------------- */

/* One rung of a flow line: a pair of corresponding points, one on each
 * guide line. 152 bytes. */
typedef struct M5FlowRung {
    double sA;          /* arc length of line A up to ptA */
    double sB;          /* arc length of line B up to ptB */
    double len;         /* distance between the two points */
    CamPt ptA;
    CamPt ptB;
} M5FlowRung;

/* The flow-line record: host-allocated; its rung array is grown with the
 * host allocator and belongs to the record. 40 bytes. */
typedef struct M5FlowLine {
    int32_t flag;       /* -1: points on a guide line get kind 6, else kind 1 */
    int32_t reserved;
    double minLen;      /* shortest rung */
    double maxLen;      /* longest rung */
    M5FlowRung *rungs;
    int32_t n;          /* rungs in use */
    int32_t cap;        /* rungs allocated */
} M5FlowLine;

/* Capacity of the start-point text of a flow source. */
enum { M5FLOW_START_TEXT = 256 };

/* Where a flow line's guide lines come from (host block, read only).
 * 264 bytes. */
typedef struct M5FlowSrc {
    double length;      /* source length: break and closing distance length/2,
                           start-point and pairing tolerances */
    char startText[M5FLOW_START_TEXT]; /* start point, empty for none */
} M5FlowSrc;

/* ---- layout pins ------------------------------------------------------- */

#ifdef __cplusplus
#define M5_STATIC_ASSERT static_assert
#else
#define M5_STATIC_ASSERT _Static_assert
#endif
#define M5_PIN(T, size) M5_STATIC_ASSERT(sizeof(T) == (size), #T " size")
#define M5_AT(T, f, off) M5_STATIC_ASSERT(offsetof(T, f) == (off), #T "." #f " offset")

M5_PIN(M5MillTool, 136);
M5_AT(M5MillTool, type, 0x00);
M5_AT(M5MillTool, radius, 0x08);
M5_AT(M5MillTool, cornerRad, 0x10);
M5_AT(M5MillTool, length, 0x18);
M5_AT(M5MillTool, taperLen, 0x20);
M5_AT(M5MillTool, taperAng, 0x28);
M5_AT(M5MillTool, shankRad, 0x30);
M5_AT(M5MillTool, shankLen, 0x38);
M5_AT(M5MillTool, radialOff, 0x40);
M5_AT(M5MillTool, effCornerRad, 0x48);
M5_AT(M5MillTool, effRadius, 0x50);
M5_AT(M5MillTool, sinTaper, 0x58);
M5_AT(M5MillTool, cosTaper, 0x60);
M5_AT(M5MillTool, holderName, 0x68);

M5_PIN(M5ToolSeg, 72);
M5_AT(M5ToolSeg, zHi, 0x00);
M5_AT(M5ToolSeg, zLo, 0x08);
M5_AT(M5ToolSeg, kind, 0x10);
M5_AT(M5ToolSeg, radius, 0x18);
M5_AT(M5ToolSeg, rHi, 0x20);
M5_AT(M5ToolSeg, rLo, 0x28);
M5_AT(M5ToolSeg, arcCtrR, 0x30);
M5_AT(M5ToolSeg, arcRad, 0x38);
M5_AT(M5ToolSeg, arcCtrZ, 0x40);

M5_PIN(M5ToolProfile, 32);
M5_AT(M5ToolProfile, top, 0x00);
M5_AT(M5ToolProfile, bottom, 0x08);
M5_AT(M5ToolProfile, nSeg, 0x10);
M5_AT(M5ToolProfile, segs, 0x18);

M5_PIN(M5Box, 48);
M5_AT(M5Box, xmin, 0x00);
M5_AT(M5Box, xmax, 0x08);
M5_AT(M5Box, ymin, 0x10);
M5_AT(M5Box, ymax, 0x18);
M5_AT(M5Box, zmin, 0x20);
M5_AT(M5Box, zmax, 0x28);

M5_PIN(M5SrfPt, 64);
M5_AT(M5SrfPt, u, 0x00);
M5_AT(M5SrfPt, v, 0x08);
M5_AT(M5SrfPt, pt, 0x10);
M5_AT(M5SrfPt, normal, 0x28);

M5_PIN(M5MapPt, 144);
M5_AT(M5MapPt, kind, 0x00);
M5_AT(M5MapPt, axisSrc, 0x04);
M5_AT(M5MapPt, srfIndex, 0x08);
M5_AT(M5MapPt, crvIndex, 0x0c);
M5_AT(M5MapPt, station, 0x10);
M5_AT(M5MapPt, height, 0x18);
M5_AT(M5MapPt, tangent, 0x20);
M5_AT(M5MapPt, prjDir, 0x38);
M5_AT(M5MapPt, loc, 0x50);

M5_PIN(M5LoopInfo, 64);
M5_AT(M5LoopInfo, area, 0x00);
M5_AT(M5LoopInfo, side, 0x08);
M5_AT(M5LoopInfo, spiralMark, 0x0c);
M5_AT(M5LoopInfo, refPt, 0x10);
M5_AT(M5LoopInfo, axis, 0x28);

M5_PIN(M5MapList, 96);
M5_AT(M5MapList, cap, 0x00);
M5_AT(M5MapList, n, 0x04);
M5_AT(M5MapList, flag, 0x08);
M5_AT(M5MapList, reserved, 0x0c);
M5_AT(M5MapList, sLo, 0x10);
M5_AT(M5MapList, sHi, 0x18);
M5_AT(M5MapList, pts, 0x20);
M5_AT(M5MapList, box, 0x28);
M5_AT(M5MapList, loopInfo, 0x58);

M5_PIN(M5PlaneXing, 96);
M5_AT(M5PlaneXing, nIds, 0x00);
M5_AT(M5PlaneXing, ids, 0x04);
M5_AT(M5PlaneXing, station, 0x18);
M5_AT(M5PlaneXing, loc, 0x20);

M5_PIN(M5TubeXing, 104);
M5_AT(M5TubeXing, side, 0x00);
M5_AT(M5TubeXing, nIds, 0x04);
M5_AT(M5TubeXing, ids, 0x08);
M5_AT(M5TubeXing, seg, 0x18);
M5_AT(M5TubeXing, station, 0x20);
M5_AT(M5TubeXing, loc, 0x28);

M5_PIN(M5SrfInfo, 56);
M5_AT(M5SrfInfo, srfObj, 0x00);
M5_AT(M5SrfInfo, stock, 0x08);
M5_AT(M5SrfInfo, reserved0, 0x10);
M5_AT(M5SrfInfo, orient, 0x20);
M5_AT(M5SrfInfo, objIdx, 0x24);
M5_AT(M5SrfInfo, reserved1, 0x28);
M5_AT(M5SrfInfo, srfType, 0x34);

M5_PIN(M5PrjLoop, 32);
M5_AT(M5PrjLoop, pts, 0x00);
M5_AT(M5PrjLoop, nPts, 0x08);
M5_AT(M5PrjLoop, reserved0, 0x0c);
M5_AT(M5PrjLoop, loopId, 0x10);
M5_AT(M5PrjLoop, reserved1, 0x14);

M5_PIN(M5SrfObjHead, 64);
M5_AT(M5SrfObjHead, kind, 0x00);
M5_AT(M5SrfObjHead, srfType, 0x04);
M5_AT(M5SrfObjHead, orient, 0x08);
M5_AT(M5SrfObjHead, degU, 0x0c);
M5_AT(M5SrfObjHead, degV, 0x10);
M5_AT(M5SrfObjHead, closedU, 0x14);
M5_AT(M5SrfObjHead, closedV, 0x18);
M5_AT(M5SrfObjHead, trimLoops, 0x1c);
M5_AT(M5SrfObjHead, domain, 0x20);

M5_PIN(M5PrjEdge, 16);
M5_AT(M5PrjEdge, vertA, 0x00);
M5_AT(M5PrjEdge, vertB, 0x04);
M5_AT(M5PrjEdge, sideA, 0x08);
M5_AT(M5PrjEdge, sideB, 0x0c);

M5_PIN(M5PrjPatch, 104);
M5_AT(M5PrjPatch, edges, 0x00);
M5_AT(M5PrjPatch, verts, 0x08);
M5_AT(M5PrjPatch, nVerts, 0x10);
M5_AT(M5PrjPatch, nEdges, 0x18);
M5_AT(M5PrjPatch, reserved1, 0x1c);
M5_AT(M5PrjPatch, grid, 0x20);
M5_AT(M5PrjPatch, gridCols, 0x28);
M5_AT(M5PrjPatch, gridRows, 0x2c);
M5_AT(M5PrjPatch, reserved2, 0x30);
M5_AT(M5PrjPatch, box, 0x38);

M5_PIN(M5PrjFace, 24);
M5_AT(M5PrjFace, loops, 0x00);
M5_AT(M5PrjFace, patches, 0x08);
M5_AT(M5PrjFace, nLoops, 0x10);
M5_AT(M5PrjFace, nPatches, 0x14);

M5_PIN(M5PrjTriEdge, 16);
M5_AT(M5PrjTriEdge, mark, 0x00);
M5_AT(M5PrjTriEdge, edge, 0x08);

M5_PIN(M5PrjTri, 128);
M5_AT(M5PrjTri, verts, 0x00);
M5_AT(M5PrjTri, edges, 0x18);
M5_AT(M5PrjTri, normal, 0x30);
M5_AT(M5PrjTri, srcIndex, 0x48);
M5_AT(M5PrjTri, reserved1, 0x50);
M5_AT(M5PrjTri, loopId, 0x58);
M5_AT(M5PrjTri, state, 0x5c);
M5_AT(M5PrjTri, ballRad, 0x60);
M5_AT(M5PrjTri, ballCtr, 0x68);

M5_PIN(M5PrjBallNode, 72);
M5_AT(M5PrjBallNode, count, 0x00);
M5_AT(M5PrjBallNode, ids, 0x08);
M5_AT(M5PrjBallNode, radius, 0x10);
M5_AT(M5PrjBallNode, centre, 0x18);
M5_AT(M5PrjBallNode, reserved, 0x30);
M5_AT(M5PrjBallNode, left, 0x38);
M5_AT(M5PrjBallNode, right, 0x40);

M5_PIN(M5PrjTriCell, 104);
M5_AT(M5PrjTriCell, face, 0x00);
M5_AT(M5PrjTriCell, patch, 0x04);
M5_AT(M5PrjTriCell, nNodes, 0x08);
M5_AT(M5PrjTriCell, reserved1, 0x10);
M5_AT(M5PrjTriCell, nTri, 0x20);
M5_AT(M5PrjTriCell, tris, 0x28);
M5_AT(M5PrjTriCell, reserved2, 0x30);
M5_AT(M5PrjTriCell, ballRad, 0x40);
M5_AT(M5PrjTriCell, ballCtr, 0x48);
M5_AT(M5PrjTriCell, bins, 0x60);

M5_PIN(M5PrjMap, 120);
M5_AT(M5PrjMap, nFaces, 0x00);
M5_AT(M5PrjMap, faces, 0x08);
M5_AT(M5PrjMap, cells, 0x10);
M5_AT(M5PrjMap, box, 0x18);
M5_AT(M5PrjMap, ballRad, 0x48);
M5_AT(M5PrjMap, ballCtr, 0x50);
M5_AT(M5PrjMap, noCull, 0x68);
M5_AT(M5PrjMap, hostStore, 0x70);

M5_PIN(M5SrfRec, 48);
M5_AT(M5SrfRec, id, 0x00);
M5_AT(M5SrfRec, relation, 0x04);
M5_AT(M5SrfRec, side, 0x08);
M5_AT(M5SrfRec, index, 0x0c);
M5_AT(M5SrfRec, tableIdx, 0x10);
M5_AT(M5SrfRec, shapeClass, 0x00);
M5_AT(M5SrfRec, ruleDir, 0x08);
M5_AT(M5SrfRec, infoIdx, 0x10);
M5_AT(M5SrfRec, reserved, 0x14);
M5_AT(M5SrfRec, info, 0x18);
M5_AT(M5SrfRec, grid, 0x20);
M5_AT(M5SrfRec, map, 0x28);

M5_PIN(M5PrjHit, 80);
M5_AT(M5PrjHit, srf, 0x00);
M5_AT(M5PrjHit, face, 0x04);
M5_AT(M5PrjHit, cell, 0x08);
M5_AT(M5PrjHit, tri, 0x0c);
M5_AT(M5PrjHit, u, 0x10);
M5_AT(M5PrjHit, v, 0x18);
M5_AT(M5PrjHit, pt, 0x20);
M5_AT(M5PrjHit, normal, 0x38);

M5_PIN(M5LoopXing, 88);
M5_AT(M5LoopXing, flag, 0x00);
M5_AT(M5LoopXing, loop, 0x04);
M5_AT(M5LoopXing, seg, 0x08);
M5_AT(M5LoopXing, reserved, 0x0c);
M5_AT(M5LoopXing, frac, 0x10);
M5_AT(M5LoopXing, loc, 0x18);

M5_PIN(M5PrjCtl, 72);
M5_AT(M5PrjCtl, upper, 0x00);
M5_AT(M5PrjCtl, lower, 0x08);
M5_AT(M5PrjCtl, point, 0x10);
M5_AT(M5PrjCtl, vec, 0x28);
M5_AT(M5PrjCtl, mode, 0x40);

M5_PIN(M5ToolLoc, 328);
M5_AT(M5ToolLoc, kind, 0x00);
M5_AT(M5ToolLoc, pieceId, 0x04);
M5_AT(M5ToolLoc, param, 0x08);
M5_AT(M5ToolLoc, tip, 0x10);
M5_AT(M5ToolLoc, axis, 0x28);
M5_AT(M5ToolLoc, prjDir, 0x40);
M5_AT(M5ToolLoc, hit, 0x58);
M5_AT(M5ToolLoc, xing, 0xa8);
M5_AT(M5ToolLoc, prjCtl, 0x100);

M5_PIN(M5Pass, 80);
M5_AT(M5Pass, n, 0x00);
M5_AT(M5Pass, cap, 0x04);
M5_AT(M5Pass, inUse, 0x08);
M5_AT(M5Pass, dirCode, 0x0c);
M5_AT(M5Pass, startKind, 0x10);
M5_AT(M5Pass, endKind, 0x14);
M5_AT(M5Pass, locs, 0x18);
M5_AT(M5Pass, box, 0x20);

M5_PIN(M5OpParams, 416);
M5_AT(M5OpParams, dirSelect, 0);
M5_AT(M5OpParams, startSideU, 4);
M5_AT(M5OpParams, startSideV, 8);
M5_AT(M5OpParams, axisMode, 12);
M5_AT(M5OpParams, refPoint, 16);
M5_AT(M5OpParams, holderCheck, 40);
M5_AT(M5OpParams, loopSide, 44);
M5_AT(M5OpParams, planeAngle, 48);
M5_AT(M5OpParams, stepDir, 56);
M5_AT(M5OpParams, planeNormal, 80);
M5_AT(M5OpParams, leadAngle, 104);
M5_AT(M5OpParams, tiltAngle, 112);
M5_AT(M5OpParams, thirdAngle, 120);
M5_AT(M5OpParams, analyzeParam, 128);
M5_AT(M5OpParams, topAllowance, 136);
M5_AT(M5OpParams, tol, 144);
M5_AT(M5OpParams, driveSrf, 152);
M5_AT(M5OpParams, nPartSrf, 160);
M5_AT(M5OpParams, partSrfs, 168);
M5_AT(M5OpParams, nCheckSrf, 176);
M5_AT(M5OpParams, checkSrfs, 184);
M5_AT(M5OpParams, guideType, 192);
M5_AT(M5OpParams, guideSense, 196);
M5_AT(M5OpParams, guideMapLoops, 200);
M5_AT(M5OpParams, guidePoints, 204);
M5_AT(M5OpParams, guideRadius, 208);
M5_AT(M5OpParams, guideAngle, 216);
M5_AT(M5OpParams, guidePoint, 224);
M5_AT(M5OpParams, guideDir, 248);
M5_AT(M5OpParams, tipShift, 272);
M5_AT(M5OpParams, reserved, 280);
M5_AT(M5OpParams, arcFit, 408);

M5_PIN(M5CutCtl, 96);
M5_AT(M5CutCtl, kind, 0);
M5_AT(M5CutCtl, oneWay, 4);
M5_AT(M5CutCtl, swarfFlag, 8);
M5_AT(M5CutCtl, stepType, 12);
M5_AT(M5CutCtl, step, 16);
M5_AT(M5CutCtl, reserved0, 24);
M5_AT(M5CutCtl, dirCtl, 32);
M5_AT(M5CutCtl, dirSign, 36);
M5_AT(M5CutCtl, refAxis, 40);
M5_AT(M5CutCtl, maxTilt, 64);
M5_AT(M5CutCtl, minTilt, 72);
M5_AT(M5CutCtl, reserved1, 80);
M5_AT(M5CutCtl, maxAngStep, 88);

M5_PIN(M5CutLoc, 56);
M5_AT(M5CutLoc, kind, 0);
M5_AT(M5CutLoc, tip, 8);
M5_AT(M5CutLoc, axis, 32);

M5_PIN(M5CutLocData, 416);
M5_AT(M5CutLocData, id, 0);
M5_AT(M5CutLocData, level, 4);
M5_AT(M5CutLocData, startKind, 8);
M5_AT(M5CutLocData, endKind, 12);
M5_AT(M5CutLocData, startOffset, 16);
M5_AT(M5CutLocData, endOffset, 24);
M5_AT(M5CutLocData, startPt, 32);
M5_AT(M5CutLocData, startAxis, 56);
M5_AT(M5CutLocData, startLeadDir, 80);
M5_AT(M5CutLocData, startOutDir, 104);
M5_AT(M5CutLocData, startNormal, 128);
M5_AT(M5CutLocData, startPrj, 152);
M5_AT(M5CutLocData, endPt, 224);
M5_AT(M5CutLocData, endAxis, 248);
M5_AT(M5CutLocData, endLeadDir, 272);
M5_AT(M5CutLocData, endOutDir, 296);
M5_AT(M5CutLocData, endNormal, 320);
M5_AT(M5CutLocData, endPrj, 344);

M5_PIN(M5CutLocList, 16);
M5_AT(M5CutLocList, cap, 0);
M5_AT(M5CutLocList, n, 4);
M5_AT(M5CutLocList, recs, 8);

M5_PIN(M5AppRetLead, 64);
M5_AT(M5AppRetLead, type, 0);
M5_AT(M5AppRetLead, hostValue, 8);
M5_AT(M5AppRetLead, len2, 16);
M5_AT(M5AppRetLead, len1, 24);
M5_AT(M5AppRetLead, angles, 32);
M5_AT(M5AppRetLead, zero, 56);

M5_PIN(M5AppRetData, 280);
M5_AT(M5AppRetData, hostFlags, 0);
M5_AT(M5AppRetData, clearDist, 8);
M5_AT(M5AppRetData, hostDir, 16);
M5_AT(M5AppRetData, appStart, 16);
M5_AT(M5AppRetData, approach, 40);
M5_AT(M5AppRetData, retract, 104);
M5_AT(M5AppRetData, linkKind, 168);
M5_AT(M5AppRetData, reserved, 172);
M5_AT(M5AppRetData, nearLinkType, 232);
M5_AT(M5AppRetData, farLinkType, 236);
M5_AT(M5AppRetData, linkDistFactor, 240);
M5_AT(M5AppRetData, hostValue, 248);
M5_AT(M5AppRetData, retractDist, 256);
M5_AT(M5AppRetData, approachDist, 264);
M5_AT(M5AppRetData, linkAngStep, 272);

M5_PIN(DcrvPt, 80);
M5_AT(DcrvPt, s, 0);
M5_AT(DcrvPt, pt, 8);
M5_AT(DcrvPt, tangent, 32);
M5_AT(DcrvPt, axis, 56);

M5_PIN(Dcrv, 96);
M5_AT(Dcrv, n, 0);
M5_AT(Dcrv, reserved, 4);
M5_AT(Dcrv, side, 8);
M5_AT(Dcrv, length, 16);
M5_AT(Dcrv, ownAxis, 24);
M5_AT(Dcrv, box, 32);
M5_AT(Dcrv, pts, 80);
M5_AT(Dcrv, offset, 88);

M5_PIN(CamPt, 64);
M5_AT(CamPt, u, 0);
M5_AT(CamPt, v, 8);
M5_AT(CamPt, pt, 16);
M5_AT(CamPt, normal, 40);

M5_PIN(DcrvParams, 504);
M5_AT(DcrvParams, tol, 0);
M5_AT(DcrvParams, extraOffset, 8);
M5_AT(DcrvParams, axisText, 16);
M5_AT(DcrvParams, startText, 48);
M5_AT(DcrvParams, userAxesText, 176);
M5_AT(DcrvParams, refOpName, 432);
M5_AT(DcrvParams, sideCode, 496);
M5_AT(DcrvParams, linkMode, 500);

M5_PIN(GeomCrv, 48);
M5_AT(GeomCrv, kind, 0);
M5_AT(GeomCrv, flags, 4);
M5_AT(GeomCrv, t0, 8);
M5_AT(GeomCrv, t1, 16);
M5_AT(GeomCrv, attr, 24);
M5_AT(GeomCrv, data, 32);
M5_AT(GeomCrv, data2, 40);

M5_PIN(DcrvGeomEntry, 424);
M5_AT(DcrvGeomEntry, name, 0);
M5_AT(DcrvGeomEntry, kind, 32);

M5_PIN(EngrCutEnds, 152);
M5_AT(EngrCutEnds, startPt, 0);
M5_AT(EngrCutEnds, startDir, 24);
M5_AT(EngrCutEnds, startDirXY, 48);
M5_AT(EngrCutEnds, endPt, 72);
M5_AT(EngrCutEnds, endDir, 96);
M5_AT(EngrCutEnds, endDirXY, 120);
M5_AT(EngrCutEnds, id, 144);

M5_PIN(EngrArcSeg, 104);
M5_AT(EngrArcSeg, type, 0);
M5_AT(EngrArcSeg, start, 8);
M5_AT(EngrArcSeg, end, 32);
M5_AT(EngrArcSeg, centre, 56);
M5_AT(EngrArcSeg, normal, 80);

M5_PIN(M5ArcData, 112);

M5_PIN(M5AppRetGeom, 16);
M5_AT(M5AppRetGeom, kind, 0);
M5_AT(M5AppRetGeom, crv, 8);

M5_PIN(M5HoleChkSet, 40);
M5_AT(M5HoleChkSet, flag, 0);
M5_AT(M5HoleChkSet, clear, 8);
M5_AT(M5HoleChkSet, clear2, 16);
M5_AT(M5HoleChkSet, clearDist, 24);
M5_AT(M5HoleChkSet, angStep, 32);

M5_PIN(M5LevelFrame, 120);
M5_AT(M5LevelFrame, type, 0);
M5_AT(M5LevelFrame, spiral, 4);
M5_AT(M5LevelFrame, flatEnds, 8);
M5_AT(M5LevelFrame, levelFlag, 12);
M5_AT(M5LevelFrame, rulingShift, 12);
M5_AT(M5LevelFrame, count, 16);
M5_AT(M5LevelFrame, step, 24);
M5_AT(M5LevelFrame, top, 32);
M5_AT(M5LevelFrame, bottom, 40);
M5_AT(M5LevelFrame, topPt, 48);
M5_AT(M5LevelFrame, bottomPt, 72);
M5_AT(M5LevelFrame, axis, 96);
M5_AT(M5LevelFrame, kind, 0);
M5_AT(M5LevelFrame, tolLimit, 24);
M5_AT(M5LevelFrame, topValue, 32);
M5_AT(M5LevelFrame, bottomValue, 40);

M5_PIN(M5SliceSet, 16);
M5_AT(M5SliceSet, cap, 0);
M5_AT(M5SliceSet, n, 4);
M5_AT(M5SliceSet, lines, 8);

M5_PIN(M5CuspPose, 216);
M5_AT(M5CuspPose, loc, 0);
M5_AT(M5CuspPose, tip, 64);
M5_AT(M5CuspPose, feedDir, 88);
M5_AT(M5CuspPose, flag, 112);
M5_AT(M5CuspPose, frame, 120);

M5_PIN(SwfPassCtx, 208);
M5_AT(SwfPassCtx, fanStep, 32);
M5_AT(SwfPassCtx, startPt, 72);
M5_AT(SwfPassCtx, near, 152);
M5_AT(SwfPassCtx, endNbr, 200);
M5_AT(SwfPassCtx, tol, 0);
M5_AT(SwfPassCtx, liftMode, 8);
M5_AT(SwfPassCtx, levelMode, 12);
M5_AT(SwfPassCtx, edgeFlag, 16);
M5_AT(SwfPassCtx, uprightAxis, 20);
M5_AT(SwfPassCtx, clearance, 24);
M5_AT(SwfPassCtx, freeTilt, 40);
M5_AT(SwfPassCtx, sideTilt, 48);
M5_AT(SwfPassCtx, lowerEnd, 56);
M5_AT(SwfPassCtx, extraDepth, 64);
M5_AT(SwfPassCtx, refDir, 96);
M5_AT(SwfPassCtx, edgeDir, 120);
M5_AT(SwfPassCtx, nNear, 144);
M5_AT(SwfPassCtx, valid, 160);
M5_AT(SwfPassCtx, drive, 168);
M5_AT(SwfPassCtx, nStartNbr, 176);
M5_AT(SwfPassCtx, startNbr, 184);
M5_AT(SwfPassCtx, nEndNbr, 192);

/* swarf records */
M5_PIN(M5SrfGrid, 16);
M5_AT(M5SrfGrid, rows, 0x00);
M5_AT(M5SrfGrid, nCols, 0x08);
M5_AT(M5SrfGrid, nRows, 0x0c);

M5_PIN(M5SrfNodes, 24);
M5_AT(M5SrfNodes, nU, 0);
M5_AT(M5SrfNodes, nV, 4);
M5_AT(M5SrfNodes, pts, 8);
M5_AT(M5SrfNodes, weights, 16);

M5_PIN(SwfCutPt, 200);
M5_AT(SwfCutPt, kind, 0);
M5_AT(SwfCutPt, tip, 8);
M5_AT(SwfCutPt, top, 32);
M5_AT(SwfCutPt, axis, 56);
M5_AT(SwfCutPt, toSurf, 80);
M5_AT(SwfCutPt, down, 104);
M5_AT(SwfCutPt, axialLen, 128);
M5_AT(SwfCutPt, contact, 136);

M5_PIN(SwfPassPts, 24);
M5_AT(SwfPassPts, n, 0);
M5_AT(SwfPassPts, cap, 4);
M5_AT(SwfPassPts, prevPass, 8);
M5_AT(SwfPassPts, nextPass, 12);
M5_AT(SwfPassPts, pts, 16);

M5_PIN(SwfRulePos, 224);
M5_AT(SwfRulePos, degenerate, 0);
M5_AT(SwfRulePos, axis, 8);
M5_AT(SwfRulePos, tip, 32);
M5_AT(SwfRulePos, down, 56);
M5_AT(SwfRulePos, toSurf, 80);
M5_AT(SwfRulePos, contact, 104);
M5_AT(SwfRulePos, top, 128);
M5_AT(SwfRulePos, axialLen, 152);
M5_AT(SwfRulePos, srfContact, 160);

M5_PIN(SwfTool, 256);
M5_AT(SwfTool, offA, 0);
M5_AT(SwfTool, offB, 8);
M5_AT(SwfTool, offC, 16);
M5_AT(SwfTool, profA, 24);
M5_AT(SwfTool, profB, 56);
M5_AT(SwfTool, profC, 88);
M5_AT(SwfTool, tool, 120);

M5_PIN(M5RuleLine, 128);
M5_AT(M5RuleLine, first, 0);
M5_AT(M5RuleLine, second, 64);

M5_PIN(M5RuleLineSet, 32);
M5_AT(M5RuleLineSet, flag, 0);
M5_AT(M5RuleLineSet, n, 4);
M5_AT(M5RuleLineSet, lines, 8);
M5_AT(M5RuleLineSet, shortest, 16);
M5_AT(M5RuleLineSet, longest, 24);

M5_PIN(M5SwfParams, 264);
M5_AT(M5SwfParams, closedChain, 0);
M5_AT(M5SwfParams, levelMode, 4);
M5_AT(M5SwfParams, liftMode, 8);
M5_AT(M5SwfParams, uprightAxis, 12);
M5_AT(M5SwfParams, lowerEnd, 16);
M5_AT(M5SwfParams, tol, 24);
M5_AT(M5SwfParams, offA, 32);
M5_AT(M5SwfParams, offB, 40);
M5_AT(M5SwfParams, clearance, 48);
M5_AT(M5SwfParams, endFanLen, 56);
M5_AT(M5SwfParams, startFanLen, 64);
M5_AT(M5SwfParams, extraDepth, 72);
M5_AT(M5SwfParams, overlap, 80);
M5_AT(M5SwfParams, holderGap, 88);
M5_AT(M5SwfParams, fanStep, 96);
M5_AT(M5SwfParams, sideTilt, 104);
M5_AT(M5SwfParams, startPt, 112);
M5_AT(M5SwfParams, refDir, 136);
M5_AT(M5SwfParams, axisPlaneN, 160);
M5_AT(M5SwfParams, nCheck, 184);
M5_AT(M5SwfParams, checkMap, 192);
M5_AT(M5SwfParams, checkIdx, 200);
M5_AT(M5SwfParams, nDrive, 208);
M5_AT(M5SwfParams, drive, 216);
M5_AT(M5SwfParams, driveIdx, 224);
M5_AT(M5SwfParams, nStartLim, 232);
M5_AT(M5SwfParams, nEndLim, 236);
M5_AT(M5SwfParams, startLim, 240);
M5_AT(M5SwfParams, endLim, 248);
M5_AT(M5SwfParams, arcFit, 256);

M5_PIN(SwfNbrPatch, 40);
M5_AT(SwfNbrPatch, nPts, 0);
M5_AT(SwfNbrPatch, nTri, 4);
M5_AT(SwfNbrPatch, stock, 8);
M5_AT(SwfNbrPatch, extFirst, 16);
M5_AT(SwfNbrPatch, extLast, 24);
M5_AT(SwfNbrPatch, tris, 32);

M5_PIN(M5SwfLeadSet, 48);
M5_AT(M5SwfLeadSet, type, 0);
M5_AT(M5SwfLeadSet, angles, 8);
M5_AT(M5SwfLeadSet, len1, 32);
M5_AT(M5SwfLeadSet, len2, 40);

M5_PIN(M5SwfAppRetSet, 144);
M5_AT(M5SwfAppRetSet, nearLinkType, 0);
M5_AT(M5SwfAppRetSet, farLinkType, 4);
M5_AT(M5SwfAppRetSet, linkDistFactor, 8);
M5_AT(M5SwfAppRetSet, hostValue, 16);
M5_AT(M5SwfAppRetSet, linkAngle, 24);
M5_AT(M5SwfAppRetSet, retractDist, 32);
M5_AT(M5SwfAppRetSet, approachDist, 40);
M5_AT(M5SwfAppRetSet, approach, 48);
M5_AT(M5SwfAppRetSet, retract, 96);

M5_PIN(M5SwfSortCtl, 24);
M5_AT(M5SwfSortCtl, sortFlag, 0);
M5_AT(M5SwfSortCtl, depth, 8);
M5_AT(M5SwfSortCtl, step, 16);
/* end of swarf records */

M5_PIN(M5FlowRung, 152);
M5_AT(M5FlowRung, sA, 0x00);
M5_AT(M5FlowRung, sB, 0x08);
M5_AT(M5FlowRung, len, 0x10);
M5_AT(M5FlowRung, ptA, 0x18);
M5_AT(M5FlowRung, ptB, 0x58);

M5_PIN(M5FlowLine, 40);
M5_AT(M5FlowLine, flag, 0x00);
M5_AT(M5FlowLine, minLen, 0x08);
M5_AT(M5FlowLine, maxLen, 0x10);
M5_AT(M5FlowLine, rungs, 0x18);
M5_AT(M5FlowLine, n, 0x20);
M5_AT(M5FlowLine, cap, 0x24);

M5_PIN(M5FlowSrc, 264);
M5_AT(M5FlowSrc, length, 0x00);
M5_AT(M5FlowSrc, startText, 0x08);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MILL5_RECORDS_H */
