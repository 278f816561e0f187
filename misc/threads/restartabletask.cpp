/*
 * Keeps at most one run of the body active: Trigger posts RunLoop to the pool or, during a run,
 * flags a repeat, and RunLoop goes round until no repeat is flagged. The mutex guards the three
 * state flags.
 */
#include "misc/threads/restartabletask.h"

namespace multithreading {

template <class Pool>
RestartableTask<Pool>::RestartableTask(Pool* pool_, Body body_, std::shared_ptr<TasksHolder> holder_)
    : pool(pool_), body(std::move(body_)), holder(std::move(holder_)) {}

template <class Pool>
RestartableTask<Pool>::~RestartableTask() {
    std::unique_lock lock(mutex);
    stopping = true;
    condition.wait(lock, [this] { return !running; });
}

template <class Pool>
bool RestartableTask<Pool>::IsRunning() {
    std::lock_guard lock(mutex);
    return running;
}

template <class Pool>
void RestartableTask<Pool>::Trigger() {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (running) {
            restartPending = true;
            keepRunning = false;
            return;
        }
        running = true;
    }
    // The posted closure owns the task, so it cannot be destroyed before RunLoop returns.
    auto self = this->shared_from_this();
    // Zero from Post is taken as refused; if running stayed true, later triggers would only flag a
    // repeat that no loop picks up.
    if (pool->Post([self] { self->RunLoop(); }, 0, holder) == 0) {
        std::lock_guard lock(mutex);
        running = false;
        condition.notify_all();
    }
}

template <class Pool>
void RestartableTask<Pool>::RunLoop() {
    Body run = body;
    for (;;) {
        keepRunning = true;
        try {
            run(keepRunning);
        } catch (...) {
            // A failed run ends like a finished one.
        }
        // Checking for a repeat and clearing running under one lock leaves no gap in which a
        // trigger could get lost.
        std::lock_guard lock(mutex);
        if (!stopping && restartPending) {
            restartPending = false;
            continue;
        }
        running = false;
        condition.notify_all();
        return;
    }
}

template class RestartableTask<GrowThreadPool>;

}  // namespace multithreading
