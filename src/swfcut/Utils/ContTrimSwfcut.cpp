// Containment trimming of a swarf point list: every plan segment is split
// by the host's profile splitter, the inside pieces stay with interpolated
// end points, and where the path leaves the containment a break (kind 0)
// ends the kept stretch.
#include "swfcut/Auto/SwfOutput.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Vec.h"

#include "kelq/CamGeom.h"
#include "kelq/Core.h"

#include <climits>
#include <cmath>

// A swarf path is cut against containment profiles in plan while height, axes and contact data are
// interpolated along with it. ContTrimSwfcut walks the segments in order, has each one split into
// pieces, and builds the result in a separate Out buffer, so the input stays intact until the end.
// A point's kind governs the segment that starts at it: below 1 that segment is not split. Because
// of this, the kinds written to the new end points decide which stretches stay connected.
M5_SOURCE("src/swfcut/Utils/ContTrimSwfcut");

namespace {

constexpr int kGrowStep = 10;

double planDist2(const double a[2], const double b[2]) {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

// Blending shortens a direction (halfway between two perpendicular unit vectors the length is
// about 0.71), so the result is scaled back to unit length.
void lerpUnit(const double a[3], const double b[3], double t, double r[3]) {
    M5Lerp3(a, b, t, r);
    M5UnitIfLong(r);
}

// A copy of `from` (A or B) moved to fraction t of the segment A-B.
SwfCutPt between(const SwfCutPt &from, const SwfCutPt &A, const SwfCutPt &B, double t) {
    // The kind comes from `from`, so a piece's start takes A's kind and its end starts out with
    // B's.
    SwfCutPt p = from;
    M5Lerp3(A.tip, B.tip, t, p.tip);
    lerpUnit(A.axis, B.axis, t, p.axis);
    lerpUnit(A.toSurf, B.toSurf, t, p.toSurf);
    lerpUnit(A.down, B.down, t, p.down);
    p.contact.u = A.contact.u + t * (B.contact.u - A.contact.u);
    p.contact.v = A.contact.v + t * (B.contact.v - A.contact.v);
    M5Lerp3(A.contact.pt, B.contact.pt, t, p.contact.pt);
    lerpUnit(A.contact.normal, B.contact.normal, t, p.contact.normal);
    p.axialLen = A.axialLen + t * (B.axialLen - A.axialLen);
    return p;
}

struct Out {
    SwfCutPt *pts = nullptr;
    int cap = 0, k = 0;

    // Grows by a single step, so `free` must not exceed kGrowStep.
    int room(int free) {
        if ((long long)cap - k >= free) return 0;
        const long long newCap = (long long)cap + kGrowStep;
        if (newCap > INT_MAX) return M5_NOMEM;
        if (int st = M5Resize(&pts, newCap)) return st;
        cap = static_cast<int>(newCap);
        return 0;
    }
};

} // namespace

int ContTrimSwfcut(int nProf, const void *profiles, double tol, SwfPassPts *path) {
    if (nProf < 1 || !profiles || !path || path->n < 2 || !path->pts || path->n > path->cap) return 0;
    const int n = path->n;
    const SwfCutPt *in = path->pts;
    // The square of a tenth of tol: two plan points closer than that count as the same.
    const double eps2 = 0.01 * tol * tol;

    Out out;
    RkArrayGuard<SwfCutPt> outGuard(&out.pts, nullptr);
    double *pieces = nullptr;
    RkArrayGuard<double> pieceGuard(&pieces, nullptr);
    const long long want = (long long)n + 2LL * nProf;
    if (int st = want > INT_MAX ? M5_NOMEM : M5Alloc(&out.pts, want)) {
        M5_LOG(M5ERR_NO_MEMORY);
        return st;
    }
    out.cap = static_cast<int>(want);
    // The first point is entered provisionally. The tests for out.k being 1 or below 2 remove it
    // again when the path turns out not to start inside.
    out.pts[out.k++] = in[0];

    bool trimmed = false;
    auto append = [&](const SwfCutPt &p) {
        if (int st = out.room(1)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
        out.pts[out.k++] = p;
        return 0;
    };
    for (int j = 1; j < n; ++j) {
        const SwfCutPt &A = in[j - 1], &B = in[j];
        const double L2 = planDist2(A.tip, B.tip);
        if ((L2 < eps2 && trimmed) || A.kind < 1) {
            if (L2 < eps2 && out.k == 1) out.k = 0;
            if (int st = append(B)) return st;
            continue;
        }
        const double seg[4] = {A.tip[0], A.tip[1], B.tip[0], B.tip[1]};
        int m = 0;
        M5Free(&pieces);
        if (int st = RkProfSplitLine(tol, seg, nProf, profiles, 1, &m, &pieces)) return st;
        if (m < 1) {
            if (out.k == 1) out.k = 0;
            SwfCutPt b = B;
            b.kind = 0;
            if (int st = append(b)) return st;
            continue;
        }
        trimmed = true;
        const double L = std::sqrt(L2);
        double E[2] = {0, 0};
        for (int p = 0; p < m; ++p) {
            // Covers the piece's two end points and B, which is appended after the loop without a
            // check of its own.
            if (int st = out.room(3)) {
                M5_LOG(M5ERR_NO_MEMORY);
                return st;
            }
            const double S[2] = {pieces[4 * p], pieces[4 * p + 1]};
            E[0] = pieces[4 * p + 2], E[1] = pieces[4 * p + 3];
            // With A at (0,0) as the path's first point, B at (10,0) and pieces 2 to 4 and 6 to 7,
            // A is dropped and the output is 2, 4 with kind 0, 6 and 7.
            if (p > 0 || planDist2(S, A.tip) > eps2) {
                if (out.k < 2)
                    out.k = 0;
                else if (out.pts[out.k - 2].kind < 1)
                    --out.k;
                else if (p == 0)
                    out.pts[out.k - 1].kind = 0;
                // The fraction is measured in plan: a start 2 along a segment of length 10 gives
                // 0.2. A segment without plan length falls back to A.
                out.pts[out.k++] = between(A, A, B, L > 0 ? std::sqrt(planDist2(S, A.tip)) / L : 0);
            }
            if (planDist2(E, B.tip) > eps2) {
                SwfCutPt e = between(B, A, B, L > 0 ? 1 - std::sqrt(planDist2(E, B.tip)) / L : 1);
                // A gap to the next piece follows, hence the break. The last piece's end keeps a
                // kind of at least 1, since the final loop strips trailing points of kind 0 and
                // would drop it.
                if (p < m - 1)
                    e.kind = 0;
                else if (e.kind < 1)
                    e.kind = 1;
                out.pts[out.k++] = e;
            }
        }
        // E still holds the last piece's end. If that is B, the original point is taken over
        // unchanged, its kind included.
        if (planDist2(E, B.tip) <= eps2) out.pts[out.k++] = B;
    }
    M5Free(&pieces);

    while (out.k > 0 && out.pts[out.k - 1].kind <= 0) --out.k;
    // `in` points into this array, so it may go only after the last interpolation.
    M5Free(&path->pts);
    if (out.k < 2) {
        path->n = path->cap = 0;
        return 0;
    }
    path->pts = out.pts;
    path->n = out.k;
    path->cap = out.cap;
    // Ownership has passed to path, so the guard must find null.
    out.pts = nullptr;
    return 0;
}
