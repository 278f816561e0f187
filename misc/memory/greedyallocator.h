#pragma once
// Pooled memory resource for the small bookkeeping nodes of the island allocator: requests up to
// 1024 bytes are carved from pools of 100 equal objects, larger ones go to the heap. The resource
// takes no lock; whoever shares it between threads guards it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace multithreading {

// Sorted table of fixed capacity kept in place: an order array of slot numbers sorted by key,
// the slots, and a stack of free slot numbers (slot 0 on top at construction).
template <class Key, class Value, std::size_t N>
class FixedSortedTable {
public:
    struct Entry {
        Key key;
        Value value;
    };

    FixedSortedTable() {
        for (std::size_t i = 0; i < N; ++i) m_free[i] = N - 1 - i;
        m_freeCount = N;
    }

    std::size_t Size() const { return m_count; }
    bool Full() const { return m_count == N; }

    Entry& At(std::size_t pos) { return m_slots[m_order[pos]].value(); }
    const Entry& At(std::size_t pos) const { return m_slots[m_order[pos]].value(); }

    // First position whose key is not below `key`.
    std::size_t LowerBound(const Key& key) const {
        std::size_t lo = 0, hi = m_count;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (At(mid).key < key) lo = mid + 1; else hi = mid;
        }
        return lo;
    }
    // First position whose key is above `key`.
    std::size_t UpperBound(const Key& key) const {
        std::size_t lo = 0, hi = m_count;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (key < At(mid).key) hi = mid; else lo = mid + 1;
        }
        return lo;
    }

    // Caller checks the capacity first.
    Entry& InsertAt(std::size_t pos, const Key& key, Value value) {
        if (m_freeCount == 0) throw std::bad_alloc();
        const std::size_t slot = m_free[--m_freeCount].value();
        m_free[m_freeCount].reset();
        for (std::size_t i = m_count; i > pos; --i) m_order[i] = m_order[i - 1];
        m_order[pos] = slot;
        m_slots[slot].emplace(Entry{key, std::move(value)});
        ++m_count;
        return *m_slots[slot];
    }

    void EraseAt(std::size_t pos) {
        const std::size_t slot = m_order[pos];
        m_slots[slot].value();
        m_slots[slot].reset();
        m_free[m_freeCount++] = slot;
        for (std::size_t i = pos; i + 1 < m_count; ++i) m_order[i] = m_order[i + 1];
        --m_count;
    }

private:
    std::size_t m_count = 0;
    std::array<std::size_t, N> m_order{};
    std::array<std::optional<Entry>, N> m_slots{};
    std::array<std::optional<std::size_t>, N> m_free{};
    std::size_t m_freeCount = 0;
};

// 100 objects of one size in one zero-filled array.
class ConstSizeObjectsPool {
public:
    static constexpr std::size_t kObjects = 100;

    explicit ConstSizeObjectsPool(std::size_t objectSize);

    // Null when every object is out.
    void* Allocate();
    // False when the address is not inside this pool; throws std::bad_alloc for an address
    // inside the pool that is not handed out.
    bool Free(void* address);


private:
    std::vector<std::uint8_t> m_storage;
    std::size_t m_objectSize;
    std::array<std::optional<std::uint8_t*>, kObjects> m_freeObjects{};
    std::size_t m_freeCount = 0;
    FixedSortedTable<std::uint8_t*, std::uint8_t*, kObjects> m_allocated;
};

class GreedyAllocator : public std::pmr::memory_resource {
public:
    static constexpr std::size_t kMaxPooled = 1024;
    static constexpr std::size_t kMaxPools = 200;

    std::size_t PoolCount() const { return m_pools.Size(); }

protected:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

private:
    FixedSortedTable<std::size_t, std::shared_ptr<ConstSizeObjectsPool>, kMaxPools> m_pools;
};

// A new resource behind a shared pointer.
std::shared_ptr<std::pmr::memory_resource> MakeGreedyAllocator();

inline constexpr char kNullResourceText[] = "Resource cannot be null";

// Standard allocator over a shared resource; copies (rebound ones too) share it.
template <class T>
class SharedMemoryResourceAllocator {
public:
    using value_type = T;

    explicit SharedMemoryResourceAllocator(std::shared_ptr<std::pmr::memory_resource> resource)
        : m_resource(std::move(resource)) {
        if (!m_resource) throw std::invalid_argument(kNullResourceText);
    }
    template <class U>
    SharedMemoryResourceAllocator(const SharedMemoryResourceAllocator<U>& other) : m_resource(other.Resource()) {}

    T* allocate(std::size_t n) { return static_cast<T*>(m_resource->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) { m_resource->deallocate(p, n * sizeof(T), alignof(T)); }

    const std::shared_ptr<std::pmr::memory_resource>& Resource() const { return m_resource; }

    template <class U>
    bool operator==(const SharedMemoryResourceAllocator<U>& other) const {
        return m_resource == other.Resource();
    }

private:
    std::shared_ptr<std::pmr::memory_resource> m_resource;
};

// As above, with a shared mutex held exclusively around every call of the resource.
template <class T>
class LockedResourceAllocator {
public:
    using value_type = T;

    LockedResourceAllocator(std::shared_ptr<std::pmr::memory_resource> resource,
                            std::shared_ptr<std::shared_mutex> lock)
        : m_resource(std::move(resource)), m_lock(std::move(lock)) {
        if (!m_resource || !m_lock) throw std::invalid_argument(kNullResourceText);
    }
    template <class U>
    LockedResourceAllocator(const LockedResourceAllocator<U>& other)
        : m_resource(other.Resource()), m_lock(other.Lock()) {}

    T* allocate(std::size_t n) {
        std::unique_lock guard(*m_lock);
        return static_cast<T*>(m_resource->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        std::unique_lock guard(*m_lock);
        m_resource->deallocate(p, n * sizeof(T), alignof(T));
    }

    const std::shared_ptr<std::pmr::memory_resource>& Resource() const { return m_resource; }
    const std::shared_ptr<std::shared_mutex>& Lock() const { return m_lock; }

    template <class U>
    bool operator==(const LockedResourceAllocator<U>& other) const {
        return m_resource == other.Resource();
    }

private:
    std::shared_ptr<std::pmr::memory_resource> m_resource;
    std::shared_ptr<std::shared_mutex> m_lock;
};

}  // namespace multithreading
