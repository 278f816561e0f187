#pragma once

#include <cstddef>
#include <memory>

namespace pg {

// The process's one libcds runtime: libcds initialised and the hazard-pointer collector built.
class CdsGlobalInitializer {
public:
    // libcds's sizing hint. Thread records are allocated on demand, so more threads than this can
    // attach; the retired-pointer array is sized for far more threads than the hint, because a
    // scan can only make room when it exceeds hazard pointers times attached threads.
    static constexpr size_t kHazardPointersPerThread = 8;
    static constexpr size_t kThreadCountHint = 100;
    static constexpr size_t kSupportedThreads = 1024;
    static constexpr size_t kRetiredPointersPerThread = 2 * kHazardPointersPerThread * kSupportedThreads;

    CdsGlobalInitializer();
    ~CdsGlobalInitializer();
    CdsGlobalInitializer(const CdsGlobalInitializer&) = delete;
    CdsGlobalInitializer& operator=(const CdsGlobalInitializer&) = delete;

    int State() const { return m_nState; }

private:
    bool m_bOwnsCollector = false;
    int m_nState = 0;
};

// Attaches the calling thread to the runtime (building it first) unless it is attached already.
void AttachCurrentThread();

}  // namespace pg
