#pragma once
// One periodic task of the engine. A run is armed only after the previous one returned, so runs
// never overlap. Cancel empties the handler under the timer's mutex, so no run starts once it
// returned; Stop also waits for a run in progress. Each timer waits on a thread of its own, so
// nothing of it outlives the engine.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Halvik_FS {

class EngineTimer {
public:
    using Handler = std::function<void()>;

    EngineTimer() = default;
    ~EngineTimer();
    EngineTimer(const EngineTimer&) = delete;
    EngineTimer& operator=(const EngineTimer&) = delete;

    // Runs the handler once, `periodMs` from now, unless cancelled first.
    void Schedule(uint64_t periodMs, Handler handler);
    void Cancel();
    // Cancel, then wait until a run in progress has returned.
    void Stop();
    bool IsCancelled() const;

private:
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Handler m_handler;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_cancelled = false;
    std::thread m_thread;
};

}  // namespace Halvik_FS
