/*
 * Exercises the lock-free map from block addresses to their owners, from one thread and from many.
 * Tests insert shared owners, extract them and use reference counts or a live counter to see when
 * the map lets go. Most share one map, so each takes out what it put in. Threads attach to libcds
 * either through their first map call or explicitly through the container manager.
 */
#include <cds/threading/model.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "processglobals/lockfree_map.h"

namespace {

// Counts its live instances in an outside counter, which must outlive it; without a counter it is
// just a distinct owner to compare.
class Owner : public ITargetDeallocator {
public:
    explicit Owner(std::atomic<int>* alive = nullptr) : m_pAlive(alive)
    {
        if (m_pAlive)
            ++*m_pAlive;
    }
    ~Owner() override
    {
        if (m_pAlive)
            --*m_pAlive;
    }
    void Deallocate(void*) override {}

private:
    std::atomic<int>* m_pAlive;
};

// The keys are often addresses of stack variables, which a later test may get again, so an entry
// left behind here could be mistaken for that test's own.
LockFreeUnorderedMapHandle& Map()
{
    static LockFreeUnorderedMapHandle map;
    return map;
}

TEST(LockFreeMap, SecondInsertKeepsTheFirstValue)
{
    int block = 0;
    auto first = std::make_shared<Owner>();
    auto second = std::make_shared<Owner>();
    Map().insert(&block, first);
    Map().insert(&block, second);
    // The refused insert must not keep a reference to the second owner.
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(Map().extract(&block), first);
    EXPECT_EQ(Map().extract(&block), nullptr);
}

TEST(LockFreeMap, ExtractOfUnknownAddressIsEmpty)
{
    int block = 0;
    EXPECT_EQ(Map().extract(&block), nullptr);
}

TEST(LockFreeMap, OwnerLivesWhileMappedAndGoesAfterExtract)
{
    std::atomic<int> alive{0};
    int block = 0;
    Map().insert(&block, std::make_shared<Owner>(&alive));
    EXPECT_EQ(alive.load(), 1);
    {
        auto owner = Map().extract(&block);
        ASSERT_TRUE(owner);
        EXPECT_EQ(alive.load(), 1);
    }
    // Extract hands over the map's reference, so the owner dies with the local pointer and not at
    // some later clean-up.
    EXPECT_EQ(alive.load(), 0);
}

// Built before the thread's first map call, so it goes down after the thread's attachment.
struct AttachmentAtThreadEnd {
    ~AttachmentAtThreadEnd() { *m_pAttached = cds::threading::Manager::isThreadAttached(); }
    bool* m_pAttached = nullptr;
};

TEST(LockFreeMap, ExtractOnlyThreadAttachesAndDetaches)
{
    int block = 0;
    Map().insert(&block, std::make_shared<Owner>());
    std::shared_ptr<ITargetDeallocator> found;
    bool attachedBefore = true, attachedAfter = false, attachedAtEnd = true;
    std::thread([&] {
        // Must be constructed before the extract below: thread-local objects are destroyed in
        // reverse order, so its destructor then sees the state after the detachment.
        thread_local AttachmentAtThreadEnd atEnd;
        atEnd.m_pAttached = &attachedAtEnd;
        attachedBefore = cds::threading::Manager::isThreadAttached();
        found = Map().extract(&block);
        attachedAfter = cds::threading::Manager::isThreadAttached();
    }).join();
    EXPECT_TRUE(found);
    EXPECT_FALSE(attachedBefore);
    EXPECT_TRUE(attachedAfter);
    EXPECT_FALSE(attachedAtEnd);
}

// Heap blocks are 16-byte or page aligned; such addresses must spread over the buckets and all
// come back with their own owners.
TEST(LockFreeMap, PageAlignedAddressesComeBackWithTheirOwners)
{
    // These addresses are only keys and are never dereferenced. Block 2, for example, is
    // 0x7f0000002000, and the low 12 bits are zero in all of them.
    constexpr uintptr_t kBase = uintptr_t{0x7f0000000000};
    constexpr int kBlocks = 4096;
    std::vector<std::shared_ptr<ITargetDeallocator>> owners;
    owners.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        owners.push_back(std::make_shared<Owner>());
        Map().insert(reinterpret_cast<const void*>(kBase + uintptr_t(i) * 4096), owners.back());
    }
    int wrong = 0;
    for (int i = kBlocks - 1; i >= 0; --i)
        if (Map().extract(reinterpret_cast<const void*>(kBase + uintptr_t(i) * 4096)) != owners[size_t(i)])
            ++wrong;
    EXPECT_EQ(wrong, 0);
    for (const auto& owner : owners)
        EXPECT_EQ(owner.use_count(), 1);
}

// The thread pool grows well past libcds's sizing hint of 100 threads; all of them must attach
// and work at the same time.
TEST(LockFreeMap, MoreThreadsThanTheSizingHintWorkTogether)
{
    constexpr int kThreads = 260;
    constexpr int kBlocksPerThread = 200;
    // Holds every thread until all 260 are attached, so the attachments really exist side by side.
    std::barrier allAttached(kThreads);
    std::atomic<int> alive{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto manager = CreateCdsContainerManager();
            manager->AttachThread();
            std::vector<int> blocks(kBlocksPerThread);
            allAttached.arrive_and_wait();
            // Later rounds insert the same addresses again, so an extracted key must be usable at
            // once.
            for (int round = 0; round < 3; ++round) {
                for (int& block : blocks)
                    Map().insert(&block, std::make_shared<Owner>(&alive));
                for (int& block : blocks)
                    if (!Map().extract(&block))
                        ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(alive.load(), 0);
}

TEST(LockFreeMap, HandleCanBeDestroyedWithEntries)
{
    std::atomic<int> alive{0};
    int blocks[4];
    {
        LockFreeUnorderedMapHandle map;
        for (int& block : blocks)
            map.insert(&block, std::make_shared<Owner>(&alive));
        EXPECT_EQ(alive.load(), 4);
    }
    EXPECT_EQ(alive.load(), 0);
}

}  // namespace
