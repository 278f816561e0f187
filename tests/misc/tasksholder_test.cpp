/*
 * Exercises a holder that tracks pending task ids, cancel actions and queued items, and a waiter
 * that blocks once armed. A holder test registers work through Push, AddCancelAction or Enqueue,
 * then watches counters captured by reference while Stop, Remove, CancelById or Dequeue acts on
 * it. Stop is the turning point: it waits for pending ids that are not its own caller's, runs what
 * is still registered and refuses later registrations.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "misc/threads/tasksholder.h"
#include "misc/threads/waiter.h"

namespace {

using multithreading::MakeTasksHolder;

TEST(TasksHolder, PushRefusedAfterStop) {
    auto holder = MakeTasksHolder();
    EXPECT_TRUE(holder->Push(1));
    holder->Remove(1);
    holder->Stop();
    EXPECT_FALSE(holder->Push(2));
    EXPECT_EQ(holder->PendingCount(), 0u);
    EXPECT_EQ(holder->AddCancelAction([] {}), 0u);
    EXPECT_FALSE(holder->Enqueue([] {}));
}

TEST(TasksHolder, OnEmptyRunsOnceAfterTheLastRemoveOfAStoppedHolder) {
    auto holder = MakeTasksHolder();
    int calls = 0;
    holder->SetOnEmpty([&] { ++calls; });
    holder->Push(1);
    holder->Push(2);
    // Stop from "inside" task 1: it must not wait for itself.
    holder->SetRunningTest([](uint64_t id) { return id == 1 || id == 2; });
    // Both pending ids count as running on the calling thread, so Stop returns with two ids left
    // and the callback falls to the Remove that takes out the last one.
    holder->Stop();
    EXPECT_EQ(calls, 0);
    holder->Remove(1);
    EXPECT_EQ(calls, 0);
    holder->Remove(2);
    EXPECT_EQ(calls, 1);
    // Id 3 was not pushed; removing it from the empty, stopped holder must not fire the callback
    // again.
    holder->Remove(3);
    EXPECT_EQ(calls, 1);
}

TEST(TasksHolder, RemoveBeforeStopDoesNotRunOnEmpty) {
    auto holder = MakeTasksHolder();
    int calls = 0;
    holder->SetOnEmpty([&] { ++calls; });
    holder->Push(1);
    holder->Remove(1);
    EXPECT_EQ(calls, 0);
    // The holder is already empty, so Stop itself has to run the callback, and the second Stop
    // must not repeat it.
    holder->Stop();
    EXPECT_EQ(calls, 1);
    holder->Stop();
    EXPECT_EQ(calls, 1);
}

TEST(TasksHolder, StopWaitsForRunningTasksThenCancelsTheRest) {
    auto holder = MakeTasksHolder();
    holder->Push(7);
    std::atomic<int> cancelled{0};
    const uint64_t wait = holder->AddCancelAction([&] { ++cancelled; });
    EXPECT_NE(wait, 0u);
    holder->Enqueue([&] { ++cancelled; });
    std::atomic<bool> removed{false};
    std::thread task([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before Remove, since Remove is what lets Stop go on; in the other order Stop could
        // return while the flag is still false.
        removed = true;
        holder->Remove(7);
    });
    holder->Stop();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(cancelled.load(), 2);
    task.join();
}

TEST(TasksHolder, StopCallsEveryCancelEvenWhenOneThrows) {
    auto holder = MakeTasksHolder();
    int cancelled = 0;
    // A thrower comes before a counter in both groups, so giving up at the first exception would
    // leave the count below 2.
    holder->AddCancelAction([] { throw std::system_error(std::make_error_code(std::errc::io_error), "cancel"); });
    holder->AddCancelAction([&] { ++cancelled; });
    holder->Enqueue([] { throw std::runtime_error("queued item"); });
    holder->Enqueue([&] { ++cancelled; });
    EXPECT_NO_THROW(holder->Stop());
    EXPECT_EQ(cancelled, 2);
}

TEST(TasksHolder, CancelActionsTakeAndCancel) {
    auto holder = MakeTasksHolder();
    int cancels = 0;
    const uint64_t first = holder->AddCancelAction([&] { ++cancels; });
    // Taking an action swaps its id for a new pending one, which the taker must Remove when done.
    const uint64_t running = holder->TakeCancelAction(first);
    EXPECT_NE(running, 0u);
    EXPECT_NE(running, first);
    EXPECT_TRUE(holder->IsPending(running));
    EXPECT_EQ(holder->TakeCancelAction(first), 0u);  // already taken
    holder->Remove(running);

    const uint64_t second = holder->AddCancelAction([&] { ++cancels; });
    holder->CancelById(second);
    EXPECT_EQ(cancels, 1);
    holder->CancelById(second);
    EXPECT_EQ(cancels, 1);
}

TEST(TasksHolder, IdentifiersComeFromOneIncreasingCounter) {
    const uint64_t a = multithreading::NextTaskId();
    const uint64_t b = multithreading::NextTaskId();
    EXPECT_GE(a, 1u);
    EXPECT_EQ(b, a + 1);
}

TEST(TasksHolder, DequeueHandsBackQueuedItemsInOrder) {
    auto holder = MakeTasksHolder();
    std::vector<int> order;
    holder->Enqueue([&] { order.push_back(1); });
    holder->Enqueue([&] { order.push_back(2); });
    // Dequeue hands back the callable and the second pair of parentheses runs it: item 1 runs
    // here, item 2 in Stop.
    holder->Dequeue()();
    holder->Stop();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(static_cast<bool>(holder->Dequeue()));
}

TEST(Waiter, ArmedWaiterReturnsAfterSignal) {
    multithreading::Waiter waiter;
    waiter.Wait();  // not armed: returns at once
    waiter.Arm();
    std::atomic<bool> signalled{false};
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        signalled = true;
        waiter.Signal();
    });
    waiter.Wait();
    EXPECT_TRUE(signalled.load());
    signaller.join();
}

}  // namespace
