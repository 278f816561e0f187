/*
 * Checks how a trace channel hands appended texts to a sink that runs on another thread. The gated
 * sink holds that thread inside its first write, so a test decides what piles up meanwhile: texts
 * are joined into one write, and an append blocks when too much is pending. Destroying the channel
 * must still deliver what was appended. The last test tells the two kinds of tracer apart by the
 * type of callable they hold.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/logtracer.h"

namespace {

// A debugger stand-in whose first write blocks until the test opens the gate.
struct GatedSink {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool firstEntered = false;
    std::vector<std::string> writes;

    HalvikLog::ParrallelTraceChannel::Sink Make() {
        // The callable keeps a pointer to this object, so the sink has to be declared before the
        // channel and outlive it.
        return [this](const char* text) {
            std::unique_lock<std::mutex> guard(lock);
            if (!firstEntered) {
                firstEntered = true;
                changed.notify_all();
                // Waiting releases the lock, which lets WaitFirst and Open get in while the write
                // is held up. The text is recorded only after the gate opens.
                changed.wait(guard, [this] { return open; });
            }
            writes.emplace_back(text);
            changed.notify_all();
        };
    }
    void WaitFirst() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return firstEntered; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(ParrallelTraceChannelTest, TextsAppendedWhileBusyComeOutInOneWrite) {
    GatedSink sink;
    {
        HalvikLog::ParrallelTraceChannel channel(sink.Make());
        channel.Append("first\n");
        // Without this wait "second" could still join the first batch and the count of writes
        // would vary.
        sink.WaitFirst();
        channel.Append("second\n");
        channel.Append("third\n");
        sink.Open();
    }
    // The channel is gone by now, so its thread no longer touches the vector and it can be read
    // without the lock.
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[0], "first\n");
    // Joined texts get a newline between them on top of their own, hence the blank line.
    EXPECT_EQ(sink.writes[1], "second\n\nthird\n");
}

TEST(ParrallelTraceChannelTest, AppendWaitsWhileTooMuchIsPending) {
    GatedSink sink;
    HalvikLog::ParrallelTraceChannel channel(sink.Make());
    channel.Append("start");
    sink.WaitFirst();
    // This append returns although the sink is stuck; it is the 60000 characters it leaves pending
    // that make the next one wait.
    channel.Append(std::string(60000, 'p'));
    std::atomic<bool> done{false};
    std::thread appender([&] {
        channel.Append("late");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());  // still blocked: the trace thread has not taken the batch
    sink.Open();
    appender.join();
    EXPECT_TRUE(done.load());
}

TEST(ParrallelTraceChannelTest, DestroyingRightAfterAnAppendStillWrites) {
    std::vector<std::string> writes;
    std::mutex lock;
    {
        HalvikLog::ParrallelTraceChannel channel([&](const char* text) {
            std::lock_guard<std::mutex> guard(lock);
            writes.emplace_back(text);
        });
        channel.Append("last words");
    }
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "last words");
}

TEST(TracerTest, ValueOneIsTheDirectTracer) {
    auto direct = HalvikLog::MakeTracer(1);
    ASSERT_TRUE(direct);
    // target returns a pointer only if the std::function holds exactly this plain function pointer
    // type, so null means some other kind of callable.
    EXPECT_NE(direct.target<void (*)(const std::string&)>(), nullptr);
    auto parallel = HalvikLog::MakeTracer(0);
    EXPECT_EQ(parallel.target<void (*)(const std::string&)>(), nullptr);
}

}  // namespace
