// A handful of threads that take the bands of one call at a time. Calls come in quick runs (a
// frame is a few dozen of them), so a thread that has just finished looks out for the next call
// for a moment before it sleeps: waking a sleeping thread costs more than many a band.
#include "platform/d3d9sw/bands.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/threads/thread_names.h"
#include "platform/threads/thread_start.h"

namespace d3d9sw::detail {

namespace {

constexpr auto kLookOut = std::chrono::microseconds(300);

// Looks until done() or the look-out time is over; true when done. Between looks the processor
// goes to whoever else wants it: on a busy machine that may be the very thread we wait for.
template <class Done>
bool SpinFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + kLookOut;
    for (int i = 1;; ++i) {
        if (done()) return true;
        if (i % 16 == 0) {
            if (std::chrono::steady_clock::now() >= until) return false;
            // Now and then only: each time is a call into the kernel.
            if (i % 256 == 0) std::this_thread::yield();
        } else {
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
    }
}

}  // namespace

BandPool::BandPool(int threads, std::size_t pixelsPerBand, int bandsPerThread)
    : m_nPixelsPerBand(std::max<std::size_t>(pixelsPerBand, 1)) {
    if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    m_nThreads = threads;
    m_nMostBands = threads * std::max(bandsPerThread, 1);
    for (int i = 1; i < threads; ++i) m_threads.push_back(linuxhost::StartThread([this] { Worker(); }));
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_published = ~0ul;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void BandPool::Run(int rows, std::size_t pixelsPerRow, const std::function<void(int, int)>& work) {
    if (rows <= 0) return;
    const std::size_t byArea = static_cast<std::size_t>(rows) * pixelsPerRow / m_nPixelsPerBand;
    const int bands = static_cast<int>(std::min<std::size_t>(
        {static_cast<std::size_t>(m_nMostBands), static_cast<std::size_t>(rows), std::max<std::size_t>(byArea, 1)}));
    if (bands <= 1 || m_nThreads == 1) {
        work(0, rows);
        return;
    }
    std::lock_guard run(m_runMutex);
    Job job;
    job.work = &work;
    job.rows = rows;
    job.bands = bands;
    job.left = bands;
    int sleeping = 0;
    {
        std::lock_guard lock(m_mutex);
        m_pJob = &job;
        m_published = ++m_nGeneration;
        sleeping = m_nSleeping;
    }
    // Only as many sleepers as there are bands beside ours; the ones looking out need no call.
    for (int i = 0; i < std::min({sleeping, bands - 1, m_nThreads - 1}); ++i) m_wake.notify_one();
    Help(job);
    auto finished = [&] { return job.left.load() == 0 && m_nBusy.load() == 0; };
    if (!SpinFor(finished)) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, finished);
    }
    // No worker may still be reading the job once it leaves this frame: one that came in after
    // the last band was done finds nothing left to take, and goes.
    std::unique_lock lock(m_mutex);
    m_pJob = nullptr;
    m_done.wait(lock, [&] { return m_nBusy.load() == 0; });
}

void BandPool::Help(Job& job) {
    for (;;) {
        const int band = job.next.fetch_add(1);
        if (band >= job.bands) return;
        const int first = static_cast<int>(static_cast<long long>(job.rows) * band / job.bands);
        const int end = static_cast<int>(static_cast<long long>(job.rows) * (band + 1) / job.bands);
        (*job.work)(first, end);
        job.left.fetch_sub(1);
    }
}

void BandPool::Worker() {
    SetThreadName(static_cast<uint32_t>(-1), "d3d9sw bands");
    unsigned long seen = 0;
    for (;;) {
        SpinFor([&] { return m_published.load() != seen; });
        std::unique_lock lock(m_mutex);
        while (!m_bStopping && !(m_pJob && m_nGeneration != seen)) {
            ++m_nSleeping;
            m_wake.wait(lock);
            --m_nSleeping;
        }
        if (m_bStopping) return;
        seen = m_nGeneration;
        Job* job = m_pJob;
        // Counted in while the lock is held: Run keeps the job alive until every helper is out.
        ++m_nBusy;
        lock.unlock();
        Help(*job);
        if (m_nBusy.fetch_sub(1) == 1) {
            lock.lock();
            m_done.notify_all();
        }
    }
}

}  // namespace d3d9sw::detail
