#pragma once
// The pixel work of a device's drawing calls and copies, done in call order on one thread of the
// device while the caller goes on: the caller's own copies into the next picture then overlap
// the drawing of the last one. Private to platform/d3d9sw.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace d3d9sw::detail {

struct Image;

class DrawQueue {
public:
    DrawQueue();
    ~DrawQueue();
    DrawQueue(const DrawQueue&) = delete;
    DrawQueue& operator=(const DrawQueue&) = delete;

    // Queues `work`, which reads or writes the pixels of `uses` and nothing else the caller
    // may touch before Finish. The caller keeps the objects behind them alive until it is done.
    void Push(std::function<void()> work, std::vector<const Image*> uses);
    // Returns when every queued piece of work is done.
    void Finish();
    // Finish when queued work still uses the image: before the caller reads or writes it.
    void FinishIfUsing(const Image* image);

private:
    struct Item {
        std::function<void()> work;
        std::vector<const Image*> uses;
    };
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Queued items; the front one is running or about to.
    std::deque<Item> m_items;
    bool m_bSleeping = false;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace d3d9sw::detail
