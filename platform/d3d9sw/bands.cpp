// A handful of threads that take the bands of one call at a time.
#include "platform/d3d9sw/bands.h"

#include <algorithm>

#include "platform/threads/thread_names.h"
#include "platform/threads/thread_start.h"

namespace d3d9sw::detail {

BandPool::BandPool(int bands, std::size_t pixelsPerBand) : m_nPixelsPerBand(std::max<std::size_t>(pixelsPerBand, 1)) {
    if (bands <= 0) bands = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    m_nBands = bands;
    for (int i = 1; i < bands; ++i) m_threads.push_back(linuxhost::StartThread([this] { Worker(); }));
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void BandPool::Run(int rows, std::size_t pixelsPerRow, const std::function<void(int, int)>& work) {
    if (rows <= 0) return;
    const std::size_t byArea = static_cast<std::size_t>(rows) * pixelsPerRow / m_nPixelsPerBand;
    const int bands = static_cast<int>(std::min<std::size_t>(
        {static_cast<std::size_t>(m_nBands), static_cast<std::size_t>(rows), std::max<std::size_t>(byArea, 1)}));
    if (bands <= 1) {
        work(0, rows);
        return;
    }
    std::lock_guard run(m_runMutex);
    Job job;
    job.work = &work;
    job.rows = rows;
    job.bands = bands;
    job.left = bands;
    {
        std::lock_guard lock(m_mutex);
        m_pJob = &job;
        ++m_nGeneration;
    }
    // Only as many workers as there are bands beside ours: the rest sleep on.
    for (int i = 1; i < bands; ++i) m_wake.notify_one();
    Help(job);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return job.left.load() == 0 && m_nBusy == 0; });
    // No worker may still be reading the job once it leaves this frame.
    m_pJob = nullptr;
}

void BandPool::Help(Job& job) {
    for (;;) {
        const int band = job.next.fetch_add(1);
        if (band >= job.bands) return;
        const int first = static_cast<int>(static_cast<long long>(job.rows) * band / job.bands);
        const int end = static_cast<int>(static_cast<long long>(job.rows) * (band + 1) / job.bands);
        (*job.work)(first, end);
        if (job.left.fetch_sub(1) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void BandPool::Worker() {
    SetThreadName(static_cast<uint32_t>(-1), "d3d9sw bands");
    unsigned long seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_bStopping || (m_pJob && m_nGeneration != seen); });
        if (m_bStopping) return;
        seen = m_nGeneration;
        Job* job = m_pJob;
        // Counted in while the lock is held: Run keeps the job alive until every helper is out.
        ++m_nBusy;
        lock.unlock();
        Help(*job);
        lock.lock();
        if (--m_nBusy == 0) m_done.notify_all();
    }
}

}  // namespace d3d9sw::detail
