// Example host driver: runs one operation the way the host does (start-up,
// tool, strategy, cut output, approach and retract with path linking) on
// an STL part or the built-in sample part, checks that the cuts join and
// stay out of the part, writes the CL and a picture when asked, and prints
// a summary. `mill5run --help` lists the options.
#include "check.h"
#include "drive_curves.h"
#include "options.h"
#include "output.h"
#include "part.h"
#include "progress.h"
#include "runner.h"
#include "tool.h"

#include "kelq/testing/CamDb.h"
#include "kelq/testing/logging.h"
#include "mill5/mill5.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace mill5run;

// The library's log records since the last call, with their catalogue
// text, where they were written and by which function.
void printLog() {
    // Printing and then clearing keeps each record from showing twice: run() calls this after the
    // operation, and again if building the extra drive curves fails.
    for (const hy::LogRecord &r : hy::logRecords())
        std::fprintf(stderr, "mill5run: library: %s [%s:%d, %s]\n", r.text.c_str(), r.path.c_str(), r.line,
                     r.func.c_str());
    hy::clearLogRecords();
}

// Called just for a nonzero status, so 0 has no case of its own; a value without a case is
// reported as a host status beside its number.
const char *statusText(int st) {
    switch (st) {
    case 1: return "refused";
    case 2: return "out of memory";
    case 3: return "stopped by the user";
    case -1: return "caught failure";
    default: return "host status";
    }
}

// Returns the process exit code: 0 for a good run, 1 when something could not be set up, run or
// written, 2 when a check on the finished cuts fails, 130 when Ctrl-C stopped it.
int run(const Options &opt) {
    // Looked up before the module starts, so an unknown name returns with nothing to shut down.
    const Strategy *strategy = findStrategy(opt.strategy);
    if (!strategy) {
        std::fprintf(stderr, "mill5run: --strategy: unknown strategy \"%s\" (%s)\n", opt.strategy.c_str(),
                     strategyNames().c_str());
        return 1;
    }
    // A failure here returns before moduleExit exists, so RkMill5Exit is not called for a module
    // that did not start.
    if (RkMill5Init(0, nullptr) != 0) {
        printLog();
        std::fprintf(stderr, "mill5run: the module's catalogues could not be loaded (KELQ_CATALOGUE_DIR)\n");
        return 1;
    }
    installPollHooks();
    // The module is shut down after the operation's blocks are freed.
    struct ModuleExit {
        ~ModuleExit() { RkMill5Exit(); }
    } moduleExit;
    // Declared outside the inner block because it is returned after that block has destroyed the
    // part, tool and result.
    int rc = 0;
    {
        Part part;
        Tool tool;
        RunResult res;
        std::string error;
        // The order matters: the strategy needs the loaded part and the finished tool, and ||
        // stops at the first failure, so error holds that step's message.
        if (!loadPart(opt.part, opt.tol, part, error, strategy->sample) || !makeTool(opt, tool, error) ||
            !strategy->run(opt, part, tool, res, error)) {
            printLog();
            std::fprintf(stderr, "mill5run: %s\n", error.c_str());
            return 1;
        }
        printLog();
        // Status 3 counts as a Ctrl-C stop only if a stop was really requested; otherwise it falls
        // through to the failure report below and exits with 1. 130 is the shell convention of 128
        // plus SIGINT's number 2.
        if (res.status == 3 && stopRequested()) {
            std::fprintf(stderr, "mill5run: stopped (Ctrl-C) in %s; nothing written\n", res.stage.c_str());
            return 130;
        }
        // Both messages can appear, as a failed run often has no passes either. The strategies
        // give noPassWhy only with status 0, so a failure points to the log printed just above.
        if (res.status != 0 || res.nPasses == 0) {
            if (res.nPasses == 0)
                std::fprintf(stderr, "mill5run: no pass was made: %s\n",
                             res.noPassWhy.empty() ? "see the library's messages above" : res.noPassWhy.c_str());
            if (res.status != 0)
                std::fprintf(stderr, "mill5run: %s failed with status %d (%s)\n", res.stage.c_str(), res.status,
                             statusText(res.status));
            return 1;
        }

        std::printf("part: %s, %d triangles\n", part.name.c_str(), part.mesh.nTris());
        if (part.loaded.format == "STL") {
            if (part.loaded.winding == kelq::Winding::Closed)
                std::printf("winding: closed, facing out (%lld facets turned)\n", part.loaded.turned);
            else
                std::printf("winding: open or one-sided, mapped without culling\n");
        }
        std::printf("tool: %s, diameter %.6g", toolKindName(opt.tool), tool.diameter());
        if (tool.rec.cornerRad > 0 && opt.tool != ToolKind::Ball)
            std::printf(", corner radius %.6g", tool.rec.cornerRad);
        // taperAng is in radians and is converted for display.
        if (tool.rec.taperAng != 0) std::printf(", taper %.6g deg", tool.rec.taperAng * 180 / M_PI);
        std::printf("\nstrategy: %s; %s\n", strategy->name, res.settings.c_str());
        if (res.nCurves >= 0) std::printf("curves: %d\n", res.nCurves);
        // The three cut counts differ in origin: the cuts in the CAM database, those made from the
        // passes, and the ids the operation returned. The first and last must agree, which is
        // tested further down.
        std::printf("passes: %d\nlocations: %lld\ncuts: %d (%d of the passes; %d in the operation)\n", res.nPasses,
                    res.nLocs, CmDbCutCount(), res.nPassCuts, res.nIds);
        std::printf("library time: %.1f ms\n", res.libMs);
        if (opt.check) {
            progressBegin("checked cut", res.nIds, opt.progress);
            const CheckResult chk = checkCuts(part, tool, res.ids, res.nIds, opt.tol);
            progressEnd();
            // Tested before any figure is printed, since an interrupted check has not covered all
            // the cuts.
            if (stopRequested()) {
                std::fprintf(stderr, "mill5run: stopped (Ctrl-C) in the check; nothing written\n");
                return 130;
            }
            std::printf("check time: %.1f ms\n", chk.ms);
            std::printf("largest gouge: %.6g", chk.gouge);
            // A negative gougeCut means there is no cut to name, so the position is left out.
            if (chk.gougeCut >= 0)
                std::printf(" at (%.6g, %.6g, %.6g) in cut %d", chk.gougeAt[0], chk.gougeAt[1], chk.gougeAt[2],
                            chk.gougeCut);
            if (res.linked)
                std::printf("\nlargest gap between cuts: %.6g\n", chk.gap);
            else
                std::printf("\ngaps between cuts: not checked (the cuts are not linked)\n");
            // The limit itself passes: at a tolerance of 0.01 a gouge of 0.01 is accepted and
            // 0.012 sets exit code 2. The run goes on, so the remaining checks and the output
            // files still follow.
            if (chk.gouge > opt.tol) {
                std::fprintf(stderr, "mill5run: cut %d gouges the part by %.6g at (%.6g, %.6g, %.6g)\n",
                             chk.gougeCut, chk.gouge, chk.gougeAt[0], chk.gougeAt[1], chk.gougeAt[2]);
                rc = 2;
            }
            // runEngrave clears linked because its cuts are separate by design, so gaps between
            // them must not count as failures.
            if (res.linked && chk.gap > opt.tol) {
                std::fprintf(stderr, "mill5run: cut %d does not start where the cut before it ended (%.6g)\n",
                             chk.gapCut, chk.gap);
                rc = 2;
            }
        } else {
            std::printf("check: off\n");
        }
        // runFlow records the largest cos(60 deg) minus the cosine of the axis's angle to z,
        // starting from 0. An axis tilted 61 degrees gives 0.5 - 0.4848 = 0.0152 and fails, while
        // one inside the cone leaves 0. The 1e-9 absorbs rounding.
        if (res.coneExcess >= 0) {
            std::printf("largest axis excess over the cone (cosine): %.6g\n", res.coneExcess);
            if (res.coneExcess > 1e-9) {
                std::fprintf(stderr, "mill5run: a tool axis lies outside the cone by %.6g\n", res.coneExcess);
                rc = 2;
            }
        }
        // Every cut in the database must be among the operation's ids. This is why runFlow empties
        // the cuts of its reference operation before writing its own.
        if (res.nIds != CmDbCutCount()) {
            std::fprintf(stderr, "mill5run: %d cuts written, %d in the operation\n", CmDbCutCount(), res.nIds);
            rc = 2;
        }
        if (!opt.output.empty()) {
            // The comma puts the message and the exit code in the same else branch. A code of 2
            // from a failed check is kept; a write failure sets 1 only when rc is still 0.
            if (writeCl(opt.output, opt, tool, part.name, res.ids, res.nIds, error))
                std::printf("cl: %s (%s)\n", opt.output.c_str(), opt.format == ClFormat::Apt ? "apt" : "host");
            else
                std::fprintf(stderr, "mill5run: %s\n", error.c_str()), rc = rc ? rc : 1;
        }
        if (!opt.svg.empty()) {
            if (writeSvg(opt.svg, part, res.ids, res.nIds, error))
                std::printf("svg: %s\n", opt.svg.c_str());
            else
                std::fprintf(stderr, "mill5run: %s\n", error.c_str()), rc = rc ? rc : 1;
        }
        // A separate build that only reports totals and does not touch the cuts above. A null box
        // leaves the faces where the file places them.
        if (!opt.driveCurves.empty()) {
            DriveCurves dc;
            if (buildDriveCurves(opt.driveCurves, opt.tol, tool.diameter(), opt.driveCurvesOverPart ? part.box : nullptr,
                                 dc, error)) {
                std::printf("drive curves: %d, %lld points, length %.6g\n", dc.count, dc.points, dc.length);
            } else {
                printLog();
                std::fprintf(stderr, "mill5run: %s\n", error.c_str()), rc = rc ? rc : 1;
            }
        }
    }
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    std::string message;
    // message carries the help text or the error, depending on the result; help goes to stdout and
    // counts as success.
    switch (parseOptions(argc, argv, opt, message)) {
    case Parsed::Help: std::fputs(message.c_str(), stdout); return 0;
    case Parsed::Error: std::fprintf(stderr, "mill5run: %s\n", message.c_str()); return 1;
    case Parsed::Run: break;
    }
    return run(opt);
}
