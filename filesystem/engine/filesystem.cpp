/*
 * Runs the archive engine: mounts the requested drives, serves players through readers and
 * commands, and repeats its upkeep tasks until it is destroyed. The constructor reads the settings
 * and wires the reader bridge, registry, dispatcher, archive commands and masks together; volumes
 * appear later, when Init leads through RunInit to doInit. Reading calls go straight to the
 * registry, while commands pass through the dispatcher and come back here for masks and archive
 * changes. Volumes, recorders, cameras, handlers and the init state are guarded by separate locks.
 */
#include "filesystem/commands/archivecommands.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/engine/eventsink.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <locale>
#include <mutex>
#include <utility>

#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include "filesystem/catalogue/volumefreesizechecker.h"
#include "filesystem/engine/enginesettings.h"
#include "filesystem/masking/enginemasks.h"
#include "filesystem/masking/maskingreply.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/enginebridge.h"
#include "filesystem/reading/readerregistry.h"
#include "client/msg.h"
#include "client/videofrm.h"
#include "log/halviklogger.h"
#include "misc/base/system_info.h"
#include "misc/files/properties.h"
#include "misc/threads/tasksholder.h"
#include "platform/files/atomic_file.h"
#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_start.h"
#include "platform/files/volume_access.h"

namespace {

constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";
constexpr const char* kFileSystemKey = "SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem";
constexpr const char* kTestKey = "SOFTWARE\\Halvik\\Sentara\\Video\\Test";
constexpr const char* kFileSystemTestKey = "SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem\\Test";
constexpr std::size_t kMaxSettingsSize = 16u << 20;
// The periods are in milliseconds: 5 minutes, 10 minutes and 24 hours.
constexpr uint64_t kStatisticsPeriodMs = 300000;
constexpr uint64_t kDeleteNoMorePeriodMs = 600000;
constexpr uint64_t kDailyCleanupPeriodMs = 86400000;

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The match is exact and case-sensitive, so "fs" falls through to 4. The constructor gives kind 4
// a lower default write level, commands instead of maintenance.
int32_t KindOfClient(const std::string& name) {
    if (name == "FS") return 0;
    if (name == "ARCH") return 1;
    if (name == "GATE") return 2;
    return 4;
}

// Rounds half up, so 10.5 gives 11 and 10.4 gives 10; anything below zero counts as 0. There is no
// upper bound.
int64_t RoundPercent(double x) {
    if (x < 0) return 0;
    return static_cast<int64_t>(std::floor(x + 0.5));
}

const char* WriteLevelText(int32_t level) {
    switch (level) {
        case FileSystem::WritesNone: return "none";
        case FileSystem::WritesCommands: return "commands";
        default: return "maintenance";
    }
}

// The character class facet fills its narrowing cache on first use; the loader threads format
// text at once, so the cache is filled here, before any of them runs, and is only read later.
void FillNarrowCache() {
    // The flag is shared by the whole process: an engine constructed at the same time waits here
    // until both caches are filled. The global locale may carry another facet than the classic
    // one, so both are walked over all 256 char values.
    static std::once_flag once;
    std::call_once(once, [] {
        const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
        for (int c = 0; c < 256; ++c) facet.narrow(static_cast<char>(c), 0);
        const auto& classic = std::use_facet<std::ctype<char>>(std::locale::classic());
        for (int c = 0; c < 256; ++c) classic.narrow(static_cast<char>(c), 0);
    });
}

}  // namespace

FileSystem::FileSystem(std::string clientName, EventSink* sink, int32_t faceCaptureFirstCamera)
    : m_eventSink(sink), m_clientName(std::move(clientName)) {
    // Comes first in the body, because the timers, tasks and start thread are created later.
    FillNarrowCache();
    properties::ReadWriteConfig fsConfig(kFileSystemKey);
    int32_t deleteMinutes = Halvik_FS::ReadNumber(fsConfig, "FileSystem.DeleteMinutes", 60);
    // The raised number is also what gets written back further down: a stored 5 reads 10 after one
    // start.
    if (deleteMinutes < 10) deleteMinutes = 10;

    m_kind = KindOfClient(m_clientName);
    properties::ReadOnlyConfig videoConfig(kVideoKey);
    m_adaptivePlayer = Halvik_FS::ReadNumber(videoConfig, "AdaptivePlayer", 1) > 0;
    m_writeBufferSize = Halvik_FS::ReadNumber(fsConfig, "FileSystem.WriteBufferSize", 4);
    if (m_writeBufferSize < 1) m_writeBufferSize = 1;
    int32_t memoryLimit = Halvik_FS::ReadNumber(fsConfig, "FileSystem.WriteBufferMemoryLimit", 4);
    // The limit may not be smaller than one write buffer: a buffer size of 8 with a limit of 4
    // makes the limit 8. This has to follow the line that raises m_writeBufferSize to at least 1.
    if (memoryLimit < m_writeBufferSize) memoryLimit = m_writeBufferSize;
    m_useFastIndex = Halvik_FS::ReadNumber(fsConfig, "FileSystem.FastIndex", 1);
    m_faceCaptureFirstCamera = faceCaptureFirstCamera;
    // A viewer of someone else's archive changes nothing on its own; recording kinds maintain.
    m_archiveWrites = Halvik_FS::ReadNumber(fsConfig, "FileSystem.ArchiveWrites", m_kind == 4 ? WritesCommands : WritesMaintenance);
    // The result lies between WritesNone and WritesMaintenance. doInit hands this level to the
    // volumes and may lower it for one of them, but does not raise it.
    if (m_archiveWrites < WritesNone) m_archiveWrites = WritesNone;
    if (m_archiveWrites > WritesMaintenance) m_archiveWrites = WritesMaintenance;

    m_tasks = multithreading::MakeTasksHolder();
    m_statisticsTimer = std::make_unique<Halvik_FS::EngineTimer>();
    m_deleteNoMoreTimer = std::make_unique<Halvik_FS::EngineTimer>();
    m_dailyCleanupTimer = std::make_unique<Halvik_FS::EngineTimer>();
    // Nothing schedules the save on its own: pruned settings stay in memory.
    m_scheduleSettingsSave = [] {};

    // The order matters: the registry takes the bridge by reference and the dispatcher takes both,
    // so each must exist before the next is made.
    m_readerBridge = std::make_unique<EngineReaderBridge>(*this);
    m_readerRegistry = std::make_unique<ReaderRegistry>(*m_readerBridge);
    m_readerRegistry->SetAdaptivePlayer(m_adaptivePlayer);
    m_dispatcher = std::make_unique<CommandDispatcher>(*m_readerBridge, *m_readerRegistry);
    // Mask codes form one range, from PUT_MASK up to DELETE_MASK, and go to the masks even when
    // the caller has installed a handler. Other codes go to that handler or, without one, to
    // m_archiveCommands. That member is read when a command arrives, which is why it may be
    // created after this lambda.
    m_dispatcher->SetEngineHandler([this](int32_t code, const std::string& clientId, VideoFrame& frame) {
        if (code >= Halvik_FS::PUT_MASK && code <= Halvik_FS::DELETE_MASK) return HandleMaskCommand(code, clientId, frame);
        CommandHandler handler;
        {
            // Copied under the lock and called outside it, so a handler may itself call
            // SetCommandHandler, and one that is replaced meanwhile stays alive until its call
            // returns.
            std::lock_guard lock(m_handlersLock);
            handler = m_commandHandler;
        }
        // Without a handler of the caller's own, the user's explicit commands run here, each
        // writing only what it names and only as far as the write level allows.
        if (!handler) return m_archiveCommands->Handle(code, clientId, frame);
        return handler(code, clientId, frame);
    });
    m_archiveCommands = std::make_unique<SentaraFileSystem::ArchiveCommands>(*this);
    // The masks get functions, not values: each call reads the volume paths and the write level as
    // they are then. This object is made before any drive is mounted, so a fixed list would be
    // empty.
    m_masks = std::make_unique<EngineMasks>(
        m_clientName,
        [this] {
            std::vector<std::string> paths;
            for (const auto& [index, path] : GetVolumePaths()) paths.push_back(path);
            return paths;
        },
        [this](const ExportMaskingManager::MsgPtr& reply) {
            ArchiveEventReceiver receiver;
            {
                std::lock_guard lock(m_handlersLock);
                receiver = m_archiveEventReceiver;
            }
            // A sink's slots read the parameters themselves, and a receiver may take the boxes out
            // of the reply: the sink sees it first, whole.
            if (m_eventSink) {
                // A reply of another type gives null in the cast and is posted as it is. Without a
                // sink nothing is expanded here, and the receiver gets the reply unexpanded.
                if (auto* compact = dynamic_cast<MaskingReplyEvent*>(reply.get())) compact->Expand();
                PostArchiveEvent(reply, true);
            }
            if (receiver) receiver(reply);
        },
        m_tasks, [this] { return m_archiveWrites >= WritesCommands; });

    m_logPrefix = (boost::format("[FILESYSTEM][%1%]") % m_clientName).str();
    HalvikLog::DebugSettings preset;
    preset.DebugTime = 87600;
    preset.DebugSize = 100;
    preset.DebugZipDays = 2;
    preset.DebugOptions = 1;
    preset.DebugLevel = 3;
    preset.DebugBufferSize = 8192;
    // The two logs share the preset and differ in their suffix: client FS gets ".FS" and
    // ".FS.critical".
    m_log = std::make_unique<HalvikLog::CDebug>(std::string(), HalvikLog::kProductKey, "." + m_clientName, &preset);
    m_criticalLog = std::make_unique<HalvikLog::CDebug>(std::string(), HalvikLog::kProductKey,
                                                        "." + m_clientName + ".critical", &preset);
    m_log->WriteHeader();
    m_criticalLog->WriteHeader();
    m_fastIndex.SetMessageEvent([this](const std::string& text) {
        HALVIK_LOG_INFO("%s[FastIndex] %s", m_logPrefix.c_str(), text.c_str());
        m_log->Info("%s[FastIndex]: %s", m_logPrefix.c_str(), text.c_str());
    });

    const char* prefix = m_logPrefix.c_str();
    HALVIK_LOG_INFO("%s[FileSystem.WriteBufferSize] m_writeBufferSize = %d.", prefix, m_writeBufferSize);
    // Written back after the clamping above, so a missing or too small entry ends up in the store
    // as the value used here.
    fsConfig.SetInt("FileSystem.WriteBufferSize", m_writeBufferSize);
    HALVIK_LOG_INFO("%s[FileSystem.WriteBufferCount] m_writeBufferMemoryLimit = %d.", prefix, memoryLimit);
    fsConfig.SetInt("FileSystem.WriteBufferMemoryLimit", memoryLimit);
    HALVIK_LOG_INFO("%s[FastIndex] m_useFastIndex = %d.", prefix, m_useFastIndex);
    fsConfig.SetInt("FileSystem.FastIndex", m_useFastIndex);
    HALVIK_LOG_INFO("%s[FreeMB] FreeMB          = %d.", prefix, Halvik_FS::ReadNumber(videoConfig, "FreeMB", -1));
    HALVIK_LOG_INFO("%s[FreeMB] FreeMBCritical  = %d.", prefix, Halvik_FS::ReadNumber(videoConfig, "FreeMBCritical", -1));
    HALVIK_LOG_INFO("%s[FreeMB] ArchFreeMB      = %d.", prefix, Halvik_FS::ReadNumber(videoConfig, "ArchFreeMB", -1));
    // Reduced to a flag before it is stored: 5 becomes 1, while 0 and -3 become 0.
    const int32_t minMax = Halvik_FS::ReadNumber(fsConfig, "FileSystem.MinMaxHoursFromNow", 1) > 0 ? 1 : 0;
    fsConfig.SetInt("FileSystem.MinMaxHoursFromNow", minMax);
    HALVIK_LOG_INFO("[%s] m_minMaxHoursFromNow = %d.", "FileSystem.MinMaxHoursFromNow", minMax);
    fsConfig.SetInt("FileSystem.DeleteMinutes", deleteMinutes);
    HALVIK_LOG_INFO("[%s] m_deleteMinutes = %d.", "FileSystem.DeleteMinutes", deleteMinutes);
    HALVIK_LOG_INFO("[%s] FS_RECORDER_CLOSE_TIMEOUT = %dms.", "FileSystem.RecorderTimeout",
                    Halvik_FS::ReadNumber(fsConfig, "FileSystem.RecorderTimeout", 100));
    properties::ReadOnlyConfig testConfig(kTestKey);
    HALVIK_LOG_INFO("%s[INIT][TEST] m_getFreeDriveTestTime = %d seconds", prefix,
                    Halvik_FS::ReadNumber(testConfig, "getFreeDriveTestTime", 0));

    // The engine's address is the key of the registration as well as the captured pointer; the
    // destructor passes the same key to Unregister.
    VolumeFreeSizeChecker::Instance()->SetCallback(
        this, [this](const std::string& drive, bool mounted) { OnMountStateChanged(drive, mounted); });

    // Armed last, because the tasks run on the timers' own threads and use the logs and the
    // registry made above. The first run comes one full period from now, not at once.
    taskPeriodic(*m_statisticsTimer, kStatisticsPeriodMs, [this] { LogQueueStatistics(); });
    taskPeriodic(*m_deleteNoMoreTimer, kDeleteNoMorePeriodMs, [this] { DeleteNoMore(); });
    taskPeriodic(*m_dailyCleanupTimer, kDailyCleanupPeriodMs, [this] { DailyCleanup(); });
}

FileSystem::~FileSystem() {
    m_scheduleSettingsSave = [] {};
    // All three are cancelled before any is waited for, so no timer starts a new run while Stop
    // waits for another. A task still running may try to arm itself again; Schedule ignores that
    // once the timer is cancelled.
    m_statisticsTimer->Cancel();
    m_deleteNoMoreTimer->Cancel();
    m_dailyCleanupTimer->Cancel();
    // No run of a timer is in progress past this point.
    m_statisticsTimer->Stop();
    m_deleteNoMoreTimer->Stop();
    m_dailyCleanupTimer->Stop();
    // An exception that leaves a destructor ends the process, so failures are swallowed here and
    // in the blocks below, and the remaining steps still run.
    try {
        m_tasks->Stop();
    } catch (...) {
    }
    VolumeFreeSizeChecker::Instance()->Unregister(this);
    try {
        // The start thread works on the volumes, the cameras and the logs, so it must be done with
        // them before they are flushed and cleared below.
        if (m_initThread.joinable()) {
            // A completion receiver may drop the last reference on the start thread itself.
            if (m_initThread.get_id() == std::this_thread::get_id())
                m_initThread.detach();
            else
                m_initThread.join();
        }
    } catch (...) {
    }
    try {
        m_log->Flush();
        m_log->SetLevel(0);
        m_criticalLog->Flush();
        m_criticalLog->SetLevel(0);
    } catch (...) {
    }
    // Reset leaves m_cameraDirs and m_detailIndexes alone, so these two are cleared separately
    // after it, each under its own lock.
    Reset();
    {
        std::lock_guard lock(m_camerasLock);
        m_cameraDirs.clear();
    }
    {
        std::lock_guard lock(m_detailIndexLock);
        m_detailIndexes.clear();
    }
    HALVIK_LOG_INFO("%s[EXIT]", m_logPrefix.c_str());
}

// The text is an argument of %s and not the format itself, because a path or an error message may
// contain percent signs.
void FileSystem::LogBoth(const std::string& text) {
    HALVIK_LOG_INFO("%s", text.c_str());
    m_log->Info("%s", text.c_str());
}

void FileSystem::LogError(const std::string& text) {
    HALVIK_LOG_ERROR("%s", text.c_str());
    m_log->Info("#* ERROR *# %s", text.c_str());
}

// The state has a lock of its own, so it can be asked while a start holds m_initLock for the whole
// mount.
FileSystem::EInitializeState FileSystem::GetInitState() const {
    std::lock_guard lock(m_initStateLock);
    return m_initState;
}

void FileSystem::SetInitState(EInitializeState state) {
    std::lock_guard lock(m_initStateLock);
    m_initState = state;
}

FileSystem::DriveSet FileSystem::GetRequestedDrives() const {
    std::lock_guard lock(m_drivesLock);
    return m_requestedDrives;
}

void FileSystem::SetTimeWindow(const boost::posix_time::ptime& first, const boost::posix_time::ptime& last) {
    m_window.SetTimeWindow(first, last);
}

// The limits share m_camerasLock with m_cameraDirs. A second call for a camera replaces its
// earlier limit.
void FileSystem::SetDeleteNoMoreLimit(int32_t camera, DeleteNoMoreLimit limit) {
    std::lock_guard lock(m_camerasLock);
    m_deleteNoMoreLimits[camera] = limit;
}

std::size_t FileSystem::CachedRecordTimes() const {
    std::lock_guard lock(m_recordTimesLock);
    return m_recordTimes.size();
}

// m_volumeWrites has one entry per mounted volume, in the order of m_volumes. A number past the
// end, such as 3 when two volumes are mounted, gives WritesNone, so an unknown volume counts as
// read-only.
int32_t FileSystem::VolumeWriteLevel(uint8_t volume) const {
    std::lock_guard lock(m_volumesLock);
    return volume < m_volumeWrites.size() ? m_volumeWrites[volume] : WritesNone;
}

bool FileSystem::MayMaintain(uint8_t volume) const { return VolumeWriteLevel(volume) >= WritesMaintenance; }

// Mounts on the calling thread when onFinished is empty, otherwise on a thread of its own. In the
// second case false means only that the start is under way; the outcome arrives through
// onFinished. If the same set was requested before, nothing is mounted and the receiver gets the
// current state, which may still be Starting.
bool FileSystem::Init(const DriveSet& drives, ProgressReceiver onProgress, FinishedReceiver onFinished,
                      bool noVideoSubfolder) {
    if (!drives.empty() && drives == GetRequestedDrives()) {
        if (onFinished) onFinished(GetInitState(), drives);
        return true;
    }
    // An empty request is refused here only if no drives were requested before. After a successful
    // start it goes on to doInit, which drops the old volumes and mounts none, and the state ends
    // as Failed.
    if (drives.empty() && GetRequestedDrives().empty()) {
        if (onFinished) onFinished(Failed, {});
        return false;
    }
    // A request for other drives during a start is turned down, not queued; the caller has to ask
    // again later.
    if (GetInitState() == Starting) {
        if (onFinished) onFinished(Starting, {});
        return false;
    }
    SetInitState(Starting);
    {
        std::lock_guard lock(m_drivesLock);
        m_requestedDrives = drives;
    }
    // Held until Init returns. It covers the whole of RunInit on the sync path; on the async path
    // the new thread needs the same lock, so it cannot begin mounting before m_initThread is
    // assigned.
    std::unique_lock initLock(m_initLock);
    m_onInitProgress = std::move(onProgress);
    // Read before the move on the next line, which leaves the parameter in an unspecified state.
    const bool async = static_cast<bool>(onFinished);
    m_onInitFinished = std::move(onFinished);
    m_indexVersion = SentaraFileSystem::kIndexVersion43776;
    m_noVideoSubfolder = noVideoSubfolder;
    const std::string joined = boost::algorithm::join(drives, ",");
    if (async) {
        // The earlier start has ended (the state guard above); its thread is joined, not dropped.
        if (m_initThread.joinable()) {
            // A receiver may call Init from the earlier start thread, and a thread cannot join
            // itself, so in that case it is detached. One of the two must happen: assigning to a
            // std::thread that is still joinable ends the process.
            if (m_initThread.get_id() == std::this_thread::get_id())
                m_initThread.detach();
            else
                m_initThread.join();
        }
        // The drives and the joined text are captured by value, because Init returns while the
        // thread still needs them.
        m_initThread = linuxhost::StartThread([this, drives, joined] {
            const linuxhost::AlternateSignalStack signalStack;
            LogBoth((boost::format("%1%[INIT] Performing async init of file system. Drives: '%2%'.") % m_logPrefix %
                     joined)
                        .str());
            std::function<void()> report;
            {
                std::lock_guard lock(m_initLock);
                RunInit(drives, &report);
            }
            // Last: the receiver may drop the engine's last owner on this thread, and nothing of
            // the engine is touched after it.
            if (report) report();
        });
        return false;
    }
    LogBoth((boost::format("%1%[INIT] Performing sync init of file system. Drives: '%2%'.") % m_logPrefix % joined)
                .str());
    return RunInit(drives);
}

// The caller holds m_initLock. One mounted drive is enough for Started. With report set, the call
// to the finished receiver is handed back to the caller, who makes it after releasing the lock;
// otherwise the receiver is called here.
bool FileSystem::RunInit(const DriveSet& drives, std::function<void()>* report) {
    const int64_t start = NowMicros();
    properties::ReadOnlyConfig testConfig(kFileSystemTestKey);
    const int32_t delay = Halvik_FS::ReadNumber(testConfig, "FS.Init.Delay", 0);
    // The test delay counts in the logged duration, since the start time was taken before it.
    if (delay > 0) {
        HALVIK_LOG_INFO("[FS][INIT][TEST][DELAY] = %d seconds.", delay);
        std::this_thread::sleep_for(std::chrono::seconds(delay));
    }
    const DriveSet mounted = doInit(drives);
    const std::string requested = boost::algorithm::join(drives, ",");
    // After a complete failure the request is forgotten. Otherwise a retry with the same drives
    // would match it in Init and return true without mounting anything.
    if (mounted.empty()) {
        std::lock_guard lock(m_drivesLock);
        m_requestedDrives.clear();
    }
    if (!mounted.empty()) {
        // Cut to whole milliseconds first, then turned into seconds: 2350900 microseconds become
        // 2350 and are logged as 2.35.
        const double seconds = static_cast<double>((NowMicros() - start) / 1000) / 1000.0;
        LogBoth((boost::format("[FS][INIT] File system started. Drives: requested: '%s', mounted: '%s'. Duration: "
                               "%0.2f sec.") %
                 requested % boost::algorithm::join(mounted, ",") % seconds)
                    .str());
    } else {
        LogError((boost::format("[FS][INIT] Failed to start file system. Please verify you system settings. Fail to "
                                "mount drives: '%s'.") %
                  requested)
                     .str());
    }
    const EInitializeState state = mounted.empty() ? Failed : Started;
    FinishedReceiver finished = std::move(m_onInitFinished);
    // A moved-from std::function has no defined content, so the member is emptied explicitly and a
    // later start cannot call this receiver again.
    m_onInitFinished = nullptr;
    // Set before anyone is told, so a slot or receiver that asks GetInitState sees the final
    // state. The slots get the requested drives, the receiver the mounted ones.
    SetInitState(state);
    m_initStateChanged(state, drives);
    if (finished) {
        if (report)
            *report = [finished = std::move(finished), state, mounted] { finished(state, mounted); };
        else
            finished(state, mounted);
    }
    return !mounted.empty();
}

// Builds the volume list anew, loads the saved settings, checks the indexes and announces the
// drive that holds the newest record. A drive that fails is reported and skipped. The result holds
// the roots of the mounted volumes, and RunInit takes an empty one as failure.
FileSystem::DriveSet FileSystem::doInit(const DriveSet& drives) {
    Reset();
    m_progress = 0;
    m_progressBudget = 0;
    DriveSet result;
    {
        std::lock_guard lock(m_volumesLock);
        // Keyed by write time so that the files can be loaded by age; a multimap keeps both when
        // two have the same time.
        std::multimap<int64_t, std::string> settingsFiles;
        for (const std::string& drive : drives) {
            // The path is used as given: upper-casing breaks a case-sensitive file system.
            Volume volume(m_clientName == "ARCH", drive, m_noVideoSubfolder);
            const std::string folder = volume.MakePath();
            try {
                // Below maintenance level nothing is created, so the folder has to be there
                // already.
                if (m_archiveWrites >= WritesMaintenance) volume.CreateDirectories();
                std::error_code error;
                // An empty path stands for the root. With an error code the check answers false
                // instead of throwing, so a missing folder and an unreadable one both end in the
                // handler below.
                if (!std::filesystem::is_directory(folder.empty() ? "/" : folder, error))
                    throw std::runtime_error("archive folder not found: " + folder);
            } catch (const std::exception& error) {
                LogError((boost::format("%s[FileSystem::doInit] error: %s") % m_logPrefix % error.what()).str());
                m_errorReport(-1, (boost::format("Can't create(init) directory: %s") % folder).str(), 0);
                continue;
            }
            int32_t level = m_archiveWrites;
            // The engine's level is the upper limit: maintenance on a folder that cannot be
            // written becomes WritesNone for this volume, while the others keep theirs.
            if (level > WritesNone && !linuxhost::IsFolderWritable(folder.empty() ? "/" : folder)) level = WritesNone;
            volume.GetFreeSizeMB(true);
            // Both lists grow together, so a position in one is valid in the other. Volume numbers
            // count mounted drives, not requested ones: if the second of three fails, the third
            // becomes volume 1.
            m_volumes.push_back(volume);
            m_volumeWrites.push_back(level);
            Volume& added = m_volumes.back();
            HALVIK_LOG_INFO("%s Started volume: %s. Disk type: %s, Disk free size: %.2fGB(Min:%.2fGB).",
                            m_logPrefix.c_str(), drive.c_str(), added.GetDriveTypeName().c_str(),
                            static_cast<double>(added.freeSizeMB.value_or(0)) / 1024.0,
                            static_cast<double>(added.minFreeMB) / 1024.0);
            LogBoth((boost::format("%s[INIT] archive writes: %s") % m_logPrefix % WriteLevelText(level)).str());
            const std::string settingsPath = FileSystemSettings::VolumeSettingsPath(folder);
            // A missing settings file adds nothing. A file system error is reported, but the
            // volume is already in the list and stays mounted.
            try {
                const std::filesystem::path path(settingsPath);
                if (std::filesystem::exists(path)) {
                    const auto time = std::filesystem::last_write_time(path).time_since_epoch().count();
                    settingsFiles.emplace(static_cast<int64_t>(time), settingsPath);
                }
            } catch (const std::filesystem::filesystem_error& error) {
                const std::string text = (boost::format("%s Filesystem exception in FileSystem::doInit: error: %s; "
                                                        "path: %s") %
                                          m_logPrefix % error.what() % error.path1().string())
                                             .str();
                HALVIK_LOG_ERROR("%s", text.c_str());
                m_errorReport(-1, text, 0xFFFFFFFFu);
            }
        }
        // Walks from the newest file to the oldest. The try block is inside the loop, so an
        // exception from one file does not keep the others from being loaded.
        for (auto it = settingsFiles.rbegin(); it != settingsFiles.rend(); ++it) {
            try {
                LoadSettingsFile(it->second);
            } catch (const std::exception& error) {
                HALVIK_LOG_ERROR("%s Exception while loading filesystem settings: %s", m_logPrefix.c_str(),
                                 error.what());
                m_errorReport(-1, (boost::format("Exception while loading filesystem settings: %s") % error.what()).str(),
                              0xFFFFFFFFu);
            }
        }
    }
    // Progress receivers run outside the engine's locks: they may ask the engine at once.
    ReportProgress(m_progress + 10);

    CheckIndexesAtStart();

    uint8_t recordVolume = 0;
    {
        std::lock_guard lock(m_camerasLock);
        // Finds the camera whose last entry starts latest and remembers that entry's volume.
        // Entries with a zero start or finish are passed over, and on equal starts the first
        // camera met is kept. Starts of 100 on volume 0 and 200 on volume 2 give volume 2; with no
        // usable entry the number stays 0.
        uint64_t best = 0;
        bool kept = false;
        for (auto& [camera, dir] : m_cameraDirs) {
            SentaraFileSystem::DirEntry last = dir->GetLastEntry(true);
            if (last.start == 0 || last.finish == 0) continue;
            if (!kept || last.start > best) {
                best = last.start;
                recordVolume = last.volume;
                kept = true;
            }
        }
    }
    {
        std::lock_guard lock(m_volumesLock);
        m_titles = std::make_shared<int>(0);
        // An entry may name a volume that is not mounted now, and with an empty list even 0 is out
        // of range. In both cases no event is sent.
        if (recordVolume < m_volumes.size()) {
            Volume& volume = m_volumes[recordVolume];
            const double freeGb = static_cast<double>(volume.freeSizeMB.value_or(0)) / 1024.0;
            const double minGb = static_cast<double>(volume.minFreeMB) / 1024.0;
            m_recordDriveChanged(ChangeDriveRecordInfo{
                volume.root,
                (boost::format("%s %.2fGB(Min:%.2fGB) free") % volume.root % freeGb % minGb).str()});
        }
        for (const Volume& volume : m_volumes) result.insert(volume.root);
    }
    ReportProgress(m_progress + 10);
    return result;
}

void FileSystem::LoadSettingsFile(const std::string& path) {
    // Read here rather than through a stream so the open is read-only, close-on-exec and
    // leaves the access time alone.
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    int error = 0;
    // A file that cannot be read leaves the settings as they are, without a message from here.
    if (linuxhost::ReadWholeFile(path, kMaxSettingsSize, bytes, size, error) != linuxhost::ReadStatus::Ok) return;
    // The last argument turns parser exceptions off: broken JSON comes back as a discarded value
    // and is skipped below, before it reaches the channel settings.
    const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) {
        HALVIK_LOG_ERROR("[FILESYSTEM][SETTINGS] File system settings error on  system settings loading: %s.",
                         path.c_str());
        return;
    }
    m_channelSettings.FromJson(value);
    HALVIK_LOG_INFO("[FILESYSTEM][SETTINGS] File system settings loaded from: %s.", path.c_str());
}

// Tells the receiver when the rounded percent changes, not on each call: from 10.2 to 10.4 nothing
// is sent, from 10.4 to 10.6 it gets 11. m_progress keeps the unrounded value, so small steps add
// up.
void FileSystem::ReportProgress(double x) {
    const int64_t p = RoundPercent(x);
    if (m_onInitProgress && p != RoundPercent(m_progress)) m_onInitProgress(static_cast<int32_t>(p));
    m_progress = x;
}

// Runs at the start of doInit and in the destructor. Readers are reset first, while the volumes
// are still listed. Both volume lists are cleared under one lock, so nobody finds them with
// different lengths.
void FileSystem::Reset() {
    if (m_readerRegistry) m_readerRegistry->Reset();
    {
        std::lock_guard lock(m_recordersLock);
        m_recorders.clear();
    }
    {
        std::lock_guard lock(m_volumesLock);
        m_volumes.clear();
        m_volumeWrites.clear();
    }
    m_titles.reset();
}

// The signal is fired for client FS only; the log line is written for any client.
void FileSystem::OnMountStateChanged(const std::string& drive, bool mounted) {
    if (m_clientName == "FS") m_driveMountChanged(drive, mounted);
    m_log->Info("%s", (boost::format("%1% Mount state for drive %2% changed to '%3%'.") % m_logPrefix % drive %
                       (mounted ? "mounted" : "unmounted"))
                          .str()
                          .c_str());
}

// Returns a copy keyed by the position in m_volumes, the same number VolumeWriteLevel takes, so a
// caller can walk the paths without the lock.
std::map<uint8_t, std::string> FileSystem::GetVolumePaths() const {
    std::lock_guard lock(m_volumesLock);
    std::map<uint8_t, std::string> paths;
    for (std::size_t i = 0; i < m_volumes.size(); ++i) paths[static_cast<uint8_t>(i)] = m_volumes[i].MakePath();
    return paths;
}

ChannelSettings FileSystem::GetChannelSettings(int32_t camera) const {
    return m_channelSettings.GetChannelSettings(camera);
}

// --- periodic tasks ---

void FileSystem::taskPeriodic(Halvik_FS::EngineTimer& timer, uint64_t periodMs, std::function<void()> task) {
    // A timer fires once per Schedule, so the handler arms the next run itself after the task has
    // ended. The period therefore counts from the end of a run: a task of 2 minutes with a period
    // of 5 starts every 7. A std::exception is logged and the task is armed again all the same.
    timer.Schedule(periodMs, [this, &timer, periodMs, task] {
        try {
            task();
        } catch (const std::exception& error) {
            HALVIK_LOG_ERROR("[VIDEO] FileSystem::taskPeriodic() - exception, error: '%s'", error.what());
        }
        taskPeriodic(timer, periodMs, task);
    });
}

std::vector<std::shared_ptr<FileRecorder>> FileSystem::SafeCopyRecorders() {
    // Throws so that a caller cannot take "not started" for "no recorders". When the statistics
    // timer is the caller, taskPeriodic logs the exception and tries again one period later.
    if (GetInitState() != Started) throw std::runtime_error("safeCopyRecorders not ready");
    std::unique_lock lock(m_recordersLock);
    std::vector<std::shared_ptr<FileRecorder>> result;
    // A null entry is a recorder still being created. Its key is kept, not an iterator, because
    // the wait below releases the lock and the entry may be erased meanwhile.
    std::set<std::string> waiting;
    for (auto& [key, recorder] : m_recorders) {
        if (recorder)
            result.push_back(recorder);
        else
            waiting.insert(key);
    }
    // After a wake the waiting keys are looked up again: an erased entry is dropped, a filled one
    // is taken and one that is still null waits on.
    while (!waiting.empty()) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            auto found = m_recorders.find(*it);
            if (found == m_recorders.end()) {
                it = waiting.erase(it);
            } else if (found->second) {
                result.push_back(found->second);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        // Nothing here creates recorders; a bounded wait keeps a stuck entry from blocking forever.
        if (!waiting.empty() && m_recordersChanged.wait_for(lock, std::chrono::seconds(5)) == std::cv_status::timeout) {
            // The 5 seconds count anew for each wait, so a wake that completes one recorder gives
            // the others another 5. On a timeout the caller gets those that are ready.
            HALVIK_LOG_WARNING("%s safeCopyRecorders: %zu recorder(s) still being created, skipped",
                               m_logPrefix.c_str(), waiting.size());
            break;
        }
    }
    return result;
}

std::map<int32_t, std::string> FileSystem::SnapshotFilesInUse() {
    // No recorder of this system carries linked objects; the map stays empty.
    std::lock_guard lock(m_recordersLock);
    return {};
}

void FileSystem::LogQueueStatistics() {
    // Throws while the engine is not started, and then neither line is written.
    const std::vector<std::shared_ptr<FileRecorder>> recorders = SafeCopyRecorders();
    const double total = 0.0;
    m_log->Info("%s", (boost::format("%1%[FileRecorder] Total queue in memory for %2% camera(s): %3% MB. Process "
                                     "memory: %4% MB.") %
                       m_logPrefix % recorders.size() % total % GetProcessMemoryMB())
                          .str()
                          .c_str());
    const std::size_t readers = m_readerRegistry->Count();
    m_log->Info("%s", (boost::format("%1%[FileReaders] Total readers %2%. Process memory: %3% MB.") % m_logPrefix %
                       readers % GetProcessMemoryMB())
                          .str()
                          .c_str());
}

void FileSystem::FireTimersNow() {
    // Runs the tasks in turn on the calling thread and leaves the timers' deadlines alone. The
    // lambdas have different types, so each is wrapped in std::function to give the list one
    // element type. A task that throws a std::exception does not keep the next from running.
    for (const auto& task : {std::function<void()>([this] { LogQueueStatistics(); }),
                             std::function<void()>([this] { DeleteNoMore(); }),
                             std::function<void()>([this] { DailyCleanup(); })}) {
        try {
            task();
        } catch (const std::exception& error) {
            HALVIK_LOG_ERROR("[VIDEO] FileSystem::taskPeriodic() - exception, error: '%s'", error.what());
        }
    }
}

// --- reading ---

namespace {
// Building a std::string from a null pointer is undefined, so null becomes the empty client id.
std::string ClientText(const char* clientId) { return clientId ? clientId : ""; }
}  // namespace

int32_t FileSystem::Play(const char* clientId, int32_t camera, std::shared_ptr<IPlaySink> receiver, int32_t p1,
                         int32_t p2, uint64_t p3, int32_t p4, int32_t p5, int32_t p6, int32_t p7) {
    return m_readerRegistry->Play(ClientText(clientId), camera, std::move(receiver), p1, p2, p3, p4, p5, p6, p7);
}

int32_t FileSystem::Stop(const char* clientId, int32_t camera) {
    return m_readerRegistry->Stop(ClientText(clientId), camera);
}

void FileSystem::SetReaderSpeed(const char* clientId, int32_t camera, double speed) {
    m_readerRegistry->SetReaderSpeed(ClientText(clientId), camera, speed);
}

int32_t FileSystem::PauseReader(const char* clientId, int32_t camera) {
    return m_readerRegistry->PauseReader(ClientText(clientId), camera);
}

int32_t FileSystem::ResumeReader(const char* clientId, int32_t camera) {
    return m_readerRegistry->ResumeReader(ClientText(clientId), camera);
}

// Unlike the reading calls, this passes clientId on as the raw pointer, null included. Engine
// codes come back through the handler set in the constructor.
int32_t FileSystem::ExecuteCommand(const char* clientId, boost::intrusive_ptr<VideoFrame> frame, int32_t code,
                                   std::shared_ptr<IPlaySink> receiver, int32_t value, int32_t option,
                                   std::string* error) {
    return m_dispatcher->ExecuteCommand(clientId, std::move(frame), code, std::move(receiver), value, option, error);
}

std::string FileSystem::FindRecordFile(const char* clientId, int32_t camera, std::string& timeText) {
    return m_readerRegistry->FindRecordFile(ClientText(clientId), camera, timeText);
}

void FileSystem::SetReaderToken(const char* clientId, int32_t ignored, int32_t camera, const char* token) {
    m_readerRegistry->SetReaderToken(ClientText(clientId), ignored, camera, token ? token : "");
}

void FileSystem::SetReaderIncludeHidden(const char* clientId, int32_t ignored, int32_t camera, int32_t flag) {
    m_readerRegistry->SetReaderIncludeHidden(ClientText(clientId), ignored, camera, flag);
}

void FileSystem::SetReaderFrameMode(const char* clientId, int32_t ignored, int32_t camera, int32_t mode) {
    m_readerRegistry->SetReaderFrameMode(ClientText(clientId), ignored, camera, mode);
}

std::shared_ptr<FileReader> FileSystem::GetReader(const char* clientId, int32_t camera) {
    return m_readerRegistry->GetReader(ClientText(clientId), camera);
}

std::deque<std::shared_ptr<FileReader>> FileSystem::ReadersOfCamera(int32_t camera) {
    return m_readerRegistry->ReadersOfCamera(camera);
}

void FileSystem::CloseReadersOfFile(const std::string& path) { m_readerRegistry->CloseReadersOfFile(path); }

std::vector<std::shared_ptr<FileReader>> FileSystem::RemoveReadersOfCamera(int32_t camera) {
    return m_readerRegistry->RemoveReadersOfCamera(camera);
}

std::size_t FileSystem::GetVolumesCount() const {
    std::lock_guard lock(m_volumesLock);
    return m_volumes.size();
}

// Gives an empty pointer, not an exception, when the engine is not started or the camera has no
// finished recorder.
std::shared_ptr<FileRecorder> FileSystem::FindRecorder(int32_t camera) {
    if (GetInitState() != Started) return {};
    // Keys are sorted as text, so a camera's recorders lie together and lower_bound lands on the
    // first. The comma after the number matters: the prefix for camera 1 ends in "1, id = " and
    // does not match camera 12.
    const std::string prefix = (boost::format("recorder: channel = %1%, id = ") % camera).str();
    std::lock_guard lock(m_recordersLock);
    for (auto it = m_recorders.lower_bound(prefix); it != m_recorders.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        // A null entry is passed over in favour of the camera's next one; there is no waiting here
        // as in SafeCopyRecorders.
        if (it->second) return it->second;
    }
    return {};
}

// --- engine commands and masks ---

void FileSystem::SetCommandHandler(CommandHandler handler) {
    // An empty handler brings back the built-in archive commands. A command already under way goes
    // on with its own copy.
    std::lock_guard lock(m_handlersLock);
    m_commandHandler = std::move(handler);
}

std::pair<bool, std::string> FileSystem::HandleMaskCommand(int32_t code, const std::string& clientId,
                                                           VideoFrame& frame) {
    // The command text travels in the frame's m_sFileId. A nonzero result counts as success; a
    // code that matches none of the three leaves 0 and is answered as failed.
    int32_t result = 0;
    if (code == Halvik_FS::PUT_MASK)
        result = PutMask(clientId, frame.m_sFileId);
    else if (code == Halvik_FS::UPDATE_MASK)
        result = UpdateMask(clientId, frame.m_sFileId);
    else if (code == Halvik_FS::DELETE_MASK)
        result = DeleteMask(clientId, frame.m_sFileId);
    // An empty text lets the dispatcher answer with the code's own.
    return {result != 0, std::string()};
}

void FileSystem::SetArchiveEventReceiver(ArchiveEventReceiver receiver) {
    // The masks' reply function copies the receiver under this lock, so a change applies from the
    // next reply on. An empty receiver ends delivery to it, while the event sink still gets the
    // replies.
    std::lock_guard lock(m_handlersLock);
    m_archiveEventReceiver = std::move(receiver);
}

int32_t FileSystem::PutMask(const std::string& clientId, const std::string& command) {
    return m_masks->PutMask(clientId, command);
}

int32_t FileSystem::UpdateMask(const std::string& clientId, const std::string& command) {
    return m_masks->UpdateMask(clientId, command);
}

int32_t FileSystem::DeleteMask(const std::string& clientId, const std::string& command) {
    return m_masks->DeleteMask(clientId, command);
}

// Takes the camera and times directly instead of a command text, and hands the masks a callback
// for this one request.
int32_t FileSystem::PutMask(int32_t camera, const TSS& from, const TSS& to, ArchiveEventReceiver callback) {
    return m_masks->PutMask(camera, from, to, std::move(callback));
}
