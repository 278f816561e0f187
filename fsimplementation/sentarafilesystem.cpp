/*
 * Opens video sources of three kinds, namely archive drives, a single record file and a folder of
 * exported files, and hands out a reader per channel. CreateFileSystem picks the kind from the
 * source text; Open then runs its Load and turns the outcome into one Opened signal. An
 * asynchronous start of drives reports later, from the engine's thread. Channel ids and readers
 * become available after a successful load. In the drives source m_lock guards readiness, while
 * the separate gate keeps engine callbacks and destruction apart.
 */
#include "fsimplementation/sentarafilesystem.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/lexical_cast.hpp>

#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/pellorvideofile.h"
#include "fsimplementation/archiveengine.h"
#include "fsimplementation/pathnames.h"
#include "fsimplementation/sentaradriveschannelreader.h"
#include "fsimplementation/sentarafilechannelreader.h"
#include "fsimplementation/sentarasettingsloader.h"
#include "fsimplementation/sources_log.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/text/text_convert.h"
#include "platform/text/win_errors.h"
#include "filesystem/catalogue/archivelayout.h"

namespace Storage {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kErrorInvalidParameter = 22;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorPathNotFound = 3;
constexpr int32_t kErrorAccessDenied = 5;

bool HasEntry(const std::string& folder, const std::string& name) { return !FindEntry(folder, name).empty(); }

// Open results carry Windows error numbers; their texts come from the platform's table.
class WindowsErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int value) const override {
        // Trailing line breaks and blanks are cut off, so the text can stand inside a longer
        // message.
        std::string text = linuxhost::WindowsErrorText(static_cast<uint32_t>(value));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        return text;
    }
};

// An error code keeps a reference to its category, so all results share one static object that
// outlives them.
const boost::system::error_category& WindowsCategory() {
    static const WindowsErrorCategory category;
    return category;
}

}  // namespace

// --- open protocol ---

void SentaraFSInitializer::Open(bool async) {
    // ok turns true only once Load has returned, so whatever is thrown, even something that is no
    // std::exception, ends as a failed result. An error without a number leaves code at 0.
    bool ok = false;
    std::string text;
    int32_t code = 0;
    try {
        Load(async);
        ok = true;
    } catch (const SourceOpenError& e) {
        text = e.what();
        code = e.Code();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    // Here Load has merely begun the start and the engine's callback will report it; going on
    // would announce a result too early and then a second one. A Load that threw is still reported
    // below.
    if (ok && IsAsync() && async) return;
    OpenProgress(*this, 100);
    ReportOpenResult(ok, text, code);
}

// A failure that brings no number gets kErrorInvalidParameter, because OnOpenResult takes a value
// of 0 as success. A code of 3 is passed on as 3.
void SentaraFSInitializer::ReportOpenResult(bool ok, const std::string& text, int32_t code) {
    // The thread's last error is stale on this platform; failures carry their own number.
    const int value = ok ? 0 : (code != 0 ? code : kErrorInvalidParameter);
    Opened(*this, boost::system::system_error(boost::system::error_code(value, WindowsCategory()), text));
}

// --- drives ---

SentaraDrivesFS::SentaraDrivesFS(const std::string& sourceText, bool rootIsArchiveFolder,
                                 std::shared_ptr<IArchiveEngine> engine)
    : m_sourceText(sourceText), m_engine(engine ? std::move(engine) : MakeArchiveEngine()),
      m_rootIsArchiveFolder(rootIsArchiveFolder),
      m_window(boost::posix_time::ptime(boost::posix_time::neg_infin),
               boost::posix_time::ptime(boost::posix_time::pos_infin)) {
    // The source listens to its own signal, so synchronous and asynchronous opens both set m_ready
    // in OnOpenResult.
    m_selfConnection = Opened.connect(
        [this](const ISentaraFileSystem&, const boost::system::system_error& result) { OnOpenResult(result); });
}

SentaraDrivesFS::~SentaraDrivesFS() {
    // The engine's callbacks share ownership of the gate, so its lock and flag remain usable after
    // the source itself is gone.
    std::lock_guard lock(m_openGate->lock);
    m_openGate->open = false;
}

void SentaraDrivesFS::OnOpenResult(const boost::system::system_error& result) {
    std::lock_guard lock(m_lock);
    m_ready = result.code().value() == 0;
}

bool SentaraDrivesFS::IsReady() const {
    std::lock_guard lock(m_lock);
    return m_ready;
}

void SentaraDrivesFS::Load(bool async) {
    {
        std::lock_guard lock(m_lock);
        // Until the new result arrives, no channels are listed and no readers are made, even if an
        // earlier open had succeeded.
        m_ready = false;
        m_engine->SetTimeWindow(HourLoadingWindow(m_window));
    }
    // The start runs without the source's lock: the open result takes it on the engine's thread,
    // and a new start may wait for the end of the one before.
    const IArchiveEngine::DriveSet drives = SplitList(boost::algorithm::replace_all_copy(m_sourceText, archivelayout::kSourceSeparator, ","));
    // Without callbacks Init runs to its end here and its return value is the result. A failure
    // becomes an exception, which Open turns into the report.
    if (!async) {
        if (!m_engine->Init(drives, {}, {}, m_rootIsArchiveFolder))
            throw SourceOpenError("Failed to open the archive: " + m_sourceText, kErrorPathNotFound);
        return;
    }
    // The engine calls back on its own thread, through the gate: the destructor closes it, waiting
    // for a call in progress, and the engine's destruction then waits for the start to end, so the
    // source never goes on the engine's thread in the middle of a start. A source that is gone by
    // then is left alone.
    const std::shared_ptr<OpenGate> gate = m_openGate;
    // A weak pointer, because the source owns the engine: a shared one inside the stored callback
    // would keep the source alive for as long as the engine held it.
    std::weak_ptr<SentaraDrivesFS> weak = weak_from_this();
    auto progress = [gate, this](int32_t percent) {
        // The lock is held while the handlers run, so a destructor on another thread waits for
        // them to return.
        std::lock_guard lock(gate->lock);
        if (gate->open) OpenProgress(*this, percent);
    };
    auto finished = [gate, weak, this](bool started) {
        // A handler that drops the last owner leaves the source to go at the end of this call, the
        // engine's last on its thread, not in the middle of the report.
        const std::shared_ptr<SentaraDrivesFS> keep = weak.lock();
        // keep is declared before this lock and is therefore destroyed after it. If it is the last
        // owner, the source's destructor takes the same lock, which has been released by then; the
        // reverse order would have this thread wait for itself.
        std::lock_guard lock(gate->lock);
        if (!gate->open) return;
        OpenProgress(*this, 100);
        if (started)
            ReportOpenResult(true, std::string());
        else
            ReportOpenResult(false, "Failed to open the archive: " + m_sourceText, kErrorPathNotFound);
    };
    // The return value is not used on this path; the outcome arrives through finished.
    m_engine->Init(drives, progress, finished, m_rootIsArchiveFolder);
}

void SentaraDrivesFS::GetChannelIds(std::vector<std::string>& ids) {
    std::lock_guard lock(m_lock);
    if (!m_ready) return;
    const std::vector<int32_t> cameras = m_engine->ListCameras();
    // The list is overwritten rather than extended; before a successful open it is left as it was.
    ids.resize(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) ids[i] = std::to_string(cameras[i]);
}

boost::shared_ptr<IChannelReader> SentaraDrivesFS::CreateChannelReader(const std::string& id) {
    std::lock_guard lock(m_lock);
    if (!m_ready) return {};
    int32_t channel = 0;
    try {
        // The whole text has to be a number: "7" gives channel 7, while "7a" and an empty id give
        // no reader.
        channel = boost::lexical_cast<int32_t>(id);
    } catch (const boost::bad_lexical_cast&) {
        // An id that is no number names no channel.
        return {};
    }
    // Create also runs the reader's first reads, here under m_lock, so InvalidArchiveException can
    // leave this call when the archive's data cannot be decoded.
    return ChannelReader::Create<SentaraDrivesChannelReader>(m_engine, channel);
}

void SentaraDrivesFS::EnumerateFiles(const std::vector<std::string>& ids, const time_period& period,
                                     HourIndexRecords& records) {
    std::lock_guard lock(m_lock);
    m_engine->EnumerateCamerasFiles(ids, TssOfPtime(period.begin()), TssOfPtime(PeriodEnd(period)), records);
}

bool SentaraDrivesFS::SaveIndex(const std::string& path, const std::vector<ChannelDirEntry>& entries) {
    return m_engine->SaveIndex(path, entries);
}

// --- one file ---

void SentaraFileFS::Load(bool) {
    // This file object only probes: it shows that the path opens as a record file and yields the
    // camera number. Each reader made later opens the file for itself.
    PellorVideoFile file;
    std::error_code error;
    // Existence is tested first so that a missing file is reported with a different number from
    // one that exists but cannot be opened.
    if (!fs::exists(m_filePath, error)) throw SourceOpenError("Failed to open file", kErrorFileNotFound);
    if (!file.Open(m_filePath)) throw SourceOpenError("Failed to open file", kErrorInvalidParameter);
    // Set after both checks, so a failed load does not change the channel id.
    m_channelId = std::to_string(file.Camera());
    m_settingsLoader = std::make_shared<SentaraSettingsLoader>(m_filePath);
}

void SentaraFileFS::GetChannelIds(std::vector<std::string>& ids) {
    if (!m_channelId.empty()) ids.push_back(m_channelId);
}

boost::shared_ptr<IChannelReader> SentaraFileFS::CreateChannelReader(const std::string& id) {
    // Ids are compared as text, so "07" does not match channel "7"; before a load the stored id is
    // empty and nothing matches.
    if (id.empty() || id != m_channelId) return {};
    return ChannelReader::Create<SentaraFileChannelReader>(m_filePath, m_channelId, m_settingsLoader);
}

// --- folder of exported files ---

void SentaraFolderFS::Load(bool) {
    // A repeated load starts from an empty table, so files that have since gone are not carried
    // over.
    m_channels.clear();
    std::error_code error;
    if (!fs::exists(m_folderPath, error))
        throw SourceOpenError("The folder does not exist: " + m_folderPath, kErrorPathNotFound);
    // False comes back only when the top folder itself cannot be listed; trouble in subfolders is
    // logged and passed over.
    if (!ScanFolder(m_folderPath))
        throw SourceOpenError("The folder cannot be read: " + m_folderPath, kErrorAccessDenied);
    m_settingsLoader = std::make_shared<SentaraSettingsLoader>(m_folderPath);
    if (m_channels.empty())
        throw SourceOpenError("No video files in the folder: " + m_folderPath, kErrorFileNotFound);
}

bool SentaraFolderFS::ScanFolder(const std::string& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        SourcesLog(SourcesLogLevel::Error, "Can't open file: path = %s, reason = %s", folder.c_str(),
                   error.message().c_str());
        return false;
    }
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        std::error_code statusError;
        // A failed status gives a type that is neither directory nor regular file, so such an
        // entry is skipped and the scan goes on.
        const fs::file_status status = it->status(statusError);
        if (fs::is_directory(status)) {
            // Files in subfolders join the same table, so one camera's files may be spread over
            // several folders. The result is ignored to let an unreadable subfolder pass.
            ScanFolder(path.string());
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        // The camera number is parsed from the path, so files that give none are left out before
        // they are opened.
        const int32_t camera = PellorVideoFile::ParseCameraNumber(path.string());
        if (camera == -1) continue;
        try {
            auto [created, written] = PellorVideoFile::ReadFileTimes(path.string());
            ptime begin = PtimeOfTss(created);
            ptime end = PtimeOfTss(written);
            // The file's own times serve as its range when creation comes before the last write.
            // Otherwise, say created at 12:00 and written at 11:30, they span nothing, and the
            // file is opened to take its first and last frame times instead.
            if (!CalendarTime::IsLess(created, written)) {
                PellorVideoFile file;
                if (!file.Open(path.string())) {
                    SourcesLog(SourcesLogLevel::Warning, "Can't open file: path = %s, reason = %s",
                               path.string().c_str(), "not a record file");
                    continue;
                }
                TSS b{};
                TSS e{};
                file.GetTimeRange(b, e);
                begin = PtimeOfTss(b);
                end = PtimeOfTss(e);
            }
            // Each file is stored under its period, which needs two real times in ascending order;
            // a file without them is left out.
            if (begin.is_special() || end.is_special() || !(begin < end)) continue;
            m_channels[std::to_string(camera)].emplace(time_period(begin, end), path.string());
        } catch (const std::exception& e) {
            // One damaged file does not end the scan.
            SourcesLog(SourcesLogLevel::Error, "Can't open file: path = %s, reason = %s", path.string().c_str(),
                       e.what());
        }
    }
    // A listing that breaks off midway is logged, but the files found up to then are kept and the
    // scan counts as done.
    if (error)
        SourcesLog(SourcesLogLevel::Error, "Can't open file: path = %s, reason = %s", folder.c_str(),
                   error.message().c_str());
    return true;
}

void SentaraFolderFS::GetChannelIds(std::vector<std::string>& ids) {
    for (const auto& [id, files] : m_channels) ids.push_back(id);
}

boost::shared_ptr<IChannelReader> SentaraFolderFS::CreateChannelReader(const std::string& id) {
    // The loader is made in Load once the folder has been scanned, so before that no reader is
    // given.
    if (!m_settingsLoader) return {};
    const auto found = m_channels.find(id);
    if (found == m_channels.end()) return {};
    int32_t channel = 0;
    try {
        channel = boost::lexical_cast<int32_t>(id);
    } catch (const boost::bad_lexical_cast&) {
        return {};
    }
    const ChannelSettings settings = m_settingsLoader->GetChannelSettingsRef(channel);
    return ChannelReader::Create<SentaraFolderChannelReader>(found->second, channel, linuxhost::Utf8ToWide(id),
                                                             settings);
}

// --- source texts and the factory ---

void SplitSourcePaths(const std::string& text, std::vector<std::string>& paths) {
    paths.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        // Empty parts are kept: "a|b|" gives "a", "b" and an empty path, and an empty text gives
        // one empty path. The result therefore has at least one element.
        paths.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

std::vector<std::string> GetSourcePaths(const std::string& text) {
    std::vector<std::string> paths;
    SplitSourcePaths(text, paths);
    return paths;
}

bool HasArchiveLayout(const std::string& path) { return HasEntry(path, archivelayout::kIndexFolder) || HasEntry(path, archivelayout::kArchiveSettingsFile); }

FileSystemType GetFileSystemType(const std::string& path) {
    try {
        const fs::path p(path);
        // This form of status throws when the path cannot be examined, which ends as UnknownType.
        // A path that does not exist does not throw: it has no entries, falls through to
        // ExportedFolder, and that source's Load reports it missing.
        const fs::file_status status = fs::status(p);
        if (fs::exists(status) && !fs::is_directory(status)) return SingleFile;
        if (HasEntry(path, archivelayout::kVideoFolder) || HasEntry(path, archivelayout::kVolumesMarker)) return ArchiveLayout;
        return HasArchiveLayout(path) ? ArchiveLayout : ExportedFolder;
    } catch (const std::exception& e) {
        SourcesLog(SourcesLogLevel::Error, "Failed get the type of fileSystem. Path = %s, message = %s", path.c_str(),
                   e.what());
    }
    return UnknownType;
}

std::shared_ptr<ISentaraFileSystem> CreateFileSystem(const std::string& sourceText) {
    std::vector<std::string> paths;
    SplitSourcePaths(sourceText, paths);
    // Two or more paths are taken as archive drives without looking at any of them; a wrong one
    // shows up when the source is opened.
    if (paths.size() >= 2) {
        for (std::string& p : paths) p = WithTrailingSlash(p);
        return std::make_shared<SentaraDrivesFS>(boost::algorithm::join(paths, archivelayout::kSourceSeparator), false);
    }
    const std::string& path = sourceText;
    switch (GetFileSystemType(path)) {
    case SingleFile: return std::make_shared<SentaraFileFS>(path);
    case ExportedFolder: return std::make_shared<SentaraFolderFS>(WithTrailingSlash(path));
    case ArchiveLayout: {
        const bool layout = HasArchiveLayout(path);
        const bool volumes = HasEntry(path, archivelayout::kVolumesMarker);
        std::vector<std::string> roots;
        // The path itself is a root when it has the archive layout, or a video folder without the
        // volumes marker. With layout and marker both present and subfolders v1 and v2, the roots
        // are the path, v1 and v2; with a video folder and the marker but no layout, just v1 and
        // v2.
        if (layout || (HasEntry(path, archivelayout::kVideoFolder) && !volumes)) roots.push_back(WithTrailingSlash(path));
        if (volumes) {
            std::vector<std::string> folders;
            std::error_code error;
            // A listing error ends the loop without a throw, and the volumes collected so far are
            // used.
            for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
                std::error_code statusError;
                if (it->is_directory(statusError)) folders.push_back(WithTrailingSlash(it->path().string()));
            }
            // Directory order is not stable here; volumes are mounted in name order.
            std::sort(folders.begin(), folders.end());
            roots.insert(roots.end(), folders.begin(), folders.end());
        }
        return std::make_shared<SentaraDrivesFS>(boost::algorithm::join(roots, "|"), layout);
    }
    // UnknownType ends here, so callers must be ready for a null source.
    default:
        SourcesLog(SourcesLogLevel::Error, "Invalid enum(FileSystemType) value");
        return {};
    }
}

}  // namespace Storage
