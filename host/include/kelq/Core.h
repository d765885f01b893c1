/* KELQ_Core: the host's core services for plug-in modules: memory,
 * message catalogues, the user-abort hook, and small numeric and string
 * helpers. */
#ifndef KELQ_CORE_H
#define KELQ_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Status the allocator returns when a block cannot be had (also for a
 * negative byte count). */
#define KELQ_MEM_NOMEM 2

/* Allocator. `pptr` is the address of the caller's pointer (any T**).
 * Alloc/AllocZero: 0 and *pptr set, else KELQ_MEM_NOMEM and *pptr null.
 * Resize keeps the old contents up to the smaller size; a null *pptr is
 * allocated; on failure the old block and *pptr stay as they were.
 * Free accepts a null pointer and clears *pptr. */
int RkMemAlloc(int nbytes, void *pptr);
int RkMemAllocZero(int nbytes, void *pptr);
int RkMemResize(int nbytes, void *pptr);
int RkMemFree(void *pptr);

/* Message catalogues, loaded by name from the catalogue directory (the
 * environment variable KELQ_CATALOGUE_DIR, else the built-in folder).
 * Loading writes the catalogue's id; loading the same name again gives the
 * same id. 0 on success, non-zero when the catalogue cannot be read. */
int RkErrLoadFile(const char *name, int *id);
int RkMsgLoadFile(const char *name, int *id);
/* Text of `code` in catalogue `id`; never null. An unknown catalogue or
 * code gives a text that names both. */
const char *RkErrMsg(int id, int code);
const char *RkMsg(int id, int code);

/* User abort: the module calls the function held in RkEscCheck (when set)
 * and treats a non-zero answer as a stop; 3 is the expected value.
 * RgEscapeFlag non-zero means the user asked to stop. */
typedef int (*RkEscCheckFn)(void);
extern RkEscCheckFn RkEscCheck;
extern int RgEscapeFlag;

/* Sorts `a[0..n-1]` ascending in place. */
void SortDouble(int n, double *a);

/* Right-handed rotation about the unit `axis` by `ang` radians:
 * v' = m v, with m[row][col]. */
void RkMatMkRot(const double axis[3], double ang, double m[3][3]);

/* Real roots of sum coef[i] x^i = 0 for degree 1 or 2; roots ascending,
 * a double root once. A leading coefficient of 0, a NaN coefficient or
 * another degree gives a non-zero result and no roots. */
int RkPolyEqnSolv(double tol, int degree, const double *coef, int *nroot, double *roots);

/* Bounded formatting and copying; both always terminate the text. */
int RkSprintf(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void RkStrCpy(char *dst, const char *src, int size);
/* Non-zero when `s` is null, empty or only blanks. */
int RkStrIsBlank(const char *s);

#ifdef __cplusplus
}
#endif

#endif
