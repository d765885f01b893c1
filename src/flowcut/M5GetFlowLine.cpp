// Flow lines from a reference operation: the cuts of its one or two tool
// paths are read as point lists, split into exactly two guide lines at gaps
// longer than d/2 and closed where they come back to their start; both
// lines are turned to begin next to the start point, the second oriented
// like the first, and the nearer one becomes line A of the rungs.
#include "dcrv/M5Dcrv.h"
#include "flowcut/M5Flow.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"

#include <cmath>
#include <cstring>

M5_SOURCE("src/flowcut/M5GetFlowLine");

namespace {

constexpr int kOpFlow = 13, kOpFlowVar = 72;
constexpr int kLineStep = 50;
constexpr int kTlprjNoToolPath = 27;

bool finite(const double *p, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(p[k])) return false;
    return true;
}

// Cut types that never give guide points; type 20 only breaks a line.
bool skippedType(int t) { return t == 2 || t == 3 || t == 5 || t == 18 || t == 21 || t == 30; }
constexpr int kBreakOnlyType = 20;

// The work data of one call: the lines with their counts and capacities,
// and the host's arrays of the query under way; all freed on every exit.
struct FlowWork {
    CamPt **lines = nullptr;
    int *counts = nullptr;
    int *caps = nullptr;
    int nLines = 0;  // lines started (the current one is nLines - 1)
    int lineCap = 0;
    int *tpaths = nullptr;
    int *cuts = nullptr;
    double *pts = nullptr;
    void *vdata = nullptr;
    CamPt *cutPts = nullptr;  // the current cut's points, transformed
    int cutCap = 0;

    ~FlowWork() {
        for (int i = 0; lines && i < lineCap; ++i) M5Free(&lines[i]);
        M5Free(&lines);
        M5Free(&counts);
        M5Free(&caps);
        M5Free(&tpaths);
        M5Free(&cuts);
        M5Free(&pts);
        M5Free(&vdata);
        M5Free(&cutPts);
    }

    // Room for kLineStep more lines, the new ones empty.
    int growLines() {
        const int cap = lineCap + kLineStep;
        if (int st = M5Resize(&lines, cap)) return st;
        for (int i = lineCap; i < cap; ++i) lines[i] = nullptr;
        if (int st = M5Resize(&counts, cap)) return st;
        if (int st = M5Resize(&caps, cap)) return st;
        for (int i = lineCap; i < cap; ++i) counts[i] = caps[i] = 0;
        lineCap = cap;
        return 0;
    }
};

// Signed area in XY of a line.
double areaXY(const CamPt *p, int n) {
    double a = 0;
    for (int i = 1; i < n; ++i) a += p[i - 1].pt[0] * p[i].pt[1] - p[i].pt[0] * p[i - 1].pt[1];
    return a;
}

void reverse(CamPt *p, int n) {
    for (int k = 0; k < n / 2; ++k) {
        const CamPt t = p[k];
        p[k] = p[n - 1 - k], p[n - 1 - k] = t;
    }
}

double segDot(const CamPt *p, int a, const CamPt *q, int b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (p[a].pt[k] - p[a - 1].pt[k]) * (q[b].pt[k] - q[b - 1].pt[k]);
    return s;
}

double lineLength(const CamPt *p, int n) {
    double s = 0;
    for (int i = 1; i < n; ++i) s += std::sqrt(M5Dist2(p[i].pt, p[i - 1].pt));
    return s;
}

}  // namespace

extern "C" MILL5_API int M5GetFlowLine(void *reserved, const M5FlowSrc *src, const double m[16], int refOp, int opType,
                                       int varIdx, M5FlowLine *rec) {
    (void)reserved;
    if (!src || !m || !rec || !finite(m, 16) || !std::isfinite(src->length) || !(src->length > 0)) {
        M5_ALERT(M5ERR_INVALID_INPUT);
        return M5_REFUSED;
    }
    const double d = src->length, half2 = d * d / 4;
    rec->minLen = 1e10;
    rec->maxLen = -1e10;
    const bool identity = M5XformIsIdentity(m);
    if (opType != kOpFlow && opType != kOpFlowVar) {
        M5_ALERT(M5ERR_OPERATION_TYPE);
        return M5_REFUSED;
    }
    FlowWork w;
    int nTpaths = 0;
    if (int st = CmOpdefInqTpaths(refOp, &nTpaths, &w.tpaths)) return st;
    if (nTpaths != 1 && nTpaths != 2) {
        M5_ALERT_CAT(M5CAT_TLPRJ, kTlprjNoToolPath);
        return 0;
    }
    double start[3];
    bool haveStart = false;
    char text[M5FLOW_START_TEXT];
    std::memcpy(text, src->startText, sizeof text);
    text[sizeof text - 1] = '\0';
    if (CmStrEvalPnt(text, start) == 0 && finite(start, 3)) {
        if (!identity) M5XformPt(m, start, start);
        haveStart = true;
    }
    if (int st = w.growLines()) {
        M5_ALERT(M5ERR_NO_MEMORY);
        return st;
    }
    w.nLines = 1;

    for (int tp = 0; tp < nTpaths; ++tp) {
        int nCuts = 0;
        M5Free(&w.cuts);
        if (int st = CmTpathGetData(w.tpaths[tp], nullptr, nullptr, nullptr, nullptr, nullptr, &nCuts, &w.cuts, nullptr,
                                    nullptr))
            return st;
        if (nCuts <= 0) {
            M5_ALERT_CAT(M5CAT_TLPRJ, kTlprjNoToolPath);
            continue;
        }
        for (int c = 0; c < nCuts; ++c) {
            OmObjRef ref;
            std::memset(&ref, 0, sizeof ref);
            ref.id = w.cuts[c];
            if (OmBinObjClassErr(RgOm, &ref, OM_CLASS_CUT) != 0) {
                M5_ALERT(M5ERR_NOT_A_CUT);
                return M5_REFUSED;
            }
            int np = 0, type = 0;
            M5Free(&w.pts);
            if (int st = CmCutGetData(&ref, 6, 1, nullptr, &np, &w.pts, nullptr, &type, nullptr)) return st;
            if (skippedType(type) || np <= 0) continue;
            // The cut's points, transformed, with the cut type in u.
            if (int st = M5Grow(&w.cutPts, &w.cutCap, np, 0)) {
                M5_ALERT(M5ERR_NO_MEMORY);
                return st;
            }
            for (int k = 0; k < np; ++k) {
                const double *q = w.pts + 8 * k;
                if (!finite(q, 6)) {
                    M5_ALERT(M5ERR_INVALID_INPUT);
                    return M5_REFUSED;
                }
                CamPt &p = w.cutPts[k];
                p.u = type, p.v = 0;
                std::memcpy(p.pt, q, sizeof p.pt);
                std::memcpy(p.normal, q + 3, sizeof p.normal);
                if (!identity) M5XformPt(m, p.pt, p.pt), M5XformDir(m, p.normal, p.normal);
                if (!finite(p.pt, 3) || !finite(p.normal, 3)) {
                    M5_ALERT(M5ERR_INVALID_INPUT);
                    return M5_REFUSED;
                }
            }
            int cur = w.nLines - 1;
            // A gap longer than d/2 starts a new line.
            if (w.counts[cur] > 1 && M5Dist2(w.lines[cur][w.counts[cur] - 1].pt, w.cutPts[0].pt) > half2) {
                if (w.nLines == w.lineCap) {
                    if (int st = w.growLines()) {
                        M5_ALERT(M5ERR_NO_MEMORY);
                        return st;
                    }
                }
                cur = w.nLines++;
            }
            if (type == kBreakOnlyType) continue;
            CamPt *&line = w.lines[cur];
            int &n = w.counts[cur];
            if (n > 3 && M5Dist2(line[n - 1].pt, line[0].pt) < half2) continue;  // closed already
            if (n + np > w.caps[cur]) {
                const long long cap = (long long)n + np + 100;
                if (int st = M5Grow(&line, &w.caps[cur], cap, 0)) {
                    M5_ALERT(M5ERR_NO_MEMORY);
                    return st;
                }
            }
            for (int k = 0; k < np; ++k) {
                // A repeated point (cuts join on a shared point) would make
                // a segment of no length.
                if (n > 0 && M5Dist2(line[n - 1].pt, w.cutPts[k].pt) <= 1e-24) continue;
                line[n++] = w.cutPts[k];
                if (n > 3 && M5Dist2(line[n - 1].pt, line[0].pt) < half2) {
                    line[n - 1] = line[0];
                    break;
                }
            }
        }
    }

    int nLines = w.nLines;
    if (w.counts[nLines - 1] < 2) --nLines;
    if (nLines != 2) {
        M5_ALERT(M5ERR_FLOW_LINES);
        return M5_REFUSED;
    }
    // A line of no length has no arc-length fractions to pair by.
    for (int l = 0; l < 2; ++l)
        if (!(lineLength(w.lines[l], w.counts[l]) >= 1e-12)) {
            M5_ALERT(M5ERR_FLOW_LINES);
            return M5_REFUSED;
        }
    if (!haveStart) std::memcpy(start, w.lines[0][0].pt, sizeof start);

    // Each line begins next to the start point. An open line reports its
    // distance, a closed one its squared distance: both are compared
    // squared.
    double dists[2];
    for (int l = 0; l < 2; ++l) {
        const bool closed = M5Dist2(w.lines[l][w.counts[l] - 1].pt, w.lines[l][0].pt) <= d * d;
        if (int st = StartCamPtByPt(d, start, &w.counts[l], &w.lines[l], &dists[l])) return st;
        if (!closed) dists[l] *= dists[l];
    }

    // The second line runs the way the first does.
    CamPt *L0 = w.lines[0], *L1 = w.lines[1];
    const int n0 = w.counts[0], n1 = w.counts[1];
    const bool closed0 = M5Dist2(L0[n0 - 1].pt, L0[0].pt) < half2, closed1 = M5Dist2(L1[n1 - 1].pt, L1[0].pt) < half2;
    if (closed0 && closed1 && L0[0].normal[2] > 1e-12 && L1[0].normal[2] > 1e-12) {
        if (areaXY(L0, n0) * areaXY(L1, n1) < -1e-12) reverse(L1, n1);
    } else {
        const int c0 = closed0 ? std::max(1, n0 / 2) : n0 - 1, c1 = closed1 ? std::max(1, n1 / 2) : n1 - 1;
        if (segDot(L0, 1, L1, 1) < -1e-12 && segDot(L0, c0, L1, c1) < -1e-12) reverse(L1, n1);
    }

    // The line nearer the start point is line A; the rungs are paired
    // afresh, not appended to those the record was handed in with.
    const bool swap = dists[1] + 1e-12 <= dists[0];
    rec->n = 0;
    if (int st = M5SetFlowLine(d, swap ? n1 : n0, swap ? n0 : n1, swap ? L1 : L0, swap ? L0 : L1, rec)) return st;
    // Points near the largest doubles can pair into rungs beyond them.
    for (int k = 0; k < rec->n; ++k)
        if (!finite(rec->rungs[k].ptA.pt, 3) || !finite(rec->rungs[k].ptB.pt, 3)) {
            rec->n = 0;
            M5_ALERT(M5ERR_INVALID_INPUT);
            return M5_REFUSED;
        }

    if (opType == kOpFlowVar) {
        double value = d;
        if (varIdx > 0 && CmOpdefInqVdata(refOp, 0, &w.vdata, nullptr, nullptr, nullptr, nullptr) == 0) {
            double num = 0;
            if (CmVdataGetNum(w.vdata, varIdx, 2, 1, &num) == 0 && std::isfinite(num) && RgCfLin != 0 &&
                std::isfinite(RgCfLin))
                value = num / RgCfLin;
            M5Free(&w.vdata);
        }
        if (value > d) rec->flag = -1;
    }
    return 0;
}
