#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/named_mutex.h"
#include "platform/thread_names.h"
#include "platform/thread_priority.h"

namespace {

std::string KernelName(uint32_t threadId) {
    std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadNamesTest, KernelKeepsFifteenBytesAndTheTableTheWholeName) {
    std::thread([] {
        const uint32_t self = platform::CurrentThreadId();
        platform::NameThread(static_cast<uint32_t>(-1), "GlobalThreadsPool: 0001");
        EXPECT_EQ(KernelName(self), "GlobalThreadsPo");
        EXPECT_EQ(platform::ThreadName(self), "GlobalThreadsPool: 0001");
        platform::NameThread(static_cast<uint32_t>(-1), "");
        platform::NameThread(static_cast<uint32_t>(-1), nullptr);
        EXPECT_EQ(platform::ThreadName(self), "GlobalThreadsPool: 0001");
    }).join();
}

TEST(ThreadNamesTest, AnotherThreadCanBeNamedById) {
    std::atomic<uint32_t> id{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        id = platform::CurrentThreadId();
        while (!done) std::this_thread::yield();
    });
    while (id == 0) std::this_thread::yield();
    platform::NameThread(id, "LogWriter");
    EXPECT_EQ(KernelName(id), "LogWriter");
    done = true;
    worker.join();
}

TEST(ThreadPriorityTest, PriorityNumbersSurviveTheNiceMapping) {
    for (int32_t priority : {-15, -2, -1, 0, 1, 2, 15})
        EXPECT_EQ(platform::ThreadPriorityOfNiceOffset(platform::NiceOffsetOfThreadPriority(priority)), priority);
}

TEST(ThreadPriorityTest, LoweringOwnPriorityIsSeen) {
    std::thread([] {
        EXPECT_EQ(platform::GetThreadPriorityOf(static_cast<uint32_t>(-1)), 0);
        ASSERT_TRUE(platform::SetThreadPriorityOf(static_cast<uint32_t>(-1), -1));
        EXPECT_EQ(platform::GetThreadPriorityOf(static_cast<uint32_t>(-1)), -1);
    }).join();
}

TEST(NamedMutexTest, OwnerMayLockAgainAndOthersTimeOut) {
    const std::string name = "named-mutex-test-" + std::to_string(getpid());
    auto first = platform::NamedMutex::Open(name);
    auto second = platform::NamedMutex::Open(name);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Lock(std::chrono::milliseconds(0)), platform::MutexWait::Acquired);
    EXPECT_EQ(second->Lock(std::chrono::milliseconds(0)), platform::MutexWait::Acquired);  // same thread
    second->Unlock();
    std::thread([&] {
        auto other = platform::NamedMutex::Open(name);
        EXPECT_EQ(other->Lock(std::chrono::milliseconds(50)), platform::MutexWait::TimedOut);
    }).join();
    first->Unlock();
    std::thread([&] {
        auto other = platform::NamedMutex::Open(name);
        EXPECT_EQ(other->Lock(std::chrono::milliseconds(50)), platform::MutexWait::Acquired);
        other->Unlock();
    }).join();
    EXPECT_NE(platform::NamedMutex::SegmentName(name).find("-" + std::to_string(getuid()) + "-"), std::string::npos);
    platform::NamedMutex::Unlink(name);
}

}  // namespace
