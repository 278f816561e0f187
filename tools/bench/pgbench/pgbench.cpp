// pgbench: nanoseconds per operation of the process globals' hot paths, from 1 and from N threads.
//   pgbench [threads] [operations per thread]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "processglobals/external_singletones.h"
#include "processglobals/inetobject.h"
#include "processglobals/lockfree_map.h"
#include "processglobals/net_obj_counter.h"
#include "processglobals/ordinals.h"
#include "platform/threads/thread_start.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the cost of object counting, thread keys, the address map, singleton lookup and the
// small-block heap, alone and under contention. main wraps each operation in a closure taking a
// thread index and a count, and Report times it through Measure, first with one thread and then
// with the requested number. The key, the map and one owner are shared by the threads, while
// frames, values and blocks belong to each thread. The key has to be created before its closure
// runs.
class Frame : public INetObject {
public:
    int32_t GetType() const override { return 1; }
    std::string ToString() const override { return "(1)"; }
};

// Deallocate does nothing because the map cases only insert and extract addresses; the benchmark
// frees its own blocks.
class Owner : public ITargetDeallocator {
public:
    void Deallocate(void*) override {}
};

struct Named : ExternalSingletones::ISingletone {};

// Runs body(thread index, operations) on each thread at once; nanoseconds per operation.
double Measure(int threads, long operations, const std::function<void(int, long)>& body)
{
    // ready and go form a starting gate: each worker counts itself in and waits, so thread
    // creation stays out of the measured time and the threads contend from the first operation.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(linuxhost::StartThread([&, t] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            body(t, operations);
        }));
    }
    while (ready.load() < threads)
        std::this_thread::yield();
    // The clock is read before the gate opens, so no operation can run ahead of the start time.
    const auto start = Clock::now();
    go = true;
    for (auto& worker : workers)
        worker.join();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // Divides by the operations of one thread, not of all: 4 threads doing 1,000,000 each in 50 ms
    // give 50 ns. With perfect scaling the figure stays the same as threads are added.
    return ns / static_cast<double>(operations);
}

void Report(const char* name, int threads, long operations, const std::function<void(int, long)>& body)
{
    std::printf("%-34s %3d thread(s): %9.1f ns/op\n", name, threads, Measure(threads, operations, body));
}

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    const long operations = argc > 2 ? std::atol(argv[2]) : 1000000;

    auto counter = [](int, long n) {
        Frame frame;
        for (long i = 0; i < n; ++i) {
            NetObjCounter::Create(&frame);
            NetObjCounter::Delete(&frame);
        }
    };
    // Static storage lets the closure below use the key without capturing it; the map is static
    // for the same reason.
    static uint32_t key = 0;
    HalvikPG_Ordinal1_CreateKey(&key, nullptr);
    auto keys = [](int, long n) {
        int value = 0;
        for (long i = 0; i < n; ++i) {
            HalvikPG_Ordinal3_SetValue(&key, &value);
            // Each thread stores the address of its own local, so reading back another thread's
            // value would abort the run.
            if (HalvikPG_Ordinal2_GetValue(&key) != &value)
                std::abort();
        }
    };
    static LockFreeUnorderedMapHandle map;
    auto owner = std::make_shared<Owner>();
    auto addressMap = [&](int, long n) {
        std::vector<char> blocks(1024);
        for (long i = 0; i < n; ++i) {
            // Addresses cycle through 1,024 neighbouring bytes. Each insert is followed at once by
            // its extract, so a thread has at most one entry in the map here.
            const void* address = &blocks[static_cast<size_t>(i) % blocks.size()];
            map.insert(address, owner);
            map.extract(address);
        }
    };
    // As the thread-heap allocator uses the map: each thread maps its own blocks to its own owner and
    // keeps many of them alive; page-aligned blocks are the hardest case for a pointer hash.
    auto ownBlocks = [](int, long n) {
        constexpr size_t kLive = 256;
        auto mine = std::make_shared<Owner>();
        std::vector<void*> blocks(kLive);
        for (void*& block : blocks)
            block = std::aligned_alloc(4096, 4096);
        // Work goes in whole batches of 256, so the count is rounded up: 250,000 becomes 977
        // batches, or 250,112 pairs.
        for (long done = 0; done < n; done += static_cast<long>(kLive)) {
            for (void* block : blocks)
                map.insert(block, mine);
            // Extraction starts only after the whole batch is inserted, which keeps 256 entries
            // per thread in the map. A lost entry aborts the run.
            for (void* block : blocks)
                if (!map.extract(block))
                    std::abort();
        }
        for (void* block : blocks)
            std::free(block);
    };
    auto singleton = [](int, long n) {
        for (long i = 0; i < n; ++i)
            ExternalSingletones::GetSingletone("pgbench", [] { return std::make_shared<Named>(); });
    };
    auto heap = [](int, long n) {
        for (long i = 0; i < n; ++i)
            HalvikPG_Ordinal6_Free(HalvikPG_Ordinal5_Allocate(64, nullptr, 0), nullptr, 0);
    };

    for (int t : {1, threads}) {
        Report("NetObjCounter Create+Delete", t, operations, counter);
        Report("key Set+Get (ordinals 3, 2)", t, operations, keys);
        // The map and singleton cases run a quarter of the operations. The same reduced count is
        // the divisor in Measure, so the ns/op figures remain comparable.
        Report("address map insert+extract", t, operations / 4, addressMap);
        Report("address map, 256 live pages/thread", t, operations / 4, ownBlocks);
        Report("GetSingletone of a built name", t, operations / 4, singleton);
        Report("heap Allocate+Free (ordinals 5, 6)", t, operations, heap);
    }
    return 0;
}
