#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "processglobals/lockfree_map.h"

namespace {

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
    EXPECT_EQ(alive.load(), 0);
}

TEST(LockFreeMap, ExtractOnlyThreadAttachesAndDetaches)
{
    int block = 0;
    Map().insert(&block, std::make_shared<Owner>());
    std::shared_ptr<ITargetDeallocator> found;
    std::thread([&] { found = Map().extract(&block); }).join();
    EXPECT_TRUE(found);
}

// The thread pool grows well past libcds's sizing hint of 100 threads; all of them must attach
// and work at the same time.
TEST(LockFreeMap, MoreThreadsThanTheSizingHintWorkTogether)
{
    constexpr int kThreads = 260;
    constexpr int kBlocksPerThread = 200;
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
