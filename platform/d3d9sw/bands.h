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
    // At most `bands` bands a call (the calling thread draws one of them); 0 takes the machine's
    // cores, at most 8. A call gets one band for each `pixelsPerBand` pixels it covers.
    explicit BandPool(int bands = 0, std::size_t pixelsPerBand = 32768);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int Bands() const { return m_nBands; }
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

    int m_nBands;
    std::size_t m_nPixelsPerBand;
    std::mutex m_runMutex;  // one call at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Job* m_pJob = nullptr;
    unsigned long m_nGeneration = 0;
    int m_nBusy = 0;  // workers inside Help
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace d3d9sw::detail
