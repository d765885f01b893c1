// Flat test sheets made from the flat sample square.
#ifndef MILL5_TESTS_SUPPORT_SHEET_H
#define MILL5_TESTS_SUPPORT_SHEET_H

#include "kelq/mesh.h"

#include <cstddef>

namespace m5test {

// The flat sample square (x, y in [0, 100]) stretched over x0 to x1 at
// height z.
inline kelq::Mesh stretchedSheet(double x0, double x1, double z = 0) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::FlatPlane, 4);
    for (std::size_t i = 0; i + 2 < m.xyz.size(); i += 3) {
        m.xyz[i] = x0 + (x1 - x0) * m.xyz[i] / 100;
        m.xyz[i + 2] = z;
    }
    return m;
}

} // namespace m5test

#endif
