// Tool projection inside the module: the projection modes and their table,
// the segment boxes, and the two-set projection (part surfaces, then the
// check surfaces with the offset check profile).
#ifndef MILL5_SRC_AREACLN_M5PROJECTION_H
#define MILL5_SRC_AREACLN_M5PROJECTION_H

#include "mill5/records.h"

// ---- projection modes --------------------------------------------------------

// The mode tells the host's tests how the tool moves against the surfaces;
// the module reads only the table below.
enum M5PrjMode : int {
    M5PRJ_EXTENT = 0,          // boxes widened by the radial extent
    M5PRJ_PLAIN = 1,
    M5PRJ_DRIVE = 2,           // boxes widened by twice the radial extent
    M5PRJ_PREF_EDGES = 3,      // plain for the host; boundary edges of the preferred surface
    M5PRJ_SIDE = 4,            // refuses edge contacts far behind the start
    M5PRJ_EXTENT_NOCULL = 5,
    M5PRJ_TWICE_NOCULL = 6,
    M5PRJ_NOCULL = 7,
    M5PRJ_BAND = 8,            // the search starts at the limit's upper bound
    M5PRJ_AGAINST_AXIS = 9,    // the direction runs exactly against the axis
};

// How far a segment box is widened in x and y.
enum M5BoxWiden { M5WIDEN_TOL = 0, M5WIDEN_EXTENT = 1, M5WIDEN_TWICE = 2 };

// One row of the mode table.
struct M5PrjModeRule {
    int vertical;      // the mode a vertical direction gives
    int againstAxis;   // the mode a direction against the axis gives
    int steep;         // the refiners' mode for a direction whose z is below M5_PRJ_STEEP_Z
    int host;          // the mode handed to the host's tests
    M5BoxWiden widen;  // segment boxes
    bool cull;         // back faces are skipped
};

inline constexpr M5PrjModeRule kM5PrjModes[] = {
    {0, 9, 1, 0, M5WIDEN_EXTENT, true},   // 0
    {0, 9, 1, 1, M5WIDEN_TOL, true},      // 1
    {0, 9, 1, 2, M5WIDEN_TWICE, true},    // 2
    {0, 9, 3, 1, M5WIDEN_TOL, true},      // 3
    {0, 4, 4, 4, M5WIDEN_TOL, true},      // 4
    {5, 9, 5, 5, M5WIDEN_EXTENT, false},  // 5
    {5, 9, 6, 6, M5WIDEN_TWICE, false},   // 6
    {5, 9, 7, 7, M5WIDEN_TOL, false},     // 7
    {0, 8, 8, 8, M5WIDEN_TOL, true},      // 8
    {0, 9, 9, 9, M5WIDEN_TOL, false},     // 9
};
inline constexpr int M5PRJ_MODES = sizeof kM5PrjModes / sizeof kM5PrjModes[0];

// Below this z of the projection direction the refiners project in mode 1
// instead of 0 or 2.
constexpr double M5_PRJ_STEEP_Z = 0.5;

// The table row of a mode; a mode outside the table is handed on as it is,
// with tol-wide boxes, culled when below 5.
constexpr M5PrjModeRule M5PrjRule(int mode) {
    if (mode >= 0 && mode < M5PRJ_MODES) return kM5PrjModes[mode];
    return {0, 9, mode, mode, M5WIDEN_TOL, mode < 5};
}
// The mode after the replacements of the table: a vertical direction first,
// else a direction exactly against the axis.
int M5PrjModeForced(int mode, const double dir[3], const double axis[3]);
// The refiners' mode for a new location projected along `dir`: the mode's
// steep replacement when dir's z is below zLimit.
inline int M5PrjModeSteep(int mode, const double dir[3], double zLimit = M5_PRJ_STEEP_Z) {
    return dir[2] < zLimit ? M5PrjRule(mode).steep : mode;
}

// ---- segment boxes -----------------------------------------------------------

// Fills `boxes` (profile->nSeg boxes of six doubles) with the boxes of the
// profile's segments standing on `tip` along `axis`, each widened in x and
// y by tol, the segment's radial extent or twice it.
void M5SegBoxes(const M5ToolProfile *profile, const double axis[3], const double tip[3], M5BoxWiden widen,
                double tol, double (*boxes)[6]);

// True when |dir.z| is within 1e-9 of 1.
bool M5DirVertical(const double dir[3]);

// ---- bounded projection ------------------------------------------------------

// RkM5AreaPrjSrf2 looking only for contacts nearer than `bound`: 0 with the
// nearest contact when one lies below the bound, 1 when none does (a surface
// searched with the preference's 10 tol of slack, the preferred one or with
// prefSrf -1 every one, may report a contact up to 10 tol above the bound). The host's searches
// prune against the bound, so a bound below the contacts in reach costs far
// less than a full projection. `work`, when given, holds the profile's
// segment boxes (nSeg of them) in place of an array allocated per call.
int M5PrjSrfBelow(double tol, const M5ToolProfile *profile, int mode, int srfTypeFilter, const M5PrjCtl *limit,
                  int nSrf, const M5SrfRec *srfs, const double axis[3], const double tip[3], const double dir[3],
                  int prefSrf, double bound, double *dist, M5PrjHit *hit, double (*work)[6] = nullptr);

// ---- two-set projection ------------------------------------------------------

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

// Where a lowering takes its contact when the part surfaces give none: the
// contact at f between a and b, or without them the part cache's contact on
// no surface.
struct M5LowerMiss {
    const M5PrjHit *a = nullptr, *b = nullptr;
    double f = 0;
};

// Lowers the tool standing on `tip` along `axis` in the direction `dir`
// onto the part surfaces (pieceId preferred), then onto the check surfaces
// with the check profile: *dist and *contact the nearest, *found whether the
// part gave a contact (without one the miss contact at distance 0).
// `keepCache` leaves the part cache as it was when the part gives no
// contact; otherwise the projection works in the cache itself. 0, 3 on
// abort, or the code of a projection that failed (any result other than
// contact and no contact).
int M5LowerTwoSets(const M5PrjTwoSet &two, const M5ToolProfile *profile, int mode, const double axis[3],
                   const double tip[3], const double dir[3], int pieceId, const M5LowerMiss &miss, bool keepCache,
                   M5PrjHit *partCache, M5PrjHit *checkCache, double *dist, M5PrjHit *contact, bool *found);

#endif
