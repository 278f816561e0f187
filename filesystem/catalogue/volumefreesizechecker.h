#pragma once
// The process-wide watcher of archive roots: a thread measures every known root over and over and
// tells the listeners (the archive engines) when a root becomes usable or unusable.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "filesystem/catalogue/thread_pool.h"
#include "misc/threads/halvik_thread.h"

class VolumeFreeSizeCheckerThreadPool : public thread_pool {
public:
    using thread_pool::thread_pool;

protected:
    void on_error(const std::system_error& error) override;
};

class VolumeFreeSizeChecker : public Thread {
public:
    using Callback = std::function<void(const std::string& path, bool mounted)>;

    static std::shared_ptr<VolumeFreeSizeChecker> Instance();
    ~VolumeFreeSizeChecker() override;

    // Stores the owner's listener (replacing its previous one) and starts the thread again when
    // the last listener had stopped it, so a second engine hears of mount changes too.
    void SetCallback(const void* owner, Callback callback);
    // Removes the owner's listener; the thread stops when none is left.
    void Unregister(const void* owner);
    // Measures one path now, on the calling thread; true when its free space could be read.
    bool UpdateFreeSize(const std::string& path, bool notify);
    uint64_t GetFreeSizeMB(const std::string& path) const;
    bool IsMounted(const std::string& path, int32_t driveType, bool force) const;

    std::size_t PoolThreadCount() const;

    bool Step() override;
    void AfterStep() override;

private:
    VolumeFreeSizeChecker();

    mutable std::shared_mutex rwLock;
    std::map<std::string, uint64_t> freeSizes;
    std::unique_ptr<VolumeFreeSizeCheckerThreadPool> pool;
    int32_t delayMs = 100;
    std::map<std::string, bool> mountedStates;
    std::map<const void*, Callback> callbacks;
    mutable std::mutex poolLock;
};
