/* KELQ_tlprj: the host's tool-projection library. */
#ifndef KELQ_TLPRJ_H
#define KELQ_TLPRJ_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Id of the library's error catalogue ("Tlprj.ALERT"), -1 when it cannot
 * be loaded. */
int RkTlprjErrID(void);

/* Calls of the module's projection (lead's draft of the signatures; the
 * library's owner settles their meaning and documents the modes here).
 * segBoxes: nSeg boxes of six doubles (xmin, xmax, ymin, ymax, zmin, zmax),
 * one per profile segment along the projection. A contact is eight doubles:
 * u, v, point[3], unit normal[3] (the tail of M5PrjHit, from &hit.u). */
int TlPrjBndBoxChk(double tol, int nSeg, const double (*segBoxes)[6], const double box[6], int mode,
                   const M5PrjCtl *limit);
int BallBndCheck(double tol, const M5ToolProfile *profile, double ballRad, const double ballCtr[3],
                 const double tip[3], const double axis[3], const double dir[3], double *bestDist, int mode,
                 const M5PrjCtl *limit);
int M5PrjBins(double tol, const M5ToolProfile *profile, int nSeg, const double (*segBoxes)[6], int mode,
              const M5PrjCtl *limit, double farLimit, int cull, const M5PrjTriCell *cell,
              const M5PrjBallNode *bins, const double axis[3], const double tip[3], const double dir[3],
              double *dist, double *contact, double *contact2, int *triIdx);
int RkCutterPrjTri(double tol, const M5ToolProfile *profile, int mode, const double axis[3], const double tip[3],
                   const M5PrjTri *tri, const double dir[3], double *dist, double *contact);
int RkCutterPrjLine(double tol, const M5ToolProfile *profile, int mode, const double axis[3],
                    const double tip[3], const M5SrfPt *a, const M5SrfPt *b, const double dir[3], double *dist,
                    double *contact);
int TlPrjAppChk(double tol, int mode, const M5PrjCtl *limit, const double dir[3], const double tip[3],
                double dist, const double *contact);

#ifdef __cplusplus
}
#endif

#endif
