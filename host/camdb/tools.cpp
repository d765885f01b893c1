// Tools of the in-memory CAM database.
#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Holds the tools, answers queries for their names and shapes, and scripts failures for queries
// here and in the database's other files. A tool's id is its position plus one and holds until
// CmDbReset, which also drops the scripted faults and resets the other tables. The tool queries
// check their pointers first, then the scripted fault, then the id, so a fault can strike for an
// unknown tool, while a call with a null output does not use up its count.
struct Tool {
    std::string type, stype, holder;
    std::vector<double> data;  // 16 entries
    std::vector<M5ToolSeg> shape;
};

struct Fault {
    int nth = 0, calls = 0, code = 0;
};

std::vector<Tool> &tools() {
    static std::vector<Tool> t;
    return t;
}
std::map<std::string, Fault> &faults() {
    static std::map<std::string, Fault> f;
    return f;
}

// Calls are counted only while a fault with a positive nth is set for the query, and the code
// comes back once: with nth 3 the first two calls return 0, the third returns the code and the
// fourth returns 0 again.
int injected(const char *query) {
    auto it = faults().find(query);
    if (it == faults().end() || it->second.nth <= 0) return 0;
    if (++it->second.calls == it->second.nth) return it->second.code;
    return 0;
}

const Tool *find(int id) {
    if (id < 1 || static_cast<std::size_t>(id) > tools().size()) return nullptr;
    return &tools()[static_cast<std::size_t>(id) - 1];
}

int copyName(int id, const char *query, const std::string Tool::*field, char name[32]) {
    if (!name) return CMDB_ERR_NO_TOOL;
    if (int st = injected(query)) return st;
    const Tool *t = find(id);
    if (!t) return CMDB_ERR_NO_TOOL;
    RkStrCpy(name, (t->*field).c_str(), 32);
    return 0;
}

// The lollipop shape: a sphere of the tool's diameter on a neck of the shank
// radius, the sphere's lowest point at the tip.
std::vector<M5ToolSeg> lollipop(const std::vector<double> &d) {
    // The neck radius is capped just below R so that the square root below stays real and the arc
    // still ends above the sphere's centre.
    double R = d[1] / 2, rn = std::fmin(d[7] / 2, R * 0.999), L = d[6];
    if (!(R > 0) || !(L > 0)) return {};
    // Height at which the sphere has narrowed to the neck radius. Diameter 10 and shank 6 give R 5
    // and rn 3, so zNeck is 5 + 4 = 9, and a length of 30 adds a neck from 9 to 30.
    double zNeck = R + std::sqrt(R * R - rn * rn);
    M5ToolSeg arc{};
    arc.kind = M5SEG_ARC;
    arc.arcCtrR = 0.0, arc.arcCtrZ = R, arc.arcRad = R;
    arc.zLo = 0.0, arc.zHi = zNeck;
    arc.rLo = 0.0, arc.rHi = rn;
    arc.radius = R;
    std::vector<M5ToolSeg> s{arc};
    if (L > zNeck) {
        M5ToolSeg neck{};
        neck.kind = M5SEG_LINE;
        neck.zLo = zNeck, neck.zHi = L, neck.rLo = rn, neck.rHi = rn, neck.radius = rn;
        s.push_back(neck);
    }
    return s;
}

} // namespace

void CmDbResetOperations();
void CmDbResetPlans();
extern "C" void CmDbResetCuts(void);
void CmDbResetToolPaths();

// The fault set with CmDbFailQuery for `query`, when its call has come; for
// the other files of the database.
int CmDbInjectedFault(const char *query) { return injected(query); }

extern "C" {

int CmDbAddTool(const char *type, const char *stype, const char *holder, const double *toolData,
                const M5ToolSeg *shape, int nShape) {
    Tool t;
    t.type = type ? type : "";
    t.stype = stype ? stype : "";
    t.holder = holder ? holder : "";
    t.data.assign(16, 0.0);
    // A non-null toolData must point to at least 16 doubles.
    if (toolData) t.data.assign(toolData, toolData + 16);
    // A shape passed in takes precedence over the built one. Other types without a shape stay
    // empty, and CmToolGetShape then answers CMDB_ERR_NO_SHAPE.
    if (shape && nShape > 0) t.shape.assign(shape, shape + nShape);
    else if (t.type == "lollipop") t.shape = lollipop(t.data);
    tools().push_back(std::move(t));
    return static_cast<int>(tools().size());
}

void CmDbFailQuery(const char *query, int nth, int code) {
    if (!query) return;
    // Setting a fault again for the same query replaces the old one and restarts its count.
    faults()[query] = Fault{nth, 0, code};
}

void CmDbReset(void) {
    tools().clear();
    faults().clear();
    CmDbResetOperations();
    CmDbResetPlans();
    CmDbResetCuts();
    CmDbResetToolPaths();
}

int CmToolInqType(int toolId, char name[32]) { return copyName(toolId, "type", &Tool::type, name); }
int CmToolInqStype(int toolId, char name[32]) { return copyName(toolId, "stype", &Tool::stype, name); }
int CmGetHolderName(int toolId, char name[32]) { return copyName(toolId, "holder", &Tool::holder, name); }

int CmToolGetShape(int toolId, M5ToolProfile *profile, int a, int b, int c) {
    if (!profile || a || b || c) return CMDB_ERR_NO_SHAPE;
    if (int st = injected("shape")) return st;
    const Tool *t = find(toolId);
    if (!t) return CMDB_ERR_NO_TOOL;
    if (t->shape.empty()) return CMDB_ERR_NO_SHAPE;
    int n = static_cast<int>(t->shape.size());
    M5ToolSeg *segs = nullptr;
    // The block passes to the caller through profile->segs, and the database keeps no pointer to
    // it. The profile is filled in after this succeeds, so a failed call leaves it unchanged.
    if (int st = RkMemAlloc(n * static_cast<int>(sizeof(M5ToolSeg)), &segs)) return st;
    std::memcpy(segs, t->shape.data(), t->shape.size() * sizeof(M5ToolSeg));
    double top = -1e300, bottom = 1e300;
    for (const auto &s : t->shape) top = std::fmax(top, s.zHi), bottom = std::fmin(bottom, s.zLo);
    profile->top = top;
    profile->bottom = bottom;
    profile->nSeg = n;
    profile->segs = segs;
    return 0;
}

int RkCamDbMsgID(void) {
    int id = -1;
    return RkMsgLoadFile("CamDb.MSG", &id) == 0 ? id : -1;
}

} // extern "C"
