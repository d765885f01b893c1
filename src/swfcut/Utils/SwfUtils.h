// Internal declarations of the shared swarf and tool-geometry utilities.
#ifndef MILL5_SRC_SWFCUT_UTILS_SWFUTILS_H
#define MILL5_SRC_SWFCUT_UTILS_SWFUTILS_H

#include "mill5/records.h"

// Number of steps in which the tool axis turns from axisA to axisB: the
// angle between them over the context's fanStep (or, without a context, the
// angle at which an arc of the tool radius leaves its chord by tol/2),
// rounded up from 0.01 and clamped to [3, 100]; 10 for a zero step.
// Always 0; 1 when `n` is null.
int RkFanStepNum(double tol, const M5ToolProfile *profile, const SwfPassCtx *ctx, const double axisA[3],
                 const double axisB[3], int *n);

// ---- the swarf tool ------------------------------------------------------------

// Fills `out` with a copy of the cutter record and the tool profile offset
// by each of the operation's stock offsets A, B and C (C: the first limit
// surface's stock, or A when that is larger in magnitude). A general tool
// (type 6 and above) is offset from `shape`, a standard cutter rebuilt from
// its dimensions. Profile tops are clamped to 10 x (length + shank length).
// 0, or the host builder's status (logged; the profiles built before it
// stay in `out` for the caller to free); 1 for a null argument.
int RkMakeSwfTool(const M5ToolProfile *shape, const M5MillTool *tool, const M5SwfParams *params, SwfTool *out);
// The largest radius of the profile from the tip up to the height h; 0 for
// a null profile.
double RkSwfToolProfRadius(const M5ToolProfile *profile, double h);
// Raises *maxTilt so that the holder (or, without one, the shank) clears the
// part, for a swarf point engaged up to the height y along the axis. Only
// ever raises it; nothing happens for a null argument.
void RkSwfHolderTilt(const SwfTool *swf, const void *unused, const M5AppRetData *appRet, double y, double *maxTilt);

// ---- axes at common edges and tilt control -----------------------------------------

// The edge that the single-face drive surfaces of passes a and b share, as
// a unit axis pointing against b's refDir (its end points into start and
// end, either may be null, in the same order); the reference axis instead
// when the edge leans beyond the maximum tilt and a flat surface of the two
// asks for an upright tool. Non-zero (the overlap test's value) when a
// common edge was found, else 0 with the outputs untouched.
int M5SrfCommonEdgeAxis2(const M5CutCtl *cut, const SwfPassCtx *a, const SwfPassCtx *b, M5SrfPt *start,
                         M5SrfPt *end, double axis[3]);
int M5SrfCommonEdgeAxis(const M5CutCtl *cut, const SwfPassCtx *a, const SwfPassCtx *b, M5SrfPt *start,
                        double axis[3]);
// Brings the unit axis to within [minTilt, maxTilt] of the unit reference
// axis, in their common plane (a limit outside (0, pi) is none).
void RkAxisTiltClamp(double minTilt, double maxTilt, const double ref[3], double axis[3]);
// Gives an axis interpolated between the axes a and b of equal z the angle
// to the vertical that both have, keeping its direction in plan (turned
// round when it leans against the surface directions sa and sb).
void RkSwfAxisKeepTilt(int force, const double sa[3], const double a[3], const double sb[3], const double b[3],
                       double axis[3]);

// ---- drive-surface chain: ruling direction, junctions, neighbours ----------------

// The shape class of a surface once its ruling direction is known:
// M5SRF_FLAT for a 2 x 2 grid, a plane or normals that all agree with the
// first one (squared distance below 1e-6), else M5SRF_CURVED.
int M5SrfFlatClass(const M5SrfRec *srf);
// Decides srf's ruleDir from the direction of its common edge with other
// (at a grid corner) and then sets its shape class. 0 when decided (or
// already set); 1 without a common edge, without a grid or when no corner
// decides.
int M5SrfRuleDirQuick(double tol, M5SrfRec *srf, M5SrfRec *other);
// Decides srf's ruleDir and shape class from its sample grid, with the
// reference direction dir where both grid families are straight or both
// are not. 0 when ruleDir was already set or is now decided (and for a
// plane that stays undecided, class M5SRF_FLAT); 1 without a grid, for a
// grid too small or when the direction stays undecided.
int M5SrfRuleDir(double tol, const M5SrfInfo *info, const double dir[3], M5SrfRec *srf);
// The junction of a followed by b (M5JOIN_*) into *joinType; closingPair 1
// for the pair (last, first) of a closed chain. Always 0.
int M5SrfJoinType(const SwfTool *tool, double reach, const M5CutCtl *ctl, const M5SwfParams *prm, int closingPair,
                  M5SrfRec *a, M5SrfRec *b, int *joinType);
// The junction from the two surfaces' trim polylines: writes *joinType
// only when a piece of a's boundary lies along b's. Always 0.
int M5SrfJoinTypeByLoops(double tol, const SwfTool *tool, const M5SrfRec *a, const M5SrfRec *b, int *joinType);
// Fills the start and end neighbour lists of the pass context of drive
// surface i: the adjacent surface prev (or next) first, with the relation
// of its pair's join type, then other drive surfaces that reach into that
// corner; at an open end (-1) the parameter block's limit list, borrowed.
// 0; 1 for a tool profile whose last segment is of another kind or bad
// input; the allocator's status. On failure both lists are empty.
int RkSwfSetNbrs(const M5ToolProfile *profile, const M5SwfParams *prm, M5SrfRec *drive, int nFlags,
                 const int *flags, int i, int prev, int next, SwfPassCtx *ctx);
// The neighbour nbr continued past its first and last rulings (the side
// that meets the pass surface, or both) by 1.2 (2 R + stock) as a triangle
// patch; the caller frees its three arrays. 0, also with nothing built (a
// neighbour closed across its rulings, or without a ruling direction); 1
// when the ruling direction cannot be decided; the allocator's status.
int M5ExtendNbrSrf(double tol, M5SrfRec *nbr, const SwfPassCtx *ctx, const M5ToolProfile *prof, const double dir[3],
                   SwfNbrPatch *out);

#endif
