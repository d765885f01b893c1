// Host memory with 64-bit byte counts, and the abort hook and flag.
#include "utils/M5Log.h"
#include "utils/M5Memory.h"
#include "mill5/mill5.h"

#include "kelq/Core.h"

// Checks byte counts before passing them to the host's allocator as int, and reads the host's
// abort hook and flag.
int M5MemAlloc(long long count, long long size, void *pptr, bool zero) {
    // Dividing keeps the test itself from overflowing: 8-byte elements pass up to a count of
    // 268435455.
    if (count < 0 || size <= 0 || count > INT_MAX / size) {
        if (pptr) *static_cast<void **>(pptr) = nullptr;
        return M5_NOMEM;
    }
    int bytes = static_cast<int>(count * size);
    return zero ? RkMemAllocZero(bytes, pptr) : RkMemAlloc(bytes, pptr);
}

int M5MemResize(long long count, long long size, void *pptr) {
    // Unlike a refused allocation, a refused resize leaves the pointer alone, so the caller still
    // owns the old block.
    if (count < 0 || size <= 0 || count > INT_MAX / size) return M5_NOMEM;
    return RkMemResize(static_cast<int>(count * size), pptr);
}

void M5MemFree(void *pptr) { RkMemFree(pptr); }

int M5EscHook() { return RkEscCheck ? RkEscCheck() : 0; }

int M5EscFlag() { return RgEscapeFlag ? M5_ABORT : 0; }
