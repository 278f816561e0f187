#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "processglobals/coro_thread.h"

namespace pg {

// Keeps every registered block of coroutine threads in lists a debugger visualiser can walk.
class CoroThreadObserver : public ICoroThreadObserver {
public:
    struct Group {
        uint64_t m_nNumber = 0;
        uint64_t m_nBlocks = 0;
        uint64_t m_nThreads = 0;
        uint64_t m_nKey = 0;
        CoroThreadHeader* m_pFirstBlock = nullptr;
        Group* m_pNext = nullptr;
    };

    explicit CoroThreadObserver(bool visualiserSwitch);
    ~CoroThreadObserver() override;

    void Register(CoroThreadHeader* header, uint64_t tag, uint64_t threadCount, uint64_t groupKey) override;
    void Unregister(CoroThreadHeader* header) override;


private:
    void UnregisterLocked(CoroThreadHeader* header);
    static bool Unlink(CoroThreadHeader*& head, CoroThreadHeader* header, CoroThreadHeader* CoroThreadHeader::*next);

    std::mutex m_mutex;
    CoroThreadHeader* m_pFirstRegistered = nullptr;
    Group* m_pFirstGroup = nullptr;
    uint64_t m_nNextGroupNumber = 1;
    std::map<uint64_t, Group> m_groups;
    const bool m_bVisualiserSwitch;
};

// "EnableCoroThreadObserverNatvis" under the product's Debug key; on when absent.
bool ReadCoroThreadObserverSwitch();

}  // namespace pg
