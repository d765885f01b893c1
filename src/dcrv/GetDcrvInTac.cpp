// Drive curves of an operation: an entry's curve list sampled into
// polylines, each started at the start point and appended to the
// operation's drive-curve array as a drive curve; the cuts of a reference
// operation's tool paths chained into drive curves.
#include "dcrv/M5Dcrv.h"

#include "mill5/mill5.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "kelq/CamDb.h"
#include "kelq/Db.h"
#include "kelq/GeomCore.h"
#include "kelq/Core.h"
#include "kelq/tlprj.h"
#include "kelq/mill2.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/dcrv/GetDcrvInTac");

namespace {

// The operation type whose single open curve takes the curve's exact end
// derivatives as its end tangents.
constexpr int kExactEndsType = 75;

using Pt3 = double[3];

// Replaces a tangent by the curve's unit derivative at parameter t (on the
// given side of it), turned to agree with the tangent. False when the
// curve cannot be evaluated there; a derivative that vanishes leaves the
// tangent as it is.
bool exactTangent(const GeomCrv *crv, double t, int side, double tangent[3]) {
    double out[7];
    if (RkCrvEvalGeom(crv, t, 1, side, out) != 0) return false;
    double *d = out + 4;
    if (!(M5UnitIfLong(d) > kDcrvShortSeg)) return true;
    if (M5Dot(d, tangent) > 1e-12)
        M5Copy3(d, tangent);
    else
        M5Neg3(d, tangent);
    return true;
}

} // namespace

int RkCvLstToDcrv(const DcrvParams *params, double t, int nCrv, GeomCrv **crvs, const double start[3], int *cap,
                  int *count, Dcrv **dcrvs) {
    if (!params || nCrv < 0 || (nCrv > 0 && !crvs) || !cap || !count || !dcrvs || *count < 0) return M5_REFUSED;
    if (nCrv == 0) return M5_OK;
    const double offset = crvs[0] && crvs[0]->attr ? crvs[0]->attr[1] : 0.0;

    // The sampled polylines, each freed with the array.
    int nPoly = 0;
    int *nPts = nullptr;
    Pt3 **pts = nullptr;
    RkArrayGuard<int> ownCounts(&nPts, nullptr);
    RkArrayGuard<Pt3 *> ownPts(&pts, &nPoly, M5Free<Pt3>);
    if (int st = CmSampleCrvs(t, 0.0, params->linkMode != 0 ? 1 : 0, 2, nCrv, crvs, &nPoly, &nPts, &pts)) return st;
    if (nPoly == 0) return M5_REFUSED;

    // Room for every polyline, the records past the count clear.
    if (!*dcrvs) {
        const long long want = (long long)nPoly + 10;
        if (int st = M5AllocZero(dcrvs, want)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = static_cast<int>(want), *count = 0;
    } else if ((long long)*count + nPoly >= *cap) {
        const long long want = (long long)*count + nPoly + 10;
        if (want > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(dcrvs, want)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = static_cast<int>(want);
    }
    std::memset(*dcrvs + *count, 0, sizeof(Dcrv) * (*cap - *count));

    const int first = *count;
    bool closed = false, reversed = false;
    for (int i = 0; i < nPoly; ++i) {
        int n = nPts[i];
        if (n < 2) continue;
        int side = params->sideCode;
        if (start) {
            const int r = RkStartPtsByPt(t, start, &nPts[i], &pts[i]);
            if (r < 0) return M5_NOMEM;
            reversed = r == 1;
            if (reversed) side = side == 1 ? 3 : side == 3 ? 1 : side;
            n = nPts[i];
        }
        Dcrv &c = (*dcrvs)[*count];
        if (int st = M5Alloc(&c.pts, n)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        const Pt3 *p = pts[i];
        closed = M5Dist2(p[n - 1], p[0]) < t * t;
        for (int k = 0; k < n; ++k) {
            c.pts[k] = DcrvPt{};
            M5Copy3(p[k], c.pts[k].pt);
        }
        c.n = n;
        c.ownAxis = 0;
        M5DcrvFinish(&c, closed);
        c.reserved = 0;
        c.side = side;
        c.offset = offset;
        ++*count;
    }

    // One open curve of more than 2 points built by this call, for the
    // type that asks for it: its end tangents become the curve's exact end
    // derivatives. After the start point reversed the polyline its first
    // point is the end of the last curve, its last point the start of the
    // first.
    int type = -1;
    if (CmOpdefInqType(HyCamPubVars::get(RgOm).curOpIdx, &type) != 0) type = -1;
    if (type == kExactEndsType && first == 0 && *count == 1 && (*dcrvs)[0].n > 2 && !closed) {
        Dcrv &c = (*dcrvs)[0];
        const GeomCrv *head = crvs[0], *tail = crvs[nCrv - 1];
        double *t0 = c.pts[0].tangent, *t1 = c.pts[c.n - 1].tangent;
        if (reversed) {
            exactTangent(tail, tail->t1, -1, t0);
            exactTangent(head, head->t0, 1, t1);
        } else {
            exactTangent(head, head->t0, 1, t0);
            exactTangent(tail, tail->t1, -1, t1);
        }
    }
    return M5_OK;
}

// ---- drive curves from a reference operation --------------------------------

namespace {

// Cut types whose points never join a drive curve, and the type skipped
// only for the operation types of kRefTypes21.
constexpr int kSkippedTypes[] = {2, 3, 5, 18, 20, 30};
constexpr int kType21 = 21;
constexpr int kRefTypes21[] = {3, 13, 28, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66,
                               67, 68, 69, 70, 71, 72, 73, 75, 78, 82, 83, 95, 97};
// Catalogue codes of the reference-operation records.
constexpr int kTlprjNoRefOp = 29, kTlprjTpathCount = 27, kCamDbNoRefOp = 1091;
// Room of the point buffer at first, and its growth beyond what is needed.
constexpr int kBufStart = 100, kBufGrow = 50;

bool skipped(int type, bool skip21) {
    for (int t : kSkippedTypes)
        if (type == t) return true;
    return skip21 && type == kType21;
}

// The host blocks of one reading, freed on every exit.
struct RefWork {
    int *tpaths = nullptr, *cuts = nullptr;
    double *cutPts = nullptr;
    Pt3 *buf = nullptr;
    ~RefWork() {
        M5Free(&tpaths);
        M5Free(&cuts);
        M5Free(&cutPts);
        M5Free(&buf);
    }
};

} // namespace

int SetDcrvFrPts(double tol, int n, double (*pts)[3], int *cap, int *count, Dcrv **dcrvs) {
    if (n < 2) return M5_OK;
    if (!pts || !cap || !count || !dcrvs || *count < 0) return M5_REFUSED;
    if (!*dcrvs) {
        if (int st = M5AllocZero(dcrvs, 10)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        *cap = 10, *count = 0;
    } else if (*count >= *cap) {
        const long long want = (long long)*cap + 10;
        if (want > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(dcrvs, want)) {
            M5_ALERT(M5ERR_NO_MEMORY);
            return st;
        }
        std::memset(*dcrvs + *cap, 0, sizeof(Dcrv) * (want - *cap));
        *cap = static_cast<int>(want);
    }
    // The records past the count are clear, so the next one holds no
    // points of its own: they are allocated fresh.
    Dcrv &c = (*dcrvs)[*count];
    c = Dcrv{};
    if (int st = M5AllocZero(&c.pts, n)) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    const bool closed = n > 3 && M5Dist2(pts[n - 1], pts[0]) < tol * tol;
    if (closed) M5Copy3(pts[0], pts[n - 1]);
    for (int k = 0; k < n; ++k) M5Copy3(pts[k], c.pts[k].pt);
    c.n = n;
    M5DcrvFinish(&c, closed);
    c.side = 2;
    ++*count;
    return M5_OK;
}

int GetDcrvFrReOp(DcrvParams *params, const double * /*toolData*/, const double m[16], int *cap, int *count,
                  Dcrv **dcrvs) {
    if (!params || !m || !cap || !count || !dcrvs) return M5_REFUSED;
    const double d = params->tol;
    const bool identity = M5XformIsIdentity(m);
    char name[M5DCRV_OPNAME_TEXT + 1];
    std::memcpy(name, params->refOpName, M5DCRV_OPNAME_TEXT);
    name[M5DCRV_OPNAME_TEXT] = 0;

    int op = -1;
    if (CmOpdefInqIdxOp(name, HyCamPubVars::get(RgOm).curPlanIdx, &op) != 0) {
        M5LogPlain(m5SourcePath, __LINE__, "GetDcrvFrReOp", 4, M5CAT_TLPRJ, kTlprjNoRefOp,
                   M5CatText(M5CAT_CAMDB_MSG, kCamDbNoRefOp));
        return M5_OK;
    }
    int type = -1;
    if (CmOpdefInqType(op, &type) != 0) type = -1;
    bool skip21 = false;
    for (int t : kRefTypes21) skip21 = skip21 || type == t;

    RefWork w;
    int nTpaths = 0;
    if (int st = CmOpdefInqTpaths(op, &nTpaths, &w.tpaths)) return st;
    if (nTpaths != 1 && nTpaths != 2) {
        M5_ALERT_CAT(M5CAT_TLPRJ, kTlprjTpathCount);
        return M5_OK;
    }
    int bufCap = kBufStart, nBuf = 0;
    if (int st = M5Alloc(&w.buf, bufCap)) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    auto emit = [&]() -> int {
        if (!identity)
            for (int k = 0; k < nBuf; ++k) M5XformPt(m, w.buf[k], w.buf[k]);
        const int st = SetDcrvFrPts(d, nBuf, w.buf, cap, count, dcrvs);
        nBuf = 0;
        return st;
    };
    for (int tp = 0; tp < nTpaths; ++tp) {
        int nCuts = 0;
        M5Free(&w.cuts);
        if (int st = CmTpathGetData(w.tpaths[tp], nullptr, nullptr, nullptr, nullptr, nullptr, &nCuts, &w.cuts,
                                    nullptr, nullptr))
            return st;
        for (int c = 0; c < nCuts; ++c) {
            OmObjRef ref{};
            ref.id = w.cuts[c];
            if (OmBinObjClassErr(RgOm, &ref, OM_CLASS_CUT) != 0) {
                M5_ALERT_AS("GetDcrvFrReOp", M5ERR_NOT_A_CUT);
                return M5_OK;
            }
            int nPts = 0, cutType = 0;
            M5Free(&w.cutPts);
            if (int st = CmCutGetData(&ref, 3, 1, nullptr, &nPts, &w.cutPts, nullptr, &cutType, nullptr)) return st;
            if (skipped(cutType, skip21) || nPts < 1 || !w.cutPts) continue;
            const double *first = w.cutPts;
            if (nBuf >= 2 && M5Dist2(w.buf[nBuf - 1], first) > d * d)
                if (int st = emit()) return st;
            if ((long long)nBuf + nPts > bufCap) {
                const long long want = (long long)nBuf + nPts + kBufGrow;
                if (want > INT_MAX) return M5_NOMEM;
                if (int st = M5Resize(&w.buf, want)) {
                    M5_ALERT(M5ERR_NO_MEMORY);
                    return st;
                }
                bufCap = static_cast<int>(want);
            }
            for (int k = nBuf == 0 ? 0 : 1; k < nPts; ++k) M5Copy3(w.cutPts + 5 * k, w.buf[nBuf++]);
        }
    }
    if (nBuf >= 2)
        if (int st = emit()) return st;

    // An empty axis text takes the direction from the first tool path's
    // translation back to its origin.
    if (params->axisText[0] == 0) {
        double xf[16];
        if (CmTpathInqXform(w.tpaths[0], xf) == 0) {
            // (+ 0.0 writes a zero element as 0.000000, not -0.000000.)
            double v[3] = {-xf[3] + 0.0, -xf[7] + 0.0, -xf[11] + 0.0};
            if (M5UnitIfLong(v) > 1e-12) RkSprintf(params->axisText, M5DCRV_AXIS_TEXT, "%.6f,%.6f,%.6f", v[0], v[1], v[2]);
        }
    }
    return M5_OK;
}

// ---- the drive curves of an operation ----------------------------------------

namespace {

// The start point when the text gives none: unset, never transformed.
constexpr double kNoStart[3] = {-1e6, -1e6, 1e6};
// Nearest-start search: no curve farther than 1e5 is taken.
constexpr double kOrderReach2 = 1e10;
// Link modes.
constexpr int kLinkNone = 0, kLinkReverse = 1, kLinkChain = 2;

// The drive-curve array until it is handed over, freed with the points of
// every record on a failed exit.
struct DcrvArray {
    int cap = 0, count = 0;
    Dcrv *d = nullptr;
    ~DcrvArray() {
        if (d)
            for (int i = 0; i < cap; ++i) M5Free(&d[i].pts);
        M5Free(&d);
    }
};

// One entry's curve records, released as the host made them.
void releaseCurves(int *n, GeomCrv **list) {
    for (int i = 0; i < *n; ++i) {
        GeomCrv *&c = list[i];
        if (!c) continue;
        M5Free(&c->attr);
        if (!(c->flags & M5GCRV_SHARED_DATA) && c->data) {
            M5Free(&c->data);
            if (c->flags & M5GCRV_SECOND_DATA) M5Free(&c->data2);
        }
        c->data = nullptr, c->data2 = nullptr;
        M5Free(&c);
    }
    *n = 0;
}

// The curve list and the direction block of the profile calls, released on
// every exit.
struct Profiles {
    int n = 0;
    GeomCrv **list = nullptr;
    M2DirBlock dir{};
    ~Profiles() {
        if (list) releaseCurves(&n, list);
        M5Free(&list);
        HyLoopGenFreeLoopAndCurves(&dir.loop);
    }
};

bool finiteAll(const double *v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Greedy order from Q: each place takes the remaining curve whose first
// point lies nearest the last point so far; with link mode 1 an open curve
// whose end lies nearer by more than t is turned round, its side codes 1
// and 3 exchanged, so that its offset stays on the same side of the
// material.
void orderCurves(const DcrvParams *params, double t, const double P[3], int count, Dcrv *d) {
    double Q[3];
    M5Copy3(P, Q);
    for (int i = 0; i < count; ++i) {
        if (d[i].n < 1 || !d[i].pts) continue;
        double best = kOrderReach2;
        int win = -1;
        for (int j = i; j < count; ++j) {
            if (d[j].n < 1 || !d[j].pts) continue;
            const double e = M5Dist2(d[j].pts[0].pt, Q);
            if (e < best) best = e, win = j;
        }
        if (win > i) {
            const Dcrv tmp = d[i];
            d[i] = d[win];
            d[win] = tmp;
        }
        Dcrv &c = d[i];
        const double *first = c.pts[0].pt, *last = c.pts[c.n - 1].pt;
        if (params->linkMode == kLinkReverse && M5Dist2(first, last) > t * t &&
            std::sqrt(M5Dist2(Q, first)) - t > std::sqrt(M5Dist2(Q, last))) {
            M5DcrvReverse(&c);
            c.side = c.side == 1 ? 3 : c.side == 3 ? 1 : c.side;
        }
        M5Copy3(c.pts[c.n - 1].pt, Q);
    }
}

} // namespace

extern "C" MILL5_API int GetDcrvInTac(DcrvParams *params, const double *toolData, int nGeom, DcrvGeomEntry *geom,
                                      const double m[16], int *nDcrv, Dcrv **dcrvs) {
    if (nDcrv) *nDcrv = 0;
    if (dcrvs) *dcrvs = nullptr;
    if (!params || !nDcrv || !dcrvs || nGeom < 0 || (nGeom > 0 && !geom) || !m) return M5_REFUSED;
    if (!std::isfinite(params->tol) || !(params->tol > 0) || !finiteAll(m, 16)) return M5_REFUSED;
    const double t = 0.5 * params->tol;
    const bool identity = M5XformIsIdentity(m);

    // The start point, transformed unless the text gives none.
    char text[M5DCRV_START_TEXT + 1];
    std::memcpy(text, params->startText, M5DCRV_START_TEXT);
    text[M5DCRV_START_TEXT] = 0;
    double P[3];
    if (CmStrEvalPnt(text, P) != 0)
        M5Copy3(kNoStart, P);
    else if (!identity)
        M5XformPt(m, P, P);
    const double *start = params->linkMode != kLinkNone && text[0] != 0 ? P : nullptr;

    DcrvArray arr;
    if (int st = M5AllocZero(&arr.d, (long long)nGeom + 10)) return st;
    arr.cap = nGeom + 10;
    Profiles prof;
    if (int st = M5AllocZero(&prof.list, 1)) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    prof.dir.dir[0] = m[8], prof.dir.dir[1] = m[9], prof.dir.dir[2] = m[10];

    for (int g = 0; g < nGeom; ++g) {
        DcrvGeomEntry &e = geom[g];
        if (std::strncmp(e.name, "contain", sizeof e.name) == 0) continue;
        if (e.kind != M5GEOM_KIND_PROFILE) continue;
        if (std::strncmp(e.name, "stock", sizeof e.name) == 0) RkStrCpy(e.name, "part", sizeof e.name);
        int unused = 0;
        if (int st = M2GeomProfile(&prof.dir, &e, 5, &t, &unused, &prof.n, &prof.list, nullptr, nullptr, nullptr,
                                   nullptr))
            return st;
        if (prof.n <= 0 || !prof.list) continue;
        if (!identity)
            for (int k = 0; k < prof.n; ++k)
                if (prof.list[k]) RkCrvXform(prof.list[k], m);
        const int before = arr.count;
        const int st = RkCvLstToDcrv(params, t, prof.n, prof.list, start, &arr.cap, &arr.count, &arr.d);
        releaseCurves(&prof.n, prof.list);
        // A refused allocation or an abort ends the call; a list the
        // sampler or the conversion refuses only gives no curves.
        if (st == M5_NOMEM || st == M5_ABORT) return st;
        if (st == M5_OK)
            for (int i = before; i < arr.count; ++i) arr.d[i].reserved = 0;
    }

    if (params->linkMode == kLinkChain)
        if (int st = RkDcrvsLinkChk(params, t, &arr.count, arr.d)) return st;
    if (params->refOpName[0] != 0)
        if (int st = GetDcrvFrReOp(params, toolData, m, &arr.cap, &arr.count, &arr.d)) return st;
    if (params->linkMode != kLinkNone) orderCurves(params, t, P, arr.count, arr.d);
    if (int st = RkDcrvUserAxis(params, toolData, m, arr.count, arr.d)) return st;
    if (int st = RkDcrvOffset(params, toolData, m, &arr.count, &arr.d)) return st;
    // The offset array may be smaller; the records past the count are clear.
    arr.cap = arr.count;
    if (arr.count >= 1) {
        *nDcrv = arr.count;
        *dcrvs = arr.d;
        arr.d = nullptr;
    }
    return M5_OK;
}
