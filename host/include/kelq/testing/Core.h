/* Test and driver interface of KELQ_Core: allocator accounting and fault
 * injection, the catalogue folder, and a scripted abort hook. */
#ifndef KELQ_TESTING_CORE_H
#define KELQ_TESTING_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelqMemStats {
    long long liveBlocks;
    long long liveBytes;
    long long peakBytes;
    long long calls;      /* RkMemAlloc, RkMemAllocZero and RkMemResize calls */
    long long failures;   /* calls refused */
} KelqMemStats;

void KelqMemGetStats(KelqMemStats *st);
/* Starts the peak again from what is live now, so that a measurement reads
 * the peak of its own work. */
void KelqMemResetPeak(void);
/* Fail the n-th allocating call from now (n >= 1); with `fromOn` every call
 * from the n-th on fails. n <= 0 clears the fault. Resets the call count. */
void KelqMemFailAt(long long n, int fromOn);
void KelqMemClearFault(void);

/* Folder the catalogues are read from; null restores the default. */
void KelqSetCatalogueDir(const char *dir);

/* Number of RkErrMsg and RkMsg calls so far. */
long long KelqCatalogueLookups(void);

/* Installs in RkEscCheck a hook that answers `answer` at its n-th poll from
 * now (and at every later one), 0 before. n <= 0 removes the hook. */
void KelqAbortAtPoll(long long n, int answer);
long long KelqAbortPolls(void);

#ifdef __cplusplus
}
#endif

#endif
