/*
 * Measures the free space of known roots in passes and remembers for each root its last size and
 * whether it could be read. A path becomes known through its first UpdateFreeSize call; Step then
 * measures it again in each pass. rwLock guards the results and the listeners, poolLock guards the
 * pool of helper threads. Mount changes found by a pass go to the listeners from whichever thread
 * measured the path.
 */
#include "filesystem/catalogue/volumefreesizechecker.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "filesystem/catalogue/catalogue_log.h"
#include "misc/files/properties.h"
#include "platform/files/file_times.h"
#include "platform/threads/thread_names.h"

using SentaraFileSystem::CatalogueLog;
using SentaraFileSystem::LogLevel;

namespace {
constexpr const char* kThreadName = "VolumeFreeSizeChecker";
}

void VolumeFreeSizeCheckerThreadPool::on_error(const std::system_error& error) {
    CatalogueLog(LogLevel::Error, "VolumeFreeSizeCheckerThreadPool code:%d system_error:%s", error.code().value(),
                 error.what());
}

std::shared_ptr<VolumeFreeSizeChecker> VolumeFreeSizeChecker::Instance() {
    // Built with new because make_shared cannot reach the private constructor. Start follows
    // construction, so the thread never meets a half-built object.
    static std::shared_ptr<VolumeFreeSizeChecker> instance = [] {
        std::shared_ptr<VolumeFreeSizeChecker> checker(new VolumeFreeSizeChecker());
        checker->Start(0, kThreadName);
        return checker;
    }();
    return instance;
}

VolumeFreeSizeChecker::VolumeFreeSizeChecker() : Thread(kThreadName) {
    delayMs = properties::ReadOnlyConfig("SOFTWARE\\Halvik\\Sentara\\Video").GetInt("VolumeFreeSizeCheckerDelay", 100);
    CatalogueLog(LogLevel::Info, "[FILESYSTEM] VolumeFreeSizeCheckerDelay = %d ms", delayMs);
}

VolumeFreeSizeChecker::~VolumeFreeSizeChecker() {
    // The order matters: first the thread that feeds the pool ends, then the pool joins its
    // workers. Left to member destruction, the pool would go after mountedStates and callbacks,
    // which its tasks use.
    Stop();
    std::lock_guard lock(poolLock);
    pool.reset();
}

void VolumeFreeSizeChecker::SetCallback(const void* owner, Callback callback) {
    {
        std::unique_lock lock(rwLock);
        callbacks[owner] = std::move(callback);
    }
    if (!IsRunning()) Start(0, kThreadName);
}

void VolumeFreeSizeChecker::Unregister(const void* owner) {
    bool none = false;
    {
        std::unique_lock lock(rwLock);
        callbacks.erase(owner);
        none = callbacks.empty();
    }
    // Stopped outside the lock: the pass that is running needs it to end.
    if (none) Stop();
}

bool VolumeFreeSizeChecker::UpdateFreeSize(const std::string& path, bool notify) {
    uint64_t freeMB = 0;
    bool ok = false;
    if (const auto space = linuxhost::GetFreeSpace(path)) {
        // Bytes to MB: 5368709120 gives 5120. On failure the stored size is 0.
        freeMB = space->freeBytesForUser >> 20;
        ok = true;
    } else {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        CatalogueLog(LogLevel::Error, "[FILESYSTEM] Could not determine disk free space, DISK=%s, error: %s",
                     path.c_str(), reason.c_str());
    }
    {
        std::unique_lock lock(rwLock);
        freeSizes[path] = freeMB;
    }
    std::unique_lock lock(rwLock);
    // Listeners hear of changes, and of a first measurement only when it fails, since an
    // unmeasured path counts as mounted. They are called with rwLock held exclusively, so a
    // callback must not call back into this object's locking methods.
    const auto state = mountedStates.find(path);
    if (state == mountedStates.end()) {
        mountedStates[path] = ok;
        if (!ok && notify)
            for (const auto& [owner, callback] : callbacks) callback(path, false);
    } else {
        if (state->second != ok && notify)
            for (const auto& [owner, callback] : callbacks) callback(path, ok);
        state->second = ok;
    }
    return ok;
}

uint64_t VolumeFreeSizeChecker::GetFreeSizeMB(const std::string& path) const {
    std::shared_lock lock(rwLock);
    const auto found = freeSizes.find(path);
    return found == freeSizes.end() ? 0 : found->second;
}

bool VolumeFreeSizeChecker::IsMounted(const std::string& path, int32_t, bool) const {
    std::shared_lock lock(rwLock);
    const auto found = mountedStates.find(path);
    // An unknown path has to count as mounted: Volume::GetFreeSizeMB asks here before it makes the
    // first measurement, and a false would keep it from ever measuring.
    return found == mountedStates.end() ? true : found->second;
}

std::size_t VolumeFreeSizeChecker::PoolThreadCount() const {
    // Step holds this lock for its whole pass, so the call can wait for a slow drive.
    std::lock_guard lock(poolLock);
    return pool ? pool->thread_count() : 0;
}

// The first path is measured on this thread and each other one on a pool thread, so four roots
// need three workers and one slow drive does not delay measuring the rest. The pool is rebuilt
// when it is too small and does not shrink.
bool VolumeFreeSizeChecker::Step() {
    std::vector<std::string> paths;
    {
        std::shared_lock lock(rwLock);
        // The paths are copied because UpdateFreeSize takes the same lock exclusively.
        for (const auto& [path, size] : freeSizes) paths.push_back(path);
    }
    if (paths.empty()) return true;
    const std::string first = paths.front();
    const std::size_t others = paths.size() - 1;
    std::unique_lock poolGuard(poolLock);
    if (others > 0) {
        if (!pool || pool->thread_count() < others) {
            pool.reset();
            pool = std::make_unique<VolumeFreeSizeCheckerThreadPool>(
                others,
                [](std::size_t index) {
                    char name[64];
                    std::snprintf(name, sizeof name, "VolumeFreeSizeCheckerThreadPool: %zu", index);
                    SetThreadName(static_cast<uint32_t>(-1), name);
                },
                nullptr);
        }
        for (std::size_t i = 1; i < paths.size(); ++i) {
            const std::string path = paths[i];
            pool->post([this, path] { UpdateFreeSize(path, true); });
        }
    }
    UpdateFreeSize(first, true);
    if (pool) pool->wait_until_idle();
    return true;
}

void VolumeFreeSizeChecker::AfterStep() {
    // Sleeps in short slices so that a stop does not wait a whole delay.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
    // The delay runs from the end of a pass; zero or a negative setting gives no pause.
    while (!stopRequested.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
