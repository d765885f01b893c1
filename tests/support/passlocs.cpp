/*
 * Builds rows of tool locations by projecting an upright ball down onto flat sheets, and runs a
 * pass call through the fault sweep. setUpPass has to come first, because lowered takes its
 * tolerance and its surfaces from params. overPlate and StepEdge::run point params at other
 * surface sets and leave it so, which means a pass built afterwards sees the same surfaces the
 * stations were lowered onto.
 */
#include "support/passlocs.h"

#include "support/sheet.h"
#include "support/sweep.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Records.h"

#include "kelq/testing/Core.h"

#include <cstring>

namespace m5test {

// Zeroes the count and leaves the output array pointer alone, so a caller has nothing to free;
// noMemoryLink differs just in the status.
int noPathLink(double, const M5ToolProfile *, int, const M5SrfRec *, int, const M5SrfRec *, int, int,
               const M5PrjCtl *, double, const double *, const M5ToolLoc *, const M5ToolLoc *, int *nOut,
               M5ToolLoc **) {
    *nOut = 0;
    return M5_REFUSED;
}

int noMemoryLink(double, const M5ToolProfile *, int, const M5SrfRec *, int, const M5SrfRec *, int, int,
                 const M5PrjCtl *, double, const double *, const M5ToolLoc *, const M5ToolLoc *, int *nOut,
                 M5ToolLoc **) {
    *nOut = 0;
    return M5_NOMEM;
}

// There is no tolerance here: 0.0 and -0.0 count as different, while NaNs with the same bits count
// as equal.
bool sameLoc(const M5ToolLoc &a, const M5ToolLoc &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

SheetsPass::SheetsPass()
    : sheet0(stretchedSheet(0, 44)), sheet1(stretchedSheet(44, 56)), sheet2(stretchedSheet(56, 100)),
      floorMesh(stretchedSheet(0, 100)), plate(stretchedSheet(20, 30, 1.0)), sheets({&sheet0, &sheet1, &sheet2}),
      floorSet({&floorMesh}), plateSet({&plate}) {}

void SheetsPass::setUpPass(int kind, double tol) {
    const double up[3] = {0, 0, 1};
    tool.type = M5TOOL_BALL, tool.radius = 5, tool.cornerRad = 5, tool.radialOff = 0;
    // Clearing comes before the tolerance and parts() are set, and it also drops check surfaces
    // left by an earlier set-up.
    std::memset(&params, 0, sizeof params);
    params.tol = tol;
    parts(sheets);
    std::memset(&cut, 0, sizeof cut);
    cut.kind = kind;
    std::memcpy(cut.refAxis, up, sizeof up);
    cut.maxAngStep = 0.2;
}

void SheetsPass::TearDown() { RkMemFree(&pass.locs); }

M5ToolLoc SheetsPass::lowered(double x, int pieceId) {
    const double tol = params.tol;
    M5ToolLoc l = uprightLoc(x, 50, 20, 1, pieceId, x);
    l.prjCtl.mode = 2;
    double d = 0;
    EXPECT_EQ(RkM5AreaPrjSrf(0.1 * tol, ball, 2, nullptr, params.nPartSrf, params.partSrfs, l.axis, l.tip, l.prjDir,
                             pieceId, &d, &l.hit),
              0);
    if (params.nCheckSrf > 0) {
        M5PrjHit h;
        M5HitFresh(&h);
        double dc = 0;
        // The check surfaces win only when they stop the ball more than tol earlier than the part.
        // Over the plate at x = 22 the distance is 1 shorter than to the floor, so the plate takes
        // the hit; at x = 15 the floor keeps it.
        if (RkM5AreaPrjSrf(0.1 * tol, ball, 2, nullptr, params.nCheckSrf, params.checkSrfs, l.axis, l.tip,
                           l.prjDir, -1, &dc, &h) == 0 &&
            dc < d - tol) {
            // Surface numbers run through the part first and then the check, so with one part
            // surface check surface 0 becomes 1.
            l.hit = h, l.hit.srf += params.nPartSrf, d = dc;
        }
    }
    for (int k = 0; k < 3; ++k) l.tip[k] += d * l.prjDir[k];
    return l;
}

std::vector<M5ToolLoc> SheetsPass::foreignRun() {
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 25; ++k) {
        const double x = 2 + 4 * k;
        in.push_back(lowered(x, x < 56 ? 0 : 2));
    }
    return in;
}

std::vector<M5ToolLoc> SheetsPass::overPlate() {
    // The sets must be switched before the first lowered call, which projects onto whatever params
    // holds at that moment.
    parts(floorSet), checks(plateSet);
    std::vector<M5ToolLoc> in;
    for (double x : {10.0, 15.0, 22.0, 27.0, 35.0}) in.push_back(lowered(x, 0));
    return in;
}

std::vector<M5ToolLoc> SheetsPass::flankRun() {
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 6; ++k) in.push_back(lowered(2 + 4 * k, 0));
    in[2].kind = 0;
    // The limit fits radius 5 and tol 0.01: 2 * (5 - 0.02) = 9.96. With tol 0.02 it would be 9.92,
    // and these two stations would no longer straddle it.
    in[3].hit.pt[2] = in[3].tip[2] + 9.96;
    in[4].hit.pt[2] = in[4].tip[2] + 9.95;
    return in;
}

StepEdge::StepEdge()
    : upper(stretchedSheet(0, 44)), lower(stretchedSheet(44, 47, -6)), floor2(stretchedSheet(62, 100, -6)),
      set({&upper, &lower, &floor2}) {}

std::vector<M5ToolLoc> StepEdge::run(SheetsPass &p) const {
    p.parts(set);
    std::vector<M5ToolLoc> in;
    for (int k = 0; k < 11; ++k) in.push_back(p.lowered(2 + 4 * k, 0));
    for (double x : {44.0, 45.0, 46.0, 47.0}) in.push_back(p.lowered(x, 1));
    // This marks the station at x = 47, so it must stay ahead of the loop that appends the floor
    // stations.
    in.back().kind = 0;
    for (int k = 0; k < 10; ++k) in.push_back(p.lowered(62 + 4 * k, 2));
    return in;
}

void sweepPassFaults(const std::function<int()> &call, M5Pass &pass, const std::vector<M5ToolLoc> &in,
                     const char *entry) {
    FaultSweep sw;
    sw.call = [&] {
        const int st = call();
        // Checked inside the call, before cleanup resets the pass and would hide a count left over
        // from a failure.
        if (st != 0) {
            EXPECT_EQ(pass.n, 0);
        }
        return st;
    };
    sw.cleanup = [&] {
        // Freed before the reset, which would otherwise lose the pointer and show up as a leak.
        RkMemFree(&pass.locs);
        pass = M5Pass{};
    };
    sw.inputs = {bytesOf(in.data(), in.size())};
    // The projection logs its own failed allocations; the others pass the
    // status up silently.
    sw.nomemLogs = {{RkMill5ErrID(), M5ERR_NO_MEMORY}};
    sw.nomemLogOptional = true;
    const SweepCounts c = runSweep(sw);
    EXPECT_GT(c.allocRuns, 0);
    // Expects at least one poll for each input location.
    EXPECT_GE(c.abortRuns, int(in.size()));
    reportSweep(entry, c);
    // The sweep answers 3; a different answer at the first poll shows that the status is passed
    // through rather than fixed.
    KelqAbortAtPoll(1, 9);
    EXPECT_EQ(sw.call(), 9);
    KelqAbortAtPoll(0, 0);
    sw.cleanup();
}

}  // namespace m5test
