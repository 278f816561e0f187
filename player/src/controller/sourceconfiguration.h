#pragma once
// What the player opens: the archive file system of a source text and mode, or (with playback)
// the video sources of ordinary files.
#include <memory>
#include <string>
#include <vector>

#include <QFileInfo>

#include "app/applicationsettings.h"
#include "app/playeroptions.h"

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

    // 3 not a regular file; else by suffix: 0 container video, 2 subtitles, 3 anything else.
    static int FileKind(const QFileInfo& file);

private:
    std::shared_ptr<Storage::ISentaraFileSystem> m_pFileSystem;
    std::vector<std::shared_ptr<filters::IVideoSource>> m_sources;
    std::string m_pathes;
    bool m_bFilterChannels = true;
    bool m_bOpened = false;
    std::string m_openError;
};
