/*
 * Stores mask trajectories of cameras in day files on the volumes and builds the replies to set,
 * update, erase and read requests. Each request holds m_lock from parsing to the end of its
 * callback, so requests run one at a time and others wait while a callback runs. They share two
 * caches: trajectories by camera, and folder indexes by volume. Set and update write to disk first
 * and then merge what was stored into the camera cache. When a write fails, the affected cache
 * entries are dropped, so that the next request reads the disk again.
 */
#include "filesystem/masking/exportmaskingmanager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <tuple>

#include "client/msg.h"
#include "filesystem/masking/masking_log.h"
#include "filesystem/masking/maskingfileserializer.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/masking/maskingreply.h"
#include "filesystem/masking/maskingtime.h"
#include "filesystem/masking/trajectorycut.h"
#include "platform/memory/process_memory.h"

using MFM = MaskingFilesManager;

namespace {

// Used for erase requests, whose ids are read one by one from the message parameters.
struct Request {
    Msg message{"", "", ""};
    int32_t camera = 0;
};

// Used for set and update requests, which are read straight into trajectories without keeping a
// message beside them.
struct RequestMap {
    MaskingTrajectoryMap trajectories;
    int32_t camera = 0;
};

// The trajectories of a set or update request; the text goes as soon as it is read.
RequestMap ReadRequest(std::string text) {
    RequestMap request;
    std::string sourceType;
    std::string sourceId;
    std::string action;
    request.trajectories =
        ExportMaskingMsgSerializer::ReadLine(text, MsgCoordinateScale::Standard(), sourceType, sourceId, action);
    // A source id that does not start with a number gives camera 0.
    request.camera = static_cast<int32_t>(std::strtol(sourceId.c_str(), nullptr, 10));
    return request;
}

void ParseRequest(const std::string& text, Request& request) {
    Msg::BlockMap blocks;
    Msg::Parse(text.c_str(), request.message.m_sSourceType, request.message.m_sSourceId, request.message.m_sAction,
               request.message.m_parameters, blocks);
    request.camera = static_cast<int32_t>(std::strtol(request.message.m_sSourceId.c_str(), nullptr, 10));
}

// A reply that keeps its boxes as codes, or a plain message.
void WriteTrajectories(Msg& event, const MaskingTrajectoryMap& trajectories, const MsgCoordinateScale& scale) {
    // The type of the event made by MakeReply decides the form, so callers need not know which
    // kind of reply they hold.
    if (auto* compact = dynamic_cast<MaskingReplyEvent*>(&event)) {
        compact->SetTrajectories(trajectories, scale);
        return;
    }
    ExportMaskingMsgSerializer::Write(event, trajectories, scale);
}

// Boxes that a message cannot carry (NaN and the like, from a damaged day file) are left out of
// a reply, so that the rest of it still arrives.
void WriteReplyTrajectories(Msg& event, const MaskingTrajectoryMap& trajectories) {
    const MsgCoordinateScale scale = MsgCoordinateScale::Standard();
    // Checks before copying, so the usual reply with no bad box costs no second map. After the
    // first bad box the remaining checks are skipped.
    bool sendable = true;
    for (const auto& entry : trajectories) {
        for (const auto& box : entry.second.boxes) sendable = sendable && CanSendBox(box.second, scale);
        if (!sendable) break;
    }
    if (sendable) {
        WriteTrajectories(event, trajectories, scale);
        return;
    }
    // Works on a copy because the caller still needs its map: the handlers merge it into the cache
    // after the reply is built.
    MaskingTrajectoryMap copy = trajectories;
    DropUnsendableBoxes(copy, scale, ("reply " + event.m_sAction + " of camera " + event.m_sSourceId).c_str());
    WriteTrajectories(event, copy, scale);
}

// Answers what was stored, or, when something could not be written, the error mark alone.
void WriteResult(Msg& event, const MaskingTrajectoryMap& result, bool ok) {
    if (ok) {
        WriteReplyTrajectories(event, result);
        return;
    }
    // Writing an empty map first gives a failed reply the same layout as one without trajectories,
    // with the error mark added.
    ExportMaskingMsgSerializer::Write(event, MaskingTrajectoryMap{}, MsgCoordinateScale::Standard());
    event.SetParamInt(std::string("error"), 1);
}

// A reply holds several times the size of its boxes as message parameters: before a large one
// is built, what the request left freed goes back to the system instead of staying under it.
void MakeRoomForReply(const MaskingTrajectoryMap& result) {
    constexpr std::size_t kLargeReply = 100000;
    std::size_t boxes = 0;
    // The limit applies to the sum over all objects: two trajectories of 60000 and 40000 boxes
    // reach it together.
    for (const auto& entry : result) boxes += entry.second.boxes.size();
    if (boxes >= kLargeReply) linuxhost::ReturnFreeMemory();
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sorts by path, then by the span covered. A set with this order merges a day file that was found
// in two ways into one entry, so it is processed once per object.
struct DayFileOrder {
    bool operator()(const MFM::DayFile& a, const MFM::DayFile& b) const {
        return std::tie(a.path, a.begin, a.end) < std::tie(b.path, b.begin, b.end);
    }
};

}  // namespace

ExportMaskingManager::ExportMaskingManager() = default;
ExportMaskingManager::~ExportMaskingManager() = default;

ExportMaskingManager::MsgPtr ExportMaskingManager::MakeCameraEvent(int32_t camera, const std::string& name) {
    // A network object is born holding the reference the pointer adopts.
    return MsgPtr(new Event("CAM", std::to_string(camera).c_str(), name.c_str()), false);
}

ExportMaskingManager::MsgPtr ExportMaskingManager::MakeSetMaskedAreasEvent(int32_t camera) {
    return MakeCameraEvent(camera, "ARCH_SET_MASKED_AREAS");
}

// Uses the same parameter names as the erase request, trajectory.0 onwards plus
// trajectories.count, so the reply mirrors the list it answers.
void ExportMaskingManager::WriteErasedList(Msg& event, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        event.SetParam(("trajectory." + std::to_string(i)).c_str(), ids[i].c_str());
    }
    event.SetParamInt(std::string("trajectories.count"), static_cast<int32_t>(ids.size()));
}

// The reply kind is chosen here alone. WriteTrajectories later recognises the compact one by its
// type.
ExportMaskingManager::MsgPtr ExportMaskingManager::MakeReply(int32_t camera, const std::string& name) const {
    if (m_compactReplies) return MsgPtr(new MaskingReplyEvent(camera, name), false);
    return MakeCameraEvent(camera, name);
}

std::optional<MaskingTrajectory> ExportMaskingManager::CutBetween(const MaskingTrajectory& trajectory, int64_t from,
                                                                 int64_t to) {
    // A local day may start before 1970 east of UTC: such times count from 0, where a cast to
    // unsigned would put them after every box.
    return CutTrajectory(trajectory, static_cast<uint64_t>(std::max<int64_t>(from, 0)),
                         static_cast<uint64_t>(std::max<int64_t>(to, 0)));
}

// Returns a copy made under the lock and does not touch the disk: a camera that is not in the
// cache gives an empty map.
MaskingTrajectoryMap ExportMaskingManager::CachedTrajectories(int32_t camera) {
    std::lock_guard lock(m_lock);
    const auto found = m_cameras.find(camera);
    return found == m_cameras.end() ? MaskingTrajectoryMap{} : found->second;
}

// The caller must hold m_lock. A volume's index is read from disk on first use and then kept in
// memory until ForgetAfterFailure erases it, which also ends the life of the returned reference.
MFM::Indexes& ExportMaskingManager::GetFolderIndexes(const std::string& volume) {
    auto found = m_folders.find(volume);
    if (found != m_folders.end()) return found->second;
    MFM::Indexes& indexes = m_folders[volume];
    MFM::ReadIndex(indexes, volume);
    return indexes;
}

void ExportMaskingManager::MergeIntoCache(int32_t camera, MaskingTrajectoryMap map) {
    // Returning early keeps a camera without masks from getting an empty cache entry.
    if (map.empty()) return;
    auto found = m_cameras.find(camera);
    if (found == m_cameras.end()) {
        m_cameras.emplace(camera, std::move(map));
        return;
    }
    // Objects already cached are merged by id, so cached objects that are not in the new map stay.
    for (auto& [id, trajectory] : map) MergeTrajectory(found->second, id, std::move(trajectory));
}

// Removes whole objects, so that a merge that follows replaces them instead of adding to their old
// boxes.
void ExportMaskingManager::DropFromCache(MaskingTrajectoryMap& cached, const MaskingTrajectoryMap& map) {
    for (const auto& entry : map) cached.erase(entry.first);
}

// The caller must hold m_lock and must not use an index reference of these volumes afterwards.
void ExportMaskingManager::ForgetAfterFailure(int32_t camera, const std::vector<std::string>& volumes) {
    // What is on disk is no longer known for sure: read it again when next asked.
    m_cameras.erase(camera);
    for (const std::string& volume : volumes) m_folders.erase(volume);
}

namespace {

// Each day file gets the trajectory's part within it, or loses the object when no part falls
// there; what was stored goes into `result` under the object's canonical id.
template <class DayFiles>
bool StoreDayParts(MFM::Indexes& indexes, MFM::DayFileBatch& batch, const DayFiles& days,
                   const MaskingTrajectory& trajectory, const MaskingBinaryFormat::UuidT& id,
                   MaskingTrajectoryMap& result) {
    // The calls below stand to the left of the &&, so one failed file lowers the flag but does not
    // keep the remaining files from being handled.
    bool ok = true;
    // Ids may be spelled differently in requests. The text made back from the parsed id is the one
    // used as key in the result, and through it in the cache.
    const std::string canonical = MaskingBinaryFormat::UuidToText(id);
    MaskingTrajectoryMap perObject;
    for (const MFM::DayFile& file : days) {
        const auto part = ExportMaskingManager::CutBetween(trajectory, file.begin, file.end);
        // The trajectory is cut to the span of the file. A trajectory from 22:00 to 02:00 leaves
        // one part in each of two day files.
        if (part) {
            ok = MFM::UpdateDayFile(indexes, file, id, *part, &batch) && ok;
            MergeTrajectory(perObject, canonical, *part);
        } else {
            ok = MFM::RemoveObjectFromDayFile(indexes, file, id, &batch) && ok;
        }
    }
    for (const auto& [key, part] : perObject) MergeTrajectory(result, key, part);
    return ok;
}

}  // namespace

// Handles just the day files that the new trajectories fall in; files of the same object on other
// days are not visited. ReplaceTrajectories is the variant that visits those too.
bool ExportMaskingManager::WriteTrajectories(MFM::Indexes& indexes, MaskingTrajectoryMap& result,
                                             const std::string& target, int32_t camera,
                                             const MaskingTrajectoryMap& request) {
    bool ok = true;
    const uint32_t cameraKey = static_cast<uint32_t>(camera);
    MFM::DayFileBatch batch;
    for (const auto& [idText, trajectory] : request) {
        const MaskingBinaryFormat::UuidT id = ParseObjectId(idText);
        const auto days = MFM::DayFilesOfTrajectory(target, cameraKey, trajectory, id);
        ok = StoreDayParts(indexes, batch, days, trajectory, id, result) && ok;
    }
    // The batch collects the changes of all objects in the request, so it is flushed once after
    // the loop. The index is written after that, as Flush still works on it, and also when the
    // flush failed.
    ok = batch.Flush(indexes) && ok;
    return MFM::WriteIndex(indexes, target) && ok;
}

bool ExportMaskingManager::ReplaceTrajectories(MFM::Indexes& indexes, MaskingTrajectoryMap& result,
                                               const std::string& target, int32_t camera,
                                               const MaskingTrajectoryMap& request, int64_t& from, int64_t& to) {
    bool ok = true;
    const uint32_t cameraKey = static_cast<uint32_t>(camera);
    MFM::DayFileBatch batch;
    for (const auto& [idText, trajectory] : request) {
        const MaskingBinaryFormat::UuidT id = ParseObjectId(idText);
        // Joins the files that already hold the object with those the new trajectory needs. If it
        // is stored on days 1 and 2 and now covers 2 and 3, then day 1 loses the object, day 2 is
        // updated and day 3 receives its part. Without the listed files the old part on day 1
        // would remain.
        std::set<MFM::DayFile, DayFileOrder> days;
        for (MFM::DayFile& file : MFM::ListObjectFiles(indexes, target, cameraKey, id)) days.insert(std::move(file));
        for (MFM::DayFile& file : MFM::DayFilesOfTrajectory(target, cameraKey, trajectory, id)) {
            days.insert(std::move(file));
        }
        ok = StoreDayParts(indexes, batch, days, trajectory, id, result) && ok;
        if (!days.empty()) {
            from = INT64_MAX;
            to = INT64_MIN;
            for (const MFM::DayFile& file : days) {
                from = std::min(from, file.begin);
                to = std::max(to, file.begin);
            }
        } else if (from > to) {
            std::swap(from, to);
        }
    }
    ok = batch.Flush(indexes) && ok;
    return MFM::WriteIndex(indexes, target) && ok;
}

// The request is taken by value because it grows here: boxes found on other volumes are added to
// it before it is written to the target.
bool ExportMaskingManager::UpdateTrajectories(MaskingTrajectoryMap& result, const std::string& target,
                                              const std::vector<std::string>& volumes, int32_t camera,
                                              MaskingTrajectoryMap request, int64_t& from, int64_t& to) {
    bool ok = true;
    const uint32_t cameraKey = static_cast<uint32_t>(camera);
    // The objects' days on the other volumes come to the target, so that one volume holds each
    // object's whole trajectory afterwards.
    for (const std::string& volume : volumes) {
        // The target's own files are dealt with in ReplaceTrajectories.
        if (volume == target) continue;
        MFM::Indexes& indexes = GetFolderIndexes(volume);
        std::vector<std::string> moved;
        for (auto& [idText, trajectory] : request) {
            const MaskingBinaryFormat::UuidT id = ParseObjectId(idText);
            const std::vector<MFM::DayFile> files = MFM::ListObjectFiles(indexes, volume, cameraKey, id);
            if (files.empty()) continue;
            const std::string canonical = MaskingBinaryFormat::UuidToText(id);
            for (const MFM::DayFile& file : files) {
                const MaskingTrajectoryMap stored = ExportMaskingFileSerializer::Deserialize(file.path);
                const auto found = stored.find(canonical);
                // The index may list a file that does not contain the object, in which case there
                // is nothing to carry over from it.
                if (found == stored.end()) continue;
                // The request is newer: its boxes win at equal times.
                for (const auto& [time, box] : found->second.boxes) trajectory.boxes.emplace(time, box);
            }
            // The id is noted for removal once the index names a file for it, even if none of
            // those files held its boxes.
            moved.push_back(canonical);
        }
        // Runs once per volume, after the boxes of all requested objects have been read from it,
        // because removal takes away the source of those boxes.
        ok = MFM::RemoveObjects(indexes, volume, cameraKey, moved) && ok;
    }
    MFM::Indexes& indexes = GetFolderIndexes(target);
    // Here the request holds its own boxes and the ones gathered above. The target is written even
    // if a removal failed, and the result then still reports the failure.
    return ReplaceTrajectories(indexes, result, target, camera, request, from, to) && ok;
}

// Continues after a volume that fails, so the objects still go from the others. One failure makes
// the whole result false.
bool ExportMaskingManager::RemoveObjectsFromVolumes(const std::vector<std::string>& volumes, int32_t camera,
                                                    const std::vector<std::string>& ids) {
    bool ok = true;
    for (const std::string& volume : volumes) {
        ok = MFM::RemoveObjects(GetFolderIndexes(volume), volume, static_cast<uint32_t>(camera), ids) && ok;
    }
    return ok;
}

void ExportMaskingManager::HandleSetMaskedAreas(const std::string& target, std::string request,
                                                const Callback& callback) {
    std::lock_guard lock(m_lock);
    RequestMap parsed = ReadRequest(std::move(request));
    // The reference is last used by WriteTrajectories below. ForgetAfterFailure may erase the
    // index behind it.
    MFM::Indexes& indexes = GetFolderIndexes(target);
    MaskingTrajectoryMap result;
    const bool ok = WriteTrajectories(indexes, result, target, parsed.camera, parsed.trajectories);
    // Large requests: what was asked is stored now, and the reply is what counts from here on.
    parsed.trajectories = MaskingTrajectoryMap{};
    // Comes after the request's trajectories are released, since it can give back just what is
    // already free.
    MakeRoomForReply(result);
    if (!ok) ForgetAfterFailure(parsed.camera, {target});
    MsgPtr event = MakeReply(parsed.camera, "ARCH_SET_MASKED_AREAS");
    // The reply must be written before the next step moves the result into the cache, which leaves
    // the map unusable.
    WriteResult(*event, result, ok);
    if (ok) MergeIntoCache(parsed.camera, std::move(result));
    if (!ok) Masking::Log(Masking::LogLevel::Error, "set masked areas of camera %d: not written", parsed.camera);
    if (callback) callback(event);
}

void ExportMaskingManager::HandlePeriodRequest(const std::string& target, const std::vector<std::string>& volumes,
                                               std::string request, const Callback& callback) {
    std::lock_guard lock(m_lock);
    RequestMap parsed = ReadRequest(std::move(request));
    int64_t from = 0;
    int64_t to = 0;
    MaskingTrajectoryMap result;
    const bool ok =
        UpdateTrajectories(result, target, volumes, parsed.camera, std::move(parsed.trajectories), from, to);
    if (ok) {
        auto cached = m_cameras.find(parsed.camera);
        // The stored objects are taken out of the cache here and put back by the merge below. If
        // an object was cached with boxes at 10 and 20 and the update stored one at 10, merging
        // alone would keep the box at 20.
        if (cached != m_cameras.end()) DropFromCache(cached->second, result);
    } else {
        ForgetAfterFailure(parsed.camera, volumes);
        // The target is forgotten separately because it need not be in the list of volumes.
        // Erasing an entry twice does no harm.
        ForgetAfterFailure(parsed.camera, {target});
        Masking::Log(Masking::LogLevel::Error, "update masked areas of camera %d: not written", parsed.camera);
    }
    MakeRoomForReply(result);
    MsgPtr event = MakeReply(parsed.camera, "ARCH_UPDATED_MASKED_AREAS");
    WriteResult(*event, result, ok);
    if (ok) MergeIntoCache(parsed.camera, std::move(result));
    // These come from the starts of the day files, which can lie before 1970 for a local day, so
    // negative values are raised to 0 before the unsigned conversion.
    event->SetParam("time1", MaskingTime::ToText(static_cast<uint64_t>(std::max<int64_t>(from, 0))).c_str());
    event->SetParam("time2", MaskingTime::ToText(static_cast<uint64_t>(std::max<int64_t>(to, 0))).c_str());
    if (callback) callback(event);
}

void ExportMaskingManager::HandleMaskingRequest(const std::vector<std::string>& volumes, const std::string& request,
                                                const Callback& callback) {
    std::lock_guard lock(m_lock);
    Request parsed;
    ParseRequest(request, parsed);
    // The count comes from the sender, so it is limited to the number of parameters present: a
    // count of 1000000 in a message with 3 parameters gives 3 rounds. A negative count gives none,
    // and the reply then lists no ids.
    const int32_t count = std::min<int32_t>(parsed.message.GetParamInt(std::string("trajectories.count")),
                                            static_cast<int32_t>(parsed.message.m_parameters.size()));
    std::vector<std::string> ids;
    auto cached = m_cameras.find(parsed.camera);
    for (int32_t i = 0; i < count; ++i) {
        const std::string id = parsed.message.GetParam("trajectory." + std::to_string(i));
        if (cached != m_cameras.end()) cached->second.erase(id);
        ids.push_back(id);
    }
    const bool ok = RemoveObjectsFromVolumes(volumes, parsed.camera, ids);
    // This reply carries ids and no boxes, so it is a plain event even when compact replies are
    // on.
    MsgPtr event = MakeCameraEvent(parsed.camera, "ARCH_ERASED_TRAJECTORIES");
    WriteErasedList(*event, ids);
    // Unlike a failed set or update, a failed erase still lists the requested ids, with the error
    // mark beside them.
    if (!ok) {
        ForgetAfterFailure(parsed.camera, volumes);
        event->SetParamInt(std::string("error"), 1);
        Masking::Log(Masking::LogLevel::Error, "erase trajectories of camera %d: not written", parsed.camera);
    }
    if (callback) callback(event);
}

void ExportMaskingManager::GetMaskedAreas(const std::vector<std::string>& volumes, int32_t camera, int64_t from,
                                          int64_t to, const Callback& callback) {
    std::lock_guard lock(m_lock);
    // An end of 0 means no end was given, so the two are swapped only when a real end lies before
    // the start.
    if (to != 0 && from > to) std::swap(from, to);
    const int64_t until = to != 0 ? to : NowMs();
    // Without an end, a start in the future would pass the current time. It is pulled back, so a
    // start 5000 ms ahead gives the empty span from now to now.
    const int64_t since = std::min(from, until);
    for (const std::string& volume : volumes) {
        MFM::Indexes& indexes = GetFolderIndexes(volume);
        // Day files are consulted on each request, and what they give is merged into the cache,
        // from which the answer is then cut.
        MergeIntoCache(camera, MFM::LoadMaskFiles(indexes, volume, static_cast<uint32_t>(camera), since, until));
    }
    MaskingTrajectoryMap result;
    const auto cached = m_cameras.find(camera);
    if (cached != m_cameras.end()) {
        for (const auto& [id, trajectory] : cached->second) {
            // An object with no part in the span is left out of the reply altogether.
            if (auto part = CutBetween(trajectory, since, until)) {
                result.emplace(id, std::move(*part));
            }
        }
    }
    MsgPtr event = MakeReply(camera, "ARCH_SET_MASKED_AREAS");
    WriteReplyTrajectories(*event, result);
    // The reply repeats the bounds as asked, after any swap, and not the limited ones used for
    // cutting. A bound of 0 leaves its parameter out, so a request without an end gets no time2.
    if (from != 0) event->SetParam("time1", MaskingTime::ToText(static_cast<uint64_t>(from)).c_str());
    if (to != 0) event->SetParam("time2", MaskingTime::ToText(static_cast<uint64_t>(to)).c_str());
    if (callback) callback(event);
}
