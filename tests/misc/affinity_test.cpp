/*
 * Checks how threads are spread over processors, using a fake machine that records the masks it is
 * asked to set. ResetAffinityForTest installs the machine and a strategy, and later calls to
 * UpdateThreadAffinity each advance a rotation: strategy 0 binds to a node's whole block, 1 to a
 * single processor, and -1 binds nothing. The last tests cover the stored setting and the real
 * system.
 */
#include <gtest/gtest.h>

#include <vector>

#include "misc/files/properties.h"
#include "temp_registry.h"
#include "misc/threads/thread_utils.h"
#include "misc/threads/threadlib_env.h"

using namespace ThreadUtils;

namespace {

struct FakeMachine {
    // Nodes are numbered from 0, so a highest node of 1 means two nodes.
    int highestNode = 1;
    uint32_t processors = 16;
    bool failBinding = false;
    std::vector<uint64_t> masks;

    // The functions point back to this object, so it must still exist whenever
    // UpdateThreadAffinity uses them. Fields can be changed after the call and are seen at the
    // next query.
    AffinitySystem System() {
        AffinitySystem system;
        system.highestNode = [this] { return highestNode; };
        system.processorCount = [this] { return processors; };
        system.setMask = [this](uint32_t, uint64_t mask, uint32_t& error) {
            masks.push_back(mask);
            // The code is set on success as well, so only the return value tells whether binding
            // failed.
            error = 87;
            return !failBinding;
        };
        return system;
    }
};

}  // namespace

TEST(ThreadAffinity, NodeStrategyBindsWholeNodeBlocksInRotation) {
    FakeMachine machine;
    machine.processors = 24;
    ResetAffinityForTest(machine.System(), 0);
    // 24 processors on two nodes make blocks of 12. Calls 0 to 11 get the low 12 bits, calls 12 to
    // 23 the high 12, and the last call starts over.
    for (int i = 0; i < 25; ++i) UpdateThreadAffinity(0, "test thread");
    ASSERT_EQ(machine.masks.size(), 25u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(machine.masks[i], 0x000FFFu) << i;
    for (int i = 12; i < 24; ++i) EXPECT_EQ(machine.masks[i], 0xFFF000u) << i;
    EXPECT_EQ(machine.masks[24], 0x000FFFu);  // wrapped after the last processor
    // 25 calls over 24 processors leave the rotation at 25 - 24 = 1.
    EXPECT_EQ(CurrentThreadCoreForTest(), 1u);
}

TEST(ThreadAffinity, CoreStrategyBindsOneProcessorAfterAnother) {
    FakeMachine machine;
    ResetAffinityForTest(machine.System(), 1);
    for (int i = 0; i < 17; ++i) UpdateThreadAffinity(0, "test thread");
    ASSERT_EQ(machine.masks.size(), 17u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(machine.masks[i], uint64_t{1} << i);
    EXPECT_EQ(machine.masks[16], 1u);
}

TEST(ThreadAffinity, NothingIsBoundWhereBindingDoesNotApply) {
    struct Row {
        const char* what;
        int highestNode;
        uint32_t processors;
        int32_t strategy;
    };
    // A single node leaves nothing to spread, 128 processors do not fit a 64-bit mask, and 2
    // processors over 4 nodes give blocks of zero.
    const Row rows[] = {
        {"one node", 0, 16, 0},
        {"node query failed", -1, 16, 0},
        {"more than 64 processors", 3, 128, 1},
        {"switched off", 1, 16, -1},
        {"fewer processors than nodes", 3, 2, 0},
    };
    for (const Row& row : rows) {
        FakeMachine machine;
        machine.highestNode = row.highestNode;
        machine.processors = row.processors;
        ResetAffinityForTest(machine.System(), row.strategy);
        UpdateThreadAffinity(0, "test thread");
        EXPECT_TRUE(machine.masks.empty()) << row.what;
        // The rotation must stay at its start too, not just the masks stay empty.
        EXPECT_EQ(CurrentThreadCoreForTest(), 0u) << row.what;
    }
}

TEST(ThreadAffinity, AFailedBindingStillAdvancesTheRotation) {
    FakeMachine machine;
    machine.failBinding = true;
    ResetAffinityForTest(machine.System(), 1);
    UpdateThreadAffinity(0, "test thread");
    UpdateThreadAffinity(0, "test thread");
    // The fake records a mask before it reports failure, so both attempts show, and the second has
    // moved on to the next processor.
    EXPECT_EQ(machine.masks, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(CurrentThreadCoreForTest(), 2u);
}

TEST(ThreadAffinity, TheStrategyIsWrittenBackWithItsDefault) {
    TempRegistry registry;
    // Reading with nothing stored returns 0 and also stores it, so the entry can be found and
    // edited later.
    EXPECT_EQ(ReadAffinityStrategy(), 0);
    properties::ReadOnlyConfig config(threadlib::kVideoKey);
    EXPECT_TRUE(config.HasValue("Threads.AffinityStrategy"));
    properties::ReadWriteConfig(threadlib::kVideoKey).SetInt("Threads.AffinityStrategy", -1);
    EXPECT_EQ(ReadAffinityStrategy(), -1);
}

TEST(ThreadAffinity, TheRealMachineBindsTheCallingThreadOrNothing) {
    // What gets bound depends on the machine running the test, so it only checks that the real
    // calls return.
    ResetAffinityForTest(RealAffinitySystem(), 0);
    UpdateThreadAffinity(0, "[FS] -> FileReader m_compressPool thread.");
    SUCCEED();
}
