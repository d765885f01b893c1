/*
 * Builds a cutter, a plane cut and its leads and links with fixed settings, so tests vary only a
 * few values. A CutTool is made first and passed to PlaneCutOp::run, which hands its profile and
 * record to the cut along with the stored parameters.
 */
#include "support/operation.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <cmath>

namespace m5test {

CutTool::CutTool(double dia, double corner, double taper) {
    const double data[16] = {0, dia, taper, corner, 20, taper > 0 ? 15.0 : 0.0, 40, dia, 30};
    const int id = CmDbAddTool("mill", "endmill", "", data, nullptr, 0);
    status = RkM5MillTool(0.0, id, data, &rec, &prof);
    EXPECT_EQ(status, 0);
}

CutTool::~CutTool() { RkMemFree(&prof.segs); }

PlaneCutOp::PlaneCutOp(int nPart, M5SrfRec *srfs, double tol, double step, bool oneWay) {
    params.startSideU = params.startSideV = 1;
    params.tol = tol;
    params.nPartSrf = nPart;
    // Only the pointer is kept, so the caller's surfaces must outlive each run.
    params.partSrfs = srfs;
    cut.kind = 1;
    cut.oneWay = oneWay ? 1 : 0;
    cut.stepType = 1;
    cut.step = step;
    cut.refAxis[2] = 1;
    cut.maxTilt = 3.2;
    cut.maxAngStep = 0.2;
}

int PlaneCutOp::run(const CutTool &tool, int *nPass, M5Pass **passes) {
    return RkM5PlaneCut(&tool.prof, &tool.rec, &params, &cut, nPass, passes);
}

M5AppRetData DriverLeadsAndLinks(int nearLinkType) {
    M5AppRetData ar{};
    ar.clearDist = 5;
    ar.approach.type = 1;
    ar.approach.len1 = 3;
    ar.approach.len2 = 2;
    ar.approach.angles[1] = M_PI / 2;
    // Copies the approach as filled so far; a field set on it after this line would not reach the
    // retract.
    ar.retract = ar.approach;
    ar.linkKind = 7;
    ar.nearLinkType = nearLinkType;
    ar.farLinkType = 1;
    ar.linkDistFactor = 100;
    ar.retractDist = 2;
    ar.linkAngStep = 0.2;
    return ar;
}

} // namespace m5test
