// The check of an operation's cuts: that each starts where the one before
// it ended, and how deep the tool moving along them cuts into the part.
#ifndef MILL5RUN_CHECK_H
#define MILL5RUN_CHECK_H

#include "part.h"
#include "tool.h"

namespace mill5run {

struct CheckResult {
    double gouge = 0;        // largest depth of the tool in the part
    double gougeAt[3] = {0, 0, 0};  // tip where it occurs
    double gougePoint[3] = {0, 0, 0};  // the part's point deepest in the tool there
    int gougeCut = -1;       // host cut id
    int gougeMove = -1;      // the move of that cut, by its first point
    double gap = 0;          // largest gap between consecutive cuts
    int gapCut = -1;         // the cut that does not start where the one before ended
    double ms = 0;           // time of the check
};

// The cuts of `ids` in travel order, by the exact gouge checker: a cut's
// moves between its points (an arc cut's points along its arc) are sampled
// at a spacing derived from tol and the tool radius. Ctrl-C ends the check early.
CheckResult checkCuts(const Part &part, const Tool &tool, const int *ids, int n, double tol);

} // namespace mill5run

#endif
