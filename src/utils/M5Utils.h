// Shared internals of the module: statuses, log forms, the exception and
// array guard, host memory wrappers, growing arrays and vector math.
#ifndef MILL5_SRC_UTILS_M5UTILS_H
#define MILL5_SRC_UTILS_M5UTILS_H

#include "mill5/mill5.h"
#include "mill5/records.h"

#include <climits>
#include <cmath>
#include <exception>
#include <string>

namespace hy {
class LoggingCategory;
}

// The module's log category.
const hy::LoggingCategory &hylog_mill5();

// ---- log records ---------------------------------------------------------

// Each logging source file names its path once; the macros below add the
// line and function of the call.
#define M5_SOURCE(path) static constexpr const char m5SourcePath[] = path

// Catalogues a record's text comes from.
enum M5Catalogue { M5CAT_MILL5 = 0, M5CAT_TLPRJ = 1, M5CAT_CAMDB_MSG = 2 };

// Plain form: one hyLogMessage record of the catalogue text, with an
// optional second text.
void M5LogPlain(const char *path, int line, const char *func, int level, M5Catalogue cat, int code,
                const char *second = nullptr);
// Alert form: a LoggerFactory alert record, made only when the category's
// alert level is on (no catalogue lookup otherwise).
void M5LogAlert(const char *path, int line, const char *func, M5Catalogue cat, int code);
// Text of a code in a catalogue.
const char *M5CatText(M5Catalogue cat, int code);

// Codes of the module catalogue.
constexpr int M5ERR_NO_MEMORY = 11;

#define M5_LOG(code) M5LogPlain(m5SourcePath, __LINE__, __func__, 4, M5CAT_MILL5, (code))
// The plain form for a worker whose records carry its entry's name.
#define M5_LOG_AS(func, code) M5LogPlain(m5SourcePath, __LINE__, (func), 4, M5CAT_MILL5, (code))
#define M5_LOG_LEVEL(level, code) M5LogPlain(m5SourcePath, __LINE__, __func__, (level), M5CAT_MILL5, (code))
#define M5_LOG_CAT(cat, code) M5LogPlain(m5SourcePath, __LINE__, __func__, 4, (cat), (code))
#define M5_LOG_CAT2(cat, code, second) M5LogPlain(m5SourcePath, __LINE__, __func__, 4, (cat), (code), (second))
#define M5_ALERT(code) M5LogAlert(m5SourcePath, __LINE__, __func__, M5CAT_MILL5, (code))
#define M5_ALERT_AS(func, code) M5LogAlert(m5SourcePath, __LINE__, (func), M5CAT_MILL5, (code))
#define M5_ALERT_CAT(cat, code) M5LogAlert(m5SourcePath, __LINE__, __func__, (cat), (code))

// ---- exception -----------------------------------------------------------

namespace RK {

class RkExceptionBase : public std::exception {
public:
    RkExceptionBase(const char *file, int line) : line(line), file(file ? file : "") {}
    RkExceptionBase(const RkExceptionBase &) = default;
    ~RkExceptionBase() override = default;

    int line;
    std::string file;
};

class RkException : public RkExceptionBase {
public:
    using RkExceptionBase::RkExceptionBase;
    RkException(const RkException &) = default;
};

} // namespace RK

#define M5_THROW() throw RK::RkException(m5SourcePath, __LINE__)

// The rule of the one catch-all of a throwing function: a status still 0
// becomes -1, any other stays.
inline void M5CatchAll(int &status) {
    if (status == 0) status = M5_CAUGHT;
}

// ---- host memory ---------------------------------------------------------

// Byte counts are formed in 64 bits; a count that does not fit the host's
// 32-bit size is refused as an allocation failure.
int M5MemAlloc(long long count, long long size, void *pptr, bool zero);
int M5MemResize(long long count, long long size, void *pptr);
void M5MemFree(void *pptr);

template <class T> int M5Alloc(T **pp, long long count) { return M5MemAlloc(count, sizeof(T), pp, false); }
template <class T> int M5AllocZero(T **pp, long long count) { return M5MemAlloc(count, sizeof(T), pp, true); }
template <class T> int M5Resize(T **pp, long long count) { return M5MemResize(count, sizeof(T), pp); }
template <class T> void M5Free(T **pp) { M5MemFree(pp); }

// Growing array: makes room for `need` elements, the capacity growing by
// `step` (or straight to `need` when that is more).
template <class T> int M5Grow(T **pp, int *cap, long long need, int step) {
    if (need <= *cap && *pp) return 0;
    long long newCap = (long long)*cap + step;
    if (newCap < need) newCap = need;
    if (newCap > INT_MAX) return M5_NOMEM;
    if (int st = M5Resize(pp, newCap)) return st;
    *cap = static_cast<int>(newCap);
    return 0;
}

// Frees a host-allocated array when its scope ends, after releasing each
// element when a release function is set. Reads the owning pointer and the
// count through their addresses at that moment, so the array may be grown,
// replaced or handed over (pointer cleared) in between.
template <class T> class RkArrayGuard {
public:
    using Release = void (*)(T *);
    RkArrayGuard(T **pp, int *count, Release release = nullptr) : pp_(pp), count_(count), release_(release) {}
    RkArrayGuard(const RkArrayGuard &) = delete;
    RkArrayGuard &operator=(const RkArrayGuard &) = delete;
    ~RkArrayGuard() {
        if (!pp_ || !*pp_) return;
        if (release_ && count_)
            for (int i = 0; i < *count_; ++i) release_(&(*pp_)[i]);
        M5MemFree(pp_);
    }

private:
    T **pp_;
    int *count_;
    Release release_;
};

// ---- abort ---------------------------------------------------------------

// Polls the host's user-abort hook: its non-zero answer, else 0.
int M5EscHook();
// Reads the host's abort flag: 3 when set, else 0.
int M5EscFlag();

// ---- tool profile --------------------------------------------------------

// Radial extent of a profile segment.
double M5SegExtent(const M5ToolSeg &s);
// The tool radius of a profile (0 for a profile without segments).
double M5ToolRadius(const M5ToolProfile *prof);

// ---- vectors -------------------------------------------------------------

inline double M5Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double M5Len(const double a[3]) { return std::sqrt(M5Dot(a, a)); }
inline void M5Sub(const double a[3], const double b[3], double r[3]) {
    r[0] = a[0] - b[0], r[1] = a[1] - b[1], r[2] = a[2] - b[2];
}
inline void M5Cross(const double a[3], const double b[3], double r[3]) {
    double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    r[0] = x, r[1] = y, r[2] = z;
}
inline double M5Dist2(const double a[3], const double b[3]) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return M5Dot(d, d);
}
// True when a and b differ by at most `lim` in each of x, y and z.
inline bool M5Near3(const double a[3], const double b[3], double lim) {
    return std::fabs(a[0] - b[0]) <= lim && std::fabs(a[1] - b[1]) <= lim && std::fabs(a[2] - b[2]) <= lim;
}
// Scales v to unit length when it is longer than `eps`, else leaves it;
// returns the length it had.
inline double M5UnitIfLong(double v[3], double eps = 1e-12) {
    double len = M5Len(v);
    if (len > eps) v[0] /= len, v[1] /= len, v[2] /= len;
    return len;
}

// ---- tool-axis control ---------------------------------------------------

// The guide settings of M5OpParams, from guideType on, in their own layout.
// The tool-axis control takes a pointer into the parameter block at
// guideType (see M5GuideOf) and copies the bytes out, so the block itself is
// only ever read as bytes.
struct M5GuideSet {
    int32_t guideType;
    int32_t guideSense;
    int32_t guideMapLoops;
    int32_t guidePoints;
    double guideRadius;
    double guideAngle;
    double guidePoint[3];
    double guideDir[3];
};
#define M5_GUIDE_AT(f)                                                                                         \
    static_assert(offsetof(M5GuideSet, f) == offsetof(M5OpParams, f) - offsetof(M5OpParams, guideType),       \
                  "M5GuideSet." #f " offset")
M5_GUIDE_AT(guideSense);
M5_GUIDE_AT(guideMapLoops);
M5_GUIDE_AT(guidePoints);
M5_GUIDE_AT(guideRadius);
M5_GUIDE_AT(guideAngle);
M5_GUIDE_AT(guidePoint);
M5_GUIDE_AT(guideDir);
#undef M5_GUIDE_AT
static_assert(offsetof(M5OpParams, guideType) + sizeof(M5GuideSet) <= sizeof(M5OpParams), "M5GuideSet size");

// The pointer into a parameter block at its guide settings.
inline const M5GuideSet *M5GuideOf(const M5OpParams *p) {
    return reinterpret_cast<const M5GuideSet *>(&p->guideType);
}

// Sets the unit tool axis at a level-loop point from the guide settings:
// radial from the guide point (1), from the guide line (2), tilted from it
// by the guide angle (3), the fixed guide direction (4), radial from the
// loop's axis (5); with loop information (and guideSense 0) the radial
// direction from the loop's axis line. `axis` is left untouched when no
// axis results (guideType 0, a point on the guide line).
void RkM5ToolAxisCtl(const M5GuideSet *guide, const M5LoopInfo *loop, const M5SrfPt *point, const double dir[3],
                     double axis[3]);

// ---- boxes, surface points, locations and passes -------------------------

// Boxes are six doubles in M5Box order (xmin, xmax, ymin, ymax, zmin, zmax).
constexpr double M5_NOT_FOUND = 1e20;
void M5BoxEmpty(double box[6]);
void M5BoxAddPt(double box[6], const double p[3]);
void M5BoxAddBox(double box[6], const double other[6]);
// True when the box holds no point (a minimum above its maximum).
bool M5BoxIsEmpty(const double box[6]);
// True when the two boxes overlap with `margin` added on every side.
bool M5BoxOverlap(const double a[6], const double b[6], double margin);
inline double *M5BoxArr(M5Box *b) { return &b->xmin; }
inline const double *M5BoxArr(const M5Box *b) { return &b->xmin; }

// The point at t between a and b: all eight values linear in t, the normal
// rescaled to unit length when longer than 1e-12. `out` may alias a or b.
void M5SrfPtInterp(const M5SrfPt *a, const M5SrfPt *b, double t, M5SrfPt *out);

// A fresh contact cache: srf, face, cell and tri at -1.
void M5HitFresh(M5PrjHit *hit);
// The contact at fraction f between two contacts: u, v and point linear,
// the normal linear and renormalised; no surface, face, cell or triangle.
void M5HitInterp(const M5PrjHit &a, const M5PrjHit &b, double f, M5PrjHit *out);

// Growing location array of `count` locations: makes room for `extra` more
// (at least one; 0 when the number is not known); when full the capacity
// becomes count + step + extra.
// New slots are not cleared.
int M5LocsGrow(M5ToolLoc **locs, int *cap, int count, int extra, int step);
// The same for a pass array; new pass records are zero-filled.
int M5PassesGrow(M5Pass **passes, int *cap, int count, int extra, int step);
// Appends a copy of `loc` to the pass (growing by `step`) and widens its box
// by the tip.
int M5PassAddLoc(M5Pass *pass, const M5ToolLoc *loc, int step);
// Recomputes the pass's box from its tips (empty for an empty pass).
void M5PassBoxUpdate(M5Pass *pass);
// Frees every pass's locations and then the array itself.
void M5PassesFree(M5Pass **passes, int n);


// ---- region ids of crossings ---------------------------------------------

// Region ids that did not fit the fixed id array of a crossing, as
// (crossing index, id) pairs; a growing array of the host allocator.
struct M5IdSpill {
    int cap;
    int n;
    int (*ent)[2];
};

// Adds `id` to the id set of crossing `xing` (ids[0..*nIds), room for
// `maxIds`) unless the crossing holds it already, kept or spilled; when the
// array is full the id is spilled. 0, or the allocator's code.
int M5XingAddId(M5IdSpill *spill, int xing, int *nIds, int *ids, int maxIds, int id);
// True when crossing `xing` has spilled `id`.
bool M5SpillHolds(const M5IdSpill *spill, int xing, int id);

// True when the crossing lies on the patch boundary (has -1 among its ids).
template <class X> bool M5XingOnBoundary(const X *x) {
    for (int a = 0; a < x->nIds; ++a)
        if (x->ids[a] == -1) return true;
    return false;
}
// True when two crossings share a region id other than -1.
template <class X> bool M5XingShareRegion(const X *x, const X *y) {
    for (int a = 0; a < x->nIds; ++a) {
        if (x->ids[a] == -1) continue;
        for (int b = 0; b < y->nIds; ++b)
            if (y->ids[b] == x->ids[a]) return true;
    }
    return false;
}

// After all crossings are merged, settles the id set of every crossing that
// spilled to `maxIds` ids (at most 8) chosen so that chaining through shared
// regions still works: -1 (the patch boundary) first, then the ids some
// other crossing holds, then the earliest of the rest, each in the order
// they came. The spill itself is left as it is (free it afterwards).
template <class X> void M5XingSettleIds(X *xs, int nx, const M5IdSpill *spill, int maxIds) {
    if (!spill || spill->n == 0 || maxIds > 8) return;
    auto held = [&](int k, int id) {
        for (int a = 0; a < xs[k].nIds; ++a)
            if (xs[k].ids[a] == id) return true;
        return M5SpillHolds(spill, k, id);
    };
    auto shared = [&](int k, int id) {
        for (int j = 0; j < nx; ++j)
            if (j != k && held(j, id)) return true;
        return false;
    };
    for (int e = 0; e < spill->n; ++e) {
        const int k = spill->ent[e][0];
        bool first = k >= 0 && k < nx;
        for (int f = 0; f < e && first; ++f) first = spill->ent[f][0] != k;
        if (!first) continue;
        int keep[8], nKeep = 0;
        auto kept = [&](int id) {
            for (int a = 0; a < nKeep; ++a)
                if (keep[a] == id) return true;
            return false;
        };
        // pass 0: the boundary mark; 1: ids shared with another crossing; 2: the rest.
        for (int pass = 0; pass < 3; ++pass) {
            auto take = [&](int id) {
                if (nKeep >= maxIds || kept(id)) return;
                bool want = pass == 0 ? id == -1 : pass == 1 ? id != -1 && shared(k, id) : true;
                if (want) keep[nKeep++] = id;
            };
            for (int a = 0; a < xs[k].nIds; ++a) take(xs[k].ids[a]);
            for (int f = e; f < spill->n; ++f)
                if (spill->ent[f][0] == k) take(spill->ent[f][1]);
        }
        for (int a = 0; a < nKeep; ++a) xs[k].ids[a] = keep[a];
        xs[k].nIds = nKeep;
    }
}


// Orders pointers to records with a `station` field by rising station,
// keeping the order of equal stations.
template <class X> void M5SortByStation(X **a, int n) {
    for (int i = 1; i < n; ++i) {
        X *x = a[i];
        int j = i;
        while (j > 0 && a[j - 1]->station > x->station) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = x;
    }
}

// ---- tube crossings and link regions ----------------------------------------

// Crossings of the edge p-q with the tube of radius r about the drive line
// `tube` (stations, tangents prepared), on its outer boundary only. The
// count is set to 0 first; the array (allocated with capacity 10 when null)
// is the caller's. 0, or the allocator's code (logged).
int RkTubeXLine(double tol, double r, const M5SrfPt *p, const M5SrfPt *q, const M5MapList *tube, int *cap,
                int *count, M5TubeXing **xs);
// Up to two crossings of the edge p-q with the infinite cylinder of radius
// r about the line through base along the unit `axis`, appended at *count
// with their edge parameters and axis positions. Always 0.
int RkCylinderXLine(double tol, double r, const M5SrfPt *base, const double axis[3], const M5SrfPt *p,
                    const M5SrfPt *q, int *count, M5SrfPt *xs, double *t, double *axPos);
// Crossings of the edge p-q with the sphere of radius r about `centre`,
// appended at *count with their edge parameters. Always 0.
int RkSphereXLine(double r, const M5SrfPt *centre, const M5SrfPt *p, const M5SrfPt *q, int *count, M5SrfPt *xs,
                  double *t);
// Pieces of line at the tube of radius r about the previous drive line in
// one patch, appended to the caller's growing piece array. 0, 3 on user
// abort, else the tube test's or the allocator's code.
int RkTbLinkRegion(double tol, double r, const M5MapList *prev, int side, const double *stepDir,
                   const M5PrjPatch *patch, int *cap, int *count, M5MapList **pieces);
// The drive line at distance `step` from the previous drive line on the part
// surfaces, pieces joined nearest end to nearest end with breaks marked.
// 0, 3 on user abort, else the allocator's code.
int RkTbDrLine(double tol, const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, double step,
               M5MapList *prev, int side, int reverse, const double *stepDir, const double dir[3], M5MapList *out);

#endif
