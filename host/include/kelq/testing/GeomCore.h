/* Test interface of KELQ_GeomCore: kernel failures on demand and the
 * kernel's own positions of a face. */
#ifndef KELQ_TESTING_GEOMCORE_H
#define KELQ_TESTING_GEOMCORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the n-th guarded kernel step from now (n >= 1) fail as the kernel
 * fails, with a Standard_Failure; n <= 0 clears. Resets the step count. */
void KelqGeomFailAt(long long n);
/* Guarded kernel steps since the last KelqGeomFailAt. */
long long KelqGeomSteps(void);

/* Position of a kernel face object at (u, v), straight from the kernel's
 * surface (no normal, no check of the domain). 0, or GEOM_ERR_ARG. */
int KelqGeomFacePoint(const void *srfObj, double u, double v, double p[3]);

/* Makes the n-th call of RkCnvtPts3DLinArcs from now (n >= 1) fail with
 * `code`; n <= 0 clears. */
void KelqArcFitFailAt(long long n, int code);

#ifdef __cplusplus
}
#endif

#endif
