// Cuts of the CAM database: point cuts written by the cut writers, with the
// fitted line or arc of the arc writers, and their export as CL text.
#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/testing/CamDb.h"

#include <cmath>
#include <cstdio>
#include <vector>

// Keeps cuts in one process-wide vector, where a cut's id is its index plus one. AddMill3Cut and
// AddArcCut check their input, append a cut, register its id with RgOm and attach it to the
// toolpath of its context, if there is one. The other calls look the cut up through find() to read
// it, change its type or geometry, sample it or write it out. Ids hold until CmDbResetCuts, after
// which they start from 1 again.
int CmDbInjectedFault(const char *query);
int CmDbTpathOfContext(const void *context);
void CmDbTpathAddCut(int tpathId, int cutId);

namespace {

// Both writers keep info.n equal to pts.size(), and the readers that loop up to info.n depend on
// it.
struct Cut {
    CmDbCutInfo info;
    std::vector<M5CutLoc> pts;
};

std::vector<Cut> &cuts() {
    static std::vector<Cut> c;
    return c;
}

bool finite3(const double *p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// The pointer goes stale as soon as another cut is added, since the vector may move its elements.
Cut *find(int id) {
    if (id < 1 || static_cast<std::size_t>(id) > cuts().size()) return nullptr;
    return &cuts()[static_cast<std::size_t>(id) - 1];
}

} // namespace

extern "C" {

int AddMill3Cut(int format, int n, const void *points, double zero, void *context, double codeA, double codeB,
                const double box[6], int *id) {
    (void)zero;
    if ((format != 2 && format != 5) || n < 1 || !points || !box || !id) return CMDB_ERR_BAD_CUT;
    // Comes after the argument checks and before anything is stored, so a nonzero result leaves
    // the database as it was.
    if (int st = CmDbInjectedFault("cut")) return st;
    Cut c{};
    c.pts.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        M5CutLoc &q = c.pts[static_cast<std::size_t>(i)];
        // Format 5 brings full M5CutLoc records. Format 2 brings bare x, y, z triples, so point 2
        // starts at double 6, and gets kind 1 and the axis +z.
        if (format == 5) {
            q = static_cast<const M5CutLoc *>(points)[i];
            if (!finite3(q.axis)) return CMDB_ERR_BAD_CUT;
        } else {
            const double *p = static_cast<const double *>(points) + 3 * i;
            q.kind = 1;
            q.tip[0] = p[0], q.tip[1] = p[1], q.tip[2] = p[2];
            q.axis[0] = 0, q.axis[1] = 0, q.axis[2] = 1;
        }
        if (!finite3(q.tip)) return CMDB_ERR_BAD_CUT;
    }
    // Taken before the append, so it equals the new size that *id receives below.
    c.info.id = static_cast<int>(cuts().size()) + 1;
    c.info.format = format;
    c.info.n = n;
    c.info.context = context;
    c.info.codeA = codeA, c.info.codeB = codeB;
    for (int k = 0; k < 6; ++k) c.info.box[k] = box[k];
    c.info.shape = CMDB_CUT_POINTS;
    c.info.type = CmDbCutTypeOfCode(codeA);
    c.info.tpath = CmDbTpathOfContext(context);
    cuts().push_back(std::move(c));
    *id = static_cast<int>(cuts().size());
    OmSetObjClass(RgOm, *id, OM_CLASS_CUT);
    // A toolpath of 0 means that the context has none.
    if (cuts().back().info.tpath) CmDbTpathAddCut(cuts().back().info.tpath, *id);
    return 0;
}

int AddArcCut(int sense, const M5ArcData *data, double zero, void *context, int codeA, int codeB,
              const double box[6], int *id) {
    (void)zero;
    if ((sense != 1 && sense != -1) || !data || !box || !id) return CMDB_ERR_BAD_CUT;
    const double *h = data->host;
    for (int k = 0; k < 14; ++k)
        if (!std::isfinite(h[k])) return CMDB_ERR_BAD_CUT;
    const double *N = h + CMDB_ARC_NORMAL;
    const double ln = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // N is divided by its length below, so a normal too short to give a direction is refused.
    if (!(h[CMDB_ARC_RADIUS] > 0) || !(ln > 1e-12)) return CMDB_ERR_BAD_CUT;
    if (int st = CmDbInjectedFault("cut")) return st;
    Cut c{};
    c.pts.resize(2);
    for (int e = 0; e < 2; ++e) {
        M5CutLoc &q = c.pts[static_cast<std::size_t>(e)];
        const double *p = h + (e ? CMDB_ARC_END : CMDB_ARC_START);
        q.kind = 1;
        q.tip[0] = p[0], q.tip[1] = p[1], q.tip[2] = p[2];
        q.axis[0] = 0, q.axis[1] = 0, q.axis[2] = 1;
    }
    c.info.id = static_cast<int>(cuts().size()) + 1;
    c.info.format = 2;
    c.info.n = 2;
    c.info.context = context;
    c.info.codeA = codeA, c.info.codeB = codeB;
    for (int k = 0; k < 6; ++k) c.info.box[k] = box[k];
    c.info.shape = CMDB_CUT_ARC;
    // Stored counter-clockwise about its normal.
    const double turn = sense == 1 ? -1.0 : 1.0;
    // Clockwise about N is counter-clockwise about -N, so sense 1 flips the normal: N (0,0,2) is
    // stored as (0,0,-1). CmDbCutSamples relies on both the turn and the unit length.
    for (int k = 0; k < 3; ++k) c.info.centre[k] = h[CMDB_ARC_CENTRE + k], c.info.normal[k] = turn * N[k] / ln;
    c.info.radius = h[CMDB_ARC_RADIUS];
    c.info.type = CmDbCutTypeOfCode(codeA);
    c.info.tpath = CmDbTpathOfContext(context);
    cuts().push_back(std::move(c));
    *id = static_cast<int>(cuts().size());
    OmSetObjClass(RgOm, *id, OM_CLASS_CUT);
    if (cuts().back().info.tpath) CmDbTpathAddCut(cuts().back().info.tpath, *id);
    return 0;
}

int CmDbCutTypeOfCode(double code) {
    static const struct {
        double code;
        int type;
    } table[] = {{-3, 1}, {-1, 2}, {-6, 3}, {-4, 5}, {-9, 18}, {-2, 21}, {-14, 21}, {-5, 30}};
    // Matches exactly, without tolerance; a code outside the table gives 0. Codes -2 and -14 share
    // type 21, so a type does not lead back to one code.
    for (const auto &e : table)
        if (code == e.code) return e.type;
    return 0;
}

int CmDbSetCutType(int id, int type) {
    Cut *c = find(id);
    if (!c) return CMDB_ERR_BAD_CUT;
    c->info.type = type;
    return 0;
}

int CmCutGetData(const OmObjRef *ref, int mode, int one, void *a, int *n, double **pts, void *b, int *cutType,
                 void *c) {
    // Only modes 3 and 6 with one equal to 1 are served, and a, b and c must be null. A refusal
    // here leaves the outputs as they were; later errors leave a count of 0 and a null array.
    if (!ref || !n || !pts || !cutType || a || b || c || one != 1 || (mode != 3 && mode != 6)) return CMDB_ERR_BAD_QUERY;
    *n = 0, *pts = nullptr;
    if (int st = CmDbInjectedFault("cutdata")) return st;
    const Cut *cut = find(ref->id);
    if (!cut) return CMDB_ERR_BAD_CUT;
    // Mode 6 rows hold tip, axis, kind and a zero; mode 3 rows leave out the axis, so kind sits at
    // index 3 instead of 6.
    const int per = mode == 6 ? 8 : 5;
    double *arr = nullptr;
    // Worked out in 64 bits because RkMemAlloc is given an int: in mode 6, at 64 bytes a row,
    // 33,554,431 points still fit.
    const long long bytes = (long long)cut->pts.size() * per * (long long)sizeof(double);
    if (bytes > 0x7fffffffLL) return KELQ_MEM_NOMEM;
    if (int st = RkMemAlloc(static_cast<int>(bytes), &arr)) return st;
    for (std::size_t i = 0; i < cut->pts.size(); ++i) {
        const M5CutLoc &q = cut->pts[i];
        double *o = arr + per * i;
        o[0] = q.tip[0], o[1] = q.tip[1], o[2] = q.tip[2];
        if (mode == 6) o[3] = q.axis[0], o[4] = q.axis[1], o[5] = q.axis[2];
        o[per - 2] = q.kind, o[per - 1] = 0;
    }
    *n = static_cast<int>(cut->pts.size()), *pts = arr, *cutType = cut->info.type;
    return 0;
}

int CmCutSetGeom(int id, int shape, const double centre[3], const double normal[3], double radius) {
    Cut *c = find(id);
    // The range check also keeps shape a valid index into the names in writeCut.
    if (!c || shape < CMDB_CUT_POINTS || shape > CMDB_CUT_ARC) return CMDB_ERR_BAD_CUT;
    c->info.shape = shape;
    // A null centre or normal is stored as zeros. Points, format and type stay as they are, so a
    // cut of many points marked as an arc is still sampled point by point.
    for (int k = 0; k < 3; ++k) {
        c->info.centre[k] = centre ? centre[k] : 0.0;
        c->info.normal[k] = normal ? normal[k] : 0.0;
    }
    c->info.radius = radius;
    return 0;
}

int CmDbCutCount(void) { return static_cast<int>(cuts().size()); }

int CmDbGetCut(int id, CmDbCutInfo *info) {
    const Cut *c = find(id);
    if (!c || !info) return CMDB_ERR_BAD_CUT;
    *info = c->info;
    return 0;
}

int CmDbGetCutPoints(int id, M5CutLoc *pts, int max) {
    const Cut *c = find(id);
    if (!c) return -1;
    int m = 0;
    // Returns the number copied, so null pts gives 0; CmDbCutSamples instead returns the full
    // count.
    for (; pts && m < max && m < c->info.n; ++m) pts[m] = c->pts[static_cast<std::size_t>(m)];
    return m;
}

int CmDbCutSamples(int id, double maxDev, M5CutLoc *pts, int max) {
    const Cut *c = find(id);
    if (!c || !(maxDev > 0)) return -1;
    const CmDbCutInfo &i = c->info;
    if (!(i.shape == CMDB_CUT_ARC && i.format == 2 && i.n == 2)) {
        // Copies at most max points but returns all there are, so a caller can ask with null pts
        // first and then allocate. The arc branch does the same.
        for (int k = 0; pts && k < max && k < i.n; ++k) pts[k] = c->pts[static_cast<std::size_t>(k)];
        return i.n;
    }
    // The arc from the first point counter-clockwise about the normal to the
    // second, in equal steps whose sagitta stays within maxDev.
    const double *C = i.centre, *N = i.normal, *A = c->pts[0].tip, *B = c->pts[1].tip;
    double a[3], b[3], x[3];
    for (int k = 0; k < 3; ++k) a[k] = A[k] - C[k], b[k] = B[k] - C[k];
    x[0] = a[1] * b[2] - a[2] * b[1], x[1] = a[2] * b[0] - a[0] * b[2], x[2] = a[0] * b[1] - a[1] * b[0];
    // atan2 gives the signed angle from a to b about N, between -pi and pi. Adding a full turn to
    // a negative one makes it the counter-clockwise sweep: -90 degrees becomes 270.
    double sweep = std::atan2(x[0] * N[0] + x[1] * N[1] + x[2] * N[2], a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    if (sweep < 0) sweep += 6.283185307179586;
    const double R = i.radius;
    // A chord over twice this angle has sagitta R(1 - cos half). With R 10 and maxDev 0.01, half
    // is about 0.0447, so a quarter turn needs 17.6 steps, rounded up to 18, or 19 points. A
    // deviation of R or more allows half a turn per step.
    const double half = maxDev < R ? std::acos(1 - maxDev / R) : 1.5707963267948966;
    long long steps = static_cast<long long>(std::ceil(sweep / (2 * half)));
    if (steps < 1) steps = 1;
    // Bounds the count and lets it fit an int; at this limit the deviation may exceed maxDev.
    if (steps > 1000000) steps = 1000000;
    const int m = static_cast<int>(steps) + 1;
    for (int k = 0; pts && k < m && k < max; ++k) {
        M5CutLoc &q = pts[k];
        q = c->pts[0];
        // The end is copied, not computed, so the samples finish exactly on the stored point.
        if (k == m - 1) {
            q = c->pts[1];
            continue;
        }
        const double t = sweep * k / static_cast<double>(steps), co = std::cos(t), si = std::sin(t);
        // Rotates a about N by t, which needs a unit normal. For a (10,0,0) and N (0,0,1), a
        // quarter turn gives (0,10,0). The distance from the centre comes from a; the radius only
        // sets the step count.
        double nxa[3] = {N[1] * a[2] - N[2] * a[1], N[2] * a[0] - N[0] * a[2], N[0] * a[1] - N[1] * a[0]};
        const double d = N[0] * a[0] + N[1] * a[1] + N[2] * a[2];
        for (int j = 0; j < 3; ++j) q.tip[j] = C[j] + a[j] * co + nxa[j] * si + N[j] * d * (1 - co);
    }
    return m;
}

void CmDbResetCuts(void) {
    // Both are cleared together because new cuts reuse the ids from 1.
    cuts().clear();
    OmClearObjects(RgOm);
}

namespace {

void writeCut(std::FILE *f, const Cut &c) {
    // Indexed by info.shape, so the order must follow the CMDB_CUT constants.
    static const char *shapes[] = {"POINTS", "LINE", "ARC"};
    const CmDbCutInfo &i = c.info;
    std::fprintf(f, "CUT %d %d %g %g %d %s", i.id, i.format, i.codeA, i.codeB, i.n, shapes[i.shape]);
    if (i.shape == CMDB_CUT_ARC)
        std::fprintf(f, " %.9g %.9g %.9g %.9g %.9g %.9g %.9g", i.centre[0], i.centre[1], i.centre[2], i.normal[0],
                     i.normal[1], i.normal[2], i.radius);
    std::fprintf(f, "\n");
    for (const M5CutLoc &p : c.pts)
        std::fprintf(f, "%.9g %.9g %.9g %.9g %.9g %.9g\n", p.tip[0], p.tip[1], p.tip[2], p.axis[0], p.axis[1],
                     p.axis[2]);
}

// Writes the cuts of `ids` (every cut when ids is null) as CL text.
int writeCl(const char *path, int n, const int *ids) {
    // The ids are checked before the file is opened, since opening for writing empties it; an
    // unknown id thus leaves an existing file alone.
    if (ids) {
        if (n < 0) return 1;
        for (int k = 0; k < n; ++k)
            if (!find(ids[k])) return 1;
    }
    std::FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return 1;
    std::fprintf(f, "# CL: per cut \"CUT id format codeA codeB n shape\", then x y z i j k per location\n");
    if (ids)
        for (int k = 0; k < n; ++k) writeCut(f, *find(ids[k]));
    else
        for (const Cut &c : cuts()) writeCut(f, c);
    // Read before fclose, which ends the stream. The close comes first in the next test, so it
    // happens even after a write error, and its own failure counts too.
    const bool ok = std::ferror(f) == 0;
    return (std::fclose(f) == 0 && ok) ? 0 : 1;
}

} // namespace

int CmDbWriteCl(const char *path) { return writeCl(path, 0, nullptr); }

// Null ids are refused here because writeCl would take them to mean every cut.
int CmDbWriteClOrdered(const char *path, int n, const int *ids) { return ids ? writeCl(path, n, ids) : 1; }

} // extern "C"
