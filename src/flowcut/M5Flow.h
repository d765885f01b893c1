// Flow lines: the pairing of two guide lines into the rungs of a flow-line
// record.
#ifndef MILL5_SRC_FLOWCUT_M5FLOW_H
#define MILL5_SRC_FLOWCUT_M5FLOW_H

#include "mill5/records.h"

// Pairs line A (nA points) with line B (nB points) and appends the rungs to
// the record: rung 0 (when the record holds none) pairs the first points,
// then both lines are walked vertex by vertex, a vertex of one line paired
// with the point of the other at the same fraction of its length (its own
// vertex when the fractions agree within min(0.01 d, 0.01)). The shortest
// and longest rung lengths are lowered and raised. Nothing is done when
// nA < 1, nB < 1 or nA + nB < 3, and no walk is made over a line shorter
// than 1e-12. 0, or the allocator's status.
int M5SetFlowLine(double d, int nA, int nB, const CamPt *A, const CamPt *B, M5FlowLine *rec);

#endif
