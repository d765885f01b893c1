/* Test and driver interface of KELQ_camdisp: a scripted stop request. */
#ifndef KELQ_TESTING_CAMDISP_H
#define KELQ_TESTING_CAMDISP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes CmEscCheck answer `answer` at its n-th call from now and at every
 * later one (0 before, the core's hook and flag deciding); n <= 0 removes
 * the script. Resets the call count. */
void CmDispAbortAtCheck(long long n, int answer);
/* Number of CmEscCheck calls since the last CmDispAbortAtCheck. */
long long CmDispChecks(void);
/* A function CmEscCheck calls first at every check (null: none); its
 * non-zero answer is CmEscCheck's answer. Lets a test or driver look at an
 * operation between its steps. */
typedef int (*CmDispCheckFn)(void);
void CmDispSetCheckHook(CmDispCheckFn fn);

#ifdef __cplusplus
}
#endif

#endif
