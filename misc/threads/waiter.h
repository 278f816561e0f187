#pragma once
// Per-thread back-pressure waiter: a poster arms it, the pool thread that ran its task signals it.
#include <condition_variable>
#include <mutex>

namespace multithreading {

class Waiter {
public:
    void Arm();
    void Signal();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bDone = true;
};

}  // namespace multithreading
