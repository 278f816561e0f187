#pragma once
// The rows of one large drawing call split into horizontal bands, drawn on a few threads a device
// owns. Private to platform/d3d9sw.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace d3d9sw::detail {

class BandPool {
public:
    // `threads` threads draw a call, the calling one among them; 0 takes the machine's cores, at
    // most 8. A call gets one band for each `pixelsPerBand` pixels it covers, at most
    // `bandsPerThread` for each thread: smaller bands let the others finish for a thread the
    // system holds back.
    explicit BandPool(int threads = 0, std::size_t pixelsPerBand = 32768, int bandsPerThread = 1);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int Threads() const { return m_nThreads; }
    // work(first, end) for bands covering rows [0, rows); returns when every band is done. Bands
    // are drawn in no particular order, so the rows of one band must not depend on another's.
    void Run(int rows, std::size_t pixelsPerRow, const std::function<void(int, int)>& work);

private:
    struct Job {
        const std::function<void(int, int)>* work = nullptr;
        int rows = 0;
        int bands = 0;
        std::atomic<int> next{0};
        std::atomic<int> left{0};
    };
    void Worker();
    // Draws bands of the job until none is left to take.
    void Help(Job& job);

    int m_nThreads;
    int m_nMostBands;
    std::size_t m_nPixelsPerBand;
    std::mutex m_runMutex;  // one call at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Job* m_pJob = nullptr;
    unsigned long m_nGeneration = 0;
    // m_nGeneration as the workers looking out for a call read it without the lock.
    std::atomic<unsigned long> m_published{0};
    int m_nSleeping = 0;          // workers waiting on m_wake
    std::atomic<int> m_nBusy{0};  // workers inside Help
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace d3d9sw::detail
