// A mesh split into one mesh per face, for tests that need a part whose
// faces are separate drive surfaces.
#ifndef MILL5_TESTS_SIDECUT_FACES_H
#define MILL5_TESTS_SIDECUT_FACES_H

#include "kelq/mesh.h"

#include <vector>

namespace sidetest {

// The faces of a mesh as meshes of their own.
inline std::vector<kelq::Mesh> byFace(const kelq::Mesh &m) {
    std::vector<kelq::Mesh> list;
    std::vector<int> faceOf;
    std::vector<std::vector<int>> index;
    for (int t = 0; t < m.nTris(); ++t) {
        const int f = m.face.empty() ? 0 : m.face[t];
        size_t slot = 0;
        while (slot < faceOf.size() && faceOf[slot] != f) ++slot;
        if (slot == faceOf.size()) {
            faceOf.push_back(f);
            list.emplace_back();
            index.emplace_back(m.nVerts(), -1);
        }
        kelq::Mesh &o = list[slot];
        int v[3];
        for (int k = 0; k < 3; ++k) {
            const int src = m.tri[3 * t + k];
            int &at = index[slot][src];
            if (at < 0)
                at = o.addVert(m.xyz[3 * src], m.xyz[3 * src + 1], m.xyz[3 * src + 2], m.uv[2 * src],
                               m.uv[2 * src + 1]);
            v[k] = at;
        }
        o.addTri(v[0], v[1], v[2]);
    }
    return list;
}

} // namespace sidetest

#endif
