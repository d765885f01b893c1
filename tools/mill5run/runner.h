// One operation runner per strategy: each sets up the library's blocks
// from the options, runs the host's sequence of calls for its strategy and
// hands back the operation's cuts in travel order.
#ifndef MILL5RUN_RUNNER_H
#define MILL5RUN_RUNNER_H

#include "drive_curves.h"
#include "options.h"
#include "part.h"
#include "tool.h"

#include <string>

namespace mill5run {

struct RunResult {
    int status = 0;          // the library's status of the failed step, 0 ok
    std::string stage;       // the step that failed (or ran last)
    std::string settings;    // the operation's settings, for the summary
    std::string noPassWhy;   // set when the operation made no pass
    int nCurves = -1;        // drive curves of the operation (-1: none read)
    bool linked = true;      // the cuts are joined by leads and links (the gap is checked)
    int nPasses = 0;
    long long nLocs = 0;
    int nPassCuts = 0;       // cuts written from the passes
    int nIds = 0;            // the operation's cuts in travel order
    int *ids = nullptr;      // host block
    double libMs = 0;        // time spent in the library
    double coneExcess = -1;  // flow: largest cosine by which an axis lies outside the cone (-1: no cone)

    RunResult() = default;
    RunResult(const RunResult &) = delete;
    RunResult &operator=(const RunResult &) = delete;
    ~RunResult();
};

// Checks the options the strategy reads against the part (a message naming
// the option at fault), then runs the operation.
using RunFn = bool (*)(const Options &, const Part &, const Tool &, RunResult &, std::string &error);

struct Strategy {
    const char *name;
    RunFn run;
    kelq::Sample sample;  // the built-in part
};

// The approach, retract and links of every operation, in proportion to the
// tool unless given: clearance 0.5 D, arc leads of 0.3 D with 0.2 D
// straight, turned a quarter turn, the retract like the approach; links
// along the part (kind 7), the near ones of type 0, the far ones lifted,
// retract 0.2 D, angle steps of 0.2.
M5AppRetData leadsAndLinks(const Options &opt, const Tool &tool);

const Strategy *findStrategy(const std::string &name);
std::string strategyNames();

bool runPlaneCut(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error);
bool runFlow(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error);
bool runDcrv(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error);
bool runEngrave(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error);

// The drive curves of the drive-curve and engraving operations: those of
// --curves as they lie, a CAD part's own faces', or else face2.brep's
// scaled by --curve-scale (0.5) and placed over the part; `what` names them.
bool operationCurves(const Options &opt, const Part &part, const Tool &tool, CurveSet &curves, std::string &what,
                     std::string &error);

// ---- guide-surface operation ----
bool runGuide(const Options &opt, const Part &part, const Tool &tool, RunResult &res, std::string &error);
// ---- end of guide-surface operation ----

} // namespace mill5run

#endif
