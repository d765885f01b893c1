// Internals shared by the projection, refinement and output files.
#ifndef MILL5_SRC_AREACLN_M5AREACLN_H
#define MILL5_SRC_AREACLN_M5AREACLN_H

#include "mill5/records.h"

// How far a segment box is widened in x and y.
enum M5BoxWiden { M5WIDEN_TOL = 0, M5WIDEN_EXTENT = 1, M5WIDEN_TWICE = 2 };

// Width of the segment boxes of a projection mode (after its replacement).
M5BoxWiden M5ModeWiden(int mode);

// Fills `boxes` (profile->nSeg boxes of six doubles) with the boxes of the
// profile's segments standing on `tip` along `axis`, each widened in x and
// y by tol, the segment's radial extent or twice it.
void M5SegBoxes(const M5ToolProfile *profile, const double axis[3], const double tip[3], M5BoxWiden widen,
                double tol, double (*boxes)[6]);

// True when |dir.z| is within 1e-9 of 1.
bool M5DirVertical(const double dir[3]);


// ---- slicing by a plane, and line utilities --------------------------------

// 1 when the box (M5Box order) meets the plane within tol, 0 when it lies
// wholly on one side farther than tol.
int M5BoxPlaneChk(const double normal[3], const double point[3], const double box[6], double tol);
// Crossing of the segment a-b with the plane: 0 with where 0 (inside), 1 (at
// a), 2 (at b) or -1 (the segment lies in the plane, `x` not written); 1
// when it does not cross.
int M5SegPlaneXpt(double tol, const double normal[3], const double point[3], const M5SrfPt *a, const M5SrfPt *b,
                  M5SrfPt *x, int *where);
// Section lines of one patch by the plane through P, appended to the
// caller's growing line array; stations run along P->Q ((0,0,1) when Q is
// null). 0, 1 for a degenerate station direction, 3 on user abort, else the
// allocator's code.
int M5PatchPlaneXLines(const M5PrjPatch *patch, const double normal[3], const double P[3], const double *Q,
                       const void *extra, double tol, int *cap, int *count, M5MapList **lines);
// Section lines of every patch of a surface's map that the plane meets;
// added lines get flag 1 and their points srfIndex. The first failing patch
// cut's result, else 0.
int M5SrfPlaneXLines(int srfIndex, const M5PrjMap *map, const double normal[3], const double P[3],
                     const double *Q, const void *extra, double tol, int *cap, int *count, M5MapList **lines);
// 1 when line b runs along line a within tol / 2, else 0.
int M5DrLineOnLine(double tol, const void *unused, const M5MapList *a, const M5MapList *b);
// Reverses a line's points in place.
void M5MapListReverse(M5MapList *line);
// Appends b's points from `start` on to a and empties b (points and loop
// information freed). 0, or the allocator's code (logged).
int M5MapListMerge(M5MapList *a, M5MapList *b, int start);
// Empties every line of the array that runs along another line over a
// station range inside that line's (ranges compared with slack 0.01 tol;
// lines shorter than that take no part).
void M5DropDupLines(double tol, const double dir[3], M5MapList *lines, int count);
// Length of a line's station range (the line has points).
inline double M5LineRange(const M5MapList &l) {
    double d = l.pts[l.n - 1].station - l.pts[0].station;
    return d < 0 ? -d : d;
}
// Frees every line's points and loop information, then the array.
void M5MapListsFree(M5MapList **lines, int count);
// Resizes a caller's line array to `newCap` records (a null array is
// allocated), the new records zero-filled. 0, or the allocator's code.
int M5MapListsRoom(int *cap, M5MapList **lines, long long newCap);

// The drive line of one plane through the part surfaces: slice lines
// joined along the station P->Q, breaks marked, cut at the highest station
// when the tilt limit is below a right angle. 0, or the slicer's or the
// allocator's code.
int M5PlaneDrLine(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const double normal[3],
                  const double P[3], const double Q[3], const double dir[3], double tol, double tiltLimit,
                  M5MapList *line);

// ---- holder clearance ------------------------------------------------------

// Radius and length of what stands above the cutter: the tool's holder
// from the CAM database when `holderName` is not blank and names a holder
// (kind 244 under the root index of RgTargObj: half the first layer's
// diameter and its length), else the shank (`shankRad`, and `shankLen` +
// `shankExtra`). 0, or the host query's code (the sizes are not set then).
int M5HolderSize(const M5MillTool *tool, double shankExtra, double *hr, double *hl);

// Status of the holder check for a host look-up that failed with code 1,
// which as a result would read as "axis turned".
constexpr int M5_HOLDER_HOST_ONE = -1;

// Checks the holder (or the shank) standing on `tip` along the unit `axis`
// against the part and check surfaces of `params`; the host checks may turn
// `axis` in place. 1 when the axis changed by 1e-6 or more in some
// component, 0 when not (also when nothing needs checking and for a null
// argument); a failing holder look-up returns its host code before any test,
// with M5_HOLDER_HOST_ONE in place of a code of 1. `cut` is not read.
int RkM5HolderChkSrfs(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                      const M5CutCtl *cut, const double tip[3], double axis[3]);

// Gives the points of a section profile that lie under an overhang, where
// a holder standing straight up along `ref` (unit) would hit, their own
// projection direction (`prjDir`, mark `axisSrc` 1) leaning the tool out of
// the opening. 0, the host code of a failing holder look-up (before any
// point is touched), or 1 for a null tool, parameter block or direction.
// `profile`, `cut` and `levelAxis` are not read.
int RkM5HolderTilt(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                   const M5CutCtl *cut, const double ref[3], const double *levelAxis, M5MapList *line);


// ---- refinement of tool locations ---------------------------------------

// The check-surface half of the refiners' two-set projection.
struct M5PrjTwoSet {
    double tol;                      // operation tolerance
    double prjTol;                   // projection tolerance
    const M5OpParams *params;        // part and check surface sets
    const M5ToolProfile *checkProf;  // the check-surface profile (no segments: no check surfaces)
    const M5PrjCtl *limit;
};

// The profile offset by the first check surface's stock, made only when the
// operation has check surfaces (otherwise `copy` is left without segments).
// 0, or the host's code.
int M5CheckProfileMake(const M5ToolProfile *profile, const M5OpParams *params, M5ToolProfile *copy);
void M5CheckProfileFree(M5ToolProfile *copy);
// Projects onto the check surfaces after the part projection (distance *d,
// contact *hit, `partFound`): the check contact counts when nearer by more
// than 1e-12 or when the part gave none, and replaces the contact (its srf
// raised by the part count) when nearer by more than tol. 0, or the
// projection's code (3 abort).
int M5PrjCheckSet(const M5PrjTwoSet &s, int mode, const double axis[3], const double tip[3], const double dir[3],
                  bool partFound, double *d, M5PrjHit *hit, M5PrjHit *cache);

// The last location between a (on the part) and b at which the tool still
// rests on the part surfaces before its contact passes to a check surface.
// 0 (out untouched when a's contact is on a check surface or the pieces
// differ), 1 for a null argument, or the code of a failed offset copy,
// projection or abort.
int RkM5RefineLocPair(const M5ToolProfile *profile, const M5OpParams *params, const M5ToolLoc *a,
                      const M5ToolLoc *b, M5ToolLoc *out);

// Refines a location list: inserts re-projected locations where a move of
// at least 2.2 tool radii enters surface cells and where the axis turns by
// more than cutCtl->maxAngStep. The output runs from in[n-1] back to in[0];
// a null *out is allocated (n + 100); the caller frees it, also after a
// failure. 0, 3 abort, or a host or allocator code.
int RkM5CutRefine(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                  const double ref[3], int kind, int mode, const M5PrjCtl *limit, int leadFlag, int n,
                  const M5ToolLoc *in, int *cap, int *nOut, M5ToolLoc **out);
// Distances from a's tip along the move to b's tip at which the tool enters
// a surface cell (ascending), and the surface of each entry in the order
// found (check surfaces numbered after the part surfaces) when srfIds is
// not null. Both arrays are the caller's; null when n is 0. 0, the
// allocator's code or an abort.
int RkM5MoveCrossDist(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *partSrfs, int nCheck,
                      const M5SrfRec *checkSrfs, const M5ToolLoc *a, const M5ToolLoc *b, int *n, double **dists,
                      int **srfIds);
// Appends to the output the axis-step locations from b (its last location)
// towards a, then a, under the on-surface filter when onSurface is 1.
int RkM5AxisStepInsrt(double tol, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *cutCtl,
                      const M5ToolLoc *a, const M5ToolLoc *b, int kind, int mode, const M5PrjCtl *limit,
                      int leadFlag, int onSurface, int *cap, int *nOut, M5ToolLoc **out);

// ---- reduction of tool locations -------------------------------------------

// Pushes onto the reduction's pending stack the re-projected locations where
// the accepted move from P to C enters surface cells, the one nearest to P
// last (kind 5 when it rests on a part surface). `offset` is the check-surface
// profile (no segments: no check surfaces); modes 0 and 2 become 1 for
// directions whose z is below zLimit. 0 after inserting, 1 when there is
// nothing to insert, 3 on abort, else a projection's or the allocator's code.
int RkM5CellCrossInsrt(double tol, const M5ToolProfile *profile, const M5ToolProfile *offset,
                       const M5OpParams *params, const M5CutCtl *cutCtl, int mode, int leadFlag, double zLimit,
                       const M5PrjCtl *limit, const M5ToolLoc *P, const M5ToolLoc *C, int *cap, int *count,
                       M5ToolLoc **stack);

// The corner of a step from P to C that runs along P's projection
// direction: M stands on the projection line of the deeper end, at the
// level of the other, with that end's axis, param and pieceId and P's
// direction; *depth is minus the step's depth. 0 when the step lies within
// tolA across the direction (no corner), else 1.
int M5StepCorner(const M5ToolLoc &P, const M5ToolLoc &C, double tolA, M5ToolLoc *M, double *depth);

// ---- projected linking move ------------------------------------------------

// A straight move from a to b laid onto the part and check surfaces: the
// output (allocated or resized to 50, grown as needed) runs from a to b with
// projected middle and corner locations. 0; the abort hook's answer, 3, or
// an allocator or offset code, with *nOut 0 and *out freed.
int RkM5PrjLinkMove(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *part, int nCheck,
                    const M5SrfRec *check, int linkKind, int mode, const M5PrjCtl *limit, double maxAng,
                    const double dir[3], const M5ToolLoc *a, const M5ToolLoc *b, int *nOut, M5ToolLoc **out);


// ---- drive line to tool locations -----------------------------------------

// Turns a drive line into tool locations under the operation's tool-axis
// mode: the tool lowered onto the part and then the check surfaces at every
// drive point, the locations gathered per surface piece, each piece refined
// and reduced before it is appended. F0 and G0 (both or neither) are the
// plane's normal and in-plane direction. The output (allocated when null,
// else grown) is the caller's. 0; the abort hook's answer or 3; the code of
// the offset copy, the holder tilt or check, a projection, the refinement,
// the reduction or the allocator; 1 when the fixed axis cannot be brought
// into the tilt cone.
int M5DrLineToLocs(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                   const M5CutCtl *cut, const double *F0, const double *G0, M5MapList *line, int *count, int *cap,
                   M5ToolLoc **locs);

// ---- gap bridging of passes -------------------------------------------------

// The form of the projected linking move (RkM5PrjLinkMove).
using M5LinkMoveFn = int (*)(double tol, const M5ToolProfile *profile, int nPart, const M5SrfRec *part, int nCheck,
                             const M5SrfRec *check, int linkKind, int mode, const M5PrjCtl *limit, double maxAng,
                             const double dir[3], const M5ToolLoc *a, const M5ToolLoc *b, int *nOut,
                             M5ToolLoc **out);

// What distinguishes the plane passes from the drive-curve passes inside the
// shared frame: closeness of locations (tips and contacts, or contacts
// only), the projection direction of a lead point (kind-8 rule, or the
// interpolated direction) and the link's end parameters (as interpolated, or
// 0 and 1).
enum class M5GapRules { Plane, Curve };

// The frame shared by the builders that turn a location list into one pass:
// the output with its growth, lead points 0.1 R inside a stretch, the link
// move between them or a break where none can be made, breaks and resumes
// at check surfaces refined to the transition. The builders walk the list
// and decide where stretches and gaps lie.
struct M5GapFrame {
    M5GapRules rules = M5GapRules::Plane;
    const M5ToolProfile *profile = nullptr;
    const M5OpParams *params = nullptr;
    const M5CutCtl *cut = nullptr;
    M5LinkMoveFn link = nullptr;
    const M5ToolLoc *in = nullptr;  // the list, n locations
    int n = 0;
    double tol = 0, leadLen = 0, flank = 0;
    double linkDir[3] = {0, 0, 0};
    M5Pass *pass = nullptr;         // output: *out with the pass's cap, m locations
    M5ToolLoc **out = nullptr;
    int m = 0;

    M5GapFrame() = default;
    M5GapFrame(const M5GapFrame &) = delete;
    M5GapFrame &operator=(const M5GapFrame &) = delete;
    ~M5GapFrame();

    // Fixes the call's values from the tolerance, the tool's corner
    // (radialOff + cornerRad) and the reference axis, sizes the output for n
    // locations and makes the check profile. 0, or the allocator's or the
    // offset's code.
    int begin(const M5MillTool *tool);

    bool isCheck(const M5ToolLoc &l) const { return l.hit.srf >= params->nPartSrf; }
    static bool own(const M5ToolLoc &l) { return l.pieceId == l.hit.srf; }
    static bool ownOf(const M5ToolLoc &l, int piece) { return l.pieceId == piece && l.hit.srf == piece; }
    static bool isBreak(int kind) { return kind < 1; }
    bool close(const M5ToolLoc &a, const M5ToolLoc &b) const;
    M5ToolLoc &last() { return (*out)[m - 1]; }

    // Appends a copy of `loc` (growing to m + extra + 100 when full).
    int append(const M5ToolLoc &loc, int extra = 1);
    // The first index from i on whose contact lies below the flank limit up
    // the tool axis; i when there is none.
    int flankSkip(int i) const;
    // Appends in[i] (after in[i-1] when that is a check contact and in[i] is
    // not a first check contact) and, with check surfaces, refines the break
    // where the tool reaches a check surface or the resume where it leaves
    // it. 0, or the refinement's code.
    int appendPlain(int i, bool firstCheck);
    // Drops trailing outputs that repeat the last one.
    void dropTrailing();
    // Bridges the gap from the last output to in[i] by a link between lead
    // points, or breaks the pass before in[i]. 0, or the code of a lead
    // projection or of a link that failed other than by finding no path.
    int bridge(int i);
    // The location `d` from X toward Y, projected onto the part and check
    // surfaces. 0, or the projection's code.
    int leadPoint(const M5ToolLoc &X, const M5ToolLoc &Y, double d, M5ToolLoc *res);

private:
    M5ToolProfile checkProf_{};
    M5PrjHit partHit_{}, checkHit_{};
    M5ToolLoc *linkLocs_ = nullptr;
    int nLink_ = 0;
};

// One pass of the tool locations of a plane: the stretches where the tool
// touches its own section's surface, gaps bridged by projected links, breaks
// where the tool reaches check surfaces. D (or, when null, the tangent of
// the line's last point) is the drive direction. 1 for fewer than two
// locations; 0; else the allocator's, the offset's, the abort hook's, a
// projection's, the refinement's or a failing link's code. The pass's n is
// set on success; its array (cap kept in the pass) is the caller's.
int M5PlnLocsToPass(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                    const M5CutCtl *cut, const double *unused, const double *D, const M5MapList *line, int n,
                    const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs);
// The same with the given link move in place of RkM5PrjLinkMove.
int M5PlnLocsToPassVia(M5LinkMoveFn link, const M5ToolProfile *profile, const M5MillTool *tool,
                       const M5OpParams *params, const M5CutCtl *cut, const double *unused, const double *D,
                       const M5MapList *line, int n, const M5ToolLoc *locs, M5Pass *pass, M5ToolLoc **passLocs);

// ---- cusp-height step across a pass ---------------------------------------

// The walk from a contact along S (length `step`) over the section of the
// part surfaces by the plane through the contact normal to F: the contact
// first, then the section points of rising station, the last point of each
// line taken with kind 2. *walk is allocated, or resized when not null;
// empty (count 0) when the plane meets nothing. 0, or the allocator's code
// (the walk freed).
int M5CuspSectionWalk(int nSrf, const M5SrfRec *srfs, const double D[3], const double F[3], const double S[3],
                      const M5SrfPt *contact, double step, double tol, int *nUsed, int *count, M5MapPt **walk);
// Places the tool at walk points nearer and nearer to the reference pose
// until the host's cusp height is within tol; *step becomes the accepted
// station (kept when the full length is accepted, tol when none is). 0; 1
// when no walk point can be had for a shrunken station; 3 abort; else the
// offset copy's code.
int M5CuspStepSearch(const M5ToolProfile *profile, const M5MillTool *cutter, const M5OpParams *params,
                     const M5CutCtl *cut, const double axis0[3], const M5CuspPose *ref, const double S[3], int count,
                     const M5MapPt *walk, double *step);
// The largest step from a finished pass (F feed, S across, D projection
// direction) whose cusp stays within tol, over nSamples sampled locations;
// *step is in the largest step wanted, out the step found. 0 (also with no
// step or no sample); 1 when S . (F x D) vanishes; else the search's code.
int RkM5CuspStep(const M5ToolProfile *profile, const M5MillTool *cutter, const M5OpParams *params,
                 const M5CutCtl *cut, const double F[3], const double S[3], const double D[3], const M5Pass *pass,
                 int nSamples, double *step);

// ---- linking of plane-cut passes ------------------------------------------

// The half-circle turn from E (end of one pass) to F (start of the next) in
// a horizontal plane, with a straight piece along the unit pass direction w
// that levels the two ends first (or last); w2 fixes the turning sense.
// The list is checked as a lead and handed to the caller (*n 0 when the
// check rejects it). 0 with *n 0 and *out null when no turn fits; 1 for a
// tolerance that is not positive or a step count that would not fit; else
// the allocator's, the axis insertion's or the lead check's code (nothing
// written). The two untyped pointers are not read.
int RkM5PlnRlink(const M5ToolProfile *profile, const void *tool, const M5OpParams *params, const M5CutCtl *cut,
                 const void *links, const M5ToolLoc *E, const M5ToolLoc *F, const double w[3], const double w2[3],
                 int *n, M5ToolLoc **out);

// ---- depth splitting and plane-cut levels ----------------------------------

// Splits a pass at height z: `pass` keeps what lies at or above z (the
// stretches below raised onto z with keepBelow, else cut out with a -1
// break), `below` receives what lies below, bounded by crossings of kind -2
// (going down) and -3 (coming up), with inUse 1 + its inner breaks. The
// first argument is not read. 0; 1 for a crossing between two ends of one
// height; else the allocator's code (logged); on failure both passes stay.
int RkM5PlnZsplit(double unused, double z, int keepBelow, M5Pass *pass, M5Pass *below);
// The plane cut's depth levels: every pass split level by level from the
// bottom of the level frame up and each level's pieces written as cuts
// (tags 1 up from the bottom); *out gets the cut list with the top level
// first. The frame's unset bottom, top and a step below tol are written
// back. 0; 1 when no cut was written; else the code of a split, a write or
// the allocator (the records written are freed; the host cuts stay).
int RkM5PlnLevels(const void *unused1, const void *unused2, const M5OpParams *params, const M5CutCtl *cut,
                  const void *unused3, M5LevelFrame *frame, void *context, int nPass, M5Pass *passes, int *outCount,
                  M5CutLocList **out, double box[6]);

// ---- cut writers of leads, moves and links ----------------------------------

// Start indices and directions of an arc-fitted list of m points as the
// records need them: the first 0, rising, each below the last point.
bool M5ArcFitStartsValid(int nCuts, const int *ids, const int *starts, const double *sDirs, const double *eDirs,
                         int m);
// Makes room for `extra` more runs in a cut list of `count` runs (capacity
// *cap): raised to count + max(100, extra), the new runs zeroed; a null
// list is allocated. 0, or 2 with the list as it was.
int M5CutListRoom(int *cap, int count, M5CutLocList **list, int extra);
// Writes n host points as one cut with the move codes codeA, codeB (or, with
// arcFit, as the arc fitter's cuts within tol) and appends one run of one
// zero-filled record per host cut to the cut list (*cap, *count, *list):
// id, ends, lead directions (startDir for the first cut, endDir for the
// last, the fitter's between) and projection blocks. `box` is widened by
// the tips. 0 (also for n < 2: nothing written); 2 an allocation failed;
// -1 a host writer failed. On failure box is untouched and runs appended
// before stay in the list.
int M5AddCutLocData(int n, const M5CutLoc *points, void *context, const double startDir[3], const double endDir[3],
                    const M5PrjCtl *startPrj, const M5PrjCtl *endPrj, double tol, int arcFit, int codeA, int codeB,
                    int *cap, int *count, M5CutLocList **list, double box[6]);
// Writes n tool locations as a cut through M5AddCutLocData, with the point
// kind of the move code (-2 approach lead, -4 retract, -6 approach, else
// cut), lead directions minus the first and last axes and the first and
// last locations' projection blocks. 0 (also for n < 2), else its status
// or the allocator's.
int M5AddAppRetCut(int n, const M5ToolLoc *locs, void *context, double tol, int arcFit, int moveCode, int code2,
                   int *cap, int *count, M5CutLocList **list, double box[6]);
// Tool axis at the far end of a tube lead from tip: towards the reference
// point (kept at least two tool radii up the clearance direction), within
// the cut control's tilt cone about refAxis.
void Loc_LeadEndAxis(const M5ToolProfile *profile, const M5MillTool *tool, const M5OpParams *params,
                     const M5CutCtl *cutCtl, const double tip[3], double axisOut[3]);
// The foot of pt on the tube curve of a kind-7 geometry (the first segment
// whose span holds it), else on the clearance line.
void Loc_ClearLinePoint(const M5OpParams *params, const M5CutCtl *cutCtl, const M5AppRetGeom *geom,
                        const double pt[3], double out[3]);

#endif
