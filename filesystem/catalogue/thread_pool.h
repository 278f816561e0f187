#pragma once
// A fixed-size pool of worker threads fed through a task queue, with as many task slots as
// threads: post() waits for a free slot.
// Kept apart from the global pool: a pass needs one thread per drive at once and a hung network
// drive may hold its thread for long, which the shared, slowly growing global pool cannot give.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

class thread_pool {
public:
    using NameThread = std::function<void(std::size_t index)>;

    thread_pool(std::size_t threads, NameThread nameThread, std::function<void()> unused);
    virtual ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Waits for a free slot; a stopped pool takes nothing.
    void post(std::function<void()> task);
    void wait_until_idle();
    std::size_t thread_count() const { return workers.size(); }
    void stop();

protected:
    // A system error that escaped a worker's loop; the worker goes on.
    virtual void on_error(const std::system_error& error) {}

private:
    void Work(std::size_t index);

    std::size_t freeSlots;
    std::size_t totalSlots;
    bool stopped = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    NameThread nameThread;
    std::vector<std::thread> workers;
};
