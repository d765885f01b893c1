// Winding of a mesh read from a file: a closed mesh is turned to face out
// of its material, whatever order its facets' corners came in.
#include "kelq/mesh.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kelq {

namespace {

std::uint64_t edgeKey(int a, int b) {
    const std::uint32_t lo = static_cast<std::uint32_t>(a < b ? a : b), hi = static_cast<std::uint32_t>(a < b ? b : a);
    return static_cast<std::uint64_t>(lo) << 32 | hi;
}

int corner(const Mesh &m, int t, int c) { return m.tri[3 * static_cast<std::size_t>(t) + static_cast<std::size_t>(c)]; }

// True when facet t runs through the edge from a to b in that direction.
bool runs(const Mesh &m, int t, int a, int b) {
    for (int c = 0; c < 3; ++c)
        if (corner(m, t, c) == a && corner(m, t, (c + 1) % 3) == b) return true;
    return false;
}

void turn(Mesh &m, int t) {
    std::swap(m.tri[3 * static_cast<std::size_t>(t) + 1], m.tri[3 * static_cast<std::size_t>(t) + 2]);
}

} // namespace

Winding orientOutward(Mesh &mesh, long long *turned) {
    if (turned) *turned = 0;
    const int nT = mesh.nTris();
    if (nT == 0) return Winding::Open;
    // Every edge must be shared by exactly two facets.
    std::unordered_map<std::uint64_t, std::vector<int>> edges;
    edges.reserve(3 * static_cast<std::size_t>(nT));
    for (int t = 0; t < nT; ++t)
        for (int c = 0; c < 3; ++c) edges[edgeKey(corner(mesh, t, c), corner(mesh, t, (c + 1) % 3))].push_back(t);
    for (const auto &e : edges)
        if (e.second.size() != 2) return Winding::Open;

    // Each connected piece: facets made to agree with their neighbours
    // across every shared edge; a piece that cannot agree (one sided) has
    // no outside.
    std::vector<signed char> flip(static_cast<std::size_t>(nT), -1);
    std::vector<int> piece(static_cast<std::size_t>(nT), -1), stack;
    std::vector<double> volume;
    for (int seed = 0; seed < nT; ++seed) {
        if (flip[static_cast<std::size_t>(seed)] >= 0) continue;
        const int id = static_cast<int>(volume.size());
        volume.push_back(0);
        flip[static_cast<std::size_t>(seed)] = 0;
        piece[static_cast<std::size_t>(seed)] = id;
        stack.assign(1, seed);
        while (!stack.empty()) {
            const int t = stack.back();
            stack.pop_back();
            const bool tFlipped = flip[static_cast<std::size_t>(t)] == 1;
            for (int c = 0; c < 3; ++c) {
                // The edge as t runs through it once t is turned as chosen.
                int a = corner(mesh, t, c), b = corner(mesh, t, (c + 1) % 3);
                if (tFlipped) std::swap(a, b);
                const std::vector<int> &two = edges[edgeKey(a, b)];
                const int u = two[0] == t ? two[1] : two[0];
                // u must run through it from b to a.
                const signed char want = runs(mesh, u, b, a) ? 0 : 1;
                signed char &f = flip[static_cast<std::size_t>(u)];
                if (f < 0) {
                    f = want;
                    piece[static_cast<std::size_t>(u)] = id;
                    stack.push_back(u);
                } else if (f != want) {
                    return Winding::Open;
                }
            }
        }
    }

    // Signed volume of each piece as it will be wound: negative means it
    // faces into its material, and the whole piece is turned.
    for (int t = 0; t < nT; ++t) {
        int i0 = corner(mesh, t, 0), i1 = corner(mesh, t, 1), i2 = corner(mesh, t, 2);
        if (flip[static_cast<std::size_t>(t)] == 1) std::swap(i1, i2);
        const double *p = &mesh.xyz[3 * static_cast<std::size_t>(i0)], *q = &mesh.xyz[3 * static_cast<std::size_t>(i1)],
                     *r = &mesh.xyz[3 * static_cast<std::size_t>(i2)];
        volume[static_cast<std::size_t>(piece[static_cast<std::size_t>(t)])] +=
            p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) + p[2] * (q[0] * r[1] - q[1] * r[0]);
    }
    for (int t = 0; t < nT; ++t) {
        const bool inward = volume[static_cast<std::size_t>(piece[static_cast<std::size_t>(t)])] < 0;
        if ((flip[static_cast<std::size_t>(t)] == 1) != inward) {
            turn(mesh, t);
            if (turned) ++*turned;
        }
    }
    return Winding::Closed;
}

}  // namespace kelq
