#include "processglobals/lockfree_map.h"

#include <cds/container/michael_list_hp.h>
#include <cds/container/split_list_map.h>
#include <cds/gc/hp.h>

#include <functional>

#include "cds_runtime.h"

namespace {

struct MapTraits : public cds::container::split_list::traits {
    using ordered_list = cds::container::michael_list_tag;
    using hash = std::hash<const void*>;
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
    m_pBody->m_map.insert(address, value);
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
