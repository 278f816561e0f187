#pragma once
// A channel stored in ordinary video files: records (files, or camera records described in a
// file's metadata) laid on absolute time, read one at a time through an FFmpeg video reader.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "filesystem/reading/playinfo.h"
#include "player/src/video/ffmpegvideosource.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/subtitlessource.h"
#include "player/src/video/videochannelinfo.h"

struct AVFormatContext;
namespace render {
class Title;
}

namespace filters {

// One subtitle track of the source: where its subtitles come from and how its title looks.
struct TextTrack {
    std::shared_ptr<BaseSubtitlesSource> source;
    std::shared_ptr<TITLES::TitleSettings> settings;  // may be empty
};

class VideoSource : public IVideoSource, public Storage::IPlayInfo {
public:
    VideoSource();
    ~VideoSource() override;

    // IVideoSource
    const std::wstring& GetName() const override;
    const std::wstring& GetId() const override;
    const Intervals& GetIntervals() const override { return m_intervals; }
    int64_t GetCurrentTime() override;
    int64_t GetNextTime() override;
    VideoFrame* GetCurrentFrame() override;
    VideoFrame* NextFrame() override;
    VideoFrame* PrevFrame() override;
    void Seek(int64_t time) override;
    bool IsEnd() override;
    Storage::IPlayInfo* GetPlayInfo() override { return this; }
    bool IsWatermarked() override;
    void SetTitleManager(std::shared_ptr<render::TitleManager> manager) override;
    void UpdateTitles() override;
    const CameraSettings& GetCameraSettings() const override;
    const FrameInfo* GetFrameInfo() override;
    int32_t GetTimeZone() const override;

    // Storage::IPlayInfo
    Storage::PlayInfoData GetPlayInfoData(int32_t which) override;

    void SetFiles(const std::vector<VideoChannelInfo>& files);
    // Absolute time t as a position in the file of the record that covers it (ms).
    int64_t ToTimelinePosition(int64_t t) const;
    // Index of the record that a seek to t opens.
    int32_t RecordIndexAt(int64_t t) const;
    std::optional<VideoChannelInfo> RecordAt(int32_t index) const;
    std::size_t RecordCount() const { return m_files.size(); }
    // Extension of the open file, with its dot, as written.
    const std::string& FileExtension() const;

    // m_nFormat of a frame whose picture is already decoded: its payload is the reader's
    // DecodedPicture record.
    static constexpr int32_t kFormatDecodedPicture = 10000;
    // The reader of the current record's file.
    FFmpegVideoSource& Reader() { return m_video; }
    int32_t CurrentIndex() const { return m_nCurrent; }
    // The subtitle tracks by name.
    const std::map<std::string, TextTrack>& TextTracks() const { return m_textTracks; }

    // Shows one subtitle in a title: position, tags and text.
    void ApplySubtitleText(const SubtitleEntry& entry, render::Title& title);

private:
    void openFile(int32_t index, int64_t time);
    void UpdateFrame();
    // The reader has nothing more to give from the current file.
    bool RanOut() const;
    bool HasNext() const { return m_nCurrent >= 0 && static_cast<std::size_t>(m_nCurrent) + 1 < m_files.size(); }
    bool HasPrevious() const { return m_nCurrent > 0 && static_cast<std::size_t>(m_nCurrent) <= m_files.size(); }
    const VideoChannelInfo* CurrentRecord() const;
    void setTextSources(const TextSourceInfo& info);
    void onNewSubtitles();

    Intervals m_intervals;
    FFmpegVideoSource m_video;
    std::map<std::string, TextTrack> m_textTracks;
    boost::intrusive_ptr<VideoFrame> m_pVideoFrame;
    std::vector<VideoChannelInfo> m_files;
    int32_t m_nCurrent = -1;
    std::shared_ptr<render::TitleManager> m_titleManager;
    FrameInfo m_frameInfo;
};

// Appends a record made from a plain file: channel name and start time from the exporter's file
// name pattern, span {start, duration}.
void AppendVideoFileRecord(const VideoChannelInfo& record, std::vector<VideoChannelInfo>& list,
                           int64_t durationMs, bool hasAudio);

// The subtitle tracks of a plain video file: the subtitle streams of its open container, then the
// SubRip files beside it named after it ("<stem>.srt", "<stem>.<language>.srt").
std::vector<TextSourceInfo> FileSubtitleTracks(const std::string& videoPath, const AVFormatContext* context);

}  // namespace filters
