#pragma once
// Node-local blocks (NUMAAllocator) and per-thread cached chunks freed by age (XeonAllocator).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "misc/threads/collectorthread.h"
#include "misc/memory/iallocator.h"
#include "misc/threads/statistic.h"

namespace multithreading {

// Where the calling thread runs and which node that is; each returns -1 on failure, with the
// Windows error number of the failure in `error`. Tests replace them.
struct NumaQueries {
    std::function<int(uint32_t& error)> idealProcessor;
    std::function<int(int processor, uint32_t& error)> nodeOfProcessor;
};
NumaQueries RealNumaQueries();

// Every block in its own mapping bound to the node of the processor the thread runs on.
class NUMAAllocator : public MFF::IAllocator {
public:
    explicit NUMAAllocator(NumaQueries queries = RealNumaQueries());
    void* Allocate(uint32_t length) override;
    void Free(void* block) override;

private:
    NumaQueries m_queries;
};

class XeonAllocator : public MFF::IAllocator {
public:
    struct memChunk {
        std::vector<uint8_t> data;
        int64_t time = 0;
        uint32_t thread = 0;
    };
    struct CollectResult {
        size_t deleted = 0;
        size_t allocated = 0;
    };

    // Reads "UseNuma.CollectTimeout" from the settings store.
    XeonAllocator();
    // Explicit period (seconds; 0 or less: no collector) and clock, for tests.
    XeonAllocator(int32_t collectTimeout, NanoClock clock);
    virtual ~XeonAllocator();
    XeonAllocator(const XeonAllocator&) = delete;
    XeonAllocator& operator=(const XeonAllocator&) = delete;

    void* Allocate(uint32_t length) override;
    void Free(void* block) override;
    CollectResult Collect(int32_t timeoutSeconds);

    bool HasCollector() const { return m_collector.Running(); }
    size_t CachedCount();

private:
    using ChunkPtr = std::shared_ptr<memChunk>;
    using SizeAndAddress = std::pair<size_t, void*>;

    void RemoveFromThreadSet(uint32_t thread, const SizeAndAddress& entry);

    std::recursive_timed_mutex m_stateLock;
    std::map<void*, ChunkPtr> m_inUse;
    std::map<void*, ChunkPtr> m_free;
    std::map<uint32_t, std::set<SizeAndAddress>> m_freePerThread;
    std::map<int64_t, std::set<void*>> m_freePerMinute;
    NanoClock m_clock;
    CollectorThread m_collector;
};

}  // namespace multithreading
