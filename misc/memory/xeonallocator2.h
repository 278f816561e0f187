#pragma once
// Caching allocator of memory islands: every block is one island owned by the chunk set of the
// thread that made it; a freed island serves that thread's later requests that it fits with at most
// 1000 bytes to spare; a collector deletes islands free for a second or more. Kind 6 keeps its
// bookkeeping on the heap, kind 7 (Pooled) in pooled memory resources.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "misc/threads/collectorthread.h"
#include "misc/memory/greedyallocator.h"
#include "misc/base/halvik_exceptions.h"
#include "misc/memory/iallocator.h"
#include "misc/threads/statistic.h"

namespace multithreading {

inline constexpr char WrongAllocator[] = "An attempt to free up memory with an incorrect allocator. case 1";
inline constexpr char WrongAllocator2[] = "An attempt to free up memory with an incorrect allocator. case 2";
inline constexpr char WrongTimeIndexes[] = "Indexes on memory islands have broken down by time";
inline constexpr char WrongSizeIndexes[] = "Indexes on memory islands have broken down by size. case 1";
inline constexpr char WrongSizeIndexes2[] = "Indexes on memory islands have broken down by size. case 2";

constexpr uint64_t kIslandSpare = 1000;
constexpr int64_t kIslandExpiryNs = 1'000'000'000;

template <bool Pooled, class T>
using IslandsAlloc = std::conditional_t<Pooled, SharedMemoryResourceAllocator<T>, std::allocator<T>>;
template <bool Pooled, class T>
using OwnersAlloc = std::conditional_t<Pooled, LockedResourceAllocator<T>, std::allocator<T>>;

// One thread's islands.
template <bool Pooled>
class ThreadsChunks {
public:
    struct Buffer {
        std::vector<uint8_t> data;
        std::optional<int64_t> freedAt;
    };
    struct CollectResult {
        uint64_t freeBytes = 0;
        uint64_t deletedBytes = 0;
        uint64_t usedBytes = 0;
        bool empty = false;
        uint64_t allocations = 0;  // allocation count seen by this pass
    };

    explicit ThreadsChunks(NanoClock clock);

    void* Allocate(size_t length);
    void Free(void* block);
    CollectResult Collect(int64_t now, std::vector<size_t>& scratch);

    // Allocations made so far; lets a collector tell that an empty set got islands again.
    uint64_t Allocations() const { return m_allocations.load(); }
    // Guarded by the owning allocator's state lock.
    bool registered = false;

    size_t IslandCount();

private:
    template <class T>
    IslandsAlloc<Pooled, T> Alloc() const;

    using TimeIndex = std::multimap<int64_t, size_t, std::less<int64_t>,
                                    IslandsAlloc<Pooled, std::pair<const int64_t, size_t>>>;
    using SizeIndex = std::multimap<uint64_t, size_t, std::less<uint64_t>,
                                    IslandsAlloc<Pooled, std::pair<const uint64_t, size_t>>>;
    using AddressMap = std::unordered_map<const void*, size_t, std::hash<const void*>, std::equal_to<const void*>,
                                          IslandsAlloc<Pooled, std::pair<const void* const, size_t>>>;

    typename SizeIndex::iterator FindSizeEntry(size_t number);
    void MoveIsland(size_t from, size_t hole);

    std::shared_ptr<std::pmr::memory_resource> m_resource;  // kind 7 only
    NanoClock m_clock;
    TimeIndex m_timeIndex;
    SizeIndex m_sizeIndex;
    AddressMap m_addresses;
    std::vector<std::shared_ptr<Buffer>> m_islands;
    std::mutex m_lock;
    std::atomic<uint64_t> m_allocations{0};
};

template <bool Pooled>
class XeonAllocator2 : public MFF::IAllocator {
public:
    struct CollectResult {
        uint64_t deleted = 0;
        uint64_t allocated = 0;
    };

    // Reads "UseNuma.CollectTimeout" from the settings store.
    XeonAllocator2();
    // Explicit period (seconds, 0 or less: no collector) and clock, for tests.
    XeonAllocator2(int32_t collectTimeout, NanoClock clock);
    virtual ~XeonAllocator2();
    XeonAllocator2(const XeonAllocator2&) = delete;
    XeonAllocator2& operator=(const XeonAllocator2&) = delete;

    void* Allocate(uint32_t length) override;
    void Free(void* block) override;
    CollectResult Collect();

    size_t RegisteredCount();
    bool HasCollector() const { return m_collector.Running(); }

private:
    using Chunks = ThreadsChunks<Pooled>;
    using ChunksPtr = std::shared_ptr<Chunks>;
    using OwnerMap = std::unordered_map<const void*, ChunksPtr, std::hash<const void*>, std::equal_to<const void*>,
                                        OwnersAlloc<Pooled, std::pair<const void* const, ChunksPtr>>>;
    using ChunksSet = std::unordered_set<ChunksPtr, std::hash<ChunksPtr>, std::equal_to<ChunksPtr>,
                                         OwnersAlloc<Pooled, ChunksPtr>>;

    template <class T>
    OwnersAlloc<Pooled, T> Alloc() const;
    ChunksSet MakeSet() const;
    Chunks& ThreadChunks(ChunksPtr& holder);

    std::shared_ptr<std::pmr::memory_resource> m_resource;  // kind 7 only
    std::shared_ptr<std::shared_mutex> m_nodeLock;           // kind 7 only
    uint64_t m_serial;                                       // tells instances apart in thread slots
    NanoClock m_clock;
    std::recursive_timed_mutex m_stateLock;
    OwnerMap m_owners;
    ChunksSet m_registered;
    std::mutex m_scratchLock;  // one collector pass at a time
    std::vector<size_t> m_scratch;
    CollectorThread m_collector;
};

extern template class ThreadsChunks<false>;
extern template class ThreadsChunks<true>;
extern template class XeonAllocator2<false>;
extern template class XeonAllocator2<true>;

}  // namespace multithreading
