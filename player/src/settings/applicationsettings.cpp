#include "settings/applicationsettings.h"

#include <algorithm>

#include "settings/playeroptions.h"
#include "fsimplementation/sentarafilesystem.h"
#include "render/titlemanager.h"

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
    static QApplicationSettings settings;
    // New source titles of a channel start with the switch saved for them.
    static const bool lookupInstalled = [] {
        render::TitleManager::SetEnabledLookup(
            [](int channel, const std::string& title) { return settings.GetTitleEnabled(channel, title); });
        return true;
    }();
    (void)lookupInstalled;
    return settings;
}

void QApplicationSettings::Reset() {
    *this = QApplicationSettings();
}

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

void QApplicationSettings::SetVideoFolders(ESourceMode mode, const std::vector<std::string>& folders) {
    m_profile.VideoFolders[mode] = folders;
}

std::vector<std::string> QApplicationSettings::CurrentVideoFolders() const {
    auto it = m_profile.VideoFolders.find(m_profile.SourceMode);
    return it == m_profile.VideoFolders.end() ? std::vector<std::string>() : it->second;
}

CameraSettings& QApplicationSettings::GetCameraSettings(const std::string& channel) {
    return m_profile.CamSettings[channel];
}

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
        SaveCurrentProfile = false;
        if (options.time.is_special()) {
            m_profile.LastPosition = options.source == LastOpenedSource ? LastOpenedPosition : 0;
        } else {
            const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
            m_profile.LastPosition = (options.time - epoch).total_milliseconds();
        }
    }
    if (!options.destination.empty()) {
        m_profile.ExportFolder = options.destination;
        Storage::ExportTask task;
        task.ChannelIds = options.channels;
        task.FromTime = options.from;
        task.ToTime = options.to;
        task.TaskIndex = 0;
        m_profile.ExportTasks = {task};
    }
    if (options.topmost != -1) TopMost = options.topmost == 1;
    if (options.single != -1) SingleAppInstance = options.single == 1;
    if (options.titles != -1) ShowTitles = options.titles == 1;
}
