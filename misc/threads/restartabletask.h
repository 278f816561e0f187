#pragma once
// A body that runs on a thread pool when triggered. A trigger during a run asks the body to finish
// early (keepRunning turns false) and runs it once more afterwards; further triggers during the
// same run add nothing.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "misc/threads/growthreadpool.h"
#include "misc/threads/tasksholder.h"

namespace multithreading {

template <class Pool>
class RestartableTask : public std::enable_shared_from_this<RestartableTask<Pool>> {
public:
    using Body = std::function<void(std::atomic<bool>& keepRunning)>;

    RestartableTask(Pool* pool, Body body, std::shared_ptr<TasksHolder> holder);
    ~RestartableTask();
    RestartableTask(const RestartableTask&) = delete;
    RestartableTask& operator=(const RestartableTask&) = delete;

    void Trigger();
    bool IsRunning();

    // A trigger callable that keeps the task alive.
    static std::function<void()> MakeTrigger(const std::shared_ptr<RestartableTask>& task) {
        return [task] { task->Trigger(); };
    }

private:
    void RunLoop();

    Pool* pool;
    Body body;
    std::mutex mutex;
    std::condition_variable condition;
    bool running = false;
    bool restartPending = false;
    bool stopping = false;
    std::atomic<bool> keepRunning{true};
    std::shared_ptr<TasksHolder> holder;
};

extern template class RestartableTask<GrowThreadPool>;

}  // namespace multithreading
