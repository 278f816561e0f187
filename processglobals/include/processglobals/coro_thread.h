#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "processglobals/export.h"

// States 0..38 of a coroutine thread; 0 is "not started" and no move leads to it.
enum CoroThreadState : int32_t {
    CoroThreadState_NotStarted = 0,
    CoroThreadState_Last = 38,
};

// Raised when a state move is refused. On Windows this was the non-continuable structured exception
// 0xE0000001 with three 64-bit arguments; here it is a C++ exception carrying the same code, flag and
// arguments (group, code, target; all 0 for a move to state 0).
class SENTARA_PG_API CoroThreadStateException : public std::exception {
public:
    static constexpr uint32_t kCode = 0xE0000001u;
    static constexpr uint32_t kNonContinuable = 1u;

    CoroThreadStateException(int64_t group, int64_t code, int64_t target) noexcept;
    ~CoroThreadStateException() override;
    const char* what() const noexcept override;

    uint32_t ExceptionCode() const noexcept { return kCode; }
    uint32_t ExceptionFlags() const noexcept { return kNonContinuable; }
    const int64_t* Arguments() const noexcept { return m_arguments; }
    int64_t Group() const noexcept { return m_arguments[0]; }
    int64_t Code() const noexcept { return m_arguments[1]; }
    int64_t Target() const noexcept { return m_arguments[2]; }

private:
    int64_t m_arguments[3];
};

struct SENTARA_PG_API CoroThread {
    uint64_t m_nUnused = 0;
    std::atomic<int32_t> m_state{CoroThreadState_NotStarted};

    // Atomically moves to target when the state table allows it. True when the thread is in target
    // afterwards; a refused move throws CoroThreadStateException and leaves the state unchanged.
    bool TransitionState(CoroThreadState target);
};
static_assert(sizeof(std::atomic<int32_t>) == 4);

// A block of coroutine threads: this header, then the block's CoroThread records.
struct CoroThreadHeader {
    uint64_t m_nThreadCount = 0;
    CoroThreadHeader* m_pNextRegistered = nullptr;
    CoroThreadHeader* m_pNextInGroup = nullptr;
    void* m_pGroup = nullptr;
    uint64_t m_nTag = 0;
    uint64_t m_nGroupKey = 0;
    uint64_t m_nGroupNumber = 0;
};
static_assert(sizeof(CoroThreadHeader) == 56);

// First CoroThread of the block, right after the header.
SENTARA_PG_API CoroThread* CoroThreadsOf(CoroThreadHeader* header);

class SENTARA_PG_API ICoroThreadObserver {
public:
    ICoroThreadObserver();
    ICoroThreadObserver(const ICoroThreadObserver&) = delete;
    ICoroThreadObserver& operator=(const ICoroThreadObserver&) = delete;
    virtual ~ICoroThreadObserver();
    virtual void Register(CoroThreadHeader* header, uint64_t tag, uint64_t threadCount, uint64_t groupKey) = 0;
    virtual void Unregister(CoroThreadHeader* header) = 0;
};

// The process's one observer, built on the first call.
SENTARA_PG_API std::shared_ptr<ICoroThreadObserver> CreateCoroThreadObserver();
