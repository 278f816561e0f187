#pragma once
// Binding chosen worker threads to processors in a fixed rotation on machines with several NUMA
// nodes. "Threads.AffinityStrategy" under SOFTWARE\Halvik\Sentara\Video: -1 off, 0 (default) the
// whole node of the next processor, any other value the single next processor.
#include <cstdint>
#include <functional>
#include <string>

namespace ThreadUtils {

// Binds the thread (kernel thread id; 0 is the calling thread) by the strategy; `info` is only logged.
void UpdateThreadAffinity(uint32_t thread, const std::string& info);

// Reads the strategy (default 0) and writes it back so it stands in the store.
int32_t ReadAffinityStrategy();
// The strategy in force for the process: read once (at start-up), then kept.
int32_t AffinityStrategy();

// The machine as the binding sees it; tests replace it.
struct AffinitySystem {
    std::function<int()> highestNode;           // -1 when the query fails
    std::function<uint32_t()> processorCount;
    std::function<bool(uint32_t thread, uint64_t mask, uint32_t& error)> setMask;
};
AffinitySystem RealAffinitySystem();
// Replaces the machine and the strategy and forgets the counts and the rotation.
void ResetAffinityForTest(const AffinitySystem& system, int32_t strategy);
uint32_t CurrentThreadCoreForTest();

}  // namespace ThreadUtils
