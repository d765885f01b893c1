// Internals of the plane cut: the drive line of a plane, its tool
// locations, the pass with its gaps bridged, the cusp-height step, the
// links of passes, depth splitting and levels.
#ifndef MILL5_SRC_AREACLN_M5PLANECUT_H
#define MILL5_SRC_AREACLN_M5PLANECUT_H

#include "areacln/M5Refine.h"
#include "mill5/records.h"

// ---- drive line of a plane ------------------------------------------------

// The drive line of one plane through the part surfaces: slice lines
// joined along the station P->Q, breaks marked, cut at the highest station
// when the tilt limit is below a right angle. 0, or the slicer's or the
// allocator's code.
int M5PlaneDrLine(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const double normal[3],
                  const double P[3], const double Q[3], const double dir[3], double tol, double tiltLimit,
                  M5MapList *line);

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

// What distinguishes the plane passes from the drive-curve passes inside the
// shared frame: closeness of locations (tips and contacts, or contacts
// only), the projection direction of a lead point (kind-8 rule, or the
// interpolated direction) and the link's end parameters (as interpolated, or
// 0 and 1).
// The side strands' rules: closeness by contacts only, lead points and the
// link in the strand's projection mode inside the level band, the link's
// end parameters 0 and 1, an arrival given up when its contact leaves its
// own surface, the arrival appended after a failed link.
enum class M5GapRules { Plane, Curve, Side };
// Where a link leaves the last output E: at E, at the output before E (E
// given up), or at a point moved back from E (written in E's place).
enum class M5Depart { AtEnd, Before, Moved };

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
    // ---- side rules: projection mode and band of lead points and links;
    // link mode 5 copies the strand, handling only check surfaces.
    int prjMode = 2;
    const M5PrjCtl *limit = nullptr;
    int linkMode = 0;
    // ---- end of side rules

    M5GapFrame() = default;
    M5GapFrame(const M5GapFrame &) = delete;
    M5GapFrame &operator=(const M5GapFrame &) = delete;
    ~M5GapFrame();

    // Fixes the call's values from the tolerance, the tool's corner
    // (radialOff + cornerRad) and the reference axis, sizes the output for n
    // locations and makes the check profile. 0, or the allocator's or the
    // offset's code.
    int begin(const M5MillTool *tool);

    // The start shared by the passes built on the frame: refuses a missing
    // output, fewer than 2 locations or a missing argument (1, pass count 0),
    // takes the end direction from D or else the drive line's last tangent
    // into dir, fills the frame's inputs and calls begin.
    int start(M5GapRules r, M5LinkMoveFn lk, const M5ToolProfile *prof, const M5MillTool *tool,
              const M5OpParams *par, const M5CutCtl *ctl, const double *D, const M5MapList *line, int count,
              const M5ToolLoc *locs, M5Pass *p, M5ToolLoc **passLocs, double dir[3]);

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
    // The departure of a link from the last output E: E itself when it is
    // the first output or follows a break, the output before it when that
    // lies within the lead length (the link then replaces E), else the point
    // the lead length back from E toward it (written in E's place once the
    // link is made). 0, or the projection's code.
    int departure(M5ToolLoc *D, M5Depart *from);
    // The arrival of a link at B, N the location after it in B's stretch
    // (null: none): B at a break, a chain end or when N lies within the lead
    // length, else the point the lead length toward N (under the side rules
    // B after all when that point's contact leaves B's own surface). 0, or
    // the projection's code.
    int arrival(const M5ToolLoc &B, const M5ToolLoc *N, M5ToolLoc *A);
    // Links D to A and places the link's locations (replacing E as `from`
    // says), or, when no link is allowed or none is found, breaks after the
    // last output and appends A (side) or B. 0, or the code of a link that
    // failed other than by finding no path, or the allocator's.
    int connect(M5ToolLoc D, M5Depart from, M5ToolLoc A, const M5ToolLoc &B, bool linkAllowed);
    // The location `d` from X toward Y, projected onto the part and check
    // surfaces (a check contact replaces the part's when nearer by more than
    // tol, for a side arrival by more than 0.1 tol). 0, or the projection's
    // code.
    int leadPoint(const M5ToolLoc &X, const M5ToolLoc &Y, double d, M5ToolLoc *res, bool arrival = false);
    // The walk over the list of the plane and side rules: own stretches
    // appended, check surfaces breaking and resuming the pass, every gap
    // from the stretch's end (backed up once) bridged to the next stretch or
    // to a break ahead; a trailing gap that does not advance beyond tol
    // along `dir` is dropped. The pass's n is set at the end. 0, or the
    // code of the abort hook, a projection, the refinement or the link.
    int walk(const double dir[3]);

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

// ---- cusp-height step across a pass ---------------------------------------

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
// The number of levels of `step` from bottom to top: (int)((top - bottom) /
// step + 0.99), at least 1. 0; M5_NOMEM (the caller logs 11) when that is
// not a number or too many levels to index, *levels then unchanged.
int M5LevelCount(double top, double bottom, double step, int *levels);
// The cut list a level driver builds: every level's runs in written order,
// the first run of each level remembered, handed back with the last level
// first. Until handed over, the runs and their records are freed with it.
class M5LevelRuns {
public:
    M5LevelRuns() = default;
    M5LevelRuns(const M5LevelRuns &) = delete;
    M5LevelRuns &operator=(const M5LevelRuns &) = delete;
    ~M5LevelRuns();
    // The start index of each of `levels` levels and the total. 0; M5_NOMEM
    // for a level count that cannot be indexed (1e7 or more); else the
    // allocator's status. The caller logs.
    int openIndex(long long levels);
    // levels x nPass x 2 + 100 cleared runs, sized in 64 bits. 0; M5_NOMEM
    // when that does not fit; else the allocator's status. The caller logs.
    int openRuns(int nPass);
    // Level l (0 first) starts at the next run written.
    void startLevel(int l) { index_[l] = count_; }
    // Writes one piece with RkAddM5Plncut, its records tagged `tag`.
    int write(int kind, const M5Pass *piece, void *context, double tol, int arcFit, int tag, double *box);
    int count() const { return count_; }
    // The runs written, last level first, each level's in written order:
    // *out (allocated here, owning the records) and *outCount. 0, or the
    // allocator's status with nothing handed over (the caller logs).
    int handOver(int *outCount, M5CutLocList **out);

private:
    int *index_ = nullptr;
    int levels_ = 0;
    M5CutLocList *runs_ = nullptr;
    int cap_ = 0, count_ = 0;
};
// The plane cut's depth levels: every pass split level by level from the
// bottom of the level frame up and each level's pieces written as cuts
// (tags 1 up from the bottom); *out gets the cut list with the top level
// first. The frame's unset bottom, top and a step below tol are written
// back. 0; 1 when no cut was written; else the code of a split, a write or
// the allocator (the records written are freed; the host cuts stay).
int RkM5PlnLevels(const void *unused1, const void *unused2, const M5OpParams *params, const M5CutCtl *cut,
                  const void *unused3, M5LevelFrame *frame, void *context, int nPass, M5Pass *passes, int *outCount,
                  M5CutLocList **out, double box[6]);

#endif
