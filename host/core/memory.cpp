// Host allocator with accounting and fault injection.
#include "kelq/Core.h"
#include "kelq/testing/Core.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdint>

namespace {

// Every block carries its size in a header so that accounting is exact.
struct alignas(std::max_align_t) BlockHead {
    std::size_t size;
    // Set when a block is handed out and cleared on free; resize and free abort the process when
    // it does not match.
    std::uint64_t magic;
};
constexpr std::uint64_t kMagic = 0x4b454c514d454d31ull;

KelqMemStats g_stats{};
long long g_failAt = 0;   // 0: no fault
bool g_failFromOn = false;
// Calls counted since the last KelqMemFailAt, so its n is relative to the arming and not to
// g_stats.calls.
long long g_sinceArm = 0;

// Counts the call and decides whether the fault injection refuses it.
bool refuse() {
    ++g_stats.calls;
    if (g_failAt <= 0) return false;
    ++g_sinceArm;
    // With g_failAt 3, the single mode refuses the third call and lets the fourth through; the
    // from-on mode refuses the third and those after it.
    bool fail = g_failFromOn ? g_sinceArm >= g_failAt : g_sinceArm == g_failAt;
    if (fail) ++g_stats.failures;
    return fail;
}

BlockHead *headOf(void *p) { return static_cast<BlockHead *>(p) - 1; }

void account(long long blocks, long long bytes) {
    g_stats.liveBlocks += blocks;
    g_stats.liveBytes += bytes;
    if (g_stats.liveBytes > g_stats.peakBytes) g_stats.peakBytes = g_stats.liveBytes;
}

int allocate(int nbytes, void *pptr, bool zero) {
    if (!pptr) return KELQ_MEM_NOMEM;
    void **pp = static_cast<void **>(pptr);
    *pp = nullptr;
    // refuse() stands first so that a call with a negative size is still counted; the bad size by
    // itself adds nothing to failures.
    if (refuse() || nbytes < 0) return KELQ_MEM_NOMEM;
    std::size_t n = static_cast<std::size_t>(nbytes);
    // A request for 0 bytes still yields a block and a non-null pointer, with size 0 in the
    // accounts.
    auto *h = static_cast<BlockHead *>(std::malloc(sizeof(BlockHead) + (n ? n : 1)));
    if (!h) return KELQ_MEM_NOMEM;
    h->size = n;
    h->magic = kMagic;
    if (zero) std::memset(h + 1, 0, n);
    account(1, static_cast<long long>(n));
    *pp = h + 1;
    return 0;
}

} // namespace

extern "C" {

int RkMemAlloc(int nbytes, void *pptr) { return allocate(nbytes, pptr, false); }
int RkMemAllocZero(int nbytes, void *pptr) { return allocate(nbytes, pptr, true); }

int RkMemResize(int nbytes, void *pptr) {
    if (!pptr) return KELQ_MEM_NOMEM;
    void **pp = static_cast<void **>(pptr);
    // A null pointer makes this a plain allocation. It leaves before the refuse() below, so the
    // call is counted once, inside allocate.
    if (!*pp) return allocate(nbytes, pptr, false);
    if (refuse() || nbytes < 0) return KELQ_MEM_NOMEM;
    BlockHead *old = headOf(*pp);
    if (old->magic != kMagic) std::abort();
    // Read now because old may be gone after realloc. The accounts need only the difference: 100
    // bytes grown to 150 add 50.
    std::size_t oldSize = old->size;
    std::size_t n = static_cast<std::size_t>(nbytes);
    auto *h = static_cast<BlockHead *>(std::realloc(old, sizeof(BlockHead) + (n ? n : 1)));
    // A failed realloc leaves the old block alive, so *pp, the header and the accounts stay as
    // they were.
    if (!h) return KELQ_MEM_NOMEM;
    h->size = n;
    account(0, static_cast<long long>(n) - static_cast<long long>(oldSize));
    *pp = h + 1;
    return 0;
}

int RkMemFree(void *pptr) {
    if (!pptr) return 0;
    void **pp = static_cast<void **>(pptr);
    if (!*pp) return 0;
    BlockHead *h = headOf(*pp);
    if (h->magic != kMagic) std::abort();  // not a block of this allocator
    h->magic = 0;
    account(-1, -static_cast<long long>(h->size));
    std::free(h);
    *pp = nullptr;
    return 0;
}

void KelqMemGetStats(KelqMemStats *st) {
    if (st) *st = g_stats;
}

void KelqMemResetPeak(void) { g_stats.peakBytes = g_stats.liveBytes; }

void KelqMemFailAt(long long n, int fromOn) {
    g_failAt = n > 0 ? n : 0;
    g_failFromOn = fromOn != 0;
    g_sinceArm = 0;
}

void KelqMemClearFault(void) { KelqMemFailAt(0, 0); }

} // extern "C"
