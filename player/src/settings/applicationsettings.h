#pragma once
// The player's settings: a stored profile (what the settings file keeps) and a current profile (what
// the running program works with), the window and view switches, and the settings file itself.
// Texts are UTF-8 in memory and in the file.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "export/exporttask.h"
#include "settings/camerasettings.h"

struct PlayerOptions;

enum ESourceMode : int32_t { SOURCE_DISK = 0, SOURCE_FOLDER = 1, SOURCE_FILE = 2, SOURCE_AVI_FILES = 3 };

struct SettingsProfile {
    // The source mode follows the OEM switch as it stands when the profile is built.
    SettingsProfile();

    std::map<int32_t, std::vector<std::string>> VideoFolders;  // paths per source mode
    ESourceMode SourceMode = SOURCE_FILE;
    std::vector<std::string> Channels;
    std::string ExportFolder;
    bool SourceNativeVideo = false;
    int32_t FrameBufferForDecode = 5;  // decoded frames each archive channel keeps ready
    std::vector<Storage::ExportTask> ExportTasks;
    std::vector<int32_t> Layout;  // entry i: the grid cell of channel i
    bool TopMost = false;
    bool SingleAppInstance = true;
    bool ShowTitles = true;
    bool ShowTracks = true;  // track rectangles carried in frame text are drawn
    int64_t LastPosition = 0;  // milliseconds since 1970 UTC
    std::map<std::string, CameraSettings> CamSettings;

    // Replaces Channels and drops the camera settings of channels no longer listed.
    void SetChannels(const std::vector<std::string>& channels);
    void CopyFrom(const SettingsProfile& other) { *this = other; }
};

class QApplicationSettings {
public:
    static constexpr int32_t kClassVersion = 2;
    // Larger settings files are refused unread.
    static constexpr std::size_t kMaxFileSize = 4u << 20;
    static constexpr const char* kDocumentsPlaceholder = "%USER_DOCUMENTS_PATH%";

    // Built on first use: the candidate files are found and the first usable one is read.
    static QApplicationSettings& instance();

    // Reads the first candidate that is writable and parses; true when one did. Never writes.
    bool Load();
    // Copies the current profile into the stored one (when SaveCurrentProfile), then writes every
    // candidate; a candidate that cannot be written is logged and skipped. True when all were.
    bool Save();
    // Writes the file atomically: the old file stays whole when anything fails.
    bool SaveTo(const std::string& path);

    // The "Settings" archive as UTF-8 XML (the stored profile and the plain members).
    std::string ToXml();
    // Reads an archive made by ToXml (or an older version of it). On any fault the object is left
    // as it was and `error` says why.
    bool FromXml(const std::string& bytes, std::string& error);

    const std::vector<std::string>& SettingsFiles() const { return m_settingsFiles; }
    void SetSettingsFiles(std::vector<std::string> files) { m_settingsFiles = std::move(files); }

    SettingsProfile& CurrentProfile() { return m_profile; }
    SettingsProfile& StoredProfile() { return m_storedProfile; }
    void SetVideoFolders(ESourceMode mode, const std::vector<std::string>& folders);
    std::vector<std::string> CurrentVideoFolders() const;
    // The current profile's entry of the channel; a new one is all zero. Main thread only.
    CameraSettings& GetCameraSettings(const std::string& channel);
    // Applies a parsed command line to the current profile.
    void ApplyOptions(const PlayerOptions& options);
    // The video of a self-playing file: the file `executable` names, or else the parent process's
    // executable. The first call scans and decides for the whole process; later calls return that
    // result whatever they pass. True when a video is there; `offset` and `digest` say where and
    // which password it takes. Any thread.
    bool GetEmbeddedVideo(const std::string& executable, uint64_t& offset, std::array<uint8_t, 16>& digest) const;
    // Whether a video is there, for callers that need not know where.
    bool GetEmbeddedVideo(const std::string& executable) const {
        uint64_t offset = 0;
        std::array<uint8_t, 16> digest{};
        return GetEmbeddedVideo(executable, offset, digest);
    }
    // Back to the defaults; the candidate files stay (tests).
    void Reset();

    // The saved "Enabled" switch of a channel's title; none when not saved. Any thread.
    std::optional<bool> GetTitleEnabled(int channel, const std::string& title) const;
    // Replaces the switches of every channel (one map per channel index). Any thread.
    void SetTitlesSettings(std::vector<std::map<std::string, bool>> titles);
    std::vector<std::map<std::string, bool>> GetTitlesSettings() const;

    bool PlayCycle = false;
    bool Debug = false;
    bool SkipFrames = true;
    // 0 OpenGL, 1 Direct3D 9, other: the null device. A missing value means OpenGL here: the
    // Direct3D 9 stand-in draws on the CPU only. A stored 1 is kept.
    int32_t Render = 0;
    bool Deinterlacing = false;
    bool Antialiasing = true;
    bool Watermark = true;
    bool SourceBrowserButtonVisible = true;
    int32_t State = 0;  // window-state flags at the last close
    int32_t WindowLeft = 0;
    int32_t WindowTop = 0;
    int32_t WindowWidth = 0;
    int32_t WindowHeight = 0;
    int32_t VideoSequenceItemViewMode = 1;
    int32_t SoundVolume = 100;  // percent, 0 to 100
    bool SaveCurrentProfile = true;
    std::string LastOpenedSource;  // the current sources joined with '|', as of the last save
    int64_t LastOpenedPosition = 0;
    bool RememberVideoSource = true;
    std::string AppTitle;  // replaces the product name in titles when not empty

    template <class Archive>
    void serialize(Archive& archive, unsigned version);

private:
    QApplicationSettings() = default;
    bool MakeXml(std::string& xml, const std::string& path);
    static bool WriteXml(const std::string& path, const std::string& xml);

    SettingsProfile m_storedProfile;
    SettingsProfile m_profile;

    // Render threads ask for title switches while the window writes them.
    struct TitlesLock {
        TitlesLock() = default;
        TitlesLock(const TitlesLock&) {}
        TitlesLock& operator=(const TitlesLock&) { return *this; }
        mutable std::mutex mutex;
    };
    TitlesLock m_titlesLock;

    // The scan result belongs to the process: copies and resets of the settings keep it.
    struct EmbeddedScan {
        EmbeddedScan() = default;
        EmbeddedScan(const EmbeddedScan&) {}
        EmbeddedScan& operator=(const EmbeddedScan&) { return *this; }
        std::mutex mutex;
        bool done = false;
        uint64_t offset = 0;
        std::array<uint8_t, 16> digest{};
    };
    mutable EmbeddedScan m_embeddedScan;
    std::vector<std::map<std::string, bool>> TitlesSettings;
    std::vector<std::string> m_settingsFiles;
};

// Path functions.
enum class ShellFolder { Personal, LocalAppData };
// The folder of that kind without a trailing '/', "" when it cannot be found.
std::string GetShellFolderPath(ShellFolder folder);
// The product name and '/': "Lumenview/".
std::string GetAppFolderName();
// "<local application data>/Lumenview/".
std::string GetAppDataFolder();
// "Lumenview/Export/Screenshots/".
std::string GetDefaultExportSubfolder();
// The two candidate settings files of this program, in the order they are tried.
std::vector<std::string> DefaultSettingsFiles();
