#pragma once
// A channel stored in ordinary video files: records (files, or camera records described in a
// file's metadata) laid on absolute time, read one at a time through an FFmpeg video reader.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "filesystem/reading/playinfo.h"
#include "player/src/video/ffmpegvideosource.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/videochannelinfo.h"

namespace filters {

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

private:
    void openFile(int32_t index, int64_t time);
    void UpdateFrame();
    // The reader has nothing more to give from the current file.
    bool RanOut() const;
    bool HasNext() const { return m_nCurrent >= 0 && static_cast<std::size_t>(m_nCurrent) + 1 < m_files.size(); }
    bool HasPrevious() const { return m_nCurrent > 0 && static_cast<std::size_t>(m_nCurrent) <= m_files.size(); }
    const VideoChannelInfo* CurrentRecord() const;

    Intervals m_intervals;
    FFmpegVideoSource m_video;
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

}  // namespace filters
