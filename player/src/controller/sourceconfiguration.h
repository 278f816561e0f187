#pragma once
// What the player opens: the archive file system of a source text and mode, or the video sources
// of ordinary files, one per channel.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QFileInfo>
#include <QString>

#include "settings/applicationsettings.h"
#include "settings/playeroptions.h"
#include "video/videochannelinfo.h"

namespace Storage {
class ISentaraFileSystem;
}
namespace filters {
class IVideoSource;
}

class ISourceConfiguration {
public:
    virtual ~ISourceConfiguration() = default;
    virtual std::shared_ptr<Storage::ISentaraFileSystem> GetFileSystem() = 0;
    virtual std::vector<std::shared_ptr<filters::IVideoSource>> GetSources() = 0;
    virtual ESourceMode GetSourceMode() = 0;
};

class SourceConfiguration : public ISourceConfiguration {
public:
    // Sets up from the current profile and opens the file system at once.
    explicit SourceConfiguration(const PlayerOptions& options);
    SourceConfiguration() = default;

    std::shared_ptr<Storage::ISentaraFileSystem> GetFileSystem() override { return m_pFileSystem; }
    std::vector<std::shared_ptr<filters::IVideoSource>> GetSources() override;
    ESourceMode GetSourceMode() override;

    void Setup(const std::string& paths, ESourceMode mode, const PlayerOptions& options);
    void Refresh(const std::string& paths, ESourceMode mode) { Setup(paths, mode, PlayerOptions()); }
    // Opens the file system and waits; false with the reason when it did not open.
    bool Open();
    bool HasVideo();
    // Why the last open failed; empty when it did not.
    const std::string& OpenError() const { return m_openError; }
    const std::string& Paths() const { return m_pathes; }
    // Files and folders of the last search that gave no channel: unreadable, damaged, or without a
    // frame. Absolute paths, in listing order.
    const std::vector<std::string>& Unplayable() const { return m_unplayable; }
    // Off: every archive channel found is given, not only the ones the profile chose.
    void SetFilterChannels(bool filter) { m_bFilterChannels = filter; }

    // 3 not a regular file; else by suffix: 0 container video, 2 subtitles, 3 anything else.
    static int FileKind(const QFileInfo& file);

    // Appends the record of one file, unless it is no container video and anyKind is false.
    static void AddFile(std::vector<VideoChannelInfo>& files, const QFileInfo& file, bool anyKind);
    // The records of every video file under the configured paths (folders walked with their
    // subfolders), before they are probed and grouped.
    std::vector<VideoChannelInfo> ListVideoFiles() const;

    // True when the signing tool verified the file with the player's signing key.
    static bool CheckSigned(const QFileInfo& file);
    // The same for many files at once, on kSigningWorkers threads of their own; the answers are in
    // the order of the files, all in when it returns. With no tool or no key no process starts.
    static std::vector<bool> CheckSignedAll(const std::vector<QFileInfo>& files);
    static constexpr int kSigningWorkers = 4;
    // The signing tool in programFolder, else in the "Modules" folder beside it; empty when neither.
    static QString FindSigningTool(const QString& programFolder);
    // Runs the tool on the file with the key in the child's SECRET only; true only for exit code 0
    // within waitMs. A tool still running then is killed.
    static bool RunSigningTool(const QString& tool, const QFileInfo& file, const std::string& key, int waitMs);
    static constexpr int kSigningWaitMs = 30000;
    // The signing tool: its file name, the folder beside the program folder it may sit in, and the
    // command as it is logged (tool, then the file).
    static constexpr std::string_view kSigningToolName = "watermark";
    static constexpr std::string_view kSigningToolFolder = "Modules";
    static constexpr std::string_view kSigningCommandForm = "\"%1\" -V -v \"%2\"";
    // Tests point the tool lookup at a folder of their own; empty restores the program's folder.
    // They may also shorten the wait for one run of the tool (0 restores kSigningWaitMs).
    static void SetSigningWaitForTests(int waitMs);
    static void SetProgramFolderForTests(const std::string& folder);

private:
    // The record of one file, its signature not yet checked.
    static bool AddUnchecked(std::vector<VideoChannelInfo>& files, const QFileInfo& file, bool anyKind);
    // One decode-ahead source per archive channel of the file system that the profile chose.
    void MakeArchiveSources();
    void findVideoChannels();
    void GroupChannels(const std::vector<VideoChannelInfo>& files);
    // A folder or single-file source that does not open counts as no file system.
    bool FallsBackToFiles() const;

    std::shared_ptr<Storage::ISentaraFileSystem> m_pFileSystem;
    std::vector<std::shared_ptr<filters::IVideoSource>> m_sources;
    std::string m_pathes;
    bool m_bFilterChannels = true;
    ESourceMode m_mode = SOURCE_FOLDER;
    bool m_bOpened = false;
    bool m_bSearched = false;
    std::string m_openError;
    mutable std::vector<std::string> m_unplayable;
};
