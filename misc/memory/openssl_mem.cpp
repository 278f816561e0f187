/*
 * Puts counting wrappers around the private heap's functions and hands them to OpenSSL. The
 * wrappers keep g_liveBlocks in step with the blocks that are out.
 */
#include "misc/memory/openssl_mem.h"

#include <openssl/crypto.h>

#include <atomic>
#include <mutex>

#include "processglobals/ordinals.h"

namespace halvikmisc {
namespace {

std::atomic<int64_t> g_liveBlocks{0};
std::atomic<bool> g_installed{false};

void* HeapMalloc(size_t size, const char* file, int line) {
    void* block = HalvikPG_Ordinal5_Allocate(size, file, line);
    if (block) ++g_liveBlocks;
    return block;
}

void* HeapRealloc(void* block, size_t size, const char* file, int line) {
    void* result = HalvikPG_Ordinal7_Resize(block, size, file, line);
    // Growing from null counts as an allocation and resizing to 0 as a free; other resizes leave
    // the count alone.
    if (!block && result) ++g_liveBlocks;
    if (block && size == 0) --g_liveBlocks;
    return result;
}

void HeapFreeBlock(void* block, const char* file, int line) {
    if (!block) return;
    HalvikPG_Ordinal6_Free(block, file, line);
    --g_liveBlocks;
}

}  // namespace

bool InstallOpenSslMemoryHooks() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A repeated call must not ask OpenSSL again, because it would refuse after its first
    // allocation.
    if (g_installed) return true;
    // OpenSSL refuses once it has allocated anything; its own blocks must not cross heaps.
    if (CRYPTO_set_mem_functions(HeapMalloc, HeapRealloc, HeapFreeBlock) != 1) return false;
    g_installed = true;
    return true;
}

// Asks OpenSSL itself rather than g_installed, and all three functions must match.
bool OpenSslMemoryHooksInstalled() {
    CRYPTO_malloc_fn m = nullptr;
    CRYPTO_realloc_fn r = nullptr;
    CRYPTO_free_fn f = nullptr;
    CRYPTO_get_mem_functions(&m, &r, &f);
    return m == HeapMalloc && r == HeapRealloc && f == HeapFreeBlock;
}

int64_t OpenSslLiveBlocks() { return g_liveBlocks.load(); }

}  // namespace halvikmisc
