#pragma once
// The garbage-collector thread of the caching allocators: runs a pass at once and then once per
// period (wall clock) until stopped; a stop wakes it from its wait.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace multithreading {

class CollectorThread {
public:
    CollectorThread() = default;
    ~CollectorThread() { Stop(); }
    CollectorThread(const CollectorThread&) = delete;
    CollectorThread& operator=(const CollectorThread&) = delete;

    // Starts the thread, named `name` for a debugger; at most once.
    void Start(std::string name, int32_t periodSeconds, std::function<void()> pass);
    // Sets the stop flag, wakes the thread and joins it. Idempotent.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

private:
    void Loop(const std::string& name, int32_t periodSeconds, const std::function<void()>& pass);

    std::thread m_thread;
    std::mutex m_stopLock;
    std::condition_variable m_stopCondition;
    bool m_stop = false;
};

}  // namespace multithreading
