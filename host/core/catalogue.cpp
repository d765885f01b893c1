// Message catalogues: text files "NAME" in the catalogue folder, one
// message a line as "code<TAB>text"; lines starting with '#' are comments.
#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifndef KELQ_DEFAULT_CATALOGUE_DIR
#define KELQ_DEFAULT_CATALOGUE_DIR "."
#endif

namespace {

struct Catalogue {
    std::string name;
    std::map<int, std::string> texts;
};

std::vector<Catalogue> &catalogues() {
    static std::vector<Catalogue> c;
    return c;
}

std::string g_dirOverride;
bool g_hasOverride = false;
long long g_lookups = 0;

// The folder an installed tree keeps its catalogues in, relative to the
// folder of this library; empty when the library's place is unknown or
// there is no such folder (the build tree).
std::string installedDir() {
#ifdef KELQ_RELATIVE_CATALOGUE_DIR
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&RkErrLoadFile), &info) == 0 || !info.dli_fname) return "";
    std::string lib = info.dli_fname;
    const auto slash = lib.rfind('/');
    const std::string dir = (slash == std::string::npos ? std::string(".") : lib.substr(0, slash)) + "/" +
                            KELQ_RELATIVE_CATALOGUE_DIR;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
#endif
    return "";
}

// KELQ_CATALOGUE_DIR, else the installed tree's folder, else the source
// tree's.
std::string catalogueDir() {
    if (g_hasOverride) return g_dirOverride;
    if (const char *env = std::getenv("KELQ_CATALOGUE_DIR"); env && *env) return env;
    static const std::string installed = installedDir();
    if (!installed.empty()) return installed;
    return KELQ_DEFAULT_CATALOGUE_DIR;
}

// Only plain names are catalogue names: a name cannot reach outside the
// catalogue folder.
bool plainName(const char *name) {
    if (!name || !*name) return false;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\') return false;
    return std::string(name) != "." && std::string(name) != "..";
}

// Reads the catalogue file each time it is loaded, so a catalogue that
// went missing fails to load; a name loaded before keeps its id.
int load(const char *name, int *id) {
    if (!id || !plainName(name)) return 1;
    std::ifstream in(catalogueDir() + "/" + name);
    if (!in) return 1;
    std::map<int, std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        char *end = nullptr;
        long code = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str()) continue;
        texts[static_cast<int>(code)] = line.substr(tab + 1);
    }
    auto &cats = catalogues();
    std::size_t idx = 0;
    while (idx < cats.size() && cats[idx].name != name) ++idx;
    if (idx == cats.size()) cats.push_back(Catalogue{name, {}});
    cats[idx].texts = std::move(texts);
    // Ids are distinct per catalogue and never -1.
    *id = static_cast<int>(idx) * 1000 + 1000;
    return 0;
}

const char *lookup(int id, int code) {
    ++g_lookups;
    auto &cats = catalogues();
    if (id >= 1000 && id % 1000 == 0) {
        std::size_t idx = static_cast<std::size_t>(id / 1000 - 1);
        if (idx < cats.size()) {
            auto it = cats[idx].texts.find(code);
            if (it != cats[idx].texts.end()) return it->second.c_str();
        }
    }
    static thread_local char buf[96];
    std::snprintf(buf, sizeof buf, "unknown message %d of catalogue %d", code, id);
    return buf;
}

} // namespace

extern "C" {

int RkErrLoadFile(const char *name, int *id) { return load(name, id); }
int RkMsgLoadFile(const char *name, int *id) { return load(name, id); }
const char *RkErrMsg(int id, int code) { return lookup(id, code); }
const char *RkMsg(int id, int code) { return lookup(id, code); }

void KelqSetCatalogueDir(const char *dir) {
    g_hasOverride = dir != nullptr;
    g_dirOverride = dir ? dir : "";
}

long long KelqCatalogueLookups(void) { return g_lookups; }

} // extern "C"
