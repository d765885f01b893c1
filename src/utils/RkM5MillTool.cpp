// The cutter record from the host's tool, its profile, and the tool radius
// of a profile.
#include "utils/M5Log.h"
#include "utils/M5Tool.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/CamGeom.h"
#include "kelq/Core.h"
#include "kelq/mill3.h"

#include <cmath>
#include <cstring>

// Turns the host's tool into two records: M5MillTool with the dimensions and M5ToolProfile with
// the outline segments. RkM5MillTool looks up the type, computes the dimensions with the offset
// added, has them classified, and only then obtains the profile, because the resulting type
// decides whether a stored shape is read or one is built from toolData. M5SegExtent and
// M5ToolRadius work on profile segments alone.
M5_SOURCE("src/utils/RkM5MillTool");

namespace {

constexpr double kZero = 1e-12;

// Type code from the host's type name, -2 when it is none of the named.
int typeFromName(const char *name) {
    if (std::strcmp(name, "wheel") == 0) return M5TOOL_WHEEL;
    if (std::strcmp(name, "lollipop") == 0) return M5TOOL_LOLLIPOP;
    if (std::strcmp(name, "tslot") == 0) return M5TOOL_TSLOT;
    if (std::strcmp(name, "cround") == 0) return M5TOOL_CROUND;
    return -2;
}

} // namespace

// An arc counts as centre radius plus arc radius even if it stops short of that outermost point:
// centre at 3 and radius 2 give 5.
double M5SegExtent(const M5ToolSeg &s) {
    if (s.kind == M5SEG_ARC) return s.arcCtrR + s.arcRad;
    if (s.kind == M5SEG_LINE) return s.rHi;
    return s.radius;
}

// Judges the radius from the leading elements only, not from the maximum over the profile; a null
// or empty profile gives 0.
double M5ToolRadius(const M5ToolProfile *prof) {
    if (!prof || prof->nSeg < 1 || !prof->segs) return 0.0;
    const M5ToolSeg *seg = prof->segs;
    const int n = prof->nSeg;
    if (seg[0].kind == M5SEG_ARC) return seg[0].arcCtrR + seg[0].arcRad;
    int i = seg[0].kind == M5SEG_TIP ? 1 : 0;
    // Only segments that exist are read: a lone tip element gives its radius.
    if (i >= n) return seg[0].radius;
    // An arc directly after the element decides before the element itself, so tip, line, arc
    // returns the arc's centre radius plus its radius.
    if (i + 1 < n && seg[i + 1].kind == M5SEG_ARC) return seg[i + 1].arcCtrR + seg[i + 1].arcRad;
    if (seg[i].kind == M5SEG_LINE) return seg[i].rHi > seg[i].rLo ? seg[i].rHi : seg[i].rLo;
    return seg[i].radius;
}

extern "C" MILL5_API int RkM5MillTool(double offset, int toolId, const double *toolData, M5MillTool *tool,
                                      M5ToolProfile *profile) {
    if (!toolData || !tool || !profile) return M5_REFUSED;

    char name[32];
    if (int st = CmToolInqType(toolId, name)) return st;
    int type = typeFromName(name);
    // A type name outside the four gets a second query, in which only "wheel" is told apart.
    if (type == -2) {
        if (int st = CmToolInqStype(toolId, name)) return st;
        type = std::strcmp(name, "wheel") == 0 ? M5TOOL_WHEEL : M5TOOL_UNCLASSIFIED;
    }

    const double d = offset;
    const double e1 = toolData[1], e2 = toolData[2], e3 = toolData[3];
    tool->type = type;
    // A tapered side moves the radius by less than d: e1 = 10, d = 1 and e2 = 30 degrees give 5 +
    // tan(30°) = 5.577. At e2 = 0 the factor is tan(45°) = 1, so both branches agree.
    if (std::fabs(e2) <= kZero)
        tool->radius = e1 / 2 + d;
    else
        tool->radius = e1 / 2 + d * std::tan((M_PI / 2 - std::fabs(e2)) / 2);
    if (tool->radius < 0) tool->radius = 0;
    tool->cornerRad = d + e3;
    if (tool->cornerRad < 0) tool->cornerRad = 0;
    tool->length = 2 * d + toolData[6];
    tool->taperLen = d + toolData[5];
    tool->taperAng = e2;
    tool->shankRad = toolData[7] / 2 + d;
    // NaN passes this clamp because the comparison is false, which is why shankRad is in the
    // finiteness test below.
    if (tool->shankRad < 0) tool->shankRad = 0;
    tool->shankLen = toolData[8];

    // The dimensions the classification does not read must be numbers too.
    const bool finite = std::isfinite(tool->taperLen) && std::isfinite(tool->shankRad) && std::isfinite(tool->shankLen);
    if (int st = finite ? RkM5CutterType(tool) : M5_REFUSED) {
        M5_LOG(M5ERR_CUTTER_DIMENSIONS);
        return st;
    }

    if (int st = CmGetHolderName(toolId, name)) return st;
    RkStrCpy(tool->holderName, name, 32);

    // Tested on tool->type after the classification, and by numeric order: codes from M5TOOL_WHEEL
    // upward read the stored shape, lower ones build it.
    if (tool->type >= M5TOOL_WHEEL) {
        if (int st = CmToolGetShape(toolId, profile, 0, 0, 0)) {
            M5_LOG_CAT2(M5CAT_TLPRJ, M5TLPRJ_SHAPE_READ, M5CatText(M5CAT_CAMDB_MSG, M5CAMDB_NO_SHAPE));
            return st;
        }
        if (std::fabs(d) > kZero) {
            if (int st = MkToolOffset(profile, d, 1, profile)) {
                M5_LOG_CAT(M5CAT_TLPRJ, M5TLPRJ_PROFILE_OFFSET);
                // The shape built above is not handed back half-made.
                RkMemFree(&profile->segs);
                // A zero count goes with the freed segments, so M5ToolRadius returns 0 for this
                // profile instead of reading them.
                profile->nSeg = 0;
                return st;
            }
        }
        return 0;
    }
    // The raw toolData values go in beside d, not the fields of `tool`, which already contain the
    // offset.
    if (int st = MillToolOffset(0.0, d, 5, toolData[1], toolData[2], toolData[3], toolData[4], toolData[5],
                                toolData[6], toolData[7], toolData[8], &toolData[15], profile)) {
        M5_LOG_CAT(M5CAT_TLPRJ, M5TLPRJ_PROFILE_BUILD);
        return st;
    }
    return 0;
}
