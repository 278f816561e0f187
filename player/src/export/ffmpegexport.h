#pragma once
// Export of a period of plain video files by stream copy: one container file per task, of the
// kind of the source file, with the chosen channel's video, titled audio and embedded subtitles.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/src/export/baseplayerexport.h"
#include "player/src/export/ffmpegremuxer.h"

namespace filters {
class IVideoSource;
class VideoSource;
}  // namespace filters

namespace Storage {

class FFmpegExport : public BasePlayerExport {
public:
    // Keeps the sources that read plain video files; the others are not exported here.
    explicit FFmpegExport(const std::vector<std::shared_ptr<filters::IVideoSource>>& playerSources);
    ~FFmpegExport() override;

    // The name each task's file was written under (on the worker): the planned name, or the next
    // free "<name> n<ext>" when a file of that name was there.
    boost::signals2::signal<void(const IPlayerExport&, const std::string&)> Written;

    // destination / "<prefix> <local FromTime %Y-%m-%d %H-%M-%S_%f><extension>" (no blank before
    // the time for an empty prefix); creates a missing destination folder, and names in
    // createdTop the outermost folder it made. A prefix that names a folder ("." or "..") fails as
    // an output that cannot be made; "/" and NUL in it become "_".
    static std::string MakeOutputPath(const ExportTask& task, const std::filesystem::path& destination,
                                      const std::string& extension, std::filesystem::path* createdTop = nullptr);

protected:
    void ProcessTask(const ExportTask& task, const std::filesystem::path& destination) override;
    // The text is reported as it is.
    void Finish(int32_t kind, int32_t value, const char* text) override;

private:
    std::shared_ptr<FFmpegRemuxer> remuxer;
    std::vector<std::shared_ptr<filters::VideoSource>> sources;
};

std::shared_ptr<IPlayerExport> CreateFFmpegExport(const std::vector<std::shared_ptr<filters::IVideoSource>>& sources);

}  // namespace Storage
