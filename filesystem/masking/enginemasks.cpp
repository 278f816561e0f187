/*
 * Turns mask commands into jobs on the global thread pool. The public operations wrap their work
 * in a function and give it to Post, which fixes the volume list, checks that the job may run and
 * queues it. The return value tells whether the job was queued, and the outcome arrives later
 * through the callback. Jobs hold the manager by shared pointer and a copy of the sink, never this
 * object, so they can outlive it.
 */
#include "filesystem/masking/enginemasks.h"

#include <exception>
#include <utility>

#include "filesystem/masking/masking_log.h"
#include "misc/threads/growthreadpool.h"

EngineMasks::EngineMasks(std::string logPrefix, VolumePaths volumePaths, ReplySink replySink,
                         std::shared_ptr<multithreading::TasksHolder> tasks, WritesAllowed writesAllowed)
    : m_logPrefix(std::move(logPrefix)),
      m_volumePaths(std::move(volumePaths)),
      m_replySink(std::move(replySink)),
      m_tasks(std::move(tasks)),
      m_writesAllowed(std::move(writesAllowed)),
      m_manager(std::make_shared<ExportMaskingManager>()) {}

EngineMasks::~EngineMasks() = default;

// The sink is copied to a local first so that the lambda captures the copy. Capturing the member
// would capture this object, which may be gone when the job replies.
ExportMaskingManager::Callback EngineMasks::ReplyCallback() const {
    ReplySink sink = m_replySink;
    return [sink](const ExportMaskingManager::MsgPtr& reply) {
        if (sink) sink(reply);
    };
}

// The volume list is taken here, on the caller's thread, and the job works with that list even if
// volumes change before it runs.
int32_t EngineMasks::Post(std::function<void(ExportMaskingManager&, const std::vector<std::string>&)> job,
                          const char* noVolumeText, const std::string& command, bool writes) {
    std::vector<std::string> volumes = m_volumePaths ? m_volumePaths() : std::vector<std::string>{};
    // The text is used as a format string with the command as its one argument, so whatever a
    // caller passes must contain exactly one %s.
    if (volumes.empty()) {
        Masking::Log(Masking::LogLevel::Error, noVolumeText, command.c_str());
        return 0;
    }
    // Read jobs skip this check, and an empty function means writing is allowed.
    if (writes && m_writesAllowed && !m_writesAllowed()) {
        Masking::Log(Masking::LogLevel::Error, "%s archive is read-only", m_logPrefix.c_str());
        return 0;
    }
    multithreading::ThreadsPool* pool = multithreading::GetGlobalThreadsPool();
    if (!pool) {
        Masking::Log(Masking::LogLevel::Error, "%s mask job not started: no thread pool", m_logPrefix.c_str());
        return 0;
    }
    // A job the holder refuses never runs and never replies; the command still counts as handed over.
    pool->Post(
        [manager = m_manager, volumes = std::move(volumes), job = std::move(job)]() {
            // Keeps an exception from leaving the job on the pool's thread. A job that throws
            // before it reaches its callback sends no reply.
            try {
                job(*manager, volumes);
            } catch (const std::exception& e) {
                Masking::Log(Masking::LogLevel::Error, "mask job failed: %s", e.what());
            }
        },
        0, m_tasks);
    return 1;
}

// Writes to the first volume of the list. The client id is not used.
int32_t EngineMasks::PutMask(const std::string&, const std::string& command) {
    auto reply = ReplyCallback();
    return Post(
        // The job runs once and hands its text on; the text is shared, not copied, while the job is
        // passed along, so a large request is held once.
        [text = std::make_shared<std::string>(command), reply](ExportMaskingManager& manager,
                                                               const std::vector<std::string>& volumes) {
            manager.HandleSetMaskedAreas(volumes.front(), std::move(*text), reply);
        },
        "can't update mask, because volumes list is empty. %s", command, true);
}

// The first volume is the target, but the job gets the whole list, because parts of the same
// objects on other volumes are moved to the target.
int32_t EngineMasks::UpdateMask(const std::string&, const std::string& command) {
    auto reply = ReplyCallback();
    return Post(
        [text = std::make_shared<std::string>(command), reply](ExportMaskingManager& manager,
                                                               const std::vector<std::string>& volumes) {
            manager.HandlePeriodRequest(volumes.front(), volumes, std::move(*text), reply);
        },
        "can't update mask, because volumes list is empty. %s", command, true);
}

// Erasing covers the whole list, since an object's day files may lie on any volume.
int32_t EngineMasks::DeleteMask(const std::string&, const std::string& command) {
    auto reply = ReplyCallback();
    return Post(
        [command, reply](ExportMaskingManager& manager, const std::vector<std::string>& volumes) {
            manager.HandleMaskingRequest(volumes, command, reply);
        },
        "can't delete mask, because volumes list is empty. %s", command, true);
}

// Reads masks despite its name, so it is posted as a job that does not write and also runs on a
// read-only archive.
int32_t EngineMasks::PutMask(int32_t camera, const TSS& from, const TSS& to, ExportMaskingManager::Callback callback) {
    // An empty calendar time converts to 0.
    auto unixMs = [](const TSS& t) -> int64_t {
        const uint64_t ms = CalendarTime::IsEmpty(t) ? 0 : CalendarTime::ToMilliseconds(t);
        // Times up to 1970 become 0, which GetMaskedAreas takes as no end when it is the end time.
        return ms > CalendarTime::kUnixEpochMs ? static_cast<int64_t>(ms - CalendarTime::kUnixEpochMs) : 0;
    };
    const int64_t fromMs = unixMs(from);
    const int64_t toMs = unixMs(to);
    return Post(
        [camera, fromMs, toMs, callback = std::move(callback)](ExportMaskingManager& manager,
                                                               const std::vector<std::string>& volumes) {
            manager.GetMaskedAreas(volumes, camera, fromMs, toMs, callback);
        },
        "can't put mask, because volumes list is empty.%s", std::string(), false);
}
