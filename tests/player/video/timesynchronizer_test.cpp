// The synchronizer of the source pins on a waitable clock over hand-stepped ticks: client
// positions through pauses, resumes and resets, the late frame that holds the time line back,
// and the fast path's turn waits. Nothing sleeps in real time.
#include "player/src/video/timesynchronizer.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manual_ticks.h"
#include "player/src/video/clock.h"
#include "player/src/video/waitableclock.h"
#include "clock_passes.h"

namespace {

using filters::TimeSynchronizer;

class TimeSynchronizerTest : public testing::Test {
protected:
    TimeSynchronizerTest() {
        m_sync.AddClient();
        m_sync.AddClient();
    }

    // Pausing every client releases the pins on the clock and those waiting for their turn.
    ~TimeSynchronizerTest() override {
        for (int i = 0; i < static_cast<int>(m_sync.GetClientCount()); ++i) {
            m_sync.Resume(i);
            m_sync.Pause(i);
        }
        for (auto& f : m_futures) f.wait();
    }

    // Runs `body` on a thread of its own.
    std::shared_future<void> Start(std::function<void()> body) {
        auto future = std::async(std::launch::async, std::move(body)).share();
        m_futures.push_back(future);
        return future;
    }

    uint64_t Passes() { return PassesOf(*m_clock); }

    // Starts pins that block on the clock, one by one, each due sooner than the one before, so
    // that each wakes the timer; returns once the timer has set its sleep by all of them.
    std::vector<std::shared_future<void>> StartOnClock(std::vector<std::function<void()>> bodies) {
        std::vector<std::shared_future<void>> started;
        for (auto& body : bodies) {
            const uint64_t before = Passes();
            started.push_back(Start(std::move(body)));
            const std::size_t n = started.size();
            m_clock->WaitForPass([&](uint64_t p, std::size_t waiters) { return p > before && waiters == n; });
        }
        return started;
    }

    // Moves the ticks on and waits for the clock's timer to pass over the new time.
    void Step(uint32_t ms) {
        const uint64_t before = Passes();
        m_ticks->Advance(ms);
        m_clock->WaitForPass([&](uint64_t p, std::size_t) { return p > before; });
    }

    bool Waiting(int index) {
        auto client = m_sync.GetClient(index);
        std::lock_guard lock(client->m_mutex);
        return client->m_bWaiting;
    }

    // A thread in WaitTurn has set its flag under the client's mutex and released it only by
    // entering its wait, so seeing the flag means the thread waits.
    void UntilWaiting(int index) {
        while (!Waiting(index)) std::this_thread::yield();
    }

    std::shared_ptr<ManualTicks> m_ticks = std::make_shared<ManualTicks>(10'000);
    std::shared_ptr<utils::WaitableClock> m_clock = std::make_shared<utils::WaitableClock>(nullptr, m_ticks);
    TimeSynchronizer m_sync{m_clock, m_ticks};
    std::vector<std::shared_future<void>> m_futures;
};

TEST_F(TimeSynchronizerTest, ClientsStartPausedAndTheClockDisabled) {
    EXPECT_EQ(m_sync.GetClientCount(), 2u);
    EXPECT_TRUE(m_sync.IsPaused(0));
    EXPECT_TRUE(m_sync.IsPaused(1));
    EXPECT_EQ(m_sync.GetClient(1)->m_nIndex, 1);
    EXPECT_EQ(m_sync.GetClient(2), nullptr);
    EXPECT_EQ(m_sync.GetOffset(), 10'000);
    EXPECT_EQ(m_sync.GetBase(), 0);
    m_clock->WaitUntil(1'000'000);  // disabled: at once
}

// One step of a script: an operation on a client (or a tick advance), then the positions of
// both clients and the offset's move since the start.
enum class Op { Advance, Pause, Resume, Reset };
struct ScriptStep {
    Op op;
    int arg;  // ms for Advance, else the client index
    int64_t base;
    bool changed;  // what Pause or Resume answered
    int64_t position0, position1;
    int64_t offsetMoved;
};
struct Script {
    const char* name;
    std::vector<ScriptStep> steps;
};

TEST_F(TimeSynchronizerTest, ClientPositionsThroughPausesResumesAndResets) {
    const Script scripts[] = {
        {"play and pause client 0",
         {{Op::Resume, 0, 0, true, 0, 0, 0},
          {Op::Advance, 300, 0, false, 300, 0, 0},
          {Op::Pause, 0, 0, true, 300, 300, 0},
          {Op::Advance, 500, 0, false, 300, 300, 0},  // paused: the time line stands still
          {Op::Resume, 0, 0, true, 300, 0, 500},  // client 1's stored pause time now lies before the offset
          {Op::Advance, 40, 0, false, 340, 0, 500}}},
        {"client 1 follows the clock while it plays",
         {{Op::Resume, 0, 0, true, 0, 0, 0},
          {Op::Resume, 1, 0, true, 0, 0, 0},
          {Op::Advance, 100, 0, false, 100, 100, 0},
          {Op::Pause, 1, 0, true, 100, 0, 0},  // a paused client reads client 0's pause time
          {Op::Advance, 100, 0, false, 200, 0, 0},
          {Op::Resume, 1, 0, true, 200, 200, 0}}},
        {"pausing twice and resuming twice change nothing",
         {{Op::Pause, 0, 0, false, 0, 0, 0},
          {Op::Resume, 0, 0, true, 0, 0, 0},
          {Op::Resume, 0, 0, false, 0, 0, 0},
          {Op::Advance, 70, 0, false, 70, 0, 0},
          {Op::Pause, 0, 0, true, 70, 70, 0},
          {Op::Pause, 0, 0, false, 70, 70, 0}}},
        {"a reset of client 0 restarts the time line at its base",
         {{Op::Resume, 0, 0, true, 0, 0, 0},
          {Op::Advance, 250, 0, false, 250, 0, 0},
          {Op::Reset, 1, 9000, false, 250, 0, 0},  // other clients: nothing
          {Op::Reset, 0, 9000, false, 0, 0, 250},
          {Op::Advance, 60, 0, false, 60, 0, 250}}},
    };
    for (const Script& script : scripts) {
        auto ticks = std::make_shared<ManualTicks>(10'000);
        auto clock = std::make_shared<utils::WaitableClock>(nullptr, ticks);
        TimeSynchronizer sync(clock, ticks);
        sync.AddClient();
        sync.AddClient();
        const int64_t offset = sync.GetOffset();
        int index = 0;
        for (const ScriptStep& s : script.steps) {
            const std::string where = std::string(script.name) + ", step " + std::to_string(index++);
            switch (s.op) {
                case Op::Advance: ticks->Advance(static_cast<uint32_t>(s.arg)); break;
                case Op::Pause: EXPECT_EQ(sync.Pause(s.arg), s.changed) << where; break;
                case Op::Resume: EXPECT_EQ(sync.Resume(s.arg), s.changed) << where; break;
                case Op::Reset:
                    sync.Reset(s.arg, s.base);
                    EXPECT_EQ(sync.GetBase(), s.arg == 0 ? s.base : 0) << where;
                    break;
            }
            EXPECT_EQ(sync.GetClientPosition(0), s.position0) << where;
            EXPECT_EQ(sync.GetClientPosition(1), s.position1) << where;
            EXPECT_EQ(sync.GetOffset() - offset, s.offsetMoved) << where;
        }
    }
}

TEST_F(TimeSynchronizerTest, AFrameDueLaterBlocksUntilTheClockReachesIt) {
    m_sync.Resume(0);
    auto shown = StartOnClock({[this] { m_sync.WaitNormal(0, 50, 90, false); }}).front();
    EXPECT_TRUE(m_sync.IsNormalMode());
    Step(16);
    Step(16);
    Step(16);
    EXPECT_EQ(m_sync.GetClientPosition(0), 48);
    EXPECT_EQ(shown.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    Step(2);
    shown.wait();
    auto client = m_sync.GetClient(0);
    std::lock_guard lock(m_sync.GetLock());
    EXPECT_EQ(client->m_nTime, 50);
    EXPECT_EQ(client->m_nNext, 90);
    EXPECT_FALSE(client->m_bEnded);
}

TEST_F(TimeSynchronizerTest, ALateFrameHoldsTheWholeTimeLineBack) {
    m_sync.Resume(0);
    m_sync.Resume(1);
    m_ticks->Advance(140);
    const int64_t offset = m_sync.GetOffset();
    // Due at 100, shown at 140: 40 ms late at rate 1.
    m_sync.WaitNormal(0, 100, 140, false);
    EXPECT_EQ(m_sync.GetOffset(), offset + 40);
    EXPECT_EQ(m_sync.GetClientPosition(0), 100);
    EXPECT_EQ(m_sync.GetClientPosition(1), 100);  // every pin shifts with it
    // A frame on time moves nothing; neither does time 0.
    m_sync.WaitNormal(1, 100, 140, false);
    m_sync.WaitNormal(1, 0, 40, false);
    EXPECT_EQ(m_sync.GetOffset(), offset + 40);
}

TEST_F(TimeSynchronizerTest, PausingClient1LeavesTheClockRunningAndPausingClient0ReleasesEveryPin) {
    m_sync.Resume(0);
    m_sync.Resume(1);
    auto pins = StartOnClock({[this] { m_sync.WaitNormal(1, 6000, 6040, false); },
                              [this] { m_sync.WaitNormal(0, 5000, 5040, false); }});
    auto& pin0 = pins[1];
    auto& pin1 = pins[0];
    m_sync.Pause(1);
    Step(16);
    EXPECT_EQ(m_sync.GetClientPosition(0), 16);
    EXPECT_EQ(pin0.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(pin1.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    m_sync.Pause(0);
    pin0.wait();
    pin1.wait();
    EXPECT_FALSE(m_sync.IsNormalMode());
    EXPECT_EQ(m_sync.GetClientPosition(0), 16);
}

TEST_F(TimeSynchronizerTest, ANormalFrameWakesTheEarliestRunningClient) {
    m_sync.Resume(0);
    m_sync.Resume(1);
    auto turn = Start([this] { m_sync.WaitTurn(*m_sync.GetClient(1)); });
    UntilWaiting(1);
    // Client 1 (time 0) is behind client 0's frame at 0 + 40: it is woken at once.
    m_ticks->Advance(40);
    m_sync.WaitNormal(0, 40, 80, false);
    turn.wait();
    EXPECT_FALSE(Waiting(1));
}

TEST_F(TimeSynchronizerTest, ATurnWaitEndsAfter200Ms) {
    m_sync.Resume(1);
    auto turn = Start([this] { m_sync.WaitTurn(*m_sync.GetClient(1)); });
    UntilWaiting(1);
    m_ticks->Advance(199);
    EXPECT_EQ(turn.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(Waiting(1));
    m_ticks->Advance(1);
    turn.wait();
    EXPECT_FALSE(Waiting(1));
}

TEST_F(TimeSynchronizerTest, APausedOrEndedClientNeverWaitsForItsTurn) {
    m_sync.WaitTurn(*m_sync.GetClient(1));  // paused
    m_sync.Resume(1);
    EXPECT_TRUE(m_sync.EndClient(1));
    EXPECT_FALSE(m_sync.EndClient(1));
    m_sync.WaitTurn(*m_sync.GetClient(1));
}

TEST_F(TimeSynchronizerTest, TheFastPathWaitsForALaggardAndGoesOnWhenItCatchesUp) {
    m_clock->SetRate(4.0);
    m_sync.Resume(0);
    m_sync.Resume(1);
    m_ticks->Advance(50);  // clock at 200
    // Client 1 showed a frame at 20 whose successor is at 60.
    m_sync.WaitFast(1, 20, 60, false);
    EXPECT_FALSE(m_sync.IsNormalMode());
    EXPECT_EQ(m_sync.GetPosition(), 200);
    // Client 0 shows 180 while client 1's next frame (60) lags behind the released position.
    auto ahead = Start([this] { m_sync.WaitFast(0, 180, 220, false); });
    UntilWaiting(0);
    // Client 1 catches up with a frame at 190: nobody lags, so it wakes client 0.
    m_sync.WaitFast(1, 190, 230, false);
    ahead.wait();
    EXPECT_FALSE(Waiting(0));
}

TEST_F(TimeSynchronizerTest, TheFastPathLetsAPinGoOnAfter200MsWhenNobodyWakesIt) {
    m_clock->SetRate(2.0);
    m_sync.Resume(0);
    m_sync.Resume(1);
    m_ticks->Advance(100);  // clock at 200
    m_sync.WaitFast(1, 10, 30, false);  // released up to 200
    // Client 1's next frame (30) lies behind the released position: client 0 waits for it.
    auto ahead = Start([this] { m_sync.WaitFast(0, 190, 230, false); });
    UntilWaiting(0);
    m_ticks->Advance(199);
    EXPECT_EQ(ahead.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    m_ticks->Advance(1);
    ahead.wait();
}

TEST_F(TimeSynchronizerTest, AFastFrameBehindTheReleasedPositionWaitsForNobody) {
    m_clock->SetRate(2.0);
    m_sync.Resume(0);
    m_sync.Resume(1);
    m_ticks->Advance(100);
    m_sync.WaitFast(1, 10, 30, false);
    m_sync.WaitFast(0, 150, 190, false);  // its next frame is still behind 200
    EXPECT_EQ(m_sync.GetPosition(), 200);
}

TEST_F(TimeSynchronizerTest, AnEndedClientIsNotWaitedFor) {
    m_sync.Resume(0);
    m_sync.Resume(1);
    m_ticks->Advance(100);
    m_sync.WaitFast(1, 10, 30, false);
    m_sync.EndClient(1);
    // Client 1 would lag, but its source has ended: client 0 goes straight on.
    m_sync.WaitFast(0, 90, 130, false);
    EXPECT_EQ(m_sync.GetPosition(), 100);
}

TEST(TimeSynchronizerOwnClock, MakesAWaitableClockWhenNoneIsGiven) {
    auto ticks = std::make_shared<ManualTicks>(777);
    TimeSynchronizer sync(nullptr, ticks);
    ASSERT_NE(sync.GetClock(), nullptr);
    EXPECT_EQ(sync.GetClock()->GetTime(), 777);
    EXPECT_EQ(sync.GetOffset(), 777);
    EXPECT_EQ(sync.AddClient(), 0);
    sync.Resume(0);
    ticks->Advance(23);
    EXPECT_EQ(sync.GetClientPosition(0), 23);
}

}  // namespace
