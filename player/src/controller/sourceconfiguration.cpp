/*
 * Turns the configured paths into the video sources to play. Setup resets everything and either
 * creates a file system or leaves the pointer null, which means plain video files. GetSources then
 * searches once per setup: an open file system gives one source per channel, while plain files are
 * listed, checked by the signing tool, probed and grouped into channels. A folder or file that
 * does not open as a file system loses it in Open and takes the plain file route, so the pointer
 * must be tested again after each Open.
 */
#include "controller/sourceconfiguration.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <map>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "controller/signingkey.h"
#include "fsimplementation/sentarafilesystem.h"
#include "log/halviklogger.h"
#include "platform/process/debug_output.h"
#include "platform/files/folders.h"
#include "platform/text/text_convert.h"
#include "video/archivesource.h"
#include "video/ffmpegvideosource.h"
#include "video/meta/readfilemetadata.h"
#include "video/playerutils.h"
#include "video/videosource.h"

extern "C" {
#include <libavformat/avformat.h>
}

// The stored folders are left out for a portable run, and when SaveCurrentProfile is on but
// RememberVideoSource is off. The others are joined with a bar, as in "/a|/b", the form Setup
// keeps in m_pathes. The file system is opened here at once, if Setup made one.
SourceConfiguration::SourceConfiguration(const PlayerOptions& options) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    std::string paths;
    const bool ownProfile = settings.SaveCurrentProfile;
    if (!options.portable && !(ownProfile && !settings.RememberVideoSource)) {
        for (const std::string& folder : settings.CurrentVideoFolders()) {
            if (!paths.empty()) paths += '|';
            paths += folder;
        }
    }
    Setup(paths, settings.CurrentProfile().SourceMode, options);
    if (m_pFileSystem) Open();
}

ESourceMode SourceConfiguration::GetSourceMode() {
    return QApplicationSettings::instance().CurrentProfile().SourceMode;
}

// The kind is told by the last suffix alone, in any case: 0 for video, 2 for SRT, and 3 for
// everything else, including folders and missing files.
int SourceConfiguration::FileKind(const QFileInfo& file) {
    if (!file.isFile()) return 3;
    const QString suffix = file.suffix().toUpper();
    static const QStringList kVideo = {"AVI", "MKV", "MP4", "ASF", "FLV", "MOV"};
    if (kVideo.contains(suffix)) return 0;
    if (suffix == "SRT") return 2;
    return 3;
}

// All results of the previous setup are cleared first. Clearing m_bOpened and m_bSearched is what
// lets Open and GetSources do their work again for the new paths.
void SourceConfiguration::Setup(const std::string& paths, ESourceMode mode, const PlayerOptions& options) {
    m_sources.clear();
    m_pFileSystem.reset();
    m_bOpened = false;
    m_openError.clear();
    m_mode = mode;
    m_bSearched = false;
    m_unplayable.clear();
    // Paths keep "/" on this system.
    m_pathes = paths;
    linuxhost::DebugOutput("SourceConfiguration::Setup m_pathes = '" + m_pathes + "', mode = " +
                           std::to_string(static_cast<int>(mode)) + ".\n");
    // These two returns leave no file system and no error, which sends GetSources to the plain
    // files. They come before the test for empty paths, so this mode accepts having none.
    if (mode == SOURCE_AVI_FILES) return;
    if (mode == SOURCE_FILE && FileKind(QFileInfo(QString::fromStdString(m_pathes))) == 0) return;
    if (m_pathes.empty()) {
        m_openError = "no source was given";
        return;
    }
    m_pFileSystem = Storage::CreateFileSystem(m_pathes);
    if (m_pFileSystem) {
        HALVIK_LOG_INFO("Create filesystem (mode != AVI_FILES).");
    } else {
        HALVIK_LOG_ERROR("Failed to create filesystem (mode != AVI_FILES)");
        m_openError = "the kind of source '" + m_pathes + "' cannot be told";
        return;
    }
    // The time window is set only when there is a destination; plain playback sees the whole
    // recording.
    if (options.destination.empty()) return;
    namespace pt = boost::posix_time;
    // Both ends are needed for a window; with only one of them given, the single time is tried
    // instead. A period from 10:00:00 to 10:05:00 is passed on with the end 10:04:59.999999.
    if (!options.from.is_special() && !options.to.is_special()) {
        m_pFileSystem->SetTimeWindow(pt::time_period(options.from, options.to - pt::microseconds(1)));
    } else if (!options.time.is_special()) {
        // A capture looks an hour either side: the period (time, time - 1 us) would be empty.
        m_pFileSystem->SetTimeWindow(pt::time_period(options.time - pt::hours(1), options.time + pt::hours(1)));
    }
}

// Tries the file system once per setup. Later calls only repeat the outcome, read from whether
// m_openError is empty.
bool SourceConfiguration::Open() {
    if (!m_pFileSystem) return false;
    if (m_bOpened) return m_openError.empty();
    m_bOpened = true;
    // Starts as a failure, so an opening that never raises the signal does not pass for a success.
    int code = -1;
    std::string text;
    // The slot writes to local variables, so the scoped connection must end with this function.
    boost::signals2::scoped_connection connection = m_pFileSystem->Opened.connect(
        [&](const Storage::ISentaraFileSystem&, const boost::system::system_error& result) {
            code = result.code().value();
            text = result.what();
        });
    try {
        m_pFileSystem->Open(false);
    } catch (const std::exception& error) {
        // A code of zero or less is replaced, so a success signalled before the exception cannot
        // hide it. A positive code from the signal is kept.
        code = code <= 0 ? 22 : code;
        text = error.what();
    }
    // The signalled code alone is not enough: the file system must also say that it is ready.
    if (code == 0 && m_pFileSystem->IsReady()) return true;
    m_openError = "the source '" + m_pathes + "' did not open";
    if (!text.empty()) m_openError += ": " + text;
    // The starting value -1 tells the reader nothing, so only positive codes are added to the
    // text.
    if (code > 0) m_openError += " (error " + std::to_string(code) + ")";
    if (FallsBackToFiles()) {
        // A folder of plain video files opens as no record folder; its files are looked for instead.
        HALVIK_LOG_INFO("%s; it is read as video files.", m_openError.c_str());
        // A null pointer is how GetSources and HasVideo learn of the fallback. The error text
        // stays, so the reason can still be asked for.
        m_pFileSystem.reset();
    } else {
        HALVIK_LOG_ERROR("%s", m_openError.c_str());
    }
    return false;
}

bool SourceConfiguration::FallsBackToFiles() const {
    // Drives never do: an archive that failed must be reported, not searched for video files.
    return m_mode == SOURCE_FOLDER || m_mode == SOURCE_FILE;
}

// m_bSearched is kept apart from the list because a search may find nothing, and an empty list
// alone would start it again on every call.
std::vector<std::shared_ptr<filters::IVideoSource>> SourceConfiguration::GetSources() {
    if (m_sources.empty() && !m_bSearched) {
        // A file system set up by Refresh lists its channels only once it is open; a folder or
        // single file that does not open may turn out to be plain video files.
        if (m_pFileSystem && !m_bOpened) Open();
        // Tested again because Open may just have dropped the file system.
        if (m_pFileSystem) {
            m_bSearched = true;
            MakeArchiveSources();
        } else {
            // Once per setup: each listed file costs a probe and a run of the signing tool.
            m_bSearched = true;
            findVideoChannels();
        }
    }
    return m_sources;
}

// For an archive the channel identifiers are enough and no source is created. Plain files have to
// be probed to know, so that road runs the full search, whose result GetSources then reuses.
bool SourceConfiguration::HasVideo() {
    if (m_pFileSystem) {
        if (Open()) {
            std::vector<std::string> ids;
            m_pFileSystem->GetChannelIds(ids);
            return !ids.empty();
        }
        // Still having the file system means an archive that failed to open. If Open dropped it,
        // the files are searched below.
        if (m_pFileSystem) return false;
    }
    return !GetSources().empty();
}

void SourceConfiguration::AddFile(std::vector<VideoChannelInfo>& files, const QFileInfo& file, bool anyKind) {
    // The record was added just now, so it is the last one. This runs the signing tool for a
    // single file; ListVideoFiles gathers its files first and checks them together.
    if (AddUnchecked(files, file, anyKind)) files.back().watermarked = CheckSigned(file);
}

bool SourceConfiguration::AddUnchecked(std::vector<VideoChannelInfo>& files, const QFileInfo& file, bool anyKind) {
    // anyKind lets in a file whose suffix is not on the video list.
    if (FileKind(file) != 0 && !anyKind) return false;
    VideoChannelInfo record;
    record.channelName = file.completeBaseName().toStdWString();
    // The base name lets a channel list name a plain file; the exporter's name pattern replaces it.
    record.channelId = record.channelName;
    record.filePath = file.absoluteFilePath().toUtf8().toStdString();
    record.video.index = -1;
    record.audio.index = -1;
    record.watermarked = false;
    files.push_back(std::move(record));
    return true;
}

std::vector<VideoChannelInfo> SourceConfiguration::ListVideoFiles() const {
    std::vector<VideoChannelInfo> files;
    // Self-playing executables do not exist on this system, so the paths are all there is.
    const std::vector<std::string> paths = Storage::GetSourcePaths(m_pathes);
    linuxhost::DebugOutput("SourceConfiguration::findVideoChannels: m_pathes = '" + m_pathes +
                           "', folders = " + std::to_string(paths.size()) + ".\n");
    std::vector<QFileInfo> listed;
    // Both lists grow together or not at all, so entry i of one is the same file as entry i of the
    // other. The marks are assigned by that index further down.
    const auto add = [&](const QFileInfo& info) {
        if (AddUnchecked(files, info, false)) listed.push_back(info);
    };
    for (const std::string& path : paths) {
        const QString name = QString::fromLocal8Bit(path.c_str());
        const QFileInfo info(name);
        // A path that does not exist also comes this way, and AddUnchecked drops it because it is
        // not a file.
        if (!info.isDir()) {
            add(info);
            continue;
        }
        // A folder needs the read right to be listed and the execute right to reach its entries.
        // One that lacks either is recorded as unplayable and the remaining paths go on.
        if (!info.isReadable() || !info.isExecutable()) {
            m_unplayable.push_back(info.absoluteFilePath().toStdString());
            HALVIK_LOG_ERROR("The folder %s cannot be read.", path.c_str());
            continue;
        }
        // Sorted, so a folder lists the same way on every run.
        QStringList entries;
        // The iterator returns hidden entries and the subfolders themselves; FileKind sorts out
        // whatever is not a video file.
        QDirIterator it(name, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) entries.push_back(it.next());
        entries.sort();
        for (const QString& entry : entries) add(QFileInfo(entry));
    }
    const std::vector<bool> marks = CheckSignedAll(listed);
    for (std::size_t i = 0; i < files.size(); ++i) files[i].watermarked = marks[i];
    return files;
}

void SourceConfiguration::MakeArchiveSources() {
    std::vector<std::string> ids;
    m_pFileSystem->GetChannelIds(ids);
    // Sorting makes the channel order independent of the order in which the file system lists
    // them.
    std::sort(ids.begin(), ids.end());
    QApplicationSettings& settings = QApplicationSettings::instance();
    const std::vector<std::string>& chosen = settings.CurrentProfile().Channels;
    // With folders stored and no channel chosen every channel plays; with no folders stored, only
    // the chosen ones (none when none is chosen).
    const bool filter = m_bFilterChannels && (settings.CurrentVideoFolders().empty() || !chosen.empty());
    for (const std::string& id : ids) {
        // Channel lists and identifiers are both in the system code page.
        if (filter && std::find(chosen.begin(), chosen.end(), id) == chosen.end()) continue;
        try {
            std::shared_ptr<filters::IVideoSource> source =
                filters::CreateArchiveSource(m_pFileSystem, utils::ToWide(id, linuxhost::kCodePageAnsi));
            if (source) m_sources.push_back(std::move(source));
        } catch (const std::exception& error) {
            // One channel that cannot be read leaves the others playing.
            HALVIK_LOG_ERROR("%s", error.what());
        }
    }
}

void SourceConfiguration::findVideoChannels() {
    GroupChannels(ListVideoFiles());
}

namespace {

QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }

// A static inside the function is built on first use, so it cannot be reached before it exists. It
// has no lock: CheckSignedAll reads it on the calling thread before any worker starts.
std::string& ProgramFolderOverride() {
    static std::string folder;
    return folder;
}

std::atomic<int> g_signingWaitMs{0};

// Zero or a negative value means nothing is forced, and the built-in limit applies.
int SigningWait() {
    const int forced = g_signingWaitMs.load();
    return forced > 0 ? forced : SourceConfiguration::kSigningWaitMs;
}

QString SigningTool() {
    const std::string& forced = ProgramFolderOverride();
    const QString folder = QString::fromStdString(forced.empty() ? linuxhost::ProgramFolder() : forced);
    return SourceConfiguration::FindSigningTool(folder);
}

}  // namespace

void SourceConfiguration::SetProgramFolderForTests(const std::string& folder) {
    ProgramFolderOverride() = folder;
}

void SourceConfiguration::SetSigningWaitForTests(int waitMs) {
    g_signingWaitMs = waitMs;
}

// Looks in the program folder first and then in a folder beside it: for a program in /opt/x/bin,
// that is the tool folder under /opt/x. A candidate must be an executable file. An empty string
// means neither place has one, which CheckSignedAll tests for.
QString SourceConfiguration::FindSigningTool(const QString& programFolder) {
    const QString name = Latin1(kSigningToolName);
    const QDir program(programFolder);
    const QFileInfo here(program.filePath(name));
    if (here.isFile() && here.isExecutable()) return here.absoluteFilePath();
    const QString inModules = Latin1(kSigningToolFolder) + QLatin1Char('/') + name;
    const QFileInfo modules(QDir(program.filePath(QStringLiteral(".."))).filePath(inModules));
    if (modules.isFile() && modules.isExecutable()) return QDir::cleanPath(modules.absoluteFilePath());
    return QString();
}

// True only when the tool ended normally with code 0; failing to start, crashing, running too long
// or any other code all count as unsigned. It runs on several threads at once, so everything it
// changes is local.
bool SourceConfiguration::RunSigningTool(const QString& tool, const QFileInfo& file, const std::string& key,
                                         int waitMs) {
    const QString path = file.absoluteFilePath();
    // The command as it is logged: the key travels in the environment only.
    const QString command = Latin1(kSigningCommandForm).arg(tool, path);
    QProcess process;
    // The child gets the full environment of this process plus the key; setting only the key would
    // take away variables such as PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SECRET"), QString::fromStdString(key));
    process.setProcessEnvironment(environment);
    // Its output is not read; it must not fill a pipe and stall the tool.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // One deadline covers both waits: with 5000 ms in all and 1000 spent on starting, 4000 remain
    // for the check. The lower bound of 0 keeps out the -1 that Qt takes as no limit.
    const QDeadlineTimer deadline(waitMs);
    // The arguments go to the tool as a list, without a shell, so a path with spaces needs no
    // quoting.
    process.start(tool, {QStringLiteral("-V"), QStringLiteral("-v"), path});
    bool result = false;
    const QByteArray name = path.toUtf8();
    if (process.waitForStarted(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) {
        if (process.waitForFinished(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) {
            // The exit status is tested first because the exit code means nothing after a crash;
            // the log shows -1 in that case.
            result = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
            if (!result)
                HALVIK_LOG_INFO("The signing tool did not verify %s (exit code %d); it counts as unsigned.",
                                name.constData(), process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1);
        } else {
            process.kill();
            // The wait has no limit because the process has been killed. It makes sure the child
            // is gone before the QProcess is destroyed.
            process.waitForFinished(-1);
            HALVIK_LOG_ERROR("The signing tool took longer than %d ms on %s and was stopped; it counts as unsigned.",
                             waitMs, name.constData());
        }
    } else {
        HALVIK_LOG_ERROR("The signing tool %s did not start (%s); %s counts as unsigned.",
                         tool.toUtf8().constData(), process.errorString().toUtf8().constData(), name.constData());
    }
    linuxhost::DebugOutput("CheckSigned command = '" + std::string(command.toLocal8Bit().constData()) +
                           "'. Result = " + (result ? "true" : "false") + ".\n");
    return result;
}

bool SourceConfiguration::CheckSigned(const QFileInfo& file) {
    // The result has as many entries as the input, so front() is valid here.
    return CheckSignedAll({file}).front();
}

// Gives one mark per file in the order of the input. They start as false, so both early returns
// report every file as unsigned.
std::vector<bool> SourceConfiguration::CheckSignedAll(const std::vector<QFileInfo>& files) {
    std::vector<bool> result(files.size(), false);
    if (files.empty()) return result;
    const QString tool = SigningTool();
    if (tool.isEmpty()) {
        HALVIK_LOG_INFO("No signing tool was found; %zu file(s) count as unsigned.", files.size());
        return result;
    }
    const std::optional<std::string> key = signing::ReadSigningKey();
    if (!key) {
        // The tool refuses to check without a key, so there is nothing to ask it.
        HALVIK_LOG_INFO("No signing key is stored; %zu file(s) count as unsigned.", files.size());
        return result;
    }
    const int waitMs = SigningWait();
    // Each worker owns the child it starts, so a hanging tool costs only its own slot.
    std::vector<char> marks(files.size(), 0);
    // Taking an index and raising the counter is one atomic step, so each file goes to exactly one
    // worker and a quick worker simply takes more of them.
    std::atomic<std::size_t> next{0};
    // Workers write to different elements of marks without a lock. That holds for a vector of char
    // but not for one of bool, whose neighbours share a byte; the copy into result waits until the
    // workers are done.
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++)
            marks[i] = RunSigningTool(tool, files[i], *key, waitMs) ? 1 : 0;
    };
    // The calling thread counts as a worker: for three files and a higher limit, two threads are
    // started and the third share is done here.
    const std::size_t count = std::min<std::size_t>(kSigningWorkers, files.size());
    {
        // The jthreads join when this block ends, so all marks are written before they are read
        // below, and the references the workers captured stay valid.
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < count; ++i) workers.emplace_back(work);
        work();
    }
    for (std::size_t i = 0; i < files.size(); ++i) result[i] = marks[i] != 0;
    return result;
}

// Reads each file's records, gathers those of the same channel and makes one source per channel. A
// file that cannot be opened goes to m_unplayable and does not stop the rest.
void SourceConfiguration::GroupChannels(const std::vector<VideoChannelInfo>& files) {
    std::map<std::wstring, std::vector<VideoChannelInfo>> groups;
    for (const VideoChannelInfo& file : files) {
        filters::FFmpegVideoSource probe;
        if (!probe.Open(file.filePath, file.video)) {
            HALVIK_LOG_ERROR("Can't open file[ffmpeg] = %s", file.filePath.c_str());
            m_unplayable.push_back(file.filePath);
            continue;
        }
        AVFormatContext* context = probe.GetFormatContext();
        std::vector<VideoChannelInfo> records;
        std::map<std::string, int32_t> titles;
        // A file without metadata of its own is treated as plain video: one record is made from
        // its duration and from whether it has an audio stream.
        if (!metadata::ReadFileMetadata(titles, file, context, records)) {
            bool hasAudio = false;
            for (unsigned i = 0; i < context->nb_streams; ++i)
                hasAudio = hasAudio || (context->streams[i]->codecpar &&
                                        context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO);
            // The reader's duration falls back to the container's or a measured one when the
            // stream states none (Matroska streams never do).
            const int64_t duration = probe.ToMilliseconds(probe.Duration());
            filters::AppendVideoFileRecord(file, records, duration, hasAudio);
            // A plain file's own subtitle streams and the SubRip files beside it show as titles.
            records.back().subtitles = filters::FileSubtitleTracks(file.filePath, context);
        }
        for (VideoChannelInfo& record : records) {
            // Identifier and name together make the key, so "1" and "Gate" give "1.Gate". Records
            // from different files under one key become parts of the same channel, and the map's
            // key order is the order of the sources.
            const std::wstring key = record.channelId + L"." + record.channelName;
            groups[key].push_back(std::move(record));
        }
    }
    for (auto& [key, records] : groups) {
        // A channel's files must follow each other in time. The stable sort keeps files with the
        // same start in the order they were listed.
        std::stable_sort(records.begin(), records.end(), [](const VideoChannelInfo& a, const VideoChannelInfo& b) {
            return a.span.start < b.span.start;
        });
        auto source = std::make_shared<filters::VideoSource>();
        // The records are not moved, because the branch for a channel without frames still reads
        // their paths and identifier.
        source->SetFiles(records);
        // A source without frame information is not added, and all of its files are recorded as
        // unplayable.
        if (source->GetFrameInfo()) {
            m_sources.push_back(std::move(source));
        } else {
            for (const VideoChannelInfo& record : records) m_unplayable.push_back(record.filePath);
            const QByteArray id = QString::fromStdWString(records.front().channelId).toUtf8();
            HALVIK_LOG_INFO("Channel %s has no frames.", id.constData());
        }
    }
}
