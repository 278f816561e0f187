/*
 * Runs tasks on a fixed set of threads; one mutex and one condition variable cover the queue, the
 * slot count and the stop flag. post() takes a slot before it queues a task and the worker gives
 * it back after the task has ended, so queued and running tasks together do not outnumber the
 * threads. Stopping is final.
 */
#include "filesystem/catalogue/thread_pool.h"

#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_start.h"

thread_pool::thread_pool(std::size_t threads, NameThread name, std::function<void()>)
    : freeSlots(threads), totalSlots(threads), nameThread(std::move(name)) {
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers.push_back(linuxhost::StartThread([this, i] {
            const linuxhost::AlternateSignalStack signalStack;
            Work(i);
        }));
}

thread_pool::~thread_pool() {
    stop();
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

void thread_pool::stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

void thread_pool::post(std::function<void()> task) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return freeSlots > 0 || stopped; });
    if (stopped) return;
    --freeSlots;
    tasks.push_back(std::move(task));
    changed.notify_all();
}

void thread_pool::wait_until_idle() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return freeSlots == totalSlots || stopped; });
}

void thread_pool::Work(std::size_t index) {
    if (nameThread) nameThread(index);
    for (;;) {
        try {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopped || !tasks.empty(); });
                // Tasks still queued at a stop are dropped; one already running ends first.
                if (stopped) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                task();
            } catch (...) {
            }
            {
                std::lock_guard lock(mutex);
                ++freeSlots;
            }
            // Posters, idle waiters and workers share this condition variable, so notify_one could
            // wake the wrong kind.
            changed.notify_all();
        } catch (const std::system_error& error) {
            on_error(error);
        }
    }
}
