// The two-set projection of the refiners: a location is lowered onto the
// part surfaces, then onto the check surfaces with the profile offset by the
// first check surface's stock.
#include "areacln/M5Projection.h"
#include "utils/M5Memory.h"
#include "utils/M5Modes.h"
#include "utils/M5Records.h"
#include "mill5/mill5.h"

#include "kelq/CamGeom.h"

// Builds the offset check profile once, then lowers locations with it: the part projection runs
// first, and its distance and contact are what the check projection has to beat. Callers release
// the profile's segments afterwards. Part and check contacts keep separate caches.
int M5CheckProfileMake(const M5ToolProfile *profile, const M5OpParams *params, M5ToolProfile *copy) {
    *copy = M5ToolProfile{};
    if (params->nCheckSrf < 1 || !params->checkSrfs) return 0;
    const M5SrfInfo *info = params->checkSrfs[0].info;
    const double stock = info ? info->stock : 0.0;
    if (int st = MkToolOffset(profile, stock, 0, copy)) {
        *copy = M5ToolProfile{};
        return st;
    }
    return 0;
}

void M5CheckProfileFree(M5ToolProfile *copy) {
    M5Free(&copy->segs);
    copy->nSeg = 0;
}

int M5PrjCheckSet(const M5PrjTwoSet &s, int mode, const double axis[3], const double tip[3], const double dir[3],
                  bool partFound, double *d, M5PrjHit *hit, M5PrjHit *cache) {
    if (!s.checkProf || s.checkProf->nSeg < 1) return 0;
    const M5OpParams *p = s.params;
    double d2 = M5_NOT_FOUND;
    // Works on a copy, so a miss or a failure leaves the caller's cache as it was.
    M5PrjHit h2 = *cache;
    int st = RkM5AreaPrjSrf(s.prjTol, s.checkProf, mode, s.limit, p->nCheckSrf, p->checkSrfs, axis, tip, dir, -1,
                            &d2, &h2);
    if (st == M5_REFUSED) return 0;
    if (st) return st;
    *cache = h2;
    if (d2 < *d - 1e-12 || !partFound) {
        // Distance and contact have separate thresholds: with tol 0.01, *d 5 and d2 4.995, the
        // distance becomes 4.995 but the part contact stays.
        if (d2 < *d - s.tol || !partFound) {
            *hit = h2;
            hit->srf += p->nPartSrf;
        }
        *d = d2;
    }
    return 0;
}

int M5LowerTwoSets(const M5PrjTwoSet &two, const M5ToolProfile *profile, int mode, const double axis[3],
                   const double tip[3], const double dir[3], int pieceId, const M5LowerMiss &miss, bool keepCache,
                   M5PrjHit *partCache, M5PrjHit *checkCache, double *dist, M5PrjHit *contact, bool *found) {
    const M5OpParams *p = two.params;
    M5PrjHit held = *partCache;
    // Without keepCache the projection may alter the cache even when it finds nothing.
    M5PrjHit *hit = keepCache ? &held : partCache;
    *dist = M5_NOT_FOUND;
    int st = RkM5AreaPrjSrf(two.prjTol, profile, mode, two.limit, p->nPartSrf, p->partSrfs, axis, tip, dir, pieceId,
                            dist, hit);
    if (st != 0 && st != M5_REFUSED) return st;
    *found = st == 0;
    if (*found) {
        *contact = *hit;
        *partCache = *hit;
    } else if (miss.a) {
        M5HitInterp(*miss.a, *miss.b, miss.f, contact);
        *dist = 0;
    } else {
        *contact = *hit;
        contact->srf = -1;
        *dist = 0;
    }
    // After a part miss the distance is 0, yet partFound false lets a check contact at any
    // distance replace it.
    return M5PrjCheckSet(two, mode, axis, tip, dir, *found, dist, contact, checkCache);
}
