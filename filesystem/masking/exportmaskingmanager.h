#pragma once
// The archive engine's masking manager: set, update and erase requests that arrive as messages,
// the masked areas of a period, and a per-camera cache of what was read or written.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "filesystem/masking/maskingfilesmanager.h"
#include "filesystem/masking/maskingrecords.h"

class Msg;
class Event;

class ExportMaskingManager {
public:
    using MsgPtr = boost::intrusive_ptr<Msg>;
    using Callback = std::function<void(const MsgPtr&)>;

    ExportMaskingManager();
    ~ExportMaskingManager();
    ExportMaskingManager(const ExportMaskingManager&) = delete;
    ExportMaskingManager& operator=(const ExportMaskingManager&) = delete;

    // Each handler holds the lock from parsing to the end of its callback; the callback must not
    // call back into the manager. A request whose files could not be written is answered with
    // "error" = 1 and no trajectories.
    // The request text is taken by value: a large one is let go once read.
    void HandleSetMaskedAreas(const std::string& target, std::string request, const Callback& callback);
    void HandlePeriodRequest(const std::string& target, const std::vector<std::string>& volumes, std::string request,
                             const Callback& callback);
    void HandleMaskingRequest(const std::vector<std::string>& volumes, const std::string& request,
                              const Callback& callback);
    // Masked areas of a camera between two times (milliseconds since 1970; to = 0 means now).
    void GetMaskedAreas(const std::vector<std::string>& volumes, int32_t camera, int64_t from, int64_t to,
                        const Callback& callback);

    // Set and update replies, and masked areas, as MaskingReplyEvent with their boxes kept as
    // codes (a day of boxes as message parameters takes many times its size): only for an owner
    // that reads every reply through that class and hands none on to readers of the parameters
    // themselves (those call Expand first; the byte forms do it on their own). Off: plain events.
    void SetCompactReplies(bool compact) { m_compactReplies = compact; }

    static MsgPtr MakeCameraEvent(int32_t camera, const std::string& name);
    static MsgPtr MakeSetMaskedAreasEvent(int32_t camera);
    static void WriteErasedList(Msg& event, const std::vector<std::string>& ids);
    // The part of a trajectory between two times in milliseconds since 1970, both included.
    static std::optional<MaskingTrajectory> CutBetween(const MaskingTrajectory& trajectory, int64_t from, int64_t to);

    // A copy of the cache of one camera (tests).
    MaskingTrajectoryMap CachedTrajectories(int32_t camera);

private:
    MsgPtr MakeReply(int32_t camera, const std::string& name) const;
    MaskingFilesManager::Indexes& GetFolderIndexes(const std::string& volume);
    void MergeIntoCache(int32_t camera, MaskingTrajectoryMap map);
    static void DropFromCache(MaskingTrajectoryMap& cached, const MaskingTrajectoryMap& map);
    bool WriteTrajectories(MaskingFilesManager::Indexes& indexes, MaskingTrajectoryMap& result,
                           const std::string& target, int32_t camera, const MaskingTrajectoryMap& request);
    bool ReplaceTrajectories(MaskingFilesManager::Indexes& indexes, MaskingTrajectoryMap& result,
                             const std::string& target, int32_t camera, const MaskingTrajectoryMap& request,
                             int64_t& from, int64_t& to);
    bool UpdateTrajectories(MaskingTrajectoryMap& result, const std::string& target,
                            const std::vector<std::string>& volumes, int32_t camera, MaskingTrajectoryMap request,
                            int64_t& from, int64_t& to);
    void ForgetAfterFailure(int32_t camera, const std::vector<std::string>& volumes);
    bool RemoveObjectsFromVolumes(const std::vector<std::string>& volumes, int32_t camera,
                                  const std::vector<std::string>& ids);

    std::map<int32_t, MaskingTrajectoryMap> m_cameras;
    std::map<std::string, MaskingFilesManager::Indexes> m_folders;
    std::mutex m_lock;
    std::atomic<bool> m_compactReplies{false};
};
