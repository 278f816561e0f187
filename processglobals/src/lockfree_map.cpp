#include "processglobals/lockfree_map.h"

#include <cds/container/michael_list_hp.h>
#include <cds/container/split_list_map.h>
#include <cds/gc/hp.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "cds_runtime.h"

namespace {

// The bucket of a key is taken from the low bits of its hash. The C++ library's hash of a pointer is
// the address itself, whose low bits are all zero for heap blocks (16-byte or page alignment), so
// most buckets would stay empty and a few would hold everything. The address is mixed first
// (the 64-bit finaliser of MurmurHash3), as a byte-wise pointer hash would do.
struct AddressHash {
    size_t operator()(const void* address) const noexcept
    {
        uint64_t h = reinterpret_cast<uintptr_t>(address);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    }
};

struct MapTraits : public cds::container::split_list::traits {
    using ordered_list = cds::container::michael_list_tag;
    using hash = AddressHash;
    // Every insert and extract counts; a padded counter keeps that write off the cache line that
    // every lookup reads (bucket count and resize limit).
    using item_counter = cds::atomicity::cache_friendly_item_counter;
    struct ordered_list_traits : public cds::container::michael_list::traits {
        using less = std::less<const void*>;
    };
};

using AddressMap = cds::container::SplitListMap<cds::gc::HP, const void*, std::shared_ptr<ITargetDeallocator>, MapTraits>;

}  // namespace

ITargetDeallocator::ITargetDeallocator() = default;
ITargetDeallocator::ITargetDeallocator(const ITargetDeallocator&) = default;
ITargetDeallocator& ITargetDeallocator::operator=(const ITargetDeallocator&) = default;
ITargetDeallocator::~ITargetDeallocator() = default;

struct LockFreeUnorderedMapHandle::Body {
    Body() : m_manager(CreateCdsContainerManager()) {}
    std::shared_ptr<ICdsContainerManager> m_manager;  // built first: attaches the thread
    AddressMap m_map;
};

LockFreeUnorderedMapHandle::LockFreeUnorderedMapHandle() : m_pBody(std::make_unique<Body>()) {}

LockFreeUnorderedMapHandle::~LockFreeUnorderedMapHandle()
{
    if (!m_pBody)
        return;
    pg::AttachCurrentThread();
    m_pBody->m_map.clear();
    cds::gc::HP::force_dispose();
    m_pBody->m_map.clear();
}

void LockFreeUnorderedMapHandle::insert(const void* address, std::shared_ptr<ITargetDeallocator> value)
{
    pg::AttachCurrentThread();
    // Moved into the node: on a duplicate address the node, and with it the value, goes at once.
    m_pBody->m_map.insert(address, std::move(value));
}

std::shared_ptr<ITargetDeallocator> LockFreeUnorderedMapHandle::extract(const void* address)
{
    pg::AttachCurrentThread();
    AddressMap::guarded_ptr found = m_pBody->m_map.extract(address);
    if (!found)
        return {};
    // The unlinked node waits for reclamation; the value leaves it now, so the owner's life ends
    // with the caller's reference. Concurrent searches compare keys only, never values.
    return std::move(found->second);
}
