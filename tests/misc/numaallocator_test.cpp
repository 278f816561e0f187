/*
 * Tests two allocators, NUMAAllocator and the caching XeonAllocator, and their selection by kind
 * number. Processor and node queries can be replaced one by one, which makes failures repeatable.
 * For the cache, a clock set by hand decides in which minute a chunk is freed and collected. Freed
 * chunks stay with the thread that made them until they are reused or a pass deletes them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "misc/memory/allocatorselection.h"
#include "misc/memory/numaallocator.h"
#include "pool_test_helpers.h"
#include "misc/files/properties.h"
#include "temp_registry.h"
#include "misc/threads/threadlib_env.h"

using namespace multithreading;

namespace {

constexpr int64_t kMinute = 60 * pooltest::kSec;

// Replaces just the node lookup and keeps the other real queries, so an allocation can fail at
// that one step.
NumaQueries FailingNodeQuery() {
    NumaQueries queries = RealNumaQueries();
    queries.nodeOfProcessor = [](int, uint32_t& error) {
        error = 87;
        return -1;
    };
    return queries;
}

}  // namespace

TEST(NUMAAllocator, ZeroBytesGiveNull) {
    NUMAAllocator allocator;
    EXPECT_EQ(allocator.Allocate(0), nullptr);
    // The null given for zero bytes may be passed back to Free.
    allocator.Free(nullptr);
}

TEST(NUMAAllocator, BlocksArePageAlignedAndWritable) {
    NUMAAllocator allocator;
    auto* block = static_cast<uint8_t*>(allocator.Allocate(100000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    // 100000 bytes reach into 25 pages of 4096. Filling them all shows that the whole block is
    // usable, not just its first page.
    std::memset(block, 0x5A, 100000);
    EXPECT_EQ(block[99999], 0x5A);
    allocator.Free(block);
}

TEST(NUMAAllocator, AFailedNodeQueryGivesNull) {
    NUMAAllocator allocator(FailingNodeQuery());
    EXPECT_EQ(allocator.Allocate(4096), nullptr);
    // The second case breaks the step that finds the ideal processor. Both failures give null, not
    // an exception.
    NumaQueries noProcessor = RealNumaQueries();
    noProcessor.idealProcessor = [](uint32_t& error) {
        error = 87;
        return -1;
    };
    NUMAAllocator allocator2(noProcessor);
    EXPECT_EQ(allocator2.Allocate(4096), nullptr);
}

TEST(XeonAllocator, AFreedChunkServesAnySmallerRequestOfItsThread) {
    pooltest::ManualClock clock;
    XeonAllocator allocator(0, clock.Function());
    EXPECT_FALSE(allocator.HasCollector());
    void* big = allocator.Allocate(1'000'000);
    allocator.Free(big);
    // There is no limit on the unused rest: ten bytes get the chunk of a million.
    EXPECT_EQ(allocator.Allocate(10), big);
    allocator.Free(big);
}

TEST(XeonAllocator, AChunkGoesBackOnlyToTheThreadThatMadeIt) {
    pooltest::ManualClock clock;
    XeonAllocator allocator(0, clock.Function());
    pooltest::ExpectReuseOnlyByTheMaker(allocator, 4096);
}

TEST(XeonAllocator, UnknownAndNullFreesChangeNothing) {
    pooltest::ManualClock clock;
    XeonAllocator allocator(0, clock.Function());
    int foreign = 0;
    allocator.Free(&foreign);
    allocator.Free(nullptr);
    // If the foreign address entered the cache, a later request could be handed the stack
    // variable.
    EXPECT_EQ(allocator.CachedCount(), 0u);
    EXPECT_EQ(allocator.Allocate(0), nullptr);
}

// The timeout is cut to whole minutes and compared with the difference of minute numbers, which
// must exceed it. With 60, a chunk freed at 5:30 is kept at 6:59, where 6 - 5 = 1, and deleted at
// 7:00, where 7 - 5 = 2. With 59 the limit is 0 minutes, so it goes at 6:00.
TEST(XeonAllocator, CachedChunksLiveForTheWholeMinutesOfTheTimeout) {
    struct Row {
        int32_t timeout;
        int freedAtMinute;
        int firstDeletingMinute;
    };
    for (const Row& row : {Row{60, 5, 7}, Row{150, 5, 8}, Row{59, 5, 6}}) {
        pooltest::ManualClock clock;
        XeonAllocator allocator(0, clock.Function());
        clock.Set(row.freedAtMinute * kMinute + 30 * pooltest::kSec);
        allocator.Free(allocator.Allocate(1000));
        for (int minute = row.freedAtMinute; minute < row.firstDeletingMinute; ++minute) {
            // The last second of the minute is the latest moment at which the chunk must still be
            // kept.
            clock.Set(minute * kMinute + 59 * pooltest::kSec);
            EXPECT_EQ(allocator.Collect(row.timeout).deleted, 0u) << "timeout " << row.timeout << " minute " << minute;
        }
        clock.Set(row.firstDeletingMinute * kMinute);
        const auto pass = allocator.Collect(row.timeout);
        // The result here counts chunks, not bytes: one chunk of 1000 bytes gives 1.
        EXPECT_EQ(pass.deleted, 1u) << "timeout " << row.timeout;
        EXPECT_EQ(pass.allocated, 0u);
    }
}

TEST(XeonAllocator, TheCollectorRunsWhenATimeoutIsSet) {
    pooltest::ManualClock clock;
    XeonAllocator allocator(3600, clock.Function());
    EXPECT_TRUE(allocator.HasCollector());
}

TEST(AllocatorKinds, SelectionBuildsTheNumaAndXeonAllocators) {
    TempRegistry registry;
    properties::ReadWriteConfig config(threadlib::kVideoKey, 1);
    // Must be stored before kind 4 is requested, because the allocator built then takes its
    // timeout from here, and 0 means no collector.
    config.SetInt("UseNuma.CollectTimeout", 0);
    EXPECT_NE(dynamic_cast<NUMAAllocator*>(GetAllocator(2, false)), nullptr);
    auto* xeon = dynamic_cast<XeonAllocator*>(GetAllocator(4, false));
    ASSERT_NE(xeon, nullptr);
    EXPECT_FALSE(xeon->HasCollector());
    // Containers never get the caching kind.
    EXPECT_EQ(dynamic_cast<XeonAllocator*>(GetAllocator(4, true)), nullptr);
    // The timeout read stands in the store afterwards.
    EXPECT_EQ(properties::ReadWriteConfig(threadlib::kVideoKey).GetInt("UseNuma.CollectTimeout", -5), 0);
}
