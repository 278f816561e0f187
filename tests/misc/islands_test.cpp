/*
 * Checks an allocator that keeps freed islands for reuse and deletes them in collection passes
 * once they have been free for a second. The typed tests run against both values of its bool
 * template parameter, and one of them drives ThreadsChunks directly. They set the time by hand and
 * call Collect themselves, so the age of an island is exact. The last test uses the steady clock
 * and a real collector thread instead.
 */
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "misc/memory/allocatorselection.h"
#include "pool_test_helpers.h"
#include "temp_registry.h"
#include "misc/memory/xeonallocator2.h"

using namespace multithreading;
using pooltest::kMs;
using pooltest::kSec;

// Outside the anonymous namespace on purpose: ctest names a typed test by its type's printed name,
// and (anonymous namespace)::Pooled would be part of it.
struct Unpooled : std::false_type {};
struct Pooled : std::true_type {};

namespace {

template <class Variant>
class Islands : public ::testing::Test {
protected:
    static constexpr bool kPooled = Variant::value;
    // The clock stands before the allocator because members are built in this order and the
    // allocator's initializer calls clock.Function(). It is also destroyed after the allocator.
    pooltest::ManualClock clock;
    XeonAllocator2<kPooled> allocator{0, clock.Function()};
};

using Variants = ::testing::Types<Unpooled, Pooled>;
TYPED_TEST_SUITE(Islands, Variants);

// Gives the exception's text, or an empty string if nothing was thrown, so a missing exception
// shows up as a failed text comparison.
std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TYPED_TEST(Islands, AFreedIslandServesRequestsWithinAThousandBytes) {
    auto& a = this->allocator;
    void* block = a.Allocate(4000);
    a.Free(block);
    // 3500 leaves 500 of the 4000 bytes unused, which is accepted. The request for 2999 further
    // down would leave 1001, just over the limit, so it must get another island.
    void* again = a.Allocate(3500);
    EXPECT_EQ(again, block);
    a.Free(again);
    void* small = a.Allocate(2999);
    EXPECT_NE(small, block);
    a.Free(small);
}

TYPED_TEST(Islands, NewIslandsAreZeroFilled) {
    auto* bytes = static_cast<uint8_t*>(this->allocator.Allocate(256));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0);
    this->allocator.Free(bytes);
}

TYPED_TEST(Islands, EqualLengthsAreReusedInTheOrderFreed) {
    auto& a = this->allocator;
    void* first = a.Allocate(1000);
    void* second = a.Allocate(1000);
    // Moving the clock gives the two frees different times, 1 ms apart. The island that has been
    // free longer must come back first, even though it was made last.
    this->clock.Advance(kMs);
    a.Free(second);
    this->clock.Advance(kMs);
    a.Free(first);
    EXPECT_EQ(a.Allocate(1000), second);
    EXPECT_EQ(a.Allocate(1000), first);
}

TYPED_TEST(Islands, ABlockFreedElsewhereGoesBackToItsMakersThread) {
    pooltest::ExpectReuseOnlyByTheMaker(this->allocator, 5000);
}

TYPED_TEST(Islands, FreeingTwiceOrAForeignBlockThrows) {
    auto& a = this->allocator;
    void* block = a.Allocate(100);
    a.Free(block);
    // A block freed twice and a pointer never handed out are reported with the same text. Freeing
    // null is accepted.
    EXPECT_EQ(ErrorText([&] { a.Free(block); }), "An attempt to free up memory with an incorrect allocator. case 2");
    int foreign = 0;
    EXPECT_EQ(ErrorText([&] { a.Free(&foreign); }), "An attempt to free up memory with an incorrect allocator. case 2");
    EXPECT_NO_THROW(a.Free(nullptr));
}

TYPED_TEST(Islands, APassDeletesIslandsFreeForASecondOrMore) {
    auto& a = this->allocator;
    this->clock.Set(10 * kSec);
    void* old = a.Allocate(3000);
    void* recent = a.Allocate(7000);
    a.Free(old);
    this->clock.Set(10 * kSec + 500 * kMs);
    a.Free(recent);
    // At 11 s the first island has been free for exactly 1 s and the second for 0.5 s. Reaching
    // the full second is already enough for deletion.
    this->clock.Set(11 * kSec);
    const auto pass = a.Collect();
    // Byte counts, not island counts.
    EXPECT_EQ(pass.deleted, 3000u);
    // No block is in use at this point, so allocated also counts free islands that the pass kept.
    EXPECT_EQ(pass.allocated, 7000u);
    EXPECT_EQ(a.Allocate(7000), recent);
    a.Free(recent);
}

TYPED_TEST(Islands, SurvivorsMoveIntoTheHolesOfDeletedIslands) {
    constexpr bool kPooled = TestFixture::kPooled;
    pooltest::ManualClock clock;
    ThreadsChunks<kPooled> chunks(clock.Function());
    std::vector<void*> blocks;
    // The sizes run from 100 to 500, so a byte total tells which islands it includes.
    for (size_t i = 0; i < 5; ++i) blocks.push_back(chunks.Allocate(100 * (i + 1)));
    chunks.Free(blocks[2]);                   // island 2 expires
    clock.Set(kSec / 2);
    chunks.Free(blocks[1]);                   // island 1 free, not yet expired
    clock.Set(kSec);
    std::vector<size_t> scratch;
    const auto pass = chunks.Collect(clock.Function()(), scratch);
    EXPECT_EQ(pass.deletedBytes, 300u);
    EXPECT_EQ(pass.freeBytes, 200u);
    // Islands 0, 3 and 4 are still in use. Island 1 is free for half a second and is counted under
    // freeBytes instead.
    EXPECT_EQ(pass.usedBytes, 100u + 400u + 500u);
    EXPECT_FALSE(pass.empty);
    EXPECT_EQ(chunks.IslandCount(), 4u);
    // Island 4, now number 2, is still known by its address; island 1 is still reusable.
    EXPECT_NO_THROW(chunks.Free(blocks[4]));
    // Taking the 500-byte island back first leaves just the 200-byte one free for the next
    // request.
    EXPECT_EQ(chunks.Allocate(500), blocks[4]);
    EXPECT_EQ(chunks.Allocate(200), blocks[1]);
    // Index 2 is left out because its island was deleted, so the chunk set no longer knows that
    // address.
    for (size_t i : {0, 1, 3, 4}) chunks.Free(blocks[i]);
    clock.Set(3 * kSec);
    EXPECT_TRUE(chunks.Collect(clock.Function()(), scratch).empty);
    EXPECT_EQ(chunks.IslandCount(), 0u);
}

TYPED_TEST(Islands, AnEmptiedChunkSetIsVisitedAgainOnceItHoldsIslands) {
    auto& a = this->allocator;
    a.Free(a.Allocate(1000));
    this->clock.Set(2 * kSec);
    EXPECT_EQ(a.Collect().deleted, 1000u);
    EXPECT_EQ(a.RegisteredCount(), 0u);
    void* later = a.Allocate(2000);
    // The pass had dropped the emptied set from the register. Allocating on the same thread must
    // enter it again, or later passes would miss its islands.
    EXPECT_EQ(a.RegisteredCount(), 1u);
    a.Free(later);
    this->clock.Set(4 * kSec);
    EXPECT_EQ(a.Collect().deleted, 2000u);
}

TYPED_TEST(Islands, ManyThreadsAllocateAndFreeAcrossEachOther) {
    auto& a = this->allocator;
    constexpr int kThreads = 6;
    constexpr int kBlocks = 300;
    // One vector per thread, all created beforehand, so the threads append without a lock.
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) made[t].push_back(a.Allocate(64 + (i % 7) * 512));
        });
    }
    // All blocks must be recorded before the second round of threads reads the neighbours'
    // vectors.
    for (auto& t : threads) t.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        // Each thread frees the blocks of its neighbour.
        threads.emplace_back([&, t] {
            for (void* p : made[(t + 1) % kThreads]) a.Free(p);
        });
    }
    for (auto& t : threads) t.join();
    this->clock.Set(5 * kSec);
    const auto pass = a.Collect();
    EXPECT_GT(pass.deleted, 0u);
    // The makers of these islands have ended by now, so the pass must also reach the islands of
    // finished threads.
    EXPECT_EQ(pass.allocated, 0u);
}

TEST(IslandAllocatorKinds, SelectionBuildsTheIslandAllocators) {
    TempRegistry registry;
    auto* kind6 = GetAllocator(6, false);
    // Kinds 6 and 7 differ just in the template argument. Asking for kind 6 again must return the
    // same object.
    auto* kind7 = GetAllocator(7, false);
    EXPECT_NE(dynamic_cast<XeonAllocator2<false>*>(kind6), nullptr);
    EXPECT_NE(dynamic_cast<XeonAllocator2<true>*>(kind7), nullptr);
    EXPECT_EQ(GetAllocator(6, false), kind6);
    void* p = kind7->Allocate(100);
    kind7->Free(p);
}

TEST(IslandCollector, TheCollectorThreadDeletesExpiredIslandsAndStopsWithTheAllocator) {
    auto allocator = std::make_unique<XeonAllocator2<true>>(1, &SteadyNowNs);
    EXPECT_TRUE(allocator->HasCollector());
    allocator->Free(allocator->Allocate(100));
    EXPECT_EQ(allocator->RegisteredCount(), 1u);
    // Free for a second, then the next pass drops the emptied chunk set.
    EXPECT_TRUE(pooltest::Eventually([&] { return allocator->RegisteredCount() == 0; }));
    // Destroying the allocator has to end the collector thread as well. If that thread did not
    // stop, the test would hang here.
    allocator.reset();
}
