#pragma once
// The archive engine: one object per opened archive. It mounts the volumes, keeps one catalogue
// (Dir) per camera, answers record queries and runs its periodic tasks.
//
// A player opens archives that belong to someone else, so what the engine may change on disk
// is bounded by its archive write level (FileSystem.ArchiveWrites): 0 nothing, 1 explicit
// commands only (the player's default), 2 maintenance (tools only). Below 2 every repair is
// done in memory: unusable hour indexes are replaced by parses of their folders, record times
// read from frames are cached here, and nothing is created, deleted or rewritten.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "filesystem/catalogue/dir.h"
#include "filesystem/catalogue/filesystemsettings.h"
#include "filesystem/catalogue/volume.h"
#include "filesystem/engine/enginesignal.h"
#include "filesystem/engine/enginetimer.h"
#include "filesystem/index/fastindex.h"
#include "filesystem/index/hourindexfile.h"
#include "filesystem/index/hournames.h"
#include "misc/time/tss.h"

namespace HalvikLog {
class CDebug;
}
namespace multithreading {
class TasksHolder;
}
class FileReader;
class FileRecorder;
class IPlaySink;
class VideoFrame;
class Msg;
class EngineReaderBridge;
class ReaderRegistry;
class CommandDispatcher;
class EngineMasks;
namespace SentaraFileSystem {
class ArchiveCommands;
}

namespace Halvik_FS {

// One row of a record query (slot 9).
struct RecordInfo {
    TSS begin{};
    TSS end{};
    std::string path;
    uint8_t isProtected = 0;
    uint8_t isHidden = 0;
    uint8_t spare = 0;
};

struct RecordsQuery {
    int32_t camera = 0;
    std::string userName;
    std::string date;  // a date, "last", or empty
    TSS lowerBound{};  // all zero: none
};

// The reading interface the owner holds; further slots join with the reading side.
class IPlayer {
public:
    virtual ~IPlayer() = default;
    virtual std::deque<RecordInfo> QueryRecords(const RecordsQuery& query) = 0;
};

}  // namespace Halvik_FS

// Receiver of archive events; the player gives none.
struct EventSink;

class FileSystem : public Halvik_FS::IPlayer {
public:
    enum EInitializeState : int32_t { NotStarted = 0, Starting = 1, Started = 2, Failed = 3 };
    enum ArchiveWrites : int32_t { WritesNone = 0, WritesCommands = 1, WritesMaintenance = 2 };

    struct ChangeDriveRecordInfo {
        std::string drive;
        std::string text;
    };
    struct DeleteNoMoreLimit {
        int32_t m_reserved = 0;
        int32_t m_hours = 0;
        bool m_fromNow = false;
    };
    struct HourParseResult {
        uint64_t m_files = 0;
        uint64_t m_duplicates = 0;
        double m_duplicatesMb = 0.0;
        bool m_valid = false;
    };
    using VolumeLoadResults = std::map<uint8_t, bool>;
    using DriveSet = std::set<std::string>;
    using ProgressReceiver = std::function<void(int32_t percent)>;
    using FinishedReceiver = std::function<void(EInitializeState, const DriveSet&)>;

    FileSystem(std::string clientName, EventSink* sink, int32_t faceCaptureFirstCamera);
    ~FileSystem() override;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // --- start-up ---
    bool Init(const DriveSet& drives, ProgressReceiver onProgress, FinishedReceiver onFinished,
              bool noVideoSubfolder);
    EInitializeState GetInitState() const;
    DriveSet GetRequestedDrives() const;
    void SetTimeWindow(const boost::posix_time::ptime& first, const boost::posix_time::ptime& last);

    // --- catalogue ---
    std::map<uint8_t, std::string> GetVolumePaths() const;
    std::shared_ptr<SentaraFileSystem::Dir> GetChannelDir(int32_t camera, bool create);
    std::vector<int32_t> ListCameras() const;
    ChannelSettings GetChannelSettings(int32_t camera) const;

    // --- queries ---
    std::deque<Halvik_FS::RecordInfo> QueryRecords(const Halvik_FS::RecordsQuery& query) override;
    void GetDates(int32_t camera, std::vector<boost::gregorian::date>& out);
    void GetIntervals(int32_t camera, const boost::gregorian::date& day,
                      std::vector<boost::posix_time::time_period>& out);
    std::string FileName(const SentaraFileSystem::DirEntry& entry, int32_t camera) const;
    std::string EntryFileName(int32_t camera, const SentaraFileSystem::DirEntry& entry, bool isProtected,
                              char letter) const;
    std::string VolumePath(uint8_t volume) const;
    void ClearCameraDirs();
    std::string CameraObjectType(int32_t camera) const;
    void EnumerateChannelFiles(int32_t camera, const TSS& from, const TSS& to, std::deque<std::string>& out);
    void EnumerateCamerasFiles(const std::vector<std::string>& cameras, const TSS& from, const TSS& to,
                               std::map<std::string, std::vector<ChannelDirEntry>>& out);
    void SaveSettingsToVolumes(const std::atomic<bool>& running);

    // --- reading: interface slots 0-4 and 10-14 go to the reader registry and the dispatcher ---
    int32_t Play(const char* clientId, int32_t camera, std::shared_ptr<IPlaySink> receiver, int32_t p1, int32_t p2,
                 uint64_t p3, int32_t p4, int32_t p5, int32_t p6, int32_t p7);
    int32_t Stop(const char* clientId, int32_t camera);
    void SetReaderSpeed(const char* clientId, int32_t camera, double speed);
    int32_t PauseReader(const char* clientId, int32_t camera);
    int32_t ResumeReader(const char* clientId, int32_t camera);
    int32_t ExecuteCommand(const char* clientId, boost::intrusive_ptr<VideoFrame> frame, int32_t code,
                           std::shared_ptr<IPlaySink> receiver, int32_t value, int32_t option, std::string* error);
    std::string FindRecordFile(const char* clientId, int32_t camera, std::string& timeText);
    void SetReaderToken(const char* clientId, int32_t ignored, int32_t camera, const char* token);
    void SetReaderIncludeHidden(const char* clientId, int32_t ignored, int32_t camera, int32_t flag);
    void SetReaderFrameMode(const char* clientId, int32_t ignored, int32_t camera, int32_t mode);
    std::shared_ptr<FileReader> GetReader(const char* clientId, int32_t camera);
    std::deque<std::shared_ptr<FileReader>> ReadersOfCamera(int32_t camera);
    void CloseReadersOfFile(const std::string& path);
    std::vector<std::shared_ptr<FileReader>> RemoveReadersOfCamera(int32_t camera);
    std::size_t GetVolumesCount() const;
    // The recorder of a camera while the engine is started; none otherwise.
    std::shared_ptr<FileRecorder> FindRecorder(int32_t camera);
    ReaderRegistry& Readers() { return *m_readerRegistry; }

    // --- engine commands (codes 12-19 and 21-25 of the dispatcher) ---
    using CommandHandler =
        std::function<std::pair<bool, std::string>(int32_t code, const std::string& clientId, VideoFrame& frame)>;
    // Takes the record commands (12-19, 21, 22); the mask codes 23-25 stay with the engine.
    void SetCommandHandler(CommandHandler handler);
    std::pair<bool, std::string> HandleMaskCommand(int32_t code, const std::string& clientId, VideoFrame& frame);

    // --- masks ---
    using ArchiveEventReceiver = std::function<void(const boost::intrusive_ptr<Msg>&)>;
    // Where the replies of the mask commands go; none: they are built and dropped.
    void SetArchiveEventReceiver(ArchiveEventReceiver receiver);
    int32_t PutMask(const std::string& clientId, const std::string& command);
    int32_t UpdateMask(const std::string& clientId, const std::string& command);
    int32_t DeleteMask(const std::string& clientId, const std::string& command);
    // Slot 8: the masked areas of a camera between two local times, through the callback.
    int32_t PutMask(int32_t camera, const TSS& from, const TSS& to, ArchiveEventReceiver callback);
    EngineMasks& Masks() { return *m_masks; }

    // --- maintenance and periodic tasks ---
    void CheckIndexesAtStart();
    void RebuildIndexes(const std::set<uint8_t>& volumes);
    VolumeLoadResults LoadIndexes();
    bool CheckEmptyFolders(bool forced);
    bool CheckLostIndexFiles();
    bool DeleteNoMore();
    void DailyCleanup();
    void LogQueueStatistics();
    std::vector<std::shared_ptr<FileRecorder>> SafeCopyRecorders();
    std::map<int32_t, std::string> SnapshotFilesInUse();
    HourParseResult ParseHourDirectory(uint8_t volume, const std::string& folder, bool rebuild, bool indexOnly);
    // The accepted entries of a folder, touching neither the Dirs nor the disk.
    void ParseHourDirectoryInto(uint8_t volume, const std::string& folder, std::vector<ChannelDirEntry>& out);

    // --- settings and state seen by tools and tests ---
    int32_t ArchiveWriteLevel() const { return m_archiveWrites; }
    // Runs the three periodic tasks once, now, on the calling thread (tools and tests).
    void FireTimersNow();
    // Tools choose the level on their command line instead of the settings store; before Init.
    void SetArchiveWriteLevel(int32_t level) { m_archiveWrites = level; }
    // The level that holds for one mounted volume (0 for a read-only one).
    int32_t VolumeWriteLevel(uint8_t volume) const;
    // An explicit command changed a volume's catalogue: its fast index follows (level 1 and up).
    void SaveFastIndexAfterCommand(uint8_t volume);
    // The same after a command that changed the given hours (hour starts, Unix ms): the file on
    // disk is kept for every other hour (another process may have changed those), and the
    // changed hours are taken from their hour indexes as they are now on disk. The caller holds
    // the volume's command lock.
    void SaveFastIndexHours(uint8_t volume, const std::set<uint64_t>& hourStarts);
    // --- archive events (none without a sink) ---
    EventSink* GetEventSink() const { return m_eventSink; }
    // Hands the event to every slot of the sink's event signal; a slot's exception goes on to
    // the poster.
    void PostArchiveEvent(boost::intrusive_ptr<Msg> event, bool flag);
    // "ARCH_DELETE" of one deleted record: begin as local time, the user, and the record's times.
    void PostArchDelete(const TSS& begin, int32_t camera, int32_t userId, uint64_t beginMs, uint64_t endMs);
    // "FILE_REC_ERROR" of a camera (-1: not known), with "param0" when the text is not empty.
    void PostFileRecError(int32_t camera, const std::string& text);
    int32_t Kind() const { return m_kind; }
    const std::string& GetClientName() const { return m_clientName; }
    const std::string& GetName() const { return GetClientName(); }
    const std::string& LogPrefix() const { return m_logPrefix; }
    int32_t WriteBufferSize() const { return m_writeBufferSize; }
    void SetDeleteNoMoreLimit(int32_t camera, DeleteNoMoreLimit limit);
    // Frame-derived times cached instead of being written back to the files.
    std::size_t CachedRecordTimes() const;

    // Signals (connect before Init).
    Halvik_FS::Signal<const std::string&, bool> m_driveMountChanged;
    Halvik_FS::Signal<int32_t, const std::string&, uint32_t> m_errorReport;
    Halvik_FS::Signal<const ChangeDriveRecordInfo&> m_recordDriveChanged;
    Halvik_FS::Signal<uint64_t> m_reindexProgress;
    Halvik_FS::Signal<EInitializeState, const DriveSet&> m_initStateChanged;

private:
    struct RecordTimes {
        uint64_t begin = 0;
        uint64_t end = 0;
        uint64_t size = 0;
        int64_t mtimeNs = 0;
    };
    struct VolumeLoadContext;
    struct DetailLoadContext;
    struct RebuildContext;

    void SetInitState(EInitializeState state);
    // With report, the completion receiver's call is handed back instead of made here.
    bool RunInit(const DriveSet& drives, std::function<void()>* report = nullptr);
    DriveSet doInit(const DriveSet& drives);
    void ReportProgress(double percent);
    void LoadSettingsFile(const std::string& path);
    void Reset();
    void OnMountStateChanged(const std::string& drive, bool mounted);
    void LogBoth(const std::string& text);
    void LogError(const std::string& text);
    bool MayMaintain(uint8_t volume) const;

    void LoadVolumeIndexes(VolumeLoadContext& context, uint8_t volume, const std::string& path);
    bool LoadFastRoad(VolumeLoadContext& context, uint8_t volume, const std::string& path,
                      const std::set<std::string>& hourFolders);
    void LoadIndexRoad(VolumeLoadContext& context, uint8_t volume, const std::string& path,
                       const std::set<std::string>& hourFolders);
    uint64_t LoadDetailIndex(int32_t camera, int32_t hour, const std::map<uint8_t, std::string>& volumes,
                             SentaraFileSystem::EntrySet& entries, SentaraFileSystem::VolumeCounts& counts);
    void LoadVolumeDetailIndex(DetailLoadContext& context, uint8_t volume, const std::string& path);
    bool ReadHourIndex(const std::string& volumePath, const std::string& hourKey, std::vector<ChannelDirEntry>& out);
    bool ReadRecordFileTimes(const std::string& path, uint64_t& begin, uint64_t& end);
    // Notes the UTC start of an hour whose name this machine's zone does not give its rows: the
    // archive was recorded in another zone. Sets the rows' hour start.
    void LearnRecorderHour(const std::string& volumePath, const std::string& hourKey,
                           std::vector<ChannelDirEntry>& rows);
    HourParseResult ParseFolder(uint8_t volume, const std::string& folder, bool rebuild, bool indexOnly,
                                std::vector<ChannelDirEntry>* collected);
    bool AddParsedEntry(int32_t camera, const SentaraFileSystem::DirEntry& entry, const std::string& volumePath,
                        const std::string& tag);
    void SaveFastIndex(uint8_t volume);
    void ParseVolume(RebuildContext& context, uint8_t volume, const std::string& path);
    void CheckEmptyFoldersOfVolume(std::atomic<uint64_t>& folders, std::atomic<bool>& found, uint8_t volume,
                                   const std::string& path);
    void CheckLostIndexFilesOfVolume(std::atomic<bool>& consistent, uint8_t volume, const std::string& path);
    void taskPeriodic(Halvik_FS::EngineTimer& timer, uint64_t periodMs, std::function<void()> task);
    std::vector<std::string> HourFolderNames(const std::string& volumePath) const;

    bool m_skipDiskCleanup = false;
    mutable std::recursive_timed_mutex m_camerasLock;
    std::recursive_timed_mutex m_indexLoadLock;
    EventSink* m_eventSink = nullptr;
    mutable std::recursive_timed_mutex m_volumesLock;
    std::vector<Volume> m_volumes;
    std::vector<int32_t> m_volumeWrites;  // effective write level per mounted volume
    std::recursive_timed_mutex m_initLock;
    std::mutex m_recordersLock;
    std::condition_variable m_recordersChanged;
    std::recursive_timed_mutex m_maintenanceLock;
    std::map<int32_t, DeleteNoMoreLimit> m_deleteNoMoreLimits;
    std::map<std::string, std::shared_ptr<FileRecorder>> m_recorders;
    FileSystemSettings m_channelSettings;
    std::recursive_timed_mutex m_writingDirsLock;
    std::unordered_set<std::string> m_writingDirs;
    std::map<int32_t, std::shared_ptr<SentaraFileSystem::Dir>> m_cameraDirs;
    mutable std::mutex m_drivesLock;
    DriveSet m_requestedDrives;
    ProgressReceiver m_onInitProgress;
    FinishedReceiver m_onInitFinished;
    std::atomic<double> m_progress{0.0};
    std::atomic<double> m_progressBudget{0.0};
    std::atomic<int32_t> m_indexVersion{0};
    std::unique_ptr<HalvikLog::CDebug> m_log;
    std::unique_ptr<HalvikLog::CDebug> m_criticalLog;
    std::mutex m_detailIndexLock;
    std::map<std::string, std::vector<ChannelDirEntry>> m_detailIndexes;
    mutable std::mutex m_recordTimesLock;
    std::map<std::string, RecordTimes> m_recordTimes;
    std::string m_clientName;
    int32_t m_kind = 4;
    std::string m_logPrefix;
    bool m_noVideoSubfolder = false;
    SentaraFileSystem::HourWindow m_window;
    std::shared_ptr<void> m_titles;  // an empty holder: titles come with each frames reader
    bool m_adaptivePlayer = true;
    int32_t m_faceCaptureFirstCamera = 50000;
    int32_t m_writeBufferSize = 4;
    int32_t m_useFastIndex = 1;
    int32_t m_archiveWrites = WritesCommands;
    SentaraFileSystem::FastIndex m_fastIndex;
    mutable std::mutex m_initStateLock;
    EInitializeState m_initState = NotStarted;
    std::thread m_initThread;
    std::shared_ptr<multithreading::TasksHolder> m_tasks;
    std::unique_ptr<Halvik_FS::EngineTimer> m_statisticsTimer;
    std::unique_ptr<Halvik_FS::EngineTimer> m_deleteNoMoreTimer;
    std::unique_ptr<Halvik_FS::EngineTimer> m_dailyCleanupTimer;
    std::function<void()> m_scheduleSettingsSave;
    mutable std::mutex m_handlersLock;
    CommandHandler m_commandHandler;
    std::unique_ptr<SentaraFileSystem::ArchiveCommands> m_archiveCommands;
    ArchiveEventReceiver m_archiveEventReceiver;
    // Declared last: they use the members above and go first.
    std::unique_ptr<EngineReaderBridge> m_readerBridge;
    std::unique_ptr<ReaderRegistry> m_readerRegistry;
    std::unique_ptr<CommandDispatcher> m_dispatcher;
    std::unique_ptr<EngineMasks> m_masks;
};

// "a,,b" -> {a, b}.
std::set<std::string> SplitList(const std::string& text);
// The record file's 'w' companion when it exists on disk, else empty.
std::string CompanionFileName(const std::string& path);
// Camera of a record file's tag: two decimal digits, else hexadecimal minus 60.
int32_t CameraFromFileExtension(const std::string& tag);
