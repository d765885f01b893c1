/* Test and driver interface of the tool-projection library's move checks. */
#ifndef KELQ_TESTING_TLPRJ_H
#define KELQ_TESTING_TLPRJ_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clearance plane of CmMov2SetupClr: none, at an absolute height, or at a
 * height above the top of the box of CmDrillSetBndSrf (the default, 10). */
#define KELQ_CLEAR_NONE 0
#define KELQ_CLEAR_ABSOLUTE 1
#define KELQ_CLEAR_ABOVE_BOX 2
void KelqSetClearance(int mode, double value);
/* Back to the defaults: no box, the default clearance, counters 0. */
void KelqMoveChecksReset(void);
/* The box last handed to CmDrillSetBndSrf (*set 0 when none yet). */
void KelqMoveBox(int *set, double box[6]);
/* Calls of CmMov2SetupClr and M5HoleMakeCheck since the reset. */
long long KelqClearanceCalls(void);
long long KelqHoleChecks(void);
/* Makes the nth hole check from now answer KELQ_HOLE_BLOCKED without
 * looking; n <= 0 clears it. */
void KelqHoleCheckFailAt(long long nth);

/* Makes the n records of `srfs` (the caller's, kept until replaced) the
 * host's current sampled drilling surfaces of CmDrillSampSurf; null or
 * n < 1 clears it. */
struct M5SrfRec;
void KelqSetDrillSurfaces(int n, struct M5SrfRec *srfs);

#ifdef __cplusplus
}
#endif

#endif
