/*
 * Checks how a setting and a node count choose an allocator, and how the allocators behind that
 * choice behave. The first tests go from the stored setting to a kind number and then to a shared
 * instance. The later ones use the plain, container and per-thread-heap allocators directly, with
 * zero sizes, null frees and blocks freed on a different thread. The heap tests compare a count of
 * live heaps before and after, so each takes its baseline before it starts a thread.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "misc/memory/allocatorselection.h"
#include "platform/memory/private_heap.h"
#include "misc/files/properties.h"
#include "misc/memory/simpleallocator.h"
#include "misc/memory/stlnumaallocator.h"
#include "temp_registry.h"
#include "misc/memory/tlsheapallocator.h"

namespace {

// The second argument is 0 for a machine with one node, so 3 stands for several nodes. Setting 1
// gives kind 0 on one node and kind 2 on several, while 3, 4 and 5 give the same kind on both.
TEST(AllocatorSelection, UseNumaTable) {
    struct Row {
        int useNuma;
        int oneNode;
        int severalNodes;
    };
    const Row rows[] = {{-3, 0, 0}, {0, 0, 0}, {1, 0, 2}, {2, 0, 3}, {3, 4, 4}, {4, 1, 1}, {5, 5, 5}};
    for (const Row& row : rows) {
        EXPECT_EQ(SelectAllocatorKind(row.useNuma, 0), row.oneNode) << row.useNuma;
        EXPECT_EQ(SelectAllocatorKind(row.useNuma, 3), row.severalNodes) << row.useNuma;
    }
}

TEST(AllocatorSelection, ReadValueIsCappedAtFive) {
    struct Row {
        std::optional<int32_t> stored;
        int read;
        int kind;  // on a machine with one node
    };
    // Only the upper end is capped: 7 reads as 5, but -3 comes back unchanged and then selects
    // kind 0. A missing value reads as 5, just like a stored 5.
    const Row rows[] = {{std::nullopt, 5, 5}, {7, 5, 5}, {5, 5, 5}, {3, 3, 4}, {-3, -3, 0}};
    for (const Row& row : rows) {
        // A new registry for each row keeps one row's stored value from being read by the next.
        TempRegistry registry;
        if (row.stored) {
            properties::ReadWriteConfig("SOFTWARE\\Halvik\\Sentara\\Video", 1).SetInt("UseNuma", *row.stored);
        }
        EXPECT_EQ(ReadUseNumaSetting(), row.read) << row.stored.value_or(999);
        EXPECT_EQ(SelectAllocatorKind(ReadUseNumaSetting(), 0), row.kind) << row.stored.value_or(999);
    }
    EXPECT_LE(ReadUseNuma(), 5);
}

TEST(AllocatorSelection, OutOfRangeKindsAndContainersUnderKind4GetThePlainAllocator) {
    MFF::IAllocator* simple = SimpleAllocator::Instance();
    // Kinds 0, 9 and -1 fall back to the plain allocator. Kind 4 does so when the second argument
    // asks for a container's allocator.
    EXPECT_EQ(GetAllocator(0, false), simple);
    EXPECT_EQ(GetAllocator(9, false), simple);
    EXPECT_EQ(GetAllocator(-1, true), simple);
    EXPECT_EQ(GetAllocator(4, true), simple);
}

TEST(AllocatorSelection, OneInstancePerKindAlsoUnderRacingFirstCalls) {
    for (int kind : {1, 3, 5}) {
        std::vector<MFF::IAllocator*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Each thread writes its own slot, so the vector needs no lock. The index is captured
            // by value because the loop variable changes while the threads run.
            threads.emplace_back([&, i] { seen[i] = GetAllocator(kind, false); });
        }
        for (auto& thread : threads) thread.join();
        // A set drops equal pointers, so size 1 means that the eight racing calls all got the same
        // instance.
        EXPECT_EQ(std::set<MFF::IAllocator*>(seen.begin(), seen.end()).size(), 1u) << kind;
        EXPECT_NE(seen[0], nullptr);
    }
}

TEST(AllocatorSelection, NumaKindServesBlocks) {
    MFF::IAllocator* numa = GetAllocator(2, false);
    ASSERT_NE(numa, nullptr);
    EXPECT_EQ(GetAllocator(2, true), numa);
    void* block = numa->Allocate(4096);
    ASSERT_NE(block, nullptr);
    // Writing the last byte shows that the block is usable over its full 4096 bytes.
    static_cast<uint8_t*>(block)[4095] = 1;
    numa->Free(block);
}

TEST(PlainAllocators, SimpleAndAlignedSizes) {
    SimpleAllocator simple;
    void* block = simple.Allocate(0);
    ASSERT_NE(block, nullptr);
#if defined(HALVIK_SANITIZED)
    // The exact size can be checked only in a sanitized build, because an ordinary malloc may
    // round the usable size up. A request for 0 bytes becomes one of 16 here.
    EXPECT_EQ(malloc_usable_size(block), 16u);
#endif
    simple.Free(block);
    simple.Free(nullptr);

    AlignedAllocator aligned;
    // Unlike the simple allocator, this one answers a zero size with null.
    EXPECT_EQ(aligned.Allocate(0), nullptr);
    // 33 is no multiple of 16, so the alignment cannot come from the size alone.
    void* alignedBlock = aligned.Allocate(33);
    ASSERT_NE(alignedBlock, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(alignedBlock) % 16, 0u);
    aligned.Free(alignedBlock);
    aligned.Free(nullptr);
}

TEST(PlainAllocators, TestAllocatorGivesExactBlocksAndDistinctEmptyOnes) {
    TestAllocator test;
    void* a = test.Allocate(0);
    void* b = test.Allocate(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    void* c = test.Allocate(100);
#if defined(HALVIK_SANITIZED)
    EXPECT_EQ(malloc_usable_size(c), 100u);
#endif
    test.Free(a);
    test.Free(b);
    test.Free(c);
}

TEST(StlNumaAllocator, ContainersKeepTheirAllocator) {
    NumaVector<int> values;
    for (int i = 0; i < 1000; ++i) values.push_back(i);
    EXPECT_EQ(values[999], 999);
    // The container must hold the instance that the selection gives for containers, which can
    // differ from the one for plain blocks.
    EXPECT_EQ(values.get_allocator().RawAllocator(), GetAllocator(GetAllocatorKind(), true));
    NumaString text(200, 'x');
    EXPECT_EQ(text.size(), 200u);
}

TEST(TlsHeapAllocator, BlockFreedOnAnotherThreadGoesBackToItsHeap) {
    TlsHeapLockFreeAllocator allocator;
    // The count covers the whole process, so only the difference from this baseline means
    // anything.
    const std::size_t heapsBefore = linuxhost::LivePrivateHeaps();
    void* block = nullptr;
    std::thread owner([&] { block = allocator.Allocate(64); });
    owner.join();
    // The owner has ended; its heap lives on while its block is in use.
    EXPECT_EQ(linuxhost::LivePrivateHeaps(), heapsBefore + 1);
    std::thread other([&] { allocator.Free(block); });
    other.join();
    // Freeing the last block of an ended thread also releases that thread's heap, even though
    // another thread does it.
    EXPECT_EQ(linuxhost::LivePrivateHeaps(), heapsBefore);
}

TEST(TlsHeapAllocator, WrongAndDoubleFreesThrow) {
    TlsHeapLockFreeAllocator allocator;
    void* block = allocator.Allocate(16);
    allocator.Free(block);
    // A try block is used instead of EXPECT_THROW because the message is checked too.
    try {
        allocator.Free(block);
        FAIL() << "double free accepted";
    } catch (const tls_heap::WrongAllocatorException& error) {
        EXPECT_STREQ(error.what(), "An attempt to free up memory with an incorrect allocator");
    }
    void* foreign = SimpleAllocator::Instance()->Allocate(8);
    EXPECT_THROW(allocator.Free(foreign), tls_heap::WrongAllocatorException);
    SimpleAllocator::Instance()->Free(foreign);
    EXPECT_NO_THROW(allocator.Free(nullptr));
}

TEST(TlsHeapAllocator, ThreadThatNeverAllocatesMakesNoHeap) {
    TlsHeapLockFreeAllocator allocator;
    const std::size_t heapsBefore = linuxhost::LivePrivateHeaps();
    std::thread idle([&] { allocator.Free(nullptr); });
    idle.join();
    EXPECT_EQ(linuxhost::LivePrivateHeaps(), heapsBefore);
}

TEST(TlsHeapAllocator, ManyThreadsAllocateAndFreeAcross) {
    TlsHeapLockFreeAllocator allocator;
    // Thread t owns slots t * 200 to t * 200 + 199, so the threads never write to the same slot.
    std::vector<void*> blocks(8 * 200, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) blocks[t * 200 + i] = allocator.Allocate(32 + i);
        });
    }
    // All owners have ended before the first free, so every block goes back to the heap of a
    // finished thread.
    for (auto& thread : threads) thread.join();
    threads.clear();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Free the blocks of the next thread.
            const int from = ((t + 1) % 8) * 200;
            for (int i = 0; i < 200; ++i) allocator.Free(blocks[from + i]);
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
