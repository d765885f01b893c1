#include "support/operation.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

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

} // namespace m5test
