// The shared rules of drive curves and the builders' transform.
#include "dcrv/M5Dcrv.h"

#include "utils/M5Records.h"
#include "utils/M5Vec.h"

#include <cmath>

// Derives a drive curve's arc lengths, tangents and box from its point positions, reverses
// finished curves, applies transforms and checks passes before they are read. Finishing must come
// before reversal, which relies on the stored length and tangents. The transforms touch bare
// coordinates only, so moved points need finishing afterwards.
void M5DcrvFinish(Dcrv *c, bool closed) {
    DcrvPt *p = c->pts;
    const int n = p ? c->n : 0;
    double *box = M5BoxArr(&c->box);
    M5BoxEmpty(box);
    c->length = 0;
    if (n <= 0) return;
    // Done before measuring, so the last segment's length and tangent run to the exact joint.
    if (closed && n > 1) M5Copy3(p[0].pt, p[n - 1].pt);
    // The direction a first point without a long segment of its own takes.
    M5Vec first{};
    for (int i = 0; i + 1 < n; ++i) {
        const M5Vec d = load(p[i + 1].pt) - load(p[i].pt);
        if (len(d) > kDcrvShortSeg) {
            first = d / len(d);
            break;
        }
    }
    double s = 0;
    for (int i = 0; i < n; ++i) {
        p[i].s = s;
        M5BoxAddPt(box, p[i].pt);
        if (!c->ownAxis) p[i].axis[0] = p[i].axis[1] = p[i].axis[2] = 0;
        if (i + 1 == n) break;
        const M5Vec d = load(p[i + 1].pt) - load(p[i].pt);
        const double l = len(d);
        s += l;
        // A short segment still adds to s but inherits its direction, since dividing by a length
        // near zero gives no usable one.
        if (l > kDcrvShortSeg)
            store(d / l, p[i].tangent);
        else
            store(i > 0 ? load(p[i - 1].tangent) : first, p[i].tangent);
    }
    if (n == 1)
        store(first, p[0].tangent);
    else
        M5Copy3(closed ? p[0].tangent : p[n - 2].tangent, p[n - 1].tangent);
    c->length = s;
}

void M5DcrvReverse(Dcrv *c) {
    DcrvPt *p = c->pts;
    const int n = p ? c->n : 0;
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        const DcrvPt t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
    for (int i = 0; i < n; ++i) {
        M5Neg3(p[i].tangent, p[i].tangent);
        // With s of 0, 2, 5 and length 5, the swapped order 5, 2, 0 becomes 0, 3, 5.
        p[i].s = c->length - p[i].s;
    }
}

bool M5XformIsIdentity(const double m[16]) {
    for (int k = 0; k < 16; ++k) {
        const double id = k % 5 == 0 ? 1.0 : 0.0;
        // The negated comparison makes a NaN element fail too.
        if (!(std::fabs(m[k] - id) < 1e-12)) return false;
    }
    return true;
}

void M5XformPt(const double m[16], const double p[3], double out[3]) {
    // Copied first because out may be p, and writing out[0] would spoil the later rows.
    const double x = p[0], y = p[1], z = p[2];
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
}

void M5XformDir(const double m[16], const double d[3], double out[3]) {
    const double x = d[0], y = d[1], z = d[2];
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z;
}

bool M5PassesReadable(int nPass, const M5Pass *passes) {
    if (nPass < 0 || (nPass > 0 && !passes)) return false;
    for (int i = 0; i < nPass; ++i) {
        const M5Pass &p = passes[i];
        // Comes before the pointer test, so a pass of 0 or 1 locations may have null locs.
        if (p.n < 2) continue;
        if (!p.locs) return false;
        for (int k = 0; k < p.n; ++k)
            if (!std::isfinite(p.locs[k].tip[0]) || !std::isfinite(p.locs[k].tip[1]) ||
                !std::isfinite(p.locs[k].tip[2]))
                return false;
        if (!std::isfinite(p.box.zmin) || !std::isfinite(p.box.zmax)) return false;
    }
    return true;
}
