/*
 * Tracks registered blocks of coroutine threads in linked lists threaded through the block headers
 * themselves. A header sits in two lists at once: all registered blocks, and the blocks of its
 * group, which a map finds by key. Register and Unregister change both under one mutex, and a
 * group exists only while it has blocks.
 */
#include "coro_thread_observer.h"

#include "library_globals.h"

namespace pg {

CoroThreadObserver::CoroThreadObserver(bool visualiserSwitch) : m_bVisualiserSwitch(visualiserSwitch) {}

CoroThreadObserver::~CoroThreadObserver() = default;

bool CoroThreadObserver::Unlink(CoroThreadHeader*& head, CoroThreadHeader* header,
                                CoroThreadHeader* CoroThreadHeader::*next)
{
    // Walking by link address makes the head no special case: removing b from a, b, c writes c
    // into a's next field, and removing a writes b into head.
    for (CoroThreadHeader** link = &head; *link; link = &((*link)->*next)) {
        if (*link == header) {
            *link = header->*next;
            header->*next = nullptr;
            return true;
        }
    }
    return false;
}

// Registering a header that is already registered would link it twice; it is unregistered first.
void CoroThreadObserver::Register(CoroThreadHeader* header, uint64_t tag, uint64_t threadCount, uint64_t groupKey)
{
    if (!header)
        return;
    std::lock_guard lock(m_mutex);
    // Must run before the fields below are overwritten, since it needs the old group key and
    // thread count. The mutex is not recursive, hence the variant that expects it to be held.
    UnregisterLocked(header);
    header->m_nThreadCount = threadCount;
    header->m_nTag = tag;
    header->m_nGroupKey = groupKey;

    auto [it, inserted] = m_groups.try_emplace(groupKey);
    Group& group = it->second;
    if (inserted) {
        group.m_nNumber = m_nNextGroupNumber++;
        group.m_nKey = groupKey;
        group.m_pNext = m_pFirstGroup;
        // Headers and the group list keep this address; std::map leaves it valid while other
        // groups come and go.
        m_pFirstGroup = &group;
    }
    header->m_pNextInGroup = group.m_pFirstBlock;
    group.m_pFirstBlock = header;
    header->m_pGroup = &group;
    header->m_nGroupNumber = group.m_nNumber;
    group.m_nBlocks += 1;
    group.m_nThreads += threadCount;

    header->m_pNextRegistered = m_pFirstRegistered;
    m_pFirstRegistered = header;
}

void CoroThreadObserver::Unregister(CoroThreadHeader* header)
{
    if (!header)
        return;
    std::lock_guard lock(m_mutex);
    UnregisterLocked(header);
}

void CoroThreadObserver::UnregisterLocked(CoroThreadHeader* header)
{
    Unlink(m_pFirstRegistered, header, &CoroThreadHeader::m_pNextRegistered);
    auto* group = static_cast<Group*>(header->m_pGroup);
    if (!group)
        return;
    // Only a group of this observer is touched; a stray pointer in a foreign header is ignored.
    auto it = m_groups.find(header->m_nGroupKey);
    if (it == m_groups.end() || &it->second != group) {
        header->m_pGroup = nullptr;
        return;
    }
    // Counts drop only if the header was in the group's list. With blocks of 4 and 2 threads,
    // removing the first leaves 1 block and 2 threads.
    if (Unlink(group->m_pFirstBlock, header, &CoroThreadHeader::m_pNextInGroup)) {
        group->m_nBlocks = group->m_nBlocks > 0 ? group->m_nBlocks - 1 : 0;
        group->m_nThreads = group->m_nThreads >= header->m_nThreadCount ? group->m_nThreads - header->m_nThreadCount : 0;
    }
    header->m_pNextInGroup = nullptr;
    header->m_pGroup = nullptr;
    header->m_nGroupKey = 0;
    header->m_nGroupNumber = 0;
    if (group->m_nBlocks == 0 && !group->m_pFirstBlock) {
        // The group must leave the list before the erase below destroys it.
        for (Group** link = &m_pFirstGroup; *link; link = &(*link)->m_pNext) {
            if (*link == group) {
                *link = group->m_pNext;
                break;
            }
        }
        m_groups.erase(it);
    }
}

}  // namespace pg

ICoroThreadObserver::ICoroThreadObserver() = default;
ICoroThreadObserver::~ICoroThreadObserver() = default;

std::shared_ptr<ICoroThreadObserver> CreateCoroThreadObserver()
{
    // A local static is initialised once even when threads race here, so later calls return the
    // same observer.
    static std::shared_ptr<ICoroThreadObserver> observer = [] {
        pg::g_observerBeingBuilt.store(1);
        const bool visualiserSwitch = pg::ReadCoroThreadObserverSwitch();
        auto built = std::make_shared<pg::CoroThreadObserver>(visualiserSwitch);
        pg::g_observerVisualiserSwitch.store(visualiserSwitch ? 1 : 0);
        pg::ObserverPointer() = built;
        return std::shared_ptr<ICoroThreadObserver>(built);
    }();
    return observer;
}
