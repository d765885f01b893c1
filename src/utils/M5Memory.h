// Host memory with 64-bit byte counts, the growing array and the array
// guard that owns a block from the line that allocates it.
#ifndef MILL5_SRC_UTILS_M5MEMORY_H
#define MILL5_SRC_UTILS_M5MEMORY_H

#include "mill5/mill5.h"

#include <climits>


// Byte counts are formed in 64 bits; a count that does not fit the host's
// 32-bit size is refused as an allocation failure.
int M5MemAlloc(long long count, long long size, void *pptr, bool zero);
int M5MemResize(long long count, long long size, void *pptr);
void M5MemFree(void *pptr);

template <class T> int M5Alloc(T **pp, long long count) { return M5MemAlloc(count, sizeof(T), pp, false); }
template <class T> int M5AllocZero(T **pp, long long count) { return M5MemAlloc(count, sizeof(T), pp, true); }
template <class T> int M5Resize(T **pp, long long count) { return M5MemResize(count, sizeof(T), pp); }
template <class T> void M5Free(T **pp) { M5MemFree(pp); }

// Growing array: makes room for `need` elements, the capacity growing by
// `step` (or straight to `need` when that is more).
template <class T> int M5Grow(T **pp, int *cap, long long need, int step) {
    if (need <= *cap && *pp) return 0;
    long long newCap = (long long)*cap + step;
    if (newCap < need) newCap = need;
    if (newCap > INT_MAX) return M5_NOMEM;
    if (int st = M5Resize(pp, newCap)) return st;
    *cap = static_cast<int>(newCap);
    return 0;
}

// Frees a host-allocated array when its scope ends, after releasing each
// element when a release function is set. Reads the owning pointer and the
// count through their addresses at that moment, so the array may be grown,
// replaced or handed over (pointer cleared) in between.
template <class T> class RkArrayGuard {
public:
    using Release = void (*)(T *);
    RkArrayGuard(T **pp, int *count, Release release = nullptr) : pp_(pp), count_(count), release_(release) {}
    RkArrayGuard(const RkArrayGuard &) = delete;
    RkArrayGuard &operator=(const RkArrayGuard &) = delete;
    ~RkArrayGuard() {
        if (!pp_ || !*pp_) return;
        if (release_ && count_)
            for (int i = 0; i < *count_; ++i) release_(&(*pp_)[i]);
        M5MemFree(pp_);
    }

private:
    T **pp_;
    int *count_;
    Release release_;
};

#endif
