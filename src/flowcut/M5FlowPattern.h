// The pieces the three flow patterns share: the check of their inputs, the
// position counts, the one set-up of the pass array, the tool locations of
// guide-line points and blends, the search for the point of a guide line at
// a fraction of its length, and the appending of a finished pass.
#ifndef MILL5_SRC_FLOWCUT_M5FLOWPATTERN_H
#define MILL5_SRC_FLOWCUT_M5FLOWPATTERN_H

#include "mill5/records.h"

// The boundary between interior and last positions, and the zero of the
// patterns' comparisons.
constexpr double kFlowLast = 0.999999999999;
constexpr double kFlowEps = 1e-12;
// Kind of a blended (interior) point of the along and spiral patterns.
constexpr int kFlowBlendKind = 10;

// The start of every pattern entry. 1 when its inputs are refused: a null
// block, record, count or array address, a tolerance or step that is not
// positive and finite, a rung count without rungs, or a value of the record
// (the rungs stored and the longest rung length) that is not finite or
// beyond 1e100 in size, so that no difference or blend of two values
// overflows. Otherwise the step is raised to twice the tolerance, *count
// set to 0 and 0 returned, *more true when the record has the two rungs a
// pass needs (false: nothing to cut).
int M5FlowStart(const M5OpParams *params, M5CutCtl *cut, const M5FlowLine *rec, const int *cap, int *count,
                M5Pass *const *passes, bool *more);

// max(2, (int)(L / step + 0.99)) for finite, positive L / step, formed in
// 64 bits (a quotient too large for any array stays too large instead of
// wrapping; it is capped at 2^53).
long long M5FlowCount(double L, double step);

// The pass array readied for `need` passes: created when null, grown when
// its capacity is at most `need`; in every case each entry up to the
// capacity has its point array freed and is cleared. *count = 0 first.
// 0 or the allocator's status (a byte count beyond 32 bits included); a
// failed growth leaves the old array, cleared, with the caller.
int M5FlowPassArray(long long need, int *cap, int *count, M5Pass **passes);

// Kind of a guide-line point of the record: 6 when its flag is -1, else 1.
int M5FlowGuideKind(const M5FlowLine *rec);

// An unprojected tool location: last surface -1, projection direction
// minus the axis, contact cleared with surface index -1, crossing and
// projection control zero.
M5ToolLoc M5FlowLoc(int kind, double param, const double tip[3], const double axis[3]);

// The blend a + t (b - a) of two locations' tips and axes, the axis made
// unit again when longer than 1e-12; the kind and drive parameter given.
M5ToolLoc M5FlowBlend(const M5ToolLoc &a, const M5ToolLoc &b, double t, int kind, double param);

// A rung's point on side 0 (line A) or 1 (line B) as a guide-line location
// with the drive parameter given.
M5ToolLoc M5FlowRungLoc(const M5FlowLine *rec, int rung, int side, int kind, double param);

// Arc length of a rung on side 0 (A) or 1 (B), and a line's length (the
// last rung's arc length).
double M5FlowArc(const M5FlowLine *rec, int rung, int side);
double M5FlowLength(const M5FlowLine *rec, int side);
// Fraction of its line's length at a rung (1 on a line of no length).
double M5FlowFrac(const M5FlowLine *rec, int rung, int side);

// The point of line `side` at the fraction t of its length. Forward: from
// rung *idx on, the first rung whose fraction exceeds t - 1e-12 (the last
// rung when none does), the point lying between the rung before it and it.
// Backward: from rung *idx down, the last rung whose fraction lies below
// t + 1e-12 (rung 0 when none does), the point lying between it and the
// rung after it. The rung found goes to *idx. A fraction within 1e-12 of t
// gives the rung's own point and arc length as drive parameter; otherwise
// the point is interpolated by arc length (fraction 1 over a span shorter
// than 1e-12), its drive parameter t times the line's length.
M5ToolLoc M5FlowLineAt(const M5FlowLine *rec, int side, double t, bool forward, int *idx, int kind);

// Appends a finished pass of n locations (in-use flag 1, the role given,
// capacity n) and takes over the array (*locs becomes null). 0, or the
// allocator's status when the array has no room (the locations freed).
int M5FlowAppend(M5Pass *passes, int cap, int *count, M5ToolLoc **locs, int n, int role);

#endif
