/*
 * Exercises a memory resource that serves small requests from pools of equal-sized objects and the
 * rest from the heap, then the allocators that let standard containers draw on one shared
 * resource. The pool count is the visible sign of which route a request took. Blocks go back with
 * the size and alignment they were requested with, because the release is routed by those
 * arguments.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "misc/memory/greedyallocator.h"

using namespace multithreading;

namespace {

// Each test builds its own resource, so pool counts start from zero.
std::shared_ptr<GreedyAllocator> NewResource() { return std::make_shared<GreedyAllocator>(); }

}  // namespace

TEST(GreedyAllocator, RequestsShareThePoolOfTheirRoundedSize) {
    auto resource = NewResource();
    void* a = resource->allocate(20, 8);
    void* b = resource->allocate(24, 8);
    // With alignment 8, 20 bytes round up to 24, so both requests land in the same pool.
    EXPECT_EQ(resource->PoolCount(), 1u);
    // Neighbouring objects of one pool, the highest handed out first.
    EXPECT_EQ(static_cast<uint8_t*>(a) - static_cast<uint8_t*>(b), 24);
    void* c = resource->allocate(1024, 8);
    EXPECT_EQ(resource->PoolCount(), 2u);
    // The size limit is inclusive: 1024 bytes opened a pool, 1025 bytes does not.
    void* d = resource->allocate(1025, 8);
    EXPECT_EQ(resource->PoolCount(), 2u);
    resource->deallocate(d, 1025, 8);
    resource->deallocate(c, 1024, 8);
    resource->deallocate(b, 24, 8);
    resource->deallocate(a, 20, 8);
}

TEST(GreedyAllocator, TheHundredAndFirstObjectOpensASecondPool) {
    auto resource = NewResource();
    std::vector<void*> objects;
    for (int i = 0; i < 100; ++i) objects.push_back(resource->allocate(32, 8));
    EXPECT_EQ(resource->PoolCount(), 1u);
    void* extra = resource->allocate(32, 8);
    EXPECT_EQ(resource->PoolCount(), 2u);
    // A freed object of the first pool is the next one it hands out.
    resource->deallocate(objects[37], 32, 8);
    // This hands objects[37] out again, which is why the loop below may free the whole vector
    // without freeing that entry twice.
    EXPECT_EQ(resource->allocate(32, 8), objects[37]);
    resource->deallocate(extra, 32, 8);
    for (void* p : objects) resource->deallocate(p, 32, 8);
}

TEST(GreedyAllocator, FreeingAPooledObjectTwiceThrows) {
    auto resource = NewResource();
    void* p = resource->allocate(64, 8);
    resource->deallocate(p, 64, 8);
    EXPECT_THROW(resource->deallocate(p, 64, 8), std::bad_alloc);
}

TEST(GreedyAllocator, AFullTableSendsNewSizesToTheHeap) {
    auto resource = NewResource();
    std::vector<std::pair<void*, size_t>> blocks;
    // Alignment 1 keeps the sizes from being rounded together, so each one takes its own table
    // entry. With alignment 8, sizes 1 to 8 would share a pool and the table would not fill.
    for (size_t size = 1; size <= GreedyAllocator::kMaxPools; ++size) blocks.emplace_back(resource->allocate(size, 1), size);
    EXPECT_EQ(resource->PoolCount(), GreedyAllocator::kMaxPools);
    void* heap = resource->allocate(201, 1);
    EXPECT_EQ(resource->PoolCount(), GreedyAllocator::kMaxPools);
    // Same size again: still the heap, and back to the heap on release.
    void* heap2 = resource->allocate(201, 1);
    resource->deallocate(heap2, 201, 1);
    resource->deallocate(heap, 201, 1);
    for (auto [p, size] : blocks) resource->deallocate(p, size, 1);
}

TEST(GreedyAllocator, EqualOnlyToItself) {
    auto one = NewResource();
    auto other = NewResource();
    EXPECT_TRUE(one->is_equal(*one));
    EXPECT_FALSE(one->is_equal(*other));
    std::pmr::monotonic_buffer_resource foreign;
    // The argument arrives as a base class reference, so a resource of another type must compare
    // unequal too.
    EXPECT_FALSE(one->is_equal(foreign));
}

TEST(GreedyAllocator, OverAlignedRequestsStayOutOfThePools) {
    auto resource = NewResource();
    // The size alone would fit a pool; it is the alignment of 64 that keeps the request out.
    void* p = resource->allocate(64, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(resource->PoolCount(), 0u);
    resource->deallocate(p, 64, 64);
}

TEST(SharedMemoryResourceAllocator, ContainersShareOneResource) {
    std::shared_ptr<std::pmr::memory_resource> resource = MakeGreedyAllocator();
    using Alloc = SharedMemoryResourceAllocator<std::pair<const int, int>>;
    std::map<int, int, std::less<int>, Alloc> map{Alloc(resource)};
    std::set<int, std::less<int>, SharedMemoryResourceAllocator<int>> set{SharedMemoryResourceAllocator<int>(resource)};
    for (int i = 0; i < 500; ++i) {
        map[i] = i * 2;
        set.insert(i);
    }
    EXPECT_EQ(map.size(), 500u);
    EXPECT_EQ(map[250], 500);
    for (int i = 0; i < 500; i += 2) set.erase(i);
    EXPECT_EQ(set.size(), 250u);
    // A thousand nodes were live at once and a pool holds 100 objects, so one pool cannot have
    // been enough.
    EXPECT_GE(static_cast<GreedyAllocator&>(*resource).PoolCount(), 2u);
}

TEST(SharedMemoryResourceAllocator, NullResourceIsRefused) {
    try {
        SharedMemoryResourceAllocator<int> alloc(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Resource cannot be null");
    }
}

// The four sets are separate, but their nodes come from one resource. Each allocator therefore has
// to carry the same mutex; one lock per thread would guard nothing.
TEST(LockedResourceAllocator, GuardsOneResourceAcrossThreads) {
    auto resource = MakeGreedyAllocator();
    auto lock = std::make_shared<std::shared_mutex>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            using Alloc = LockedResourceAllocator<int>;
            std::set<int, std::less<int>, Alloc> set{Alloc(resource, lock)};
            for (int i = 0; i < 2000; ++i) set.insert(i);
            for (int i = 0; i < 2000; ++i) set.erase(i);
        });
    }
    // The threads use the resource and the lock by reference, so they must end before those go out
    // of scope.
    for (auto& t : threads) t.join();
}
