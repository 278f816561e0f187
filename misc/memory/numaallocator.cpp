/*
 * Holds two allocators with different aims. NUMAAllocator gives each block its own mapping on the
 * current processor's node and keeps no list of blocks. XeonAllocator caches freed chunks for the
 * thread that first asked for them: under m_stateLock a chunk is either in m_inUse or in all of
 * m_free, m_freePerThread and m_freePerMinute, and each move must update the whole group. Collect,
 * run by the collector thread or called directly, drops chunks whose minute of freeing lies far
 * enough back.
 */
#include "misc/memory/numaallocator.h"

#include <cerrno>

#include "misc/base/loghook.h"
#include "misc/memory/allocatorselection.h"
#include "misc/threads/threadlib_env.h"
#include "platform/threads/current_cpu.h"
#include "platform/memory/numa_memory.h"
#include "platform/threads/thread_id.h"
#include "platform/text/win_errors.h"

namespace multithreading {
namespace {

constexpr int64_t kMinuteNs = 60'000'000'000;

uint32_t WindowsError(int systemError) { return linuxhost::WindowsErrorFromErrno(systemError, nullptr); }

}  // namespace

NumaQueries RealNumaQueries() {
    NumaQueries queries;
    queries.idealProcessor = [](uint32_t& error) {
        // Cleared first so that a value left by an earlier call is not taken for this failure; if
        // the query sets none, ENOSYS is reported.
        errno = 0;
        const int cpu = linuxhost::CurrentProcessorNumber();
        if (cpu < 0) error = WindowsError(errno != 0 ? errno : ENOSYS);
        return cpu;
    };
    queries.nodeOfProcessor = [](int processor, uint32_t& error) {
        int systemError = 0;
        const int node = linuxhost::NumaNodeOfProcessor(processor, systemError);
        if (node < 0) error = WindowsError(systemError);
        return node;
    };
    return queries;
}

NUMAAllocator::NUMAAllocator(NumaQueries queries) : m_queries(std::move(queries)) {}

// A block is one private mapping: a header page that keeps the mapping's length, then the block,
// page-aligned as the system's committed pages are.
void* NUMAAllocator::Allocate(uint32_t length) {
    if (length == 0) return nullptr;
    uint32_t error = 0;
    int node = -1;
    const int processor = m_queries.idealProcessor(error);
    if (processor < 0) {
        MISC_LOG_ERROR("[PROCESS][NUMA] failed to get thread ideal processor for NUMA memory spanning, error code: %d",
                         static_cast<int>(error));
    } else {
        node = m_queries.nodeOfProcessor(processor, error);
        if (node < 0) {
            MISC_LOG_ERROR("[PROCESS][NUMA] failed to get NUMA processor node, error code: %d", static_cast<int>(error));
        }
    }
    if (node >= 0) {
        const size_t page = linuxhost::MemoryPageSize();
        // Rounds up to whole pages and adds the header page: with 4096-byte pages, 5000 bytes need
        // 2 * 4096 + 4096 = 12288.
        const size_t total = (static_cast<size_t>(length) + page - 1) / page * page + page;
        int systemError = 0;
        if (void* base = linuxhost::MapPagesOnNode(total, node, systemError)) {
            *static_cast<size_t*>(base) = total;
            return static_cast<uint8_t*>(base) + page;
        }
        error = WindowsError(systemError);
    }
    // A failed processor query, node query or mapping ends here, with the error of the step that
    // failed.
    MISC_LOG_ERROR("[NUMA][ALLOCATOR] Fatal error, VirtualAllocExNuma(%d) bytes, error code: %d.",
                     static_cast<int>(length), static_cast<int>(error));
    return nullptr;
}

void NUMAAllocator::Free(void* block) {
    if (!block) return;
    // The header lies exactly one page before the block, so the address must be the very one
    // Allocate returned.
    uint8_t* base = static_cast<uint8_t*>(block) - linuxhost::MemoryPageSize();
    int systemError = 0;
    if (!linuxhost::UnmapPages(base, *reinterpret_cast<size_t*>(base), systemError)) {
        MISC_LOG_ERROR("[NUMA][ALLOCATOR] Fatal error, VirtualFreeEx(0x%08X), error code: %d.",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)),
                         static_cast<int>(WindowsError(systemError)));
    }
}

XeonAllocator::XeonAllocator() : XeonAllocator(threadlib::ReadCollectTimeout(), &SteadyNowNs) {}

XeonAllocator::XeonAllocator(int32_t collectTimeout, NanoClock clock) : m_clock(std::move(clock)) {
    MISC_LOG_INFO("%s", "Using [XeonAllocator]");
    if (collectTimeout > 0) {
        MISC_LOG_INFO("XeonAllocator will call collector every %d seconds.", collectTimeout);
        // One number serves as both the period and the age limit. The lambda keeps previous
        // between passes, so a pass is logged only if it deleted something or the number of chunks
        // in use changed.
        m_collector.Start("XeonAllocator", collectTimeout, [this, collectTimeout, previous = size_t{0}]() mutable {
            const CollectResult pass = Collect(collectTimeout);
            if (pass.deleted != 0 || pass.allocated != previous) {
                MISC_LOG_INFO("XeonAllocator:: garbage collector timer collect: deleted %d, allocated %d",
                                static_cast<int>(pass.deleted), static_cast<int>(pass.allocated));
            }
            previous = pass.allocated;
        });
    }
}

// The collector's callback works on this object's maps, so it is stopped before they are
// destroyed.
XeonAllocator::~XeonAllocator() { m_collector.Stop(); }

// The caller holds m_stateLock. An emptied set is erased with its key, so threads that have ended
// leave no empty entries behind.
void XeonAllocator::RemoveFromThreadSet(uint32_t thread, const SizeAndAddress& entry) {
    auto set = m_freePerThread.find(thread);
    if (set == m_freePerThread.end()) return;
    set->second.erase(entry);
    if (set->second.empty()) m_freePerThread.erase(set);
}

// Looks first among the chunks cached for the calling thread, then makes a new one. A reused chunk
// keeps its full size and its old contents, while a new one is zero-filled.
void* XeonAllocator::Allocate(uint32_t length) {
    std::lock_guard lock(m_stateLock);
    const uint32_t thread = linuxhost::CurrentThreadId();
    auto own = m_freePerThread.find(thread);
    if (own != m_freePerThread.end()) {
        // Finds the smallest chunk that is large enough: with 64, 128 and 512 cached, a request
        // for 100 gets 128. The null address sorts first, so a chunk of exactly this length is not
        // passed over.
        auto fit = own->second.lower_bound({length, nullptr});
        if (fit != own->second.end()) {
            auto cached = m_free.find(fit->second);
            if (cached != m_free.end()) {
                void* address = cached->first;
                ChunkPtr chunk = cached->second;
                // The time still holds the moment of the last Free, which names the bucket the
                // address was filed under.
                auto minute = m_freePerMinute.find(chunk->time / kMinuteNs);
                if (minute != m_freePerMinute.end()) {
                    minute->second.erase(address);
                    if (minute->second.empty()) m_freePerMinute.erase(minute);
                }
                m_inUse[address] = chunk;
                // This erases the element fit points to, and perhaps the set own points to, so
                // neither may be used afterwards.
                RemoveFromThreadSet(thread, *fit);
                m_free.erase(cached);
                return address;
            }
        }
    }
    auto chunk = std::make_shared<memChunk>();
    chunk->data.assign(length, 0);
    chunk->time = m_clock();
    chunk->thread = thread;
    // A zero length gets here when this thread has nothing cached; returning now keeps an empty
    // vector's address out of m_inUse.
    if (length == 0) return nullptr;
    void* address = chunk->data.data();
    m_inUse[address] = std::move(chunk);
    return address;
}

void XeonAllocator::Free(void* block) {
    std::lock_guard lock(m_stateLock);
    auto used = m_inUse.find(block);
    // Null, or a block already in the cache, is not in m_inUse and is ignored.
    if (used == m_inUse.end()) return;
    ChunkPtr chunk = used->second;
    chunk->time = m_clock();
    m_free[block] = chunk;
    // The chunk returns to the thread that created it, even if another thread frees it. It is
    // filed under its real size: a 1000-byte chunk reused for 100 bytes goes back as 1000.
    m_freePerThread[chunk->thread].insert({chunk->data.size(), block});
    m_freePerMinute[chunk->time / kMinuteNs].insert(block);
    m_inUse.erase(used);
}

XeonAllocator::CollectResult XeonAllocator::Collect(int32_t timeoutSeconds) {
    const int64_t now = m_clock();
    std::lock_guard lock(m_stateLock);
    const size_t before = m_free.size();
    // Ages count in whole minutes: 90 seconds become 1, so at minute 12 the bucket of minute 10
    // goes and that of minute 11 stays. Buckets are in ascending order, so the loop can stop at
    // the first one that is young enough.
    const int64_t timeoutMinutes = timeoutSeconds / 60;
    const int64_t currentMinute = now / kMinuteNs;
    for (auto minute = m_freePerMinute.begin();
         minute != m_freePerMinute.end() && timeoutMinutes < currentMinute - minute->first;) {
        for (void* address : minute->second) {
            auto cached = m_free.find(address);
            if (cached == m_free.end()) continue;
            // Must come before the erase, since the thread and size are read from the chunk that
            // the erase destroys.
            RemoveFromThreadSet(cached->second->thread, {cached->second->data.size(), address});
            m_free.erase(cached);
        }
        minute = m_freePerMinute.erase(minute);
    }
    // The lock is held throughout, so the shrinkage of m_free is exactly the number deleted.
    return {before - m_free.size(), m_inUse.size()};
}

size_t XeonAllocator::CachedCount() {
    std::lock_guard lock(m_stateLock);
    return m_free.size();
}

}  // namespace multithreading

namespace allocator_kinds {

MFF::IAllocator* MakeNumaAllocator() { return new multithreading::NUMAAllocator(); }
MFF::IAllocator* MakeXeonAllocator() { return new multithreading::XeonAllocator(); }

}  // namespace allocator_kinds
