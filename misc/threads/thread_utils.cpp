/*
 * Spreads threads over the processors of a multi-node machine: successive calls to
 * UpdateThreadAffinity take the next core in turn and bind the thread to it or to its node's
 * block. The strategy is read from the settings once and cached; the machine's node and processor
 * counts are likewise taken once. The counts, the core position and the system hooks sit in one
 * shared state under a lock, and the hooks can be swapped for tests.
 */
#include "misc/threads/thread_utils.h"

#include <mutex>

#include "misc/base/loghook.h"
#include "misc/threads/threadlib_env.h"
#include "platform/threads/affinity.h"
#include "platform/memory/numa_memory.h"
#include "platform/text/win_errors.h"

namespace ThreadUtils {
namespace {

constexpr const char* kStrategyName = "Threads.AffinityStrategy";

struct AffinityState {
    std::recursive_timed_mutex lock;
    AffinitySystem system = RealAffinitySystem();
    bool counted = false;
    uint32_t numaNodeCount = 0;
    uint32_t processorCount = 0;
    // The core the next bound thread gets, not the one the caller runs on.
    uint32_t currentThreadCore = 0;
};

AffinityState& State() {
    static AffinityState state;
    return state;
}

// Read on first use rather than during static initialisation, where the settings layer may not
// be up yet; the value is still fixed for the life of the process.
struct StrategyHolder {
    std::once_flag once;
    int32_t value = 0;
};

StrategyHolder& Holder() {
    static StrategyHolder holder;
    return holder;
}

int32_t Strategy() {
    StrategyHolder& holder = Holder();
    std::call_once(holder.once, [&holder] { holder.value = ReadAffinityStrategy(); });
    return holder.value;
}

// Needs state.lock held. The highest node is an index, so 1 means two nodes; a negative answer
// gives 0 nodes, which makes UpdateThreadAffinity leave threads unbound.
void CountOnce(AffinityState& state) {
    if (state.counted) return;
    state.counted = true;
    const int highest = state.system.highestNode();
    state.numaNodeCount = highest >= 0 ? static_cast<uint32_t>(highest) + 1 : 0;
    const uint32_t processors = state.system.processorCount();
    // At least 1, so that processorCount - 1 cannot wrap round when the core position advances.
    state.processorCount = processors == 0 ? 1 : processors;
}

// Writes the highest processor first: mask 0xF0 on 8 processors gives 11110000. The cap at 64
// keeps the shift within the width of the mask.
std::string MaskText(uint64_t mask, uint32_t processors) {
    const uint32_t shown = processors < 64 ? processors : 64;
    std::string text;
    for (uint32_t i = shown; i > 0; --i) text += (mask >> (i - 1)) & 1 ? '1' : '0';
    return text;
}

}  // namespace

AffinitySystem RealAffinitySystem() {
    AffinitySystem system;
    system.highestNode = &linuxhost::HighestNumaNode;
    system.processorCount = &linuxhost::OnlineProcessorCount;
    // Writes error only on failure, translated from errno to a Windows code.
    system.setMask = [](uint32_t thread, uint64_t mask, uint32_t& error) {
        int systemError = 0;
        if (linuxhost::SetThreadProcessorMask(thread, mask, systemError)) return true;
        error = linuxhost::WindowsErrorFromErrno(systemError, nullptr);
        return false;
    };
    return system;
}

int32_t AffinityStrategy() { return Strategy(); }

int32_t ReadAffinityStrategy() {
    const int32_t strategy = threadlib::ReadSettingInt(threadlib::kVideoKey, kStrategyName, 0);
    // Stores the value just read under the same key. A direct call does not touch the cached
    // strategy that UpdateThreadAffinity uses.
    threadlib::WriteSettingInt(threadlib::kVideoKey, kStrategyName, strategy);
    return strategy;
}

void UpdateThreadAffinity(uint32_t thread, const std::string& info) {
    const int32_t strategy = Strategy();
    MISC_LOG_INFO("[ThreadUtils][UpdateThreadAffinity] [%s] = %d.", kStrategyName, strategy);
    // Strategy -1 turns binding off, 0 binds to a node's block of cores, and other values bind to
    // a single core.
    if (strategy == -1) return;

    AffinityState& state = State();
    // Held to the end, so two threads starting together cannot take the same core position.
    std::lock_guard lock(state.lock);
    CountOnce(state);
    // With one node there is nothing to spread over, and more than 64 processors do not fit the
    // 64-bit mask.
    if (state.numaNodeCount <= 1 || state.processorCount > 64) return;
    const uint32_t coresPerNode = state.processorCount / state.numaNodeCount;
    // Fewer processors than nodes: no node block can be formed, so nothing is bound.
    if (strategy == 0 && coresPerNode == 0) return;

    const uint32_t core = state.currentThreadCore;
    // With 8 processors on 2 nodes a block has 4 cores, so core 5 gives 0xF << 4 = 0xF0 under
    // strategy 0 and 1 << 5 = 0x20 otherwise. At least two nodes and at most 64 processors keep
    // coresPerNode at 32 or less, so the shift that builds the block stays defined.
    const uint64_t mask = strategy == 0 ? ((uint64_t{1} << coresPerNode) - 1) << (coresPerNode * (core / coresPerNode))
                                        : uint64_t{1} << core;
    MISC_LOG_INFO("[ThreadUtils::UpdateThreadAffinity] currentThreadCore = %d, %d(cpu) x %d(cores).",
                    static_cast<int>(core), static_cast<int>(state.numaNodeCount), static_cast<int>(coresPerNode));
    MISC_LOG_INFO("[ThreadUtils::UpdateThreadAffinity] mask = %s.", MaskText(mask, state.processorCount).c_str());

    uint32_t error = 0;
    if (state.system.setMask(thread, mask, error)) {
        MISC_LOG_INFO("[THREAD] Thread attached to CPU core. mask: %16llX. Info: %s",
                        static_cast<unsigned long long>(mask), info.c_str());
    } else {
        MISC_LOG_ERROR("[THREAD] Failed to bind thread to specified CPU core: %16llX, error code: %d",
                         static_cast<unsigned long long>(mask), static_cast<int>(error));
    }
    // Moves on even when binding failed, and wraps after the last core: 7 is followed by 0 on 8
    // processors. Under strategy 0 there, four calls in a row share a node before the next block
    // is used.
    state.currentThreadCore = core == state.processorCount - 1 ? 0 : core + 1;
}

void ResetAffinityForTest(const AffinitySystem& system, int32_t strategy) {
    AffinityState& state = State();
    std::lock_guard lock(state.lock);
    state.system = system;
    // Makes the next update count nodes and processors again through the new hooks.
    state.counted = false;
    state.numaNodeCount = 0;
    state.processorCount = 0;
    state.currentThreadCore = 0;
    StrategyHolder& holder = Holder();
    // Uses up the once-flag with an empty call, so a later Strategy call keeps the value set below
    // instead of reading the settings.
    std::call_once(holder.once, [] {});
    holder.value = strategy;
}

uint32_t CurrentThreadCoreForTest() {
    AffinityState& state = State();
    std::lock_guard lock(state.lock);
    return state.currentThreadCore;
}

}  // namespace ThreadUtils
