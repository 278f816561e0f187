#pragma once
// A subtitle stream inside the video's container, read whole when it opens.
#include <cstdint>
#include <string>
#include <vector>

#include "player/src/video/ffmpegsource.h"
#include "player/src/video/subtitlessource.h"

struct AVFormatContext;
struct AVSubtitleRect;
struct TextSourceInfo;

namespace filters {

class FFmpegSubtitlesSource : public FFmpegSource, public BaseSubtitlesSource {
public:
    int MediaType() const override;

    bool Open(const std::string& videoPath, const TextSourceInfo& info) override;
    bool IsExternal() const override { return false; }
    StreamInfo GetInfo() const override { return m_streamInfo; }

    // The text of a decoded subtitle rectangle: an ASS event's text field with "\N" as line
    // breaks, a text rectangle's text, else nothing.
    static std::string SubtitleRectText(const AVSubtitleRect& rect);
    // Every subtitle stream of an open container, named by its title (or "Subtitles <index>"
    // when it has none or shares it with another).
    static std::vector<TextSourceInfo> ListTracks(const AVFormatContext* context);

protected:
    bool OpenStream(int32_t streamIndex) override;
    void OnOpened() override { LoadAll(); }

private:
    void LoadAll();
    // One packet; false at the end of the file.
    bool ReadPacket();
};

}  // namespace filters
