/*
 * Holds the player's settings and moves them between memory and XML files. Two profiles matter:
 * m_storedProfile mirrors the file, while m_profile is the live one that the accessors and the
 * command-line options work on. Load takes the first usable candidate file through FromXml,
 * expands the export folder and copies stored to live. Save copies live back to stored, unless
 * SaveCurrentProfile is off, and writes the same XML to each candidate. The title accessors and
 * the replacements of the whole object share one lock, so a title lookup does not meet a
 * half-replaced list.
 */
#include "settings/applicationsettings.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <QCoreApplication>
#include <QStandardPaths>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/serialization/nvp.hpp>

#include "fsimplementation/sentarafilesystem.h"
#include "log/halviklogger.h"
#include "misc/crash/minidumper.h"
#include "platform/files/atomic_file.h"
#include "platform/files/folders.h"
#include "platform/threads/thread_start.h"
#include "render/titlemanager.h"
#include "settings/oemsettings.h"
#include "settings/playeroptions.h"
#include "settings/settingsxml.h"
#include "shell/selfplaying.h"
#include "video/playerutils.h"

// One title switch as the file keeps it.
struct TitleSettingApplication {
    bool Enabled = true;
};

namespace {

using DiskTitles = std::vector<std::map<std::string, TitleSettingApplication>>;
// The file keeps each switch as an object with a class version, not as a bare bool. The vector
// index stays the channel number and the map key the title; FromDisk reverses this.
DiskTitles ToDisk(const std::vector<std::map<std::string, bool>>& titles) {
    DiskTitles out(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i)
        for (const auto& [key, enabled] : titles[i]) out[i].emplace(key, TitleSettingApplication{enabled});
    return out;
}
std::vector<std::map<std::string, bool>> FromDisk(const DiskTitles& titles) {
    std::vector<std::map<std::string, bool>> out(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i)
        for (const auto& [key, title] : titles[i]) out[i].emplace(key, title.Enabled);
    return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "ba" turns "aa" into "baa", goes on at index 2 and ends with "baba". An
// empty `from` would match at each position and keep the loop growing the text, hence the early
// return.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Folders "/a" and "/b" become "/a|/b", and no folders give an empty string. ApplyOptions compares
// this form with the source given on the command line.
std::string JoinSources(const std::vector<std::string>& folders) {
    std::string joined;
    for (std::size_t i = 0; i < folders.size(); ++i) joined += (i ? "|" : "") + folders[i];
    return joined;
}

// The file and its folder can both be written: a candidate that cannot be saved is not used.
bool Writable(const std::string& path) {
    // The folder counts too, because saving makes a temporary file beside the target. A bare file
    // name has an empty parent path, which stands for the current folder.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return ::access(path.c_str(), W_OK) == 0 && ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

// A class version newer than this program knows is refused rather than half read.
void CheckVersion(unsigned version, unsigned known, const char* name) {
    // Equal and older versions pass. The exception ends in FromXml, which turns it into an error
    // text, and Load then moves on to the next candidate.
    if (version > known) throw std::runtime_error(std::string("unknown ") + name + " version " + std::to_string(version));
}

}  // namespace

// One field list serves both directions: `archive&` reads or writes depending on the archive type,
// so the names used for saving and loading cannot drift apart. The specializations below work the
// same way.
template <>
struct SettingsClass<CameraSettings> {
    static constexpr unsigned kVersion = 0;
    template <class Archive>
    static void Serialize(Archive& archive, CameraSettings& camera, unsigned version) {
        using boost::serialization::make_nvp;
        CheckVersion(version, kVersion, "CameraSettings");
        archive& make_nvp("Lens", camera.Lens);
        archive& make_nvp("Pos", camera.Pos);
        archive& make_nvp("Display", camera.Display);
        archive& make_nvp("Rotation", camera.Rotation);
    }
};

template <>
struct SettingsClass<TitleSettingApplication> {
    static constexpr unsigned kVersion = 0;
    template <class Archive>
    static void Serialize(Archive& archive, TitleSettingApplication& title, unsigned version) {
        CheckVersion(version, kVersion, "TitleSettingApplication");
        archive& boost::serialization::make_nvp("Enabled", title.Enabled);
    }
};

template <>
struct SettingsClass<Storage::ExportTask> {
    static constexpr unsigned kVersion = 0;
    template <class Archive>
    static void Serialize(Archive& archive, Storage::ExportTask& task, unsigned version) {
        using boost::serialization::make_nvp;
        CheckVersion(version, kVersion, "ExportTask");
        // TaskIndex is not part of the file; FromXml numbers the tasks again by their place in the
        // list.
        archive& make_nvp("ChannelIds", task.ChannelIds);
        archive& make_nvp("FromTime", task.FromTime);
        archive& make_nvp("ToTime", task.ToTime);
        archive& make_nvp("PrefixFileName", task.PrefixFileName);
    }
};

template <>
struct SettingsClass<QApplicationSettings> {
    // The version comes from the settings class itself, and its serialize does the check for newer
    // files, so CheckVersion is not called here.
    static constexpr unsigned kVersion = QApplicationSettings::kClassVersion;
    template <class Archive>
    static void Serialize(Archive& archive, QApplicationSettings& settings, unsigned version) {
        settings.serialize(archive, version);
    }
};

template <class Archive>
void QApplicationSettings::serialize(Archive& archive, unsigned version) {
    using boost::serialization::make_nvp;
    if (version > static_cast<unsigned>(kClassVersion))
        throw std::runtime_error("unknown settings version " + std::to_string(version));
    // Profile fields go through the stored profile, not the live one. That is how a source opened
    // from the command line stays out of the saved profile when SaveCurrentProfile is off.
    SettingsProfile& stored = m_storedProfile;
    archive& make_nvp("PlayCycle", PlayCycle);
    archive& make_nvp("VideoFolders", stored.VideoFolders);
    archive& make_nvp("Channels", stored.Channels);
    archive& make_nvp("WindowLeft", WindowLeft);
    archive& make_nvp("WindowTop", WindowTop);
    archive& make_nvp("WindowWidth", WindowWidth);
    archive& make_nvp("WindowHeight", WindowHeight);
    archive& make_nvp("State", State);
    archive& make_nvp("Debug", Debug);
    archive& make_nvp("SourceMode", stored.SourceMode);
    archive& make_nvp("VideoSequenceItemViewMode", VideoSequenceItemViewMode);
    archive& make_nvp("SkipFrames", SkipFrames);
    archive& make_nvp("Render", Render);
    // A version 0 or 1 file has no such element, so the value already in the object stays.
    // CamSettings below is tested the same way and needs version 1.
    if (version > 1) archive& make_nvp("Antialiasing", Antialiasing);
    // Saving changes a local copy, so the folder in memory keeps its real path. With documents in
    // /home/u/Documents, /home/u/Documents/Export is written as the placeholder followed by
    // /Export. Loading keeps the placeholder as read, and Load expands it later.
    if constexpr (Archive::is_saving::value) {
        // The documents folder travels as a placeholder, so the file survives a new home folder.
        std::string folder = ReplaceAll(stored.ExportFolder, GetShellFolderPath(ShellFolder::Personal),
                                        kDocumentsPlaceholder);
        archive& make_nvp("ExportFolder", folder);
    } else {
        archive& make_nvp("ExportFolder", stored.ExportFolder);
    }
    archive& make_nvp("ExportTasks", stored.ExportTasks);
    archive& make_nvp("LastPosition", stored.LastPosition);
    archive& make_nvp("Deinterlacing", Deinterlacing);
    archive& make_nvp("Watermark", Watermark);
    archive& make_nvp("Layout", stored.Layout);
    archive& make_nvp("TopMost", stored.TopMost);
    archive& make_nvp("SingleAppInstance", stored.SingleAppInstance);
    archive& make_nvp("ShowTitles", stored.ShowTitles);
    archive& make_nvp("ShowTracks", stored.ShowTracks);
    archive& make_nvp("SourceNativeVideo", stored.SourceNativeVideo);
    archive& make_nvp("SoundVolume", SoundVolume);
    archive& make_nvp("RememberVideoSource", RememberVideoSource);

    // Guards against values edited into the file: 150 loads as 100 and -5 as 0.
    SoundVolume = std::clamp(SoundVolume, 0, 100);
    // When saving, these two values are refreshed from the live profile just before they are
    // written, even if that profile itself is not saved. When loading, the archive overwrites them
    // right after. The subscript adds an empty folder list if the mode has none, which gives an
    // empty source.
    LastOpenedPosition = m_profile.LastPosition;
    LastOpenedSource = JoinSources(m_profile.VideoFolders[m_profile.SourceMode]);

    archive& make_nvp("LastOpenedPosition", LastOpenedPosition);
    archive& make_nvp("LastOpenedSource", LastOpenedSource);
    archive& make_nvp("AppTitle", AppTitle);
    DiskTitles titles = ToDisk(TitlesSettings);
    archive& make_nvp("TitlesSettings", titles);
    // The archive works on the local disk form, so only loading has to copy the result back.
    if constexpr (Archive::is_loading::value) TitlesSettings = FromDisk(titles);
    if (version > 0) archive& make_nvp("CamSettings", stored.CamSettings);
    archive& make_nvp("FrameBufferForDecode", stored.FrameBufferForDecode);
}

SettingsProfile::SettingsProfile()
    : SourceMode(QOemSettings::instance().m_bShowAllVideoSource ? SOURCE_FOLDER : SOURCE_FILE) {}

// Camera settings of channels that are not in the new list are dropped: with settings for "1" and
// "2", the list "1", "3" leaves only those of "1". An empty list removes them all. The loop goes
// on from the iterator that erase returns, because the erased one is no longer valid.
void SettingsProfile::SetChannels(const std::vector<std::string>& channels) {
    Channels = channels;
    for (auto it = CamSettings.begin(); it != CamSettings.end();) {
        if (std::find(Channels.begin(), Channels.end(), it->first) == Channels.end())
            it = CamSettings.erase(it);
        else
            ++it;
    }
}

QApplicationSettings& QApplicationSettings::instance() {
    // The object is built in a lambda so that the file list is set before Load needs it, and the
    // first caller gets settings that are already loaded. C++ runs this initialization once, even
    // when threads arrive together.
    static QApplicationSettings settings = [] {
        QApplicationSettings built;
        built.m_settingsFiles = DefaultSettingsFiles();
        // Crash reports go beside the user's settings file. The folder is made by the first save.
        const std::string dumps = GetAppDataFolder();
        HALVIK_LOG_INFO("Path for minidumps: %s", dumps.c_str());
        MiniDumper::SetDumpFolder(dumps.c_str());
        built.Load();
        return built;
    }();
    // New source titles of a channel start with the switch saved for them.
    static const bool lookupInstalled = [] {
        // Installed only after `settings` is complete, since the lookup reads that object. The
        // lambda needs no capture because the object is static.
        render::TitleManager::SetEnabledLookup(
            [](int channel, const std::string& title) { return settings.GetTitleEnabled(channel, title); });
        return true;
    }();
    (void)lookupInstalled;
    return settings;
}

bool QApplicationSettings::GetEmbeddedVideo(const std::string& executable, uint64_t& offset,
                                            std::array<uint8_t, 16>& digest) const {
    // The scan runs once and its outcome is kept, a miss included, so later calls return the first
    // result whatever executable they pass. The lock makes parallel callers wait for that scan.
    // Offset 0 means that no video was found.
    std::lock_guard lock(m_embeddedScan.mutex);
    if (!m_embeddedScan.done) {
        const std::string path = ResolveExecutablePath(executable.empty() ? utils::GetParentProcessPath() : std::string(),
                                                       executable);
        if (!path.empty()) FindEmbeddedVideo(path, m_embeddedScan.offset, m_embeddedScan.digest);
        m_embeddedScan.done = true;
    }
    offset = m_embeddedScan.offset;
    digest = m_embeddedScan.digest;
    return offset != 0;
}

void QApplicationSettings::Reset() {
    // Assigning a fresh object replaces the file list too, so it is set aside first and put back;
    // later saves then go to the same places.
    std::vector<std::string> files = m_settingsFiles;
    std::lock_guard lock(m_titlesLock.mutex);
    *this = QApplicationSettings();
    m_settingsFiles = std::move(files);
}

// Not const, because serialize also refreshes LastOpenedPosition and LastOpenedSource. It may
// throw, which MakeXml turns into a logged failure.
std::string QApplicationSettings::ToXml() {
    std::string xml;
    SettingsXmlWriter archive(xml);
    archive << boost::serialization::make_nvp("Settings", *this);
    archive.Finish();
    return xml;
}

bool QApplicationSettings::FromXml(const std::string& bytes, std::string& error) {
    if (bytes.size() > kMaxFileSize) {
        error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        return false;
    }
    if (bytes.empty()) {
        error = "empty file";
        return false;
    }
    // Parsing fills a copy, so a file that fails halfway leaves the current settings untouched.
    // Fields that an older file lacks keep their present values.
    QApplicationSettings read(*this);
    try {
        SettingsXmlReader archive(bytes);
        archive >> boost::serialization::make_nvp("Settings", read);
        archive.Finish();
        // A time beyond the calendar reads without complaint but throws wherever it is shown: its
        // date's year is out of range.
        for (const Storage::ExportTask& task : read.m_storedProfile.ExportTasks) {
            for (const boost::posix_time::ptime& time : {task.FromTime, task.ToTime}) {
                if (time.is_special()) continue;
                const boost::gregorian::date date = time.date();
                if (!date.is_special()) (void)date.year_month_day();
            }
        }
    } catch (const std::exception& exception) {
        error = exception.what();
        return false;
    } catch (...) {
        error = "malformed archive";
        return false;
    }
    for (std::size_t i = 0; i < read.m_storedProfile.ExportTasks.size(); ++i)
        read.m_storedProfile.ExportTasks[i].TaskIndex = static_cast<int32_t>(i);
    read.m_settingsFiles = m_settingsFiles;
    // The lock is taken only for the swap, not for the parsing, so GetTitleEnabled is held up
    // briefly and sees either the old titles or the new ones.
    std::lock_guard lock(m_titlesLock.mutex);
    *this = std::move(read);
    return true;
}

bool QApplicationSettings::Load() {
    bool loaded = false;
    // A file that is read replaces the whole object, this list too.
    const std::vector<std::string> files = m_settingsFiles;
    // Candidates are tried in list order and the first one that passes all tests wins; the rest
    // are not read. If none passes, the settings stay as they were, the steps after the loop still
    // run and the result is false.
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        int error = 0;
        const linuxhost::ReadStatus status = linuxhost::ReadWholeFile(path, kMaxFileSize, bytes, size, error);
        // A missing candidate is an ordinary case, such as a first start, and is passed over
        // without a warning.
        if (status == linuxhost::ReadStatus::Missing) continue;
        if (status == linuxhost::ReadStatus::TooLarge) {
            HALVIK_LOG_WARNING("[SETTINGS] Settings file \"%s\" ignored: %llu bytes, more than %zu",
                               path.c_str(), static_cast<unsigned long long>(size), kMaxFileSize);
            continue;
        }
        if (status != linuxhost::ReadStatus::Ok) {
            HALVIK_LOG_WARNING("[SETTINGS] Settings file \"%s\" ignored: %s", path.c_str(), std::strerror(error));
            continue;
        }
        // Settings that could not be saved back would be lost at the next close.
        if (!Writable(path)) {
            HALVIK_LOG_WARNING("[SETTINGS] Settings file \"%s\" ignored: it cannot be written", path.c_str());
            continue;
        }
        std::string problem;
        if (!FromXml(std::string(bytes.begin(), bytes.end()), problem)) {
            HALVIK_LOG_WARNING("[SETTINGS] Settings file \"%s\" ignored: %s", path.c_str(), problem.c_str());
            continue;
        }
        HALVIK_LOG_INFO("[SETTINGS] Settings read from \"%s\"", path.c_str());
        loaded = true;
        break;
    }
    // The default is built with the placeholder as well, so a single replacement below turns both
    // it and a folder read from the file into a real path. This must come before CopyFrom, or the
    // live profile would keep the placeholder.
    if (m_storedProfile.ExportFolder.empty())
        m_storedProfile.ExportFolder = std::string(kDocumentsPlaceholder) + "/" + GetDefaultExportSubfolder();
    m_storedProfile.ExportFolder = ReplaceAll(m_storedProfile.ExportFolder, kDocumentsPlaceholder,
                                              GetShellFolderPath(ShellFolder::Personal));
    m_profile.CopyFrom(m_storedProfile);
    // The live profile now equals the stored one, so saving it back is right again until
    // ApplyOptions opens another source.
    SaveCurrentProfile = true;
    return loaded;
}

// True only if the archive was made and each candidate was written. Load stops at one file, but
// Save writes them all, so the candidates end up with the same content.
bool QApplicationSettings::Save() {
    if (SaveCurrentProfile) m_storedProfile.CopyFrom(m_profile);
    // Every candidate gets the same bytes: the archive is made once. Meanwhile each candidate's
    // temporary file is made beside it; each then waits for its own flush to the disk.
    std::promise<const std::string*> made;
    // Shared, because each writer thread waits on its own copy of the future. What travels is a
    // pointer to the local `xml`, which therefore has to outlive the threads' use of it.
    const std::shared_future<const std::string*> bytes = made.get_future().share();
    std::vector<std::future<bool>> writes;
    for (const std::string& path : m_settingsFiles) {
        writes.push_back(std::async(std::launch::async, linuxhost::WithSignalStack([bytes, path] {
            std::error_code ignored;
            // The error is not looked at here: if the folder could not be made, opening the
            // temporary file in it does not succeed and that is what gets logged.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
            linuxhost::AtomicFileWriter writer(path);
            const bool opened = writer.Open();
            const std::string* xml = bytes.get();
            if (!xml) return false;  // no archive: the temporary goes with the writer
            if (opened && writer.Write(xml->data(), xml->size()) && writer.Commit()) return true;
            HALVIK_LOG_WARNING("[SETTINGS] Settings not written to \"%s\": %s", path.c_str(),
                               std::strerror(writer.Error()));
            return false;
        })));
    }
    std::string xml;
    const bool ok = MakeXml(xml, m_settingsFiles.empty() ? std::string() : m_settingsFiles.front());
    // Set on failure too: without the null pointer the writers would stay blocked in get and the
    // loop below would wait for them without end.
    made.set_value(ok ? &xml : nullptr);
    bool all = ok;
    // get stands before `&& all` on purpose. The other way round, one failure would skip the
    // remaining calls, and their threads could still be reading `xml` when it is destroyed.
    for (auto& write : writes) all = write.get() && all;
    return all;
}

// Writes a single file and, unlike Save, does not copy the live profile into the stored one first.
bool QApplicationSettings::SaveTo(const std::string& path) {
    std::string xml;
    return MakeXml(xml, path) && WriteXml(path, xml);
}

// `path` is used only in the log message. Save passes its first candidate, as one archive serves
// them all.
bool QApplicationSettings::MakeXml(std::string& xml, const std::string& path) {
    try {
        xml = ToXml();
        return true;
    } catch (const std::exception& exception) {
        HALVIK_LOG_WARNING("[SETTINGS] Settings not written to \"%s\": %s", path.c_str(), exception.what());
        return false;
    }
}

bool QApplicationSettings::WriteXml(const std::string& path, const std::string& xml) {
    int error = 0;
    if (!linuxhost::ReplaceFileAtomically(path, xml.data(), xml.size(), error)) {
        HALVIK_LOG_WARNING("[SETTINGS] Settings not written to \"%s\": %s", path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

// No value means that nothing is saved for this title, which differs from a saved "off". With two
// channels stored, channel 2 is already out of range.
std::optional<bool> QApplicationSettings::GetTitleEnabled(int channel, const std::string& title) const {
    std::lock_guard lock(m_titlesLock.mutex);
    if (channel < 0 || static_cast<std::size_t>(channel) >= TitlesSettings.size()) return std::nullopt;
    const auto& titles = TitlesSettings[static_cast<std::size_t>(channel)];
    const auto found = titles.find(title);
    if (found == titles.end()) return std::nullopt;
    return found->second;
}

void QApplicationSettings::SetTitlesSettings(std::vector<std::map<std::string, bool>> titles) {
    std::lock_guard lock(m_titlesLock.mutex);
    TitlesSettings = std::move(titles);
}

std::vector<std::map<std::string, bool>> QApplicationSettings::GetTitlesSettings() const {
    std::lock_guard lock(m_titlesLock.mutex);
    return TitlesSettings;
}

// Sets the folders of one mode without switching to it; each mode remembers its own list.
void QApplicationSettings::SetVideoFolders(ESourceMode mode, const std::vector<std::string>& folders) {
    m_profile.VideoFolders[mode] = folders;
}

std::vector<std::string> QApplicationSettings::CurrentVideoFolders() const {
    // Uses find because the subscript would insert a missing mode, which a const method cannot do.
    auto it = m_profile.VideoFolders.find(m_profile.SourceMode);
    return it == m_profile.VideoFolders.end() ? std::vector<std::string>() : it->second;
}

// An unknown channel gets a default entry, which is saved with the profile. The reference ends
// when SetChannels drops that channel or the profile is replaced, so it should not be kept for
// long.
CameraSettings& QApplicationSettings::GetCameraSettings(const std::string& channel) {
    return m_profile.CamSettings[channel];
}

// Lays the command line over the live profile, so it has to run after Load, whose CopyFrom would
// overwrite these changes. Options that were not given leave the loaded values alone.
void QApplicationSettings::ApplyOptions(const PlayerOptions& options) {
    if (!options.source.empty()) {
        std::vector<std::string> paths;
        Storage::SplitSourcePaths(options.source, paths);
        if (!paths.empty()) {
            // An archive layout opens as drives; a path whose kind cannot be told is tried as a
            // folder, whose open then fails and is reported.
            switch (Storage::GetFileSystemType(paths.front())) {
            case Storage::ArchiveLayout: m_profile.SourceMode = SOURCE_DISK; break;
            case Storage::SingleFile: m_profile.SourceMode = SOURCE_FILE; break;
            default: m_profile.SourceMode = SOURCE_FOLDER; break;
            }
        }
        m_profile.VideoFolders[m_profile.SourceMode] = paths;
        m_profile.SetChannels(options.channels);
        // A source named on the command line is meant for this run: Save then leaves the stored
        // profile as it was read.
        SaveCurrentProfile = false;
        // Without a start time, playback resumes only if the source text equals the one last
        // opened; another source starts at 0.
        if (options.time.is_special()) {
            m_profile.LastPosition = options.source == LastOpenedSource ? LastOpenedPosition : 0;
        } else {
            // Positions are milliseconds since the start of 1970, so midnight of 2 January 1970
            // gives 86400000.
            const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
            m_profile.LastPosition = (options.time - epoch).total_milliseconds();
        }
    }
    if (!options.destination.empty()) {
        m_profile.ExportFolder = options.destination;
        Storage::ExportTask task;
        // One task replaces the list that was loaded, and its index is set by hand because only
        // FromXml numbers tasks.
        task.ChannelIds = options.channels;
        task.FromTime = options.from;
        task.ToTime = options.to;
        task.TaskIndex = 0;
        m_profile.ExportTasks = {task};
    }
    // -1 means that the option was not given and keeps the setting; 1 turns it on and other values
    // turn it off.
    if (options.topmost != -1) m_profile.TopMost = options.topmost == 1;
    if (options.single != -1) m_profile.SingleAppInstance = options.single == 1;
    if (options.titles != -1) m_profile.ShowTitles = options.titles == 1;
}

std::string GetShellFolderPath(ShellFolder folder) {
    QString path;
    switch (folder) {
    case ShellFolder::Personal:
        // Qt returns an empty path when it cannot determine the folder. ReplaceAll then leaves a
        // saved export folder unchanged, as its search text is empty.
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case ShellFolder::LocalAppData: return linuxhost::LocalAppDataFolder();
    }
    return path.toStdString();
}

// The name goes through translation, so the folder depends on the translator installed at the time
// of the call. The trailing slash lets callers append a file or subfolder directly.
std::string GetAppFolderName() {
    return QCoreApplication::translate("QLocalizer", "Lumenview").toStdString() + "/";
}

std::string GetAppDataFolder() {
    const std::string base = GetShellFolderPath(ShellFolder::LocalAppData);
    // An empty result tells callers that there is no such folder; joining anyway would give a path
    // directly under the root.
    if (base.empty()) return std::string();
    return base + "/" + GetAppFolderName();
}

// A relative path: Load puts the documents placeholder and a slash in front of it.
std::string GetDefaultExportSubfolder() { return GetAppFolderName() + "Export/Screenshots/"; }

// The order is the order of preference in Load: the file beside the program comes before the one
// in the user's folder. The names may differ, since replace_extension cuts at the last dot and the
// second name at the first: a program "player.1.bin" gives "player.1.xml" beside it and
// "player.xml" in the user's folder. A name without a dot is used whole in both.
std::vector<std::string> DefaultSettingsFiles() {
    const std::filesystem::path program(linuxhost::ProgramPath());
    std::vector<std::string> files;
    std::filesystem::path besideProgram = program;
    besideProgram.replace_extension("xml");
    files.push_back(besideProgram.string());
    const std::string name = program.filename().string();
    const std::string appData = GetAppDataFolder();
    if (!appData.empty()) files.push_back(appData + name.substr(0, name.find('.')) + ".xml");
    return files;
}
