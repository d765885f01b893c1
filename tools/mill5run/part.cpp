/*
 * Fills a Part with its surface set, name and box, from the built-in sample or from a file read by
 * the kelq loader. A file first passes some cheap checks, so that a wrong path or kind gets a
 * plain message before the loader sees it. Both ways then meet to gather the box from the
 * surfaces' projection maps, and a part without a map is refused.
 */
#include "part.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace mill5run {

// mesh, srfs and nSrfs are references into `loaded`, so this one call covers them, also for the
// sample's set, which was built through those references.
Part::~Part() { kelq::freePart(loaded); }

namespace {

// A file of text lines, to tell it from an STL's bytes.
bool looksLikeText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    char buf[512];
    in.read(buf, sizeof buf);
    const std::streamsize n = in.gcount();
    // A file that is empty or cannot be opened is not called text.
    if (n <= 0) return false;
    for (std::streamsize i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        // Bytes from 128 up pass, so UTF-8 text still counts as text; a zero or another control
        // character marks binary data.
        if (c == 0 || (c < 32 && c != '\n' && c != '\r' && c != '\t')) return false;
    }
    return true;
}

bool startsWithSolid(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string word;
    in >> word;
    // tolower needs a value in the range of unsigned char; a plain char may be negative.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word == "solid";
}

std::string lowerExtension(const std::string &path) {
    const auto dot = path.find_last_of('.'), slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder: "/a.b/part" has no extension,
    // "/a.b/part.STL" gives "stl".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

} // namespace

bool loadPart(const std::string &path, double tol, Part &part, std::string &error, kelq::Sample sample) {
    if (path.empty()) {
        part.name = std::string("sample part ") + kelq::sampleName(sample);
        part.mesh = kelq::makeSample(sample);
        std::string why;
        if (!kelq::buildSurfaceSet({&part.mesh}, kelq::MapOptions(), &part.srfs, &part.nSrfs, &why)) {
            error = part.name + ": the part's projection map cannot be built: " + why;
            return false;
        }
    } else {
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (::stat(path.c_str(), &st) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = path + ": is a folder, not a part file";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = path + ": is not a regular file";
            return false;
        }
        if (st.st_size == 0) {
            error = path + ": the file is empty";
            return false;
        }
        // What the STL reader would make of a text file's first bytes is no
        // use to a user: say what the file is.
        if (lowerExtension(path) == "stl" && looksLikeText(path) && !startsWithSolid(path)) {
            error = path + ": a text file that is not an STL (an ASCII STL begins with \"solid\")";
            return false;
        }
        kelq::PartOptions partOpt;
        partOpt.faces.tol = tol;
        std::string why;
        if (kelq::loadPart(path, partOpt, part.loaded, &why) != 0) {
            error = why;
            return false;
        }
        // nSrfs refers to loaded.n, so it already holds the loader's count here.
        part.name = path + " (" + part.loaded.format + ", " + std::to_string(part.nSrfs) +
                    (part.nSrfs == 1 ? " surface)" : " surfaces)");
    }
    // Starts inside out. If no surface has a map it stays so, and the test after the loop fails.
    double box[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    for (int i = 0; i < part.nSrfs; ++i)
        for (int k = 0; part.srfs[i].map && k < 3; ++k) {
            box[2 * k] = std::fmin(box[2 * k], part.srfs[i].map->box[2 * k]);
            box[2 * k + 1] = std::fmax(box[2 * k + 1], part.srfs[i].map->box[2 * k + 1]);
        }
    if (!(box[0] <= box[1] && box[2] <= box[3])) {
        error = part.name + ": no surface of the part has a projection map";
        return false;
    }
    for (int k = 0; k < 6; ++k) part.box[k] = box[k];
    return true;
}

} // namespace mill5run
