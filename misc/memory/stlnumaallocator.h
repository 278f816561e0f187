/*
 * Passes container requests to the process allocator, which is looked up on first use and then
 * remembered in m_pAllocator. Copies take over that pointer, or null if nothing was looked up yet,
 * and then find the same allocator themselves.
 */
#pragma once
// Standard-library adapter over the process allocator: the strings, vectors and node
// containers of network objects take their memory through it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "misc/memory/allocatorselection.h"

template <class T>
class StlNumaAllocator {
public:
    using value_type = T;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;  // every instance ends at the same process allocator

    StlNumaAllocator() noexcept = default;
    template <class U>
    StlNumaAllocator(const StlNumaAllocator<U>& other) noexcept : m_pAllocator(other.RawAllocator()) {}

    T* allocate(std::size_t n) {
        // Allocate takes a 32-bit length. With 8-byte elements the limit is 536870911; one more
        // would make 4294967296 bytes, which the cast turns into 0.
        if (n > std::numeric_limits<uint32_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* block = Allocator()->Allocate(static_cast<uint32_t>(n * sizeof(T)));
        // Containers expect an exception, not null, when memory runs out.
        if (!block) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }
    // The lookup inside Allocator lets an instance that never allocated free a block obtained
    // through another.
    void deallocate(T* block, std::size_t) noexcept { Allocator()->Free(block); }

    MFF::IAllocator* RawAllocator() const noexcept { return m_pAllocator; }

    template <class U>
    bool operator==(const StlNumaAllocator<U>&) const noexcept { return true; }

private:
    MFF::IAllocator* Allocator() {
        if (!m_pAllocator) {
            // Passing true makes kind 4 resolve to SimpleAllocator.
            m_pAllocator = GetAllocator(GetAllocatorKind(), true);
        }
        return m_pAllocator;
    }
    // The const form cannot store the pointer, so it repeats the lookup while none is remembered.
    MFF::IAllocator* Allocator() const { return m_pAllocator ? m_pAllocator : GetAllocator(GetAllocatorKind(), true); }

    MFF::IAllocator* m_pAllocator = nullptr;
};

using NumaString = std::basic_string<char, std::char_traits<char>, StlNumaAllocator<char>>;
template <class K, class V>
using NumaMap = std::map<K, V, std::less<K>, StlNumaAllocator<std::pair<const K, V>>>;
template <class T>
using NumaVector = std::vector<T, StlNumaAllocator<T>>;
