// Log channel figures: lines per second from eight threads at the highest level, and the cost of
// one call below the configured level.
// Usage: logbench [lines per thread]   (uses HALVIK_REGISTRY_DIR, or a scratch store when unset)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "log/halviklogger.h"
#include "log/logchannel_impl.h"
#include "misc/files/properties.h"
#include "platform/threads/thread_start.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts by reading the file to its end, so the cost grows with the log; a file that cannot be
// opened counts as 0 lines.
uint64_t CountLines(const std::string& path) {
    std::ifstream in(path);
    uint64_t count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int linesPerThread = argc > 1 ? std::atoi(argv[1]) : 200000;
    constexpr int kThreads = 8;
    // Each % becomes a random hexadecimal digit, so runs side by side get separate folders.
    const auto scratch = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("logbench-%%%%%%");
    boost::filesystem::create_directories(scratch / "logs");
    // A store named by the caller is kept, and the Debug settings below are then written into it.
    if (!std::getenv("HALVIK_REGISTRY_DIR")) setenv("HALVIK_REGISTRY_DIR", (scratch / "registry").c_str(), 1);
    const std::string debugKey = std::string(HalvikLog::kProductKey) + "\\Debug";
    // The path, level and size are in place before MainLogger() is called below.
    properties::ReadWriteConfig(debugKey, 0).SetString("Path", (scratch / "logs").string());
    properties::ReadWriteConfig(debugKey, 0).SetInt("DebugLevel", 4);
    properties::ReadWriteConfig(debugKey, 0).SetInt("DebugSize", 100000);  // no rotation during the run

    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    auto run = [&](const char* title) {
        // The two flags form a starting gate: each thread raises ready and then waits for go, so
        // thread creation stays out of the timing and all eight begin together.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(linuxhost::StartThread([&, t] {
                ++ready;
                while (!go) std::this_thread::yield();
                for (int i = 0; i < linesPerThread; ++i) log->Info("bench thread %d line %d value %s", t, i, "payload");
            }));
        }
        while (ready < kThreads) std::this_thread::yield();
        // Lines still queued from before must reach the file before it is counted, or they would
        // be taken for lines of this run.
        log->Flush();
        const uint64_t before = CountLines(log->GetLogPath());
        const auto start = Clock::now();
        go = true;
        for (auto& thread : threads) thread.join();
        // Stops when the last thread has made its calls; lines may still be queued then, so the
        // flush below gives the second, longer time.
        const double callSeconds = Seconds(Clock::now() - start);
        log->Flush();
        const double totalSeconds = Seconds(Clock::now() - start);
        // The cast comes first so that the product is made in 64 bits: 8 x 200,000 gives 1,600,000
        // calls.
        const uint64_t calls = static_cast<uint64_t>(kThreads) * linesPerThread;
        const uint64_t written = CountLines(log->GetLogPath()) - before;
        std::printf("%s\n", title);
        std::printf("  logging calls: %.0f lines/s (%d threads x %d lines in %.3f s)\n", calls / callSeconds, kThreads,
                    linesPerThread, callSeconds);
        std::printf("  on disk:       %llu of %llu lines (overflow notices included) within %.3f s including the final flush\n",
                    static_cast<unsigned long long>(written), static_cast<unsigned long long>(calls), totalSeconds);
    };
    run("level 4, default queue limit (50000 lines between writer passes; the rest is dropped and counted)");
    // -1 as an unsigned 64-bit number is the largest value, a limit no run can reach. It is set
    // after the first run, which needs the default.
    log->GetImpl()->m_uDebugQueueMaxLines = static_cast<uint64_t>(-1);
    run("level 4, unlimited queue (every line reaches the file)");

    // The loop below logs at a more detailed level than 2, so it times only the rejected call.
    log->SetLevel(2);
    constexpr int kBelow = 20000000;
    const auto belowStart = Clock::now();
    for (int i = 0; i < kBelow; ++i) HALVIK_LOG_DETAIL("never written %d", i);
    const double belowSeconds = Seconds(Clock::now() - belowStart);
    // Seconds become nanoseconds per call: 0.02 s for 20,000,000 calls prints 1.00 ns.
    std::printf("below the level: %.2f ns per call (HALVIK_LOG_DETAIL at level 2, %d calls)\n",
                belowSeconds * 1e9 / kBelow, kBelow);
    log->SetLevel(4);

    // With an error code the removal does not throw on failure, so a leftover folder cannot spoil
    // a finished run.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(scratch, ignored);
    return 0;
}
