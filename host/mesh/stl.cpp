// STL reading: ASCII and binary facets welded into an indexed mesh.
#include "kelq/mesh.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace kelq {

// Appends to parallel arrays, three doubles in xyz and two in uv for each vertex, so the new
// vertex is the last one and its index is the count less one.
int Mesh::addVert(double x, double y, double z, double u, double v) {
    xyz.insert(xyz.end(), {x, y, z});
    uv.insert(uv.end(), {u, v});
    return nVerts() - 1;
}

// Keeps tri and face in step: triangle t has its corners at tri[3t] to tri[3t+2] and its face id
// at face[t]. The indices are not checked here.
void Mesh::addTri(int a, int b, int c, int faceId) {
    tri.insert(tri.end(), {a, b, c});
    face.push_back(faceId);
}

namespace {

struct Facet {
    double p[3][3];
    // Zero-based index of the solid the facet came from; weld passes it on as the triangle's face
    // id.
    int solid;
};

// Each position has its own multiplier, so swapped coordinates generally hash apart. The map still
// compares whole keys, so a collision costs time and never merges two points.
struct KeyHash {
    size_t operator()(const std::array<uint64_t, 3> &k) const {
        uint64_t h = k[0] * 0x9e3779b97f4a7c15ULL;
        h ^= (k[1] + 0x7f4a7c159e3779b9ULL) * 0xbf58476d1ce4e5b9ULL;
        h ^= (k[2] + 0x94d049bb133111ebULL) * 0x94d049bb133111ebULL;
        // Folds the high bits into the low ones, which matter to a table that picks its bucket
        // from the low bits.
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

// Hashes a sorted index triple. The added 1 and 7 keep the frequent index 0 from wiping out its
// term.
struct TriHash {
    size_t operator()(const std::array<int, 3> &k) const {
        uint64_t h = (uint64_t)(uint32_t)k[0] * 0x9e3779b97f4a7c15ULL;
        h ^= ((uint64_t)(uint32_t)k[1] + 1) * 0xbf58476d1ce4e5b9ULL;
        h ^= ((uint64_t)(uint32_t)k[2] + 7) * 0x94d049bb133111ebULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

uint64_t bitsOf(double d) {
    if (d == 0.0) d = 0.0;  // +0 and -0 weld
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Returns false so that a caller can report and leave in one statement; a null error drops the
// message.
bool fail(std::string *error, const std::string &msg) {
    if (error) *error = msg;
    return false;
}

// Welds the facets into `mesh`, dropping zero-area and duplicate ones.
bool weld(const std::vector<Facet> &facets, Mesh &mesh, StlStats &st, std::string *error) {
    // Starting from an empty mesh makes the vertex ids found in the index agree with positions in
    // the mesh.
    mesh = Mesh();
    std::unordered_map<std::array<uint64_t, 3>, int, KeyHash> index;
    std::unordered_set<std::array<int, 3>, TriHash> seen;
    index.reserve(facets.size());
    seen.reserve(facets.size() * 2);
    for (const Facet &f : facets) {
        int v[3];
        for (int k = 0; k < 3; ++k) {
            // Corners weld on exact bit equality, with no tolerance: 1.0 and 1.0000001 stay two
            // vertices.
            std::array<uint64_t, 3> key{bitsOf(f.p[k][0]), bitsOf(f.p[k][1]), bitsOf(f.p[k][2])};
            auto it = index.find(key);
            if (it == index.end()) {
                // The plane coordinates x and y double as the vertex's uv. Vertices enter before
                // the facet is tested, so a dropped facet may leave some that no triangle uses.
                int id = mesh.addVert(f.p[k][0], f.p[k][1], f.p[k][2], f.p[k][0], f.p[k][1]);
                it = index.emplace(key, id).first;
            }
            v[k] = it->second;
        }
        double e1[3], e2[3], c[3];
        for (int k = 0; k < 3; ++k) e1[k] = f.p[1][k] - f.p[0][k], e2[k] = f.p[2][k] - f.p[0][k];
        c[0] = e1[1] * e2[2] - e1[2] * e2[1];
        c[1] = e1[2] * e2[0] - e1[0] * e2[2];
        c[2] = e1[0] * e2[1] - e1[1] * e2[0];
        // Length of the cross product of two edges, which is twice the triangle's area.
        double area2 = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        double l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
        double l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
        // The limit scales with the longer edge squared, so it does not depend on the units. With
        // edges of 1000 and a height of 1e-10, area2 is 1e-7 against a limit of 1e-6, and the
        // facet goes. The negated comparison also drops a facet whose area comes out as NaN.
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2] || !(area2 > 1e-12 * std::max(l1, l2))) {
            ++st.zeroArea;
            continue;
        }
        std::array<int, 3> key{v[0], v[1], v[2]};
        // Sorting makes the key blind to corner order and winding: (4,7,2) and (7,4,2) both become
        // {2,4,7}. The first facet met stays, with its own winding, since addTri takes the
        // unsorted v.
        std::sort(key.begin(), key.end());
        if (!seen.insert(key).second) {
            ++st.duplicate;
            continue;
        }
        mesh.addTri(v[0], v[1], v[2], f.solid);
    }
    if (mesh.nTris() == 0)
        return fail(error, facets.empty() ? "STL holds no facets"
                                          : "STL holds no usable triangle (all facets zero-area or duplicate)");
    return true;
}

bool finite3(const double *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Needs a buffer of exactly 84 + 50 * n bytes, which readStlMemory checks before calling; no
// record is bounds-checked here.
bool readBinary(const unsigned char *d, size_t size, uint32_t n, Mesh &mesh, StlStats &st, std::string *error) {
    std::vector<Facet> facets(n);
    for (uint32_t i = 0; i < n; ++i) {
        // A record is 50 bytes: 12 for the normal, 36 for the corners and 2 at the end. Only the
        // corners are read. For i = 2 it starts at byte 184.
        const unsigned char *rec = d + 84 + 50 * (size_t)i;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) {
                float f;
                // Records are not aligned for floats, so the bytes are copied rather than read
                // through a cast pointer.
                std::memcpy(&f, rec + 12 + 12 * k + 4 * j, 4);
                facets[i].p[k][j] = f;
            }
        facets[i].solid = 0;
        for (int k = 0; k < 3; ++k)
            if (!finite3(facets[i].p[k]))
                return fail(error, "STL facet " + std::to_string(i) + " has a non-finite coordinate");
    }
    (void)size;
    // Set only after all facets have passed, so a bad coordinate leaves the statistics as
    // constructed.
    st.binary = true;
    st.facets = n;
    st.solids = 1;
    return weld(facets, mesh, st, error);
}

// A tokenizer over the ASCII text that counts lines for messages.
struct Tokens {
    const char *p, *end;
    int line = 1;
    bool next(std::string &tok) {
        while (p < end && std::isspace((unsigned char)*p)) {
            // Newlines are counted while skipping towards a token, so line is the one the token
            // stands on.
            if (*p == '\n') ++line;
            ++p;
        }
        if (p >= end) return false;
        const char *s = p;
        while (p < end && !std::isspace((unsigned char)*p)) ++p;
        tok.assign(s, p);
        return true;
    }
    // Stops on the newline without consuming it, leaving the count to the following next().
    void skipLine() {
        while (p < end && *p != '\n') ++p;
    }
};

// Compares without regard to case; b must be given in lower case.
bool lower(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != b[i]) return false;
    return true;
}

bool readAscii(const char *text, size_t size, Mesh &mesh, StlStats &st, std::string *error) {
    Tokens tk{text, text + size};
    std::vector<Facet> facets;
    std::string tok;
    // Raised at each "solid", so the first solid is 0 and the total is solid + 1.
    int solid = -1;
    auto where = [&]() { return " (line " + std::to_string(tk.line) + ")"; };
    // Both this and number read into the shared tok, overwriting the token before it.
    auto expect = [&](const char *word) {
        if (!tk.next(tok)) return fail(error, std::string("STL truncated: expected \"") + word + "\"" + where());
        if (!lower(tok, word))
            return fail(error, std::string("STL malformed: expected \"") + word + "\", found \"" + tok + "\"" + where());
        return true;
    };
    auto number = [&](double &x) {
        if (!tk.next(tok)) return fail(error, "STL truncated: expected a number" + where());
        // Fields are separated by white space, so a single comma in a
        // number is a decimal comma ("-0,774597"), as some writers emit.
        if (std::count(tok.begin(), tok.end(), ',') == 1 && tok.find('.') == std::string::npos)
            tok[tok.find(',')] = '.';
        char *e = nullptr;
        x = std::strtod(tok.c_str(), &e);
        // The whole token must be consumed. "1,234.5" keeps its comma because it also has a point,
        // so parsing stops at the comma and the token is refused.
        if (e == tok.c_str() || *e) return fail(error, "STL malformed: \"" + tok + "\" is not a number" + where());
        // strtod accepts "inf" and "nan" and overflows "1e999" to infinity, so parsing alone does
        // not ensure a usable value.
        if (!std::isfinite(x)) return fail(error, "STL has a non-finite coordinate" + where());
        return true;
    };
    bool inSolid = false;
    while (tk.next(tok)) {
        if (lower(tok, "solid")) {
            if (inSolid) return fail(error, "STL malformed: \"solid\" inside a solid" + where());
            inSolid = true;
            ++solid;
            // The rest of the line is a free-form name, which could otherwise be taken for
            // keywords.
            tk.skipLine();
        } else if (lower(tok, "endsolid")) {
            if (!inSolid) return fail(error, "STL malformed: \"endsolid\" without \"solid\"" + where());
            inSolid = false;
            tk.skipLine();
        } else if (lower(tok, "facet")) {
            if (!inSolid) return fail(error, "STL malformed: facet outside a solid" + where());
            Facet f;
            f.solid = solid;
            // The normal must parse but is then discarded; orientation comes from the order of the
            // vertices.
            double n[3];
            if (!expect("normal") || !number(n[0]) || !number(n[1]) || !number(n[2])) return false;
            if (!expect("outer") || !expect("loop")) return false;
            for (auto &pt : f.p) {
                if (!expect("vertex") || !number(pt[0]) || !number(pt[1]) || !number(pt[2])) return false;
            }
            if (!expect("endloop") || !expect("endfacet")) return false;
            facets.push_back(f);
        } else {
            return fail(error, "STL malformed: unexpected \"" + tok + "\"" + where());
        }
    }
    if (inSolid) return fail(error, "STL truncated: missing \"endsolid\"" + where());
    st.binary = false;
    st.facets = (long long)facets.size();
    st.solids = solid + 1;
    return weld(facets, mesh, st, error);
}

}  // namespace

bool readStlMemory(const void *data, std::size_t size, Mesh &mesh, StlStats *stats, std::string *error) {
    StlStats st;
    bool ok;
    const unsigned char *d = static_cast<const unsigned char *>(data);
    bool solidHeader = size >= 5 && std::memcmp(d, "solid", 5) == 0;
    uint32_t n = 0;
    if (size >= 84) std::memcpy(&n, d + 80, 4);
    // The exact size decides for binary before the "solid" prefix is considered, since binary
    // headers may begin with that word too. Twelve facets need 684 bytes. The 64-bit product keeps
    // a huge count from wrapping round to a matching size.
    bool sizeFits = size >= 84 && size == 84 + 50 * (uint64_t)n;
    if (!data && size) {
        ok = fail(error, "STL buffer is null");
    } else if (sizeFits) {
        ok = readBinary(d, size, n, mesh, st, error);
    } else if (solidHeader) {
        ok = readAscii(static_cast<const char *>(data), size, mesh, st, error);
        // A binary file whose header begins with "solid" but whose size does
        // not match its count is a damaged binary file, not bad text.
        if (!ok && std::memchr(d, 0, std::min<size_t>(size, 4096)) && size >= 84)
            ok = fail(error, "STL truncated: binary header announces " + std::to_string(n) + " facets (" +
                                 std::to_string(84 + 50 * (uint64_t)n) + " bytes), file has " +
                                 std::to_string(size));
    } else if (size < 84) {
        ok = fail(error, "STL truncated: " + std::to_string(size) + " bytes, shorter than a binary header");
    } else if (size < 84 + 50 * (uint64_t)n) {
        ok = fail(error, "STL truncated: header announces " + std::to_string(n) + " facets (" +
                             std::to_string(84 + 50 * (uint64_t)n) + " bytes), file has " + std::to_string(size));
    } else {
        ok = fail(error, "STL size " + std::to_string(size) + " does not match the " + std::to_string(n) +
                             " facets of its header");
    }
    // A reader can fail before weld has cleared the mesh, so it is emptied here; the statistics
    // are handed over on failure as well.
    if (!ok) mesh = Mesh();
    if (stats) *stats = st;
    return ok;
}

bool readStl(const std::string &path, Mesh &mesh, StlStats *stats, std::string *error) {
    // Binary mode prevents newline translation, which would alter the byte count that the format
    // test relies on.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        mesh = Mesh();
        if (stats) *stats = StlStats();
        return fail(error, "cannot open STL file " + path);
    }
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file arrives with size 0 and is reported as truncated.
    return readStlMemory(buf.data(), buf.size(), mesh, stats, error);
}

// Neighbours that agree run through their shared edge in opposite directions. (0,1,2) and (2,1,3)
// use 1→2 and 2→1 and pass; (0,1,2) and (1,2,3) both use 1→2 and fail. Open borders pass, as does
// an empty mesh, but an edge shared by three triangles fails because two must run the same way.
bool consistentlyWound(const Mesh &mesh) {
    // A directed edge met twice: two facets run through it the same way.
    std::unordered_set<std::uint64_t> edges;
    edges.reserve(3 * static_cast<std::size_t>(mesh.nTris()));
    for (int t = 0; t < mesh.nTris(); ++t)
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t a = static_cast<std::uint32_t>(mesh.tri[3 * static_cast<std::size_t>(t) + c]);
            const std::uint64_t b =
                static_cast<std::uint32_t>(mesh.tri[3 * static_cast<std::size_t>(t) + (c + 1) % 3]);
            // Start index in the high half, end index in the low half, so 1→2 and 2→1 are
            // different keys. The unsigned casts above stop sign extension from spilling into the
            // other half.
            if (!edges.insert(a << 32 | b).second) return false;
        }
    return true;
}

}  // namespace kelq
