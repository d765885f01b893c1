// The approach/retract block of a swarf operation from the host's settings:
// angles in degrees become radians, leads without length become no lead.
#include "mill5/mill5.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

void setLead(const M5SwfLeadSet &in, double hostValue, M5AppRetLead &out) {
    int type = in.type;
    if (in.len1 < 1e-12 && in.len2 < 1e-12) {
        type = -1;
    } else if (in.type == 4) {
        // A type-4 arc whose axis is not tilted lies in one of the planes
        // of types 0 and 1.
        if (std::fabs(in.angles[2]) < 1e-12)
            type = 0;
        else if (std::fabs(in.angles[2] - 90.0) < 1e-12)
            type = 1;
    }
    out.type = type;
    out.hostValue = hostValue;
    out.len2 = in.len2;
    out.len1 = in.len1;
    for (int k = 0; k < 3; ++k) out.angles[k] = in.angles[k] * kDegToRad;
    out.zero = 0;
}

} // namespace

extern "C" MILL5_API int M5SetSwfAppRet(const M5SwfAppRetSet *set, const double values[3], const double start[3],
                                        M5AppRetData *block) {
    if (!set || !values || !block) return M5_REFUSED;
    block->hostFlags[0] = 1;
    block->hostFlags[1] = 1;
    block->clearDist = values[0];
    if (start)
        for (int k = 0; k < 3; ++k) block->appStart[k] = start[k];
    setLead(set->approach, values[1], block->approach);
    setLead(set->retract, values[2], block->retract);
    // The swarf operation links its own passes: no pass-linker link.
    std::memset(block->reserved, 0, sizeof block->reserved);
    block->linkKind = -1;
    block->nearLinkType = set->nearLinkType;
    block->farLinkType = set->farLinkType;
    block->linkDistFactor = set->linkDistFactor;
    block->hostValue = set->hostValue;
    block->retractDist = set->retractDist;
    block->approachDist = set->approachDist;
    block->linkAngStep = set->linkAngle * kDegToRad;
    return M5_OK;
}
