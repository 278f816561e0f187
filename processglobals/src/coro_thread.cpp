/*
 * Guards a coroutine thread's state with a fixed table of allowed moves. TransitionState looks up
 * the move, tries one atomic exchange, and either returns true or throws with the target's group
 * and code from the same table. State 0 leads into one of six groups, and no later move leaves
 * that group.
 */
#include "processglobals/coro_thread.h"

#include <array>
#include <cstdio>
#include <initializer_list>

namespace {

struct StateRow {
    int32_t m_nGroup;
    int32_t m_nKind;
    int32_t m_nCode;
    int32_t m_nParent;
    uint64_t m_nTargets;  // bit n: the move to state n is allowed
};

constexpr uint64_t Moves(std::initializer_list<int> targets)
{
    uint64_t bits = 0;
    // States run to 38, so the shifted one must be 64 bits wide.
    for (int target : targets)
        bits |= uint64_t{1} << target;
    return bits;
}

// The row index is the state number, so reordering rows means renumbering targets and parents.
// Kind 6 rows are final. A kind 4 row is entered only from its parent row, as 7 is from 6.
constexpr std::array<StateRow, 39> kStates = {{
    {0, 0, 0, 0, Moves({1, 12, 17, 24, 31, 35})},
    {1, 1, 0, 0, Moves({2, 3, 5})},
    {1, 5, 0, 0, Moves({3})},
    {1, 6, 0, 0, Moves({})},
    {1, 3, 1, 0, Moves({2, 3, 6, 8, 10})},
    {1, 3, 2, 0, Moves({2, 3, 4, 6, 8, 10})},
    {1, 2, 11, 0, Moves({2, 3, 7})},
    {1, 4, 11, 6, Moves({2, 3})},
    {1, 2, 12, 0, Moves({2, 3, 9})},
    {1, 4, 12, 8, Moves({2, 3, 4, 5, 6, 8, 10})},
    {1, 2, 13, 0, Moves({2, 3, 11})},
    {1, 4, 13, 10, Moves({2, 3, 4, 6, 8, 10})},
    {2, 1, 0, 0, Moves({13, 14, 15})},
    {2, 5, 0, 0, Moves({14})},
    {2, 6, 0, 0, Moves({})},
    {2, 3, 3, 0, Moves({13, 14, 16})},
    {2, 3, 4, 0, Moves({13, 14, 15})},
    {3, 1, 0, 0, Moves({18, 19, 22})},
    {3, 5, 0, 0, Moves({19})},
    {3, 6, 0, 0, Moves({})},
    {3, 3, 5, 0, Moves({18, 19, 21})},
    {3, 3, 6, 0, Moves({18, 19, 22})},
    {3, 2, 14, 0, Moves({18, 19, 23})},
    {3, 4, 14, 22, Moves({18, 19, 20, 21})},
    {4, 1, 0, 0, Moves({25, 26, 27})},
    {4, 5, 0, 0, Moves({26})},
    {4, 6, 0, 0, Moves({})},
    {4, 3, 7, 0, Moves({25, 26, 28, 29})},
    {4, 3, 8, 0, Moves({25, 26, 27, 29})},
    {4, 2, 15, 0, Moves({25, 26, 30})},
    {4, 4, 15, 29, Moves({25, 26, 27, 28, 29})},
    {5, 1, 0, 0, Moves({32, 33, 34})},
    {5, 5, 0, 0, Moves({33})},
    {5, 6, 0, 0, Moves({})},
    {5, 3, 9, 0, Moves({32, 33})},
    {6, 1, 0, 0, Moves({36, 37, 38})},
    {6, 5, 0, 0, Moves({37})},
    {6, 6, 0, 0, Moves({})},
    {6, 3, 10, 0, Moves({36, 37})},
}};

bool Allowed(int32_t from, int32_t to)
{
    if (from < 0 || from > CoroThreadState_Last || to < 0 || to > CoroThreadState_Last)
        return false;
    // State 4 allows 2, 3, 6, 8 and 10: bit 6 is set, so 4 to 6 passes, while 4 to 5 does not.
    return (kStates[static_cast<size_t>(from)].m_nTargets >> to) & 1u;
}

[[noreturn]] void Refuse(int32_t target)
{
    const bool known = target >= 0 && target <= CoroThreadState_Last;
    const StateRow* row = known ? &kStates[static_cast<size_t>(target)] : nullptr;
    throw CoroThreadStateException(row ? row->m_nGroup : 0, row ? row->m_nCode : 0, target);
}

}  // namespace

CoroThreadStateException::CoroThreadStateException(int64_t group, int64_t code, int64_t target) noexcept
    : m_arguments{group, code, target}
{
}

CoroThreadStateException::~CoroThreadStateException() = default;

const char* CoroThreadStateException::what() const noexcept
{
    return "Coroutine thread state transition refused (0xE0000001)";
}

bool CoroThread::TransitionState(CoroThreadState target)
{
    if (target == CoroThreadState_NotStarted)
        throw CoroThreadStateException(0, 0, 0);
    int32_t current = m_state.load();
    int32_t noted = current;
    if (Allowed(current, target)) {
        // A failed exchange writes the state it found into noted, so losing a race to a thread
        // that made the same move still counts as success below.
        if (m_state.compare_exchange_strong(noted, target))
            return true;
    }
    // No row lists its own state, so a repeated request for the current state is accepted here,
    // not by the table.
    if (noted == target || m_state.load() == target)
        return true;
    Refuse(target);
}

// The threads lie directly behind the header in the same block.
CoroThread* CoroThreadsOf(CoroThreadHeader* header)
{
    return reinterpret_cast<CoroThread*>(header + 1);
}
