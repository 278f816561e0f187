/*
 * Serves blocks from per-thread sets of cached buffers and gives idle buffers back on a timer.
 * Allocate takes the calling thread's set from a thread-local slot, gets an island from it and
 * records the set for that block in m_owners; Free looks the set up there, so a block may be freed
 * on another thread. Within a set an island is known by its index in m_islands: in use it is
 * listed in m_addresses, free it is listed in both the time and the size index. Collect drops
 * expired islands and renumbers survivors. The state lock and a set's lock are never held
 * together.
 */
#include "misc/memory/xeonallocator2.h"

#include <algorithm>
#include <stdexcept>

#include "misc/base/loghook.h"
#include "misc/threads/threadlib_env.h"

namespace multithreading {

// ---- ThreadsChunks ----

template <bool Pooled>
ThreadsChunks<Pooled>::ThreadsChunks(NanoClock clock)
    : m_resource(Pooled ? MakeGreedyAllocator() : nullptr),
      m_clock(std::move(clock)),
      m_timeIndex(Alloc<typename TimeIndex::value_type>()),
      m_sizeIndex(Alloc<typename SizeIndex::value_type>()),
      m_addresses(0, std::hash<const void*>(), std::equal_to<const void*>(),
                  Alloc<typename AddressMap::value_type>()) {}

// The constructor calls this for the indexes while the object is still being built, so m_resource
// must stay declared ahead of them.
template <bool Pooled>
template <class T>
IslandsAlloc<Pooled, T> ThreadsChunks<Pooled>::Alloc() const {
    if constexpr (Pooled) {
        return SharedMemoryResourceAllocator<T>(m_resource);
    } else {
        return std::allocator<T>();
    }
}

template <bool Pooled>
size_t ThreadsChunks<Pooled>::IslandCount() {
    std::lock_guard lock(m_lock);
    return m_islands.size();
}

// Picks the smallest free island that is large enough and accepts it if at most kIslandSpare bytes
// stay unused. A request for 100 bytes takes a free island of 1100 but not one of 1101; then a new
// island is made. A reused island keeps its full size and is filed under that size again when
// freed.
template <bool Pooled>
void* ThreadsChunks<Pooled>::Allocate(size_t length) {
    std::lock_guard lock(m_lock);
    ++m_allocations;
    auto fit = m_sizeIndex.lower_bound(length);
    if (fit != m_sizeIndex.end() && fit->first <= length + kIslandSpare) {
        const size_t number = fit->second;
        Buffer& island = *m_islands.at(number);
        const int64_t freedAt = island.freedAt.value();
        // Islands freed at the same instant share a key, hence the search by number. It runs
        // before any index changes, so a throw leaves the island listed as free.
        auto [first, last] = m_timeIndex.equal_range(freedAt);
        auto timeEntry = std::find_if(first, last, [number](const auto& e) { return e.second == number; });
        if (timeEntry == last) throw BasicException<WrongTimeIndexes>();
        island.freedAt.reset();
        m_sizeIndex.erase(fit);
        m_timeIndex.erase(timeEntry);
        m_addresses[island.data.data()] = number;
        return island.data.data();
    }
    std::shared_ptr<Buffer> island;
    if constexpr (Pooled) {
        // Only the Buffer and its control block come from the pool; the bytes in data are ordinary
        // heap memory.
        island = std::allocate_shared<Buffer>(Alloc<Buffer>());
    } else {
        island = std::make_shared<Buffer>();
    }
    // A zero-length island still gets an address of its own.
    island->data.reserve(std::max<size_t>(length, 1));
    // Stays within the reserved capacity, so the storage does not move. Only a new island is
    // zeroed; a reused one keeps its old bytes.
    island->data.resize(length, 0);
    const size_t number = m_islands.size();
    m_islands.push_back(island);
    m_addresses[island->data.data()] = number;
    return island->data.data();
}

// Moves the island from the address map to the two free indexes; its memory stays until it is
// reused or collected. An unknown address throws before anything changes.
template <bool Pooled>
void ThreadsChunks<Pooled>::Free(void* block) {
    std::lock_guard lock(m_lock);
    auto entry = m_addresses.find(block);
    if (entry == m_addresses.end()) throw BasicException<WrongAllocator>();
    const size_t number = entry->second;
    m_addresses.erase(entry);
    Buffer& island = *m_islands.at(number);
    const int64_t now = m_clock();
    island.freedAt = now;
    m_timeIndex.insert({now, number});
    m_sizeIndex.insert({island.data.size(), number});
}

// Finds the entry through the island's size, so m_islands must still hold the island at this
// number when it is called.
template <bool Pooled>
typename ThreadsChunks<Pooled>::SizeIndex::iterator ThreadsChunks<Pooled>::FindSizeEntry(size_t number) {
    auto [first, last] = m_sizeIndex.equal_range(m_islands.at(number)->data.size());
    auto found = std::find_if(first, last, [number](const auto& e) { return e.second == number; });
    if (found == last) throw BasicException<WrongSizeIndexes>();
    return found;
}

// Renumbers the island in whichever index lists it, then swaps it with the expired one, which
// lands in the tail that Collect cuts off. The swap comes last because the lookups read the island
// at its old number. The Buffer itself does not move, so block addresses held by callers stay
// valid.
template <bool Pooled>
void ThreadsChunks<Pooled>::MoveIsland(size_t from, size_t hole) {
    Buffer& island = *m_islands.at(from);
    if (island.freedAt) {
        FindSizeEntry(from)->second = hole;
        auto [first, last] = m_timeIndex.equal_range(*island.freedAt);
        auto timeEntry = std::find_if(first, last, [from](const auto& e) { return e.second == from; });
        if (timeEntry == last) throw BasicException<WrongSizeIndexes2>();
        timeEntry->second = hole;
    } else {
        m_addresses[island.data.data()] = hole;
    }
    std::swap(m_islands.at(hole), m_islands.at(from));
}

template <bool Pooled>
typename ThreadsChunks<Pooled>::CollectResult ThreadsChunks<Pooled>::Collect(int64_t now, std::vector<size_t>& scratch) {
    std::lock_guard lock(m_lock);
    CollectResult result;
    // Read under the same lock as the empty flag, so the allocator can later tell whether that
    // flag is out of date.
    result.allocations = m_allocations.load();
    // With now at 5,000,000,000 an island freed at 4,000,000,000 has expired; one freed a
    // nanosecond later stays.
    const auto expiredEnd = m_timeIndex.upper_bound(now - kIslandExpiryNs);
    scratch.reserve(scratch.size() + static_cast<size_t>(std::distance(m_timeIndex.begin(), expiredEnd)));
    for (auto it = m_timeIndex.begin(); it != expiredEnd; ++it) scratch.push_back(it->second);
    m_timeIndex.erase(m_timeIndex.begin(), expiredEnd);
    std::sort(scratch.begin(), scratch.end());
    // Must happen before any island moves, while the collected numbers still match m_islands.
    for (size_t number : scratch) m_sizeIndex.erase(FindSizeEntry(number));

    // Survivors move into the holes left below `kept`, so numbers stay dense.
    const size_t kept = m_islands.size() - scratch.size();
    // Example: of five islands 1 and 3 have expired, so kept is 3. Candidate 3 is itself expired
    // and skipped, 4 moves into hole 1, and hole 3 ends the loop. There are as many survivors from
    // kept upwards as holes below it, so candidate stays in range.
    size_t candidate = kept;
    for (size_t hole : scratch) {
        if (hole >= kept) break;
        while (std::binary_search(scratch.begin(), scratch.end(), candidate)) ++candidate;
        MoveIsland(candidate, hole);
        ++candidate;
    }
    scratch.clear();
    for (size_t i = 0; i < kept; ++i) {
        const Buffer& island = *m_islands[i];
        (island.freedAt ? result.freeBytes : result.usedBytes) += island.data.size();
    }
    for (size_t i = kept; i < m_islands.size(); ++i) result.deletedBytes += m_islands[i]->data.size();
    m_islands.resize(kept);
    result.empty = m_islands.empty();
    return result;
}

// ---- XeonAllocator2 ----

namespace {

// Starts at 1 so that the owner value 0 of a fresh slot matches no allocator.
std::atomic<uint64_t> g_nextSerial{1};

// One slot per thread and Pooled value, shared by all allocators of that type; it remembers only
// the one the thread used last.
template <bool Pooled>
struct ThreadSlot {
    uint64_t owner = 0;
    std::shared_ptr<ThreadsChunks<Pooled>> chunks;
};

// A function-local thread_local: its destructor reliably runs at thread exit.
template <bool Pooled>
ThreadSlot<Pooled>& CurrentThreadSlot() {
    thread_local ThreadSlot<Pooled> slot;
    return slot;
}

}  // namespace

template <bool Pooled>
XeonAllocator2<Pooled>::XeonAllocator2() : XeonAllocator2(threadlib::ReadCollectTimeout(), &SteadyNowNs) {}

template <bool Pooled>
XeonAllocator2<Pooled>::XeonAllocator2(int32_t collectTimeout, NanoClock clock)
    : m_resource(Pooled ? MakeGreedyAllocator() : nullptr),
      m_nodeLock(Pooled ? std::make_shared<std::shared_mutex>() : nullptr),
      m_serial(g_nextSerial++),
      m_clock(std::move(clock)),
      m_owners(0, std::hash<const void*>(), std::equal_to<const void*>(), Alloc<typename OwnerMap::value_type>()),
      m_registered(MakeSet()) {
    MISC_LOG_INFO("%s", "Using [XeonAllocator2]");
    if (collectTimeout > 0) {
        MISC_LOG_INFO("XeonAllocator2 will call collector every %d seconds.", collectTimeout);
        // Started last, because the new thread runs its first pass at once and needs every member
        // ready.
        m_collector.Start("XeonAllocator2", collectTimeout, [this, previous = uint64_t{0}]() mutable {
            CollectResult pass;
            try {
                pass = Collect();
            } catch (const std::exception& e) {
                // Broken indexes of one chunk set: report and keep the collector alive.
                MISC_LOG_ERROR("XeonAllocator2:: garbage collector failed: %s", e.what());
            }
            // Stays quiet while nothing changes: an unused allocator logs nothing, and a steady
            // total is reported once.
            if (pass.deleted != 0 || pass.allocated != previous) {
                MISC_LOG_INFO("XeonAllocator2:: garbage collector timer collect: deleted %d, allocated %d",
                                static_cast<int>(static_cast<uint32_t>(pass.deleted)),
                                static_cast<int>(static_cast<uint32_t>(pass.allocated)));
            }
            previous = pass.allocated;
        });
    }
}

template <bool Pooled>
XeonAllocator2<Pooled>::~XeonAllocator2() {
    // The collector's callback works on this object, so its thread has to be gone before the
    // members are destroyed.
    m_collector.Stop();
}

template <bool Pooled>
template <class T>
OwnersAlloc<Pooled, T> XeonAllocator2<Pooled>::Alloc() const {
    if constexpr (Pooled) {
        return LockedResourceAllocator<T>(m_resource, m_nodeLock);
    } else {
        return std::allocator<T>();
    }
}

template <bool Pooled>
typename XeonAllocator2<Pooled>::ChunksSet XeonAllocator2<Pooled>::MakeSet() const {
    return ChunksSet(0, std::hash<ChunksPtr>(), std::equal_to<ChunksPtr>(), Alloc<ChunksPtr>());
}

template <bool Pooled>
void* XeonAllocator2<Pooled>::Allocate(uint32_t length) {
    ThreadSlot<Pooled>& slot = CurrentThreadSlot<Pooled>();
    // A different serial means the slot was filled by another allocator. Blocks of the set
    // replaced here are still found through that allocator's owner map.
    if (!slot.chunks || slot.owner != m_serial) {
        slot.chunks = std::make_shared<Chunks>(m_clock);
        slot.owner = m_serial;
    }
    void* block = slot.chunks->Allocate(length);
    std::lock_guard lock(m_stateLock);
    m_owners[block] = slot.chunks;
    // A set dropped by the collector when it was empty comes back once it holds islands again.
    if (!slot.chunks->registered) {
        m_registered.insert(slot.chunks);
        slot.chunks->registered = true;
    }
    return block;
}

template <bool Pooled>
void XeonAllocator2<Pooled>::Free(void* block) {
    ChunksPtr owner;
    {
        // The owner entry goes before the island is released. In the reverse order the owning
        // thread could reuse the address and record it again, and this erase would then remove the
        // new entry.
        std::lock_guard lock(m_stateLock);
        auto entry = m_owners.find(block);
        if (entry != m_owners.end()) {
            owner = std::move(entry->second);
            m_owners.erase(entry);
        }
    }
    if (owner) {
        owner->Free(block);
    } else if (block) {
        throw BasicException<WrongAllocator2>();
    }
}

template <bool Pooled>
typename XeonAllocator2<Pooled>::CollectResult XeonAllocator2<Pooled>::Collect() {
    std::lock_guard passLock(m_scratchLock);
    const int64_t now = m_clock();
    ChunksSet visit = MakeSet();
    {
        // Sweeping a copy lets other threads allocate and free through the state lock meanwhile,
        // and the copied pointers keep each set alive.
        std::lock_guard lock(m_stateLock);
        visit = m_registered;
    }
    std::vector<std::pair<ChunksPtr, uint64_t>> emptied;
    CollectResult result;
    for (const ChunksPtr& chunks : visit) {
        // A pass that threw may have left its island numbers behind; they mean nothing for another
        // set.
        m_scratch.clear();
        const auto pass = chunks->Collect(now, m_scratch);
        result.deleted += pass.deletedBytes;
        result.allocated += pass.freeBytes + pass.usedBytes;
        if (pass.empty) emptied.emplace_back(chunks, pass.allocations);
    }
    std::lock_guard lock(m_stateLock);
    for (auto& [chunks, allocations] : emptied) {
        // An allocation since the pass means the set is no longer empty: keep visiting it.
        if (chunks->Allocations() != allocations) continue;
        // The thread may still hold this set in its slot; with the flag cleared, its next Allocate
        // registers the set again.
        m_registered.erase(chunks);
        chunks->registered = false;
    }
    return result;
}

template <bool Pooled>
size_t XeonAllocator2<Pooled>::RegisteredCount() {
    std::lock_guard lock(m_stateLock);
    return m_registered.size();
}

// The header declares these instantiations extern, so code that includes it links against the ones
// made here.
template class ThreadsChunks<false>;
template class ThreadsChunks<true>;
template class XeonAllocator2<false>;
template class XeonAllocator2<true>;

}  // namespace multithreading

namespace allocator_kinds {

MFF::IAllocator* MakeXeonAllocator2() { return new multithreading::XeonAllocator2<false>(); }
MFF::IAllocator* MakeXeonAllocator2Pooled() { return new multithreading::XeonAllocator2<true>(); }

}  // namespace allocator_kinds
