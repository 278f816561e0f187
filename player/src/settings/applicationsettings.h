#pragma once
// The player's settings for this process: one current profile held in memory. The window-less road
// never saves; loading and saving the settings file belong to the interactive program.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "export/exporttask.h"
#include "settings/camerasettings.h"

struct PlayerOptions;

enum ESourceMode : int32_t { SOURCE_DISK = 0, SOURCE_FOLDER = 1, SOURCE_FILE = 2, SOURCE_AVI_FILES = 3 };

struct SettingsProfile {
    ESourceMode SourceMode = SOURCE_FOLDER;
    std::map<int32_t, std::vector<std::string>> VideoFolders;  // UTF-8 paths per source mode
    std::vector<std::string> Channels;
    std::map<std::string, CameraSettings> CamSettings;
    std::string ExportFolder;
    std::vector<Storage::ExportTask> ExportTasks;
    bool SourceNativeVideo = false;
    int64_t LastPosition = 0;  // milliseconds since 1970 UTC
    int32_t FrameBufferForDecode = 5;  // decoded frames each archive channel keeps ready

    // Replaces Channels and drops the camera settings of channels no longer listed.
    void SetChannels(const std::vector<std::string>& channels);
};

class QApplicationSettings {
public:
    static QApplicationSettings& instance();

    SettingsProfile& CurrentProfile() { return m_profile; }
    void SetVideoFolders(ESourceMode mode, const std::vector<std::string>& folders);
    std::vector<std::string> CurrentVideoFolders() const;
    CameraSettings& GetCameraSettings(const std::string& channel);
    // Applies a parsed command line to the current profile.
    void ApplyOptions(const PlayerOptions& options);
    // No self-playing executables on this build: never a video.
    bool GetEmbeddedVideo(const std::string& executable) const { return false; }
    // Back to the defaults (tests).
    void Reset();

    int32_t Render = 1;  // 0 OpenGL, 1 Direct3D 9, other: the null device
    bool TopMost = false;
    bool SingleAppInstance = false;
    bool ShowTitles = true;
    bool SaveCurrentProfile = true;
    bool RememberVideoSource = true;
    bool SourceBrowserButtonVisible = true;
    std::string LastOpenedSource;
    // The key the video files were signed with; handed to the signing tool, never logged.
    std::string SigningKey;
    int64_t LastOpenedPosition = 0;

private:
    QApplicationSettings() = default;
    SettingsProfile m_profile;
};
