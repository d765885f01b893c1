// Tool locations in a row for the pass builders (plane cut, drive curve,
// side strands): three flat sheets side by side, the floor under them and a
// check plate, an upright ball lowered onto them, link moves that fail, and
// the fault sweep over one pass.
#ifndef MILL5_TESTS_SUPPORT_PASSLOCS_H
#define MILL5_TESTS_SUPPORT_PASSLOCS_H

#include "mill5/mill5.h"
#include "support/fixtures.h"

#include "kelq/mesh.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace m5test {

// A link move that finds no path.
int noPathLink(double, const M5ToolProfile *, int, const M5SrfRec *, int, const M5SrfRec *, int, int,
               const M5PrjCtl *, double, const double *, const M5ToolLoc *, const M5ToolLoc *, int *nOut,
               M5ToolLoc **);
// A link move whose allocation fails.
int noMemoryLink(double, const M5ToolProfile *, int, const M5SrfRec *, int, const M5SrfRec *, int, int,
                 const M5PrjCtl *, double, const double *, const M5ToolLoc *, const M5ToolLoc *, int *nOut,
                 M5ToolLoc **);

// Byte for byte the same location.
bool sameLoc(const M5ToolLoc &a, const M5ToolLoc &b);

// Part: three flat sheets side by side along x (0 to 44, 44 to 56, 56 to
// 100); a floor over all of it; check: a plate 1 high over x 20 to 30. An
// upright ball of diameter 10 along y = 50.
struct SheetsPass : testing::Test {
    kelq::Mesh sheet0, sheet1, sheet2, floorMesh, plate;
    SurfaceSet sheets, floorSet, plateSet;
    Profile ball{10, 0, 5};
    M5MillTool tool{};
    M5OpParams params{};
    M5CutCtl cut{};
    M5Pass pass{};

    SheetsPass();
    // The ball tool, tolerance `tol` over the sheets, a cut of `kind` about
    // +z with angle step 0.2.
    void setUpPass(int kind, double tol);
    void TearDown() override;
    void parts(const SurfaceSet &s) { params.nPartSrf = s.n, params.partSrfs = s.srfs; }
    void checks(const SurfaceSet &s) { params.nCheckSrf = s.n, params.checkSrfs = s.srfs; }

    // The ball lowered at (x, 50) onto the part (pieceId preferred), then
    // the check surfaces.
    M5ToolLoc lowered(double x, int pieceId);

    // Stations 2, 6, ..., 98 on the sheets, the three over the middle sheet
    // (46, 50, 54) on piece 0, the rest on the piece of their sheet: a run
    // off its own surface.
    std::vector<M5ToolLoc> foreignRun();
    // Part, part, check, check, part along the floor past the plate (the
    // floor the part, the plate the check).
    std::vector<M5ToolLoc> overPlate();
    // Stations 2 to 22 on sheet 0, a break at the third; the fourth touches
    // at the flank limit 2 (R - 2 tol) = 9.96 up the axis, the fifth just
    // below it.
    std::vector<M5ToolLoc> flankRun();
};

// An upper face (x 0 to 44, z 0), a lower one (x 44 to 47, z -6) ending at
// a hole, and the floor past it (x 62 to 100, z -6), pieces 0, 1, 2.
struct StepEdge {
    kelq::Mesh upper, lower, floor2;
    SurfaceSet set;
    StepEdge();
    // The part of `p` made the step; then stations 2 to 42 on the upper
    // face, 44 to 47 on the lower one (47 the break: the ball on the lower
    // face still rolls over the upper face's edge) and 62 to 98 on the floor.
    std::vector<M5ToolLoc> run(SheetsPass &p) const;
};

// Every allocation refused in turn and the abort answered at every poll on
// `call` over the input `in`: a failure leaves the pass empty, the input is
// untouched; then the hook's own answer at the pass's own poll comes back as
// it is. `entry` names the report line.
void sweepPassFaults(const std::function<int()> &call, M5Pass &pass, const std::vector<M5ToolLoc> &in,
                     const char *entry);

}  // namespace m5test

#endif
