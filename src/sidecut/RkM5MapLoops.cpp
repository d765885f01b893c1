// Level loops of side and tube cutting: the part surfaces sliced by the
// level plane, chained, split into loops and made ready for the strands.
#include "sidecut/M5Sidecut.h"

#include "areacln/M5Slice.h"
#include "dcrv/M5Dcrv.h"
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "utils/M5Testing.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"
#include "kelq/tlprj.h"
#include "mill5/mill5.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

M5_SOURCE("src/sidecut/RkM5MapLoops");

namespace {

// The lengths of a level: merge distance D (squared), join distance J,
// shortest step e, from the profile's lowest radius and the tolerance.
struct LevelLengths {
    double D2, J, e;
};

LevelLengths lengthsOf(const M5ToolProfile *profile, double t) {
    const double r = M5ToolRadius(profile);
    return {std::max(0.02 * r * r, t * t), std::max(0.1 * r, 2 * t), 0.01 * t};
}

// Frees a line's points and loop information and clears it.
void releaseLine(M5MapList *l) {
    M5MapListRelease(l);
    std::memset(l, 0, sizeof *l);
}

M5Vec posOf(const M5MapPt &p) { return load(p.loc.pt); }

// Station range of a piece, low end first (swapped only when the first
// station exceeds the last by more than e).
void rangeOf(const M5MapList &l, double e, double *lo, double *hi) {
    *lo = l.pts[0].station, *hi = l.pts[l.n - 1].station;
    if (*lo > *hi + e) std::swap(*lo, *hi);
}

// The first step i -> i + 1 of a loop longer than e; -1 when none is.
int firstRealStep(const M5MapList &l, double e) {
    for (int i = 0; i + 1 < l.n; ++i)
        if (dist2(posOf(l.pts[i + 1]), posOf(l.pts[i])) > e * e) return i;
    return -1;
}

// Reverses a loop's points, keeping every break on its step: a break after
// a point marks the step to the next one, which now runs the other way.
void reverseLoop(M5MapList &l) {
    const int n = l.n;
    for (int i = 0; i < n / 2; ++i) std::swap(l.pts[i], l.pts[n - 1 - i]);
    const int firstKind = l.pts[0].kind;
    for (int j = 0; j + 1 < n; ++j) l.pts[j].kind = l.pts[j + 1].kind != 0 ? 1 : 0;
    l.pts[n - 1].kind = firstKind;
}

// Stations from 0 by chords, tangents to the next point (zero across a
// step shorter than e and at the last point), the box of the points.
void restation(M5MapList &l, double e) {
    M5Box b = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
    double s = 0;
    for (int j = 0; j < l.n; ++j) {
        M5MapPt &p = l.pts[j];
        if (j > 0) s += len(posOf(p) - posOf(l.pts[j - 1]));
        p.station = s;
        M5Vec tan{};
        if (j + 1 < l.n) {
            const M5Vec d = posOf(l.pts[j + 1]) - posOf(p);
            const double dl = len(d);
            if (dl >= e && dl > 0) tan = d / dl;
        }
        store(tan, p.tangent);
        double *bb = &b.xmin;
        for (int k = 0; k < 3; ++k)
            bb[2 * k] = std::min(bb[2 * k], p.loc.pt[k]), bb[2 * k + 1] = std::max(bb[2 * k + 1], p.loc.pt[k]);
    }
    l.box = b;
}

// The side the tool works on: from the turn of the wall's normal against
// the loop's first real step and the sign of the area; an open loop is on
// the outer side, except about a guide circle, where the reference point
// tells.
int sideOf(const M5MapList &l, const M5LoopInfo &info, const M5Vec &axis, const M5Vec &R, int guideType, double e) {
    int i = firstRealStep(l, e);
    if (i < 0) i = 0;
    const M5Vec N = load(l.pts[i].loc.normal);
    const M5Vec d = l.n > i + 1 ? posOf(l.pts[i + 1]) - posOf(l.pts[i]) : M5Vec{};
    const double c = dot(cross(N, d), axis);
    if ((c > 1e-12 && info.area < -1e-12) || (c < -1e-12 && info.area > 1e-12)) return 1;
    if (std::fabs(info.area) >= 1e-12 || guideType != 5) return 0;
    return dot(R - posOf(l.pts[i]), N) > 1e-12 ? 1 : 0;
}

// The loop being split off the chain.
struct LoopBuilder {
    const M5MapList &chain;
    const LevelLengths &len;
    const M5Vec axis, R;
    const double t;
    const double *S;
    int *cap, *count;
    M5MapList **loops;

    // Room for one more loop record (the list is sized from the pieces;
    // this only guards against more loops than pieces).
    int room() {
        if (*count < *cap) return M5_OK;
        if (int st = M5MapListsRoom(cap, loops, (long long)*cap + 10)) {
            M5_LOG_AS("RkM5MapLoops", M5ERR_NO_MEMORY);
            return st;
        }
        return M5_OK;
    }

    // Starts loop record *count with room for the whole chain and a
    // closing copy.
    int start() {
        if (int st = room()) return st;
        M5MapList &l = (*loops)[*count];
        if (l.cap < chain.n + 1 || !l.pts) {
            if (int st = M5Resize(&l.pts, (long long)chain.n + 1)) {
                M5_LOG_AS("RkM5MapLoops", M5ERR_NO_MEMORY);
                return st;
            }
            l.cap = chain.n + 1;
        }
        l.n = 0;
        return M5_OK;
    }

    // Ends the current loop: closed or open, its information, its start
    // next to S; counted. On failure the loop record is released.
    int finish(bool closed, double g2, bool kindToOne) {
        M5MapList &l = (*loops)[*count];
        l.flag = 1;
        if (kindToOne) l.pts[l.n - 1].kind = 1;
        const M5MapPt &first = l.pts[0], &last = l.pts[l.n - 1];
        if (closed && (g2 > 1e-12 || first.srfIndex != last.srfIndex)) l.pts[l.n++] = first;
        if (!l.loopInfo) {
            if (int st = M5AllocZero(&l.loopInfo, 1)) {
                M5_LOG_AS("RkM5MapLoops", M5ERR_NO_MEMORY);
                releaseLine(&l);
                return st;
            }
        } else {
            std::memset(l.loopInfo, 0, sizeof *l.loopInfo);  // a record reused from the caller's list
        }
        double ax[3];
        store(axis, ax);
        l.loopInfo->area = closed ? CmFindArea3D(3, l.n, l.pts, ax) : 0;
        store(R, l.loopInfo->refPt);
        store(axis, l.loopInfo->axis);
        if (int st = StartMapPtByPt(t, S, &l, nullptr)) {
            releaseLine(&l);
            return st;
        }
        ++*count;
        return M5_OK;
    }

    // Splits the chain into loops.
    int split() {
        const int n = chain.n;
        bool open = false;
        for (int j = 0; j < n; ++j) {
            if (!open) {
                if (int st = start()) return st;
                open = true;
            }
            M5MapList &l = (*loops)[*count];
            const M5MapPt &p = chain.pts[j];
            l.pts[l.n++] = p;
            if (p.kind == 1) continue;
            const double g2 = dist2(posOf(l.pts[0]), posOf(p));
            const bool meet = g2 <= len.D2;
            const bool end = (meet && l.n >= 4) ||
                             (!meet && (j >= n - 2 || chain.pts[j + 1].srfIndex != p.srfIndex));
            if (!end) continue;
            if (int st = finish(meet, g2, true)) return st;
            open = false;
        }
        if (!open) return M5_OK;
        // A trailing loop: closed only with 4 points whose ends meet; an
        // open one gets no chord back to its start.
        M5MapList &l = (*loops)[*count];
        if (l.n <= 1) {
            releaseLine(&l);
            return M5_OK;
        }
        const double g2 = dist2(posOf(l.pts[0]), posOf(l.pts[l.n - 1]));
        const bool closed = l.n >= 4 && g2 <= len.D2;
        return finish(closed, g2, closed);
    }
};

} // namespace

int M5LevelSections(const M5ToolProfile *profile, int nSrf, const M5SrfRec *srfs, const double axis[3],
                    const double P[3], const double Q[3], double t, M5MapList *chain) {
    if (!profile || !chain || !axis || !P || !Q || nSrf < 0 || (nSrf > 0 && !srfs) || !(t > 0) ||
        !std::isfinite(t) || !M5Finite3(axis) || !M5Finite3(P) || !M5Finite3(Q))
        return M5_REFUSED;
    const LevelLengths ll = lengthsOf(profile, t);
    const double e = ll.e;
    chain->n = 0;

    int cap = 0, pieces = 0;
    M5MapList *pl = nullptr;
    RkArrayGuard<M5MapList> piecesGuard(&pl, &pieces, M5MapListRelease);
    if (int st = M5MapListsRoom(&cap, &pl, 2LL * nSrf + 10)) return st;
    for (int i = 0; i < nSrf; ++i)
        if (int st = M5SrfPlaneXLines(i, srfs[i].map, axis, P, Q, nullptr, t, &cap, &pieces, &pl)) return st;

    // Clean the pieces: a 2-point piece shorter than t/10 keeps one point;
    // a piece lying along a longer one within its station range goes.
    long long total = 0;
    for (int j = 0; j < pieces; ++j) {
        M5MapList &a = pl[j];
        if (a.n <= 0 || !a.pts) continue;
        if (a.n == 2 && dist2(posOf(a.pts[0]), posOf(a.pts[1])) < 0.01 * t * t) a.n = 1;
        for (int k = 0; k < a.n; ++k) a.pts[k].kind = 1;
        a.pts[0].kind = a.pts[a.n - 1].kind = 2;
        double lo, hi;
        rangeOf(a, e, &lo, &hi);
        if (std::fabs(hi - lo) >= e) {
            for (int k = j + 1; k < pieces; ++k) {
                M5MapList &b = pl[k];
                if (b.n <= 0 || !b.pts) continue;
                double lk, hk;
                rangeOf(b, e, &lk, &hk);
                if (std::fabs(hk - lk) < e) continue;
                if (lk > lo - e && hk < hi + e && M5DrLineOnLine(t, nullptr, &a, &b)) {
                    b.n = 0;
                } else if (lo > lk - e && hi < hk + e && M5DrLineOnLine(t, nullptr, &b, &a)) {
                    a.n = 0;
                    break;
                }
            }
        }
        total += a.n;
    }
    if (total == 0) {
        chain->flag = pieces;
        return M5_OK;
    }
    if (2 * total > INT_MAX) return M5_NOMEM;
    if (chain->cap < 2 * total || !chain->pts) {
        if (int st = M5Resize(&chain->pts, 2 * total)) return st;
        chain->cap = static_cast<int>(2 * total);
    }

    // Chain the pieces, nearest end to nearest end.
    M5MapPt *out = chain->pts;
    int n = 0;
    const M5Vec ax = load(axis);
    auto place = [&](M5MapPt &p, const M5MapPt &from) {
        p = from;
        store(ax, p.prjDir);
        p.axisSrc = 0;
    };
    for (;;) {
        int best = -1;
        bool bestLast = false;
        double bestD2 = 0;
        if (n == 0) {
            for (int k = 0; k < pieces; ++k) {
                const M5MapList &c = pl[k];
                if (c.n < 2) continue;
                if (best < 0) {
                    best = k;
                    continue;
                }
                const M5MapList &b = pl[best];
                const double sc = c.pts[0].station, sb = b.pts[0].station;
                if (sc < sb - e) {
                    best = k;
                } else if (std::fabs(sc - sb) <= e && near(posOf(c.pts[0]), posOf(b.pts[0]), t)) {
                    double bl, bh, cl, ch;
                    rangeOf(b, e, &bl, &bh);
                    rangeOf(c, e, &cl, &ch);
                    if (bh - bl < t && ch - cl > t) best = k;
                }
            }
        } else {
            const M5Vec end = posOf(out[n - 1]);
            for (int k = 0; k < pieces; ++k) {
                const M5MapList &c = pl[k];
                if (c.n < 2) continue;
                for (int side = 0; side < 2; ++side) {
                    const double d2 = dist2(end, posOf(c.pts[side ? c.n - 1 : 0]));
                    if (best < 0 || d2 < bestD2 - 1e-12) best = k, bestLast = side == 1, bestD2 = d2;
                }
            }
            if (best >= 0 && n > 1 && bestD2 > t * t) {
                // Nothing near the end: a piece that touches the chain's
                // start goes in front instead.
                const M5Vec head = posOf(out[0]);
                int front = -1;
                bool frontFirst = false;
                for (int k = 0; k < pieces && front < 0; ++k) {
                    const M5MapList &c = pl[k];
                    if (c.n < 2) continue;
                    if (dist2(head, posOf(c.pts[0])) < t * t) front = k, frontFirst = true;
                    else if (dist2(head, posOf(c.pts[c.n - 1])) < t * t) front = k;
                }
                if (front >= 0) {
                    M5MapList &c = pl[front];
                    std::memmove(out + c.n, out, sizeof(M5MapPt) * (size_t)n);
                    // Its near end next to the chain: reversed when that is its first point.
                    for (int k = 0; k < c.n; ++k) place(out[k], c.pts[frontFirst ? c.n - 1 - k : k]);
                    out[c.n - 1].kind = 1;
                    out[c.n].kind = 1;
                    n += c.n;
                    c.n = 0;
                    continue;
                }
            }
        }
        if (best < 0) break;
        M5MapList &c = pl[best];
        const bool touching = n > 0 && bestD2 < t * t;
        if (touching) out[n - 1].kind = 1;
        for (int k = 0; k < c.n; ++k) place(out[n + k], c.pts[bestLast ? c.n - 1 - k : k]);
        if (touching) out[n].kind = 1;
        n += c.n;
        out[n - 1].kind = 2;
        c.n = 0;
    }

    // Settle the kinds: a junction of two unjoined pieces stays joined
    // across a gap up to J, and becomes a break across a wider one.
    if (n > 0) out[0].kind = 1;
    for (int i = 1; i <= n - 2; ++i) {
        const M5MapPt &a = out[i], &b = out[i + 1];
        const bool junction = a.kind == 2 && b.kind == 2;
        const bool sameSrf = a.srfIndex == b.srfIndex &&
                             (out[i - 1].srfIndex != a.srfIndex || (i + 2 < n && out[i + 2].srfIndex != a.srfIndex));
        if (out[i - 1].kind == 0 || i == n - 2 || !junction || sameSrf)
            out[i].kind = 1;
        else
            out[i].kind = dist2(posOf(a), posOf(b)) <= ll.J * ll.J ? 1 : 0;
    }
    chain->n = n;
    chain->flag = pieces;
    return M5_OK;
}

int RkM5MapLoops(double t, const M5ToolProfile *profile, const M5OpParams *params, const M5CutCtl *ctl,
                 const double axis[3], const double P[3], const double *S, int *cap, int *count, M5MapList **loops) {
    if (count) *count = 0;
    if (!profile || !params || !ctl || !axis || !P || !cap || !count || !loops || !(t > 0) || !std::isfinite(t) ||
        !M5IsUnit3(axis) || !M5Finite3(P) || (S && !M5Finite3(S)) || *cap < 0 || params->nPartSrf < 0 ||
        (params->nPartSrf > 0 && !params->partSrfs) || !M5Finite3(params->guidePoint))
        return M5_REFUSED;
    const LevelLengths ll = lengthsOf(profile, t);
    const double e = ll.e;
    const M5Vec a = load(axis), p = load(P);

    // Reference direction of the slicer's stations, in the plane.
    M5Vec u{0, a.z, -a.y};
    if (len2(u) <= 1e-12) u = {a.z, 0, -a.x};
    u = unit(u);
    const M5Vec g = load(params->guidePoint);
    const M5Vec R = params->guideType == 5 ? p : g + dot(p - g, a) * a;

    M5MapList chain{};
    RkArrayGuard<M5MapPt> chainGuard(&chain.pts, nullptr);
    double Q[3];
    store(p + u, Q);
    if (int st = M5LevelSections(profile, params->nPartSrf, params->partSrfs, axis, P, Q, t, &chain)) return st;
    if (chain.flag <= 0 || chain.n < 2) return M5_OK;

    // The loop list, sized from the pieces.
    const long long want = (long long)chain.flag + 10;
    if (!*loops) {
        *cap = 0;
        if (int st = M5MapListsRoom(cap, loops, want)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    } else if (*cap < chain.flag) {
        if (int st = M5MapListsRoom(cap, loops, want)) {
            M5_LOG(M5ERR_NO_MEMORY);
            return st;
        }
    }

    LoopBuilder lb{chain, ll, a, R, t, S, cap, count, loops};
    if (int st = lb.split()) return st;

    M5MapList *L = *loops;
    // Side of each loop; the list sorted by ascending |area| (ties keep
    // their order).
    for (int k = 0; k < *count; ++k) {
        L[k].loopInfo->side = sideOf(L[k], *L[k].loopInfo, a, R, params->guideType, e);
        const M5MapList moving = L[k];
        int at = k;
        while (at > 0 && std::fabs(L[at - 1].loopInfo->area) > std::fabs(moving.loopInfo->area)) {
            L[at] = L[at - 1];
            --at;
        }
        L[at] = moving;
    }

    // Loop-side filter: filter 1 keeps the closed loops of side 1, filter 2
    // those of side 0, any other non-zero value none; open loops stay.
    const int filter = params->loopSide;
    int kept = 0;
    for (int k = 0; k < *count; ++k) {
        M5MapList &l = L[k];
        const bool closed = std::fabs(l.loopInfo->area) >= e * e;
        const bool keep = l.n > 1 && (filter == 0 || !closed || (filter == 1 && l.loopInfo->side == 1) ||
                                      (filter == 2 && l.loopInfo->side == 0));
        if (!keep) {
            releaseLine(&l);
            continue;
        }
        if (kept != k) {
            L[kept] = l;
            std::memset(&l, 0, sizeof l);
        }
        ++kept;
    }
    *count = kept;

    // Orientation for the milling direction.
    if (ctl->dirCtl != 0) {
        const bool F = std::fabs(ctl->maxTilt) < 1e-6 || params->axisMode == 8 || params->axisMode == 9 ||
                       (params->guideType != 0 && params->guideSense == 0);
        const double s = double(ctl->dirCtl) * double(ctl->dirSign);
        for (int k = 0; k < *count; ++k) {
            M5MapList &l = L[k];
            if (l.n <= 1) continue;
            const int i = firstRealStep(l, e);
            if (i < 0) continue;
            const M5Vec d = unit(posOf(l.pts[i + 1]) - posOf(l.pts[i]));
            const M5Vec N = load(l.pts[i].loc.normal);
            const M5Vec v = F || l.loopInfo->side == 1 ? cross(N, a) : cross(a, N);
            if (s * dot(v, d) < -1e-12) reverseLoop(l);
            restation(l, e);
        }
    }
    return M5_OK;
}
