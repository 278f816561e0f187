#pragma once
// The archive engine's side of masks: it chooses the volumes, runs each mask operation as a job
// on the global thread pool, answers at once, and delivers the outcome later through a callback.
// The engine owns one EngineMasks and hands it its volume paths, its event sink and its task
// holder; nothing here reaches into the engine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/masking/exportmaskingmanager.h"
#include "misc/time/tss.h"

namespace multithreading {
class TasksHolder;
}

class EngineMasks {
public:
    // Paths of the mounted volumes, ordered by volume index.
    using VolumePaths = std::function<std::vector<std::string>()>;
    // Where the replies of the three commands go; empty: they are built and dropped.
    using ReplySink = std::function<void(const ExportMaskingManager::MsgPtr&)>;
    // False while the archive may not be written (write level 0).
    using WritesAllowed = std::function<bool()>;

    EngineMasks(std::string logPrefix, VolumePaths volumePaths, ReplySink replySink,
                std::shared_ptr<multithreading::TasksHolder> tasks, WritesAllowed writesAllowed = nullptr);
    ~EngineMasks();
    EngineMasks(const EngineMasks&) = delete;
    EngineMasks& operator=(const EngineMasks&) = delete;

    // PUT_MASK, UPDATE_MASK, DELETE_MASK: the command text is the request message's text form.
    // 1 when the job was handed to the pool, 0 when no volume is mounted (or writes are off).
    int32_t PutMask(const std::string& clientId, const std::string& command);
    int32_t UpdateMask(const std::string& clientId, const std::string& command);
    int32_t DeleteMask(const std::string& clientId, const std::string& command);
    // The masked areas of a camera between two local calendar times (empty `to`: up to now).
    int32_t PutMask(int32_t camera, const TSS& from, const TSS& to, ExportMaskingManager::Callback callback);

    ExportMaskingManager& Manager() { return *m_manager; }

private:
    int32_t Post(std::function<void(ExportMaskingManager&, const std::vector<std::string>&)> job,
                 const char* noVolumeText, const std::string& command, bool writes);
    ExportMaskingManager::Callback ReplyCallback() const;

    std::string m_logPrefix;
    VolumePaths m_volumePaths;
    ReplySink m_replySink;
    std::shared_ptr<multithreading::TasksHolder> m_tasks;
    WritesAllowed m_writesAllowed;
    // Shared with the jobs, so that a job still queued when the engine goes finds it alive.
    std::shared_ptr<ExportMaskingManager> m_manager;
};
