// poolbench: tasks per second through the growing thread pool from 1 and 16 posting threads,
// and alloc/free pairs per second of every allocator kind.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "misc/memory/allocatorselection.h"
#include "misc/threads/growthreadpool.h"
#include "misc/threads/tasksholder.h"
#include "platform/threads/thread_start.h"
#include "platform/files/folders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how many tiny tasks a thread pool completes per second and how many alloc/free pairs
// each allocator kind manages. main redirects the settings folder first, then runs
// PoolTasksPerSecond with one poster, sixteen posters and a poster inside the pool. After that
// AllocationsPerSecond tests each kind with small blocks, large blocks and eight threads sharing
// one allocator.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Posters from outside the pool are held back while more tasks than workers are unfinished;
// a pool task that posts is not, which shows the queue's own throughput.
double PoolTasksPerSecond(int posters, int tasksPerPoster, bool fromWorker = false) {
    const size_t workers = std::max(2u, std::thread::hardware_concurrency());
    auto calculator = std::make_shared<multithreading::ThreadsPerformanceCalculatorImpl>(
        std::make_shared<multithreading::CountersRegister>());
    multithreading::GrowThreadPool pool(calculator, "BenchPool", workers, nullptr, nullptr);
    auto holder = multithreading::MakeTasksHolder();
    // Tasks hold a reference to this counter, so they must all have finished before the function
    // returns.
    std::atomic<long> done{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    auto postAll = [&] {
        for (int i = 0; i < tasksPerPoster; ++i) pool.Post([&done] { done.fetch_add(1, std::memory_order_relaxed); }, 0, holder);
    };
    if (fromWorker) {
        // The posting loop itself becomes a pool task under the same holder as the tasks it posts,
        // so the wait below covers both.
        pool.Post(postAll, 0, holder);
    } else {
        for (int p = 0; p < posters; ++p) threads.push_back(linuxhost::StartThread(postAll));
    }
    // Posters are joined before waiting on the holder; otherwise it could be found empty while a
    // thread still had tasks to post.
    for (auto& t : threads) t.join();
    holder->WaitEmpty();
    const double seconds = Seconds(start);
    // The pool stops after the time is taken, so shutdown does not lower the rate.
    pool.Stop();
    return static_cast<double>(done.load()) / seconds;
}

double AllocationsPerSecond(int kind, uint32_t size, int threads, int pairsPerThread) {
    MFF::IAllocator* allocator = GetAllocator(kind, false);
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(linuxhost::StartThread([&] {
            std::vector<void*> live(16, nullptr);
            for (int i = 0; i < pairsPerThread; ++i) {
                // The reference lets the free and the new allocation work on the same slot. With
                // 16 slots, pass 16 frees the block from pass 0, so a thread holds up to 16 blocks
                // at a time.
                void*& slot = live[static_cast<size_t>(i) % live.size()];
                allocator->Free(slot);
                slot = allocator->Allocate(size);
                // The volatile write cannot be optimized away, so each block obtained is touched
                // at least once.
                if (slot) static_cast<volatile char*>(slot)[0] = 1;
            }
            for (void* p : live) allocator->Free(p);
        }));
    }
    for (auto& w : workers) w.join();
    // The time covers starting the threads and their final frees. Eight threads with 100,000 pairs
    // each finishing in 0.5 s give 1,600,000 pairs/s.
    return static_cast<double>(threads) * pairsPerThread / Seconds(start);
}

}  // namespace

int main() {
    // Allocator kinds read and write their settings: keep them out of the user's store.
    const std::string folder = linuxhost::MakeTempFolder("poolbench");
    // If no temporary folder could be made, the environment stays as it was.
    if (!folder.empty()) setenv("HALVIK_REGISTRY_DIR", folder.c_str(), 1);

    std::printf("thread pool (%u hardware threads)\n", std::thread::hardware_concurrency());
    std::printf("  1 poster : %12.0f tasks/s\n", PoolTasksPerSecond(1, 400000));
    std::printf("  16 posters: %12.0f tasks/s\n", PoolTasksPerSecond(16, 50000));
    std::printf("  1 poster inside the pool: %12.0f tasks/s\n", PoolTasksPerSecond(1, 400000, true));

    // Names are indexed by allocator kind, so their order and number must match the loop below.
    const char* names[] = {"Simple", "Aligned", "NUMA", "Test", "Xeon", "TlsHeap", "XeonAllocator2", "XeonAllocator2/pooled"};
    std::printf("allocators (alloc+free pairs per second)\n");
    std::printf("  %-22s %14s %14s %16s\n", "kind", "4 KiB x1", "256 KiB x1", "4 KiB x8 threads");
    for (int kind = 0; kind < 8; ++kind) {
        const double small = AllocationsPerSecond(kind, 4096, 1, 200000);
        // Large blocks get a tenth of the pairs used for small ones; the result is a rate, so the
        // columns can still be compared.
        const double large = AllocationsPerSecond(kind, 256 * 1024, 1, 20000);
        const double parallel = AllocationsPerSecond(kind, 4096, 8, 100000);
        std::printf("  %d %-20s %14.0f %14.0f %16.0f\n", kind, names[kind], small, large, parallel);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
