// A bent pipe made by the kernel, mapped into a surface set, with its
// spine sampled into a host-allocated drive curve; all freed at scope end.
#ifndef MILL5_TEST_SUPPORT_PIPE_H
#define MILL5_TEST_SUPPORT_PIPE_H

#include "kelq/Core.h"
#include "kelq/GeomCore.h"

#include <string>

namespace m5test {

struct BentPipe {
    kelq::ShapeStore store;
    M5SrfRec *set = nullptr;
    int n = 0;
    kelq::FaceMapStats stats;
    Dcrv spine{};
    std::string msg;
    int st = -1;
    explicit BentPipe(const kelq::PipeOptions &opt = kelq::PipeOptions(), double deflection = 0.01,
                      double spineDeflection = 0.01, double spineAngle = 0.5) {
        st = kelq::makeBentPipe(opt, store, &msg);
        if (st) return;
        kelq::FaceMapOptions fo;
        fo.tol = deflection;
        st = kelq::mapFaces(store, fo, &set, &n, &stats, nullptr, &msg);
        if (st) return;
        st = kelq::sampleSpine(store, spineDeflection, spineAngle, &spine, &msg);
    }
    ~BentPipe() {
        kelq::freeSurfaceSet(&set, n);
        if (spine.pts) RkMemFree(&spine.pts);
    }
    BentPipe(const BentPipe &) = delete;
    BentPipe &operator=(const BentPipe &) = delete;
};

}  // namespace m5test

#endif
