// Example host driver: starts the module the way the host does, builds the
// cutter record and profile of a tool, and prints them.
#include "mill5/mill5.h"

#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"
#include "kelq/testing/logging.h"

#include <cstdio>

namespace {

const char *kindName(int kind) {
    switch (kind) {
    case M5SEG_LINE: return "line";
    case M5SEG_ARC: return "arc";
    case M5SEG_TIP: return "tip";
    }
    return "?";
}

void printTool(const M5MillTool &t, const M5ToolProfile &p) {
    std::printf("cutter record\n");
    std::printf("  type %d  radius %.6g  corner radius %.6g  length %.6g\n", t.type, t.radius, t.cornerRad, t.length);
    std::printf("  taper length %.6g  taper angle %.6g rad  shank radius %.6g  shank length %.6g\n", t.taperLen,
                t.taperAng, t.shankRad, t.shankLen);
    std::printf("  corner centre %.6g  corner top %.6g  radius there %.6g  holder \"%s\"\n", t.radialOff,
                t.effCornerRad, t.effRadius, t.holderName);
    std::printf("profile: bottom %.6g  top %.6g  %d segments\n", p.bottom, p.top, p.nSeg);
    for (int i = 0; i < p.nSeg; ++i) {
        const M5ToolSeg &s = p.segs[i];
        std::printf("  %d %-4s z %.6g..%.6g", i, kindName(s.kind), s.zLo, s.zHi);
        if (s.kind == M5SEG_ARC)
            std::printf("  centre (%.6g, %.6g) radius %.6g\n", s.arcCtrR, s.arcCtrZ, s.arcRad);
        else if (s.kind == M5SEG_LINE)
            std::printf("  r %.6g..%.6g\n", s.rLo, s.rHi);
        else
            std::printf("  radius %.6g\n", s.radius);
    }
}

} // namespace

int main() {
    hy::setLogEcho(true);
    if (RkMill5Init(0, nullptr) != 0) {
        std::fprintf(stderr, "mill5run: the module's catalogues could not be loaded\n");
        return 1;
    }
    // A 10 mm ball tool, 40 mm long, on a 10 mm shank.
    double data[16] = {0, 10.0, 0.0, 5.0, 25.0, 0.0, 40.0, 10.0, 30.0};
    int toolId = CmDbAddTool("mill", "ball", "HSK63-ER32", data, nullptr, 0);
    M5MillTool tool{};
    M5ToolProfile prof{};
    int st = RkM5MillTool(0.0, toolId, data, &tool, &prof);
    if (st != 0) {
        std::fprintf(stderr, "mill5run: RkM5MillTool failed with status %d\n", st);
        return 1;
    }
    printTool(tool, prof);
    RkMemFree(&prof.segs);
    RkMill5Exit();
    return 0;
}
