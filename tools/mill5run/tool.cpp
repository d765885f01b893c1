/*
 * Turns the tool options into one dimension array, then registers that array in the CAM database
 * and has the library build its cutter record and profile from it. Corner and taper are settled by
 * tool kind first, and the length checks follow because they need the final corner. An option
 * rejected there never reaches the database.
 */
#include "tool.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "mill5/mill5.h"

#include <cmath>

namespace mill5run {

// The tool owns the profile's segment block; copying is deleted so that two tools cannot free it
// twice.
Tool::~Tool() { RkMemFree(&prof.segs); }

bool makeTool(const Options &opt, Tool &tool, std::string &error) {
    const double R = opt.diameter / 2;
    const double a = std::isnan(opt.taperAngleDeg) ? 5 * M_PI / 180 : opt.taperAngleDeg * M_PI / 180;
    double taper = 0, corner = 0;
    switch (opt.tool) {
    case ToolKind::Ball: corner = R; break;
    case ToolKind::Flat: break;
    case ToolKind::BullNose: corner = std::isnan(opt.cornerRadius) ? R / 2 : opt.cornerRadius; break;
    case ToolKind::TaperedFlat: taper = a; break;
    case ToolKind::TaperedBall:
    case ToolKind::TaperedBullNose: {
        taper = a;
        // The corner of a tapered ball meets the axis at the tip: the
        // largest corner the flank through the tip diameter allows.
        const double ballCorner = R * std::cos(a) / (1 - std::sin(a));
        // With diameter 10 and the default 5 degree taper this is 5 * 0.9962 / 0.9128, about 5.46,
        // so a tapered ball's corner exceeds the tip radius.
        if (opt.tool == ToolKind::TaperedBall) {
            corner = ballCorner;
        } else {
            corner = std::isnan(opt.cornerRadius) ? R / 2 : opt.cornerRadius;
            // Equality is refused too, since that corner would make a tapered ball; the negated
            // test also catches a NaN bound.
            if (!(corner < ballCorner)) {
                error = "--corner-radius: must be below " + std::to_string(ballCorner) +
                        " for this diameter and taper (the corner of the tapered ball)";
                return false;
            }
        }
        break;
    }
    }
    // If both are too long, the message names the corner.
    if (corner > opt.length || opt.taperLength > opt.length) {
        error = corner > opt.length ? "--length: shorter than the corner radius (" + std::to_string(corner) + ")"
                                    : "--taper-length: longer than the tool (--length " +
                                          std::to_string(opt.length) + ")";
        return false;
    }
    // Slots not set here keep the zeros from the initializer; the taper in d[2] is in radians.
    double *d = tool.data;
    d[1] = opt.diameter;
    d[2] = taper;
    d[3] = corner;
    d[4] = 0.625 * opt.length;  // cutting length, handed on to the host
    d[5] = opt.taperLength;
    d[6] = opt.length;
    d[7] = std::isnan(opt.shankDiameter) ? opt.diameter : opt.shankDiameter;
    d[8] = opt.shankLength;
    tool.id = CmDbAddTool("mill", toolKindName(opt.tool), "", d, nullptr, 0);
    if (int st = RkM5MillTool(0.0, tool.id, d, &tool.rec, &tool.prof)) {
        error = std::string("the tool (") + toolKindName(opt.tool) + ", --diameter " + std::to_string(opt.diameter) +
                ") is refused by the library (status " + std::to_string(st) + ")";
        return false;
    }
    return true;
}

} // namespace mill5run
