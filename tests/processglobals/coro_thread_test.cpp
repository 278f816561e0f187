/*
 * Checks the state moves of CoroThread, the memory layout behind a CoroThreadHeader, and the
 * grouping of registered headers by key. The moves are table-driven: each row sets a start state
 * directly, asks for one transition and checks either the new state or the exception's fields. The
 * observer case runs in a child process, where its registry must be set up before the observer is
 * first created, and reports through the exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "processglobals/coro_thread.h"
#include "temp_registry.h"

namespace {

struct MoveRow {
    int32_t from;
    int32_t to;
    bool allowed;
    int64_t group, code;  // arguments of a refused move
};

class CoroThreadMoves : public ::testing::TestWithParam<MoveRow> {};

TEST_P(CoroThreadMoves, FollowTheStateTable)
{
    const MoveRow row = GetParam();
    CoroThread thread;
    // Writing the state directly bypasses the transition check, so a row can start anywhere
    // without a legal path leading there.
    thread.m_state = row.from;
    if (row.allowed) {
        EXPECT_TRUE(thread.TransitionState(static_cast<CoroThreadState>(row.to)));
        EXPECT_EQ(thread.m_state.load(), row.to);
        return;
    }
    try {
        thread.TransitionState(static_cast<CoroThreadState>(row.to));
        FAIL() << "move accepted";
    } catch (const CoroThreadStateException& e) {
        EXPECT_EQ(e.ExceptionCode(), 0xE0000001u);
        EXPECT_EQ(e.ExceptionFlags(), 1u);
        EXPECT_EQ(e.Group(), row.group);
        EXPECT_EQ(e.Code(), row.code);
        EXPECT_EQ(e.Target(), row.to);
    }
    // A refused move must throw before it changes anything.
    EXPECT_EQ(thread.m_state.load(), row.from);
}

// Group and code depend on the start state as well as the target: 9 to 5 is allowed, while 11 to 5
// is refused with group 1, code 2. Staying in place (7 to 7) is allowed, and the targets -1 and 40
// are refused with zeros.
INSTANTIATE_TEST_SUITE_P(Table, CoroThreadMoves,
                         ::testing::Values(MoveRow{0, 1, true, 0, 0}, MoveRow{0, 2, false, 1, 0},
                                           MoveRow{9, 5, true, 0, 0}, MoveRow{11, 5, false, 1, 2},
                                           MoveRow{7, 7, true, 0, 0}, MoveRow{5, 0, false, 0, 0},
                                           MoveRow{3, 40, false, 0, 0}, MoveRow{3, -1, false, 0, 0},
                                           MoveRow{0, 35, true, 0, 0}, MoveRow{38, 37, true, 0, 0},
                                           MoveRow{30, 29, true, 0, 0}, MoveRow{23, 22, false, 3, 14},
                                           MoveRow{14, 13, false, 2, 0}, MoveRow{1, 12, false, 2, 0}),
                         [](const ::testing::TestParamInfo<MoveRow>& info) {
                             // Test names may not contain a minus sign, so the row 3 to -1 becomes
                             // From3ToMinus1.
                             auto state = [](int32_t s) { return s < 0 ? "Minus" + std::to_string(-s) : std::to_string(s); };
                             return "From" + state(info.param.from) + "To" + state(info.param.to);
                         });

TEST(CoroThread, ThreadsStartRightAfterTheHeader)
{
    struct Block {
        CoroThreadHeader header;
        CoroThread threads[2];
    } block;
    EXPECT_EQ(CoroThreadsOf(&block.header), &block.threads[0]);
    EXPECT_EQ(reinterpret_cast<char*>(CoroThreadsOf(&block.header)) - reinterpret_cast<char*>(&block.header), 56);
}

// The observer is one per process and reads its switch once, so each case runs in a child.
void UseEmptyRegistry()
{
    static TempRegistry registry;  // goes when the child exits
}

TEST(CoroThreadObserverDeathTest, BlocksWithOneKeyShareAGroup)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            UseEmptyRegistry();
            auto observer = CreateCoroThreadObserver();
            bool ok = observer && observer == CreateCoroThreadObserver();
            CoroThreadHeader a, b, c, never;
            observer->Register(&a, 11, 3, 77);
            observer->Register(&b, 12, 4, 77);
            ok = ok && a.m_nGroupNumber == 1 && b.m_nGroupNumber == 1 && a.m_pGroup == b.m_pGroup && a.m_pGroup;
            // Mirrors the first four 64-bit fields of the group behind m_pGroup, so it must follow
            // any change to that layout. Here threads is 3 + 4 = 7.
            struct GroupView {
                uint64_t number, blocks, threads, key;
            };
            auto* group = static_cast<const GroupView*>(a.m_pGroup);
            ok = ok && group->blocks == 2 && group->threads == 7 && group->key == 77 && b.m_nTag == 12;
            observer->Unregister(&never);
            ok = ok && group->blocks == 2;
            observer->Unregister(&a);
            // Unregistering clears the link and the group number but leaves the tag and thread
            // count in the header.
            ok = ok && !a.m_pGroup && a.m_nGroupNumber == 0 && a.m_nThreadCount == 3 && a.m_nTag == 11;
            observer->Unregister(&b);
            observer->Register(&c, 13, 1, 77);
            // The group ended with its last block, so the same key now opens a new group with the
            // next number, 2.
            ok = ok && c.m_nGroupNumber == 2;
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
