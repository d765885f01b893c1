// How two consecutive drive surfaces of a swarf chain meet: apart, at a
// corner on either side, or tangentially.
#include "swfcut/Utils/SwfUtils.h"
#include "utils/M5Records.h"
#include "utils/M5Tool.h"
#include "utils/M5Vec.h"

#include "mill5/mill5.h"

#include "kelq/tlprj.h"

#include <algorithm>
#include <cmath>

namespace {

// Null unless the map has exactly one face, so surfaces of several faces fall through to the grid
// test in M5SrfJoinType.
const M5PrjFace *onlyFace(const M5SrfRec *s) {
    if (!s || !s->map || s->map->nFaces > 1 || s->map->nFaces < 1 || !s->map->faces) return nullptr;
    return s->map->faces;
}

void segOf(const M5Vec &p, const M5Vec &q, double seg[6]) {
    store(p, seg);
    store(q, seg + 3);
}

// The normal at parameter t of the piece from p to q.
M5Vec pieceNormal(const M5SrfPt &p, const M5SrfPt &q, double t) {
    // Close to either end the stored normal is taken as it is; between them the two are blended
    // linearly and brought back to unit length.
    M5Vec n;
    if (t < 1e-7)
        n = load(p.normal);
    else if (t > 0.9999999)
        n = load(q.normal);
    else
        n = lerp(load(p.normal), load(q.normal), t);
    return unit(n);
}

// A grid point and its place.
struct GridPt {
    int r = 0, c = 0;
};

// The points of a ruling of a grid: ruling k along rows (ruleDir 0) is row
// k, along columns (ruleDir 1) column k; index j runs along it.
int rulingLen(const M5SrfGrid &g, int ruleDir) { return ruleDir == 0 ? g.nCols : g.nRows; }
int rulingCount(const M5SrfGrid &g, int ruleDir) { return ruleDir == 0 ? g.nRows : g.nCols; }
// For example k = 2, j = 0 is row 2, column 0 with ruleDir 0, but row 0, column 2 with ruleDir 1.
GridPt onRuling(int ruleDir, int k, int j) {
    GridPt p;
    if (ruleDir == 0)
        p.r = k, p.c = j;
    else
        p.r = j, p.c = k;
    return p;
}
const M5SrfPt &gp(const M5SrfGrid &g, const GridPt &p) { return g.rows[p.r][p.c]; }

} // namespace

// The return value is 0 in every case; the answer is in joinType alone. It stays untouched when no
// pieces overlap, so the caller must set it beforehand.
int M5SrfJoinTypeByLoops(double tol, const SwfTool *tool, const M5SrfRec *a, const M5SrfRec *b, int *joinType) {
    if (!tool || !joinType) return 0;
    const M5PrjFace *fa = onlyFace(a), *fb = onlyFace(b);
    if (!fa || !fb || !fa->loops || !fb->loops) return 0;
    const double h = tol / 2;
    const double R = M5ToolRadius(&tool->profA) + tool->offA;
    const double *bb = b->map->box;
    for (int i = 0; i < fa->nLoops; ++i) {
        const M5TrimPolyline &la = fa->loops[i];
        if (!la.pts || la.nPts < 2) continue;
        if (M5Dist2(la.pts[0].pt, la.pts[1].pt) < h * h) continue;
        for (int k = 0; k + 1 < la.nPts; ++k) {
            const M5SrfPt &P = la.pts[k], &Q = la.pts[k + 1];
            double box[6];
            M5BoxEmpty(box);
            M5BoxAddPt(box, P.pt);
            M5BoxAddPt(box, Q.pt);
            // A cheap box test that spares the inner loops for pieces of a that cannot touch b.
            if (!M5BoxOverlap(bb, box, h)) continue;
            double sa[6];
            segOf(load(P.pt), load(Q.pt), sa);
            for (int j = 0; j < fb->nLoops; ++j) {
                const M5TrimPolyline &lb = fb->loops[j];
                if (!lb.pts) continue;
                for (int m = 0; m + 1 < lb.nPts; ++m) {
                    const M5SrfPt &P2 = lb.pts[m], &Q2 = lb.pts[m + 1];
                    double sb[6];
                    segOf(load(P2.pt), load(Q2.pt), sb);
                    // The first overlapping pair decides the join; no later pair is looked at.
                    if (!IsLnLnOverLap(h, sa, sb)) continue;
                    double ta = 0, tb = 0;
                    // ta and tb place the closest points on the two pieces, so that both normals
                    // are taken at the same spot of the edge.
                    RkDistLnSegSeg(sa, sb, nullptr, &ta, nullptr, &tb);
                    const M5Vec nA = pieceNormal(P, Q, ta), nB = pieceNormal(P2, Q2, tb);
                    const double c = dot(nA, nB);
                    const M5Vec offB = load(P2.pt) + R * load(P2.normal), offA = load(P.pt) + R * load(P.normal);
                    // 0.995 is an angle of about 5.7 degrees and 0.99 about 8.1. In the band
                    // between them the join is smooth only if the points offset by the tool radius
                    // also land within h of each other.
                    if (c > 0.995 || (c > 0.99 && dist2(offA, offB) < h * h)) {
                        *joinType = M5JOIN_SMOOTH;
                        return 0;
                    }
                    // Perpendicular to both the edge and a's normal, so it lies in a's tangent
                    // plane and points across the edge; its sign is still open.
                    M5Vec m3 = cross(unit(load(Q.pt) - load(P.pt)), nA);
                    // Oriented into a by the next trim polyline of a.
                    const M5TrimPolyline &next = fa->loops[i + 1 < fa->nLoops ? i + 1 : 0];
                    // Points at Q, or level with it along m3, say nothing about the side, so the
                    // search goes on to the first that does. After the last polyline it wraps
                    // round to the first.
                    for (int x = 1; next.pts && x < next.nPts; ++x) {
                        const M5Vec X = load(next.pts[x].pt);
                        if (dist2(X, load(Q.pt)) < 1e-12) continue;
                        const double s = dot(X - load(Q.pt), m3);
                        if (std::fabs(s) <= 1e-12) continue;
                        if (s < 0) m3 = -m3;
                        break;
                    }
                    // Positive when b's normal leans back over a. If a extends to -x from the
                    // edge, m3 is (-1, 0, 0): a normal of b along -x gives 1, a front corner, and
                    // one along +x gives -1, a back corner.
                    const double s = dot(m3, nB);
                    *joinType = s < -0.01 ? M5JOIN_CORNER_BACK : s <= 0.01 ? M5JOIN_SMOOTH : M5JOIN_CORNER_FRONT;
                    return 0;
                }
            }
        }
    }
    return 0;
}

// The cheaper evidence comes first: trim polylines, then distances between the grids' end rulings,
// then normals at the joint. The return value is 0 throughout, and only joinType carries the
// result.
int M5SrfJoinType(const SwfTool *tool, double reach, const M5CutCtl *ctl, const M5SwfParams *prm, int closingPair,
                  M5SrfRec *a, M5SrfRec *b, int *joinType) {
    if (!joinType) return 0;
    *joinType = M5JOIN_APART;
    if (!prm || !a || !b) {
        *joinType = M5JOIN_CORNER_FRONT;
        return 0;
    }
    // A reach below tol is raised to tol, so surfaces that touch within tolerance are not called
    // apart. Distances are compared squared from here on.
    const double tol = prm->tol, reachEff = std::max(reach, tol), r2 = reachEff * reachEff;
    bool loops = true;
    if (closingPair == 1) {
        if (M5SrfSameEdge(tol, 1, a, b) != 1) return 0;
        // In a closed chain of two the same pair meets at both ends. The polyline test stops at
        // its first overlap and cannot tell which joint is meant, so the grids decide instead.
        loops = prm->nDrive > 2;
    }
    if (loops) {
        M5SrfJoinTypeByLoops(tol, tool, a, b, joinType);
        if (*joinType != 0) return 0;
    }
    *joinType = M5JOIN_CORNER_FRONT; // the answer of every case left undecided
    const M5SrfGrid *ga = a->grid, *gb = b->grid;
    if (!ga || !gb || !ga->rows || !gb->rows || ga->nRows < 1 || ga->nCols < 1 || gb->nRows < 1 || gb->nCols < 1)
        return 0;
    if (a->ruleDir != 0 && a->ruleDir != 1) return 0;
    const int ra = a->ruleDir;
    // End rulings of a, each from its start point to its other end.
    const int lastA = rulingCount(*ga, ra) - 1, endA = rulingLen(*ga, ra) - 1;
    int from = 0, to = endA;
    // If the end rulings of a start in one point, as on a triangular patch, that point cannot tell
    // them apart, and the other end becomes the start. If they meet there too, the case stays
    // undecided.
    if (dist2(load(gp(*ga, onRuling(ra, 0, 0)).pt), load(gp(*ga, onRuling(ra, lastA, 0)).pt)) < 1e-12) {
        from = endA, to = 0;
        if (dist2(load(gp(*ga, onRuling(ra, 0, from)).pt), load(gp(*ga, onRuling(ra, lastA, from)).pt)) < 1e-12)
            return 0;
    }
    const GridPt s0p = onRuling(ra, 0, from), s0q = onRuling(ra, 0, to);
    const GridPt s1p = onRuling(ra, lastA, from), s1q = onRuling(ra, lastA, to);
    double S0[6], S1[6];
    segOf(load(gp(*ga, s0p).pt), load(gp(*ga, s0q).pt), S0);
    segOf(load(gp(*ga, s1p).pt), load(gp(*ga, s1q).pt), S1);

    if (b->ruleDir != 0 && b->ruleDir != 1) return 0;
    const int rb = b->ruleDir;
    // Only the first and last ruling of b are searched, since a joint can lie only there. Each
    // grid point on them is measured against both end rulings of a, taken as straight segments.
    const int lastB = rulingCount(*gb, rb) - 1, lenB = rulingLen(*gb, rb);
    double m0 = 0, m1 = 0;
    GridPt q0, q1;
    int q0k = 0, q1k = 0; // the ruling of b each point lies on
    bool seeded = false;
    for (int pass = 0; pass < 2; ++pass) {
        const int k = pass == 0 ? 0 : lastB;
        for (int j = 0; j < lenB; ++j) {
            const GridPt q = onRuling(rb, k, j);
            const double *Q = gp(*gb, q).pt;
            const double d0 = RkDistPtSeg(Q, S0, nullptr, nullptr), d1 = RkDistPtSeg(Q, S1, nullptr, nullptr);
            // The strict comparison keeps the earlier point on a tie, so ruling 0 of b wins over
            // the last one.
            if (!seeded || d0 < m0) m0 = d0, q0 = q, q0k = k;
            if (!seeded || d1 < m1) m1 = d1, q1 = q, q1k = k;
            seeded = true;
        }
    }
    const double mMin = std::min(m0, m1), mMax = std::max(m0, m1);
    // With a reach of 2, r2 is 4: squared distances of 9 and 25 mean both ends are out of reach.
    if (mMin > r2) {
        *joinType = M5JOIN_APART;
        return 0;
    }
    // In a chain of two, when a is the second drive surface, one near end isn't enough: both of
    // its end rulings must be within reach of b.
    if (prm->nDrive == 2 && prm->driveIdx && a->infoIdx == prm->driveIdx[1] && mMax > r2) {
        *joinType = M5JOIN_APART;
        return 0;
    }
    bool atS0;
    if (m0 < m1 - tol * tol) {
        atS0 = true;
    } else if (m0 > m1 + tol * tol) {
        atS0 = false;
    } else {
        // Both ends equally near: only a closed chain of two decides, by
        // the pass direction.
        if (!(prm->closedChain == 1 && prm->nDrive <= 2 && ctl && ctl->dirCtl != 0)) return 0;
        // Only the sign matters: it turns the direction v computed below to the way the pass runs.
        const int g = ctl->dirCtl * ctl->dirSign;
        const M5SrfPt &P0 = gp(*ga, s0p);
        M5Vec d = load(gp(*ga, s0q).pt) - load(P0.pt);
        const M5Vec ref = load(prm->refDir);
        // The ruling is turned to agree with refDir, so v doesn't depend on which end the grid
        // starts from. A ruling square to refDir gives no such sense and leaves the case
        // undecided.
        if (dot(d, ref) < -1e-12) d = -d;
        if (std::fabs(dot(d, ref)) < 1e-12) return 0;
        const M5Vec v = unit(cross(load(P0.normal), d));
        // The next grid point across the rulings.
        GridPt nx = s0p;
        if (ra == 1)
            nx.c = s0p.c + 1 < ga->nCols ? s0p.c + 1 : -1;
        else
            nx.r = s0p.r + 1 < ga->nRows ? s0p.r + 1 : -1;
        if (nx.c < 0 || nx.r < 0) return 0;
        const M5Vec w = unit(load(gp(*ga, nx).pt) - load(P0.pt));
        // Positive when the pass runs from ruling 0 into a. It then enters at S0 and leaves at S1,
        // so an ordinary pair joins at S1 and the closing pair at S0. A negative value swaps the
        // two.
        const double s = g * dot(v, w);
        if (s > 1e-12)
            atS0 = closingPair == 1;
        else if (s < -1e-12)
            atS0 = closingPair != 1;
        else
            return 0;
    }
    const GridPt Pg = atS0 ? s0p : s1p, Pq = atS0 ? s0q : s1q;
    const GridPt Qg = atS0 ? q0 : q1;
    const int Qk = atS0 ? q0k : q1k;
    // P is the start point of the chosen end ruling of a, Q the grid point of b nearest to that
    // ruling; they need not coincide.
    const M5SrfPt &P = gp(*ga, Pg), &Q = gp(*gb, Qg);
    (void)Pq;

    if (mMin < tol * tol) {
        // Smooth test: short pieces of both rulings through P and Q.
        const int pj = ra == 0 ? Pg.c : Pg.r;
        const int ka = atS0 ? 0 : lastA;
        // The partner lies on the same ruling: index 1 if the point is at index 0, otherwise index
        // 0. A ruling of a single point is paired with itself.
        const int pOther = pj == 0 ? (rulingLen(*ga, ra) > 1 ? 1 : 0) : 0;
        const M5SrfPt &PA = gp(*ga, onRuling(ra, ka, pOther));
        const int qj = rb == 0 ? Qg.c : Qg.r;
        const int qOther = qj == 0 ? (lenB > 1 ? 1 : 0) : 0;
        const M5SrfPt &QB = gp(*gb, onRuling(rb, Qk, qOther));
        double segA[6], segB[6];
        segOf(load(P.pt), load(PA.pt), segA);
        segOf(load(Q.pt), load(QB.pt), segB);
        double tA = 0, tB = 0;
        RkDistLnSegSeg(segA, segB, nullptr, &tA, nullptr, &tB);
        const M5Vec nA = unit(lerp(load(P.normal), load(PA.normal), tA));
        const M5Vec nB = unit(lerp(load(Q.normal), load(QB.normal), tB));
        // 0.9848 is the cosine of about 10 degrees, a wider limit than in the polyline test.
        if (dot(nA, nB) > 0.9848) {
            *joinType = M5JOIN_SMOOTH;
            return 0;
        }
    }
    // Side test: which side of b's normal a lies on, from P into a.
    GridPt into = Pg;
    // One step across the rulings, away from the end that P lies on: from row 0 to row 1, or from
    // the last row to the one before. With a single ruling there is no inside, and the front
    // corner set earlier stands.
    if (ra == 0) {
        if (ga->nRows < 2) return 0;
        into.r = Pg.r == 0 ? 1 : ga->nRows - 2;
    } else {
        if (ga->nCols < 2) return 0;
        into.c = Pg.c == 0 ? 1 : ga->nCols - 2;
    }
    M5Vec t = load(gp(*ga, into).pt) - load(P.pt);
    if (len2(t) < 1e-12) return 0;
    t = unit(t);
    // The same reading as in M5SrfJoinTypeByLoops: positive means b's normal leans towards a.
    // Values within tol of zero count as smooth, even where the surfaces don't touch and the
    // normals were never compared.
    const double s = dot(load(Q.normal), t);
    *joinType = s < -tol ? M5JOIN_CORNER_BACK : s > tol ? M5JOIN_CORNER_FRONT : M5JOIN_SMOOTH;
    return 0;
}
