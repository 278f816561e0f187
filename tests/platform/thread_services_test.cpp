/*
 * Checks thread names, thread priorities and named mutexes against the running Linux kernel. Tests
 * that rename a thread or lower its priority do so on a short-lived thread, which leaves the test
 * runner's own thread as it was. The mutex test opens several objects on one name and shows that
 * ownership goes by thread, not by object.
 */
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads/named_mutex.h"
#include "platform/threads/thread_names.h"
#include "platform/threads/thread_priority.h"

namespace {

// The entry under /proc/self/task exists only while the thread runs. For a thread that has ended
// the stream does not open and the result is empty, so callers must keep the thread alive.
std::string KernelName(uint32_t threadId) {
    std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadNamesTest, KernelKeepsFifteenBytesAndTheTableTheWholeName) {
    std::thread([] {
        const uint32_t self = linuxhost::CurrentThreadId();
        SetThreadName(static_cast<uint32_t>(-1), "GlobalThreadsPool: 0001");
        // The kernel keeps 16 bytes for a thread name including the terminating zero, which leaves
        // 15: "GlobalThreadsPo".
        EXPECT_EQ(KernelName(self), "GlobalThreadsPo");
        EXPECT_EQ(linuxhost::ThreadName(self), "GlobalThreadsPool: 0001");
        // An empty or null name is ignored, and the earlier name stays in the table.
        SetThreadName(static_cast<uint32_t>(-1), "");
        SetThreadName(static_cast<uint32_t>(-1), nullptr);
        EXPECT_EQ(linuxhost::ThreadName(self), "GlobalThreadsPool: 0001");
    }).join();
}

TEST(ThreadNamesTest, AnotherThreadCanBeNamedById) {
    std::atomic<uint32_t> id{0};
    // Holds the worker in its loop until its name has been read from /proc.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        id = linuxhost::CurrentThreadId();
        while (!done) std::this_thread::yield();
    });
    while (id == 0) std::this_thread::yield();
    SetThreadName(id, "LogWriter");
    EXPECT_EQ(KernelName(id), "LogWriter");
    done = true;
    worker.join();
}

TEST(ThreadPriorityTest, PriorityNumbersSurviveTheNiceMapping) {
    // Each of the seven levels needs a nice offset of its own; if two shared one, the way back
    // could not tell them apart.
    for (int32_t priority : {-15, -2, -1, 0, 1, 2, 15})
        EXPECT_EQ(linuxhost::ThreadPriorityOfNiceOffset(linuxhost::NiceOffsetOfThreadPriority(priority)), priority);
}

TEST(ThreadPriorityTest, LoweringOwnPriorityIsSeen) {
    // Linux keeps the nice value per thread, and raising it again may need a privilege, so the
    // lowered thread simply ends.
    std::thread([] {
        EXPECT_EQ(linuxhost::GetThreadPriorityOf(static_cast<uint32_t>(-1)), 0);
        ASSERT_TRUE(linuxhost::SetThreadPriorityOf(static_cast<uint32_t>(-1), -1));
        EXPECT_EQ(linuxhost::GetThreadPriorityOf(static_cast<uint32_t>(-1)), -1);
    }).join();
}

TEST(NamedMutexTest, OwnerMayLockAgainAndOthersTimeOut) {
    // The process id keeps test runs that go on at the same time from meeting on one mutex.
    const std::string name = "named-mutex-test-" + std::to_string(getpid());
    auto first = linuxhost::NamedMutex::Open(name);
    auto second = linuxhost::NamedMutex::Open(name);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Lock(std::chrono::milliseconds(0)), linuxhost::MutexWait::Acquired);
    // Two locks need two unlocks: after second->Unlock() this thread still owns the mutex, so the
    // other thread times out after 50 ms. Only first->Unlock() lets the next thread in.
    EXPECT_EQ(second->Lock(std::chrono::milliseconds(0)), linuxhost::MutexWait::Acquired);  // same thread
    second->Unlock();
    std::thread([&] {
        auto other = linuxhost::NamedMutex::Open(name);
        EXPECT_EQ(other->Lock(std::chrono::milliseconds(50)), linuxhost::MutexWait::TimedOut);
    }).join();
    first->Unlock();
    std::thread([&] {
        auto other = linuxhost::NamedMutex::Open(name);
        EXPECT_EQ(other->Lock(std::chrono::milliseconds(50)), linuxhost::MutexWait::Acquired);
        other->Unlock();
    }).join();
    // The user id is part of the segment name, so the same mutex name used by two users leads to
    // two segments.
    EXPECT_NE(linuxhost::NamedMutex::SegmentName(name).find("-" + std::to_string(getuid()) + "-"), std::string::npos);
    linuxhost::NamedMutex::Unlink(name);
}

}  // namespace
