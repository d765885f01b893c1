// The STL reader: both encodings, the binary file whose header begins with
// "solid", the refusal of damaged files and the dropping of degenerate
// facets, and the real meshes shipped beside the project.
#include "kelq/mesh.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using Tri = std::array<std::array<float, 3>, 3>;

// Lays out an 80-byte header, a 4-byte facet count and 50 bytes per facet: normal, three corners
// of 12 bytes each, and a 2-byte attribute. The buffer starts as zeros, so normals and attributes
// stay zero. The first corner of the second facet, for example, lands at 84 + 50 + 12 = 146.
std::vector<char> binaryStl(const std::vector<Tri> &tris, const char *header = "binary test part") {
    std::vector<char> d(84 + 50 * tris.size(), 0);
    std::strncpy(d.data(), header, 80);
    uint32_t n = (uint32_t)tris.size();
    std::memcpy(&d[80], &n, 4);
    for (size_t i = 0; i < tris.size(); ++i)
        for (int k = 0; k < 3; ++k) std::memcpy(&d[84 + 50 * i + 12 + 12 * k], tris[i][k].data(), 12);
    return d;
}

// Writes one solid, with the same normal for each facet whatever its corners. std::to_string gives
// six decimals, so 1 becomes "1.000000"; tests below search for that exact text when they damage a
// file.
std::string asciiStl(const std::vector<Tri> &tris) {
    std::string s = "solid part\n";
    for (const Tri &t : tris) {
        s += "  facet normal 0 0 1\n    outer loop\n";
        for (const auto &p : t)
            s += "      vertex " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
        s += "    endloop\n  endfacet\n";
    }
    return s + "endsolid part\n";
}

// Two triangles of a unit square sharing an edge.
std::vector<Tri> square() { return {Tri{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}, Tri{{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}}; }

bool read(const std::string &s, kelq::Mesh &m, kelq::StlStats *st, std::string *err) {
    return kelq::readStlMemory(s.data(), s.size(), m, st, err);
}
bool read(const std::vector<char> &s, kelq::Mesh &m, kelq::StlStats *st, std::string *err) {
    return kelq::readStlMemory(s.data(), s.size(), m, st, err);
}

TEST(MeshStl, BothEncodingsGiveTheSameWeldedMesh) {
    kelq::Mesh a, b;
    kelq::StlStats sa, sb;
    std::string err;
    // Both reads must succeed before the meshes are compared, hence ASSERT; a failure prints the
    // reader's own reason.
    ASSERT_TRUE(read(asciiStl(square()), a, &sa, &err)) << err;
    ASSERT_TRUE(read(binaryStl(square()), b, &sb, &err)) << err;
    EXPECT_FALSE(sa.binary);
    EXPECT_TRUE(sb.binary);
    for (const kelq::Mesh *m : {&a, &b}) {
        EXPECT_EQ(m->nTris(), 2);
        EXPECT_EQ(m->nVerts(), 4);  // the shared corners are welded
        // (u, v) of a mesh-only vertex is its (x, y).
        for (int v = 0; v < m->nVerts(); ++v) {
            // Exact comparison works here because the coordinates are 0 and 1, which text and
            // float both hold without rounding.
            EXPECT_EQ(m->uv[2 * v], m->xyz[3 * v]);
            EXPECT_EQ(m->uv[2 * v + 1], m->xyz[3 * v + 1]);
        }
    }
    // Equal index lists also require both encodings to number the welded vertices in the same
    // order.
    EXPECT_EQ(a.tri, b.tri);
}

TEST(MeshStl, BinaryWhoseHeaderBeginsWithSolidIsToldBySize) {
    kelq::Mesh m;
    kelq::StlStats st;
    std::string err;
    // The data is 84 + 50 * 2 = 184 bytes long, just what its facet count of 2 calls for, so the
    // size settles what the word "solid" leaves open.
    ASSERT_TRUE(read(binaryStl(square(), "solid but binary"), m, &st, &err)) << err;
    EXPECT_TRUE(st.binary);
    EXPECT_EQ(m.nTris(), 2);
}

TEST(MeshStl, AsciiSolidsBecomeFaces) {
    // Two complete solids one after the other in the same text. The second lies at z = 1 and
    // shares no corner with the first.
    std::string s = asciiStl(square()) + asciiStl({Tri{{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}}});
    kelq::Mesh m;
    kelq::StlStats st;
    std::string err;
    ASSERT_TRUE(read(s, m, &st, &err)) << err;
    EXPECT_EQ(st.solids, 2);
    ASSERT_EQ(m.nTris(), 3);
    // Each facet carries the index of its solid, counted from 0: two facets from the first, one
    // from the second.
    EXPECT_EQ(m.face, (std::vector<int>{0, 0, 1}));
}

// Numbers written with a decimal comma read as with a point; a comma
// that cannot be one still makes the field malformed.
TEST(MeshStl, DecimalCommasAreRead) {
    std::string comma = asciiStl(square()), point = comma;
    for (char &c : comma)
        if (c == '.') c = ',';
    // Replaces the 12 characters of the first facet's normal only, adding a negative number and
    // true fractions to the coordinates, which read like "1,000000".
    comma.replace(comma.find("normal 0 0 1"), 12, "normal -0,774597 0,5 0");
    kelq::Mesh a, b;
    std::string err;
    ASSERT_TRUE(read(comma, a, nullptr, &err)) << err;
    ASSERT_TRUE(read(point, b, nullptr, &err)) << err;
    EXPECT_EQ(a.xyz, b.xyz);
    EXPECT_EQ(a.tri, b.tri);
    std::string twice = point;
    twice.replace(twice.find("normal 0 0 1"), 12, "normal 0,1,2 0 1");
    // A malformed number in the normal refuses the file, even though all its vertices are good.
    // The message quotes the whole field, not just the part where parsing stopped.
    EXPECT_FALSE(read(twice, a, nullptr, &err));
    EXPECT_NE(err.find("\"0,1,2\" is not a number"), std::string::npos) << err;
}

TEST(MeshStl, DegenerateAndDuplicateFacetsAreDroppedAndCounted) {
    std::vector<Tri> tris = square();
    tris.push_back(Tri{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}});  // collinear: zero area
    tris.push_back(Tri{{{5, 5, 5}, {5, 5, 5}, {6, 5, 5}}});  // repeated corner
    tris.push_back(Tri{{{1, 0, 0}, {1, 1, 0}, {0, 0, 0}}});  // first triangle again, turned
    for (bool binary : {false, true}) {
        kelq::Mesh m;
        kelq::StlStats st;
        std::string err;
        ASSERT_TRUE(binary ? read(binaryStl(tris), m, &st, &err) : read(asciiStl(tris), m, &st, &err)) << err;
        // The five facets split into two kept, two without area and one duplicate. A repeated
        // corner counts as zero area, and a facet is a duplicate even when its corners start at a
        // different one.
        EXPECT_EQ(st.facets, 5);
        EXPECT_EQ(st.zeroArea, 2);
        EXPECT_EQ(st.duplicate, 1);
        EXPECT_EQ(m.nTris(), 2);
    }
}

TEST(MeshStl, DamagedFilesAreRefusedWithAReason) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<char> bin = binaryStl(square());
    // Leaves 164 of 184 bytes: the header and first facet are whole, and the second has 30 of its
    // 50 bytes.
    std::vector<char> truncated(bin.begin(), bin.end() - 20);
    std::vector<char> truncatedSolid = binaryStl(square(), "solid looks like text");
    // The size no longer matches the count here, yet the reason must still be truncation and not a
    // complaint about malformed text.
    truncatedSolid.resize(truncatedSolid.size() - 7);
    std::vector<char> nanBin = binaryStl({Tri{{{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}}});
    std::string ascii = asciiStl(square());
    // Cuts before the first "endloop", so three good vertices are present but their facet is never
    // closed.
    std::string asciiCut = ascii.substr(0, ascii.find("endloop"));
    std::string asciiNan = asciiStl({Tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}});
    // The pattern is 15 characters long and first matches the second vertex, since the first
    // begins with 0.000000.
    asciiNan.replace(asciiNan.find("vertex 1.000000"), 15, "vertex nan");
    std::string asciiJunk = "solid x\n facet normal 0 0 1\n outer loop\n vertex 0 0 zero\n";
    // The reasons keep similar failures apart. A binary file of exactly 84 bytes with count 0 is
    // whole but has "no facets", 40 bytes are "truncated", and a file whose one facet is collinear
    // has "no usable triangle" after dropping it.
    struct Case {
        const char *name;
        std::vector<char> data;
        const char *reason;
    } cases[] = {
        {"empty file", {}, "truncated"},
        {"short header", std::vector<char>(40, 'x'), "truncated"},
        {"binary cut in a facet", truncated, "truncated"},
        {"binary with solid header cut", truncatedSolid, "truncated"},
        {"binary NaN", nanBin, "non-finite"},
        {"ascii cut", std::vector<char>(asciiCut.begin(), asciiCut.end()), "truncated"},
        {"ascii NaN", std::vector<char>(asciiNan.begin(), asciiNan.end()), "non-finite"},
        {"ascii not a number", std::vector<char>(asciiJunk.begin(), asciiJunk.end()), "not a number"},
        {"binary without facets", binaryStl({}), "no facets"},
        {"ascii without facets", {'s', 'o', 'l', 'i', 'd', ' ', 'x', '\n', 'e', 'n', 'd', 's', 'o', 'l', 'i', 'd'}, "no facets"},
        {"only degenerate facets", binaryStl({Tri{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}}), "no usable triangle"},
    };
    for (const Case &c : cases) {
        kelq::Mesh m;
        m.addVert(0, 0, 0, 0, 0);  // a refused read leaves an empty mesh
        std::string err;
        EXPECT_FALSE(read(c.data, m, nullptr, &err)) << c.name;
        // Looks for the reason anywhere in the message, so the wording around it can change
        // freely.
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(m.nVerts(), 0) << c.name;
    }
    std::string err;
    kelq::Mesh m;
    // Goes through the path-based entry point, since a missing file cannot be shown with the
    // in-memory one.
    EXPECT_FALSE(kelq::readStl("/nonexistent/part.stl", m, nullptr, &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
}

TEST(MeshStl, RealMeshesBuildMapsThatPassTheChecker) {
    std::string dir = m5test::sharedDataDir();
    // The shared meshes are optional: without their directory the test is skipped, not failed.
    if (dir.empty() || !std::filesystem::is_directory(dir + "/stl")) GTEST_SKIP() << "no shared meshes";
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/stl")) {
        // The comparison is case-sensitive, so a file ending in ".STL" is passed over.
        if (entry.path().extension() != ".stl") continue;
        kelq::Mesh m;
        kelq::StlStats st;
        std::string err;
        ASSERT_TRUE(kelq::readStl(entry.path().string(), m, &st, &err)) << entry.path() << ": " << err;
        // No facet may vanish uncounted: each one read is either kept as a triangle or listed
        // under one of the two reasons for dropping it.
        EXPECT_EQ(st.facets, m.nTris() + st.zeroArea + st.duplicate) << entry.path();
        M5SrfRec rec;
        kelq::BuildStats bs;
        ASSERT_TRUE(kelq::buildSurface(m, kelq::MapOptions(), &rec, &bs, &err)) << entry.path() << ": " << err;
        // Must run before freeSurface, as it reads the map held in rec. The checks in between are
        // EXPECTs, so a failed one still reaches the release.
        kelq::MapCheck c = kelq::checkMap(rec.map);
        EXPECT_TRUE(c.ok) << entry.path() << ": " << c.failure;
        EXPECT_EQ(bs.triangles, m.nTris());
        kelq::freeSurface(&rec);
        ++seen;
    }
    // A directory without matching files would otherwise pass with nothing checked.
    if (seen == 0) GTEST_SKIP() << "no STL files";
}

}  // namespace

TEST(MeshStl, WindingConsistency) {
    kelq::Mesh m = kelq::makeSample(kelq::Sample::SphereOnPlate);
    // Consistency concerns neighbouring facets only, so it can hold on this sample although its
    // plate is not closed.
    EXPECT_TRUE(kelq::consistentlyWound(m));
    // Reversing every facet keeps them in agreement; reversing one does not.
    m5test::flip(m);
    EXPECT_TRUE(kelq::consistentlyWound(m));
    // Exchanging two corners of facet 0 reverses it alone, so it now disagrees with the facets it
    // shares edges with.
    std::swap(m.tri[0], m.tri[1]);
    EXPECT_FALSE(kelq::consistentlyWound(m));
}
