#include "misc/threads/growthreadpool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <boost/thread/thread.hpp>

#include "misc/base/loghook.h"
#include "misc/threads/threadlib_env.h"
#include "platform/threads/thread_start.h"
#include "platform/threads/thread_names.h"

namespace multithreading {
namespace {

// The pool whose worker or observer the calling thread is.
thread_local const GrowThreadPool* t_ownPool = nullptr;

std::string WorkerName(const std::string& pool, size_t index) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: %04d", pool.c_str(), static_cast<int>(index));
    return text;
}

}  // namespace

GrowThreadPool::GrowThreadPool(std::shared_ptr<ThreadsPerformanceCalculator> calculator_, std::string name_,
                               size_t maxThreads_, ThreadCallback onThreadStart_, ThreadCallback onThreadExit_)
    : GrowThreadPool(std::move(calculator_), std::move(name_), maxThreads_, std::move(onThreadStart_),
                     std::move(onThreadExit_), Options()) {}

GrowThreadPool::GrowThreadPool(std::shared_ptr<ThreadsPerformanceCalculator> calculator_, std::string name_,
                               size_t maxThreads_, ThreadCallback onThreadStart_, ThreadCallback onThreadExit_,
                               Options options_)
    : taskContext(static_cast<int>(std::min<size_t>(std::max<size_t>(maxThreads_, 1), 0x7fffffff))),
      taskGuard(boost::asio::make_work_guard(taskContext)),
      timerContext(1),
      timerGuard(boost::asio::make_work_guard(timerContext)),
      loadTimer(timerContext),
      calculator(std::move(calculator_)),
      maxThreads(maxThreads_),
      queueLimit(maxThreads_),
      onThreadStart(std::move(onThreadStart_)),
      onThreadExit(std::move(onThreadExit_)),
      name(std::move(name_)),
      options(std::move(options_)) {
    if (maxThreads != 0) AddThread(0);
    try {
        StartObserver();
    } catch (...) {
        // The first worker must not outlive a pool that never came up.
        stopped = 1;
        taskGuard.reset();
        timerGuard.reset();
        JoinThreads();
        throw;
    }
}

GrowThreadPool::~GrowThreadPool() {
    try {
        Stop();
    } catch (const std::system_error&) {
        // A failed cancel is reported to an explicit Stop; here the pool is stopped all the same.
    }
    JoinThreads();
    // A pool dropped by one of its own threads cannot join that thread.
    for (auto& thread : threads) {
        if (thread.joinable()) thread.detach();
    }
}

bool GrowThreadPool::IsPoolThread() const { return t_ownPool == this; }

std::thread GrowThreadPool::StartThread(std::function<void()> body) {
    // Every pool thread gets its own alternate signal stack, so a stack overflow in a task still
    // gets its crash report.
    auto withSignalStack = linuxhost::WithSignalStack(std::move(body));
    if (options.startThread) return options.startThread(std::function<void()>(std::move(withSignalStack)));
    return std::thread(std::move(withSignalStack));
}

void GrowThreadPool::AddThread(size_t index) {
    std::lock_guard lock(threadsLock);
    const size_t count = currentThreads.load();
    // Tested under the lock JoinThreads reads the list under: a stopped pool gets no new thread
    // that the joining could miss.
    if (count >= maxThreads || stopped.load()) return;
    calculator->SetThreadCount(count + 1);
    try {
        threads.push_back(StartThread([this, index] { WorkerProcedure(index); }));
    } catch (...) {
        // The count the overload is measured against stays that of the threads that exist.
        calculator->SetThreadCount(count);
        throw;
    }
    ++currentThreads;
}

void GrowThreadPool::RunUntilStopped(boost::asio::io_context& context) {
    while (!stopped.load()) {
        try {
            context.run();
        } catch (const std::system_error& error) {
            OnError(error);
        }
    }
}

void GrowThreadPool::WorkerProcedure(size_t index) {
    t_ownPool = this;
    calculator->RegisterThread();
    const std::string threadName = WorkerName(name, index);
    SetThreadName(static_cast<uint32_t>(-1), threadName.c_str());
    MISC_LOG_INFO("create new thread in Pool:%s", threadName.c_str());
    if (onThreadStart) onThreadStart(index);
    RunUntilStopped(taskContext);
    if (onThreadExit) onThreadExit(index);
}

void GrowThreadPool::StartObserver() {
    std::lock_guard lock(observerLock);
    if (observerStarted) return;
    {
        std::lock_guard threadsGuard(threadsLock);
        threads.push_back(StartThread([this] { ObserverProcedure(); }));
    }
    lastCheck = options.clock();
    if (options.automaticLoadChecks) ArmLoadTimer();
    observerStarted = true;
}

void GrowThreadPool::ObserverProcedure() {
    t_ownPool = this;
    SetThreadName(static_cast<uint32_t>(-1), (name + ": observerThread").c_str());
    RunUntilStopped(timerContext);
}

void GrowThreadPool::ArmLoadTimer() {
    std::lock_guard lock(timerLock);
    // Checked under the lock that Stop cancels under: a stopped pool arms nothing.
    if (stopped.load()) return;
    loadTimer.expires_after(std::chrono::nanoseconds(kLoadCheckPeriodNs));
    loadTimer.async_wait([this](const boost::system::error_code& error) { OnLoadTimer(error); });
}

void GrowThreadPool::OnLoadTimer(const boost::system::error_code& error) {
    if (error || stopped.load()) return;
    CheckLoad(options.clock());
    ArmLoadTimer();
}

size_t GrowThreadPool::ExpansionTarget(size_t t, size_t tasks, double overload, size_t maxThreads) {
    const bool wanted = overload > 0.9 || (tasks > 2 * t && overload > 0.7) || tasks > 5 * t ||
                        (tasks > 3 * t && overload < 0.3);
    if (!wanted || t >= maxThreads) return t;
    size_t e;
    if (overload > 1.0) {
        e = static_cast<size_t>(std::ceil(static_cast<double>(t) * overload));
    } else if (tasks > 5 * t) {
        e = std::min(maxThreads, t + std::max<size_t>(2, t ? tasks / t : tasks));
    } else if (tasks > 2 * t) {
        e = std::min(maxThreads, t + std::max<size_t>(1, t ? tasks / (2 * t) : tasks));
    } else {
        e = t + 1;
    }
    return std::min(maxThreads, e);
}

size_t GrowThreadPool::CheckLoad(int64_t now) {
    size_t added = 0;
    if (lastCheck.load() + kLoadCheckPeriodNs + kLoadCheckLateNs < now) {
        // A late check measured a stall, not the load.
        calculator->Reset();
        lastCheck = now;
        return 0;
    }
    const double overload = calculator->GetOverload();
    const size_t t = currentThreads.load();
    const size_t tasks = availableTasks.load();
    const size_t target = ExpansionTarget(t, tasks, overload, maxThreads);
    if (target > t) {
        MISC_LOG_INFO("ThreadPool [%s] needs expansion: currentThreads=%zu, availableTasks=%zu, overload=%.3f, "
                        "targetThreads=%zu, toCreate=%zu",
                        name.c_str(), t, tasks, overload, target, target - t);
        try {
            for (size_t i = 0; i < target - t; ++i) {
                const size_t before = currentThreads.load();
                if (before >= maxThreads || stopped.load()) break;
                AddThread(before);
                if (currentThreads.load() > before) ++added;
            }
        } catch (const std::exception& e) {
            // The pool keeps its workers and tries again at the next check.
            MISC_LOG_ERROR("ThreadPool [%s] cannot create a thread: %s", name.c_str(), e.what());
        }
    }
    lastCheck = now;
    return added;
}

GrowThreadPool::Ticket GrowThreadPool::BeginPost(const std::shared_ptr<TasksHolder>& holder) {
    Ticket ticket;
    const uint64_t id = NextTaskId();
    if (holder && !holder->Push(id)) return ticket;
    ++postsInFlight;
    const size_t before = availableTasks++;
    if (stopped.load()) {
        // A stopped pool runs nothing: the identifier leaves the holder so its owner is not kept waiting.
        --availableTasks;
        --postsInFlight;
        if (holder) holder->Remove(id);
        return ticket;
    }
    if (!calculator->IsRegisteredThread() && before + 1 > queueLimit) {
        ticket.waiter = calculator->GetThreadWaiter();
        ticket.waiter->Arm();
    }
    ticket.id = id;
    return ticket;
}

void GrowThreadPool::CancelPost(const Ticket& ticket, const std::shared_ptr<TasksHolder>& holder) {
    --availableTasks;
    if (holder) holder->Remove(ticket.id);
    if (ticket.waiter) ticket.waiter->Signal();
    --postsInFlight;
}

void GrowThreadPool::EndPost(const Ticket& ticket) {
    --postsInFlight;
    if (ticket.waiter) ticket.waiter->Wait();
}

void GrowThreadPool::BeforeTask(ThreadsPerformanceCalculator& calc, int kind, uint64_t id) {
    calc.EnterKind(kind);
    calc.TaskBegin();
    calc.TaskStarted(id);
}

void GrowThreadPool::AfterTask(GrowThreadPool& pool, ThreadsPerformanceCalculator& calc, uint64_t id,
                               const std::shared_ptr<TasksHolder>& holder, Waiter* waiter) {
    calc.TaskFinished(id);
    if (holder) {
        try {
            holder->Remove(id);
        } catch (...) {
        }
    }
    calc.TaskEnd();
    --pool.availableTasks;
    calc.LeaveKind();
    if (waiter) waiter->Signal();
}

void GrowThreadPool::Stop() {
    uint8_t expected = 0;
    const bool first = stopped.compare_exchange_strong(expected, 1);
    boost::system::error_code cancelError;
    if (first) {
        // A post that passed the stop test before it was set is queued before the work guard goes:
        // until then no worker can find the queue empty and leave, so every accepted task runs,
        // whichever thread stops. Between the test and the queue a poster only copies its task,
        // so this wait is short, also on a pool thread.
        while (postsInFlight.load() != 0) std::this_thread::yield();
        {
            std::lock_guard lock(timerLock);
            loadTimer.cancel(cancelError);
        }
        // The guards go even when the cancel failed: the uncancelled wait ends within a period,
        // and a pool left with its guards could never be joined.
        taskGuard.reset();
        timerGuard.reset();
    }
    // A pool thread cannot join itself: the other threads drain, the owner's destructor joins.
    if (IsPoolThread()) return;
    if (first) {
        taskContext.run();
        timerContext.run();
    }
    JoinThreads();
    if (cancelError) throw std::system_error(std::make_error_code(std::errc::io_error), "cancel");
}

void GrowThreadPool::JoinThreads() {
    std::lock_guard lock(joinLock);
    for (size_t i = 0;; ++i) {
        std::thread* thread = nullptr;
        {
            // The observer may still be appending; elements of a deque stay put when it grows.
            std::lock_guard guard(threadsLock);
            if (i >= threads.size()) break;
            thread = &threads[i];
        }
        if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
    }
}

void LeaveKind(GrowThreadPool& pool) { pool.Calculator()->LeaveKind(); }

// ---- the global pool ----

ThreadsPool::ThreadsPool(std::shared_ptr<ThreadsPerformanceCalculator> calculator_, size_t maxThreads_,
                         ThreadCallback onThreadStart_, ThreadCallback onThreadExit_)
    : GrowThreadPool(calculator_, kName, maxThreads_, std::move(onThreadStart_), std::move(onThreadExit_)),
      m_calculator(std::move(calculator_)) {}

namespace {

struct GlobalPoolCache {
    std::shared_mutex lock;
    std::shared_ptr<ThreadsPool> pool;
};

GlobalPoolCache& Cache() {
    static GlobalPoolCache cache;
    return cache;
}

class OnFreeListener : public ExternalSingletones::IOnFreeListener {
public:
    void OnFree() override {
        std::shared_ptr<ThreadsPool> last;
        {
            std::unique_lock lock(Cache().lock);
            last = std::move(Cache().pool);
        }
        // The pool stops and joins outside the cache lock.
    }
};

}  // namespace

size_t GlobalPoolSize() {
    const int hardware = static_cast<int>(boost::thread::hardware_concurrency());
    const int configured = threadlib::ReadSettingInt(threadlib::kFileSystemKey, "FileSystem.PoolSize", 100);
    const int size = std::max(hardware, configured);
    return size > 0 ? static_cast<size_t>(size) : 1;
}

ThreadsPool* GetGlobalThreadsPool() {
    GlobalPoolCache& cache = Cache();
    {
        std::shared_lock lock(cache.lock);
        if (cache.pool) return cache.pool.get();
    }
    std::unique_lock lock(cache.lock);
    if (!cache.pool) {
        const size_t size = GlobalPoolSize();
        static const auto listener = std::make_shared<OnFreeListener>();
        auto made = ExternalSingletones::GetSingletone2(
            ThreadsPool::kName,
            [size]() -> std::shared_ptr<ExternalSingletones::ISingletone> {
                auto calculator =
                    std::make_shared<ThreadsPerformanceCalculatorImpl>(std::make_shared<CountersRegister>());
                return std::make_shared<ThreadsPool>(calculator, size, nullptr, nullptr);
            },
            listener);
        cache.pool = std::dynamic_pointer_cast<ThreadsPool>(made);
    }
    return cache.pool.get();
}

}  // namespace multithreading
